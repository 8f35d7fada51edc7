// The property sheets of the driver: the printing preferences (DrvDocumentPropertySheets) and
// the printer's properties (DrvDevicePropertySheets), the contexts their pages share, and the
// page table.
#pragma once

#include <cstdint>

#include "printer/devmode.h"
#include "qvj/caps.h"
#include "qvj/configuration.h"
#include "qvj/media.h"
#include "qvj/status.h"
#include "ui/compstui.h"
#include "ui/prsht.h"

namespace corvix::driverui {

class CCardSetupPage;

// One per opened preferences sheet; the pages keep a pointer to it until the sheet ends.
struct DocumentSheetContext {
    _tagCorvixDevMode DevMode;
    _tagCorvixDevMode* OutputDevMode;
    PROPSHEETUI_INFO ComPropSheet;
    Corvix::_QVConfiguration Configuration;
    Corvix::_Capabilities Capabilities;
    Corvix::_QVMediaInfo* MediaInfo;
    HANDLE PrinterHandle;
    WCHAR CardTypeName[64];
    // The id of the card being edited (the card list's item data, not a position).
    std::int32_t SelectedCardIndex;
    BYTE PanelDialogChanged;
    BYTE AreaDialogChanged;
    BYTE IsFrontSide;
    CCardSetupPage* CardSetupPage;
    BYTE NoPermission;
    std::int32_t LaminatorType;
};

struct DeviceSheetContext {
    Corvix::_QVConfiguration Configuration;
    Corvix::_Capabilities Capabilities;
    ::MediaStatus Media;
    HANDLE PrinterHandle;
    BYTE NotReady;
};

inline constexpr const WCHAR* kSheetTitle = u"Tarsen KWX Series Q Card Printer";
inline constexpr WORD kSheetHeaderFlags = 6;
inline constexpr DWORD kSheetException = 0xE0000239;

// Template ids of the pages and dialogs in CorvixRes.
inline constexpr WORD kCardSetupTemplate = 1001;
inline constexpr WORD kEncodingTemplate = 1002;
inline constexpr WORD kCardTypeTemplate = 1003;
inline constexpr WORD kBlackPanelTemplate = 1004;
inline constexpr WORD kAboutTemplate = 1006;
inline constexpr WORD kMediaDetailsTemplate = 1007;
inline constexpr WORD kDeviceTemplate = 1008;
inline constexpr WORD kBlackPanelAreaTemplate = 1074;
inline constexpr WORD kUvPanelTemplate = 1011;
inline constexpr WORD kInhibitTemplate = 1099;
inline constexpr WORD kImageTemplate = 1100;
inline constexpr WORD kUvSecurityIdTemplate = 1127;

LONG DocumentPropertySheets(PROPSHEETUI_INFO* info, LPARAM lParam);
LONG DevicePropertySheets(PROPSHEETUI_INFO* info, LPARAM lParam);

// 1, or -1 when the host refused the page.
LONG AddPropertyPage(PROPSHEETUI_INFO* info, WORD templateId, DLGPROC proc, void* context);

// Re-reads the context's configuration, capabilities and media catalogue from the printer,
// without the caches; 1, or 0 when a query failed.
int RequeryPrinterInfo(DocumentSheetContext* ctx);

// Frees a document context with its capabilities lists and media catalogue.
void FreeDocumentContext(DocumentSheetContext* ctx);

// The notice of a printer without usable status: CorvixRes 464 with caption 95.
void ShowNotReadyMessage();
// Inside the spooler the popup window (95, 464) with the queue's port, elsewhere the notice.
void TellNotReady(HANDLE printer, const WCHAR* printerName);
// The page's topic in the driver's help file, shown by the HTML Help control.
void ShowHelpTopic(const WCHAR* topic);

// Whether the configuration's ribbon kind is one the driver knows.
int IsMediaTypeValid(const Corvix::_QVConfiguration& config);
// "SerialNumber", "MacAddress", "Model" and "OEMCode" from the printer's identity; 1 when read.
int StorePrinterIdentity(HANDLE printer);
// "CORVIX_SETTING"\"SerialNumber" on a local queue.
void StoreSerialNumber(HANDLE printer, DWORD serial);

INT_PTR CardSetupPageProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
INT_PTR BlackPanelPageProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
INT_PTR AboutPageProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
INT_PTR DevicePageProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
INT_PTR UvPanelDialogProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
INT_PTR UvSecurityIdDialogProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
INT_PTR InhibitDialogProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
INT_PTR EncodingPageProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
INT_PTR ImagePageProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
INT_PTR CardTypeDialogProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
INT_PTR BlackPanelAreaDialogProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

}  // namespace corvix::driverui
