// The host authentication codes: the exact messages, and codes equal to OpenSSL's HMAC-SHA1.
#include <openssl/hmac.h>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "root_fixture.h"
#include "security/authcode.h"
#include "security/tvlk.h"

namespace {

// The same sixteen bytes as the hexadecimal text that DefaultKeyFromTheSetting writes, which is
// what lets that test compare the two codes.
const std::uint8_t kKey[16] = {0x10, 0x21, 0x32, 0x43, 0x54, 0x65, 0x76, 0x87,
                               0x98, 0xa9, 0xba, 0xcb, 0xdc, 0xed, 0xfe, 0x0f};

std::vector<std::uint8_t> Hmac(const std::uint8_t* key, const std::vector<std::uint8_t>& m) {
    std::vector<std::uint8_t> out(20);
    unsigned int n = 0;
    // The key length is fixed at 16, so key must point to at least that many bytes; SHA-1 fills
    // exactly the 20 of out.
    HMAC(EVP_sha1(), key, 16, m.data(), m.size(), out.data(), &n);
    return out;
}

// Builds the expected message: twelve bytes of model, then serial and nonce low byte first, and
// for a directive 36 bytes of action. The buffer starts zeroed, so short texts are filled up with
// zeros. Serial 104233 is 0x19729 and gives 29 97 01 00.
std::vector<std::uint8_t> Message(const char* model, std::uint32_t serial, std::uint32_t nonce,
                                  const char* action = nullptr) {
    std::vector<std::uint8_t> m(action != nullptr ? 56 : 20, 0);
    std::memcpy(m.data(), model, std::min<std::size_t>(std::strlen(model), 12));
    for (int i = 0; i < 4; ++i) {
        m[12 + i] = static_cast<std::uint8_t>(serial >> (8 * i));
        m[16 + i] = static_cast<std::uint8_t>(nonce >> (8 * i));
    }
    // At most 35 bytes are copied, so byte 55 stays zero even under a longer action.
    if (action != nullptr)
        std::memcpy(m.data() + 20, action, std::min<std::size_t>(std::strlen(action), 35));
    return m;
}

// Compares the code with an HMAC over a message built here. Serial and nonce are signed in the
// call and enter the message as 32-bit patterns, so -1 gives four 0xFF bytes.
TEST(GetAuthCode, PrintActionMessageByteForByte) {
    struct Case {
        const char* model;
        std::int32_t serial, nonce;
        const char* modelInMessage;
    };
    const Case cases[] = {
        {"KWX", 104233, 0x1a2b3c4d, "KWX"},
        {"KWX Q2", -1, -2, "KWX Q2"},
        {"KWX Q2 Card Printer", 7, 8, "KWX Q2 Card "},  // cut to 12 bytes
        {"", 0, 0, ""},
    };
    for (const Case& c : cases) {
        std::uint8_t code[21];
        // The fill shows a write past the twenty bytes of the code.
        std::memset(code, 0xEE, sizeof code);
        ASSERT_EQ(GetAuthCode(c.nonce, c.serial, c.model, kKey, code), 1);
        auto expected = Hmac(kKey, Message(c.modelInMessage, static_cast<std::uint32_t>(c.serial),
                                           static_cast<std::uint32_t>(c.nonce)));
        EXPECT_EQ(std::vector<std::uint8_t>(code, code + 20), expected) << c.model;
        EXPECT_EQ(code[20], 0xEE);
    }
    // A model of exactly twelve bytes that is not terminated is read no further.
    const char twelve[12] = {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K', 'L'};
    std::uint8_t a[20], b[20];
    ASSERT_EQ(GetAuthCode(1, 2, twelve, kKey, a), 1);
    // Cut to the same twelve bytes, the longer text must give the same code.
    ASSERT_EQ(GetAuthCode(1, 2, "ABCDEFGHIJKLMNOP", kKey, b), 1);
    EXPECT_EQ(std::memcmp(a, b, 20), 0);
    // Every input changes the code.
    std::uint8_t c[20];
    // Each of these two calls differs from the one that made a in a single argument: first the
    // serial, then the nonce.
    GetAuthCode(1, 3, twelve, kKey, c);
    EXPECT_NE(std::memcmp(a, c, 20), 0);
    GetAuthCode(2, 2, twelve, kKey, c);
    EXPECT_NE(std::memcmp(a, c, 20), 0);
    EXPECT_EQ(GetAuthCode(1, 2, nullptr, kKey, c), 0);
    EXPECT_EQ(GetAuthCode(1, 2, "KWX", nullptr, c), 0);
}

TEST(CAuthCode, DirectiveMessageByteForByte) {
    struct Case {
        const char16_t *action, *model, *serial, *nonce;
        const char* actionInMessage;
        const char* modelInMessage;
        std::uint32_t serialValue, nonceValue;
    };
    // The numbers arrive as text: the serial is read as decimal and the nonce as hexadecimal, and
    // text without a leading digit gives 0. So "ff" is 255, the serial "abc" is 0, and "-12"
    // enters the message as 0xFFFFFFF4.
    const Case cases[] = {
        {u"lock_printer", u"KWX", u"abc", u"ff", "lock_printer", "KWX", 0, 255},
        {u"unlock_printer", u"KWX Q2 Card Printer", u"104233", u"1A2B3C4D", "unlock_printer",
         "KWX Q2 Card ", 104233, 0x1a2b3c4d},
        {u"a_very_long_action_name_beyond_thirty_five", u"M", u"-12", u"zz",
         "a_very_long_action_name_beyond_thir", "M", static_cast<std::uint32_t>(-12), 0},
    };
    for (const Case& c : cases) {
        CAuthCode code(c.action, c.model, c.serial, c.nonce, kKey);
        EXPECT_EQ(code.m_pResult, nullptr);
        ASSERT_TRUE(code.Compute());
        ASSERT_EQ(code.m_dwResultLength, 20u);
        auto expected =
            Hmac(kKey, Message(c.modelInMessage, c.serialValue, c.nonceValue, c.actionInMessage));
        EXPECT_EQ(std::vector<std::uint8_t>(code.m_pResult, code.m_pResult + 20), expected)
            << c.actionInMessage;
        // The buffer has one zero byte after the code, which m_dwResultLength does not count.
        EXPECT_EQ(code.m_pResult[20], 0);
    }
}

class CAuthCodeDefaultKey : public RootFixture {};

TEST_F(CAuthCodeDefaultKey, AbsentDefaultKeyFailsCompute) {
    WriteSecrets();  // the set-up table specifies no default code key
    CAuthCode code(u"lock_printer", u"KWX", u"1", u"ff", nullptr);
    // A failed Compute leaves no result behind: the pointer stays null and the length zero.
    EXPECT_FALSE(code.Compute());
    EXPECT_EQ(code.m_pResult, nullptr);
    EXPECT_EQ(code.m_dwResultLength, 0u);
}

TEST_F(CAuthCodeDefaultKey, DefaultKeyFromTheSetting) {
    std::string error;
    ASSERT_TRUE(corvix::secrets::Write(corvix::secrets::kAuthCodeDefaultKey,
                                       "102132435465768798a9bacbdcedfe0f", &error))
        << error;
    // A null key selects the default, so the setting has to be written before this object is used.
    CAuthCode withDefault(u"lock_printer", u"KWX", u"1", u"ff", nullptr);
    CAuthCode explicitKey(u"lock_printer", u"KWX", u"1", u"ff", kKey);
    ASSERT_TRUE(withDefault.Compute());
    ASSERT_TRUE(explicitKey.Compute());
    EXPECT_EQ(std::memcmp(withDefault.m_pResult, explicitKey.m_pResult, 20), 0);
}

}  // namespace
