// Descriptor text to the binary layout and back, SIDs, and access lists built entry by entry.
#include <gtest/gtest.h>

#include <cstring>

#include "access/security.h"
#include "access/winsec.h"
#include "base/winerror.h"

using namespace corvix::access;

namespace {

struct Converted {
    PSECURITY_DESCRIPTOR sd = nullptr;
    ULONG size = 0;
    BOOL ok = FALSE;
    DWORD error = 0;
    explicit Converted(const char16_t* text, DWORD revision = SDDL_REVISION_1) {
        SetLastError(0);
        ok = ConvertStringSecurityDescriptorToSecurityDescriptorW(text, revision, &sd, &size);
        error = GetLastError();
    }
    ~Converted() { LocalFree(sd); }
};

std::vector<std::uint8_t> Sid(const char16_t* text) {
    return *SidOf(*IdentityOfSddl(text));
}

TEST(Sddl, DescriptorsKeepOwnerGroupFlagsAndEntries) {
    Converted c(
        u"O:BAG:SYD:PAI(A;OICI;GA;;;SY)(D;CIIO;0x1301bf;;;S-1-5-21-0-0-0-1001)"
        u"(A;NPID;LCSWRC;;;WD)");
    ASSERT_TRUE(c.ok) << c.error;
    ASSERT_TRUE(IsValidSecurityDescriptor(c.sd));
    const auto d = ReadDescriptor(c.sd, c.size);
    ASSERT_TRUE(d);
    EXPECT_EQ(*d->owner, Sid(u"S-1-5-32-544"));
    EXPECT_EQ(*d->group, Sid(u"S-1-5-18"));
    EXPECT_EQ(d->control & (SE_DACL_PROTECTED | SE_DACL_AUTO_INHERITED | SE_SELF_RELATIVE),
              SE_DACL_PROTECTED | SE_DACL_AUTO_INHERITED | SE_SELF_RELATIVE);
    ASSERT_EQ(d->dacl.size(), 3u);
    EXPECT_TRUE(d->dacl[0].allow);
    EXPECT_EQ(d->dacl[0].flags, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE);
    EXPECT_EQ(d->dacl[0].mask, 0x10000000u);
    EXPECT_FALSE(d->dacl[1].allow);
    EXPECT_EQ(d->dacl[1].flags, CONTAINER_INHERIT_ACE | INHERIT_ONLY_ACE);
    EXPECT_EQ(d->dacl[1].mask, 0x1301BFu);
    EXPECT_EQ(IdentityOfSid(d->dacl[1].sid.data(), d->dacl[1].sid.size())->uid, 1001u);
    EXPECT_EQ(d->dacl[2].flags, NO_PROPAGATE_INHERIT_ACE | INHERITED_ACE);
    EXPECT_EQ(d->dacl[2].mask, 0x2000Cu);
    // The stored form reads back the same, also without knowing its size.
    EXPECT_EQ(WriteDescriptor(*ReadDescriptor(c.sd)),
              std::vector<std::uint8_t>(static_cast<std::uint8_t*>(c.sd),
                                        static_cast<std::uint8_t*>(c.sd) + c.size));
}

TEST(Sddl, MalformedTextFails) {
    const struct {
        const char16_t* text;
        DWORD error;
    } cases[] = {
        {u"D:(A;;GA;;;XX)", ERROR_INVALID_PARAMETER},           // unknown alias
        {u"D:(A;;GA;;SY)", ERROR_INVALID_PARAMETER},            // five fields
        {u"D:(A;;GA;;;;SY)", ERROR_INVALID_PARAMETER},          // seven fields
        {u"D:(Z;;GA;;;SY)", ERROR_INVALID_PARAMETER},           // entry type
        {u"D:(A;ZZ;GA;;;SY)", ERROR_INVALID_PARAMETER},         // entry flag
        {u"D:(A;;QQ;;;SY)", ERROR_INVALID_PARAMETER},           // right letters
        {u"D:(A;;0x12g;;;SY)", ERROR_INVALID_PARAMETER},        // hex
        {u"D:(A;;0x123456789;;;SY)", ERROR_INVALID_PARAMETER},  // wider than 32 bits
        {u"D:(A;;GA;1234;;SY)", ERROR_INVALID_PARAMETER},       // object entries
        {u"D:(A;;GA;;;SY", ERROR_INVALID_PARAMETER},            // unclosed
        {u"D:A;;GA;;;SY)", ERROR_INVALID_PARAMETER},
        {u"D:X(A;;GA;;;SY)", ERROR_INVALID_PARAMETER},  // list flag
        {u"O:", ERROR_INVALID_PARAMETER},
        {u"O:S-1-", ERROR_INVALID_PARAMETER},
        {u"O:S-2-5-18", ERROR_INVALID_PARAMETER},
        {u"O:BAO:SY", ERROR_INVALID_PARAMETER},  // twice
        {u"S:(AU;SA;GA;;;WD)", ERROR_INVALID_PARAMETER},
        {u"Q:BA", ERROR_INVALID_PARAMETER},
    };
    for (const auto& c : cases) {
        Converted r(c.text);
        EXPECT_FALSE(r.ok) << std::string(c.text,
                                          c.text + std::char_traits<char16_t>::length(c.text));
        EXPECT_EQ(r.error, c.error);
        EXPECT_EQ(r.sd, nullptr);
    }
    // More entries than one list holds.
    std::u16string many = u"D:";
    for (int i = 0; i < 900; ++i)
        many += u"(A;;GA;;;S-1-5-21-1-2-3-4-5-6-7-8-9-10-11-12-13-14)";
    Converted tooMany(many.c_str());
    EXPECT_FALSE(tooMany.ok);
    EXPECT_EQ(tooMany.error, ERROR_INVALID_PARAMETER);
    Converted revision(u"D:(A;;GA;;;SY)", 2);
    EXPECT_FALSE(revision.ok);
    EXPECT_EQ(revision.error, ERROR_UNKNOWN_REVISION);
    PSECURITY_DESCRIPTOR sd = nullptr;
    EXPECT_FALSE(ConvertStringSecurityDescriptorToSecurityDescriptorW(nullptr, 1, &sd, nullptr));
}

TEST(Sddl, DamagedStoredDescriptorsAreRefused) {
    Converted c(u"O:SYD:(A;;GA;;;SY)(A;;GR;;;AU)");
    ASSERT_TRUE(c.ok);
    std::vector<std::uint8_t> good(static_cast<std::uint8_t*>(c.sd),
                                   static_cast<std::uint8_t*>(c.sd) + c.size);
    ASSERT_TRUE(ReadDescriptor(good.data(), good.size()));
    auto damaged = [&](std::size_t at, std::uint8_t value) {
        auto copy = good;
        copy[at] = value;
        return ReadDescriptor(copy.data(), copy.size()).has_value();
    };
    EXPECT_FALSE(damaged(0, 2));     // revision
    EXPECT_FALSE(damaged(3, 0));     // not self-relative
    EXPECT_FALSE(damaged(4, 0xF0));  // owner beyond the block
    EXPECT_FALSE(damaged(12, 20));   // an audit list
    const std::size_t acl = good[16];
    EXPECT_FALSE(damaged(acl + 2, 0xFF));    // list size beyond the block
    EXPECT_FALSE(damaged(acl + 4, 9));       // more entries than fit
    EXPECT_FALSE(damaged(acl + 8 + 2, 3));   // entry size below its minimum
    EXPECT_FALSE(damaged(acl + 8 + 9, 40));  // sub-authority count of the entry's SID
    EXPECT_FALSE(ReadDescriptor(good.data(), good.size() - 1));
}

TEST(Sddl, WellKnownSidsAndTextSidsAgree) {
    const struct {
        WELL_KNOWN_SID_TYPE type;
        const char16_t* alias;
        const char16_t* text;
    } cases[] = {
        {WinLocalSystemSid, u"SY", u"S-1-5-18"},
        {WinBuiltinAdministratorsSid, u"BA", u"S-1-5-32-544"},
        {WinBuiltinPowerUsersSid, u"PU", u"S-1-5-32-547"},
        {WinAuthenticatedUserSid, u"AU", u"S-1-5-11"},
        {WinWorldSid, u"WD", u"S-1-1-0"},
        {WinInteractiveSid, u"IU", u"S-1-5-4"},
        {WinCreatorOwnerSid, u"CO", u"S-1-3-0"},
    };
    for (const auto& c : cases) {
        BYTE sid[SECURITY_MAX_SID_SIZE];
        DWORD size = 0;
        EXPECT_FALSE(CreateWellKnownSid(c.type, nullptr, nullptr, &size));
        EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
        ASSERT_TRUE(CreateWellKnownSid(c.type, nullptr, sid, &size));
        EXPECT_EQ(GetLengthSid(sid), size);
        PSID fromText = nullptr;
        ASSERT_TRUE(ConvertStringSidToSidW(c.text, &fromText));
        EXPECT_TRUE(EqualSid(sid, fromText));
        EXPECT_EQ(std::vector<std::uint8_t>(sid, sid + size), Sid(c.alias));
        LocalFree(fromText);
    }
}

TEST(Sddl, EntriesSetOneByOne) {
    BYTE admins[SECURITY_MAX_SID_SIZE], users[SECURITY_MAX_SID_SIZE];
    DWORD n1 = sizeof admins, n2 = sizeof users;
    ASSERT_TRUE(CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, admins, &n1));
    ASSERT_TRUE(CreateWellKnownSid(WinAuthenticatedUserSid, nullptr, users, &n2));
    EXPLICIT_ACCESS_W ea[3]{};
    ea[0] = {GENERIC_ALL,
             SET_ACCESS,
             NO_INHERITANCE,
             {nullptr, NO_MULTIPLE_TRUSTEE, TRUSTEE_IS_SID, TRUSTEE_IS_GROUP,
              reinterpret_cast<LPWSTR>(admins)}};
    ea[1] = {0x1301BF,
             SET_ACCESS,
             NO_INHERITANCE,
             {nullptr, NO_MULTIPLE_TRUSTEE, TRUSTEE_IS_SID, TRUSTEE_IS_WELL_KNOWN_GROUP,
              reinterpret_cast<LPWSTR>(users)}};
    ea[2] = {FILE_WRITE_DATA,
             DENY_ACCESS,
             NO_INHERITANCE,
             {nullptr, NO_MULTIPLE_TRUSTEE, TRUSTEE_IS_NAME, TRUSTEE_IS_USER,
              const_cast<LPWSTR>(u"WD")}};
    // An old list: an entry for the same group that SET_ACCESS replaces, and an inherited one.
    Converted old(u"D:(A;;GR;;;AU)(A;ID;GR;;;SY)");
    const auto oldDescriptor = ReadDescriptor(old.sd, old.size);
    const auto oldAcl = WriteAcl(oldDescriptor->dacl);
    PACL acl = nullptr;
    ASSERT_EQ(SetEntriesInAclW(
                  3, ea, reinterpret_cast<PACL>(const_cast<std::uint8_t*>(oldAcl.data())), &acl),
              ERROR_SUCCESS);
    const auto entries = ReadAcl(acl, acl->AclSize);
    ASSERT_TRUE(entries);
    ASSERT_EQ(entries->size(), 4u);
    EXPECT_FALSE((*entries)[0].allow);  // denied first
    EXPECT_EQ((*entries)[0].sid, Sid(u"WD"));
    EXPECT_EQ((*entries)[1].sid, Sid(u"BA"));
    EXPECT_EQ((*entries)[2].sid, Sid(u"AU"));
    EXPECT_EQ((*entries)[2].mask, 0x1301BFu);
    EXPECT_EQ((*entries)[3].flags, INHERITED_ACE);  // inherited ones stay, last
    LocalFree(acl);
    ea[0].Trustee.TrusteeForm = TRUSTEE_IS_NAME;
    ea[0].Trustee.ptstrName = const_cast<LPWSTR>(u"no such account here");
    EXPECT_EQ(SetEntriesInAclW(1, ea, nullptr, &acl), ERROR_NONE_MAPPED);
    EXPECT_EQ(acl, nullptr);
}

}  // namespace
