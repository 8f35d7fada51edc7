// The access keys and the mutual authentication of the FeliCa stand-in and the fake FeliCa
// card. The two access keys come from the application's system, area and service keys:
//   key n = SHA1("FeliCa access key" || n || system || area || service)[0..8], n = 1, 2
// Both sides prove the two access keys with HMAC-SHA1 over their challenge and the card's IDm,
// cut to 8 bytes.
//   card MAC = HMAC-SHA1(key1 || key2, "CARD" || rc || IDm)[0..8]
//   host MAC = HMAC-SHA1(key1 || key2, "HOST" || rr || IDm)[0..8]
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace corvix::scard::fake {

// Access key 1 or 2 (`n`) from the three 8-byte application keys.
std::array<std::uint8_t, 8> FelicaAccessKey(std::uint8_t n, const std::uint8_t system[8],
                                            const std::uint8_t area[8],
                                            const std::uint8_t service[8]);

std::array<std::uint8_t, 8> FelicaMac(const std::uint8_t key1[8], const std::uint8_t key2[8],
                                      const char label[4], const std::uint8_t challenge[8],
                                      const std::vector<std::uint8_t>& idm);

}  // namespace corvix::scard::fake
