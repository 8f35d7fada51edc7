// At load, named objects start taking their files' owner, group, mode and access list from the
// creator's descriptor.
#include <unistd.h>

#include "access/security.h"
#include "base/kobjects.h"

namespace corvix::access {
namespace {

std::optional<FilePermissions> ObjectPermissions(const void* sd) {
    const auto d = ReadDescriptor(sd);
    if (!d)
        return std::nullopt;
    FilePermissions p = MapToFile(*d, geteuid(), getegid(), false);
    // An object's file is read and written, never run.
    p.mode &= 0666;
    for (auto& u : p.users)
        u.second &= 6;
    for (auto& g : p.groups)
        g.second &= 6;
    return p;
}

bool Resolve(const void* sd, ObjectSecurity* out) {
    const auto p = ObjectPermissions(sd);
    if (!p)
        return false;
    *out = {static_cast<std::uint32_t>(p->owner), static_cast<std::uint32_t>(p->group), p->mode};
    return true;
}

void ApplyEntries(const void* sd, int fd) {
    if (const auto p = ObjectPermissions(sd); p && (!p->users.empty() || !p->groups.empty()))
        ApplyToFd(fd, *p);
}

const bool g_installed = [] {
    SetSecurityDescriptorResolver(&Resolve, &ApplyEntries);
    return true;
}();

}  // namespace

// Referenced by the library's other parts so that the installer is never dropped.
bool ResolverInstalled() {
    return g_installed;
}

}  // namespace corvix::access
