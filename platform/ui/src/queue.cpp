// Message queues: one per thread that owns windows. A message for a window runs on its owner
// thread; a sender from another thread waits and meanwhile serves what is sent to it.
#include <QCoreApplication>
#include <QEventLoop>
#include <QMetaObject>
#include <chrono>
#include <thread>

#include "base/winerror.h"
#include "internal.h"
#include "ui/uihost.h"

namespace corvix::ui {
namespace {

// Carries messages between threads and runs each on the thread that owns its window. Enqueue puts
// a message in the owner's sent or posted list; the owner takes it out in PumpUntil or, on the GUI
// thread, in DrainGui, and Dispatch delivers it and completes the reply. A sender waits in a pump
// of its own that serves messages sent to it, so two threads sending to each other do not block
// for good. Replies and quit requests are written under the mutex of the queue whose thread waits
// for them, and that thread tests its condition under the same mutex.
void DrainGui(const std::shared_ptr<ThreadQueue>& q);

// Owns the thread's reference to its queue. Windows and waiting senders hold shared references, so
// the queue object can outlive the thread, and dead tells them that nobody serves it any more.
struct QueueHolder {
    std::shared_ptr<ThreadQueue> queue;
    ~QueueHolder() {
        if (!queue)
            return;
        // A thread that ends answers what was sent to it with 0.
        std::deque<Queued> left;
        {
            // dead is set under the lock that Enqueue tests it with: a message either gets in
            // before this and is answered below, or is refused.
            std::lock_guard lock(queue->mutex);
            queue->dead = true;
            left.swap(queue->sent);
            queue->posted.clear();
        }
        // Answered after the queue's own lock is released, since Complete takes the mutex of
        // another queue, the sender's.
        for (auto& q : left)
            Complete(q, 0);
    }
};
thread_local QueueHolder t_queue;

void Dispatch(Queued& q) {
    LRESULT result = 0;
    // A window that went away while the message was queued gives result 0, and the message is
    // still completed, or its sender would wait on.
    if (WindowPtr w = Find(q.hwnd)) {
        if (q.msg == WM_TIMER)
            TimerDelivered(q.hwnd, q.wParam);
        if (q.msg == WM_PAINT)
            PaintDelivered(q.hwnd);
        // payload is untyped and also carries other things, such as the structure behind a
        // WM_NOTIFY. Only in these two ranges is it taken as the input state.
        if (q.payload &&
            ((q.msg >= 0x0100 && q.msg <= 0x0109) || (q.msg >= 0x0200 && q.msg <= 0x020E)))
            EnterInputState(q.payload);
        result = Deliver(w, q.msg, q.wParam, q.lParam);
    }
    Complete(q, result);
}

// On the GUI thread the messages of its windows arrive as Qt events.
void DrainGui(const std::shared_ptr<ThreadQueue>& q) {
    for (;;) {
        // Each message leaves the queue before it runs, and runs without the lock. A handler can
        // therefore post to this queue, or start a nested event loop that drains the next
        // messages.
        Queued m;
        {
            std::lock_guard lock(q->mutex);
            if (!q->sent.empty()) {
                m = std::move(q->sent.front());
                q->sent.pop_front();
            } else if (!q->posted.empty()) {
                m = std::move(q->posted.front());
                q->posted.pop_front();
            } else {
                return;
            }
        }
        Dispatch(m);
    }
}

}  // namespace

// Creates the queue on a thread's first call. Whether it is the GUI thread's is decided here once
// and not looked at again.
std::shared_ptr<ThreadQueue> CurrentQueue() {
    if (!t_queue.queue) {
        auto q = std::make_shared<ThreadQueue>();
        q->thread = std::this_thread::get_id();
        q->gui = OnGuiThread();
        t_queue.queue = q;
    }
    return t_queue.queue;
}

// Does nothing for a message that nobody waits for. A waiter on the GUI thread sleeps in Qt's
// event loop rather than on cv, so it needs WakeGui as well.
void Complete(Queued& q, LRESULT result) {
    if (!q.reply || !q.waiter)
        return;
    {
        std::lock_guard lock(q.waiter->mutex);
        q.reply->result = result;
        q.reply->done = true;
    }
    q.waiter->cv.notify_all();
    if (q.waiter->gui)
        WakeGui();
}

bool Enqueue(const std::shared_ptr<ThreadQueue>& owner, Queued q) {
    if (!owner)
        return false;
    {
        std::lock_guard lock(owner->mutex);
        if (owner->dead)
            return false;
        if (q.sent)
            owner->sent.push_back(std::move(q));
        else
            owner->posted.push_back(std::move(q));
    }
    owner->cv.notify_all();
    // The GUI thread does not wait on cv, so a drain is scheduled as a Qt event. One drain may
    // take several messages; the drains scheduled for those then find the queue empty and return.
    if (owner->gui)
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [owner] { DrainGui(owner); }, Qt::QueuedConnection);
    return true;
}

void PumpUntil(const std::function<bool()>& done, bool all) {
    auto q = CurrentQueue();
    if (q->gui) {
        // Qt delivers this thread's messages; keep its loop running until the condition holds.
        for (;;) {
            {
                std::lock_guard lock(q->mutex);
                if (done())
                    return;
            }
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
    }
    std::unique_lock lock(q->mutex);
    for (;;) {
        if (done())
            return;
        Queued m;
        if (!q->sent.empty()) {
            m = std::move(q->sent.front());
            q->sent.pop_front();
        } else if (all && !q->posted.empty()) {
            m = std::move(q->posted.front());
            q->posted.pop_front();
        } else {
            q->cv.wait(lock);
            continue;
        }
        // Unlocked while the message runs: its handler may queue something for this thread or wait
        // in a nested pump, and both take this mutex, which is not recursive.
        lock.unlock();
        Dispatch(m);
        lock.lock();
    }
}

void ServeSentUntil(const std::function<bool()>& done) {
    PumpUntil(done, false);
}

}  // namespace corvix::ui

using namespace corvix::ui;

extern "C" LRESULT SendMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
    WindowPtr w = Find(hWnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    if (w->ownerThread == std::this_thread::get_id())
        return Deliver(w, Msg, wParam, lParam);
    auto reply = std::make_shared<Reply>();
    Queued q;
    q.hwnd = hWnd;
    q.msg = Msg;
    q.wParam = wParam;
    // The pointer is passed on without a copy: the sender stays in this call until the message is
    // answered, so what it points at stays alive.
    q.lParam = lParam;
    q.sent = true;
    q.reply = reply;
    q.waiter = CurrentQueue();
    if (!Enqueue(w->owner, std::move(q)))
        return 0;
    // Posted messages stay queued during the wait. If the owner thread ends first, its QueueHolder
    // answers with 0 and the wait ends.
    PumpUntil([&] { return reply->done; }, false);
    return reply->result;
}

namespace {

// Serves the calling thread's sent messages until done() holds or `deadline` passes; whether
// done() held.
bool PumpUntilDeadline(const std::function<bool()>& done,
                       std::chrono::steady_clock::time_point deadline) {
    auto q = CurrentQueue();
    if (q->gui) {
        for (;;) {
            {
                std::lock_guard lock(q->mutex);
                if (done())
                    return true;
            }
            // The condition is tested before the clock, so an answer that is already there counts
            // even with a timeout of 0.
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            // This call returns when no events are pending, so the short sleep keeps the loop from
            // spinning until the deadline.
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    std::unique_lock lock(q->mutex);
    for (;;) {
        if (done())
            return true;
        if (!q->sent.empty()) {
            Queued m = std::move(q->sent.front());
            q->sent.pop_front();
            lock.unlock();
            Dispatch(m);
            lock.lock();
            continue;
        }
        // The deadline is looked at only when no sent message is left to serve. After a timeout
        // the condition is tested once more, because the answer may have come just as the wait ran
        // out.
        if (q->cv.wait_until(lock, deadline) == std::cv_status::timeout && !done())
            return false;
    }
}

// One window, waiting at most `timeout` for it.
bool SendTimed(const WindowPtr& w, UINT msg, WPARAM wParam, LPARAM lParam,
               std::chrono::milliseconds timeout, LRESULT* result) {
    // On the window's own thread the procedure is called directly, and the timeout does not apply.
    if (w->ownerThread == std::this_thread::get_id()) {
        *result = Deliver(w, msg, wParam, lParam);
        return true;
    }
    // The queued message shares the reply, so an owner that answers after the sender gave up still
    // writes to live memory.
    auto reply = std::make_shared<Reply>();
    Queued q;
    q.hwnd = w->hwnd;
    q.msg = msg;
    q.wParam = wParam;
    q.lParam = lParam;
    q.sent = true;
    q.reply = reply;
    q.waiter = CurrentQueue();
    if (msg == WM_DEVMODECHANGE && lParam != 0) {
        // The window may read the name after the sender stopped waiting.
        auto text = std::make_shared<std::u16string>(reinterpret_cast<const char16_t*>(lParam));
        q.lParam = reinterpret_cast<LPARAM>(text->c_str());
        q.payload = text;
    }
    // An owner thread that has ended counts as answered with 0, not as a timeout.
    if (!Enqueue(w->owner, std::move(q))) {
        *result = 0;
        return true;
    }
    const bool answered =
        PumpUntilDeadline([&] { return reply->done; }, std::chrono::steady_clock::now() + timeout);
    *result = answered ? reply->result : 0;
    return answered;
}

// parent also holds a dialog's owner, so a modal dialog counts as top level even with one, while a
// modeless dialog with a parent does not.
bool TopLevel(const Window& w) {
    if (w.destroyed)
        return false;
    if (w.kind == Kind::Dialog)
        return w.parent == nullptr || w.modal;
    return w.kind == Kind::Other && w.parent == nullptr;
}

}  // namespace

extern "C" LRESULT SendMessageTimeoutW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam, UINT,
                                       UINT uTimeout, DWORD_PTR* lpdwResult) {
    const auto timeout = std::chrono::milliseconds(uTimeout);
    LRESULT result = 0;
    if (hWnd == HWND_BROADCAST) {
        bool all = true;
        // The timeout holds for each window: three silent windows at 100 ms can take 300 ms.
        // SendTimed stands before && so that a window that timed out does not keep the later ones
        // from getting the message.
        for (const WindowPtr& w : AllWindows())
            if (TopLevel(*w))
                all = SendTimed(w, Msg, wParam, lParam, timeout, &result) && all;
        if (lpdwResult)
            *lpdwResult = 0;
        if (!all)
            SetLastError(ERROR_TIMEOUT);
        return all ? TRUE : FALSE;
    }
    WindowPtr w = Find(hWnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    if (!SendTimed(w, Msg, wParam, lParam, timeout, &result)) {
        SetLastError(ERROR_TIMEOUT);
        return 0;
    }
    if (lpdwResult)
        *lpdwResult = static_cast<DWORD_PTR>(result);
    return TRUE;
}

extern "C" BOOL PostMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
    std::shared_ptr<ThreadQueue> owner;
    if (hWnd) {
        WindowPtr w = Find(hWnd);
        if (!w) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        owner = w->owner;
    } else {
        // Without a window the message goes to the calling thread's own queue.
        owner = CurrentQueue();
    }
    Queued q;
    q.hwnd = hWnd;
    q.msg = Msg;
    q.wParam = wParam;
    q.lParam = lParam;
    return Enqueue(owner, std::move(q)) ? TRUE : FALSE;
}

extern "C" BOOL GetMessageW(LPMSG lpMsg, HWND, UINT, UINT) {
    // The GUI thread is refused, because its messages are taken out by DrainGui and not by a loop
    // of the program.
    auto q = CurrentQueue();
    if (!lpMsg || q->gui) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    Queued m;
    bool have = false;
    // The condition itself takes the next posted message, which it may do because the pump calls
    // it with the queue locked. Passing false keeps the pump from dispatching posted messages, so
    // they go to the caller, while sent ones are still served inside this call.
    PumpUntil(
        [&] {
            if (q->quit)
                return true;
            if (!q->posted.empty()) {
                m = std::move(q->posted.front());
                q->posted.pop_front();
                have = true;
            }
            return have;
        },
        false);
    if (!have) {
        *lpMsg = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(q->quitCode), 0, 0, {0, 0}};
        q->quit = false;
        return FALSE;
    }
    *lpMsg = MSG{m.hwnd, m.msg, m.wParam, m.lParam, 0, {0, 0}};
    return TRUE;
}

extern "C" LRESULT DispatchMessageW(const MSG* lpMsg) {
    if (!lpMsg)
        return 0;
    WindowPtr w = Find(lpMsg->hwnd);
    if (!w)
        return 0;
    if (lpMsg->message == WM_TIMER)
        TimerDelivered(lpMsg->hwnd, lpMsg->wParam);
    return Deliver(w, lpMsg->message, lpMsg->wParam, lpMsg->lParam);
}

extern "C" BOOL TranslateMessage(const MSG*) {
    return FALSE;  // keys reach the widgets through Qt
}

extern "C" BOOL IsDialogMessageW(HWND, LPMSG) {
    return FALSE;  // dialog keys are Qt's
}

// Quitting is a flag and not a queued message; GetMessageW turns it into WM_QUIT with the exit
// code and clears it. The GUI thread has no such loop, so there Qt's event loop is told to exit.
extern "C" void PostQuitMessage(int nExitCode) {
    auto q = CurrentQueue();
    {
        std::lock_guard lock(q->mutex);
        q->quit = true;
        q->quitCode = nExitCode;
    }
    q->cv.notify_all();
    if (q->gui)
        QCoreApplication::exit(nExitCode);
}
