// CorvixPM: library entry, InitializePrintMonitor2 with the MONITOR2 table, the port list and
// the entry points that list, find and add ports.
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "base/module.h"
#include "base/sysinfo.h"
#include "base/wstr.h"
#include "internal.h"

namespace corvix::portmon {

// Keeps a print monitor's ports as a linked list and serves the spooler's calls through a table of
// function pointers. Initialization creates a NetPortMonitor, fills its list from the registry and
// hands the object out as the monitor handle; the entry points cast that handle back, and Shutdown
// frees it. Adding a port checks the name, asks whether the address is taken, links the object and
// then writes the registry, undoing the link if the write fails. The lock guards the list and the
// table, and is set up when the library loads.
CRITICAL_SECTION g_lock;

namespace {

HMODULE g_module = nullptr;
DWORD g_timeoutMs = 20000;
// Static because the spooler is given its address and calls through it long after initialization
// has returned.
MONITOR2 g_table{};

// The size of the Windows 2000 form of the table: the size field and 18 entries.
constexpr DWORD kMonitor2SizeWin2k = sizeof(DWORD) + 18 * sizeof(void*);
// With 8-byte pointers this is 4 + 18 * 8 = 148; a build with another pointer size stops here
// instead of reporting a wrong table size.
static_assert(kMonitor2SizeWin2k == 148);

// Runs when the library is loaded, before the spooler can call an entry point, so g_lock is ready
// for the first Lock. A constructor gets no module handle, hence the look-up by its own address.
__attribute__((constructor)) void ProcessAttach() {
    g_module = corvix::ModuleOfAddress(reinterpret_cast<const void*>(&ProcessAttach));
    InitializeCriticalSectionAndSpinCount(&g_lock, 0x80000000);
    WSADATA data{};
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0)
        WSACleanup();
}

__attribute__((destructor)) void ProcessDetach() {
    DeleteCriticalSection(&g_lock);
}

NetPortMonitor* MonitorOf(HANDLE h) {
    return static_cast<NetPortMonitor*>(h);
}

BOOL Fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

// ---- entry points ---------------------------------------------------------------------------

BOOL EnumPorts(HANDLE hMonitor, LPWSTR, DWORD Level, LPBYTE pPorts, DWORD cbBuf, LPDWORD pcbNeeded,
               LPDWORD pcReturned) {
    // Works in two passes under one lock: the first adds up the bytes, the second fills the
    // buffer. Both must count the same strings, and the list must not change between them.
    NetPortMonitor* m = MonitorOf(hMonitor);
    if (m == nullptr || pcbNeeded == nullptr || pcReturned == nullptr)
        return Fail(ERROR_INVALID_PARAMETER);
    if (Level != 1 && Level != 2)
        return Fail(ERROR_INVALID_LEVEL);
    Lock lock;
    WCHAR monitorName[260], description[260];
    std::size_t needed = 0;
    for (NetPort* p = m->ports; p; p = p->next) {
        std::size_t name = (wcslen(p->name) + 1) * sizeof(WCHAR);
        if (Level == 1) {
            needed += sizeof(PORT_INFO_1W) + name;
        } else {
            // The monitor name and description are counted per port because the second pass packs
            // a fresh copy for each record. LoadModuleString returns the length without the
            // terminator, hence the + 1.
            std::size_t mon = (LoadModuleString(507, monitorName, 260) + 1) * sizeof(WCHAR);
            std::size_t desc = (LoadModuleString(500, description, 260) + 1) * sizeof(WCHAR);
            needed += sizeof(PORT_INFO_2W) + name + mon + desc;
        }
    }
    *pcbNeeded = static_cast<DWORD>(needed);
    // With no ports needed is 0, so a null buffer of size 0 passes and the call succeeds with no
    // records.
    if (needed > cbBuf || (pPorts == nullptr && needed > 0))
        return Fail(ERROR_INSUFFICIENT_BUFFER);
    *pcReturned = 0;
    // Records from the start, strings packed from the (character-aligned) end.
    LPBYTE end = pPorts + (cbBuf & ~1u);
    // Moves end down by the string's size and copies it there. One level 1 port TPRT001: needs 8 +
    // 18 = 26 bytes; in a buffer of 26 the string lands at offset 8, right behind its record.
    auto pack = [&](const WCHAR* s) {
        std::size_t n = (wcslen(s) + 1) * sizeof(WCHAR);
        end -= n;
        std::memcpy(end, s, n);
        return reinterpret_cast<LPWSTR>(end);
    };
    LPBYTE record = pPorts;
    for (NetPort* p = m->ports; p; p = p->next) {
        if (Level == 1) {
            PORT_INFO_1W info{pack(p->name)};
            // Copied bytewise because the caller's buffer need not be aligned for a structure with
            // pointers.
            std::memcpy(record, &info, sizeof info);
            record += sizeof info;
        } else {
            LoadModuleString(507, monitorName, 260);
            LoadModuleString(500, description, 260);
            PORT_INFO_2W info{};
            info.pPortName = pack(p->name);
            info.pMonitorName = pack(monitorName);
            info.pDescription = pack(description);
            info.fPortType = PORT_TYPE_WRITE | PORT_TYPE_READ;
            info.Reserved = 0;
            std::memcpy(record, &info, sizeof info);
            record += sizeof info;
        }
        ++*pcReturned;
    }
    return TRUE;
}

BOOL OpenPort(HANDLE hMonitor, LPWSTR pName, PHANDLE pHandle) {
    if (pName == nullptr || pHandle == nullptr || hMonitor == nullptr)
        return Fail(ERROR_INVALID_PARAMETER);
    Lock lock;
    // The handle handed out is the NetPort itself, still owned by the monitor's list, which is why
    // ClosePort has nothing to release.
    NetPort* p = FindPort(MonitorOf(hMonitor), pName);
    if (p == nullptr)
        return FALSE;
    *pHandle = p;
    return TRUE;
}

BOOL ClosePort(HANDLE) {
    return TRUE;
}

BOOL AddPortEx(HANDLE hMonitor, LPWSTR pName, DWORD Level, LPBYTE lpBuffer, LPWSTR) {
    NetPortMonitor* m = MonitorOf(hMonitor);
    if (Level != 1 && Level != 0xFFFFFFFF)
        return Fail(ERROR_INVALID_LEVEL);
    auto* info = reinterpret_cast<PORT_INFO_1W*>(lpBuffer);
    if (m == nullptr || info == nullptr || info->pName == nullptr)
        return Fail(ERROR_INVALID_PARAMETER);
    // A single string serves as both port name and address: it is checked as a name, searched for
    // as an address and stored under itself.
    LPCWSTR name = info->pName;
    if (DWORD rc = CheckPortName(name))
        return Fail(rc);
    DWORD error = 0;
    // Called before the lock is taken, since it asks the spooler for its ports and that can lead
    // back into this monitor's EnumPorts.
    bool inUse = IsAddressInUse(pName, name, &error, m);
    if (inUse && error == ERROR_ALREADY_EXISTS)
        return Fail(ERROR_INVALID_PARAMETER);
    if (error != 0)
        return Fail(error);
    if (inUse)
        return Fail(ERROR_CAN_NOT_COMPLETE);
    {
        Lock lock;
        if (AddPortObject(m, name) == nullptr)
            return FALSE;
    }
    if (!StorePortAddress(m, name, name)) {
        // The error is saved first because freeing the port can overwrite it. The object is then
        // taken out again, so the list holds no port whose address was not stored.
        DWORD rc = GetLastError();
        Lock lock;
        RemovePortObject(m, name);
        return Fail(rc ? rc : ERROR_CAN_NOT_COMPLETE);
    }
    return TRUE;
}

VOID Shutdown(HANDLE hMonitor) {
    NetPortMonitor* m = MonitorOf(hMonitor);
    if (m == nullptr)
        return;
    {
        // Unlinks each element before freeing it. The lock is a global and not part of m, so its
        // scope can end before m is deleted.
        Lock lock;
        while (NetPort* p = m->ports) {
            m->ports = p->next;
            FreePort(p);
        }
        while (NetXcvHandle* x = m->xcvHandles) {
            m->xcvHandles = x->next;
            delete x;
        }
    }
    delete m;
}

// The port names under "Ports", in the order the registry gives them.
LONG ReadPortNames(NetPortMonitor* m, std::vector<std::u16string>* names) {
    MONITORREG* reg = m->init->pMonitorReg;
    HANDLE spooler = m->init->hSpooler;
    HANDLE key = nullptr;
    // Opens the key or creates it, so a monitor that has no ports yet gets an empty list and not
    // an error.
    LONG rc = reg->fpCreateKey(m->init->hckRegistryRoot, u"Ports", 0, KEY_READ, nullptr, &key,
                               nullptr, spooler);
    if (rc != ERROR_SUCCESS)
        return rc;
    DWORD subKeys = 0, longest = 0;
    rc = reg->fpQueryInfoKey(key, &subKeys, &longest, nullptr, nullptr, nullptr, nullptr, nullptr,
                             spooler);
    if (rc == ERROR_SUCCESS) {
        // The registry reports the longest name without its terminator, hence the + 1.
        std::vector<WCHAR> buf(static_cast<std::size_t>(longest) + 1);
        for (DWORD i = 0;; ++i) {
            // Reset on each round because fpEnumKey overwrites it with the length of the name it
            // returned.
            DWORD cch = static_cast<DWORD>(buf.size());
            rc = reg->fpEnumKey(key, i, buf.data(), &cch, nullptr, spooler);
            if (rc == ERROR_NO_MORE_ITEMS) {
                rc = ERROR_SUCCESS;
                break;
            }
            if (rc != ERROR_SUCCESS)
                break;
            names->emplace_back(buf.data(), std::min<std::size_t>(cch, buf.size() - 1));
        }
    }
    reg->fpCloseKey(key, spooler);
    return rc;
}

}  // namespace

DWORD TimeoutMs() {
    return g_timeoutMs;
}

void SetTimeoutMsForTest(DWORD milliseconds) {
    g_timeoutMs = milliseconds;
}

// A backslash is refused because the name becomes one subkey under Ports and would otherwise split
// into a nested path. Success is 0, so callers can test the result directly.
DWORD CheckPortName(LPCWSTR name) {
    if (name == nullptr || *name == 0 || wcslen(name) > NETPORT_NAME_MAX ||
        wcschr(name, u'\\') != nullptr)
        return ERROR_INVALID_NAME;
    return ERROR_SUCCESS;
}

// Appends at the tail, so ports are listed in the order they were added. Callers hold the lock, as
// the duplicate check and the linking must be one step. Initialization ignores the result, so an
// invalid or repeated registry name is simply left out.
NetPort* AddPortObject(NetPortMonitor* monitor, LPCWSTR name) {
    if (DWORD rc = CheckPortName(name)) {
        SetLastError(rc);
        return nullptr;
    }
    if (FindPort(monitor, name) != nullptr) {
        SetLastError(ERROR_ALREADY_EXISTS);
        return nullptr;
    }
    auto* p = new (std::nothrow) NetPort{};
    if (p == nullptr) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    // The zeroed object would hold socket 0, which can be a real descriptor, so the closed state
    // has to be set explicitly.
    p->socket = INVALID_SOCKET;
    wcscpy_s(p->name, name);
    p->monitor = monitor;
    NetPort** tail = &monitor->ports;
    while (*tail)
        tail = &(*tail)->next;
    *tail = p;
    return p;
}

void RemovePortObject(NetPortMonitor* monitor, LPCWSTR name) {
    // Walks the links and not the nodes, so removing the first port needs no special case. An
    // unknown name changes nothing.
    for (NetPort** at = &monitor->ports; *at; at = &(*at)->next) {
        if (_wcsicmp((*at)->name, name) == 0) {
            NetPort* p = *at;
            *at = p->next;
            FreePort(p);
            return;
        }
    }
}

NetPort* FindPort(NetPortMonitor* monitor, LPCWSTR name) {
    for (NetPort* p = monitor->ports; p; p = p->next)
        if (_wcsicmp(p->name, name) == 0)
            return p;
    return nullptr;
}

// Expects a port already unlinked from the list. The connection is closed first, while the
// object's other members are still there.
void FreePort(NetPort* port) {
    CloseConnection(port, false);
    if (port->hPrinter)
        ClosePrinter(port->hPrinter);
    delete[] port->printerName;
    delete port;
}

// Matches NE, an optional hyphen, digits and a final colon, in either case: Ne00: and NE-01: are
// skipped, and so is NE: because no digit is required. NET1: is kept, since T is neither a digit
// nor the colon.
bool IsSkippedName(const WCHAR* name) {
    if (AsciiUpper(name[0]) != u'N' || AsciiUpper(name[1]) != u'E')
        return false;
    const WCHAR* p = name + 2;
    if (*p == u'-')
        ++p;
    while (*p >= u'0' && *p <= u'9')
        ++p;
    return p[0] == u':' && p[1] == 0;
}

}  // namespace corvix::portmon

using namespace corvix::portmon;

extern "C" {

__attribute__((visibility("default"))) LPMONITOR2 InitializePrintMonitor2(PMONITORINIT pMonitorInit,
                                                                          PHANDLE phMonitor) {
    if (pMonitorInit == nullptr || phMonitor == nullptr || pMonitorInit->pMonitorReg == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto* m = new (std::nothrow) NetPortMonitor{};
    if (m == nullptr) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    // Only the pointer is kept, so the spooler's structure must stay valid until Shutdown.
    m->init = pMonitorInit;
    std::vector<std::u16string> names;
    if (LONG rc = ReadPortNames(m, &names); rc != ERROR_SUCCESS) {
        delete m;
        SetLastError(static_cast<DWORD>(rc));
        return nullptr;
    }
    {
        Lock lock;
        for (auto& name : names)
            if (!IsSkippedName(name.c_str()))
                AddPortObject(m, name.c_str());
    }
    *phMonitor = m;

    OSVERSIONINFOW version{};
    version.dwOSVersionInfoSize = sizeof version;
    bool win2k =
        GetVersionExW(&version) && version.dwMajorVersion == 5 && version.dwMinorVersion == 0;
    MONITOR2 t{};
    // Version 5.0 gets the shorter size, 148, so that it accepts the table; other versions, and a
    // failed version query, get the full size.
    t.cbSize = win2k ? kMonitor2SizeWin2k : sizeof(MONITOR2);
    t.pfnEnumPorts = EnumPorts;
    t.pfnOpenPort = OpenPort;
    t.pfnStartDocPort = StartDocPort;
    t.pfnWritePort = WritePort;
    t.pfnReadPort = ReadPort;
    t.pfnEndDocPort = EndDocPort;
    t.pfnClosePort = ClosePort;
    t.pfnAddPortEx = AddPortEx;
    t.pfnXcvOpenPort = XcvOpenPort;
    t.pfnXcvDataPort = XcvDataPort;
    t.pfnXcvClosePort = XcvClosePort;
    t.pfnShutdown = Shutdown;
    {
        Lock lock;
        g_table = t;
    }
    return &g_table;
}

}  // extern "C"
