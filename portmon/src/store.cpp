// The port store under the monitor's own key (through the spooler's registry callbacks) and
// the look-up of addresses already in use, over every port the spooler knows.
#include <arpa/inet.h>

#include <cstdio>
#include <vector>

#include "base/format.h"
#include "base/module.h"
#include "base/paths.h"
#include "base/wstr.h"
#include "internal.h"

namespace corvix::portmon {

namespace {

using PFN_EnumPortsW = BOOL (*)(LPWSTR, DWORD, LPBYTE, DWORD, LPDWORD, LPDWORD);

// The spooler's routing library, loaded once per process.
HMODULE g_spoolss = nullptr;
// Stays null until the look-up succeeds, so a failed attempt is repeated on the next call. Read
// and written under the lock.
PFN_EnumPortsW g_enumPorts = nullptr;

// Gives the path below the monitor's root, for example Ports\TPRT001: for port TPRT001:.
std::u16string PortKey(LPCWSTR portName) {
    return std::u16string(u"Ports\\") + portName;
}

}  // namespace

bool StorePortAddress(NetPortMonitor* monitor, LPCWSTR portName, LPCWSTR address) {
    if (address == nullptr || portName == nullptr) {
        SetLastError(ERROR_INVALID_DATA);
        return false;
    }
    AsSpooler self;
    MONITORREG* reg = monitor->init->pMonitorReg;
    HANDLE spooler = monitor->init->hSpooler;
    HANDLE key = nullptr;
    // Creates the port's key if it is missing, so storing an address is also what makes a new port
    // survive a restart of the spooler.
    LONG rc = reg->fpCreateKey(monitor->init->hckRegistryRoot, PortKey(portName).c_str(), 0,
                               KEY_SET_VALUE, nullptr, &key, nullptr, spooler);
    if (rc != ERROR_SUCCESS) {
        SetLastError(static_cast<DWORD>(rc));
        return false;
    }
    char text[64] = {};
    if (sprintf_s(text, sizeof text, "%S", address) < 0)
        text[0] = 0;  // text the ANSI code page cannot hold is no address
    DWORD value = inet_addr(text);
    rc = reg->fpSetValue(key, u"IPADDRESS", REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                         sizeof value, spooler);
    // Closed before the result is tested, so a failed write does not leak the key.
    reg->fpCloseKey(key, spooler);
    if (rc != ERROR_SUCCESS) {
        SetLastError(static_cast<DWORD>(rc));
        return false;
    }
    return true;
}

// Writes text on success alone; callers clear it beforehand so that a failure reads as an empty
// address.
DWORD ReadPortAddress(NetPortMonitor* monitor, LPCWSTR portName, WCHAR text[123]) {
    if (portName == nullptr)
        return ERROR_INVALID_DATA;
    AsSpooler self;
    MONITORREG* reg = monitor->init->pMonitorReg;
    HANDLE spooler = monitor->init->hSpooler;
    HANDLE key = nullptr;
    // Opens and does not create: IsAddressInUse also asks about other monitors' ports, and those
    // must not gain keys here.
    LONG rc = reg->fpOpenKey(monitor->init->hckRegistryRoot, PortKey(portName).c_str(), KEY_READ,
                             &key, spooler);
    if (rc != ERROR_SUCCESS)
        return static_cast<DWORD>(rc);
    DWORD value = 0, type = 0, cb = sizeof value;
    rc = reg->fpQueryValue(key, u"IPADDRESS", &type, reinterpret_cast<PBYTE>(&value), &cb, spooler);
    reg->fpCloseKey(key, spooler);
    // Requires exactly the four bytes that StorePortAddress writes.
    if (rc != ERROR_SUCCESS || cb != sizeof value)
        return ERROR_INVALID_DATA;
    in_addr a{};
    a.s_addr = value;
    // inet_ntoa returns a buffer that its next call reuses, so the text is copied out at once.
    corvix::CopyTo(text, 123, corvix::WidenAscii(inet_ntoa(a)));
    return ERROR_SUCCESS;
}

// Returns the address in network byte order. The result of the read is not tested, because text
// starts out empty and stays so on failure.
ULONG LoadPortAddress(NetPort* port) {
    WCHAR text[123] = {};
    ReadPortAddress(port->monitor, port->name, text);
    char narrow[64] = {};
    if (sprintf_s(narrow, sizeof narrow, "%S", text) < 0)
        narrow[0] = 0;
    return inet_addr(narrow);
}

// The return value and error must be read together. False with error untouched means the address
// is free, so the caller sets error to 0 first; false with an error means the port list function
// could not be loaded. True with ERROR_ALREADY_EXISTS is a match, and true with another error
// means the list could not be read.
bool IsAddressInUse(LPWSTR serverName, LPCWSTR address, DWORD* error, NetPortMonitor* monitor) {
    PFN_EnumPortsW enumPorts = nullptr;
    {
        Lock lock;
        if (g_enumPorts == nullptr) {
            WCHAR dir[MAX_PATH] = {};
            GetSystemDirectoryW(dir, MAX_PATH);
            // A full path, so the loader's search order plays no part.
            std::u16string path = std::u16string(dir) + u"\\SPOOLSS.DLL";
            if (g_spoolss == nullptr)
                g_spoolss = LoadLibraryW(path.c_str());
            if (g_spoolss != nullptr)
                g_enumPorts =
                    reinterpret_cast<PFN_EnumPortsW>(GetProcAddress(g_spoolss, "EnumPortsW"));
            if (g_enumPorts == nullptr) {
                *error = GetLastError() ? GetLastError() : ERROR_MOD_NOT_FOUND;
                return false;
            }
        }
        // The pointer is copied out so that the lock is free during the enumeration, which can
        // bring the spooler back into this monitor.
        enumPorts = g_enumPorts;
    }
    auto unreadable = [&] {
        *error = GetLastError() ? GetLastError() : ERROR_CAN_NOT_COMPLETE;
        return true;
    };
    DWORD needed = 0, count = 0;
    // With no buffer, success means there are no ports at all; the expected answer is
    // ERROR_INSUFFICIENT_BUFFER with the size in needed.
    if (enumPorts(serverName, 1, nullptr, 0, &needed, &count))
        return false;
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER)
        return unreadable();
    std::vector<BYTE> buf;
    try {
        buf.resize(needed);
    } catch (const std::bad_alloc&) {
        // The failed allocation does not set the last error itself; without this line the
        // insufficient-buffer code would be reported.
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return unreadable();
    }
    if (!enumPorts(serverName, 1, buf.data(), needed, &needed, &count))
        return unreadable();
    auto* ports = reinterpret_cast<PORT_INFO_1W*>(buf.data());
    // The second limit keeps the loop within the records the buffer can hold: 96 bytes allow at
    // most 12 of 8 bytes.
    for (DWORD i = 0; i < count && i < needed / sizeof(PORT_INFO_1W); ++i) {
        WCHAR text[123] = {};
        // A port without a key under this monitor leaves text empty and so does not match a real
        // address.
        ReadPortAddress(monitor, ports[i].pName, text);
        if (_wcsicmp(text, address) == 0) {
            SetLastError(ERROR_ALREADY_EXISTS);
            *error = ERROR_ALREADY_EXISTS;
            return true;
        }
    }
    return false;
}

// Takes the highest number in use plus one and leaves gaps alone: TPRT007: and TPRT012: lead to
// TPRT013:, and no such port to TPRT001:. The name goes into currentPortName; the return value is
// just an error code. Nothing is reserved in the registry yet.
DWORD MakeNextPortName(NetPortMonitor* monitor) {
    AsSpooler self;
    MONITORREG* reg = monitor->init->pMonitorReg;
    HANDLE spooler = monitor->init->hSpooler;
    HANDLE key = nullptr;
    LONG rc = reg->fpCreateKey(monitor->init->hckRegistryRoot, u"Ports", 0, KEY_READ, nullptr, &key,
                               nullptr, spooler);
    if (rc != ERROR_SUCCESS)
        return static_cast<DWORD>(rc);
    std::uint64_t highest = 0;
    for (DWORD i = 0;; ++i) {
        WCHAR name[246] = {};
        DWORD cch = 246;
        rc = reg->fpEnumKey(key, i, name, &cch, nullptr, spooler);
        if (rc != ERROR_SUCCESS && rc != ERROR_MORE_DATA)
            break;
        name[245] = 0;  // a name too long for the buffer is still examined
        if (wcsncmp(name, u"TPRT", 4) != 0)
            continue;
        std::size_t len = wcslen(name);
        std::uint64_t n = 0;
        // Drop the last character (the ":"), read the digits after "TPRT".
        for (std::size_t k = 4; k + 1 < len && name[k] >= u'0' && name[k] <= u'9'; ++k)
            n = std::min<std::uint64_t>(n * 10 + (name[k] - u'0'), 999999999999ull);
        highest = std::max(highest, n);
    }
    reg->fpCloseKey(key, spooler);
    char next[32];
    // Three digits are a minimum width, so 999 is followed by TPRT1000:.
    std::snprintf(next, sizeof next, "TPRT%03llu:", static_cast<unsigned long long>(highest + 1));
    corvix::CopyTo(monitor->currentPortName, 123, corvix::WidenAscii(next));
    return ERROR_SUCCESS;
}

DWORD DeletePortKey(NetPortMonitor* monitor, LPCWSTR portName) {
    AsSpooler self;
    MONITORREG* reg = monitor->init->pMonitorReg;
    HANDLE spooler = monitor->init->hSpooler;
    HANDLE key = nullptr;
    LONG rc = reg->fpCreateKey(monitor->init->hckRegistryRoot, u"Ports", 0, KEY_SET_VALUE, nullptr,
                               &key, nullptr, spooler);
    if (rc != ERROR_SUCCESS)
        return static_cast<DWORD>(rc);
    rc = reg->fpDeleteKey(key, portName, spooler);
    reg->fpCloseKey(key, spooler);
    // A key that is already gone counts as deleted, so the call can be repeated.
    return rc == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : static_cast<DWORD>(rc);
}

DWORD StoreLastPort(NetPortMonitor* monitor, LPCWSTR portName) {
    AsSpooler self;
    MONITORREG* reg = monitor->init->pMonitorReg;
    HANDLE spooler = monitor->init->hSpooler;
    HANDLE key = nullptr;
    // The empty subkey name opens the monitor's root key itself, as LastPort belongs to no single
    // port.
    LONG rc = reg->fpCreateKey(monitor->init->hckRegistryRoot, u"", 0, KEY_SET_VALUE, nullptr, &key,
                               nullptr, spooler);
    if (rc != ERROR_SUCCESS)
        return static_cast<DWORD>(rc);
    // REG_SZ data includes the terminator: TPRT001: has 8 characters and takes 18 bytes.
    DWORD cb = static_cast<DWORD>((wcslen(portName) + 1) * sizeof(WCHAR));
    rc = reg->fpSetValue(key, u"LastPort", REG_SZ, reinterpret_cast<const BYTE*>(portName), cb,
                         spooler);
    reg->fpCloseKey(key, spooler);
    return static_cast<DWORD>(rc);
}

}  // namespace corvix::portmon
