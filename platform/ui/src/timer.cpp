// Timers: a Qt timer on the GUI thread posts WM_TIMER to the window's thread, one at a time.
#include <QTimer>
#include <map>

#include "base/winerror.h"
#include "internal.h"

namespace corvix::ui {
namespace {

// Runs each window timer as a QTimer on the GUI thread that puts WM_TIMER into the queue of the
// window's owner. SetTimer first removes a timer with the same window and id, then starts the new
// one and records it. A tick sets the pending flag shared with the table entry, and later ticks
// are dropped until TimerDelivered clears it, so a slow receiver does not pile up messages.
// Entries are removed under the mutex, and their QTimer is deleted on the GUI thread.
struct TimerEntry {
    QTimer* timer = nullptr;  // GUI thread
    std::shared_ptr<std::atomic<bool>> pending;
};
std::mutex g_mutex;
std::map<std::pair<HWND, UINT_PTR>, TimerEntry> g_timers;

void StopOnGui(QTimer* t) {
    if (t)
        OnGui([t] { delete t; });
}

}  // namespace

void KillTimersOf(HWND hwnd) {
    // Timers are collected first and deleted after the mutex is released, so the table is not
    // locked during OnGui.
    std::vector<QTimer*> stop;
    {
        std::lock_guard lock(g_mutex);
        for (auto it = g_timers.begin(); it != g_timers.end();) {
            if (it->first.first == hwnd) {
                stop.push_back(it->second.timer);
                it = g_timers.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (QTimer* t : stop)
        StopOnGui(t);
}

void TimerDelivered(HWND hwnd, UINT_PTR id) {
    std::lock_guard lock(g_mutex);
    auto it = g_timers.find({hwnd, id});
    if (it != g_timers.end())
        it->second.pending->store(false);
}

}  // namespace corvix::ui

using namespace corvix::ui;

extern "C" UINT_PTR SetTimer(HWND hWnd, UINT_PTR nIDEvent, UINT uElapse, TIMERPROC) {
    WindowPtr w = Find(hWnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    KillTimer(hWnd, nIDEvent);
    auto pending = std::make_shared<std::atomic<bool>>(false);
    // The tick handler holds the window weakly, so a running timer does not keep a closed window
    // alive.
    std::weak_ptr<Window> weak = w;
    QTimer* timer = OnGui([&] {
        auto* t = new QTimer;
        // Intervals below 10 ms are raised to 10: 0 and 1 both become 10, while 250 stays.
        t->setInterval(static_cast<int>(std::max<UINT>(uElapse, 10)));
        QObject::connect(t, &QTimer::timeout, t, [weak, pending, nIDEvent] {
            WindowPtr win = weak.lock();
            if (!win || win->destroyed || pending->exchange(true))
                return;
            Queued q;
            q.hwnd = win->hwnd;
            q.msg = WM_TIMER;
            q.wParam = nIDEvent;
            Enqueue(win->owner, std::move(q));
        });
        t->start();
        return t;
    });
    std::lock_guard lock(g_mutex);
    g_timers[{hWnd, nIDEvent}] = TimerEntry{timer, pending};
    return nIDEvent ? nIDEvent : 1;
}

extern "C" BOOL KillTimer(HWND hWnd, UINT_PTR uIDEvent) {
    QTimer* t = nullptr;
    {
        std::lock_guard lock(g_mutex);
        auto it = g_timers.find({hWnd, uIDEvent});
        if (it == g_timers.end())
            return FALSE;
        t = it->second.timer;
        g_timers.erase(it);
    }
    StopOnGui(t);
    return TRUE;
}
