// setup-engine: the outside setup engine that drives the installer program, standing in for the
// one the installer is shipped with. It lays the product's folders and keys, runs
// CorvixInstall64.exe from the system folder with a copy of the media current, and checks what
// the program put in place.
//
//   setup-engine install --media DIR (--port network [--printer ADDR] [--location T]
//                                     [--comment T] | --port usb)
// Without --printer the network install asks for the printer in a dialog that lists the
// printers the installer library discovers.
//   setup-engine upgrade --media DIR --printer ADDR
//   setup-engine uninstall
//   setup-engine detect          prints 1 or 0; exits 0 when the system is installed, else 2
// A failed install exits 1 and names what is missing.
#include <arpa/inet.h>
#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "base/codepage.h"
#include "base/paths.h"
#include "base/process.h"
#include "base/wstr.h"
#include "dialog.h"
#include "kwxinstall/installer.h"
#include "kwxinstall/program.h"
#include "registry/winreg.h"
#include "spooler/winspool.h"

namespace fs = std::filesystem;
using corvix::install::kLanguageMonitor;
using corvix::install::kNetworkDriver;
using corvix::install::kPortMonitor;

namespace {

// Drives the installer program and judges the result by its own checks instead of the program's
// exit code. main fills an Options, Run picks the command, and Install settles the printer address
// before it writes anything. It then lays folders and registry values, runs the program through
// RunProgram, and asks the spooler and the INF folder what arrived. State passes between the
// engine and the program through the registry, the system folder and the current directory, so
// those must be ready before the program starts. Upgrade wraps an Install between the program's
// own save and restore steps.
constexpr const char16_t* kProductFolder = u"C:\\Program Files (x86)\\Tarsen\\KWX Series Q\\";
constexpr const char16_t* kProductKey = u"Software\\Tarsen\\KWX Series Q Card Printer";
// The text equals kProductKey; what sets the two apart is the KEY_WOW64_32KEY view passed along
// with this one, which lands it under Software\Wow6432Node.
constexpr const char16_t* kProductKey32 = u"Software\\Tarsen\\KWX Series Q Card Printer";
// A prefix ending in a backslash: the product code is appended to it, so an empty code would name
// the Uninstall key itself.
constexpr const char16_t* kUninstallKey =
    u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
constexpr const char16_t* kInfoFolder =
    u"C:\\Program Files (x86)\\Installshield Installation Information\\";

// Returns 1 so that a caller can report and leave in one statement, as in "return Fail(...)".
// PrinterAddress and RunProgram use it for the message alone.
int Fail(const std::string& message) {
    std::fprintf(stderr, "setup-engine: %s\n", message.c_str());
    return 1;
}

// Creates the key when it is absent. `view` is joined to the access mask: 0 for the default view,
// KEY_WOW64_32KEY for the 32-bit one. False covers both a key that cannot be opened for writing
// and a value that cannot be set.
bool SetString(REGSAM view, const std::u16string& key, const char16_t* name,
               const std::u16string& value) {
    HKEY k = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_WRITE | view, nullptr,
                        &k, nullptr) != ERROR_SUCCESS)
        return false;
    // The size is in bytes and includes the terminator: "Hall" has 4 characters, so (4 + 1) * 2 =
    // 10 bytes.
    const bool ok = RegSetValueExW(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                   static_cast<DWORD>((value.size() + 1) * 2)) == ERROR_SUCCESS;
    RegCloseKey(k);
    return ok;
}

// An absent key or value is no error here; the caller only needs the value gone.
void DeleteValue(const char16_t* key, const char16_t* name) {
    HKEY k = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key, 0, KEY_WRITE, &k) == ERROR_SUCCESS) {
        RegDeleteValueW(k, name);
        RegCloseKey(k);
    }
}

// Runs the program in the system folder with `args`, `folder` current; its exit code.
int RunProgram(const std::u16string& args, const fs::path& folder) {
    const std::u16string program = corvix::SystemDirectory() + u"\\CorvixInstall64.exe";
    // The path is quoted so that the program's first argument stays whole. The string is a local,
    // non-const one because CreateProcessW takes a writable command line.
    std::u16string line = u"\"" + program + u"\" " + args;
    const std::u16string current = corvix::ToWindowsPath(folder);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        current.c_str(), &si, &pi)) {
        Fail("cannot start CorvixInstall64.exe: error " + std::to_string(GetLastError()));
        // Nonzero and not 1, so upgrade counts a failed start as an unsuccessful step and detect
        // does not count it as installed.
        return -1;
    }
    // Waits without a time limit. Install relies on this: it deletes the media copy and the
    // address preset as soon as this method returns.
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    return static_cast<int>(code);
}

// The printer's address from the installer library of the media: `address` when the library's
// own check reaches it, else the one the user confirms in the dialog; empty on failure.
std::string PrinterAddress(const fs::path& media, const std::string& address) {
    // RTLD_NOW resolves the library's symbols at load, so an unresolved function shows up here
    // instead of in the middle of the dialog.
    void* library = ::dlopen((media / "x64" / "CorvixInstall.dll").c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        Fail(std::string("cannot load CorvixInstall.dll: ") + ::dlerror());
        return {};
    }
    std::string chosen;
    if (address.empty()) {
        chosen = setup_engine::AskPrinterAddress(library);
        if (chosen.empty())
            Fail("no printer address was chosen");
    } else {
        auto validate = reinterpret_cast<int (*)(std::uint32_t)>(::dlsym(library, "ValidateIP"));
        in_addr a{};
        if (validate && ::inet_pton(AF_INET, address.c_str(), &a) == 1 &&
            validate(ntohl(a.s_addr)) == 1)
            chosen = address;
        else
            Fail("printer " + address + " does not answer");
    }
    ::dlclose(library);
    // Still empty after any failure above, with the reason already printed; the caller stops on
    // empty and adds no message.
    return chosen;
}

// Uses the spooler's two-call pattern: the first call only reports the bytes needed, the second
// fills the buffer. The names are pointers held in the returned structures, so the comparison is
// done while the buffer is alive.
bool HasMonitor(const std::u16string& name) {
    DWORD need = 0, count = 0;
    EnumMonitorsW(nullptr, 1, nullptr, 0, &need, &count);
    // One byte more than needed, so that data() is a real pointer even when the first call reports
    // 0 bytes.
    std::vector<BYTE> buf(need + 1);
    if (!EnumMonitorsW(nullptr, 1, buf.data(), need, &need, &count))
        return false;
    const auto* m = reinterpret_cast<const MONITOR_INFO_1W*>(buf.data());
    for (DWORD i = 0; i < count; ++i)
        if (name == m[i].pName)
            return true;
    return false;
}

bool HasDriver(const std::u16string& name) {
    // A local copy because the API takes a writable environment string.
    std::u16string env = u"Windows x64";
    DWORD need = 0, count = 0;
    EnumPrinterDriversW(nullptr, env.data(), 1, nullptr, 0, &need, &count);
    std::vector<BYTE> buf(need + 1);
    if (!EnumPrinterDriversW(nullptr, env.data(), 1, buf.data(), need, &need, &count))
        return false;
    const auto* d = reinterpret_cast<const DRIVER_INFO_1W*>(buf.data());
    for (DWORD i = 0; i < count; ++i)
        if (name == d[i].pName)
            return true;
    return false;
}

// Looks at level 2, which carries the driver name, and accepts a local queue by its driver,
// whatever the queue itself is called.
bool HasNetworkQueue() {
    DWORD need = 0, count = 0;
    EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 2, nullptr, 0, &need, &count);
    std::vector<BYTE> buf(need + 1);
    if (!EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 2, buf.data(), need, &need, &count))
        return false;
    const auto* p = reinterpret_cast<const PRINTER_INFO_2W*>(buf.data());
    for (DWORD i = 0; i < count; ++i)
        if (std::u16string(p[i].pDriverName) == kNetworkDriver)
            return true;
    return false;
}

// Searches the contents of the INF folder's files, so the name under which the INF was stored does
// not matter. A folder that cannot be opened gives an empty iteration and therefore false, and a
// file that cannot be opened is skipped.
bool StoreHasSystemInf() {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(corvix::MapWindowsPath(u"C:\\Windows\\inf"), ec)) {
        std::FILE* f = std::fopen(e.path().c_str(), "rb");
        if (!f)
            continue;
        char line[4096];
        bool found = false;
        while (!found && std::fgets(line, sizeof line, f))
            found = std::strstr(line, "Tarsen KWX Series Q USB Card Printer") != nullptr;
        std::fclose(f);
        if (found)
            return true;
    }
    return false;
}

// Empty means "not given". An empty printer makes a network install open the dialog, but makes
// upgrade fail.
struct Options {
    std::string command, media, port, printer, location, comment;
};

int Install(const Options& o) {
    const fs::path media = fs::absolute(o.media);
    std::error_code ec;
    if (!fs::is_regular_file(media / "x64" / "CorvixInstall64.exe", ec))
        return Fail("no x64\\CorvixInstall64.exe in " + media.string());
    const bool usb = o.port == "usb";
    if (!usb && o.port != "network")
        return Fail("--port network or --port usb");
    std::string printer;
    // Comes before the first write, so a cancelled dialog or an unreachable printer leaves folders
    // and registry untouched. PrinterAddress has already printed why.
    if (!usb && (printer = PrinterAddress(media, o.printer)).empty())
        return 1;

    // The product's folders, the toolbox, and where it lies for the program.
    const fs::path product = corvix::MapWindowsPath(kProductFolder);
    fs::create_directories(product / "KWXToolBox", ec);
    if (fs::is_directory(media / "KWXToolBox", ec))
        fs::copy(media / "KWXToolBox", product / "KWXToolBox",
                 fs::copy_options::recursive | fs::copy_options::overwrite_existing, ec);
    // The first step whose failure stops the install; the folder and toolbox steps above leave
    // their errors in `ec` unread.
    if (!SetString(KEY_WOW64_32KEY, kProductKey32, u"KWXDir",
                   std::u16string(kProductFolder) + u"KWXToolBox\\"))
        return Fail("cannot write KWXDir (administrators only)");
    const fs::path shared = corvix::MapWindowsPath(u"C:\\ProgramData\\KWX Series Q");
    for (const char* sub : {"Library", "Config", "Firmware", "LUTs"})
        fs::create_directories(shared / sub, ec);
    // An empty code must stop here: the values below would otherwise go straight into the shared
    // Uninstall key, and the folder would be the common information folder.
    const std::u16string code = corvix::install::ProductCode();
    if (code.empty())
        return Fail("the product code setting is not a code");
    SetString(0, kUninstallKey + code, u"DisplayName", u"KWX Series Q Card Printer");
    SetString(0, kUninstallKey + code, u"InstallLocation", kProductFolder);
    fs::create_directories(corvix::MapWindowsPath(kInfoFolder + code), ec);

    // The preset lets the port be made without asking for an address, so it has to be there before
    // the program runs.
    if (!usb)
        SetString(0, kProductKey, u"IpAddress", corvix::Utf8ToUtf16(printer));
    // The program runs from the system folder with a copy of the media current (it deletes
    // the scrambled defaults file from there).
    fs::copy_file(media / "x64" / "CorvixInstall64.exe",
                  corvix::SystemFolder() / "CorvixInstall64.exe",
                  fs::copy_options::overwrite_existing, ec);
    if (ec)
        return Fail("cannot place the program: " + ec.message());
    // The process id keeps engines running at the same time apart, for example setup-4321. A
    // leftover folder of that name is removed first so that no old files mix with this media.
    const fs::path copy =
        corvix::MapWindowsPath(u"C:\\Windows\\Temp") / ("setup-" + std::to_string(::getpid()));
    fs::remove_all(copy, ec);
    fs::copy(media, copy, fs::copy_options::recursive, ec);
    if (ec)
        return Fail("cannot copy the media: " + ec.message());
    std::u16string args = usb ? u"/Install USB" : u"/Install Network";
    // Location and comment are told apart by position, so when either is given both are passed,
    // location first.
    if (!usb && (!o.location.empty() || !o.comment.empty()))
        args += u" " + corvix::QuoteArgument(corvix::Utf8ToUtf16(o.location)) + u" " +
                corvix::QuoteArgument(corvix::Utf8ToUtf16(o.comment));
    // The exit code is not used; the checks below decide whether the install succeeded.
    RunProgram(args, copy);
    fs::remove_all(copy, ec);
    if (!usb)
        DeleteValue(kProductKey, u"IpAddress");  // a later port asks again

    // Both ports need the two monitors. Network adds the driver and a queue using it, while USB
    // needs only the INF in the store, as no queue is expected yet.
    std::vector<std::string> missing;
    if (!HasMonitor(kLanguageMonitor))
        missing.push_back("the language monitor");
    if (!HasMonitor(kPortMonitor))
        missing.push_back("the network port monitor");
    if (!usb && !HasDriver(kNetworkDriver))
        missing.push_back("the network driver");
    if (!usb && !HasNetworkQueue())
        missing.push_back("the network queue");
    if (usb && !StoreHasSystemInf())
        missing.push_back("KWXSQ.inf in the INF store");
    if (!missing.empty()) {
        // Each name is added as " name," and the last comma is dropped, giving "installed without
        // the network driver, the network queue". What was installed stays in place.
        std::string text = "installed without";
        for (const std::string& m : missing)
            text += " " + m + ",";
        text.pop_back();
        return Fail(text);
    }
    std::printf("setup-engine: installed (%s)\n", usb ? "usb" : printer.c_str());
    return 0;
}

// The program must run before its file is removed, since it does its part of the removal itself.
// Absent files and keys are passed over, so a repeated uninstall also returns 0.
int Uninstall() {
    std::error_code ec;
    const fs::path system = corvix::SystemFolder();
    if (fs::exists(system / "CorvixInstall64.exe", ec))
        RunProgram(u"/Uninstall", system);
    fs::remove(system / "CorvixInstall64.exe", ec);
    fs::remove_all(corvix::MapWindowsPath(kProductFolder), ec);
    // The folders above go when nothing else is in them.
    for (const char16_t* folder :
         {u"C:\\Program Files (x86)\\Tarsen",
          u"C:\\Program Files (x86)\\Installshield Installation Information",
          u"C:\\Program Files (x86)"})
        fs::remove(corvix::MapWindowsPath(folder), ec);
    // Takes the 32-bit view's product key with KWXDir in it. It precedes the loop below, which can
    // drop Wow6432Node only once this subtree is gone.
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"Software\\Wow6432Node\\Tarsen");
    // The maker's key and the 32-bit view's go when nothing else is in them.
    for (const char16_t* key : {u"Software\\Tarsen", u"Software\\Wow6432Node"}) {
        HKEY k = nullptr;
        // Starting at 1 makes a failed query look like a key in use, so the key is kept.
        DWORD subKeys = 1, values = 1;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key, 0, KEY_READ, &k) != ERROR_SUCCESS)
            continue;
        RegQueryInfoKeyW(k, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, &values, nullptr,
                         nullptr, nullptr, nullptr);
        RegCloseKey(k);
        if (subKeys == 0 && values == 0)
            RegDeleteKeyW(HKEY_LOCAL_MACHINE, key);
    }
    std::printf("setup-engine: uninstalled\n");
    return 0;
}

int Run(const Options& o) {
    if (o.command == "install")
        return Install(o);
    if (o.command == "uninstall")
        return Uninstall();
    if (o.command == "detect") {
        const fs::path system = corvix::SystemFolder();
        // With no program in the system folder the answer is 0 and nothing is started.
        const int found =
            fs::exists(system / "CorvixInstall64.exe") ? RunProgram(u"/Detect", system) : 0;
        std::printf("%d\n", found);
        return found == 1 ? 0 : 2;
    }
    if (o.command == "upgrade") {
        if (o.printer.empty())
            return Fail("upgrade needs --printer ADDR");
        const fs::path system = corvix::SystemFolder();
        // Must run while the old queues still exist, because the uninstall step follows. A failure
        // only warns, and the upgrade goes on.
        if (RunProgram(u"/PreUpgrade", system) != 0)
            std::fprintf(stderr, "setup-engine: some queues' settings were not saved\n");
        // Runs the program's removal only, not Uninstall() above, so the program file stays in the
        // system folder, as do the product folders, until Install overwrites them.
        RunProgram(u"/Uninstall", system);
        Options install = o;
        // Upgrade handles network installs only, so a --port given on the command line is
        // overridden.
        install.port = "network";
        const int rc = Install(install);
        // Runs even when Install failed, so saved settings get their chance to return; the exit
        // code remains Install's.
        if (RunProgram(u"/PostUpgrade", system) != 0)
            std::fprintf(stderr, "setup-engine: some queues' settings were not restored\n");
        return rc;
    }
    return Fail("unknown command " + o.command);
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (argc < 2) {
        std::fprintf(stderr,
                     "usage: setup-engine install --media DIR (--port network [--printer ADDR] "
                     "[--location T] [--comment T] | --port usb)\n"
                     "       setup-engine upgrade --media DIR --printer ADDR\n"
                     "       setup-engine uninstall\n       setup-engine detect\n");
        return 2;
    }
    o.command = argv[1];
    // Maps each option to the field it fills. The pointers refer into `o`, which lives as long as
    // the map.
    std::map<std::string, std::string*> options{{"--media", &o.media},
                                                {"--port", &o.port},
                                                {"--printer", &o.printer},
                                                {"--location", &o.location},
                                                {"--comment", &o.comment}};
    // Options come in pairs, so a name in last place has no value and is refused. A repeated
    // option keeps its last value.
    for (int i = 2; i < argc; ++i) {
        auto it = options.find(argv[i]);
        if (it == options.end() || i + 1 >= argc)
            return Fail(std::string("unknown or incomplete option ") + argv[i]);
        *it->second = argv[++i];
    }
    if ((o.command == "install" || o.command == "upgrade") && o.media.empty())
        return Fail("--media DIR is needed");
    return Run(o);
}
