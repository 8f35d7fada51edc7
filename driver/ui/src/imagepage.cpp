// The image page: the colour adjustments, sharpening, colour preheat and stretch-mode
// override, with a preview of the sample picture computed as the card prints.
#include <cstdlib>
#include <string>

#include "base/codepage.h"
#include "base/format.h"
#include "driverui/module.h"
#include "driverui/pages.h"
#include "driverui/preview.h"
#include "pageglue.h"
#include "printer/queries.h"
#include "ui/commctrl.h"
#include "ui/surface.h"

namespace corvix::driverui {
namespace {

// Trackbar, edit field and up-down of each colour setting, in the order of ColorSettings.
struct Setting {
    int bar, field, updown;
};
// Init and Current walk this table in step with their own lists of values, so a change of order
// has to be made in all three.
constexpr Setting kSettings[7] = {
    {4279, 4277, 4278},  // brightness
    {4282, 4280, 4281},  // contrast
    {4288, 4286, 4287},  // gamma
    {4285, 4283, 4284},  // saturation
    {4171, 4289, 4290},  // red
    {4169, 4291, 4292},  // green
    {4168, 4293, 4294},  // blue
};
enum : int {
    kPreheatBar = 4377,
    kPreheatField = 4374,
    kSharpNone = 4295,
    kSharpNormal = 4296,
    kSharpHigh = 4297,
    kSharpLow = 4301,
    kOverride = 4331,
    kStretch = 4356,
    kDefaults = 4298,
    kSampleBitmap = 1012,
};
// The edit fields and trackbars share these limits. The preheat limit equals the one
// ApplyConfigurationToDevMode enforces on PreheatColor.
constexpr int kRange = 25, kPreheatRange = 50;
constexpr int kPreviewX = 218, kPreviewY = 22;

// State of one open page. Between Init and Apply the controls hold the edited values and the
// device mode stays as it was, so leaving without applying needs no undo. The seven colour levels
// are read back from the up-downs, and preheat from its trackbar.
class CImagePage {
public:
    HWND hwnd = nullptr;
    DocumentSheetContext* ctx = nullptr;
    // Both come from the same resource. Each preview is computed from source again, so adjustments
    // don't pile up on the last result.
    HBITMAP preview = nullptr, source = nullptr;
    HDC previewDc = nullptr, sourceDc = nullptr;
    // The objects the contexts held at first, which must go back before the contexts are deleted.
    HGDIOBJ oldPreview = nullptr, oldSource = nullptr;

    _tagCorvixDevMode& dm() { return ctx->DevMode; }
    void Changed() { MarkChanged(hwnd); }

    // Takes the low byte as a signed number: 0xFB becomes -5. That is enough for the range of 25
    // either way.
    int UpDownValue(int id) {
        const LRESULT pos = SendDlgItemMessageW(hwnd, id, UDM_GETPOS32, 0, 0);
        return static_cast<std::int8_t>(pos & 0xFF);
    }

    // Fills the controls first, then loads the pictures and draws the preview, which reads the
    // up-downs. Disabling for a user without permission comes last, so it also overrides the
    // enabling done above.
    void Init() {
        const std::int8_t values[7] = {dm().Brightness, dm().Contrast, dm().Gamma, dm().Saturation,
                                       dm().Red,        dm().Green,    dm().Blue};
        for (int i = 0; i < 7; ++i) {
            const Setting& s = kSettings[i];
            SendDlgItemMessageW(hwnd, s.bar, TBM_SETRANGEMIN, FALSE, -kRange);
            SendDlgItemMessageW(hwnd, s.bar, TBM_SETRANGEMAX, TRUE, kRange);
            SendDlgItemMessageW(hwnd, s.bar, TBM_SETLINESIZE, 0, 1);
            SendDlgItemMessageW(hwnd, s.bar, TBM_SETPAGESIZE, 0, 1);
            SendDlgItemMessageW(hwnd, s.bar, TBM_SETTICFREQ, 1, 0);
            SendDlgItemMessageW(hwnd, s.bar, TBM_SETPOS, TRUE, values[i]);
        }
        for (UINT id = 16; id <= 19; ++id) {
            const std::u16string t = ResString(id);
            // The index returned by the list is used for the item data, since a sorting list may
            // not append.
            const LRESULT i = SendDlgItemMessageW(hwnd, kStretch, CB_ADDSTRING, 0,
                                                  reinterpret_cast<LPARAM>(t.c_str()));
            SendDlgItemMessageW(hwnd, kStretch, CB_SETITEMDATA, static_cast<WPARAM>(i), id - 16);
        }
        // StretchMode counts from 1 and the list from 0, so mode 3 selects entry 2.
        if (dm().OverrideStretchMode) {
            SetCheck(hwnd, kOverride, true);
            SendDlgItemMessageW(hwnd, kStretch, CB_SETCURSEL,
                                static_cast<WPARAM>(dm().StretchMode - 1), 0);
        } else {
            SetCheck(hwnd, kOverride, false);
            EnableItem(hwnd, kStretch, false);
            SendDlgItemMessageW(hwnd, kStretch, CB_SETCURSEL, 0, 0);
        }
        for (int i = 0; i < 7; ++i) {
            const Setting& s = kSettings[i];
            SendDlgItemMessageW(hwnd, s.updown, UDM_SETBUDDY,
                                reinterpret_cast<WPARAM>(GetDlgItem(hwnd, s.field)), 0);
            // The range is set before the position, because an up-down cuts a position to its
            // present range.
            SendDlgItemMessageW(hwnd, s.updown, UDM_SETRANGE32, static_cast<WPARAM>(-kRange),
                                kRange);
            // The pictures aren't loaded yet, so a Preview set off by these writes returns at
            // once.
            SendDlgItemMessageW(hwnd, s.updown, UDM_SETPOS32, 0, values[i]);
            SetDlgItemTextW(hwnd, s.field, FormatW(u"%d", values[i]).c_str());
        }
        const BYTE sharp = dm().SharpeningFilter;
        // The codes are 0 none, 1 normal, 2 high and 3 low. Any other value shows as high, and
        // Apply then stores it as 2.
        const int radio = sharp == 0   ? kSharpNone
                          : sharp == 3 ? kSharpLow
                          : sharp == 1 ? kSharpNormal
                                       : kSharpHigh;
        for (int id : {kSharpNone, kSharpNormal, kSharpHigh, kSharpLow})
            SetCheck(hwnd, id, id == radio);
        const std::int32_t preheat = dm().PreheatColor;
        SendDlgItemMessageW(hwnd, kPreheatBar, TBM_SETRANGEMIN, FALSE, -kPreheatRange);
        SendDlgItemMessageW(hwnd, kPreheatBar, TBM_SETRANGEMAX, TRUE, kPreheatRange);
        SendDlgItemMessageW(hwnd, kPreheatBar, TBM_SETPOS, TRUE, preheat);
        SetDlgItemTextW(hwnd, kPreheatField, FormatW(u"%d", preheat).c_str());
        HDC dc = GetDC(hwnd);
        preview = LoadBitmapW(ResModule(), MAKEINTRESOURCEW(kSampleBitmap));
        source = LoadBitmapW(ResModule(), MAKEINTRESOURCEW(kSampleBitmap));
        if (preview != nullptr) {
            previewDc = CreateCompatibleDC(dc);
            oldPreview = SelectObject(previewDc, preview);
        }
        if (source != nullptr) {
            sourceDc = CreateCompatibleDC(dc);
            oldSource = SelectObject(sourceDc, source);
        }
        ReleaseDC(hwnd, dc);
        Preview();
        if (ctx->NoPermission) {
            for (const Setting& s : kSettings)
                EnableItems(hwnd, {s.bar, s.field, s.updown}, false);
            EnableItems(hwnd,
                        {kPreheatBar, kPreheatField, kSharpNone, kSharpNormal, kSharpHigh,
                         kSharpLow, kOverride, kStretch, kDefaults},
                        false);
        }
    }

    // GDI won't delete a bitmap that is still selected into a context, so the old objects go back
    // first, then the contexts are deleted, then the bitmaps.
    void Destroy() {
        if (previewDc) {
            SelectObject(previewDc, oldPreview);
            DeleteDC(previewDc);
        }
        if (sourceDc) {
            SelectObject(sourceDc, oldSource);
            DeleteDC(sourceDc);
        }
        if (preview)
            DeleteObject(preview);
        if (source)
            DeleteObject(source);
    }

    // A slider move counts here only once it has reached the up-down, which happens through the
    // text field and FieldChange.
    ColorSettings Current() {
        ColorSettings s;
        int* out[7] = {&s.brightness, &s.contrast, &s.gamma, &s.saturation,
                       &s.red,        &s.green,    &s.blue};
        for (int i = 0; i < 7; ++i)
            *out[i] = UpDownValue(kSettings[i].updown);
        return s;
    }

    // Without a bitmap the size stays 0 and the rectangle is empty.
    RECT PreviewRect() {
        BITMAP bm{};
        if (preview)
            GetObjectW(preview, sizeof bm, &bm);
        return RECT{kPreviewX, kPreviewY, kPreviewX + bm.bmWidth, kPreviewY + bm.bmHeight};
    }

    // Recomputes the picture from the present levels. It does nothing until both bitmaps are
    // loaded, which lets the change handlers call it during Init.
    void Preview() {
        if (preview == nullptr || source == nullptr)
            return;
        // The bitmaps leave their contexts while their bits are read and written.
        SelectObject(previewDc, oldPreview);
        SelectObject(sourceDc, oldSource);
        ComputePreview(previewDc, source, preview, Current());
        oldPreview = SelectObject(previewDc, preview);
        oldSource = SelectObject(sourceDc, source);
        const RECT r = PreviewRect();
        if (HDC dc = GetDC(hwnd)) {
            // Drawn directly so the picture follows a dragged slider; the invalidation afterwards
            // lets Paint repeat it from the same context without erasing the background.
            BitBlt(dc, r.left, r.top, r.right - r.left, r.bottom - r.top, previewDc, 0, 0, SRCCOPY);
            ReleaseDC(hwnd, dc);
        }
        InvalidateRect(hwnd, &r, FALSE);
    }

    // BeginPaint and EndPaint run even without a picture, since otherwise the area would stay
    // invalid and WM_PAINT would keep coming.
    void Paint() {
        PAINTSTRUCT ps{};
        if (HDC dc = BeginPaint(hwnd, &ps)) {
            if (previewDc) {
                const RECT r = PreviewRect();
                BitBlt(dc, r.left, r.top, r.right - r.left, r.bottom - r.top, previewDc, 0, 0,
                       SRCCOPY);
            }
            EndPaint(hwnd, &ps);
        }
    }

    // Handles the trackbars, for the seven levels and for preheat.
    void HScroll(HWND bar, int code) {
        Changed();
        // These two codes close a movement whose positions were already reported, so there is
        // nothing left to copy.
        if (code == TB_THUMBPOSITION || code == TB_ENDTRACK)
            return;
        const int id = GetDlgCtrlID(bar);
        const int pos = static_cast<int>(SendMessageW(bar, TBM_GETPOS, 0, 0));
        for (const Setting& s : kSettings)
            if (s.bar == id) {
                // Writing the text raises EN_CHANGE before the call returns, and FieldChange sets
                // the up-down. Preview on the next line therefore already sees the new level.
                SetDlgItemTextW(hwnd, s.field, FormatW(u"%d", pos).c_str());
                Preview();
                return;
            }
        if (id == kPreheatBar) {
            SetDlgItemTextW(hwnd, kPreheatField, FormatW(u"%d", pos).c_str());
            Changed();
        }
    }

    // Moves just the trackbar. The up-down writes its own field, and that change brings
    // FieldChange and the new preview.
    void VScroll(HWND updown) {
        Changed();
        const int id = GetDlgCtrlID(updown);
        for (const Setting& s : kSettings)
            if (s.updown == id)
                SendDlgItemMessageW(hwnd, s.bar, TBM_SETPOS, TRUE, UpDownValue(id));
    }

    // The buffer starts as an empty string, so a failed read gives an empty text. Longer input is
    // cut to 63 characters.
    std::u16string Text(int id) {
        WCHAR buf[64];
        buf[0] = 0;
        GetDlgItemTextW(hwnd, id, buf, 64);
        return buf;
    }

    // Runs on EN_UPDATE, before the edit field shows its new text, so text that isn't a level is
    // replaced by 0 first. An empty field is left alone here, so the user can clear a level and
    // type another.
    void FieldUpdate(int id) {
        const std::u16string t = Text(id);
        int v = 0;
        if (!t.empty() && !ParseLevelText(t, &v))
            SetDlgItemTextW(hwnd, id, u"0");
    }

    // Carries typed text on to the other controls. A correction is written into the field and the
    // method returns, because that write raises EN_CHANGE again and the nested call passes the
    // corrected value on. Typing 80 for brightness puts 25 in the field, and the nested call then
    // moves the up-down and the trackbar to 25.
    void FieldChange(int id) {
        Changed();
        const std::u16string t = Text(id);
        if (id == kPreheatField) {
            // Unlike the colour levels in FieldUpdate, an empty preheat field turns into 0 at
            // once.
            if (t.empty() || corvix::printer::IsInvalidIntText(t.c_str())) {
                SetDlgItemTextW(hwnd, id, u"0");
                return;
            }
            const long v = std::strtol(Utf16ToUtf8(t).c_str(), nullptr, 10);
            // Here the nearest limit is taken: 75 becomes 50 and -75 becomes -50.
            if (v < -kPreheatRange || v > kPreheatRange) {
                SetDlgItemTextW(hwnd, id,
                                FormatW(u"%d", v < 0 ? -kPreheatRange : kPreheatRange).c_str());
                return;
            }
            SendDlgItemMessageW(hwnd, kPreheatBar, TBM_SETPOS, TRUE, v);
            return;
        }
        for (const Setting& s : kSettings) {
            if (s.field != id)
                continue;
            int v = 0;
            // Text that can't be parsed leaves the up-down and trackbar at their last position.
            if (!ParseLevelText(t, &v))
                return;
            if (v < -kRange || v > kRange) {
                SetDlgItemTextW(hwnd, id, FormatW(u"%d", v < 0 ? -kRange : kRange).c_str());
                return;
            }
            // The up-down writes its buddy again: only a new position is handed on.
            if (UpDownValue(s.updown) != v)
                SendDlgItemMessageW(hwnd, s.updown, UDM_SETPOS32, 0, v);
            // TBM_SETPOS sends no scroll message, so this doesn't come back through HScroll.
            SendDlgItemMessageW(hwnd, s.bar, TBM_SETPOS, TRUE, v);
            Preview();
            return;
        }
    }

    // Resets the controls alone; the device mode changes on Apply. Levels go to 0, sharpening to
    // normal, preheat to its lowest value, and the stretch override is switched off.
    void Defaults() {
        Changed();
        for (const Setting& s : kSettings) {
            SendDlgItemMessageW(hwnd, s.bar, TBM_SETPOS, TRUE, 0);
            SendDlgItemMessageW(hwnd, s.updown, UDM_SETPOS32, 0, 0);
            SetDlgItemTextW(hwnd, s.field, u"0");
        }
        for (int id : {kSharpNone, kSharpNormal, kSharpHigh, kSharpLow})
            SetCheck(hwnd, id, id == kSharpNormal);
        // Just the text is written. FieldChange moves the trackbar, and that is where Apply reads
        // the preheat.
        SetDlgItemTextW(hwnd, kPreheatField, FormatW(u"%d", -kPreheatRange).c_str());
        SetCheck(hwnd, kOverride, false);
        EnableItem(hwnd, kStretch, false);
        SendDlgItemMessageW(hwnd, kStretch, CB_SETCURSEL, 0, 0);
        Preview();
    }

    // Edit notifications are sorted out by code before the control id matters. The list's code is
    // checked together with its id, because notification codes are unique only within one class of
    // control.
    void Command(int id, int code) {
        if (code == EN_UPDATE) {
            FieldUpdate(id);
            return;
        }
        if (code == EN_CHANGE) {
            FieldChange(id);
            return;
        }
        if (id == kStretch && code == CBN_SELCHANGE) {
            Changed();
            return;
        }
        if (code != BN_CLICKED)
            return;
        switch (id) {
            case kSharpNone:
            case kSharpNormal:
            case kSharpHigh:
            case kSharpLow:
                Changed();
                break;
            case kOverride:
                Changed();
                // The list can be used just while the override is ticked; its selection is kept
                // when it is disabled.
                EnableItem(hwnd, kStretch, IsChecked(hwnd, kOverride));
                break;
            case kDefaults:
                Defaults();
                break;
            default:
                break;
        }
    }

    // Copies the control values into the sheet's device mode, then the whole structure to the
    // caller's output if there is one, and reports success last.
    void Apply() {
        const ColorSettings s = Current();
        dm().Brightness = static_cast<std::int8_t>(s.brightness);
        dm().Contrast = static_cast<std::int8_t>(s.contrast);
        dm().Gamma = static_cast<std::int8_t>(s.gamma);
        dm().Saturation = static_cast<std::int8_t>(s.saturation);
        dm().Red = static_cast<std::int8_t>(s.red);
        dm().Green = static_cast<std::int8_t>(s.green);
        dm().Blue = static_cast<std::int8_t>(s.blue);
        if (IsChecked(hwnd, kOverride)) {
            const LRESULT sel = SendDlgItemMessageW(hwnd, kStretch, CB_GETCURSEL, 0, 0);
            dm().OverrideStretchMode = 1;
            // Entry 0 is stored as mode 1 and entry 3 as mode 4; with nothing selected the first
            // mode is taken.
            dm().StretchMode = static_cast<std::int32_t>(sel < 0 ? 0 : sel) + 1;
        } else {
            dm().OverrideStretchMode = 0;
            dm().StretchMode = 0;
        }
        // Normal is the remaining case, so it is also stored if none of the buttons is checked.
        dm().SharpeningFilter = IsChecked(hwnd, kSharpNone)   ? 0
                                : IsChecked(hwnd, kSharpLow)  ? 3
                                : IsChecked(hwnd, kSharpHigh) ? 2
                                                              : 1;
        dm().PreheatColor =
            static_cast<std::int32_t>(SendDlgItemMessageW(hwnd, kPreheatBar, TBM_GETPOS, 0, 0));
        if (ctx->OutputDevMode)
            *ctx->OutputDevMode = ctx->DevMode;
        ReportSheetOk(ctx);
    }
};

}  // namespace

// DialogLifetime sees each message first and supplies the page object. Messages it doesn't finish
// are dropped while there is no page, since some reach a dialog before WM_INITDIALOG.
INT_PTR ImagePageProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    CImagePage* page = nullptr;
    if (INT_PTR r; DialogLifetime<CImagePage, &PageContext<DocumentSheetContext>>(hwnd, msg, lParam,
                                                                                  &page, &r))
        return r;
    switch (msg) {
        default:
            break;
    }
    if (page == nullptr)
        return FALSE;
    switch (msg) {
        case WM_NOTIFY: {
            const UINT code = reinterpret_cast<const NMHDR*>(lParam)->code;
            if (code == PSN_APPLY) {
                page->Apply();
                // A dialog procedure can't return a notification's result directly: it goes into
                // DWLP_MSGRESULT, and TRUE tells the sheet to read it there.
                SetWindowLongPtrW(hwnd, DWLP_MSGRESULT, PSNRET_NOERROR);
            } else if (code == PSN_HELP) {
                ShowHelpTopic(u"pref_setup_image.htm");
            }
            return TRUE;
        }
        case WM_HELP:
            ShowHelpTopic(u"pref_setup_image.htm");
            return TRUE;
        case WM_PAINT:
            page->Paint();
            return TRUE;
        case WM_COMMAND:
            page->Command(LOWORD(wParam), HIWORD(wParam));
            return TRUE;
        case WM_HSCROLL:
            // For a trackbar or an up-down, lParam holds the control's window, from which the
            // handlers get the id.
            page->HScroll(reinterpret_cast<HWND>(lParam), LOWORD(wParam));
            return TRUE;
        case WM_VSCROLL:
            page->VScroll(reinterpret_cast<HWND>(lParam));
            return TRUE;
        default:
            return FALSE;
    }
}

}  // namespace corvix::driverui
