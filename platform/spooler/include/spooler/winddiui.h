// What a printer driver's user-interface library exports and what its callers hand it: the
// spooler service (DrvConvertDevMode, DrvPrinterEvent, DevQueryPrintEx) and the winspool
// client (DrvDocumentPropertySheets, DrvDeviceCapabilities). Records keep the 64-bit layouts.
#pragma once

#include "spooler/winspool.h"

using LPARAM = LONG_PTR;  // the same alias the window layer gives

#pragma pack(push, 8)

// What DocumentPropertiesW hands DrvDocumentPropertySheets, directly (no sheet) or as the
// sheet host's lParamInit.
struct DOCUMENTPROPERTYHEADER {
    WORD cbSize;
    WORD Reserved;
    HANDLE hPrinter;
    LPWSTR pszPrinterName;
    PDEVMODEW pdmIn;
    PDEVMODEW pdmOut;
    DWORD cbOut;
    DWORD fMode;
};
using PDOCUMENTPROPERTYHEADER = DOCUMENTPROPERTYHEADER*;
static_assert(sizeof(DOCUMENTPROPERTYHEADER) == 48);
static_assert(offsetof(DOCUMENTPROPERTYHEADER, pdmOut) == 32);
static_assert(offsetof(DOCUMENTPROPERTYHEADER, cbOut) == 40);

// What PrinterProperties hands DrvDevicePropertySheets as the sheet host's lParamInit.
struct DEVICEPROPERTYHEADER {
    WORD cbSize;
    WORD Flags;
    HANDLE hPrinter;
    LPWSTR pszPrinterName;
};
using PDEVICEPROPERTYHEADER = DEVICEPROPERTYHEADER*;
static_assert(sizeof(DEVICEPROPERTYHEADER) == 24);
constexpr WORD DPS_NOPERMISSION = 0x0001;

struct DEVQUERYPRINT_INFO {
    WORD cbSize;
    WORD Level;
    HANDLE hPrinter;
    DEVMODEW* pDevMode;
    LPWSTR pszErrorStr;
    DWORD cchErrorStr;
    DWORD cchNeeded;
};
using PDEVQUERYPRINT_INFO = DEVQUERYPRINT_INFO*;
static_assert(sizeof(DEVQUERYPRINT_INFO) == 40);

struct PROPSHEETUI_INFO;
using PPROPSHEETUI_INFO = PROPSHEETUI_INFO*;

#pragma pack(pop)

constexpr DWORD CDM_CONVERT = 0x01;
constexpr DWORD CDM_CONVERT351 = 0x02;
constexpr DWORD CDM_DRIVER_DEFAULT = 0x04;

constexpr INT PRINTER_EVENT_CONFIGURATION_CHANGE = 0;
constexpr INT PRINTER_EVENT_ADD_CONNECTION = 1;
constexpr INT PRINTER_EVENT_DELETE_CONNECTION = 2;
constexpr INT PRINTER_EVENT_INITIALIZE = 3;
constexpr INT PRINTER_EVENT_DELETE = 4;
constexpr INT PRINTER_EVENT_CACHE_REFRESH = 5;
constexpr INT PRINTER_EVENT_CACHE_DELETE = 6;
constexpr INT PRINTER_EVENT_ATTRIBUTES_CHANGED = 7;

using PFN_DrvConvertDevMode = BOOL (*)(LPWSTR pPrinterName, PDEVMODEW pdmIn, PDEVMODEW pdmOut,
                                       LONG* pcbNeeded, DWORD fMode);
using PFN_DrvPrinterEvent = BOOL (*)(LPWSTR pPrinterName, INT DriverEvent, DWORD Flags,
                                     LPARAM lParam);
using PFN_DevQueryPrintEx = BOOL (*)(PDEVQUERYPRINT_INFO pDQPInfo);
using PFN_DrvDocumentPropertySheets = LONG (*)(PPROPSHEETUI_INFO pPSUIInfo, LPARAM lParam);
using PFN_DrvDeviceCapabilities = DWORD (*)(HANDLE hPrinter, PWSTR pDeviceName, WORD iDevCap,
                                            void* pvOutput, PDEVMODEW pDevMode);
// The property-sheet host's entry "CommonPropertySheetUIW" (the window layer's, in a program
// that shows windows): runs the sheet of `pfn`; *pResult is 1 after OK, 0 after Cancel.
using PFN_CommonPropertySheetUIW = LONG (*)(HWND hWndOwner, PFN_DrvDocumentPropertySheets pfn,
                                            LPARAM lParam, LPDWORD pResult);
