// The registry shared by several processes: concurrent writers, a writer killed mid-write, and
// users whose file rights decide what they may do.
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "fixture.h"
#include "store.h"
#include "vfs.h"

using namespace regtest;

namespace {

// Runs the registry from several processes over one root on disk and checks what each process
// sees: forked writers contend for the same key, writers die by SIGKILL in a file write or just
// before a commit, and readers run under unprivileged user ids. A child cannot pass a gtest
// failure to its parent, so it reports by exit code, or through InChild as a text that is empty on
// success. KillVfs wraps the registry's own SQLite layer and is installed only in a child that is
// meant to die. The parent then reads the hive through its own handles and compares.
constexpr int kNobody = 65534;
// Must differ from kNobody: the tests use it as the stranger who plants a folder for that user or
// tries to open that user's hive.
constexpr int kOtherUser = 65533;
// Lies in the machine hive, so root has to create it before a child that has given up its rights
// can open it.
const char16_t* const kSecrets = u"Software\\Tarsen\\KWX Series Q Card Printer\\Secrets";

std::string Str(LSTATUS rc) {
    return std::to_string(rc);
}

// The disposition is dropped, so success means created or already there. The writers that race for
// the same sub keys rely on that.
LSTATUS CreateKey(HKEY base, const char16_t* path, REGSAM sam, HKEY& out) {
    return RegCreateKeyExW(base, path, 0, nullptr, 0, sam, nullptr, &out, nullptr);
}

// Any failure gives an empty string, which looks the same as an empty value; pass rc where the two
// must be told apart. The buffer holds 8192 bytes, well above the 2054 of the longest value
// written here.
std::string ReadBytes(HKEY k, const char16_t* name, LSTATUS* rc = nullptr) {
    std::string data(8192, '\0');
    DWORD size = DWORD(data.size());
    LSTATUS r =
        RegQueryValueExW(k, name, nullptr, nullptr, reinterpret_cast<BYTE*>(data.data()), &size);
    if (rc)
        *rc = r;
    data.resize(r == ERROR_SUCCESS ? size : 0);
    return data;
}

// Stores the bytes as REG_BINARY, so the length is exactly that of the string and no terminator is
// counted.
LSTATUS WriteBytes(HKEY k, const char16_t* name, const std::string& data) {
    return RegSetValueExW(k, name, 0, REG_BINARY, reinterpret_cast<const BYTE*>(data.data()),
                          DWORD(data.size()));
}

using CrossProcess = RootTest;

// Each writer makes 120 values under names of its own, so the key must end with 240; an update
// lost between the processes shows as a missing name or a lower count.
TEST_F(CrossProcess, TwoWritersLoseNoUpdate) {
    constexpr int kWrites = 120;
    HKEY shared = nullptr;
    ASSERT_EQ(CreateKey(HKEY_LOCAL_MACHINE, u"Software\\Shared", KEY_ALL_ACCESS, shared),
              ERROR_SUCCESS);
    // The returned closure copies id, because it runs after this call has returned and possibly in
    // another process.
    auto writer = [&](int id) {
        return [id] {
            Checks c;
            // Stops at the first failure, so the report names the cause and not its consequences.
            for (int i = 0; i < kWrites && c.failed.empty(); ++i) {
                // Both make the same sub keys and each its own values in one key.
                std::u16string sub =
                    u"Software\\Shared\\Sub" + std::u16string(1, char16_t(u'0' + i % 10));
                HKEY k = nullptr;
                // Whichever writer comes second finds the key already made, and that must be a
                // success too.
                c.Rc(CreateKey(HKEY_LOCAL_MACHINE, sub.c_str(), KEY_ALL_ACCESS, k), ERROR_SUCCESS,
                     "create");
                RegCloseKey(k);
                HKEY s = nullptr;
                c.Rc(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Shared", 0, KEY_ALL_ACCESS, &s),
                     ERROR_SUCCESS, "open");
                // Names run from w1_0 to w1_119 for the first writer and from w2_0 to w2_119 for
                // the second, so neither overwrites the other.
                std::u16string name = u"w" + std::u16string(1, char16_t(u'0' + id)) + u"_";
                for (char ch : std::to_string(i))
                    name.push_back(char16_t(ch));
                // The last digit names the writer: i = 7 in writer 2 stores 72. A value that
                // landed under the wrong name is caught when the parent reads it back.
                c.Rc(SetDword(s, name.c_str(), DWORD(i * 10 + id)), ERROR_SUCCESS, "set");
                RegCloseKey(s);
            }
            return c.failed;
        };
    };
    // Both children start together and write at once.
    std::string r1, r2;
    // Forked by hand because InChild hands back its child's result and so waits for it; this
    // writer has to be running while the other one is.
    pid_t second = fork();
    ASSERT_GE(second, 0);
    if (second == 0) {
        std::string r = writer(2)();
        // _exit skips the exit handlers and buffered output inherited from the test program, which
        // belong to the parent.
        _exit(r.empty() ? 0 : 1);
    }
    // Blocks until the first writer is done; only then is the second one collected.
    r1 = InChild(writer(1));
    int status = 0;
    waitpid(second, &status, 0);
    EXPECT_EQ(r1, "");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    DWORD values = 0, subKeys = 0;
    ASSERT_EQ(RegQueryInfoKeyW(shared, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr,
                               &values, nullptr, nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
    // i % 10 gives the names Sub0 to Sub9, and both writers use the same ten.
    EXPECT_EQ(subKeys, 10u);
    EXPECT_EQ(values, DWORD(2 * kWrites));
    for (int id = 1; id <= 2; ++id)
        for (int i = 0; i < kWrites; ++i) {
            std::u16string name = u"w" + std::u16string(1, char16_t(u'0' + id)) + u"_";
            for (char ch : std::to_string(i))
                name.push_back(char16_t(ch));
            DWORD v = 0;
            ASSERT_EQ(GetDword(shared, name.c_str(), v), ERROR_SUCCESS) << id << " " << i;
            EXPECT_EQ(v, DWORD(i * 10 + id));
        }
    RegCloseKey(shared);
}

// Many writers at once, each a process of its own: each waits for
// the others' transactions, none fails, none is lost.
TEST_F(CrossProcess, ManyWritersWaitForEachOtherAndNeverFail) {
    // Eight writers with 60 rounds each must leave 480 values and 480 sub keys.
    constexpr int kWriters = 8;
    constexpr int kWrites = 60;
    HKEY shared = nullptr;
    ASSERT_EQ(CreateKey(HKEY_LOCAL_MACHINE, u"Software\\Busy", KEY_ALL_ACCESS, shared),
              ERROR_SUCCESS);
    std::vector<pid_t> pids;
    for (int id = 0; id < kWriters; ++id) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            HKEY k = nullptr;
            // Each child opens a handle of its own after the fork and does not use the inherited
            // one.
            if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Busy", 0, KEY_ALL_ACCESS, &k) !=
                ERROR_SUCCESS)
                _exit(100);
            for (int i = 0; i < kWrites; ++i) {
                // Writer 0 in round 12 uses wA12, for the value and for the sub key alike; the two
                // kinds of name do not collide.
                std::u16string name = u"w" + std::u16string(1, char16_t(u'A' + id));
                for (char ch : std::to_string(i))
                    name.push_back(char16_t(ch));
                LSTATUS rc = WriteBytes(k, name.c_str(), std::string(2048, char('a' + id)));
                HKEY sub = nullptr;
                // The key is created only after a successful set, so rc keeps the first error of
                // the round.
                if (rc == ERROR_SUCCESS)
                    rc = CreateKey(k, name.c_str(), KEY_READ, sub);
                RegCloseKey(sub);
                // An exit status has eight bits, so the error is cut to its low seven: 1450 leaves
                // as 42. An error whose low bits are all zero, such as 256, would look like
                // success and leaves as 101 instead.
                if (rc != ERROR_SUCCESS)
                    _exit(int(rc & 0x7F) ? int(rc & 0x7F) : 101);
            }
            _exit(0);
        }
        pids.push_back(pid);
    }
    std::vector<int> exits;
    // Waiting starts only when all the writers have been forked, so that they overlap.
    for (pid_t pid : pids) {
        int status = 0;
        waitpid(pid, &status, 0);
        // A writer ended by a signal counts as -1 and cannot pass for an exit with 0.
        exits.push_back(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    }
    EXPECT_EQ(exits, std::vector<int>(kWriters, 0)) << "an exit code is the low bits of an error";
    DWORD values = 0, subKeys = 0;
    ASSERT_EQ(RegQueryInfoKeyW(shared, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr,
                               &values, nullptr, nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(values, DWORD(kWriters * kWrites));
    EXPECT_EQ(subKeys, DWORD(kWriters * kWrites));
    RegCloseKey(shared);
}

// Every value written is a run of one letter, 2048 to 2054 bytes long. A read that mixed two
// writes would hold both letters or have a length out of that range.
TEST_F(CrossProcess, ReaderSeesWholeValuesOnly) {
    HKEY k = nullptr;
    ASSERT_EQ(CreateKey(HKEY_LOCAL_MACHINE, u"Software\\Printers\\Q", KEY_ALL_ACCESS, k),
              ERROR_SUCCESS);
    ASSERT_EQ(WriteBytes(k, u"Data", std::string(2048, 'A')), ERROR_SUCCESS);
    pid_t writer = fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        HKEY w = nullptr;
        // Opened with the right to set values alone, which is all that this child does.
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Printers\\Q", 0, KEY_SET_VALUE, &w) !=
            ERROR_SUCCESS)
            _exit(2);
        // Neighbouring writes differ in letter and in length: i = 3 writes 2051 bytes of B, i = 4
        // writes 2052 bytes of A.
        for (int i = 0; i < 200; ++i)
            if (WriteBytes(w, u"Data", std::string(2048 + i % 7, i % 2 ? 'B' : 'A')) !=
                ERROR_SUCCESS)
                _exit(3);
        _exit(0);
    }
    int bad = 0, reads = 0;
    // Reads go on while the writer runs, and to at least 50 if it ends early. The call that first
    // sees the child ended also reaps it; later calls return -1, not 0, so only the count then
    // keeps the loop going.
    for (int status = 0; waitpid(writer, &status, WNOHANG) == 0 || reads < 50; ++reads) {
        LSTATUS rc = 0;
        std::string v = ReadBytes(k, u"Data", &rc);
        // The length is tested before v[0] is used, so an empty result of a failed read is counted
        // as bad without being indexed.
        const bool whole = rc == ERROR_SUCCESS && v.size() >= 2048 && v.size() < 2055 &&
                           v.find_first_not_of(v[0]) == std::string::npos;
        if (!whole)
            ++bad;
        // Bounds the polling when the writer is very slow.
        if (reads > 100000)
            break;
    }
    int status = 0;
    // Returns at once with -1 if the loop has already reaped the child; it really waits only when
    // the loop ended at its limit.
    waitpid(writer, &status, 0);
    EXPECT_EQ(bad, 0) << "of " << reads << " reads";
    RegCloseKey(k);
}

// A VFS over the default one that kills the process in the middle of a write to the file kind
// it is armed for, as a crash or a kill -9 would.
struct KillVfs {
    // The layer that does the real work. Open hands this pointer on, not the wrapper, because
    // xOpen expects its own VFS object.
    static inline sqlite3_vfs* real = nullptr;
    // SQLite keeps the pointer it is given at registration, so the object must live as long as the
    // process.
    static inline sqlite3_vfs vfs{};
    static inline int armedFor = 0;  // SQLITE_OPEN_MAIN_DB or SQLITE_OPEN_WAL; 0: off

    // SQLite allocates szOsFile bytes for each open file. The wrapper takes the front of that
    // block and the real layer's file object follows directly, which is why base must stay the
    // first member: SQLite's pointer is cast straight to File.
    struct File {
        sqlite3_file base;
        // Zero for files that are neither the database nor the log, such as a journal, so these
        // never match an armed kind.
        int kind;
        // Valid only because Install asks for room for both objects. The size of File is a
        // multiple of its pointer alignment, so the object behind it is aligned as well.
        sqlite3_file* inner() { return reinterpret_cast<sqlite3_file*>(this + 1); }
    };
    static File* F(sqlite3_file* f) { return reinterpret_cast<File*>(f); }
    // One method table serves every file opened through the wrapper; what differs by file is kept
    // in File.
    static inline sqlite3_io_methods io{};

    // Passes writes through until one hits the armed kind. Then the first half goes to the file
    // and the process dies: of 4096 bytes, 2048 arrive.
    static int Write(sqlite3_file* f, const void* p, int n, sqlite3_int64 off) {
        File* file = F(f);
        if (armedFor && file->kind == armedFor) {
            file->inner()->pMethods->xWrite(file->inner(), p, n / 2, off);  // a torn write
            // SIGKILL cannot be caught, so no rollback, unlock or destructor runs. The written
            // half stays in the file for other processes to find, and the kernel drops the dead
            // process's locks.
            raise(SIGKILL);
        }
        return file->inner()->pMethods->xWrite(file->inner(), p, n, off);
    }
    static int Open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags,
                    int* outFlags) {
        File* file = F(f);
        // Keeps just the two flags that armedFor can name, so that Write can compare with a plain
        // equality.
        file->kind = flags & (SQLITE_OPEN_MAIN_DB | SQLITE_OPEN_WAL);
        int rc = real->xOpen(real, name, file->inner(), flags, outFlags);
        // SQLite calls xClose after a failed open whenever pMethods is set. The wrapper therefore
        // shows its table only if the real layer has set one, and otherwise stays null.
        file->base.pMethods = file->inner()->pMethods ? &io : nullptr;
        return rc;
    }
    // Over the registry's own layer; the hives of this process are opened through it.
    static void Install() {
        real = sqlite3_vfs_find(corvix::registry::detail::RegistryVfsName());
        // The copy keeps the real layer's other functions and its private data, so only opening a
        // file behaves differently.
        vfs = *real;
        // The link belongs to SQLite's own list of layers and must not be carried over with the
        // copy.
        vfs.pNext = nullptr;
        // Room for the wrapper and the real file object behind it; with less, inner() would point
        // past the allocation.
        vfs.szOsFile = int(sizeof(File)) + real->szOsFile;
        vfs.zName = "killvfs";
        vfs.xOpen = Open;
        // Version 2 adds the shared-memory methods that log mode needs. Version 3 would promise
        // xFetch and xUnfetch too, which this table does not fill.
        io.iVersion = 2;
        // This and the other forwarders must pass inner() and not f, since the real layer casts
        // the pointer to its own file type.
        io.xShmMap = [](sqlite3_file* f, int r, int sz, int ext, void volatile** pp) {
            return F(f)->inner()->pMethods->xShmMap(F(f)->inner(), r, sz, ext, pp);
        };
        io.xShmLock = [](sqlite3_file* f, int o, int n, int fl) {
            return F(f)->inner()->pMethods->xShmLock(F(f)->inner(), o, n, fl);
        };
        io.xShmBarrier = [](sqlite3_file* f) {
            F(f)->inner()->pMethods->xShmBarrier(F(f)->inner());
        };
        io.xShmUnmap = [](sqlite3_file* f, int d) {
            return F(f)->inner()->pMethods->xShmUnmap(F(f)->inner(), d);
        };
        // Closes the real file only; the memory of both objects belongs to SQLite.
        io.xClose = [](sqlite3_file* f) { return F(f)->inner()->pMethods->xClose(F(f)->inner()); };
        io.xRead = [](sqlite3_file* f, void* p, int n, sqlite3_int64 o) {
            return F(f)->inner()->pMethods->xRead(F(f)->inner(), p, n, o);
        };
        // The one entry that does more than forward.
        io.xWrite = Write;
        io.xTruncate = [](sqlite3_file* f, sqlite3_int64 s) {
            return F(f)->inner()->pMethods->xTruncate(F(f)->inner(), s);
        };
        io.xSync = [](sqlite3_file* f, int fl) {
            return F(f)->inner()->pMethods->xSync(F(f)->inner(), fl);
        };
        io.xFileSize = [](sqlite3_file* f, sqlite3_int64* s) {
            return F(f)->inner()->pMethods->xFileSize(F(f)->inner(), s);
        };
        io.xLock = [](sqlite3_file* f, int l) {
            return F(f)->inner()->pMethods->xLock(F(f)->inner(), l);
        };
        io.xUnlock = [](sqlite3_file* f, int l) {
            return F(f)->inner()->pMethods->xUnlock(F(f)->inner(), l);
        };
        io.xCheckReservedLock = [](sqlite3_file* f, int* r) {
            return F(f)->inner()->pMethods->xCheckReservedLock(F(f)->inner(), r);
        };
        io.xFileControl = [](sqlite3_file* f, int op, void* a) {
            return F(f)->inner()->pMethods->xFileControl(F(f)->inner(), op, a);
        };
        io.xSectorSize = [](sqlite3_file* f) {
            return F(f)->inner()->pMethods->xSectorSize(F(f)->inner());
        };
        io.xDeviceCharacteristics = [](sqlite3_file* f) {
            return F(f)->inner()->pMethods->xDeviceCharacteristics(F(f)->inner());
        };
        // Registered as a non-default layer, so only hives opened by this name go through it.
        sqlite3_vfs_register(&vfs, 0);
        corvix::registry::detail::Store::OpenThrough(vfs.zName);
    }
};

// Never returns to the store, so a transaction open at that moment is not committed by this
// process.
void KillSelf() {
    raise(SIGKILL);
}

// In the first two cases the child dies in its first transaction, so the old Data stays and NewKey
// does not exist. In the third it dies while the log is copied back, after its commits, so both
// changes must be there.
TEST_F(CrossProcess, KilledWriterLeavesThePreviousValue) {
    struct Case {
        const char* label;
        int armedFor;  // 0: killed just before the commit
    };
    const Case cases[] = {
        {"before the commit", 0},
        {"while writing the log", SQLITE_OPEN_WAL},
        // The database file is written only when the log is copied back into it, after
        // the commits: those stay.
        {"while writing the database", SQLITE_OPEN_MAIN_DB},
    };
    const std::string before(2048, 'o');
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        HKEY k = nullptr;
        ASSERT_EQ(CreateKey(HKEY_LOCAL_MACHINE, u"Software\\Tarsen\\KWX Series Q Card Printer",
                            KEY_ALL_ACCESS, k),
                  ERROR_SUCCESS);
        // Committed by the parent before the fork: this is the state that the first two cases must
        // fall back to.
        ASSERT_EQ(WriteBytes(k, u"Data", before), ERROR_SUCCESS);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // Installed after the fork, in the child alone; the parent keeps the plain layer and
            // can look at the hive afterwards.
            KillVfs::Install();
            HKEY w = nullptr;
            if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Tarsen\\KWX Series Q Card Printer", 0,
                              KEY_ALL_ACCESS, &w) != ERROR_SUCCESS)
                _exit(2);
            // Armed only once the key is open, so a write made while opening does not set it off.
            if (c.armedFor)
                KillVfs::armedFor = c.armedFor;
            else
                corvix::registry::detail::Store::SetBeforeCommitHook(KillSelf);
            HKEY sub = nullptr;
            CreateKey(w, u"NewKey", KEY_ALL_ACCESS, sub);  // dies in here
            // Bounded, so that if the kill never comes the child exits with 0 and the parent's
            // signal check fails.
            for (int i = 0; i < 100000; ++i)               // or when the log is copied back
                WriteBytes(w, u"Data", std::string(2048, 'n'));
            _exit(0);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        // Had the child ended in another way, the comparisons below would prove nothing, so the
        // test stops here.
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

        const bool committed = c.armedFor == SQLITE_OPEN_MAIN_DB;
        LSTATUS rc = 0;
        EXPECT_EQ(ReadBytes(k, u"Data", &rc), committed ? std::string(2048, 'n') : before);
        EXPECT_EQ(rc, ERROR_SUCCESS);
        HKEY probe = nullptr;
        // A second witness beside Data: the key must be there or missing in step with the value.
        EXPECT_EQ(RegOpenKeyExW(k, u"NewKey", 0, KEY_READ, &probe),
                  committed ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND);
        RegCloseKey(probe);
        // The hive stays usable, and from another process too.
        EXPECT_EQ(WriteBytes(k, u"After", "x"), ERROR_SUCCESS);
        // Reads in a fresh process what the parent has just written, so the check does not rest on
        // state kept in the parent's memory.
        EXPECT_EQ(InChild([] {
                      HKEY r = nullptr;
                      LSTATUS e = RegOpenKeyExW(HKEY_LOCAL_MACHINE,
                                                u"Software\\Tarsen\\KWX Series Q Card Printer", 0,
                                                KEY_READ, &r);
                      if (e != ERROR_SUCCESS)
                          return "open " + Str(e);
                      return ReadBytes(r, u"After") == "x" ? std::string()
                                                           : std::string("value lost");
                  }),
                  "");
        // Clears NewKey and Data, so the next case does not find the outcome of this one.
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"Software\\Tarsen");
        RegCloseKey(k);
    }
}

// A writer killed mid-commit leaves a torn end of the log, which readers skip: a reader who may
// not write the folder reads the last whole commit at once, and never half-written data.
TEST_F(CrossProcess, ReaderWithoutWriteRightsReadsAfterAKilledWriter) {
    const char16_t* path = u"Software\\Tarsen\\KWX Series Q Card Printer";
    HKEY k = nullptr;
    ASSERT_EQ(CreateKey(HKEY_LOCAL_MACHINE, path, KEY_ALL_ACCESS, k), ERROR_SUCCESS);
    // This is the last whole commit, the one that the reader has to find.
    ASSERT_EQ(SetDword(k, u"DebugLevel", 8), ERROR_SUCCESS);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        KillVfs::Install();
        // Armed at once, so the set below dies at its first write to the log and its value is
        // never committed.
        KillVfs::armedFor = SQLITE_OPEN_WAL;
        SetDword(HKEY_LOCAL_MACHINE, u"Killed", 1);
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
    // Gives the first failure as text. Killed must be reported as missing: success here would mean
    // that the torn commit was taken for a whole one.
    auto readAsNobody = [&] {
        return InChild(
            [&] {
                HKEY r = nullptr;
                LSTATUS rc = RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &r);
                if (rc != ERROR_SUCCESS)
                    return "open " + Str(rc);
                DWORD v = 0;
                rc = GetDword(r, u"DebugLevel", v);
                if (rc != ERROR_SUCCESS)
                    return "read " + Str(rc);
                rc = GetDword(HKEY_LOCAL_MACHINE, u"Killed", v);
                if (rc != ERROR_FILE_NOT_FOUND)
                    return "torn commit read: " + Str(rc);
                return std::string();
            },
            kNobody);
    };
    EXPECT_EQ(readAsNobody(), "");
    // With no writer open at all, too.
    RegCloseKey(k);
    // Now the parent has let go of the files too, and the unprivileged child has to open them with
    // no other process's help.
    corvix::registry::detail::Store::CloseAll();
    EXPECT_EQ(readAsNobody(), "");
}

// A user who may only read goes on reading while writers open the hive afresh (each first
// writer rebuilds the log's index) and write.
TEST_F(CrossProcess, ReaderReadsWhileWritersComeAndGo) {
    HKEY k = nullptr;
    ASSERT_EQ(CreateKey(HKEY_LOCAL_MACHINE, kSecrets, KEY_ALL_ACCESS, k), ERROR_SUCCESS);
    // The level starts at 1 and only grows, to 39, so the reader may treat anything below 1 as a
    // bad read.
    ASSERT_EQ(SetDword(k, u"Level", 1), ERROR_SUCCESS);
    RegCloseKey(k);
    // A forked child must not inherit this process's open hive: SQLite keeps per-process
    // state of each open file, and file locks do not pass to a child.
    corvix::registry::detail::Store::CloseAll();
    // Used only as a stop signal: no byte is ever sent, and the reader sees the end of the pipe
    // when the parent closes its end.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t reader = fork();
    ASSERT_GE(reader, 0);
    if (reader == 0) {
        // The child's own copy of the write end would keep the pipe open, and its loop would never
        // see the end.
        close(fds[1]);
        // The order matters: once setuid has given up root, the process may no longer change its
        // groups.
        if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0)
            _exit(2);
        // With this, read returns -1 while the parent still holds the pipe, so the loop polls
        // without blocking; 0 comes only at the end.
        fcntl(fds[0], F_SETFL, O_NONBLOCK);
        char c;
        int bad = 0;
        while (read(fds[0], &c, 1) != 0) {  // until the writer is done
            HKEY r = nullptr;
            DWORD v = 0;
            LSTATUS rc = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSecrets, 0, KEY_READ, &r);
            if (rc == ERROR_SUCCESS)
                rc = GetDword(r, u"Level", v);
            RegCloseKey(r);
            if (rc != ERROR_SUCCESS || v < 1)
                ++bad;
            // Leaves at the first bad round. Access denied, 5, exits with 5; a read that succeeds
            // with a wrong level exits with 3.
            if (bad)
                _exit(rc & 0x7F ? rc & 0x7F : 3);
        }
        _exit(0);
    }
    close(fds[0]);
    for (int i = 2; i < 40; ++i) {
        // Closing the store in each of the 38 rounds makes the next open a fresh one, which is the
        // moment this test is after.
        corvix::registry::detail::Store::CloseAll();
        HKEY w = nullptr;
        ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSecrets, 0, KEY_SET_VALUE, &w), ERROR_SUCCESS);
        EXPECT_EQ(SetDword(w, u"Level", DWORD(i)), ERROR_SUCCESS);
        RegCloseKey(w);
        // Gives the reader time to get in between two rounds.
        usleep(2000);
    }
    // Has to come before the wait: the reader runs until this end closes, and the parent would
    // otherwise wait for ever.
    close(fds[1]);
    int status = 0;
    waitpid(reader, &status, 0);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "an exit code is the low bits of the reader's error";
}

TEST_F(CrossProcess, UnprivilegedUserReadsButCannotWriteTheMachine) {
    HKEY secrets = nullptr;
    ASSERT_EQ(CreateKey(HKEY_LOCAL_MACHINE, kSecrets, KEY_ALL_ACCESS, secrets), ERROR_SUCCESS);
    const std::u16string kek = u"0123456789ABCDEF";
    ASSERT_EQ(
        RegSetValueExW(secrets, u"KeyEncryptionKey", 0, REG_SZ,
                       reinterpret_cast<const BYTE*>(kek.c_str()), DWORD((kek.size() + 1) * 2)),
        ERROR_SUCCESS);
    // Set-up, run by root, makes the users' folder.
    HKEY mine = nullptr;
    // mine is only a scratch handle here; after the child has run it is used again to probe for a
    // key that must not exist.
    ASSERT_EQ(CreateKey(HKEY_CURRENT_USER, u"Software", KEY_READ, mine), ERROR_SUCCESS);
    RegCloseKey(mine);
    const std::string db = MachineDb().string();

    std::string report = InChild(
        [&] {
            Checks c;
            HKEY r = nullptr;
            c.Rc(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSecrets, 0, KEY_READ, &r), ERROR_SUCCESS,
                 "open for reading");
            std::string v = ReadBytes(r, u"KeyEncryptionKey");
            // The expected size is 34 bytes, 16 characters and the terminator at two bytes each.
            // It is compared first, so memcmp stays within both buffers.
            c.Expect(v.size() == (kek.size() + 1) * 2 &&
                         std::memcmp(v.data(), kek.c_str(), v.size()) == 0,
                     "secret readable");
            // The handle was opened with KEY_READ.
            c.Rc(SetDword(r, u"New", 1), ERROR_ACCESS_DENIED, "set through a read handle");
            RegCloseKey(r);
            // Starts with a value other than null, so the check below proves that a failed open
            // clears the handle.
            HKEY w = reinterpret_cast<HKEY>(1);
            c.Rc(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSecrets, 0, KEY_SET_VALUE, &w),
                 ERROR_ACCESS_DENIED, "open for writing");
            c.Expect(w == nullptr, "no handle on failure");
            // The request is refused as a whole and not cut down to the rights that the user has.
            c.Rc(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSecrets, 0, KEY_ALL_ACCESS, &w),
                 ERROR_ACCESS_DENIED, "open for all access");
            DWORD disposition = 0;
            // Opening a key that exists writes nothing, so the create call must work for a user
            // who may only read.
            c.Rc(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kSecrets, 0, nullptr, 0, KEY_READ, nullptr, &w,
                                 &disposition),
                 ERROR_SUCCESS, "create of an existing key for reading");
            c.Expect(disposition == REG_OPENED_EXISTING_KEY, "opened existing");
            RegCloseKey(w);
            // The same call for a missing key would have to write, and that is refused even though
            // only KEY_READ is asked for.
            c.Rc(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\New", 0, nullptr, 0, KEY_READ,
                                 nullptr, &w, nullptr),
                 ERROR_ACCESS_DENIED, "create");
            c.Rc(SetDword(HKEY_LOCAL_MACHINE, u"Root", 1), ERROR_ACCESS_DENIED, "set on the hive");
            // No such value exists, since the set above was refused; the answer is still access
            // denied and not file not found.
            c.Rc(RegDeleteValueW(HKEY_LOCAL_MACHINE, u"Root"), ERROR_ACCESS_DENIED, "delete value");
            c.Rc(RegDeleteKeyW(HKEY_LOCAL_MACHINE, kSecrets), ERROR_ACCESS_DENIED, "delete key");
            c.Rc(RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"Software"), ERROR_ACCESS_DENIED,
                 "delete tree");
            // For a missing key the order is the other way round: not found is reported before the
            // lack of rights.
            c.Rc(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"Software\\Missing"), ERROR_FILE_NOT_FOUND,
                 "delete missing");
            // The operating system, not this library, refuses it.
            int fd = open(db.c_str(), O_RDWR);
            // errno is looked at before any other call could change it.
            c.Expect(fd < 0 && errno == EACCES, "database file not writable");
            if (fd >= 0)
                close(fd);

            // The user's own hive is theirs to write.
            HKEY u = nullptr;
            c.Rc(CreateKey(HKEY_CURRENT_USER, u"Software\\Tarsen\\KWX Series Q Card Printer",
                           KEY_ALL_ACCESS, u),
                 ERROR_SUCCESS, "create in the user's hive");
            c.Rc(SetDword(u, u"FrontSide", 5), ERROR_SUCCESS, "set in the user's hive");
            DWORD got = 0;
            c.Rc(GetDword(u, u"FrontSide", got), ERROR_SUCCESS, "read back");
            c.Expect(got == 5, "value kept");
            RegCloseKey(u);
            return c.failed;
        },
        kNobody);
    EXPECT_EQ(report, "");

    // Nothing changed in the machine hive; the user's hive is theirs alone.
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\New", 0, KEY_READ, &mine),
              ERROR_FILE_NOT_FOUND);
    const auto userDb = root_ / "drive_c" / "Users" / "nobody" / "NTUSER.db";
    struct stat st {};
    ASSERT_EQ(stat(userDb.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, uid_t(kNobody));
    // Only the owner may read or write the file; the second child below depends on it.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    report = InChild(
        [&] {
            Checks c;
            int fd = open(userDb.c_str(), O_RDONLY);
            c.Expect(fd < 0, "another user's hive readable");
            if (fd >= 0)
                close(fd);
            HKEY u = nullptr;
            // HKEY_CURRENT_USER now leads to the second user's hive, which has no Tarsen key.
            c.Rc(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Tarsen", 0, KEY_READ, &u),
                 ERROR_FILE_NOT_FOUND, "own hive is separate");
            return c.failed;
        },
        kOtherUser);
    EXPECT_EQ(report, "");
    RegCloseKey(secrets);
}

// A folder of another user's login name, made first by someone else, is neither used nor in
// the way: the user gets a folder of their own that nobody could name in advance, and finds it
// again.
TEST_F(CrossProcess, FolderMadeBySomeoneElseIsNotTrusted) {
    HKEY mine = nullptr;
    ASSERT_EQ(CreateKey(HKEY_CURRENT_USER, u"Software", KEY_READ, mine), ERROR_SUCCESS);
    RegCloseKey(mine);
    const auto users = root_ / "drive_c" / "Users";
    const auto planted = users / "nobody";
    // Made under a different user id, so the folder has the right name but the wrong owner.
    ASSERT_EQ(InChild(
                  [&] {
                      return mkdir(planted.c_str(), 0777) == 0 ? std::string()
                                                               : std::string("mkdir");
                  },
                  kOtherUser),
              "");
    // Called with 7 the closure stores and reads back; with 0 it only reads. It expects 7 both
    // times, so the second process passes only if it reaches the hive of the first.
    auto useHive = [](DWORD write) {
        return [write] {
            Checks c;
            HKEY u = nullptr;
            c.Rc(CreateKey(HKEY_CURRENT_USER, u"Software", KEY_ALL_ACCESS, u), ERROR_SUCCESS,
                 "open with a planted folder");
            if (write)
                c.Rc(SetDword(u, u"Kept", write), ERROR_SUCCESS, "write");
            DWORD v = 0;
            c.Rc(GetDword(u, u"Kept", v), ERROR_SUCCESS, "read back");
            c.Expect(v == 7, "value kept");
            RegCloseKey(u);
            return c.failed;
        };
    };
    EXPECT_EQ(InChild(useHive(7), kNobody), "");
    EXPECT_EQ(InChild(useHive(0), kNobody), "");  // a later process finds the same folder
    // The hive must not have been put in the planted folder.
    EXPECT_FALSE(std::filesystem::exists(planted / "NTUSER.db"));
    int own = 0;
    for (const auto& e : std::filesystem::directory_iterator(users)) {
        struct stat st {};
        // lstat looks at the entry itself, so a symbolic link is judged by its own owner and not
        // by its target's.
        if (e.path() == planted || lstat(e.path().c_str(), &st) != 0 || st.st_uid != kNobody)
            continue;
        ++own;
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        EXPECT_TRUE(std::filesystem::exists(e.path() / "NTUSER.db"));
    }
    // A second folder here would mean that the later process had made a new one and not found the
    // first.
    EXPECT_EQ(own, 1);
}

// A user who may read the machine hive holds a read transaction and read locks on every byte
// of its files: root's writes neither wait for it nor fail.
TEST_F(CrossProcess, ReaderHoldingTheHiveCannotHoldBackRoot) {
    HKEY k = nullptr;
    ASSERT_EQ(CreateKey(HKEY_LOCAL_MACHINE, kSecrets, KEY_ALL_ACCESS, k), ERROR_SUCCESS);
    ASSERT_EQ(SetDword(k, u"Before", 1), ERROR_SUCCESS);
    const std::string db = MachineDb().string();
    corvix::registry::detail::Store::CloseAll();  // the child opens the files afresh
    // The child says on ready that it holds its locks; the parent says on done that it may let go.
    int ready[2], done[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(done), 0);
    pid_t reader = fork();
    ASSERT_GE(reader, 0);
    if (reader == 0) {
        close(ready[0]);
        close(done[1]);
        if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0)
            _exit(2);
        std::vector<int> fds;
        // The database, its log and the shared-memory index are the files that writers work on.
        for (const char* suffix : {"", "-wal", "-shm"}) {
            int fd = open((db + suffix).c_str(), O_RDONLY);
            struct flock fl {};
            fl.l_type = F_RDLCK;
            fl.l_whence = SEEK_SET;
            if (fd >= 0)
                fcntl(fd, F_SETLK, &fl);  // from byte 0 to the end of any file
            // The descriptors stay open until exit, because closing one would drop this process's
            // locks on that file.
            fds.push_back(fd);
        }
        sqlite3* d = nullptr;
        sqlite3_stmt* s = nullptr;
        // BEGIN alone takes no lock in SQLite; the first step of the SELECT starts the read
        // transaction. The statement is neither reset nor finalized, so the transaction stays
        // open.
        bool ok =
            sqlite3_open_v2(db.c_str(), &d, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
            sqlite3_exec(d, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK &&
            sqlite3_prepare_v2(d, "SELECT count(*) FROM keys", -1, &s, nullptr) == SQLITE_OK &&
            sqlite3_step(s) == SQLITE_ROW;
        (void)!write(ready[1], ok ? "1" : "0", 1);
        char c;
        (void)!read(done[0], &c, 1);  // holds the transaction and the locks until told
        _exit(0);
    }
    close(ready[1]);
    close(done[0]);
    char c = 0;
    // Blocks until the child has its locks, so every write below meets them. If the child dies
    // first, read returns 0 and the test stops.
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    EXPECT_EQ(c, '1') << "the reader could not open the hive";
    std::vector<LSTATUS> results;
    for (int i = 0; i < 20; ++i) {
        // k was opened before the store was closed and is still used here, so key handles have to
        // outlive CloseAll.
        results.push_back(WriteBytes(k, u"Data", std::string(2048, char('a' + i))));
        HKEY sub = nullptr;
        results.push_back(CreateKey(k, (u"Sub" + std::u16string(1, char16_t(u'A' + i))).c_str(),
                                    KEY_ALL_ACCESS, sub));
        RegCloseKey(sub);
    }
    corvix::registry::detail::Store::CloseAll();  // a writer that opens the hive afresh, too
    results.push_back(SetDword(HKEY_LOCAL_MACHINE, u"Reopened", 1));
    (void)!write(done[1], "x", 1);
    int status = 0;
    waitpid(reader, &status, 0);
    // Compared only after the child has been released: 20 rounds of two calls and the last set
    // make 41 results.
    EXPECT_EQ(results, std::vector<LSTATUS>(results.size(), ERROR_SUCCESS));
    // The last round has i = 19, and 'a' + 19 is 't'.
    EXPECT_EQ(ReadBytes(k, u"Data"), std::string(2048, 't'));
    RegCloseKey(k);
}

}  // namespace
