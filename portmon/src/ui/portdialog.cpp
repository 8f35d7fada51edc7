// The "Port Name" dialog: the printers discovery finds, and the address the user confirms.
#include <arpa/inet.h>

#include <cstdio>
#include <string>

#include "base/format.h"
#include "base/winerror.h"
#include "net/winsock.h"
#include "pmui.h"
#include "printer/queries.h"
#include "res/resource.h"
#include "ui/commctrl.h"
#include "ui/formatmsg.h"

namespace corvix::portmon::ui {

namespace {

// Runs a modal dialog in which the user picks a discovered printer or types an IPv4 address, and
// hands the confirmed text back through the caller's DialogParam. The dialog procedure keeps that
// pointer in the window's user slot. Selecting a row copies its address into the address control;
// OK reads the control, tests that the host can be reached and asks the monitor over the Xcv
// handle before the dialog closes. The two message helpers report failures to the user.
constexpr int kListText = 30;      // characters of an address read from the list
constexpr int kAddressText = 246;  // characters read from the address control

// Cuts spaces and tabs at both ends only. A text of blanks alone is emptied by the first loop, so
// the second one stops at n = 0 and the result is empty.
std::u16string Trim(std::u16string s) {
    auto blank = [](char16_t c) { return c == u' ' || c == u'\t'; };
    while (!s.empty() && blank(s.back()))
        s.pop_back();
    std::size_t n = 0;
    while (n < s.size() && blank(s[n]))
        ++n;
    return s.substr(n);
}

void InsertColumn(HWND list, int at, const char16_t* title, int width) {
    // LVCOLUMNW takes a pointer to writable text, so the literal is copied; the copy only has to
    // live until SendMessageW returns.
    std::u16string text = title;
    LVCOLUMNW c{};
    c.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM;
    c.cx = width;
    c.pszText = text.data();
    c.iSubItem = at;
    SendMessageW(list, LVM_INSERTCOLUMNW, static_cast<WPARAM>(at), reinterpret_cast<LPARAM>(&c));
}

void Fill(HWND dialog) {
    Discovery().FillPrinterListView(GetDlgItem(dialog, kPrinterList));
}

// Four decimal numbers separated by "." into the address control; other text changes nothing.
void PutAddress(HWND dialog, const std::u16string& text) {
    unsigned a[4] = {};
    char extra = 0;
    std::string narrow(text.begin(), text.end());
    if (std::sscanf(narrow.c_str(), "%u.%u.%u.%u%c", &a[0], &a[1], &a[2], &a[3], &extra) != 4)
        return;
    // The range must be tested before the casts to BYTE below, which would turn 256 into 0.
    for (unsigned v : a)
        if (v > 255)
            return;
    SendDlgItemMessageW(dialog, kAddressControl, IPM_SETADDRESS, 0,
                        MAKEIPADDRESS(static_cast<BYTE>(a[0]), static_cast<BYTE>(a[1]),
                                      static_cast<BYTE>(a[2]), static_cast<BYTE>(a[3])));
}

void TakeSelectedRow(HWND dialog) {
    HWND list = GetDlgItem(dialog, kPrinterList);
    // An index of -1 makes the search start before the first row, so row 0 can be found too.
    const int row = static_cast<int>(SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1),
                                                  static_cast<LPARAM>(LVNI_SELECTED)));
    // A change notice also comes when a row loses its selection; with no row selected the address
    // control keeps its content.
    if (row < 0)
        return;
    WCHAR text[kListText + 1] = {};
    LVITEMW item{};
    item.iSubItem = 0;
    item.pszText = text;
    item.cchTextMax = kListText + 1;
    SendMessageW(list, LVM_GETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
    PutAddress(dialog, text);
}

// A failure returns without EndDialog, so the dialog stays open for another try. Only a status of
// ERROR_SUCCESS from the monitor writes param->address and closes it.
void Confirm(HWND dialog, DialogParam* param) {
    if (param == nullptr) {
        ShowSystemMessage(dialog, ERROR_INVALID_DATA);
        SetLastError(ERROR_INVALID_DATA);
        return;
    }
    DWORD address = 0;
    SendDlgItemMessageW(dialog, kAddressControl, IPM_GETADDRESS, 0,
                        reinterpret_cast<LPARAM>(&address));
    if (address == 0 || !corvix::printer::IsPrinterReachable(htonl(address))) {
        ShowSystemMessage(dialog, WSAEHOSTUNREACH);
        return;
    }
    WCHAR raw[kAddressText + 1] = {};
    GetDlgItemTextW(dialog, kAddressControl, raw, kAddressText + 1);
    const std::u16string entered = raw;
    const std::u16string text = Trim(entered);
    DWORD status = 0;
    if (!Exchange(param->xcv, u"PortIsValid", text.c_str(),
                  static_cast<DWORD>((text.size() + 1) * sizeof(WCHAR)), nullptr, 0, &status))
        return;
    if (status == ERROR_SUCCESS) {
        param->address = text;
        EndDialog(dialog, 0);
        return;
    }
    SetLastError(status);
    // The message shows the text as entered, before trimming, so the user recognises it.
    if (status == ERROR_INVALID_NAME || text.empty())
        ShowStringMessage(dialog, kInvalidNameText, entered);
    else
        ShowSystemMessage(dialog, status);
}

INT_PTR PortNameDlgProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam) {
    // The slot is filled by WM_INITDIALOG; for messages that arrive earlier param is null.
    auto* param = reinterpret_cast<DialogParam*>(GetWindowLongPtrW(dialog, DWLP_USER));
    switch (msg) {
        case WM_INITDIALOG: {
            SetWindowLongPtrW(dialog, DWLP_USER, lParam);
            param = reinterpret_cast<DialogParam*>(lParam);
            HWND list = GetDlgItem(dialog, kPrinterList);
            SendMessageW(list, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_FULLROWSELECT,
                         LVS_EX_FULLROWSELECT);
            InsertColumn(list, 0, u"IP Address", 100);
            InsertColumn(list, 1, u"MAC Address", 120);
            InsertColumn(list, 2, u"Serial No", 60);
            Fill(dialog);
            SetForegroundWindow(dialog);
            if (param != nullptr && !param->address.empty())
                PutAddress(dialog, param->address);
            return TRUE;
        }
        case WM_NOTIFY: {
            const auto* hdr = reinterpret_cast<const NMHDR*>(lParam);
            if (hdr != nullptr && hdr->idFrom == kPrinterList &&
                (hdr->code == LVN_ITEMCHANGED || hdr->code == NM_CLICK))
                TakeSelectedRow(dialog);
            return FALSE;
        }
        case WM_COMMAND:
            switch (LOWORD(wParam)) {
                case kRefreshButton:
                    Fill(dialog);
                    return TRUE;
                case IDOK:
                    Confirm(dialog, param);
                    return TRUE;
                case IDCANCEL:
                    EndDialog(dialog, ERROR_CANCELLED);
                    return TRUE;
                default:
                    return FALSE;
            }
        default:
            return FALSE;
    }
}

}  // namespace

DWORD RunPortNameDialog(HWND parent, DialogParam* param) {
    const INT_PTR r = DialogBoxParamW(Module(), MAKEINTRESOURCEW(kPortNameDialog), parent,
                                      PortNameDlgProc, reinterpret_cast<LPARAM>(param));
    // The procedure ends the dialog with 0 or ERROR_CANCELLED, while -1 means that it could not be
    // created. That case must still give a nonzero error, so a missing last error is replaced.
    const DWORD error = r == 0 ? ERROR_SUCCESS
                        : r == -1
                            ? (GetLastError() ? GetLastError() : ERROR_RESOURCE_NAME_NOT_FOUND)
                            : static_cast<DWORD>(r);
    SetLastError(error);
    return error;
}

void ShowStringMessage(HWND parent, UINT id, const std::u16string& arg) {
    WCHAR format[257] = {}, caption[41] = {}, text[520] = {};
    LoadStringW(Module(), id, format, 257);
    LoadStringW(Module(), kCaptionText, caption, 41);
    // _TRUNCATE cuts a long text to the buffer and keeps its terminator.
    _snwprintf_s(text, 520, _TRUNCATE, format, arg.c_str());
    MessageBoxW(parent, text, caption, MB_ICONERROR);
}

void ShowSystemMessage(HWND parent, DWORD code) {
    WCHAR text[512] = {}, caption[41] = {};
    // Inserts are ignored because no arguments are passed; a system text with %1 in it would
    // otherwise ask for one. A code without a system text is shown as its number.
    if (FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                       text, 512, nullptr) == 0)
        swprintf(text, 512, u"Error %lu", static_cast<unsigned long>(code));
    LoadStringW(Module(), kCaptionText, caption, 41);
    MessageBoxW(parent, text, caption, MB_ICONERROR);
}

}  // namespace corvix::portmon::ui
