// CorvixUI.dll: the driver's user-interface library, loaded by the spooler and by every
// process that asks about the printer or starts a document on it.
#include "driverui/devcaps.h"
#include "driverui/docevent.h"
#include "driverui/module.h"
#include "driverui/setup.h"
#include "driverui/sheets.h"
#include "spooler/driverui.h"
#include "spooler/winddiui.h"

#define CORVIX_EXPORT extern "C" __attribute__((visibility("default")))

using corvix::driverui::EnsureAttached;

CORVIX_EXPORT DWORD DrvDeviceCapabilities(HANDLE hPrinter, PWSTR pDeviceName, WORD iDevCap,
                                          void* pvOutput, PDEVMODEW pDevMode) {
    (void)hPrinter;
    (void)pDeviceName;
    EnsureAttached();
    return corvix::driverui::DeviceCapabilities(corvix::driverui::ResModule(), iDevCap, pvOutput,
                                                pDevMode);
}

CORVIX_EXPORT LONG DrvDocumentPropertySheets(PROPSHEETUI_INFO* pPSUIInfo, LPARAM lParam) {
    EnsureAttached();
    try {
        return corvix::driverui::DocumentPropertySheets(pPSUIInfo, lParam);
    } catch (...) {
        SetLastError(corvix::driverui::kSheetException);
        return pPSUIInfo ? -1 : 0;
    }
}

CORVIX_EXPORT LONG DrvDevicePropertySheets(PROPSHEETUI_INFO* pPSUIInfo, LPARAM lParam) {
    EnsureAttached();
    try {
        return corvix::driverui::DevicePropertySheets(pPSUIInfo, lParam);
    } catch (...) {
        SetLastError(corvix::driverui::kSheetException);
        return -1;
    }
}

CORVIX_EXPORT BOOL DrvConvertDevMode(LPWSTR pPrinterName, PDEVMODEW pdmIn, PDEVMODEW pdmOut,
                                     LONG* pcbNeeded, DWORD fMode) {
    EnsureAttached();
    try {
        return corvix::driverui::ConvertDevMode(pPrinterName, pdmIn, pdmOut, pcbNeeded, fMode);
    } catch (...) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
}

// Every job may print.
CORVIX_EXPORT BOOL DevQueryPrintEx(PDEVQUERYPRINT_INFO pDQPInfo) {
    (void)pDQPInfo;
    EnsureAttached();
    SetLastError(0);
    return TRUE;
}
// The same function under the name the spooler also asks for; winspool's PrinterProperties is
// another function, so this one gets its symbol name only.
extern "C" __attribute__((visibility("default"))) BOOL DriverPrinterPropertiesExport(
    PDEVQUERYPRINT_INFO pDQPInfo) __asm__("PrinterProperties")
    __attribute__((alias("DevQueryPrintEx")));

// No printer event needs work of the driver.
CORVIX_EXPORT BOOL DrvPrinterEvent(LPWSTR pPrinterName, INT DriverEvent, DWORD Flags,
                                   LPARAM lParam) {
    (void)pPrinterName;
    (void)DriverEvent;
    (void)Flags;
    (void)lParam;
    EnsureAttached();
    return 1;
}
CORVIX_EXPORT BOOL DrvSplDeviceCaps(LPWSTR pPrinterName, INT DriverEvent, DWORD Flags,
                                    LPARAM lParam) __attribute__((alias("DrvPrinterEvent")));

CORVIX_EXPORT BOOL DrvQueryJobAttributes(HANDLE hPrinter, PDEVMODEW pDevMode, DWORD dwLevel,
                                         LPBYTE lpAttributeInfo) {
    (void)hPrinter;
    EnsureAttached();
    return corvix::driverui::QueryJobAttributes(pDevMode, dwLevel, lpAttributeInfo);
}

CORVIX_EXPORT int DrvDocumentEvent(HANDLE hPrinter, HDC__* hdc, int iEsc, ULONG cbIn, PVOID pvIn,
                                   ULONG cbOut, PVOID pvOut) {
    EnsureAttached();
    try {
        return corvix::driverui::DocumentEvent(hPrinter, hdc, iEsc, cbIn, pvIn, cbOut, pvOut);
    } catch (...) {
        return DOCUMENTEVENT_SUCCESS;  // the document goes on whatever failed here
    }
}

// The attach work runs at the first entry; what it loaded goes when the library unloads.
__attribute__((destructor)) static void CorvixUiUnload() {
    corvix::driverui::Detach();
}
