#include "store.h"

#include <fcntl.h>
#include <pthread.h>
#include <pwd.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <tuple>

#include "base/winerror.h"
#include "errors.h"
#include "names.h"
#include "vfs.h"

namespace corvix::registry::detail {

namespace {

constexpr int kBusyTimeoutMs = 5000;
// A reader that may not write cannot rebuild the log's index; while the first writer of a hive
// rebuilds it (a few milliseconds), the reader waits, up to a second.
constexpr int kReaderTries = 500;
constexpr useconds_t kReaderWaitUs = 2000;
constexpr mode_t kMachineDirMode = 0755;
constexpr mode_t kMachineFileMode = 0644;
constexpr mode_t kUsersDirMode =
    01777;  // every user makes their own folder; nobody removes another's
constexpr mode_t kUserDirMode = 0700;
constexpr mode_t kUserFileMode = 0600;

void (*g_beforeCommit)() = nullptr;
const char* g_vfsName = nullptr;  // tests open hives through a VFS of their own

LONG FromSqlite(int rc) {
    switch (rc & 0xFF) {
        case SQLITE_OK:
        case SQLITE_ROW:
        case SQLITE_DONE:
            return ERROR_SUCCESS;
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
            return ERROR_BUSY;
        case SQLITE_READONLY:
            // A hot journal left by a writer that died waits for the next writer to roll it back.
            if (rc == SQLITE_READONLY_ROLLBACK || rc == SQLITE_READONLY_RECOVERY)
                return ERROR_BUSY;
            return ERROR_ACCESS_DENIED;
        case SQLITE_PERM:
        case SQLITE_AUTH:
        case SQLITE_CANTOPEN:
            return ERROR_ACCESS_DENIED;
        case SQLITE_NOMEM:
            return ERROR_OUTOFMEMORY;
        case SQLITE_TOOBIG:
            return ERROR_NOT_ENOUGH_MEMORY;
        case SQLITE_FULL:
            return kErrorDiskFull;
        case SQLITE_CORRUPT:
        case SQLITE_INTERRUPT:
        case SQLITE_NOTADB:
        case SQLITE_SCHEMA:
        case SQLITE_ERROR:
            return kErrorBadDb;
        case SQLITE_IOERR:
            return kErrorRegistryIo;
        default:
            return ERROR_GEN_FAILURE;
    }
}

std::int64_t NowFileTime() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    constexpr std::int64_t kEpochDelta = 11644473600LL;  // 1601-01-01 to 1970-01-01, seconds
    return (std::int64_t(ts.tv_sec) + kEpochDelta) * 10000000LL + ts.tv_nsec / 100;
}

// Names are kept as their UTF-16 code units; the folded form big-endian, so that byte order
// sorts as code-unit order.
std::string NameBytes(std::u16string_view s) {
    std::string out(s.size() * 2, '\0');
    if (!s.empty())
        std::memcpy(out.data(), s.data(), out.size());
    return out;
}

std::string FoldBytes(std::u16string_view s) {
    std::string out;
    out.reserve(s.size() * 2);
    for (char16_t c : s) {
        char16_t f = FoldChar(c);
        out.push_back(char(f >> 8));
        out.push_back(char(f & 0xFF));
    }
    return out;
}

std::u16string ColumnName(sqlite3_stmt* s, int col) {
    const void* p = sqlite3_column_blob(s, col);
    int n = sqlite3_column_bytes(s, col) / 2;
    std::u16string out(std::size_t(n), u'\0');
    if (p && n > 0)
        std::memcpy(out.data(), p, std::size_t(n) * 2);
    return out;
}

std::string ColumnBytes(sqlite3_stmt* s, int col) {
    const void* p = sqlite3_column_blob(s, col);
    int n = sqlite3_column_bytes(s, col);
    return p && n > 0 ? std::string(static_cast<const char*>(p), std::size_t(n)) : std::string();
}

// Binds, steps and resets one prepared statement.
// A damaged file can send a statement round without end (a key that is its own ancestor, a
// broken index); no registry call needs more than a few million steps of the statement engine.
constexpr int kProgressPeriod = 1000;
constexpr int kProgressBudget = 20000;
thread_local int t_progressTicks = 0;
int OnProgress(void*) {
    return ++t_progressTicks > kProgressBudget ? 1 : 0;
}

class Stmt {
public:
    explicit Stmt(sqlite3_stmt* s) : s_(s) {}
    ~Stmt() {
        sqlite3_reset(s_);
        sqlite3_clear_bindings(s_);
    }
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;
    Stmt& Int(int i, std::int64_t v) {
        Check(sqlite3_bind_int64(s_, i, v));
        return *this;
    }
    // Copied: callers pass temporaries.
    Stmt& Blob(int i, const std::string& b) {
        Check(sqlite3_bind_blob(s_, i, b.data(), int(b.size()), SQLITE_TRANSIENT));
        return *this;
    }
    // Not copied: the caller's buffer outlives the statement's step.
    Stmt& Blob(int i, const void* p, DWORD n) {
        Check(sqlite3_bind_blob64(s_, i, n ? p : "", n, SQLITE_STATIC));
        return *this;
    }
    // SQLITE_ROW, SQLITE_DONE or an error.
    int Step() {
        if (bindRc_ != SQLITE_OK)
            return bindRc_;
        t_progressTicks = 0;
        return sqlite3_step(s_);
    }
    sqlite3_stmt* get() const { return s_; }

private:
    void Check(int rc) {
        if (rc != SQLITE_OK && bindRc_ == SQLITE_OK)
            bindRc_ = rc;
    }
    sqlite3_stmt* s_;
    int bindRc_ = SQLITE_OK;
};

LONG StepDone(Stmt& s) {
    int rc = s.Step();
    return rc == SQLITE_DONE || rc == SQLITE_ROW ? LONG(ERROR_SUCCESS) : FromSqlite(rc);
}

std::mutex& CacheMutex() {
    static std::mutex mu;
    return mu;
}

std::map<StoreId, std::shared_ptr<Store>>& Cache() {
    static auto* cache = new std::map<StoreId, std::shared_ptr<Store>>();
    return *cache;
}

void AtForkPrepare() {
    CacheMutex().lock();
}
void AtForkParent() {
    CacheMutex().unlock();
}
void AtForkChild() {
    CacheMutex().unlock();
    Store::AbandonAll();
}

std::string UserFolderName(uid_t uid) {
    passwd pw{};
    passwd* result = nullptr;
    char buf[4096];
    if (getpwuid_r(uid, &pw, buf, sizeof buf, &result) == 0 && result && result->pw_name &&
        result->pw_name[0] && !std::strchr(result->pw_name, '/') &&
        std::strcmp(result->pw_name, ".") != 0 && std::strcmp(result->pw_name, "..") != 0)
        return result->pw_name;
    return "uid" + std::to_string(uid);
}

bool CanWrite(const std::string& path) {
    return faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0;
}

// Creates a folder with an exact mode (the umask would narrow it). False when it neither exists
// nor could be made.
bool MakeDir(const std::string& dir, mode_t mode) {
    if (mkdir(dir.c_str(), mode) == 0) {
        chmod(dir.c_str(), mode);
        return true;
    }
    return errno == EEXIST;
}

// A user's own folder and file must belong to that user and be closed to others: a folder that
// someone else made in the shared Users folder is not trusted with the user's settings.
bool OwnedPrivately(const std::string& path, uid_t uid, bool dir) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0)
        return false;
    if (dir ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode))
        return false;
    return st.st_uid == uid && (st.st_mode & 022) == 0;
}

// The user's own folders named "<login>.XXXXXX", the first made first (the name breaks a tie).
std::vector<std::string> OwnFolders(const std::string& users, const std::string& name, uid_t uid) {
    std::vector<std::pair<std::pair<std::int64_t, std::string>, std::string>> found;
    if (DIR* d = opendir(users.c_str())) {
        const std::string prefix = name + ".";
        while (dirent* e = readdir(d)) {
            const std::string entry = e->d_name;
            const std::string path = users + "/" + entry;
            if (entry.size() <= prefix.size() || entry.compare(0, prefix.size(), prefix) != 0 ||
                !OwnedPrivately(path, uid, true))
                continue;
            // When it was made (not changed: files made inside change that); the name alone
            // where the file system does not keep it.
            struct statx sx {};
            std::int64_t born = 0;
            if (statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME, &sx) == 0 &&
                (sx.stx_mask & STATX_BTIME))
                born = std::int64_t(sx.stx_btime.tv_sec) * 1000000000 + sx.stx_btime.tv_nsec;
            found.push_back({{born, entry}, path});
        }
        closedir(d);
    }
    std::sort(found.begin(), found.end());
    std::vector<std::string> out;
    for (auto& f : found)
        out.push_back(f.second);
    return out;
}

// The user's profile folder in the shared Users folder. A folder of the user's login name that
// someone else made first is never used, and never stands in the way: the user's folder is then
// one made under a name nobody can know in advance, found again by its owner and mode.
LONG ProfileFolder(const std::string& users, uid_t uid, std::string& out) {
    const std::string name = UserFolderName(uid);
    const std::string primary = users + "/" + name;
    if (MakeDir(primary, kUserDirMode) && OwnedPrivately(primary, uid, true)) {
        out = primary;
        return ERROR_SUCCESS;
    }
    std::vector<std::string> own = OwnFolders(users, name, uid);
    if (!own.empty()) {
        out = own.front();
        return ERROR_SUCCESS;
    }
    std::string made = primary + ".XXXXXX";
    if (!mkdtemp(made.data()))
        return ERROR_ACCESS_DENIED;
    chmod(made.c_str(), kUserDirMode);
    // Two processes of the user may have made one each at once: both keep the first made.
    own = OwnFolders(users, name, uid);
    if (own.empty())
        return ERROR_ACCESS_DENIED;
    if (own.front() != made)
        rmdir(made.c_str());
    out = own.front();
    return ERROR_SUCCESS;
}

}  // namespace

bool StoreId::operator<(const StoreId& o) const {
    return std::tie(root, hive, uid) < std::tie(o.root, o.hive, o.uid);
}

struct Store::Statements {
    sqlite3_stmt* findChild = nullptr;
    sqlite3_stmt* keyExists = nullptr;
    sqlite3_stmt* insertKey = nullptr;
    sqlite3_stmt* touch = nullptr;
    sqlite3_stmt* queryValue = nullptr;
    sqlite3_stmt* setValue = nullptr;
    sqlite3_stmt* deleteValue = nullptr;
    sqlite3_stmt* hasChild = nullptr;
    sqlite3_stmt* deleteValuesOf = nullptr;
    sqlite3_stmt* deleteKeyRow = nullptr;
    sqlite3_stmt* deleteTreeValues = nullptr;
    sqlite3_stmt* deleteTreeKeys = nullptr;
    sqlite3_stmt* parentOf = nullptr;
    sqlite3_stmt* enumKey = nullptr;
    sqlite3_stmt* enumKeyAfter = nullptr;
    sqlite3_stmt* enumKeyBefore = nullptr;
    sqlite3_stmt* enumKeyAt = nullptr;
    sqlite3_stmt* enumValue = nullptr;
    sqlite3_stmt* enumValueAfter = nullptr;
    sqlite3_stmt* enumValueBefore = nullptr;
    sqlite3_stmt* info = nullptr;
    sqlite3_stmt* begin = nullptr;
    sqlite3_stmt* beginImmediate = nullptr;
    sqlite3_stmt* commit = nullptr;
    sqlite3_stmt* rollback = nullptr;

    void Finalize() {
        for (sqlite3_stmt* s : {findChild,      keyExists,    insertKey,        touch,
                                queryValue,     setValue,     deleteValue,      hasChild,
                                deleteValuesOf, deleteKeyRow, deleteTreeValues, deleteTreeKeys,
                                parentOf,       enumKey,      enumKeyAfter,     enumKeyBefore,
                                enumKeyAt,      enumValue,    enumValueAfter,   enumValueBefore,
                                info,           begin,        beginImmediate,   commit,
                                rollback})
            sqlite3_finalize(s);
    }
};

void Store::SetBeforeCommitHook(void (*hook)()) {
    g_beforeCommit = hook;
}

void Store::OpenThrough(const char* vfs) {
    g_vfsName = vfs;
}

void Store::CloseAll() {
    std::lock_guard lock(CacheMutex());
    Cache().clear();
}

void Store::AbandonAll() {
    auto& cache = Cache();
    for (auto& [id, store] : cache)
        store->abandoned_ = true;
    cache.clear();
}

Store::~Store() {
    if (abandoned_) {
        // The connection belongs to the parent process: leave it untouched.
        (void)st_.release();
        return;
    }
    if (st_)
        st_->Finalize();
    if (db_)
        sqlite3_close_v2(db_);
}

LONG Store::Get(const StoreId& id, std::shared_ptr<Store>& out) {
    static std::once_flag atfork;
    std::call_once(atfork, [] { pthread_atfork(AtForkPrepare, AtForkParent, AtForkChild); });

    std::lock_guard lock(CacheMutex());
    auto& cache = Cache();
    auto it = cache.find(id);
    if (it != cache.end() && it->second->ready_) {
        out = it->second;
        return ERROR_SUCCESS;
    }
    // Not opened yet, or an empty hive that this process could not create: look again.
    std::shared_ptr<Store> store(new Store());
    LONG rc = store->Open(id);
    if (rc != ERROR_SUCCESS)
        return rc;
    cache[id] = store;
    out = store;
    return ERROR_SUCCESS;
}

LONG Store::Open(const StoreId& id) {
    namespace fs = std::filesystem;
    const fs::path root(id.root);
    std::string dir;
    mode_t fileMode;
    std::error_code ec;
    if (id.hive == Hive::LocalMachine) {
        dir = (root / "registry").string();
        path_ = dir + "/HKLM.db";
        fileMode = kMachineFileMode;
        fs::create_directories(root, ec);
        MakeDir(dir, kMachineDirMode);
    } else {
        const fs::path users = root / "drive_c" / "Users";
        fileMode = kUserFileMode;
        if (!fs::exists(users, ec)) {
            fs::create_directories(users.parent_path(), ec);
            MakeDir(users.string(), kUsersDirMode);
        }
        if (LONG r = ProfileFolder(users.string(), id.uid, dir); r != ERROR_SUCCESS)
            return r;
        path_ = dir + "/NTUSER.db";
    }

    int fd = open(path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, fileMode);
    if (fd >= 0) {
        fchmod(fd, fileMode);
        close(fd);
    }
    struct stat st {};
    if (lstat(path_.c_str(), &st) != 0)
        return ERROR_SUCCESS;  // an empty hive nobody here may create
    if (!S_ISREG(st.st_mode))
        return ERROR_ACCESS_DENIED;
    if (id.hive == Hive::CurrentUser && !OwnedPrivately(path_, id.uid, false))
        return ERROR_ACCESS_DENIED;

    // Writing needs the file and, for the log and its index, the folder.
    writable_ = CanWrite(path_) && CanWrite(dir);
    int flags = (writable_ ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY) | SQLITE_OPEN_NOMUTEX |
                SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_EXRESCODE;
    int rc = sqlite3_open_v2(path_.c_str(), &db_, flags, g_vfsName ? g_vfsName : RegistryVfsName());
    if (rc != SQLITE_OK)
        return FromSqlite(rc);
    if (sqlite3_db_readonly(db_, "main") == 1)
        writable_ = false;
    sqlite3_busy_timeout(db_, kBusyTimeoutMs);
    sqlite3_progress_handler(db_, kProgressPeriod, OnProgress, nullptr);
    sqlite3_db_config(db_, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_db_config(db_, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    // Finds a damaged page when it is read rather than while a change is being made.
    Exec("PRAGMA cell_size_check=ON");
    // A write-ahead log: readers never hold a writer back (the writers' own locks are in a file
    // readers cannot open), and a commit is in the file system at once, so it survives the
    // crash of any process; RegFlushKey syncs it to the disk. The log and its index stay when
    // the last writer closes, so that users who may not write the folder can still read.
    if (writable_) {
        int persist = 1;
        sqlite3_file_control(db_, "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
        std::string mode;
        sqlite3_stmt* s = nullptr;
        t_progressTicks = 0;
        int r = sqlite3_prepare_v2(db_, "PRAGMA journal_mode=WAL", -1, &s, nullptr);
        if (r == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW && sqlite3_column_text(s, 0))
            mode = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
        r = sqlite3_finalize(s);
        if (r != SQLITE_OK && r != SQLITE_BUSY)
            return FromSqlite(r);
        // A file of an older layout that is in use stays on its rollback journal until a
        // writer finds it free.
        LONG e = Exec(mode == "wal" ? "PRAGMA synchronous=NORMAL" : "PRAGMA synchronous=FULL");
        if (e != ERROR_SUCCESS)
            return e;
    }

    int version = 0;
    auto readVersion = [&]() -> LONG {
        sqlite3_stmt* s = nullptr;
        int r = sqlite3_prepare_v2(db_, "PRAGMA user_version", -1, &s, nullptr);
        if (r == SQLITE_OK) {
            t_progressTicks = 0;
            r = sqlite3_step(s);
            if (r == SQLITE_ROW) {
                version = sqlite3_column_int(s, 0);
                r = SQLITE_OK;
            }
        }
        sqlite3_finalize(s);
        return FromSqlite(r);
    };
    if (writable_) {
        LONG r = Exec("BEGIN IMMEDIATE");
        if (r != ERROR_SUCCESS)
            return r;
        r = readVersion();
        if (r == ERROR_SUCCESS && version == 0) {
            std::string sql =
                "CREATE TABLE keys(id INTEGER PRIMARY KEY AUTOINCREMENT, parent INTEGER NOT NULL,"
                " name BLOB NOT NULL, fold BLOB NOT NULL, class BLOB NOT NULL, written INTEGER NOT "
                "NULL,"
                " UNIQUE(parent, fold));"
                "CREATE TABLE vals(id INTEGER PRIMARY KEY AUTOINCREMENT, key INTEGER NOT NULL,"
                " name BLOB NOT NULL, fold BLOB NOT NULL, type INTEGER NOT NULL, data BLOB NOT "
                "NULL,"
                " UNIQUE(key, fold));"
                "INSERT INTO keys(id, parent, name, fold, class, written) VALUES(1, 0, x'', x'', "
                "x'', " +
                std::to_string(NowFileTime()) +
                ");PRAGMA user_version=" + std::to_string(kSchemaVersion) + ";";
            r = Exec(sql.c_str());
            version = kSchemaVersion;
        }
        // Enumeration by index and the key's summary look these up instead of scanning. The
        // longest data is read from the rows: an index of it would cost every changed value a
        // page more.
        if (r == ERROR_SUCCESS && version == kSchemaVersion)
            r = Exec(
                "CREATE INDEX IF NOT EXISTS vals_order ON vals(key, id);"
                "CREATE INDEX IF NOT EXISTS keys_name_len ON keys(parent, length(name));"
                "CREATE INDEX IF NOT EXISTS keys_class_len ON keys(parent, length(class));"
                "CREATE INDEX IF NOT EXISTS vals_name_len ON vals(key, length(name));");
        if (r == ERROR_SUCCESS)
            r = Exec("COMMIT");
        if (r != ERROR_SUCCESS) {
            Exec("ROLLBACK");
            return r;
        }
    } else {
        LONG r = readVersion();
        for (int i = 0; r == ERROR_BUSY && i < kReaderTries; ++i) {
            usleep(kReaderWaitUs);  // as Read() waits for the log's index
            r = readVersion();
        }
        if (r != ERROR_SUCCESS)
            return r;
        if (version == 0)
            return ERROR_SUCCESS;  // created but not yet set up: an empty hive
    }
    if (version != kSchemaVersion)
        return kErrorBadDb;  // written by a newer layout: leave it alone
    LONG r = Prepare();
    if (r != ERROR_SUCCESS)
        return r;
    ready_ = true;
    return ERROR_SUCCESS;
}

LONG Store::Exec(const char* sql) {
    t_progressTicks = 0;
    return FromSqlite(sqlite3_exec(db_, sql, nullptr, nullptr, nullptr));
}

LONG Store::Prepare() {
    st_ = std::make_unique<Statements>();
    struct Item {
        sqlite3_stmt** s;
        const char* sql;
    };
    const Item items[] = {
        {&st_->findChild, "SELECT id FROM keys WHERE parent=?1 AND fold=?2"},
        {&st_->keyExists, "SELECT 1 FROM keys WHERE id=?1"},
        {&st_->insertKey,
         "INSERT INTO keys(parent, name, fold, class, written) VALUES(?1, ?2, ?3, ?4, ?5)"},
        {&st_->touch, "UPDATE keys SET written=?2 WHERE id=?1"},
        {&st_->queryValue,
         "SELECT v.type, v.data FROM keys k LEFT JOIN vals v ON v.key=k.id AND v.fold=?2 WHERE "
         "k.id=?1"},
        {&st_->setValue,
         "INSERT INTO vals(key, name, fold, type, data) VALUES(?1, ?2, ?3, ?4, ?5)"
         " ON CONFLICT(key, fold) DO UPDATE SET type=excluded.type, data=excluded.data"},
        {&st_->deleteValue, "DELETE FROM vals WHERE key=?1 AND fold=?2"},
        {&st_->hasChild, "SELECT 1 FROM keys WHERE parent=?1 LIMIT 1"},
        {&st_->deleteValuesOf, "DELETE FROM vals WHERE key=?1"},
        {&st_->deleteKeyRow, "DELETE FROM keys WHERE id=?1"},
        {&st_->deleteTreeValues,
         "WITH RECURSIVE t(id) AS (SELECT id FROM keys WHERE parent=?1"
         " UNION SELECT k.id FROM keys k JOIN t ON k.parent=t.id)"
         " DELETE FROM vals WHERE key IN t"},
        {&st_->deleteTreeKeys,
         "WITH RECURSIVE t(id) AS (SELECT id FROM keys WHERE parent=?1"
         " UNION SELECT k.id FROM keys k JOIN t ON k.parent=t.id)"
         " DELETE FROM keys WHERE id IN t"},
        {&st_->parentOf, "SELECT parent FROM keys WHERE id=?1"},
        // By index: from the start, or one step from where the last call stopped.
        {&st_->enumKey,
         "SELECT name, class, written, fold FROM keys WHERE parent=?1 ORDER BY fold LIMIT 1 "
         "OFFSET ?2"},
        {&st_->enumKeyAfter,
         "SELECT name, class, written, fold FROM keys WHERE parent=?1 AND fold>?2 ORDER BY fold "
         "LIMIT 1"},
        {&st_->enumKeyBefore,
         "SELECT name, class, written, fold FROM keys WHERE parent=?1 AND fold<?2 ORDER BY fold "
         "DESC LIMIT 1"},
        {&st_->enumKeyAt,
         "SELECT name, class, written, fold FROM keys WHERE parent=?1 AND fold>=?2 ORDER BY fold "
         "LIMIT 1"},
        {&st_->enumValue,
         "SELECT name, type, data, id FROM vals WHERE key=?1 ORDER BY id LIMIT 1 OFFSET ?2"},
        {&st_->enumValueAfter,
         "SELECT name, type, data, id FROM vals WHERE key=?1 AND id>?2 ORDER BY id LIMIT 1"},
        {&st_->enumValueBefore,
         "SELECT name, type, data, id FROM vals WHERE key=?1 AND id<?2 ORDER BY id DESC LIMIT 1"},
        {&st_->info,
         "SELECT class, written,"
         " (SELECT count(*) FROM keys WHERE parent=?1),"
         " (SELECT max(length(name)) FROM keys WHERE parent=?1),"
         " (SELECT max(length(class)) FROM keys WHERE parent=?1),"
         " (SELECT count(*) FROM vals WHERE key=?1),"
         " (SELECT max(length(name)) FROM vals WHERE key=?1),"
         " (SELECT max(length(data)) FROM vals WHERE key=?1)"
         " FROM keys WHERE id=?1"},
        {&st_->begin, "BEGIN"},
        {&st_->beginImmediate, "BEGIN IMMEDIATE"},
        {&st_->commit, "COMMIT"},
        {&st_->rollback, "ROLLBACK"},
    };
    for (const Item& item : items) {
        int rc = sqlite3_prepare_v3(db_, item.sql, -1, SQLITE_PREPARE_PERSISTENT, item.s, nullptr);
        if (rc != SQLITE_OK)
            return FromSqlite(rc) == ERROR_BUSY ? ERROR_BUSY : kErrorBadDb;
    }
    return ERROR_SUCCESS;
}

LONG Store::Begin(bool write) {
    Stmt s(write ? st_->beginImmediate : st_->begin);
    return StepDone(s);
}

LONG Store::Commit() {
    Stmt s(st_->commit);
    return StepDone(s);
}

void Store::Rollback() {
    if (sqlite3_get_autocommit(db_))
        return;
    Stmt s(st_->rollback);
    s.Step();
}

template <class F>
LONG Store::Read(F&& body) {
    LONG rc = ReadOnce(body);
    for (int i = 0; rc == ERROR_BUSY && !writable_ && i < kReaderTries; ++i) {
        usleep(kReaderWaitUs);
        rc = ReadOnce(body);
    }
    return rc;
}

template <class F>
LONG Store::ReadOnce(F&& body) {
    LONG rc = Begin(false);
    if (rc != ERROR_SUCCESS)
        return rc;
    rc = body();
    if (rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND || rc == ERROR_NO_MORE_ITEMS ||
        rc == ERROR_KEY_DELETED) {
        LONG c = Commit();
        if (c != ERROR_SUCCESS) {
            Rollback();
            return c;
        }
        return rc;
    }
    Rollback();
    return rc;
}

template <class F>
LONG Store::Write(F&& body) {
    if (!writable_)
        return ERROR_ACCESS_DENIED;
    LONG rc = Begin(true);
    if (rc != ERROR_SUCCESS)
        return rc;
    rc = body();
    if (rc != ERROR_SUCCESS) {
        Rollback();
        return rc;
    }
    if (g_beforeCommit)
        g_beforeCommit();
    rc = Commit();
    if (rc != ERROR_SUCCESS)
        Rollback();
    return rc;
}

LONG Store::FindChild(KeyId parent, const std::u16string& name, KeyId& out) {
    Stmt s(st_->findChild);
    s.Int(1, parent).Blob(2, FoldBytes(name));
    int rc = s.Step();
    if (rc == SQLITE_ROW) {
        out = sqlite3_column_int64(s.get(), 0);
        return ERROR_SUCCESS;
    }
    return rc == SQLITE_DONE ? LONG(ERROR_FILE_NOT_FOUND) : FromSqlite(rc);
}

LONG Store::KeyExists(KeyId key) {
    Stmt s(st_->keyExists);
    s.Int(1, key);
    int rc = s.Step();
    if (rc == SQLITE_ROW)
        return ERROR_SUCCESS;
    return rc == SQLITE_DONE ? LONG(ERROR_KEY_DELETED) : FromSqlite(rc);
}

LONG Store::Touch(KeyId key, std::int64_t now) {
    Stmt s(st_->touch);
    s.Int(1, key).Int(2, now);
    return StepDone(s);
}

LONG Store::OpenPath(KeyId base, const std::vector<std::u16string>& names, KeyId& out) {
    std::lock_guard lock(mu_);
    if (!ready_) {
        // An empty hive has its root and nothing else.
        if (base != kRootKey || !names.empty())
            return ERROR_FILE_NOT_FOUND;
        out = kRootKey;
        return ERROR_SUCCESS;
    }
    return Read([&]() -> LONG {
        LONG rc = KeyExists(base);
        if (rc != ERROR_SUCCESS)
            return rc;
        KeyId cur = base;
        for (const auto& name : names) {
            rc = FindChild(cur, name, cur);
            if (rc != ERROR_SUCCESS)
                return rc;
        }
        out = cur;
        return ERROR_SUCCESS;
    });
}

LONG Store::CreatePath(KeyId base, const std::vector<std::u16string>& names,
                       const std::u16string& keyClass, KeyId& out, bool& created) {
    std::lock_guard lock(mu_);
    if (!ready_)
        return ERROR_ACCESS_DENIED;
    // Opening what exists needs no right to write.
    KeyId found = 0;
    LONG rc = Read([&]() -> LONG {
        LONG r = KeyExists(base);
        if (r != ERROR_SUCCESS)
            return r;
        KeyId cur = base;
        for (const auto& name : names) {
            r = FindChild(cur, name, cur);
            if (r != ERROR_SUCCESS)
                return r;
        }
        found = cur;
        return ERROR_SUCCESS;
    });
    if (rc == ERROR_SUCCESS) {
        out = found;
        created = false;
        return ERROR_SUCCESS;
    }
    if (rc != ERROR_FILE_NOT_FOUND)
        return rc;
    if (!writable_)
        return ERROR_ACCESS_DENIED;
    created = false;
    return Write([&]() -> LONG {
        LONG r = KeyExists(base);
        if (r != ERROR_SUCCESS)
            return r;
        const std::int64_t now = NowFileTime();
        KeyId cur = base;
        for (std::size_t i = 0; i < names.size(); ++i) {
            KeyId next = 0;
            r = FindChild(cur, names[i], next);
            if (r == ERROR_FILE_NOT_FOUND) {
                Stmt s(st_->insertKey);
                s.Int(1, cur).Blob(2, NameBytes(names[i])).Blob(3, FoldBytes(names[i]));
                s.Blob(4, i + 1 == names.size() ? NameBytes(keyClass) : std::string()).Int(5, now);
                r = StepDone(s);
                if (r != ERROR_SUCCESS)
                    return r;
                next = sqlite3_last_insert_rowid(db_);
                if ((r = Touch(cur, now)) != ERROR_SUCCESS)
                    return r;
                created = i + 1 == names.size();
            } else if (r != ERROR_SUCCESS) {
                return r;
            }
            cur = next;
        }
        out = cur;
        return ERROR_SUCCESS;
    });
}

LONG Store::QueryValue(KeyId key, const std::u16string& name, DWORD& type, std::string& data) {
    std::lock_guard lock(mu_);
    if (!ready_)
        return ERROR_FILE_NOT_FOUND;
    // One statement: its own read transaction.
    auto once = [&]() -> LONG {
        Stmt s(st_->queryValue);
        s.Int(1, key).Blob(2, FoldBytes(name));
        int rc = s.Step();
        if (rc == SQLITE_DONE)
            return ERROR_KEY_DELETED;
        if (rc != SQLITE_ROW)
            return FromSqlite(rc);
        if (sqlite3_column_type(s.get(), 0) == SQLITE_NULL)
            return ERROR_FILE_NOT_FOUND;
        type = DWORD(sqlite3_column_int64(s.get(), 0));
        data = ColumnBytes(s.get(), 1);
        return ERROR_SUCCESS;
    };
    LONG rc = once();
    for (int i = 0; rc == ERROR_BUSY && !writable_ && i < kReaderTries; ++i) {
        usleep(kReaderWaitUs);  // as Read() waits for the log's index
        rc = once();
    }
    return rc;
}

LONG Store::SetValue(KeyId key, const std::u16string& name, DWORD type, const BYTE* data,
                     DWORD size) {
    std::lock_guard lock(mu_);
    if (!ready_)
        return ERROR_ACCESS_DENIED;
    return Write([&]() -> LONG {
        LONG r = KeyExists(key);
        if (r != ERROR_SUCCESS)
            return r;
        Stmt s(st_->setValue);
        s.Int(1, key)
            .Blob(2, NameBytes(name))
            .Blob(3, FoldBytes(name))
            .Int(4, type)
            .Blob(5, data, size);
        if ((r = StepDone(s)) != ERROR_SUCCESS)
            return r;
        return Touch(key, NowFileTime());
    });
}

LONG Store::DeleteValue(KeyId key, const std::u16string& name) {
    std::lock_guard lock(mu_);
    if (!ready_)
        return ERROR_ACCESS_DENIED;
    return Write([&]() -> LONG {
        LONG r = KeyExists(key);
        if (r != ERROR_SUCCESS)
            return r;
        Stmt s(st_->deleteValue);
        s.Int(1, key).Blob(2, FoldBytes(name));
        if ((r = StepDone(s)) != ERROR_SUCCESS)
            return r;
        if (sqlite3_changes(db_) == 0)
            return ERROR_FILE_NOT_FOUND;
        return Touch(key, NowFileTime());
    });
}

LONG Store::DeleteSubtree(KeyId key, bool includeSelf) {
    {
        Stmt s(st_->deleteTreeValues);
        s.Int(1, key);
        LONG r = StepDone(s);
        if (r != ERROR_SUCCESS)
            return r;
    }
    {
        Stmt s(st_->deleteTreeKeys);
        s.Int(1, key);
        LONG r = StepDone(s);
        if (r != ERROR_SUCCESS)
            return r;
    }
    Stmt v(st_->deleteValuesOf);
    v.Int(1, key);
    LONG r = StepDone(v);
    if (r != ERROR_SUCCESS || !includeSelf)
        return r;
    Stmt k(st_->deleteKeyRow);
    k.Int(1, key);
    return StepDone(k);
}

LONG Store::DeleteKey(KeyId base, const std::vector<std::u16string>& names, bool tree) {
    std::lock_guard lock(mu_);
    if (!ready_)
        return ERROR_FILE_NOT_FOUND;
    auto find = [&](KeyId& cur) -> LONG {
        LONG r = KeyExists(base);
        if (r != ERROR_SUCCESS)
            return r;
        cur = base;
        for (const auto& name : names)
            if ((r = FindChild(cur, name, cur)) != ERROR_SUCCESS)
                return r;
        return ERROR_SUCCESS;
    };
    if (!writable_) {
        // A missing key reads as missing; an existing one may not be deleted here.
        KeyId cur = 0;
        LONG r = Read([&] { return find(cur); });
        return r == ERROR_SUCCESS ? LONG(ERROR_ACCESS_DENIED) : r;
    }
    return Write([&]() -> LONG {
        KeyId cur = 0;
        LONG r = find(cur);
        if (r != ERROR_SUCCESS)
            return r;
        if (cur == kRootKey)
            return ERROR_ACCESS_DENIED;
        if (!tree) {
            Stmt s(st_->hasChild);
            s.Int(1, cur);
            int rc = s.Step();
            if (rc == SQLITE_ROW)
                return ERROR_ACCESS_DENIED;  // as Windows refuses it
            if (rc != SQLITE_DONE)
                return FromSqlite(rc);
        }
        KeyId parent = 0;
        {
            Stmt s(st_->parentOf);
            s.Int(1, cur);
            int rc = s.Step();
            if (rc != SQLITE_ROW)
                return FromSqlite(rc);
            parent = sqlite3_column_int64(s.get(), 0);
        }
        if ((r = DeleteSubtree(cur, true)) != ERROR_SUCCESS)
            return r;
        return Touch(parent, NowFileTime());
    });
}

LONG Store::DeleteContents(KeyId key) {
    std::lock_guard lock(mu_);
    if (!ready_)
        return key == kRootKey ? LONG(ERROR_SUCCESS) : LONG(ERROR_KEY_DELETED);
    if (!writable_)
        return ERROR_ACCESS_DENIED;
    return Write([&]() -> LONG {
        LONG r = KeyExists(key);
        if (r != ERROR_SUCCESS)
            return r;
        if ((r = DeleteSubtree(key, false)) != ERROR_SUCCESS)
            return r;
        return Touch(key, NowFileTime());
    });
}

std::uint64_t Store::DataVersion() {
    unsigned int v = 0;
    sqlite3_file_control(db_, "main", SQLITE_FCNTL_DATA_VERSION, &v);
    return v;
}

// The statement that reaches `index` fastest: one step from the cursor when it stands next to
// it, from the start otherwise.
Store::Cursor* Store::Near(std::vector<Cursor>& cursors, KeyId key, DWORD index,
                           std::uint64_t version, int& step) {
    step = 0;
    for (Cursor& c : cursors) {
        if (c.key != key || c.version != version)
            continue;
        if (index == c.index + 1)
            step = 1;
        else if (index + 1 == c.index)
            step = -1;
        else if (index != c.index)
            continue;
        return &c;
    }
    return nullptr;
}

void Store::Remember(std::vector<Cursor>& cursors, KeyId key, DWORD index, std::uint64_t version,
                     std::string pos) {
    constexpr std::size_t kCursors = 8;  // a walk down a tree keeps one per level
    Cursor* slot = nullptr;
    for (Cursor& c : cursors)
        if (c.key == key)
            slot = &c;
    if (!slot) {
        if (cursors.size() < kCursors)
            slot = &cursors.emplace_back();
        else
            slot = &cursors[nextCursor_++ % kCursors];
    }
    *slot = Cursor{key, index, version, std::move(pos)};
}

LONG Store::EnumKey(KeyId key, DWORD index, KeyEntry& out) {
    std::lock_guard lock(mu_);
    if (!ready_)
        return ERROR_NO_MORE_ITEMS;
    return Read([&]() -> LONG {
        LONG r = KeyExists(key);
        if (r != ERROR_SUCCESS)
            return r;
        const std::uint64_t version = DataVersion();
        int step = 0;
        Cursor* c = Near(keyCursors_, key, index, version, step);
        Stmt s(!c         ? st_->enumKey
               : step > 0 ? st_->enumKeyAfter
               : step < 0 ? st_->enumKeyBefore
                          : st_->enumKeyAt);
        if (!c)
            s.Int(1, key).Int(2, index);
        else
            s.Int(1, key).Blob(2, c->pos);
        int rc = s.Step();
        if (rc == SQLITE_DONE)
            return ERROR_NO_MORE_ITEMS;
        if (rc != SQLITE_ROW)
            return FromSqlite(rc);
        out.name = ColumnName(s.get(), 0);
        out.keyClass = ColumnName(s.get(), 1);
        out.written = sqlite3_column_int64(s.get(), 2);
        Remember(keyCursors_, key, index, version, ColumnBytes(s.get(), 3));
        return ERROR_SUCCESS;
    });
}

LONG Store::EnumValue(KeyId key, DWORD index, Value& out) {
    std::lock_guard lock(mu_);
    if (!ready_)
        return ERROR_NO_MORE_ITEMS;
    return Read([&]() -> LONG {
        LONG r = KeyExists(key);
        if (r != ERROR_SUCCESS)
            return r;
        const std::uint64_t version = DataVersion();
        int step = 0;
        Cursor* c = Near(valueCursors_, key, index, version, step);
        std::int64_t id = 0;
        if (c)
            std::memcpy(&id, c->pos.data(), sizeof id);
        Stmt s(!c ? st_->enumValue : step < 0 ? st_->enumValueBefore : st_->enumValueAfter);
        if (!c)
            s.Int(1, key).Int(2, index);
        else
            s.Int(1, key).Int(2, step == 0 ? id - 1 : id);
        int rc = s.Step();
        if (rc == SQLITE_DONE)
            return ERROR_NO_MORE_ITEMS;
        if (rc != SQLITE_ROW)
            return FromSqlite(rc);
        out.name = ColumnName(s.get(), 0);
        out.type = DWORD(sqlite3_column_int64(s.get(), 1));
        out.data = ColumnBytes(s.get(), 2);
        id = sqlite3_column_int64(s.get(), 3);
        Remember(valueCursors_, key, index, version,
                 std::string(reinterpret_cast<const char*>(&id), sizeof id));
        return ERROR_SUCCESS;
    });
}

LONG Store::Flush() {
    std::lock_guard lock(mu_);
    if (!ready_ || !writable_)
        return ERROR_SUCCESS;
    sqlite3_file* log = nullptr;
    if (sqlite3_file_control(db_, "main", SQLITE_FCNTL_JOURNAL_POINTER, &log) != SQLITE_OK ||
        !log || !log->pMethods)
        return ERROR_SUCCESS;  // no log open: every commit went to the file, synced
    return FromSqlite(log->pMethods->xSync(log, SQLITE_SYNC_FULL));
}

LONG Store::QueryInfo(KeyId key, KeyInfo& out) {
    std::lock_guard lock(mu_);
    out = KeyInfo{};
    if (!ready_)
        return ERROR_SUCCESS;
    return Read([&]() -> LONG {
        LONG r = KeyExists(key);
        if (r != ERROR_SUCCESS)
            return r;
        // Counting a key's entries takes time at many thousands: asked again with nothing
        // changed, the last answer stands.
        const std::uint64_t version = DataVersion();
        if (info_.key == key && info_.version == version) {
            out = info_.info;
            return ERROR_SUCCESS;
        }
        Stmt s(st_->info);
        s.Int(1, key);
        int rc = s.Step();
        if (rc == SQLITE_DONE)
            return ERROR_KEY_DELETED;
        if (rc != SQLITE_ROW)
            return FromSqlite(rc);
        auto col = [&](int i) { return DWORD(sqlite3_column_int64(s.get(), i)); };
        out.keyClass = ColumnName(s.get(), 0);
        out.written = sqlite3_column_int64(s.get(), 1);
        out.subKeys = col(2);
        out.maxSubKeyChars = col(3) / 2;
        out.maxClassChars = col(4) / 2;
        out.values = col(5);
        out.maxValueNameChars = col(6) / 2;
        out.maxValueBytes = col(7);
        info_ = {key, version, out};
        return ERROR_SUCCESS;
    });
}

}  // namespace corvix::registry::detail
