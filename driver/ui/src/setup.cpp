/*
 * Prepares a printer queue on first use and builds the default DEVMODE for it. ConvertDevMode
 * drives the work: it copies the queue's stored DEVMODE, and on first use also sets the queue's
 * security, records the reader's unit number, imports defaults from XML or falls back to built-in
 * ones, and folds in the printer's own information. The "Init" value under the settings key is the
 * state shared between calls. A default request that fails on the way returns before writing that
 * mark, so the next request runs the set-up again.
 */
#include "driverui/setup.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include "access/winsec.h"
#include "base/localmem.h"
#include "base/module.h"
#include "base/paths.h"
#include "base/winerror.h"
#include "driverui/printerinfo.h"
#include "driverui/uilog.h"
#include "printer/devmode.h"
#include "printer/printerdata.h"
#include "printer/readersearch.h"
#include "registry/winreg.h"
#include "spooler/winddiui.h"

namespace corvix::driverui {
namespace {

using corvix::printer::kDevModeSize;
using corvix::printer::kSettingsKey;
using corvix::printer::OpenPrinterAnyAccess;

using ImportFromXMLFn = int (*)(HANDLE, const WCHAR*, DEVMODEW*, const WCHAR*);

// Creator owner: read permissions on the queue, full control of its documents. Everyone:
// print and manage printer, which every user's printer-data requests and settings need.
// Administrators and power users: the queue's full rights and full control of what inherits.
constexpr const WCHAR* kQueueDacl =
    u"D:(A;CIIO;RC;;;CO)(A;OIIO;GA;;;CO)(A;;0x2000C;;;WD)(A;CIIO;GX;;;WD)"
    u"(A;;0xF000C;;;BA)(A;OICIIO;GA;;;BA)(A;;0xF000C;;;PU)(A;OICIIO;GA;;;PU)";

// DEVHTINFO: flags, pattern size, device dpi, then the colour information (30 LONGs).
constexpr std::int32_t kDefaultHalftone[33] = {
    5, 4, 0, 6400, 3300, 0,    3000,  6000,  0,     1500,  600,  0,    0,    0,    65534, 0,   0,
    0, 0, 0, 0,    3127, 3290, 10000, 10000, 10000, 10000, 2720, 1730, 1720, 1068, 320,   210,
};
// 33 values of 4 bytes each. ImportDefaults copies exactly this many bytes over two DEVMODE
// fields, so a changed entry count must not pass unnoticed.
static_assert(sizeof(kDefaultHalftone) == 132);

// Owns one printer handle and closes it at the end of the scope; a null handle is allowed. Copying
// is deleted because two owners would close the same handle twice.
struct Printer {
    HANDLE h = nullptr;
    Printer() = default;
    explicit Printer(HANDLE handle) : h(handle) {}
    ~Printer() { Close(); }
    void Close() {
        if (h)
            ClosePrinter(h);
        // Cleared so that the destructor does nothing after an explicit Close, as ConvertDevMode
        // relies on.
        h = nullptr;
    }
    Printer(const Printer&) = delete;
    Printer& operator=(const Printer&) = delete;
};

// Returns the printer information of the given level, or an empty vector on failure. The strings
// and the DEVMODE that the structure points to lie inside this same buffer, so the vector must
// outlive each pointer taken from it.
std::vector<BYTE> GetInfo(HANDLE h, DWORD level) {
    DWORD needed = 0;
    // This call is expected to fail; it only reports the size needed.
    GetPrinterW(h, level, nullptr, 0, &needed);
    if (needed == 0)
        return {};
    std::vector<BYTE> buf(needed);
    if (!GetPrinterW(h, level, buf.data(), needed, &needed))
        return {};
    return buf;
}

// Areas kept in printer data, never in the DEVMODE, and the stripe's fixed characters.
void ClearPrinterDataAreas(_tagCorvixDevMode& dm) {
    for (OverlaySettings* o : {&dm.OverlayFront, &dm.OverlayBack})
        o->Left = o->Top = o->Right = o->Bottom = 0;
    std::memset(dm.UvFront.AreaBlock, 0, 1600);
    std::memset(dm.UvBack.AreaBlock, 0, 1600);
    // Five characters without the terminator, so the byte after them is left as it is.
    std::memcpy(dm.MagData.MagStripeExtraction, "~=%;?", 5);
}

// True only if the library loads, exports ImportFromXML and that call returns 0. On false the
// caller writes the built-in defaults over the public fields.
bool ImportDefaults(HANDLE h, const WCHAR* name, _tagCorvixDevMode& dm) {
    const std::u16string folder = SpoolerDriverDirectory();
    const std::u16string library = folder + u"CorvixDDM.dll", xml = folder + u"CorvixDDM.xml";
    HMODULE ddm = LoadLibraryW(library.c_str());
    if (ddm == nullptr)
        return false;
    bool done = false;
    auto import = reinterpret_cast<ImportFromXMLFn>(GetProcAddress(ddm, "ImportFromXML"));
    if (import != nullptr) {
        done = import(h, name, &dm.dmPublic, xml.c_str()) == 0;
        // Copied after the import, so these tables replace whatever it put there. They are set
        // even when the import reports an error, since WriteBuiltInDefaults does not touch them.
        std::memcpy(&dm.DevHtInfoAdjusted, kDefaultHalftone, sizeof(kDefaultHalftone));
        std::memcpy(&dm.DevHtInfoDefault, kDefaultHalftone, sizeof(kDefaultHalftone));
    }
    FreeLibrary(ddm);
    return done;
}

}  // namespace

// Sets public fields only. The private part behind them keeps what the caller had there.
void WriteBuiltInDefaults(DEVMODEW& dm) {
    dm.dmSpecVersion = corvix::printer::kDevModeSpecVersion;
    dm.dmDriverVersion = corvix::printer::kDevModeDriverVersion;
    dm.dmSize = corvix::printer::kDevModePublicSize;
    dm.dmDriverExtra = corvix::printer::kDevModeDriverExtra;
    // The first 32 bytes of the form name (16 characters).
    std::fill_n(dm.dmFormName, 16, WCHAR{0});
    dm.dmOrientation = 2;
    dm.dmCopies = 1;
    // The driver's own bin and paper numbers: the standard 1 is not one of its bins.
    dm.dmDefaultSource = 257;
    dm.dmPaperSize = 258;
    dm.dmColor = 2;
    dm.dmScale = 100;
    dm.dmBitsPerPel = 24;
    dm.dmTTOption = 1;
    dm.dmCollate = 0;
    // Tells readers of the DEVMODE which public members count. In the Windows flags, 0x3 is
    // orientation plus paper size, 0x10 is scale and 0x40000 is bits per pixel. The form name flag
    // 0x10000 is not in the sum.
    dm.dmFields = 0x4EF13;
}

int InitSecurity(const WCHAR* printerName) {
    // Replacing the queue's access list needs the right to write it, which a plain open does not
    // ask for.
    PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ALL_ACCESS};
    HANDLE raw = nullptr;
    if (!OpenPrinterW(const_cast<LPWSTR>(printerName), &raw, &defaults)) {
        UiLog("InitSecurity: OpenPrinter() failed:%d", static_cast<int>(GetLastError()));
        return 0;
    }
    Printer h(raw);
    // Only tests that the security information can be read; the content is not used.
    if (GetInfo(h.h, 3).empty()) {
        UiLog("InitSecurity: GetPrinter() failed:%d", static_cast<int>(GetLastError()));
        return 0;
    }
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kQueueDacl, SDDL_REVISION_1, &sd,
                                                              nullptr)) {
        UiLog("InitSecurity: ConvertStringSecurityDescriptorToSecurityDescriptor() failed:%d",
              static_cast<int>(GetLastError()));
        return 0;
    }
    // The structure just points at the descriptor, which therefore has to stay allocated until
    // SetPrinterW returns.
    PRINTER_INFO_3 info{sd};
    const BOOL stored = SetPrinterW(h.h, 3, reinterpret_cast<LPBYTE>(&info), 0);
    if (stored)
        UiLog("InitSecurity: SetPrinter() success");
    else
        UiLog("InitSecurity: SetPrinter() failed:%d", static_cast<int>(GetLastError()));
    // The conversion allocated the descriptor and the caller must free it. This comes after the
    // logging, so the logged error is still that of SetPrinterW.
    LocalFree(sd);
    return stored ? 1 : 0;
}

// A queue that cannot be opened, or has no "Init" value, counts as not initialized, just like a
// stored 0.
int IsPrinterInitialized(const WCHAR* printerName) {
    Printer h(OpenPrinterAnyAccess(printerName));
    if (h.h == nullptr)
        return 0;
    DWORD value = 0, type = 0, got = 0;
    if (GetPrinterDataExW(h.h, const_cast<LPWSTR>(kSettingsKey), const_cast<LPWSTR>(u"Init"), &type,
                          reinterpret_cast<LPBYTE>(&value), sizeof(value), &got) != ERROR_SUCCESS)
        return 0;
    return value != 0;
}

void StoreReaderUnitNumber(const WCHAR* printerName, const WCHAR* port) {
    // Only ports with USB00 in their name go on: "USB001" passes, "LPT1:" returns here. The null
    // test must come first because a string view cannot be built from a null pointer.
    if (port == nullptr || std::u16string_view(port).find(u"USB00") == std::u16string_view::npos)
        return;
    corvix::printer::ReaderSearchOptions options;
    options.secondInterfaceClass = false;
    options.reportFailures = false;
    DWORD unit = static_cast<DWORD>(corvix::printer::DetectReaderUnitNumber(port, options));
    Printer h(OpenPrinterAnyAccess(printerName));
    if (h.h != nullptr)
        SetPrinterDataExW(h.h, const_cast<LPWSTR>(kSettingsKey), const_cast<LPWSTR>(u"ReaderSN"),
                          REG_DWORD, reinterpret_cast<LPBYTE>(&unit), sizeof(unit));
}

// Returns 1 when the mark was written or the queue belongs to a server, and 0 when the queue
// cannot be opened or the write fails. If the server name cannot be read, the queue is treated as
// local and marked.
int SetPrinterInitialized(const WCHAR* printerName) {
    Printer h(OpenPrinterAnyAccess(printerName));
    if (h.h == nullptr)
        return 0;
    if (printerName != nullptr && printerName[0] != 0) {
        Printer again(OpenPrinterAnyAccess(printerName));
        if (again.h != nullptr) {
            const std::vector<BYTE> info = GetInfo(again.h, 2);
            if (info.size() >= sizeof(PRINTER_INFO_2W)) {
                const auto* p2 = reinterpret_cast<const PRINTER_INFO_2W*>(info.data());
                if (p2->pServerName != nullptr && p2->pServerName[0] != 0)
                    return 1;  // a connection: the server's queue keeps its own mark
            }
        }
    }
    DWORD one = 1;
    return SetPrinterDataExW(h.h, const_cast<LPWSTR>(kSettingsKey), const_cast<LPWSTR>(u"Init"),
                             REG_DWORD, reinterpret_cast<LPBYTE>(&one),
                             sizeof(one)) == ERROR_SUCCESS;
}

BOOL ConvertDevMode(LPWSTR printerName, PDEVMODEW in, PDEVMODEW out, LONG* needed, DWORD mode) {
    (void)in;
    if (mode == CDM_DRIVER_DEFAULT) {
        if (needed == nullptr) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        // Lets the caller ask for the size: too small a buffer, or none, gets the needed size and
        // ERROR_INSUFFICIENT_BUFFER, and nothing is written to out.
        if (*needed < static_cast<LONG>(kDevModeSize) || out == nullptr) {
            *needed = static_cast<LONG>(kDevModeSize);
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return FALSE;
        }
        *needed = static_cast<LONG>(kDevModeSize);
        // The stored DEVMODE may be missing or shorter than the full size; whatever it does not
        // cover stays zero.
        std::memset(out, 0, kDevModeSize);
        auto& dm = *reinterpret_cast<_tagCorvixDevMode*>(out);
        HANDLE raw = nullptr;
        if (!OpenPrinterW(printerName, &raw, nullptr)) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        Printer h(raw);
        // Read once and kept, so security, reader number and import all act on the same answer.
        const bool firstUse = !IsPrinterInitialized(printerName);
        if (firstUse)
            InitSecurity(printerName);
        const std::vector<BYTE> info = GetInfo(h.h, 2);
        if (info.size() >= sizeof(PRINTER_INFO_2W)) {
            const auto* p2 = reinterpret_cast<const PRINTER_INFO_2W*>(info.data());
            const DEVMODEW* stored = p2->pDevMode;
            if (stored != nullptr) {
                const DWORD size = DWORD{stored->dmSize} + stored->dmDriverExtra;
                // A larger stored DEVMODE is skipped because it would run past the end of out. A
                // shorter one is copied, and the size fields are then set to the full structure,
                // whose remaining bytes are zero.
                if (size <= kDevModeSize) {
                    std::memcpy(out, stored, size);
                    out->dmDriverExtra = corvix::printer::kDevModeDriverExtra;
                    out->dmSize = corvix::printer::kDevModePublicSize;
                }
            }
        }
        if (firstUse && info.size() >= sizeof(PRINTER_INFO_2W))
            StoreReaderUnitNumber(printerName,
                                  reinterpret_cast<const PRINTER_INFO_2W*>(info.data())->pPortName);
        // Has to follow the copy above, which would otherwise bring the stored areas back.
        ClearPrinterDataAreas(dm);
        if (firstUse) {
            const bool imported = ImportDefaults(h.h, printerName, dm);
            h.Close();
            if (!imported)
                WriteBuiltInDefaults(dm.dmPublic);
            Printer again(OpenPrinterAnyAccess(printerName));
            // Returning here skips the mark below, so the whole first-use set-up is tried again on
            // the next request.
            if (again.h != nullptr && !ApplyPrinterInfoToDevMode(again.h, &dm))
                return FALSE;
        }
    }
    if (!IsPrinterInitialized(printerName))
        SetPrinterInitialized(printerName);
    // Steps such as the sizing call in GetInfo leave an error code behind even when all went well,
    // so it is cleared before reporting success.
    SetLastError(0);
    return TRUE;
}

}  // namespace corvix::driverui
