// Files on the root. Share modes are kept as open-file-description locks on a small lock file
// per inode under <root>/run/share, so they hold between handles of one process and between
// processes alike, whatever rights a process has on the file itself.
#include "base/fileapi.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <string>

#include "base/kobjects.h"
#include "base/paths.h"
#include "base/winerror.h"
#include "handles.h"

namespace corvix {
namespace {

std::atomic<DeviceOpener> g_deviceOpener{nullptr};

// Lock bytes of one inode's lock file.
enum : off_t { kGuard = 0, kReading = 1, kWriting = 2, kNoShareRead = 3, kNoShareWrite = 4 };

class File : public detail::KObject {
public:
    File(int fd, int lockFd, bool read, bool write)
        : fd_(fd), lockFd_(lockFd), read_(read), write_(write) {}
    ~File() override {
        ::close(fd_);
        if (lockFd_ >= 0)
            ::close(lockFd_);
    }
    DWORD TryWait() override { return WAIT_OBJECT_0; }
    int fd() const { return fd_; }
    bool canRead() const { return read_; }
    bool canWrite() const { return write_; }

private:
    int fd_, lockFd_;
    bool read_, write_;
};

DWORD ErrnoToWin(int e) {
    switch (e) {
        case ENOENT:
            return ERROR_FILE_NOT_FOUND;
        case ENOTDIR:
            return ERROR_PATH_NOT_FOUND;
        case EACCES:
        case EPERM:
        case EROFS:
            return ERROR_ACCESS_DENIED;
        case EEXIST:
            return ERROR_FILE_EXISTS;
        case EISDIR:
            return ERROR_ACCESS_DENIED;
        case ENOSPC:
            return ERROR_DISK_FULL;
        case EMFILE:
        case ENFILE:
            return ERROR_TOO_MANY_OPEN_FILES;
        case ENAMETOOLONG:
            return ERROR_FILENAME_EXCED_RANGE;
        default:
            return ERROR_GEN_FAILURE;
    }
}

bool LockByte(int fd, off_t at, short type, bool wait) {
    struct flock l {};
    l.l_type = type;
    l.l_whence = SEEK_SET;
    l.l_start = at;
    l.l_len = 1;
    for (;;) {
        if (::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &l) == 0)
            return true;
        if (errno != EINTR)
            return false;
    }
}

// True when another open holds the byte.
bool Held(int fd, off_t at) {
    struct flock l {};
    l.l_type = F_WRLCK;
    l.l_whence = SEEK_SET;
    l.l_start = at;
    l.l_len = 1;
    if (::fcntl(fd, F_OFD_GETLK, &l) != 0)
        return false;
    return l.l_type != F_UNLCK;
}

int OpenLockFile(const struct stat& st) {
    std::filesystem::path dir = MachineRoot() / "run" / "share";
    std::error_code ec;
    if (!std::filesystem::exists(dir, ec)) {
        std::filesystem::create_directories(dir, ec);
        ::chmod(dir.c_str(), 01777);
    }
    std::string name = std::to_string(static_cast<unsigned long long>(st.st_dev)) + "-" +
                       std::to_string(static_cast<unsigned long long>(st.st_ino));
    std::string path = (dir / name).string();
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd >= 0)
        ::fchmod(fd, 0666);
    return fd;
}

// Checks the earlier opens against this one and records this one; false on a conflict.
// An open with neither read nor write access takes part in no sharing check.
bool TakeShare(int lockFd, bool read, bool write, DWORD share) {
    if (!read && !write)
        return true;
    if (!LockByte(lockFd, kGuard, F_WRLCK, true))
        return true;  // no locks on this file system: sharing is not enforced
    const bool shareRead = share & FILE_SHARE_READ, shareWrite = share & FILE_SHARE_WRITE;
    bool conflict =
        (read && Held(lockFd, kNoShareRead)) || (write && Held(lockFd, kNoShareWrite)) ||
        (!shareRead && Held(lockFd, kReading)) || (!shareWrite && Held(lockFd, kWriting));
    if (!conflict) {
        if (read)
            LockByte(lockFd, kReading, F_RDLCK, false);
        if (write)
            LockByte(lockFd, kWriting, F_RDLCK, false);
        if (!shareRead)
            LockByte(lockFd, kNoShareRead, F_RDLCK, false);
        if (!shareWrite)
            LockByte(lockFd, kNoShareWrite, F_RDLCK, false);
    }
    LockByte(lockFd, kGuard, F_UNLCK, false);
    return !conflict;
}

std::shared_ptr<File> FileOf(HANDLE h) {
    auto f = detail::LookupAs<File>(h);
    if (!f)
        SetLastError(ERROR_INVALID_HANDLE);
    return f;
}

}  // namespace

void SetDeviceOpener(DeviceOpener opener) {
    g_deviceOpener.store(opener);
}

int FileDescriptorOf(HANDLE h) {
    auto f = FileOf(h);
    return f ? f->fd() : -1;
}

}  // namespace corvix

using corvix::File;

extern "C" HANDLE CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                              LPSECURITY_ATTRIBUTES lpSecurityAttributes,
                              DWORD dwCreationDisposition, DWORD dwFlagsAndAttributes, HANDLE) {
    if (lpFileName == nullptr || dwCreationDisposition < CREATE_NEW ||
        dwCreationDisposition > TRUNCATE_EXISTING) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    std::u16string_view name(lpFileName);
    if (corvix::IsDevicePath(name)) {
        corvix::DeviceOpener opener = corvix::g_deviceOpener.load();
        if (opener == nullptr) {
            SetLastError(ERROR_FILE_NOT_FOUND);
            return INVALID_HANDLE_VALUE;
        }
        return opener(name, dwDesiredAccess, dwShareMode, dwCreationDisposition);
    }
    if (dwFlagsAndAttributes & FILE_FLAG_OVERLAPPED) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return INVALID_HANDLE_VALUE;
    }
    std::filesystem::path path = corvix::MapWindowsPath(name);
    if (path.empty())
        return INVALID_HANDLE_VALUE;
    const bool read = dwDesiredAccess & (GENERIC_READ | GENERIC_ALL | FILE_READ_DATA);
    const bool write =
        dwDesiredAccess & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA | FILE_APPEND_DATA);
    if (!write &&
        (dwCreationDisposition == CREATE_ALWAYS || dwCreationDisposition == TRUNCATE_EXISTING)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    int flags = O_CLOEXEC | O_NOCTTY | (read && write ? O_RDWR : write ? O_WRONLY : O_RDONLY);
    mode_t mode = 0600;
    bool ownerSet = false;
    corvix::ObjectSecurity sec{};
    if (lpSecurityAttributes && lpSecurityAttributes->lpSecurityDescriptor) {
        // The resolver of the access layer, as named objects use it.
        ownerSet =
            corvix::ResolveSecurityDescriptor(lpSecurityAttributes->lpSecurityDescriptor, &sec);
        if (ownerSet)
            mode = sec.mode & 0777;
    }
    std::error_code ec;
    const bool existed = std::filesystem::exists(path, ec);
    int fd = -1;
    switch (dwCreationDisposition) {
        case CREATE_NEW:
            fd = ::open(path.c_str(), flags | O_CREAT | O_EXCL, mode);
            break;
        case CREATE_ALWAYS:
        case OPEN_ALWAYS:
            fd = ::open(path.c_str(), flags | O_CREAT, mode);
            break;
        default:
            fd = ::open(path.c_str(), flags);
            break;
    }
    if (fd < 0) {
        SetLastError(corvix::ErrnoToWin(errno));
        return INVALID_HANDLE_VALUE;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        ::close(fd);
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    if (!existed) {
        ::fchmod(fd, mode);
        if (ownerSet && (sec.owner != st.st_uid || sec.group != st.st_gid))
            (void)::fchown(fd, sec.owner, sec.group);
    }
    int lockFd = S_ISREG(st.st_mode) ? corvix::OpenLockFile(st) : -1;
    if (lockFd >= 0 && !corvix::TakeShare(lockFd, read, write, dwShareMode)) {
        ::close(lockFd);
        ::close(fd);
        SetLastError(ERROR_SHARING_VIOLATION);
        return INVALID_HANDLE_VALUE;
    }
    // Truncation only once the open is known not to clash with another.
    if (existed &&
        (dwCreationDisposition == CREATE_ALWAYS || dwCreationDisposition == TRUNCATE_EXISTING)) {
        if (::ftruncate(fd, 0) != 0) {
            ::close(lockFd);
            ::close(fd);
            SetLastError(ERROR_ACCESS_DENIED);
            return INVALID_HANDLE_VALUE;
        }
    }
    HANDLE h = corvix::detail::Insert(std::make_shared<File>(fd, lockFd, read, write));
    const bool reportExisting =
        existed && (dwCreationDisposition == CREATE_ALWAYS || dwCreationDisposition == OPEN_ALWAYS);
    SetLastError(reportExisting ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return h;
}

extern "C" BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD n, LPDWORD lpRead,
                         LPOVERLAPPED lpOverlapped) {
    if (lpRead)
        *lpRead = 0;
    auto f = corvix::FileOf(hFile);
    if (!f)
        return FALSE;
    if (lpOverlapped) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    if (!f->canRead()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    if (lpBuffer == nullptr && n > 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    DWORD done = 0;
    auto* p = static_cast<char*>(lpBuffer);
    while (done < n) {
        ssize_t k = ::read(f->fd(), p + done, n - done);
        if (k < 0 && errno == EINTR)
            continue;
        if (k < 0) {
            SetLastError(corvix::ErrnoToWin(errno) == ERROR_GEN_FAILURE
                             ? ERROR_READ_FAULT
                             : corvix::ErrnoToWin(errno));
            if (lpRead)
                *lpRead = done;
            return FALSE;
        }
        if (k == 0)
            break;
        done += static_cast<DWORD>(k);
    }
    if (lpRead)
        *lpRead = done;
    return TRUE;
}

extern "C" BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD n, LPDWORD lpWritten,
                          LPOVERLAPPED lpOverlapped) {
    if (lpWritten)
        *lpWritten = 0;
    auto f = corvix::FileOf(hFile);
    if (!f)
        return FALSE;
    if (lpOverlapped) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    if (!f->canWrite()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    if (lpBuffer == nullptr && n > 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    DWORD done = 0;
    auto* p = static_cast<const char*>(lpBuffer);
    while (done < n) {
        ssize_t k = ::write(f->fd(), p + done, n - done);
        if (k < 0 && errno == EINTR)
            continue;
        if (k <= 0) {
            SetLastError(errno == ENOSPC ? ERROR_DISK_FULL : ERROR_WRITE_FAULT);
            if (lpWritten)
                *lpWritten = done;
            return FALSE;
        }
        done += static_cast<DWORD>(k);
    }
    if (lpWritten)
        *lpWritten = done;
    return TRUE;
}

extern "C" BOOL GetFileSizeEx(HANDLE hFile, LARGE_INTEGER* lpFileSize) {
    auto f = corvix::FileOf(hFile);
    if (!f)
        return FALSE;
    struct stat st {};
    if (lpFileSize == nullptr || ::fstat(f->fd(), &st) != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    lpFileSize->QuadPart = st.st_size;
    return TRUE;
}

extern "C" DWORD GetFileSize(HANDLE hFile, LPDWORD lpFileSizeHigh) {
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(hFile, &size))
        return INVALID_FILE_SIZE;
    if (lpFileSizeHigh)
        *lpFileSizeHigh = static_cast<DWORD>(static_cast<ULONGLONG>(size.QuadPart) >> 32);
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(size.QuadPart & 0xFFFFFFFFu);
}

extern "C" BOOL SetFilePointerEx(HANDLE hFile, LARGE_INTEGER distance, LARGE_INTEGER* newPointer,
                                 DWORD method) {
    auto f = corvix::FileOf(hFile);
    if (!f)
        return FALSE;
    int whence = method == FILE_BEGIN ? SEEK_SET : method == FILE_CURRENT ? SEEK_CUR : SEEK_END;
    if (method > FILE_END) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    off_t at = ::lseek(f->fd(), static_cast<off_t>(distance.QuadPart), whence);
    if (at < 0) {
        SetLastError(ERROR_NEGATIVE_SEEK);
        return FALSE;
    }
    if (newPointer)
        newPointer->QuadPart = at;
    return TRUE;
}

extern "C" DWORD SetFilePointer(HANDLE hFile, LONG low, PLONG high, DWORD method) {
    LARGE_INTEGER d{};
    if (high)
        d.QuadPart = static_cast<LONGLONG>(
            (static_cast<ULONGLONG>(static_cast<DWORD>(*high)) << 32) | static_cast<DWORD>(low));
    else
        d.QuadPart = low;
    LARGE_INTEGER at{};
    if (!SetFilePointerEx(hFile, d, &at, method))
        return INVALID_SET_FILE_POINTER;
    if (high)
        *high = static_cast<LONG>(static_cast<ULONGLONG>(at.QuadPart) >> 32);
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(at.QuadPart & 0xFFFFFFFFu);
}

extern "C" BOOL SetEndOfFile(HANDLE hFile) {
    auto f = corvix::FileOf(hFile);
    if (!f)
        return FALSE;
    off_t at = ::lseek(f->fd(), 0, SEEK_CUR);
    if (!f->canWrite() || at < 0 || ::ftruncate(f->fd(), at) != 0) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    return TRUE;
}

extern "C" BOOL FlushFileBuffers(HANDLE hFile) {
    auto f = corvix::FileOf(hFile);
    if (!f)
        return FALSE;
    if (::fsync(f->fd()) != 0) {
        SetLastError(ERROR_WRITE_FAULT);
        return FALSE;
    }
    return TRUE;
}

extern "C" BOOL DeleteFileW(LPCWSTR lpFileName) {
    if (lpFileName == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::filesystem::path path = corvix::MapWindowsPath(lpFileName);
    if (path.empty())
        return FALSE;
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    if (::unlink(path.c_str()) != 0) {
        SetLastError(corvix::ErrnoToWin(errno));
        return FALSE;
    }
    return TRUE;
}
