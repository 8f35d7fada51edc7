// Fuzzes the "Device Control" element parser and the commands it lets through.
#include <cstddef>
#include <cstdint>
#include <string>

#include "device_control.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static printer_sim::DeviceControl control;
    printer_sim::DcElement e;
    std::string error, log;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (printer_sim::parse_device_control(text, &e, &error))
        control.apply(e, {}, &log, &error);
    control.tick();
    return 0;
}
