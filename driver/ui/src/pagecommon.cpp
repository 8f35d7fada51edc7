/*
 * Holds the helpers that the driver's pages and dialogs share for resource text, control state,
 * bitmaps, file selection and number input. Text and pictures come from the library behind
 * ResModule, so that must be attached first. Most failures are reported as an empty string, an
 * empty rectangle or false, which callers have to check where it matters.
 */
#include <vector>

#include "driverui/module.h"
#include "driverui/pages.h"
#include "printer/printerdata.h"
#include "spooler/winspool.h"
#include "ui/commdlg.h"
#include "ui/surface.h"

namespace corvix::driverui {

std::u16string ResString(UINT id) {
    WCHAR buf[1024];
    buf[0] = 0;
    // The module is checked first because LoadStringW with a null module would search the host
    // executable instead. Text beyond 1023 characters is cut off.
    if (ResModule() == nullptr || LoadStringW(ResModule(), id, buf, 1024) <= 0)
        return {};
    return buf;
}

std::u16string PrinterNameOf(HANDLE printer) {
    WCHAR name[512];
    name[0] = 0;
    if (!corvix::printer::GetPrinterNameAndRefresh(name, 512, printer))
        return {};
    return name;
}

int ShowResMessage(HWND owner, UINT textId, const std::u16string& caption, UINT type) {
    const std::u16string text = ResString(textId);
    return MessageBoxW(owner, text.c_str(), caption.c_str(), type);
}

void MarkChanged(HWND page) {
    // PSM_CHANGED makes the property sheet enable its Apply button; it expects the page's own
    // window as wParam.
    SendMessageW(GetParent(page), PSM_CHANGED, reinterpret_cast<WPARAM>(page), 0);
}

void EnableItem(HWND dlg, int id, bool enable) {
    if (HWND item = GetDlgItem(dlg, id))
        EnableWindow(item, enable ? TRUE : FALSE);
}

void EnableItems(HWND dlg, std::initializer_list<int> ids, bool enable) {
    for (int id : ids)
        EnableItem(dlg, id, enable);
}

bool IsChecked(HWND dlg, int id) {
    // A three-state box in its indeterminate state counts as not checked.
    return IsDlgButtonChecked(dlg, id) == BST_CHECKED;
}

void SetCheck(HWND dlg, int id, bool checked) {
    CheckDlgButton(dlg, id, checked ? BST_CHECKED : BST_UNCHECKED);
}

void ReportSheetOk(DocumentSheetContext* ctx) {
    if (ctx == nullptr || ctx->ComPropSheet.pfnComPropSheet == nullptr)
        return;
    SetLastError(0);
    ctx->ComPropSheet.pfnComPropSheet(ctx->ComPropSheet.hComPropSheet, CPSFUNC_SET_RESULT, 0,
                                      CPSUI_OK);
}

bool DrawResBitmap(HDC dc, WORD id, int x, int y) {
    HBITMAP bitmap = LoadBitmapW(ResModule(), MAKEINTRESOURCEW(id));
    if (bitmap == nullptr)
        return false;
    BITMAP bm{};
    GetObjectW(bitmap, sizeof bm, &bm);
    HDC mem = CreateCompatibleDC(dc);
    HGDIOBJ old = SelectObject(mem, bitmap);
    BitBlt(dc, x, y, bm.bmWidth, bm.bmHeight, mem, 0, 0, SRCCOPY);
    // The old object is put back first, as a bitmap still selected into a DC cannot be deleted.
    SelectObject(mem, old);
    DeleteDC(mem);
    DeleteObject(bitmap);
    return true;
}

bool BrowseBitmapInto(HWND dlg, int fieldId) {
    // The zeroed buffer also means that the file dialog opens with no name filled in.
    std::vector<WCHAR> file(520, 0);
    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = dlg;
    // The filter is a list of label and pattern pairs that ends with an empty string: the
    // literal's own terminator follows the written \0.
    ofn.lpstrFilter = u"BMP\0*.bmp*\0";
    ofn.nFilterIndex = 1;
    ofn.lpstrFile = file.data();
    ofn.nMaxFile = static_cast<DWORD>(file.size());
    ofn.Flags = OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST;
    if (!GetOpenFileNameW(&ofn))
        return false;
    SetDlgItemTextW(dlg, fieldId, file.data());
    return true;
}

// Gives the control's rectangle in the dialog's client coordinates, ready for painting and
// invalidating. A missing control gives an all-zero rectangle.
RECT ItemRect(HWND dlg, int id) {
    RECT r{0, 0, 0, 0};
    HWND item = GetDlgItem(dlg, id);
    if (item == nullptr)
        return r;
    GetWindowRect(item, &r);
    POINT a{r.left, r.top}, b{r.right, r.bottom};
    ScreenToClient(dlg, &a);
    ScreenToClient(dlg, &b);
    return RECT{a.x, a.y, b.x, b.y};
}

// Reads an optional minus sign and digits after leading blanks. Parsing stops at the first blank
// after the number, so "12 x" gives 12 while "12x" fails. On failure *value is left alone.
bool ParseLevelText(const std::u16string& text, int* value) {
    std::size_t i = 0;
    auto blank = [](char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; };
    while (i < text.size() && blank(text[i]))
        ++i;
    bool negative = false;
    if (i < text.size() && text[i] == u'-') {
        negative = true;
        ++i;
    }
    const std::size_t digitsStart = i;
    long long v = 0;
    while (i < text.size() && text[i] >= u'0' && text[i] <= u'9') {
        // Further digits are skipped once v reaches 100000, so it cannot overflow: "1234567" gives
        // 123456, and the largest result is 999999.
        if (v < 100000)
            v = v * 10 + (text[i] - u'0');
        ++i;
    }
    if (i < text.size() && !blank(text[i]))
        return false;
    // Empty text fails, but a lone minus sign passes and gives 0.
    if (i == digitsStart && !negative)
        return false;
    *value = static_cast<int>(negative ? -v : v);
    return true;
}

}  // namespace corvix::driverui
