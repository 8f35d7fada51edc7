// The printer-settings file of the Save/Restore panel: its layout, its parts, and sending
// them back to a printer.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/wintypes.h"

namespace toolbox {

inline constexpr std::size_t kPrinterSettingsMax = 65000;
inline constexpr char kSettingsDeclaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>";
static_assert(sizeof kSettingsDeclaration - 1 == 39);

// The file's start: its declaration and "<settings>", each followed by CR LF.
std::string PrinterSettingsHead();
// Its end: the printer's serial and "</settings>".
std::string PrinterSettingsTail(std::uint32_t serial);
// The number after "<printerinfo><Serial_no>"; 0 when the element is missing.
std::uint32_t SavedPrinterSerial(std::string_view text);

struct PrinterSettingsParts {
    bool single = false;        // one document: goes whole as a configuration
    std::string_view config;    // from the second declaration to the third
    std::string_view caps;      // from the third to the fourth
    std::string_view identity;  // from the fourth to "</settings>"
};
// Finds every part before anything is sent; false when the text has no declaration or a part
// is missing.
bool SplitPrinterSettings(std::string_view text, PrinterSettingsParts* parts);

// The sends, bound to the bridge by default (tests may replace them).
struct PrinterSettingsSends {
    std::function<bool(const char* text)> setting;
    std::function<bool(const char*text, std::int32_t length)> config, caps, identity;
};
PrinterSettingsSends BridgeSettingsSends(const WCHAR* queue);

// Sends a printer-settings text: the one-document form whole, otherwise its three parts in
// order. False when the text is incomplete (nothing sent) or any send fails.
bool SendprinterSettings(const PrinterSettingsSends& sends, std::string_view text);
bool SendprinterSettings(const WCHAR* queue, std::string_view text);

// "D_"/"P_" put before the file-name part of a Windows path; the folder stays.
std::u16string PrefixFileName(const std::u16string& path, std::u16string_view prefix);
// 1 when the folder part of a Windows path exists (a drive alone "C:" counts), else 0.
int IsValidPath(const std::u16string& path);

}  // namespace toolbox
