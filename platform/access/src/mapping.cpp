// Descriptors onto files: owner, group, mode and POSIX access-list entries.
#include <acl/libacl.h>
#include <fcntl.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>

#include "access/security.h"
#include "base/winerror.h"

namespace corvix::access {
namespace {

// Rights of whoever carries exactly the identities `holds` accepts.
std::uint32_t RightsOf(const Descriptor& d, const std::function<bool(const Identity&)>& holds) {
    // Entries are taken in order, and the first one to mention a right decides it. Deny write
    // followed by allow read and write leaves read; in the reverse order both stay granted.
    std::uint32_t granted = 0, denied = 0;
    for (const Entry& e : d.dacl) {
        // Such an entry is meant for children and gives nothing on the object itself.
        if (e.flags & INHERIT_ONLY_ACE)
            continue;
        const auto id = IdentityOfSid(e.sid.data(), e.sid.size());
        if (!id || !holds(*id))
            continue;
        // The top four bits are generic rights. They are taken off and replaced by the file rights
        // they stand for, so that generic and specific entries can be weighed against each other.
        std::uint32_t m = e.mask & 0x0FFFFFFF;
        if (e.mask & 0x80000000)
            m |= FILE_GENERIC_READ;
        if (e.mask & 0x40000000)
            m |= FILE_GENERIC_WRITE;
        if (e.mask & 0x20000000)
            m |= FILE_GENERIC_EXECUTE;
        if (e.mask & 0x10000000)
            m |= FILE_ALL_ACCESS;
        if (e.allow)
            granted |= m & ~denied;
        else
            denied |= m & ~granted;
    }
    return granted;
}

// Only the three data rights reach the mode: read data with execute gives 5, while rights such as
// delete have no bit here.
unsigned Bits(std::uint32_t rights) {
    return ((rights & FILE_READ_DATA) ? 4u : 0u) | ((rights & FILE_WRITE_DATA) ? 2u : 0u) |
           ((rights & FILE_EXECUTE) ? 1u : 0u);
}

bool IsLocalClass(Principal p) {
    return p == Principal::Authenticated || p == Principal::Everyone || p == Principal::Interactive;
}

// Works on fd, or on path when fd is negative. The list is built in full and checked before it
// replaces the one on the file.
bool SetAcl(int fd, const std::string& path, const FilePermissions& p) {
    if (p.users.empty() && p.groups.empty()) {
        // Only the mode: any entries from before go.
        acl_t a = acl_from_mode(p.mode & 0777);
        if (!a)
            return false;
        const int r = fd >= 0 ? acl_set_fd(fd, a) : acl_set_file(path.c_str(), ACL_TYPE_ACCESS, a);
        acl_free(a);
        return r == 0;
    }
    // The 4 covers the owner, group, other and mask entries. Creating an entry may move the list,
    // which is why a is passed by address and freed only at the end.
    acl_t a = acl_init(static_cast<int>(4 + p.users.size() + p.groups.size()));
    if (!a)
        return false;
    auto add = [&](acl_tag_t tag, const void* qualifier, unsigned bits) {
        acl_entry_t e;
        acl_permset_t ps;
        if (acl_create_entry(&a, &e) != 0 || acl_set_tag_type(e, tag) != 0)
            return false;
        if (qualifier && acl_set_qualifier(e, qualifier) != 0)
            return false;
        if (acl_get_permset(e, &ps) != 0 || acl_clear_perms(ps) != 0)
            return false;
        if ((bits & 4) && acl_add_perm(ps, ACL_READ) != 0)
            return false;
        if ((bits & 2) && acl_add_perm(ps, ACL_WRITE) != 0)
            return false;
        if ((bits & 1) && acl_add_perm(ps, ACL_EXECUTE) != 0)
            return false;
        return acl_set_permset(e, ps) == 0;
    };
    bool ok = add(ACL_USER_OBJ, nullptr, (p.mode >> 6) & 7) &&
              add(ACL_GROUP_OBJ, nullptr, (p.mode >> 3) & 7) && add(ACL_OTHER, nullptr, p.mode & 7);
    for (const auto& [uid, bits] : p.users)
        ok = ok && add(ACL_USER, &uid, bits);
    for (const auto& [gid, bits] : p.groups)
        ok = ok && add(ACL_GROUP, &gid, bits);
    // A list with named users or groups must have a mask. acl_calc_mask sets it to the union of
    // the group, named user and named group bits, so that it cuts none of them.
    ok = ok && acl_calc_mask(&a) == 0 && acl_valid(a) == 0;
    if (ok)
        ok = (fd >= 0 ? acl_set_fd(fd, a) : acl_set_file(path.c_str(), ACL_TYPE_ACCESS, a)) == 0;
    acl_free(a);
    return ok;
}

// An access list may leave only the permission bits; the sticky bit goes back on with the
// permission bits as the list left them (its mask among them).
void KeepSticky(int fd, const std::string& path, unsigned mode) {
    if (!(mode & S_ISVTX))
        return;
    struct stat st {};
    if ((fd >= 0 ? fstat(fd, &st) : stat(path.c_str(), &st)) != 0 || (st.st_mode & S_ISVTX))
        return;
    // The bits come from the file and not from mode, because with an access list the group bits
    // hold the mask. With group 0 and a named user at 6 they read 6; writing 0 back would shut
    // that user out.
    const mode_t m = (st.st_mode & 0777) | S_ISVTX;
    if (fd >= 0)
        fchmod(fd, m);
    else
        chmod(path.c_str(), m);
}

}  // namespace

// Works out the result without touching a file. The creator becomes the owner, and each class of
// the mode gets the rights the descriptor gives to the identities that class stands for.
FilePermissions MapToFile(const Descriptor& d, uid_t creator, gid_t creatorGroup, bool folder) {
    FilePermissions p;
    p.owner = creator;
    p.group = creatorGroup;
    if (!d.hasDacl) {
        p.mode = folder ? 0700 : 0600;  // the creator's own default
        return p;
    }
    const unsigned ownerBits =
        Bits(RightsOf(d, [&](const Identity& id) { return Covers(id, creator, creator); }));
    // Administrators are local accounts too.
    const unsigned adminBits = Bits(RightsOf(d, [](const Identity& id) {
        // Deny entries for the local classes are therefore weighed for administrators as well.
        return id.principal == Principal::Admins || id.principal == Principal::Power ||
               IsLocalClass(id.principal);
    }));
    const unsigned otherBits =
        Bits(RightsOf(d, [](const Identity& id) { return IsLocalClass(id.principal); }));

    // Members of the file's group are not checked against the other bits, so without a special
    // group they get the same rights here.
    unsigned groupBits = otherBits;
    if (const auto admins = AdministratorsGid()) {
        // An administrator's file goes to the administrators' group itself. For another creator
        // the group stays, and administrators get a named entry if they have any rights.
        if (creator == 0 || IsAdministrator(creator)) {
            p.group = *admins;
            groupBits = adminBits;
        } else if (adminBits != 0) {
            p.groups.emplace_back(*admins, adminBits);
        }
    }
    // Accounts the descriptor names, and the service when it is not the creator.
    std::vector<uid_t> named;
    for (const Entry& e : d.dacl) {
        const auto id = IdentityOfSid(e.sid.data(), e.sid.size());
        if (!id || (e.flags & INHERIT_ONLY_ACE))
            continue;
        if (id->principal == Principal::Account)
            named.push_back(id->uid);
        if (id->principal == Principal::System)
            named.push_back(ServiceUid());
    }
    std::sort(named.begin(), named.end());
    // An account may appear in several entries, but an access list may hold it only once; unique
    // needs the sort before it.
    named.erase(std::unique(named.begin(), named.end()), named.end());
    for (uid_t uid : named) {
        // The owner's bits already answer for the creator.
        if (uid == creator)
            continue;
        const unsigned bits = Bits(RightsOf(d, [&](const Identity& id) {
            return Covers(id, uid, creator) && id.principal != Principal::CreatorOwner;
        }));
        // An entry with no bits is kept on purpose: it holds back an account that the other bits
        // would let in.
        p.users.emplace_back(uid, bits);
    }
    // Owner 6, group 4 and other 4 give 0644.
    p.mode = (ownerBits << 6) | (groupBits << 3) | otherBits;
    const bool othersWrite =
        (otherBits & 2) != 0 || std::any_of(p.users.begin(), p.users.end(),
                                            [](const auto& u) { return (u.second & 2) != 0; });
    // In a folder that other accounts write, none removes or replaces another's file.
    if (folder && othersWrite)
        p.mode |= S_ISVTX;
    return p;
}

// Ownership is set before the mode, so the new group bits do not reach the old group. It reports
// success even if the access list could not be set, as the mode is then in place.
bool ApplyToFd(int fd, const FilePermissions& p) {
    FilePermissions q = p;
    struct stat st {};
    if (fstat(fd, &st) != 0)
        return false;
    if (st.st_uid != q.owner || st.st_gid != q.group) {
        if (fchown(fd, q.owner, q.group) != 0) {
            // The file keeps its group, which then gets nothing.
            q.mode &= ~070u;
            if (st.st_uid != q.owner)
                return false;
        }
    }
    if (fchmod(fd, q.mode) != 0)
        return false;
    SetAcl(fd, {}, q);  // entries the file system refuses are dropped
    KeepSticky(fd, {}, q.mode);
    return true;
}

bool ApplyDescriptor(int fd, const void* sd, bool folder) {
    const auto d = ReadDescriptor(sd);
    if (!d) {
        SetLastError(ERROR_INVALID_SECURITY_DESCR);
        return false;
    }
    // The calling process counts as the creator, through its effective uid and gid.
    return ApplyToFd(fd, MapToFile(*d, geteuid(), getegid(), folder));
}

bool ApplyToPath(const std::string& path, const FilePermissions& p) {
    // The flags refuse a symbolic link at the end of the path and keep a FIFO or terminal from
    // blocking the open or becoming the controlling terminal.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0) {
        struct stat st {};
        const bool plain = fstat(fd, &st) == 0 && (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode));
        const bool ok = plain && ApplyToFd(fd, p);
        ::close(fd);
        // Set after close, which could itself change errno.
        if (!plain)
            errno = EINVAL;
        return ok;
    }
    // Missing files and links end here with errno from the open; only a refused read goes on by
    // path.
    if (errno != EACCES)
        return false;
    // The owner may change a file it cannot read.
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0 || !(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)))
        return false;
    // The same steps and order as ApplyToFd, including the loss of the group bits when the group
    // cannot be changed.
    FilePermissions q = p;
    if ((st.st_uid != q.owner || st.st_gid != q.group) &&
        lchown(path.c_str(), q.owner, q.group) != 0) {
        q.mode &= ~070u;
        if (st.st_uid != q.owner)
            return false;
    }
    if (chmod(path.c_str(), q.mode) != 0)
        return false;
    SetAcl(-1, path, q);
    KeepSticky(-1, path, q.mode);
    return true;
}

}  // namespace corvix::access
