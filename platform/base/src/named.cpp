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
#include <vector>

#include "base/codepage.h"
#include "base/kobjects.h"
#include "base/paths.h"
#include "base/winerror.h"
#include "buswatch.h"
#include "handles.h"

namespace fs = std::filesystem;

namespace corvix {
std::atomic<SecurityDescriptorResolver> g_resolver{nullptr};
std::atomic<SecurityDescriptorFileHook> g_fileHook{nullptr};
void SetSecurityDescriptorResolver(SecurityDescriptorResolver resolver,
                                   SecurityDescriptorFileHook fileHook) {
    g_resolver = resolver;
    g_fileHook = fileHook;
}

std::uint32_t ServiceAccountUid() {
    struct stat st {};
    const fs::path root = MachineRoot();
    if (::stat((root / "run").c_str(), &st) == 0 || ::stat(root.c_str(), &st) == 0)
        return st.st_uid;
    return 0;
}
bool ResolveSecurityDescriptor(const void* securityDescriptor, ObjectSecurity* out) {
    auto resolve = g_resolver.load();
    return resolve != nullptr && resolve(securityDescriptor, out);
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

// Where a name may live, in the order an open looks; a create uses the last place (and only
// when the name is in none of them).
struct Places {
    std::vector<std::string> paths;
};

// A folder only the service account writes. Empty with `untrusted` set when it exists but is
// not so (then the service refuses to use it and everyone else ignores it).
std::string ServiceFolder(std::uint32_t sy, bool create, bool& untrusted) {
    untrusted = false;
    const fs::path dir = MachineRoot() / "run" / "kobj-sy";
    if (create) {
        ::mkdir(dir.parent_path().c_str(), 0755);
        ::mkdir(dir.c_str(), 0755);
    }
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0)
        return {};
    if (!S_ISDIR(st.st_mode) || st.st_uid != sy || (st.st_mode & 022) != 0) {
        untrusted = true;
        return {};
    }
    return dir.string();
}

std::string SharedFolder(DWORD& error) {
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
    return dir.string();
}

// The places of a name, or none with `error` set.
Places PlacesOf(std::u16string_view name, std::u16string& normalized, bool create, DWORD& error) {
    Places places;
    if (name.size() > kMaxNameUnits) {
        error = ERROR_FILENAME_EXCED_RANGE;
        return places;
    }
    bool global = false;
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
        global = true;
        rest = name.substr(7);
    } else if (startsWith(u"Local\\")) {
        rest = name.substr(6);
    }
    if (rest.empty() || rest.find(u'\\') != std::u16string_view::npos ||
        rest.find(u'\0') != std::u16string_view::npos) {
        error = ERROR_PATH_NOT_FOUND;
        return places;
    }
    // Both spellings of a local name are one object.
    normalized = (global ? u"Global\\" : u"Local\\") + std::u16string(rest);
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
    const std::uint32_t me = static_cast<std::uint32_t>(geteuid());
    const std::uint32_t sy = ServiceAccountUid();
    // A local name carries its account, so each account has its own.
    const std::string file = global ? "Global." + enc : "Local." + std::to_string(me) + "." + enc;
    if (me == sy) {
        DWORD ignored = 0;
        SharedFolder(ignored);  // the other accounts' folder, which only the service can make
        bool untrusted = false;
        const std::string dir = ServiceFolder(sy, create, untrusted);
        if (dir.empty()) {
            // Someone else made or opened up the folder, or nothing was ever made in it.
            error = untrusted ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND;
            return places;
        }
        places.paths.push_back(dir + "/" + file);
        return places;
    }
    if (global) {
        bool untrusted = false;
        if (std::string dir = ServiceFolder(sy, false, untrusted); !dir.empty())
            places.paths.push_back(dir + "/" + file);
    }
    const std::string shared = SharedFolder(error);
    if (shared.empty())
        return places;
    places.paths.push_back(shared + "/" + file);
    return places;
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
    if (r.security && r.security->lpSecurityDescriptor)
        if (auto hook = g_fileHook.load())
            hook(r.security->lpSecurityDescriptor, fd);  // before anyone can open it by name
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

// A shared lock on an object file, tried for a bounded time: a process that holds an exclusive
// lock elsewhere makes the open fail instead of hanging it.
constexpr unsigned long long kLockWaitMs = 2000;
bool SharedLock(int fd) {
    const unsigned long long start = NowMs();
    unsigned round = 0;
    while (flock(fd, LOCK_SH | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK && errno != EINTR)
            return false;
        if (NowMs() - start >= kLockWaitMs)
            return false;
        PollPause(round);
    }
    return true;
}

bool IsLocalFile(const std::string& path) {
    return fs::path(path).filename().string().rfind("Local.", 0) == 0;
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
        struct stat st {};
        if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd);
            error = ERROR_INVALID_HANDLE;
            return -2;
        }
        if (IsLocalFile(path) && st.st_uid != geteuid()) {
            // Planted under this account's local name by another account.
            ::close(fd);
            if (geteuid() == 0 && ::unlink(path.c_str()) == 0)
                continue;
            error = ERROR_ACCESS_DENIED;
            return -2;
        }
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
            // Nobody holds it: its processes died without closing. Remove it; one that this
            // account may not remove (in the service's folder) counts as not there.
            const bool removed = !SameFile(fd, path) || ::unlink(path.c_str()) == 0;
            ::close(fd);
            if (!removed)
                return -1;
            continue;
        }
        if (!SharedLock(fd)) {
            ::close(fd);
            error = ERROR_TIMEOUT;
            return -2;
        }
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

NamedObject::NamedObject(int fd, SharedHeader* header, bool writable, std::string path,
                         std::uint64_t dataSize)
    : fd_(fd), header_(header), writable_(writable), path_(std::move(path)), dataSize_(dataSize) {
    WatchMapping(header_, kHeaderSize, writable_ ? fd_ : -1,
                 static_cast<off_t>(kHeaderSize + dataSize_));
}

NamedObject::~NamedObject() {
    // The last holder removes the file; a failed try means another process still has it.
    if (flock(fd_, LOCK_EX | LOCK_NB) == 0 && SameFile(fd_, path_))
        ::unlink(path_.c_str());
    // A mutex's memory stays mapped: a thread of this process may still own it, and the
    // kernel's list of robust mutexes points into it.
    if (header_->type != KType::Mutex) {
        UnwatchMapping(header_);
        munmap(header_, kHeaderSize);
    } else {
        ForgetWatchFd(header_);
    }
    ::close(fd_);
}

namespace {

// Opens the object's file where it lives, or creates it in the last place. Takes no lock of
// this process: it may wait (for a bounded time) on other processes.
int OpenOrCreate(const NamedRequest& r, const Places& places, std::string& path, bool& existed,
                 DWORD& error) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        for (const std::string& p : places.paths) {
            const int fd = OpenFile(p, r.writable, error);
            if (fd == -2)
                return -2;
            if (fd >= 0) {
                path = p;
                existed = true;
                return fd;
            }
        }
        if (!r.create) {
            error = ERROR_FILE_NOT_FOUND;
            return -2;
        }
        path = places.paths.back();
        const int fd = CreateFile(r, path, error);
        if (fd != -1)
            return fd;  // created, or -2 with the error
        // Someone created it meanwhile: open that one.
    }
    error = ERROR_BUSY;
    return -2;
}

// Maps the header of an opened file and checks it; null with `error` set.
std::shared_ptr<NamedObject> Attach(int fd, bool writable, const std::string& path, DWORD& error) {
    struct stat st {};
    if (fstat(fd, &st) != 0 || static_cast<std::size_t>(st.st_size) < kHeaderSize) {
        ::close(fd);
        error = ERROR_INVALID_HANDLE;
        return nullptr;
    }
    void* p = mmap(nullptr, kHeaderSize, writable ? PROT_READ | PROT_WRITE : PROT_READ, MAP_SHARED,
                   fd, 0);
    if (p == MAP_FAILED) {
        ::close(fd);
        error = ERROR_NOT_ENOUGH_MEMORY;
        return nullptr;
    }
    auto* h = static_cast<SharedHeader*>(p);
    // The size is read once: a later change of the header by a writer cannot widen a view.
    const std::uint64_t dataSize = h->dataSize;
    if (h->magic != kMagic || dataSize > (1ULL << 40) ||
        dataSize + kHeaderSize > static_cast<std::uint64_t>(st.st_size)) {
        munmap(p, kHeaderSize);
        ::close(fd);
        error = ERROR_INVALID_HANDLE;
        return nullptr;
    }
    return std::make_shared<NamedObject>(fd, h, writable, path, dataSize);
}

}  // namespace

NamedResult OpenNamed(const NamedRequest& request) {
    (void)g_atfork;
    NamedResult result;
    std::u16string normalized;
    const Places places = PlacesOf(request.name, normalized, request.create, result.error);
    if (places.paths.empty()) {
        if (result.error == 0)
            result.error = ERROR_PATH_NOT_FOUND;
        return result;
    }
    NamedRequest r = request;
    r.name = normalized;
    auto check = [&](std::shared_ptr<NamedObject> object) {
        if (object->header()->type != r.type || !NameMatches(object->header(), r.name)) {
            result.error = ERROR_INVALID_HANDLE;
            return;  // `object` drops here; the registry keeps only a weak reference
        }
        result.object = std::move(object);
    };
    auto cached = [&]() -> std::shared_ptr<NamedObject> {
        for (const std::string& p : places.paths)
            if (auto it = g_registry->open.find({p, r.writable}); it != g_registry->open.end())
                if (auto o = it->second.lock())
                    return o;
        return nullptr;
    };
    {
        std::lock_guard lock(g_registry->mutex);
        if (auto object = cached()) {
            result.existed = true;
            check(std::move(object));
            return result;
        }
    }
    std::string path;
    const int fd = OpenOrCreate(r, places, path, result.existed, result.error);
    if (fd < 0)
        return result;
    std::lock_guard lock(g_registry->mutex);
    if (auto object = cached()) {
        // Another thread opened it meanwhile: one mapping and one lock per process.
        ::close(fd);
        result.existed = true;
        check(std::move(object));
        return result;
    }
    auto object = Attach(fd, r.writable, path, result.error);
    if (!object)
        return result;
    g_registry->open[{path, r.writable}] = object;
    check(std::move(object));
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
