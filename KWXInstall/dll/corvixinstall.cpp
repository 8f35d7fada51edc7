// CorvixInstall.dll: the installer core's steps as the exports the setup engine calls, with the
// library's environment "Windows NT x86" and one core (and log) for the life of the process.
#include <arpa/inet.h>

#include <memory>

#include "base/codepage.h"
#include "base/sysinfo.h"
#include "base/wstr.h"
#include "corvix_install.h"
#include "kwxinstall/installer.h"
#include "net/winsock.h"
#include "portmon/discovery.h"
#include "printer/queries.h"
#include "ui/commctrl.h"
#include "ui/winuser.h"

// Most exports pass their arguments to one installer core and return its result unchanged, turning
// int flags into bool on the way. The discovery calls share a second piece of state, g_discovery:
// InitPrinterDiscovery has to run first, since PopulateDiscoveredPrinter and SetSelectedIP do
// nothing without the object, and UninitPrinterDiscovery ends its life. The address calls keep no
// state, but they differ in byte order, so their results cannot be chained blindly.
#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {

corvix::install::TInstaller& Core() {
    // Built on the first call, so a process that uses just the address or discovery exports opens
    // no installer log.
    static corvix::install::TInstaller core(corvix::install::LibraryBuild());
    return core;
}

// The setup dialog's discovery object, from InitPrinterDiscovery to UninitPrinterDiscovery.
std::unique_ptr<corvix::portmon::CPrinterDiscovery> g_discovery;

}  // namespace

EXPORT int CopyFiles(int x64) {
    return Core().CopyFiles(x64 != 0);
}
EXPORT int CopyInfFile() {
    return Core().CopyInfFile();
}
EXPORT int AddLangMonitorEntry() {
    return Core().AddLangMonitorEntry();
}
EXPORT int InstallPrinterDriver(int x64, int usb) {
    return Core().InstallPrinterDriver(x64 != 0, usb != 0);
}
EXPORT int AddPortMonitorEntry() {
    return Core().AddPortMonitorEntry();
}
EXPORT int AddEthPort() {
    return Core().AddEthPort();
}
EXPORT int AddPrinterToEthPort(const char* location, const char* comment) {
    return Core().AddPrinterToEthPort(location, comment);
}
EXPORT int IsUsbInstalled() {
    return Core().IsUsbInstalled();
}
// The caller must supply 65,536 bytes. When no INF names the id nothing is written, and the result
// is -1 either way, so clear the first byte before the call and test it afterwards.
EXPORT int FindInfPath(const char* hardwareId, char* out) {
    return Core().FindInfPath(hardwareId, out, 65536);
}
EXPORT int UnInstall() {
    return Core().UnInstall();
}
EXPORT int DeleteMonitorFiles() {
    return Core().DeleteMonitorFiles();
}
EXPORT int DeleteInfFile(int kind) {
    return Core().DeleteInfFile(kind);
}
EXPORT int UninstallOldDrivers(int kind) {
    return Core().UninstallOldDrivers(kind);
}
EXPORT int IsOlderSCDriverPresent(const char* usbReaderDate, const char* contactlessReaderDate) {
    return Core().IsOlderSCDriverPresent(usbReaderDate, contactlessReaderDate);
}
// The buffer must hold 32,768 WCHARs; a null one is skipped and still gives 0.
EXPORT int GetAllUserDir(WCHAR* out) {
    if (out)
        corvix::CopyTo(out, 32768, corvix::GetEnvironmentVariable(u"ALLUSERSPROFILE"));
    return 0;
}
EXPORT int InitSecurity() {
    return Core().InitSecurity();
}
EXPORT int UpgradeDevmodeForPrinters() {
    return Core().UpgradeDevmodeForPrinters();
}
// A repeated call returns the same object. g_discovery keeps ownership: the caller must not free
// the pointer, and it dangles after UninitPrinterDiscovery.
EXPORT void* InitPrinterDiscovery() {
    if (!g_discovery)
        g_discovery = std::make_unique<corvix::portmon::CPrinterDiscovery>();
    return g_discovery.get();
}
EXPORT int UninitPrinterDiscovery() {
    g_discovery.reset();
    return 0;
}
EXPORT int PopulateDiscoveredPrinter(void*, HWND listView, void*) {
    return g_discovery ? g_discovery->FillPrinterListView(listView) : 0;
}
EXPORT int GetStringIPAddress(std::uint32_t address, char* out) {
    return corvix::install::GetStringIPAddress(address, out);
}
EXPORT std::uint32_t GetIntIPAddress(const char* text) {
    return corvix::install::GetIntIPAddress(text);
}
EXPORT int ValidateIP(std::uint32_t address) {
    return corvix::printer::IsPrinterReachable(htonl(address)) ? 1 : 0;
}
EXPORT int PreInstallInfFiles() {
    return Core().PreInstallInfFiles();
}
EXPORT int IsOlderKWXQDriverPresent() {
    return Core().IsOlderKWXQDriverPresent();
}
EXPORT int SaveDevmodeForPrinters() {
    return Core().SaveDevmodeForPrinters();
}
EXPORT int RestoreDevmodeForPrinters() {
    return Core().RestoreDevmodeForPrinters();
}
EXPORT void SetSelectedIP(HWND listView, HWND addressControl) {
    if (!g_discovery || !IsWindow(listView) || !IsWindow(addressControl))
        return;
    // Starting from -1 searches from the top, so the first selected row wins.
    const auto item = static_cast<int>(
        SendMessageW(listView, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
    if (item < 0)
        return;
    WCHAR text[30] = {};
    LVITEMW cell{};
    cell.iSubItem = 0;
    cell.pszText = text;
    cell.cchTextMax = 30;
    SendMessageW(listView, LVM_GETITEMTEXTW, static_cast<WPARAM>(item),
                 reinterpret_cast<LPARAM>(&cell));
    const std::string address = corvix::Utf16ToUtf8(text);
    WSADATA data{};
    // The parse goes ahead even when the start fails; the flag just keeps WSACleanup paired with a
    // successful start.
    const bool started = WSAStartup(0x0202, &data) == 0;
    const in_addr_t parsed = ::inet_addr(address.c_str());
    if (started)
        WSACleanup();
    // A row that holds no address leaves the control as it is.
    if (parsed == INADDR_NONE)
        return;
    SendMessageW(addressControl, IPM_SETADDRESS, 0, static_cast<LPARAM>(ntohl(parsed)));
}
EXPORT void ReadConfig(const char* outputPath, const char* inputPath) {
    corvix::install::ReadConfig(outputPath, inputPath);
}
EXPORT int CreateLibraryFolder() {
    return Core().CreateLibraryFolder();
}
