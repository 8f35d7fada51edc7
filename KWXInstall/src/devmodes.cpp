// Queue settings across an upgrade: each system queue's three DEVMODEs go to settings files in
// the Windows temporary folder before the old driver goes and come back after the new one is in.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "base/module.h"
#include "base/paths.h"
#include "base/sysinfo.h"
#include "base/winerror.h"
#include "base/wstr.h"
#include "kwxinstall/installer.h"
#include "printer/devmode.h"
#include "queues.h"
#include "registry/winreg.h"
#include "settings/corvixddm.h"
#include "ui/winuser.h"

namespace corvix::install {
namespace {

// Bytes in the one buffer that SetupHelper reuses for all three levels; it must hold a DEVMODE
// together with the driver's private data behind it.
constexpr DWORD kImportBuffer = 65536;

// Owns the raw bytes of printer levels 2, 8 and 9. The accessors only reinterpret those bytes, so
// call them after ReadLevels has returned true and keep the vectors unresized while a result is in
// use.
struct Levels {
    std::vector<BYTE> pi2, pi8, pi9;
    PRINTER_INFO_2W* Info2() { return reinterpret_cast<PRINTER_INFO_2W*>(pi2.data()); }
    PRINTER_INFO_8W* Info8() { return reinterpret_cast<PRINTER_INFO_8W*>(pi8.data()); }
    PRINTER_INFO_9W* Info9() { return reinterpret_cast<PRINTER_INFO_9W*>(pi9.data()); }
};

// True only when all three levels were read. The pDevMode inside a level can still be null, which
// the callers test for 8 and 9.
bool ReadLevels(HANDLE printer, Levels* out) {
    out->pi2 = GetPrinterLevel(printer, 2);
    if (out->pi2.empty())
        return false;
    out->pi8 = GetPrinterLevel(printer, 8);
    out->pi9 = GetPrinterLevel(printer, 9);
    return !out->pi8.empty() && !out->pi9.empty();
}

// Keeps the settings DLL loaded for the object's lifetime. A pointer from Get dies with the
// object, so both callers run their exports or imports inside its scope. Copying is barred because
// two owners would free one module twice.
class SettingsLibrary {
public:
    explicit SettingsLibrary(const std::u16string& folder) {
        // The name is appended as is, so the folder must already end in a backslash.
        const std::u16string path = folder + u"CorvixDDM.dll";
        module_ = LoadLibraryW(path.c_str());
    }
    ~SettingsLibrary() {
        if (module_)
            FreeLibrary(module_);
    }
    SettingsLibrary(const SettingsLibrary&) = delete;
    SettingsLibrary& operator=(const SettingsLibrary&) = delete;
    template <class Fn>
    Fn Get(const char* name) const {
        // Null both when the DLL did not load and when it lacks the export, so one test by the
        // caller covers the two cases.
        return module_ ? reinterpret_cast<Fn>(GetProcAddress(module_, name)) : nullptr;
    }

private:
    HMODULE module_ = nullptr;
};

// A file the saving made: a regular file of this process's account, not a link. Anything else
// at the name in the shared folder counts as missing.
bool IsOwnFile(const std::u16string& path) {
    const std::filesystem::path native = MapWindowsPath(path);
    // lstat describes the name itself; stat would follow a link and report its target as a regular
    // file.
    struct stat st {};
    return !native.empty() && ::lstat(native.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           st.st_uid == ::geteuid();
}

// What lies at the name before an export writes it, link or not, goes first.
void ClearName(const std::u16string& path) {
    const std::filesystem::path native = MapWindowsPath(path);
    if (!native.empty())
        ::unlink(native.c_str());
}

}  // namespace

// Writes one settings file per level that has a DEVMODE, for SetupHelper to read back under the
// same three names.
int TInstaller::SaveQueue(const std::u16string& queue) {
    const std::u16string files[3] = {TempFileOf(queue, u"_2.xml"), TempFileOf(queue, u"_8.xml"),
                                     TempFileOf(queue, u"_9.xml")};
    // The three names differ only in their suffix, so the first one answers for all.
    if (files[0].empty()) {
        INSTALL_LOG(*this, u"Queue name %s cannot name a temporary file", queue.c_str());
        return -1;
    }
    HANDLE printer = OpenQueue(queue);
    if (printer == nullptr)
        return -1;
    // Stays -1 unless an export is tried; each try overwrites it, so the caller gets the outcome
    // of the last one.
    int result = -1;
    Levels levels;
    if (ReadLevels(printer, &levels)) {
        SettingsLibrary library(build_.settingsFolder);
        auto exportFn = library.Get<ExportToXMLFn>("ExportToXML");
        if (exportFn) {
            auto exportTo = [&](const DEVMODEW* dm, const std::u16string& file) {
                // Clearing first makes the export create a fresh file owned by this account, which
                // IsOwnFile demands at restore time. A null level 2 DEVMODE still clears the old
                // file, then yields -1.
                ClearName(file);
                result = dm ? exportFn(printer, queue.c_str(), dm, file.c_str()) : -1;
            };
            exportTo(levels.Info2()->pDevMode, files[0]);
            if (levels.Info8()->pDevMode)
                exportTo(levels.Info8()->pDevMode, files[1]);
            if (levels.Info9()->pDevMode)
                exportTo(levels.Info9()->pDevMode, files[2]);
        }
    }
    ClosePrinter(printer);
    return result;
}

// One queue's failure turns the result to -1 but does not stop the loop; with no matching queue
// the result is 0.
int TInstaller::SaveDevmodeForPrinters() {
    int result = 0;
    for (const QueueEntry& q : EnumQueues(PRINTER_ENUM_LOCAL)) {
        if (IsSystemDriver(q.driver.c_str()) && SaveQueue(q.name) != 0)
            result = -1;
    }
    return result;
}

// Imports each saved file into a shared buffer, stores it in the queue with SetPrinterW, then
// deletes the files. The result reflects imports only: a failed SetPrinterW just goes to the debug
// output.
int TInstaller::SetupHelper(const std::u16string& queue) {
    const std::u16string files[3] = {TempFileOf(queue, u"_2.xml"), TempFileOf(queue, u"_8.xml"),
                                     TempFileOf(queue, u"_9.xml")};
    if (files[0].empty())
        return -1;
    HANDLE printer = OpenQueue(queue);
    if (printer == nullptr)
        return -1;
    Levels levels;
    if (!ReadLevels(printer, &levels)) {
        ClosePrinter(printer);
        return -1;
    }
    int result = -1;
    {
        SettingsLibrary library(build_.settingsFolder);
        auto importFn = library.Get<ImportFromXMLFn>("ImportFromXML");
        if (importFn) {
            std::vector<BYTE> buffer(kImportBuffer);
            auto* dm = reinterpret_cast<DEVMODEW*>(buffer.data());
            auto importFrom = [&](const std::u16string& file) {
                // Zeroed before each import so that no bytes of the previous level's DEVMODE
                // remain behind a shorter one.
                std::fill(buffer.begin(), buffer.end(), 0);
                result = IsOwnFile(file) ? importFn(printer, queue.c_str(), dm, file.c_str()) : -1;
                return result == 0;
            };
            auto stored = [&](BOOL ok, const char* failure) {
                if (ok) {
                    if (broadcast_)
                        broadcast_(queue);  // its outcome is not used
                } else {
                    OutputDebugStringA(failure);
                }
            };
            if (importFrom(files[0])) {
                // Level 2 describes the whole queue, so the structure read earlier is sent back
                // with only its DEVMODE replaced. The null security descriptor leaves the queue's
                // permissions as they are.
                levels.Info2()->pDevMode = dm;
                levels.Info2()->pSecurityDescriptor = nullptr;
                stored(SetPrinterW(printer, 2, levels.pi2.data(), 0),
                       "SetupHelper: Restoredevmodeforprinter6 pi2 failure\n");
            }
            // A queue made again by an upgrade has no per-user DEVMODE yet: a level saved
            // before comes back all the same.
            if ((levels.Info8()->pDevMode || IsOwnFile(files[1])) && importFrom(files[1])) {
                // Levels 8 and 9 hold nothing but the DEVMODE pointer, so a new structure does
                // instead of the one read.
                PRINTER_INFO_8W pi8{dm};
                stored(SetPrinterW(printer, 8, reinterpret_cast<LPBYTE>(&pi8), 0),
                       "SetupHelper: Restoredevmodeforprinter6 pi8 failure\n");
            }
            // With neither a present DEVMODE nor a saved file the level is skipped, and result
            // stays as the earlier levels left it.
            if ((levels.Info9()->pDevMode || IsOwnFile(files[2])) && importFrom(files[2])) {
                PRINTER_INFO_9W pi9{dm};
                stored(SetPrinterW(printer, 9, reinterpret_cast<LPBYTE>(&pi9), 0),
                       "SetupHelper: Restoredevmodeforprinter6 pi9 failure\n");
            }
            // Runs whether or not the imports succeeded, but not when the DLL or its import
            // function was unavailable; then the files stay.
            for (const std::u16string& f : files) {
                const std::filesystem::path native = MapWindowsPath(f);
                if (!native.empty())
                    ::unlink(native.c_str());
            }
        }
    }
    // Reached after a failed import too; only the early returns above skip this reset.
    DWORD zero = 0;
    SetPrinterDataExW(printer, u"CORVIX_SETTING", u"CfgChange", REG_DWORD,
                      reinterpret_cast<LPBYTE>(&zero), sizeof zero);
    ClosePrinter(printer);
    return result;
}

int TInstaller::RestoreDevmodeForPrinters() {
    int result = 0;
    for (const QueueEntry& q : EnumQueues(PRINTER_ENUM_LOCAL)) {
        if (IsSystemDriver(q.driver.c_str()) && SetupHelper(q.name) != 0)
            result = -1;
    }
    return result;
}

// Repairs queues in place without settings files. A queue that cannot be opened is passed over,
// and the result is 0 regardless.
int TInstaller::UpgradeDevmodeForPrinters() {
    for (const QueueEntry& q : EnumQueues(PRINTER_ENUM_LOCAL)) {
        if (!IsSystemDriver(q.driver.c_str()))
            continue;
        if (HANDLE printer = OpenQueue(q.name)) {
            corvix::printer::RepairPrinterDevModes(printer);
            ClosePrinter(printer);
        }
    }
    return 0;
}

void TInstaller::BroadcastDevModeChange(const std::u16string& queue) {
    // The call is synchronous, so the queue name need only live until it returns. The 15000 ms
    // limit applies per window, so several hung windows can add up.
    SendMessageTimeoutW(HWND_BROADCAST, WM_DEVMODECHANGE, 0,
                        reinterpret_cast<LPARAM>(queue.c_str()), SMTO_NORMAL, 15000, nullptr);
}

}  // namespace corvix::install
