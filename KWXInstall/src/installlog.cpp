/*
 * Appends time-stamped UTF-16 lines to a log file that several threads and processes can share.
 * The constructor builds the path, opens the file and reads the level threshold from the registry.
 * Write hands its arguments to WriteV, which tries the open again if there is no descriptor, drops
 * lines below the threshold, formats the rest and appends them. A mutex orders the threads using
 * one object, and a lock on the file orders separate openers around the header, the append and the
 * cut at the size cap.
 */
#include "kwxinstall/installlog.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "access/identity.h"
#include "base/codepage.h"
#include "base/format.h"
#include "base/paths.h"
#include "base/sysinfo.h"
#include "base/time.h"
#include "base/winerror.h"
#include "base/wstr.h"
#include "registry/winreg.h"

namespace corvix::install {
namespace {

// Counts the terminator, so the path is cut to 129 characters.
constexpr std::size_t kPathChars = 130;
constexpr std::size_t kFirstBuffer = 2048;
constexpr BYTE kHeader[4] = {0xFF, 0xFE, 0x00, 0x00};

// A missing key, or a value of another type or size, leaves the default threshold.
int ReadThreshold() {
    HKEY key = nullptr;
    int level = CInstallLog::kDefaultThreshold;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Tarsen\\KWX Series Q Card Printer", 0,
                      KEY_READ, &key) != ERROR_SUCCESS)
        return level;
    DWORD value = 0, type = 0, size = sizeof value;
    if (RegQueryValueExW(key, u"DebugLevel", nullptr, &type, reinterpret_cast<LPBYTE>(&value),
                         &size) == ERROR_SUCCESS &&
        type == REG_DWORD && size == sizeof value)
        level = static_cast<int>(value);
    RegCloseKey(key);
    return level;
}

bool WriteAll(int fd, const void* data, std::size_t size) {
    // One call per line keeps lines whole between processes; a short write only on a full disk.
    const ssize_t n = ::write(fd, data, size);
    return n == static_cast<ssize_t>(size);
}

// Holds the exclusive lock for a scope, retrying when a signal interrupts the wait. The descriptor
// must stay open until the destructor has run.
class FileLock {
public:
    explicit FileLock(int fd) : fd_(fd) {
        while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
        }
    }
    ~FileLock() { ::flock(fd_, LOCK_UN); }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    int fd_;
};

}  // namespace

CInstallLog::CInstallLog(std::string tag) : tag_(std::move(tag)) {
    std::u16string path = corvix::GetEnvironmentVariable(u"ALLUSERSPROFILE");
    path += u"\\KWX Series Q\\KWXInstall.log";
    if (path.size() > kPathChars - 1)
        path.resize(kPathChars - 1);
    path_ = path;
    Open();
    threshold_ = ReadThreshold();
}

CInstallLog::~CInstallLog() {
    if (fd_ >= 0)
        ::close(fd_);
}

// Sets fd_ only on success, so after a failure the next WriteV tries again.
void CInstallLog::Open() {
    const std::filesystem::path native = MapWindowsPath(path_);
    DWORD err = ERROR_PATH_NOT_FOUND;
    int fd = -1;
    if (!native.empty()) {
        // O_APPEND puts each write at the current end, even after another process has cut the
        // file. O_NOFOLLOW makes a link fail with ELOOP, reported below as access denied.
        fd = ::open(native.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0)
            err = errno == ELOOP ? ERROR_ACCESS_DENIED : corvix::ErrnoToWin32Error(errno);
    }
    if (fd >= 0) {
        struct stat st {};
        // A file that was already there is used only if it is regular and belongs to this account
        // or an administrator.
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
            (st.st_uid != ::geteuid() && !corvix::access::IsAdministrator(st.st_uid))) {
            ::close(fd);
            fd = -1;
            err = ERROR_ACCESS_DENIED;
        }
    }
    if (fd < 0) {
        std::u16string line = corvix::FormatW(u"Failed to open file: %s %d", path_.c_str(), err);
        OutputDebugStringW(line.c_str());
        return;
    }
    {
        // Without the lock two processes could both find the file empty and both write the header.
        FileLock lock(fd);
        struct stat st {};
        if (::fstat(fd, &st) == 0 && st.st_size == 0)
            WriteAll(fd, kHeader, sizeof kHeader);
    }
    fd_ = fd;
}

bool CInstallLog::Write(int line, const WCHAR* format, ...) {
    va_list ap;
    va_start(ap, format);
    const bool written = WriteV(kLevel, line, format, ap);
    va_end(ap);
    return written;
}

// False means the line was dropped or not fully written: null or refused format, no file, level
// below the threshold, no memory, or a short write.
bool CInstallLog::WriteV(int level, int line, const WCHAR* format, va_list ap) {
    if (format == nullptr)
        return false;
    std::lock_guard guard(mu_);
    if (fd_ < 0)
        Open();
    if (fd_ < 0 || level < threshold_)
        return false;
    SYSTEMTIME t{};
    GetLocalTime(&t);
    std::u16string record =
        corvix::FormatW(u"%02d/%02d/%02d:%02d:%02d:%02d %S %02d ", t.wMonth, t.wDay, t.wYear,
                        t.wHour, t.wMinute, t.wSecond, tag_.c_str(), line);
    // The message goes into a buffer that doubles until the text fits.
    std::vector<WCHAR> buffer;
    // The first pass takes texts of up to 2046 characters; a longer one goes round again with
    // 4096. Each pass formats from a fresh va_copy, because formatting uses up the list.
    for (std::size_t size = kFirstBuffer;; size *= 2) {
        try {
            buffer.assign(size, 0);
        } catch (const std::bad_alloc&) {
            return false;
        }
        va_list copy;
        va_copy(copy, ap);
        const int n = _vsnwprintf(buffer.data(), size - 1, format, copy);
        va_end(copy);
        if (n >= 0 && static_cast<std::size_t>(n) < size - 1) {
            record.append(buffer.data(), static_cast<std::size_t>(n));
            break;
        }
        // A format the formatter refuses never fits: drop the line instead of growing forever.
        std::u16string probe;
        va_copy(copy, ap);
        const bool valid = corvix::VFormat(probe, format, copy);
        va_end(copy);
        if (!valid || size > (std::size_t{1} << 30))
            return false;
    }
    record += u"\r\n";
    // Threshold 1 also mirrors each line to the debug output.
    if (threshold_ == 1)
        OutputDebugStringW(record.c_str());
    FileLock lock(fd_);
    const bool ok = WriteAll(fd_, record.data(), record.size() * sizeof(WCHAR));
    struct stat st {};
    // Checked after the append, so the line that reaches the cap is cut away with the rest. Only
    // the header stays, and the next append lands right behind it.
    if (::fstat(fd_, &st) == 0 && static_cast<std::uint64_t>(st.st_size) >= cap_) {
        if (::ftruncate(fd_, sizeof kHeader) != 0) {
            // The file stays as it is; the next line tries again.
        }
    }
    return ok;
}

}  // namespace corvix::install
