// The monitor host: loads each registered monitor (its library, or an entry built into this
// program), gives it the registry through MONITORREG, and binds each queue's port to its port
// monitor with the driver's language monitor stacked on it.
#include <dlfcn.h>

#include <cstring>

#include "base/paths.h"
#include "service_impl.h"

namespace corvix::spooler::svc {

namespace {

// Guards the map in Entries(), which RegisterMonitorEntry and LoadMonitor both reach.
std::mutex g_entriesMu;
// The map is built on first use, so an entry can be registered even during static initialization.
// Its keys are lowercased library names.
std::map<std::u16string, PFN_InitializePrintMonitor2>& Entries() {
    static std::map<std::u16string, PFN_InitializePrintMonitor2> m;
    return m;
}

// ---- MONITORREG: the registry as monitors see it ------------------------------------------

// Paths that start at HKEY_LOCAL_MACHINE are taken so from any key a monitor holds.
HKEY Base(HANDLE hcKey, LPCWSTR sub) {
    if (sub != nullptr) {
        std::u16string_view s(sub);
        // Each prefix ends in a backslash and is compared without regard to case:
        // `software\Vendor` goes to HKEY_LOCAL_MACHINE, while `SoftwareX` stays below the
        // monitor's own key.
        for (std::u16string_view root : {u"SYSTEM\\CurrentControlSet\\", u"SOFTWARE\\"}) {
            if (s.size() >= root.size() && corvix::IEquals(s.substr(0, root.size()), root))
                return HKEY_LOCAL_MACHINE;
        }
    }
    return static_cast<HKEY>(hcKey);
}

// The last HANDLE, here and in the functions below, is part of the MONITORREG signature and is not
// used. Since h starts as null, a failed call hands back a null key rather than leaving the
// caller's variable unset.
LONG RegCreate(HANDLE hcKey, LPCWSTR sub, DWORD options, REGSAM sam, LPSECURITY_ATTRIBUTES sa,
               PHANDLE out, PDWORD disp, HANDLE) {
    HKEY h = nullptr;
    LONG rc = RegCreateKeyExW(Base(hcKey, sub), sub, 0, nullptr, options, sam, sa, &h, disp);
    if (out)
        *out = h;
    return rc;
}
LONG RegOpen(HANDLE hcKey, LPCWSTR sub, REGSAM sam, PHANDLE out, HANDLE) {
    HKEY h = nullptr;
    LONG rc = RegOpenKeyExW(Base(hcKey, sub), sub, 0, sam, &h);
    if (out)
        *out = h;
    return rc;
}
LONG RegClose(HANDLE hcKey, HANDLE) {
    return RegCloseKey(static_cast<HKEY>(hcKey));
}
LONG RegDelete(HANDLE hcKey, LPCWSTR sub, HANDLE) {
    return RegDeleteKeyW(Base(hcKey, sub), sub);
}
// The calls that take no subkey path work on the given key directly, without going through Base.
LONG RegEnum(HANDLE hcKey, DWORD i, LPWSTR name, PDWORD cch, FILETIME* ft, HANDLE) {
    return RegEnumKeyExW(static_cast<HKEY>(hcKey), i, name, cch, nullptr, nullptr, nullptr, ft);
}
LONG RegInfo(HANDLE hcKey, PDWORD subKeys, PDWORD cbKey, PDWORD values, PDWORD cbValue,
             PDWORD cbData, PDWORD cbSd, FILETIME* ft, HANDLE) {
    return RegQueryInfoKeyW(static_cast<HKEY>(hcKey), nullptr, nullptr, nullptr, subKeys, cbKey,
                            nullptr, values, cbValue, cbData, cbSd, ft);
}
LONG RegSet(HANDLE hcKey, LPCWSTR name, DWORD type, const BYTE* data, DWORD cb, HANDLE) {
    return RegSetValueExW(static_cast<HKEY>(hcKey), name, 0, type, data, cb);
}
LONG RegDelValue(HANDLE hcKey, LPCWSTR name, HANDLE) {
    return RegDeleteValueW(static_cast<HKEY>(hcKey), name);
}
LONG RegEnumVal(HANDLE hcKey, DWORD i, LPWSTR name, PDWORD cch, PDWORD type, PBYTE data,
                PDWORD cbData, HANDLE) {
    return RegEnumValueW(static_cast<HKEY>(hcKey), i, name, cch, nullptr, type, data, cbData);
}
LONG RegQuery(HANDLE hcKey, LPCWSTR name, PDWORD type, PBYTE data, PDWORD cb, HANDLE) {
    return RegQueryValueExW(static_cast<HKEY>(hcKey), name, nullptr, type, data, cb);
}

// The initializers are positional, so their order must stay that of the MONITORREG fields. Each
// monitor gets a pointer to this one table, which therefore has to last as long as the process.
MONITORREG g_monitorReg = {sizeof(MONITORREG), RegCreate,  RegOpen, RegClose,
                           RegDelete,          RegEnum,    RegInfo, RegSet,
                           RegDelValue,        RegEnumVal, RegQuery};

}  // namespace

void ServiceImpl::LoadMonitors() {
    Key k;
    if (OpenKey(kMonitors, &k) != ERROR_SUCCESS)
        return;
    for (auto& name : SubKeys(k)) {
        Key m;
        if (OpenKey(kMonitors + u"\\" + name, &m) != ERROR_SUCCESS)
            continue;
        DWORD err = 0;
        // The error is dropped on purpose of the loop: a monitor that fails to load does not keep
        // the ones after it from loading.
        LoadMonitor(name, ReadStr(m, u"Driver"), &err);
    }
}

// Finds the entry point, builds the monitor's record and registry key, lets the monitor
// initialize, and publishes it in monitors_ last. `*err` is written only when the result is false,
// and each failure releases what was acquired up to that point.
bool ServiceImpl::LoadMonitor(const std::u16string& name, const std::u16string& dll, DWORD* err) {
    if (!ValidDllName(dll)) {
        *err = ERROR_INVALID_PARAMETER;
        return false;
    }
    PFN_InitializePrintMonitor2 entry = nullptr;
    void* lib = nullptr;
    {
        // A built-in entry wins over a library of the same name on disk. In that case lib stays
        // null, which is why the failure paths below test it before dlclose.
        std::lock_guard lock(g_entriesMu);
        auto it = Entries().find(Lower(dll));
        if (it != Entries().end())
            entry = it->second;
    }
    if (entry == nullptr) {
        fs::path path = corvix::MapWindowsPath(corvix::SystemDirectory() + u"\\" + dll);
        if (path.empty() || !fs::exists(path)) {
            *err = ERROR_MOD_NOT_FOUND;
            return false;
        }
        // RTLD_NOW makes a library with unresolved symbols fail here rather than at some later
        // call; RTLD_LOCAL keeps its symbols from being used to resolve those of libraries loaded
        // afterwards.
        lib = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (lib == nullptr) {
            *err = ERROR_BAD_EXE_FORMAT;
            return false;
        }
        entry =
            reinterpret_cast<PFN_InitializePrintMonitor2>(::dlsym(lib, "InitializePrintMonitor2"));
        if (entry == nullptr) {
            ::dlclose(lib);
            *err = ERROR_PROC_NOT_FOUND;
            return false;
        }
    }
    auto m = std::make_unique<Monitor>();
    m->service = this;
    m->name = name;
    m->dll = dll;
    m->lib = lib;
    Key root;
    if (LSTATUS rc = CreateKey(kMonitors + u"\\" + name, &root)) {
        if (lib)
            ::dlclose(lib);
        *err = static_cast<DWORD>(rc);
        return false;
    }
    // From here the record holds the raw key, so a failed initialization has to close it by hand.
    m->root = root.Release();
    m->init.cbSize = sizeof(MONITORINIT);
    // The monitor is given the address of the record itself. It stays valid when m is moved into
    // monitors_, because moving a unique_ptr does not move the object.
    m->init.hSpooler = m.get();
    m->init.hckRegistryRoot = m->root;
    m->init.pMonitorReg = &g_monitorReg;
    m->init.bLocal = TRUE;
    m->init.pszServerName = nullptr;
    HANDLE hMonitor = nullptr;
    // The monitor's code runs without mu_ held; the lock is taken only to publish the finished
    // record.
    LPMONITOR2 table = entry(&m->init, &hMonitor);
    if (table == nullptr) {
        if (m->root)
            RegCloseKey(m->root);
        if (lib)
            ::dlclose(lib);
        *err = GetLastError() ? GetLastError() : ERROR_INVALID_PRINT_MONITOR;
        return false;
    }
    // A monitor's table may be shorter or longer than MONITOR2, so only the part both have is
    // copied. A cbSize of zero is taken to mean the full size.
    std::size_t n =
        std::min<std::size_t>(table->cbSize ? table->cbSize : sizeof(MONITOR2), sizeof(MONITOR2));
    std::memcpy(&m->table, table, n);
    m->hMonitor = hMonitor;
    std::lock_guard lock(mu_);
    monitors_[Lower(name)] = std::move(m);
    return true;
}

// Asks the monitors that can both list and open ports. Their pointers are gathered under mu_, and
// the monitors are then called without it, so a slow one does not hold up the service. A monitor
// whose listing fails is passed over.
std::vector<PortRec> ServiceImpl::AllPorts() {
    std::vector<Monitor*> mons;
    {
        std::lock_guard lock(mu_);
        for (auto& [k, m] : monitors_)
            if (m->table.pfnEnumPorts && m->table.pfnOpenPort)
                mons.push_back(m.get());
    }
    std::vector<PortRec> out;
    for (Monitor* m : mons) {
        DWORD need = 0, count = 0;
        // The first call has no buffer and only learns the size; zero means there is nothing to
        // list.
        m->table.pfnEnumPorts(m->hMonitor, nullptr, 2, nullptr, 0, &need, &count);
        if (need == 0)
            continue;
        std::vector<BYTE> buf(need);
        if (!m->table.pfnEnumPorts(m->hMonitor, nullptr, 2, buf.data(), need, &need, &count))
            continue;
        auto* ports = reinterpret_cast<PORT_INFO_2W*>(buf.data());
        for (DWORD i = 0; i < count; ++i) {
            PortRec p;
            p.name = ports[i].pPortName ? ports[i].pPortName : u"";
            // This is the name the monitor is registered under, which BindPort uses to find it in
            // monitors_; the name the monitor reports for itself is kept apart in ownMonitorName.
            p.monitor = m->name;
            p.ownMonitorName = ports[i].pMonitorName ? ports[i].pMonitorName : u"";
            p.description = ports[i].pDescription ? ports[i].pDescription : u"";
            p.type = ports[i].fPortType;
            out.push_back(std::move(p));
        }
    }
    return out;
}

// The shared pointer keeps the binding object alive for the caller even if ClosePortBinding takes
// it out of the map meanwhile.
std::shared_ptr<PortBinding> ServiceImpl::BindingOf(const std::u16string& port) {
    std::lock_guard lock(mu_);
    auto it = bindings_.find(Lower(port));
    return it == bindings_.end() ? nullptr : it->second;
}

std::shared_ptr<PortBinding> ServiceImpl::EnsureBinding(const std::u16string& queueName) {
    // Held over the whole of the binding work, so that two threads cannot both find a port unbound
    // and open it twice. It is taken before mu_; taking them the other way round elsewhere could
    // deadlock.
    std::lock_guard bind(bindMu_);
    std::u16string list, driver;
    {
        std::lock_guard lock(mu_);
        Queue* q = FindQueue(queueName);
        if (q == nullptr)
            return nullptr;
        list = q->info.port;
        driver = q->info.driver;
    }
    std::shared_ptr<PortBinding> first;
    bool any = false;
    // Tries every port of the pool even after one is bound, so that TakeFreePort has them all to
    // choose from. A port that fails is skipped, and the result is null only if none could be
    // bound.
    for (const auto& port : PoolPorts(list)) {
        auto b = BindPort(port, queueName, driver);
        any = any || b != nullptr;
        if (!first && b)
            first = b;
    }
    return any ? first : nullptr;
}

// Returns the existing binding or opens the port and stores a new one. It drops mu_ between the
// lookup and the insert, so it relies on the caller holding bindMu_. A port that is already bound
// is returned as it is, whichever queue opened it.
std::shared_ptr<PortBinding> ServiceImpl::BindPort(const std::u16string& port,
                                                   const std::u16string& queueName,
                                                   const std::u16string& driver) {
    {
        std::lock_guard lock(mu_);
        auto it = bindings_.find(Lower(port));
        if (it != bindings_.end())
            return it->second;
    }
    Monitor* pm = nullptr;
    // AllPorts takes mu_ itself, so the lock must not be held around this loop. The first port
    // whose name matches decides the monitor.
    for (auto& p : AllPorts()) {
        if (corvix::IEquals(p.name, port)) {
            std::lock_guard lock(mu_);
            auto it = monitors_.find(Lower(p.monitor));
            if (it != monitors_.end())
                pm = it->second.get();
            break;
        }
    }
    if (pm == nullptr)
        return nullptr;
    // A language monitor is optional: if the driver names none, or the named one is not loaded or
    // has no pfnOpenPortEx, the port monitor is opened directly.
    Monitor* lm = nullptr;
    {
        std::lock_guard lock(mu_);
        auto d = drivers_.find(Lower(driver));
        if (d != drivers_.end() && !d->second.monitorName.empty()) {
            auto it = monitors_.find(Lower(d->second.monitorName));
            if (it != monitors_.end() && it->second->table.pfnOpenPortEx)
                lm = it->second.get();
        }
    }
    auto b = std::make_shared<PortBinding>();
    b->port = port;
    b->printer = queueName;
    b->pm = pm;
    // The monitors take writable strings, so they get copies and cannot change the caller's names.
    std::u16string portCopy = port, printerCopy = queueName;
    if (lm) {
        // The language monitor gets the port monitor's own handle and opens and closes the
        // wrapped port itself.
        b->lm = lm;
        MONITOR2 wrapped = pm->table;
        if (!lm->table.pfnOpenPortEx(lm->hMonitor, pm->hMonitor, portCopy.data(),
                                     printerCopy.data(), &b->hLm, &wrapped))
            return nullptr;
    } else if (!pm->table.pfnOpenPort(pm->hMonitor, portCopy.data(), &b->hPort)) {
        return nullptr;
    }
    // The binding enters the map only after the port has opened, so other threads do not see one
    // that failed.
    std::lock_guard lock(mu_);
    bindings_[Lower(port)] = b;
    return b;
}

std::shared_ptr<PortBinding> ServiceImpl::TakeFreePort(const std::u16string& queueName) {
    if (EnsureBinding(queueName) == nullptr)
        return nullptr;
    // EnsureBinding has released its locks by now, so the queue is looked up again in case it went
    // away.
    std::lock_guard lock(mu_);
    Queue* q = FindQueue(queueName);
    if (q == nullptr)
        return nullptr;
    for (const auto& port : PoolPorts(q->info.port)) {
        auto it = bindings_.find(Lower(port));
        // The test and the set of busy happen under one lock, so two threads cannot take the same
        // port. For a pool of A and B with A busy, this returns B; with both busy, the result is
        // null.
        if (it != bindings_.end() && !it->second->busy) {
            it->second->busy = true;
            return it->second;
        }
    }
    return nullptr;
}

void ServiceImpl::ClosePortBinding(const std::u16string& port) {
    std::shared_ptr<PortBinding> b;
    {
        std::lock_guard lock(mu_);
        // Queues can share a port, so it is closed only once no remaining queue lists it.
        for (auto& [k, q] : queues_)
            if (!q->removed && ListHasPort(q->info.port, port))
                return;  // still in use
        auto it = bindings_.find(Lower(port));
        if (it == bindings_.end())
            return;
        b = it->second;
        bindings_.erase(it);
    }
    // Waits for whoever holds docMu before closing the port. mu_ is already released, so the
    // service is not held up by that wait or by the monitor's close call.
    std::lock_guard doc(b->docMu);
    // BindPort opens either hLm or hPort, not both. With a language monitor only that one is
    // closed here, since it closes the wrapped port itself.
    if (b->lm && b->lm->table.pfnClosePort)
        b->lm->table.pfnClosePort(b->hLm);
    if (b->hPort && b->pm->table.pfnClosePort)
        b->pm->table.pfnClosePort(b->hPort);
}

}  // namespace corvix::spooler::svc

namespace corvix::spooler {

// The name is lowercased just as LoadMonitor does for its lookup. An entry must be registered
// before its monitor is loaded, or LoadMonitor looks for a library on disk; registering the same
// name again replaces the earlier entry.
void RegisterMonitorEntry(const std::u16string& dllName, PFN_InitializePrintMonitor2 entry) {
    std::lock_guard lock(svc::g_entriesMu);
    svc::Entries()[svc::Lower(dllName)] = entry;
}

}  // namespace corvix::spooler
