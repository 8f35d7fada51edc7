// The Windows entry points over descriptors, SIDs, access lists and privileges.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>

#include "access/security.h"
#include "base/codepage.h"
#include "base/paths.h"
#include "base/process.h"
#include "base/sync.h"
#include "base/winerror.h"
#include "base/wstr.h"

using namespace corvix::access;

namespace {

// Lets a BOOL entry point set the last error and return in one statement. The calls that return a
// DWORD code return it directly instead.
BOOL Fail(DWORD e) {
    SetLastError(e);
    return FALSE;
}

// Moves a result into LocalAlloc memory, which the caller of the API then owns and frees with
// LocalFree. Null means that the allocation failed.
void* CopyOut(const std::vector<std::uint8_t>& bytes) {
    void* p = LocalAlloc(LMEM_FIXED, bytes.size());
    if (p)
        std::memcpy(p, bytes.data(), bytes.size());
    return p;
}

// Derives the length from the SID's own count byte: 2 subauthorities give 8 + 4 * 2 = 16 bytes. It
// has no buffer size to check against, so the caller must pass memory that holds the whole SID. A
// null pointer, another revision or a count outside 1 to 15 gives 0, which the callers treat as
// invalid.
std::size_t SidSize(const void* sid) {
    const auto* s = static_cast<const std::uint8_t*>(sid);
    if (!s || s[0] != 1 || s[1] == 0 || s[1] > 15)
        return 0;
    return 8u + 4u * s[1];
}

std::vector<std::uint8_t> SidBytes(const void* sid) {
    const auto* s = static_cast<const std::uint8_t*>(sid);
    return {s, s + SidSize(sid)};
}

DWORD ErrnoError(int e) {
    switch (e) {
        case EPERM:
        case EACCES:
            return ERROR_ACCESS_DENIED;
        case ENOENT:
            return ERROR_FILE_NOT_FOUND;
        case ENOTDIR:
            return ERROR_PATH_NOT_FOUND;
        default:
            return ERROR_GEN_FAILURE;
    }
}

constexpr LUID kTakeOwnership{9, 0};
// Guards both the set of opened tokens and the enabled flag. The flag belongs to the process, so
// an adjustment made through one token shows through each of the others.
std::mutex g_tokenMutex;
std::set<HANDLE> g_tokens;
bool g_takeOwnershipEnabled = false;

}  // namespace

extern "C" BOOL ConvertStringSecurityDescriptorToSecurityDescriptorW(LPCWSTR text, DWORD revision,
                                                                     PSECURITY_DESCRIPTOR* out,
                                                                     PULONG size) {
    // Cleared before the other checks, so that a failed call leaves null and not a stale pointer.
    if (out)
        *out = nullptr;
    if (!text || !out)
        return Fail(ERROR_INVALID_PARAMETER);
    if (revision != SDDL_REVISION_1)
        return Fail(ERROR_UNKNOWN_REVISION);
    std::uint32_t error = 0;
    // The scan for the terminator stops at 65536 characters. On failure ParseSddl leaves the code
    // for the last error in `error`.
    const auto d = ParseSddl(std::u16string_view(text, ::wcsnlen(text, 65536)), error);
    if (!d)
        return Fail(error);
    const auto bytes = WriteDescriptor(*d);
    *out = CopyOut(bytes);
    if (!*out)
        return Fail(ERROR_NOT_ENOUGH_MEMORY);
    if (size)
        *size = static_cast<ULONG>(bytes.size());
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

extern "C" BOOL ConvertStringSidToSidW(LPCWSTR text, PSID* sid) {
    if (!text || !sid)
        return Fail(ERROR_INVALID_PARAMETER);
    const auto id = IdentityOfSddl(std::u16string_view(text, ::wcsnlen(text, 256)));
    // Text that names no identity and an identity that has no SID both end as ERROR_INVALID_SID.
    const auto bytes = id ? SidOf(*id) : std::nullopt;
    if (!bytes)
        return Fail(ERROR_INVALID_SID);
    *sid = CopyOut(*bytes);
    return *sid ? TRUE : Fail(ERROR_NOT_ENOUGH_MEMORY);
}

extern "C" BOOL IsValidSecurityDescriptor(PSECURITY_DESCRIPTOR sd) {
    // Validity means that the whole block parses, entries included. No size is passed, so the
    // bound is worked out from the block's own offsets and lengths.
    return ReadDescriptor(sd).has_value() ? TRUE : Fail(ERROR_INVALID_SECURITY_DESCR);
}

extern "C" BOOL IsValidSid(PSID sid) {
    return SidSize(sid) != 0 ? TRUE : FALSE;
}

extern "C" DWORD GetLengthSid(PSID sid) {
    return static_cast<DWORD>(SidSize(sid));
}

extern "C" BOOL EqualSid(PSID a, PSID b) {
    const std::size_t n = SidSize(a);
    // The test for 0 keeps two invalid SIDs from comparing equal, and the lengths must match
    // before memcmp reads `n` bytes from both.
    return n != 0 && n == SidSize(b) && std::memcmp(a, b, n) == 0;
}

// Can be called twice: first with a null `sid` to learn the size through `cbSid`, then with a
// buffer of that size. The domain SID is ignored.
extern "C" BOOL CreateWellKnownSid(WELL_KNOWN_SID_TYPE type, PSID, PSID sid, DWORD* cbSid) {
    if (!cbSid)
        return Fail(ERROR_INVALID_PARAMETER);
    Principal p;
    switch (type) {
        case WinWorldSid:
            p = Principal::Everyone;
            break;
        case WinCreatorOwnerSid:
            p = Principal::CreatorOwner;
            break;
        case WinInteractiveSid:
            p = Principal::Interactive;
            break;
        case WinAuthenticatedUserSid:
            p = Principal::Authenticated;
            break;
        case WinLocalSystemSid:
            p = Principal::System;
            break;
        case WinBuiltinAdministratorsSid:
            p = Principal::Admins;
            break;
        case WinBuiltinPowerUsersSid:
            p = Principal::Power;
            break;
        default:
            return Fail(ERROR_INVALID_PARAMETER);
    }
    // Dereferenced without a test, so a type added to the switch must be a principal that SidOf
    // can turn into a SID.
    const auto bytes = *SidOf(Identity{p});
    if (!sid || *cbSid < bytes.size()) {
        *cbSid = static_cast<DWORD>(bytes.size());
        return Fail(ERROR_INSUFFICIENT_BUFFER);
    }
    std::memcpy(sid, bytes.data(), bytes.size());
    *cbSid = static_cast<DWORD>(bytes.size());
    return TRUE;
}

// Builds the new list in three steps: read the old one, sort each change into denials, grants or
// removals from `old`, then join the groups in a fixed order. The old list itself is not modified.
// Results are returned as codes, not through the last error.
extern "C" DWORD SetEntriesInAclW(ULONG count, EXPLICIT_ACCESS_W* entries, PACL oldAcl,
                                  PACL* newAcl) {
    if (!newAcl || (count && !entries))
        return ERROR_INVALID_PARAMETER;
    *newAcl = nullptr;
    std::vector<Entry> old;
    if (oldAcl) {
        auto read = ReadAcl(oldAcl, reinterpret_cast<const ACL*>(oldAcl)->AclSize);
        if (!read)
            return ERROR_INVALID_ACL;
        old = std::move(*read);
    }
    // Kept apart from `old`, so that a later SET or REVOKE in the same call removes only entries
    // of the old list, not those added by earlier changes.
    std::vector<Entry> denies, grants;
    for (ULONG i = 0; i < count; ++i) {
        const EXPLICIT_ACCESS_W& ea = entries[i];
        std::vector<std::uint8_t> sid;
        if (ea.Trustee.TrusteeForm == TRUSTEE_IS_SID) {
            if (SidSize(ea.Trustee.ptstrName) == 0)
                return ERROR_INVALID_SID;
            sid = SidBytes(ea.Trustee.ptstrName);
        } else if (ea.Trustee.TrusteeForm == TRUSTEE_IS_NAME && ea.Trustee.ptstrName) {
            const std::u16string name(ea.Trustee.ptstrName, ::wcsnlen(ea.Trustee.ptstrName, 256));
            // The SDDL reading is tried first, so an account whose name equals an alias is reached
            // only by its SID.
            std::optional<Identity> id = IdentityOfSddl(name);
            if (!id) {
                const auto uid = UidOfName(corvix::Utf16ToUtf8(name));
                if (!uid)
                    return ERROR_NONE_MAPPED;
                id = Identity{Principal::Account, *uid};
            }
            auto bytes = SidOf(*id);
            if (!bytes)
                return ERROR_NONE_MAPPED;
            sid = std::move(*bytes);
        } else {
            return ERROR_INVALID_PARAMETER;
        }
        // Keeps only the flag bits an entry may carry; ReadAcl refuses others.
        // SUB_CONTAINERS_AND_OBJECTS_INHERIT is 3, which is object inherit (1) plus container
        // inherit (2).
        const auto flags = static_cast<std::uint8_t>(ea.grfInheritance & VALID_INHERIT_FLAGS);
        // Removes the trustee's own entries from the old list. Inherited ones stay, and with
        // `allowsOnly` the denials stay too.
        auto dropSid = [&](bool allowsOnly) {
            std::erase_if(old, [&](const Entry& e) {
                return e.sid == sid && (e.flags & INHERITED_ACE) == 0 && (!allowsOnly || e.allow);
            });
        };
        switch (ea.grfAccessMode) {
            case GRANT_ACCESS:
                // Added as an entry of its own; the masks of existing entries for the same SID are
                // not merged.
                grants.push_back({true, flags, ea.grfAccessPermissions, sid});
                break;
            case SET_ACCESS:
                // SET replaces everything said directly about the trustee, old denials included,
                // whereas REVOKE below takes away only what was allowed.
                dropSid(false);
                grants.push_back({true, flags, ea.grfAccessPermissions, sid});
                break;
            case DENY_ACCESS:
                denies.push_back({false, flags, ea.grfAccessPermissions, sid});
                break;
            case REVOKE_ACCESS:
                dropSid(true);
                break;
            default:
                return ERROR_INVALID_PARAMETER;
        }
    }
    // Denied entries first, then allowed ones, then what was inherited.
    std::vector<Entry> result = denies;
    // The order decides the outcome, because GrantedRights lets the first entry that mentions a
    // right settle it. An old denial placed after an old grant is therefore moved in front of it
    // here.
    for (const Entry& e : old)
        if (!(e.flags & INHERITED_ACE) && !e.allow)
            result.push_back(e);
    for (const Entry& e : old)
        if (!(e.flags & INHERITED_ACE) && e.allow)
            result.push_back(e);
    result.insert(result.end(), grants.begin(), grants.end());
    for (const Entry& e : old)
        if (e.flags & INHERITED_ACE)
            result.push_back(e);
    const auto bytes = WriteAcl(result);
    // AclSize is a 16-bit field, so a longer list would be written with a truncated size.
    if (bytes.size() > 0xFFFF)
        return ERROR_INVALID_ACL;
    *newAcl = static_cast<PACL>(CopyOut(bytes));
    return *newAcl ? ERROR_SUCCESS : ERROR_NOT_ENOUGH_MEMORY;
}

// Changes owner and group first and the access list second, since the list is mapped against the
// owner and group the file ends up with. Parts not named in `info` keep their current values. The
// result is the return value, not the last error.
extern "C" DWORD SetNamedSecurityInfoW(LPWSTR name, SE_OBJECT_TYPE type, SECURITY_INFORMATION info,
                                       PSID owner, PSID group, PACL dacl, PACL) {
    if (!name)
        return ERROR_INVALID_PARAMETER;
    if (type == SE_REGISTRY_KEY)
        return ERROR_SUCCESS;  // a key keeps the rights of its store
    if (type != SE_FILE_OBJECT)
        return ERROR_NOT_SUPPORTED;
    const std::string path =
        corvix::MapWindowsPath(std::u16string_view(name, ::wcsnlen(name, 32768))).string();
    if (path.empty())
        return GetLastError();
    struct stat st {};
    // lstat describes a link itself, not its target, so the type test below can refuse it.
    if (lstat(path.c_str(), &st) != 0)
        return ErrnoError(errno);
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
        return ERROR_ACCESS_DENIED;  // links and devices are not followed
    uid_t newOwner = st.st_uid;
    gid_t newGroup = st.st_gid;
    // Turns a SID into a uid, or into a gid when `asGroup` is set. As a group only the
    // administrators are accepted, with gid 0 when they have no group of their own; the system and
    // plain accounts can be owners only.
    auto accountOf = [](PSID sid, bool asGroup) -> std::optional<std::uint32_t> {
        const auto id = IdentityOfSid(sid, SidSize(sid));
        if (!id)
            return std::nullopt;
        switch (id->principal) {
            case Principal::Admins:
                if (asGroup)
                    return AdministratorsGid() ? AdministratorsGid()
                                               : std::optional<std::uint32_t>(0);
                return 0u;  // the administrators' own account
            case Principal::System:
                return asGroup ? std::nullopt : std::optional<std::uint32_t>(ServiceUid());
            case Principal::Account:
                return asGroup ? std::nullopt : std::optional<std::uint32_t>(id->uid);
            default:
                return std::nullopt;
        }
    };
    if (info & OWNER_SECURITY_INFORMATION) {
        const auto uid = accountOf(owner, false);
        if (!uid)
            return ERROR_INVALID_OWNER;
        newOwner = *uid;
    }
    if (info & GROUP_SECURITY_INFORMATION) {
        const auto gid = accountOf(group, true);
        if (!gid)
            return ERROR_INVALID_PARAMETER;
        newGroup = *gid;
    }
    // Skipped when nothing changes, so naming the current owner again needs no right to change
    // ownership.
    if ((newOwner != st.st_uid || newGroup != st.st_gid) &&
        lchown(path.c_str(), newOwner, newGroup) != 0)
        return ErrnoError(errno);
    if (info & DACL_SECURITY_INFORMATION) {
        Descriptor d;
        // A null list is not an empty one: it reaches the mapping as no list at all, while an
        // empty list arrives with `hasDacl` set and no entries.
        d.hasDacl = dacl != nullptr;
        if (dacl) {
            auto entries = ReadAcl(dacl, dacl->AclSize);
            if (!entries)
                return ERROR_INVALID_ACL;
            d.dacl = std::move(*entries);
        }
        // Only root or the owner may replace the list, and the owner meant is the one after the
        // change above.
        if (geteuid() != 0 && geteuid() != newOwner)
            return ERROR_ACCESS_DENIED;
        // The mapping gets the file's kind, since inheritable entries matter only for a folder.
        FilePermissions p = MapToFile(d, newOwner, newGroup, S_ISDIR(st.st_mode));
        if (!ApplyToPath(path, p))
            return ErrnoError(errno);
    }
    return ERROR_SUCCESS;
}

extern "C" HANDLE GetCurrentProcessToken() {
    // A fixed value, not an opened handle: AdjustTokenPrivileges accepts it without finding it in
    // `g_tokens`.
    return reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-4));
}

// Only the current process has a token here, and the requested access is not examined.
extern "C" BOOL OpenProcessToken(HANDLE process, DWORD, PHANDLE token) {
    if (!token || process != GetCurrentProcess())
        return Fail(ERROR_INVALID_HANDLE);
    // An event stands in for the token, so that CloseHandle closes it like any handle.
    HANDLE h = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!h)
        return FALSE;
    std::lock_guard lock(g_tokenMutex);
    g_tokens.insert(h);
    *token = h;
    return TRUE;
}

extern "C" BOOL LookupPrivilegeValueW(LPCWSTR system, LPCWSTR name, LUID* luid) {
    if (!name || !luid || (system && *system))
        return Fail(ERROR_INVALID_PARAMETER);
    // Compared exactly, case included, over at most 64 characters.
    if (std::u16string_view(name, ::wcsnlen(name, 64)) != SE_TAKE_OWNERSHIP_NAME)
        return Fail(ERROR_NO_SUCH_PRIVILEGE);
    *luid = kTakeOwnership;
    return TRUE;
}

extern "C" BOOL AdjustTokenPrivileges(HANDLE token, BOOL disableAll, TOKEN_PRIVILEGES* state,
                                      DWORD bufferLength, TOKEN_PRIVILEGES* previous,
                                      PDWORD returnLength) {
    std::lock_guard lock(g_tokenMutex);
    if (token != GetCurrentProcessToken() && !g_tokens.count(token))
        return Fail(ERROR_INVALID_HANDLE);
    if (!disableAll && !state)
        return Fail(ERROR_INVALID_PARAMETER);
    // Read before the change, because PreviousState must report what was in force when the call
    // began.
    const bool wasEnabled = g_takeOwnershipEnabled;
    bool all = true;
    if (disableAll) {
        g_takeOwnershipEnabled = false;
    } else {
        // TOKEN_PRIVILEGES declares one entry, so at most `Privileges[0]` is read. A count of 0
        // changes nothing and still succeeds.
        for (DWORD i = 0; i < state->PrivilegeCount && i < 1; ++i) {
            const LUID& l = state->Privileges[i].Luid;
            if (l.LowPart != kTakeOwnership.LowPart || l.HighPart != kTakeOwnership.HighPart ||
                geteuid() != 0) {
                all = false;  // only root holds it
                continue;
            }
            g_takeOwnershipEnabled = (state->Privileges[i].Attributes & SE_PRIVILEGE_ENABLED) != 0;
        }
    }
    if (previous) {
        if (bufferLength < sizeof(TOKEN_PRIVILEGES)) {
            if (returnLength)
                *returnLength = sizeof(TOKEN_PRIVILEGES);
            return Fail(ERROR_INSUFFICIENT_BUFFER);
        }
        // A process that is not root holds no privilege, so its count is 0.
        previous->PrivilegeCount = geteuid() == 0 ? 1 : 0;
        previous->Privileges[0] = {kTakeOwnership, wasEnabled ? SE_PRIVILEGE_ENABLED : 0u};
        if (returnLength)
            *returnLength = sizeof(TOKEN_PRIVILEGES);
    }
    // Written on full success too, because a caller tells the two outcomes apart only by the last
    // error; the return value is TRUE for both.
    SetLastError(all ? ERROR_SUCCESS : ERROR_NOT_ALL_ASSIGNED);
    return TRUE;
}
