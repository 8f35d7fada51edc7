// Lines, fills and figures as pixels: the last pixel of a line, the right and bottom edges of
// fills, the outline of rounded rectangles, dotted and wide pens.
#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "canvas.h"
#include "objects.h"

using gdi_test::Canvas;
using gdi_test::Rows;

TEST(Lines, TheLastPixelIsLeftOut) {
    // Each case gives a start, an end and the expected picture. From (1,1) to (6,1) the pixels 1
    // to 5 are set; in the other direction, from (6,4) to (1,4), they are 6 to 2. Equal ends draw
    // nothing. The slanted cases pin down where the line steps: (7,0) to (3,2) takes two pixels on
    // each of two rows.
    const struct {
        int x0, y0, x1, y1;
        std::string want;
    } cases[] = {
        {1, 1, 6, 1,
         Rows({"........", ".#####..", "........", "........", "........", "........"})},
        {6, 4, 1, 4,
         Rows({"........", "........", "........", "........", "..#####.", "........"})},
        {2, 0, 2, 4,
         Rows({"..#.....", "..#.....", "..#.....", "..#.....", "........", "........"})},
        {0, 0, 5, 5,
         Rows({"#.......", ".#......", "..#.....", "...#....", "....#...", "........"})},
        {7, 0, 3, 2,
         Rows({"......##", "....##..", "........", "........", "........", "........"})},
        {1, 0, 3, 5,
         Rows({".#......", ".#......", "..#.....", "..#.....", "...#....", "........"})},
        {3, 3, 3, 3,
         Rows({"........", "........", "........", "........", "........", "........"})},
    };
    for (const auto& c : cases) {
        Canvas cv(8, 6, 24);
        cv.Clear(RGB(255, 255, 255));
        MoveToEx(cv.dc, c.x0, c.y0, nullptr);
        ASSERT_TRUE(LineTo(cv.dc, c.x1, c.y1));
        EXPECT_EQ(cv.Picture(), c.want) << c.x0 << "," << c.y0 << " -> " << c.x1 << "," << c.y1;
        // MoveToEx returns the position it replaces, which is how the test reads where LineTo left
        // it. It must be the end point although that pixel was not painted, so that a following
        // line starts there without a gap.
        POINT p;
        MoveToEx(cv.dc, 0, 0, &p);
        EXPECT_EQ(p.x, c.x1);
        EXPECT_EQ(p.y, c.y1);
    }
}

TEST(Lines, FarEndsAreClippedWithoutOverflow) {
    Canvas cv(8, 6, 24);
    cv.Clear(RGB(255, 255, 255));
    // The difference between the ends is 4000000000, beyond a 32-bit int, so the stepping needs
    // wider arithmetic. The exact diagonal must still cross the canvas through (0,0), (1,1) and so
    // on.
    MoveToEx(cv.dc, -2000000000, -2000000000, nullptr);
    ASSERT_TRUE(LineTo(cv.dc, 2000000000, 2000000000));
    // Along this line x + y is -1 throughout, so it passes just outside the corner and adds no
    // pixel. The expected picture is therefore the first diagonal alone.
    MoveToEx(cv.dc, 2147483647, -2147483647 - 1, nullptr);
    ASSERT_TRUE(LineTo(cv.dc, -2147483647 - 1, 2147483647));
    EXPECT_EQ(cv.Picture(),
              Rows({"#.......", ".#......", "..#.....", "...#....", "....#...", ".....#.."}));
}

// Each case draws on a fresh white canvas with the default black pen. The expected pictures show
// that a rectangle from 1 to 6 covers pixels 1 to 5 with its pen.
TEST(Fills, RightAndBottomEdgesAreExcluded) {
    // One brush shared by the cases; the lambdas capture it by reference, so it must outlive the
    // loop below.
    HBRUSH grey = CreateSolidBrush(RGB(128, 128, 128));
    const std::map<COLORREF, char> legend{
        {RGB(0, 0, 0), '#'}, {RGB(255, 255, 255), '.'}, {RGB(128, 128, 128), 'g'}};
    // Without a pen, Rectangle(1, 1, 6, 5) fills columns 1 to 4 and rows 1 to 3, one less each way
    // than with it. Swapped corners are put in order by Rectangle, while FillRect draws nothing
    // for them. PatBlt from (5,4) with size -3 by -2 covers columns 2 to 4 and rows 2 to 3.
    const struct {
        const char* name;
        std::function<void(HDC)> draw;
        std::string want;
    } cases[] = {
        {"FillRect",
         [&](HDC dc) {
             RECT r{1, 1, 4, 3};
             FillRect(dc, &r, grey);
         },
         Rows({".......", ".ggg...", ".ggg...", ".......", ".......", "......."})},
        {"FillRect inverted",
         [&](HDC dc) {
             RECT r{4, 3, 1, 1};
             FillRect(dc, &r, grey);
         },
         Rows({".......", ".......", ".......", ".......", ".......", "......."})},
        {"Rectangle with pen",
         [&](HDC dc) {
             SelectObject(dc, grey);
             Rectangle(dc, 1, 1, 6, 5);
         },
         Rows({".......", ".#####.", ".#ggg#.", ".#ggg#.", ".#####.", "......."})},
        {"Rectangle corners swapped",
         [&](HDC dc) {
             SelectObject(dc, grey);
             Rectangle(dc, 6, 5, 1, 1);
         },
         Rows({".......", ".#####.", ".#ggg#.", ".#ggg#.", ".#####.", "......."})},
        {"Rectangle without pen",
         [&](HDC dc) {
             SelectObject(dc, grey);
             SelectObject(dc, GetStockObject(NULL_PEN));
             Rectangle(dc, 1, 1, 6, 5);
         },
         Rows({".......", ".gggg..", ".gggg..", ".gggg..", ".......", "......."})},
        {"Rectangle without brush",
         [&](HDC dc) {
             SelectObject(dc, GetStockObject(NULL_BRUSH));
             Rectangle(dc, 1, 1, 6, 5);
         },
         Rows({".......", ".#####.", ".#...#.", ".#...#.", ".#####.", "......."})},
        {"PatBlt",
         [&](HDC dc) {
             SelectObject(dc, grey);
             PatBlt(dc, 5, 4, -3, -2, PATCOPY);
         },
         Rows({".......", ".......", "..ggg..", "..ggg..", ".......", "......."})},
    };
    for (const auto& c : cases) {
        Canvas cv(7, 6, 32);
        cv.Clear(RGB(255, 255, 255));
        c.draw(cv.dc);
        EXPECT_EQ(cv.Picture(legend), c.want) << c.name;
        // Takes the shared brush out of the DC before the canvas goes away, so that no DC still
        // holds it when it is deleted after the loop.
        SelectObject(cv.dc, GetStockObject(WHITE_BRUSH));
        SelectObject(cv.dc, GetStockObject(BLACK_PEN));
    }
    DeleteObject(grey);
}

TEST(RoundRect, StockPenAndBrushGiveAOnePixelOutline) {
    Canvas c(22, 13, 24);
    c.Clear(RGB(128, 128, 128));
    // The far edges are excluded as for a rectangle, so the outline reaches column 19 and row 11.
    // The 8 by 8 ellipse cuts each corner by two pixels.
    ASSERT_TRUE(RoundRect(c.dc, 1, 1, 20, 12, 8, 8));
    const std::map<COLORREF, char> legend{
        {RGB(0, 0, 0), '#'}, {RGB(255, 255, 255), '.'}, {RGB(128, 128, 128), 'g'}};
    EXPECT_EQ(c.Picture(legend),
              Rows({"gggggggggggggggggggggg", "ggg###############gggg", "gg#...............#ggg",
                    "g#.................#gg", "g#.................#gg", "g#.................#gg",
                    "g#.................#gg", "g#.................#gg", "g#.................#gg",
                    "g#.................#gg", "gg#...............#ggg", "ggg###############gggg",
                    "gggggggggggggggggggggg"}));

    // The inhibit regions' figure: 30 x 30 corners on a 1-bit plane that starts all 0, with
    // black (entry 0) outline and white (entry 1) inside.
    Canvas plane(128, 72, 1, gdi_test::BlackWhite(), false);
    // The box ends at pixel 109 across and 59 down. Outline and surroundings both read 0 on this
    // plane, so the checks below recognise the figure by its white inside.
    ASSERT_TRUE(RoundRect(plane.dc, 10, 10, 110, 60, 30, 30));
    for (int y = 0; y < 72; ++y) {
        for (int x = 0; x < 128; ++x) {
            // Interior pixels (white) have the outline between them and the outside.
            if (plane.Value(x, y) == 1) {
                EXPECT_TRUE(x > 10 && x < 109 && y > 10 && y < 59) << x << "," << y;
            }
        }
    }
    // The corner ellipse is 30 wide, so each corner takes 15 pixels: the straight part runs from
    // 10 + 15 = 25 up to 110 - 15 = 95.
    for (int x = 25; x < 95; ++x) {  // straight top and bottom
        EXPECT_EQ(plane.Value(x, 10), 0u);
        EXPECT_EQ(plane.Value(x, 11), 1u);
        EXPECT_EQ(plane.Value(x, 58), 1u);
        EXPECT_EQ(plane.Value(x, 59), 0u);
    }
    // Columns 11 and 108 are the first and last inside the outline at 10 and 109. White there
    // shows that the side is one pixel thick.
    for (int y = 25; y < 45; ++y) {  // straight sides
        EXPECT_EQ(plane.Value(11, y), 1u);
        EXPECT_EQ(plane.Value(108, y), 1u);
    }
    // Left to right and top to bottom mirror images.
    for (int y = 10; y < 60; ++y) {
        for (int x = 10; x < 110; ++x) {
            // The first and last columns, 10 and 109, add up to 119, and the rows 10 and 59 to 69,
            // so these differences give the mirrored pixel.
            EXPECT_EQ(plane.Value(x, y), plane.Value(119 - x, y)) << x << "," << y;
            EXPECT_EQ(plane.Value(x, y), plane.Value(x, 69 - y)) << x << "," << y;
        }
    }
    EXPECT_EQ(plane.Value(12, 12), 0u);  // the corner is cut
}

// A pixel's place in the dot pattern is its distance times steps / den, rounded down; even units
// are drawn and odd ones left blank. With 2 over 3 the pixels 0, 1, 2 fall in units 0, 0, 1, which
// gives "##.".
TEST(Pens, DotsStepByTheStyleSteps) {
    const struct {
        int steps, den;
        std::string want;
    } cases[] = {
        {1, 1, "#.#.#.#.#.#.....\n"},  // a pixel a unit
        {1, 3, "###...###.......\n"},  // three pixels a unit, as on a printer
        {2, 3, "##.##.##.##.....\n"},
    };
    for (const auto& c : cases) {
        Canvas cv(16, 1, 24);
        cv.Clear(RGB(255, 255, 255));
        // Changes the style steps in the DC's own record, since a memory canvas would otherwise
        // use its default. It has to happen before the line is drawn; the x step is enough because
        // the line is horizontal.
        auto dc = corvix::gdi::LookupDC(cv.dc);
        dc->info.styleStepX = c.steps;
        dc->info.styleDen = c.den;
        HPEN dot = CreatePen(PS_DOT, 1, 0);
        SelectObject(cv.dc, dot);
        MoveToEx(cv.dc, 0, 0, nullptr);
        // The end point is left out here as well, so columns 12 to 15 stay white in each case.
        LineTo(cv.dc, 12, 0);
        EXPECT_EQ(cv.Picture(), c.want);
        SelectObject(cv.dc, GetStockObject(BLACK_PEN));
        DeleteObject(dot);
    }
}

// A pen of width 5 centred on row 5 covers rows 3 to 7. The caps reach two pixels past both ends,
// from column 2 to column 20, and are narrower on the outer rows. Unlike a thin line, a wide one
// therefore covers its end point.
TEST(Pens, WidePensHaveRoundCaps) {
    Canvas c(24, 11, 24);
    c.Clear(RGB(255, 255, 255));
    HPEN wide = CreatePen(PS_SOLID, 5, 0);
    SelectObject(c.dc, wide);
    MoveToEx(c.dc, 4, 5, nullptr);
    LineTo(c.dc, 18, 5);
    EXPECT_EQ(
        c.Picture(),
        Rows({"........................", "........................", "........................",
              "...#################....", "..###################...", "..###################...",
              "..###################...", "...#################....", "........................",
              "........................", "........................"}));
    // The pen is replaced before it is deleted, as a pen still selected into a DC must not be
    // deleted.
    SelectObject(c.dc, GetStockObject(BLACK_PEN));
    DeleteObject(wide);
}

// Coordinates at the ends of the int range: every call stays defined and touches only the
// surface (the sanitizer build checks the arithmetic).
TEST(Extremes, CallsWithFarCoordinatesStayDefined) {
    const int lo = std::numeric_limits<int>::min(), hi = std::numeric_limits<int>::max();
    Canvas src(4, 4, 24);
    BITMAPINFO bmi{};
    // One pixel of 32 bits, which matches the single value below. Source coordinates far outside
    // it must therefore be clipped, not read.
    bmi.bmiHeader = BITMAPINFOHEADER{40, 1, 1, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    const std::uint32_t pixel = 0;
    HPEN wide = CreatePen(PS_SOLID, 7, 0);
    // Advance widths for the two characters of the ExtTextOutW call; their sum already exceeds an
    // int.
    const INT far[2] = {hi, hi};
    // The calls return nothing to the loop, so an error result is as acceptable as success. Sizes
    // of lo matter in particular, because negating that value overflows an int.
    const std::function<void(HDC)> calls[] = {
        [&](HDC dc) { Rectangle(dc, lo, lo, hi, hi); },
        [&](HDC dc) { Rectangle(dc, hi, hi, hi, hi); },
        [&](HDC dc) { RoundRect(dc, lo, lo, hi, hi, lo, hi); },
        [&](HDC dc) { RoundRect(dc, -5, -5, 3, 3, hi, hi); },
        [&](HDC dc) { PatBlt(dc, hi, hi, hi, hi, PATCOPY); },
        [&](HDC dc) { PatBlt(dc, lo, lo, lo, lo, DSTINVERT); },
        [&](HDC dc) { BitBlt(dc, lo, lo, hi, hi, src.dc, hi, lo, SRCCOPY); },
        [&](HDC dc) { StretchBlt(dc, lo, hi, lo, lo, src.dc, lo, lo, hi, lo, SRCCOPY); },
        [&](HDC dc) { StretchBlt(dc, 0, 0, 8, 8, src.dc, lo, lo, lo, lo, SRCCOPY); },
        [&](HDC dc) {
            StretchDIBits(dc, lo, lo, hi, hi, lo, hi, lo, lo, &pixel, &bmi, DIB_RGB_COLORS,
                          SRCCOPY);
        },
        [&](HDC dc) {
            SetDIBitsToDevice(dc, lo, hi, 1, 1, lo, hi, 0, 1, &pixel, &bmi, DIB_RGB_COLORS);
        },
        [&](HDC dc) { TextOutW(dc, hi, lo, u"ab", 2); },
        [&](HDC dc) { ExtTextOutW(dc, lo, lo, ETO_OPAQUE, nullptr, u"ab", 2, far); },
        [&](HDC dc) {
            RECT r{lo, lo, hi, hi};
            DrawTextW(dc, u"a\nb", -1, &r, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
        },
        [&](HDC dc) {
            // This entry puts the stock pen back itself, so that the pen is free when it is
            // deleted after the loop.
            SelectObject(dc, wide);
            MoveToEx(dc, lo, lo, nullptr);
            LineTo(dc, hi, 3);
            Rectangle(dc, lo, 2, hi, 5);
            SelectObject(dc, GetStockObject(BLACK_PEN));
        },
    };
    // A new canvas for each call keeps position, pen and pixels of one from affecting the next.
    for (const auto& call : calls) {
        Canvas c(8, 8, 24);
        call(c.dc);
    }
    DeleteObject(wide);
}
