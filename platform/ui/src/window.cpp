// The window table, delivery to window procedures, window data, texts, place and state.
#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "base/codepage.h"
#include "base/winerror.h"
#include "internal.h"

namespace corvix::ui {
namespace {

// Maps handles to Window objects and carries out the Win32 window calls on them. A call finds its
// window through Find or Need, then reads or changes the Qt widget inside OnGui, or sends the
// window a message. Deliver picks who handles a message: an installed window procedure, else the
// dialog procedure with DefDialog behind it, else ControlProc. The table's lock is not held while
// procedures or widgets are at work; a WindowPtr keeps its object alive after Unregister, and
// destroyed marks it as gone.
std::mutex g_tableMutex;
std::unordered_map<HWND, WindowPtr> g_table;
// Raised by 4 before use, so the first handle is 0x10004 and the next 0x10008. Numbers are not
// given out again after a window is gone.
std::uintptr_t g_next = 0x10000;

// What a dialog does with a message its procedure left alone.
LRESULT DefDialog(const WindowPtr& w, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_CLOSE: {
            // The title-bar close is the Cancel command; a procedure that takes neither ends
            // with 2.
            HWND cancel = nullptr;
            if (auto it = w->controls.find(IDCANCEL); it != w->controls.end())
                cancel = it->second;
            // The handle is null when the dialog has no Cancel button; the command is sent all the
            // same.
            const INT_PTR handled =
                w->dlgProc ? w->dlgProc(w->hwnd, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                                        reinterpret_cast<LPARAM>(cancel))
                           : 0;
            // Only a modal dialog is ended here. A modeless one stays open unless its procedure
            // acts on the command.
            if (!handled && w->modal)
                EndDialog(w->hwnd, IDCANCEL);
            return 0;
        }
        default:
            return ControlProc(w, msg, wParam, lParam);
    }
}

}  // namespace

// Returns null for unknown and destroyed windows alike and leaves the last error as it was; Need
// is the variant that sets it.
WindowPtr Find(HWND hwnd) {
    std::lock_guard lock(g_tableMutex);
    auto it = g_table.find(hwnd);
    return it == g_table.end() || it->second->destroyed ? nullptr : it->second;
}

HWND Register(const WindowPtr& w) {
    std::lock_guard lock(g_tableMutex);
    g_next += 4;
    w->hwnd = reinterpret_cast<HWND>(g_next);
    g_table.emplace(w->hwnd, w);
    return w->hwnd;
}

// Sets the flag before dropping the entry, because queued work, timers and click handlers may
// still hold the object and check it. An unknown handle does nothing to the table.
void Unregister(HWND hwnd) {
    std::lock_guard lock(g_tableMutex);
    auto it = g_table.find(hwnd);
    if (it != g_table.end()) {
        it->second->destroyed = true;
        g_table.erase(it);
    }
    // Runs with the table still locked and takes the surface lock inside it. Code that holds the
    // surface lock must therefore not call Find, or the two locks could be taken in opposite
    // orders.
    SurfaceGone(hwnd);
}

// Returns a copy, so callers can go through the windows without holding the lock and may destroy
// some on the way.
std::vector<WindowPtr> AllWindows() {
    std::lock_guard lock(g_tableMutex);
    std::vector<WindowPtr> out;
    for (const auto& [h, w] : g_table)
        out.push_back(w);
    return out;
}

LRESULT Deliver(const WindowPtr& w, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (Tracing())
        Trace(w, msg, wParam, lParam);
    // An installed procedure replaces the built-in handling completely, for dialogs too; storing
    // null brings the built-in handling back.
    if (WNDPROC proc = w->wndProc.load())
        return proc(w->hwnd, msg, wParam, lParam);
    if (w->kind == Kind::Dialog) {
        const INT_PTR r = w->dlgProc ? w->dlgProc(w->hwnd, msg, wParam, lParam) : 0;
        // For WM_INITDIALOG the procedure's return value is itself the answer, so it is passed on
        // as it is.
        if (msg == WM_INITDIALOG)
            return r;
        // Elsewhere a nonzero return only means handled; the result proper is what the procedure
        // stored under DWLP_MSGRESULT.
        if (r)
            return w->msgResult.load();
        return DefDialog(w, msg, wParam, lParam);
    }
    return ControlProc(w, msg, wParam, lParam);
}

// Calls the parent directly when it belongs to the current thread; otherwise queues the message
// for its thread and returns without waiting. An lParam that points to data needs that data in
// payload, which travels with the queued message and keeps it alive.
void NotifyParent(const WindowPtr& control, UINT msg, WPARAM wParam, LPARAM lParam,
                  std::shared_ptr<void> payload) {
    WindowPtr parent = Find(control->parent);
    if (!parent)
        return;
    if (parent->ownerThread == std::this_thread::get_id()) {
        Deliver(parent, msg, wParam, lParam);
        return;
    }
    Queued q;
    q.hwnd = parent->hwnd;
    q.msg = msg;
    q.wParam = wParam;
    q.lParam = lParam;
    q.sent = true;
    q.payload = std::move(payload);
    Enqueue(parent->owner, std::move(q));
}

void NotifyCommand(const WindowPtr& control, WORD code) {
    NotifyParent(control, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(control->id), code),
                 reinterpret_cast<LPARAM>(control->hwnd));
}

}  // namespace corvix::ui

using namespace corvix::ui;

namespace {

// Used by calls that must report a bad handle. IsWindow and IsWindowVisible use Find, so asking
// about a dead window does not touch the last error.
WindowPtr Need(HWND hwnd) {
    WindowPtr w = Find(hwnd);
    if (!w)
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return w;
}

QRect ScreenRect(bool workArea) {
    return OnGui([&] {
        QScreen* s = QGuiApplication::primaryScreen();
        // Without a screen, 1024x768 stands in, so callers get a usable size.
        return s ? (workArea ? s->availableGeometry() : s->geometry()) : QRect(0, 0, 1024, 768);
    });
}

RECT ToRect(const QRect& r) {
    // A RECT's right and bottom lie just outside the area, while QRect::right() is the last column
    // inside. Left 10 with width 100 gives 110 here, where r.right() would give 109.
    return RECT{r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
}

// The desktop window has no widget; it stands for the screen. Its handle is not a multiple of
// 4, so no window registered later is given it.
HWND DesktopHandle() {
    static HWND const desktop = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(0x10002));
    return desktop;
}

}  // namespace

extern "C" BOOL IsWindow(HWND hWnd) {
    return Find(hWnd) ? TRUE : FALSE;
}

extern "C" HWND GetParent(HWND hWnd) {
    WindowPtr w = Need(hWnd);
    return w ? w->parent : nullptr;
}

extern "C" HWND GetDlgItem(HWND hDlg, int nIDDlgItem) {
    WindowPtr w = Need(hDlg);
    if (!w)
        return nullptr;
    auto it = w->controls.find(nIDDlgItem);
    // The dialog's map can still hold the handle of a control that is gone, so the handle is
    // looked up as well.
    if (it == w->controls.end() || !Find(it->second)) {
        SetLastError(ERROR_CONTROL_ID_NOT_FOUND);
        return nullptr;
    }
    return it->second;
}

extern "C" int GetDlgCtrlID(HWND hWnd) {
    WindowPtr w = Need(hWnd);
    return w ? w->id : 0;
}

extern "C" LONG_PTR GetWindowLongPtrW(HWND hWnd, int nIndex) {
    WindowPtr w = Need(hWnd);
    if (!w)
        return 0;
    switch (nIndex) {
        case GWLP_USERDATA:
            return w->userData;
        case GWLP_ID:
            return w->id;
        // Null while the window uses its built-in handling.
        case GWLP_WNDPROC:
            return reinterpret_cast<LONG_PTR>(w->wndProc.load());
        case DWLP_MSGRESULT:
            // On a window that is not a dialog, the dialog values read as 0 without an error.
            return w->kind == Kind::Dialog ? w->msgResult.load() : 0;
        case DWLP_USER:
            return w->kind == Kind::Dialog ? w->user.load() : 0;
        case DWLP_DLGPROC:
            return reinterpret_cast<LONG_PTR>(w->dlgProc);
        default:
            SetLastError(ERROR_INVALID_INDEX);
            return 0;
    }
}

// Each exchange stores the new value and returns the old one in a single step. An old value of 0
// looks the same as failure. The id and the dialog procedure can be read but not set here, and the
// dialog values are refused for other windows.
extern "C" LONG_PTR SetWindowLongPtrW(HWND hWnd, int nIndex, LONG_PTR v) {
    WindowPtr w = Need(hWnd);
    if (!w)
        return 0;
    const bool dialog = w->kind == Kind::Dialog;
    switch (nIndex) {
        case GWLP_USERDATA:
            return w->userData.exchange(v);
        case GWLP_WNDPROC:
            return reinterpret_cast<LONG_PTR>(w->wndProc.exchange(reinterpret_cast<WNDPROC>(v)));
        case DWLP_MSGRESULT:
            if (dialog)
                return w->msgResult.exchange(v);
            break;
        case DWLP_USER:
            if (dialog)
                return w->user.exchange(v);
            break;
        default:
            break;
    }
    SetLastError(ERROR_INVALID_INDEX);
    return 0;
}

extern "C" BOOL SetWindowTextW(HWND hWnd, LPCWSTR lpString) {
    // A null text is sent as an empty string, so the handler gets a valid pointer.
    return SendMessageW(hWnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(lpString ? lpString : u""))
               ? TRUE
               : FALSE;
}

extern "C" int GetWindowTextW(HWND hWnd, LPWSTR lpString, int nMaxCount) {
    if (!lpString || nMaxCount <= 0)
        return 0;
    // Emptied first, so the caller has a valid string even if the window is unknown or does not
    // answer.
    lpString[0] = 0;
    return static_cast<int>(SendMessageW(hWnd, WM_GETTEXT, static_cast<WPARAM>(nMaxCount),
                                         reinterpret_cast<LPARAM>(lpString)));
}

extern "C" int GetWindowTextLengthW(HWND hWnd) {
    return static_cast<int>(SendMessageW(hWnd, WM_GETTEXTLENGTH, 0, 0));
}

extern "C" BOOL SetDlgItemTextW(HWND hDlg, int id, LPCWSTR lpString) {
    HWND c = GetDlgItem(hDlg, id);
    return c ? SetWindowTextW(c, lpString) : FALSE;
}

extern "C" UINT GetDlgItemTextW(HWND hDlg, int id, LPWSTR lpString, int cchMax) {
    if (lpString && cchMax > 0)
        lpString[0] = 0;
    HWND c = GetDlgItem(hDlg, id);
    return c ? static_cast<UINT>(GetWindowTextW(c, lpString, cchMax)) : 0;
}

extern "C" UINT GetDlgItemTextA(HWND hDlg, int id, LPSTR lpString, int cchMax) {
    if (!lpString || cchMax <= 0)
        return 0;
    lpString[0] = 0;
    HWND c = GetDlgItem(hDlg, id);
    if (!c)
        return 0;
    const int length = GetWindowTextLengthW(c);
    // One character more than the length leaves room for the ending zero, which the resize below
    // cuts off again.
    std::u16string wide(static_cast<std::size_t>(length) + 1, u'\0');
    const int got = GetWindowTextW(c, wide.data(), length + 1);
    wide.resize(static_cast<std::size_t>(got));
    const std::string narrow = corvix::Utf16ToAnsi(wide);
    // The count is in bytes after conversion and leaves room for the zero: "abcdef" with cchMax 4
    // copies "abc" and returns 3.
    const std::size_t n =
        std::min<std::size_t>(narrow.size(), static_cast<std::size_t>(cchMax) - 1);
    std::memcpy(lpString, narrow.data(), n);
    lpString[n] = 0;
    return static_cast<UINT>(n);
}

extern "C" BOOL SetDlgItemInt(HWND hDlg, int id, UINT uValue, BOOL bSigned) {
    // The same bits are written in two ways: 0xFFFFFFFF becomes "-1" when signed and "4294967295"
    // when not.
    const std::string text =
        bSigned ? std::to_string(static_cast<int>(uValue)) : std::to_string(uValue);
    // The text is plain ASCII, so widening it character by character is enough.
    const std::u16string wide(text.begin(), text.end());
    return SetDlgItemTextW(hDlg, id, wide.c_str());
}

extern "C" UINT GetDlgItemInt(HWND hDlg, int id, BOOL* lpTranslated, BOOL bSigned) {
    // Set to FALSE first, so every early return below reports failure; the returned 0 alone could
    // also be a real value.
    if (lpTranslated)
        *lpTranslated = FALSE;
    WCHAR buffer[64];
    if (!GetDlgItem(hDlg, id))
        return 0;
    // This call empties the buffer before anything else, so the parsing below finds a valid string
    // even if the control vanishes in between.
    GetDlgItemTextW(hDlg, id, buffer, 64);
    // Leading blanks, a sign when signed, then decimal digits only; overflow fails.
    const WCHAR* p = buffer;
    while (*p == u' ')
        ++p;
    bool negative = false;
    if (bSigned && *p == u'-') {
        negative = true;
        ++p;
    }
    if (*p < u'0' || *p > u'9')
        return 0;
    std::uint64_t v = 0;
    for (; *p >= u'0' && *p <= u'9'; ++p) {
        v = v * 10 + static_cast<std::uint64_t>(*p - u'0');
        // Checked after each digit, so v is at most 0xFFFFFFFF before the next multiplication and
        // the 64-bit value cannot wrap, however many digits follow.
        if (v > 0xFFFFFFFFull)
            return 0;
    }
    // Anything after the digits fails, a trailing blank included: "12 " is refused.
    if (*p)
        return 0;
    // The negative side reaches one further: "-2147483648" is accepted, "2147483648" is not when
    // signed.
    if (bSigned && v > (negative ? 0x80000000ull : 0x7FFFFFFFull))
        return 0;
    if (lpTranslated)
        *lpTranslated = TRUE;
    // A negative number comes back as its two's complement bits: "-5" gives 0xFFFFFFFB, which the
    // caller casts back to int.
    return negative ? static_cast<UINT>(-static_cast<std::int64_t>(v)) : static_cast<UINT>(v);
}

extern "C" BOOL CheckDlgButton(HWND hDlg, int id, UINT uCheck) {
    HWND c = GetDlgItem(hDlg, id);
    if (!c)
        return FALSE;
    SendMessageW(c, BM_SETCHECK, uCheck, 0);
    return TRUE;
}

extern "C" UINT IsDlgButtonChecked(HWND hDlg, int id) {
    HWND c = GetDlgItem(hDlg, id);
    return c ? static_cast<UINT>(SendMessageW(c, BM_GETCHECK, 0, 0)) : 0;
}

// Goes through the controls the dialog has, so gaps in the id range do no harm. If check lies
// outside the range, all buttons in it are cleared.
extern "C" BOOL CheckRadioButton(HWND hDlg, int first, int last, int check) {
    WindowPtr w = Need(hDlg);
    if (!w)
        return FALSE;
    for (const auto& [id, h] : w->controls)
        if (id >= first && id <= last)
            SendMessageW(h, BM_SETCHECK, id == check ? BST_CHECKED : BST_UNCHECKED, 0);
    return TRUE;
}

extern "C" LRESULT SendDlgItemMessageW(HWND hDlg, int id, UINT Msg, WPARAM wParam, LPARAM lParam) {
    HWND c = GetDlgItem(hDlg, id);
    return c ? SendMessageW(c, Msg, wParam, lParam) : 0;
}

extern "C" BOOL EnableWindow(HWND hWnd, BOOL bEnable) {
    WindowPtr w = Need(hWnd);
    if (!w)
        return FALSE;
    return OnGui([&]() -> BOOL {
        if (!w->widget)
            return FALSE;
        // The result tells whether the window was disabled before, not whether the call worked, so
        // it must be read before the change.
        const bool wasDisabled = !w->widget->isEnabled();
        w->widget->setEnabled(bEnable != 0);
        return wasDisabled ? TRUE : FALSE;
    });
}

extern "C" BOOL IsWindowEnabled(HWND hWnd) {
    WindowPtr w = Need(hWnd);
    // Qt also reports a control as disabled when one of its parents is.
    return w && OnGui([&] { return w->widget && w->widget->isEnabled(); }) ? TRUE : FALSE;
}

extern "C" BOOL ShowWindow(HWND hWnd, int nCmdShow) {
    WindowPtr w = Need(hWnd);
    if (!w)
        return FALSE;
    return OnGui([&]() -> BOOL {
        if (!w->widget)
            return FALSE;
        const bool was = w->widget->isVisible();
        // Any command other than SW_HIDE just shows the window. The result is whether it was
        // visible before.
        w->widget->setVisible(nCmdShow != SW_HIDE);
        return was ? TRUE : FALSE;
    });
}

extern "C" BOOL IsWindowVisible(HWND hWnd) {
    WindowPtr w = Find(hWnd);
    // False as well for a control whose parent window is hidden, since isVisible takes the
    // ancestors into account.
    return w && OnGui([&] { return w->widget && w->widget->isVisible(); }) ? TRUE : FALSE;
}

extern "C" HWND SetFocus(HWND hWnd) {
    WindowPtr w = Need(hWnd);
    if (!w)
        return nullptr;
    OnGui([&] {
        if (w->widget)
            w->widget->setFocus(Qt::OtherFocusReason);
    });
    return nullptr;
}

extern "C" BOOL MoveWindow(HWND hWnd, int X, int Y, int nWidth, int nHeight, BOOL) {
    WindowPtr w = Need(hWnd);
    if (!w)
        return FALSE;
    OnGui([&] {
        QWidget* widget = w->widget;
        if (!widget)
            return;
        // A dialog keeps its template's size against the user, not against the program.
        if (widget->minimumSize() == widget->maximumSize())
            widget->setFixedSize(std::max(0, nWidth), std::max(0, nHeight));
        // Comes after the fixed size is changed, because Qt holds the geometry within the minimum
        // and maximum size and would keep the old one. Negative sizes are raised to 0.
        widget->setGeometry(X, Y, std::max(0, nWidth), std::max(0, nHeight));
    });
    return TRUE;
}

extern "C" BOOL SetWindowPos(HWND hWnd, HWND after, int X, int Y, int cx, int cy, UINT uFlags) {
    WindowPtr w = Need(hWnd);
    if (!w)
        return FALSE;
    OnGui([&] {
        QWidget* widget = w->widget;
        if (!widget)
            return;
        // Of the z-order requests, just the two topmost values are acted on, and only for
        // top-level windows.
        if (!(uFlags & SWP_NOZORDER) && widget->isWindow() &&
            (after == HWND_TOPMOST || after == HWND_NOTOPMOST)) {
            const bool top = after == HWND_TOPMOST;
            // The flag is changed only if it differs, so repeated calls do not hide and show the
            // window again. Visibility is read beforehand, since the change itself loses it.
            if (widget->windowFlags().testFlag(Qt::WindowStaysOnTopHint) != top) {
                const bool visible = widget->isVisible();
                widget->setWindowFlag(Qt::WindowStaysOnTopHint, top);
                if (visible)
                    widget->show();  // a changed flag hides the window
            }
        }
        if (!(uFlags & SWP_NOMOVE))
            widget->move(X, Y);
        if (!(uFlags & SWP_NOSIZE)) {
            // Equal minimum and maximum mark a fixed size, which has to be moved along or the
            // resize would have no effect.
            if (widget->minimumSize() == widget->maximumSize())
                widget->setFixedSize(std::max(0, cx), std::max(0, cy));
            widget->resize(std::max(0, cx), std::max(0, cy));
        }
        if (uFlags & SWP_SHOWWINDOW)
            widget->show();
    });
    return TRUE;
}

extern "C" BOOL GetWindowRect(HWND hWnd, LPRECT lpRect) {
    if (!lpRect)
        return FALSE;
    if (hWnd == DesktopHandle()) {
        *lpRect = ToRect(ScreenRect(false));
        return TRUE;
    }
    WindowPtr w = Need(hWnd);
    if (!w)
        return FALSE;
    *lpRect = ToRect(OnGui([&] {
        if (!w->widget)
            return QRect();
        QWidget* x = w->widget;
        if (x->isWindow())
            return QRect(x->pos(), x->size());
        // A child's pos() counts from its parent, so its corner is mapped to the screen instead.
        return QRect(x->mapToGlobal(QPoint(0, 0)), x->size());
    }));
    return TRUE;
}

extern "C" BOOL GetClientRect(HWND hWnd, LPRECT lpRect) {
    if (!lpRect)
        return FALSE;
    if (hWnd == DesktopHandle()) {
        const QRect r = ScreenRect(false);
        *lpRect = RECT{0, 0, r.width(), r.height()};
        return TRUE;
    }
    WindowPtr w = Need(hWnd);
    if (!w)
        return FALSE;
    const QSize s = OnGui([&] { return w->widget ? w->widget->size() : QSize(); });
    *lpRect = RECT{0, 0, s.width(), s.height()};
    return TRUE;
}

extern "C" int MapWindowPoints(HWND from, HWND to, LPPOINT pts, UINT count) {
    auto origin = [](HWND h) -> QPoint {
        // Null and the desktop stand for the screen, whose origin is 0,0; an unknown window is
        // treated in the same way.
        if (!h || h == DesktopHandle())
            return QPoint(0, 0);
        WindowPtr w = Find(h);
        if (!w)
            return QPoint(0, 0);
        return OnGui([&] { return w->widget ? w->widget->mapToGlobal(QPoint(0, 0)) : QPoint(); });
    };
    // From a window at 100,50 to one at 30,20 the shift is 70,30, so the point 5,5 becomes 75,35.
    const QPoint d = origin(from) - origin(to);
    for (UINT i = 0; pts && i < count; ++i) {
        pts[i].x += d.x();
        pts[i].y += d.y();
    }
    // The shift is returned with x in the low word and y in the high word, each cut to 16 bits.
    return MAKELONG(static_cast<WORD>(d.x()), static_cast<WORD>(d.y()));
}

extern "C" BOOL SetForegroundWindow(HWND hWnd) {
    WindowPtr w = Need(hWnd);
    if (!w)
        return FALSE;
    OnGui([&] {
        if (w->widget) {
            // Raising puts the window above the others but does not make it active, so both calls
            // are needed.
            w->widget->raise();
            w->widget->activateWindow();
        }
    });
    return TRUE;
}

extern "C" BOOL BringWindowToTop(HWND hWnd) {
    WindowPtr w = Need(hWnd);
    if (!w)
        return FALSE;
    OnGui([&] {
        if (w->widget)
            w->widget->raise();
    });
    return TRUE;
}

extern "C" void SwitchToThisWindow(HWND hWnd, BOOL) {
    SetForegroundWindow(hWnd);
}

extern "C" HWND GetDesktopWindow() {
    return DesktopHandle();
}

extern "C" int GetSystemMetrics(int nIndex) {
    const QRect r = ScreenRect(false);
    switch (nIndex) {
        case SM_CXSCREEN:
            return r.width();
        case SM_CYSCREEN:
            return r.height();
        default:
            return 0;
    }
}

extern "C" BOOL SystemParametersInfoW(UINT uiAction, UINT, PVOID pvParam, UINT) {
    // The work area is the one setting answered; other actions fail with an error, as does a null
    // target.
    if (uiAction != SPI_GETWORKAREA || !pvParam) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *static_cast<RECT*>(pvParam) = ToRect(ScreenRect(true));
    return TRUE;
}
