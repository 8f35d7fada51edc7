// The driver's user interface in the caller's process: DocumentPropertiesW and
// AdvancedDocumentPropertiesW (DrvDocumentPropertySheets, without a sheet or inside the
// property-sheet host, which is looked up at run time so that this library needs no window
// system), and DeviceCapabilitiesW (DrvDeviceCapabilities).
#include "driverui.h"

#include <vector>

#include "base/paths.h"
#include "spooler/winddiui.h"

namespace corvix::spooler {

DriverUiLibrary::DriverUiLibrary(HANDLE printer) {
    DWORD need = 0;
    GetPrinterDriverW(printer, nullptr, 2, nullptr, 0, &need);
    if (need == 0) {
        error_ = GetLastError() ? GetLastError() : ERROR_INVALID_HANDLE;
        return;
    }
    std::vector<BYTE> buf(need);
    if (!GetPrinterDriverW(printer, nullptr, 2, buf.data(), need, &need)) {
        error_ = GetLastError();
        return;
    }
    auto* d = reinterpret_cast<DRIVER_INFO_2W*>(buf.data());
    if (d->pConfigFile == nullptr || *d->pConfigFile == 0) {
        error_ = ERROR_FILE_NOT_FOUND;
        return;
    }
    module_ = LoadLibraryW(d->pConfigFile);
    if (module_ == nullptr)
        error_ = GetLastError() ? GetLastError() : ERROR_MOD_NOT_FOUND;
}

DriverUiLibrary::~DriverUiLibrary() {
    if (module_)
        FreeLibrary(module_);
}

namespace {

// The property-sheet host of the window layer, if this installation has one.
PFN_CommonPropertySheetUIW SheetHost(HMODULE* module) {
    *module = LoadLibraryW((corvix::SystemDirectory() + u"\\compstui.dll").c_str());
    if (*module == nullptr)
        return nullptr;
    return reinterpret_cast<PFN_CommonPropertySheetUIW>(
        GetProcAddress(*module, "CommonPropertySheetUIW"));
}

LONG Properties(HWND hWnd, HANDLE hPrinter, LPWSTR pDeviceName, PDEVMODEW pDevModeOutput,
                PDEVMODEW pDevModeInput, DWORD fMode) {
    DriverUiLibrary ui(hPrinter);
    if (ui.module() == nullptr) {
        SetLastError(ui.error());
        return -1;
    }
    auto sheets = ui.Entry<PFN_DrvDocumentPropertySheets>("DrvDocumentPropertySheets");
    if (sheets == nullptr) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return -1;
    }
    try {
        DOCUMENTPROPERTYHEADER dph{};
        dph.cbSize = sizeof dph;
        dph.hPrinter = hPrinter;
        dph.pszPrinterName = pDeviceName;
        dph.pdmIn = pDevModeInput;
        // The driver's own size first: it is the size of the caller's buffer too.
        LONG size = sheets(nullptr, reinterpret_cast<LPARAM>(&dph));
        if (size <= 0)
            return -1;
        if (dph.cbOut == 0)
            dph.cbOut = static_cast<DWORD>(size);
        if (fMode == 0 || (pDevModeOutput == nullptr && !(fMode & DM_IN_PROMPT)))
            return static_cast<LONG>(dph.cbOut);
        dph.pdmOut = pDevModeOutput;
        dph.fMode = fMode;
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
        DWORD result = 0;
        LONG r = host(hWnd, sheets, reinterpret_cast<LPARAM>(&dph), &result);
        FreeLibrary(hostModule);
        if (r < 0)
            return -1;
        return result == static_cast<DWORD>(CPSUI_OK) ? 1 : 2;
    } catch (...) {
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

LONG AdvancedDocumentPropertiesW(HWND hWnd, HANDLE hPrinter, LPWSTR pDeviceName,
                                 PDEVMODEW pDevModeOutput, PDEVMODEW pDevModeInput) {
    if (pDevModeOutput == nullptr) {
        LONG size = Properties(hWnd, hPrinter, pDeviceName, nullptr, nullptr, 0);
        return size > 0 ? size : 0;
    }
    DWORD mode = DM_IN_PROMPT | DM_OUT_BUFFER | (pDevModeInput ? DM_IN_BUFFER : 0);
    return Properties(hWnd, hPrinter, pDeviceName, pDevModeOutput, pDevModeInput, mode) == 1 ? 1
                                                                                             : 0;
}

int DeviceCapabilitiesW(LPCWSTR pDevice, LPCWSTR pPort, WORD fwCapability, LPWSTR pOutput,
                        const DEVMODEW* pDevMode) {
    (void)pPort;
    if (pDevice == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    std::u16string name(pDevice);
    HANDLE h = nullptr;
    if (!OpenPrinterW(name.data(), &h, nullptr))
        return -1;
    int result = -1;
    {
        DriverUiLibrary ui(h);
        auto caps = ui.Entry<PFN_DrvDeviceCapabilities>("DrvDeviceCapabilities");
        if (caps == nullptr) {
            SetLastError(ui.module() ? ERROR_PROC_NOT_FOUND : ui.error());
        } else {
            try {
                result = static_cast<int>(
                    caps(h, name.data(), fwCapability, pOutput, const_cast<PDEVMODEW>(pDevMode)));
            } catch (...) {
                SetLastError(ERROR_CAN_NOT_COMPLETE);
                result = -1;
            }
        }
    }
    ClosePrinter(h);
    return result;
}

}  // extern "C"
