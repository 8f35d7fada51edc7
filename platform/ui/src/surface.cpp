// Window surfaces and repainting. A window with a surface gets WM_PAINT when it is
// invalidated (one pending at a time) and shows the surface under its controls.
#include <QApplication>
#include <QEvent>
#include <QImage>
#include <QPainter>
#include <QPalette>
#include <map>

#include "base/winerror.h"
#include "internal.h"
#include "ui/surface.h"

namespace corvix::ui {
namespace {

// Keeps an image for each window that has been locked for drawing and shows it in place of the
// widget's own painting. LockSurface creates or resizes the image on the GUI thread and hands out
// its raw bits; UnlockSurface releases it and schedules a repaint, which the Painter event filter
// answers by drawing the image. Both calls must come from the same thread, because the lock held
// between them is a std::mutex. InvalidateRect queues WM_PAINT and UpdateWindow delivers a pending
// one at once, and both go by the paintPending flag.
struct SurfaceData {
    std::mutex lock;   // held between LockSurface and UnlockSurface
    std::mutex image;  // guards the image against the GUI thread's painting
    QImage pixels;
    std::atomic<bool> paintPending{false};
};

// Guards the map alone. Entries are shared, so an image in use stays alive after SurfaceGone has
// erased it.
std::mutex g_mutex;
std::map<HWND, std::shared_ptr<SurfaceData>> g_surfaces;

// Becomes a child of the widget it filters, so Qt deletes it with that widget; its share of the
// data keeps the image valid until then.
class Painter : public QObject {
public:
    explicit Painter(std::shared_ptr<SurfaceData> s) : s_(std::move(s)) {}
    bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() != QEvent::Paint)
            return false;
        auto* w = static_cast<QWidget*>(o);
        QPainter p(w);
        std::lock_guard l(s_->image);
        p.drawImage(0, 0, s_->pixels);
        // True ends the event here, so the widget's own paintEvent does not draw over the image.
        // Child controls get paint events of their own.
        return true;
    }

private:
    std::shared_ptr<SurfaceData> s_;
};

std::shared_ptr<SurfaceData> Existing(HWND hwnd) {
    std::lock_guard l(g_mutex);
    auto it = g_surfaces.find(hwnd);
    return it == g_surfaces.end() ? nullptr : it->second;
}

}  // namespace

bool LockSurface(HWND hwnd, Surface* out) {
    WindowPtr w = Find(hwnd);
    if (!w || !out)
        return false;
    std::shared_ptr<SurfaceData> s;
    bool fresh = false;
    {
        std::lock_guard l(g_mutex);
        auto& slot = g_surfaces[hwnd];
        // A new key yields a null slot. Just the caller that fills it sees fresh, so the event
        // filter is installed once per surface and not on each lock.
        if (!slot) {
            slot = std::make_shared<SurfaceData>();
            fresh = true;
        }
        s = slot;
    }
    // Taken after g_mutex is released, so waiting for a busy surface does not block lookups of
    // other windows, and before the resize, so the image is not replaced while another thread
    // draws on its bits.
    s->lock.lock();
    OnGui([&] {
        if (!w->widget)
            return;
        const QSize size = w->widget->size();
        std::lock_guard l(s->image);
        // The old picture is kept at the top left. Growing from 200x100 to 300x100 leaves columns
        // 200 to 299 in the window colour; shrinking crops.
        if (s->pixels.size() != size) {
            QImage next(size, QImage::Format_RGB32);
            next.fill(w->widget->palette().color(QPalette::Window));
            if (!s->pixels.isNull()) {
                QPainter p(&next);
                p.drawImage(0, 0, s->pixels);
            }
            s->pixels = next;
        }
        if (fresh) {
            auto* painter = new Painter(s);
            painter->setParent(w->widget);
            w->widget->installEventFilter(painter);
        }
    });
    // These values describe the current image and must not be kept past UnlockSurface: the next
    // lock after a size change puts another image in its place.
    out->bits = s->pixels.bits();
    out->width = s->pixels.width();
    out->height = s->pixels.height();
    out->stride = static_cast<int>(s->pixels.bytesPerLine());
    return true;
}

void UnlockSurface(HWND hwnd) {
    std::shared_ptr<SurfaceData> s = Existing(hwnd);
    if (!s)
        return;
    s->lock.unlock();
    if (WindowPtr w = Find(hwnd))
        OnGui([&] {
            if (w->widget)
                w->widget->update();
        });
}

void SurfaceGone(HWND hwnd) {
    std::lock_guard l(g_mutex);
    g_surfaces.erase(hwnd);
}

void PaintDelivered(HWND hwnd) {
    if (auto s = Existing(hwnd))
        s->paintPending = false;
}

}  // namespace corvix::ui

using namespace corvix::ui;

// The rectangle and the erase flag are ignored, so the whole widget is updated.
extern "C" BOOL InvalidateRect(HWND hWnd, const RECT*, BOOL) {
    WindowPtr w = Find(hWnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    // A window that draws on its surface is asked to paint; every window is shown anew.
    if (auto s = Existing(hWnd); s && !s->paintPending.exchange(true)) {
        Queued q;
        q.hwnd = hWnd;
        q.msg = WM_PAINT;
        Enqueue(w->owner, std::move(q));
    }
    OnGui([&] {
        if (w->widget)
            w->widget->update();
    });
    return TRUE;
}

extern "C" BOOL UpdateWindow(HWND hWnd) {
    WindowPtr w = Find(hWnd);
    if (!w)
        return FALSE;
    // The flag is cleared before delivery, so an InvalidateRect made by the paint handler can
    // queue a new WM_PAINT.
    if (auto s = Existing(hWnd); s && s->paintPending.exchange(false))
        Deliver(w, WM_PAINT, 0, 0);
    OnGui([&] {
        // Unlike update(), repaint() draws before it returns.
        if (w->widget)
            w->widget->repaint();
    });
    return TRUE;
}

extern "C" BOOL RedrawWindow(HWND hWnd, const RECT* lprcUpdate, void*, UINT) {
    return InvalidateRect(hWnd, lprcUpdate, TRUE);
}

extern "C" BOOL ClientToScreen(HWND hWnd, LPPOINT lpPoint) {
    // The handle is checked here because MapWindowPoints takes an unknown window for the screen
    // origin and would leave the point unchanged without failing.
    if (!lpPoint || !IsWindow(hWnd))
        return FALSE;
    MapWindowPoints(hWnd, nullptr, lpPoint, 1);
    return TRUE;
}

extern "C" BOOL ScreenToClient(HWND hWnd, LPPOINT lpPoint) {
    if (!lpPoint || !IsWindow(hWnd))
        return FALSE;
    MapWindowPoints(nullptr, hWnd, lpPoint, 1);
    return TRUE;
}

extern "C" DWORD GetSysColor(int nIndex) {
    EnsureGui();
    const QColor c = OnGui([&] {
        const QPalette p = QApplication::palette();
        switch (nIndex) {
            case COLOR_WINDOW:
                return p.color(QPalette::Base);
            case COLOR_WINDOWTEXT:
                return p.color(QPalette::Text);
            case COLOR_HIGHLIGHT:
                return p.color(QPalette::Highlight);
            case COLOR_HIGHLIGHTTEXT:
                return p.color(QPalette::HighlightedText);
            case COLOR_GRAYTEXT:
                return p.color(QPalette::Disabled, QPalette::Text);
            case COLOR_BTNTEXT:
                return p.color(QPalette::ButtonText);
            case COLOR_BTNFACE:
            default:
                return p.color(QPalette::Button);
        }
    });
    // Packs the colour with red in the lowest byte: red 0x11, green 0x22, blue 0x33 gives
    // 0x00332211.
    return static_cast<DWORD>(c.red()) | (static_cast<DWORD>(c.green()) << 8) |
           (static_cast<DWORD>(c.blue()) << 16);
}
