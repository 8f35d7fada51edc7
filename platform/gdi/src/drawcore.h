// The figure routines the drawing calls share with the engine services: lines, polylines and
// rounded rectangles on a surface inside a clip.
#pragma once

#include "objects.h"
#include "outline.h"

namespace corvix::gdi {

// Position along a dotted figure, in style units times the device's denominator.
struct StyleState {
    long long pos = 0;
};

struct PenInk {
    bool visible = false;
    bool dotted = false;
    int width = 0;  // 0 or 1: cosmetic
    std::uint32_t value = 0;
    std::uint8_t rop = 0xF0;
};

PenInk InkOf(const DC& dc, const Surface& s);
Rect Ordered(long long l, long long t, long long r, long long b);
// The colour of FillRect's brush (a handle or a system colour index plus one); CLR_INVALID
// for a null brush. False for a bad handle.
bool FillBrushColor(HBRUSH hbr, COLORREF& color);

void CosmeticLine(Surface& s, const Rect& clip, const DeviceInfo& info, long long x0, long long y0,
                  long long x1, long long y1, const PenInk& ink, StyleState* style);
void ApplyMask(Surface& s, const Rect& clip, const Mask& m, std::uint32_t value, std::uint8_t rop);
// Cosmetic steps, or the stroker for pens wider than one pixel.
void StrokePolyline(Surface& s, const Rect& clip, const DeviceInfo& info, const POINT* pts,
                    int count, bool closed, const PenInk& ink);
// The rows of a rounded rectangle `r` (exclusive edges) with corner ellipses width x height:
// its outline pixels take `edge` and the rest `inner`; without an edge value whole rows take
// `inner`. Either may be null.
void RoundFigure(Surface& s, const Rect& clip, const Rect& r, int width, int height,
                 const std::uint32_t* edge, const std::uint32_t* inner, std::uint8_t rop);
// The outline of a wide pen around the same figure.
void RoundOutline(Surface& s, const Rect& clip, const Rect& r, int width, int height,
                  const PenInk& ink, Rect* touched);

}  // namespace corvix::gdi
