// The transceive channel to monitors and ports (",XcvMonitor NAME", ",XcvPort NAME"), and the
// port requests that reach a monitor's own entries when it has no user interface.
#include "service_impl.h"

namespace corvix::spooler::svc {

namespace {

// Opens a channel to a monitor by its own name or through one of its ports, and carries requests
// to the monitor's function table. OpenXcv checks the caller's rights, finds the monitor and
// leaves the channel in the handle; OpXcvData needs that channel, while OpAddPort and
// OpConfigurePort find their monitor anew for each request. The map of monitors and the queues are
// read under mu_, and the lock is let go before a monitor's entry is called.
constexpr ACCESS_MASK kMaximumAllowed = 0x02000000;
constexpr ACCESS_MASK kServerRead = 0x00020002;
constexpr ACCESS_MASK kServerWrite = 0x00020003;

// The first text of an input, as far as its bytes go.
std::u16string InputText(const std::string& in) {
    // The loop takes two bytes at a time, low byte first, and ends at a NUL or at the last whole
    // pair. The bytes 41 00 42 give "A", the odd one being dropped, and an empty input gives an
    // empty text.
    std::u16string s;
    for (std::size_t i = 0; i + 1 < in.size(); i += 2) {
        char16_t c = static_cast<char16_t>(static_cast<unsigned char>(in[i]) |
                                           (static_cast<unsigned char>(in[i + 1]) << 8));
        if (c == 0)
            break;
        s.push_back(c);
    }
    return s;
}

}  // namespace

// Ports are matched without regard to case and the first match decides: if its monitor is not in
// the map, the answer is null and later ports are not tried. The map is keyed by lower-case name
// and keeps ownership of the result.
Monitor* ServiceImpl::MonitorOfPort(const std::u16string& port) {
    for (auto& p : AllPorts()) {
        if (corvix::IEquals(p.name, port)) {
            std::lock_guard lock(mu_);
            auto it = monitors_.find(Lower(p.monitor));
            return it == monitors_.end() ? nullptr : it->second.get();
        }
    }
    return nullptr;
}

DWORD ServiceImpl::OpenXcv(SHandle& h, std::u16string_view object, ACCESS_MASK want) {
    constexpr std::u16string_view kMonitor = u",XcvMonitor ", kPort = u",XcvPort ";
    // A shorter object just gives a shorter piece, which compares unequal, so no length check is
    // needed. The prefix itself is matched with its case.
    bool onMonitor = object.substr(0, kMonitor.size()) == kMonitor;
    bool onPort = object.substr(0, kPort.size()) == kPort;
    if (!onMonitor && !onPort)
        return ERROR_INVALID_PRINTER_NAME;
    std::u16string name(object.substr(onMonitor ? kMonitor.size() : kPort.size()));
    if (name.empty())
        return ERROR_INVALID_PRINTER_NAME;
    const bool admin = IsAdmin(h.who);
    if (want == 0)
        want = SERVER_ACCESS_ENUMERATE;
    // Replaces the whole mask, so other bits asked for along with it are dropped. An administrator
    // gets full access, anyone else only the right to enumerate.
    if (want & kMaximumAllowed)
        want = admin ? SERVER_ALL_ACCESS : SERVER_ACCESS_ENUMERATE;
    if (want & 0x80000000u)
        want = (want & ~0x80000000u) | kServerRead;
    // The generic bits are turned into specific ones before the check below, or they would pass it
    // unseen. 0x40000000 becomes 0x00020003, which holds the administer bit and so needs an
    // administrator.
    if (want & 0x40000000u)
        want = (want & ~0x40000000u) | kServerWrite;
    if (want & 0x20000000u)
        want = (want & ~0x20000000u) | kServerRead;
    if (want & 0x10000000u)
        want = (want & ~0x10000000u) | SERVER_ALL_ACCESS;
    // What the monitor is told it may do is what the service checked here.
    if ((want & (SERVER_ACCESS_ADMINISTER | 0x000F0000)) && !admin)
        return ERROR_ACCESS_DENIED;
    Monitor* m = nullptr;
    if (onMonitor) {
        std::lock_guard lock(mu_);
        auto it = monitors_.find(Lower(name));
        m = it == monitors_.end() ? nullptr : it->second.get();
    } else {
        m = MonitorOfPort(name);
    }
    if (m == nullptr)
        return ERROR_INVALID_PRINTER_NAME;
    // Both entries are required at opening, so OpXcvData can call pfnXcvDataPort without testing
    // it again.
    if (m->table.pfnXcvOpenPort == nullptr || m->table.pfnXcvDataPort == nullptr)
        return ERROR_NOT_SUPPORTED;
    HANDLE hx = nullptr;
    // Clears any older error, so that a failure is reported with the monitor's own code, or with
    // ERROR_CAN_NOT_COMPLETE if it set none.
    SetLastError(0);
    if (!m->table.pfnXcvOpenPort(m->hMonitor, name.c_str(), want, &hx))
        return GetLastError() ? GetLastError() : ERROR_CAN_NOT_COMPLETE;
    auto channel = std::make_shared<XcvChannel>();
    channel->monitor = m;
    channel->hXcv = hx;
    // The handle changes only here, after every check and the monitor's own open have passed; a
    // failed open leaves it as it was.
    h.xcv = std::move(channel);
    h.granted = want;
    return 0;
}

DWORD ServiceImpl::OpXcvData(SHandle& h, Reader& r, Writer& w) {
    XcvRequest q;
    q.Get(r);
    // AtEnd also covers a failed read, so the fields of q are not used unless the whole request
    // was read and nothing followed it.
    if (!r.AtEnd() || !q.Sound())
        return ERROR_INVALID_PARAMETER;
    if (!h.xcv)
        return ERROR_INVALID_HANDLE;
    XcvAnswer a;
    // A port that a queue prints to stays: the monitor is not asked.
    if (q.dataName == u"DeletePort" && q.hasInput) {
        std::u16string port = InputText(q.input);
        std::lock_guard lock(mu_);
        for (auto& [k, qu] : queues_) {
            // Queues already marked removed do not hold the port.
            if (!qu->removed && ListHasPort(qu->info.port, port)) {
                a.status = ERROR_BUSY;
                a.Put(w);
                return ERROR_BUSY;
            }
        }
    }
    // The monitor writes straight into this string, so it has its full size before the call; it
    // goes back whole, zeros included, however much the monitor filled.
    if (q.hasOutput)
        a.output.assign(q.outputSize, '\0');
    DWORD needed = 0;
    auto* in = q.hasInput ? reinterpret_cast<PBYTE>(q.input.data()) : nullptr;
    auto* out = q.hasOutput ? reinterpret_cast<PBYTE>(a.output.data()) : nullptr;
    a.status = h.xcv->monitor->table.pfnXcvDataPort(h.xcv->hXcv, q.dataName.c_str(), in,
                                                    q.inputSize, out, q.outputSize, &needed);
    a.needed = needed;
    a.Put(w);
    // Success here means that the monitor was asked; what it answered is in a.status.
    return 0;
}

// The two null arguments are the server name and the parent window. The monitor's name must be
// present in the request, though the text may be empty and then simply has to match a key in the
// map.
DWORD ServiceImpl::OpAddPort(Reader& r) {
    bool present = false;
    std::u16string monitor = r.OptStr(&present);
    if (!r.AtEnd() || !present)
        return ERROR_INVALID_PARAMETER;
    Monitor* m = nullptr;
    {
        std::lock_guard lock(mu_);
        auto it = monitors_.find(Lower(monitor));
        if (it == monitors_.end())
            return ERROR_UNKNOWN_PRINT_MONITOR;
        m = it->second.get();
    }
    if (m->table.pfnAddPort == nullptr)
        return ERROR_NOT_SUPPORTED;
    SetLastError(0);
    if (!m->table.pfnAddPort(m->hMonitor, nullptr, nullptr, monitor.data()))
        return GetLastError() ? GetLastError() : ERROR_CAN_NOT_COMPLETE;
    return 0;
}

// As in OpAddPort, but the monitor is found through the port, so a port that no monitor lists
// gives ERROR_UNKNOWN_PORT.
DWORD ServiceImpl::OpConfigurePort(Reader& r) {
    bool present = false;
    std::u16string port = r.OptStr(&present);
    if (!r.AtEnd() || !present)
        return ERROR_INVALID_PARAMETER;
    Monitor* m = MonitorOfPort(port);
    if (m == nullptr)
        return ERROR_UNKNOWN_PORT;
    if (m->table.pfnConfigurePort == nullptr)
        return ERROR_NOT_SUPPORTED;
    SetLastError(0);
    if (!m->table.pfnConfigurePort(m->hMonitor, nullptr, nullptr, port.data()))
        return GetLastError() ? GetLastError() : ERROR_CAN_NOT_COMPLETE;
    return 0;
}

}  // namespace corvix::spooler::svc
