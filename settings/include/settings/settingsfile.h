// The settings file of a queue: its writer and its reader, apart from where the DEVMODE, the
// printer data and the bitmap file names come from and go to.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/wintypes.h"
#include "printer/devmode.h"

struct IXMLDOMDocument;

namespace corvix::settings {

// Larger files are refused unread.
inline constexpr std::uintmax_t kMaxFileSize = 16u << 20;
// Longest bitmap file name, in characters.
inline constexpr std::size_t kMaxFileName = 65535;
// Longest custom security text, in characters.
inline constexpr std::size_t kMaxCustomText = 127;

// What an export reads besides the DEVMODE. Absent values are std::nullopt.
class StoreSource {
public:
    virtual ~StoreSource() = default;
    // A value under the queue's settings key in printer data.
    virtual std::optional<std::vector<BYTE>> PrinterData(std::u16string_view name) = 0;
    // A bitmap file name of the registry copy: kind 0 UV, 1 overlay, 2 inhibit.
    virtual std::optional<std::u16string> RegistryFileName(int kind, bool front) = 0;
};

struct PrinterDataWrite {
    std::u16string name;
    DWORD type = 0;
    std::vector<BYTE> data;
};
struct FileNameWrite {
    int kind = 0;
    bool front = true;
    std::u16string name;
};

// What an import changes; nothing is changed until the whole file has been read.
struct ImportResult {
    // Of the exact size on the heap, so a write past it is caught by the sanitizers.
    std::vector<BYTE> devmode = std::vector<BYTE>(corvix::printer::kDevModeSize);
    std::vector<PrinterDataWrite> printerData;
    std::vector<FileNameWrite> fileNames;
};

// Builds the document of a full-size DEVMODE. False when an element cannot be made.
bool BuildSettingsDocument(IXMLDOMDocument* doc, const BYTE* devmode, StoreSource& stores);
// Reads a loaded document into `result`, whose devmode holds the buffer's present bytes.
// False when the document has no root or no dmDeviceName.
bool ReadSettingsDocument(IXMLDOMDocument* doc, ImportResult& result);

// The whole export: 0, or -1 with the file at `path` as it was. COM is balanced on the thread.
int ExportSettingsFile(const DEVMODEW* devmode, const WCHAR* path, StoreSource& stores);
// Reads the file at `path` into `result` (0), or -1 when it is refused.
int ReadSettingsFile(const WCHAR* path, ImportResult& result);
// The same for the bytes of a file, as the fuzz target gives them.
int ReadSettingsBytes(std::string_view bytes, ImportResult& result);

}  // namespace corvix::settings
