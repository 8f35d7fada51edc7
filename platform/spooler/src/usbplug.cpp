/*
 * Polls for USB printers on a background thread and gives a new arrival a port and, when a driver
 * package matches its hardware id, a print queue. A pass compares the instance ids present now
 * with those of the pass before; arrivals go through Settle, which returns false at a step that
 * may work later and is called again on following passes. Ports are written through the
 * MONITORINIT callbacks, drivers and queues through winspool calls. What the pointers in
 * MONITORINIT lead to must stay valid until StopUsbPlugWatch has returned.
 */
#include "usbplug.h"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/codepage.h"
#include "base/paths.h"
#include "base/wstr.h"
#include "devices/infstore.h"
#include "devices/setupapi.h"
#include "devices/usbprint.h"
#include "spooler/winspool.h"

namespace fs = std::filesystem;

namespace corvix::spooler {
namespace {

// Counted from the end of one pass to the start of the next, so slow work such as a driver
// installation stretches the cycle.
constexpr auto kInterval = std::chrono::milliseconds(200);
// 25 looks have 24 pauses of 200 ms between them, so a device has at least 4.8 seconds to become
// usable.
constexpr int kTries = 25;  // looks at one appearance before giving up on its queue

using corvix::devices::UsbPrinter;

std::u16string Trim(std::u16string_view s) {
    std::size_t b = s.find_first_not_of(u" \t");
    if (b == std::u16string_view::npos)
        return {};
    return std::u16string(s.substr(b, s.find_last_not_of(u" \t") - b + 1));
}

// The Ports key of the USB port monitor, through the registry calls the spooler hands it.
class MonitorPorts {
public:
    // Copies the structure but not what it points to: the registry callbacks and handles still
    // belong to the caller.
    explicit MonitorPorts(const MONITORINIT& init) : init_(init) {}

    std::vector<std::u16string> Names() const {
        std::vector<std::u16string> out;
        HANDLE key = nullptr;
        MONITORREG* reg = init_.pMonitorReg;
        if (reg == nullptr || !reg->fpOpenKey || !reg->fpEnumKey || !reg->fpCloseKey ||
            reg->fpOpenKey(init_.hckRegistryRoot, u"Ports", KEY_READ, &key, init_.hSpooler) !=
                ERROR_SUCCESS)
            return out;
        for (DWORD i = 0;; ++i) {
            WCHAR name[256];
            // Goes in as the buffer's room and comes back as the name's length, so it is set anew
            // for each key.
            DWORD cch = 256;
            if (reg->fpEnumKey(key, i, name, &cch, nullptr, init_.hSpooler) != ERROR_SUCCESS)
                break;
            out.emplace_back(name, cch);
        }
        reg->fpCloseKey(key, init_.hSpooler);
        return out;
    }

    // Creates the port's subkey and writes its values. `rc` keeps the first failure: once it is
    // set, the remaining values are skipped and the caller gets that code.
    LONG Add(const std::u16string& port, const UsbPrinter& d) const {
        MONITORREG* reg = init_.pMonitorReg;
        if (reg == nullptr || !reg->fpCreateKey || !reg->fpSetValue || !reg->fpCloseKey)
            return ERROR_INVALID_FUNCTION;
        HANDLE key = nullptr;
        const std::u16string path = u"Ports\\" + port;
        LONG rc = reg->fpCreateKey(init_.hckRegistryRoot, path.c_str(), 0, KEY_WRITE, nullptr, &key,
                                   nullptr, init_.hSpooler);
        if (rc != ERROR_SUCCESS)
            return rc;
        auto set = [&](const char16_t* name, const std::u16string& v) {
            // REG_SZ data is counted in bytes with its terminator: "USB001" has 6 characters, so
            // (6 + 1) * 2 = 14 bytes.
            if (rc == ERROR_SUCCESS && !v.empty())
                rc = reg->fpSetValue(key, name, REG_SZ, reinterpret_cast<const BYTE*>(v.c_str()),
                                     static_cast<DWORD>((v.size() + 1) * 2), init_.hSpooler);
        };
        set(u"Socket", Utf8ToUtf16(d.socketPath));
        // A socket takes precedence over a device file, the same choice OpenUsbDevice makes when
        // it opens the port.
        if (d.socketPath.empty())
            set(u"Device", Utf8ToUtf16(d.devicePath));
        set(u"Device Instance", d.instanceId);
        reg->fpCloseKey(key, init_.hSpooler);
        return rc;
    }

private:
    MONITORINIT init_;
};

// The hardware key of a present printer-class device by its instance id.
HKEY OpenHardwareKey(const std::u16string& instanceId, REGSAM sam) {
    // Stays null when no present device has the id or its key does not open with `sam`. A key that
    // is returned belongs to the caller, who must close it.
    HKEY found = nullptr;
    HDEVINFO set = SetupDiGetClassDevsW(&GUID_DEVCLASS_PRINTER, nullptr, nullptr, DIGCF_PRESENT);
    if (set == INVALID_HANDLE_VALUE)
        return nullptr;
    SP_DEVINFO_DATA dev{};
    dev.cbSize = sizeof dev;
    for (DWORD i = 0; found == nullptr && SetupDiEnumDeviceInfo(set, i, &dev); ++i) {
        WCHAR id[MAX_DEVICE_ID_LEN + 1];
        if (!SetupDiGetDeviceInstanceIdW(set, &dev, id, MAX_DEVICE_ID_LEN + 1, nullptr) ||
            !IEquals(std::u16string_view(id), instanceId))
            continue;
        HKEY key = SetupDiOpenDevRegKey(set, &dev, DICS_FLAG_GLOBAL, 0, DIREG_DEV, sam);
        // SetupDiOpenDevRegKey reports failure as INVALID_HANDLE_VALUE, not null; it is kept out
        // of `found` so that callers need to test for null alone.
        if (key != static_cast<HKEY>(INVALID_HANDLE_VALUE))
            found = key;
    }
    SetupDiDestroyDeviceInfoList(set);
    return found;
}

// Empty when the value is missing, is not a string or does not fit; Settle takes an empty result
// to mean that the device has no port yet.
std::u16string PortNameOf(HKEY key) {
    WCHAR buf[64] = {};
    // Two of the 128 zeroed bytes are held back, so the text ends in a zero even when the stored
    // value has no terminator.
    DWORD cb = sizeof buf - 2, type = 0;
    if (RegQueryValueExW(key, u"Port Name", nullptr, &type, reinterpret_cast<BYTE*>(buf), &cb) !=
            ERROR_SUCCESS ||
        type != REG_SZ)
        return {};
    return FromWide(buf, cb / 2);
}

// `ports` may name several ports separated by commas; UsesPort takes it apart.
struct QueueInfo {
    std::u16string name, ports;
};

// Asks for the size first, then fetches. False means the list is not known, for example because it
// grew between the two calls, and Settle then tries later rather than taking it for "no queues".
bool Queues(std::vector<QueueInfo>& out) {
    DWORD needed = 0, count = 0;
    EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 2, nullptr, 0, &needed, &count);
    // At least one byte, so that the call gets a real buffer even when nothing is needed.
    std::vector<BYTE> buf(needed ? needed : 1);
    if (!EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 2, buf.data(), needed, &needed, &count))
        return needed == 0 && GetLastError() != RPC_S_SERVER_UNAVAILABLE;
    auto* info = reinterpret_cast<PRINTER_INFO_2W*>(buf.data());
    // The strings point into `buf`, which ends with this function, so they are copied.
    for (DWORD i = 0; i < count; ++i)
        out.push_back({info[i].pPrinterName ? info[i].pPrinterName : u"",
                       info[i].pPortName ? info[i].pPortName : u""});
    return true;
}

// Compares whole entries without regard to case. "LPT1:, USB001" gives "LPT1:" and, once trimmed,
// "USB001". After the last entry `start` is one past the size, which ends the loop; an empty list
// is looked at once as a single empty entry.
bool UsesPort(const std::u16string& ports, const std::u16string& port) {
    std::size_t start = 0;
    while (start <= ports.size()) {
        std::size_t comma = ports.find(u',', start);
        if (comma == std::u16string::npos)
            comma = ports.size();
        if (IEquals(Trim(ports.substr(start, comma - start)), port))
            return true;
        start = comma + 1;
    }
    return false;
}

bool HasDriver(const std::u16string& name) {
    DWORD needed = 0, count = 0;
    EnumPrinterDriversW(nullptr, nullptr, 1, nullptr, 0, &needed, &count);
    std::vector<BYTE> buf(needed ? needed : 1);
    if (!EnumPrinterDriversW(nullptr, nullptr, 1, buf.data(), needed, &needed, &count))
        return false;
    auto* info = reinterpret_cast<DRIVER_INFO_1W*>(buf.data());
    for (DWORD i = 0; i < count; ++i)
        if (info[i].pName && IEquals(std::u16string_view(info[i].pName), name))
            return true;
    return false;
}

// A failed listing also reads as "not there"; InstallDriver copes by accepting AddMonitorW's
// answer that the monitor is already installed.
bool HasMonitor(const std::u16string& name) {
    DWORD needed = 0, count = 0;
    EnumMonitorsW(nullptr, 1, nullptr, 0, &needed, &count);
    std::vector<BYTE> buf(needed ? needed : 1);
    if (!EnumMonitorsW(nullptr, 1, buf.data(), needed, &needed, &count))
        return false;
    auto* info = reinterpret_cast<MONITOR_INFO_1W*>(buf.data());
    for (DWORD i = 0; i < count; ++i)
        if (info[i].pName && IEquals(std::u16string_view(info[i].pName), name))
            return true;
    return false;
}

// The package's driver (and its language monitor), installed from the files beside its INF.
DWORD InstallDriver(const corvix::devices::DriverPackage& p) {
    // A driver is recognised by its model name alone, so a later try or a second printer of the
    // same model installs nothing.
    if (HasDriver(p.model))
        return 0;
    const std::u16string dir = ToWindowsPath(p.inf.parent_path()) + u"\\";
    // A file the package does not name stays empty instead of turning into the bare folder path.
    auto file = [&](const std::u16string& f) { return f.empty() ? f : dir + f; };
    std::u16string env = u"Windows x64", name = p.model, driver = file(p.driverFile),
                   data = file(p.dataFile), config = file(p.configFile), help = file(p.helpFile),
                   monitor = p.monitorName;
    // The monitor goes first because AddPrinterDriverW refuses a driver whose language monitor is
    // not installed.
    if (!monitor.empty() && !HasMonitor(monitor)) {
        // A monitor is loaded from the system folder.
        std::error_code ec;
        const fs::path from = p.inf.parent_path() / Utf16ToUtf8(p.monitorFile);
        const fs::path to = SystemFolder() / Utf16ToUtf8(p.monitorFile);
        // A file of that name already in the system folder is kept. Copy errors are not returned
        // from here; the result of AddMonitorW decides.
        if (!p.monitorFile.empty() && fs::is_regular_file(from, ec) && !fs::exists(to, ec)) {
            fs::create_directories(to.parent_path(), ec);
            fs::copy_file(from, to, ec);
        }
        std::u16string dll = p.monitorFile;
        MONITOR_INFO_2W m{monitor.data(), env.data(), dll.data()};
        if (!AddMonitorW(nullptr, 2, reinterpret_cast<LPBYTE>(&m)) &&
            GetLastError() != ERROR_PRINT_MONITOR_ALREADY_INSTALLED)
            return GetLastError();
    }
    DRIVER_INFO_3W d{};
    d.cVersion = 3;
    d.pName = name.data();
    d.pEnvironment = env.data();
    d.pDriverPath = driver.data();
    d.pDataFile = data.data();
    d.pConfigFile = config.data();
    // Help file and monitor are optional, and null is how the structure says there is none.
    d.pHelpFile = help.empty() ? nullptr : help.data();
    d.pMonitorName = monitor.empty() ? nullptr : monitor.data();
    if (!AddPrinterDriverW(nullptr, 3, reinterpret_cast<LPBYTE>(&d)))
        return GetLastError();
    return 0;
}

// Owns the polling thread. `mu_` guards `stop_` and `thread_`; the record of devices is local to
// Run, so it needs no lock and starts empty with each Start.
class Watch {
public:
    // Destroying a std::thread that is still joinable would terminate the process.
    ~Watch() { Stop(); }

    // Ends an earlier watch first, since assigning over a running thread would also terminate the
    // process.
    void Start(const MONITORINIT& init) {
        Stop();
        std::lock_guard lock(mu_);
        stop_ = false;
        thread_ = std::thread([this, ports = MonitorPorts(init)] { Run(ports); });
    }

    // The thread is moved out under the lock but joined without it, because Run takes `mu_` again
    // after a pass and would otherwise deadlock. The call waits for a pass in progress, including
    // any installation. A second call finds no thread and returns.
    void Stop() {
        std::thread t;
        {
            std::lock_guard lock(mu_);
            stop_ = true;
            t = std::move(thread_);
        }
        cv_.notify_all();
        if (t.joinable())
            t.join();
    }

private:
    void Run(const MonitorPorts& ports) {
        std::map<std::u16string, int> pending;  // appeared, queue not settled: tries left
        // The ids of the previous pass. It is empty at first, so printers already plugged in at
        // the start count as arrivals.
        std::set<std::u16string> seen;
        std::unique_lock lock(mu_);
        while (!stop_) {
            // Listing and installing can take long; holding the lock through them would block
            // Stop.
            lock.unlock();
            std::set<std::u16string> now;
            for (const UsbPrinter& d : corvix::devices::PresentUsbPrinters()) {
                // One spelling for the map and set keys, so that a change of case does not look
                // like a new device.
                const std::u16string id = ToUpperAscii(d.instanceId);
                now.insert(id);
                if (!seen.count(id))
                    pending[id] = kTries;
                auto it = pending.find(id);
                // A settled device leaves at once; otherwise the count falls from 25, and the 25th
                // failure brings it to 0 and drops the device. It is still in `seen`, so it gets
                // new tries only after a pass in which it was absent.
                if (it != pending.end() && (Settle(ports, d) || --it->second <= 0))
                    pending.erase(it);
            }
            // An unplugged device loses its remaining tries and starts with the full count when it
            // returns.
            for (auto it = pending.begin(); it != pending.end();)
                it = now.count(it->first) ? std::next(it) : pending.erase(it);
            seen = std::move(now);
            lock.lock();
            // The predicate is tested before waiting, so a stop requested during the pass ends the
            // loop without a further pause.
            cv_.wait_for(lock, kInterval, [&] { return stop_; });
        }
    }

    // Gives the device its port and, from a matching package, its queue; false to look again.
    bool Settle(const MonitorPorts& ports, const UsbPrinter& d) {
        // Write access is needed because a new port's name is stored in this key.
        HKEY hw = OpenHardwareKey(d.instanceId, KEY_READ | KEY_SET_VALUE);
        if (hw == nullptr)
            return false;
        std::u16string port = PortNameOf(hw);
        // The name stored with the device is used again, so later tries and later arrivals keep
        // the same port.
        if (port.empty()) {
            port = NextFreePort(ports);
            // The port is added before the device records its name, so a failed Add leaves no name
            // behind that refers to a port never made.
            if (port.empty() || ports.Add(port, d) != ERROR_SUCCESS ||
                RegSetValueExW(hw, u"Port Name", 0, REG_SZ,
                               reinterpret_cast<const BYTE*>(port.c_str()),
                               static_cast<DWORD>((port.size() + 1) * 2)) != ERROR_SUCCESS) {
                RegCloseKey(hw);
                return false;
            }
        }
        RegCloseKey(hw);
        corvix::devices::DriverPackage package;
        if (!corvix::devices::FindDriverPackage(d.hardwareId, &package))
            return true;  // a port only
        std::vector<QueueInfo> queues;
        if (!Queues(queues))
            return false;
        // Any queue on the port is enough, whatever its name or driver.
        for (const QueueInfo& q : queues)
            if (UsesPort(q.ports, port))
                return true;  // it has its queue
        // Has to come before AddPrinterW, which names this driver.
        if (InstallDriver(package) != 0)
            return false;
        // The model's name, or "<model> (Copy n)" when a queue has it.
        std::u16string name = package.model;
        // With "X" and "X (Copy 1)" in use, the third round settles on "X (Copy 2)".
        for (int n = 1;; ++n) {
            bool taken = false;
            for (const QueueInfo& q : queues)
                taken = taken || IEquals(q.name, name);
            if (!taken)
                break;
            name = package.model + u" (Copy " + WidenAscii(std::to_string(n)) + u")";
        }
        // The same road as any new queue: its registry entry, data key, port and first use.
        PRINTER_INFO_2W p{};
        p.pPrinterName = name.data();
        p.pPortName = port.data();
        p.pDriverName = package.model.data();
        HANDLE h = AddPrinterW(nullptr, 2, reinterpret_cast<LPBYTE>(&p));
        if (h == nullptr)
            return GetLastError() == ERROR_PRINTER_ALREADY_EXISTS;
        // Closes just the handle; the queue remains.
        ClosePrinter(h);
        return true;
    }

    // The lowest "USBnnn" that no port of the monitor and no present device has.
    static std::u16string NextFreePort(const MonitorPorts& ports) {
        // Numbers come from both the monitor's ports and the names stored with present devices,
        // since a device may hold a name that the Ports key lacks.
        std::set<int> taken;
        auto note = [&](const std::u16string& name) {
            // Counts names of exactly "USB" and three digits: "USB007" notes 7, while "USB7" and
            // "USB0010" are passed over.
            if (name.size() == 6 && IEquals(name.substr(0, 3), u"USB") &&
                name.find_first_not_of(u"0123456789", 3) == std::u16string::npos)
                taken.insert(std::atoi(NarrowAscii(name.substr(3)).c_str()));
        };
        for (const auto& name : ports.Names())
            note(name);
        for (const UsbPrinter& d : corvix::devices::PresentUsbPrinters()) {
            if (HKEY key = OpenHardwareKey(d.instanceId, KEY_READ)) {
                note(PortNameOf(key));
                RegCloseKey(key);
            }
        }
        // With 1 and 3 taken the result is "USB002". When all 999 are taken the result is empty,
        // which Settle treats as a failed try.
        for (int n = 1; n <= 999; ++n) {
            if (!taken.count(n)) {
                char name[8];
                std::snprintf(name, sizeof name, "USB%03d", n);
                return WidenAscii(name);
            }
        }
        return {};
    }

    std::mutex mu_;
    std::condition_variable cv_;
    bool stop_ = true;
    std::thread thread_;
};

// The single watch of the process; its destructor joins the thread at exit if StopUsbPlugWatch was
// not called.
Watch g_watch;

}  // namespace

void StartUsbPlugWatch(const MONITORINIT& init) {
    g_watch.Start(init);
}

void StopUsbPlugWatch() {
    g_watch.Stop();
}

}  // namespace corvix::spooler
