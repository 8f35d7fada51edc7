/*
 * Converts between security identifiers, as text or binary, and a small set of principals, and
 * decides which Unix accounts each principal covers. Text and binary identifiers are both reduced
 * to a list of numbers, which one table turns into an Identity; a second table goes the other way.
 * Administrator checks combine a group name from the registry with passwd and group lookups. Those
 * lookups go to NSS unless account files have been set, and the two paths naming those files are
 * shared state under one mutex.
 */
#include "access/identity.h"

#include <dlfcn.h>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "base/codepage.h"
#include "base/kobjects.h"
#include "base/sysinfo.h"
#include "registry/winreg.h"

namespace corvix::access {
namespace {

// Guards both paths below. It is held just long enough to copy or test a path, so files are read
// without it, and code holding it must not call the lookups, which lock it again.
std::mutex g_filesMutex;
std::string g_passwd, g_group;  // empty: NSS

struct GroupInfo {
    std::uint32_t gid;
    std::vector<std::string> members;
};

// Lists the accounts in source order, duplicates included. A configured file that cannot be opened
// gives an empty list; there is no fallback to NSS.
std::vector<Account> ReadPasswd() {
    std::vector<Account> out;
    std::string file;
    {
        std::lock_guard lock(g_filesMutex);
        file = g_passwd;
    }
    // Copies the fields at once, because the passwd record belongs to the C library and is reused
    // by the next read.
    auto add = [&](const passwd* pw) {
        if (pw && pw->pw_name)
            out.push_back({pw->pw_name, static_cast<std::uint32_t>(pw->pw_uid),
                           static_cast<std::uint32_t>(pw->pw_gid)});
    };
    if (!file.empty()) {
        if (FILE* f = std::fopen(file.c_str(), "re")) {
            while (const passwd* pw = fgetpwent(f))
                add(pw);
            std::fclose(f);
        }
        return out;
    }
    static std::mutex nss;  // getpwent walks one shared cursor
    std::lock_guard lock(nss);
    setpwent();
    while (const passwd* pw = getpwent())
        add(pw);
    endpwent();
    return out;
}

// Gives the first group with this name, or nullopt. As with ReadPasswd, a configured file replaces
// NSS entirely.
std::optional<GroupInfo> GroupNamed(const std::string& name) {
    std::string file;
    {
        std::lock_guard lock(g_filesMutex);
        file = g_group;
    }
    // Copies the member names out, since the record points into storage that the next read or the
    // end of buf takes away.
    auto take = [](const group* g) {
        GroupInfo info{static_cast<std::uint32_t>(g->gr_gid), {}};
        for (char** m = g->gr_mem; m && *m; ++m)
            info.members.emplace_back(*m);
        return info;
    };
    if (!file.empty()) {
        std::optional<GroupInfo> found;
        if (FILE* f = std::fopen(file.c_str(), "re")) {
            while (const group* g = fgetgrent(f))
                if (g->gr_name && name == g->gr_name) {
                    found = take(g);
                    break;
                }
            std::fclose(f);
        }
        return found;
    }
    group gr{};
    group* res = nullptr;
    std::vector<char> buf(16384);
    // A lookup error and a missing entry both read as no such group.
    if (getgrnam_r(name.c_str(), &gr, buf.data(), buf.size(), &res) != 0 || !res)
        return std::nullopt;
    return take(res);
}

// With a passwd file set, the first entry with this uid wins, found by reading the whole file on
// each call.
std::optional<Account> AccountOfUid(std::uint32_t uid) {
    bool files;
    {
        std::lock_guard lock(g_filesMutex);
        files = !g_passwd.empty();
    }
    if (files) {
        for (const Account& a : ReadPasswd())
            if (a.uid == uid)
                return a;
        return std::nullopt;
    }
    passwd pw{};
    passwd* res = nullptr;
    std::vector<char> buf(16384);
    if (getpwuid_r(uid, &pw, buf.data(), buf.size(), &res) != 0 || !res)
        return std::nullopt;
    return Account{res->pw_name, uid, static_cast<std::uint32_t>(res->pw_gid)};
}

// The group's name is configuration, read anew on each call. A value that is missing, empty, not a
// string or too long for the buffer gives nullopt, and then uid 0 is the sole administrator.
std::optional<std::string> AdministratorsGroupName() {
    WCHAR value[256];
    DWORD size = sizeof(value);
    DWORD type = 0;
    if (RegGetValueW(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Control\\Print",
                     u"AdministratorsGroup", RRF_RT_REG_SZ, &type, value, &size) != ERROR_SUCCESS)
        return std::nullopt;
    std::string name = Utf16ToUtf8(value);
    if (name.empty())
        return std::nullopt;
    return name;
}

// "S-1-<authority>-<sub>..." as numbers, or nullopt.
std::optional<std::vector<std::uint64_t>> ParseSidText(std::u16string_view t) {
    // For example, "S-1-5-32-544" becomes {1, 5, 32, 544}.
    if (t.size() < 4 || (t[0] != u'S' && t[0] != u's') || t[1] != u'-')
        return std::nullopt;
    std::vector<std::uint64_t> parts;
    std::size_t i = 2;
    // The bound is inclusive so that a trailing dash is caught: "S-1-5-" enters once more at the
    // end, finds no digits and is refused.
    while (i <= t.size()) {
        std::uint64_t v = 0;
        std::size_t digits = 0;
        while (i < t.size() && t[i] >= u'0' && t[i] <= u'9') {
            v = v * 10 + (t[i] - u'0');
            // Fifteen digits cannot overflow 64 bits, and they suffice for the largest 48-bit
            // authority, 281474976710655.
            if (++digits > 15)
                return std::nullopt;
            ++i;
        }
        if (digits == 0)
            return std::nullopt;
        parts.push_back(v);
        if (i == t.size())
            break;
        if (t[i] != u'-')
            return std::nullopt;
        ++i;
    }
    // Revision, authority, and 1 to 15 sub-authorities.
    if (parts.size() < 3 || parts.size() > 17 || parts[0] != 1 || parts[1] > 0xFFFFFFFFFFFFULL)
        return std::nullopt;
    // The binary form has 32 bits for each sub-authority, so larger numbers are refused instead of
    // cut.
    for (std::size_t k = 2; k < parts.size(); ++k)
        if (parts[k] > 0xFFFFFFFFULL)
            return std::nullopt;
    return parts;
}

// Needs at least the revision and authority in p. A well-formed identifier that matches nothing
// gives Principal::None, which callers can tell from the nullopt of a malformed one.
std::optional<Identity> IdentityOfParts(const std::vector<std::uint64_t>& p) {
    const std::uint64_t auth = p[1];
    const std::vector<std::uint64_t> sub(p.begin() + 2, p.end());
    // The sizes are compared first because std::equal is given no end for sub and would read past
    // a shorter list.
    auto is = [&](std::uint64_t a, std::initializer_list<std::uint64_t> s) {
        return auth == a && sub.size() == s.size() && std::equal(s.begin(), s.end(), sub.begin());
    };
    if (is(5, {18}))
        return Identity{Principal::System};
    if (is(5, {32, 544}))
        return Identity{Principal::Admins};
    if (is(5, {32, 547}))
        return Identity{Principal::Power};
    if (is(5, {11}))
        return Identity{Principal::Authenticated};
    if (is(1, {0}))
        return Identity{Principal::Everyone};
    if (is(5, {4}))
        return Identity{Principal::Interactive};
    if (is(3, {0}))
        return Identity{Principal::CreatorOwner};
    // Accounts carry their uid in the last number: S-1-5-21-0-0-0-1000 is uid 1000. Other values
    // in the three middle places are not local accounts and fall through to None.
    if (auth == 5 && sub.size() == 5 && sub[0] == 21 && sub[1] == 0 && sub[2] == 0 && sub[3] == 0)
        return Identity{Principal::Account, static_cast<std::uint32_t>(sub[4])};
    return Identity{Principal::None};
}

// The inverse of IdentityOfParts; a change to one needs the same change in the other, or
// identifiers will not survive a round trip. None has no identifier and gives an empty list.
std::vector<std::uint64_t> PartsOf(const Identity& id) {
    switch (id.principal) {
        case Principal::System:
            return {1, 5, 18};
        case Principal::Admins:
            return {1, 5, 32, 544};
        case Principal::Power:
            return {1, 5, 32, 547};
        case Principal::Authenticated:
            return {1, 5, 11};
        case Principal::Everyone:
            return {1, 1, 0};
        case Principal::Interactive:
            return {1, 5, 4};
        case Principal::CreatorOwner:
            return {1, 3, 0};
        case Principal::Account:
            return {1, 5, 21, 0, 0, 0, id.uid};
        case Principal::None:
            break;
    }
    return {};
}

using UidFn = DWORD (*)();

}  // namespace

std::optional<Identity> IdentityOfSddl(std::u16string_view text) {
    struct Alias {
        const char16_t* name;
        Principal p;
    };
    static const Alias kAliases[] = {
        {u"SY", Principal::System},       {u"BA", Principal::Admins},
        {u"PU", Principal::Power},        {u"AU", Principal::Authenticated},
        {u"WD", Principal::Everyone},     {u"IU", Principal::Interactive},
        {u"CO", Principal::CreatorOwner},
    };
    // Two characters can only be an alias, as identifier text needs at least four. Aliases match
    // in upper case only.
    if (text.size() == 2) {
        for (const Alias& a : kAliases)
            if (text == a.name)
                return Identity{a.p};
        return std::nullopt;
    }
    auto parts = ParseSidText(text);
    if (!parts)
        return std::nullopt;
    return IdentityOfParts(*parts);
}

// Layout: revision, count, six authority bytes, then four bytes for each sub-authority. Admins,
// {1, 5, 32, 544}, takes 8 + 4 * 2 = 16 bytes and has count 2.
std::optional<std::vector<std::uint8_t>> SidOf(const Identity& id) {
    const auto p = PartsOf(id);
    if (p.empty())
        return std::nullopt;
    std::vector<std::uint8_t> sid(8 + 4 * (p.size() - 2));
    sid[0] = 1;
    sid[1] = static_cast<std::uint8_t>(p.size() - 2);
    // The authority is stored high byte first, unlike the sub-authorities: 5 becomes 00 00 00 00
    // 00 05.
    for (int k = 0; k < 6; ++k)
        sid[2 + k] = static_cast<std::uint8_t>(p[1] >> (8 * (5 - k)));
    for (std::size_t k = 2; k < p.size(); ++k) {
        const auto v = static_cast<std::uint32_t>(p[k]);
        std::memcpy(&sid[8 + 4 * (k - 2)], &v, 4);  // little-endian, as the layout keeps it
    }
    return sid;
}

std::optional<Identity> IdentityOfSid(const void* sidp, std::size_t size) {
    const auto* s = static_cast<const std::uint8_t*>(sidp);
    // The eight-byte minimum is tested before the count is read, and the count then sets the size
    // needed. Bytes beyond that are ignored.
    if (!s || size < 8 || s[0] != 1 || s[1] > 15 || size < 8u + 4u * s[1] || s[1] == 0)
        return std::nullopt;
    std::vector<std::uint64_t> parts{1, 0};
    for (int k = 0; k < 6; ++k)
        parts[1] = (parts[1] << 8) | s[2 + k];
    for (int k = 0; k < s[1]; ++k) {
        std::uint32_t v;
        // memcpy, because the caller's buffer may not be aligned for 32-bit reads.
        std::memcpy(&v, s + 8 + 4 * k, 4);
        parts.push_back(v);
    }
    return IdentityOfParts(parts);
}

std::uint32_t ServiceUid() {
    return corvix::ServiceAccountUid();
}
bool IsServiceAccount(std::uint32_t uid) {
    return uid == ServiceUid();
}
// Uid 0 and uids from 1000 up, except 65534, so 999 is not a local account and 1000 is.
bool IsLocalAccount(std::uint32_t uid) {
    return uid == 0 || (uid >= 1000 && uid != 65534);
}

std::optional<std::uint32_t> AdministratorsGid() {
    const auto name = AdministratorsGroupName();
    if (!name)
        return std::nullopt;
    const auto g = GroupNamed(*name);
    if (!g)
        return std::nullopt;
    return g->gid;
}

bool IsAdministrator(std::uint32_t uid) {
    if (uid == 0)
        return true;
    const auto name = AdministratorsGroupName();
    if (!name)
        return false;
    const auto g = GroupNamed(*name);
    const auto a = AccountOfUid(uid);
    if (!g || !a)
        return false;
    // Both tests are needed: a user's primary group is recorded in passwd and often not repeated
    // in the group's member list. Members are matched by name, not by uid.
    return a->gid == g->gid ||
           std::find(g->members.begin(), g->members.end(), a->name) != g->members.end();
}

std::optional<std::uint32_t> UidOfName(const std::string& name) {
    bool files;
    {
        std::lock_guard lock(g_filesMutex);
        files = !g_passwd.empty();
    }
    if (files) {
        for (const Account& a : ReadPasswd())
            if (a.name == name)
                return a.uid;
        return std::nullopt;
    }
    passwd pw{};
    passwd* res = nullptr;
    std::vector<char> buf(16384);
    if (getpwnam_r(name.c_str(), &pw, buf.data(), buf.size(), &res) != 0 || !res)
        return std::nullopt;
    return static_cast<std::uint32_t>(res->pw_uid);
}

std::optional<std::string> NameOfUid(std::uint32_t uid) {
    if (auto a = AccountOfUid(uid))
        return a->name;
    return std::nullopt;
}

std::uint32_t ThreadUid() {
    // The spooler's client library knows whom a service thread serves; without it loaded the
    // process acts for itself.
    static const auto fn = reinterpret_cast<UidFn>(dlsym(RTLD_DEFAULT, "SplThreadClientUid"));
    return fn ? fn() : static_cast<std::uint32_t>(geteuid());
}

// Tells whether an account holds an identity. The owner matters for CreatorOwner alone. One uid
// may hold several identities, so callers test each entry separately.
bool Covers(const Identity& id, std::uint32_t uid, std::uint32_t owner) {
    switch (id.principal) {
        case Principal::System:
            return IsServiceAccount(uid);
        case Principal::Admins:
        case Principal::Power:
            return IsAdministrator(uid);
        case Principal::Authenticated:
        case Principal::Everyone:
        case Principal::Interactive:
            return IsLocalAccount(uid);
        case Principal::CreatorOwner:
            return uid == owner;
        case Principal::Account:
            return uid == id.uid;
        case Principal::None:
            break;
    }
    return false;
}

std::vector<Account> LocalAccounts() {
    std::vector<Account> out;
    // The first entry for a uid wins, so a second name for the same uid is left out.
    for (Account& a : ReadPasswd())
        if (IsLocalAccount(a.uid) &&
            std::none_of(out.begin(), out.end(), [&](const Account& b) { return b.uid == a.uid; }))
            out.push_back(std::move(a));
    return out;
}

std::u16string DomainName() {
    return corvix::ComputerName();
}

// Both paths change under one lock. Empty strings return the lookups to NSS; a lookup that has
// already copied its path finishes with the old file.
void UseAccountFiles(const std::string& passwd, const std::string& group) {
    std::lock_guard lock(g_filesMutex);
    g_passwd = passwd;
    g_group = group;
}

}  // namespace corvix::access
