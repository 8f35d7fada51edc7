// A setup information file of any content: matching it gives an answer and reads nothing
// outside the text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "devices/infstore.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    corvix::devices::DriverPackage p;
    corvix::devices::MatchInfText(text, u"USBPRINT\\TARSENKWX_SERIES_Q", &p);
    corvix::devices::MatchInfText(text, u"%", &p);
    corvix::devices::InfVersionEntries(text);
    return 0;
}
