/*
 * Shows the card with its areas in a child dialog and turns mouse input into changes of the area
 * list. A press captures the mouse and goes to the current tool, which then gets the moves and the
 * release; each change to the areas is followed by a repaint of the whole picture. The pointer
 * tool selects, moves and resizes existing areas, while the drawing tool puts a new one at the
 * front of the list and then hands over to the pointer tool. The state hangs on the window from
 * WM_INITDIALOG to WM_DESTROY, and the pressed flag decides whether moves and releases count.
 */
#include "canvas.h"

#include "ui/input.h"
#include "ui/surface.h"

namespace corvix::zones {
namespace {

constexpr UINT kEraseBackground = 0x0014;  // WM_ERASEBKGND
// As an exclusive-or pen this grey shows on both fills: over black it gives 0x7F7F7F, over grey it
// gives 0.
constexpr COLORREF kGrey = 0x7F7F7F;
// A COLORREF holds blue in its high byte, so this is a dark blue, distinct from the black and grey
// fills.
constexpr COLORREF kHandleColour = 0x7F0000;

ZoneCanvas* g_canvas = nullptr;

// The mouse point in the picture's coordinates, of the mouse message being handled.
POINT MousePoint(HWND hwnd) {
    // Asks for the cursor's position instead of using the message's parameters. While the mouse is
    // captured the result can be negative or past the picture's size, so the tools clamp it where
    // it matters.
    POINT p{0, 0};
    GetCursorPos(&p);
    ScreenToClient(hwnd, &p);
    return p;
}

bool ControlDown() {
    // The high bit of the key state means down, which makes the SHORT negative.
    return GetKeyState(VK_CONTROL) < 0;
}

void SetShape(LPCWSTR cursor) {
    SetCursor(LoadCursorW(nullptr, cursor));
}

LPCWSTR HandleCursor(int handle) {
    // Opposite handles share a shape: 1 and 5 are the corners on one diagonal, 3 and 7 those on
    // the other. The default serves 4 and 8, the side edges.
    switch (handle) {
        case 1:
        case 5:
            return IDC_SIZENWSE;
        case 2:
        case 6:
            return IDC_SIZENS;
        case 3:
        case 7:
            return IDC_SIZENESW;
        default:
            return IDC_SIZEWE;
    }
}

// Double-buffered: the card in a memory bitmap, areas from the oldest to the newest, then one
// copy to the window.
void Paint(ZoneCanvas& c, HDC window) {
    const int w = c.ShownWidth(), h = c.ShownHeight();
    if (w <= 0 || h <= 0)
        return;
    HDC memory = CreateCompatibleDC(window);
    HBITMAP bitmap = CreateCompatibleBitmap(window, w, h);
    HGDIOBJ old = SelectObject(memory, bitmap);
    RECT client{0, 0, w, h};
    FillRect(memory, &client, c.undefined ? c.black : c.grey);
    // The list is newest first, so walking it backwards leaves the newest area on top, the same
    // one that a press finds first.
    for (auto it = c.areas.rbegin(); it != c.areas.rend(); ++it) {
        const ZoneArea& a = **it;
        // A rectangle may be inverted during a drag and FillRect needs it in order. The handles
        // below use the raw rectangle, so the dragged handle keeps its number on the edge it
        // moves.
        const RECT r = Ordered(a.rect);
        FillRect(memory, &r, c.undefined ? c.grey : c.black);
        if (a.selected)
            for (int i = 1; i <= a.handles; ++i) {
                const RECT s = HandleSquare(a.rect, i);
                FillRect(memory, &s, c.handle);
            }
    }
    BitBlt(window, 0, 0, w, h, memory, 0, 0, SRCCOPY);
    // A bitmap cannot be deleted while it is selected into a device context, so the old one goes
    // back first.
    SelectObject(memory, old);
    DeleteObject(bitmap);
    DeleteDC(memory);
}

void PaintNow(ZoneCanvas& c) {
    if (HDC dc = GetDC(c.hwnd)) {
        Paint(c, dc);
        ReleaseDC(c.hwnd, dc);
    }
}

}  // namespace

void ZoneCanvas::Repaint() {
    // No erase is asked for because Paint covers the whole picture. UpdateWindow then paints at
    // once, so a band drawn after this call lands on a finished picture.
    InvalidateRect(hwnd, nullptr, FALSE);
    UpdateWindow(hwnd);
}

ZoneCanvas* CurrentCanvas() {
    return g_canvas;
}

ZoneCanvas* CanvasOf(HWND hwnd) {
    return reinterpret_cast<ZoneCanvas*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
}

// ---- pointer tool ----

void CPointerTool::Band(ZoneCanvas& c, POINT to, COLORREF color, bool exclusiveOr) {
    HDC dc = GetDC(c.hwnd);
    if (!dc)
        return;
    // Dotted pens work only at width 1. The null brush below keeps the inside of the band
    // unpainted.
    HPEN pen = CreatePen(PS_DOT, 1, color);
    HGDIOBJ oldPen = SelectObject(dc, pen);
    HGDIOBJ oldBrush = SelectObject(dc, GetStockObject(NULL_BRUSH));
    // In exclusive-or mode, drawing the same band a second time restores the pixels beneath, so no
    // repaint is needed while the band stretches.
    const int oldMode = SetROP2(dc, exclusiveOr ? R2_XORPEN : R2_COPYPEN);
    const RECT r = Ordered(RECT{start_.x, start_.y, to.x, to.y});
    Rectangle(dc, r.left, r.top, r.right, r.bottom);
    SetROP2(dc, oldMode);
    SelectObject(dc, oldBrush);
    SelectObject(dc, oldPen);
    DeleteObject(pen);
    ReleaseDC(c.hwnd, dc);
}

void CPointerTool::OnMouseDown(ZoneCanvas& c) {
    drag_ = 0;
    resized_ = nullptr;
    const POINT p = MousePoint(c.hwnd);
    // Handles are tested before area bodies because their squares reach 2 pixels outside the area
    // and may lie over a neighbour.
    for (auto& a : c.areas) {
        if (!a->selected)
            continue;
        for (int i = 1; i <= a->handles && !drag_; ++i)
            if (InRect(HandleSquare(a->rect, i), p)) {
                drag_ = 3;
                resized_ = a.get();
                handle_ = i;
                SetShape(HandleCursor(i));
                // A resize works on one area, so the rest of the selection is dropped.
                ClearSelection(c.areas);
                a->selected = true;
            }
        if (drag_)
            break;
    }
    if (!drag_)
        for (auto& a : c.areas)
            if (InRect(a->rect, p)) {
                drag_ = 2;
                // Pressing an area that is already selected keeps the selection, so a group can be
                // dragged together. With Ctrl, a new area joins the group.
                if (!ControlDown() && !a->selected)
                    ClearSelection(c.areas);
                a->selected = true;
                SetShape(IDC_SIZEALL);
                break;
            }
    if (!drag_) {
        if (!ControlDown())
            ClearSelection(c.areas);
        drag_ = 1;
    }
    start_ = last_ = p;
    // The repaint must come before the band, which it would otherwise wipe out.
    c.Repaint();
    if (drag_ == 1)
        Band(c, p, 0x000000, false);
}

void CPointerTool::OnMouseMove(ZoneCanvas& c) {
    const POINT p = MousePoint(c.hwnd);
    const int dx = p.x - last_.x, dy = p.y - last_.y;
    const POINT previous = last_;
    last_ = p;
    switch (drag_) {
        case 3:
            // A resize follows the absolute point, while a move below uses the step since the last
            // message.
            if (resized_)
                DragHandle(*resized_, handle_, p);
            SetShape(HandleCursor(handle_));
            c.Repaint();
            break;
        case 2:
            // Each area is stopped at the card's edge by itself, so the distances within a group
            // can shrink there.
            for (auto& a : c.areas)
                if (a->selected)
                    MoveWithin(*a, dx, dy);
            SetShape(IDC_SIZEALL);
            c.Repaint();
            break;
        case 1:
            // The first call erases the band at its previous corner, the second draws it at the
            // new one.
            Band(c, previous, kGrey, true);
            Band(c, p, kGrey, true);
            break;
        default:
            break;
    }
}

void CPointerTool::OnMouseUp(ZoneCanvas& c) {
    if (drag_ == 1) {
        // Erases the last band. The selection then becomes the areas it overlaps, even partly.
        Band(c, last_, kGrey, true);
        const RECT band = Ordered(RECT{start_.x, start_.y, last_.x, last_.y});
        ClearSelection(c.areas);
        for (auto& a : c.areas)
            if (Overlaps(band, Ordered(a->rect)))
                a->selected = true;
        drag_ = 0;
    }
    if (resized_) {
        // Dragging an edge past its opposite leaves the rectangle inverted; ordering it here makes
        // it fit for InRect, which needs left below right.
        resized_->rect = Ordered(resized_->rect);
        resized_ = nullptr;
    }
    c.Repaint();
}

// ---- drawing tool ----

void CRectTool::AddArea(ZoneCanvas& c, std::unique_ptr<ZoneArea> area) {
    ClearSelection(c.areas);
    area->selected = true;
    // The front place matters: the drawing tool's later moves and release act on areas.front().
    c.areas.push_front(std::move(area));
    c.Repaint();
}

void CRectTool::OnMouseDown(ZoneCanvas& c) {
    const POINT p = MousePoint(c.hwnd);
    auto a = std::make_unique<ZoneArea>();
    a->portrait = c.portrait;
    a->undefined = c.undefined;
    a->extentWidth = c.cardWidth;
    a->extentHeight = c.cardHeight;
    // Starts at one pixel; a click without a move keeps that size, which is saved as 6 x 6 dots.
    a->rect = RECT{p.x, p.y, Saturate(std::int64_t(p.x) + 1), Saturate(std::int64_t(p.y) + 1)};
    AddArea(c, std::move(a));
}

void CRectTool::OnMouseMove(ZoneCanvas& c) {
    if (c.areas.empty())
        return;
    ZoneArea& a = *c.areas.front();
    const POINT p = Clamp(a, MousePoint(c.hwnd));
    // Left and top stay at the press point, so drawing up or to the left inverts the rectangle
    // until the release.
    a.rect.right = p.x;
    a.rect.bottom = p.y;
    c.Repaint();
}

void CRectTool::OnMouseUp(ZoneCanvas& c) {
    if (!c.areas.empty())
        c.areas.front()->rect = Ordered(c.areas.front()->rect);
    // One area per use of the tool; the panel's timer brings the tool bar into line.
    c.tool = kPointerTool;
    c.Repaint();
}

// ---- the window ----

INT_PTR CALLBACK ZoneCanvasProc(HWND hwnd, UINT msg, WPARAM, LPARAM) {
    ZoneCanvas* c = msg == WM_INITDIALOG ? nullptr : CanvasOf(hwnd);
    switch (msg) {
        case WM_INITDIALOG: {
            auto* canvas = new ZoneCanvas;
            canvas->hwnd = hwnd;
            canvas->tools[kPointerTool] = std::make_unique<CPointerTool>();
            canvas->tools[kDrawingTool] = std::make_unique<CRectTool>();
            canvas->black = CreateSolidBrush(0x000000);
            canvas->grey = CreateSolidBrush(kGrey);
            canvas->handle = CreateSolidBrush(kHandleColour);
            SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(canvas));
            g_canvas = canvas;
            PaintNow(*canvas);  // gives the window its surface
            return FALSE;
        }
        case WM_PAINT: {
            if (!c)
                return FALSE;
            PAINTSTRUCT ps;
            if (HDC dc = BeginPaint(hwnd, &ps)) {
                Paint(*c, dc);
                EndPaint(hwnd, &ps);
            }
            return TRUE;
        }
        case kEraseBackground:
        case WM_COMMAND:
            return TRUE;
        case WM_LBUTTONDOWN:
            // A disabled picture takes no mouse.
            if (!c || !IsWindowEnabled(hwnd))
                return TRUE;
            // With the capture, moves and the release arrive even when the mouse leaves the
            // picture.
            SetCapture(hwnd);
            c->pressed = true;
            c->tools[c->tool]->OnMouseDown(*c);
            return TRUE;
        case WM_MOUSEMOVE:
            if (c && c->pressed)
                c->tools[c->tool]->OnMouseMove(*c);
            return TRUE;
        case WM_LBUTTONUP:
            if (c && c->pressed) {
                c->tools[c->tool]->OnMouseUp(*c);
                // Must be cleared before ReleaseCapture, which sends WM_CAPTURECHANGED at once;
                // that case would otherwise end the drag a second time.
                c->pressed = false;
                ReleaseCapture();
            }
            return TRUE;
        case WM_CAPTURECHANGED:
            // The button-up went elsewhere (a message box, another window): the drag ends here.
            if (c && c->pressed) {
                c->pressed = false;
                c->tools[c->tool]->OnMouseUp(*c);
            }
            return TRUE;
        case WM_DESTROY:
            if (c) {
                // Messages that follow WM_DESTROY then find no canvas instead of a freed one.
                SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
                // A newer picture may have taken the global since, and it must keep it.
                if (g_canvas == c)
                    g_canvas = nullptr;
                DeleteObject(c->black);
                DeleteObject(c->grey);
                DeleteObject(c->handle);
                delete c;
            }
            return TRUE;
        default:
            return FALSE;
    }
}

}  // namespace corvix::zones
