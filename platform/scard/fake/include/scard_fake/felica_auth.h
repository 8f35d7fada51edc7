// The mutual authentication of the FeliCa stand-in and the fake FeliCa card: both sides prove
// the two access keys with HMAC-SHA1 over their challenge and the card's IDm, cut to 8 bytes.
//   card MAC = HMAC-SHA1(key1 || key2, "CARD" || rc || IDm)[0..8]
//   host MAC = HMAC-SHA1(key1 || key2, "HOST" || rr || IDm)[0..8]
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace corvix::scard::fake {

std::array<std::uint8_t, 8> FelicaMac(const std::uint8_t key1[8], const std::uint8_t key2[8],
                                      const char label[4], const std::uint8_t challenge[8],
                                      const std::vector<std::uint8_t>& idm);

}  // namespace corvix::scard::fake
