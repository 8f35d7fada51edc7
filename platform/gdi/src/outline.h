// Filled outlines through FreeType's one-bit rasteriser: a pixel is inside when its centre is
// (no drop-out control), so nothing is anti-aliased. Wide pens go through its stroker.
#pragma once

#include <cstdint>
#include <vector>

#include "raster.h"

namespace corvix::gdi {

// A one-bit mask over a device rectangle, rows top-down, MSB first.
struct Mask {
    Rect area;
    int pitch = 0;
    std::vector<std::uint8_t> bits;
    bool At(int x, int y) const {
        if (x < area.left || y < area.top || x >= area.right || y >= area.bottom) {
            return false;
        }
        const int i = x - area.left;
        return bits[std::size_t(y - area.top) * std::size_t(pitch) + std::size_t(i >> 3)] &
               (0x80 >> (i & 7));
    }
};

// A path in device coordinates, where pixel (x, y) covers [x, x + 1) x [y, y + 1).
class Path {
public:
    void MoveTo(double x, double y);
    void LineTo(double x, double y);
    void CubicTo(double x1, double y1, double x2, double y2, double x3, double y3);
    void Close();
    // A rounded rectangle (corner ellipse radii rx, ry) as one closed figure.
    void RoundRect(double l, double t, double r, double b, double rx, double ry);

    struct Point {
        double x, y;
        char tag;  // 'm' move, 'l' line, 'c' cubic control
    };
    std::vector<std::vector<Point>> figures;
    std::vector<bool> closed;
};

// The pixels whose centres lie inside the path (non-zero winding), within `limit`.
bool FillPathMask(const Path& path, const Rect& limit, Mask& out);
// For a corner ellipse of ew x eh pixels: how many pixels each row of its top half, from the
// top, lies left of the ellipse (mirrored, the same for the other three corners).
std::vector<int> CornerInsets(int ew, int eh);
// The pixels a pen of `width` covers along the path (round caps and joins), within `limit`.
bool StrokePathMask(const Path& path, int width, const Rect& limit, Mask& out);

}  // namespace corvix::gdi
