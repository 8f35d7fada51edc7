// The installer steps that put the system in place: files, monitors, drivers, the network port
// and queue, the shared folders' access, and the helpers the setup's dialog uses.
#include <arpa/inet.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "access/winsec.h"
#include "base/codepage.h"
#include "base/format.h"
#include "base/localmem.h"
#include "base/paths.h"
#include "base/process.h"
#include "base/sysinfo.h"
#include "base/time.h"
#include "base/winerror.h"
#include "base/wstr.h"
#include "devices/setupinf.h"
#include "kwxinstall/installer.h"
#include "queues.h"
#include "registry/winreg.h"

namespace fs = std::filesystem;

namespace corvix::install {
namespace {

// AddPrinterToEthPort reads LastPort from this key and IsUsbInstalled reads USBInstalled.
constexpr const char16_t* kPortMonitorKey =
    u"System\\CurrentControlSet\\Control\\Print\\Monitors\\Tarsen KWX Series Q Card Printer "
    u"Network Port Monitor";
// Optional overrides live here: OemUrl for the driver record, and OtherModelName and OtherModelInf
// for the pre-installation.
constexpr const char16_t* kProductKey = u"Software\\Tarsen\\KWX Series Q Card Printer";

// The sixteen bitmaps, in the order the files are copied and listed.
constexpr const char* kBitmaps[16] = {
    "KWX Series Q Test Card Landscape Front.bmp",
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
    "JIS-II Mag Inhibit_portrait.bmp",
};

std::u16string EnvironmentOf(bool x64) {
    return x64 ? u"Windows x64" : u"Windows NT x86";
}

// The spooler's driver folder of an environment; empty with the last error on failure.
std::u16string DriverDirectory(const std::u16string& environment) {
    // The spooler call takes a non-const string, hence the writable copy. The size passed below is
    // in bytes, not characters.
    std::u16string env = environment;
    WCHAR buf[MAX_PATH] = {};
    DWORD need = 0;
    if (!GetPrinterDriverDirectoryW(nullptr, env.data(), 1, reinterpret_cast<LPBYTE>(buf),
                                    sizeof buf, &need))
        return {};
    return buf;
}

// Copies `from` over `to`; false with the last error set.
bool Copy(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    if (to.empty()) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return false;
    }
    if (!fs::is_regular_file(from, ec)) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return false;
    }
    // A link planted at the target is replaced, never written through.
    fs::remove(to, ec);
    if (!fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec)) {
        SetLastError(corvix::ErrnoToWin32Error(ec.value()));
        return false;
    }
    // The target gets mode 0644 whatever the source had. A failure to set it does not fail the
    // copy.
    fs::permissions(to, fs::perms(0644), ec);
    return true;
}

std::u16string Wide(const char* s) {
    return s ? corvix::AnsiToUtf16(s) : std::u16string();
}

}  // namespace

// Expects the current directory to be the setup folder: binaries in its x64 or i386 subfolder,
// bitmaps, help and XML at the top. Problems with the monitor files are logged and the run goes
// on, while a failure in the main list ends it with -1 and leaves the files copied so far in
// place.
int TInstaller::CopyFiles(bool x64) {
    OSVERSIONINFOW version{};
    version.dwOSVersionInfoSize = sizeof version;
    GetVersionExW(&version);
    INSTALL_LOG(*this, version.dwMajorVersion >= 6 ? u"Found Vista" : u"Found non Vista");
    const std::u16string env = EnvironmentOf(x64);
    const std::u16string folder = DriverDirectory(env);
    if (folder.empty()) {
        INSTALL_LOG(*this, u"Failed to get printer driver directory. Error:%d", GetLastError());
        return -1;
    }
    const fs::path driverFolder = corvix::MapWindowsPath(folder);
    const fs::path source = fs::current_path();
    const fs::path executables = source / (x64 ? "x64" : "i386");

    // Monitors are loaded by the spooler itself, so they are copied just when the requested
    // environment is the build's own. A run for the other environment leaves the system folder
    // alone.
    if (env == build_.environment) {
        const fs::path system = corvix::SystemFolder();
        struct Monitor {
            const char* file;
            const char16_t* what;
        };
        for (const Monitor& m : {Monitor{"CorvixPM.dll", u"port monitor"},
                                 Monitor{"CorvixLM.dll", u"language monitor"},
                                 Monitor{"CorvixPMUI.dll", u"port monitor UI"}}) {
            if (Copy(executables / m.file, system / m.file))
                INSTALL_LOG(*this, u"Copied %s file", m.what);
            else
                INSTALL_LOG(*this, u"Failed to copy %s file.Error:%d", m.what, GetLastError());
        }
    }
    // A failure here is only logged. The same file is in the list below, where a failure ends the
    // run.
    if (Copy(executables / "TVLKAuthenEncDec.dll", driverFolder / "TVLKAuthenEncDec.dll"))
        INSTALL_LOG(*this, u"Copied security library");
    else
        INSTALL_LOG(*this, u"Failed to copy security library.Error:%d", GetLastError());

    struct File {
        std::string name;
        bool executable;
        std::u16string what;
    };
    std::vector<File> files{{"CorvixRes.dll", true, u"UI resource DLL"}};
    for (int i = 0; i < 16; ++i)
        files.push_back({kBitmaps[i], false, corvix::FormatW(u"IMG%d", i + 1)});
    for (const File& f : std::initializer_list<File>{
             {"CorvixDrv.dll", true, u"driver DLL"},
             {"KWXNotify.exe", true, u"notify program"},
             {"KWXNotify.dll", true, u"notify DLL"},
             {"ZonePlanner.dll", true, u"zone planner DLL"},
             {"TVLKAuthenEncDec.dll", true, u"security DLL"},
             {"CorvixUI.dll", true, u"UI DLL"},
             {"KWX_SeriesQ.CHM", false, u"help file"},
             {"CorvixDDM.xml", false, u"settings defaults"},
             {"CorvixDDM.dll", true, u"settings DLL"},
             {"CorvixQVJ.dll", true, u"message DLL"},
         })
        files.push_back(f);
    for (const File& f : files) {
        // The flag chooses the source folder, while the target is flat. With x64 set,
        // CorvixDrv.dll comes from "x64" and magstripe.bmp from the setup folder, and both land
        // side by side in the driver folder.
        const fs::path from = (f.executable ? executables : source) / f.name;
        if (!Copy(from, driverFolder / f.name)) {
            INSTALL_LOG(*this, u"Failed to copy %s.Error:%d", f.what.c_str(), GetLastError());
            return -1;
        }
        INSTALL_LOG(*this, u"Copied %s", f.what.c_str());
    }
    return 0;
}

int TInstaller::CopyInfFile() {
    const std::u16string source = corvix::ToWindowsPath(fs::current_path());
    const std::u16string inf = source + u"\\KWXSQ.inf";
    WCHAR dest[MAX_PATH] = {};
    DWORD need = 0;
    // SPOST_PATH marks the source argument as a directory, which Windows remembers as the place of
    // the driver's files. On success dest holds the path the INF received in the system's INF
    // folder, which is why that one is logged.
    if (!SetupCopyOEMInfW(inf.c_str(), source.c_str(), SPOST_PATH, 0, dest, MAX_PATH, &need,
                          nullptr)) {
        INSTALL_LOG(*this, u"Failed to copy INF file.Error:%d", GetLastError());
        return -1;
    }
    INSTALL_LOG(*this, u"Copied INF file %s", dest);
    return 0;
}

int TInstaller::AddLangMonitorEntry() {
    // The monitor structure takes non-const pointers, so the names are copied into locals that
    // outlive the call. CorvixLM.dll has to be in the system folder by then, so CopyFiles comes
    // first, and the driver record names this monitor, so InstallPrinterDriver comes after. The
    // result is 0 either way, and the log tells the outcome.
    std::u16string name = kLanguageMonitor, env = build_.environment, file = u"CorvixLM.dll";
    MONITOR_INFO_2W m{name.data(), env.data(), file.data()};
    if (AddMonitorW(nullptr, 2, reinterpret_cast<LPBYTE>(&m)))
        INSTALL_LOG(*this, u"Add Language Monitor success");
    else
        INSTALL_LOG(*this, u"Add Language Monitor failed.Error:%d", GetLastError());
    return 0;
}

int TInstaller::AddPortMonitorEntry() {
    // AddEthPort addresses the monitor by this same name, so this step has to precede it. As with
    // the language monitor, an error shows in the log and not in the result.
    std::u16string name = kPortMonitor, env = build_.environment, file = u"CorvixPM.dll";
    MONITOR_INFO_2W m{name.data(), env.data(), file.data()};
    if (AddMonitorW(nullptr, 2, reinterpret_cast<LPBYTE>(&m)))
        INSTALL_LOG(*this, u"Added Port Monitor");
    else
        INSTALL_LOG(*this, u"Add Port Monitor failed.Error:%d", GetLastError());
    return 0;
}

// Registers files that CopyFiles has already put in the driver folder of the same environment. The
// usb flag changes nothing but the driver's name: both drivers share the files, the language
// monitor and the version.
int TInstaller::InstallPrinterDriver(bool x64, bool usb) {
    const std::u16string env = EnvironmentOf(x64);
    std::u16string folder = DriverDirectory(env);
    if (folder.empty())
        INSTALL_LOG(*this, u"Failed to get printer driver.Error:%d", GetLastError());
    auto in = [&](const char* name) { return corvix::Utf16ToAnsi(folder + u"\\" + Wide(name)); };
    std::string name = corvix::Utf16ToAnsi(usb ? kUsbDriver : kNetworkDriver);
    std::string environment = corvix::Utf16ToAnsi(env);
    std::string driver = in("CorvixDrv.dll"), config = in("CorvixUI.dll"),
                help = in("KWX_SeriesQ.CHM");
    std::string monitor = corvix::Utf16ToAnsi(kLanguageMonitor);
    std::string maker = "Tarsen", url = OemUrl();
    // Dependent files: a multi-string of full paths.
    std::string dependent;
    // Each path ends in its own NUL and one more NUL closes the list, as in "a\0b\0\0". The
    // terminator is appended as a character, because a "\0" literal would count as an empty string
    // and add nothing. A driver file added to CopyFiles belongs here too, or the spooler does not
    // know that the driver needs it.
    for (const char* f : {"CorvixDDM.xml", "CorvixDDM.dll", "CorvixQVJ.dll", "KWXNotify.dll",
                          "ZonePlanner.dll", "TVLKAuthenEncDec.dll", "KWXNotify.exe"})
        dependent += in(f) + '\0';
    for (const char* f : kBitmaps)
        dependent += in(f) + '\0';
    dependent += in("CorvixRes.dll") + '\0';
    dependent += '\0';

    SYSTEMTIME now{};
    GetSystemTime(&now);
    // Clearing the time leaves the plain UTC day as the driver date: an installation at 14:35 is
    // recorded as 00:00 of that day.
    now.wHour = now.wMinute = now.wSecond = now.wMilliseconds = 0;
    FILETIME date{};
    SystemTimeToFileTime(&now, &date);

    DRIVER_INFO_6A d{};
    // Version 3 puts the driver under the "Version-3" registry key, the one UnInstall clears, so
    // the two must agree.
    d.cVersion = 3;
    d.pName = name.data();
    d.pEnvironment = environment.data();
    d.pDriverPath = driver.data();
    // There is no separate data file, so the driver DLL fills that field as well.
    d.pDataFile = driver.data();
    d.pConfigFile = config.data();
    d.pHelpFile = help.data();
    d.pDependentFiles = dependent.data();
    d.pMonitorName = monitor.data();
    d.ftDriverDate = date;
    // The version packs four 16-bit parts with the highest first, so this value reads 5.0.0.0.
    d.dwlDriverVersion = 0x0005000000000000ULL;
    d.pszMfgName = maker.data();
    d.pszOEMUrl = url.data();
    // The record only borrows its pointers, so the strings above must stay alive and unchanged
    // until this call returns.
    if (!AddPrinterDriverA(nullptr, 6, reinterpret_cast<LPBYTE>(&d))) {
        INSTALL_LOG(*this, u"Failed to add printer driver.Error:%d", GetLastError());
        return -1;
    }
    INSTALL_LOG(*this, u"Added printer driver");
    return 0;
}

std::string TInstaller::OemUrl() {
    HKEY key = nullptr;
    // This default stands unless the registry holds a readable string value. A missing key,
    // another value type or a text too long for the buffer all leave it in place.
    std::string url = "http://www.tarsen.com";
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kProductKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return url;
    WCHAR buf[1024] = {};
    // Size counts bytes, and one character is held back, so the zero-filled buffer stays
    // terminated even when a stored string lacks its own NUL.
    DWORD type = 0, size = sizeof buf - sizeof(WCHAR);
    if (RegQueryValueExW(key, u"OemUrl", nullptr, &type, reinterpret_cast<LPBYTE>(buf), &size) ==
            ERROR_SUCCESS &&
        type == REG_SZ)
        url = corvix::Utf16ToAnsi(corvix::FromWide(buf, size / sizeof(WCHAR)));
    RegCloseKey(key);
    return url;
}

int TInstaller::AddEthPort() {
    std::string monitor = corvix::Utf16ToAnsi(kPortMonitor);
    // No port name is passed: the monitor makes the port, and AddPrinterToEthPort later finds its
    // name in the registry. The monitor must be registered before this call.
    if (!AddPortA(nullptr, nullptr, monitor.data())) {
        INSTALL_LOG(*this, u"Ethernet port addition failed.Error:%d", GetLastError());
        return -1;
    }
    INSTALL_LOG(*this, u"Ethernet port addition success");
    return 0;
}

// Runs after AddEthPort has made a port and InstallPrinterDriver has added the network driver,
// since the new queue refers to both. Returns 0 on success, otherwise a nonzero error code.
int TInstaller::AddPrinterToEthPort(const char* location, const char* comment) {
    // The port the monitor added last.
    std::u16string port;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kPortMonitorKey, 0, KEY_READ, &key) == ERROR_SUCCESS) {
        WCHAR buf[17] = {};
        // The 32 bytes hold 16 characters, and the seventeenth stays zero as terminator. A longer
        // value makes the query fail and leaves the port name empty.
        DWORD type = 0, size = 32;
        if (RegQueryValueExW(key, u"LastPort", nullptr, &type, reinterpret_cast<LPBYTE>(buf),
                             &size) == ERROR_SUCCESS &&
            type == REG_SZ)
            port = corvix::FromWide(buf, size / sizeof(WCHAR));
        RegCloseKey(key);
    }
    // "<base>", then "<base> N" above the highest N in use.
    const std::u16string base = kNetworkDriver;
    // Here -1 means that the base name is free and 0 that only the bare name is taken. With no
    // match the queue is "<base>", with just "<base>" it becomes "<base> 1", and with "<base>" and
    // "<base> 3" it becomes "<base> 4". Gaps are not filled.
    int highest = -1;
    for (const QueueEntry& q : EnumQueues(PRINTER_ENUM_LOCAL)) {
        if (q.name == base) {
            highest = std::max(highest, 0);
            continue;
        }
        // The base may stand anywhere in the name, so "Copy of <base> 2" also counts as number 2.
        const std::size_t at = q.name.find(base);
        if (at == std::u16string::npos)
            continue;
        const std::size_t from = at + base.size();
        if (from < q.name.size() && q.name[from] == u' ') {
            int n = 0;
            std::size_t i = from + 1;
            // The limit on n prevents integer overflow: a digit is added only while n is below
            // 100000, so n ends at 999999 at most. For "1234567" the loop stops at 123456.
            for (; i < q.name.size() && q.name[i] >= u'0' && q.name[i] <= u'9' && n < 100000; ++i)
                n = n * 10 + (q.name[i] - u'0');
            // Requires at least one digit. "<base> (old)" stops at once and does not count as
            // number 0.
            if (i > from + 1)
                highest = std::max(highest, n);
        }
    }
    const std::u16string queue =
        highest < 0 ? base : corvix::FormatW(u"%s %d", base.c_str(), highest + 1);
    std::string name = corvix::Utf16ToAnsi(queue), portName = corvix::Utf16ToAnsi(port);
    std::string driver = corvix::Utf16ToAnsi(kNetworkDriver), processor = "WinPrint";
    std::string where = location ? location : "", note = comment ? comment : "";
    PRINTER_INFO_2A info{};
    info.pPrinterName = name.data();
    info.pPortName = portName.data();
    info.pDriverName = driver.data();
    info.pPrintProcessor = processor.data();
    info.pLocation = where.data();
    info.pComment = note.data();
    HANDLE printer = AddPrinterA(nullptr, 2, reinterpret_cast<LPBYTE>(&info));
    if (printer == nullptr) {
        // Saved at once, because the logging and the port deletion below may replace the last
        // error.
        const DWORD err = GetLastError();
        INSTALL_LOG(*this, u"Failed to add printer to port:%S.Error:%d", portName.c_str(), err);
        // The port was made for this queue, so it is taken back rather than left without one.
        DeletePortA(nullptr, nullptr, portName.data());
        // An error code of 0 is turned into 1, so a failure cannot look like success.
        return err ? static_cast<int>(err) : 1;
    }
    INSTALL_LOG(*this, u"Added printer");
    ClosePrinter(printer);
    return 0;
}

int TInstaller::IsUsbInstalled() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kPortMonitorKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return 0;
    DWORD value = 0, type = 0, size = sizeof value;
    // Only a DWORD equal to 1 counts. A missing value, another type or another number all read as
    // not installed.
    const bool one = RegQueryValueExW(key, u"USBInstalled", nullptr, &type,
                                      reinterpret_cast<LPBYTE>(&value), &size) == ERROR_SUCCESS &&
                     type == REG_DWORD && value == 1;
    RegCloseKey(key);
    return one ? 1 : 0;
}

// Gives the folder an access list with full control for administrators and modify rights for
// authenticated users. Returns 1 on success and 0 on failure. The entries are not inheritable, so
// they do not reach subfolders, and callers set "Library" separately.
int TInstaller::SetFolderAccess(const std::u16string& folder) {
    // The access entries keep pointers to these buffers, and the administrators' SID serves again
    // as the new owner below, so both live for the whole function.
    BYTE admins[SECURITY_MAX_SID_SIZE], users[SECURITY_MAX_SID_SIZE];
    DWORD n1 = sizeof admins, n2 = sizeof users;
    if (!CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, admins, &n1) ||
        !CreateWellKnownSid(WinAuthenticatedUserSid, nullptr, users, &n2))
        return 0;
    EXPLICIT_ACCESS_W ea[2]{};
    ea[0] = {GENERIC_ALL,
             SET_ACCESS,
             NO_INHERITANCE,
             {nullptr, NO_MULTIPLE_TRUSTEE, TRUSTEE_IS_SID, TRUSTEE_IS_GROUP,
              reinterpret_cast<LPWSTR>(admins)}};
    // Modify: read, write, execute and delete.
    ea[1] = {FILE_GENERIC_READ | FILE_GENERIC_WRITE | FILE_GENERIC_EXECUTE | DELETE,
             SET_ACCESS,
             NO_INHERITANCE,
             {nullptr, NO_MULTIPLE_TRUSTEE, TRUSTEE_IS_SID, TRUSTEE_IS_WELL_KNOWN_GROUP,
              reinterpret_cast<LPWSTR>(users)}};
    PACL acl = nullptr;
    // Passing no old list builds a fresh one, so explicit entries the folder had before are
    // replaced, not merged.
    if (SetEntriesInAclW(2, ea, nullptr, &acl) != ERROR_SUCCESS)
        return 0;
    std::u16string path = folder;
    DWORD rc = SetNamedSecurityInfoW(path.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                     nullptr, nullptr, acl, nullptr);
    if (rc == ERROR_ACCESS_DENIED) {
        // Take the folder for the administrators, then set the list again.
        HANDLE token = nullptr;
        TOKEN_PRIVILEGES tp{1, {{{0, 0}, SE_PRIVILEGE_ENABLED}}};
        // Taking ownership needs a privilege that is normally present but disabled even for
        // administrators. If one of these calls fails, rc keeps the access error and the function
        // returns 0.
        if (OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token) &&
            LookupPrivilegeValueW(nullptr, SE_TAKE_OWNERSHIP_NAME, &tp.Privileges[0].Luid) &&
            AdjustTokenPrivileges(token, FALSE, &tp, sizeof tp, nullptr, nullptr)) {
            SetNamedSecurityInfoW(path.data(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, admins,
                                  nullptr, nullptr, nullptr);
            // The privilege is switched off again before the retry. The retry does not need it,
            // because an owner may always change the access list. Its own result then decides the
            // outcome.
            tp.Privileges[0].Attributes = 0;
            AdjustTokenPrivileges(token, FALSE, &tp, sizeof tp, nullptr, nullptr);
            rc = SetNamedSecurityInfoW(path.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                       nullptr, nullptr, acl, nullptr);
        }
        if (token)
            CloseHandle(token);
    }
    // SetEntriesInAclW allocated the list, and the caller has to release it with LocalFree.
    LocalFree(acl);
    return rc == ERROR_SUCCESS ? 1 : 0;
}

// Note the order: the output path comes first. XOR with a repeating constant undoes itself, so the
// same call turns plain into scrambled data and back. The two paths must name different files,
// since opening the output empties it before the first read.
void ReadConfig(const char* outputPath, const char* inputPath) {
    OutputDebugStringA(inputPath ? inputPath : "");
    OutputDebugStringA(outputPath ? outputPath : "");
    // The input is opened first, so a missing input leaves an existing output file untouched.
    std::FILE* in = inputPath ? std::fopen(inputPath, "rb") : nullptr;
    if (in == nullptr) {
        OutputDebugStringA("fp is NULL. returning...");
        return;
    }
    std::FILE* out = outputPath ? std::fopen(outputPath, "wb") : nullptr;
    if (out == nullptr) {
        OutputDebugStringA("fp1 is NULL. returning...");
        std::fclose(in);
        return;
    }
    // The size is a multiple of 4, so the constant's pattern continues without a break from one
    // full chunk to the next.
    std::vector<unsigned char> chunk(65536);
    for (;;) {
        const std::size_t n = std::fread(chunk.data(), 1, chunk.size(), in);
        if (n == 0)
            break;
        // Little-endian 32-bit groups from the chunk's start; a short last group takes the
        // constant's low bytes.
        for (std::size_t i = 0; i < n; ++i)
            chunk[i] ^= static_cast<unsigned char>(kConfigScramble >> (8 * (i % 4)));
        std::fwrite(chunk.data(), 1, n, out);
    }
    std::fclose(in);
    std::fclose(out);
}

int GetStringIPAddress(std::uint32_t address, char* out) {
    if (out)
        std::snprintf(out, 32, "%u.%u.%u.%u", address >> 24 & 0xFF, address >> 16 & 0xFF,
                      address >> 8 & 0xFF, address & 0xFF);
    return 0;
}

std::uint32_t GetIntIPAddress(const char* text) {
    return text ? ::inet_addr(text) : 0xFFFFFFFFu;
}

}  // namespace corvix::install

namespace corvix::install {
namespace {

std::u16string AllUsers() {
    return corvix::GetEnvironmentVariable(u"ALLUSERSPROFILE");
}

std::u16string ProductSetting(const char16_t* name, const char16_t* fallback) {
    HKEY key = nullptr;
    std::u16string value = fallback;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kProductKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return value;
    WCHAR buf[261] = {};
    // Room for 260 characters plus the reserved terminator. A longer value fails the query, and
    // the fallback is returned.
    DWORD type = 0, size = sizeof buf - sizeof(WCHAR);
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(buf), &size) ==
            ERROR_SUCCESS &&
        type == REG_SZ)
        value = corvix::FromWide(buf, size / sizeof(WCHAR));
    RegCloseKey(key);
    return value;
}

}  // namespace

int TInstaller::InitSecurity() {
    const std::u16string folder = AllUsers() + u"\\KWX Series Q";
    // The parent comes first, and if it fails "Library" is not attempted. Both folders must exist
    // already, because nothing here creates them.
    return SetFolderAccess(folder) && SetFolderAccess(folder + u"\\Library") ? 1 : 0;
}

int TInstaller::CreateLibraryFolder() {
    const std::u16string folder = AllUsers() + u"\\KWX Series Q Toolbox";
    std::error_code ec;
    // An existing folder stays as it is.
    fs::create_directory(corvix::MapWindowsPath(folder), ec);
    SetFolderAccess(folder);
    // create_directory makes a single level, so this depends on the parent created above. Only the
    // access result for "Library" is returned.
    fs::create_directory(corvix::MapWindowsPath(folder + u"\\Library"), ec);
    return SetFolderAccess(folder + u"\\Library");
}

int TInstaller::PreInstallInfFiles() {
    DWORD major = 0, minor = 0;
    // A version source set on the object takes precedence over the system's own answer.
    if (osVersion_) {
        std::tie(major, minor) = osVersion_();
    } else {
        OSVERSIONINFOW v{};
        v.dwOSVersionInfoSize = sizeof v;
        GetVersionExW(&v);
        major = v.dwMajorVersion;
        minor = v.dwMinorVersion;
    }
    // Versions 5.1 and 5.2 go on. Version 5.0 and those from 6.0 up have nothing to do here, which
    // counts as success.
    if (major != 5 || minor == 0)
        return 0;
    const std::u16string model =
        ProductSetting(u"OtherModelName", u"Tarsen KWX Series P Card Printer");
    const std::u16string inf = ProductSetting(u"OtherModelInf", u"KWXSP.inf");
    const std::u16string here = corvix::ToWindowsPath(fs::current_path());
    // The names come from settings: quotes in them would change the command line.
    if (model.find(u'"') != std::u16string::npos ||
        inf.find_first_of(u"\"\\/") != std::u16string::npos) {
        INSTALL_LOG(*this, u"Refused the model or INF name of the pre-installation");
        return -1;
    }
    const std::u16string program = corvix::SystemDirectory() + u"\\rundll32.exe";
    // Asks the printer UI to install a driver from an INF: /m is the model, /h and /v the target
    // system, /f the INF and /l the source folder. The string is not const because CreateProcessW
    // may write to the command line.
    std::u16string line = u"\"" + program + u"\" printui.dll,PrintUIEntry /ia /m \"" + model +
                          u"\" /h \"x64\" /v \"Windows XP\" /f \"" + here + u"\\" + inf +
                          u"\" /l \"" + here + u"\"";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                        nullptr, nullptr, &si, &pi))
        return -1;
    // Waits at most five minutes. After a timeout the exit code reads as "still active", which is
    // nonzero, so the result is -1 while the process keeps running.
    WaitForSingleObject(pi.hProcess, 300000);
    // Starts as a failure, so a query that fails is not taken for success.
    DWORD code = 1;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    return code == 0 ? 0 : -1;
}

}  // namespace corvix::install
