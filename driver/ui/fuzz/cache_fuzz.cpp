// The cached capabilities record as any user could have written it into the printer data.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "driverui/capscache.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Corvix::_Capabilities caps;
    if (corvix::driverui::ReadCapabilitiesCache(data, size, caps)) {
        // What was read writes back to no more than was given.
        if (corvix::driverui::WriteCapabilitiesCache(caps).size() > size)
            __builtin_trap();
        corvix::driverui::ReleaseCapabilities(caps);
    }
    return 0;
}
