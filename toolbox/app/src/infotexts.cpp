/*
 * Turns numeric device codes and readings into display strings. The functions keep no changing
 * state, and their wording comes either from LoadText by message number or from literals and
 * tables here. A code outside the known set gets a fallback that differs by function: an empty
 * string, a default text or a false result. Adding a code therefore means adding its row or case
 * in the matching function.
 */
#include "toolbox/infotexts.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "base/wstr.h"
#include "toolbox/messages.h"

namespace toolbox {

namespace {

std::u16string Ascii(const char* text) {
    return corvix::WidenAscii(text);
}

}  // namespace

// Splits the 32 bits into a 7-bit prefix index, two 6-bit numbers and a 13-bit number. For example
// 40124983 is 1, 12, 34 and 567, which gives "06A123400567". An index past the prefix table falls
// back to "000".
std::u16string SerialNumberToString(std::uint32_t serial) {
    static const char* const kPrefix[] = {"000", "06A", "06C", "06J", "10A", "10C", "10J"};
    const std::uint32_t index = serial >> 25;
    const char* prefix = index < std::size(kPrefix) ? kPrefix[index] : "000";
    char out[64];
    std::snprintf(out, sizeof out, "%s%02u%02u%05u", prefix, (serial >> 19) & 0x3Fu,
                  (serial >> 13) & 0x3Fu, serial & 0x1FFFu);
    return Ascii(out);
}

// When ok is false the result is the capsRam number alone, with no unit text after it, or "0" when
// the capabilities are unknown too.
std::u16string MemoryText(bool ok, std::int32_t freeBytes, bool capsKnown, std::int32_t capsRam) {
    if (!ok)
        return capsKnown ? IntText(capsRam) : u"0";
    // The comparison is strict: 1024 bytes still gives "0", 2048 gives "2", and negative readings
    // also end up as "0".
    const std::u16string number = freeBytes > 1024 ? IntText(freeBytes / 1024) : u"0";
    return number + u" " + LoadText(454);
}

std::u16string MagneticEncodingText(bool capsKnown, std::int32_t magEncoder) {
    if (capsKnown) {
        switch (magEncoder) {
            case 1:
                return LoadText(461);
            case 2:
                return LoadText(462);
            case 3:
                return LoadText(463);
            case 4:
                return LoadText(464);
            case 5:
                return LoadText(130);
            default:
                break;
        }
    }
    // Reached both when the capabilities are unknown and when the code has no case above.
    return LoadText(465);
}

std::u16string ContactlessText(std::int32_t encoder) {
    if (encoder == 1)
        return LoadText(497);
    if (encoder == 2)
        return LoadText(640);
    return LoadText(498);
}

std::u16string LaminatorTypeText(bool capsKnown, std::int32_t type) {
    if (!capsKnown)
        return {};
    switch (type) {
        case 0:
            return LoadText(477);
        case 1:
            return LoadText(478);
        case 2:
            return LoadText(479);
        default:
            return {};
    }
}

// Only type 1 is told apart; each other value gets text 479, unlike LaminatorTypeText, which
// returns an empty string for an unlisted type.
std::u16string TransferTypeText(bool capsKnown, std::int32_t printType) {
    if (!capsKnown)
        return {};
    return LoadText(printType == 1 ? 478 : 479);
}

std::u16string RibbonKindText(std::int32_t kind) {
    struct Row {
        std::int32_t kind;
        unsigned id;
    };
    // The kinds have gaps (7 and 9 to 16), so rows are searched by value and not indexed. A kind
    // in a gap gives an empty string.
    static constexpr Row kRows[] = {{0, 470}, {1, 469}, {2, 466}, {3, 467}, {4, 637},
                                    {5, 504}, {6, 312}, {8, 78},  {17, 81}, {18, 84},
                                    {19, 90}, {20, 92}, {21, 96}, {22, 474}};
    for (const Row& r : kRows) {
        if (r.kind == kind)
            return LoadText(r.id);
    }
    return {};
}

// A zero initial size gives 0 instead of dividing by it. Halves go to the even side: 1 of 8 is
// 12.5 and gives 12, while 3 of 8 is 37.5 and gives 38. The result is not limited to 100.
int RemainingPercent(std::int32_t remaining, std::int32_t initial) {
    if (initial == 0)
        return 0;
    // The default rounding mode takes halves to the even neighbour.
    return static_cast<int>(
        std::nearbyint(static_cast<double>(remaining) / static_cast<double>(initial) * 100.0));
}

std::u16string InitialSizeText(std::int32_t initial) {
    return IntText(initial) + u" " + LoadText(505);
}

std::u16string ImagesRemainingText(std::int32_t remaining, std::int32_t initial) {
    // 0xFFFF is a marker for no usable count, so it must be caught before it is shown as 65535
    // images.
    if (remaining == 0xFFFF)
        return u"N/A";
    return IntText(remaining) + u" " + LoadText(505) + u" (" +
           IntText(RemainingPercent(remaining, initial)) + u"%)";
}

std::u16string LamStateToString(std::int32_t state) {
    static const char16_t* const kStates[] = {u"Unknown",
                                              u"Uninitialized",
                                              u"Initializing",
                                              u"Ready",
                                              u"Standby",
                                              u"Laminating",
                                              u"Not ready",
                                              u"Not used",
                                              u"Initialization error",
                                              u"Communication error",
                                              u"Fault error",
                                              u"Laminator cover open"};
    // The range check must come before the lookup, since state is signed and comes in unchecked. A
    // value outside 0 to 11 reads the same as state 0.
    if (state < 0 || state >= static_cast<std::int32_t>(std::size(kStates)))
        return u"Unknown";
    return kStates[state];
}

std::u16string UpTimeText(std::int32_t seconds) {
    // 86400 is the number of seconds in a day, so 129600 gives "1.50 days".
    const float days = static_cast<float>(seconds) / 86400.0f;
    char out[64];
    // to_chars ignores the locale, so the decimal mark is a point, and it writes no terminator,
    // which is why one is added by hand.
    auto r = std::to_chars(out, out + sizeof out, days, std::chars_format::fixed, 2);
    *r.ptr = 0;
    return Ascii(out) + u" days";
}

// An unlisted state returns false and leaves *text untouched, so the caller must check the result
// before using the text.
bool WirelessStateText(std::int32_t state, std::u16string* text) {
    static const char16_t* const kStates[] = {u"Off",       u"disconnected", u"inactive",
                                              u"scanning",  u"associating",  u"associated",
                                              u"handshake", u"connected"};
    if (state < 0 || state >= static_cast<std::int32_t>(std::size(kStates)))
        return false;
    *text = kStates[state];
    return true;
}

std::u16string WirelessSecurityText(std::int32_t security) {
    static const char16_t* const kTexts[] = {u"none", u"wep40", u"wep104",
                                             u"wpa",  u"wpa2",  u"wpa_wpa2"};
    if (security < 0 || security >= static_cast<std::int32_t>(std::size(kTexts)))
        return u"none";
    return kTexts[security];
}

std::u16string WirelessCryptoText(std::int32_t crypto) {
    static const char16_t* const kTexts[] = {u"none", u"rc4", u"tkip", u"ccmp", u"tkip_ccmp"};
    if (crypto < 0 || crypto >= static_cast<std::int32_t>(std::size(kTexts)))
        return u"none";
    return kTexts[crypto];
}

// Reads exactly six bytes, so mac must point to at least that many.
std::u16string MacText(const unsigned char* mac) {
    char out[32];
    std::snprintf(out, sizeof out, "%02x-%02x-%02x-%02x-%02x-%02x", mac[0], mac[1], mac[2], mac[3],
                  mac[4], mac[5]);
    return Ascii(out);
}

// The lowest byte is printed first: 0x04030201 comes out as 1, 2, 3 and 4 between the dots.
std::u16string IpText(std::uint32_t address) {
    char out[32];
    std::snprintf(out, sizeof out, "%u.%u.%u.%u", address & 0xFFu, (address >> 8) & 0xFFu,
                  (address >> 16) & 0xFFu, (address >> 24) & 0xFFu);
    return Ascii(out);
}

// Seven significant digits, without trailing zeros, and with an exponent when the number is
// larger: 1234567 stays as it is, while 12345678 becomes "1.234568e+07". One byte of the buffer is
// held back for the terminator.
std::u16string SingleText(float value) {
    char out[64];
    auto r = std::to_chars(out, out + sizeof out - 1, value, std::chars_format::general, 7);
    *r.ptr = 0;
    return Ascii(out);
}

std::u16string IntText(long long value) {
    return Ascii(std::to_string(value).c_str());
}

std::u16string YesNo(bool value) {
    return value ? u"Yes" : u"No";
}

// True for text starting with "XI" in either case. The tests run in order, so null gives false and
// the second character is not read from an empty string.
bool IsOemLockVariant(const char* oem) {
    return oem && (oem[0] == 'X' || oem[0] == 'x') && (oem[1] == 'I' || oem[1] == 'i');
}

}  // namespace toolbox
