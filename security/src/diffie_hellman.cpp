/*
 * Lets two sides derive the same number from exchanged powers of a common generator. The modulus
 * comes from a random search with Fermat tests or from the peer, and every power goes through
 * XpowYmodN. One object has fields for both roles, and a peer's interim value is stored in the
 * other role's field. Each side must have its pair and private exponent before it computes the
 * shared value. For example, with modulus 11, generator 2 and exponents 3 and 4, the sides
 * exchange 8 and 5, and both reach 4 (5^3 and 8^4 mod 11).
 */
#include "security/diffie_hellman.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <initializer_list>

#include "base/crt.h"
#include "base/time.h"

namespace {

constexpr std::int64_t kLimit = std::int64_t{1} << 31;  // every modulus and exponent is below

}  // namespace

// Never needs to be called: the checks act at compile time, and sit in a member because the fields
// are private.
void CDiffieHellman::CheckLayout() {
    static_assert(sizeof(CDiffieHellman) == 56);
    static_assert(offsetof(CDiffieHellman, m_generator) == 0);
    static_assert(offsetof(CDiffieHellman, m_modulus) == 8);
    static_assert(offsetof(CDiffieHellman, m_senderPrivate) == 16);
    static_assert(offsetof(CDiffieHellman, m_recipientPrivate) == 24);
    static_assert(offsetof(CDiffieHellman, m_senderInterim) == 32);
    static_assert(offsetof(CDiffieHellman, m_recipientInterim) == 40);
    static_assert(offsetof(CDiffieHellman, m_shared) == 48);
}

// Copies the private exponents and the shared value too, so a copy can finish an exchange that the
// source began.
CDiffieHellman& CDiffieHellman::operator=(const CDiffieHellman& other) {
    m_generator = other.m_generator;
    m_modulus = other.m_modulus;
    m_senderPrivate = other.m_senderPrivate;
    m_recipientPrivate = other.m_recipientPrivate;
    m_senderInterim = other.m_senderInterim;
    m_recipientInterim = other.m_recipientInterim;
    m_shared = other.m_shared;
    return *this;
}

CDiffieHellman::CDiffieHellman()
    : m_generator(0),
      m_modulus(0),
      m_senderPrivate(0),
      m_recipientPrivate(0),
      m_senderInterim(0),
      m_recipientInterim(0),
      m_shared(0) {}

CDiffieHellman::CDiffieHellman(const CDiffieHellman& other) : CDiffieHellman() {
    *this = other;
}

CDiffieHellman::~CDiffieHellman() {
    // The private exponents and the shared value must not outlive the object.
    CleanMem(0);
}

bool CDiffieHellman::GetIsPublicKeyCreated() {
    return m_modulus != 0 && m_generator != 0;
}

// Fermat test: a prime n gives base^(n-1) = 1 mod n for a base it does not divide. Another result
// proves n composite, as 2^8 mod 9 = 4 does for 9; a result of 1 only makes n probable.
bool CDiffieHellman::IsItPrime(std::int64_t n, std::int64_t base) {
    if (n < 5)
        return false;
    return XpowYmodN(base, n - 1, n) == 1;
}

// Repeats the Fermat test of IsItPrime with bases from 2 to n - 2 and stops at the first failure.
bool CDiffieHellman::MillerRabin(std::int64_t n, std::int64_t count) {
    if (n < 5)
        return false;
    for (std::int64_t i = 0; i < count; ++i) {
        const std::int64_t base = ms_rand() % (n - 3) + 2;
        if (!IsItPrime(n, base))
            return false;
    }
    return true;
}

std::int64_t CDiffieHellman::GetRTSC() {
    return static_cast<std::int64_t>(GetTickCount64());
}

bool CDiffieHellman::GenerateRandomNumber(std::uint64_t* value) {
    std::uint8_t bytes[sizeof(std::uint64_t)];
    std::size_t got = 0;
    // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop goes
    // on from what it has. The caller's value is written only once all eight bytes are there.
    while (got < sizeof bytes) {
        const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        got += static_cast<std::size_t>(n);
    }
    std::memcpy(value, bytes, sizeof bytes);
    explicit_bzero(bytes, sizeof bytes);
    return true;
}

std::uint64_t CDiffieHellman::GeneratePrime() {
    for (;;) {
        std::uint64_t r = 0;
        if (!GenerateRandomNumber(&r))
            return 0;
        // Keeping 31 bits puts the candidate below kLimit. The step to an odd number cannot leave
        // that range, as the largest even value, 2^31 - 2, becomes 2^31 - 1.
        std::int64_t candidate = static_cast<std::int64_t>(r & 0x7FFFFFFF);
        // The Fermat rounds need a candidate of at least 5.
        if (candidate < 5)
            continue;
        if (candidate % 2 == 0)
            candidate += 1;
        int passed = 0;
        while (passed < 5 && candidate < kLimit) {
            // Bases run from 2 to candidate - 2. The values 1 and candidate - 1 are left out
            // because they give 1 for every odd candidate and would prove nothing.
            const std::int64_t base = ms_rand() % (candidate - 3) + 2;
            if (XpowYmodN(base, candidate - 1, candidate) != 1) {
                candidate += 2;
                // All five rounds must pass for the same number, so the count starts again with
                // each new candidate.
                passed = 0;
            } else {
                ++passed;
            }
        }
        // A search that ran past 2^31 starts again from a new candidate, so the modulus stays
        // in the range that every peer accepts.
        if (candidate < kLimit)
            return static_cast<std::uint64_t>(candidate);
    }
}

// Squares and halves the exponent, so the recursion is about 31 levels deep at most for exponents
// below 2^31. For 3^5 mod 7, the exponent goes 5, 2, 1; the results on the way back are 3, then 3
// * 3 % 7 = 2, then 2 * 2 % 7 * 3 % 7 = 5.
std::int64_t CDiffieHellman::XpowYmodN(std::int64_t x, std::int64_t y, std::int64_t n) {
    if (n <= 0)
        return 0;
    // Reducing first keeps every product below n^2 whatever x is; the result is the same.
    x %= n;
    // The C++ remainder takes the sign of x: -3 % 7 is -3, which becomes 4 here.
    if (x < 0)
        x += n;
    if (y <= 0)
        return 1 % n;
    if (y == 1)
        return x;
    if (y % 2 == 0) {
        const std::int64_t r = XpowYmodN(x, y / 2, n);
        return r * r % n;
    }
    const std::int64_t r = XpowYmodN(x, (y - 1) / 2, n);
    // Evaluated from left to right, with a reduction after each product; r * r * x in one go could
    // overflow 64 bits.
    return r * r % n * x % n;
}

std::int64_t CDiffieHellman::DrawExponent() {
    for (;;) {
        std::uint64_t r = 0;
        if (!GenerateRandomNumber(&r))
            return 0;
        const std::int64_t e = static_cast<std::int64_t>(r & 0x7FFFFFFF);
        // Zero is drawn again because callers read it as a failed random source, and as an
        // exponent it would make every power 1.
        if (e != 0)
            return e;
    }
}

int CDiffieHellman::CreateKeys(std::int64_t& generator, std::int64_t& modulus) {
    // An existing pair is kept, including one adopted from a peer through CreateRecipientInterKey.
    if (m_modulus == 0 || m_generator == 0) {
        const std::uint64_t prime = GeneratePrime();
        if (prime == 0)
            return -1;
        m_generator = 2;
        m_modulus = static_cast<std::int64_t>(prime);
        if (m_modulus < m_generator) {
            const std::int64_t t = m_modulus;
            m_modulus = m_generator;
            m_generator = t;
        }
    }
    generator = m_generator;
    modulus = m_modulus;
    return 0;
}

int CDiffieHellman::CreateSenderInterKey(std::int64_t& interim) {
    if (m_modulus == 0 || m_generator == 0)
        return -1;
    // Drawn into a local so that a failure leaves the stored exponent alone. A further successful
    // call replaces the exponent, and an interim value sent earlier then no longer matches it.
    const std::int64_t e = DrawExponent();
    if (e == 0)
        return -1;
    m_senderPrivate = e;
    m_senderInterim = XpowYmodN(m_generator, e, m_modulus);
    interim = m_senderInterim;
    return 0;
}

int CDiffieHellman::CreateRecipientInterKey(std::int64_t& interim, std::int64_t generator,
                                            std::int64_t modulus) {
    // The upper limit keeps the products in XpowYmodN within 63 bits.
    if (modulus < 5 || modulus >= kLimit || generator < 2 || generator >= modulus)
        return -1;
    const std::int64_t e = DrawExponent();
    if (e == 0)
        return -1;
    m_generator = generator;
    m_modulus = modulus;
    m_recipientPrivate = e;
    m_recipientInterim = XpowYmodN(generator, e, modulus);
    interim = m_recipientInterim;
    return 0;
}

int CDiffieHellman::CreateSenderEncryptionKey(std::int64_t& shared, std::int64_t peerInterim) {
    // Before a pair is set the modulus is 0, so this test refuses every peer value.
    // CreateSenderInterKey must also have run: with the private exponent still 0, the shared value
    // would be 1.
    if (peerInterim < 1 || peerInterim >= m_modulus)
        return -1;
    m_recipientInterim = peerInterim;
    m_shared = XpowYmodN(peerInterim, m_senderPrivate, m_modulus);
    shared = m_shared;
    return 0;
}

int CDiffieHellman::CreateRecipientEncryptionKey(std::int64_t& shared, std::int64_t peerInterim) {
    if (peerInterim < 1 || peerInterim >= m_modulus)
        return -1;
    // Mirrors the sender's side, so after a full exchange both objects hold the same two interim
    // values.
    m_senderInterim = peerInterim;
    m_shared = XpowYmodN(peerInterim, m_recipientPrivate, m_modulus);
    shared = m_shared;
    return 0;
}

void CDiffieHellman::CleanMem(std::uint32_t mode) {
    // Clearing the generator and modulus as well means the object counts as having no key pair
    // afterwards.
    for (std::int64_t* v : {&m_generator, &m_modulus, &m_senderPrivate, &m_recipientPrivate,
                            &m_senderInterim, &m_recipientInterim})
        explicit_bzero(v, sizeof *v);
    if (mode != 2)
        explicit_bzero(&m_shared, sizeof m_shared);
}

int CDiffieHellman::GetValue(std::int64_t& out, std::uint32_t selector) {
    switch (selector) {
        case 1:
            out = m_modulus;
            break;
        case 2:
            out = m_generator;
            break;
        case 3:
            out = m_senderPrivate;
            break;
        case 4:
            out = m_recipientPrivate;
            break;
        case 5:
            out = m_senderInterim;
            break;
        case 6:
            out = m_recipientInterim;
            break;
        case 7:
            // Holds the result of whichever role computed its key last, or 0 before that.
            out = m_shared;
            break;
        default:
            break;
    }
    return 0;
}
