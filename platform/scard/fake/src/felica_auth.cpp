/*
 * Both functions pack their inputs into one fixed-layout message, hash it with SHA-1 or HMAC-SHA1,
 * and return the first 8 bytes of the 20-byte digest. They keep no state, so equal inputs give
 * equal results, and field order is part of the result.
 */
#include "scard_fake/felica_auth.h"

#include <cstring>

#include "crypto/crypto.h"

namespace corvix::scard::fake {

std::array<std::uint8_t, 8> FelicaAccessKey(std::uint8_t n, const std::uint8_t system[8],
                                            const std::uint8_t area[8],
                                            const std::uint8_t service[8]) {
    static const char kLabel[] = "FeliCa access key";
    // sizeof(kLabel) counts the closing NUL, which is left out of the message. The 17 label
    // characters are followed by n at offset 17, then system at 18, area at 26 and service at 34,
    // 42 bytes in all.
    std::uint8_t message[sizeof(kLabel) - 1 + 1 + 24];
    std::memcpy(message, kLabel, sizeof(kLabel) - 1);
    message[sizeof(kLabel) - 1] = n;
    std::memcpy(message + sizeof(kLabel), system, 8);
    std::memcpy(message + sizeof(kLabel) + 8, area, 8);
    std::memcpy(message + sizeof(kLabel) + 16, service, 8);
    std::uint8_t digest[20];
    ComputeSHA1(message, sizeof(message), digest);
    std::array<std::uint8_t, 8> key{};
    std::memcpy(key.data(), digest, 8);
    return key;
}

std::array<std::uint8_t, 8> FelicaMac(const std::uint8_t key1[8], const std::uint8_t key2[8],
                                      const char label[4], const std::uint8_t challenge[8],
                                      const std::vector<std::uint8_t>& idm) {
    std::uint8_t key[16];
    std::memcpy(key, key1, 8);
    std::memcpy(key + 8, key2, 8);
    std::vector<std::uint8_t> message(12 + idm.size());
    std::memcpy(message.data(), label, 4);
    std::memcpy(message.data() + 4, challenge, 8);
    // An empty idm leaves a 12-byte message.
    if (!idm.empty())
        std::memcpy(message.data() + 12, idm.data(), idm.size());
    std::uint8_t digest[20];
    ComputeHMACSHA1(key, sizeof(key), message.data(), static_cast<int>(message.size()), digest);
    std::array<std::uint8_t, 8> mac{};
    std::memcpy(mac.data(), digest, 8);
    return mac;
}

}  // namespace corvix::scard::fake
