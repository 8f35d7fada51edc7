// The black-panel area dialog: per side, where and how the K panel takes over black content,
// with the card area editor embedded for the defined or undefined areas.
#include <cstdio>
#include <string>

#include "driverui/areas.h"
#include "driverui/pages.h"
#include "ui/commctrl.h"

namespace corvix::driverui {
namespace {

enum : int {
    kText = 4277,
    kGraphics = 4278,
    kBitmap = 4279,
    kOff = 4275,
    kKOnly = 4276,
    kComposite = 4232,
    kDefined = 4051,
    kUndefined = 4063,
    kFull = 4018,
    kNearBlack = 4048,
    kDefaults = 4160,
};
// Level fields with their trackbars: Intensity bytes 12, 11, 10 in that order.
constexpr int kFields[3] = {4100, 4099, 4097};
// One index ties kFields, kBars and kUpDowns together, while the settings block counts the other
// way: index 0 (field 4100, bar 4171) is Intensity[2] and index 2 is Intensity[0]. Keep the three
// arrays in the same order.
constexpr int kBars[3] = {4171, 4169, 4168};
constexpr int kUpDowns[3] = {4029, 4025, 4023};
constexpr int kLevelMax = 25;

// State of one open dialog, created in WM_INITDIALOG and deleted in WM_DESTROY. Edits live in the
// controls and the area editor until OK calls Store; Cancel just closes, so the settings block
// keeps its old values.
class CBlackPanelAreaDialog {
public:
    HWND hwnd = nullptr;
    DocumentSheetContext* ctx = nullptr;
    // Points into ctx->DevMode at the side chosen by IsFrontSide and is not owned. Init sets it,
    // together with kind, before anything reads it.
    KPanelSettings* block = nullptr;
    int kind = AM_K_PANEL_FRONT;

    void Changed() { ctx->AreaDialogChanged = 1; }
    void Notify() { SendMessageW(GetParent(hwnd), PSM_CHANGED, reinterpret_cast<WPARAM>(hwnd), 0); }

    // Switching on unlocks the area editor whatever area is chosen, so a caller must lock it again
    // when the full card is selected. Switching off resets the editor's areas before locking it.
    void EnableExtraction(bool on) {
        for (int id = 4277; id <= 4282; ++id)
            EnableItem(hwnd, id, on);
        EnableItems(hwnd, {kDefined, kUndefined, kFull}, on);
        for (int id = 4283; id <= 4288; ++id)
            EnableItem(hwnd, id, on);
        for (int i = 0; i < 3; ++i) {
            EnableItem(hwnd, kFields[i], on);
            EnableItem(hwnd, kBars[i], on);
        }
        if (on) {
            DisableZonePlanner(0);
        } else {
            RestoreDefaults();
            DisableZonePlanner(1);
        }
    }

    // Picks the side first, then creates the area editor and loads its areas, and only then sets
    // the controls, because the area choice below already acts on the loaded editor.
    void Init() {
        const bool front = ctx->IsFrontSide != 0;
        block = front ? &ctx->DevMode.KPanelFront : &ctx->DevMode.KPanelBack;
        kind = front ? AM_K_PANEL_FRONT : AM_K_PANEL_BACK;
        SetWindowTextW(hwnd, ResString(front ? 461 : 462).c_str());
        RECT r{32, 260, 410, 435};
        CreateZonePlanner(hwnd, &r);
        LoadAreaSet(ctx, kind, block->Orientation, block->Unit);
        SetCheck(hwnd, kText, (block->MonoExtraction & 2) != 0);
        SetCheck(hwnd, kGraphics, (block->MonoExtraction & 1) != 0);
        SetCheck(hwnd, kBitmap, (block->MonoExtraction & 4) != 0);
        // DisableExtraction wins over the bits of MonoExtraction. With it at 0, a MonoExtraction
        // of 0x0B (8 + 2 + 1) ticks text and graphics and selects K only; without bit 8 the choice
        // is composite.
        const int radio = block->DisableExtraction      ? kOff
                          : (block->MonoExtraction & 8) ? kKOnly
                                                        : kComposite;
        for (int id : {kOff, kKOnly, kComposite})
            SetCheck(hwnd, id, id == radio);
        for (int i = 0; i < 3; ++i) {
            SendDlgItemMessageW(hwnd, kBars[i], TBM_SETRANGEMIN, FALSE, 0);
            SendDlgItemMessageW(hwnd, kBars[i], TBM_SETRANGEMAX, FALSE, kLevelMax);
            // The level goes to the trackbar and the field alike; the bar's range of 0 to 25 was
            // set just before, so the position is not cut to an older range.
            const int level = block->Intensity[2 - i];
            SendDlgItemMessageW(hwnd, kBars[i], TBM_SETPOS, TRUE, level);
            SetDlgItemInt(hwnd, kFields[i], static_cast<UINT>(level), FALSE);
        }
        // Bit 0x40 is tested before 0x20, so a block with both shows the defined areas. With
        // neither bit the full card is shown, which is also what a ColorExtraction of 0 gives.
        const int area = (block->ColorExtraction & 0x40)   ? kDefined
                         : (block->ColorExtraction & 0x20) ? kUndefined
                                                           : kFull;
        for (int id : {kDefined, kUndefined, kFull})
            SetCheck(hwnd, id, id == area);
        if (area == kDefined) {
            SetUndefined(0);
        } else if (area == kUndefined) {
            SetUndefined(1);
        } else {
            RestoreDefaults();
            DisableZonePlanner(1);
        }
        SetCheck(hwnd, kNearBlack, (block->ColorExtraction & 0x80) != 0);
        // Must follow the area choice: with extraction off it resets and locks the editor again,
        // whatever areas were loaded.
        EnableExtraction(!block->DisableExtraction);
        // EnableExtraction(true) has just unlocked the editor, and the full card has no areas to
        // edit, so it is locked once more.
        if (!block->DisableExtraction && area == kFull)
            DisableZonePlanner(1);
    }

    // Changes the controls and the editor only; the settings block follows when OK runs Store. The
    // editor is locked at the end because EnableExtraction(true) unlocked it and the default area
    // is the full card.
    void Defaults() {
        EnableExtraction(true);
        SetCheck(hwnd, kOff, false);
        SetCheck(hwnd, kComposite, false);
        SetCheck(hwnd, kKOnly, true);
        SetCheck(hwnd, kDefined, false);
        SetCheck(hwnd, kUndefined, false);
        SetCheck(hwnd, kFull, true);
        SetUndefined(0);
        for (int id : {kText, kGraphics, kBitmap})
            SetCheck(hwnd, id, true);
        for (int i = 0; i < 3; ++i) {
            SendDlgItemMessageW(hwnd, kUpDowns[i], UDM_SETPOS32, 0, 0);
            SetDlgItemInt(hwnd, kFields[i], 0, FALSE);
            SendDlgItemMessageW(hwnd, kBars[i], TBM_SETPOS, TRUE, 0);
        }
        RestoreDefaults();
        DisableZonePlanner(1);
    }

    // Rebuilds the three extraction bytes from zero, so bits of an earlier choice do not survive.
    // Near black together with the defined areas gives 0x80 | 0x40 | 0x10 = 0xD0 in
    // ColorExtraction.
    void Store() {
        block->DisableExtraction = 0;
        block->MonoExtraction = 0;
        block->ColorExtraction = 0;
        if (IsChecked(hwnd, kNearBlack))
            block->ColorExtraction |= 0x80 | 0x10;
        if (IsChecked(hwnd, kDefined))
            block->ColorExtraction |= 0x40 | 0x10;
        if (IsChecked(hwnd, kUndefined))
            block->ColorExtraction |= 0x20 | 0x10;
        if (IsChecked(hwnd, kFull))
            block->ColorExtraction |= 0x10;
        // The rectangles go straight to the queue's printer data, not into the DEVMODE; the block
        // receives only orientation and unit. The call waits until the stored value reads back, so
        // OK can take a while to close the dialog.
        SaveAreaSet(ctx, kind, &block->Orientation, &block->Unit);
        for (int i = 0; i < 3; ++i)
            block->Intensity[2 - i] =
                static_cast<BYTE>(SendDlgItemMessageW(hwnd, kBars[i], TBM_GETPOS, 0, 0));
        // With off selected, composite is not, so bit 8 is set in that case too. Init still shows
        // off, since it looks at DisableExtraction first.
        if (!IsChecked(hwnd, kComposite))
            block->MonoExtraction |= 8;
        if (IsChecked(hwnd, kText))
            block->MonoExtraction |= 2;
        if (IsChecked(hwnd, kGraphics))
            block->MonoExtraction |= 1;
        if (IsChecked(hwnd, kBitmap))
            block->MonoExtraction |= 4;
        if (IsChecked(hwnd, kKOnly))
            block->MonoExtraction |= 8;
        if (IsChecked(hwnd, kOff)) {
            block->DisableExtraction = 1;
            block->ColorExtraction = 0;
        }
        // A level above 0 sets the near-black bit even when its box is clear: levels 0, 5 and 0
        // with the full card give 0x10 | 0x80 = 0x90.
        if (block->Intensity[0] || block->Intensity[1] || block->Intensity[2])
            block->ColorExtraction |= 0x80;
    }

    // Runs for each EN_CHANGE of a level field, whether typed or set by code. A value up to 25
    // moves the trackbar; a larger one brings a warning and is replaced by 25.
    void Level(int index) {
        Changed();
        WCHAR buf[32];
        buf[0] = 0;
        GetDlgItemTextW(hwnd, kFields[index], buf, 32);
        unsigned long value = 0;
        // Reads the leading digits only, so "12a" counts as 12 and an empty field as 0. Once the
        // value reaches 1000000 further digits are dropped, which keeps a long entry from
        // overflowing.
        for (const WCHAR* p = buf; *p >= u'0' && *p <= u'9'; ++p)
            value = value < 1000000 ? value * 10 + static_cast<unsigned long>(*p - u'0') : value;
        if (buf[0] < u'0' || buf[0] > u'9')
            value = 0;
        if (value <= kLevelMax) {
            SendDlgItemMessageW(hwnd, kBars[index], TBM_SETPOS, TRUE, static_cast<LPARAM>(value));
            Notify();
            return;
        }
        MessageBoxW(hwnd, ResString(60).c_str(), ResString(58).c_str(), MB_OK | MB_ICONWARNING);
        // The new text raises EN_CHANGE, so Level runs again with 25, which is in range, and that
        // inner call notifies the sheet.
        SetDlgItemInt(hwnd, kFields[index], kLevelMax, FALSE);
        SendDlgItemMessageW(hwnd, kBars[index], TBM_SETPOS, TRUE, kLevelMax);
    }

    void Command(int id, int code) {
        for (int i = 0; i < 3; ++i)
            if (id == kFields[i]) {
                if (code == EN_CHANGE)
                    Level(i);
                return;
            }
        // Enter and Esc arrive as IDOK and IDCANCEL with code 0, which equals BN_CLICKED, so they
        // pass this filter like real clicks.
        if (code != BN_CLICKED)
            return;
        switch (id) {
            case IDOK:
                Store();
                EndDialog(hwnd, 0);
                break;
            case IDCANCEL:
                EndDialog(hwnd, -1);
                break;
            case 9:
                ShowHelpTopic(u"pref_black_panel.htm");
                break;
            case kFull:
                if (!IsChecked(hwnd, kFull))
                    return;
                SetUndefined(0);
                Changed();
                RestoreDefaults();
                DisableZonePlanner(1);
                Notify();
                break;
            case kNearBlack:
                Changed();
                Notify();
                break;
            case kDefined:
            case kUndefined:
                if (!IsChecked(hwnd, id))
                    return;
                SetUndefined(id == kUndefined ? 1 : 0);
                Changed();
                // The editor opens for input only when the full card is no longer selected.
                if (!IsChecked(hwnd, kFull))
                    DisableZonePlanner(0);
                Notify();
                break;
            case kDefaults:
                Defaults();
                Changed();
                break;
            case kComposite:
            case kKOnly:
                if (!IsChecked(hwnd, kComposite) && !IsChecked(hwnd, kKOnly))
                    return;
                // Unlocks the editor along with the other controls, hence the second look at the
                // full-card choice right after it.
                EnableExtraction(true);
                if (IsChecked(hwnd, kFull)) {
                    RestoreDefaults();
                    DisableZonePlanner(1);
                }
                Notify();
                break;
            case kOff:
                if (!IsChecked(hwnd, kOff))
                    return;
                EnableExtraction(false);
                Notify();
                break;
            default:
                break;
        }
    }

    // Copies the bar's position into its field. The new text raises EN_CHANGE, and through it
    // Level sets AreaDialogChanged, so the flag is not set here.
    void Scroll(HWND bar) {
        const int id = GetDlgCtrlID(bar);
        for (int i = 0; i < 3; ++i)
            if (id == kBars[i]) {
                SetDlgItemInt(hwnd, kFields[i],
                              static_cast<UINT>(SendMessageW(bar, TBM_GETPOS, 0, 0)), FALSE);
                Notify();
            }
    }
};

}  // namespace

INT_PTR BlackPanelAreaDialogProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    auto* dlg = reinterpret_cast<CBlackPanelAreaDialog*>(GetWindowLongPtrW(hwnd, DWLP_USER));
    switch (msg) {
        case WM_INITDIALOG: {
            auto* ctx = reinterpret_cast<DocumentSheetContext*>(lParam);
            if (ctx == nullptr)
                return FALSE;
            dlg = new CBlackPanelAreaDialog;
            dlg->hwnd = hwnd;
            dlg->ctx = ctx;
            // Stored before Init runs, so that messages caused by Init's own calls already find
            // the dialog object.
            SetWindowLongPtrW(hwnd, DWLP_USER, reinterpret_cast<LONG_PTR>(dlg));
            dlg->Init();
            return TRUE;
        }
        case WM_DESTROY:
            // Deleting null is harmless when no context was given. The stored pointer is cleared
            // because the window can still receive messages after WM_DESTROY.
            delete dlg;
            SetWindowLongPtrW(hwnd, DWLP_USER, 0);
            return FALSE;
        case WM_COMMAND:
            if (dlg)
                dlg->Command(LOWORD(wParam), HIWORD(wParam));
            return TRUE;
        case WM_HSCROLL:
            if (dlg)
                dlg->Scroll(reinterpret_cast<HWND>(lParam));
            return TRUE;
        case WM_HELP:
            ShowHelpTopic(u"pref_black_panel.htm");
            return TRUE;
        case WM_CLOSE:
            EndDialog(hwnd, -1);
            return TRUE;
        default:
            return FALSE;
    }
}

}  // namespace corvix::driverui
