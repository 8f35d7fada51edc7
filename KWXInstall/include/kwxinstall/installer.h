// The installer core that both installer builds link: the log, the queue settings kept across an
// upgrade, the uninstall and the clean-up of older drivers. Each build gives its environment,
// the folder of its settings library and the tag of its log lines.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "base/wintypes.h"
#include "kwxinstall/installlog.h"

namespace corvix::install {

struct InstallerBuild {
    std::u16string environment;     // "Windows x64" or "Windows NT x86"
    std::u16string settingsFolder;  // Windows folder of CorvixDDM.dll, with a final "\"
    std::string logTag;
};

// The 64-bit program's build and the library's.
InstallerBuild ProgramBuild();
InstallerBuild LibraryBuild();

inline constexpr const char16_t* kUsbDriver = u"Tarsen KWX Series Q USB Card Printer";
inline constexpr const char16_t* kNetworkDriver = u"Tarsen KWX Series Q Network Card Printer";
inline constexpr const char16_t* kLanguageMonitor =
    u"Tarsen KWX Series Q Card Printer Language Monitor";
inline constexpr const char16_t* kPortMonitor =
    u"Tarsen KWX Series Q Card Printer Network Port Monitor";
// The monitor name the network port monitor reports for its ports.
inline constexpr const char16_t* kPortMonitorReportedName = u"Tarsen Corvix Port Monitor";
inline constexpr const char* kUsbReaderId = "USB\\VID_04E6&PID_512A";
inline constexpr const char* kContactlessReaderId = "Contactless\\SDI010_Contactless_Reader";

bool IsSystemDriver(const WCHAR* name);

// The defaults file's scramble: applying it twice gives back the input. Paths are native.
inline constexpr std::uint32_t kConfigScramble = 0x6B3D91C5;
void ReadConfig(const char* outputPath, const char* inputPath);
// `out` holds 32 bytes; the address is in host byte order.
int GetStringIPAddress(std::uint32_t address, char* out);
// Network byte order, all bits set for an invalid text.
std::uint32_t GetIntIPAddress(const char* text);

class TInstaller {
public:
    explicit TInstaller(InstallerBuild build);
    ~TInstaller();
    TInstaller(const TInstaller&) = delete;
    TInstaller& operator=(const TInstaller&) = delete;

    const InstallerBuild& Build() const { return build_; }
    CInstallLog& Log() { return log_; }

    // Queue settings across an upgrade: 0, or -1 when at least one queue failed.
    int SaveDevmodeForPrinters();
    int RestoreDevmodeForPrinters();
    int SetupHelper(const std::u16string& queue);
    int UpgradeDevmodeForPrinters();

    // 0, or the code of the last failing step (-5 queue, -6 driver, -7 ports, -8 port
    // monitor, -9 language monitor).
    int UnInstall();
    int DeleteMonitorFiles();
    // Kind 0 the system's INF files, 1 the reader INF files, 2 the OEM edition's.
    int DeleteInfFile(int kind);
    // Kind 1 the reader drivers, anything else the printer's USB devices.
    int UninstallOldDrivers(int kind);
    // Always -1; `out` (capacity bytes) gets the name of the first INF file naming the id.
    int FindInfPath(const char* hardwareId, char* out, std::size_t capacity);
    // Dates as "MM/DD/YYYY": -2, -1, 0 or 1.
    int IsOlderSCDriverPresent(const char* usbReaderDate, const char* contactlessReaderDate);
    int IsOlderKWXQDriverPresent();

    // Installer steps. Source media: executables in "x64" or "i386" below the current folder,
    // the other files at its root.
    int CopyFiles(bool x64);
    int CopyInfFile();
    int AddLangMonitorEntry();
    int AddPortMonitorEntry();
    int InstallPrinterDriver(bool x64, bool usb);
    int AddEthPort();
    // 0, or the Windows error of the failed queue creation (1 when it gave none).
    int AddPrinterToEthPort(const char* location, const char* comment);
    int IsUsbInstalled();
    // 1 when the folder got its access list.
    int SetFolderAccess(const std::u16string& folder);
    // The shared folder "KWX Series Q" and its "Library"; 1 when both got their access list.
    int InitSecurity();
    // The toolbox's shared folders "KWX Series Q Toolbox" and "Library", made and opened.
    int CreateLibraryFolder();
    // Windows 5.1 and 5.2 only: another model's driver from its INF through the printer UI.
    int PreInstallInfFiles();
    // The Windows version the steps see (major, minor); tests choose one.
    using OsVersion = std::function<std::pair<DWORD, DWORD>()>;
    void SetOsVersion(OsVersion v) { osVersion_ = std::move(v); }

    // Tells the process's windows that a queue's DEVMODE changed (WM_DEVMODECHANGE to every
    // top-level window, at most 15 s each); tests may put a watcher in its place.
    using DevModeBroadcast = std::function<void(const std::u16string& queue)>;
    void SetDevModeBroadcast(DevModeBroadcast b) { broadcast_ = std::move(b); }

private:
    static void BroadcastDevModeChange(const std::u16string& queue);
    int SaveQueue(const std::u16string& queue);
    void RemoveUsbDevices(bool readers);
    void RemoveInfFilesWith(const std::string& text);
    std::string OemUrl();

    InstallerBuild build_;
    CInstallLog log_;
    DevModeBroadcast broadcast_ = BroadcastDevModeChange;
    OsVersion osVersion_;
};

}  // namespace corvix::install

// A line of the installer log with its source line.
#define INSTALL_LOG(installer, ...) (installer).Log().Write(__LINE__, __VA_ARGS__)
