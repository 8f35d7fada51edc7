// The cached forms of the printer's answers kept in the queue's printer data. Any user may
// write printer data, so a cached value is used only when its size is exactly what it claims.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "qvj/caps.h"

namespace corvix::driverui {

inline constexpr std::size_t kConfigurationCacheSize = 2204;
inline constexpr std::size_t kMediaStatusCacheSize = 516;

// The 188-byte record, then every non-empty list's entries: host ports, device ports,
// software interfaces, languages, graphic formats, fonts, graphics, templates, bar codes.
std::vector<std::uint8_t> WriteCapabilitiesCache(const Corvix::_Capabilities& caps);
// Fills `caps` (its lists newly allocated, freed with ReleaseCapabilities) from a cached value
// longer than the record and holding every entry its counts name; false leaves `caps` zeroed.
bool ReadCapabilitiesCache(const std::uint8_t* data, std::size_t size, Corvix::_Capabilities& caps);
// Frees the lists and zeroes the record.
void ReleaseCapabilities(Corvix::_Capabilities& caps);

}  // namespace corvix::driverui
