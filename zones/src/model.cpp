/*
 * Holds the geometry and list rules of the editor, free of any window. Loaded rectangles pass from
 * dots to pixels, are dragged, moved or turned in pixels, and go back to dots on saving.
 * Rectangles are half-open: right and bottom lie one past the last pixel, so an edge may equal the
 * card's limit. Sums are done in 64 bits and saturated, so extreme input ends at the 32-bit limits
 * instead of wrapping.
 */
#include "model.h"

#include <algorithm>
#include <limits>

#include "base/format.h"

namespace corvix::zones {

std::int32_t Saturate(std::int64_t v) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(
        v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

RECT Ordered(const RECT& r) {
    return RECT{std::min(r.left, r.right), std::min(r.top, r.bottom), std::max(r.left, r.right),
                std::max(r.top, r.bottom)};
}

// Rectangles come from printer data that files can fill: every step is done in 64 bits.
RECT DotsToPixels(const RECT& d) {
    // The size is divided apart from the position, so equal sizes stay equal wherever they lie.
    // Left 4 and right 13 give 0 and 0 + 9 / 6 = 1, where dividing each edge would give 0 and 2.
    // Saved again, that becomes 0 to 6 dots: the remainders are lost.
    const std::int64_t left = std::int64_t(d.left) / kScale;
    const std::int64_t top = std::int64_t(d.top) / kScale;
    return RECT{Saturate(left), Saturate(top),
                Saturate(left + (std::int64_t(d.right) - d.left) / kScale),
                Saturate(top + (std::int64_t(d.bottom) - d.top) / kScale)};
}

RECT PixelsToDots(const RECT& p) {
    return RECT{Saturate(std::int64_t(p.left) * kScale), Saturate(std::int64_t(p.top) * kScale),
                Saturate(std::int64_t(p.right) * kScale),
                Saturate(std::int64_t(p.bottom) * kScale)};
}

// With h = 108, {10, 20, 50, 40} becomes {68, 10, 88, 50}: the 40 x 20 area is now 20 x 40.
// TurnToLandscape with the same h gives the first rectangle back.
RECT TurnToPortrait(const RECT& r, int h) {
    return RECT{Saturate(std::int64_t(h) - r.bottom), r.left, Saturate(std::int64_t(h) - r.top),
                r.right};
}

RECT TurnToLandscape(const RECT& r, int h) {
    return RECT{r.top, Saturate(std::int64_t(h) - r.right), r.bottom,
                Saturate(std::int64_t(h) - r.left)};
}

// Handles run clockwise from the top left corner: odd numbers are corners, even ones the middles
// of edges. On an inverted rectangle they follow the named edges, not the visible corners.
POINT HandlePoint(const RECT& r, int handle) {
    const auto mx = Saturate(r.left + (std::int64_t(r.right) - r.left) / 2);
    const auto my = Saturate(r.top + (std::int64_t(r.bottom) - r.top) / 2);
    switch (handle) {
        case 1:
            return {r.left, r.top};
        case 2:
            return {mx, r.top};
        case 3:
            return {r.right, r.top};
        case 4:
            return {r.right, my};
        case 5:
            return {r.right, r.bottom};
        case 6:
            return {mx, r.bottom};
        case 7:
            return {r.left, r.bottom};
        default:
            return {r.left, my};
    }
}

RECT HandleSquare(const RECT& r, int handle) {
    const POINT p = HandlePoint(r, handle);
    // From 2 before to 3 after the point is 5 pixels, since the far edge is not included.
    return RECT{Saturate(std::int64_t(p.x) - 2), Saturate(std::int64_t(p.y) - 2),
                Saturate(std::int64_t(p.x) + 3), Saturate(std::int64_t(p.y) + 3)};
}

bool InRect(const RECT& r, POINT p) {
    return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom;
}

bool Overlaps(const RECT& b, const RECT& a) {
    // Areas that only touch do not overlap: a band ending at 50 and an area starting at 50 fail on
    // 49 >= 50.
    return std::int64_t(b.right) - 1 >= a.left && std::int64_t(a.right) - 1 >= b.left &&
           std::int64_t(b.bottom) - 1 >= a.top && std::int64_t(a.bottom) - 1 >= b.top;
}

POINT Clamp(const ZoneArea& a, POINT p) {
    // The limit itself is allowed, being a valid right or bottom edge. The inner max keeps the
    // range valid for std::clamp, which needs low not above high.
    return POINT{std::clamp<LONG>(p.x, 0, std::max(0, a.LimitX())),
                 std::clamp<LONG>(p.y, 0, std::max(0, a.LimitY()))};
}

void MoveWithin(ZoneArea& a, int dxIn, int dyIn) {
    std::int64_t dx = dxIn, dy = dyIn;
    RECT& r = a.rect;
    // The step is shortened, never the area. With right = 160, a limit of 170 and dx = 20, dx
    // becomes 10. The right and bottom tests come last and win when the area is larger than the
    // card.
    if (r.left + dx <= 0)
        dx = -std::int64_t(r.left);
    if (r.top + dy <= 0)
        dy = -std::int64_t(r.top);
    if (r.right + dx > a.LimitX())
        dx = std::int64_t(a.LimitX()) - r.right;
    if (r.bottom + dy > a.LimitY())
        dy = std::int64_t(a.LimitY()) - r.bottom;
    r = RECT{Saturate(r.left + dx), Saturate(r.top + dy), Saturate(r.right + dx),
             Saturate(r.bottom + dy)};
}

void DragHandle(ZoneArea& a, int handle, POINT p) {
    const POINT c = Clamp(a, p);
    RECT& r = a.rect;
    // A corner handle appears in two of these tests and moves two edges. The result is not put in
    // order here, because the handle number would then name the wrong edge for the rest of the
    // drag.
    if (handle == 1 || handle == 7 || handle == 8)
        r.left = c.x;
    if (handle == 3 || handle == 4 || handle == 5)
        r.right = c.x;
    if (handle == 1 || handle == 2 || handle == 3)
        r.top = c.y;
    if (handle == 5 || handle == 6 || handle == 7)
        r.bottom = c.y;
}

std::u16string ValueText(std::int64_t pixels, int units) {
    // Pixels to dots to inches at 300 dots per inch: 170 pixels are 1020 dots, 3.40 inches or
    // 86.36 mm.
    double v = static_cast<double>(pixels) * kScale / 300.0;
    if (units == 1)
        v *= 25.4;
    if (v == 0)
        return u"0.00";
    return corvix::FormatW(u"%4.2f", v);
}

void ClearSelection(AreaList& areas) {
    for (auto& a : areas)
        a->selected = false;
}

void DeleteSelected(AreaList& areas) {
    for (auto it = areas.end(); it != areas.begin();) {
        --it;
        // Erasing returns the element after the removed one, and the next step back then reaches
        // the one before it, so none is skipped.
        if ((*it)->selected)
            it = areas.erase(it);
    }
}

RECT FirstSelectedRect(const AreaList& areas) {
    for (const auto& a : areas)
        if (a->selected)
            return a->rect;
    return RECT{0, 0, 0, 0};
}

}  // namespace corvix::zones
