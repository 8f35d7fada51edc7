// Taking the system out again: queues and connections, drivers of both environments, the
// network ports, both monitors and their keys, the INF files and the USB devices.
#include "base/fileapi.h"
#include "base/module.h"
#include "base/paths.h"
#include "base/winerror.h"
#include "base/wstr.h"
#include "kwxinstall/installer.h"
#include "queues.h"
#include "registry/winreg.h"

namespace corvix::install {
namespace {

// Drivers may have been added for either environment, so removal covers both. The strings must
// match those of EnvironmentOf.
constexpr const char16_t* kEnvironments[] = {u"Windows NT x86", u"Windows x64"};
constexpr const char16_t* kPrintersKey = u"System\\CurrentControlSet\\Control\\Print\\Printers";

// The key with its subkeys; a missing key is no error.
void DeleteKeyTree(const std::u16string& path) {
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, path.c_str());
}

std::vector<std::u16string> SubKeys(const char16_t* path) {
    std::vector<std::u16string> out;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return out;
    // The names are collected and the key closed before the caller deletes anything, because
    // deleting during an enumeration by index would shift the rest and skip some.
    for (DWORD i = 0;; ++i) {
        WCHAR name[256];
        // Goes in as capacity and comes back as length, so it is set anew each round. A key name
        // has at most 255 characters, which fits with its NUL.
        DWORD size = 256;
        if (RegEnumKeyExW(key, i, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        out.emplace_back(name, size);
    }
    RegCloseKey(key);
    return out;
}

}  // namespace

// The order follows what depends on what: queues use drivers and ports, and ports belong to a
// monitor, so each goes before what it needs. A failed step does not stop the later ones. The
// result is 0 or the code of the last recorded failure: a queue failure (-5) followed by a
// language monitor failure (-9) returns -9.
int TInstaller::UnInstall() {
    int code = 0;
    WCHAR module[260] = {};
    GetModuleFileNameW(nullptr, module, 260);
    INSTALL_LOG(*this, u"Process %s called Uninstall()", module);

    INSTALL_LOG(*this, u"Removing installed USB printers");
    RemoveUsbDevices(false);
    INSTALL_LOG(*this, u"Removed installed USB printers");

    // Local queues of the system's drivers.
    bool listed = true;
    // The list is a copy, so deleting queues in the loop does not disturb it.
    const std::vector<QueueEntry> local = EnumQueues(PRINTER_ENUM_LOCAL, &listed);
    if (!listed)
        code = -5;
    else if (local.empty())
        INSTALL_LOG(*this, u"No printers found");
    for (const QueueEntry& q : local) {
        INSTALL_LOG(*this, u"Checking printer:%s driver:%s", q.name.c_str(), q.driver.c_str());
        if (!IsSystemDriver(q.driver.c_str()))
            continue;
        INSTALL_LOG(*this, u"Matched printer and driver");
        HANDLE printer = OpenQueue(q.name);
        if (printer == nullptr) {
            INSTALL_LOG(*this, u"Failed to open printer %s.Error:%d", q.name.c_str(),
                        GetLastError());
            continue;
        }
        if (DeletePrinter(printer)) {
            INSTALL_LOG(*this, u"Deleted printer");
        } else {
            INSTALL_LOG(*this, u"Failed to delete printer %s.Error:%d", q.name.c_str(),
                        GetLastError());
            code = -5;
        }
        // DeletePrinter only marks the queue, which disappears once its jobs are done and the last
        // handle is closed. The handle therefore has to be closed on both branches.
        ClosePrinter(printer);
    }

    // Connections to queues of the system's drivers.
    for (const QueueEntry& q :
         EnumQueues(PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS | PRINTER_ENUM_SHARED)) {
        if (!IsSystemDriver(q.driver.c_str()))
            continue;
        INSTALL_LOG(*this, u"matched printer and driver");
        HANDLE printer = OpenQueue(q.name);
        if (printer == nullptr)
            continue;
        INSTALL_LOG(*this, u"deleting network printer");
        std::u16string name = q.name;
        DeletePrinterConnectionW(name.data());
        INSTALL_LOG(*this, u"deleted network printer");
        ClosePrinter(printer);
    }

    // Drivers of both environments.
    INSTALL_LOG(*this, u"enumerating printer drivers");
    for (const char16_t* environment : kEnvironments) {
        std::u16string env = environment;
        DWORD need = 0, count = 0;
        std::vector<BYTE> buf;
        // With no drivers installed this sizing call can succeed by itself. The buffer then stays
        // empty and the loop below does nothing.
        bool ok = EnumPrinterDriversW(nullptr, env.data(), 2, nullptr, 0, &need, &count) != 0;
        if (!ok && GetLastError() == ERROR_INSUFFICIENT_BUFFER && need > 0) {
            buf.resize(need);
            ok = EnumPrinterDriversW(nullptr, env.data(), 2, buf.data(), need, &need, &count) != 0;
        }
        if (!ok) {
            INSTALL_LOG(*this, u"Failed to enumerate printer drivers.Error:%d", GetLastError());
            continue;
        }
        const auto* drivers = reinterpret_cast<const DRIVER_INFO_2W*>(buf.data());
        for (DWORD i = 0; i < count && !buf.empty(); ++i) {
            INSTALL_LOG(*this, u"driver:%s", drivers[i].pName);
            if (!IsSystemDriver(drivers[i].pName))
                continue;
            INSTALL_LOG(*this, u"matched driver");
            std::u16string name = FromWide(drivers[i].pName);
            // The flag removes just the files that no other driver uses. The USB and network
            // drivers share theirs, so the shared files go with whichever is deleted last.
            if (DeletePrinterDriverExW(nullptr, env.data(), name.data(), DPD_DELETE_UNUSED_FILES,
                                       0)) {
                INSTALL_LOG(*this, u"Deleted printer drivers");
            } else {
                INSTALL_LOG(*this, u"Failed to delete printer drivers.Error:%d", GetLastError());
                code = -6;
                // Leaves this environment's remaining drivers, but the outer loop still handles
                // the other environment.
                break;
            }
        }
    }

    // The ports of the network port monitor.
    INSTALL_LOG(*this, u"Deleting installed ports");
    {
        DWORD need = 0, count = 0;
        // Success without a buffer means that there are no ports, so the whole block is skipped.
        if (!EnumPortsW(nullptr, 2, nullptr, 0, &need, &count)) {
            std::vector<BYTE> buf;
            if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || need == 0) {
                code = -7;
            } else {
                buf.resize(need);
                if (!EnumPortsW(nullptr, 2, buf.data(), need, &need, &count)) {
                    code = -7;
                    // An empty buffer keeps the loop below from reading records that were never
                    // filled in, whatever count holds.
                    buf.clear();
                }
            }
            const auto* ports = reinterpret_cast<const PORT_INFO_2W*>(buf.data());
            for (DWORD i = 0; i < count && !buf.empty(); ++i) {
                // Ports are matched by the name the spooler reports for their monitor, a separate
                // constant from the one used to add and delete it. Ports of other monitors are
                // left alone.
                if (wcscmp(ports[i].pMonitorName, kPortMonitorReportedName) != 0)
                    continue;
                std::u16string port = FromWide(ports[i].pPortName);
                if (DeletePortW(nullptr, nullptr, port.data()))
                    INSTALL_LOG(*this, u"Deleted port %s", port.c_str());
                else
                    INSTALL_LOG(*this, u"Failed to delete port %s. Error:%d", port.c_str(),
                                GetLastError());
            }
        }
    }

    // Both monitors; one already gone counts as removed.
    std::u16string env = build_.environment;
    std::u16string pm = kPortMonitor, lm = kLanguageMonitor;
    // Comes after the ports, since the spooler needs the monitor to delete them.
    if (DeleteMonitorW(nullptr, env.data(), pm.data())) {
        INSTALL_LOG(*this, u"Deleted port monitor");
    } else if (const DWORD err = GetLastError(); err != ERROR_UNKNOWN_PRINT_MONITOR) {
        INSTALL_LOG(*this, u"Failed to delete port monitor.Error:%d", err);
        code = -8;
    }
    if (DeleteMonitorW(nullptr, env.data(), lm.data())) {
        INSTALL_LOG(*this, u"Deleted language monitor");
    } else if (const DWORD err = GetLastError(); err != ERROR_UNKNOWN_PRINT_MONITOR) {
        INSTALL_LOG(*this, u"Failed to delete language monitor.Error:%d", err);
        code = -9;
    }

    // The keys that stay behind.
    const std::u16string monitors = u"System\\CurrentControlSet\\Control\\Print\\Monitors\\";
    // These run even when the deletions above failed, so leftover registrations go as well.
    DeleteKeyTree(monitors + kLanguageMonitor);
    DeleteKeyTree(monitors + kPortMonitor);
    DeleteKeyTree(u"SYSTEM\\CurrentControlSet\\Control\\Print\\Printers\\" +
                  std::u16string(kNetworkDriver));
    for (const char16_t* environment : kEnvironments) {
        // "Version-3" corresponds to the cVersion of 3 set in InstallPrinterDriver.
        const std::u16string drivers =
            u"SYSTEM\\CurrentControlSet\\Control\\Print\\Environments\\" +
            std::u16string(environment) + u"\\Drivers\\Version-3\\";
        DeleteKeyTree(drivers + kUsbDriver);
        DeleteKeyTree(drivers + kNetworkDriver);
    }

    DeleteInfFile(0);

    for (const std::u16string& name : SubKeys(kPrintersKey)) {
        // Matching part of the name also catches numbered queues, such as "Tarsen KWX Series Q 2".
        if (name.find(u"Tarsen KWX Series Q") != std::u16string::npos)
            DeleteKeyTree(std::u16string(kPrintersKey) + u"\\" + name);
    }
    return code;
}

// Removes the three files that CopyFiles puts in the system folder. The spooler can keep these
// DLLs loaded while the monitors are registered, so this belongs after UnInstall. The result is 0
// in every case, and each file is tried even if another fails.
int TInstaller::DeleteMonitorFiles() {
    WCHAR system[260] = {};
    if (GetSystemDirectoryW(system, 260) == 0) {
        INSTALL_LOG(*this, u"GetSystemDirectory() failed. Error:%d", GetLastError());
        return 0;
    }
    struct File {
        const char16_t* name;
        const char16_t* done;
        const char16_t* failed;
    };
    const File files[] = {
        {u"CorvixPM.dll", u"Deleted port monitor file",
         u"Failed to delete port monitor file. Error:%d"},
        {u"CorvixLM.dll", u"Deleted language monitor file",
         u"Failed to delete language monitor file. Error:%d"},
        {u"CorvixPMUI.dll", u"Deleted port monitor UI file",
         u"Failed to delete port monitor UI file. Error:%d"},
    };
    for (const File& f : files) {
        const std::u16string path = std::u16string(system) + u"\\" + f.name;
        if (DeleteFileW(path.c_str()))
            INSTALL_LOG(*this, f.done);
        else
            INSTALL_LOG(*this, f.failed, GetLastError());
    }
    return 0;
}

}  // namespace corvix::install
