/*
 * A port monitor whose port list is changed by commands on its Xcv channel and whose document
 * calls accept everything and store nothing. XcvOpen remembers the granted access in a Channel,
 * XcvData checks it before adding or deleting a port, and EnumPorts then reports the changed list.
 * The calls under test are logged in the State behind Get(), guarded by mu, for the tests to
 * compare. Reset puts the list back to the single port it starts with.
 */
#include "test_xcvmon.h"

#include <algorithm>
#include <cstring>

#include "base/wstr.h"
#include "spooler/service.h"

namespace testxcv {

State& Get() {
    static State s;
    return s;
}

void State::Reset() {
    std::lock_guard lock(mu);
    ports = {u"XCV1:"};
    opens.clear();
    data.clear();
    closes = 0;
    uiLibrary.clear();
    entries.clear();
}

namespace {

// Holds mu from sizing to filling, so the list cannot change in between. With 8-byte pointers and
// only "XCV1:" present, level 1 needs 8 + 12 = 20 bytes; level 2 needs 32 + 12 + 92 = 136, the 92
// being the monitor name and description with their terminators.
BOOL EnumPorts(HANDLE, LPWSTR, DWORD level, LPBYTE buf, DWORD cb, LPDWORD needed,
               LPDWORD returned) {
    auto& s = Get();
    std::lock_guard lock(s.mu);
    std::size_t fixed = level == 1 ? sizeof(PORT_INFO_1W) : sizeof(PORT_INFO_2W);
    std::size_t total = fixed * s.ports.size();
    for (auto& p : s.ports)
        total += (p.size() + 1) * 2;
    if (level == 2)
        total += s.ports.size() * (kOwnName.size() + 1 + kDescription.size() + 1) * 2;
    *needed = static_cast<DWORD>(total);
    *returned = 0;
    if (buf == nullptr || cb < total) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::size_t tail = fixed * s.ports.size();
    // Appends a terminated string behind the fixed records and returns its place in the caller's
    // buffer, so the records' pointers are valid as long as that buffer is.
    auto put = [&](const std::u16string& t) {
        auto* p = reinterpret_cast<WCHAR*>(buf + tail);
        std::memcpy(p, t.c_str(), (t.size() + 1) * 2);
        tail += (t.size() + 1) * 2;
        return p;
    };
    for (std::size_t i = 0; i < s.ports.size(); ++i) {
        PORT_INFO_2W v{};
        v.pPortName = put(s.ports[i]);
        if (level == 2) {
            v.pMonitorName = put(kOwnName);
            v.pDescription = put(kDescription);
            v.fPortType = PORT_TYPE_WRITE;
        }
        // At level 1 only the leading port name pointer is copied, which is all that record holds.
        std::memcpy(buf + i * fixed, &v, fixed);
    }
    *returned = static_cast<DWORD>(s.ports.size());
    return TRUE;
}

// The handle is just a non-null token. The document calls below ignore it, so it must not be
// dereferenced or deleted.
BOOL OpenPort(HANDLE, LPWSTR, PHANDLE h) {
    *h = reinterpret_cast<HANDLE>(1);
    return TRUE;
}
BOOL StartDoc(HANDLE, LPWSTR, DWORD, DWORD, LPBYTE) {
    return TRUE;
}
BOOL Write(HANDLE, LPBYTE, DWORD cb, LPDWORD written) {
    *written = cb;
    return TRUE;
}
BOOL EndDoc(HANDLE) {
    return TRUE;
}
BOOL ClosePort(HANDLE) {
    return TRUE;
}

// The monitor's own port entries only log that they were reached. They leave the port list alone;
// that changes through XcvData.
BOOL Own(const char* what) {
    auto& s = Get();
    std::lock_guard lock(s.mu);
    s.entries.push_back(what);
    return TRUE;
}
BOOL AddPort(HANDLE, LPWSTR, HWND, LPWSTR) {
    return Own("AddPort");
}
BOOL ConfigurePort(HANDLE, LPWSTR, HWND, LPWSTR) {
    return Own("ConfigurePort");
}
BOOL DeletePort(HANDLE, LPWSTR, HWND, LPWSTR) {
    return Own("DeletePort");
}

// Owned by the channel handle: made in XcvOpen, deleted in XcvClose. The access is fixed at
// opening, so a later command cannot gain more.
struct Channel {
    ACCESS_MASK granted;
};

BOOL XcvOpen(HANDLE, LPCWSTR object, ACCESS_MASK granted, PHANDLE h) {
    auto& s = Get();
    std::lock_guard lock(s.mu);
    s.opens.emplace_back(object ? object : u"", granted);
    *h = new Channel{granted};
    return TRUE;
}

// A terminated text that fills the input exactly.
bool ExactText(PBYTE in, DWORD cb, std::u16string* out) {
    // The byte count must be even and cover at least the terminator. "A" with its terminator is 4
    // bytes and passes; 2 bytes holding only a terminator fail at the end as empty text.
    if (in == nullptr || cb < 2 || cb % 2 != 0)
        return false;
    out->assign(reinterpret_cast<const char16_t*>(in), cb / 2);
    if (out->back() != 0)
        return false;
    out->pop_back();
    // A second terminator inside the text is refused, so the input holds one string and nothing
    // after it.
    return out->find(u'\0') == std::u16string::npos && !out->empty();
}

DWORD XcvData(HANDLE h, LPCWSTR name, PBYTE in, DWORD cbIn, PBYTE out, DWORD cbOut, PDWORD needed) {
    auto* c = static_cast<Channel*>(h);
    auto& s = Get();
    std::lock_guard lock(s.mu);
    std::u16string n(name);
    // Logged before any check, so refused and unknown commands show up in data as well.
    s.data.push_back({n, in == nullptr, cbIn, cbOut, out == nullptr});
    const bool admin = (c->granted & SERVER_ACCESS_ADMINISTER) != 0;
    if (n == u"MonitorUI") {
        if (s.uiLibrary.empty())
            return ERROR_INVALID_PARAMETER;
        // The size counts the terminator and is reported before the buffer is checked, so a first
        // call with no buffer learns what to allocate.
        DWORD size = static_cast<DWORD>((s.uiLibrary.size() + 1) * 2);
        *needed = size;
        if (out == nullptr || cbOut < size)
            return ERROR_INSUFFICIENT_BUFFER;
        std::memcpy(out, s.uiLibrary.c_str(), size);
        return 0;
    }
    if (n == u"AddPort" || n == u"DeletePort") {
        // Access is checked before the input is parsed: without administer access even malformed
        // input gets ERROR_ACCESS_DENIED.
        if (!admin)
            return ERROR_ACCESS_DENIED;
        std::u16string port;
        if (!ExactText(in, cbIn, &port))
            return ERROR_INVALID_PARAMETER;
        auto it = std::find_if(s.ports.begin(), s.ports.end(),
                               [&](auto& p) { return corvix::IEquals(p, port); });
        if (n == u"AddPort") {
            if (it != s.ports.end())
                return ERROR_ALREADY_EXISTS;
            s.ports.push_back(port);
            return 0;
        }
        if (it == s.ports.end())
            return ERROR_FILE_NOT_FOUND;
        s.ports.erase(it);
        return 0;
    }
    if (n == u"Echo") {  // the input back, as much as fits
        *needed = cbIn;
        // With 10 bytes in and room for 4, 4 are copied, needed says 10 and the result is
        // ERROR_INSUFFICIENT_BUFFER.
        if (in && out)
            std::memcpy(out, in, std::min(cbIn, cbOut));
        return cbOut < cbIn ? ERROR_INSUFFICIENT_BUFFER : 0;
    }
    return ERROR_INVALID_PARAMETER;
}

BOOL XcvClose(HANDLE h) {
    delete static_cast<Channel*>(h);
    auto& s = Get();
    std::lock_guard lock(s.mu);
    ++s.closes;
    return TRUE;
}

VOID Shutdown(HANDLE) {}

MONITOR2 g_table{};

LPMONITOR2 Init(PMONITORINIT, PHANDLE hMonitor) {
    // Entries not set here stay null, such as pfnReadPort: this monitor offers no reading.
    g_table = MONITOR2{};
    g_table.cbSize = sizeof(MONITOR2);
    g_table.pfnEnumPorts = EnumPorts;
    g_table.pfnOpenPort = OpenPort;
    g_table.pfnStartDocPort = StartDoc;
    g_table.pfnWritePort = Write;
    g_table.pfnEndDocPort = EndDoc;
    g_table.pfnClosePort = ClosePort;
    g_table.pfnAddPort = AddPort;
    g_table.pfnConfigurePort = ConfigurePort;
    g_table.pfnDeletePort = DeletePort;
    g_table.pfnXcvOpenPort = XcvOpen;
    g_table.pfnXcvDataPort = XcvData;
    g_table.pfnXcvClosePort = XcvClose;
    g_table.pfnShutdown = Shutdown;
    *hMonitor = &g_table;
    return &g_table;
}

}  // namespace

void Register() {
    corvix::spooler::RegisterMonitorEntry(u"testxcv.dll", &Init);
}

}  // namespace testxcv
