// The SNMP v1 messages of printer discovery: the requests it sends and the parse of the
// replies, and the device id's key/value pairs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace corvix::portmon {

// One row of a discovery; texts are 8-bit and terminated, cut to their field.
struct DiscoveredPrinter {
    std::uint16_t port;  // TCP port of the print service, 0 when not read
    char address[16];
    char macAddress[49];
    char deviceId[260];
    char serialNumber[20];
    char manufacturer[30];
    char commandSet[20];
    char model[20];
};
static_assert(offsetof(DiscoveredPrinter, address) == 2);
static_assert(offsetof(DiscoveredPrinter, macAddress) == 18);
static_assert(offsetof(DiscoveredPrinter, deviceId) == 67);
static_assert(offsetof(DiscoveredPrinter, serialNumber) == 327);
static_assert(offsetof(DiscoveredPrinter, manufacturer) == 347);
static_assert(offsetof(DiscoveredPrinter, commandSet) == 377);
static_assert(offsetof(DiscoveredPrinter, model) == 397);
static_assert(sizeof(DiscoveredPrinter) == 418);

// The parse of one reply.
struct SnmpValue {
    enum Kind { kNothing = -1, kNumber = 0, kText = 1 };
    int kind = kNothing;
    std::uint32_t number = 0;
    std::uint32_t requestId = 0;  // the whole request-id, so a reply matches its request
    bool error = false;           // error-status or error-index not 0
    std::string text;
};

constexpr std::uint32_t kProbeRequestId = 1;
constexpr std::uint32_t kDeviceIdRequestId = 2;
constexpr std::uint32_t kPrinterCountRequestId = 3;
constexpr std::uint32_t kPortRequestId = 226;
// A printer's index is one byte of the identifier.
constexpr int kMaxPrinterIndex = 127;

// GetNext of the Printer MIB, to every host.
std::vector<std::uint8_t> SnmpProbe(std::string_view community);
// GetRequest of ppmGeneralNumberOfPrinters.0.
std::vector<std::uint8_t> SnmpPrinterCountRequest(std::string_view community);
// GetRequest of ppmPrinterIEEE1284DeviceId.i (1 <= i <= 127).
std::vector<std::uint8_t> SnmpDeviceIdRequest(std::string_view community, int index);
// GetRequest of ppmPortProtocolTargetPort.i.1 (1 <= i <= 127).
std::vector<std::uint8_t> SnmpPortRequest(std::string_view community, int index);

// A GetResponse with one binding; every tag and length is checked against the bytes given.
SnmpValue ParseSnmpResponse(const std::uint8_t* data, std::size_t size);

// "MFG", "CMD", "MDL" and "SN" of a device id into the row (the first pair of a key counts).
void ParseDeviceId(std::string_view deviceId, DiscoveredPrinter* row);

}  // namespace corvix::portmon
