// The hexadecimal, digest and message-encryption exports; ciphertexts are checked against
// OpenSSL's AES-128-CBC so that a fault shared by our writer and reader cannot hide.
#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "security/tvlk.h"

namespace {

constexpr char kKey[] = "000102030405060708090a0b0c0d0e0f";
// kKey as bytes: the exports take the text and OpenSSL the bytes, so the two must stay equal.
const std::uint8_t kKeyBytes[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

// Takes a message as its 16-byte vector followed by ciphertext. The last block is held back until
// DecryptFinal has checked the padding, hence the two lengths added up. A failure gives an empty
// result, which looks like an empty plain text, so compare only with text that is not empty.
std::vector<std::uint8_t> OpenSslDecrypt(const std::uint8_t* data, int length) {
    std::vector<std::uint8_t> out(static_cast<std::size_t>(length));
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int n1 = 0, n2 = 0;
    bool ok = EVP_DecryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, kKeyBytes, data) == 1 &&
              EVP_DecryptUpdate(ctx, out.data(), &n1, data + 16, length - 16) == 1 &&
              EVP_DecryptFinal_ex(ctx, out.data() + n1, &n2) == 1;
    EVP_CIPHER_CTX_free(ctx);
    if (!ok)
        return {};
    out.resize(static_cast<std::size_t>(n1 + n2));
    return out;
}

std::vector<std::uint8_t> OpenSslEncrypt(const std::string& plain, const std::uint8_t iv[16]) {
    // Room for the vector and up to 16 bytes of padding, with some to spare; the true length is
    // set at the end.
    std::vector<std::uint8_t> out(plain.size() + 48);
    std::memcpy(out.data(), iv, 16);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int n1 = 0, n2 = 0;
    EVP_EncryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, kKeyBytes, iv);
    EVP_EncryptUpdate(ctx, out.data() + 16, &n1,
                      reinterpret_cast<const std::uint8_t*>(plain.data()),
                      static_cast<int>(plain.size()));
    EVP_EncryptFinal_ex(ctx, out.data() + 16 + n1, &n2);
    EVP_CIPHER_CTX_free(ctx);
    out.resize(static_cast<std::size_t>(16 + n1 + n2));
    return out;
}

TEST(Char2HexTVLK, DecodesByItsRule) {
    struct Case {
        const char* text;
        int size;
        std::vector<std::uint8_t> expected;  // then an untouched 0xEE
    };
    // size counts the terminator, and these cases write (size + 1) / 2 bytes: size 5 gives two
    // bytes and a zero, while size 4 turns "abc" into AB C0, the odd digit in the high half.
    // Letters run on past f, so x is 33, and 33 * 16 = 528 keeps only 0x10 in a byte.
    const Case cases[] = {
        {"A1b2", 5, {0xA1, 0xB2, 0x00}},
        {"abc", 4, {0xAB, 0xC0}},
        {"", 1, {0x00}},
        {"0f", 3, {0x0F, 0x00}},
        {"g0", 3, {0x00, 0x00}},      // g counts as 16: its high nibble falls off the byte
        {"x!", 3, {0x10, 0x00}},      // x counts as 33, "!" as 0
        {"A1b2c3", 3, {0xA1, 0x00}},  // only size - 1 characters are read
        {"A1b2c3", 4, {0xA1, 0xB0}},
        {"12", 0, {}},  // no room for even the copy's end
    };
    for (const Case& c : cases) {
        // Both sides are filled out with 0xEE, so one byte written too many fails the comparison.
        std::vector<std::uint8_t> out(12, 0xEE);
        Char2HexTVLK(c.text, c.size, out.data(), nullptr);
        std::vector<std::uint8_t> expected = c.expected;
        expected.resize(12, 0xEE);
        EXPECT_EQ(out, expected) << '"' << c.text << "\" size " << c.size;
    }
}

TEST(GetMD5Key, BothFormsAndTheirBounds) {
    char out[40];
    std::memset(out, '#', sizeof out);
    // Form 0 writes 32 hexadecimal digits, form 1 the 16 raw bytes and a zero. The sizes refused
    // below, 31 and 16, are each one short of what their form writes.
    ASSERT_EQ(GetMD5Key("", out, 33, 0), 1);
    EXPECT_EQ(std::string(out, 32), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(out[32], '#');  // no terminator
    std::memset(out, '#', sizeof out);
    ASSERT_EQ(GetMD5Key("abc", out, 17, 1), 1);
    const std::uint8_t abc[17] = {0x90, 0x01, 0x50, 0x98, 0x3c, 0xd2, 0x4f, 0xb0, 0xd6,
                                  0x96, 0x3f, 0x7d, 0x28, 0xe1, 0x7f, 0x72, 0x00};
    EXPECT_EQ(std::memcmp(out, abc, 17), 0);
    EXPECT_EQ(out[17], '#');
    std::memset(out, '#', sizeof out);
    EXPECT_EQ(GetMD5Key("abc", out, 31, 0), 0);
    EXPECT_EQ(GetMD5Key("abc", out, 16, 1), 0);
    EXPECT_EQ(GetMD5Key(nullptr, out, 40, 0), 0);
    EXPECT_EQ(out[0], '#');
}

TEST(EncryptXML, LengthsAndRefusals) {
    // The length is the 16-byte vector plus the text padded to whole blocks, with at least one
    // byte of padding: 15 gives 16 + 16, 16 gives 16 + 32, and 1007 gives 16 + 1008 = 1024. Empty
    // text succeeds with no output, not even a vector.
    const std::pair<int, int> sizes[] = {{0, 0}, {1, 32}, {15, 32}, {16, 48}, {1007, 1024}};
    for (auto [plainLength, expected] : sizes) {
        const std::string plain(static_cast<std::size_t>(plainLength), 'x');
        std::vector<std::uint8_t> out(1100, 0xEE);
        int outLength = -1;
        ASSERT_EQ(EncryptXML(kKey, plain.c_str(), plainLength, out.data(), &outLength), 1);
        EXPECT_EQ(outLength, expected) << plainLength;
        EXPECT_EQ(out[static_cast<std::size_t>(expected)], 0xEE) << plainLength;
        if (expected > 0) {
            auto back = OpenSslDecrypt(out.data(), outLength);
            EXPECT_EQ(std::string(back.begin(), back.end()), plain) << plainLength;
        }
    }
    // 1008 bytes fill their last block and need another for padding, 1040 bytes with the vector,
    // and are refused.
    const std::string big(1008, 'x');
    std::vector<std::uint8_t> out(1100, 0xEE);
    int outLength = -1;
    EXPECT_EQ(EncryptXML(kKey, big.c_str(), 1008, out.data(), &outLength), 0);
    EXPECT_EQ(EncryptXML(kKey, big.c_str(), -1, out.data(), &outLength), 0);
    // In turn: too few digits, two too many, one that is not hexadecimal, and null. The g is
    // refused here, though Char2HexTVLK takes it as 16.
    for (const char* badKey :
         {"00", "000102030405060708090a0b0c0d0e0fff", "000102030405060708090a0b0c0d0e0g",
          static_cast<const char*>(nullptr)})
        EXPECT_EQ(EncryptXML(badKey, "abc", 3, out.data(), &outLength), 0);
    EXPECT_EQ(outLength, -1);
    EXPECT_EQ(out[0], 0xEE);
}

TEST(EncryptXML, FreshVectorsAndRoundTrip) {
    const std::string xml = "<?xml version=\"1.0\"?><passkey>5e8c</passkey>";
    std::uint8_t a[1024], b[1024];
    int na = 0, nb = 0;
    ASSERT_EQ(EncryptXML(kKey, xml.c_str(), static_cast<int>(xml.size()), a, &na), 1);
    ASSERT_EQ(EncryptXML(kKey, xml.c_str(), static_cast<int>(xml.size()), b, &nb), 1);
    ASSERT_EQ(na, nb);
    EXPECT_NE(std::memcmp(a, b, 16), 0);  // the vectors differ
    // CBC mixes the vector into the first block and each encrypted block into the next, so equal
    // text under an equal key still gives different ciphertext.
    EXPECT_NE(std::memcmp(a + 16, b + 16, static_cast<std::size_t>(na - 16)), 0);
    for (std::uint8_t* buffer : {a, b}) {
        // Decrypts in place: the plain text ends up at the start of the buffer, over the vector,
        // and closes with a zero byte.
        ASSERT_EQ(DecryptXML(kKey, buffer, na), 1);
        EXPECT_STREQ(reinterpret_cast<char*>(buffer), xml.c_str());
    }
    // A message from another writer, with a vector of its own, reads the same.
    const std::uint8_t iv[16] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};
    auto other = OpenSslEncrypt(xml, iv);
    ASSERT_EQ(DecryptXML(kKey, other.data(), static_cast<int>(other.size())), 1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(other.data())), xml);
}

TEST(DecryptXML, BadInputLeavesTheBufferAlone) {
    // A fixed vector keeps the wrong-key case the same on every run; with a random one, the
    // garbled last block could now and then end in valid padding.
    const std::uint8_t iv[16] = {};
    auto good = OpenSslEncrypt(std::string(40, 'k'), iv);
    struct Case {
        const char* what;
        std::vector<std::uint8_t> data;
        int length;
        const char* key;
    };
    std::vector<std::uint8_t> wrongPad = good;
    // good is 64 bytes, a vector and 48 of ciphertext. Byte 47 ends the block before the last, so
    // the final padding byte turns from 8 into 9 while the seven before it still say 8.
    wrongPad[good.size() - 17] ^= 0x01;  // flips the last plain byte through CBC
    std::vector<Case> cases = {
        {"too short", std::vector<std::uint8_t>(good.begin(), good.begin() + 16), 16, kKey},
        {"not whole blocks", good, static_cast<int>(good.size()) - 1, kKey},
        {"zero", good, 0, kKey},
        {"negative", good, -16, kKey},
        {"bad padding", wrongPad, static_cast<int>(good.size()), kKey},
        {"wrong key", good, static_cast<int>(good.size()), "ffffffffffffffffffffffffffffffff"},
        {"short key", good, static_cast<int>(good.size()), "0001"},
    };
    for (Case& c : cases) {
        const auto before = c.data;
        EXPECT_EQ(DecryptXML(c.key, c.data.data(), c.length), 0) << c.what;
        EXPECT_EQ(c.data, before) << c.what;
        std::uint32_t plain = 77;
        // Gets the same buffer as the call above, so that refusal must have left it whole.
        EXPECT_EQ(DecryptKey(c.key, c.data.data(), c.length, &plain), 0) << c.what;
        EXPECT_EQ(plain, 77u) << c.what;
        EXPECT_EQ(c.data, before) << c.what;
    }
    std::uint32_t plain = 0;
    EXPECT_EQ(DecryptKey(kKey, nullptr, 32, &plain), 0);
    EXPECT_EQ(DecryptXML(kKey, nullptr, 32), 0);
}

TEST(DecryptKey, PlainTextEndsWithAZeroByte) {
    const std::string keyText = "5e8c2f7a9b1d4036e7c05a2b8f913d64";
    std::uint8_t entry[128] = {};
    int n = 0;
    // Thirty-two characters fill two blocks, so a third holds only padding: 16 + 48 = 64.
    ASSERT_EQ(EncryptXML(kKey, keyText.c_str(), 32, entry, &n), 1);
    ASSERT_EQ(n, 64);
    std::uint32_t plain = 0;
    ASSERT_EQ(DecryptKey(kKey, entry, n, &plain), 1);
    EXPECT_EQ(plain, 32u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(entry)), keyText);
    // Fifteen bytes end in one block of padding inside the last block.
    const std::uint8_t iv[16] = {1};
    // Fifteen characters and a single padding byte fill one block, and the zero then lands at
    // index 15, right after the text.
    auto short15 = OpenSslEncrypt(std::string(15, 'a'), iv);
    ASSERT_EQ(short15.size(), 32u);
    ASSERT_EQ(DecryptKey(kKey, short15.data(), 32, &plain), 1);
    EXPECT_EQ(plain, 15u);
    EXPECT_EQ(short15[15], 0);
}

}  // namespace
