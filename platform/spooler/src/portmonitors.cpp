// The built-in port monitors: the USB port monitor (a USB printer-class device, or a Unix
// socket that carries the same byte stream) and the local port monitor (FILE:, NUL:).
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "base/codepage.h"
#include "base/paths.h"
#include "base/wstr.h"
#include "docowner.h"
#include "spooler/service.h"
#include "usboffline.h"
#include "usbplug.h"

namespace corvix::spooler {
namespace {

struct PortEntry {
    std::u16string name, description;
};

// EnumPorts layout shared by both monitors.
BOOL PackPorts(const std::vector<PortEntry>& ports, const std::u16string& monitor, DWORD level,
               LPBYTE buf, DWORD cb, LPDWORD needed, LPDWORD returned) {
    if (level != 1 && level != 2) {
        SetLastError(ERROR_INVALID_LEVEL);
        return FALSE;
    }
    // The buffer starts with one fixed-size structure per port, followed by the strings they point
    // to. With FILE: and NUL: at level 1, the strings take (5 + 1) * 2 + (4 + 1) * 2 = 22 bytes
    // behind two structures.
    std::size_t fixed = level == 1 ? sizeof(PORT_INFO_1W) : sizeof(PORT_INFO_2W);
    std::size_t total = fixed * ports.size();
    for (auto& p : ports) {
        total += (p.name.size() + 1) * 2;
        if (level == 2)
            total += (monitor.size() + 1 + p.description.size() + 1) * 2;
    }
    // The size is reported before the buffer is checked, so a caller can ask with no buffer,
    // allocate what is needed and call again.
    if (needed)
        *needed = static_cast<DWORD>(total);
    if (returned)
        *returned = 0;
    if (buf == nullptr || cb < total) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::size_t tail = fixed * ports.size();
    // Copies a string with its closing zero to the tail and returns its address there. The
    // structures therefore point into the caller's buffer and do not survive a move of it.
    auto put = [&](const std::u16string& s) {
        auto* p = reinterpret_cast<WCHAR*>(buf + tail);
        std::memcpy(p, s.c_str(), (s.size() + 1) * 2);
        tail += (s.size() + 1) * 2;
        return p;
    };
    for (std::size_t i = 0; i < ports.size(); ++i) {
        // PORT_INFO_1W is just the name pointer, which PORT_INFO_2W also has first, so copying the
        // first "fixed" bytes of v serves both levels.
        PORT_INFO_2W v{};
        v.pPortName = put(ports[i].name);
        if (level == 2) {
            v.pMonitorName = put(monitor);
            v.pDescription = put(ports[i].description);
            v.fPortType = PORT_TYPE_WRITE | PORT_TYPE_READ;
        }
        std::memcpy(buf + i * fixed, &v, fixed);
    }
    if (returned)
        *returned = static_cast<DWORD>(ports.size());
    return TRUE;
}

// ---- USB ----------------------------------------------------------------------------------

struct UsbMonitor {
    // A copy of what the spooler handed over; the registry functions and the root key used by the
    // USB port functions come from here.
    MONITORINIT init{};
    std::mutex mu;
};

// One per open port handle: made by UsbOpenPort, deleted by UsbClosePort. The mutex guards the
// connection, the document state and the time-outs, since reads, writes and document calls may
// come from different threads.
struct UsbPort {
    std::u16string name;
    std::string socketPath, devicePath;
    // -1 means there is no connection.
    int fd = -1;
    // The two values that count are the total constants: 5000 ms for a read and 10000 ms for a
    // write. The interval and the multipliers are not used by the read and write functions.
    COMMTIMEOUTS timeouts{0, 0, 5000, 0, 10000};
    // A new connection is made only at a document start: one made mid-document would hand the
    // printer the rest of a document without its start.
    bool inDoc = false;
    std::mutex mu;
};

// Shared by all USB ports. Until InitializeUsbMonitor fills it, pMonitorReg is null and registry
// lookups find nothing.
UsbMonitor g_usb;
MONITOR2 g_usbTable{};

// Reads one setting of a port from the monitor's registry root. Each failure, from a missing
// registry interface to a missing value, gives an empty string, which UsbOpenPort takes as "not
// configured".
std::u16string ReadPortValue(const std::u16string& port, const char16_t* value) {
    MONITORREG* reg = g_usb.init.pMonitorReg;
    if (reg == nullptr)
        return {};
    HANDLE key = nullptr;
    std::u16string path = u"Ports\\" + port;
    if (reg->fpOpenKey(g_usb.init.hckRegistryRoot, path.c_str(), KEY_READ, &key,
                       g_usb.init.hSpooler) != ERROR_SUCCESS)
        return {};
    WCHAR buf[1024] = {};
    // cb counts bytes, so the length in characters is cb / 2. The last two bytes are held back to
    // keep a zero at the end of the buffer.
    DWORD cb = sizeof buf - 2, type = 0;
    std::u16string out;
    if (reg->fpQueryValue(key, value, &type, reinterpret_cast<PBYTE>(buf), &cb,
                          g_usb.init.hSpooler) == ERROR_SUCCESS)
        out = corvix::FromWide(buf, cb / 2);
    reg->fpCloseKey(key, g_usb.init.hSpooler);
    return out;
}

// Registered ports come first, then devices without a registration. UsbOpenPort accepts exactly
// the names this returns, so enumerating and opening agree.
std::vector<PortEntry> UsbPorts() {
    std::vector<PortEntry> out;
    MONITORREG* reg = g_usb.init.pMonitorReg;
    HANDLE key = nullptr;
    if (reg && reg->fpOpenKey(g_usb.init.hckRegistryRoot, u"Ports", KEY_READ, &key,
                              g_usb.init.hSpooler) == ERROR_SUCCESS) {
        for (DWORD i = 0;; ++i) {
            WCHAR name[256];
            // Set anew for each key, because the call replaces it with the length of the name
            // found.
            DWORD cch = 256;
            if (reg->fpEnumKey(key, i, name, &cch, nullptr, g_usb.init.hSpooler) != ERROR_SUCCESS)
                break;
            out.push_back({std::u16string(name, cch), u"Virtual printer port for USB"});
        }
        reg->fpCloseKey(key, g_usb.init.hSpooler);
    }
    // Printer-class devices present without a registered port show as USB001 for lp0 and so on.
    for (int n = 0; n < 16; ++n) {
        std::string dev = "/dev/usb/lp" + std::to_string(n);
        // Tests presence alone; the device is not opened, so listing ports does not disturb a
        // print in progress.
        if (::access(dev.c_str(), F_OK) != 0)
            continue;
        char name[16];
        std::snprintf(name, sizeof name, "USB%03d", n + 1);
        std::u16string u = corvix::WidenAscii(name);
        // A registered port of the same name takes precedence and is not listed a second time.
        bool known = false;
        for (auto& p : out)
            known = known || corvix::IEquals(p.name, u);
        if (!known)
            out.push_back({u, u"Virtual printer port for USB"});
    }
    return out;
}

// Keeps an open connection and otherwise tries to make one. The callers hold p.mu and have decided
// whether connecting is allowed at this point; the document rule is not checked here.
bool UsbConnect(UsbPort& p) {
    if (p.fd >= 0)
        return true;
    // sun_path must hold the path and its closing zero, so a path as long as the array is already
    // too long: with the 108 bytes Linux has, 107 characters fit.
    if (p.socketPath.size() >= sizeof(sockaddr_un::sun_path)) {
        SetLastError(ERROR_BAD_PATHNAME);
        return false;
    }
    const int fd = OpenUsbDevice(p.socketPath, p.devicePath);
    if (fd < 0) {
        WatchUsbDevice(p.name, p.socketPath, p.devicePath, true);
        // Set after the watch call, so that the caller sees this code whatever that call leaves
        // behind.
        SetLastError(ERROR_DEVICE_NOT_CONNECTED);
        return false;
    }
    p.fd = fd;
    UsbDeviceOpened(p.name);
    return true;
}

void UsbDrop(UsbPort& p) {
    if (p.fd >= 0)
        ::close(p.fd);
    // With the descriptor at -1, a second drop does nothing and cannot close a number that has
    // since been reused.
    p.fd = -1;
}

// The connection broke: the device may be gone, which the watch finds out.
void UsbLost(UsbPort& p) {
    // inDoc is left as it is: when the break comes inside a document, UsbReady then refuses
    // further traffic until the next UsbStartDocPort.
    UsbDrop(p);
    WatchUsbDevice(p.name, p.socketPath, p.devicePath, false);
}

int Remaining(std::chrono::steady_clock::time_point end) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    // Never negative, because poll takes a negative time-out as "wait without limit". A deadline
    // that has passed gives 0, a check without waiting.
    return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

BOOL UsbEnumPorts(HANDLE, LPWSTR, DWORD level, LPBYTE buf, DWORD cb, LPDWORD needed,
                  LPDWORD returned) {
    return PackPorts(UsbPorts(), u"USB Monitor", level, buf, cb, needed, returned);
}

// Checks the name and collects the settings, but makes no connection; that waits for a document
// start or for the first read or write. An open handle therefore says nothing about whether the
// printer is there.
BOOL UsbOpenPort(HANDLE, LPWSTR name, PHANDLE handle) {
    if (name == nullptr || handle == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::u16string n(name);
    bool known = false;
    for (auto& p : UsbPorts())
        known = known || corvix::IEquals(p.name, n);
    if (!known) {
        SetLastError(ERROR_UNKNOWN_PORT);
        return FALSE;
    }
    auto* p = new UsbPort;
    p->name = n;
    p->socketPath = corvix::Utf16ToUtf8(ReadPortValue(n, u"Socket"));
    p->devicePath = corvix::Utf16ToUtf8(ReadPortValue(n, u"Device"));
    // Without settings the device follows from the name, the reverse of the numbering in UsbPorts:
    // "USB003" gives "003", then 3, then /dev/usb/lp2. A name without a usable number falls back
    // to lp0.
    if (p->socketPath.empty() && p->devicePath.empty()) {
        int num = std::atoi(corvix::NarrowAscii(n.substr(3)).c_str());
        p->devicePath = "/dev/usb/lp" + std::to_string(num > 0 ? num - 1 : 0);
    }
    *handle = p;
    return TRUE;
}

// Connects when no connection is open, except inside a document.
bool UsbReady(UsbPort& p) {
    // Inside a document a lost connection stays lost, so the remaining calls of that document
    // fail. Outside one, a read or write may connect by itself.
    if (p.inDoc && p.fd < 0) {
        SetLastError(ERROR_DEVICE_NOT_CONNECTED);
        return false;
    }
    return UsbConnect(p);
}

BOOL UsbStartDocPort(HANDLE h, LPWSTR, DWORD, DWORD, LPBYTE) {
    auto* p = static_cast<UsbPort*>(h);
    std::lock_guard lock(p->mu);
    // A connection the printer closed is replaced here, and only here.
    if (p->fd >= 0) {
        // Looks at the connection without waiting. Readable with zero bytes to peek at means the
        // other end has closed; MSG_PEEK leaves a waiting reply for UsbReadPort. On a device file
        // recv fails with -1 rather than 0, so the device is not taken for closed.
        pollfd pfd{p->fd, POLLIN, 0};
        char c;
        if (::poll(&pfd, 1, 0) == 1 && ((pfd.revents & (POLLERR | POLLHUP)) ||
                                        ::recv(p->fd, &c, 1, MSG_PEEK | MSG_DONTWAIT) == 0))
            UsbDrop(*p);
    }
    // Cleared before connecting, so a failed start leaves no document open, even if the previous
    // one was never ended.
    p->inDoc = false;
    if (!UsbConnect(*p))
        return FALSE;
    p->inDoc = true;
    return TRUE;
}

// Sends until all bytes are taken, the time is up or the connection breaks. Running out of time
// still returns TRUE with a smaller count, so callers must look at *written and offer the rest
// again.
BOOL UsbWritePort(HANDLE h, LPBYTE buf, DWORD cb, LPDWORD written) {
    auto* p = static_cast<UsbPort*>(h);
    std::lock_guard lock(p->mu);
    if (written)
        *written = 0;
    if (!UsbReady(*p))
        return FALSE;
    // The limit covers the whole call, not each piece sent. A constant of 0 means 10 seconds here,
    // not an endless wait.
    auto end = std::chrono::steady_clock::now() +
               std::chrono::milliseconds(p->timeouts.WriteTotalTimeoutConstant
                                             ? p->timeouts.WriteTotalTimeoutConstant
                                             : 10000);
    DWORD done = 0;
    while (done < cb) {
        pollfd pfd{p->fd, POLLOUT, 0};
        int rc = ::poll(&pfd, 1, Remaining(end));
        // A signal merely interrupts the wait; the next round uses what remains of the same
        // deadline.
        if (rc < 0 && errno == EINTR)
            continue;
        if (rc == 0)
            break;  // the printer takes no more for now
        if (rc < 0 || (pfd.revents & (POLLERR | POLLHUP | POLLNVAL))) {
            // Bytes sent before the break are reported as a success with a short count. Within a
            // document the next call then fails in UsbReady, so the loss is still noticed.
            UsbLost(*p);
            if (written)
                *written = done;
            SetLastError(ERROR_DEVICE_NOT_CONNECTED);
            return done > 0;
        }
        // MSG_NOSIGNAL turns a write to a closed socket into an error instead of a SIGPIPE that
        // could end the process. MSG_DONTWAIT keeps a nearly full socket from blocking beyond the
        // deadline. A device file is no socket and goes through write.
        ssize_t k = ::send(p->fd, buf + done, cb - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (k < 0 && errno == ENOTSOCK)
            k = ::write(p->fd, buf + done, cb - done);
        // Nothing was taken, so poll decides again whether to wait or give up.
        if (k < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (k <= 0) {
            UsbLost(*p);
            if (written)
                *written = done;
            SetLastError(ERROR_DEVICE_NOT_CONNECTED);
            return done > 0;
        }
        done += static_cast<DWORD>(k);
    }
    if (written)
        *written = done;
    return TRUE;
}

// One read: waits up to the read time-out for the first bytes, then takes what follows
// without a pause, up to the capacity, so a reply sent in one piece arrives in one call.
BOOL UsbReadPort(HANDLE h, LPBYTE buf, DWORD cap, LPDWORD got) {
    auto* p = static_cast<UsbPort*>(h);
    std::lock_guard lock(p->mu);
    if (got)
        *got = 0;
    if (!UsbReady(*p))
        return FALSE;
    // As with writing, a constant of 0 selects the default, here 5 seconds.
    DWORD timeout =
        p->timeouts.ReadTotalTimeoutConstant ? p->timeouts.ReadTotalTimeoutConstant : 5000;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout);
    DWORD done = 0;
    while (done < cap) {
        pollfd pfd{p->fd, POLLIN, 0};
        // The first bytes may take until the deadline; after that, 20 ms of silence ends the
        // reply. If 200 bytes are followed by 100 more within 20 ms, one call returns 300;
        // anything later waits for the next call.
        int wait = done == 0 ? Remaining(end) : 20;
        int rc = ::poll(&pfd, 1, wait);
        if (rc < 0 && errno == EINTR)
            continue;
        if (rc == 0)
            break;
        ssize_t k = ::read(p->fd, buf + done, cap - done);
        if (k < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        // Zero bytes from a readable descriptor mean the end of the stream. What was read before
        // it is still delivered as a success, and the loss shows on a later call.
        if (k <= 0) {
            UsbLost(*p);
            if (got)
                *got = done;
            if (done > 0)
                return TRUE;
            SetLastError(ERROR_DEVICE_NOT_CONNECTED);
            return FALSE;
        }
        done += static_cast<DWORD>(k);
    }
    if (got)
        *got = done;
    // Silence is not a failure: the call returns TRUE with a count of 0, and the error code tells
    // the caller why.
    if (done == 0)
        SetLastError(ERROR_TIMEOUT);
    return TRUE;
}

BOOL UsbEndDocPort(HANDLE h) {
    auto* p = static_cast<UsbPort*>(h);
    std::lock_guard lock(p->mu);
    // The connection stays open, so a reply can still be read and the next document can use it
    // after the check in UsbStartDocPort.
    p->inDoc = false;
    return TRUE;
}

BOOL UsbClosePort(HANDLE h) {
    auto* p = static_cast<UsbPort*>(h);
    {
        // The lock's scope ends before the delete, because the mutex is a member of the object
        // being freed.
        std::lock_guard lock(p->mu);
        UsbDrop(*p);
    }
    ForgetUsbDevice(p->name);
    delete p;
    return TRUE;
}

BOOL UsbSetPortTimeOuts(HANDLE h, LPCOMMTIMEOUTS t, DWORD) {
    if (t == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    auto* p = static_cast<UsbPort*>(h);
    // A read or write holds the same lock throughout, so new time-outs apply from the next call
    // and never change one that is running.
    std::lock_guard lock(p->mu);
    p->timeouts = *t;
    return TRUE;
}

BOOL UsbDeletePort(HANDLE, LPWSTR, HWND, LPWSTR port) {
    MONITORREG* reg = g_usb.init.pMonitorReg;
    if (port == nullptr || reg == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Removes the registration alone. Handles already open keep their settings, and a port whose
    // lp device is present goes on appearing in UsbPorts.
    std::u16string path = u"Ports\\" + std::u16string(port);
    LONG rc = reg->fpDeleteKey(g_usb.init.hckRegistryRoot, path.c_str(), g_usb.init.hSpooler);
    if (rc != ERROR_SUCCESS) {
        SetLastError(static_cast<DWORD>(rc));
        return FALSE;
    }
    return TRUE;
}

VOID UsbShutdown(HANDLE) {
    // Ends the two watches that InitializeUsbMonitor started.
    StopUsbPlugWatch();
    StopUsbOfflineWatch();
}

// ---- local ports --------------------------------------------------------------------------

struct LocalPort {
    // NUL: discards its data and never opens anything; fd serves FILE: and is -1 outside a
    // document.
    bool nul = false;
    int fd = -1;
};

MONITOR2 g_localTable{};

BOOL LocalEnumPorts(HANDLE, LPWSTR, DWORD level, LPBYTE buf, DWORD cb, LPDWORD needed,
                    LPDWORD returned) {
    return PackPorts({{u"FILE:", u"Print to File"}, {u"NUL:", u"Discard"}}, u"Local Port", level,
                     buf, cb, needed, returned);
}

BOOL LocalOpenPort(HANDLE, LPWSTR name, PHANDLE handle) {
    if (name == nullptr || handle == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::u16string n(name);
    if (!corvix::IEquals(n, u"FILE:") && !corvix::IEquals(n, u"NUL:")) {
        SetLastError(ERROR_UNKNOWN_PORT);
        return FALSE;
    }
    auto* p = new LocalPort;
    p->nul = corvix::IEquals(n, u"NUL:");
    *handle = p;
    return TRUE;
}

// Opens the client's output file with the client's rights (the document's owner, else the
// thread's client): the file system checks see the client's user and group, never the
// service's.
int OpenAsClient(const std::filesystem::path& path) {
    constexpr int kFlags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC;
    // The document's owner takes precedence because the thread that prints need not be the one
    // that serves the client.
    const Identity* owner = DocumentOwner();
    uid_t uid = owner ? owner->uid : SplThreadClientUid();
    gid_t gid = owner ? owner->gid : SplThreadClientGid();
    // When client and service are the same account, a plain open already has the right identity
    // and no privilege is needed.
    if (uid == ::geteuid() && gid == ::getegid())
        return ::open(path.c_str(), kFlags, 0600);
    if (::geteuid() != 0) {
        errno = EACCES;  // only a privileged service can act as another account
        return -1;
    }
    // The file system identity and groups of this thread only (raw calls: the C library's
    // setgroups would change every thread).
    std::vector<gid_t> groups(static_cast<std::size_t>(std::max(::getgroups(0, nullptr), 0)));
    if (!groups.empty() && ::getgroups(static_cast<int>(groups.size()), groups.data()) < 0)
        groups.clear();
    // Puts the client's group in place of the service's supplementary groups, whose memberships
    // could otherwise open files the client may not touch. If this fails, nothing has been changed
    // yet and there is nothing to restore.
    if (::syscall(SYS_setgroups, 1, &gid) != 0)
        return -1;
    ::syscall(SYS_setfsgid, gid);
    ::syscall(SYS_setfsuid, uid);
    int fd = ::open(path.c_str(), kFlags, 0600);
    // Saved because the calls that restore the identity can overwrite errno, which
    // LocalStartDocPort turns into the error for the caller.
    int err = errno;
    ::syscall(SYS_setfsuid, ::geteuid());
    ::syscall(SYS_setfsgid, ::getegid());
    ::syscall(SYS_setgroups, groups.size(), groups.data());
    errno = err;
    return fd;
}

BOOL LocalStartDocPort(HANDLE h, LPWSTR, DWORD, DWORD level, LPBYTE info) {
    auto* p = static_cast<LocalPort*>(h);
    if (p->nul)
        return TRUE;
    // FILE: writes to the document's output file, which the client names.
    auto* di = reinterpret_cast<DOC_INFO_1W*>(info);
    // DOC_INFO_2W begins with the same fields as DOC_INFO_1W, so the output file can be read
    // through the smaller type at both levels.
    if ((level != 1 && level != 2) || di == nullptr || di->pOutputFile == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::filesystem::path path = corvix::MapWindowsPath(di->pOutputFile);
    if (path.empty())
        return FALSE;
    // The file is opened, and emptied if it exists, at the document start, so a wrong path or
    // missing rights show up before any data is sent.
    p->fd = OpenAsClient(path);
    if (p->fd < 0) {
        SetLastError(corvix::ErrnoToWin32Error(errno));
        return FALSE;
    }
    return TRUE;
}

BOOL LocalWritePort(HANDLE h, LPBYTE buf, DWORD cb, LPDWORD written) {
    auto* p = static_cast<LocalPort*>(h);
    if (written)
        *written = 0;
    if (p->nul) {
        // Claims the full count, so that a caller looping until its data is taken comes to an end.
        if (written)
            *written = cb;
        return TRUE;
    }
    // FILE: has a descriptor only between a successful LocalStartDocPort and LocalEndDocPort; a
    // write at any other time is refused.
    if (p->fd < 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    ssize_t k = ::write(p->fd, buf, cb);
    if (k < 0) {
        SetLastError(ERROR_WRITE_FAULT);
        return FALSE;
    }
    // One write may take fewer than cb bytes; the count tells the caller where to go on.
    if (written)
        *written = static_cast<DWORD>(k);
    return TRUE;
}

BOOL LocalReadPort(HANDLE, LPBYTE, DWORD, LPDWORD got) {
    if (got)
        *got = 0;
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
}

BOOL LocalEndDocPort(HANDLE h) {
    auto* p = static_cast<LocalPort*>(h);
    if (p->fd >= 0)
        ::close(p->fd);
    // Resetting to -1 makes a repeated call harmless, which LocalClosePort relies on.
    p->fd = -1;
    return TRUE;
}

BOOL LocalClosePort(HANDLE h) {
    // Closes the file of a document that was never ended; otherwise the descriptor would leak with
    // the object.
    LocalEndDocPort(h);
    delete static_cast<LocalPort*>(h);
    return TRUE;
}

// The local monitor runs nothing in the background, so there is nothing to stop.
VOID LocalShutdown(HANDLE) {}

}  // namespace

LPMONITOR2 InitializeUsbMonitor(PMONITORINIT init, PHANDLE monitor) {
    if (init == nullptr || monitor == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // The structure is copied, so the caller's own need not outlive this call, but the interfaces
    // and handles it points to must stay usable as long as the monitor does.
    g_usb.init = *init;
    // Clearing the table first leaves the functions that are not offered as null; a caller has to
    // test an entry before using it, as OpDeleteMonitor does with pfnShutdown.
    g_usbTable = MONITOR2{};
    g_usbTable.cbSize = sizeof(MONITOR2);
    g_usbTable.pfnEnumPorts = UsbEnumPorts;
    g_usbTable.pfnOpenPort = UsbOpenPort;
    g_usbTable.pfnStartDocPort = UsbStartDocPort;
    g_usbTable.pfnWritePort = UsbWritePort;
    g_usbTable.pfnReadPort = UsbReadPort;
    g_usbTable.pfnEndDocPort = UsbEndDocPort;
    g_usbTable.pfnClosePort = UsbClosePort;
    g_usbTable.pfnDeletePort = UsbDeletePort;
    g_usbTable.pfnSetPortTimeOuts = UsbSetPortTimeOuts;
    g_usbTable.pfnShutdown = UsbShutdown;
    *monitor = &g_usb;
    // The watches start last, when the copied settings and the table are complete. UsbShutdown is
    // their counterpart.
    StartUsbPlugWatch(g_usb.init);
    StartUsbOfflineWatch(g_usb.init.hSpooler);
    // The table has static storage, so the caller must not free it.
    return &g_usbTable;
}

LPMONITOR2 InitializeLocalMonitor(PMONITORINIT init, PHANDLE monitor) {
    if (init == nullptr || monitor == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // Nothing from init is kept: the two local ports are fixed and need no registry. The table's
    // address serves as a monitor handle that is not null, and the local functions do not look at
    // it.
    g_localTable = MONITOR2{};
    g_localTable.cbSize = sizeof(MONITOR2);
    g_localTable.pfnEnumPorts = LocalEnumPorts;
    g_localTable.pfnOpenPort = LocalOpenPort;
    g_localTable.pfnStartDocPort = LocalStartDocPort;
    g_localTable.pfnWritePort = LocalWritePort;
    g_localTable.pfnReadPort = LocalReadPort;
    g_localTable.pfnEndDocPort = LocalEndDocPort;
    g_localTable.pfnClosePort = LocalClosePort;
    g_localTable.pfnShutdown = LocalShutdown;
    *monitor = &g_localTable;
    return &g_localTable;
}

}  // namespace corvix::spooler
