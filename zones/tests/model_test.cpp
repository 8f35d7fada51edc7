/*
 * Checks the arithmetic behind the editor without opening a window: rectangles and numbers go into
 * the functions of corvix::zones and the results are compared with values worked out by hand. Dots
 * are the printer's unit and pixels the picture's, six dots to a pixel. Extreme integers appear
 * beside ordinary ones, because the functions have to saturate or clamp where plain int arithmetic
 * would overflow. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <climits>

#include "model.h"

namespace {

using corvix::zones::ZoneArea;

bool Same(const RECT& a, const RECT& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// Printer dots to pixels and back: sizes divide by 6, coordinates come back as multiples of 6,
// and data from a file cannot overflow on the way.
TEST(AreaModel, DotsAndPixels) {
    struct Case {
        // Division truncates towards zero: INT_MIN / 6 is -357913941, and six times that is
        // INT_MIN + 2. Likewise INT_MAX comes back as INT_MAX - 1.
        RECT dots, pixels, back;
    } cases[] = {
        {{6, 12, 606, 312}, {1, 2, 101, 52}, {6, 12, 606, 312}},
        {{7, 7, 20, 20}, {1, 1, 3, 3}, {6, 6, 18, 18}},
        {{0, 0, 60, 60}, {0, 0, 10, 10}, {0, 0, 60, 60}},
        {{INT_MIN, INT_MIN, INT_MAX, INT_MAX},
         {-357913941, -357913941, 357913941, 357913941},
         {INT_MIN + 2, INT_MIN + 2, INT_MAX - 1, INT_MAX - 1}},
        {{INT_MAX, INT_MAX, INT_MIN, INT_MIN},
         {357913941, 357913941, -357913941, -357913941},
         {INT_MAX - 1, INT_MAX - 1, INT_MIN + 2, INT_MIN + 2}},
    };
    for (const Case& c : cases) {
        const RECT p = corvix::zones::DotsToPixels(c.dots);
        EXPECT_TRUE(Same(p, c.pixels))
            << c.dots.left << ": " << p.left << ',' << p.top << ',' << p.right << ',' << p.bottom;
        EXPECT_TRUE(Same(corvix::zones::PixelsToDots(p), c.back)) << c.dots.left;
    }
    // Pixels beyond what dots can hold saturate.
    EXPECT_TRUE(
        Same(corvix::zones::PixelsToDots({INT_MAX, INT_MIN, 0, 1}), {INT_MAX, INT_MIN, 0, 6}));
}

TEST(AreaModel, QuarterTurnAndBack) {
    const RECT landscape{10, 20, 30, 40};
    // With a side of 108, left becomes 108 - 40 = 68 and right 108 - 20 = 88, while the old left
    // and right become top and bottom.
    const RECT portrait = corvix::zones::TurnToPortrait(landscape, 648 / 6);
    EXPECT_TRUE(Same(portrait, {68, 10, 88, 30}));
    EXPECT_TRUE(Same(corvix::zones::TurnToLandscape(portrait, 648 / 6), landscape));
    // Far-off areas saturate instead of wrapping.
    const RECT far = corvix::zones::TurnToPortrait({0, 0, 10, INT_MIN}, INT_MAX);
    EXPECT_EQ(far.left, INT_MAX);
}

TEST(AreaModel, ValueTexts) {
    // Fifty pixels make an inch, so one pixel is 0.02; units 1 multiplies by 25.4, giving 12.70
    // for 25 pixels.
    struct Case {
        long long pixels;
        int units;
        const char16_t* text;
    } cases[] = {
        {100, 0, u"2.00"},  {50, 0, u"1.00"},  {25, 0, u"0.50"}, {100, 1, u"50.80"},
        {50, 1, u"25.40"},  {25, 1, u"12.70"}, {0, 0, u"0.00"},  {0, 1, u"0.00"},
        {-50, 0, u"-1.00"}, {1, 0, u"0.02"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(corvix::zones::ValueText(c.pixels, c.units), c.text)
            << c.pixels << ' ' << c.units;
}

// The rules that keep an area on the card, by themselves.
TEST(AreaModel, AreasStayOnTheCard) {
    ZoneArea a;
    a.extentWidth = 170;
    a.extentHeight = 108;
    a.rect = {10, 10, 20, 20};
    // Left would be -5, so the area stops at 0 and keeps its width of 10.
    corvix::zones::MoveWithin(a, -15, -3);
    EXPECT_TRUE(Same(a.rect, {0, 7, 10, 17}));
    corvix::zones::MoveWithin(a, 500, 500);
    EXPECT_TRUE(Same(a.rect, {160, 98, 170, 108}));
    a.portrait = true;  // limits cross: 108 wide, 170 high
    corvix::zones::MoveWithin(a, 0, 0);
    EXPECT_TRUE(Same(a.rect, {98, 98, 108, 108}));
    // Handle 5 is the lower right corner: only right and bottom follow the point, held at 108 and
    // 170.
    corvix::zones::DragHandle(a, 5, {INT_MAX, INT_MAX});
    EXPECT_TRUE(Same(a.rect, {98, 98, 108, 170}));
    corvix::zones::DragHandle(a, 1, {INT_MIN, -4});
    EXPECT_TRUE(Same(a.rect, {0, 0, 108, 170}));
    // Extreme areas move without overflow.
    a.rect = {INT_MIN, INT_MIN, INT_MAX, INT_MAX};
    corvix::zones::MoveWithin(a, 5, 5);
    EXPECT_EQ(a.rect.right, 108);
    EXPECT_EQ(a.rect.bottom, 170);
}

TEST(AreaModel, HandlesAndOverlap) {
    // The odd sums test the rounding of the midpoints: (10 + 31) / 2 gives 20. Handles run
    // clockwise from the upper left corner.
    const RECT r{10, 20, 31, 41};
    const POINT points[8] = {{10, 20}, {20, 20}, {31, 20}, {31, 30},
                             {31, 41}, {20, 41}, {10, 41}, {10, 30}};
    for (int h = 1; h <= 8; ++h) {
        const POINT p = corvix::zones::HandlePoint(r, h);
        EXPECT_EQ(p.x, points[h - 1].x) << h;
        EXPECT_EQ(p.y, points[h - 1].y) << h;
        const RECT s = corvix::zones::HandleSquare(r, h);
        EXPECT_EQ(s.right - s.left, 5);
        EXPECT_TRUE(corvix::zones::InRect(s, {p.x - 2, p.y + 2}));
        EXPECT_FALSE(corvix::zones::InRect(s, {p.x + 3, p.y}));
    }
    const RECT area{10, 10, 20, 20};
    // Touching edges do not count as overlap; one shared pixel column, from 19 to 20, does.
    EXPECT_FALSE(corvix::zones::Overlaps({20, 0, 30, 30}, area));
    EXPECT_TRUE(corvix::zones::Overlaps({19, 0, 30, 30}, area));
    EXPECT_FALSE(corvix::zones::Overlaps({0, 0, 10, 30}, area));
    EXPECT_TRUE(corvix::zones::Overlaps({0, 19, 11, 30}, area));
}

}  // namespace
