/*
 * Appends one time-stamped line per call to a log file below the ALLUSERSPROFILE folder, and only
 * while DebugLevel() returns 1. If the folder or file cannot be reached, the message is dropped
 * silently.
 */
#include "driverui/uilog.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <string>

#include "base/paths.h"
#include "base/sysinfo.h"
#include "base/time.h"
#include "driverui/module.h"

namespace corvix::driverui {

void UiLog(const char* format, ...) {
    if (DebugLevel() != 1)
        return;
    WCHAR base[261] = {};
    const DWORD n = GetEnvironmentVariableW(u"ALLUSERSPROFILE", base, 261);
    // When the buffer is too small the call returns the size it needs, so a value above 260 means
    // that base holds no usable path.
    if (n == 0 || n > 260)
        return;
    const std::filesystem::path path =
        MapWindowsPath(std::u16string(base) + u"\\KWX Series Q\\KWXUI.log");
    if (path.empty())
        return;
    // The log can hold printer identities: nobody but its owner reads it.
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    SYSTEMTIME t{};
    GetLocalTime(&t);
    char prefix[64];
    const int p = std::snprintf(prefix, sizeof prefix, "%02d/%02d/%02d:%02d:%02d:%02d ", t.wMonth,
                                t.wDay, t.wYear, t.wHour, t.wMinute, t.wSecond);
    std::string line(prefix, p > 0 ? static_cast<std::size_t>(p) : 0);
    va_list args;
    va_start(args, format);
    va_list copy;
    // Measuring uses up a va_list, so it works on the copy and leaves args for the real
    // formatting.
    va_copy(copy, args);
    const int len = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (len > 0) {
        // One extra character for the terminator, cut off again afterwards: "abc" gives len 3, a
        // buffer of 4 and a final size of 3.
        std::string text(static_cast<std::size_t>(len) + 1, '\0');
        std::vsnprintf(text.data(), text.size(), format, args);
        text.resize(static_cast<std::size_t>(len));
        line += text;
    }
    va_end(args);
    line += '\n';
    const ssize_t written = ::write(fd, line.data(), line.size());
    (void)written;
    ::close(fd);
}

}  // namespace corvix::driverui
