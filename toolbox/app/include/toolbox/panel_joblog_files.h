// The files of the Job Log panel: the log-name test, deleting the log files of the log folder
// and the printer's four log lists.
#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace toolbox {

// Longest file name the panel takes, in characters.
inline constexpr int kLogFileNameMax = 32;
// A printer log reply's buffer.
inline constexpr std::size_t kPrinterLogSize = 66560;
inline constexpr char16_t kDailyLogName[] = u"KWXLog";

// True when the name, in the ANSI code page, holds any of : \ ? / < > * | (a character the code
// page lacks becomes '?', so it counts too).
bool HasInvalidLogNameChars(const std::u16string& name);

struct PrinterLogFile {
    int kind;  // the bridge's log selector
    const char* file;
};
inline constexpr std::array<PrinterLogFile, 4> kPrinterLogs = {{
    {1, "GetLogErrors.xml"},
    {4, "GetLogCleanHistory.xml"},
    {5, "GetLogServiceHistory.xml"},
    {6, "GetLogEventHistory.xml"},
}};

// Deletes every file of `folder` itself (not of its subfolders) whose name contains ".xml" or
// ".log". False when the folder cannot be listed; the names it could not delete go to `failed`.
bool DeleteLogFiles(const std::filesystem::path& folder, std::vector<std::string>* failed);

// Creates or replaces the file with the toolbox's descriptor and writes the bytes; false (and
// a trace line) when it cannot be created or written.
bool WriteBufferToFile(const std::filesystem::path& path, const char* bytes, std::size_t count);

}  // namespace toolbox
