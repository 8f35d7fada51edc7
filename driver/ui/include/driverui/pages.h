// What the pages of the preferences sheet share: the card-setup page's panel sets (read by the
// black-panel page), the page helpers and the texts of CorvixRes.
#pragma once

#include <cstdint>
#include <string>

#include "driverui/sheets.h"

namespace corvix::driverui {

// The card-setup page object; registered in the context while its window exists.
class CCardSetupPage {
public:
    HWND hwnd = nullptr;
    DocumentSheetContext* ctx = nullptr;
    int orientation = 2;  // 1 portrait, 2 landscape
    DWORD mediaType = 0;
    std::uint32_t frontSet = 0;
    std::uint32_t backSet = 0;
    BYTE pvcCard = 0;
    BYTE backFirst = 0;
};

// A CorvixRes string; empty when it is missing.
std::u16string ResString(UINT id);
// The printer name of a printer handle (refreshing the monitor's name).
std::u16string PrinterNameOf(HANDLE printer);
// A message box with a CorvixRes text and the printer's name as caption.
int ShowResMessage(HWND owner, UINT textId, const std::u16string& caption, UINT type);
// PSM_CHANGED for the page to its sheet.
void MarkChanged(HWND page);
void EnableItem(HWND dlg, int id, bool enable);
void EnableItems(HWND dlg, std::initializer_list<int> ids, bool enable);
bool IsChecked(HWND dlg, int id);
void SetCheck(HWND dlg, int id, bool checked);
// Reports the sheet's result through the host: CPSFUNC_SET_RESULT with 1.
void ReportSheetOk(DocumentSheetContext* ctx);

// A CorvixRes bitmap at (x, y) of `dc`, at its own size.
bool DrawResBitmap(HDC dc, WORD id, int x, int y);
// A control's rectangle in its dialog's client coordinates.
RECT ItemRect(HWND dlg, int id);
// The panel dialogs' file dialog for a bitmap (520 characters); the chosen file goes into the
// field. False when the user chose none.
bool BrowseBitmapInto(HWND dlg, int fieldId);

// The text of a signed level field: optional blanks, one optional minus, digits; a blank after
// the sign or digits ends it. False for anything else or an empty text.
bool ParseLevelText(const std::u16string& text, int* value);

// The driver's release shown on the About page.
inline constexpr const WCHAR* kReleaseIdentifier = u"KWX Series Q Card Printer Driver 1.0.0";

}  // namespace corvix::driverui
