// Seeded MD5 against RFC 1321's digests and OpenSSL's MD5, whole and in pieces.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/md5.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "security/md5.h"

namespace {

// Compares CMD5Hash, whose starting state is shifted by a seed, with known digests and with
// OpenSSL. At seed 0 it must equal plain MD5, whether the text goes in whole or in pieces. For
// other seeds OpenSSL is started from the same shifted state, so that the rest of the algorithm
// can still be compared. Digests are compared as lower-case hex text.
std::string Hex(const std::uint8_t* p, int n) {
    std::string s;
    char b[3];
    for (int i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, "%02x", p[i]);
        s += b;
    }
    return s;
}

std::string Digest(const std::string& text, std::uint32_t seed = 0) {
    CMD5Hash md5;
    CMD5Hash::MD5_CTX ctx;
    // The order is fixed: Init sets up the context, Update may run several times, and Final leaves
    // the 16 bytes in ctx.digest.
    md5.MD5Init(&ctx, seed);
    md5.MD5Update(&ctx, reinterpret_cast<const std::uint8_t*>(text.data()),
                  static_cast<std::uint32_t>(text.size()));
    md5.MD5Final(&ctx);
    return Hex(ctx.digest, 16);
}

std::string OpenSslDigest(const std::string& text) {
    std::uint8_t d[MD5_DIGEST_LENGTH];
    MD5(reinterpret_cast<const unsigned char*>(text.data()), text.size(), d);
    return Hex(d, 16);
}

TEST(SeededMd5, RfcDigestsAtSeedZero) {
    const std::pair<const char*, const char*> cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& [text, digest] : cases)
        EXPECT_EQ(Digest(text), digest) << '"' << text << '"';
}

TEST(SeededMd5, MatchesOpenSslAcrossPaddingEdgesAndPieces) {
    // Padding adds a 0x80 byte and an 8-byte length. 55 bytes fill one 64-byte block exactly (55 +
    // 1 + 8), while 56 need a second block; 119 and 120 are the same edge one block later.
    for (std::size_t n : {55, 56, 63, 64, 65, 119, 120, 128})
        EXPECT_EQ(Digest(std::string(n, 'q')), OpenSslDigest(std::string(n, 'q'))) << n;
    // A fixed generator seed gives the same texts and cuts on each run, so a failure can be
    // repeated.
    std::mt19937 rng(1321);
    CMD5Hash md5;
    for (int round = 0; round < 300; ++round) {
        std::string text(rng() % 4097, '\0');
        for (char& c : text)
            c = static_cast<char>(rng());
        // The context is uninitialised stack memory while the hash object serves all the rounds,
        // so MD5Init has to set whatever the digest depends on.
        CMD5Hash::MD5_CTX ctx;
        md5.MD5Init(&ctx, 0);
        std::size_t at = 0;
        while (at < text.size()) {
            // Pieces are 0 to 199 bytes long, so they straddle block boundaries, and an empty
            // update in mid-text must change nothing.
            const std::size_t piece = std::min<std::size_t>(rng() % 200, text.size() - at);
            md5.MD5Update(&ctx, reinterpret_cast<const std::uint8_t*>(text.data() + at),
                          static_cast<std::uint32_t>(piece));
            at += piece;
        }
        md5.MD5Final(&ctx);
        ASSERT_EQ(Hex(ctx.digest, 16), OpenSslDigest(text)) << text.size();
    }
}

TEST(SeededMd5, SeedOffsetsEveryChainingWord) {
    const std::uint32_t rfc[4] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476};
    std::mt19937 rng(7);
    for (std::uint32_t seed : {1u, 2u, 0x12345678u, 0xFFFFFFFFu}) {
        CMD5Hash md5;
        CMD5Hash::MD5_CTX ctx;
        md5.MD5Init(&ctx, seed);
        MD5_CTX reference;
        MD5_Init(&reference);
        for (int i = 0; i < 4; ++i) {
            // The arithmetic wraps at 32 bits: seed 0xFFFFFFFF acts as -1, so the expected word is
            // the RFC word minus its multiplier.
            const std::uint32_t expected = rfc[i] + seed * CMD5Hash::kSeedMultipliers[i];
            EXPECT_EQ(ctx.state[i], expected) << seed << " word " << i;
            EXPECT_NE(ctx.state[i], rfc[i]);
        }
        // Overwriting the words MD5_Init set makes OpenSSL continue from the seeded state. This
        // has to come before MD5_Update, which already transforms the state once a full block is
        // in.
        reference.A = ctx.state[0];
        reference.B = ctx.state[1];
        reference.C = ctx.state[2];
        reference.D = ctx.state[3];
        std::string text(rng() % 300, 'x');
        for (char& c : text)
            c = static_cast<char>(rng());
        md5.MD5Update(&ctx, reinterpret_cast<const std::uint8_t*>(text.data()),
                      static_cast<std::uint32_t>(text.size()));
        md5.MD5Final(&ctx);
        std::uint8_t d[MD5_DIGEST_LENGTH];
        MD5_Update(&reference, text.data(), text.size());
        MD5_Final(d, &reference);
        EXPECT_EQ(Hex(ctx.digest, 16), Hex(d, 16)) << seed;
        EXPECT_NE(Digest(text, seed), Digest(text, 0));
    }
}

}  // namespace
