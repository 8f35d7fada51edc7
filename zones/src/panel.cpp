// The editor's panel: orientation and unit lists, the value texts of the selected area, the
// tool bar and the card picture; and the library's exports, which work on the process's panel.
#include <algorithm>

#include "base/module.h"
#include "canvas.h"
#include "ui/commctrl.h"
#include "ui/surface.h"
#include "zones/zoneplanner.h"

// The order must match AreaKind, whose values index this table. A name left out would leave a null
// pointer at the end without a compile error.
extern "C" const WCHAR* const AreaKindNames[kAreaKindCount] = {
    u"INVALID",          u"AM_K_PANEL_FRONT", u"AM_K_PANEL_BACK",
    u"AM_OVERLAY_FRONT", u"AM_OVERLAY_BACK",  u"AM_UV_FRONT",
    u"AM_UV_BACK",       u"AM_INHIBIT_FRONT", u"AM_INHIBIT_BACK"};

namespace corvix::zones {
namespace {

// Template numbers and control ids are separate ranges, so the 103 here and the 103 of the units
// list do not clash.
constexpr int kPanelTemplate = 101, kCanvasTemplate = 103, kToolBitmap = 104;
constexpr int kOrientationList = 102, kUnitsList = 103;
constexpr int kXDimension = 1001, kXOffset = 1002, kYDimension = 1003, kYOffset = 1004;
constexpr int kToolbarId = 1012;
// The command ids serve also as the string ids of the buttons' tips, so changing one means
// changing the string resource too.
constexpr int kPointerCommand = 40001, kDrawCommand = 40004, kDeleteCommand = 40006;
constexpr UINT_PTR kTimerId = 100;
// The picture's top left corner in the panel's client pixels.
constexpr int kCanvasX = 205, kCanvasY = 3;

// The panel's state, owned by its window: made in WM_INITDIALOG, reached through GWLP_USERDATA and
// deleted in WM_DESTROY.
struct ZonePanel {
    HWND panel = nullptr;
    HWND canvas = nullptr;
    HWND toolbar = nullptr;
    int orientation = 0;
    int units = 0;
    int scale = kScale;
    // The card's size is kept here in dots and in the canvas in pixels; InitZonePlanner sets both
    // together.
    int cardWidth = 1024;  // dots
    int cardHeight = 648;
    bool readOnly = false;
    bool undefined = false;
    UINT_PTR timer = 0;
};

// The panel created last, on which the exports work.
ZonePanel* g_panel = nullptr;

HMODULE Module() {
    // Looks up the module by the address of this function, so templates, bitmap and strings are
    // loaded from the library and not from the host program.
    static HMODULE const m = corvix::ModuleOfAddress(reinterpret_cast<const void*>(&Module));
    return m;
}

ZonePanel* PanelOf(HWND hwnd) {
    // Null for messages that arrive before WM_INITDIALOG or after WM_DESTROY.
    return reinterpret_cast<ZonePanel*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
}

// The panel's own picture (a second editor's does not count).
ZoneCanvas* Canvas(const ZonePanel& p) {
    // Null as well when the picture could not be created or is already destroyed, so callers test
    // the result.
    return p.canvas ? CanvasOf(p.canvas) : nullptr;
}

void ZeroValues(HWND panel) {
    for (int id : {kXDimension, kXOffset, kYDimension, kYOffset})
        SetDlgItemTextW(panel, id, u"0.00");
}

void ResizeCanvas(ZonePanel& p, ZoneCanvas& c) {
    // The size comes from the canvas, so its portrait flag and card size must be set before this
    // call.
    MoveWindow(p.canvas, kCanvasX, kCanvasY, c.ShownWidth(), c.ShownHeight(), TRUE);
}

void RepaintCardSquare(const ZonePanel& p) {
    // A square on the longer side covers the picture in both orientations: 1024 / 6 gives 170 x
    // 170. Erasing it clears the strip that a turned picture no longer covers.
    const int m = std::max(p.cardWidth, p.cardHeight) / kScale;
    const RECT square{kCanvasX, kCanvasY, kCanvasX + m, kCanvasY + m};
    InvalidateRect(p.panel, &square, TRUE);
}

void ChangeOrientation(ZonePanel& p, int to) {
    ZoneCanvas* c = Canvas(p);
    // The test for the same orientation matters: turning the areas again would put them in the
    // wrong place.
    if (!c || to == p.orientation || (to != 0 && to != 1))
        return;
    p.orientation = to;
    // The landscape height in pixels, used for the turn in both directions.
    const int h = p.cardHeight / kScale;
    c->portrait = to == 1;
    for (auto& a : c->areas) {
        a->rect = to == 1 ? TurnToPortrait(a->rect, h) : TurnToLandscape(a->rect, h);
        // The flag swaps the area's limits, so it must change together with the rectangle.
        a->portrait = to == 1;
    }
    ResizeCanvas(p, *c);
    RepaintCardSquare(p);
    c->Repaint();
}

void SelectTool(ZonePanel& p, int tool) {
    if (ZoneCanvas* c = Canvas(p))
        c->tool = tool;
    // The buttons are plain ones that do not release each other, so both states are sent.
    SendMessageW(p.toolbar, TB_PRESSBUTTON, kPointerCommand, tool == kPointerTool);
    SendMessageW(p.toolbar, TB_PRESSBUTTON, kDrawCommand, tool == kDrawingTool);
}

// Every 500 ms: the enabled state, the tool shown and the values of the selected area.
void UpdateAreaFields(ZonePanel& p) {
    const BOOL enable = p.readOnly ? FALSE : TRUE;
    // Ids that the template lacks are skipped by the null test.
    for (int id : {kOrientationList, kUnitsList, 1005, 1006, 1007, 1008, 1009, 1010, kXDimension,
                   kXOffset, kYDimension, kYOffset})
        if (HWND h = GetDlgItem(p.panel, id))
            EnableWindow(h, enable);
    EnableWindow(p.toolbar, enable);
    // A disabled picture ignores presses, which is how read-only reaches the mouse.
    EnableWindow(p.canvas, enable);
    if (p.readOnly)
        return;
    ZoneCanvas* c = Canvas(p);
    if (!c)
        return;
    // The drawing tool returns to the pointer by itself after one area, and this is where the tool
    // bar learns of it.
    SendMessageW(p.toolbar, TB_PRESSBUTTON, kPointerCommand, c->tool == kPointerTool);
    SendMessageW(p.toolbar, TB_PRESSBUTTON, kDrawCommand, c->tool == kDrawingTool);
    // The timer can fire in the middle of a drag, when the rectangle may be inverted; ordering it
    // keeps width and height from going negative. With nothing selected the values are zero.
    const RECT r = Ordered(FirstSelectedRect(c->areas));
    const std::int64_t width = std::int64_t(r.right) - r.left;
    const std::int64_t height = std::int64_t(r.bottom) - r.top;
    SetDlgItemTextW(p.panel, kXDimension, ValueText(width, p.units).c_str());
    SetDlgItemTextW(p.panel, kXOffset, ValueText(r.left, p.units).c_str());
    SetDlgItemTextW(p.panel, kYDimension, ValueText(height, p.units).c_str());
    SetDlgItemTextW(p.panel, kYOffset, ValueText(r.top, p.units).c_str());
}

void CreateToolbar(ZonePanel& p) {
    INITCOMMONCONTROLSEX icc{sizeof(INITCOMMONCONTROLSEX), ICC_BAR_CLASSES};
    InitCommonControlsEx(&icc);
    TBBUTTON buttons[3] = {};
    const int commands[3] = {kPointerCommand, kDrawCommand, kDeleteCommand};
    for (int i = 0; i < 3; ++i) {
        buttons[i].iBitmap = i;
        buttons[i].idCommand = commands[i];
        // The wrap state ends the row after each button, which stacks them vertically.
        buttons[i].fsState = TBSTATE_ENABLED | TBSTATE_WRAP;
        buttons[i].fsStyle = TBSTYLE_BUTTON;
    }
    // Matches the canvas, which starts with the drawing tool.
    buttons[1].fsState |= TBSTATE_PRESSED;
    p.toolbar = CreateToolbarEx(p.panel,
                                WS_CHILD | WS_VISIBLE | CCS_VERT | CCS_NORESIZE | CCS_NODIVIDER |
                                    TBSTYLE_TOOLTIPS | TBSTYLE_WRAPABLE | TBSTYLE_FLAT,
                                kToolbarId, 3, Module(), kToolBitmap, buttons, 3, 0, 0, 16, 16,
                                sizeof(TBBUTTON));
    // CCS_NORESIZE stops the bar from placing itself, so it is put here, to the left of the
    // picture.
    if (p.toolbar)
        SetWindowPos(p.toolbar, nullptr, 177, 3, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
}

INT_PTR CALLBACK ZonePanelProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    ZonePanel* p = msg == WM_INITDIALOG ? nullptr : PanelOf(hwnd);
    switch (msg) {
        case WM_INITDIALOG: {
            auto* panel = new ZonePanel;
            panel->panel = hwnd;
            SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(panel));
            // Set while CreateDialogParamW is still running, so the exports work as soon as
            // CreateZonePlanner returns.
            g_panel = panel;
            panel->canvas = CreateDialogParamW(Module(), MAKEINTRESOURCEW(kCanvasTemplate), hwnd,
                                               &ZoneCanvasProc, 0);
            if (panel->canvas) {
                MoveWindow(panel->canvas, kCanvasX, kCanvasY, 1024 / kScale, 648 / kScale, FALSE);
                ShowWindow(panel->canvas, SW_SHOW);
                EnableWindow(panel->canvas, FALSE);  // the timer enables it
            }
            // The order of the entries is part of the logic: the list index is used directly as
            // the orientation, 0 or 1, and likewise for the units below.
            SendDlgItemMessageW(hwnd, kOrientationList, CB_ADDSTRING, 0,
                                reinterpret_cast<LPARAM>(u"Landscape"));
            SendDlgItemMessageW(hwnd, kOrientationList, CB_ADDSTRING, 0,
                                reinterpret_cast<LPARAM>(u"Portrait"));
            SendDlgItemMessageW(hwnd, kUnitsList, CB_ADDSTRING, 0,
                                reinterpret_cast<LPARAM>(u"inches"));
            SendDlgItemMessageW(hwnd, kUnitsList, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(u"mm"));
            SendDlgItemMessageW(hwnd, kOrientationList, CB_SETCURSEL, 0, 0);
            SendDlgItemMessageW(hwnd, kUnitsList, CB_SETCURSEL, 0, 0);
            ZeroValues(hwnd);
            CreateToolbar(*panel);
            panel->timer = SetTimer(hwnd, kTimerId, 500, nullptr);
            // FALSE keeps the dialog manager from moving the keyboard focus into the panel.
            return FALSE;
        }
        case WM_TIMER:
            if (p && wParam == kTimerId)
                UpdateAreaFields(*p);
            return TRUE;
        case WM_NOTIFY: {
            auto* info = reinterpret_cast<NMTTDISPINFOW*>(lParam);
            // Other notifications carry other structures; the header they share is all that may be
            // read before this test.
            if (info && info->hdr.code == TTN_GETDISPINFOW) {
                // The tips are the strings of the commands' ids.
                info->hinst = Module();
                info->lpszText = MAKEINTRESOURCEW(static_cast<WORD>(info->hdr.idFrom));
                return TRUE;
            }
            return FALSE;
        }
        case WM_COMMAND: {
            if (!p)
                return FALSE;
            const int id = LOWORD(static_cast<DWORD>(wParam));
            const WORD code = HIWORD(static_cast<DWORD>(wParam));
            // The low word is the control or command id, the high word the notification code.
            if ((id == kOrientationList || id == kUnitsList) && code == CBN_SELCHANGE) {
                const int index =
                    static_cast<int>(SendDlgItemMessageW(hwnd, id, CB_GETCURSEL, 0, 0));
                // CB_GETCURSEL gives -1 when no entry is selected.
                if (index < 0)
                    return TRUE;
                // A new orientation turns the areas at once. New units change no area; the texts
                // follow at the next timer tick.
                if (id == kOrientationList)
                    ChangeOrientation(*p, index);
                else
                    p->units = index;
                return TRUE;
            }
            if (id == kPointerCommand) {
                SelectTool(*p, kPointerTool);
            } else if (id == kDrawCommand) {
                SelectTool(*p, kDrawingTool);
            } else if (id == kDeleteCommand) {
                if (ZoneCanvas* c = Canvas(*p)) {
                    // The value texts fall to zero at the next tick, since no area is selected any
                    // more.
                    DeleteSelected(c->areas);
                    c->Repaint();
                }
            } else {
                return FALSE;
            }
            return TRUE;
        }
        case WM_DESTROY:
            if (p) {
                KillTimer(hwnd, kTimerId);
                // The panel gets WM_DESTROY before its children, so the picture still exists here
                // and frees its own state afterwards.
                SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
                // A panel created later keeps its place as the process's editor.
                if (g_panel == p)
                    g_panel = nullptr;
                delete p;
            }
            return TRUE;
        default:
            return FALSE;
    }
}

bool Usable(const AreaSet* set) {
    return g_panel && set && set->kind != AREA_KIND_INVALID;
}

}  // namespace
}  // namespace corvix::zones

using namespace corvix::zones;

extern "C" HWND CreateZonePlanner(HWND parent, const RECT* rect) {
    if (!parent || !rect)
        return nullptr;
    HWND panel =
        CreateDialogParamW(Module(), MAKEINTRESOURCEW(kPanelTemplate), parent, &ZonePanelProc, 0);
    if (!panel)
        return nullptr;
    // The rectangle holds edges, while MoveWindow takes a size. No repaint is asked for because
    // the panel is shown right after.
    MoveWindow(panel, rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top,
               FALSE);
    ShowWindow(panel, SW_SHOW);
    return panel;
}

extern "C" bool InitZonePlanner(LPCWSTR, AreaSet* set) {
    if (!Usable(set))
        return false;
    ZonePanel& p = *g_panel;
    ZoneCanvas* c = Canvas(p);
    if (!c)
        return false;
    // Set directly and not through ChangeOrientation, because the rectangles already come in this
    // orientation and must not be turned.
    p.orientation = set->orientation == 1 ? 1 : 0;
    c->portrait = p.orientation == 1;
    p.units = set->units == 1 ? 1 : 0;
    // CB_SETCURSEL sends no CBN_SELCHANGE, so this does not run the handler for a choice by the
    // user.
    SendDlgItemMessageW(p.panel, kOrientationList, CB_SETCURSEL, static_cast<WPARAM>(p.orientation),
                        0);
    SendDlgItemMessageW(p.panel, kUnitsList, CB_SETCURSEL, static_cast<WPARAM>(p.units), 0);
    // Negative sizes count as 0, which gives an empty picture that Paint leaves alone.
    p.cardWidth = std::max(0, set->cardWidth);
    p.cardHeight = std::max(0, set->cardHeight);
    c->cardWidth = p.cardWidth / kScale;
    c->cardHeight = p.cardHeight / kScale;
    ResizeCanvas(p, *c);
    RepaintCardSquare(p);
    // Loaded areas join those already in the list; RestoreDefaults is what empties it. A null
    // array or a count of 0 or less adds nothing.
    for (std::int32_t i = 0; set->rects && i < set->rectCount; ++i) {
        auto a = std::make_unique<ZoneArea>();
        // Not held to the card here: an area that lies outside keeps its place until it is moved
        // or resized.
        a->rect = DotsToPixels(set->rects[i]);
        a->portrait = p.orientation == 1;
        a->undefined = c->undefined;
        a->extentWidth = c->cardWidth;
        a->extentHeight = c->cardHeight;
        // Goes to the drawing tool whatever tool is chosen. Each area is put at the front, so the
        // last rectangle loaded ends up on top.
        c->tools[kDrawingTool]->AddArea(*c, std::move(a));
    }
    // AddArea leaves the area it added selected, and a freshly loaded card should show no
    // selection.
    ClearSelection(c->areas);
    c->Repaint();
    return true;
}

extern "C" bool SaveZonePlanner(LPCWSTR, AreaSet* set) {
    if (!Usable(set))
        return false;
    ZonePanel& p = *g_panel;
    ZoneCanvas* c = Canvas(p);
    // Without a picture the count is 0, and just orientation and units are written.
    const std::size_t count = c ? c->areas.size() : 0;
    // A set too short for the areas gets nothing, rather than a write past its end.
    if (set->rectCount < 0 || static_cast<std::size_t>(set->rectCount) < count ||
        (count > 0 && !set->rects))
        return false;
    // Nothing is written before the checks above have passed, so a refused set stays as it was.
    set->orientation = p.orientation;
    set->units = p.units;
    std::size_t i = 0;
    // Written newest first: two rectangles loaded as A, B come back as B, A. Entries past the area
    // count keep their old contents.
    if (c)
        for (const auto& a : c->areas)
            set->rects[i++] = PixelsToDots(a->rect);
    return true;
}

extern "C" int GetAreaCount() {
    ZoneCanvas* c = g_panel ? Canvas(*g_panel) : nullptr;
    return c ? static_cast<int>(c->areas.size()) : 0;
}

extern "C" void RestoreDefaults() {
    if (!g_panel)
        return;
    ZonePanel& p = *g_panel;
    ZoneCanvas* c = Canvas(p);
    p.scale = kScale;
    // The areas are not turned here since the list is cleared below. Card size, chosen tool and
    // read-only state stay as they are.
    if (p.orientation == 1) {
        p.orientation = 0;
        if (c) {
            c->portrait = false;
            ResizeCanvas(p, *c);
        }
        RepaintCardSquare(p);
    }
    p.units = 0;
    p.undefined = false;
    SendDlgItemMessageW(p.panel, kOrientationList, CB_SETCURSEL, 0, 0);
    SendDlgItemMessageW(p.panel, kUnitsList, CB_SETCURSEL, 0, 0);
    if (c) {
        c->undefined = false;
        c->areas.clear();
    }
    // Shows the zeros at once instead of at the next timer tick.
    ZeroValues(p.panel);
    if (c)
        c->Repaint();
}

extern "C" void DisableZonePlanner(int readOnly) {
    if (!g_panel)
        return;
    // Only the flag changes here; UpdateAreaFields applies it to the controls and the picture.
    g_panel->readOnly = readOnly != 0;
    if (ZoneCanvas* c = Canvas(*g_panel))
        c->Repaint();
}

extern "C" void SetUndefined(int undefined) {
    if (!g_panel)
        return;
    g_panel->undefined = undefined != 0;
    if (ZoneCanvas* c = Canvas(*g_panel)) {
        // Paint goes by the canvas's flag. The areas carry a copy, and those added later take
        // theirs from the canvas.
        c->undefined = g_panel->undefined;
        for (auto& a : c->areas)
            a->undefined = c->undefined;
        c->Repaint();
    }
}
