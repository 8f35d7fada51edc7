/*
 * Turns paths of lines and cubic curves, in pixels with y down, into one-bit masks through
 * FreeType. Both mask functions first cut the path's bounds to the caller's limit, then convert
 * the points to a FreeType outline relative to that area. A fill renders that outline directly; a
 * stroke sends each figure through the stroker, joins the results and renders them as one. One
 * mutex guards the shared library object, and it is not recursive, so the helpers that use the
 * library expect it to be held already.
 */
#include "outline.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_BITMAP_H
#include FT_OUTLINE_H
#include FT_STROKER_H

#include <algorithm>
#include <cmath>
#include <mutex>

namespace corvix::gdi {

namespace {

constexpr double kLimit = 1 << 20;  // far outside any surface, inside 26.6 range

std::mutex& FtMutex() {
    static std::mutex mu;
    return mu;
}

FT_Library Lib() {
    static FT_Library lib = [] {
        FT_Library l = nullptr;
        FT_Init_FreeType(&l);
        return l;
    }();
    return lib;
}

// The argument order also turns a NaN into kLimit, so lround gets a finite number.
double Clamp(double v) {
    return std::max(-kLimit, std::min(kLimit, v));
}

// The outline of `path` in FreeType's frame for the bitmap over `area`.
bool BuildOutline(const Path& path, const Rect& area, FT_Outline& o) {
    std::size_t points = 0;
    for (const auto& f : path.figures) {
        points += f.size();
    }
    // The cap keeps point indices within the short that contours are stored in.
    if (points == 0 || points > 30000 || path.figures.size() > 30000) {
        return false;
    }
    if (FT_Outline_New(Lib(), FT_UInt(points), FT_Int(path.figures.size()), &o) != 0) {
        return false;
    }
    int n = 0, c = 0;
    for (const auto& f : path.figures) {
        for (const Path::Point& p : f) {
            // FreeType counts in 1/64 pixel with y up from the bitmap's bottom edge. For an area
            // from (10, 20) to (30, 40), the point (12.5, 25) becomes x = 2.5 * 64 = 160 and y =
            // 15 * 64 = 960.
            o.points[n].x = FT_Pos(std::lround((Clamp(p.x) - area.left) * 64));
            o.points[n].y = FT_Pos(std::lround((area.bottom - Clamp(p.y)) * 64));
            o.tags[n] = p.tag == 'c' ? FT_CURVE_TAG_CUBIC : FT_CURVE_TAG_ON;
            ++n;
        }
        o.contours[c++] = short(n - 1);
    }
    o.flags |= FT_OUTLINE_IGNORE_DROPOUTS;  // keeps the owner flag, so Done frees it
    return true;
}

bool Render(FT_Outline& o, const Rect& area, Mask& out) {
    out.area = area;
    out.pitch = (area.Width() + 7) / 8;
    // The rows must start at zero, as the renderer only sets pixels. A width of 17 takes 3 bytes a
    // row, and the positive pitch puts the top row first.
    out.bits.assign(std::size_t(out.pitch) * std::size_t(area.Height()), 0);
    FT_Bitmap bm;
    FT_Bitmap_Init(&bm);
    bm.rows = unsigned(area.Height());
    bm.width = unsigned(area.Width());
    bm.pitch = out.pitch;
    bm.buffer = out.bits.data();
    bm.pixel_mode = FT_PIXEL_MODE_MONO;
    bm.num_grays = 2;
    o.flags |= FT_OUTLINE_IGNORE_DROPOUTS;
    return FT_Outline_Get_Bitmap(Lib(), &o, &bm) == 0;
}

// The pixel rectangle of the outline's control box within `limit`.
Rect Bounds(const Path& path, const Rect& limit, double grow) {
    double l = kLimit, t = kLimit, r = -kLimit, b = -kLimit;
    for (const auto& f : path.figures) {
        for (const Path::Point& p : f) {
            l = std::min(l, Clamp(p.x));
            r = std::max(r, Clamp(p.x));
            t = std::min(t, Clamp(p.y));
            b = std::max(b, Clamp(p.y));
        }
    }
    const Rect box{int(std::floor(l - grow)), int(std::floor(t - grow)),
                   int(std::ceil(r + grow)) + 1, int(std::ceil(b + grow)) + 1};
    return Intersect(box, limit);
}

}  // namespace

// Starts a figure, and must come before LineTo, CubicTo or Close, which work on the last one.
// figures and closed grow together, so one index serves both.
void Path::MoveTo(double x, double y) {
    figures.push_back({Point{x, y, 'm'}});
    closed.push_back(false);
}

void Path::LineTo(double x, double y) {
    figures.back().push_back(Point{x, y, 'l'});
}

// The two control points are tagged 'c' and the end point 'l', giving FreeType the pairs of
// off-curve points it needs between on-curve ones.
void Path::CubicTo(double x1, double y1, double x2, double y2, double x3, double y3) {
    auto& f = figures.back();
    f.push_back(Point{x1, y1, 'c'});
    f.push_back(Point{x2, y2, 'c'});
    f.push_back(Point{x3, y3, 'l'});
}

// Adds no point. Fills close each figure anyway; only the stroker reads the flag, to choose
// between a join and end caps.
void Path::Close() {
    closed.back() = true;
}

void Path::RoundRect(double l, double t, double r, double b, double rx, double ry) {
    // Radii are cut to half a side: with a width of 10, an rx of 8 becomes 5 and the top and
    // bottom lines shrink to nothing.
    rx = std::min(rx, (r - l) / 2);
    ry = std::min(ry, (b - t) / 2);
    const double k = 0.5522847498;
    MoveTo(l + rx, t);
    LineTo(r - rx, t);
    CubicTo(r - rx + k * rx, t, r, t + ry - k * ry, r, t + ry);
    LineTo(r, b - ry);
    CubicTo(r, b - ry + k * ry, r - rx + k * rx, b, r - rx, b);
    LineTo(l + rx, b);
    CubicTo(l + rx - k * rx, b, l, b - ry + k * ry, l, b - ry);
    LineTo(l, t + ry);
    CubicTo(l, t + ry - k * ry, l + rx - k * rx, t, l + rx, t);
    Close();
}

bool FillPathMask(const Path& path, const Rect& limit, Mask& out) {
    const Rect area = Bounds(path, limit, 0);
    out = Mask{};
    out.area = area;
    if (area.Empty()) {
        return true;
    }
    std::lock_guard lock(FtMutex());
    FT_Outline o;
    if (!BuildOutline(path, area, o)) {
        return false;
    }
    const bool ok = Render(o, area, out);
    FT_Outline_Done(Lib(), &o);
    return ok;
}

// For each row of the ellipse's top-left quarter, counts the pixels before the first one set. An
// odd size rounds up, so ew = 5 scans 3 columns. Sizes under 2, or a failed fill, give zeros,
// which means square corners.
std::vector<int> CornerInsets(int ew, int eh) {
    const int hw = (ew + 1) / 2, hh = (eh + 1) / 2;
    std::vector<int> insets(std::size_t(hh), 0);
    if (ew < 2 || eh < 2) {
        return insets;
    }
    Path ellipse;
    ellipse.RoundRect(0, 0, ew, eh, ew / 2.0, eh / 2.0);
    Mask m;
    if (!FillPathMask(ellipse, Rect{0, 0, hw, hh}, m)) {
        return insets;
    }
    for (int y = 0; y < hh; ++y) {
        int x = 0;
        while (x < hw && !m.At(x, y)) {
            ++x;
        }
        insets[std::size_t(y)] = x;
    }
    return insets;
}

bool StrokePathMask(const Path& path, int width, const Rect& limit, Mask& out) {
    // Half the width covers the stroke on each side of the path, and the extra pixel leaves room
    // for rounding.
    const Rect area = Bounds(path, limit, width / 2.0 + 1);
    out = Mask{};
    out.area = area;
    if (area.Empty()) {
        return true;
    }
    std::lock_guard lock(FtMutex());
    FT_Outline o;
    if (!BuildOutline(path, area, o)) {
        return false;
    }
    FT_Stroker stroker = nullptr;
    bool ok = FT_Stroker_New(Lib(), &stroker) == 0;
    if (ok) {
        // The stroker takes a radius in 1/64 pixel: width 3 gives 96, which is 1.5 * 64.
        FT_Stroker_Set(stroker, FT_Fixed(width) * 32, FT_STROKER_LINECAP_ROUND,
                       FT_STROKER_LINEJOIN_ROUND, 0);
        // Each figure goes through the stroker by itself: open or closed as drawn.
        FT_Outline stroked{};
        std::vector<FT_Vector> pts;
        std::vector<unsigned char> tags;
        std::vector<short> contours;
        int start = 0;
        for (std::size_t f = 0; f < path.figures.size() && ok; ++f) {
            const int end = o.contours[f];
            FT_Outline one{};
            // Borrows a slice of o, so it must not be freed by itself. Contour ends count from the
            // slice's start: with figures of 4 and 3 points, the second has start 4, end 6 and
            // last 2.
            one.n_points = short(end - start + 1);
            one.n_contours = 1;
            one.points = o.points + start;
            one.tags = o.tags + start;
            short last = short(end - start);
            one.contours = &last;
            one.flags = 0;
            start = end + 1;
            if (FT_Stroker_ParseOutline(stroker, &one, path.closed[f] ? 0 : 1) != 0) {
                ok = false;
                break;
            }
            FT_UInt np = 0, nc = 0;
            if (FT_Stroker_GetCounts(stroker, &np, &nc) != 0) {
                ok = false;
                break;
            }
            if (FT_Outline_New(Lib(), np, FT_Int(nc), &stroked) != 0) {
                ok = false;
                break;
            }
            // Export appends after the counts already in the outline, and FT_Outline_New set them
            // to the full size, so they go back to zero first.
            stroked.n_points = 0;
            stroked.n_contours = 0;
            FT_Stroker_Export(stroker, &stroked);
            // Taken before this figure's points are added, so its contour ends can be shifted:
            // after 10 earlier points, an end of 9 becomes 19.
            const int base = int(pts.size());
            for (int i = 0; i < stroked.n_points; ++i) {
                pts.push_back(stroked.points[i]);
                tags.push_back(static_cast<unsigned char>(stroked.tags[i]));
            }
            for (int i = 0; i < stroked.n_contours; ++i) {
                contours.push_back(short(base + stroked.contours[i]));
            }
            FT_Outline_Done(Lib(), &stroked);
        }
        FT_Stroker_Done(stroker);
        if (ok && !pts.empty() && pts.size() < 32767) {
            // Points into the vectors and lacks the owner flag, so the vectors free the memory and
            // FT_Outline_Done is not called on it.
            FT_Outline all{};
            all.n_points = short(pts.size());
            all.n_contours = short(contours.size());
            all.points = pts.data();
            all.tags = reinterpret_cast<decltype(all.tags)>(tags.data());
            all.contours = contours.data();
            all.flags = FT_OUTLINE_IGNORE_DROPOUTS;
            ok = Render(all, area, out);
        }
    }
    FT_Outline_Done(Lib(), &o);
    return ok;
}

}  // namespace corvix::gdi
