// Requests on print monitors: add, delete and enumerate.
#include "service_impl.h"

namespace corvix::spooler::svc {

DWORD ServiceImpl::OpAddMonitor(Reader& r) {
    MonitorRec m;
    m.Get(r);
    if (!r.AtEnd())
        return ERROR_INVALID_PARAMETER;
    // The name becomes a single registry key below kMonitors: a backslash would split it into two
    // levels, and a key name ends at 255 characters.
    if (m.name.empty() || m.name.size() > 255 || m.name.find(u'\\') != std::u16string::npos)
        return ERROR_INVALID_PARAMETER;
    // An empty environment is accepted; a given one must equal kEnvironment, ignoring case.
    if (!m.environment.empty() && !corvix::IEquals(m.environment, kEnvironment))
        return ERROR_INVALID_ENVIRONMENT;
    if (!ValidDllName(m.dll))
        return ERROR_INVALID_PARAMETER;
    {
        std::lock_guard lock(mu_);
        // Keys in monitors_ are lower-cased, so "Foo" collides with an installed "foo".
        if (monitors_.count(Lower(m.name)))
            return ERROR_PRINT_MONITOR_ALREADY_INSTALLED;
    }
    {
        Key k;
        LSTATUS rc = CreateKey(kMonitors + u"\\" + m.name, &k);
        if (rc == ERROR_SUCCESS)
            rc = k.SetString(u"Driver", m.dll);
        if (rc != ERROR_SUCCESS)
            return static_cast<DWORD>(rc);
    }
    DWORD err = 0;
    if (!LoadMonitor(m.name, m.dll, &err)) {
        // A monitor that does not load leaves no key behind, and the caller gets the loader's
        // error.
        DeleteTree(kMonitors + u"\\" + m.name);
        return err;
    }
    return 0;
}

DWORD ServiceImpl::OpDeleteMonitor(Reader& r) {
    bool present = false;
    std::u16string name = r.OptStr(&present);
    if (!r.AtEnd())
        return ERROR_INVALID_PARAMETER;
    std::unique_ptr<Monitor> m;
    {
        std::lock_guard lock(mu_);
        auto it = monitors_.find(Lower(name));
        if (it == monitors_.end())
            return ERROR_UNKNOWN_PRINT_MONITOR;
        // Bindings and Xcv handles keep plain pointers to the monitor, which would dangle after
        // the delete, so either use refuses it.
        for (auto& [k, b] : bindings_)
            if (b->pm == it->second.get() || b->lm == it->second.get())
                return ERROR_PRINT_MONITOR_IN_USE;
        for (auto& [id, h] : handles_)
            if (h->xcv && h->xcv->monitor == it->second.get())
                return ERROR_PRINT_MONITOR_IN_USE;
        // Leaves the map under the lock, so lookups no longer find it while pfnShutdown and the
        // registry work run with mu_ free.
        m = std::move(it->second);
        monitors_.erase(it);
    }
    if (m->table.pfnShutdown)
        m->table.pfnShutdown(m->hMonitor);
    if (m->root)
        RegCloseKey(m->root);
    return static_cast<DWORD>(DeleteTree(kMonitors + u"\\" + m->name));
}

DWORD ServiceImpl::OpEnumMonitors(Writer& w) {
    // One lock spans the count and the records, so the two agree.
    std::lock_guard lock(mu_);
    w.U32(static_cast<std::uint32_t>(monitors_.size()));
    for (auto& [k, m] : monitors_)
        MonitorRec{m->name, kEnvironment, m->dll}.Put(w);
    return 0;
}

}  // namespace corvix::spooler::svc
