/*
 * Holds the parts of a support exchange that need no network: the request list, the answer to a
 * server challenge, the mail path, and the reading and checking of a requested reset. For mail,
 * ReadChallenge feeds ChallengeAnswer, whose result goes into MailPath. For a reset, ReadAction
 * gives the text that KindOfAction maps to a Kind, and CheckNewValue tests the new value for that
 * kind. Tables and patterns are constant, so calls share no changing state here; StringToPrinterID
 * also writes to the log.
 */
#include "toolbox/supportrequest.h"

#include <cstring>
#include <regex>

#include "base/format.h"
#include "security/md5.h"
#include "toolbox/trace.h"

namespace toolbox::support {

namespace {

const std::array<const char16_t*, kRequestCount> kRequests = {
    u"cancel_printer_passkey",
    u"set_single_sided",
    u"set_double_sided",
    u"reset_physical_address",
    u"reset_oem",
    u"reset_printer_serial_number",
    u"clear_error_log",
    u"clear_card_cleaning_log",
    u"clear_service_log",
    u"reset_card_count",
    u"reset_impression_count",
    u"reset_print_head_serial_number",
    u"reset_system_defaults",
    u"reset_laminator_serial_number",
    u"reset_cards_laminated",
};

// RowOf indexes this table by kind, so the rows must stay in the order of the Kind values. The
// action texts carry spaces because ReadAction replaces underscores before the lookup.
const KindRow kKinds[] = {
    {kNone, "", 0, 0, 0},
    {kPhysicalAddress, "reset physical address", 17, 583, 2},
    {kOem, "reset oem", 4, 584, 4},
    {kPrinterSerial, "reset printer serial number", 12, 585, 1},
    {kLaminatorSerial, "reset laminator serial number", 12, 586, 5},
    {kPrintHeadSerial, "reset print head serial number", 8, 652, 3},
};

// The position is the code packed into the printer ID, so reordering would change the IDs: "06C"
// is 2.
constexpr const char* kModelCodes[] = {"000", "06A", "06C", "06J", "10A", "10C", "10J"};
constexpr char kMarker[] = "unique_string";

// Hashes two pieces as one message, which lets HMAC_MD5 put a pad before the data without joining
// buffers. A piece of length 0 is skipped, so its pointer may be null.
void Md5(const std::uint8_t* a, std::size_t na, const std::uint8_t* b, std::size_t nb,
         std::uint8_t out[16]) {
    CMD5Hash md5;
    CMD5Hash::MD5_CTX ctx;
    md5.MD5Init(&ctx, 0);
    if (na > 0)
        md5.MD5Update(&ctx, a, static_cast<std::uint32_t>(na));
    if (nb > 0)
        md5.MD5Update(&ctx, b, static_cast<std::uint32_t>(nb));
    md5.MD5Final(&ctx);
    std::memcpy(out, ctx.digest, 16);
}

// Leading decimal digits of text[from, from + count), characters past the end absent.
int Digits(std::string_view text, std::size_t from, std::size_t count) {
    int value = 0;
    for (std::size_t i = from; i < from + count && i < text.size(); ++i) {
        const char c = text[i];
        if (c < '0' || c > '9')
            break;
        value = value * 10 + (c - '0');
    }
    return value;
}

bool Ascii(std::u16string_view text, std::string* out) {
    out->clear();
    for (char16_t c : text) {
        // A zero is refused because CheckNewValue passes the result on as a C string, where it
        // would cut the text short. On failure out keeps the characters before the bad one, so go
        // by the return value.
        if (c == 0 || c > 0x7f)
            return false;
        out->push_back(static_cast<char>(c));
    }
    return true;
}

char Upper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

}  // namespace

const std::array<const char16_t*, kRequestCount>& RequestNames() {
    return kRequests;
}

std::u16string ListText(std::u16string_view name) {
    std::u16string out(name);
    for (char16_t& c : out) {
        if (c == u'_')
            c = u' ';
    }
    return out;
}

// Negative lengths count as empty. The message is hashed behind the inner pad, and that digest
// again behind the outer pad.
void HMAC_MD5(const std::uint8_t* message, std::int32_t messageLength, const std::uint8_t* key,
              std::int32_t keyLength, std::uint8_t digest[16]) {
    std::uint8_t shortKey[16];
    std::size_t keyLen = keyLength > 0 ? static_cast<std::size_t>(keyLength) : 0;
    const std::size_t msgLen = messageLength > 0 ? static_cast<std::size_t>(messageLength) : 0;
    // A key longer than the 64-byte MD5 block is replaced by its digest; a shorter one is filled
    // up by the zeros already in the pad arrays.
    if (keyLen > 64) {
        Md5(key, keyLen, nullptr, 0, shortKey);
        key = shortKey;
        keyLen = 16;
    }
    std::uint8_t ipad[64] = {}, opad[64] = {};
    if (keyLen > 0) {
        std::memcpy(ipad, key, keyLen);
        std::memcpy(opad, key, keyLen);
    }
    for (int i = 0; i < 64; ++i) {
        ipad[i] ^= 0x36;
        opad[i] ^= 0x5c;
    }
    std::uint8_t inner[16];
    Md5(ipad, 64, message, msgLen, inner);
    Md5(opad, 64, inner, 16, digest);
}

std::int32_t base64_encode(const std::uint8_t* input, std::uint32_t length, char* output,
                           std::uint32_t capacity) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // Four characters for each started group of three bytes, plus the terminator: 4 bytes need 4 *
    // 2 + 1 = 9. The sum is 64-bit so that a huge length cannot wrap and slip past the capacity
    // test.
    const std::uint64_t need = 4ull * ((static_cast<std::uint64_t>(length) + 2) / 3) + 1;
    if (output == nullptr || need > capacity)
        return 0;
    std::size_t o = 0;
    for (std::uint32_t i = 0; i < length; i += 3) {
        const std::uint32_t rest = length - i;
        // A single byte 0x4D becomes 0x4D0000, whose top two groups of six bits are 19 and 16,
        // giving "TQ==".
        std::uint32_t triple = static_cast<std::uint32_t>(input[i]) << 16;
        if (rest > 1)
            triple |= static_cast<std::uint32_t>(input[i + 1]) << 8;
        if (rest > 2)
            triple |= input[i + 2];
        output[o++] = kAlphabet[(triple >> 18) & 63];
        output[o++] = kAlphabet[(triple >> 12) & 63];
        output[o++] = rest > 1 ? kAlphabet[(triple >> 6) & 63] : '=';
        output[o++] = rest > 2 ? kAlphabet[triple & 63] : '=';
    }
    output[o] = 0;
    return 1;
}

// Packs a serial with the model code from bit 25, the year from bit 19, the week from bit 13 and
// the sequence below. "06c092700012" has code 2, year 9, week 27 and sequence 12, which makes
// 72048652.
std::uint32_t StringToPrinterID(const char* serial) {
    const std::string_view text = serial ? std::string_view(serial) : std::string_view();
    // Stays 7 for a null, short or unknown serial, a code that ValidatePrinterID refuses.
    std::uint32_t code = 7;
    if (text.size() >= 3) {
        for (std::uint32_t i = 0; i < std::size(kModelCodes); ++i) {
            bool same = true;
            for (int k = 0; k < 3; ++k)
                same = same && Upper(text[static_cast<std::size_t>(k)]) == kModelCodes[i][k];
            if (same) {
                code = i;
                break;
            }
        }
    }
    const int year = Digits(text, 3, 2);
    const int week = Digits(text, 5, 2);
    const int sequence = Digits(text, 7, 5);
    SaveErrorMsg(corvix::FormatA("%d %d %d %d", static_cast<int>(code), year, week, sequence));
    return code << 25 | (static_cast<std::uint32_t>(year) & 63) << 19 |
           (static_cast<std::uint32_t>(week) & 63) << 13 |
           (static_cast<std::uint32_t>(sequence) & 8191);
}

std::int32_t ValidatePrinterID(std::uint32_t id) {
    const std::uint32_t week = (id >> 13) & 63;
    const std::uint32_t code = id >> 25;
    // Codes 0 to 6 are the positions in kModelCodes, so this limit and the default of 7 have to
    // move with that table.
    return (week >= 1 && week <= 52 && code <= 6) ? 1 : 0;
}

bool ValidSenderAddress(std::u16string_view address) {
    static const std::regex kPattern(
        "^[a-z][a-z|0-9|]*([_][a-z|0-9]+)*([.][a-z|0-9]+([_][a-z|0-9]+)*)?@[a-z][a-z|0-9|]*\\.([a-"
        "z][a-z|0-9]*(\\.[a-z][a-z|0-9]*)?)$",
        std::regex::ECMAScript | std::regex::icase);
    std::string text;
    if (!Ascii(address, &text))
        return false;
    return std::regex_search(text, kPattern);
}

std::string ReadChallenge(std::string_view reply) {
    const std::size_t marker = reply.find(kMarker);
    // The value starts 17 characters after the start of the marker, 13 for the marker itself and 4
    // more. In unique_string = 'ab12' it runs from 17 up to the quote at 21. Without a closing
    // quote the result is empty.
    if (marker == std::string_view::npos || marker + 17 > reply.size())
        return {};
    const std::size_t start = marker + 17;
    const std::size_t end = reply.find('\'', start);
    if (end == std::string_view::npos)
        return {};
    return std::string(reply.substr(start, end - start));
}

// The challenge is the HMAC message; the 16 digest bytes come out as 32 lowercase hex digits.
std::string ChallengeAnswer(std::string_view challenge, std::string_view key) {
    std::uint8_t digest[16];
    HMAC_MD5(reinterpret_cast<const std::uint8_t*>(challenge.data()),
             static_cast<std::int32_t>(challenge.size()),
             reinterpret_cast<const std::uint8_t*>(key.data()),
             static_cast<std::int32_t>(key.size()), digest);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (std::uint8_t b : digest) {
        out.push_back(kHex[b >> 4]);
        out.push_back(kHex[b & 15]);
    }
    return out;
}

std::string MailPath(std::string_view recipient, std::string_view sender,
                     std::string_view subject64, std::string_view data64, std::string_view fileName,
                     std::string_view answer) {
    std::string path = "/TvlkMailServer/Default.aspx?EMAIL:";
    auto put = [&path](std::string_view text) {
        static constexpr char kHex[] = "0123456789ABCDEF";
        for (char ch : text) {
            // Unsigned, because a negative char would index kHex out of bounds. The range test
            // below comes before strchr so that a zero byte never reaches it, where it would match
            // the terminator of the list. A space becomes %20.
            const auto c = static_cast<unsigned char>(ch);
            // What a request line cannot carry, and what would end the path early.
            if (c <= 0x20 || c >= 0x7f || std::strchr("\"#<>\\^`{|}", c) != nullptr) {
                path.push_back('%');
                path.push_back(kHex[c >> 4]);
                path.push_back(kHex[c & 15]);
            } else {
                path.push_back(ch);
            }
        }
    };
    put(recipient);
    path += "$$$:EMAILFRM:";
    put(sender);
    path += "$$$:SUB:";
    put(subject64);
    path += "$$$:DATA:";
    put(data64);
    path += "$$$:FILE:";
    put(fileName);
    path += "$$$:Password:";
    put(answer);
    // An overlong path is dropped whole instead of cut, and the sender takes the empty result as
    // failure.
    if (path.size() > kMaxMailPath)
        return {};
    return path;
}

std::string ResponseText(std::string_view bytes) {
    bytes = bytes.substr(0, kMaxResponse);
    const std::size_t zero = bytes.find('\0');
    return std::string(bytes.substr(0, zero));
}

// "<action>reset_oem<printer model" gives "reset oem", which KindOfAction maps to kOem.
std::string ReadAction(std::string_view text) {
    const std::size_t action = text.find("<action>");
    const std::size_t model = text.find("<printer model");
    if (action == std::string_view::npos || model == std::string_view::npos)
        return {};
    const std::size_t begin = action + 8;
    // The model tag must follow the action text by at most 259 characters. The order is tested
    // first because the unsigned difference would otherwise wrap.
    if (model < begin || model - begin > 259)
        return {};
    std::string out(text.substr(begin, model - begin));
    for (char& c : out) {
        if (c == '_')
            c = ' ';
    }
    return out;
}

Kind KindOfAction(std::string_view action) {
    for (const KindRow& entry : kKinds) {
        if (entry.kind != kNone && action == entry.action)
            return entry.kind;
    }
    return kNone;
}

const KindRow& RowOf(Kind kind) {
    // A kind outside the table gets the kNone row, so the reference is valid for any input.
    return kKinds[(kind >= kNone && kind <= kPrintHeadSerial) ? kind : kNone];
}

std::u16string KindExample(Kind kind, std::u16string_view addressPrefix,
                           std::u16string_view oemExample) {
    switch (kind) {
        case kPhysicalAddress:
            return u"(example:(" + std::u16string(addressPrefix) + u"-cd-AB))";
        case kOem:
            return u"(example:(" + std::u16string(oemExample) + u"))";
        case kPrinterSerial:
        case kLaminatorSerial:
            return u"(example:(06c092700012))";
        case kPrintHeadSerial:
            return u"(example:(86-00052))";
        default:
            return {};
    }
}

// Returns 0 and fills value when the text is accepted, otherwise a message number with value left
// alone.
UINT CheckNewValue(Kind kind, std::u16string_view text, std::u16string_view addressPrefix,
                   std::u16string* value) {
    const KindRow& entry = RowOf(kind);
    if (kind == kNone)
        return 582;
    std::string narrow;
    const bool ascii = Ascii(text, &narrow);
    switch (kind) {
        case kPhysicalAddress: {
            static const std::regex kMac(
                "[abcdefABCDEF0-9][abcdefABCDEF0-9]-[abcdefABCDEF0-9][abcdefABCDEF0-9]-"
                "[abcdefABCDEF0-9][abcdefABCDEF0-9]-[abcdefABCDEF0-9][abcdefABCDEF0-9]-"
                "[abcdefABCDEF0-9][abcdefABCDEF0-9]-[abcdefABCDEF0-9][abcdefABCDEF0-9]",
                std::regex::ECMAScript | std::regex::icase);
            // The prefix is compared exactly, case included, while the pattern takes either case.
            // A text shorter than the prefix fails too.
            if (!ascii || !std::regex_search(narrow, kMac) ||
                text.substr(0, addressPrefix.size()) != addressPrefix)
                return entry.message;
            *value = std::u16string(text);
            for (char16_t& c : *value) {
                if (c == u'-')
                    c = u':';
            }
            return 0;
        }
        case kOem: {
            static const std::regex kOemCode("[A-Z0-9][A-Z0-9][A-Z0-9][A-Z0-9]",
                                             std::regex::ECMAScript);
            if (!ascii || !std::regex_search(narrow, kOemCode))
                return entry.message;
            *value = std::u16string(text);
            return 0;
        }
        case kPrinterSerial:
        case kLaminatorSerial: {
            if (!ascii)
                return entry.message;
            const std::uint32_t id = StringToPrinterID(narrow.c_str());
            if (ValidatePrinterID(id) != 1)
                return entry.message;
            // A code of at most 6 keeps the ID below 2^28, so the signed form is never negative.
            // "06c092700012" gives "72048652".
            const std::string number = std::to_string(static_cast<std::int32_t>(id));
            *value = std::u16string(number.begin(), number.end());
            return 0;
        }
        case kPrintHeadSerial: {
            static const std::regex kHead("^[a-zA-Z0-9][a-zA-Z0-9][-][a-zA-Z0-9]*$",
                                          std::regex::ECMAScript);
            // Length 8 and the pattern together leave exactly five letters or digits after the
            // dash, as in 86-00052.
            if (!ascii || text.size() != 8 || !std::regex_search(narrow, kHead))
                return entry.message;
            *value = std::u16string(text);
            return 0;
        }
        default:
            return 582;
    }
}

}  // namespace toolbox::support
