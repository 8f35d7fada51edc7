// Requests on ports: enumerate (what the monitors report), add through a named monitor, delete
// and set a port's status.
#include "service_impl.h"

namespace corvix::spooler::svc {

// Collects the ports before taking mu_, then lays over them the statuses that OpSetPort stored
// under the lower-cased port name. A port without a stored status keeps what AllPorts gave it.
DWORD ServiceImpl::OpEnumPorts(Writer& w) {
    auto ports = AllPorts();
    {
        std::lock_guard lock(mu_);
        for (auto& p : ports) {
            auto s = portStatus_.find(Lower(p.name));
            if (s != portStatus_.end()) {
                p.status = s->second.status;
                p.severity = s->second.severity;
                p.statusText = s->second.text;
            }
        }
    }
    w.U32(static_cast<std::uint32_t>(ports.size()));
    for (auto& p : ports) {
        // Clients see the monitor's own names for its ports, as its port list gives them.
        p.installedMonitor = p.monitor;
        if (!p.ownMonitorName.empty())
            p.monitor = p.ownMonitorName;
        p.Put(w);
    }
    return 0;
}

// A port name with "\\" would become nested keys of its monitor's store, and be lost.
DWORD ServiceImpl::OpAddPortEx(Reader& r) {
    bool present = false;
    std::uint32_t level = r.U32();
    std::u16string name = r.OptStr(&present);
    // The next OptStr overwrites `present`, so the port name's flag is saved first.
    bool named = present;
    std::u16string monitor = r.OptStr(&present);
    if (!r.AtEnd() || !named || !present)
        return ERROR_INVALID_PARAMETER;
    if (name.empty() || name.find(u'\\') != std::u16string::npos)
        return ERROR_INVALID_NAME;
    Monitor* m = nullptr;
    {
        std::lock_guard lock(mu_);
        auto it = monitors_.find(Lower(monitor));
        if (it == monitors_.end())
            return ERROR_UNKNOWN_PRINT_MONITOR;
        m = it->second.get();
    }
    if (m->table.pfnAddPortEx == nullptr)
        return ERROR_NOT_SUPPORTED;
    PORT_INFO_1W info{name.data()};
    // Cleared so that an entry which fails without setting an error yields ERROR_CAN_NOT_COMPLETE,
    // not a stale code from an earlier call.
    SetLastError(0);
    if (!m->table.pfnAddPortEx(m->hMonitor, nullptr, level, reinterpret_cast<LPBYTE>(&info),
                               monitor.data()))
        return GetLastError() ? GetLastError() : ERROR_CAN_NOT_COMPLETE;
    return 0;
}

// Finds the monitor that reports the port, refuses while a queue still lists the port, then leaves
// the deletion to that monitor's pfnDeletePort.
DWORD ServiceImpl::OpDeletePort(Reader& r) {
    bool present = false;
    std::u16string name = r.OptStr(&present);
    if (!r.AtEnd())
        return ERROR_INVALID_PARAMETER;
    Monitor* owner = nullptr;
    for (auto& p : AllPorts()) {
        if (corvix::IEquals(p.name, name)) {
            std::lock_guard lock(mu_);
            // The lookup uses the name the monitor is registered under; ownMonitorName serves just
            // for display in OpEnumPorts.
            auto it = monitors_.find(Lower(p.monitor));
            if (it != monitors_.end())
                owner = it->second.get();
        }
    }
    // Reached both for a port no monitor reports and for one whose monitor is not in monitors_.
    if (owner == nullptr)
        return ERROR_UNKNOWN_PORT;
    {
        // Queues already marked removed do not hold their ports.
        std::lock_guard lock(mu_);
        for (auto& [k, q] : queues_)
            if (!q->removed && ListHasPort(q->info.port, name))
                return ERROR_BUSY;
    }
    if (owner->table.pfnDeletePort == nullptr)
        return ERROR_NOT_SUPPORTED;
    if (!owner->table.pfnDeletePort(owner->hMonitor, nullptr, nullptr, name.data()))
        return GetLastError() ? GetLastError() : ERROR_CAN_NOT_COMPLETE;
    return 0;
}

// Keeps a port's status in memory for OpEnumPorts and FillPrinter to read. The name is not
// compared with the monitors' ports, so the limits on name, text and number of entries are what
// bound the table.
DWORD ServiceImpl::OpSetPort(Reader& r) {
    bool present = false;
    std::u16string name = r.OptStr(&present);
    PortStatus s;
    s.status = r.U32();
    s.text = r.OptStr(&present);
    s.severity = r.U32();
    if (!r.AtEnd())
        return ERROR_INVALID_PARAMETER;
    if (s.severity > PORT_STATUS_TYPE_INFO || name.empty() || name.size() > kMaxPortName ||
        s.text.size() > kMaxPortStatusText)
        return ERROR_INVALID_PARAMETER;
    std::lock_guard lock(mu_);
    if (s.status == 0 && s.text.empty()) {
        portStatus_.erase(Lower(name));  // cleared: nothing to keep
        return 0;
    }
    // A full table still accepts a new status for a port it already holds; just a new name is
    // refused.
    if (portStatus_.size() >= kMaxPortStatuses && !portStatus_.count(Lower(name)))
        return ERROR_NOT_ENOUGH_MEMORY;
    portStatus_[Lower(name)] = s;
    return 0;
}

}  // namespace corvix::spooler::svc
