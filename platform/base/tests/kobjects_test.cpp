// Kernel objects: handles, waits, mutexes, events, semaphores, sections and critical sections,
// within one process and across processes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "base/handle.h"
#include "base/kobjects.h"
#include "base/sync.h"
#include "base/thread.h"
#include "base/winerror.h"
#include "test_root.h"

namespace {

// A child process running `body`; its exit status is body's result. Talks to the parent
// through two pipes, one byte at a time.
class Child {
public:
    explicit Child(std::function<int(Child&)> body) {
        if (pipe(toParent_) != 0 || pipe(toChild_) != 0)
            std::abort();
        pid_ = fork();
        if (pid_ == 0) {
            close(toParent_[0]);
            close(toChild_[1]);
            _exit(body(*this));
        }
        close(toParent_[1]);
        close(toChild_[0]);
    }
    ~Child() {
        if (pid_ > 0 && !reaped_) {
            kill(pid_, SIGKILL);
            Wait();
        }
        close(toParent_[0]);
        close(toChild_[1]);
    }
    // In the child.
    void Tell(char c) { [[maybe_unused]] auto n = write(toParent_[1], &c, 1); }
    char Hear() {
        char c = 0;
        return read(toChild_[0], &c, 1) == 1 ? c : 0;
    }
    // In the parent.
    char Listen() {
        char c = 0;
        return read(toParent_[0], &c, 1) == 1 ? c : 0;
    }
    void Say(char c) { [[maybe_unused]] auto n = write(toChild_[1], &c, 1); }
    void Kill() { kill(pid_, SIGKILL); }
    int Wait() {
        int st = 0;
        waitpid(pid_, &st, 0);
        reaped_ = true;
        return WIFEXITED(st) ? WEXITSTATUS(st) : -WTERMSIG(st);
    }

private:
    pid_t pid_ = -1;
    bool reaped_ = false;
    int toParent_[2];
    int toChild_[2];
};

class KObjects : public ::testing::Test {
protected:
    TestRoot root;
};

TEST_F(KObjects, MutexIsRecursiveAndOwnedByItsThread) {
    for (const WCHAR* name : {static_cast<const WCHAR*>(nullptr), u"Global\\KWX-Test-Recursive"}) {
        HANDLE m = CreateMutexW(nullptr, TRUE, name);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);  // owner takes it again
        std::thread([&] {
            EXPECT_EQ(WaitForSingleObject(m, 30), WAIT_TIMEOUT);
            SetLastError(0);
            EXPECT_FALSE(ReleaseMutex(m));  // not the owner
            EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);
        }).join();
        EXPECT_TRUE(ReleaseMutex(m));
        EXPECT_TRUE(ReleaseMutex(m));
        EXPECT_FALSE(ReleaseMutex(m));  // released as often as taken
        EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);
        std::thread([&] {
            EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
            EXPECT_TRUE(ReleaseMutex(m));
        }).join();
        EXPECT_TRUE(CloseHandle(m));
    }
}

TEST_F(KObjects, NamedMutexIsSharedBetweenProcesses) {
    HANDLE m = CreateMutexW(nullptr, FALSE, u"Global\\<<<KWX-Mutex-10.0.0.7>>>");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    Child child([](Child& c) {
        HANDLE h = OpenMutexW(SYNCHRONIZE, FALSE, u"Global\\<<<KWX-Mutex-10.0.0.7>>>");
        if (!h || WaitForSingleObject(h, 5000) != WAIT_OBJECT_0)
            return 1;
        c.Tell('t');
        c.Hear();
        return ReleaseMutex(h) ? 0 : 2;
    });
    ASSERT_EQ(child.Listen(), 't');
    EXPECT_EQ(WaitForSingleObject(m, 50), WAIT_TIMEOUT);
    child.Say('r');
    EXPECT_EQ(WaitForSingleObject(m, 5000), WAIT_OBJECT_0);
    EXPECT_EQ(child.Wait(), 0);
    EXPECT_TRUE(ReleaseMutex(m));
    // A second create of the same name opens it.
    HANDLE again = CreateMutexW(nullptr, TRUE, u"Global\\<<<KWX-Mutex-10.0.0.7>>>");
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    std::thread([&] {
        EXPECT_EQ(WaitForSingleObject(again, 0), WAIT_OBJECT_0);
    }).join();  // not taken
    CloseHandle(again);
    CloseHandle(m);
}

TEST_F(KObjects, MutexOfADeadOwnerIsAbandoned) {
    HANDLE m = CreateMutexW(nullptr, FALSE, u"Global\\KWX-AtomicOperation-42");
    ASSERT_NE(m, nullptr);
    Child child([](Child& c) {
        HANDLE h = OpenMutexW(SYNCHRONIZE, FALSE, u"Global\\KWX-AtomicOperation-42");
        if (!h || WaitForSingleObject(h, 5000) != WAIT_OBJECT_0)
            return 1;
        c.Tell('t');
        pause();  // killed while it owns the mutex
        return 0;
    });
    ASSERT_EQ(child.Listen(), 't');
    child.Kill();
    child.Wait();
    EXPECT_EQ(WaitForSingleObject(m, 5000), WAIT_ABANDONED);
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);  // now ours, recursively
    EXPECT_TRUE(ReleaseMutex(m));
    EXPECT_TRUE(ReleaseMutex(m));
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);  // and whole again
    EXPECT_TRUE(ReleaseMutex(m));
    CloseHandle(m);

    // A thread that ends while it owns an unnamed mutex abandons it too.
    HANDLE local = CreateMutexW(nullptr, FALSE, nullptr);
    std::thread([&] { EXPECT_EQ(WaitForSingleObject(local, 0), WAIT_OBJECT_0); }).join();
    EXPECT_EQ(WaitForSingleObject(local, 1000), WAIT_ABANDONED);
    EXPECT_TRUE(ReleaseMutex(local));
    CloseHandle(local);
}

TEST_F(KObjects, ObjectsOfAKilledProcessAreReplaced) {
    Child child([](Child& c) {
        HANDLE e = CreateEventW(nullptr, TRUE, TRUE, u"Global\\KWX-Stale-Event");
        HANDLE s = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 260,
                                      u"Global\\KWXQ_1234");
        if (!e || !s)
            return 1;
        auto* p = static_cast<char*>(MapViewOfFile(s, FILE_MAP_ALL_ACCESS, 0, 0, 260));
        if (!p)
            return 2;
        std::memcpy(p, "old", 4);
        c.Tell('r');
        pause();
        return 0;
    });
    ASSERT_EQ(child.Listen(), 'r');
    // While its creator lives, the object is there.
    HANDLE live = OpenEventW(SYNCHRONIZE, FALSE, u"Global\\KWX-Stale-Event");
    ASSERT_NE(live, nullptr);
    EXPECT_EQ(WaitForSingleObject(live, 0), WAIT_OBJECT_0);
    CloseHandle(live);
    child.Kill();
    child.Wait();

    SetLastError(0);
    EXPECT_EQ(OpenEventW(SYNCHRONIZE, FALSE, u"Global\\KWX-Stale-Event"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    HANDLE e = CreateEventW(nullptr, TRUE, FALSE, u"Global\\KWX-Stale-Event");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);  // a new object, not the old state
    HANDLE s = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 260,
                                  u"Global\\KWXQ_1234");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    auto* p = static_cast<char*>(MapViewOfFile(s, FILE_MAP_READ, 0, 0, 0));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p[0], 0);
    UnmapViewOfFile(p);
    CloseHandle(s);
    CloseHandle(e);
}

TEST_F(KObjects, AnObjectLivesWhileAHandleIsOpen) {
    HANDLE a = CreateEventW(nullptr, FALSE, FALSE, u"Local\\KWX-Life");
    HANDLE b = OpenEventW(SYNCHRONIZE, FALSE, u"KWX-Life");  // no prefix is the local namespace
    ASSERT_NE(b, nullptr);
    CloseHandle(a);
    HANDLE c = OpenEventW(SYNCHRONIZE, FALSE, u"KWX-Life");
    EXPECT_NE(c, nullptr);
    CloseHandle(b);
    CloseHandle(c);
    EXPECT_EQ(OpenEventW(SYNCHRONIZE, FALSE, u"KWX-Life"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(KObjects, NamesAreScopedToTheRoot) {
    HANDLE e = CreateEventW(nullptr, TRUE, FALSE, u"Global\\KWX-Scoped");
    ASSERT_NE(e, nullptr);
    {
        TestRoot other;
        EXPECT_EQ(OpenEventW(SYNCHRONIZE, FALSE, u"Global\\KWX-Scoped"), nullptr);
    }
    setenv("CORVIX_ROOT", root.path().c_str(), 1);
    HANDLE same = OpenEventW(SYNCHRONIZE, FALSE, u"Global\\KWX-Scoped");
    EXPECT_NE(same, nullptr);
    CloseHandle(same);
    CloseHandle(e);
}

TEST_F(KObjects, BadNamesAndHandlesGiveErrors) {
    struct Case {
        std::u16string name;
        DWORD error;
    };
    const Case cases[] = {
        {u"Global\\" + std::u16string(260, u'x'), ERROR_FILENAME_EXCED_RANGE},
        {std::u16string(261, u'x'), ERROR_FILENAME_EXCED_RANGE},
        {u"Global\\a\\b", ERROR_PATH_NOT_FOUND},
        {u"Global\\", ERROR_PATH_NOT_FOUND},
    };
    for (const auto& c : cases) {
        SetLastError(0);
        EXPECT_EQ(CreateMutexW(nullptr, FALSE, c.name.c_str()), nullptr);
        EXPECT_EQ(GetLastError(), c.error);
    }
    // Long names with any characters are fine up to MAX_PATH.
    const std::u16string longName = u"Global\\" + std::u16string(253, u'\u00E9');
    HANDLE l = CreateMutexW(nullptr, FALSE, longName.c_str());
    ASSERT_NE(l, nullptr);
    EXPECT_NE(OpenMutexW(SYNCHRONIZE, FALSE, longName.c_str()), nullptr);
    CloseHandle(l);

    // One namespace for every kind; names keep their case.
    HANDLE m = CreateMutexW(nullptr, FALSE, u"KWX-Kind");
    SetLastError(0);
    EXPECT_EQ(CreateEventW(nullptr, FALSE, FALSE, u"KWX-Kind"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(OpenMutexW(SYNCHRONIZE, FALSE, u"kwx-kind"), nullptr);
    EXPECT_EQ(OpenMutexW(SYNCHRONIZE, FALSE, u"Global\\KWX-Kind"), nullptr);
    EXPECT_FALSE(SetEvent(m));  // a mutex is no event
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    CloseHandle(m);

    const HANDLE bogus[] = {nullptr, INVALID_HANDLE_VALUE, reinterpret_cast<HANDLE>(0x1234567)};
    for (HANDLE h : bogus) {
        SetLastError(0);
        EXPECT_FALSE(CloseHandle(h));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
        EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_FAILED);
    }
    HANDLE e = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    EXPECT_TRUE(CloseHandle(e));
    EXPECT_FALSE(CloseHandle(e));  // closed handles stay invalid
}

TEST_F(KObjects, EventsAndWaitsWithTimeOuts) {
    HANDLE autoEv = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    HANDLE manual = CreateEventW(nullptr, TRUE, FALSE, u"Global\\KWX-Manual");
    EXPECT_EQ(WaitForSingleObject(autoEv, 20), WAIT_TIMEOUT);
    SetEvent(autoEv);
    EXPECT_EQ(WaitForSingleObject(autoEv, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(autoEv, 0), WAIT_TIMEOUT);  // auto reset
    SetEvent(manual);
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
    ResetEvent(manual);
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_TIMEOUT);

    // Another thread's set wakes a blocked waiter.
    std::thread setter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        SetEvent(manual);
    });
    EXPECT_EQ(WaitForSingleObject(manual, 5000), WAIT_OBJECT_0);
    setter.join();

    const HANDLE both[] = {autoEv, manual};
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_OBJECT_0 + 1);
    ResetEvent(manual);
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 20), WAIT_TIMEOUT);
    // A wait for all that cannot complete takes nothing.
    SetEvent(autoEv);
    EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 20), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(autoEv, 0), WAIT_OBJECT_0);
    SetEvent(autoEv);
    SetEvent(manual);
    EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(autoEv, 0), WAIT_TIMEOUT);
    // A mutex taken by a wait for all that then times out is released again.
    HANDLE m = CreateMutexW(nullptr, FALSE, nullptr);
    ResetEvent(manual);
    const HANDLE mutexAndEvent[] = {m, manual};
    EXPECT_EQ(WaitForMultipleObjects(2, mutexAndEvent, TRUE, 20), WAIT_TIMEOUT);
    std::thread([&] {
        EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
        ReleaseMutex(m);
    }).join();
    CloseHandle(m);
    const HANDLE same[] = {autoEv, autoEv};
    EXPECT_EQ(WaitForMultipleObjects(2, same, TRUE, 0), WAIT_FAILED);
    EXPECT_EQ(WaitForMultipleObjects(0, both, FALSE, 0), WAIT_FAILED);

    // A named event set by another process.
    ResetEvent(manual);
    Child child([](Child&) {
        HANDLE h = OpenEventW(EVENT_MODIFY_STATE, FALSE, u"Global\\KWX-Manual");
        return h && SetEvent(h) ? 0 : 1;
    });
    EXPECT_EQ(WaitForSingleObject(manual, 5000), WAIT_OBJECT_0);
    EXPECT_EQ(child.Wait(), 0);
    CloseHandle(autoEv);
    CloseHandle(manual);
}

TEST_F(KObjects, SemaphoresCountUpToTheirMaximum) {
    HANDLE s = CreateSemaphoreW(nullptr, 1, 2, nullptr);
    EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(s, 10), WAIT_TIMEOUT);
    LONG prev = -1;
    EXPECT_TRUE(ReleaseSemaphore(s, 2, &prev));
    EXPECT_EQ(prev, 0);
    EXPECT_FALSE(ReleaseSemaphore(s, 1, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_TOO_MANY_POSTS);
    CloseHandle(s);
    EXPECT_EQ(CreateSemaphoreW(nullptr, 3, 2, nullptr), nullptr);
}

TEST_F(KObjects, SectionsAreSharedAndKeepTheirAccess) {
    HANDLE s = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 260,
                                  u"Global\\KWXQ_beef");
    ASSERT_NE(s, nullptr);
    auto* view = static_cast<WCHAR*>(MapViewOfFile(s, FILE_MAP_ALL_ACCESS, 0, 0, 260));
    ASSERT_NE(view, nullptr);
    Child child([](Child&) {
        HANDLE h = OpenFileMappingW(FILE_MAP_WRITE, FALSE, u"Global\\KWXQ_beef");
        if (!h)
            return 1;
        auto* p = static_cast<WCHAR*>(MapViewOfFile(h, FILE_MAP_WRITE, 0, 0, 260));
        if (!p)
            return 2;
        std::memcpy(p, u"close", 12);
        return 0;
    });
    EXPECT_EQ(child.Wait(), 0);
    EXPECT_EQ(std::u16string(view), u"close");

    HANDLE ro = OpenFileMappingW(FILE_MAP_READ, FALSE, u"Global\\KWXQ_beef");
    ASSERT_NE(ro, nullptr);
    SetLastError(0);
    EXPECT_EQ(MapViewOfFile(ro, FILE_MAP_WRITE, 0, 0, 0), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(MapViewOfFile(s, FILE_MAP_READ, 0, 4, 0), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_MAPPED_ALIGNMENT);
    EXPECT_EQ(MapViewOfFile(s, FILE_MAP_READ, 0, 0, 261), nullptr);
    EXPECT_EQ(MapViewOfFile(s, FILE_MAP_READ, 0, 65536, 0), nullptr);
    auto* rv = static_cast<const WCHAR*>(MapViewOfFile(ro, FILE_MAP_READ, 0, 0, 0));
    ASSERT_NE(rv, nullptr);
    CloseHandle(ro);
    CloseHandle(s);
    // Views keep the section alive after its handles are closed.
    HANDLE again = OpenFileMappingW(FILE_MAP_READ, FALSE, u"Global\\KWXQ_beef");
    EXPECT_NE(again, nullptr);
    CloseHandle(again);
    EXPECT_EQ(std::u16string(rv), u"close");
    EXPECT_TRUE(UnmapViewOfFile(rv));
    EXPECT_TRUE(UnmapViewOfFile(view));
    EXPECT_FALSE(UnmapViewOfFile(view));
    EXPECT_EQ(OpenFileMappingW(FILE_MAP_READ, FALSE, u"Global\\KWXQ_beef"), nullptr);

    EXPECT_EQ(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 0, nullptr),
              nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    HANDLE anon =
        CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 100, nullptr);
    ASSERT_NE(anon, nullptr);
    auto* a = static_cast<char*>(MapViewOfFile(anon, FILE_MAP_WRITE, 0, 0, 0));
    ASSERT_NE(a, nullptr);
    a[99] = 1;
    UnmapViewOfFile(a);
    CloseHandle(anon);
}

bool AllowGroup(const void* sd, corvix::ObjectSecurity* out) {
    if (std::strcmp(static_cast<const char*>(sd), "group") != 0)
        return false;
    *out = {static_cast<std::uint32_t>(geteuid()), static_cast<std::uint32_t>(getegid()), 0660};
    return true;
}

TEST_F(KObjects, TheCreatorsDescriptorSetsTheFileMode) {
    auto modeOf = [&](const char* file) {
        struct stat st {};
        if (stat((root.path() / "run/kobj-sy" / file).c_str(), &st) != 0)
            stat((root.path() / "run/kobj" / file).c_str(), &st);
        return st.st_mode & 0777;
    };
    HANDLE plain = CreateMutexW(nullptr, FALSE, u"Global\\KWX-Plain");
    EXPECT_EQ(modeOf("Global.KWX-Plain"), 0600u);
    corvix::SetSecurityDescriptorResolver(&AllowGroup);
    char good[] = "group";
    char bad[] = "nonsense";
    SECURITY_ATTRIBUTES sa{sizeof(sa), good, TRUE};
    HANDLE shared = CreateMutexW(&sa, FALSE, u"Global\\KWX-Shared");
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(modeOf("Global.KWX-Shared"), 0660u);
    sa.lpSecurityDescriptor = bad;
    SetLastError(0);
    EXPECT_EQ(CreateMutexW(&sa, FALSE, u"Global\\KWX-Bad"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_SECURITY_DESCR);
    corvix::SetSecurityDescriptorResolver(nullptr);
    CloseHandle(shared);
    CloseHandle(plain);
}

TEST_F(KObjects, AllAccessViewsAreSharedAndCopyViewsPrivate) {
    HANDLE s = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 260,
                                  u"Global\\KWXQ_cafe");
    ASSERT_NE(s, nullptr);
    auto* all = static_cast<char*>(MapViewOfFile(s, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    ASSERT_NE(all, nullptr);
    std::strcpy(all, "shared");
    Child child([](Child&) {
        HANDLE h = OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, u"Global\\KWXQ_cafe");
        auto* p = h ? static_cast<char*>(MapViewOfFile(h, FILE_MAP_ALL_ACCESS, 0, 0, 0)) : nullptr;
        if (!p || std::strcmp(p, "shared") != 0)
            return 1;
        std::strcpy(p, "answer");
        HANDLE c = OpenFileMappingW(FILE_MAP_COPY, FALSE, u"Global\\KWXQ_cafe");
        auto* q = c ? static_cast<char*>(MapViewOfFile(c, FILE_MAP_COPY, 0, 0, 0)) : nullptr;
        if (!q)
            return 2;
        std::strcpy(q + 100, "private");
        return std::strcmp(p + 100, "") == 0 ? 0 : 3;
    });
    EXPECT_EQ(child.Wait(), 0);
    EXPECT_STREQ(all, "answer");
    EXPECT_STREQ(all + 100, "");
    UnmapViewOfFile(all);
    CloseHandle(s);
}

bool OpenToAll(const void*, corvix::ObjectSecurity* out) {
    *out = {static_cast<std::uint32_t>(geteuid()), static_cast<std::uint32_t>(getegid()), 0666};
    return true;
}

// Squats and attacks of another account, replayed as root with children that drop to a uid
// of their own.
class Squats : public KObjects {
protected:
    static constexpr uid_t kOther = 4321;
    void SetUp() override {
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root to run children as another account";
        chmod(root.path().c_str(), 0755);
        // The service (this process) makes the folders.
        CloseHandle(CreateEventW(nullptr, TRUE, FALSE, u"Global\\KWX-Setup"));
    }
    static bool BecomeOther() { return setgid(kOther) == 0 && setuid(kOther) == 0; }
    std::string ServiceFile(const char* name) const {
        return (root.path() / "run/kobj-sy" / name).string();
    }
};

TEST_F(Squats, AnotherAccountCannotPrecreateWhatTheServiceOpens) {
    Child squatter([](Child& c) {
        if (!BecomeOther())
            return 10;
        HANDLE m = CreateMutexW(nullptr, TRUE, u"Global\\KWX-Port");
        HANDLE s = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 260,
                                      u"Global\\KWXQ_1234");
        if (!m || !s)
            return 11;
        std::strcpy(static_cast<char*>(MapViewOfFile(s, FILE_MAP_WRITE, 0, 0, 0)), "planted");
        c.Tell('r');
        if (c.Hear() != 'o')
            return 12;
        // The service's own objects come first now, and are not open to this account.
        SetLastError(0);
        HANDLE mine = OpenFileMappingW(FILE_MAP_READ, FALSE, u"Global\\KWXQ_1234");
        if (mine != nullptr || GetLastError() != ERROR_ACCESS_DENIED)
            return 13;
        return 0;
    });
    ASSERT_EQ(squatter.Listen(), 'r');
    SetLastError(0);
    HANDLE m = CreateMutexW(nullptr, FALSE, u"Global\\KWX-Port");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    EXPECT_EQ(WaitForSingleObject(m, 100), WAIT_OBJECT_0);  // the squatter's is held
    ReleaseMutex(m);
    HANDLE s = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 260,
                                  u"Global\\KWXQ_1234");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    auto* view = static_cast<char*>(MapViewOfFile(s, FILE_MAP_READ, 0, 0, 0));
    ASSERT_NE(view, nullptr);
    EXPECT_STREQ(view, "");
    // Opening by name finds the service's object, never the squatter's.
    HANDLE again = OpenMutexW(SYNCHRONIZE, FALSE, u"Global\\KWX-Port");
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(WaitForSingleObject(again, 100), WAIT_OBJECT_0);
    ReleaseMutex(again);
    squatter.Say('o');
    EXPECT_EQ(squatter.Wait(), 0);
    UnmapViewOfFile(view);
    CloseHandle(again);
    CloseHandle(s);
    CloseHandle(m);
}

TEST_F(Squats, ObjectsTheServiceLeftBehindDoNotBlockOthers) {
    Child crashed([](Child& c) {
        corvix::SetSecurityDescriptorResolver(&OpenToAll);
        char sd[] = "all";
        SECURITY_ATTRIBUTES sa{sizeof(sa), sd, FALSE};
        if (!CreateEventW(&sa, TRUE, FALSE, u"Global\\KWX-Left"))
            return 1;
        c.Tell('e');
        for (;;)
            pause();
    });
    ASSERT_EQ(crashed.Listen(), 'e');
    crashed.Kill();
    crashed.Wait();
    Child other([](Child&) {
        if (!BecomeOther())
            return 10;
        SetLastError(0);
        if (OpenEventW(SYNCHRONIZE, FALSE, u"Global\\KWX-Left") ||
            GetLastError() != ERROR_FILE_NOT_FOUND)
            return 11;
        HANDLE e = CreateEventW(nullptr, TRUE, FALSE, u"Global\\KWX-Left");
        return e && GetLastError() == ERROR_SUCCESS ? 0 : 12;
    });
    EXPECT_EQ(other.Wait(), 0);
}

TEST_F(Squats, AFolderOthersCanWriteIsRefusedByTheService) {
    const std::string dir = (root.path() / "run/kobj-sy").string();
    chmod(dir.c_str(), 0777);
    SetLastError(0);
    EXPECT_EQ(CreateMutexW(nullptr, FALSE, u"Global\\KWX-Port"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    chmod(dir.c_str(), 0755);
    HANDLE m = CreateMutexW(nullptr, FALSE, u"Global\\KWX-Port");
    EXPECT_NE(m, nullptr);
    CloseHandle(m);
}

TEST_F(Squats, LocalNamesBelongToOneAccount) {
    HANDLE mine = CreateEventW(nullptr, TRUE, TRUE, u"Local\\KWX-Event");
    ASSERT_NE(mine, nullptr);
    Child other([](Child&) {
        if (!BecomeOther())
            return 10;
        SetLastError(0);
        HANDLE e = CreateEventW(nullptr, TRUE, FALSE, u"KWX-Event");
        if (!e || GetLastError() == ERROR_ALREADY_EXISTS)
            return 11;  // another account's local name is another object
        return WaitForSingleObject(e, 0) == WAIT_TIMEOUT ? 0 : 12;
    });
    EXPECT_EQ(other.Wait(), 0);
    CloseHandle(mine);
}

TEST_F(Squats, APlantedLocalNameDeniesInsteadOfServing) {
    constexpr uid_t kVictim = kOther + 1;
    const std::string planted =
        (root.path() / "run/kobj" / ("Local." + std::to_string(kVictim) + ".KWX-Mine")).string();
    Child planter([&](Child&) {
        if (!BecomeOther())
            return 10;
        const int fd = open(planted.c_str(), O_CREAT | O_RDWR, 0666);
        return fd >= 0 && ftruncate(fd, 8192) == 0 ? 0 : 11;
    });
    ASSERT_EQ(planter.Wait(), 0);
    Child victim([](Child&) {
        if (setgid(kVictim) != 0 || setuid(kVictim) != 0)
            return 10;
        SetLastError(0);
        if (CreateEventW(nullptr, TRUE, FALSE, u"Local\\KWX-Mine") != nullptr)
            return 11;
        return GetLastError() == ERROR_ACCESS_DENIED ? 0 : 12;
    });
    EXPECT_EQ(victim.Wait(), 0);
}

TEST_F(Squats, ATruncatedSectionCannotKillItsOpeners) {
    corvix::SetSecurityDescriptorResolver(&OpenToAll);
    char sd[] = "all";
    SECURITY_ATTRIBUTES sa{sizeof(sa), sd, FALSE};
    HANDLE s =
        CreateFileMappingW(INVALID_HANDLE_VALUE, &sa, PAGE_READWRITE, 0, 260, u"Global\\KWXQ_77");
    corvix::SetSecurityDescriptorResolver(nullptr);
    ASSERT_NE(s, nullptr);
    auto* rw = static_cast<char*>(MapViewOfFile(s, FILE_MAP_WRITE, 0, 0, 0));
    HANDLE r = OpenFileMappingW(FILE_MAP_READ, FALSE, u"Global\\KWXQ_77");
    ASSERT_NE(r, nullptr);
    auto* ro = static_cast<const char*>(MapViewOfFile(r, FILE_MAP_READ, 0, 0, 0));
    ASSERT_TRUE(rw && ro);
    std::strcpy(rw, "pass phrase");
    const std::string file = ServiceFile("Global.KWXQ_77");
    Child truncater([&](Child&) {
        if (!BecomeOther())
            return 10;
        return truncate(file.c_str(), 0) == 0 ? 0 : 11;
    });
    ASSERT_EQ(truncater.Wait(), 0);
    // Both views stay usable: the text is gone, the process is not.
    EXPECT_EQ(rw[0], 0);
    std::strcpy(rw, "again");
    EXPECT_STREQ(ro, "again");
    struct stat st {};
    stat(file.c_str(), &st);
    EXPECT_GE(st.st_size, 4096 + 260);
    UnmapViewOfFile(ro);
    UnmapViewOfFile(rw);
    CloseHandle(r);
    CloseHandle(s);
}

TEST_F(Squats, AHeldFileLockFailsAnOpenInsteadOfHangingIt) {
    // A service process died and left its object behind; another account locks the file.
    Child crashed([](Child& c) {
        corvix::SetSecurityDescriptorResolver(&OpenToAll);
        char sd[] = "all";
        SECURITY_ATTRIBUTES sa{sizeof(sa), sd, FALSE};
        if (!CreateMutexW(&sa, FALSE, u"Global\\KWX-Locked"))
            return 1;
        c.Tell('m');
        for (;;)
            pause();
    });
    ASSERT_EQ(crashed.Listen(), 'm');
    crashed.Kill();
    crashed.Wait();
    const std::string file = ServiceFile("Global.KWX-Locked");
    Child locker([&](Child& c) {
        if (!BecomeOther())
            return 10;
        const int fd = open(file.c_str(), O_RDONLY);
        if (fd < 0 || flock(fd, LOCK_EX) != 0)
            return 11;
        c.Tell('x');
        c.Hear();
        return 0;
    });
    ASSERT_EQ(locker.Listen(), 'x');
    const auto start = std::chrono::steady_clock::now();
    std::atomic<bool> otherDone{false};
    std::thread other([&] {
        // Other names are not held up meanwhile.
        HANDLE e = CreateEventW(nullptr, TRUE, FALSE, u"Global\\KWX-Free");
        otherDone = e != nullptr;
        CloseHandle(e);
    });
    SetLastError(0);
    EXPECT_EQ(CreateMutexW(nullptr, FALSE, u"Global\\KWX-Locked"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_TIMEOUT);
    other.join();
    EXPECT_TRUE(otherDone);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    locker.Say('q');
    EXPECT_EQ(locker.Wait(), 0);
    // Once the lock is gone the name works again.
    HANDLE m = CreateMutexW(nullptr, FALSE, u"Global\\KWX-Locked");
    EXPECT_NE(m, nullptr);
    CloseHandle(m);
}

TEST_F(KObjects, CriticalSectionsAreRecursive) {
    CRITICAL_SECTION cs;
    InitializeCriticalSection(&cs);
    EnterCriticalSection(&cs);
    EXPECT_TRUE(TryEnterCriticalSection(&cs));
    bool other = true;
    std::thread([&] { other = TryEnterCriticalSection(&cs); }).join();
    EXPECT_FALSE(other);
    LeaveCriticalSection(&cs);
    LeaveCriticalSection(&cs);
    std::thread([&] {
        other = TryEnterCriticalSection(&cs);
        if (other)
            LeaveCriticalSection(&cs);
    }).join();
    EXPECT_TRUE(other);
    DeleteCriticalSection(&cs);
}

DWORD Worker(LPVOID p) {
    auto* n = static_cast<std::atomic<int>*>(p);
    n->fetch_add(1);
    return 77;
}

TEST_F(KObjects, ThreadsReportTheirExitCode) {
    std::atomic<int> n{0};
    DWORD tid = 0;
    HANDLE t = CreateThread(nullptr, 0, Worker, &n, CREATE_SUSPENDED, &tid);
    ASSERT_NE(t, nullptr);
    EXPECT_NE(tid, 0u);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(t, &code));
    EXPECT_EQ(code, STILL_ACTIVE);
    EXPECT_EQ(WaitForSingleObject(t, 20), WAIT_TIMEOUT);
    EXPECT_EQ(n.load(), 0);
    EXPECT_EQ(ResumeThread(t), 1u);
    EXPECT_EQ(WaitForSingleObject(t, 5000), WAIT_OBJECT_0);
    EXPECT_TRUE(GetExitCodeThread(t, &code));
    EXPECT_EQ(code, 77u);
    EXPECT_EQ(n.load(), 1);
    CloseHandle(t);
    EXPECT_EQ(CreateThread(nullptr, 0, nullptr, nullptr, 0, nullptr), nullptr);
}

}  // namespace
