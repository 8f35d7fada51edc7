// SNMP replies and device ids from the network.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "portmon/snmp.h"

// Runs the input through the reply parser and its text through the device id parser, then the raw
// bytes through the latter, so no valid reply is needed.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    corvix::portmon::SnmpValue v = corvix::portmon::ParseSnmpResponse(data, size);
    corvix::portmon::DiscoveredPrinter row{};
    corvix::portmon::ParseDeviceId(v.text, &row);
    corvix::portmon::ParseDeviceId(std::string_view(reinterpret_cast<const char*>(data), size),
                                   &row);
    return 0;
}
