/*
 * Computes a 16-byte MD5 digest of data fed in pieces; a seed of zero gives the standard starting
 * state, and others shift it. A caller runs MD5Init, then MD5Update as often as needed, then
 * MD5Final, all on one context that carries the bit count, the four state words and a partly
 * filled 64-byte block. Full blocks are folded into the state by Transform. MD5Final pads the
 * message through MD5Update, so the context needs MD5Init again before another message.
 */
#include "security/md5.h"

#include <cstring>

namespace {

constexpr std::uint32_t kInitial[4] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476};

constexpr std::uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

constexpr int kShift[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                            5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                            4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                            6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

std::uint32_t Rotl(std::uint32_t v, int s) {
    // Needs s from 1 to 31, since a shift by 32 is undefined; kShift holds 4 to 23.
    return (v << s) | (v >> (32 - s));
}

std::uint32_t Le32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
}

void Transform(std::uint32_t state[4], const std::uint32_t x[16]) {
    std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (int i = 0; i < 64; ++i) {
        std::uint32_t f;
        int g;
        if (i < 16) {
            f = (b & c) | (~b & d);
            g = i;
        } else if (i < 32) {
            f = (b & d) | (c & ~d);
            // Every round reads all sixteen words in an order of its own: i = 16, 17, 18 take
            // words 1, 6 and 11.
            g = (5 * i + 1) % 16;
        } else if (i < 48) {
            f = b ^ c ^ d;
            g = (3 * i + 5) % 16;
        } else {
            f = c ^ (b | ~d);
            g = (7 * i) % 16;
        }
        const std::uint32_t t = d;
        d = c;
        c = b;
        // Uses a before the next line replaces it, and runs after c has taken the old b, so the
        // order of these assignments matters.
        b = b + Rotl(a + f + kSine[i] + x[g], kShift[i]);
        a = t;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

void TransformBuffer(CMD5Hash::MD5_CTX* ctx) {
    std::uint32_t x[16];
    for (int i = 0; i < 16; ++i)
        x[i] = Le32(ctx->buffer + 4 * i);
    Transform(ctx->state, x);
}

}  // namespace

void CMD5Hash::MD5Init(MD5_CTX* context, std::uint32_t seed) {
    if (context == nullptr)
        return;
    context->count[0] = context->count[1] = 0;
    for (int i = 0; i < 4; ++i)
        context->state[i] = kInitial[i] + seed * kSeedMultipliers[i];
}

void CMD5Hash::MD5Update(MD5_CTX* context, const std::uint8_t* input, std::uint32_t length) {
    if (context == nullptr || (input == nullptr && length != 0))
        return;
    std::uint32_t index = (context->count[0] >> 3) & 0x3F;
    // The count is in bits over two words. This shift drops the top three bits of length, and
    // length >> 29 adds them to the high word: 0x20000000 bytes give 0 here and 1 there.
    const std::uint32_t bits = length << 3;
    context->count[0] += bits;
    if (context->count[0] < bits)
        context->count[1] += 1;
    context->count[1] += length >> 29;
    for (std::uint32_t i = 0; i < length; ++i) {
        context->buffer[index++] = input[i];
        if (index == 64) {
            TransformBuffer(context);
            index = 0;
        }
    }
}

void CMD5Hash::MD5Final(MD5_CTX* context) {
    if (context == nullptr)
        return;
    static const std::uint8_t kPadding[64] = {0x80};
    // Saved first, because the padding below goes through MD5Update and would be counted in the
    // length.
    const std::uint32_t saved[2] = {context->count[0], context->count[1]};
    const std::uint32_t index = (context->count[0] >> 3) & 0x3F;
    // Pads up to byte 56 of a block, leaving 8 for the length. Index 3 adds 53 bytes; index 56 has
    // no room left, so 64 bytes finish this block and fill 56 of the next.
    const std::uint32_t padLength = index < 56 ? 56 - index : 120 - index;
    MD5Update(context, kPadding, padLength);
    std::uint32_t x[16];
    for (int i = 0; i < 14; ++i)
        x[i] = Le32(context->buffer + 4 * i);
    x[14] = saved[0];
    x[15] = saved[1];
    Transform(context->state, x);
    for (int i = 0; i < 4; ++i) {
        const std::uint32_t v = context->state[i];
        context->digest[4 * i] = static_cast<std::uint8_t>(v);
        context->digest[4 * i + 1] = static_cast<std::uint8_t>(v >> 8);
        context->digest[4 * i + 2] = static_cast<std::uint8_t>(v >> 16);
        context->digest[4 * i + 3] = static_cast<std::uint8_t>(v >> 24);
    }
}
