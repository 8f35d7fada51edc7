// Mouse, keys and cursors of windows' client areas: Qt's events on a dialog itself (not on
// its controls) become WM_MOUSEMOVE, WM_xBUTTONx, WM_KEYDOWN, WM_CHAR and WM_KEYUP, posted
// to the window's thread in the order they came.
#include <QApplication>
#include <QCursor>
#include <QKeyEvent>
#include <QMouseEvent>
#include <atomic>

#include "internal.h"
#include "ui/input.h"

namespace corvix::ui {
namespace {

// Turns Qt mouse and key events on a window's widget into queued window messages, and answers
// capture, cursor and key-state calls. InputFilter records the newest state in the globals below,
// then Post queues the message with a snapshot of that state. While such a message is handled,
// t_state holds its snapshot, so GetCursorPos and GetKeyState describe that moment and not the
// present. UserMouse and UserKey feed made-up events through the same filter. This mutex guards
// the globals, which the GUI thread and the windows' threads share; release it before calling
// OnGui or SendMessageW.
std::mutex g_mutex;
// The handle may outlive its window, so users look it up with Find before relying on it.
HWND g_capture = nullptr;
QPoint g_cursor;             // screen point of the last mouse event
Qt::MouseButtons g_buttons;  // at the last event
Qt::KeyboardModifiers g_modifiers;
HWND g_mouseWindow = nullptr;  // the window the mouse was last over
// Cursor id last set for each window; a window without an entry has never had one set.
std::map<HWND, int> g_cursors;

WPARAM Keys(Qt::MouseButtons b, Qt::KeyboardModifiers m) {
    return (b & Qt::LeftButton ? MK_LBUTTON : 0) | (b & Qt::RightButton ? MK_RBUTTON : 0) |
           (m & Qt::ShiftModifier ? MK_SHIFT : 0) | (m & Qt::ControlModifier ? MK_CONTROL : 0);
}

// Letters and digits map to their ASCII codes, so Key_B gives 'B'. Returns 0 for a key without a
// mapping, and the filter then posts no WM_KEYDOWN or WM_KEYUP for it.
int VirtualKey(int key) {
    if (key >= Qt::Key_A && key <= Qt::Key_Z)
        return 'A' + (key - Qt::Key_A);
    if (key >= Qt::Key_0 && key <= Qt::Key_9)
        return '0' + (key - Qt::Key_0);
    switch (key) {
        case Qt::Key_Backspace:
            return VK_BACK;
        case Qt::Key_Tab:
            return VK_TAB;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            return VK_RETURN;
        case Qt::Key_Shift:
            return VK_SHIFT;
        case Qt::Key_Control:
            return VK_CONTROL;
        case Qt::Key_Alt:
            return VK_MENU;
        case Qt::Key_Escape:
            return VK_ESCAPE;
        case Qt::Key_Left:
            return VK_LEFT;
        case Qt::Key_Up:
            return VK_UP;
        case Qt::Key_Right:
            return VK_RIGHT;
        case Qt::Key_Down:
            return VK_DOWN;
        case Qt::Key_Delete:
            return VK_DELETE;
        case Qt::Key_Space:
            return ' ';
        default:
            return 0;
    }
}

// Inverse of VirtualKey. Enter is not in the list, so VK_RETURN comes back as Key_Return; a code
// without a match gives 0.
int QtKey(int vk) {
    if (vk >= 'A' && vk <= 'Z')
        return Qt::Key_A + (vk - 'A');
    if (vk >= '0' && vk <= '9')
        return Qt::Key_0 + (vk - '0');
    // Tries each special key through VirtualKey, so the pairs are written down once. A key added
    // there must be added to this list too.
    for (int k : {Qt::Key_Backspace, Qt::Key_Tab, Qt::Key_Return, Qt::Key_Shift, Qt::Key_Control,
                  Qt::Key_Alt, Qt::Key_Escape, Qt::Key_Left, Qt::Key_Up, Qt::Key_Right,
                  Qt::Key_Down, Qt::Key_Delete, Qt::Key_Space})
        if (VirtualKey(k) == vk)
            return k;
    return 0;
}

// Mouse and modifier state at the time a message was posted.
struct InputState {
    QPoint cursor;
    Qt::MouseButtons buttons;
    Qt::KeyboardModifiers modifiers;
};
// Null outside such a message; the queries then fall back to the newest globals.
thread_local std::shared_ptr<InputState> t_state;  // of the message being handled

// Must be called without g_mutex held, as it takes the lock itself. The message goes to the queue
// of the window's owner thread and this does not wait for it to be handled.
void Post(const WindowPtr& w, UINT msg, WPARAM wParam, LPARAM lParam) {
    Queued q;
    {
        std::lock_guard lock(g_mutex);
        // Copied now, because more events may change the globals before the owner thread gets to
        // this message.
        q.payload = std::make_shared<InputState>(InputState{g_cursor, g_buttons, g_modifiers});
    }
    q.hwnd = w->hwnd;
    q.msg = msg;
    q.wParam = wParam;
    q.lParam = lParam;
    Enqueue(w->owner, std::move(q));
}

// Watches one widget and returns false for every event, so Qt's own handling goes on as usual.
class InputFilter : public QObject {
public:
    explicit InputFilter(std::weak_ptr<Window> w) : window_(std::move(w)) {}
    bool eventFilter(QObject* o, QEvent* e) override {
        WindowPtr w = window_.lock();
        // Events of other objects are left alone, as are those that arrive after the window is
        // destroyed.
        if (!w || w->destroyed || o != w->widget)
            return false;
        switch (e->type()) {
            case QEvent::MouseButtonPress:
            case QEvent::MouseButtonRelease:
            case QEvent::MouseButtonDblClick:
            case QEvent::MouseMove: {
                auto* m = static_cast<QMouseEvent*>(e);
                {
                    std::lock_guard lock(g_mutex);
                    g_cursor = m->globalPosition().toPoint();
                    // Qt reports the buttons as they are after the event: a press includes its own
                    // button, a release no longer does.
                    g_buttons = m->buttons();
                    g_modifiers = m->modifiers();
                    g_mouseWindow = w->hwnd;
                }
                const bool right = m->button() == Qt::RightButton;
                UINT msg = WM_MOUSEMOVE;
                if (e->type() == QEvent::MouseButtonPress)
                    msg = right ? WM_RBUTTONDOWN : WM_LBUTTONDOWN;
                else if (e->type() == QEvent::MouseButtonRelease)
                    msg = right ? WM_RBUTTONUP : WM_LBUTTONUP;
                else if (e->type() == QEvent::MouseButtonDblClick)
                    msg = right ? WM_RBUTTONDOWN : WM_LBUTTONDBLCLK;
                // Relative to the widget, and possibly negative while the mouse is captured. The
                // cast to WORD keeps the low 16 bits: -5 becomes 0xFFFB, which reads as -5 again
                // as a signed 16-bit value.
                const QPoint p = m->position().toPoint();
                Post(w, msg, Keys(m->buttons(), m->modifiers()),
                     MAKELPARAM(static_cast<WORD>(p.x()), static_cast<WORD>(p.y())));
                return false;
            }
            case QEvent::KeyPress:
            case QEvent::KeyRelease: {
                auto* k = static_cast<QKeyEvent*>(e);
                {
                    std::lock_guard lock(g_mutex);
                    g_modifiers = k->modifiers();
                }
                const int vk = VirtualKey(k->key());
                if (e->type() == QEvent::KeyPress) {
                    // Posted before the characters, so the window sees WM_KEYDOWN ahead of the
                    // WM_CHAR it leads to.
                    if (vk)
                        Post(w, WM_KEYDOWN, static_cast<WPARAM>(vk), 1);
                    // Control characters other than return and backspace are dropped, so Tab
                    // (0x09) and Escape (0x1B) give no WM_CHAR. A text of several characters gives
                    // one message for each.
                    for (QChar c : k->text())
                        if (c.unicode() >= 0x20 || c.unicode() == '\r' || c.unicode() == '\b')
                            Post(w, WM_CHAR, c.unicode(), 1);
                } else if (vk) {
                    Post(w, WM_KEYUP, static_cast<WPARAM>(vk), static_cast<LPARAM>(0xC0000001u));
                }
                return false;
            }
            default:
                return false;
        }
    }

private:
    std::weak_ptr<Window> window_;
};

// Ids without a case here become the arrow, among them 32512, which SetCursor reports as the
// default.
Qt::CursorShape Shape(int id) {
    switch (id) {
        case 32513:
            return Qt::IBeamCursor;
        case 32514:
            return Qt::WaitCursor;
        case 32515:
            return Qt::CrossCursor;
        case 32642:
            return Qt::SizeFDiagCursor;
        case 32643:
            return Qt::SizeBDiagCursor;
        case 32644:
            return Qt::SizeHorCursor;
        case 32645:
            return Qt::SizeVerCursor;
        case 32646:
            return Qt::SizeAllCursor;
        case 32649:
            return Qt::PointingHandCursor;
        default:
            return Qt::ArrowCursor;
    }
}

}  // namespace

// Makes the snapshot of a message current for this thread; null ends that. The cast is unchecked,
// so the pointer must be a payload made by Post or null.
void EnterInputState(const std::shared_ptr<void>& state) {
    t_state = std::static_pointer_cast<InputState>(state);
}

// Must run on the widget's thread, since Qt allows a parent only within one thread.
void InstallInput(const WindowPtr& w) {
    auto* f = new InputFilter(w);
    // As a child of the widget the filter is deleted with it, and it refers to the window weakly.
    f->setParent(w->widget);
    // Without tracking Qt reports moves only while a button is held.
    w->widget->setMouseTracking(true);
    w->widget->installEventFilter(f);
}

// Sends a mouse event as if the user had made it, with x and y relative to the widget. A message
// without a case below counts as a move. Returns true once Qt has taken the event; the window's
// own message is then still queued.
bool UserMouse(HWND hwnd, UINT message, int x, int y, WPARAM keys) {
    WindowPtr w = Find(hwnd);
    return w && OnGui([&] {
               if (!w->widget)
                   return false;
               QEvent::Type type = QEvent::MouseMove;
               Qt::MouseButton button = Qt::NoButton;
               switch (message) {
                   case WM_LBUTTONDOWN:
                       type = QEvent::MouseButtonPress;
                       button = Qt::LeftButton;
                       break;
                   case WM_LBUTTONUP:
                       type = QEvent::MouseButtonRelease;
                       button = Qt::LeftButton;
                       break;
                   case WM_LBUTTONDBLCLK:
                       type = QEvent::MouseButtonDblClick;
                       button = Qt::LeftButton;
                       break;
                   case WM_RBUTTONDOWN:
                       type = QEvent::MouseButtonPress;
                       button = Qt::RightButton;
                       break;
                   case WM_RBUTTONUP:
                       type = QEvent::MouseButtonRelease;
                       button = Qt::RightButton;
                       break;
                   default:
                       break;
               }
               // Taken from keys alone and not from the button of the message, so a WM_LBUTTONDOWN
               // should come with MK_LBUTTON, as after a real press.
               Qt::MouseButtons buttons;
               if (keys & MK_LBUTTON)
                   buttons |= Qt::LeftButton;
               if (keys & MK_RBUTTON)
                   buttons |= Qt::RightButton;
               Qt::KeyboardModifiers mods;
               if (keys & MK_SHIFT)
                   mods |= Qt::ShiftModifier;
               if (keys & MK_CONTROL)
                   mods |= Qt::ControlModifier;
               const QPointF local(x, y);
               QMouseEvent e(type, local, w->widget->mapToGlobal(local), button, buttons, mods);
               QApplication::sendEvent(w->widget, &e);
               return true;
           });
}

// Sends a press and a release. With 'A' and u'a' the window gets WM_KEYDOWN 'A', WM_CHAR 'a' and
// WM_KEYUP 'A'; with text 0 there is no WM_CHAR.
bool UserKey(HWND hwnd, int virtualKey, char16_t text) {
    WindowPtr w = Find(hwnd);
    return w && OnGui([&] {
               if (!w->widget)
                   return false;
               const QString t = text ? QString(QChar(text)) : QString();
               // No modifiers are passed, so the filter also records shift, control and alt as up.
               QKeyEvent press(QEvent::KeyPress, QtKey(virtualKey), Qt::NoModifier, t);
               QKeyEvent release(QEvent::KeyRelease, QtKey(virtualKey), Qt::NoModifier, t);
               QApplication::sendEvent(w->widget, &press);
               QApplication::sendEvent(w->widget, &release);
               return true;
           });
}

// Returns 0 for a window whose cursor was never set.
int CursorOf(HWND hwnd) {
    std::lock_guard lock(g_mutex);
    auto it = g_cursors.find(hwnd);
    return it == g_cursors.end() ? 0 : it->second;
}

}  // namespace corvix::ui

using namespace corvix::ui;

// Returns the window that had the capture before, or null. An unknown handle leaves the present
// capture as it is.
extern "C" HWND SetCapture(HWND hWnd) {
    WindowPtr w = Find(hWnd);
    if (!w)
        return nullptr;
    HWND old;
    {
        // Held just for the swap: the old window's handler may call GetCapture or SetCapture,
        // which would block on this mutex.
        std::lock_guard lock(g_mutex);
        old = g_capture;
        g_capture = hWnd;
    }
    // The window that loses the capture hears of it at once, as on Windows.
    if (old && old != hWnd)
        SendMessageW(old, WM_CAPTURECHANGED, 0, reinterpret_cast<LPARAM>(hWnd));
    OnGui([&] {
        if (w->widget)
            w->widget->grabMouse();
    });
    return old;
}

extern "C" BOOL ReleaseCapture() {
    HWND old;
    {
        std::lock_guard lock(g_mutex);
        old = g_capture;
        // Cleared before the message goes out, so that a handler asking GetCapture already gets
        // null.
        g_capture = nullptr;
    }
    if (WindowPtr o = Find(old)) {
        OnGui([&] {
            if (o->widget)
                o->widget->releaseMouse();
        });
        SendMessageW(old, WM_CAPTURECHANGED, 0, 0);
    }
    return TRUE;
}

extern "C" HWND GetCapture() {
    std::lock_guard lock(g_mutex);
    // A window that is gone no longer counts as holding the capture.
    return Find(g_capture) ? g_capture : nullptr;
}

extern "C" BOOL GetCursorPos(LPPOINT lpPoint) {
    if (!lpPoint)
        return FALSE;
    std::lock_guard lock(g_mutex);
    // Inside a posted input message this is where the mouse was at that event, even if it has
    // moved on since.
    const QPoint p = t_state ? t_state->cursor : g_cursor;
    *lpPoint = POINT{p.x(), p.y()};
    return TRUE;
}

// Knows the left and right buttons, shift, control and alt; other keys are reported as up.
extern "C" SHORT GetKeyState(int nVirtKey) {
    std::lock_guard lock(g_mutex);
    const Qt::MouseButtons buttons = t_state ? t_state->buttons : g_buttons;
    const Qt::KeyboardModifiers modifiers = t_state ? t_state->modifiers : g_modifiers;
    bool down = false;
    switch (nVirtKey) {
        case VK_LBUTTON:
            down = buttons & Qt::LeftButton;
            break;
        case VK_RBUTTON:
            down = buttons & Qt::RightButton;
            break;
        case VK_SHIFT:
            down = modifiers & Qt::ShiftModifier;
            break;
        case VK_CONTROL:
            down = modifiers & Qt::ControlModifier;
            break;
        case VK_MENU:
            down = modifiers & Qt::AltModifier;
            break;
        default:
            break;
    }
    // The high bit means down, so the result is negative as a SHORT, which callers may test for.
    return down ? static_cast<SHORT>(0x8000) : 0;
}

extern "C" HCURSOR LoadCursorW(HINSTANCE hInstance, LPCWSTR lpCursorName) {
    if (hInstance || !IS_INTRESOURCE(lpCursorName))
        return nullptr;  // only the system's cursors
    // The handle is the id number itself and nothing is allocated, so there is nothing to free;
    // SetCursor turns it back into the number.
    return reinterpret_cast<HCURSOR>(const_cast<WCHAR*>(lpCursorName));
}

extern "C" HCURSOR SetCursor(HCURSOR hCursor) {
    const int id = static_cast<int>(reinterpret_cast<ULONG_PTR>(hCursor));
    HWND target;
    int old;
    {
        std::lock_guard lock(g_mutex);
        // The capturing window comes first, else the one the mouse was last over.
        target = g_capture ? g_capture : g_mouseWindow;
        // Looked up with count, so that a window without a cursor reports the default and not a
        // fresh entry of 0.
        old = g_cursors.count(target) ? g_cursors[target] : 32512;
        g_cursors[target] = id;
    }
    // Outside the lock: OnGui waits for the GUI thread, which may itself be waiting for g_mutex in
    // the event filter.
    if (WindowPtr w = Find(target))
        OnGui([&] {
            if (w->widget)
                w->widget->setCursor(Shape(id));
        });
    return reinterpret_cast<HCURSOR>(static_cast<ULONG_PTR>(old));
}
