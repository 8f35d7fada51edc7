// Queue and job rights from each queue's security descriptor. A queue without one of its own
// keeps the service's first rule: every local user prints and manages its own documents,
// administrators and the service manage everything; it reads as the default descriptor.
#include <utility>

#include "access/security.h"
#include "service_impl.h"

namespace corvix::spooler::svc {
namespace {

using corvix::access::Descriptor;

constexpr char16_t kDefaultQueueDescriptor[] =
    u"O:SYG:SYD:(A;;SWRC;;;WD)(A;OIIO;GA;;;CO)(A;;LCSWSDRCWDWO;;;SY)(A;OIIO;GA;;;SY)"
    u"(A;;LCSWSDRCWDWO;;;BA)(A;OIIO;GA;;;BA)";
constexpr corvix::access::GenericMapping kPrinterMapping{PRINTER_READ, PRINTER_WRITE,
                                                         PRINTER_EXECUTE, PRINTER_ALL_ACCESS};
constexpr corvix::access::GenericMapping kJobMapping{0x00020020, 0x00020010, 0x00020010,
                                                     0x000F0030};

const Descriptor& DefaultDescriptor() {
    static const Descriptor d = [] {
        std::uint32_t error = 0;
        return *corvix::access::ParseSddl(kDefaultQueueDescriptor, error);
    }();
    return d;
}

Descriptor DescriptorOf(const Queue& q) {
    if (!q.info.security.empty())
        if (auto d = corvix::access::ReadDescriptor(q.info.security.data(), q.info.security.size()))
            return *d;
    return DefaultDescriptor();
}

std::uint32_t OwnerUid(const Descriptor& d) {
    if (d.owner)
        if (auto id = corvix::access::IdentityOfSid(d.owner->data(), d.owner->size());
            id && id->principal == corvix::access::Principal::Account)
            return id->uid;
    return corvix::access::ServiceUid();
}

}  // namespace

ACCESS_MASK ServiceImpl::QueueRights(const Queue& q, std::uint32_t uid) const {
    if (q.info.security.empty()) {
        // The rule a queue has until someone gives it a descriptor.
        if (corvix::access::IsAdministrator(uid) || corvix::access::IsServiceAccount(uid))
            return PRINTER_ALL_ACCESS;
        return IsLocalUser(Identity{uid, 0}) ? PRINTER_READ : 0;
    }
    const Descriptor d = DescriptorOf(q);
    return corvix::access::GrantedRights(d, uid, OwnerUid(d), kPrinterMapping);
}

ACCESS_MASK ServiceImpl::JobRights(const Queue& q, std::uint32_t uid, std::uint32_t owner) const {
    if (q.info.security.empty())
        return uid == owner || corvix::access::IsAdministrator(uid) ? 0x000F0030u : 0u;
    return corvix::access::GrantedRights(DescriptorOf(q), uid, owner, kJobMapping, true);
}

std::string ServiceImpl::QueueSecurity(const Queue& q) const {
    if (!q.info.security.empty())
        return q.info.security;
    const auto out = corvix::access::WriteDescriptor(DefaultDescriptor());
    return std::string(reinterpret_cast<const char*>(out.data()), out.size());
}

DWORD ServiceImpl::SetQueueSecurity(Queue& q, const std::string& bytes, ACCESS_MASK granted) {
    const auto in = corvix::access::ReadDescriptor(bytes.data(), bytes.size());
    if (!in)
        return ERROR_INVALID_SECURITY_DESCR;
    if ((in->hasDacl && !(granted & WRITE_DAC)) ||
        ((in->owner || in->group) && !(granted & WRITE_OWNER)))
        return ERROR_ACCESS_DENIED;
    // Only the parts the caller gives change; a list alone keeps the owner and group.
    Descriptor d = DescriptorOf(q);
    if (in->owner)
        d.owner = in->owner;
    if (in->group)
        d.group = in->group;
    if (in->hasDacl) {
        d.hasDacl = true;
        d.dacl = in->dacl;
        d.control = in->control;
    }
    const auto out = corvix::access::WriteDescriptor(d);
    // Stored first: the queue shows the new descriptor only once the store took it.
    PrinterRec next = q.info;
    next.security.assign(reinterpret_cast<const char*>(out.data()), out.size());
    if (DWORD err = SaveQueue(next, q.paused))
        return err;
    q.info.security = std::move(next.security);
    return 0;
}

}  // namespace corvix::spooler::svc
