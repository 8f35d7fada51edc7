// Lines, rectangles, rounded rectangles, fills and blits.
#include <algorithm>
#include <cstring>

#include "dc.h"
#include "drawcore.h"
#include "outline.h"
#include "printdc.h"

namespace corvix::gdi {

namespace {
// Upper limit for the corner ellipse that RoundFigure asks insets for.
constexpr int kMaxSide = 16384;
}  // namespace

// The colour is converted to the pixel format of s, so the ink is good only for surfaces of that
// format. Dots and dashes share one broken pattern, and the other visible styles are drawn
// unbroken.
PenInk InkOf(const DC& dc, const Surface& s) {
    PenInk ink;
    ink.visible = dc.pen->style != PS_NULL;
    ink.dotted = dc.pen->style == PS_DOT || dc.pen->style == PS_DASH;
    ink.width = dc.pen->width;
    ink.value = ColorToPixel(s, dc.pen->color);
    ink.rop = Rop2ToRop3(dc.rop2);
    return ink;
}

namespace {

// False means a null brush, and value is then left as it was, which is why callers set it to 0
// first.
bool BrushInk(const DC& dc, const Surface& s, std::uint32_t& value) {
    if (dc.brush->style == BS_NULL) {
        return false;
    }
    value = ColorToPixel(s, dc.brush->color);
    return true;
}

}  // namespace

void CosmeticLine(Surface& s, const Rect& clip, const DeviceInfo& info, long long x0, long long y0,
                  long long x1, long long y1, const PenInk& ink, StyleState* style) {
    // Steps along the longer axis and computes the other coordinate directly from the step number.
    // That lets clipping be solved as a range of steps before the loop, so a very long line costs
    // only its visible pixels, and clipping never changes which pixels the line passes through.
    const long long dx = x1 - x0, dy = y1 - y0;
    const long long adx = dx < 0 ? -dx : dx, ady = dy < 0 ? -dy : dy;
    // Steps run from 0 to n - 1, so the end point is not drawn. Joined segments therefore do not
    // paint their shared point twice, which would show with an inverting raster operation.
    const long long n = std::max(adx, ady);
    if (n == 0 || clip.Empty()) {
        return;
    }
    const bool xMajor = adx >= ady;
    const long long m0 = xMajor ? x0 : y0, n0 = xMajor ? y0 : x0;
    const long long sM = (xMajor ? dx : dy) < 0 ? -1 : 1;
    const long long sm = (xMajor ? dy : dx) < 0 ? -1 : 1;
    const long long dm = xMajor ? ady : adx;
    // Minor offset of step i: i * dm / n rounded to nearest, halves down.
    // (128-bit: steps and extents reach 2^32 each.)
    auto off = [&](long long i) {
        // With n = 4 and dm = 2 the exact offsets are 0, 0.5, 1, 1.5 and the results 0, 0, 1, 1,
        // as in step 1: (4 + 3) / 8 = 0. The numerator is never negative, so truncating is the
        // same as rounding down.
        const __int128 num = __int128(2) * i * dm + n - 1;
        return static_cast<long long>(num / (__int128(2) * n));  // num >= 0
    };
    const long long mLo = xMajor ? clip.left : clip.top, mHi = xMajor ? clip.right : clip.bottom;
    const long long nLo = xMajor ? clip.top : clip.left, nHi = xMajor ? clip.bottom : clip.right;
    // Steps whose major coordinate is inside.
    long long i0, i1;
    // The range is half-open. Going backwards from m0 = 10 through a clip of 3 to 8 (8 excluded),
    // it is steps 3 to 7, that is coordinates 7 down to 3.
    if (sM > 0) {
        i0 = std::max(0LL, mLo - m0);
        i1 = std::min(n, mHi - m0);
    } else {
        i0 = std::max(0LL, m0 - (mHi - 1));
        i1 = std::min(n, m0 - mLo + 1);
    }
    if (i0 >= i1) {
        return;
    }
    // Steps whose minor coordinate is inside: off() never decreases, so search.
    auto firstWhere = [&](auto pred) {  // first i in [i0, i1) with pred true, pred monotone
        // Returns i1 when no step matches, which makes the range from a to b empty or lets it run
        // to its end.
        long long lo = i0, hi = i1;
        while (lo < hi) {
            const long long mid = lo + (hi - lo) / 2;
            if (pred(mid)) {
                hi = mid;
            } else {
                lo = mid + 1;
            }
        }
        return lo;
    };
    const auto minorAt = [&](long long i) { return n0 + sm * off(i); };
    long long a, b;
    // A rising minor coordinate enters the clip at nLo and leaves at nHi; a falling one enters
    // below nHi and leaves below nLo. Either way the visible steps are a up to, but not including,
    // b.
    if (sm > 0) {
        a = firstWhere([&](long long i) { return minorAt(i) >= nLo; });
        b = firstWhere([&](long long i) { return minorAt(i) >= nHi; });
    } else {
        a = firstWhere([&](long long i) { return minorAt(i) < nHi; });
        b = firstWhere([&](long long i) { return minorAt(i) < nLo; });
    }
    // The style step depends on the major axis, since a device may have different resolutions
    // across and down. The divisor is held to at least 1 to avoid dividing by zero.
    const long long step = xMajor ? info.styleStepX : info.styleStepY;
    const long long den = std::max(1, info.styleDen);
    for (long long i = a; i < b; ++i) {
        if (ink.dotted) {
            // Odd units are gaps. With position 0, step 1 and divisor 3, steps 0 to 2 are drawn
            // and 3 to 5 skipped. Since i counts from the line's start and not from the clip edge,
            // the pattern stays in place whichever part is visible. Dotted ink needs a non-null
            // style.
            const long long unit = (style->pos + i * step) / den;
            if (unit & 1) {
                continue;
            }
        }
        const long long major = m0 + sM * i, minor = minorAt(i);
        const int x = int(xMajor ? major : minor), y = int(xMajor ? minor : major);
        // 0xF0 stores the pen value as it is, so the pixel need not be combined with what is
        // already there.
        if (ink.rop == 0xF0) {
            PutPixelValue(s.bpp, s.Row(y), x, ink.value);
        } else {
            RopPixel(s, x, y, ink.value, ink.rop);
        }
    }
    if (style) {
        style->pos += n * step;
    }
}

void ApplyMask(Surface& s, const Rect& clip, const Mask& m, std::uint32_t value, std::uint8_t rop) {
    if (m.area.Empty()) {
        return;
    }
    FillMask(s, clip, m.bits.data(), m.pitch, m.area.Width(), m.area.Height(), m.area.left,
             m.area.top, value, rop);
}

void StrokePolyline(Surface& s, const Rect& clip, const DeviceInfo& info, const POINT* pts,
                    int count, bool closed, const PenInk& ink) {
    if (!ink.visible || count < 2) {
        return;
    }
    // Thin pens ignore closed: the caller must repeat the first point to get the last side. One
    // style state serves all the segments, so dots carry on from one to the next.
    if (ink.width <= 1) {
        StyleState style;
        for (int i = 0; i + 1 < count; ++i) {
            CosmeticLine(s, clip, info, pts[i].x, pts[i].y, pts[i + 1].x, pts[i + 1].y, ink,
                         &style);
        }
        return;
    }
    // Half a pixel is added so that the path runs through pixel centres. All segments go into a
    // single mask, so places where they overlap receive the raster operation once.
    Path path;
    path.MoveTo(pts[0].x + 0.5, pts[0].y + 0.5);
    for (int i = 1; i < count; ++i) {
        path.LineTo(pts[i].x + 0.5, pts[i].y + 0.5);
    }
    if (closed) {
        path.Close();
    }
    Mask m;
    if (StrokePathMask(path, ink.width, clip, m)) {
        ApplyMask(s, clip, m, ink.value, ink.rop);
    }
}

void RoundFigure(Surface& s, const Rect& clip, const Rect& r, int width, int height,
                 const std::uint32_t* edge, const std::uint32_t* inner, std::uint8_t rop) {
    if (r.Width() < 1 || r.Height() < 1) {
        return;
    }
    // The absolute value is taken in 64 bits because the most negative int has no positive
    // counterpart in int. The ellipse can be no larger than the rectangle.
    const long long cw = std::min<long long>(std::abs((long long)width), r.Width());
    const long long ch = std::min<long long>(std::abs((long long)height), r.Height());
    const int ew = int(cw), eh = int(ch);
    // One inset per row, counted from the top: how far that row starts in from the side. Rows
    // beyond the table have straight sides.
    const std::vector<int> insets = CornerInsets(std::min(ew, kMaxSide), std::min(eh, kMaxSide));
    // Row spans, mirrored from one corner so the figure is symmetric.
    auto span = [&](int y, int& a, int& b) {
        if (y < r.top || y >= r.bottom) {
            a = b = 0;
            return false;
        }
        // Distance to the nearer of the top and bottom edges: in a figure of rows 0 to 9, row 8
        // uses the inset of row 1.
        const int j = std::min(y - r.top, r.bottom - 1 - y);
        const int in = j < int(insets.size()) ? insets[std::size_t(j)] : 0;
        a = r.left + in;
        b = r.right - in;
        return a < b;
    };
    for (int y = std::max(r.top, clip.top); y < std::min(r.bottom, clip.bottom); ++y) {
        int a, b, a1, b1, a2, b2;
        if (!span(y, a, b)) {
            continue;
        }
        // Clipping happens only here and in the row loop. Spans are computed for the unclipped
        // figure, so a clip edge never gains an outline of its own.
        auto paint = [&](int x0, int x1, std::uint32_t v) {
            x0 = std::max(x0, clip.left);
            x1 = std::min(x1, clip.right);
            if (x0 < x1) {
                SolidSpan(s, y, x0, x1, v, rop);
            }
        };
        // Without an edge colour the inside fills the whole span; without either colour nothing is
        // drawn.
        if (!edge) {
            if (inner) {
                paint(a, b, *inner);
            }
            continue;
        }
        const bool up = span(y - 1, a1, b1), down = span(y + 1, a2, b2);
        // Pixels with a neighbour outside the figure are the outline.
        int e1 = a + 1, e2 = b - 1;
        // The first and last rows have nothing above or below them, so they are outline from end
        // to end.
        if (!up || !down) {
            e1 = b;
            e2 = b;
        } else {
            // The left outline runs to where both neighbouring rows have begun. With a = 2, a1 = 4
            // and a2 = 1, e1 is 4, so pixels 2 and 3 are outline. Keeping e2 at or above e1 stops
            // the three spans from overlapping, so no pixel gets the raster operation twice.
            e1 = std::max(e1, std::max(a1, a2));
            e2 = std::max(e1, std::min(e2, std::min(b1, b2)));
        }
        paint(a, e1, *edge);
        if (inner) {
            paint(e1, e2, *inner);
        }
        paint(e2, b, *edge);
    }
}

void RoundOutline(Surface& s, const Rect& clip, const Rect& r, int width, int height,
                  const PenInk& ink, Rect* touched) {
    // The centre line runs through the middle of the border pixels: right is exclusive, so right -
    // 0.5 is the centre of the last column. Radii shrink by the same half pixel but not below 0.
    // When no mask is made, touched is left unchanged.
    const double rx = std::abs((long long)width) / 2.0, ry = std::abs((long long)height) / 2.0;
    Path centre;
    centre.RoundRect(r.left + 0.5, r.top + 0.5, r.right - 0.5, r.bottom - 0.5,
                     std::max(0.0, rx - 0.5), std::max(0.0, ry - 0.5));
    Mask pen;
    if (StrokePathMask(centre, ink.width, clip, pen)) {
        ApplyMask(s, clip, pen, ink.value, ink.rop);
        if (touched) {
            *touched = pen.area;
        }
    }
}

namespace {

// A polyline with the DC's pen: cosmetic steps, or the stroker for wide pens.
void PenPolyline(DrawScope& scope, const DC& dc, const POINT* pts, int count, bool closed) {
    Surface& s = scope.surface();
    const PenInk ink = InkOf(dc, s);
    if (!ink.visible || count < 2) {
        return;
    }
    StrokePolyline(s, scope.clip(), dc.info, pts, count, closed, ink);
    // The changed area is the bounding box of the points, widened by a full pen width on each
    // side. The extra 1 is there because right and bottom are exclusive, and the clamps keep the
    // 64-bit values within int.
    long long l = pts[0].x, t = pts[0].y, r = l, b = t;
    for (int i = 1; i < count; ++i) {
        l = std::min<long long>(l, pts[i].x);
        r = std::max<long long>(r, pts[i].x);
        t = std::min<long long>(t, pts[i].y);
        b = std::max<long long>(b, pts[i].y);
    }
    const int w = std::max(1, ink.width);
    scope.Touch(Rect{int(std::max<long long>(l - w, -(1 << 30))),
                     int(std::max<long long>(t - w, -(1 << 30))),
                     int(std::min<long long>(r + w + 1, 1 << 30)),
                     int(std::min<long long>(b + w + 1, 1 << 30))});
}

void FillArea(DrawScope& scope, const Rect& r, std::uint32_t value, std::uint8_t rop) {
    // Clipped first, so that only pixels that can change are reported as touched.
    const Rect c = Intersect(r, scope.clip());
    BlitRect(scope.surface(), c, rop, value, nullptr);
    scope.Touch(c);
}

}  // namespace

// Accepts corners in any order. They are compared in 64 bits and clamped afterwards, so callers
// can pass sums such as x + width that would not fit in an int.
Rect Ordered(long long l, long long t, long long r, long long b) {
    return Rect{ClampCoord(std::min(l, r)), ClampCoord(std::min(t, b)), ClampCoord(std::max(l, r)),
                ClampCoord(std::max(t, b))};
}

// The brush of FillRect: a handle, or a system colour index plus one.
bool FillBrushColor(HBRUSH hbr, COLORREF& color) {
    const std::uintptr_t v = reinterpret_cast<std::uintptr_t>(hbr);
    // Small values cannot be told from handles by type, so this range is tested before any lookup.
    // COLOR_WINDOW + 1 is 6 and picks entry 5.
    if (v >= 1 && v <= 31) {
        static const COLORREF sys[31] = {
            0xC8D0D4, 0xA56E3A, 0x6A240A, 0x808080, 0xF0F0F0, 0xFFFFFF, 0x000000, 0x000000,
            0x000000, 0xFFFFFF, 0xD4D0C8, 0xD4D0C8, 0x808080, 0x6A240A, 0xFFFFFF, 0xF0F0F0,
            0x808080, 0x808080, 0x000000, 0xC8D0D4, 0xFFFFFF, 0x404040, 0xE3E3E3, 0x000000,
            0xE1FFFF, 0x000000, 0x800000, 0xF0CAA6, 0xC0C0C0, 0xFF9933, 0xF0F0F0};
        color = sys[v - 1];
        return true;
    }
    auto b = Lookup<Brush>(hbr, ObjType::kBrush);
    if (!b) {
        return false;
    }
    // A null brush counts as success but gives CLR_INVALID, so FillRect can tell "draw nothing"
    // from a bad handle.
    color = b->style == BS_NULL ? CLR_INVALID : b->color;
    return true;
}

namespace {

// Runs a blit or stretch from one DC to another.
BOOL Blit(HDC hdc, int xd, int yd, int wd, int hd, HDC hsrc, int xs, int ys, int ws, int hs,
          DWORD rop, bool stretch) {
    auto dc = LookupDC(hdc);
    if (!dc) {
        return FALSE;
    }
    const std::uint8_t code = std::uint8_t((rop >> 16) & 0xFF);
    std::shared_ptr<DC> src;
    // The source DC is looked up only if the raster operation reads it; otherwise hsrc is ignored
    // and may be null, as PatBlt passes it.
    if (RopUsesSource(code)) {
        src = LookupDC(hsrc);
        if (!src) {
            return FALSE;
        }
    }
    // The printer takes its pixels from a surface, so a source DC is opened only for the length of
    // this call. With no source, an empty surface with zero extents stands in for it.
    if (dc->kind == DC::Kind::kPrinter && (!src || src->kind != DC::Kind::kPrinter)) {
        if (!src) {
            return PrinterBlit(*dc, xd, yd, wd, hd, Surface{}, 0, 0, 0, 0, rop, stretch);
        }
        DrawScope srcScope(*src);
        if (!srcScope.ok()) {
            return FALSE;
        }
        // Without stretching, the source extents are the destination's, and ws and hs are not
        // used.
        return PrinterBlit(*dc, xd, yd, wd, hd, srcScope.surface(), xs, ys, stretch ? ws : wd,
                           stretch ? hs : hd, rop, stretch);
    }
    DrawScope scope(*dc);
    if (!scope.ok()) {
        return FALSE;
    }
    Surface& d = scope.surface();
    StretchJob job;
    job.rop = code;
    job.mode = stretch ? dc->stretchMode : COLORONCOLOR;
    job.text = dc->text;
    job.background = dc->bk;
    job.dx = xd;
    job.dy = yd;
    job.dw = wd;
    job.dh = hd;
    std::uint32_t pattern = 0;
    if (!BrushInk(*dc, d, pattern) && RopUsesPattern(code)) {
        pattern = 0;
    }
    job.pattern = pattern;
    if (!src) {
        const Rect r =
            Intersect(Ordered(xd, yd, (long long)xd + wd, (long long)yd + hd), scope.clip());
        // A null brush has no pattern to paint with, so the call succeeds and changes nothing.
        if (RopUsesPattern(code) && dc->brush->style == BS_NULL) {
            return TRUE;
        }
        BlitRect(d, r, code, pattern, nullptr);
        scope.Touch(r);
        return TRUE;
    }
    // Declared outside the branch so that the source scope stays open until Stretch has finished
    // reading from it.
    std::unique_ptr<DrawScope> srcScope;
    Surface* sp = nullptr;
    // Copying within one DC reads from the surface that is already open instead of opening a
    // second scope on it.
    if (src.get() == dc.get()) {
        sp = &d;
    } else {
        srcScope = std::make_unique<DrawScope>(*src);
        if (!srcScope->ok()) {
            return FALSE;
        }
        sp = &srcScope->surface();
    }
    job.src = sp;
    job.sx = xs;
    job.sy = ys;
    job.sw = stretch ? ws : wd;
    job.sh = stretch ? hs : hd;
    Stretch(d, scope.clip(), job);
    scope.Touch(Ordered(xd, yd, (long long)xd + wd, (long long)yd + hd));
    return TRUE;
}

}  // namespace

}  // namespace corvix::gdi

using namespace corvix::gdi;

extern "C" {

BOOL MoveToEx(HDC hdc, int x, int y, LPPOINT old) {
    auto dc = LookupDC(hdc);
    if (!dc) {
        return FALSE;
    }
    if (old) {
        *old = dc->pos;
    }
    dc->pos = POINT{x, y};
    return TRUE;
}

BOOL LineTo(HDC hdc, int x, int y) {
    auto dc = LookupDC(hdc);
    if (!dc) {
        return FALSE;
    }
    if (dc->kind == DC::Kind::kPrinter) {
        return PrinterLineTo(*dc, x, y);
    }
    DrawScope scope(*dc);
    if (!scope.ok()) {
        return FALSE;
    }
    // Starts at the current position. With a thin pen the end pixel is left out, so the next
    // LineTo from there paints it.
    const POINT pts[2] = {dc->pos, POINT{x, y}};
    PenPolyline(scope, *dc, pts, 2, false);
    // The position moves even if a null pen drew nothing, but not when the drawing scope could not
    // be opened.
    dc->pos = POINT{x, y};
    return TRUE;
}

BOOL Rectangle(HDC hdc, int left, int top, int right, int bottom) {
    auto dc = LookupDC(hdc);
    if (!dc) {
        return FALSE;
    }
    if (dc->kind == DC::Kind::kPrinter) {
        return PrinterRectangle(*dc, left, top, right, bottom);
    }
    DrawScope scope(*dc);
    if (!scope.ok()) {
        return FALSE;
    }
    const Rect r = Ordered(left, top, right, bottom);
    Surface& s = scope.surface();
    const PenInk ink = InkOf(*dc, s);
    const std::uint8_t rop = Rop2ToRop3(dc->rop2);
    std::uint32_t brush = 0;
    const bool filled = BrushInk(*dc, s, brush);
    if (!ink.visible) {
        // Without a pen the figure is one pixel smaller each way.
        if (filled) {
            FillArea(scope, Rect{r.left, r.top, r.right - 1, r.bottom - 1}, brush, rop);
        }
        return TRUE;
    }
    if (r.Width() < 1 || r.Height() < 1) {
        return TRUE;
    }
    // With a thin pen, a figure at most two pixels wide or high has no interior: both rows or
    // columns are border. Filling it once also avoids tracing the same pixels from two sides.
    if (ink.width <= 1 && (r.Width() <= 2 || r.Height() <= 2)) {
        FillArea(scope, r, ink.value, rop);  // all border
        return TRUE;
    }
    // The interior goes first and the pen over it, so the inner half of a wide pen covers the
    // fill.
    if (filled) {
        FillArea(scope, Rect{r.left + 1, r.top + 1, r.right - 1, r.bottom - 1}, brush, rop);
    }
    // Right and bottom are exclusive, so the last column is right - 1. The first corner is
    // repeated because thin pens draw only the segments between the listed points.
    const POINT pts[5] = {{r.left, r.top},
                          {r.right - 1, r.top},
                          {r.right - 1, r.bottom - 1},
                          {r.left, r.bottom - 1},
                          {r.left, r.top}};
    PenPolyline(scope, *dc, pts, 5, true);
    return TRUE;
}

BOOL RoundRect(HDC hdc, int left, int top, int right, int bottom, int width, int height) {
    auto dc = LookupDC(hdc);
    if (!dc) {
        return FALSE;
    }
    if (dc->kind == DC::Kind::kPrinter) {
        return PrinterRoundRect(*dc, left, top, right, bottom, width, height);
    }
    DrawScope scope(*dc);
    if (!scope.ok()) {
        return FALSE;
    }
    Rect r = Ordered(left, top, right, bottom);
    Surface& s = scope.surface();
    const PenInk ink = InkOf(*dc, s);
    const std::uint8_t rop = Rop2ToRop3(dc->rop2);
    std::uint32_t brush = 0;
    const bool filled = BrushInk(*dc, s, brush);
    // Same rule as in Rectangle: without a pen, the last column and row are left out.
    if (!ink.visible) {
        r.right -= 1;
        r.bottom -= 1;
    }
    if (r.Width() < 1 || r.Height() < 1) {
        return TRUE;
    }
    scope.Touch(r);
    const Rect clip = scope.clip();
    // A thin pen is drawn as the figure's edge in the same pass as the fill, so the two cannot
    // overlap. A wide pen gets no edge here: the whole figure is filled, then RoundOutline strokes
    // over it.
    const bool cosmetic = ink.visible && ink.width <= 1;
    RoundFigure(s, clip, r, width, height, cosmetic ? &ink.value : nullptr,
                filled ? &brush : nullptr, rop);
    if (ink.visible && ink.width > 1) {
        Rect touched;
        RoundOutline(s, clip, r, width, height,
                     PenInk{ink.visible, ink.dotted, ink.width, ink.value, rop}, &touched);
        // A wide pen reaches outside the rectangle, so the area of its mask is reported in
        // addition to the figure itself.
        scope.Touch(touched);
    }
    return TRUE;
}

int FillRect(HDC hdc, const RECT* rect, HBRUSH brush) {
    auto dc = LookupDC(hdc);
    if (!dc) {
        return 0;
    }
    COLORREF color;
    if (!rect || !FillBrushColor(brush, color)) {
        // A null rectangle and a bad brush are reported with different codes.
        SetLastError(rect ? ERROR_INVALID_HANDLE : ERROR_INVALID_PARAMETER);
        return 0;
    }
    // The corners are kept as given, not sorted as Rectangle does, so an inverted rectangle stays
    // empty.
    const Rect area{ClampCoord(rect->left), ClampCoord(rect->top), ClampCoord(rect->right),
                    ClampCoord(rect->bottom)};
    if (dc->kind == DC::Kind::kPrinter) {
        return PrinterPatBlt(*dc, area.Empty() ? Rect{} : area, color, 0xF0) ? 1 : 0;
    }
    DrawScope scope(*dc);
    if (!scope.ok()) {
        return 0;
    }
    // The null brush: success, with nothing painted.
    if (color == CLR_INVALID) {
        return 1;
    }
    // Right and bottom edges are not filled; an inverted rectangle fills nothing.
    FillArea(scope, area, ColorToPixel(scope.surface(), color), 0xF0);
    return 1;
}

BOOL PatBlt(HDC hdc, int x, int y, int w, int h, DWORD rop) {
    const std::uint8_t code = std::uint8_t((rop >> 16) & 0xFF);
    if (RopUsesSource(code)) {
        // The error is set only for a DC that exists, so a bad handle keeps whatever the lookup
        // reported.
        if (LookupDC(hdc)) {
            SetLastError(ERROR_INVALID_PARAMETER);
        }
        return FALSE;
    }
    return Blit(hdc, x, y, w, h, nullptr, 0, 0, 0, 0, rop, false);
}

BOOL BitBlt(HDC hdc, int x, int y, int cx, int cy, HDC src, int x1, int y1, DWORD rop) {
    return Blit(hdc, x, y, cx, cy, src, x1, y1, cx, cy, rop, false);
}

BOOL StretchBlt(HDC hdc, int xDest, int yDest, int wDest, int hDest, HDC src, int xSrc, int ySrc,
                int wSrc, int hSrc, DWORD rop) {
    // Stretching uses the source extents as given and the destination DC's stretch mode, where
    // BitBlt uses COLORONCOLOR and equal extents.
    return Blit(hdc, xDest, yDest, wDest, hDest, src, xSrc, ySrc, wSrc, hSrc, rop, true);
}

}  // extern "C"
