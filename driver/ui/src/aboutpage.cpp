// The About page: the driver's release and the legal notice; the only page of a sheet whose
// printer is not ready.
#include "driverui/pages.h"

namespace corvix::driverui {
namespace {

constexpr int kRelease = 4181, kNotice = 4316;
constexpr const WCHAR* kLegalNotice =
    u"Copyright (C) Tarsen. All rights reserved.\r\n"
    u"This driver is licensed for use with KWX Series Q card printers only.\r\n"
    u"Unauthorised copying or distribution is prohibited.";

}  // namespace

// Keeps no per-page state and ignores the lParam of WM_INITDIALOG, so the page works without a
// sheet context.
INT_PTR AboutPageProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_INITDIALOG:
            SetDlgItemTextW(hwnd, kRelease, kReleaseIdentifier);
            SetDlgItemTextW(hwnd, kNotice, kLegalNotice);
            // 0 to -1 selects the whole notice; the EN_SETFOCUS case below takes that selection
            // away again.
            SendDlgItemMessageW(hwnd, kNotice, EM_SETSEL, 0, -1);
            return TRUE;
        case WM_COMMAND:
            // A start of -1 clears the notice's selection without moving the text. The control id
            // in LOWORD(wParam) is not compared, so the focus notification of another edit control
            // would clear it too.
            if (HIWORD(wParam) == EN_SETFOCUS)
                SendDlgItemMessageW(hwnd, kNotice, EM_SETSEL, static_cast<WPARAM>(-1), 0);
            return FALSE;
        case WM_NOTIFY:
            if (reinterpret_cast<const NMHDR*>(lParam)->code == PSN_HELP)
                ShowHelpTopic(u"pref_about.htm");
            return FALSE;
        case WM_HELP:
        case WM_KEYDOWN:
        case WM_CHAR:
            ShowHelpTopic(u"pref_about.htm");
            return TRUE;
        default:
            return FALSE;
    }
}

}  // namespace corvix::driverui
