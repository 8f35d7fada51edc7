// Device contexts: memory DCs, the screen, targets of other layers and their state.
#include "dc.h"

#include <mutex>

#include "printdc.h"

namespace corvix::gdi {

namespace {

// Creates and deletes device contexts, keeps their drawing state, and opens their pixels for
// drawing. A DC draws on its selected bitmap, on a printer page, or on a TargetSurface such as the
// in-memory screen, a caller's buffer or whatever the window resolver supplies. DrawScope turns
// each of these into one Surface plus a clip, and for a target it brackets the drawing with Begin
// and End, handing End the touched area. The screen and the resolver are shared by the whole
// process, and the resolver is guarded by resolverMu. The exported functions look the handle up
// first and return their failure value when it is unknown.
constexpr int kScreenWidth = 1920, kScreenHeight = 1080;

// The process's screen: a 32-bit buffer nobody shows.
class ScreenSurface : public TargetSurface {
public:
    ScreenSurface() : pixels_(std::size_t(kScreenWidth) * kScreenHeight, 0xFFFFFFFFu) {}
    PixelView Begin() override {
        // The stride is in bytes, 1920 * 4 = 7680, while pixels_ counts whole pixels. The view
        // points into pixels_, so the vector must not be resized.
        return PixelView{pixels_.data(), kScreenWidth, kScreenHeight, kScreenWidth * 4};
    }
    void End(const RECT&) override {}

private:
    std::vector<std::uint32_t> pixels_;
};

// Copies only the view, not the pixels, so the caller's buffer has to outlive every DC made over
// it.
class BufferSurface : public TargetSurface {
public:
    explicit BufferSurface(const PixelView& v) : view_(v) {}
    PixelView Begin() override { return view_; }
    void End(const RECT&) override {}

private:
    PixelView view_;
};

std::shared_ptr<TargetSurface> Screen() {
    // Allocated once and deliberately not destroyed, so DCs used while static objects are torn
    // down still find it. Every call returns the same surface, which lets TargetDC recognise the
    // screen by comparing pointers.
    static auto* screen = new std::shared_ptr<TargetSurface>(std::make_shared<ScreenSurface>());
    return *screen;
}

std::mutex resolverMu;
// Hold resolverMu while using the returned reference; the function itself takes no lock.
WindowResolver& Resolver() {
    static auto* r = new WindowResolver;
    return *r;
}

// The limit of 16384 keeps width * 4 at 65536 or less, well inside an int. A view 100 pixels wide
// needs a stride of at least 400, and a negative stride is refused.
bool ValidView(const PixelView& v) {
    return v.bits && v.width > 0 && v.height > 0 && v.width <= 16384 && v.height <= 16384 &&
           v.stride >= v.width * 4;
}

HDC TargetDC(std::shared_ptr<TargetSurface> target, HWND hwnd) {
    auto dc = NewDC(DC::Kind::kTarget);
    dc->target = std::move(target);
    dc->hwnd = hwnd;
    // A window's DC reports the screen; any other target its own size.
    if (!hwnd && dc->target != Screen()) {
        // Begin is called just to learn the size, and the empty rectangle tells the target that
        // nothing was drawn. If the view is unusable, the DC keeps its default resolution and is
        // still created.
        const PixelView v = dc->target->Begin();
        dc->target->End(RECT{0, 0, 0, 0});
        if (ValidView(v)) {
            dc->info.horzRes = v.width;
            dc->info.vertRes = v.height;
        }
    }
    return AddDC(dc);
}

HDC WindowDC(HWND hwnd, bool whole) {
    if (!hwnd) {
        return TargetDC(Screen(), nullptr);
    }
    // The resolver is copied under the lock and called after it is released. Called inside, a
    // resolver that itself used GetDC or SetWindowResolver would lock the same non-recursive mutex
    // again.
    WindowResolver r;
    {
        std::lock_guard lock(resolverMu);
        r = Resolver();
    }
    // With no resolver installed, every non-null window takes the same failure path as one the
    // resolver does not know.
    std::shared_ptr<TargetSurface> target = r ? r(hwnd, whole) : nullptr;
    if (!target) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    return TargetDC(std::move(target), hwnd);
}

}  // namespace

// Leaves surface_ null when the pixels cannot be opened, so callers must check ok() before using
// surface().
DrawScope::DrawScope(DC& dc) : dc_(dc) {
    if (dc.kind == DC::Kind::kMemory) {
        surface_ = &dc.bitmap->surface;
    } else if (dc.kind == DC::Kind::kPrinter) {
        // Calls that reach no hook draw on the page surface itself.
        if (!PrinterPageView(dc, view_)) {
            return;
        }
        surface_ = &view_;
    } else {
        const PixelView v = dc.target->Begin();
        if (!ValidView(v)) {
            // Begin has already run, so End must balance it here. surface_ is still null, which
            // stops the destructor from calling End a second time.
            dc.target->End(RECT{0, 0, 0, 0});
            SetLastError(ERROR_INVALID_HANDLE);
            return;
        }
        ViewSurface(view_, v.bits, v.width, v.height, 32, v.stride, true, PixelKind::kRaw, nullptr,
                    0);
        surface_ = &view_;
    }
    // The clip starts as the whole surface and can only shrink, so drawing held to it stays inside
    // the pixels even if the DC's clip extends past them.
    clip_ = Rect{0, 0, surface_->width, surface_->height};
    if (dc.hasClip) {
        clip_ = Intersect(clip_, dc.clip);
    }
}

DrawScope::~DrawScope() {
    if (surface_ && dc_.kind == DC::Kind::kTarget) {
        dc_.target->End(RECT{touched_.left, touched_.top, touched_.right, touched_.bottom});
    }
}

// Keeps one bounding box of all touched areas: {10, 10, 20, 20} followed by {50, 5, 60, 15} gives
// {10, 5, 60, 20}, which also covers pixels nobody drew.
void DrawScope::Touch(const Rect& r) {
    const Rect c = Intersect(r, clip_);
    if (c.Empty()) {
        return;
    }
    // The first area is taken as it is; merging it with the empty rectangle would stretch the box
    // to that rectangle's corner.
    if (touched_.Empty()) {
        touched_ = c;
    } else {
        touched_ = Rect{std::min(touched_.left, c.left), std::min(touched_.top, c.top),
                        std::max(touched_.right, c.right), std::max(touched_.bottom, c.bottom)};
    }
}

// For a target the outputs are filled in even when the view is invalid and the result is false.
bool DescribeSurface(DC& dc, int& width, int& height, int& bpp) {
    if (dc.kind == DC::Kind::kMemory) {
        width = dc.bitmap->surface.width;
        height = dc.bitmap->surface.height;
        bpp = dc.bitmap->surface.bpp;
        return true;
    }
    if (dc.kind == DC::Kind::kPrinter) {
        PrinterSize(dc, width, height, bpp);
        return true;
    }
    const PixelView v = dc.target->Begin();
    dc.target->End(RECT{0, 0, 0, 0});
    width = v.width;
    height = v.height;
    bpp = 32;
    return ValidView(v);
}

HDC CreateTargetDC(std::shared_ptr<TargetSurface> target) {
    if (!target) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return TargetDC(std::move(target), nullptr);
}

HDC CreateBufferDC(const PixelView& view) {
    if (!ValidView(view)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return TargetDC(std::make_shared<BufferSurface>(view), nullptr);
}

void SetWindowResolver(WindowResolver resolver) {
    // Affects later GetDC and GetWindowDC calls only; DCs that already exist keep the target they
    // were given.
    std::lock_guard lock(resolverMu);
    Resolver() = std::move(resolver);
}

}  // namespace corvix::gdi

using namespace corvix::gdi;

extern "C" {

HDC CreateCompatibleDC(HDC hdc) {
    auto dc = NewDC(DC::Kind::kMemory);
    // A null handle is allowed and leaves the default device info. Otherwise only the device info
    // is copied, not the colours, modes, clip or selected objects.
    if (hdc) {
        auto base = LookupDC(hdc);
        if (!base) {
            return nullptr;
        }
        dc->info = base->info;
    }
    return AddDC(dc);
}

BOOL DeleteDC(HDC hdc) {
    auto dc = LookupDC(hdc);
    // The lookup must come before the removal, because the cleanup below reaches the printer state
    // and selected objects through dc. If removal fails, the function stops before any count is
    // lowered.
    if (!dc || !RemoveObject(hdc)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (dc->kind == DC::Kind::kPrinter) {
        ClosePrinterDC(*dc);
    }
    // Each selected object counts the DCs holding it, so the DC gives its share back here. Without
    // this, the objects would still count as selected after the DC is gone.
    for (GdiObject* o :
         {static_cast<GdiObject*>(dc->pen.get()), static_cast<GdiObject*>(dc->brush.get()),
          static_cast<GdiObject*>(dc->font.get()), static_cast<GdiObject*>(dc->bitmap.get())}) {
        if (o) {
            o->selected--;
        }
    }
    return TRUE;
}

HDC GetDC(HWND hwnd) {
    return WindowDC(hwnd, false);
}

HDC GetWindowDC(HWND hwnd) {
    return WindowDC(hwnd, true);
}

int ReleaseDC(HWND hwnd, HDC hdc) {
    auto dc = LookupDC(hdc);
    // The window must be the one the DC was obtained for, so a DC from GetDC(nullptr) is released
    // with a null window. Memory and printer DCs are refused and need DeleteDC.
    if (!dc || dc->kind != DC::Kind::kTarget || dc->hwnd != hwnd) {
        return 0;
    }
    return DeleteDC(hdc) ? 1 : 0;
}

int GetDeviceCaps(HDC hdc, int index) {
    auto dc = LookupDC(hdc);
    if (!dc) {
        return 0;
    }
    const DeviceInfo& i = dc->info;
    switch (index) {
        case DRIVERVERSION:
            return 0x4000;
        case TECHNOLOGY:
            return i.technology;
        case HORZSIZE:
            return i.horzSizeMm;
        case VERTSIZE:
            return i.vertSizeMm;
        case HORZRES:
            return i.horzRes;
        case VERTRES:
            return i.vertRes;
        case BITSPIXEL:
            return i.bitsPixel;
        case PLANES:
            return 1;
        case NUMCOLORS:
            // A depth of 8 gives 1 << 8 = 256 colours. Deeper devices report -1, which also avoids
            // shifting by 32.
            return i.bitsPixel > 8 ? -1 : 1 << i.bitsPixel;
        case RASTERCAPS:
            return RC_BITBLT | RC_BITMAP64 | RC_DI_BITMAP | RC_DIBTODEV | RC_STRETCHBLT |
                   RC_STRETCHDIB;
        case LOGPIXELSX:
            return i.logPixelsX;
        case LOGPIXELSY:
            return i.logPixelsY;
        case SIZEPALETTE:
            return 0;
        case PHYSICALWIDTH:
            // A physical width of zero means none was set, so the whole page is taken as printable
            // and the resolution is returned.
            return i.physWidth ? i.physWidth : i.horzRes;
        case PHYSICALHEIGHT:
            return i.physHeight ? i.physHeight : i.vertRes;
        case PHYSICALOFFSETX:
            return i.physOffsetX;
        case PHYSICALOFFSETY:
            return i.physOffsetY;
        default:
            return 0;
    }
}

// Stores the value unchecked, so it suits only fields where any value is acceptable; setters that
// mask or check ranges are written out below.
#define CORVIX_DC_SETTER(Name, Type, field, bad) \
    Type Name(HDC hdc, Type value) {             \
        auto dc = LookupDC(hdc);                 \
        if (!dc) {                               \
            return bad;                          \
        }                                        \
        Type old = dc->field;                    \
        dc->field = value;                       \
        return old;                              \
    }
#define CORVIX_DC_GETTER(Name, Type, field, bad) \
    Type Name(HDC hdc) {                         \
        auto dc = LookupDC(hdc);                 \
        return dc ? dc->field : bad;             \
    }

COLORREF SetTextColor(HDC hdc, COLORREF color) {
    auto dc = LookupDC(hdc);
    if (!dc) {
        return CLR_INVALID;
    }
    const COLORREF old = dc->text;
    // Dropping the top byte turns 0xFF112233 into 0x112233 and keeps a stored colour from ever
    // equalling CLR_INVALID, which the getter returns for failure.
    dc->text = color & 0xFFFFFF;
    return old;
}
CORVIX_DC_GETTER(GetTextColor, COLORREF, text, CLR_INVALID)

COLORREF SetBkColor(HDC hdc, COLORREF color) {
    auto dc = LookupDC(hdc);
    if (!dc) {
        return CLR_INVALID;
    }
    const COLORREF old = dc->bk;
    dc->bk = color & 0xFFFFFF;
    return old;
}
CORVIX_DC_GETTER(GetBkColor, COLORREF, bk, CLR_INVALID)

int SetBkMode(HDC hdc, int mode) {
    if (mode != OPAQUE && mode != TRANSPARENT) {
        auto dc = LookupDC(hdc);
        // The parameter error is set only for a valid DC, so it does not replace the error for a
        // bad handle.
        if (dc) {
            SetLastError(ERROR_INVALID_PARAMETER);
        }
        return 0;
    }
    auto dc = LookupDC(hdc);
    if (!dc) {
        return 0;
    }
    const int old = dc->bkMode;
    dc->bkMode = mode;
    return old;
}
CORVIX_DC_GETTER(GetBkMode, int, bkMode, 0)

int SetROP2(HDC hdc, int rop2) {
    auto dc = LookupDC(hdc);
    if (!dc) {
        return 0;
    }
    // Works as a range test because the sixteen R2_ codes run from 1 to 16 without a gap. The old
    // mode stays in force when the value is refused.
    if (rop2 < R2_BLACK || rop2 > R2_WHITE) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const int old = dc->rop2;
    dc->rop2 = rop2;
    return old;
}
CORVIX_DC_GETTER(GetROP2, int, rop2, 0)

int SetStretchBltMode(HDC hdc, int mode) {
    auto dc = LookupDC(hdc);
    if (!dc) {
        return 0;
    }
    if (mode < BLACKONWHITE || mode > HALFTONE) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const int old = dc->stretchMode;
    dc->stretchMode = mode;
    return old;
}
CORVIX_DC_GETTER(GetStretchBltMode, int, stretchMode, 0)

CORVIX_DC_SETTER(SetTextAlign, UINT, align, UINT(GDI_ERROR))
CORVIX_DC_GETTER(GetTextAlign, UINT, align, UINT(GDI_ERROR))

int IntersectClipRect(HDC hdc, int left, int top, int right, int bottom) {
    auto dc = LookupDC(hdc);
    if (!dc) {
        return ERROR;
    }
    // Corners may come in any order. With a clip of {0, 0, 100, 100}, the call (150, 80, 50, 20)
    // is sorted to {50, 20, 150, 80} and leaves {50, 20, 100, 80}.
    const Rect r{std::min(left, right), std::min(top, bottom), std::max(left, right),
                 std::max(top, bottom)};
    dc->clip = dc->hasClip ? Intersect(dc->clip, r) : r;
    dc->hasClip = true;
    // Judges the clip alone, without the surface: a first clip lying wholly off the surface gives
    // SIMPLEREGION here but NULLREGION from GetClipBox.
    return dc->clip.Empty() ? NULLREGION : SIMPLEREGION;
}

int GetClipBox(HDC hdc, LPRECT rect) {
    auto dc = LookupDC(hdc);
    if (!dc || !rect) {
        return ERROR;
    }
    int w = 0, h = 0, bpp = 0;
    DescribeSurface(*dc, w, h, bpp);
    Rect r{0, 0, w, h};
    if (dc->hasClip) {
        r = Intersect(r, dc->clip);
    }
    *rect = RECT{r.left, r.top, r.right, r.bottom};
    return r.Empty() ? NULLREGION : SIMPLEREGION;
}

}  // extern "C"
