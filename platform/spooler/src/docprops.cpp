// The driver's user interface in the caller's process: DocumentPropertiesW and
// AdvancedDocumentPropertiesW (DrvDocumentPropertySheets, without a sheet or inside the
// property-sheet host, which is looked up at run time so that this library needs no window
// system), and DeviceCapabilitiesW (DrvDeviceCapabilities).
#include <dlfcn.h>

#include <memory>
#include <vector>

#include "base/module.h"
#include "base/paths.h"
#include "spooler/driverui.h"
#include "spooler/winddiui.h"

namespace corvix::spooler {

namespace {

// Calls the driver's own interface functions in this process, looking each up by name in the
// library that DriverUi::Load finds for a printer handle. The two document entry points share
// Properties, which first asks the driver for its size and then has it do the work, directly or
// through the host that SheetHost finds. PrinterProperties takes the host route with the device
// sheets, while DeviceCapabilitiesW opens and closes a printer handle of its own. Exceptions from
// these driver calls become a last error and a failure result.
constexpr DWORD kSheetOk = 1;  // the host's CPSUI_OK

// The property-sheet host: the window layer's in a program that shows windows (this library
// never links a window system), else "compstui.dll" of the system folder.
PFN_CommonPropertySheetUIW SheetHost(HMODULE* module) {
    *module = nullptr;
    // A symbol already loaded in the process wins, and module then stays null so that the caller
    // has nothing to free.
    if (void* own = ::dlsym(RTLD_DEFAULT, "CommonPropertySheetUIW"))
        return reinterpret_cast<PFN_CommonPropertySheetUIW>(own);
    *module = LoadLibraryW((corvix::SystemDirectory() + u"\\compstui.dll").c_str());
    if (*module == nullptr)
        return nullptr;
    // This can be null while module is set, which is why callers free the module even when they
    // get no host.
    return reinterpret_cast<PFN_CommonPropertySheetUIW>(
        GetProcAddress(*module, "CommonPropertySheetUIW"));
}

// Returns the buffer size in bytes when asked for it, otherwise 1 for success, 2 when the sheets
// were closed without OK, and -1 for failure.
LONG Properties(HWND hWnd, HANDLE hPrinter, LPWSTR pDeviceName, PDEVMODEW pDevModeOutput,
                PDEVMODEW pDevModeInput, DWORD fMode) {
    auto ui = DriverUi::Load(hPrinter);
    if (ui == nullptr)
        return -1;
    auto sheets =
        reinterpret_cast<PFN_DrvDocumentPropertySheets>(ui->Proc("DrvDocumentPropertySheets"));
    if (sheets == nullptr) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return -1;
    }
    try {
        // With pdmOut null and fMode 0 from this initialisation, the first driver call only
        // reports a size.
        DOCUMENTPROPERTYHEADER dph{};
        dph.cbSize = sizeof dph;
        dph.hPrinter = hPrinter;
        dph.pszPrinterName = pDeviceName;
        dph.pdmIn = pDevModeInput;
        // The driver's own size first: it is the size of the caller's buffer too.
        LONG size = sheets(nullptr, reinterpret_cast<LPARAM>(&dph));
        if (size <= 0)
            return -1;
        // A driver may give its size only as the return value; the header field, when set, takes
        // precedence.
        if (dph.cbOut == 0)
            dph.cbOut = static_cast<DWORD>(size);
        // Without a prompt there is nothing to do but fill the output, so a missing output buffer
        // is also a size query, even with DM_OUT_BUFFER set.
        if (fMode == 0 || (pDevModeOutput == nullptr && !(fMode & DM_IN_PROMPT)))
            return static_cast<LONG>(dph.cbOut);
        dph.pdmOut = pDevModeOutput;
        dph.fMode = fMode;
        // A prompt without an output buffer is allowed, but the driver must not be told to write
        // through the null pointer.
        if (pDevModeOutput == nullptr)
            dph.fMode &= ~DM_OUT_BUFFER;
        if (!(fMode & DM_IN_PROMPT)) {
            LONG r = sheets(nullptr, reinterpret_cast<LPARAM>(&dph));
            return r > 0 ? 1 : -1;
        }
        HMODULE hostModule = nullptr;
        PFN_CommonPropertySheetUIW host = SheetHost(&hostModule);
        if (host == nullptr) {
            if (hostModule)
                FreeLibrary(hostModule);
            SetLastError(ERROR_NOT_SUPPORTED);
            return -1;
        }
        // Starting at 0 means that a host which leaves the result unset counts as not OK.
        DWORD result = 0;
        LONG r = host(hWnd, sheets, reinterpret_cast<LPARAM>(&dph), &result);
        if (hostModule)
            FreeLibrary(hostModule);
        if (r < 0)
            return -1;
        return result == kSheetOk ? 1 : 2;
    } catch (...) {
        // The callers come in through C functions, which must not see a C++ exception.
        SetLastError(ERROR_CAN_NOT_COMPLETE);
        return -1;
    }
}

}  // namespace
}  // namespace corvix::spooler

using namespace corvix::spooler;

extern "C" {

LONG DocumentPropertiesW(HWND hWnd, HANDLE hPrinter, LPWSTR pDeviceName, PDEVMODEW pDevModeOutput,
                         PDEVMODEW pDevModeInput, DWORD fMode) {
    return Properties(hWnd, hPrinter, pDeviceName, pDevModeOutput, pDevModeInput, fMode);
}

// Folds the results of Properties into two: only 1 gives 1, so both cancel (2) and failure (-1)
// come back as 0.
LONG AdvancedDocumentPropertiesW(HWND hWnd, HANDLE hPrinter, LPWSTR pDeviceName,
                                 PDEVMODEW pDevModeOutput, PDEVMODEW pDevModeInput) {
    if (pDevModeOutput == nullptr) {
        LONG size = Properties(hWnd, hPrinter, pDeviceName, nullptr, nullptr, 0);
        return size > 0 ? size : 0;
    }
    // DM_IN_BUFFER is set only when there is an input structure for the driver to read.
    DWORD mode = DM_IN_PROMPT | DM_OUT_BUFFER | (pDevModeInput ? DM_IN_BUFFER : 0);
    return Properties(hWnd, hPrinter, pDeviceName, pDevModeOutput, pDevModeInput, mode) == 1 ? 1
                                                                                             : 0;
}

BOOL PrinterProperties(HWND hWnd, HANDLE hPrinter) {
    auto ui = DriverUi::Load(hPrinter);
    if (ui == nullptr)
        return FALSE;
    auto sheets =
        reinterpret_cast<PFN_DrvDocumentPropertySheets>(ui->Proc("DrvDevicePropertySheets"));
    if (sheets == nullptr) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return FALSE;
    }
    std::vector<BYTE> info(1024);
    DWORD needed = 0;
    std::u16string name;
    // Level 4 is asked for its printer name only. If the call fails the name stays empty and the
    // sheets are still shown.
    if (GetPrinterW(hPrinter, 4, info.data(), static_cast<DWORD>(info.size()), &needed)) {
        auto* p4 = reinterpret_cast<PRINTER_INFO_4W*>(info.data());
        if (p4->pPrinterName)
            name = p4->pPrinterName;
    }
    DEVICEPROPERTYHEADER dph{};
    dph.cbSize = sizeof dph;
    dph.hPrinter = hPrinter;
    // The header keeps a bare pointer into name, so name must stay alive and unchanged until the
    // host returns.
    dph.pszPrinterName = name.data();
    HMODULE hostModule = nullptr;
    PFN_CommonPropertySheetUIW host = SheetHost(&hostModule);
    if (host == nullptr) {
        if (hostModule)
            FreeLibrary(hostModule);
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    DWORD result = 0;
    // Stays -1 if the host or driver throws, which gives FALSE below after the host module has
    // been freed.
    LONG r = -1;
    try {
        r = host(hWnd, sheets, reinterpret_cast<LPARAM>(&dph), &result);
    } catch (...) {
        SetLastError(ERROR_CAN_NOT_COMPLETE);
    }
    if (hostModule)
        FreeLibrary(hostModule);
    return r > 0 ? TRUE : FALSE;
}

// Returns the driver's own answer, or -1 when the printer cannot be opened or its driver cannot be
// asked.
int DeviceCapabilitiesW(LPCWSTR pDevice, LPCWSTR pPort, WORD fwCapability, LPWSTR pOutput,
                        const DEVMODEW* pDevMode) {
    (void)pPort;
    if (pDevice == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    // A writable copy, because both OpenPrinterW and the driver take the name as a non-const
    // pointer.
    std::u16string name(pDevice);
    HANDLE h = nullptr;
    if (!OpenPrinterW(name.data(), &h, nullptr))
        return -1;
    int result = -1;
    {
        auto ui = DriverUi::Load(h);
        auto caps =
            ui ? reinterpret_cast<PFN_DrvDeviceCapabilities>(ui->Proc("DrvDeviceCapabilities"))
               : nullptr;
        // Sets the error only when the library loaded but lacks the function; when Load itself
        // failed, the last error is left alone.
        if (ui && caps == nullptr) {
            SetLastError(ERROR_PROC_NOT_FOUND);
        } else if (caps) {
            try {
                result = static_cast<int>(
                    caps(h, name.data(), fwCapability, pOutput, const_cast<PDEVMODEW>(pDevMode)));
            } catch (...) {
                SetLastError(ERROR_CAN_NOT_COMPLETE);
                result = -1;
            }
        }
    }
    // The block above has ended, so ui is destroyed before the handle it was loaded for is closed.
    ClosePrinter(h);
    return result;
}

}  // extern "C"
