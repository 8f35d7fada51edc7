// Tool bars: buttons with images cut from a bitmap resource, pressed and enabled by the
// program, clicks sent to the parent as commands, tips asked of the parent.
#include <QImage>
#include <QSignalBlocker>
#include <QToolButton>
#include <QWidget>
#include <cstring>
#include <vector>

#include "base/winerror.h"
#include "internal.h"
#include "ui/commctrl.h"

namespace corvix::ui {
namespace {

// Builds a tool bar as a plain QWidget with one QToolButton per entry, and keeps each button's
// TBSTATE bits beside its widget as the true state. CreateToolbarEx cuts the images, registers the
// window and lets AddButtons ask for tips and create the widgets. Later messages reach
// ToolbarProc, which changes bits through ChangeState; ShowState and Layout then bring the widgets
// into line. A click travels the other way, from the QToolButton to the parent as WM_COMMAND. Each
// bar's mutex guards its buttons, g_mutex guards the table of bars, and widgets are used on the
// GUI thread.
struct Button {
    int command = 0;
    int image = 0;
    BYTE state = 0;
    BYTE style = 0;
    QToolButton* widget = nullptr;  // GUI thread
    std::u16string tip;
};

// The style holds both TBSTYLE and CCS bits from creation, and button is the size of one button
// cell. Style, cell size and images are set before the bar enters the table and do not change
// afterwards, so they are read without the mutex.
struct Toolbar {
    std::mutex mutex;
    DWORD style = 0;
    QSize button;
    std::vector<QImage> images;
    std::vector<Button> buttons;
};

std::mutex g_mutex;
std::map<HWND, std::shared_ptr<Toolbar>> g_toolbars;

// Returns a share, so the bar outlives its removal by WM_DESTROY for as long as a caller still
// works with it.
std::shared_ptr<Toolbar> Of(HWND hwnd) {
    std::lock_guard l(g_mutex);
    auto it = g_toolbars.find(hwnd);
    return it == g_toolbars.end() ? nullptr : it->second;
}

// The bitmap's pixels, cut into images of one cell each.
std::vector<QImage> CutImages(HBITMAP bitmap, int count, int cx, int cy) {
    std::vector<QImage> out;
    BITMAP bm{};
    // Failure is reported as an empty list, which CreateToolbarEx turns into an error if images
    // were asked for.
    if (!bitmap || !GetObjectW(bitmap, sizeof(bm), &bm) || bm.bmWidth <= 0 || bm.bmHeight <= 0)
        return out;
    QImage all(bm.bmWidth, bm.bmHeight, QImage::Format_RGB32);
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    bi.bmiHeader.biWidth = bm.bmWidth;
    // A negative height asks for rows from the top down, the order QImage uses; with a positive
    // one the images would be upside down.
    bi.bmiHeader.biHeight = -bm.bmHeight;
    bi.bmiHeader.biPlanes = 1;
    // 32 bits per pixel match Format_RGB32, so GetDIBits can write straight into the image's
    // memory with the same row length.
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    HDC dc = CreateCompatibleDC(nullptr);
    const int lines =
        GetDIBits(dc, bitmap, 0, static_cast<UINT>(bm.bmHeight), all.bits(), &bi, DIB_RGB_COLORS);
    DeleteDC(dc);
    // GetDIBits returns the number of rows copied, so a partial copy counts as failure too.
    if (lines != bm.bmHeight)
        return out;
    // Without a given size, a cell is a square as high as the bitmap.
    if (cx <= 0)
        cx = bm.bmHeight;
    if (cy <= 0)
        cy = bm.bmHeight;
    // Only whole cells are cut. With a bitmap 64 wide, cx 16 and count 5, the fourth cell ends at
    // 64 and is taken, the fifth would end at 80 and stops the loop.
    for (int i = 0; i < count && (i + 1) * cx <= bm.bmWidth; ++i)
        out.push_back(all.copy(i * cx, 0, cx, std::min(cy, bm.bmHeight)));
    return out;
}

// Places the buttons in rows: a wrapping button or a vertical bar ends its row (GUI thread).
void Layout(Toolbar& t, QWidget* bar) {
    int x = 0, y = 0, right = 0, bottom = 0;
    for (Button& b : t.buttons) {
        if (!b.widget)
            continue;
        // A separator's widget stays invisible but still takes up its place below, while a hidden
        // button takes none.
        b.widget->setVisible(!(b.state & TBSTATE_HIDDEN) && b.style != TBSTYLE_SEP);
        if (b.state & TBSTATE_HIDDEN)
            continue;
        const int w = b.style == TBSTYLE_SEP ? 8 : t.button.width();
        const int h = t.button.height();
        b.widget->setGeometry(x, y, w, h);
        right = std::max(right, x + w);
        bottom = std::max(bottom, y + h);
        // With cells of 23x21, a second button goes to x 23, y 0 in a horizontal bar and to x 0, y
        // 21 in a vertical one. A separator moves on by 8 in the bar's direction.
        if ((b.state & TBSTATE_WRAP) || (t.style & CCS_VERT)) {
            x = 0;
            y += b.style == TBSTYLE_SEP && (t.style & CCS_VERT) ? 8 : h;
        } else {
            x += w;
        }
    }
    // Keeps the bar at least 1x1 when no button takes up room.
    bar->resize(std::max(right, 1), std::max(bottom, 1));
}

// Shows a button's state (GUI thread): pressed or checked buttons are drawn down.
void ShowState(const Button& b) {
    if (!b.widget)
        return;
    // setChecked would emit toggled; blocking keeps changes made by the program from raising
    // signals.
    QSignalBlocker block(b.widget);
    b.widget->setEnabled(b.state & TBSTATE_ENABLED);
    b.widget->setChecked(b.state & (TBSTATE_PRESSED | TBSTATE_CHECKED));
}

// The parent can answer in three ways: write into szText, point lpszText at a string of its own,
// or put a string resource id there with its module in hinst. As lpszText starts out pointing at
// the zeroed szText, a parent that does nothing yields an empty tip.
std::u16string AskTip(HWND toolbar, HWND parent, int command) {
    NMTTDISPINFOW info{};
    info.hdr.hwndFrom = toolbar;
    info.hdr.idFrom = static_cast<UINT_PTR>(command);
    info.hdr.code = TTN_GETDISPINFOW;
    info.lpszText = info.szText;
    SendMessageW(parent, WM_NOTIFY, static_cast<WPARAM>(command), reinterpret_cast<LPARAM>(&info));
    // Null also passes IS_INTRESOURCE, so it is ruled out first and falls through to szText.
    if (info.lpszText && IS_INTRESOURCE(info.lpszText)) {
        const WCHAR* text = nullptr;
        const UINT id = static_cast<UINT>(reinterpret_cast<ULONG_PTR>(info.lpszText));
        // With a length of 0, LoadStringW stores a pointer to the resource text instead of copying
        // it. That text need not end in a zero, so n gives its length.
        const int n = LoadStringW(info.hinst, id, reinterpret_cast<LPWSTR>(&text), 0);
        return n > 0 && text ? std::u16string(text, static_cast<std::size_t>(n)) : u"";
    }
    // Ends the text within the 80-character buffer even if the parent filled it completely.
    info.szText[79] = 0;
    return info.lpszText == info.szText || !info.lpszText ? std::u16string(info.szText)
                                                          : std::u16string(info.lpszText);
}

// Works in two passes: the entries are recorded on the calling thread, then the widgets are made
// in one go on the GUI thread. The tip is asked for before the mutex is taken, since the parent
// may send messages to this bar while answering.
void AddButtons(const WindowPtr& w, Toolbar& t, const TBBUTTON* buttons, int count) {
    for (int i = 0; i < count; ++i) {
        Button b;
        b.command = buttons[i].idCommand;
        b.image = buttons[i].iBitmap;
        b.state = buttons[i].fsState;
        b.style = buttons[i].fsStyle;
        if ((t.style & TBSTYLE_TOOLTIPS) && b.style != TBSTYLE_SEP)
            b.tip = AskTip(w->hwnd, w->parent, b.command);
        std::lock_guard l(t.mutex);
        t.buttons.push_back(std::move(b));
    }
    std::weak_ptr<Window> weak = w;
    OnGui([&] {
        QWidget* bar = w->widget;
        if (!bar)
            return;
        std::lock_guard l(t.mutex);
        for (Button& b : t.buttons) {
            // Entries that already have a widget are left alone, so just the new ones are built.
            if (b.widget)
                continue;
            auto* button = new QToolButton(bar);
            button->setCheckable(true);
            button->setAutoRaise(true);
            // An index outside the cut images, such as -1 or 4 when there are four, leaves the
            // button without an icon.
            if (b.image >= 0 && static_cast<std::size_t>(b.image) < t.images.size()) {
                button->setIcon(QPixmap::fromImage(t.images[static_cast<std::size_t>(b.image)]));
                button->setIconSize(t.images[static_cast<std::size_t>(b.image)].size());
            }
            button->setToolTip(
                QString::fromUtf16(b.tip.data(), static_cast<qsizetype>(b.tip.size())));
            const int command = b.command;
            QObject::connect(button, &QToolButton::clicked, button, [weak, button, command] {
                WindowPtr bar = weak.lock();
                if (!bar || bar->destroyed)
                    return;
                // The program presses buttons; a click alone changes nothing.
                if (auto t = Of(bar->hwnd)) {
                    std::lock_guard l(t->mutex);
                    for (const Button& b : t->buttons)
                        if (b.widget == button)
                            ShowState(b);
                }
                // Sent after the mutex is released: the parent's handler may well change a
                // button's state, which takes the same mutex.
                NotifyParent(bar, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(command), BN_CLICKED),
                             reinterpret_cast<LPARAM>(bar->hwnd));
            });
            b.widget = button;
            ShowState(b);
            button->show();
        }
        Layout(t, bar);
    });
}

// The caller must hold t.mutex, and the pointer is good only while it does, because adding buttons
// can move the vector's contents. If several entries share a command, the first is returned.
Button* FindButton(Toolbar& t, int command) {
    for (Button& b : t.buttons)
        if (b.command == command)
            return &b;
    return nullptr;
}

// Changes a button's state bits; -1 when there is no such button, else whether it worked.
LRESULT ChangeState(Toolbar& t, int command, BYTE clear, BYTE set) {
    bool relayout = false;
    bool found = false;
    OnGui([&] {
        // Locked inside OnGui and not around it. A caller that held the mutex while waiting for
        // the GUI thread could deadlock with a click handler there that wants the same mutex.
        std::lock_guard l(t.mutex);
        Button* b = FindButton(t, command);
        if (!b)
            return;
        found = true;
        const BYTE before = b->state;
        // Bits in clear go first, then those in set are added, so clear 0xFF replaces the whole
        // state.
        b->state = static_cast<BYTE>((b->state & ~clear) | set);
        // The exclusive or leaves the bits that changed. Only a change to hidden or wrap moves
        // other buttons, so pressing or enabling one does not lay out the bar again.
        relayout = ((before ^ b->state) & (TBSTATE_HIDDEN | TBSTATE_WRAP)) != 0;
        ShowState(*b);
        if (relayout && b->widget)
            Layout(t, b->widget->parentWidget());
    });
    return found ? TRUE : FALSE;
}

LRESULT CALLBACK ToolbarProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    std::shared_ptr<Toolbar> t = Of(hwnd);
    // A bar that is not in the table, as after WM_DESTROY, answers 0 to everything.
    if (!t)
        return 0;
    const int command = static_cast<int>(wParam);
    const bool on = LOWORD(static_cast<DWORD>(lParam)) != 0;
    auto state = [&]() -> LRESULT {
        std::lock_guard l(t->mutex);
        const Button* b = FindButton(*t, command);
        return b ? b->state : -1;
    };
    switch (msg) {
        case TB_ENABLEBUTTON:
            return ChangeState(*t, command, on ? 0 : TBSTATE_ENABLED, on ? TBSTATE_ENABLED : 0);
        case TB_CHECKBUTTON:
            return ChangeState(*t, command, on ? 0 : TBSTATE_CHECKED, on ? TBSTATE_CHECKED : 0);
        case TB_PRESSBUTTON:
            return ChangeState(*t, command, on ? 0 : TBSTATE_PRESSED, on ? TBSTATE_PRESSED : 0);
        case TB_SETSTATE:
            return ChangeState(*t, command, 0xFF,
                               static_cast<BYTE>(LOWORD(static_cast<DWORD>(lParam))));
        case TB_GETSTATE:
            return state();
        case TB_ISBUTTONENABLED:
        case TB_ISBUTTONCHECKED:
        case TB_ISBUTTONPRESSED: {
            const LRESULT s = state();
            const BYTE bit = msg == TB_ISBUTTONENABLED   ? TBSTATE_ENABLED
                             : msg == TB_ISBUTTONCHECKED ? TBSTATE_CHECKED
                                                         : TBSTATE_PRESSED;
            // The missing button must be tested for first: -1 has all bits set and would otherwise
            // pass for enabled, checked and pressed.
            return s < 0 ? 0 : (s & bit) ? TRUE : FALSE;
        }
        case TB_BUTTONCOUNT: {
            std::lock_guard l(t->mutex);
            return static_cast<LRESULT>(t->buttons.size());
        }
        case TB_BUTTONSTRUCTSIZE:
        case TB_AUTOSIZE:
            return 0;
        case WM_DESTROY: {
            std::lock_guard l(g_mutex);
            // Drops the table's share; the local one keeps the bar alive until this call returns.
            g_toolbars.erase(hwnd);
            return 0;
        }
        default:
            return 0;
    }
}

}  // namespace

// Clicks a button as a user would, with the same command sent to the parent. Returns false if the
// button is missing, disabled or not visible.
bool UserClickButton(HWND toolbar, int command) {
    std::shared_ptr<Toolbar> t = Of(toolbar);
    return t && OnGui([&] {
               // The pointer is fetched under the mutex, but the click comes after its release,
               // since the click handler locks the same mutex on this thread.
               QToolButton* button = nullptr;
               {
                   std::lock_guard l(t->mutex);
                   if (Button* b = FindButton(*t, command))
                       button = b->widget;
               }
               if (!button || !button->isEnabled() || !button->isVisible())
                   return false;
               button->click();
               return true;
           });
}

std::u16string ToolbarTipOf(HWND toolbar, int command) {
    std::shared_ptr<Toolbar> t = Of(toolbar);
    if (!t)
        return u"";
    return OnGui([&] {
        std::lock_guard l(t->mutex);
        Button* b = FindButton(*t, command);
        return b && b->widget ? b->widget->toolTip().toStdU16String() : std::u16string();
    });
}

}  // namespace corvix::ui

using namespace corvix::ui;

extern "C" HWND CreateToolbarEx(HWND hwnd, DWORD ws, UINT wID, int nBitmaps, HINSTANCE hBMInst,
                                UINT_PTR wBMID, const TBBUTTON* lpButtons, int iNumButtons,
                                int dxButton, int dyButton, int dxBitmap, int dyBitmap,
                                UINT uStructSize) {
    WindowPtr parent = Find(hwnd);
    if (!parent || iNumButtons < 0 || (iNumButtons > 0 && !lpButtons) ||
        (iNumButtons > 0 && uStructSize != sizeof(TBBUTTON))) {
        SetLastError(parent ? ERROR_INVALID_PARAMETER : ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    // With a module, wBMID is a resource id; without one, it is itself a bitmap handle.
    HBITMAP bitmap = hBMInst ? LoadBitmapW(hBMInst, MAKEINTRESOURCEW(static_cast<WORD>(wBMID)))
                             : reinterpret_cast<HBITMAP>(wBMID);
    if (!bitmap)
        return nullptr;
    auto t = std::make_shared<Toolbar>();
    t->style = ws;
    t->images = CutImages(bitmap, nBitmaps, dxBitmap, dyBitmap);
    // Only a bitmap loaded here is deleted; one passed in still belongs to the caller.
    if (hBMInst)
        DeleteObject(bitmap);
    if (t->images.empty() && nBitmaps > 0) {
        SetLastError(ERROR_INVALID_DATA);
        return nullptr;
    }
    // With no images, a cell of 16x15 is assumed, which gives buttons of 23x21 unless the caller
    // sets a size.
    const QSize image = t->images.empty() ? QSize(16, 15) : t->images.front().size();
    t->button = QSize(dxButton > 0 ? dxButton : image.width() + 7,
                      dyButton > 0 ? dyButton : image.height() + 6);

    auto w = std::make_shared<Window>();
    w->kind = Kind::Other;
    w->id = static_cast<int>(wID);
    w->parent = hwnd;
    w->ownerThread = std::this_thread::get_id();
    w->owner = CurrentQueue();
    const bool built = OnGui([&] {
        if (!parent->widget)
            return false;
        auto* bar = new QWidget(parent->widget);
        w->widget = bar;
        bar->setVisible((ws & WS_VISIBLE) != 0);
        return true;
    });
    if (!built) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    // Register assigns the handle, which is the key for the table below. The window procedure is
    // set once the bar can be found there, and the buttons come last because asking for tips hands
    // the handle to the parent.
    Register(w);
    {
        std::lock_guard l(g_mutex);
        g_toolbars[w->hwnd] = t;
    }
    parent->controls.emplace(static_cast<int>(wID), w->hwnd);  // GetDlgItem finds it
    w->wndProc = &ToolbarProc;
    AddButtons(w, *t, lpButtons, iNumButtons);
    return w->hwnd;
}
