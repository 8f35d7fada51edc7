// The popup program's section, and the test that decides whether it may be used: a named object
// can be made by anyone who wins the race for its name.
#include "printer/popupsection.h"

#include <acl/libacl.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "access/identity.h"
#include "base/format.h"
#include "base/handle.h"
#include "base/kobjects.h"
#include "base/sysinfo.h"
#include "base/thread.h"

namespace corvix::printer {
namespace {

// Applied to the owner of the file and to users named in its access list.
bool TrustedAccount(std::uint32_t uid) {
    return uid == ::geteuid() || uid == access::ServiceUid() || access::IsAdministrator(uid);
}

// If the administrators' group cannot be determined, no group passes.
bool TrustedGroup(std::uint32_t gid) {
    const auto admins = access::AdministratorsGid();
    return admins && *admins == gid;
}

// Who may read the file beyond its owner, from its access list; false when it names anyone
// else with read access.
bool AclReadersTrusted(int fd, const struct stat& st) {
    acl_t acl = acl_get_fd(fd);
    if (acl == nullptr)  // no access lists here: the mode says it all
        return (st.st_mode & S_IRGRP) == 0 || TrustedGroup(st.st_gid);
    bool trusted = true;
    // Stays true when the list has no mask, since the entries then count in full. The mask is
    // looked up in a pass of its own because it limits other entries wherever it stands: a named
    // user with read under a mask without read cannot read, and is passed over.
    bool maskRead = true;
    acl_entry_t e;
    for (int at = ACL_FIRST_ENTRY; acl_get_entry(acl, at, &e) == 1; at = ACL_NEXT_ENTRY) {
        acl_tag_t tag;
        acl_permset_t ps;
        if (acl_get_tag_type(e, &tag) == 0 && tag == ACL_MASK && acl_get_permset(e, &ps) == 0)
            maskRead = acl_get_perm(ps, ACL_READ) == 1;
    }
    // The loop must stop at the first refusal, or a later harmless entry would set the result back
    // to true.
    for (int at = ACL_FIRST_ENTRY; trusted && acl_get_entry(acl, at, &e) == 1;
         at = ACL_NEXT_ENTRY) {
        acl_tag_t tag;
        acl_permset_t ps;
        // An entry that cannot be read counts as a refusal.
        if (acl_get_tag_type(e, &tag) != 0 || acl_get_permset(e, &ps) != 0) {
            trusted = false;
            break;
        }
        const bool reads = acl_get_perm(ps, ACL_READ) == 1;
        switch (tag) {
            // The owner is checked by PopupSectionTrusted, and a mask grants nothing by itself.
            case ACL_USER_OBJ:
            case ACL_MASK:
                break;
            case ACL_OTHER:
                // The mask does not limit this entry, so its read bit decides alone.
                trusted = !reads;
                break;
            case ACL_GROUP_OBJ:
                trusted = !(reads && maskRead) || TrustedGroup(st.st_gid);
                break;
            case ACL_USER:
            case ACL_GROUP: {
                // A copy that has to be released with acl_free; its type, uid_t or gid_t, follows
                // from the tag.
                void* q = acl_get_qualifier(e);
                if (q == nullptr) {
                    trusted = false;
                    break;
                }
                const std::uint32_t id =
                    tag == ACL_USER ? *static_cast<uid_t*>(q) : *static_cast<gid_t*>(q);
                acl_free(q);
                if (reads && maskRead)
                    trusted = tag == ACL_USER ? TrustedAccount(id) : TrustedGroup(id);
                break;
            }
            default:
                trusted = false;
                break;
        }
    }
    acl_free(acl);
    return trusted;
}

}  // namespace

// The process id is written in hexadecimal without padding: 4660 gives Global\KWXQ_1234.
std::u16string PopupSectionName(DWORD pid) {
    return corvix::FormatW(u"Global\\KWXQ_%x", static_cast<unsigned>(pid));
}

// Looks at the file behind the handle: its owner first, then the read bit for others, then the
// access list. Failure to get at the file counts as no.
bool PopupSectionTrusted(HANDLE section) {
    const int fd = corvix::NamedSectionFile(section);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0)
        return false;
    if (!TrustedAccount(st.st_uid) || (st.st_mode & S_IROTH) != 0)
        return false;
    return AclReadersTrusted(fd, st);
}

// Opens the section named after the current process. The check is made on the opened handle, so it
// concerns the very object that is used afterwards. The caller closes the handle; null means
// absent or refused.
HANDLE OpenPopupSection(bool write) {
    HANDLE h = OpenFileMappingW(write ? FILE_MAP_WRITE : FILE_MAP_READ, FALSE,
                                PopupSectionName(GetCurrentProcessId()).c_str());
    if (h == nullptr)
        return nullptr;
    if (!PopupSectionTrusted(h)) {
        OutputDebugStringW(u"The popup section is not the starter's own; it is not used");
        CloseHandle(h);
        return nullptr;
    }
    return h;
}

// A missing section, a refused one or a failed mapping reads as "do not close", so the popup stays
// open.
bool PopupSectionSaysClose() {
    HANDLE h = OpenPopupSection(false);
    if (h == nullptr)
        return false;
    bool close = false;
    if (const void* view = MapViewOfFile(h, FILE_MAP_READ, 0, 0, kPopupSectionBytes)) {
        static const char16_t kClose[] = u"close";
        // The size includes the terminator, 12 bytes in all, so "closed" does not match.
        close = std::memcmp(view, kClose, sizeof kClose) == 0;
        UnmapViewOfFile(view);
    }
    CloseHandle(h);
    return close;
}

bool WritePopupSection(std::u16string_view text) {
    HANDLE h = OpenPopupSection(true);
    if (h == nullptr)
        return false;
    bool written = false;
    if (void* view = MapViewOfFile(h, FILE_MAP_WRITE, 0, 0, kPopupSectionBytes)) {
        // Clearing first removes the rest of a longer earlier text and supplies the terminator.
        std::memset(view, 0, kPopupSectionBytes);
        // One character is kept back for the terminator; longer text is cut without an error.
        const std::size_t n = std::min<std::size_t>(text.size(), kPopupSectionBytes / 2 - 1);
        std::memcpy(view, text.data(), n * sizeof(char16_t));
        UnmapViewOfFile(view);
        written = true;
    }
    CloseHandle(h);
    return written;
}

}  // namespace corvix::printer
