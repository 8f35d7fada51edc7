// Inside the window layer: the GUI thread, the window table, the message queues of threads.
#pragma once

#include <QPointer>
#include <QWidget>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>

#include "ui/winuser.h"

namespace corvix::ui {

// --- The GUI thread ---
void EnsureGui();
bool OnGuiThread();
// Runs fn on the GUI thread and waits for it (at once when already there).
void RunOnGui(const std::function<void()>& fn);
template <class F>
auto OnGui(F f) -> decltype(f()) {
    using R = decltype(f());
    if constexpr (std::is_void_v<R>) {
        RunOnGui([&] { f(); });
    } else {
        R r{};
        RunOnGui([&] { r = f(); });
        return r;
    }
}
// Wakes the GUI thread's event loop (a waiter there looks at its condition again).
void WakeGui();

// --- Message queues ---
struct Reply {
    LRESULT result = 0;
    bool done = false;
};
struct ThreadQueue;
struct Queued {
    HWND hwnd = nullptr;
    UINT msg = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    bool sent = false;             // served before posted messages, also while waiting
    std::shared_ptr<Reply> reply;  // a sender waits for it
    std::shared_ptr<ThreadQueue> waiter;
    std::shared_ptr<void> payload;  // what lParam points at, kept until delivered
};
struct ThreadQueue {
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<Queued> sent, posted;
    bool gui = false;
    bool dead = false;
    bool quit = false;
    int quitCode = 0;
    std::thread::id thread;
};
std::shared_ptr<ThreadQueue> CurrentQueue();
// Queues a message for the owner thread of the window; false when that thread is gone.
bool Enqueue(const std::shared_ptr<ThreadQueue>& owner, Queued q);
// Serves the calling thread's messages until done() holds: sent messages always, posted
// ones when `all` is set. done() is checked with the thread's queue locked.
void PumpUntil(const std::function<bool()>& done, bool all);
void Complete(Queued& q, LRESULT result);

// --- Windows ---
enum class Kind {
    Dialog,
    Static,
    Button,
    CheckBox,
    Radio,
    Edit,
    Combo,
    Progress,
    TrackBar,
    UpDown,
    ListView,
    IpAddress,
    Tab,
    Other
};

struct Window {
    HWND hwnd = nullptr;
    Kind kind = Kind::Other;
    int id = 0;
    int templateId = 0;
    HWND parent = nullptr;  // the dialog of a control, the owner or parent of a dialog
    std::thread::id ownerThread;
    std::shared_ptr<ThreadQueue> owner;
    QPointer<QWidget> widget;  // used on the GUI thread only
    DLGPROC dlgProc = nullptr;
    std::atomic<WNDPROC> wndProc{nullptr};
    std::atomic<LONG_PTR> msgResult{0}, user{0}, userData{0};
    std::atomic<bool> ended{false}, destroyed{false}, modal{false};
    std::atomic<INT_PTR> endResult{0};
    std::map<int, HWND> controls;  // by control id; fixed once the dialog is built
    std::vector<HWND> order;       // controls in template order
};
using WindowPtr = std::shared_ptr<Window>;

WindowPtr Find(HWND hwnd);
HWND Register(const WindowPtr& w);
void Unregister(HWND hwnd);
// Every window built from a template, for tests that wait for one.
std::vector<WindowPtr> AllWindows();

// Runs on the window's own thread: its procedure, or the control's built-in handling.
LRESULT Deliver(const WindowPtr& w, UINT msg, WPARAM wParam, LPARAM lParam);
// From the GUI thread: a control tells its dialog what the user did (delivered on the dialog's
// thread, without waiting for it when that is another thread).
void NotifyParent(const WindowPtr& control, UINT msg, WPARAM wParam, LPARAM lParam,
                  std::shared_ptr<void> payload = nullptr);
void NotifyCommand(const WindowPtr& control, WORD code);

// Controls.
LRESULT ControlProc(const WindowPtr& w, UINT msg, WPARAM wParam, LPARAM lParam);
// Mouse and keys of a dialog's own area (GUI thread). A mouse or key message carries the
// state it was made in, which GetKeyState and GetCursorPos give while it is handled.
void InstallInput(const WindowPtr& w);
void EnterInputState(const std::shared_ptr<void>& state);

// IP address controls and tab controls (fields.cpp).
LRESULT FieldsProc(const WindowPtr& w, UINT msg, WPARAM wParam, LPARAM lParam);
void ConnectFields(const WindowPtr& w);

// List views (listview.cpp).
LRESULT ListViewProc(const WindowPtr& w, UINT msg, WPARAM wParam, LPARAM lParam);
void ConnectListView(const WindowPtr& w);
// Connects the user's Qt actions on the control to its notifications (GUI thread).
void ConnectNotifications(const WindowPtr& control);
Kind KindOf(QWidget* widget);
std::u16string WidgetText(QWidget* widget);  // GUI thread
void SetWidgetText(QWidget* widget, const std::u16string& text);

// An icon: its image at the size it was loaded with.
struct IconData;
void SetWindowIcon(QWidget* widget, HICON icon, bool big);  // GUI thread

// Surfaces: a window's goes with it; a WM_PAINT that arrived may be asked for again.
void SurfaceGone(HWND hwnd);
void PaintDelivered(HWND hwnd);

// Timers of a window, stopped when it goes.
void KillTimersOf(HWND hwnd);
void TimerDelivered(HWND hwnd, UINT_PTR id);

// Tracing and scripted answers.
void Trace(const WindowPtr& w, UINT msg, WPARAM wParam, LPARAM lParam);
// One line to the trace (the sink, else the trace file).
void TraceLine(const std::string& line);
bool Tracing();
void ScriptDialogShown(const WindowPtr& dialog);
// The actions of the first unused rule for a form of this objectName; false when no script is
// active (an active script without a rule gives true and no actions).
bool TakeForm(const std::string& name, std::vector<std::string>* actions);
struct MessageBoxState;
void ScriptMessageBoxShown(const std::shared_ptr<MessageBoxState>& box, const std::u16string& text);
void Log(const std::string& line);

}  // namespace corvix::ui
