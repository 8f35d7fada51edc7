// Role records: how they are built from the accounts and the role file, found, checked and
// written back, and which role files count at all.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

#include "access/accounts.h"
#include "access/identity.h"
#include "child.h"
#include "toolbox/roles.h"

namespace toolbox {
namespace {

// Follows role records, a user name with one flag per feature, from building to the file on disk
// and back. BuildUserRecords fills a RoleState from the accounts and the current user, LoadRoles
// then applies the file's records to it, and CheckSecurity answers for one feature. For saving,
// RecordsToWrite picks the records, RoleImage lays them out as bytes, and WriteRoleFile and
// ReadRoleFile deal with the disk. Rec and Allowed turn lists of feature numbers into records and
// back, so the tests compare short lists.
_Security Rec(const char16_t* name, std::initializer_list<int> allowed) {
    _Security r = MakeRecord(name, 0);
    for (int f : allowed)
        r.flags[f] = 1;
    return r;
}

// The list comes out in ascending order, so expected lists must be sorted too. Flags from
// kFeatureCount up are left out and have to be checked directly.
std::vector<int> Allowed(const _Security& r) {
    std::vector<int> out;
    for (int f = 0; f < kFeatureCount; ++f) {
        if (r.flags[f])
            out.push_back(f);
    }
    return out;
}

// One account of each privilege. The tests rely on the order: record 0 is root, 1 alice, 2 guest.
const std::vector<Account> kAccounts = {
    {u"root", USER_PRIV_ADMIN}, {u"alice", USER_PRIV_USER}, {u"guest", USER_PRIV_GUEST}};

TEST(Roles, RecordLayoutAndNames) {
    const _Security r = MakeRecord(std::u16string(300, u'x'), 1);
    // 300 characters are cut to 255, which leaves the last of the 256 name bytes for the ending
    // zero.
    EXPECT_EQ(strnlen(r.userName, 256), 255u);
    // The second argument of MakeRecord reaches even the last flag, beyond the features in use.
    EXPECT_EQ(r.flags[31], 1);
    EXPECT_EQ(RecordName(MakeRecord(u"Ren\u00e9", 0)), u"Ren\u00e9");
    // The accented letter takes a single byte at index 3, not the two bytes of UTF-8.
    EXPECT_EQ(static_cast<unsigned char>(MakeRecord(u"Ren\u00e9", 0).userName[3]), 0xe9);
}

TEST(Roles, AccountsGiveRecords) {
    Who admin{u"root", u"HOST", u"host", true};
    RoleState s;
    std::vector<std::u16string> listed;
    std::vector<std::string> traces;
    BuildUserRecords(kAccounts, admin, &s, &listed,
                     [&](const std::string& t) { traces.push_back(t); });
    // Domain and machine name differ in letter case only, and no fourth record appears as it does
    // for the domain user below.
    ASSERT_EQ(s.records.size(), 3u);
    EXPECT_TRUE(s.administrator);
    // The administrator's own record starts with all seven features, the other accounts' records
    // with none.
    EXPECT_EQ(Allowed(s.records[0]).size(), 7u);
    EXPECT_TRUE(Allowed(s.records[1]).empty());
    EXPECT_TRUE(Allowed(s.records[2]).empty());
    EXPECT_EQ(listed, (std::vector<std::u16string>{u"root", u"alice", u"guest"}));
    EXPECT_EQ(traces, (std::vector<std::string>{"root", "alice", "guest"}));

    // A domain user gets one more record of the plain name.
    Who domainUser{u"bob", u"CORP", u"host", false};
    RoleState d;
    // The list of names may be null and the trace callback left out.
    BuildUserRecords(kAccounts, domainUser, &d, nullptr);
    ASSERT_EQ(d.records.size(), 4u);
    EXPECT_EQ(RecordName(d.records[3]), u"bob");
    EXPECT_TRUE(Allowed(d.records[3]).empty());
    EXPECT_FALSE(d.administrator);

    // A failed enumeration adds nothing.
    RoleState none;
    BuildUserRecords(std::nullopt, admin, &none, nullptr);
    EXPECT_TRUE(none.records.empty());
    // With no record to look in, an administrator is still allowed.
    EXPECT_TRUE(CheckSecurity(none, admin, kFeatureJobLog));
}

TEST(Roles, NonAdministratorResolution) {
    const Who alice{u"alice", u"HOST", u"HOST", false};
    const Who bob{u"bob", u"CORP", u"HOST", false};
    // One row: the user, the role file (nullopt when there is none), whether roles are then
    // enforced, and the features the user's record should hold.
    struct Case {
        const char* what;
        Who who;
        std::optional<std::vector<_Security>> file;
        bool security;
        std::vector<int> allowed;
    };
    // In the second row the file has CORP\alice with nothing and plain alice with 0 and 4. The
    // local alice must get the latter, so a record of the same name in another domain does not
    // match her.
    const Case cases[] = {
        {"no file: flags 0, nothing enforced", alice, std::nullopt, false, {}},
        {"plain name",
         alice,
         std::vector<_Security>{Rec(u"CORP\\alice", {}), Rec(u"alice", {0, 4})},
         true,
         {0, 4}},
        {"domain name", bob, std::vector<_Security>{Rec(u"CORP\\bob", {1})}, true, {1}},
        {"missing from the file: every feature",
         alice,
         std::vector<_Security>{Rec(u"carol", {})},
         true,
         {0, 1, 2, 3, 4, 5, 6}},
    };
    for (const Case& c : cases) {
        RoleState s;
        BuildUserRecords(kAccounts, c.who, &s, nullptr);
        LoadRoles(c.who, c.file, &s);
        // After LoadRoles a non-administrator holds only the own record: alice's three and bob's
        // four built records both come down to one.
        ASSERT_EQ(s.records.size(), 1u) << c.what;
        EXPECT_EQ(s.security, c.security) << c.what;
        EXPECT_EQ(Allowed(s.records[0]), c.allowed) << c.what;
        for (int f = 0; f < kFeatureCount; ++f) {
            // Without enforcement every check passes although the flags are 0, as in the first
            // row, so the flags alone do not tell what is allowed.
            const bool expected =
                !c.security || std::find(c.allowed.begin(), c.allowed.end(), f) != c.allowed.end();
            EXPECT_EQ(CheckSecurity(s, c.who, f), expected) << c.what << " feature " << f;
        }
    }
}

TEST(Roles, AdministratorTakesFileRecordsOfHeldUsers) {
    const Who root{u"root", u"HOST", u"HOST", true};
    RoleState s;
    BuildUserRecords(kAccounts, root, &s, nullptr);
    LoadRoles(root,
              std::vector<_Security>{Rec(u"alice", {2}), Rec(u"stranger", {1}), Rec(u"root", {0})},
              &s);
    // The file's stranger is not a held user and is dropped, so the count stays 3, while alice
    // goes from no features to feature 2.
    ASSERT_EQ(s.records.size(), 3u);
    EXPECT_TRUE(s.security);
    EXPECT_EQ(Allowed(s.records[1]), std::vector<int>{2});
    // The file allows root feature 0 only, and that binds an administrator too: Save/Restore is
    // refused, Job Log passes.
    EXPECT_FALSE(CheckSecurity(s, root, kFeatureSaveRestore));
    EXPECT_TRUE(CheckSecurity(s, root, kFeatureJobLog));
    // An administrator who was not enumerated keeps every feature.
    const Who other{u"admin2", u"HOST", u"HOST", true};
    EXPECT_TRUE(CheckSecurity(s, other, kFeatureSaveRestore));
}

TEST(Roles, SaveRewritesAsRecordImages) {
    std::vector<_Security> held = {Rec(u"root", {0, 1, 2, 3, 4, 5, 6}), Rec(u"alice", {0})};
    // All features restricted; feature 6 only when reached over the wireless address.
    SetAvailableFeatures(&held[1], {}, false);
    EXPECT_TRUE(Allowed(held[1]).empty());
    EXPECT_EQ(held[1].flags[30], 0);  // reserved 30, 31 kept as they were
    SetAvailableFeatures(&held[1], {}, true);
    EXPECT_EQ(Allowed(held[1]), std::vector<int>{6});
    // The call sets the whole list anew, so the 6 from before is gone. The written records and the
    // image below are checked against this 3 and 5.
    SetAvailableFeatures(&held[1], {3, 5}, false);

    // More records in the file: its own records are kept, updated.
    const std::vector<_Security> longer = {Rec(u"x", {}), Rec(u"alice", {1}), Rec(u"y", {2})};
    std::vector<_Security> out = RecordsToWrite(held, longer);
    // The file has three records against two held ones, so its order and its strangers stay.
    // Alice's flags come from the held record, 3 and 5 in place of 1, and the held root is not
    // added.
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(RecordName(out[0]), u"x");
    EXPECT_EQ(Allowed(out[1]), (std::vector<int>{3, 5}));
    // Fewer: rewritten from the held users.
    out = RecordsToWrite(held, std::vector<_Security>{Rec(u"alice", {1})});
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(RecordName(out[0]), u"root");
    // No file at all is treated like a shorter one: both held records are written.
    EXPECT_EQ(RecordsToWrite(held, std::nullopt).size(), 2u);

    const std::vector<std::uint8_t> image = RoleImage(out);
    // Two records of 288 bytes, each 256 for the name and 32 for the flags.
    ASSERT_EQ(image.size(), 576u);
    // Byte 288 + 256 + 3 is flag 3 of the second record, alice's.
    EXPECT_EQ(image[288 + 256 + 3], 1);
    EXPECT_EQ(image[288 + 256 + 4], 0);
    // Six bytes take in the zero after the name.
    EXPECT_EQ(std::memcmp(image.data() + 288, "alice\0", 6), 0);
    // A short last record is used as read.
    std::vector<std::uint8_t> cut(image.begin(), image.begin() + 288 + 259);
    const std::vector<_Security> back = ParseRoleImage(cut);
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(RecordName(back[1]), u"alice");
    // The cut leaves 259 bytes of the second record: the name and flags 0 to 2. Flag 3 was 1 in
    // the full image and reads as 0 once its byte is missing.
    EXPECT_EQ(back[1].flags[3], 0);
}

// Each test gets its own folder with nothing yet at path_, so it starts from a missing role file.
class RoleFile : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/toolbox_roles_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        path_ = RoleFilePath(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::filesystem::path dir_, path_;
};

TEST_F(RoleFile, WrittenReadAndTrustedOnlyFromAdministrators) {
    const std::vector<_Security> records = {Rec(u"root", {0}), Rec(u"alice", {1, 2})};
    ASSERT_TRUE(WriteRoleFile(path_, records));
    struct stat st {};
    ASSERT_EQ(::stat(path_.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 576);
    // Only the owner may have write permission, since the reader turns down a file that everybody
    // may write.
    EXPECT_EQ(st.st_mode & (S_IWGRP | S_IWOTH), 0u);
    auto read = ReadRoleFile(path_);
    ASSERT_TRUE(read);
    ASSERT_EQ(read->size(), 2u);
    EXPECT_EQ(Allowed((*read)[1]), (std::vector<int>{1, 2}));

    // Only root can give files away. The checks above have already run for any user.
    if (geteuid() != 0)
        GTEST_SKIP() << "changing owners needs root";
    // A role file of an ordinary account (uid 1000) rules nobody.
    ASSERT_EQ(::chown(path_.c_str(), 1000, 1000), 0);
    EXPECT_FALSE(ReadRoleFile(path_));
    // Nor one that everybody may write.
    ASSERT_EQ(::chown(path_.c_str(), 0, 0), 0);
    // The owner is root again, so the mode alone decides here.
    ASSERT_EQ(::chmod(path_.c_str(), 0666), 0);
    EXPECT_FALSE(ReadRoleFile(path_));
    // Save replaces it with a trusted one.
    ASSERT_TRUE(WriteRoleFile(path_, records));
    // The rewrite has to replace the mode as well; a leftover 0666 would be refused again.
    EXPECT_TRUE(ReadRoleFile(path_));
}

TEST_F(RoleFile, LinksAndOtherFilesAreMissing) {
    EXPECT_FALSE(ReadRoleFile(path_));
    // 288 bytes are exactly one record, so the refusal below is due to the link and not to the
    // length.
    std::ofstream(dir_ / "elsewhere") << std::string(288, 'a');
    std::filesystem::create_symlink(dir_ / "elsewhere", path_);
    EXPECT_FALSE(ReadRoleFile(path_));
    // This removes the link itself, not its target, and frees the path for the next kind of file.
    std::filesystem::remove(path_);
    ASSERT_EQ(::mkfifo(path_.c_str(), 0600), 0);
    EXPECT_FALSE(ReadRoleFile(path_));  // never blocks on a pipe
    std::filesystem::remove(path_);
    std::filesystem::create_directory(path_);
    EXPECT_FALSE(ReadRoleFile(path_));
}

// A real non-administrator (uid 1000): roles from a file that root wrote count; a file that
// the user wrote does not.
TEST_F(RoleFile, NonAdministratorChild) {
    if (geteuid() != 0)
        GTEST_SKIP() << "starting another account's child needs root";
    std::ofstream(dir_ / "passwd") << "root:x:0:0::/root:/bin/sh\n"
                                      "operator:x:1000:1000::/tmp:/bin/sh\n";
    std::ofstream(dir_ / "group") << "root:x:0:\noperator:x:1000:\n";
    // Account lookups now use these two files, so the result does not hang on the accounts of the
    // machine.
    corvix::access::UseAccountFiles((dir_ / "passwd").string(), (dir_ / "group").string());
    // mkdtemp gives the folder mode 0700. The child with uid 1000 must be able to enter it and
    // later create a file in it.
    ASSERT_EQ(::chmod(dir_.c_str(), 0777), 0);
    ASSERT_TRUE(WriteRoleFile(path_, {Rec(u"root", {0, 1, 2, 3, 4, 5, 6}), Rec(u"operator", {0})}));
    // Exit code: bit 0 the user is no administrator, bit 1 Job Log allowed, bit 2 Save/Restore
    // refused, bit 3 the file counted.
    auto check = [this] {
        const Who who = CurrentWho();
        RoleState s;
        BuildUserRecords(LocalAccountList(), who, &s, nullptr);
        LoadRoles(who, ReadRoleFile(path_), &s);
        return (!who.isAdmin && who.user == u"operator" ? 1 : 0) |
               (CheckSecurity(s, who, kFeatureJobLog) ? 2 : 0) |
               (!CheckSecurity(s, who, kFeatureSaveRestore) ? 4 : 0) | (s.security ? 8 : 0);
    };
    // 15 is 1 + 2 + 4 + 8, all four conditions at once. The lambda runs in the child, which hands
    // back nothing but its exit code, hence the bits.
    EXPECT_EQ(toolboxtest::RunAsUid(1000, check), 15);
    // The same records in a file of the user's own: as if there were none.
    const std::filesystem::path own = dir_ / "own";
    // The child itself writes the copy, so the file belongs to uid 1000.
    ASSERT_EQ(toolboxtest::RunAsUid(
                  1000, [&] { return WriteRoleFile(own, ReadRoleFile(path_).value()) ? 0 : 1; }),
              0);
    struct stat st {};
    ASSERT_EQ(::stat(own.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 1000u);
    // A rename keeps the owner, so the records are the same as before and only the ownership
    // differs.
    std::filesystem::rename(own, path_);
    EXPECT_EQ(toolboxtest::RunAsUid(1000, check), 3);  // nothing enforced: every feature
    corvix::access::UseAccountFiles("", "");
}

}  // namespace
}  // namespace toolbox
