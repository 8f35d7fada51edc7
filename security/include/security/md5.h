// MD5 (RFC 1321) whose four initial chaining words can be offset by a seed; seed 0 gives the
// standard digest. The caller owns the context:
//
//   CMD5Hash md5;
//   CMD5Hash::MD5_CTX ctx;
//   md5.MD5Init(&ctx, 0);
//   md5.MD5Update(&ctx, data, length);   // any number of times
//   md5.MD5Final(&ctx);                  // digest in ctx.digest
#pragma once

#include <cstddef>
#include <cstdint>

class CMD5Hash {
public:
    struct MD5_CTX {
        std::uint32_t count[2];   // bits hashed so far, low word first
        std::uint32_t state[4];   // chaining words A, B, C, D
        std::uint8_t buffer[64];  // the block being filled
        std::uint8_t digest[16];  // written by MD5Final
    };

    // Word i starts at the RFC 1321 value plus seed * kSeedMultipliers[i] (modulo 2^32).
    static constexpr std::uint32_t kSeedMultipliers[4] = {3, 5, 7, 11};

    CMD5Hash() {}
    CMD5Hash& operator=(const CMD5Hash&) { return *this; }
    ~CMD5Hash() {}

    void MD5Init(MD5_CTX* context, std::uint32_t seed);
    void MD5Update(MD5_CTX* context, const std::uint8_t* input, std::uint32_t length);
    void MD5Final(MD5_CTX* context);
};

static_assert(sizeof(CMD5Hash::MD5_CTX) == 104);
static_assert(offsetof(CMD5Hash::MD5_CTX, count) == 0);
static_assert(offsetof(CMD5Hash::MD5_CTX, state) == 8);
static_assert(offsetof(CMD5Hash::MD5_CTX, buffer) == 24);
static_assert(offsetof(CMD5Hash::MD5_CTX, digest) == 88);
