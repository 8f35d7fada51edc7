// The Xcv channel of the monitor: the commands its user interface sends to add, configure and
// delete ports, and the handles they arrive on.
#include <cstring>
#include <new>

#include "base/wstr.h"
#include "internal.h"
#include "portmon/portconfig.h"
#include "spooler/winspool.h"

namespace corvix::portmon {

namespace {

// Serves the named commands that arrive on handles opened against the port monitor. XcvOpenPort
// stores the granted access and the monitor in a new handle and links it into the monitor's list,
// XcvDataPort packs the buffers into a Call and finds the handler in kCommands, and XcvClosePort
// unlinks and frees the handle. Handlers return a Win32 status as their result. The lock covers
// work on port objects, the handle list and currentPortName, and handlers let go of it before they
// store or delete a port's key.
constexpr char16_t kUiLibrary[] = u"CorvixPMUI.dll";

// Sizes are in bytes. The buffers belong to the caller and may be null, so a handler tests them
// before use; needed is never null, because XcvDataPort supplies a substitute.
struct Call {
    PBYTE in;
    DWORD cbIn;
    PBYTE out;
    DWORD cbOut;
    PDWORD needed;
    NetXcvHandle* xcv;
};

bool Administers(const Call& c) {
    return (c.xcv->granted & SERVER_ACCESS_ADMINISTER) != 0;
}

// Characters before the terminator within `cch`, or -1 when there is none.
long TerminatedLength(const WCHAR* text, std::size_t cch) {
    for (std::size_t i = 0; i < cch; ++i)
        if (text[i] == 0)
            return static_cast<long>(i);
    return -1;
}

// The input as a text that ends exactly at the end of the input.
const WCHAR* ExactText(const Call& c) {
    // Sizes that are not whole characters are refused. "AB" must come as 6 bytes: its length 2
    // plus the terminator, times 2. The same text in 8 bytes fails, since something follows the
    // terminator.
    if (c.in == nullptr || c.cbIn == 0 || c.cbIn % sizeof(WCHAR) != 0)
        return nullptr;
    auto* text = reinterpret_cast<const WCHAR*>(c.in);
    long len = TerminatedLength(text, c.cbIn / sizeof(WCHAR));
    return len >= 0 && (static_cast<DWORD>(len) + 1) * sizeof(WCHAR) == c.cbIn ? text : nullptr;
}

// The input as a text terminated somewhere inside it.
const WCHAR* TerminatedText(const Call& c) {
    if (c.in == nullptr)
        return nullptr;
    auto* text = reinterpret_cast<const WCHAR*>(c.in);
    // Bytes after the terminator are allowed here. The division drops an odd last byte, and fewer
    // than 2 bytes leave no character to look at, which gives null.
    return TerminatedLength(text, c.cbIn / sizeof(WCHAR)) >= 0 ? text : nullptr;
}

// A whole record with both of its texts terminated.
bool ReadRecord(const Call& c, PortConfigRecord* record) {
    if (c.in == nullptr || c.cbIn < sizeof(PortConfigRecord))
        return false;
    // The handlers work on a copy, so they can change the record without touching the caller's
    // input. Both texts must end within their arrays before anything reads them as strings.
    std::memcpy(record, c.in, sizeof *record);
    return TerminatedLength(record->PortName, PORTCONFIG_TEXT_MAX) >= 0 &&
           TerminatedLength(record->IPAddress, PORTCONFIG_TEXT_MAX) >= 0;
}

// The address test of the commands: ERROR_SUCCESS when free, else the status to return.
DWORD AddressStatus(NetPortMonitor* m, const WCHAR* address) {
    DWORD error = 0;
    if (!IsAddressInUse(nullptr, address, &error, m))
        return ERROR_SUCCESS;
    // IsAddressInUse also returns true when it reports an error; that error takes precedence over
    // ERROR_ALREADY_EXISTS.
    return error ? error : ERROR_ALREADY_EXISTS;
}

DWORD MonitorUI(const Call& c) {
    *c.needed = sizeof kUiLibrary;
    // needed is set before this test, so a caller can ask with no buffer and learn the size: 14
    // characters and the terminator, 30 bytes.
    if (c.out == nullptr || c.cbOut < sizeof kUiLibrary)
        return ERROR_INSUFFICIENT_BUFFER;
    std::memcpy(c.out, kUiLibrary, sizeof kUiLibrary);
    return ERROR_SUCCESS;
}

// Creates the port object first, then stores its address and records it as the last port. If a
// later step fails, the earlier ones are taken back, so a failed call leaves no port object
// behind. The given name also serves as the port's first address.
DWORD AddPort(const Call& c) {
    if (!Administers(c))
        return ERROR_ACCESS_DENIED;
    const WCHAR* name = ExactText(c);
    if (name == nullptr)
        return ERROR_INVALID_PARAMETER;
    NetPortMonitor* m = c.xcv->monitor;
    {
        Lock lock;
        // The return value is computed before the lock's destructor runs, so unlocking cannot
        // disturb the last error.
        if (AddPortObject(m, name) == nullptr)
            return GetLastError() ? GetLastError() : ERROR_CAN_NOT_COMPLETE;
    }
    DWORD rc = ERROR_SUCCESS;
    if (!StorePortAddress(m, name, name)) {
        rc = GetLastError() ? GetLastError() : ERROR_CAN_NOT_COMPLETE;
    } else if ((rc = StoreLastPort(m, name)) != ERROR_SUCCESS) {
        // The installer would take the previous port for this one.
        DeletePortKey(m, name);
    }
    if (rc != ERROR_SUCCESS) {
        // The lock was released after the object was added, so it is taken again to remove it; the
        // removal goes by name and keeps no pointer across the gap.
        Lock lock;
        RemovePortObject(m, name);
    }
    return rc;
}

DWORD DeletePort(const Call& c) {
    if (!Administers(c))
        return ERROR_ACCESS_DENIED;
    const WCHAR* name = TerminatedText(c);
    if (name == nullptr)
        return ERROR_INVALID_PARAMETER;
    NetPortMonitor* m = c.xcv->monitor;
    std::u16string found;
    {
        Lock lock;
        NetPort* p = FindPort(m, name);
        if (p == nullptr)
            return ERROR_FILE_NOT_FOUND;
        // The name is copied because p may only be relied on while the lock is held; another call
        // could remove the port once it is released.
        found = p->name;
    }
    // The key first: a port whose key stayed would come back at the next start.
    if (DWORD rc = DeletePortKey(m, found.c_str()))
        return rc;
    Lock lock;
    RemovePortObject(m, found.c_str());
    return ERROR_SUCCESS;
}

// The answer is the status itself: ERROR_SUCCESS means that the address is free,
// ERROR_ALREADY_EXISTS that it is taken. Nothing is written to the output buffer.
DWORD PortExists(const Call& c) {
    const WCHAR* address = TerminatedText(c);
    if (address == nullptr)
        return ERROR_INVALID_PARAMETER;
    *c.needed = sizeof(DWORD);
    if (c.cbOut < sizeof(DWORD))
        return ERROR_INSUFFICIENT_BUFFER;
    return AddressStatus(c.xcv->monitor, address);
}

DWORD PortIsValid(const Call&) {
    return ERROR_SUCCESS;
}

DWORD GetENETConfig(const Call& c) {
    PortConfigRecord record;
    if (!ReadRecord(c, &record))
        return ERROR_INVALID_PARAMETER;
    WCHAR text[123] = {};
    // If the read fails, IPAddress goes back as the caller sent it.
    if (ReadPortAddress(c.xcv->monitor, record.PortName, text) == ERROR_SUCCESS)
        corvix::CopyTo(record.IPAddress, PORTCONFIG_TEXT_MAX, text);
    *c.needed = sizeof record;
    // A short buffer receives the beginning of the record together with ERROR_INSUFFICIENT_BUFFER;
    // needed already holds the full size for a second call.
    DWORD n = std::min<DWORD>(c.cbOut, sizeof record);
    if (c.out != nullptr)
        std::memcpy(c.out, &record, n);
    return n == sizeof record && c.out != nullptr ? ERROR_SUCCESS : ERROR_INSUFFICIENT_BUFFER;
}

DWORD SetENETConfig(const Call& c) {
    if (!Administers(c))
        return ERROR_ACCESS_DENIED;
    PortConfigRecord record;
    if (!ReadRecord(c, &record))
        return ERROR_INVALID_PARAMETER;
    NetPortMonitor* m = c.xcv->monitor;
    // Whatever status the address test gives, the caller sees ERROR_ALREADY_EXISTS.
    if (AddressStatus(m, record.IPAddress) != ERROR_SUCCESS)
        return ERROR_ALREADY_EXISTS;
    {
        // Only a port of this monitor: a stray key or another's name must not become one.
        Lock lock;
        if (FindPort(m, record.PortName) == nullptr)
            return ERROR_FILE_NOT_FOUND;
        corvix::CopyTo(m->currentPortName, 123, record.PortName);
    }
    if (!StorePortAddress(m, record.PortName, record.IPAddress))
        return GetLastError() ? GetLastError() : ERROR_CAN_NOT_COMPLETE;
    return ERROR_SUCCESS;
}

DWORD GetPortName(const Call& c) {
    const WCHAR* address = ExactText(c);
    if (address == nullptr || c.cbOut == 0 || c.out == nullptr)
        return ERROR_INVALID_PARAMETER;
    if (!Administers(c))
        return ERROR_ACCESS_DENIED;
    NetPortMonitor* m = c.xcv->monitor;
    if (AddressStatus(m, address) != ERROR_SUCCESS)
        return ERROR_ALREADY_EXISTS;
    // MakeNextPortName leaves its result in the monitor's currentPortName, from where it is copied
    // under the lock so that the rest can work without it.
    if (DWORD rc = MakeNextPortName(m))
        return rc;
    WCHAR name[123];
    {
        Lock lock;
        corvix::CopyTo(name, 123, m->currentPortName);
    }
    DWORD cb = static_cast<DWORD>((wcslen(name) + 1) * sizeof(WCHAR));
    *c.needed = cb;
    if (c.cbOut < cb)
        return ERROR_INSUFFICIENT_BUFFER;  // a cut name would lack its terminator
    std::memcpy(c.out, name, cb);
    return ERROR_SUCCESS;
}

struct Command {
    const char16_t* name;
    DWORD (*handler)(const Call&);
};

// The name is compared exactly, including case. A new command needs a handler with this signature
// and a row here; the handler itself must check the access right, as the dispatch does not.
constexpr Command kCommands[] = {
    {u"MonitorUI", MonitorUI},         {u"AddPort", AddPort},
    {u"DeletePort", DeletePort},       {u"PortExists", PortExists},
    {u"PortIsValid", PortIsValid},     {u"GetENETConfig", GetENETConfig},
    {u"SetENETConfig", SetENETConfig}, {u"GetPortName", GetPortName},
};

}  // namespace

// The new handle keeps a plain pointer to the monitor, which must therefore outlive it:
// XcvClosePort reaches the list through that pointer.
BOOL XcvOpenPort(HANDLE hMonitor, LPCWSTR pszObject, ACCESS_MASK GrantedAccess, PHANDLE phXcv) {
    auto* m = static_cast<NetPortMonitor*>(hMonitor);
    if (m == nullptr || phXcv == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    auto* x = new (std::nothrow) NetXcvHandle{};
    if (x == nullptr) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    // Copying the object name can throw, and an exception must not leave through this C-style
    // entry point; it becomes an error code and the half-built handle is freed.
    try {
        if (pszObject)
            x->object = pszObject;
    } catch (const std::bad_alloc&) {
        delete x;
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    x->granted = GrantedAccess;
    x->monitor = m;
    {
        Lock lock;
        // tail points at a link rather than at a handle, so an empty list needs no case of its
        // own: the first handle goes straight into m->xcvHandles.
        NetXcvHandle** tail = &m->xcvHandles;
        while (*tail)
            tail = &(*tail)->next;
        *tail = x;
    }
    *phXcv = x;
    return TRUE;
}

DWORD XcvDataPort(HANDLE hXcv, LPCWSTR pszDataName, PBYTE pInputData, DWORD cbInputData,
                  PBYTE pOutputData, DWORD cbOutputData, PDWORD pcbOutputNeeded) {
    auto* x = static_cast<NetXcvHandle*>(hXcv);
    if (x == nullptr || pszDataName == nullptr)
        return ERROR_INVALID_PARAMETER;
    // Callers may pass no pcbOutputNeeded; the local takes its place so that handlers can write
    // the size without a test.
    DWORD unused = 0;
    Call c{pInputData,
           cbInputData,
           pOutputData,
           cbOutputData,
           pcbOutputNeeded ? pcbOutputNeeded : &unused,
           x};
    for (const Command& command : kCommands)
        if (wcscmp(pszDataName, command.name) == 0)
            return command.handler(c);
    return ERROR_INVALID_PARAMETER;
}

// Frees the handle, which must not be used afterwards. Closing a null handle counts as success.
BOOL XcvClosePort(HANDLE hXcv) {
    auto* x = static_cast<NetXcvHandle*>(hXcv);
    if (x == nullptr)
        return TRUE;
    {
        Lock lock;
        // Walking the links instead of the handles lets the first entry be removed in the same way
        // as a later one.
        for (NetXcvHandle** at = &x->monitor->xcvHandles; *at; at = &(*at)->next) {
            if (*at == x) {
                *at = x->next;
                break;
            }
        }
    }
    delete x;
    return TRUE;
}

}  // namespace corvix::portmon
