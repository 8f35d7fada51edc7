/*
 * Writes the opening and closing of a saved settings text, takes such a text apart again, and
 * sends the parts to a printer through a set of callbacks. The number of XML declarations decides
 * the route: a single one sends the whole text as one setting, and four or more send
 * configuration, capabilities and identity in that order. The rest are helpers for file paths and
 * the saved serial number.
 */
#include "toolbox/panel_saverestore_parts.h"

#include <cstdlib>
#include <filesystem>

#include "toolbox/bridgeapi.h"
#include "toolbox/files.h"

namespace toolbox {

namespace {

constexpr std::string_view kDecl = "<?xml";
constexpr std::string_view kSerialTag = "<printerinfo><Serial_no>";
constexpr std::string_view kSettingsEnd = "</settings>";

}  // namespace

// Opens the settings element that PrinterSettingsTail closes, so the two must be used as a pair
// around the content.
std::string PrinterSettingsHead() {
    return std::string(kSettingsDeclaration) + "\r\n<settings>\r\n";
}

std::string PrinterSettingsTail(std::uint32_t serial) {
    // Written as a signed number, as older files have it.
    return "<printerinfo><Serial_no>" + std::to_string(static_cast<std::int32_t>(serial)) +
           "</Serial_no></printerinfo></settings>";
}

// Returns 0 when the tag is absent or no number follows it.
std::uint32_t SavedPrinterSerial(std::string_view text) {
    const std::size_t at = text.find(kSerialTag);
    if (at == std::string_view::npos)
        return 0;
    // The copy supplies the terminator strtoll needs, which a view does not promise. Sixteen
    // characters hold any 32-bit number with its sign.
    const std::string rest(text.substr(at + kSerialTag.size(), 16));
    // Parsing in 64 bits accepts both spellings of a serial: "-1" and "4294967295" each give
    // 4294967295.
    return static_cast<std::uint32_t>(std::strtoll(rest.c_str(), nullptr, 10));
}

bool SplitPrinterSettings(std::string_view text, PrinterSettingsParts* parts) {
    *parts = {};
    const std::size_t first = text.find(kDecl);
    if (first == std::string_view::npos)
        return false;
    const std::size_t second = text.find(kDecl, first + 39);
    if (second == std::string_view::npos) {
        // Only the flag is set here; the three views stay empty.
        parts->single = true;
        return true;
    }
    const std::size_t third = text.find(kDecl, second + kDecl.size());
    // Two or three declarations fit neither layout and are refused.
    if (third == std::string_view::npos)
        return false;
    const std::size_t fourth = text.find(kDecl, third + kDecl.size());
    if (fourth == std::string_view::npos)
        return false;
    const std::size_t end = text.find(kSettingsEnd, fourth + kDecl.size());
    if (end == std::string_view::npos)
        return false;
    // The parts are views into the caller's text and are valid only as long as it is. Each begins
    // at its own declaration, and the one before the configuration belongs to the outer document.
    parts->config = text.substr(second, third - second);
    parts->caps = text.substr(third, fourth - third);
    parts->identity = text.substr(fourth, end - fourth);
    return true;
}

// The callbacks keep the queue pointer, not a copy of the name, so the name must outlive them.
PrinterSettingsSends BridgeSettingsSends(const WCHAR* queue) {
    PrinterSettingsSends s;
    s.setting = [queue](const char* text) { return Bridge().QVWSetPrinterSetting(queue, text); };
    s.config = [queue](const char* text, std::int32_t n) {
        return Bridge().QVWSetPrinterConfiguration(queue, text, n);
    };
    s.caps = [queue](const char* text, std::int32_t n) {
        return Bridge().QVWSetPrinterCapabilities(queue, text, n);
    };
    s.identity = [queue](const char* text, std::int32_t n) {
        return Bridge().QVWSetPrinterIDXML(queue, text, n);
    };
    return s;
}

bool SendprinterSettings(const PrinterSettingsSends& sends, std::string_view text) {
    PrinterSettingsParts parts;
    if (!SplitPrinterSettings(text, &parts))
        return false;
    if (parts.single) {
        const std::string whole(text);
        return sends.setting(whole.c_str());
    }
    // Each part as a text of its own, terminated.
    const std::string config(parts.config), caps(parts.caps), identity(parts.identity);
    // Sending stops at the first failure, and parts already sent are not taken back.
    return sends.config(config.c_str(), static_cast<std::int32_t>(config.size())) &&
           sends.caps(caps.c_str(), static_cast<std::int32_t>(caps.size())) &&
           sends.identity(identity.c_str(), static_cast<std::int32_t>(identity.size()));
}

bool SendprinterSettings(const WCHAR* queue, std::string_view text) {
    return SendprinterSettings(BridgeSettingsSends(queue), text);
}

// With prefix "x_", "C:\a\b.xml" becomes "C:\a\x_b.xml"; a path without separators gets it at the
// front.
std::u16string PrefixFileName(const std::u16string& path, std::u16string_view prefix) {
    const std::size_t slash = path.find_last_of(u"\\/");
    const std::size_t at = slash == std::u16string::npos ? 0 : slash + 1;
    std::u16string out = path;
    out.insert(at, prefix);
    return out;
}

// Judges only the folder before the last backslash; whether the file exists plays no part. A path
// without a backslash gives 0.
int IsValidPath(const std::u16string& path) {
    const std::size_t slash = path.rfind(u'\\');
    if (slash == std::u16string::npos)
        return 0;
    const std::u16string folder = path.substr(0, slash);
    // A bare drive such as "C:" is accepted without looking at the disk.
    if (folder.size() == 2 && folder.find(u':') != std::u16string::npos)
        return 1;
    std::error_code ec;
    return std::filesystem::is_directory(NativePath(folder), ec) ? 1 : 0;
}

}  // namespace toolbox
