#include "named.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <new>
#include <system_error>

#include "base/codepage.h"
#include "base/kobjects.h"
#include "base/paths.h"
#include "base/winerror.h"
#include "handles.h"

namespace fs = std::filesystem;

namespace corvix {
namespace {
std::atomic<SecurityDescriptorResolver> g_resolver{nullptr};
}
void SetSecurityDescriptorResolver(SecurityDescriptorResolver resolver) {
    g_resolver = resolver;
}
}  // namespace corvix

namespace corvix::detail {
namespace {

constexpr std::uint32_t kMagic = 0x4A424F4B;  // "KOBJ"
constexpr std::size_t kMaxNameUnits = MAX_PATH;

// Objects this process has open, so that several handles share one mapping and one lock.
struct Registry {
    std::mutex mutex;
    std::map<std::pair<std::string, bool>, std::weak_ptr<NamedObject>> open;
};
Registry* g_registry = new Registry;  // never destroyed: handles may close during exit

void Prepare() {
    g_registry->mutex.lock();
}
void Parent() {
    g_registry->mutex.unlock();
}
// A forked child drops its copies of the parent's object files: it holds no object itself.
void Child() {
    for (auto& [key, weak] : g_registry->open)
        if (auto o = weak.lock())
            ::close(o->fd());
    g_registry->mutex.unlock();
    g_registry = new Registry;
}
const bool g_atfork = [] {
    pthread_atfork(Prepare, Parent, Child);
    return true;
}();

bool SafeChar(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == '.';
}

std::uint64_t Fnv1a(std::string_view s) {
    std::uint64_t h = 1469598103934665603ULL;
    for (unsigned char c : s) {
        h ^= c;
        h *= 1099511628211ULL;
    }
    return h;
}

// The file of a name, or an empty string with `error` set.
std::string FileOf(std::u16string_view name, std::u16string& normalized, DWORD& error) {
    if (name.size() > kMaxNameUnits) {
        error = ERROR_FILENAME_EXCED_RANGE;
        return {};
    }
    std::string ns = "Local";
    auto startsWith = [&](std::u16string_view prefix) {
        if (name.size() < prefix.size())
            return false;
        for (std::size_t i = 0; i < prefix.size(); ++i) {
            char16_t a = name[i], b = prefix[i];
            if (a >= u'A' && a <= u'Z')
                a = char16_t(a + 32);
            if (b >= u'A' && b <= u'Z')
                b = char16_t(b + 32);
            if (a != b)
                return false;
        }
        return true;
    };
    std::u16string_view rest = name;
    if (startsWith(u"Global\\")) {
        ns = "Global";
        rest = name.substr(7);
    } else if (startsWith(u"Local\\")) {
        rest = name.substr(6);
    }
    if (rest.empty() || rest.find(u'\\') != std::u16string_view::npos ||
        rest.find(u'\0') != std::u16string_view::npos) {
        error = ERROR_PATH_NOT_FOUND;
        return {};
    }
    // Both spellings of a local name are one object.
    normalized = (ns == "Global" ? u"Global\\" : u"Local\\") + std::u16string(rest);
    std::string enc;
    static const char kHex[] = "0123456789ABCDEF";
    for (unsigned char c : Utf16ToUtf8(rest)) {
        if (SafeChar(c)) {
            enc.push_back(static_cast<char>(c));
        } else {
            enc.push_back('%');
            enc.push_back(kHex[c >> 4]);
            enc.push_back(kHex[c & 15]);
        }
    }
    if (enc.size() > 200) {
        char tail[24];
        std::snprintf(tail, sizeof(tail), "~%016llx", static_cast<unsigned long long>(Fnv1a(enc)));
        enc = enc.substr(0, 120) + tail;  // the header keeps the whole name
    }
    const fs::path dir = MachineRoot() / "run" / "kobj";
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) {
        fs::create_directories(dir, ec);
        // Every account creates objects here, as in /tmp.
        ::chmod(dir.c_str(), 01777);
        if (!fs::is_directory(dir, ec)) {
            error = ERROR_PATH_NOT_FOUND;
            return {};
        }
    }
    return (dir / (ns + "." + enc)).string();
}

bool SameFile(int fd, const std::string& path) {
    struct stat a {
    }, b{};
    if (fstat(fd, &a) != 0 || stat(path.c_str(), &b) != 0)
        return false;
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool NameMatches(const SharedHeader* h, std::u16string_view name) {
    return h->nameLength == name.size() &&
           std::memcmp(h->name, name.data(), name.size() * sizeof(char16_t)) == 0;
}

// Creates a new object file and links it under `path`. Returns the fd (holding a shared lock),
// -1 when the name exists already (EEXIST), or -2 with `error` set.
int CreateFile(const NamedRequest& r, const std::string& path, DWORD& error) {
    std::uint32_t mode = 0600;
    std::uint32_t owner = static_cast<std::uint32_t>(geteuid());
    std::uint32_t group = static_cast<std::uint32_t>(getegid());
    if (r.security && r.security->lpSecurityDescriptor) {
        if (auto resolve = g_resolver.load()) {
            ObjectSecurity s{};
            if (!resolve(r.security->lpSecurityDescriptor, &s)) {
                error = ERROR_INVALID_SECURITY_DESCR;
                return -2;
            }
            mode = s.mode & 0777;
            owner = s.owner;
            group = s.group;
        }
    }
    const std::string dir = fs::path(path).parent_path().string();
    const int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = ErrnoToWin32Error(errno);
        return -2;
    }
    auto fail = [&](DWORD e) {
        ::close(fd);
        error = e;
        return -2;
    };
    const std::uint64_t total = kHeaderSize + r.dataSize;
    if (r.dataSize > (1ULL << 40) || ftruncate(fd, static_cast<off_t>(total)) != 0)
        return fail(ERROR_NOT_ENOUGH_MEMORY);
    void* p = mmap(nullptr, kHeaderSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED)
        return fail(ERROR_NOT_ENOUGH_MEMORY);
    auto* h = new (p) SharedHeader{};
    h->magic = kMagic;
    h->type = r.type;
    h->dataSize = r.dataSize;
    h->nameLength = static_cast<std::uint32_t>(r.name.size());
    std::memcpy(h->name, r.name.data(), r.name.size() * sizeof(char16_t));
    if (r.init)
        r.init(*h);
    munmap(p, kHeaderSize);
    if (owner != static_cast<std::uint32_t>(geteuid()) ||
        group != static_cast<std::uint32_t>(getegid())) {
        // Without the right to give the file away, no other account gets the group's access.
        if (fchown(fd, owner, group) != 0)
            mode &= ~0077u;
    }
    if (fchmod(fd, mode) != 0)
        return fail(ErrnoToWin32Error(errno));
    flock(fd, LOCK_SH);
    const std::string proc = "/proc/self/fd/" + std::to_string(fd);
    if (linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) != 0) {
        const int e = errno;
        ::close(fd);
        if (e == EEXIST)
            return -1;
        error = ErrnoToWin32Error(e);
        return -2;
    }
    return fd;
}

// Opens the live object under `path`. Returns the fd (holding a shared lock), -1 when there is
// none (removing a stale file on the way), or -2 with `error` set.
int OpenFile(const std::string& path, bool writable, DWORD& error) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        const int fd =
            ::open(path.c_str(), (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) {
            if (errno == ENOENT)
                return -1;
            error = ErrnoToWin32Error(errno);
            return -2;
        }
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
            // Nobody holds it: its processes died without closing. Remove it.
            if (SameFile(fd, path))
                ::unlink(path.c_str());
            ::close(fd);
            continue;
        }
        flock(fd, LOCK_SH);
        if (!SameFile(fd, path)) {  // removed or replaced while we waited
            ::close(fd);
            continue;
        }
        return fd;
    }
    error = ERROR_BUSY;
    return -2;
}

}  // namespace

NamedObject::NamedObject(int fd, SharedHeader* header, bool writable, std::string path)
    : fd_(fd), header_(header), writable_(writable), path_(std::move(path)) {}

NamedObject::~NamedObject() {
    // The last holder removes the file; a failed try means another process still has it.
    if (flock(fd_, LOCK_EX | LOCK_NB) == 0 && SameFile(fd_, path_))
        ::unlink(path_.c_str());
    // A mutex's memory stays mapped: a thread of this process may still own it, and the
    // kernel's list of robust mutexes points into it.
    if (header_->type != KType::Mutex)
        munmap(header_, kHeaderSize);
    ::close(fd_);
}

NamedResult OpenNamed(const NamedRequest& request) {
    (void)g_atfork;
    NamedResult result;
    std::u16string normalized;
    const std::string path = FileOf(request.name, normalized, result.error);
    if (path.empty())
        return result;
    NamedRequest r = request;
    r.name = normalized;
    const auto key = std::make_pair(path, r.writable);
    std::lock_guard lock(g_registry->mutex);
    std::shared_ptr<NamedObject> object;
    if (auto it = g_registry->open.find(key); it != g_registry->open.end())
        object = it->second.lock();
    if (!object) {
        int fd = -1;
        for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
            fd = OpenFile(path, r.writable, result.error);
            if (fd == -2)
                return result;
            if (fd >= 0) {
                result.existed = true;
                break;
            }
            if (!r.create) {
                result.error = ERROR_FILE_NOT_FOUND;
                return result;
            }
            fd = CreateFile(r, path, result.error);
            if (fd == -2)
                return result;
        }
        if (fd < 0) {
            result.error = ERROR_BUSY;
            return result;
        }
        struct stat st {};
        if (fstat(fd, &st) != 0 || static_cast<std::size_t>(st.st_size) < kHeaderSize) {
            ::close(fd);
            result.error = ERROR_INVALID_HANDLE;
            return result;
        }
        void* p = mmap(nullptr, kHeaderSize, r.writable ? PROT_READ | PROT_WRITE : PROT_READ,
                       MAP_SHARED, fd, 0);
        if (p == MAP_FAILED) {
            ::close(fd);
            result.error = ERROR_NOT_ENOUGH_MEMORY;
            return result;
        }
        auto* h = static_cast<SharedHeader*>(p);
        if (h->magic != kMagic ||
            h->dataSize + kHeaderSize > static_cast<std::uint64_t>(st.st_size)) {
            munmap(p, kHeaderSize);
            ::close(fd);
            result.error = ERROR_INVALID_HANDLE;
            return result;
        }
        object = std::make_shared<NamedObject>(fd, h, r.writable, path);
        g_registry->open[key] = object;
    } else {
        result.existed = true;
    }
    if (object->header()->type != r.type || !NameMatches(object->header(), r.name)) {
        result.error = ERROR_INVALID_HANDLE;
        return result;  // `object` drops here; the registry keeps only a weak reference
    }
    result.object = std::move(object);
    return result;
}

void InitRobustMutex(pthread_mutex_t* m, bool recursive) {
    pthread_mutexattr_t a;
    pthread_mutexattr_init(&a);
    pthread_mutexattr_setpshared(&a, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&a, PTHREAD_MUTEX_ROBUST);
    pthread_mutexattr_settype(&a, recursive ? PTHREAD_MUTEX_RECURSIVE : PTHREAD_MUTEX_ERRORCHECK);
    pthread_mutex_init(m, &a);
    pthread_mutexattr_destroy(&a);
}

int LockRobust(pthread_mutex_t* m, DWORD ms) {
    int r;
    if (ms == INFINITE) {
        r = pthread_mutex_lock(m);
    } else if (ms == 0) {
        r = pthread_mutex_trylock(m);
    } else {
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        ts.tv_sec += ms / 1000;
        ts.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
        if (ts.tv_nsec >= 1000000000L) {
            ts.tv_sec += 1;
            ts.tv_nsec -= 1000000000L;
        }
        r = pthread_mutex_clocklock(m, CLOCK_MONOTONIC, &ts);
    }
    if (r == EOWNERDEAD)
        pthread_mutex_consistent(m);
    return r;
}

void FutexWait(std::atomic<std::uint32_t>* word, std::uint32_t expected, DWORD ms) {
    timespec ts{};
    timespec* tp = nullptr;
    if (ms != INFINITE) {
        ts.tv_sec = ms / 1000;
        ts.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
        tp = &ts;
    }
    syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(word), FUTEX_WAIT, expected, tp, nullptr,
            0);
}

void FutexWakeAll(std::atomic<std::uint32_t>* word) {
    syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(word), FUTEX_WAKE, 0x7FFFFFFF, nullptr,
            nullptr, 0);
}

}  // namespace corvix::detail
