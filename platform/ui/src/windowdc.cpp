// Window device contexts: the drawing layer finds a window's pixels through the resolver this
// file registers, and BeginPaint/EndPaint draw on the same surface.
#include <map>
#include <mutex>
#include <thread>

#include "base/winerror.h"
#include "gdi/gdi.h"
#include "internal.h"
#include "ui/surface.h"

namespace corvix::ui {
namespace {

// One target per window, shared by its DCs: a blit between two DCs of one window nests
// Begin calls on one thread, which take the window's surface once.
class WindowTarget : public corvix::gdi::TargetSurface {
public:
    explicit WindowTarget(HWND hwnd) : hwnd_(hwnd) {}
    corvix::gdi::PixelView Begin() override {
        const auto self = std::this_thread::get_id();
        {
            std::lock_guard l(mutex_);
            if (depth_ > 0 && holder_ == self) {
                ++depth_;
                return view_;
            }
        }
        Surface s;
        if (!LockSurface(hwnd_, &s))
            return {};
        std::lock_guard l(mutex_);
        holder_ = self;
        depth_ = 1;
        view_ = corvix::gdi::PixelView{s.bits, s.width, s.height, s.stride};
        return view_;
    }
    void End(const RECT&) override {
        {
            std::lock_guard l(mutex_);
            if (depth_ == 0 || holder_ != std::this_thread::get_id())
                return;  // Begin found no surface
            if (--depth_ > 0)
                return;
            view_ = {};
        }
        UnlockSurface(hwnd_);
    }

private:
    HWND hwnd_;
    std::mutex mutex_;
    int depth_ = 0;
    std::thread::id holder_;
    corvix::gdi::PixelView view_;
};

std::mutex g_mutex;
std::map<HWND, std::weak_ptr<WindowTarget>> g_targets;

std::shared_ptr<corvix::gdi::TargetSurface> Resolve(HWND hwnd, bool) {
    if (!Find(hwnd))
        return nullptr;
    std::lock_guard l(g_mutex);
    // Forget windows whose DCs are all gone.
    for (auto it = g_targets.begin(); it != g_targets.end();)
        it = it->second.expired() ? g_targets.erase(it) : std::next(it);
    if (auto t = g_targets[hwnd].lock())
        return t;
    auto t = std::make_shared<WindowTarget>(hwnd);
    g_targets[hwnd] = t;
    return t;
}

// Registered when the layer is loaded, before any window exists.
[[maybe_unused]] const bool g_registered = [] {
    corvix::gdi::SetWindowResolver(&Resolve);
    return true;
}();

}  // namespace
}  // namespace corvix::ui

using namespace corvix::ui;

extern "C" HDC BeginPaint(HWND hWnd, LPPAINTSTRUCT lpPaint) {
    if (!lpPaint) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    *lpPaint = PAINTSTRUCT{};
    if (!IsWindow(hWnd)) {  // GetDC(NULL) would be the screen
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    HDC dc = GetDC(hWnd);
    if (!dc)
        return nullptr;
    PaintDelivered(hWnd);
    lpPaint->hdc = dc;
    lpPaint->fErase = TRUE;
    GetClientRect(hWnd, &lpPaint->rcPaint);
    return dc;
}

extern "C" BOOL EndPaint(HWND hWnd, const PAINTSTRUCT* lpPaint) {
    if (!lpPaint || !lpPaint->hdc)
        return FALSE;
    ReleaseDC(hWnd, lpPaint->hdc);
    return TRUE;
}
