/*
 * Opens files and creates folders through POSIX calls while taking Windows security descriptors
 * and, for folders, returning Win32 error codes. A SecurityDescriptor owns the memory parsed from
 * an SDDL string, and its descriptor can be handed to either creation function, which applies it
 * through an open file descriptor.
 */
#include "toolbox/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "access/security.h"
#include "base/localmem.h"
#include "base/paths.h"
#include "base/winerror.h"

namespace toolbox {

SecurityDescriptor::SecurityDescriptor(const char16_t* sddl) {
    // On failure the descriptor stays null, and the attributes then carry a null
    // lpSecurityDescriptor.
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(reinterpret_cast<LPCWSTR>(sddl), 1,
                                                              &descriptor_, nullptr))
        descriptor_ = nullptr;
    attributes_.nLength = sizeof(SECURITY_ATTRIBUTES);
    attributes_.lpSecurityDescriptor = descriptor_;
    attributes_.bInheritHandle = TRUE;
}

SecurityDescriptor::~SecurityDescriptor() {
    // The conversion call allocates with LocalAlloc, so LocalFree is the matching release.
    if (descriptor_)
        LocalFree(descriptor_);
}

SecurityDescriptor& ToolboxDescriptor() {
    static SecurityDescriptor sd(kToolboxSddl);
    return sd;
}

// Returns a descriptor the caller must close, or -1. Only regular files are accepted; other kinds
// that open give EINVAL.
int OpenToolboxFile(const std::filesystem::path& path, OpenMode mode,
                    PSECURITY_DESCRIPTOR descriptor) {
    constexpr int kBase = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
    int fd = -1;
    bool created = false;
    if (mode == OpenMode::Read) {
        fd = ::open(path.c_str(), O_RDONLY | kBase);
    } else {
        const int write = O_WRONLY | (mode == OpenMode::Append ? O_APPEND : 0);
        // Exclusive creation comes first because its result is the only way to know whether this
        // call made the file. Mode 0600 keeps others out until the descriptor is applied. EEXIST
        // leads to a plain open, where O_NOFOLLOW still refuses a symbolic link.
        fd = ::open(path.c_str(), write | O_CREAT | O_EXCL | kBase, 0600);
        created = fd >= 0;
        if (fd < 0 && errno == EEXIST)
            fd = ::open(path.c_str(), write | kBase);
    }
    if (fd < 0)
        return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        errno = EINVAL;
        return -1;
    }
    // A FIFO opened without blocking is refused above; a regular file blocks as usual.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (created && descriptor)
        corvix::access::ApplyDescriptor(fd, descriptor, false);
    // Truncation waits until the file is known to be regular, so O_TRUNC is not used in the open
    // above.
    if (mode == OpenMode::Replace && !created && ::ftruncate(fd, 0) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

DWORD CreateToolboxFolder(const std::filesystem::path& path, PSECURITY_DESCRIPTOR descriptor) {
    if (::mkdir(path.c_str(), 0700) != 0) {
        if (errno == EEXIST)
            return ERROR_ALREADY_EXISTS;
        return errno == ENOENT ? ERROR_PATH_NOT_FOUND : corvix::ErrnoToWin32Error(errno);
    }
    // The descriptor is applied through a handle, and these flags make the open fail if the path
    // is now a link or not a folder.
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
        if (descriptor)
            corvix::access::ApplyDescriptor(fd, descriptor, true);
        ::close(fd);
    }
    return 0;
}

std::filesystem::path NativePath(const std::u16string& windowsPath) {
    return corvix::MapWindowsPath(windowsPath);
}

}  // namespace toolbox
