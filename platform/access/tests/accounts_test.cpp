// Accounts from the password database the test supplies, and the administrator test.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "access/accounts.h"
#include "access/identity.h"
#include "access_root.h"
#include "base/winerror.h"

using namespace corvix::access;

namespace {

class Accounts : public AccessRoot {};

// Checks the uid table under the fixture's group setting first, then changes the setting twice.
// The order matters, because the table's answers for alice and carol hold only while the setting
// names kwxadmins.
TEST_F(Accounts, TheIdentityMapSortsAccounts) {
    const struct {
        std::uint32_t uid;
        bool local, admin;
    } cases[] = {
        {0, true, true},
        {kSystemAccount, false, false},
        {kAlice, true, true},  // member of the administrators group
        {kBob, true, false},
        {kCarol, true, true},  // the group is her primary group
        {65534, false, false},
        {4242, true, false},  // no entry in the database: not an administrator
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uid);
        EXPECT_EQ(IsLocalAccount(c.uid), c.local);
        EXPECT_EQ(IsAdministrator(c.uid), c.admin);
    }
    EXPECT_EQ(UidOfName("bob"), kBob);
    // An unknown name must give no uid at all, not a number that could be taken for an account.
    EXPECT_EQ(UidOfName("nosuch"), std::nullopt);
    EXPECT_EQ(AdministratorsGid(), kAdminsGid);
    EXPECT_EQ(ServiceUid(), static_cast<std::uint32_t>(geteuid()));  // the owner of <root>/run
    EXPECT_TRUE(IsServiceAccount(geteuid()));
    // Without the setting only root administers.
    SetAdministratorsGroup(u"");
    // alice is still listed in the group file, so a false answer here shows that the changed
    // setting is what counts, not a result kept from the loop above.
    EXPECT_FALSE(IsAdministrator(kAlice));
    EXPECT_TRUE(IsAdministrator(0));
    SetAdministratorsGroup(u"no such group");
    EXPECT_FALSE(IsAdministrator(kCarol));
}

TEST_F(Accounts, NetUserEnumListsTheLocalAccounts) {
    for (DWORD level : {0u, 1u}) {
        LPBYTE buf = nullptr;
        DWORD read = 0, total = 0;
        ASSERT_EQ(NetUserEnum(nullptr, level, FILTER_NORMAL_ACCOUNT, &buf, MAX_PREFERRED_LENGTH,
                              &read, &total, nullptr),
                  NERR_Success);
        // An ASSERT, because read bounds the loop that indexes names and privs; a larger count
        // would run past their four elements.
        ASSERT_EQ(read, 4u);  // root, alice, bob, carol: not the system accounts
        EXPECT_EQ(total, 4u);
        // The expected order is that of the passwd file with svc and nobody left out.
        const char16_t* names[] = {u"root", u"alice", u"bob", u"carol"};
        const DWORD privs[] = {USER_PRIV_ADMIN, USER_PRIV_ADMIN, USER_PRIV_USER, USER_PRIV_ADMIN};
        for (DWORD i = 0; i < read; ++i) {
            // The level decides the record type, and with it the stride used to index the buffer.
            if (level == 0) {
                EXPECT_EQ(std::u16string(reinterpret_cast<USER_INFO_0*>(buf)[i].usri0_name),
                          names[i]);
            } else {
                const USER_INFO_1& u = reinterpret_cast<USER_INFO_1*>(buf)[i];
                EXPECT_EQ(std::u16string(u.usri1_name), names[i]);
                EXPECT_EQ(u.usri1_priv, privs[i]);
                EXPECT_EQ(u.usri1_password, nullptr);
                EXPECT_TRUE(u.usri1_flags & UF_NORMAL_ACCOUNT);
            }
        }
        // Freed after the last record is read, since u refers straight into the buffer.
        EXPECT_EQ(NetApiBufferFree(buf), NERR_Success);
    }
    // Starts as null and must still be null after both refused calls, so there is nothing to free.
    LPBYTE buf = nullptr;
    DWORD read = 0, total = 0;
    EXPECT_EQ(NetUserEnum(nullptr, 3, FILTER_NORMAL_ACCOUNT, &buf, MAX_PREFERRED_LENGTH, &read,
                          &total, nullptr),
              ERROR_INVALID_LEVEL);
    EXPECT_EQ(NetUserEnum(u"\\\\elsewhere", 1, FILTER_NORMAL_ACCOUNT, &buf, MAX_PREFERRED_LENGTH,
                          &read, &total, nullptr),
              ERROR_BAD_NETPATH);
    EXPECT_EQ(buf, nullptr);
}

TEST_F(Accounts, TheThreadsUserNameAndAdministratorTest) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run children as other accounts";
    // Runs the checks in a child under the given uid and returns its exit status: bit 1 for the
    // name alice, 2 for bob, 4 for an administrator, or 100 to 102 when a step failed.
    auto as = [](uid_t uid) {
        const pid_t pid = fork();
        if (pid == 0) {
            // The group goes first: once setuid has given up root, the process may no longer
            // change its gid.
            if (setgid(uid) != 0 || setuid(uid) != 0)
                _exit(100);
            WCHAR name[64];
            // Too short for either name with its terminator, as "bob" already needs 4, so the
            // first call must fail with ERROR_INSUFFICIENT_BUFFER.
            DWORD size = 2;
            if (GetUserNameW(name, &size) || GetLastError() != ERROR_INSUFFICIENT_BUFFER)
                _exit(101);
            size = 64;
            // On success size counts the terminator, so "alice" gives 6.
            if (!GetUserNameW(name, &size) || size != std::u16string(name).size() + 1)
                _exit(102);
            const int code = (std::u16string(name) == u"alice" ? 1 : 0) |
                             (std::u16string(name) == u"bob" ? 2 : 0) | (IsUserAnAdmin() ? 4 : 0);
            _exit(code);
        }
        int st = 0;
        waitpid(pid, &st, 0);
        return WEXITSTATUS(st);
    };
    // The child's gid is 1000, not 1100, so the administrator bit has to come from alice's
    // membership in the group file: 1 | 4 = 5.
    EXPECT_EQ(as(kAlice), 1 | 4);
    EXPECT_EQ(as(kBob), 2);
    EXPECT_TRUE(IsUserAnAdmin());
}

}  // namespace
