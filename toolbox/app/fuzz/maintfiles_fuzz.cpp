// Files users and printers hand the maintenance panels: LUT texts, printer-settings files and
// firmware names, as any bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "toolbox/panel_firmware_names.h"
#include "toolbox/panel_luts.h"
#include "toolbox/panel_saverestore_parts.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    auto lut = std::make_unique<toolbox::stLutParams>();
    std::memset(lut.get(), 0, sizeof *lut);
    std::string xml;
    toolbox::PrepareLutUpload(text, lut.get(), &xml);
    toolbox::PrinterSettingsParts parts;
    toolbox::SplitPrinterSettings(text, &parts);
    toolbox::SavedPrinterSerial(text);
    toolbox::ParseFirmwareFileName(text);
    toolbox::ParseFirmwareVersion(text);
    return 0;
}
