// What descriptors mean for files, folders, named objects and queues, by the identity map.
#include <gtest/gtest.h>

#include <acl/libacl.h>
#include <fcntl.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "access/security.h"
#include "access/winsec.h"
#include "access_root.h"
#include "base/handle.h"
#include "base/kobjects.h"
#include "base/process.h"
#include "base/sync.h"
#include "base/winerror.h"

using namespace corvix::access;

namespace {

// The descriptors the system's parts pass, as they describe them.
constexpr const char16_t* kPortMutex = u"D:(A;;GA;;;SY)(A;;GA;;;BA)(A;;GRGWGX;;;AU)";
// Unlike kPortMutex it gives AU no write, so the bits for others come out as 5 instead of 7.
constexpr const char16_t* kRoleFile = u"D:(A;;GA;;;SY)(A;;GA;;;BA)(A;;GRGX;;;AU)";
// The IO entries do not act on the queue itself but pass down: CI to containers, OI to objects
// such as jobs. For everyone the direct rights are LC 0x4, SW 0x8 and RC 0x20000, together
// 0x2000C.
constexpr const char16_t* kQueue =
    u"D:(A;CIIO;RC;;;CO)(A;OIIO;GA;;;CO)(A;;LCSWRC;;;WD)(A;CIIO;GX;;;WD)"
    u"(A;;LCSWSDRCWDWO;;;BA)(A;OICIIO;GA;;;BA)(A;;LCSWSDRCWDWO;;;PU)(A;OICIIO;GA;;;PU)";
// The mask 0x1301bf has the file rights 0x1ff except 0x40, deleting children, and leaves out
// changing the list or the owner. A folder shows this as rwx for others plus the sticky bit.
constexpr const char16_t* kFolderRule = u"D:(A;;GA;;;BA)(A;;0x1301bf;;;AU)";
// The error display's section: the user who runs it (bob), administrators and the system.
constexpr const char16_t* kSection = u"D:(A;;GA;;;SY)(A;;GA;;;BA)(A;;GA;;;S-1-5-21-0-0-0-1001)";

// Owns the converted descriptor and frees it on leaving scope, so it must outlive any
// SECURITY_ATTRIBUTES that points to p.
struct Sd {
    PSECURITY_DESCRIPTOR p = nullptr;
    explicit Sd(const char16_t* text) {
        EXPECT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(text, SDDL_REVISION_1, &p,
                                                                         nullptr));
    }
    ~Sd() { LocalFree(p); }
};

// On bad text it records a failure and returns an empty Descriptor, so the calling test can go on
// without dereferencing nothing.
Descriptor Parse(const char16_t* text) {
    std::uint32_t error = 0;
    auto d = ParseSddl(text, error);
    EXPECT_TRUE(d);
    return d ? *d : Descriptor{};
}

// The access list of a file in the numeric text form, "" when it has only the mode.
std::string AclText(const std::string& path) {
    // An unreadable list gives "?", which cannot be mistaken for the "" of a file that has just a
    // mode.
    acl_t a = acl_get_file(path.c_str(), ACL_TYPE_ACCESS);
    if (!a)
        return "?";
    std::string out;
    // acl_equiv_mode returns 0 when the mode bits say everything the list says; then the text
    // stays empty.
    if (acl_equiv_mode(a, nullptr) != 0) {
        // Numeric ids keep the text independent of the host's account names. Entries look like
        // u:1001:rwx, joined by commas. The string belongs to libacl and is released with
        // acl_free.
        char* t = acl_to_any_text(a, nullptr, ',', TEXT_NUMERIC_IDS | TEXT_ABBREVIATE);
        out = t ? t : "?";
        acl_free(t);
    }
    acl_free(a);
    return out;
}

struct Stat {
    uid_t uid;
    gid_t gid;
    unsigned mode;
};
Stat StatOf(const std::string& path) {
    struct stat st {};
    stat(path.c_str(), &st);
    // The mask 07777 keeps the sticky bit, so 01777 and 0777 remain distinct.
    return {st.st_uid, st.st_gid, static_cast<unsigned>(st.st_mode & 07777)};
}

class Mapping : public AccessRoot {};

// Checks the mapping as a plain calculation, with no file touched, so it needs no root. A row
// gives a descriptor, a creator and the kind of target, then the owner, group, mode and extra
// entries expected from them.
TEST_F(Mapping, DescriptorsGiveOwnerGroupModeAndEntries) {
    const struct {
        const char* what;
        const char16_t* sddl;
        // The creator becomes the owner, and the owner bits are what the list gives that account:
        // bob gets 7 from kPortMutex but 5 from kRoleFile, whose AU entry has no write.
        uid_t creator;
        // Kept as the file's group when the creator is no administrator, as for bob. Root with
        // group 0 and alice with group 1000 both end up with kAdminsGid instead.
        gid_t creatorGroup;
        // A folder that others may write gains the sticky bit: kPortMutex by root gives 0777 on a
        // file and 01777 on a folder.
        bool folder;
        gid_t group;
        // An empty list and no list differ: "D:" grants nothing and gives 0, while "O:BA" has no
        // list and gives the creator 0600. In the row with unknown accounts the SID ends in bob's
        // 1001, but its 7-7-7 part makes it a stranger, so only the system's read is left: 0400.
        unsigned mode;
        // Accounts with rights of their own that are not the owner. A file made by bob names uid 0
        // here, because the service would otherwise be cut down to the bits for others.
        std::vector<std::pair<uid_t, unsigned>> users;
        // Holds the administrators when the file's group is not theirs, which is the case for
        // bob's files; for root and alice the group bits already cover them.
        std::vector<std::pair<gid_t, unsigned>> groups;
    } cases[] = {
        {"port mutex file by root", kPortMutex, 0, 0, false, kAdminsGid, 0777, {}, {}},
        {"toolbox folder by root", kPortMutex, 0, 0, true, kAdminsGid, 01777, {}, {}},
        // The service (root here) is named when it is not the creator.
        {"toolbox file by bob",
         kPortMutex,
         kBob,
         kBobGid,
         false,
         kBobGid,
         0777,
         {{0, 7}},
         {{kAdminsGid, 7}}},
        {"toolbox file by alice", kPortMutex, kAlice, 1000, false, kAdminsGid, 0777, {{0, 7}}, {}},
        {"role file by root", kRoleFile, 0, 0, false, kAdminsGid, 0775, {}, {}},
        {"role file by bob",
         kRoleFile,
         kBob,
         kBobGid,
         false,
         kBobGid,
         0555,
         {{0, 7}},
         {{kAdminsGid, 7}}},
        {"folder rule", kFolderRule, 0, 0, true, kAdminsGid, 01777, {}, {}},
        // Queue rights carry no file rights: nothing is given.
        {"queue list on a file", kQueue, 0, 0, false, kAdminsGid, 0, {}, {}},
        {"section by root", kSection, 0, 0, false, kAdminsGid, 0770, {{kBob, 7}}, {}},
        {"section by the service for bob, bob creating",
         kSection,
         kBob,
         kBobGid,
         false,
         kBobGid,
         0700,
         {{0, 7}},
         {{kAdminsGid, 7}}},
        // A denied right stays denied for those it names, and nobody gets more than allowed.
        {"deny", u"D:(D;;GW;;;AU)(A;;GA;;;AU)", 0, 0, false, kAdminsGid, 0555, {}, {}},
        {"empty list", u"D:", 0, 0, true, kAdminsGid, 0, {}, {}},
        {"no list: private", u"O:BA", kBob, kBobGid, false, kBobGid, 0600, {}, {}},
        {"inherit-only entries",
         u"D:(A;OICIIO;GA;;;AU)(A;;GR;;;AU)",
         0,
         0,
         true,
         kAdminsGid,
         0444,
         {},
         {}},
        {"unknown accounts are dropped",
         u"D:(A;;GA;;;S-1-5-21-7-7-7-1001)(A;;GR;;;SY)",
         0,
         0,
         false,
         kAdminsGid,
         0400,
         {},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const FilePermissions p = MapToFile(Parse(c.sddl), c.creator, c.creatorGroup, c.folder);
        EXPECT_EQ(p.owner, c.creator);
        EXPECT_EQ(p.group, c.group);
        // std::oct makes a failure print the mode in octal, the way the table writes it.
        EXPECT_EQ(p.mode, c.mode) << std::oct << p.mode;
        EXPECT_EQ(p.users, c.users);
        EXPECT_EQ(p.groups, c.groups);
    }
}

// Puts mappings on real files, folders and object files and reads them back with stat and the ACL
// functions. The steps build on each other: the file first gets the section's list, and later a
// second one that must replace it.
TEST_F(Mapping, FilesFoldersAndObjectsCarryTheMapping) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to give files to the administrators group";
    const std::string file = (root_ / "Toolbox.log").string();
    const std::string folder = (root_ / "KWX Series Q").string();
    // Created private and opened up afterwards by ApplyToPath, so the modes checked below come
    // from the mapping.
    close(open(file.c_str(), O_CREAT | O_WRONLY, 0600));
    mkdir(folder.c_str(), 0700);
    ASSERT_TRUE(ApplyToPath(file, MapToFile(Parse(kSection), 0, 0, false)));
    ASSERT_TRUE(ApplyToPath(folder, MapToFile(Parse(kFolderRule), 0, 0, true)));
    EXPECT_EQ(StatOf(file).gid, kAdminsGid);
    EXPECT_EQ(StatOf(file).mode, 0770u);
    // bob needs an entry of his own because he is neither the owner nor in the file's group.
    // m::rwx is the mask, the upper limit for named entries and the group.
    EXPECT_EQ(AclText(file), "u::rwx,u:1001:rwx,g::rwx,m::rwx,o::---");
    EXPECT_EQ(StatOf(folder).mode, 01777u);
    EXPECT_EQ(AclText(folder), "");
    // A folder one named account writes is sticky, and that account keeps its full entry.
    const std::string shared = (root_ / "Jobs").string();
    mkdir(shared.c_str(), 0700);
    ASSERT_TRUE(ApplyToPath(
        shared, MapToFile(Parse(u"D:(A;;GA;;;SY)(A;;GA;;;S-1-5-21-0-0-0-1001)"), 0, 0, true)));
    // With an extended list stat shows the mask in the group digit. The 7 in 01770 is therefore
    // m::rwx, while the administrators' group itself has g::--- as the descriptor does not name
    // it.
    EXPECT_EQ(StatOf(shared).mode, 01770u);
    EXPECT_EQ(AclText(shared), "u::rwx,u:1001:rwx,g::---,m::rwx,o::---");
    // A descriptor a caller passes, on a file it has just made.
    const std::string made = (root_ / "JobLog.txt").string();
    {
        Sd jobLog(kPortMutex);
        const int fd = ::open(made.c_str(), O_CREAT | O_WRONLY, 0600);
        EXPECT_TRUE(ApplyDescriptor(fd, jobLog.p, false));
        // Eight bytes are fewer than a descriptor's header takes, so this must be refused. The
        // mode checked after the block is still 0777, which shows that the failed call left the
        // earlier mapping in place.
        char junk[8] = {1};
        EXPECT_FALSE(ApplyDescriptor(fd, junk, false));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_SECURITY_DESCR);
        close(fd);
    }
    EXPECT_EQ(StatOf(made).mode, 0777u);
    EXPECT_EQ(StatOf(made).gid, kAdminsGid);
    // Applying a narrower descriptor takes the earlier entries away.
    ASSERT_TRUE(ApplyToPath(file, MapToFile(Parse(kRoleFile), 0, 0, false)));
    EXPECT_EQ(StatOf(file).mode, 0775u);
    // Nothing is left of bob's named entry: the new list replaces the old one and is not merged
    // into it.
    EXPECT_EQ(AclText(file), "");

    // A named object's file gets the same before anyone can open it by name.
    Sd section(kSection), mutex(kPortMutex);
    // The descriptor has to take effect in spite of the length 12, as the group and bob's entry
    // checked below show.
    SECURITY_ATTRIBUTES sa{12, section.p, TRUE};  // a caller that gives a short length
    HANDLE s =
        CreateFileMappingW(INVALID_HANDLE_VALUE, &sa, PAGE_READWRITE, 0, 260, u"Global\\KWXQ_1f");
    ASSERT_NE(s, nullptr);
    // In the object's file name the backslash after Global becomes a dot, and a space is written
    // as %20, as in the mutex's name below.
    const std::string sfile = (root_ / "run/kobj-sy/Global.KWXQ_1f").string();
    // The same descriptor gave 0770 on an ordinary file; object files drop the execute bits, hence
    // 0660 here and rw- in the entries. The mutex goes from 0777 to 0666 in the same way.
    EXPECT_EQ(StatOf(sfile).mode, 0660u);
    EXPECT_EQ(StatOf(sfile).gid, kAdminsGid);
    EXPECT_EQ(AclText(sfile), "u::rw-,u:1001:rw-,g::rw-,m::rw-,o::---");
    sa.lpSecurityDescriptor = mutex.p;
    HANDLE m = CreateMutexW(&sa, FALSE, u"Global\\KWX Port Mutex");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(StatOf((root_ / "run/kobj-sy/Global.KWX%20Port%20Mutex").string()).mode, 0666u);
    // A conversion that failed leaves the object to the creator alone.
    HANDLE fallback = CreateEventW(nullptr, TRUE, TRUE, u"Global\\KWXQToolbox Event");
    ASSERT_NE(fallback, nullptr);
    // The event was created with null attributes, so no descriptor widens it and 0600 remains.
    EXPECT_EQ(StatOf((root_ / "run/kobj-sy/Global.KWXQToolbox%20Event").string()).mode, 0600u);
    // A damaged descriptor creates nothing.
    char junk[32] = {1, 0, 0, 0, 0x7f};
    sa.lpSecurityDescriptor = junk;
    EXPECT_EQ(CreateMutexW(&sa, FALSE, u"Global\\KWX Junk"), nullptr);
    // Read straight after the refused create, before another call can change the thread's last
    // error.
    EXPECT_EQ(GetLastError(), ERROR_INVALID_SECURITY_DESCR);
    CloseHandle(fallback);
    CloseHandle(m);
    CloseHandle(s);
}

// Runs `body` as `uid` in a child; its result is the child's exit status.
int AsAccount(uid_t uid, const std::function<int()>& body) {
    const pid_t pid = fork();
    if (pid == 0) {
        // The gid is set while the process is still root; after setuid it could not be.
        if (setgid(uid) != 0 || setuid(uid) != 0)
            _exit(100);
        _exit(body());
    }
    int st = 0;
    waitpid(pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : 200;
}

// Root creates the section and children try to open it by name. bob gets in by his named entry,
// while 1003 matches neither owner, group nor entry and falls to the empty rights of others.
TEST_F(Mapping, TheSectionOpensForItsUserOnly) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run children as other accounts";
    Sd section(kSection);
    SECURITY_ATTRIBUTES sa{sizeof sa, section.p, TRUE};
    HANDLE s =
        CreateFileMappingW(INVALID_HANDLE_VALUE, &sa, PAGE_READWRITE, 0, 260, u"Global\\KWXQ_2a");
    ASSERT_NE(s, nullptr);
    // Gives 0 for a handle and the error code otherwise, so the exit status tells a refusal from a
    // missing object. The handle goes away with the child.
    auto open = [] {
        HANDLE h = OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, u"Global\\KWXQ_2a");
        return h ? 0 : static_cast<int>(GetLastError());
    };
    EXPECT_EQ(AsAccount(kBob, open), 0);
    EXPECT_EQ(AsAccount(1003, open), static_cast<int>(ERROR_ACCESS_DENIED));
    CloseHandle(s);
}

// The folder rule lets local accounts create files in the folder, and the sticky bit it brings
// keeps them from removing one another's.
TEST_F(Mapping, FoldersOthersWriteKeepEachAccountsFiles) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run children as other accounts";
    const std::string folder = (root_ / "KWX Series Q").string();
    mkdir(folder.c_str(), 0755);
    ASSERT_TRUE(ApplyToPath(folder, MapToFile(Parse(kFolderRule), 0, 0, true)));
    const std::string bobs = folder + "/KWX.log";
    ASSERT_EQ(
        AsAccount(kBob, [&] { return close(::open(bobs.c_str(), O_CREAT | O_WRONLY, 0644)); }), 0);
    // Another local account can neither remove nor replace bob's file.
    const int other = AsAccount(1003, [&] {
        // The account makes a file of its own first, to have something to rename over bob's.
        const std::string planted = folder + "/planted";
        close(::open(planted.c_str(), O_CREAT | O_WRONLY, 0644));
        // rename is tried once unlink has failed; success of either one gives 1 and fails the
        // test.
        if (unlink(bobs.c_str()) == 0 || rename(planted.c_str(), bobs.c_str()) == 0)
            return 1;
        return 0;
    });
    EXPECT_EQ(other, 0);
    // A replaced file would belong to 1003, so the owner shows that bob's file is still the one in
    // place.
    EXPECT_EQ(StatOf(bobs).uid, kBob);
}

// Goes through the steps of a caller that is refused: set the list, fail, enable the
// take-ownership privilege, take the folder, set the list again. Accounts without root have to
// fail at the first and the third step.
TEST_F(Mapping, TheFolderRuleTakesOwnershipWhenRefused) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root";
    // The same folder as path below: drive C: lies under drive_c in the root.
    const std::string folder = (root_ / "drive_c/ProgramData/KWX Series Q Toolbox").string();
    std::filesystem::create_directories(folder);
    // Given to bob so that neither 1003 nor the administrators own it at the start.
    chown(folder.c_str(), kBob, kBobGid);
    BYTE admins[SECURITY_MAX_SID_SIZE], users[SECURITY_MAX_SID_SIZE];
    // In and out values: the buffer size goes in and the SID's length comes back.
    DWORD n1 = sizeof admins, n2 = sizeof users;
    CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, admins, &n1);
    CreateWellKnownSid(WinAuthenticatedUserSid, nullptr, users, &n2);
    EXPLICIT_ACCESS_W ea[2]{};
    // With TRUSTEE_IS_SID the name field carries a pointer to the SID, hence the cast. ea points
    // into admins and users, so both must live until the list is built.
    ea[0] = {GENERIC_ALL,
             SET_ACCESS,
             NO_INHERITANCE,
             {nullptr, NO_MULTIPLE_TRUSTEE, TRUSTEE_IS_SID, TRUSTEE_IS_GROUP,
              reinterpret_cast<LPWSTR>(admins)}};
    // The same rights as the AU entry of kFolderRule, which is why the folder ends up with the
    // same mode, 01777.
    ea[1] = {0x1301BF,
             SET_ACCESS,
             NO_INHERITANCE,
             {nullptr, NO_MULTIPLE_TRUSTEE, TRUSTEE_IS_SID, TRUSTEE_IS_WELL_KNOWN_GROUP,
              reinterpret_cast<LPWSTR>(users)}};
    PACL acl = nullptr;
    // With no old list given, the result holds just these two entries. It is allocated by the call
    // and freed at the end of the test.
    ASSERT_EQ(SetEntriesInAclW(2, ea, nullptr, &acl), ERROR_SUCCESS);
    auto* path = const_cast<LPWSTR>(u"C:\\ProgramData\\KWX Series Q Toolbox");
    // Someone else's folder: an account that does not own it is refused.
    EXPECT_EQ(AsAccount(1003,
                        [&] {
                            return static_cast<int>(SetNamedSecurityInfoW(
                                path, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                acl, nullptr));
                        }),
              static_cast<int>(ERROR_ACCESS_DENIED));
    // The privilege exists for root only; with it the administrators take the folder.
    EXPECT_EQ(
        AsAccount(1003,
                  [] {
                      HANDLE t = nullptr;
                      TOKEN_PRIVILEGES tp{1, {{{0, 0}, SE_PRIVILEGE_ENABLED}}};
                      if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES, &t) ||
                          !LookupPrivilegeValueW(nullptr, SE_TAKE_OWNERSHIP_NAME,
                                                 &tp.Privileges[0].Luid))
                          return 1;
                      // The call reports success even when it could not enable the privilege;
                      // ERROR_NOT_ALL_ASSIGNED in the last error is what tells. The child thus
                      // exits 0 for the expected refusal and 2 otherwise.
                      const BOOL ok = AdjustTokenPrivileges(t, FALSE, &tp, 0, nullptr, nullptr);
                      CloseHandle(t);
                      return ok && GetLastError() == ERROR_NOT_ALL_ASSIGNED ? 0 : 2;
                  }),
        0);
    HANDLE t = nullptr;
    TOKEN_PRIVILEGES tp{1, {{{0, 0}, SE_PRIVILEGE_ENABLED}}};
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES, &t));
    ASSERT_TRUE(LookupPrivilegeValueW(nullptr, SE_TAKE_OWNERSHIP_NAME, &tp.Privileges[0].Luid));
    ASSERT_TRUE(AdjustTokenPrivileges(t, FALSE, &tp, 0, nullptr, nullptr));
    // A true result alone proves nothing, as the child above shows; ERROR_SUCCESS confirms that
    // root really has the privilege.
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    // Ownership first and the list second, the order a refused caller needs, since the right to
    // change the list comes with owning the folder.
    EXPECT_EQ(SetNamedSecurityInfoW(path, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, admins,
                                    nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(SetNamedSecurityInfoW(path, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                    nullptr, acl, nullptr),
              ERROR_SUCCESS);
    CloseHandle(t);
    // The administrators' SID as owner becomes uid 0 with their group 1100, as a group cannot own
    // a file here.
    EXPECT_EQ(StatOf(folder).uid, 0u);
    EXPECT_EQ(StatOf(folder).gid, kAdminsGid);
    EXPECT_EQ(StatOf(folder).mode, 01777u);
    LocalFree(acl);
}

TEST_F(Mapping, QueueRightsFollowTheIdentityMap) {
    // The fields are what generic read, write, execute and all stand for. GA on a printer thus
    // becomes 0xF000C, and on a job 0xF0030.
    constexpr GenericMapping kPrinter{0x20008, 0x20008, 0x20008, 0xF000C};
    constexpr GenericMapping kJob{0x20020, 0x20010, 0x20010, 0xF0030};
    const Descriptor d = Parse(kQueue);
    // For bob, the printer column is everyone's direct 0x2000C. His own job gets GA through the
    // creator-owner entry marked OI, and another's job gets 0, since everyone's GX entry passes to
    // containers and not to jobs.
    const struct {
        const char* who;
        std::uint32_t uid;
        std::uint32_t printer;
        std::uint32_t ownJob;
        std::uint32_t othersJob;
    } cases[] = {
        {"root", 0, 0xF000C, 0xF0030, 0xF0030},
        {"an administrator", kAlice, 0xF000C, 0xF0030, 0xF0030},
        {"an administrator by primary group", kCarol, 0xF000C, 0xF0030, 0xF0030},
        {"a local account", kBob, 0x2000C, 0xF0030, 0},
        // Owners of a job keep it by the creator-owner entry, whoever they are.
        {"a system account", kSystemAccount, 0, 0xF0030, 0},
        {"nobody", 65534, 0, 0xF0030, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.who);
        // Asks about the queue itself, so the entries marked IO do not count. The system accounts
        // get 0 although the list names everyone, as the identity map does not count them as
        // local.
        EXPECT_EQ(GrantedRights(d, c.uid, c.uid, kPrinter), c.printer);
        // The true argument asks for the rights passed down to a job, and owner and asker are the
        // same uid, so the creator-owner entry applies.
        EXPECT_EQ(GrantedRights(d, c.uid, c.uid, kJob, true), c.ownJob);
        // The owner 4242 matches no row, which leaves the entries that do not depend on ownership;
        // the administrators' inherited GA is the one that still gives 0xF0030.
        EXPECT_EQ(GrantedRights(d, c.uid, 4242, kJob, true), c.othersJob);
    }
}

}  // namespace
