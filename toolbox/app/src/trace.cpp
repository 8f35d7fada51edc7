/*
 * Appends texts to one log file in the folder named by ALLUSERSPROFILE. The string overloads end
 * in the C-string one, which opens, writes and closes per call and gives up silently on failure.
 * No line break is added, so callers supply their own.
 */
#include "toolbox/trace.h"

#include <unistd.h>

#include <cstring>
#include <mutex>

#include "base/codepage.h"
#include "base/sysinfo.h"
#include "toolbox/files.h"

namespace toolbox {

namespace {
// Not recursive: nothing called while it is held may log through SaveErrorMsg.
std::mutex g_traceMutex;
}  // namespace

std::filesystem::path TraceLogPath() {
    bool found = false;
    const std::u16string folder = corvix::GetEnvironmentVariable(u"ALLUSERSPROFILE", &found);
    if (!found || folder.empty())
        return {};
    return NativePath(folder) / "Toolbox.log";
}

void SaveErrorMsg(const char* text) {
    if (!text)
        return;
    const std::filesystem::path path = TraceLogPath();
    if (path.empty())
        return;
    // One lock around open, append and close: several threads otherwise lose texts.
    std::lock_guard lock(g_traceMutex);
    const int fd = OpenToolboxFile(path, OpenMode::Append, ToolboxDescriptor().descriptor());
    if (fd < 0)
        return;
    std::size_t left = std::strlen(text);
    const char* p = text;
    while (left > 0) {
        // write may take only a part: if it stores 6 of 10 bytes, the next round sends the last 4.
        const ssize_t n = ::write(fd, p, left);
        if (n <= 0)
            break;
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    ::close(fd);
}

void SaveErrorMsg(const std::string& text) {
    // Text after an embedded zero is not written.
    SaveErrorMsg(text.c_str());
}

void SaveErrorMsg(const std::u16string& text) {
    SaveErrorMsg(corvix::Utf16ToAnsi(text));
}

}  // namespace toolbox
