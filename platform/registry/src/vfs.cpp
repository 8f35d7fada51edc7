#include "vfs.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

namespace corvix::registry::detail {

namespace {

// The log's lock slots: 0 writer, 1 checkpoint, 2 recovery, 3.. read marks. Readers take only
// read marks; the first three stay among writers.
constexpr int kPrivateSlots = 3;
// A byte of the lock file that every writer's connection holds shared while it is open: the
// first one to open the hive gets it exclusively.
constexpr off_t kSessionByte = 16;
// Bytes of the shared index header (two copies) that a first writer clears so that the index
// is rebuilt from the log instead of trusting a file someone else kept mapped.
constexpr std::size_t kIndexHeaderBytes = 96;
constexpr const char* kLockSuffix = "-writers";

sqlite3_vfs* g_inner = nullptr;
sqlite3_vfs g_vfs{};
sqlite3_io_methods g_io{};

struct File {
    sqlite3_file base;
    bool writer;          // a main database opened for writing
    bool clearIndex;      // the first writer: clear the index header at its first map
    int lockFd;           // the writers' lock file, opened on first need; -1 before
    char lockPath[4096];  // where it is
    sqlite3_file* inner() { return reinterpret_cast<sqlite3_file*>(this + 1); }
};

File* F(sqlite3_file* f) {
    return reinterpret_cast<File*>(f);
}
sqlite3_file* In(sqlite3_file* f) {
    return F(f)->inner();
}

int Lock(int fd, short type, off_t start, off_t len, bool wait) {
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = start;
    fl.l_len = len;
    for (;;) {
        if (fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl) == 0)
            return SQLITE_OK;
        if (errno == EINTR)
            continue;
        return errno == EAGAIN || errno == EACCES ? SQLITE_BUSY : SQLITE_IOERR_LOCK;
    }
}

// Opens the lock file and joins the writers' session; the first writer in clears the index.
int OpenLockFile(File* f) {
    if (f->lockFd >= 0)
        return SQLITE_OK;
    int fd = open(f->lockPath, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return SQLITE_CANTOPEN;
    // Root making it for a hive that belongs to someone else gives it to the hive's owner, as
    // the log and its index are.
    struct stat db {};
    const std::string dbPath(f->lockPath, std::strlen(f->lockPath) - std::strlen(kLockSuffix));
    if (geteuid() == 0 && stat(dbPath.c_str(), &db) == 0 && db.st_uid != 0)
        (void)!fchown(fd, db.st_uid, db.st_gid);
    if (Lock(fd, F_WRLCK, kSessionByte, 1, false) == SQLITE_OK) {
        f->clearIndex = true;
    } else if (Lock(fd, F_RDLCK, kSessionByte, 1, true) != SQLITE_OK) {
        close(fd);
        return SQLITE_IOERR_LOCK;
    }
    f->lockFd = fd;
    return SQLITE_OK;
}

int PrivateLock(File* f, int ofst, int n, int flags) {
    int rc = OpenLockFile(f);
    if (rc != SQLITE_OK)
        return rc;
    if (flags & SQLITE_SHM_UNLOCK)
        return Lock(f->lockFd, F_UNLCK, ofst, n, false);
    const bool exclusive = flags & SQLITE_SHM_EXCLUSIVE;
    // Writers wait for each other's transaction instead of failing: the one holding the lock
    // is a writer of this hive, never a mere reader.
    return Lock(f->lockFd, exclusive ? F_WRLCK : F_RDLCK, ofst, n, exclusive && ofst == 0);
}

int ShmLock(sqlite3_file* file, int ofst, int n, int flags) {
    File* f = F(file);
    sqlite3_file* in = In(file);
    if (!f->writer)
        return in->pMethods->xShmLock(in, ofst, n, flags);
    const int privEnd = ofst + n < kPrivateSlots ? ofst + n : kPrivateSlots;
    const int sharedStart = ofst > kPrivateSlots ? ofst : kPrivateSlots;
    const bool hasPrivate = ofst < kPrivateSlots;
    const bool hasShared = ofst + n > kPrivateSlots;
    if (hasPrivate) {
        int rc = PrivateLock(f, ofst, privEnd - ofst, flags);
        if (rc != SQLITE_OK)
            return rc;
    }
    if (hasShared) {
        int rc = in->pMethods->xShmLock(in, sharedStart, ofst + n - sharedStart, flags);
        if (rc != SQLITE_OK && hasPrivate && !(flags & SQLITE_SHM_UNLOCK))
            Lock(f->lockFd, F_UNLCK, ofst, privEnd - ofst, false);
        return rc;
    }
    return SQLITE_OK;
}

int ShmMap(sqlite3_file* file, int region, int size, int extend, void volatile** pp) {
    File* f = F(file);
    if (f->writer) {
        int rc = OpenLockFile(f);
        if (rc != SQLITE_OK)
            return rc;
    }
    int rc = In(file)->pMethods->xShmMap(In(file), region, size, extend, pp);
    if (rc == SQLITE_OK && region == 0 && *pp && f->clearIndex) {
        std::memset(const_cast<void*>(*pp), 0, kIndexHeaderBytes);
        f->clearIndex = false;
        // Later writers may come in now.
        Lock(f->lockFd, F_RDLCK, kSessionByte, 1, false);
    }
    return rc;
}

int Close(sqlite3_file* file) {
    File* f = F(file);
    int rc = In(file)->pMethods->xClose(In(file));
    if (f->lockFd >= 0)
        close(f->lockFd);
    f->lockFd = -1;
    return rc;
}

int Open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
    File* f = F(file);
    f->writer = false;
    f->clearIndex = false;
    f->lockFd = -1;
    f->lockPath[0] = 0;
    int rc = g_inner->xOpen(g_inner, name, f->inner(), flags, outFlags);
    if (!f->inner()->pMethods) {
        f->base.pMethods = nullptr;
        return rc;
    }
    f->base.pMethods = &g_io;
    if (rc == SQLITE_OK && (flags & SQLITE_OPEN_MAIN_DB) && (flags & SQLITE_OPEN_READWRITE) &&
        name && std::strlen(name) + std::strlen(kLockSuffix) < sizeof f->lockPath) {
        f->writer = true;
        std::snprintf(f->lockPath, sizeof f->lockPath, "%s%s", name, kLockSuffix);
    }
    return rc;
}

void Register() {
    g_inner = sqlite3_vfs_find(nullptr);
    g_vfs = *g_inner;
    g_vfs.pNext = nullptr;
    g_vfs.szOsFile = int(sizeof(File)) + g_inner->szOsFile;
    g_vfs.zName = "corvix-registry";
    g_vfs.xOpen = Open;
    g_io.iVersion = 3;
    g_io.xClose = Close;
    g_io.xRead = [](sqlite3_file* f, void* p, int n, sqlite3_int64 o) {
        return In(f)->pMethods->xRead(In(f), p, n, o);
    };
    g_io.xWrite = [](sqlite3_file* f, const void* p, int n, sqlite3_int64 o) {
        return In(f)->pMethods->xWrite(In(f), p, n, o);
    };
    g_io.xTruncate = [](sqlite3_file* f, sqlite3_int64 s) {
        return In(f)->pMethods->xTruncate(In(f), s);
    };
    g_io.xSync = [](sqlite3_file* f, int fl) { return In(f)->pMethods->xSync(In(f), fl); };
    g_io.xFileSize = [](sqlite3_file* f, sqlite3_int64* s) {
        return In(f)->pMethods->xFileSize(In(f), s);
    };
    g_io.xLock = [](sqlite3_file* f, int l) { return In(f)->pMethods->xLock(In(f), l); };
    g_io.xUnlock = [](sqlite3_file* f, int l) { return In(f)->pMethods->xUnlock(In(f), l); };
    g_io.xCheckReservedLock = [](sqlite3_file* f, int* r) {
        return In(f)->pMethods->xCheckReservedLock(In(f), r);
    };
    g_io.xFileControl = [](sqlite3_file* f, int op, void* a) {
        return In(f)->pMethods->xFileControl(In(f), op, a);
    };
    g_io.xSectorSize = [](sqlite3_file* f) { return In(f)->pMethods->xSectorSize(In(f)); };
    g_io.xDeviceCharacteristics = [](sqlite3_file* f) {
        return In(f)->pMethods->xDeviceCharacteristics(In(f));
    };
    g_io.xShmMap = ShmMap;
    g_io.xShmLock = ShmLock;
    g_io.xShmBarrier = [](sqlite3_file* f) { In(f)->pMethods->xShmBarrier(In(f)); };
    g_io.xShmUnmap = [](sqlite3_file* f, int del) {
        return In(f)->pMethods->xShmUnmap(In(f), del);
    };
    g_io.xFetch = [](sqlite3_file* f, sqlite3_int64 o, int n, void** pp) {
        return In(f)->pMethods->xFetch(In(f), o, n, pp);
    };
    g_io.xUnfetch = [](sqlite3_file* f, sqlite3_int64 o, void* p) {
        return In(f)->pMethods->xUnfetch(In(f), o, p);
    };
    sqlite3_vfs_register(&g_vfs, 0);
}

}  // namespace

const char* RegistryVfsName() {
    static std::once_flag once;
    std::call_once(once, Register);
    return g_vfs.zName;
}

}  // namespace corvix::registry::detail
