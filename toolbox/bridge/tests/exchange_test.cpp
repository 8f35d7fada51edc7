// The strict reading of a printer's encrypted reply and the bridge's own encryption.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../src/security/exchange.h"
#include "crypto/crypto.h"

namespace bridgetest {
namespace {

namespace sec = corvix::bridge::sec;

// Encrypts short texts under one fixed key and checks that decryption takes back only a complete
// reply with correct padding. A refused reply must leave the output string as it was, hence the
// "untouched" marker. The remaining tests cover the bridge's own encryption, the form of a key
// text and the text made from a pass phrase.
constexpr const char* kKey = "00112233445566778899aabbccddeeff";

std::vector<std::uint8_t> ZeroIvCipher(const std::string& plain) {
    // Room for the padding and one extra block: 10 characters give (0 + 2) * 16 = 32 bytes, which
    // n then confirms.
    std::vector<std::uint8_t> out((plain.size() / 16 + 2) * 16, 0);
    int n = 0;
    EXPECT_TRUE(EncryptWithHexKey(kKey, reinterpret_cast<const std::uint8_t*>(plain.data()),
                                  static_cast<int>(plain.size()), out.data(), &n));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

TEST(SecureReply, OnlyAWholeSoundReplyDecrypts) {
    const std::vector<std::uint8_t> good = ZeroIvCipher("0123456789");
    ASSERT_EQ(good.size(), 32u);
    std::string plain = "untouched";
    ASSERT_TRUE(sec::DecryptHex(kKey, good.data(), good.size(), &plain));
    EXPECT_EQ(plain, "0123456789");

    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
    };
    std::vector<Case> cases;
    cases.push_back({"one block", {good.begin(), good.begin() + 16}});
    cases.push_back({"cut by a byte", {good.begin(), good.end() - 1}});
    cases.push_back({"empty", {}});
    // Ten characters leave six padding bytes of value 6. Decryption chains the blocks, so a bit
    // flipped in the first block flips the same bit of the text in the second: 6 ^ 1 = 7 and 6 ^ 6
    // = 0.
    auto lastPad = good;
    lastPad[15] ^= 0x01;  // the padding length byte reads 7
    cases.push_back({"padding length altered", lastPad});
    auto innerPad = good;
    innerPad[12] ^= 0x10;  // one padding byte no longer names the length
    cases.push_back({"inner padding byte altered", innerPad});
    auto zeroPad = good;
    zeroPad[15] ^= 0x06;  // padding length 0
    cases.push_back({"padding length 0", zeroPad});
    for (const Case& c : cases) {
        std::string out = "untouched";
        EXPECT_FALSE(sec::DecryptHex(kKey, c.bytes.data(), c.bytes.size(), &out)) << c.name;
        EXPECT_EQ(out, "untouched") << c.name;
    }
    std::string out = "untouched";
    // The reply is sound here; a key that is too short or has digits outside hex is refused.
    EXPECT_FALSE(sec::DecryptHex("0011", good.data(), good.size(), &out));
    EXPECT_FALSE(
        sec::DecryptHex("zz112233445566778899aabbccddeeff", good.data(), good.size(), &out));
    EXPECT_EQ(out, "untouched");
}

TEST(SecureReply, EncryptionTakesAFreshIvFirst) {
    const std::string text(31, 'k');
    std::vector<std::uint8_t> a, b;
    ASSERT_TRUE(sec::EncryptHex(kKey, text.data(), text.size(), &a));
    ASSERT_TRUE(sec::EncryptHex(kKey, text.data(), text.size(), &b));
    // 31 characters are padded to 32, and the 16-byte IV goes in front.
    EXPECT_EQ(a.size(), 48u);
    // The same key and text must still give different first blocks.
    EXPECT_NE(std::memcmp(a.data(), b.data(), 16), 0);
    std::string plain;
    ASSERT_TRUE(sec::DecryptHex(kKey, a.data(), a.size(), &plain));
    EXPECT_EQ(plain, text);
    EXPECT_FALSE(sec::EncryptHex("not a key", text.data(), text.size(), &a));
    // 31 digits, one short of a key; the next has 32 and may mix upper and lower case.
    EXPECT_FALSE(sec::IsKeyText("0123456789abcdef0123456789abcde"));
    EXPECT_TRUE(sec::IsKeyText("0123456789ABCDEF0123456789abcdef"));
}

TEST(SecureReply, PassPhraseText) {
    std::string text;
    ASSERT_TRUE(sec::PassPhraseText("abc", &text));
    // This is the MD5 digest of "abc" in lowercase hex, 32 digits and so the length of a key text.
    EXPECT_EQ(text, "900150983cd24fb0d6963f7d28e17f72");
}

}  // namespace
}  // namespace bridgetest
