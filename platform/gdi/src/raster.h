// Raster code: ROP3 over rows of any format, solid spans, source translation and stretching.
// Every routine takes a rectangle already clipped to the destination.
#pragma once

#include <cstdint>
#include <vector>

#include "surface.h"

namespace corvix::gdi {

// Which inputs a ROP3 code reads.
constexpr bool RopUsesSource(std::uint8_t rop) {
    return ((rop >> 2) & 0x33) != (rop & 0x33);
}
constexpr bool RopUsesPattern(std::uint8_t rop) {
    return ((rop >> 4) & 0x0F) != (rop & 0x0F);
}
// The ROP3 code that mixes a pen or brush into the destination as a ROP2 mode does.
std::uint8_t Rop2ToRop3(int rop2);

// d[i] = rop(p[i], s[i], d[i]) for n bytes; p or s may be null when the code does not read them.
void RopBytes(std::uint8_t rop, const std::uint8_t* p, const std::uint8_t* s, std::uint8_t* d,
              std::size_t n);
// The ROP3 of one pixel value.
std::uint32_t RopValue(std::uint8_t rop, std::uint32_t p, std::uint32_t s, std::uint32_t d);

// Coordinates beyond this lie outside any surface; callers clamp to it, so sums of two
// coordinates never overflow.
constexpr int kCoordLimit = 1 << 28;
constexpr int ClampCoord(long long v) {
    return v < -kCoordLimit ? -kCoordLimit : v > kCoordLimit ? kCoordLimit : int(v);
}

struct Rect {
    int left = 0, top = 0, right = 0, bottom = 0;
    bool Empty() const { return left >= right || top >= bottom; }
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
};
Rect Intersect(const Rect& a, const Rect& b);

// Supplies the source pixels of a blit, already in the destination's format, for destination
// row y and columns [x0, x1): written into `row` at the destination's own byte positions.
class RowSource {
public:
    virtual ~RowSource() = default;
    virtual void Fill(int y, int x0, int x1, std::uint8_t* row) = 0;
};

// Applies `rop` over the rectangle with a solid pattern value and an optional source.
void BlitRect(Surface& dst, const Rect& r, std::uint8_t rop, std::uint32_t pattern, RowSource* src);
// One row span of a solid value under a ROP3 code.
void SolidSpan(Surface& dst, int y, int x0, int x1, std::uint32_t value, std::uint8_t rop);
void RopPixel(Surface& dst, int x, int y, std::uint32_t value, std::uint8_t rop);

// Turns source pixel values into destination ones.
struct Translation {
    enum class Mode { kCopy, kTable, kTrue, kToIndexed, kToMono } mode = Mode::kCopy;
    std::uint32_t table[256] = {};  // indexed source -> destination value
    std::uint32_t background = 0;   // kToMono: this colour (RGB) becomes 1, all else 0
    const Surface* src = nullptr;
    const Surface* dst = nullptr;
    // The last colour matched to a table entry, since neighbouring pixels repeat.
    mutable std::uint32_t lastRgb = 0xFFFFFFFF, lastValue = 0;

    std::uint32_t Value(std::uint32_t v) const;  // source value -> destination value
    std::uint32_t Rgb(std::uint32_t v) const;    // source value -> colour
};
// text and background are the destination DC's colours (a monochrome bitmap's 0 and 1).
Translation MakeTranslation(const Surface& src, const Surface& dst, COLORREF text,
                            COLORREF background);

// Source rectangle (sx, sy, sw, sh) in the source's top-down rows onto destination rectangle
// `d` (unclipped, ordered), drawn inside `clip`. Negative extents mirror.
struct StretchJob {
    const Surface* src = nullptr;
    int sx = 0, sy = 0, sw = 0, sh = 0;
    int dx = 0, dy = 0, dw = 0, dh = 0;
    int mode = 3;  // stretch mode
    std::uint8_t rop = 0xCC;
    std::uint32_t pattern = 0;
    COLORREF text = 0, background = 0xFFFFFF;
    // An indexed source's values in the destination, as a driver's translation gives them.
    const std::uint32_t* xlate = nullptr;
    int xlateCount = 0;
};
void Stretch(Surface& dst, const Rect& clip, const StretchJob& job);

// Marks set bits of a 1-bit mask (MSB first) at (ox, oy) with a value under a ROP3 code.
void FillMask(Surface& dst, const Rect& clip, const std::uint8_t* mask, int pitch, int w, int h,
              int ox, int oy, std::uint32_t value, std::uint8_t rop);

}  // namespace corvix::gdi
