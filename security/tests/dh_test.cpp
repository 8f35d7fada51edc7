// Key agreement: the modular power against a 128-bit reference, agreements between the two
// sides, and the refusals of values outside the ranges the arithmetic can hold.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>

#include "security/diffie_hellman.h"

// Lets the tests reach the arithmetic and the clean-up directly. It stands outside the unnamed
// namespace so that code elsewhere can name it.
struct CDiffieHellmanTestAccess {
    static std::int64_t Pow(CDiffieHellman& dh, std::int64_t x, std::int64_t y, std::int64_t n) {
        return dh.XpowYmodN(x, y, n);
    }
    static bool Fermat(CDiffieHellman& dh, std::int64_t n, std::int64_t base) {
        return dh.IsItPrime(n, base);
    }
    static bool Rounds(CDiffieHellman& dh, std::int64_t n, std::int64_t count) {
        return dh.MillerRabin(n, count);
    }
    static void Clean(CDiffieHellman& dh, std::uint32_t mode) { dh.CleanMem(mode); }
};

namespace {

using Access = CDiffieHellmanTestAccess;

// Squares and multiplies from the lowest bit of y, in 128 bits because a product of two 64-bit
// remainders can overflow 64. For 3^5 mod 7 the result is first 3, then 3 * 4 = 12, which leaves
// 5. Starting at 1 % n gives 0 for a modulus of 1; n must not be 0.
std::int64_t ReferencePow(std::uint64_t x, std::uint64_t y, std::uint64_t n) {
    unsigned __int128 result = 1 % n, base = x % n;
    while (y != 0) {
        if (y & 1)
            result = result * base % n;
        base = base * base % n;
        y >>= 1;
    }
    return static_cast<std::int64_t>(result);
}

std::int64_t Value(CDiffieHellman& dh, std::uint32_t selector) {
    // A marker that survives when GetValue does not know the selector, as the tests of 0 and 8
    // rely on.
    std::int64_t v = -12345;
    dh.GetValue(v, selector);
    return v;
}

TEST(DiffieHellman, PowerMatchesTheReferenceOnRandomOperands) {
    CDiffieHellman dh;
    // The fixed seed repeats the operands from run to run. All stay below 2^31, so a product of
    // two fits a signed 64-bit integer.
    std::mt19937_64 rng(20261226);
    std::uniform_int_distribution<std::int64_t> xy(1, (std::int64_t{1} << 31) - 1);
    std::uniform_int_distribution<std::int64_t> mod(5, (std::int64_t{1} << 31) - 1);
    for (int i = 0; i < 100000; ++i) {
        const std::int64_t x = xy(rng), y = xy(rng), n = mod(rng);
        ASSERT_EQ(Access::Pow(dh, x, y, n), ReferencePow(x, y, n)) << x << "^" << y << " % " << n;
    }
}

TEST(DiffieHellman, PowerTableFromPython) {
    // Values of Python's pow(x, y, n).
    struct Case {
        std::int64_t x, y, n, expected;
    };
    // 2147483647 is prime, so an exponent one less must give 1 by Fermat's little theorem. 99991
    // and 6 leave 1 modulo 5, and so do all their powers.
    const Case cases[] = {
        {5, 1, 7, 5},
        {12345, 1, 97, 26},
        {2147483646, 1, 2147483647, 2147483646},
        {3, 2147483646, 2147483647, 1},
        {2, 2147483646, 2147483647, 1},
        {2147483646, 2147483646, 2147483647, 1},
        {40353607, 12345, 1000003, 337714},
        {2147483646, 65537, 2147483629, 1070759054},
        {2, 0, 13, 1},  // exponent 0 ends at once
        {123456789, 987654321, 2147483647, 1077769156},
        {99991, 2, 5, 1},
        {6, 5, 5, 1},
    };
    CDiffieHellman dh;
    for (const Case& c : cases)
        EXPECT_EQ(Access::Pow(dh, c.x, c.y, c.n), c.expected) << c.x << "^" << c.y << " % " << c.n;
}

TEST(DiffieHellman, FermatTestsRefuseSmallCandidates) {
    CDiffieHellman dh;
    // Candidates below 5 are refused even when prime, as 2 and 3 are.
    for (std::int64_t n : {-7, 0, 1, 2, 3, 4}) {
        EXPECT_FALSE(Access::Fermat(dh, n, 2)) << n;
        EXPECT_FALSE(Access::Rounds(dh, n, 5)) << n;
    }
    EXPECT_TRUE(Access::Fermat(dh, 2147483647, 3));
    // 2147483649 is divisible by 3, so no positive power of 3 leaves 1 here; 1000001 below is 101
    // * 9901.
    EXPECT_FALSE(Access::Fermat(dh, 2147483649, 3));
    EXPECT_TRUE(Access::Rounds(dh, 2147483647, 20));
    EXPECT_FALSE(Access::Rounds(dh, 1000001, 5));
    EXPECT_TRUE(Access::Rounds(dh, 1000001, 0));  // no rounds: nothing failed
}

TEST(DiffieHellman, SenderAndRecipientAgree) {
    for (int i = 0; i < 1000; ++i) {
        CDiffieHellman host, printer;
        std::int64_t g = 0, p = 0, hostInterim = 0, printerInterim = 0, a = 0, b = 0;
        // The order is that of the protocol: the host makes g and p, the printer needs both for
        // its interim value, and each side then turns the other's interim value into the shared
        // key.
        ASSERT_EQ(host.CreateKeys(g, p), 0);
        ASSERT_EQ(g, 2);
        ASSERT_TRUE(p >= 5 && p < (std::int64_t{1} << 31) && p % 2 == 1) << p;
        ASSERT_EQ(host.CreateSenderInterKey(hostInterim), 0);
        ASSERT_EQ(printer.CreateRecipientInterKey(printerInterim, g, p), 0);
        ASSERT_EQ(host.CreateSenderEncryptionKey(a, printerInterim), 0);
        ASSERT_EQ(printer.CreateRecipientEncryptionKey(b, hostInterim), 0);
        ASSERT_EQ(a, b);
        // Selector 7 reads the shared key, 6 the recipient's interim value and 5 the sender's, on
        // whichever side holds them.
        ASSERT_EQ(Value(host, 7), a);
        ASSERT_EQ(Value(host, 6), printerInterim);
        ASSERT_EQ(Value(printer, 5), hostInterim);
        ASSERT_GE(Value(host, 3), 1);
        ASSERT_GE(Value(printer, 4), 1);
    }
}

TEST(DiffieHellman, GeneratedModulusPassesFermatRounds) {
    CDiffieHellman dh;
    std::int64_t g = 0, p = 0;
    ASSERT_EQ(dh.CreateKeys(g, p), 0);
    // For a prime p and a base it does not divide, base^(p-1) leaves 1. The reference does the
    // work, so a fault in the class's own power cannot hide a bad modulus.
    for (std::int64_t base : {2, 3, 5, 7, 11})
        EXPECT_EQ(ReferencePow(base, p - 1, p), 1) << p;
    // A second call on the same object hands back the existing pair and still succeeds.
    std::int64_t g2 = 0, p2 = 0;
    EXPECT_EQ(dh.CreateKeys(g2, p2), 0);
    EXPECT_EQ(g2, g);
    EXPECT_EQ(p2, p);
    EXPECT_TRUE(dh.GetIsPublicKeyCreated());
}

TEST(DiffieHellman, FreshObjectAndSelectors) {
    CDiffieHellman dh;
    EXPECT_FALSE(dh.GetIsPublicKeyCreated());
    std::int64_t interim = 77;
    EXPECT_EQ(dh.CreateSenderInterKey(interim), -1);
    EXPECT_EQ(interim, 77);
    for (std::uint32_t s = 1; s <= 7; ++s)
        EXPECT_EQ(Value(dh, s), 0) << s;
    EXPECT_EQ(Value(dh, 0), -12345);
    EXPECT_EQ(Value(dh, 8), -12345);
}

TEST(DiffieHellman, CleanMemKeepsTheSharedKeyOnlyInMode2) {
    CDiffieHellman host, printer;
    std::int64_t g, p, hi, pi, shared;
    host.CreateKeys(g, p);
    host.CreateSenderInterKey(hi);
    printer.CreateRecipientInterKey(pi, g, p);
    host.CreateSenderEncryptionKey(shared, pi);
    CDiffieHellman copy;
    // Assigned before any cleaning, so the last check shows that the copy keeps its own values
    // when host is cleared.
    copy = host;
    EXPECT_EQ(Value(copy, 7), shared);
    Access::Clean(host, 2);
    for (std::uint32_t s = 1; s <= 6; ++s)
        EXPECT_EQ(Value(host, s), 0) << s;
    EXPECT_EQ(Value(host, 7), shared);
    Access::Clean(host, 0);
    EXPECT_EQ(Value(host, 7), 0);
    EXPECT_EQ(Value(copy, 1), p);
}

TEST(DiffieHellman, PeerValuesOutsideTheRangesAreRefused) {
    const std::int64_t big = std::int64_t{1} << 31;
    struct Params {
        std::int64_t g, p;
    };
    // Each pair breaks a limit: p is 4, negative, or 2^31 and above, or g is 1, negative, or not
    // below p.
    for (Params bad : {Params{2, 4}, Params{2, big}, Params{2, big + 11}, Params{1, 23},
                       Params{23, 23}, Params{-2, 23}, Params{2, -23}}) {
        CDiffieHellman printer;
        std::int64_t interim = 5;
        EXPECT_EQ(printer.CreateRecipientInterKey(interim, bad.g, bad.p), -1)
            << bad.g << " " << bad.p;
        EXPECT_EQ(interim, 5);
        EXPECT_FALSE(printer.GetIsPublicKeyCreated());
    }
    CDiffieHellman host;
    std::int64_t g, p, hi;
    host.CreateKeys(g, p);
    host.CreateSenderInterKey(hi);
    // These lie outside 1 to p - 1, just past either end and, with 2^62, far beyond.
    for (std::int64_t peer : {std::int64_t{0}, std::int64_t{-1}, p, p + 1, big * big}) {
        std::int64_t shared = 9;
        EXPECT_EQ(host.CreateSenderEncryptionKey(shared, peer), -1) << peer;
        EXPECT_EQ(host.CreateRecipientEncryptionKey(shared, peer), -1) << peer;
        EXPECT_EQ(shared, 9);
        EXPECT_EQ(Value(host, 6), 0);
        // hi is the host's own interim value; the refused recipient call must not overwrite it
        // with the peer's.
        EXPECT_EQ(Value(host, 5), hi);
        EXPECT_EQ(Value(host, 7), 0);
    }
    // Before any key pair every peer value is refused.
    CDiffieHellman fresh;
    std::int64_t shared = 9;
    // 3 would be an ordinary peer value; it fails here for want of a modulus.
    EXPECT_EQ(fresh.CreateSenderEncryptionKey(shared, 3), -1);
}

}  // namespace
