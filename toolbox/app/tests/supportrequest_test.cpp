// The support exchange's functions: the keyed digest and the encoder against their RFCs'
// vectors, serial numbers, sender addresses, the value checks and the readers of relay
// replies and response files.
#include <gtest/gtest.h>

#include <cstring>

#include "toolbox/supportrequest.h"

namespace toolbox::support {
namespace {

// Feeds fixed inputs to the support functions and compares the results with literal expectations,
// without a relay, a registry or a shared fixture. Tables of cases run through a loop where many
// inputs share one check, and single expectations cover the limits. The pieces build on each
// other: the challenge answer is the keyed digest in hex, and the value sent for a printer serial
// is its packed number in decimal. This helper renders a digest as lowercase hex so it can be
// compared with the vectors as text.
std::string Hex(const std::uint8_t* d, std::size_t n) {
    static constexpr char k[] = "0123456789abcdef";
    std::string s;
    for (std::size_t i = 0; i < n; ++i) {
        s.push_back(k[d[i] >> 4]);
        s.push_back(k[d[i] & 15]);
    }
    return s;
}

TEST(HmacMd5, Rfc2202) {
    // The bytes 0x01 to 0x19, 25 in all.
    std::string key4;
    for (int i = 1; i <= 25; ++i)
        key4.push_back(static_cast<char>(i));
    // Sizes are passed explicitly, so keys and data may hold any byte. The 80-byte keys exceed
    // MD5's 64-byte block and take the path that hashes the key first.
    struct Case {
        std::string key, data;
        const char* digest;
    } cases[] = {
        {std::string(16, '\x0b'), "Hi There", "9294727a3638bb1c13f48ef8158bfc9d"},
        {"Jefe", "what do ya want for nothing?", "750c783e6ab0b503eaa86e310a5db738"},
        {std::string(16, '\xaa'), std::string(50, '\xdd'), "56be34521d144c88dbb8c733f0e8b3f6"},
        {key4, std::string(50, '\xcd'), "697eaf0aca3a3aea3a75164746ffaa79"},
        {std::string(16, '\x0c'), "Test With Truncation", "56461ef2342edc00f9bab995690efd4c"},
        {std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
         "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd"},
        {std::string(80, '\xaa'),
         "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data",
         "6f630fad67cda0ee1fb1f562db3aa53e"},
    };
    for (const Case& c : cases) {
        std::uint8_t digest[16];
        HMAC_MD5(reinterpret_cast<const std::uint8_t*>(c.data.data()),
                 static_cast<std::int32_t>(c.data.size()),
                 reinterpret_cast<const std::uint8_t*>(c.key.data()),
                 static_cast<std::int32_t>(c.key.size()), digest);
        EXPECT_EQ(Hex(digest, 16), c.digest);
    }
    // The challenge is the message and the second argument is the key; the answer is all 16 digest
    // bytes as 32 lowercase hex digits.
    EXPECT_EQ(ChallengeAnswer("what do ya want for nothing?", "Jefe"),
              "750c783e6ab0b503eaa86e310a5db738");
}

TEST(Base64, Rfc4648AndCapacity) {
    const char* vectors[][2] = {{"", ""},
                                {"f", "Zg=="},
                                {"fo", "Zm8="},
                                {"foo", "Zm9v"},
                                {"foob", "Zm9vYg=="},
                                {"fooba", "Zm9vYmE="},
                                {"foobar", "Zm9vYmFy"}};
    for (const auto& v : vectors) {
        const std::uint32_t n = static_cast<std::uint32_t>(std::strlen(v[0]));
        // Every started group of three bytes gives four characters: for n = 4, 4 * (6 / 3) = 8.
        // The terminating null needs one more, so a capacity of 8 is refused and 9 succeeds.
        const std::uint32_t exact = 4 * ((n + 2) / 3);
        char out[16];
        std::memset(out, 'X', sizeof out);
        EXPECT_EQ(base64_encode(reinterpret_cast<const std::uint8_t*>(v[0]), n, out, exact), 0);
        EXPECT_EQ(out[0], 'X');  // nothing written
        EXPECT_EQ(base64_encode(reinterpret_cast<const std::uint8_t*>(v[0]), n, out, exact + 1), 1);
        EXPECT_STREQ(out, v[1]);
    }
    // These bytes split into the 6-bit values 62, 63, 63, 62, which reach the two symbols of the
    // alphabet that the vectors above never use.
    const std::uint8_t bytes[] = {0xfb, 0xff, 0xfe};
    char out[5];
    ASSERT_EQ(base64_encode(bytes, 3, out, 5), 1);
    EXPECT_STREQ(out, "+//+");
}

TEST(PrinterIds, PackingAndValidation) {
    // The packed number is prefix code << 25, year << 19, week << 13 and running number. 06C 09 27
    // 00012 gives 2, 9, 27 and 12: 67108864 + 4718592 + 221184 + 12 = 72048652.
    EXPECT_EQ(StringToPrinterID("06C092700012"), 72048652u);
    EXPECT_EQ(StringToPrinterID("06c092700012"), 72048652u);
    // A prefix that is not recognised packs as code 7, which validation then rejects.
    EXPECT_EQ(StringToPrinterID("XYZ092700012") >> 25, 7u);
    EXPECT_EQ(ValidatePrinterID(StringToPrinterID("XYZ092700012")), 0);
    EXPECT_EQ(StringToPrinterID("000") & ((1u << 25) - 1), 0u);    // absent digits are 0
    // The year has six bits, so 99 is stored as 99 - 64 = 35; 10J has prefix code 6.
    EXPECT_EQ(StringToPrinterID("10J99") >> 19, (6u << 6) | 35u);  // year 99 modulo 64
    EXPECT_EQ(StringToPrinterID("06A0101x9999") & 8191u, 0u);      // no leading digit
    // Weeks 01 and 52 are the outermost valid ones; 00 and 53 are refused.
    struct Week {
        const char* serial;
        int valid;
    } weeks[] = {
        {"06C090000012", 0}, {"06C090100012", 1}, {"06C095200012", 1}, {"06C095300012", 0}};
    for (const Week& w : weeks)
        EXPECT_EQ(ValidatePrinterID(StringToPrinterID(w.serial)), w.valid) << w.serial;
}

TEST(SenderAddress, PatternCases) {
    EXPECT_TRUE(ValidSenderAddress(u"a.b@c.de"));
    EXPECT_TRUE(ValidSenderAddress(u"Service_Desk.x1@Corp.co.uk"));
    // In order: a leading digit, no dot after the @, two @ signs, nothing at all, a space, and a
    // non-ASCII letter after an otherwise good address, which shows that the whole text must
    // match.
    for (const char16_t* bad :
         {u"1a@b.cd", u"a@bcd", u"a@@b.cd", u"", u"a b@c.de", u"a@b.cd\u00e9"})
        EXPECT_FALSE(ValidSenderAddress(bad));
}

TEST(NewValues, EachKindsCheck) {
    const std::u16string prefix = u"00-1f-e6-03";
    // A result of 0 accepts the text; each kind refuses with its own number. A null sent means the
    // output is not compared, even on the accepted laminator row. The address prefix is matched
    // with case, so 00-1F fails, while the two bytes after it may be in either case.
    struct Case {
        Kind kind;
        const char16_t* text;
        UINT result;
        const char16_t* sent;
    } cases[] = {
        {kPhysicalAddress, u"00-1f-e6-03-cd-AB", 0, u"00:1f:e6:03:cd:AB"},
        {kPhysicalAddress, u"00-1F-E6-03-cd-ab", 583, nullptr},
        {kPhysicalAddress, u"00-1f-e6-03-cd", 583, nullptr},
        {kOem, u"AB12", 0, u"AB12"},
        {kOem, u"ab12", 584, nullptr},
        {kPrinterSerial, u"06C092700012", 0, u"72048652"},
        {kPrinterSerial, u"06c092700012", 0, u"72048652"},
        {kPrinterSerial, u"06C095300012", 585, nullptr},
        {kPrinterSerial, u"06C090000012", 585, nullptr},
        {kPrinterSerial, u"99C092700012", 585, nullptr},
        {kLaminatorSerial, u"10A092700012", 0, nullptr},
        {kLaminatorSerial, u"10A095300012", 586, nullptr},
        {kPrintHeadSerial, u"86-00052", 0, u"86-00052"},
        {kPrintHeadSerial, u"86-0005", 652, nullptr},
        {kPrintHeadSerial, u"8-600052", 652, nullptr},
        {kNone, u"x", 582, nullptr},
    };
    for (const Case& c : cases) {
        std::u16string value;
        EXPECT_EQ(CheckNewValue(c.kind, c.text, prefix, &value), c.result)
            << static_cast<int>(c.kind);
        if (c.sent != nullptr) {
            EXPECT_EQ(value, c.sent);
        }
    }
    EXPECT_EQ(RowOf(kOem).limit, 4);
    EXPECT_EQ(RowOf(kPrintHeadSerial).selector, 3);
    // The example for an address is built from the prefix passed in; the last argument does not
    // appear in it.
    EXPECT_EQ(KindExample(kPhysicalAddress, prefix, u"TRSN"), u"(example:(00-1f-e6-03-cd-AB))");
}

TEST(Readers, ChallengeOfARelayReply) {
    EXPECT_EQ(ReadChallenge("x unique_string = 'abc' y"), "abc");
    EXPECT_EQ(ReadChallenge("no marker"), "");
    // Without the closing quote the challenge counts as empty; the unfinished text is not
    // returned.
    EXPECT_EQ(ReadChallenge("unique_string = 'abc"), "");
    EXPECT_EQ(ReadChallenge("unique_string"), "");
    const std::string longer(100, 'q');
    EXPECT_EQ(ReadChallenge("unique_string = '" + longer + "'"), longer);  // used whole
}

TEST(Readers, ActionOfAResponse) {
    // The action is the text between its tag and the printer model tag, with underscores turned
    // into spaces. KindOfAction takes that spaced form.
    EXPECT_EQ(ReadAction("<r><action>reset_oem<printer model=\"x\"/></r>"), "reset oem");
    EXPECT_EQ(KindOfAction(ReadAction("<action>reset_oem<printer model")), kOem);
    EXPECT_EQ(KindOfAction(ReadAction("<action>clear_error_log<printer model")), kNone);
    EXPECT_EQ(ReadAction("<printer model/><action>reset_oem"), "");
    EXPECT_EQ(ReadAction("<action>reset_oem"), "");
    // The limit is 259 characters. One more yields an empty action and not a shortened one, so a
    // cut-off name can never match a kind.
    EXPECT_EQ(ReadAction("<action>" + std::string(260, 'a') + "<printer model"), "");
    EXPECT_EQ(ReadAction("<action>" + std::string(259, 'a') + "<printer model").size(), 259u);
    // The explicit length keeps the null inside the string; the text ends there.
    EXPECT_EQ(ResponseText(std::string("ab\0cd", 5)), "ab");
    EXPECT_EQ(ResponseText(std::string(2000, 'z')).size(), 1024u);
}

TEST(MailPath, FieldsRawExceptWhatALineCannotHold) {
    // Only the bar is escaped, to %7C; the @ of the addresses and the +, / and = of the Base64
    // text stay as they are.
    const std::string path = MailPath("a|b@c.de", "a|b@c.de", "QQ==", "+/8=", "reset_oem",
                                      "0123456789abcdef0123456789abcdef");
    EXPECT_EQ(path,
              "/TvlkMailServer/Default.aspx?EMAIL:a%7Cb@c.de$$$:EMAILFRM:a%7Cb@c.de$$$:SUB:QQ=="
              "$$$:DATA:+/8=$$$:FILE:reset_oem$$$:Password:0123456789abcdef0123456789abcdef");
    // An overlong path gives an empty string, so the mail is never shortened.
    EXPECT_EQ(MailPath("a", "b", "c", std::string(8200, 'd'), "e", "f"), "");
    EXPECT_EQ(RequestNames().size(), 15u);
    // Index 13 is the first entry that RequestsShown(0) leaves out, since it shows 13 of the 15
    // names. The laminator entry must therefore stay behind the first 13.
    EXPECT_EQ(ListText(RequestNames()[13]), u"reset laminator serial number");
    EXPECT_EQ(RequestsShown(0), 13);
    EXPECT_EQ(RequestsShown(1), 15);
}

}  // namespace
}  // namespace toolbox::support
