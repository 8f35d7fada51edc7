// The installer program's tasks.
#include "kwxinstall/program.h"

#include <unistd.h>

#include <filesystem>

#include "base/codepage.h"
#include "base/fileapi.h"
#include "base/paths.h"
#include "base/process.h"
#include "base/sysinfo.h"
#include "base/winerror.h"
#include "base/wstr.h"
#include "devices/winsvc.h"
#include "registry/winreg.h"
#include "secrets/secrets.h"
#include "ui/winuser.h"

namespace fs = std::filesystem;

namespace corvix::install {
namespace {

// Holds the product code, the generator path and the DebugLevel that the log takes its threshold
// from. Uninstall deletes the whole key.
constexpr const char16_t* kProductKey = u"Software\\Tarsen\\KWX Series Q Card Printer";
// Install reads KWXDir here and writes it, with a backslash added, under kProductKey.
constexpr const char16_t* kProductKey32 =
    u"Software\\Wow6432Node\\Tarsen\\KWX Series Q Card Printer";
// Used only when the registry holds no readable ProductCode; a code with odd characters does not
// fall back to it.
constexpr const char16_t* kDefaultProductCode = u"{6F1C2A94-3B7E-4D1A-9C55-2E8B7A41D0C3}";
constexpr const char16_t* kDefaultGenerator = u"C:\\Windows\\Runtime\\nativeimage.exe";
constexpr std::size_t kTextLimit = 255;

constexpr const char* kUsage = "Usage: SetupHelper.exe /Install <PortType> <Location> <comment>\n";

// Uninstall deletes each of these from the x64 driver folder and from its "3" subfolder. Keep the
// array size equal to the number of names: spare entries would be null pointers handed to
// AnsiToUtf16.
const char* const kBitmaps[16] = {"KWX Series Q Test Card Landscape Front.bmp",
                                  "KWX Landscape Back.bmp",
                                  "KWX Series Q Test Card Portrait Front.bmp",
                                  "KWX Portrait test card Back.bmp",
                                  "magstripe.bmp",
                                  "smartcard_4428.bmp",
                                  "smartcard_4442.bmp",
                                  "magstripe_portrait.bmp",
                                  "smartcard_4428_portrait.bmp",
                                  "smartcard_4442_portrait.bmp",
                                  "Front_Hologram_Inhibit.bmp",
                                  "Front_Hologram_Inhibit_Portrait.bmp",
                                  "Mag_Signature_Inhibit.bmp",
                                  "Mag_Signature_Inhibit_Portrait.bmp",
                                  "JIS-II Mag Inhibit.bmp",
                                  "JIS-II Mag Inhibit_portrait.bmp"};

// Returns empty text when the value is absent, is not REG_SZ or does not fit maxChars, counting
// its stored terminator. The found flag tells those cases from a value that is really empty. The
// view argument adds a registry view flag to the access rights.
std::u16string ReadString(REGSAM view, const char16_t* key, const char16_t* name,
                          std::size_t maxChars, bool* found = nullptr) {
    if (found)
        *found = false;
    HKEY k = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key, 0, KEY_READ | view, &k) != ERROR_SUCCESS)
        return {};
    // The extra zeroed unit keeps the text terminated even if the value was stored without a
    // terminator, since size offers only maxChars units.
    std::vector<WCHAR> buf(maxChars + 1, 0);
    DWORD type = 0, size = static_cast<DWORD>(maxChars * sizeof(WCHAR));
    std::u16string out;
    if (RegQueryValueExW(k, name, nullptr, &type, reinterpret_cast<LPBYTE>(buf.data()), &size) ==
            ERROR_SUCCESS &&
        type == REG_SZ) {
        out = corvix::FromWide(buf.data(), size / sizeof(WCHAR));
        if (found)
            *found = true;
    }
    RegCloseKey(k);
    return out;
}

// Creates the key if needed. The size is in bytes and, for text, has to include the terminator.
bool WriteValue(const char16_t* key, const char16_t* name, DWORD type, const void* data,
                DWORD size) {
    HKEY k = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_WRITE, nullptr, &k, nullptr) !=
        ERROR_SUCCESS)
        return false;
    const bool ok =
        RegSetValueExW(k, name, 0, type, static_cast<const BYTE*>(data), size) == ERROR_SUCCESS;
    RegCloseKey(k);
    return ok;
}

// Narrowed to 8-bit text of at most 255 characters.
std::string Narrow255(const std::u16string& s) {
    std::string n = corvix::Utf16ToAnsi(s);
    // Cut after the conversion, so the limit counts 8-bit units and not UTF-16 ones.
    if (n.size() > kTextLimit)
        n.resize(kTextLimit);
    return n;
}

// Every secret of the set-up table that has a value and is not there yet.
void WriteSecrets(TInstaller& installer) {
    for (const corvix::secrets::Row& row : corvix::secrets::SetupTable()) {
        if (row.setupValue == nullptr)
            continue;
        // Only the success of the read matters. A secret already present is left alone, so a
        // repeated install does not overwrite it.
        std::string present;
        if (corvix::secrets::Read(row.name, &present))
            continue;
        // A failed write is logged and the remaining rows still get their turn.
        std::string error;
        if (!corvix::secrets::Write(row.name, row.setupValue, &error))
            INSTALL_LOG(installer, u"Failed to write the secret %s: %S", row.name, error.c_str());
    }
}

// On either failure the working folder stays where it was, and the caller may go on from there.
bool ChangeFolder(TInstaller& installer, const std::u16string& folder) {
    if (!IsRootedPath(folder)) {
        INSTALL_LOG(installer, u"Folder %s is not on the machine's drive; not used",
                    folder.c_str());
        return false;
    }
    std::error_code ec;
    fs::current_path(corvix::MapWindowsPath(folder), ec);
    if (ec) {
        INSTALL_LOG(installer, u"Failed to change to folder %s.Error:%d", folder.c_str(),
                    corvix::ErrnoToWin32Error(ec.value()));
        return false;
    }
    return true;
}

// The toolbox's native image, made or removed by the run time's generator.
void RunGenerator(TInstaller& installer, const std::u16string& generator,
                  const std::u16string& arguments, const char* failure) {
    // The path can come from the registry, so it has to pass the rooted-path test before it is
    // run.
    if (!IsRootedPath(generator)) {
        INSTALL_LOG(installer, u"Native image generator %s is not on the machine's drive",
                    generator.c_str());
        OutputDebugStringA(failure);
        return;
    }
    // The quotes keep a path with spaces as one word. The line is a local string because
    // CreateProcessW needs a command line buffer it may write to.
    std::u16string line = u"\"" + generator + u"\" " + arguments;
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(generator.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                        nullptr, nullptr, &si, &pi)) {
        OutputDebugStringA(failure);
        return;
    }
    // Waits without a time limit, and the exit code is not looked at; only a failure to start is
    // reported.
    WaitForSingleObject(pi.hProcess, INFINITE);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
}

std::u16string CurrentWindowsFolder() {
    std::error_code ec;
    return corvix::ToWindowsPath(fs::current_path(ec));
}

// Sets up the 64-bit part from the start folder, then the 32-bit part from a folder worked out
// from KWXDir. The outcomes of the steps are not gathered, so the result is 0. It can leave the
// process in another working folder, which RunProgram then uses for the toolbox path.
int Install(TInstaller& installer, bool usb, const std::string& location,
            const std::string& comment) {
    const std::u16string shared =
        corvix::GetEnvironmentVariable(u"ALLUSERSPROFILE") + u"\\KWX Series Q";
    // The subfolder is tried only if the parent folder's access could be set.
    if (installer.SetFolderAccess(shared))
        installer.SetFolderAccess(shared + u"\\Library");
    std::error_code ec;
    // Remembered because the 64-bit steps must not decide where CopyInfFile starts from; the
    // folder is put back before that call.
    const fs::path start = fs::current_path(ec);
    if (fs::exists(start / "Corvix.cfg", ec)) {
        ReadConfig((start / "CorvixDDM.xml").c_str(), (start / "Corvix.cfg").c_str());
        // Removed after reading, so a later install from this folder does not apply the same
        // configuration again.
        fs::remove(start / "Corvix.cfg", ec);
    }
    // The monitors and the first use of a queue read the secrets.
    WriteSecrets(installer);
    installer.CopyFiles(true);
    installer.AddLangMonitorEntry();
    installer.AddPortMonitorEntry();
    // Location and comment are used only on this branch; a USB install ignores them.
    if (!usb) {
        installer.AddEthPort();
        installer.InstallPrinterDriver(true, false);
        installer.AddPrinterToEthPort(location.c_str(), comment.c_str());
    }
    fs::current_path(start, ec);
    if (usb)
        installer.CopyInfFile();

    const std::u16string kwxDir = ReadString(KEY_WOW64_32KEY, kProductKey32, u"KWXDir", 4096);
    const std::u16string withSlash = kwxDir + u"\\";
    // REG_SZ data is sized in bytes with its terminator, hence the + 1 before the multiplication.
    WriteValue(kProductKey, u"KWXDir", REG_SZ, withSlash.c_str(),
               static_cast<DWORD>((withSlash.size() + 1) * sizeof(WCHAR)));
    // The running log read its threshold in its constructor, so this level takes effect with the
    // next log object.
    const DWORD level = 2;
    WriteValue(kProductKey, u"DebugLevel", REG_DWORD, &level, sizeof level);
    // The 32-bit source: the value cut before its last "\", then after the "\" before that.
    std::u16string source32;
    const std::size_t last = kwxDir.rfind(u'\\');
    if (last != std::u16string::npos) {
        const std::u16string head = kwxDir.substr(0, last);
        const std::size_t before = head.rfind(u'\\');
        if (before != std::u16string::npos)
            source32 = head.substr(0, before + 1);
    }
    ChangeFolder(installer, source32);
    installer.CopyFiles(false);
    installer.InstallPrinterDriver(false, false);
    installer.InstallPrinterDriver(false, true);
    return 0;
}

// The outcome is dropped, so a key that is already gone does not disturb the uninstall.
void DeleteTree(const std::u16string& key) {
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, key.c_str());
}

// Removes the installed parts first, then the registry keys, then leftover files. Only
// DeleteMonitorFiles decides the result; the deletions after it are best effort. The product code
// comes in as an argument because the key that stores it is deleted here.
int Uninstall(TInstaller& installer, const std::u16string& productCode) {
    installer.UnInstall();
    const int result = installer.DeleteMonitorFiles();
    const std::u16string print = u"SYSTEM\\CurrentControlSet\\Control\\Print\\";
    const std::u16string drivers = print + u"Environments\\Windows x64\\Drivers\\Version-3\\";
    DeleteTree(kProductKey);
    // The toolbox bridge's copies of the printer keys, which every account reads.
    DeleteTree(u"Software\\Tarsen\\Tarsen KWX Series Q Card Printer");
    DeleteTree(drivers + kNetworkDriver);
    DeleteTree(drivers + kUsbDriver);
    DeleteTree(print + u"Monitors\\" + kPortMonitor);
    DeleteTree(print + u"Monitors\\" + kLanguageMonitor);
    DeleteTree(print + u"Printers\\" + kNetworkDriver);
    // An empty code must not get through: the key would then name the whole Uninstall branch and
    // the folder every product's installation information. ProductCode returns empty text for a
    // code with unexpected characters.
    if (!productCode.empty()) {
        DeleteTree(u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + productCode);
        const fs::path info = corvix::MapWindowsPath(
            u"C:\\Program Files (x86)\\Installshield Installation Information\\" + productCode);
        std::error_code ec;
        // An empty path means the Windows path could not be mapped. The error_code form keeps a
        // failed removal from throwing.
        if (!info.empty())
            fs::remove_all(info, ec);
    }
    // The files of the driver folders and the system folder; missing ones are no error.
    const std::u16string system = corvix::SystemDirectory();
    const std::u16string x64 = system + u"\\spool\\drivers\\x64\\";
    // The full paths are gathered first and deleted in one loop at the end, so a new file only
    // needs a name in the list for its folder.
    std::vector<std::u16string> files;
    for (const char* f : {"TVLKAuthenEncDec.dll", "CorvixRes.dll", "CorvixDrv.dll", "KWXNotify.exe",
                          "KWXNotify.dll", "ZonePlanner.dll", "CorvixUI.dll", "KWX_SeriesQ.CHM",
                          "CorvixDDM.xml", "CorvixDDM.dll", "CorvixQVJ.dll"})
        files.push_back(x64 + corvix::AnsiToUtf16(f));
    for (const char* f : kBitmaps) {
        files.push_back(x64 + corvix::AnsiToUtf16(f));
        files.push_back(x64 + u"3\\" + corvix::AnsiToUtf16(f));
    }
    for (const char* f : {"CorvixLM.dll", "CorvixPM.dll", "CorvixPMUI.dll", "libungif4.dll"})
        files.push_back(system + u"\\" + corvix::AnsiToUtf16(f));
    for (const char* f :
         {"CorvixUI.DLL",    "CorvixDrv.DLL",   "CorvixLM.DLL",      "CorvixPM.DLL",
          "CorvixPMUI.DLL",  "CorvixDDM.DLL",   "CorvixDDM.XML",     "CorvixQVJ.DLL",
          "CorvixRes.DLL",   "KWXNotify.exe",   "ZonePlanner.dll",   "TVLKAuthenEncDec.dll",
          "KWXNotify.dll",   "KWX_SeriesQ.CHM", "Configuration.xml", "Capabilities.xml",
          "Sensor.xml",      "CardCount.xml",   "joblist.xml",       "jobstatus.xml",
          "mediastatus.xml", "printer_id.xml"})
        files.push_back(x64 + u"3\\" + corvix::AnsiToUtf16(f));
    // Each delete stands alone, so one that fails, for instance on a file in use, does not keep
    // the others from going.
    for (const std::u16string& f : files)
        DeleteFileW(f.c_str());
    return result;
}

// The reader drivers with both reader services; -1 when "sdi0102k" stays.
int RemoveReaderDrivers(TInstaller& installer) {
    // The old drivers go before the services. If the service manager cannot be opened, the
    // services are left and the result is 0.
    installer.UninstallOldDrivers(1);
    int result = 0;
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (manager == nullptr)
        return 0;
    for (const char16_t* name : {u"s331dicl", u"sdi0102k"}) {
        SC_HANDLE service = OpenServiceW(manager, name, SERVICE_ALL_ACCESS);
        // A service that is not installed is skipped and does not count as a failure.
        if (service == nullptr)
            continue;
        if (!DeleteService(service) && std::u16string(name) == u"sdi0102k")
            result = -1;
        // DeleteService only marks the service; it disappears once its open handles are closed and
        // it has stopped.
        CloseServiceHandle(service);
    }
    CloseServiceHandle(manager);
    return result;
}

// Task 1 only offers to remove the reader drivers. Other numbers first look for an older reader
// driver and offer its removal; then 0 removes old drivers, 2 deletes the INF file, and the rest
// return the reader outcome. For 0 and 2 that outcome is not passed on.
int Cleanup(TInstaller& installer, const ProgramHooks& hooks, int n) {
    auto ask = [&](const char16_t* text, UINT type) {
        // Without a message box hook the answer is No, so nothing that needs a Yes is removed.
        return hooks.messageBox ? hooks.messageBox(text, type) : IDNO;
    };
    if (n == 1) {
        if (ask(u"Do you want to remove the smart card reader drivers too? Click Yes to remove "
                u"them or Click No to leave them installed.",
                MB_YESNO) != IDYES)
            return 0;
        ask(u"Selecting YES may affect other Smart Card devices connected to the printer.", MB_OK);
        return RemoveReaderDrivers(installer);
    }
    int services = 0;
    // Here -1 is the answer "older driver found", not an error.
    if (installer.IsOlderSCDriverPresent("01/21/2010", "01/21/2010") == -1) {
        if (ask(u"A older version of smart card reader driver has been found. Do you want to "
                u"uninstall it before installing newer driver? Click Yes to uninstall the older "
                u"driver or No to leave it unaffected.",
                MB_YESNO) == IDYES)
            services = RemoveReaderDrivers(installer);
        else
            ask(u"If you do not upgrade the Smart card drivers, the Smart card device in the "
                u"printer may not function properly.",
                MB_OK);
    }
    if (n == 0)
        return installer.UninstallOldDrivers(0);
    if (n == 2)
        return installer.DeleteInfFile(0);
    return services;
}

// Skips leading blanks, takes one optional sign and stops at the first character that is not a
// digit: " -12x" gives -12 and "abc" gives 0. So a /Cleanup argument that is not a number runs
// task 0.
int Decimal(const std::u16string& s) {
    // Other text counts as 0, as the C run time reads it.
    long v = 0;
    std::size_t i = 0;
    while (i < s.size() && (s[i] == u' ' || s[i] == u'\t'))
        ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == u'-' || s[i] == u'+'))
        negative = s[i++] == u'-';
    // The bound is tested before each digit is added, so at most nine significant digits count and
    // the value fits an int. "1234567890" stops at 123456789.
    for (; i < s.size() && s[i] >= u'0' && s[i] <= u'9' && v < 100000000; ++i)
        v = v * 10 + (s[i] - u'0');
    return static_cast<int>(negative ? -v : v);
}

}  // namespace

// Has three outcomes: the default when no value is readable, empty text when a character is not
// allowed, and otherwise the stored code. Callers have to treat empty as "touch no product entry".
std::u16string ProductCode() {
    bool found = false;
    std::u16string code = ReadString(0, kProductKey, u"ProductCode", 64, &found);
    if (!found)
        return kDefaultProductCode;
    // A code names a key and a folder: braces, hexadecimal digits and hyphens only.
    for (char16_t c : code)
        if (!(c == u'{' || c == u'}' || c == u'-' || (c >= u'0' && c <= u'9') ||
              (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F')))
            return {};
    return code;
}

// Returns the registry path unchecked; RunGenerator tests it before use.
std::u16string NativeImageGenerator() {
    bool found = false;
    std::u16string path = ReadString(0, kProductKey, u"NativeImageGenerator", 260, &found);
    return found ? path : kDefaultGenerator;
}

// A test on the text alone, without looking at the disk: drive C, a backslash after the colon, and
// no ".." component. C:\a\..\b is refused, while C:\a..b passes because only a whole component
// counts.
bool IsRootedPath(const std::u16string& path) {
    if (path.size() < 3 || (path[0] != u'C' && path[0] != u'c') || path[1] != u':' ||
        path[2] != u'\\')
        return false;
    // The loop below splits on backslashes only, so a forward slash could hide a ".." from it. An
    // embedded zero would end the path early for calls that take a plain pointer.
    if (path.find(u'/') != std::u16string::npos || path.find(u'\0') != std::u16string::npos)
        return false;
    for (std::size_t from = 3; from <= path.size();) {
        std::size_t end = path.find(u'\\', from);
        if (end == std::u16string::npos)
            end = path.size();
        if (path.compare(from, end - from, u"..") == 0)
            return false;
        from = end + 1;
    }
    return true;
}

// Drops the first word, the program's own name, so that words[0] is the task for RunProgram.
std::vector<std::u16string> ProgramWords(std::u16string_view commandLine) {
    std::vector<std::u16string> words = corvix::SplitCommandLine(commandLine);
    if (!words.empty())
        words.erase(words.begin());
    return words;
}

// Accepts one to four words and runs the task named by the first. Bad usage gives -1; otherwise
// the task's own result is returned, and the outcome of the toolbox generator does not change it.
int RunProgram(const std::vector<std::u16string>& words, TInstaller& installer,
               const ProgramHooks& hooks, std::FILE* out) {
    if (words.empty() || words.size() > 4) {
        std::fputs(kUsage, out);
        return -1;
    }
    const std::u16string& task = words[0];
    if (corvix::IEquals(task, u"/Install")) {
        // The task needs at least its port type.
        if (words.size() < 2) {
            std::fputs(kUsage, out);
            return -1;
        }
        const bool usb = corvix::IEquals(words[1], u"USB");
        std::string location, comment;
        // Both texts are taken only when all four words are there; with three, the third is
        // ignored and both stay empty.
        if (words.size() == 4) {
            location = Narrow255(words[2]);
            comment = Narrow255(words[3]);
        }
        const int rc = Install(installer, usb, location, comment);
        // CurrentWindowsFolder is evaluated after Install has returned, so the toolbox is looked
        // for below the folder Install ended in. Moving this call ahead of Install would change
        // the path.
        RunGenerator(installer, NativeImageGenerator(),
                     u"install \"" + CurrentWindowsFolder() + u"\\KWXToolBox\\KWXToolBox.exe\"",
                     "CreateProcess() failed to register toolbox\n");
        return rc;
    }
    if (corvix::IEquals(task, u"/Uninstall")) {
        // The settings go with the product's key; read them first.
        const std::u16string product = ProductCode(), generator = NativeImageGenerator();
        const int rc = Uninstall(installer, product);
        // Uses the path read before Uninstall; asking for it now would give the default, because
        // the key is gone.
        RunGenerator(installer, generator, u"uninstall KWXToolBox",
                     "CreateProcess() failed to unregister toolbox\n");
        // Windows looks up compatibility layers by the program's full path as the value name, with
        // the layer as its data. A failure here leaves rc unchanged.
        const std::u16string self = corvix::SystemDirectory() + u"\\CorvixInstall64.exe";
        const std::u16string runAsAdmin = u"RUNASADMIN";
        HKEY k = nullptr;
        if (RegCreateKeyExW(
                HKEY_LOCAL_MACHINE,
                u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\AppCompatFlags\\Layers", 0,
                nullptr, 0, KEY_WRITE, nullptr, &k, nullptr) == ERROR_SUCCESS) {
            RegSetValueExW(k, self.c_str(), 0, REG_SZ,
                           reinterpret_cast<const BYTE*>(runAsAdmin.data()),
                           static_cast<DWORD>(runAsAdmin.size() * sizeof(WCHAR)));
            RegCloseKey(k);
        }
        return rc;
    }
    // A missing number gives -1 without printing the usage text.
    if (corvix::IEquals(task, u"/Cleanup"))
        return words.size() < 2 ? -1 : Cleanup(installer, hooks, Decimal(words[1]));
    if (corvix::IEquals(task, u"/Detect"))
        return installer.IsOlderKWXQDriverPresent();
    // Writes the files that a later /PostUpgrade run reads and deletes, so the two tasks belong
    // together in this order around the driver change.
    if (corvix::IEquals(task, u"/PreUpgrade"))
        return installer.SaveDevmodeForPrinters();
    if (corvix::IEquals(task, u"/PostUpgrade"))
        return installer.RestoreDevmodeForPrinters();
    std::fputs("Invalid option\n", out);
    return -1;
}

}  // namespace corvix::install
