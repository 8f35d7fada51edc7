/*
 * Three independent file helpers for job logs: one tests a name for forbidden characters, one
 * empties a folder of its log files, and one writes a buffer to a file.
 */
#include "toolbox/panel_joblog_files.h"

#include <unistd.h>

#include <system_error>

#include "base/codepage.h"
#include "toolbox/files.h"
#include "toolbox/trace.h"

namespace toolbox {

bool HasInvalidLogNameChars(const std::u16string& name) {
    const std::string ansi = corvix::Utf16ToAnsi(name);
    return ansi.find_first_of(":\\?/<>*|") != std::string::npos;
}

// False means the folder could not be opened. Files that resist deletion are listed in failed,
// which must not be null, and the result is still true.
bool DeleteLogFiles(const std::filesystem::path& folder, std::vector<std::string>* failed) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec)
        return false;
    // Paths are gathered first because deleting during the walk leaves it unspecified what the
    // iterator still sees.
    std::vector<fs::path> doomed;
    for (const fs::directory_entry& entry : it) {
        const std::string name = entry.path().filename().string();
        // The match is case-sensitive and may be anywhere in the name: "a.log.bak" is deleted,
        // "A.LOG" stays.
        if (name.find(".xml") == std::string::npos && name.find(".log") == std::string::npos)
            continue;
        std::error_code type_ec;
        if (entry.is_directory(type_ec))
            continue;  // a subfolder keeps its files
        doomed.push_back(entry.path());
    }
    for (const fs::path& path : doomed) {
        std::error_code remove_ec;
        // A file already gone makes remove return false without an error, which is no failure.
        if (!fs::remove(path, remove_ec) && remove_ec)
            failed->push_back(path.filename().string());
    }
    return true;
}

bool WriteBufferToFile(const std::filesystem::path& path, const char* bytes, std::size_t count) {
    const int fd = OpenToolboxFile(path, OpenMode::Replace, ToolboxDescriptor().descriptor());
    if (fd < 0) {
        SaveErrorMsg("JobLog::WriteBufferToFile ----Create file handle failed");
        return false;
    }
    std::size_t done = 0;
    bool ok = true;
    // write may take only part of the buffer, so the rest is offered again.
    while (done < count) {
        const ssize_t n = ::write(fd, bytes + done, count - done);
        if (n <= 0) {
            ok = false;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    // close comes first in the expression so that it runs even after a failed write, and its own
    // error counts too.
    return ::close(fd) == 0 && ok;
}

}  // namespace toolbox
