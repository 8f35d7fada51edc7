/*
 * Carries a port monitor's offline report from the opaque spooler handle to the service, which
 * flips a per-queue mark kept apart from the stored attributes; the two are merged when the
 * effective attributes are asked for.
 */
#include "portoffline.h"

#include "base/wstr.h"
#include "service_impl.h"

namespace corvix::spooler {

void MarkPortOffline(HANDLE spooler, const std::u16string& port, bool offline) {
    auto* monitor = static_cast<svc::Monitor*>(spooler);
    if (monitor != nullptr && monitor->service != nullptr)
        monitor->service->MarkPortOffline(port, offline);
}

namespace svc {

void ServiceImpl::MarkPortOffline(const std::u16string& port, bool offline) {
    std::lock_guard lock(mu_);
    bool changed = false;
    for (auto& [key, q] : queues_) {
        if (q->removed || q->autoOffline == offline)
            continue;
        // One matching port is enough to mark a whole pooled queue.
        bool uses = false;
        for (const auto& p : PoolPorts(q->info.port))
            uses = uses || corvix::IEquals(p, port);
        if (!uses)
            continue;
        q->autoOffline = offline;
        changed = true;
    }
    // Repeating a report already in effect wakes nobody.
    if (changed)
        cv_.notify_all();
}

DWORD ServiceImpl::EffectiveAttributes(const Queue& q) {
    return q.info.attributes | (q.autoOffline ? PRINTER_ATTRIBUTE_WORK_OFFLINE : 0);
}

}  // namespace svc
}  // namespace corvix::spooler
