// Raster operations, mix modes, stretch modes, orientation and palettes, as pixels.
#include <gtest/gtest.h>

#include <cstring>

#include "canvas.h"
#include "objects.h"

using gdi_test::Canvas;
using gdi_test::Rows;

namespace {

// A surface of one format as a DC with its bitmap, readable as white (1) or not (0).
struct Target {
    // Builds the surface in one of two ways. With raw set, CreateBitmap makes a device bitmap and
    // the palette is ignored; otherwise a DIB section is made, with the palette as its colour
    // table when there is one.
    Target(int w, int h, int bpp, const std::vector<RGBQUAD>& pal, bool raw) {
        dc = CreateCompatibleDC(nullptr);
        if (raw) {
            bmp = CreateBitmap(w, h, 1, UINT(bpp), nullptr);
        } else {
            // BITMAPINFO declares room for a single colour, so the buffer is sized for the header
            // plus 256 four-byte entries. A palette longer than 256 would run past its end in the
            // memcpy below.
            std::vector<std::uint8_t> info(sizeof(BITMAPINFOHEADER) + 256 * 4);
            auto* bmi = reinterpret_cast<BITMAPINFO*>(info.data());
            // The negative height makes the DIB top-down, so its first row in memory is the top
            // one. The used-colour count is the palette's size, which is 0 for the formats without
            // a table.
            bmi->bmiHeader =
                BITMAPINFOHEADER{40, w, -h, 1, WORD(bpp), BI_RGB, 0, 0, 0, DWORD(pal.size()), 0};
            if (!pal.empty()) {
                std::memcpy(bmi->bmiColors, pal.data(), pal.size() * 4);
            }
            void* bits = nullptr;
            bmp = CreateDIBSection(dc, bmi, DIB_RGB_COLORS, &bits, nullptr, 0);
        }
        // The DC's previous object is kept because the destructor must put it back before the
        // bitmap can be deleted.
        old = SelectObject(dc, bmp);
    }
    ~Target() {
        SelectObject(dc, old);
        DeleteObject(bmp);
        DeleteDC(dc);
    }
    // Reads the stored pixel value rather than a colour. All bits set gives '1', none gives '0',
    // and a mixture gives '?', which matches no expected string and so shows up as a failure.
    char Bit(int x, int y) const {
        auto b = corvix::gdi::Lookup<corvix::gdi::Bitmap>(bmp, corvix::gdi::ObjType::kBitmap);
        const auto& s = b->surface;
        // At 24 and 32 bits only the low three bytes count, so the fourth byte of a 32-bit pixel
        // has no say. That branch also keeps the shift below the width of the type: 1 bit gives
        // mask 1, 8 bits give 255.
        const std::uint32_t all = s.bpp >= 24 ? 0xFFFFFFu : (1u << s.bpp) - 1;
        const std::uint32_t v = corvix::gdi::GetPixelValue(s, s.Row(y), x) & all;
        return v == all ? '1' : v == 0 ? '0' : '?';
    }
    // Paints the single pixel (x, y), since a RECT leaves out its right and bottom edges.
    void Column(int x, int y, bool white) {
        RECT r{x, y, x + 1, y + 1};
        FillRect(dc, &r, static_cast<HBRUSH>(GetStockObject(white ? WHITE_BRUSH : BLACK_BRUSH)));
    }
    HDC dc;
    HBITMAP bmp;
    HGDIOBJ old;
};

struct Format {
    const char* name;
    int bpp;
    std::vector<RGBQUAD> palette;
    bool raw;
};

// The palettes have to place black at index 0 and white at the index with all bits set, because
// Target::Bit judges indices and raster operations combine their bits.
std::vector<Format> Formats() {
    return {{"1-bit palette", 1, gdi_test::BlackWhite(), false},
            {"1-bit monochrome", 1, {}, true},
            {"8-bit palette", 8, gdi_test::Greys(), false},
            {"8-bit raw", 8, {}, true},
            {"24-bit", 24, {}, false},
            {"32-bit", 32, {}, false}};
}

}  // namespace

// Each code against the eight (pattern, source, destination) combinations, as the code's
// bits from bit 0: P0S0D0 P0S0D1 P0S1D0 P0S1D1 P1S0D0 ... P1S1D1.
TEST(Rop3, EveryFormatFollowsTheTruthTable) {
    const struct {
        DWORD rop;
        // The character at index P*4 + S*2 + D is the result for that combination. SRCAND has code
        // 0x88, with bits 3 and 7 set, so its string has '1' at positions 3 and 7, the two places
        // where S and D are both 1.
        const char* truth;
    } cases[] = {
        {BLACKNESS, "00000000"},  {NOTSRCERASE, "10001000"}, {NOTSRCCOPY, "11001100"},
        {SRCERASE, "00100010"},   {DSTINVERT, "10101010"},   {PATINVERT, "01011010"},
        {SRCINVERT, "01100110"},  {SRCAND, "00010001"},      {MERGEPAINT, "11011101"},
        {MERGECOPY, "00000011"},  {SRCCOPY, "00110011"},     {SRCPAINT, "01110111"},
        {PATCOPY, "00001111"},    {PATPAINT, "11011111"},    {WHITENESS, "11111111"},
        {0x00B8074A, "00011101"}, {0x00E20746, "01000111"},  {0x00960000, "01101001"},
        {0x00010000, "10000000"}, {0x007F0000, "11111110"},
    };
    // Columns 5..12 hold each (S, D) pair twice; the columns around stay as they were.
    const int w = 19;
    // The destination alternates with every column and the source with every two: columns 5 to 8
    // hold the (S, D) pairs 01, 00, 11, 10, and columns 9 to 12 repeat them. The range starts
    // inside one byte of a 1-bit row and ends inside the next, so partial bytes are covered too.
    auto D = [](int x) { return (x & 1) != 0; };
    // The x >= 5 test comes first so that a negative number is never shifted.
    auto S = [](int x) { return x >= 5 && (((x - 5) >> 1) & 1) != 0; };
    for (const Format& f : Formats()) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(f.name) + " rop " + std::to_string(c.rop >> 16));
            // New surfaces for each code, because the blit changes the destination that the next
            // code would need as its D.
            Target dst(w, 2, f.bpp, f.palette, f.raw);
            Target src(w, 1, f.bpp, f.palette, f.raw);
            for (int x = 0; x < w; ++x) {
                // Both rows get the same start, so after the blits row 0 shows the black pattern
                // and row 1 the white one, with nothing else different between them.
                dst.Column(x, 0, D(x));
                dst.Column(x, 1, D(x));
                src.Column(x, 0, S(x));
            }
            for (int p = 0; p < 2; ++p) {
                SelectObject(dst.dc, GetStockObject(p ? WHITE_BRUSH : BLACK_BRUSH));
                ASSERT_TRUE(BitBlt(dst.dc, 5, p, 8, 1, src.dc, 5, 0, c.rop));
            }
            for (int p = 0; p < 2; ++p) {
                std::string want, got;
                for (int x = 0; x < w; ++x) {
                    const bool inside = x >= 5 && x < 13;
                    // Traced for x = 8 and p = 0: S is 1 and D is 0, so index 2 is looked up,
                    // which is '1' for SRCINVERT. Outside columns 5 to 12 the expected value is
                    // the untouched D, so a blit that writes too far fails as well.
                    want += inside ? c.truth[p * 4 + S(x) * 2 + D(x)] : (D(x) ? '1' : '0');
                    got += dst.Bit(x, p);
                }
                EXPECT_EQ(got, want) << "pattern " << p;
            }
        }
    }
}

// Each of these modes undoes itself: (d ^ p) ^ p, ~~d and ~(~(d ^ p) ^ p) all give d. The second
// rectangle therefore restores the surface only if it touches exactly the pixels of the first,
// with the dots falling in the same places.
TEST(Rop2, DrawingTwiceLeavesNoTrace) {
    for (const Format& f : Formats()) {
        for (int mode : {R2_XORPEN, R2_NOT, R2_NOTXORPEN}) {
            SCOPED_TRACE(std::string(f.name) + " mode " + std::to_string(mode));
            Target t(48, 40, f.bpp, f.palette, f.raw);
            for (int x = 0; x < 48; ++x) {
                // A white diagonal gives the outline both colours to cross: its top edge in row 4
                // meets white at column 4, its bottom edge in row 29 at column 29.
                t.Column(x, x % 40, true);
            }
            auto b = corvix::gdi::Lookup<corvix::gdi::Bitmap>(t.bmp, corvix::gdi::ObjType::kBitmap);
            // A copy of the stored bytes, while b keeps looking at the live surface. Comparing
            // bytes instead of colours means that a change no colour would show must be undone
            // too.
            const std::vector<std::uint8_t> before = b->surface.owned;
            HPEN dotted = CreatePen(PS_DOT, 1, RGB(0xC0, 0xC0, 0xC0));
            HGDIOBJ oldPen = SelectObject(t.dc, dotted);
            // Without a brush only the outline is drawn, so the test is about the pen and not
            // about a filled interior.
            SelectObject(t.dc, GetStockObject(NULL_BRUSH));
            SetROP2(t.dc, mode);
            ASSERT_TRUE(Rectangle(t.dc, 3, 4, 40, 30));
            // With a pen bit of 1, ~(d ^ 1) is d again, so in this one combination the first
            // rectangle has nothing to change.
            if (!(f.bpp == 1 && mode == R2_NOTXORPEN)) {  // a white pen leaves 1 bit as is
                EXPECT_NE(b->surface.owned, before);
            }
            ASSERT_TRUE(Rectangle(t.dc, 3, 4, 40, 30));
            EXPECT_EQ(b->surface.owned, before);
            // The pen must leave the DC before it is deleted; Target's destructor puts back only
            // the bitmap.
            SelectObject(t.dc, oldPen);
            DeleteObject(dotted);
        }
    }
}

TEST(Rop2, ModesMixThePenIntoTheDestination) {
    // At 24 bits the modes work on the channels directly, with no palette lookup to round the
    // result.
    Canvas c(4, 1, 24);
    c.Clear(RGB(0x0F, 0xF0, 0x55));
    HPEN pen = CreatePen(PS_SOLID, 1, RGB(0xFF, 0x00, 0x50));
    SelectObject(c.dc, pen);
    const struct {
        int mode;
        // Worked out channel by channel from destination 0F F0 55 and pen FF 00 50. For R2_XORPEN
        // that is 0F ^ FF = F0, F0 ^ 00 = F0 and 55 ^ 50 = 05.
        COLORREF want;
    } cases[] = {
        {R2_COPYPEN, RGB(0xFF, 0x00, 0x50)},
        {R2_XORPEN, RGB(0xF0, 0xF0, 0x05)},
        {R2_NOTXORPEN, RGB(0x0F, 0x0F, 0xFA)},
        {R2_NOT, RGB(0xF0, 0x0F, 0xAA)},
        {R2_MASKPEN, RGB(0x0F, 0x00, 0x50)},
        {R2_MERGEPEN, RGB(0xFF, 0xF0, 0x55)},
        {R2_BLACK, RGB(0, 0, 0)},
        {R2_NOP, RGB(0x0F, 0xF0, 0x55)},
    };
    for (const auto& k : cases) {
        c.Clear(RGB(0x0F, 0xF0, 0x55));
        SetROP2(c.dc, k.mode);
        // LineTo moves the current position, so each round has to set the start again.
        MoveToEx(c.dc, 0, 0, nullptr);
        // LineTo leaves out its end point: columns 0 and 1 take the pen, and column 2 must keep
        // the cleared colour.
        LineTo(c.dc, 2, 0);
        EXPECT_EQ(c.Color(0, 0), k.want) << "mode " << k.mode;
        EXPECT_EQ(c.Color(2, 0), RGB(0x0F, 0xF0, 0x55)) << "last pixel, mode " << k.mode;
    }
    SelectObject(c.dc, GetStockObject(BLACK_PEN));
    DeleteObject(pen);
}

// Source pictures and what each stretch mode makes of them; 'g' and 'h' are the greys of
// averaging one and two blacks of three, 'e' one of nine, 'q' and 'm' one and two of four.
TEST(StretchModes, ShrinkAndEnlarge) {
    // Averages are rounded to the nearest value: 255 * 2 / 3 = 170, 255 / 3 = 85, and 255 * 8 / 9
    // = 226.67, which becomes 227.
    const COLORREF g1 = RGB(170, 170, 170), g2 = RGB(85, 85, 85), e = RGB(227, 227, 227);
    const std::map<COLORREF, char> legend{
        {RGB(0, 0, 0), '#'},       {RGB(255, 255, 255), '.'}, {g1, 'g'}, {g2, 'h'}, {e, 'e'},
        {RGB(191, 191, 191), 'q'}, {RGB(128, 128, 128), 'm'}};
    const struct {
        const char* name;
        std::vector<const char*> src;
        int dw, dh;
        // Keyed by stretch mode. When shrinking, BLACKONWHITE ANDs a block, so one black pixel
        // blackens it; WHITEONBLACK ORs, so one white pixel whitens it; COLORONCOLOR keeps one
        // pixel and drops the rest; HALFTONE averages. In "mostly black" the left block has 3
        // white pixels of 9, giving 85, or 'h'. Enlarging drops nothing, so all modes agree there.
        std::map<int, std::string> want;
    } cases[] = {
        {"3:1 one black",
         {"#.....", "......", "......"},
         2,
         1,
         {{BLACKONWHITE, "#.\n"},
          {WHITEONBLACK, "..\n"},
          {COLORONCOLOR, "..\n"},
          {HALFTONE, "e.\n"}}},
        {"3:1 row of black",
         {"#.....", "#.....", "#....."},
         2,
         1,
         {{BLACKONWHITE, "#.\n"},
          {WHITEONBLACK, "..\n"},
          {COLORONCOLOR, "..\n"},
          {HALFTONE, "g.\n"}}},
        {"3:1 mostly black",
         {".#####", ".#####", ".#####"},
         2,
         1,
         {{BLACKONWHITE, "##\n"},
          {WHITEONBLACK, ".#\n"},
          {COLORONCOLOR, "##\n"},
          {HALFTONE, "h#\n"}}},
        {"1:3",
         {"#.", ".#"},
         6,
         6,
         {{BLACKONWHITE, "###...\n###...\n###...\n...###\n...###\n...###\n"},
          {WHITEONBLACK, "###...\n###...\n###...\n...###\n...###\n...###\n"},
          {COLORONCOLOR, "###...\n###...\n###...\n...###\n...###\n...###\n"},
          {HALFTONE, "###...\n###...\n###...\n...###\n...###\n...###\n"}}},
    };
    for (const auto& c : cases) {
        // The width comes from the first row alone, so all rows of a picture must have the same
        // length.
        const int sw = int(std::strlen(c.src[0])), sh = int(c.src.size());
        Canvas src(sw, sh, 24);
        src.Clear(RGB(255, 255, 255));
        for (int y = 0; y < sh; ++y) {
            for (int x = 0; x < sw; ++x) {
                if (c.src[std::size_t(y)][x] == '#') {
                    RECT r{x, y, x + 1, y + 1};
                    FillRect(src.dc, &r, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
                }
            }
        }
        for (const auto& [mode, want] : c.want) {
            Canvas dst(c.dw, c.dh, 24);
            // StretchBlt takes its mode from the destination DC, so it is set there and not on the
            // source.
            SetStretchBltMode(dst.dc, mode);
            ASSERT_TRUE(StretchBlt(dst.dc, 0, 0, c.dw, c.dh, src.dc, 0, 0, sw, sh, SRCCOPY));
            EXPECT_EQ(dst.Picture(legend), want) << c.name << ", mode " << mode;
        }
    }
}

TEST(Orientation, TopDownAndBottomUpDrawAlike) {
    Canvas down(12, 8, 24, {}, true);
    Canvas up(12, 8, 24, {}, false);
    // The same calls go to both canvases. Row order in memory must not show in the picture, so a
    // single expected string serves for both.
    for (Canvas* c : {&down, &up}) {
        c->Clear(RGB(255, 255, 255));
        RECT r{1, 1, 4, 3};
        FillRect(c->dc, &r, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
        MoveToEx(c->dc, 5, 7, nullptr);
        // Runs up the diagonal from (5, 7) and stops short of (11, 1), so the last black pixel is
        // (10, 2).
        LineTo(c->dc, 11, 1);
    }
    const std::string want = Rows({"............", ".###........", ".###......#.", ".........#..",
                                   "........#...", ".......#....", "......#.....", ".....#......"});
    EXPECT_EQ(down.Picture(), want);
    EXPECT_EQ(up.Picture(), want);

    // A bottom-up DIB counts source rows from its bottom: row 0 of the source rectangle
    // starting at ySrc 1 is the second row from the bottom.
    std::uint8_t bits[3][4] = {{0, 0, 0, 0}, {255, 255, 255, 0}, {0, 0, 0, 0}};  // bottom first
    BITMAPINFO bmi{};
    // The positive height marks the rows as bottom-up. One 24-bit pixel takes 3 bytes, padded to 4
    // because DIB rows are multiples of 4 bytes.
    bmi.bmiHeader = BITMAPINFOHEADER{40, 1, 3, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
    Canvas dst(1, 3, 24);
    // Red occurs nowhere in the source, so a row that was not written can be told from one that
    // was.
    dst.Clear(RGB(255, 0, 0));
    EXPECT_EQ(StretchDIBits(dst.dc, 0, 0, 1, 2, 0, 1, 1, 2, bits, &bmi, DIB_RGB_COLORS, SRCCOPY),
              2);
    EXPECT_EQ(dst.Color(0, 0), RGB(0, 0, 0));        // third row from the bottom
    EXPECT_EQ(dst.Color(0, 1), RGB(255, 255, 255));  // second
    EXPECT_EQ(dst.Color(0, 2), RGB(255, 0, 0));      // untouched
}

TEST(Palettes, IndexedSourcesTakeTheirColours) {
    const COLORREF red = RGB(255, 0, 0), blue = RGB(0, 0, 255), green = RGB(0, 255, 0);
    const std::map<COLORREF, char> legend{
        {red, 'r'}, {blue, 'b'}, {green, 'g'}, {RGB(0, 0, 0), '#'}, {RGB(255, 255, 255), '.'}};
    // 1-bit DIB with a red and blue table.
    struct {
        // Header and colour table lie back to back as in a BITMAPINFO with more than one colour,
        // which is what makes the casts below work. RGBQUAD is ordered blue, green, red, so {0, 0,
        // 255, 0} is red.
        BITMAPINFOHEADER h;
        RGBQUAD c[2];
    } one{{40, 8, -1, 1, 1, BI_RGB, 0, 0, 0, 2, 0}, {{0, 0, 255, 0}, {255, 0, 0, 0}}};
    // The highest bit is the leftmost pixel. 0xA5 is 10100101, and with 0 as red and 1 as blue it
    // reads "brbrrbrb".
    const std::uint8_t oneBits[4] = {0xA5, 0, 0, 0};
    // 8-bit DIB with three entries.
    struct {
        BITMAPINFOHEADER h;
        // The header must state 3 used colours: a count of 0 would mean a full table of 256,
        // reaching far beyond this struct.
        RGBQUAD c[3];
    } eight{{40, 4, -1, 1, 8, BI_RGB, 0, 0, 0, 3, 0},
            {{0, 255, 0, 0}, {255, 0, 0, 0}, {255, 255, 255, 0}}};
    // Entries 0, 1 and 2 are green, blue and white, so indices 2, 0, 1, 0 read ".gbg". Only four
    // columns are written, and the rest of that row stays black.
    const std::uint8_t eightBits[4] = {2, 0, 1, 0};
    for (bool topDown : {true, false}) {
        Canvas c(8, 2, 32, {}, topDown);
        EXPECT_EQ(StretchDIBits(c.dc, 0, 0, 8, 1, 0, 0, 8, 1, oneBits,
                                reinterpret_cast<BITMAPINFO*>(&one), DIB_RGB_COLORS, SRCCOPY),
                  1);
        EXPECT_EQ(SetDIBitsToDevice(c.dc, 0, 1, 4, 1, 0, 0, 0, 1, eightBits,
                                    reinterpret_cast<BITMAPINFO*>(&eight), DIB_RGB_COLORS),
                  1);
        EXPECT_EQ(c.Picture(legend, 0, 0, 8, 2), Rows({"brbrrbrb", ".gbg####"}));
    }
    // A monochrome bitmap blits as text colour (0) and background colour (1).
    const std::uint8_t mono[2] = {0xC0, 0};  // rows padded to 2 bytes
    HBITMAP hm = CreateBitmap(4, 1, 1, 1, mono);
    HDC mdc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(mdc, hm);
    Canvas c(4, 1, 24);
    // The colours are set on the destination DC, which supplies them when a monochrome source is
    // expanded. 0xC0 starts with the bits 1100, giving two green pixels and then two red.
    SetTextColor(c.dc, red);
    SetBkColor(c.dc, green);
    ASSERT_TRUE(BitBlt(c.dc, 0, 0, 4, 1, mdc, 0, 0, SRCCOPY));
    EXPECT_EQ(c.Picture(legend), "ggrr\n");
    // And colour into monochrome: the background colour becomes 1, everything else 0.
    RECT r{0, 0, 1, 1};
    HBRUSH bg = CreateSolidBrush(RGB(1, 2, 3));
    FillRect(c.dc, &r, bg);
    SetBkColor(mdc, RGB(1, 2, 3));
    ASSERT_TRUE(BitBlt(mdc, 0, 0, 4, 1, c.dc, 0, 0, SRCCOPY));
    auto b = corvix::gdi::Lookup<corvix::gdi::Bitmap>(hm, corvix::gdi::ObjType::kBitmap);
    // The four pixels are the high half of the byte, and the mask drops the bits beyond the
    // bitmap's width. Only column 0 was painted RGB(1, 2, 3), hence 1000 in binary.
    EXPECT_EQ(b->surface.Row(0)[0] & 0xF0, 0x80);
    SelectObject(mdc, old);
    DeleteObject(bg);
    DeleteObject(hm);
    DeleteDC(mdc);
}

TEST(Clip, DrawingStaysInsideTheClipRectangle) {
    Canvas c(8, 8, 8, gdi_test::Greys());
    c.Clear(RGB(255, 255, 255));
    // Right and bottom are exclusive, so columns 2 to 5 and rows 2 to 4 remain open to drawing.
    EXPECT_EQ(IntersectClipRect(c.dc, 2, 2, 6, 5), SIMPLEREGION);
    RECT all{-100, -100, 100, 100};
    HBRUSH grey = CreateSolidBrush(RGB(128, 128, 128));
    FillRect(c.dc, &all, grey);
    // A line from far outside is clipped before it is stepped.
    MoveToEx(c.dc, -1000000000, 6, nullptr);
    // Row 6 lies below the clip rectangle, so this line must leave nothing at all.
    LineTo(c.dc, 1000000000, 6);
    // The ends are 4,000,000,000 apart, more than a 32-bit int can hold, so the length cannot be
    // computed in that type. Within the clip the line shows as column 4, rows 2 to 4.
    MoveToEx(c.dc, 4, -2000000000, nullptr);
    LineTo(c.dc, 4, 2000000000);
    const std::map<COLORREF, char> legend{
        {RGB(0, 0, 0), '#'}, {RGB(255, 255, 255), '.'}, {RGB(128, 128, 128), 'g'}};
    EXPECT_EQ(c.Picture(legend), Rows({"........", "........", "..gg#g..", "..gg#g..", "..gg#g..",
                                       "........", "........", "........"}));
    RECT box;
    EXPECT_EQ(GetClipBox(c.dc, &box), SIMPLEREGION);
    EXPECT_EQ(box.left, 2);
    EXPECT_EQ(box.bottom, 5);
    DeleteObject(grey);
}

TEST(RawPlanes, ColoursGiveTheirLowByteOrBit) {
    using corvix::gdi::PixelKind;
    // The surfaces are set up directly, without a DC or bitmap handle, so that ColorToPixel is
    // tested by itself.
    corvix::gdi::Surface eight, one, mono;
    ASSERT_TRUE(corvix::gdi::InitSurface(eight, 4, 1, 8, true, PixelKind::kRaw, nullptr, 0));
    ASSERT_TRUE(corvix::gdi::InitSurface(one, 4, 1, 1, true, PixelKind::kRaw, nullptr, 0));
    ASSERT_TRUE(corvix::gdi::InitSurface(mono, 4, 1, 1, true, PixelKind::kMono, nullptr, 0));
    const struct {
        COLORREF color;
        // The last two rows tell the 1-bit kinds apart. The raw one takes the lowest bit, so
        // 0xFFFFFE gives 0 and 0x000001 gives 1; the monochrome one gives near white 1 and near
        // black 0.
        std::uint32_t eight, one, mono;
    } cases[] = {
        {0x000000, 0x00, 0, 0}, {0xFFFFFF, 0xFF, 1, 1}, {0x123456, 0x56, 0, 0},
        {0xFFFFFE, 0xFE, 0, 1}, {0x000001, 0x01, 1, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(corvix::gdi::ColorToPixel(eight, c.color), c.eight) << std::hex << c.color;
        EXPECT_EQ(corvix::gdi::ColorToPixel(one, c.color), c.one) << std::hex << c.color;
        EXPECT_EQ(corvix::gdi::ColorToPixel(mono, c.color), c.mono) << std::hex << c.color;
    }
    // Sides beyond 16384 are refused.
    corvix::gdi::Surface big;
    // Width is tried on the surface and height through CreateBitmap, which has to pass the refusal
    // on as a null handle.
    EXPECT_FALSE(corvix::gdi::InitSurface(big, 16385, 1, 1, true, PixelKind::kRaw, nullptr, 0));
    EXPECT_EQ(CreateBitmap(1, 16385, 1, 1, nullptr), nullptr);
}

TEST(DibBits, RoundTripThroughADeviceBitmap) {
    HDC screen = GetDC(nullptr);
    HBITMAP ddb = CreateCompatibleBitmap(screen, 3, 2);
    // A bottom-up 24-bit DIB: the first row in memory is the picture's bottom row.
    std::uint8_t in[2][12] = {{1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0},
                              {10, 11, 12, 13, 14, 15, 16, 17, 18, 0, 0, 0}};
    BITMAPINFO bmi{};
    bmi.bmiHeader = BITMAPINFOHEADER{40, 3, 2, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
    EXPECT_EQ(SetDIBits(screen, ddb, 0, 2, in, &bmi, DIB_RGB_COLORS), 2);
    // Read back top-down: rows swap.
    std::uint8_t out[2][12] = {};
    BITMAPINFO down = bmi;
    // A negative height asks for top-down rows, so the first row read back is the second one in
    // memory of the input.
    down.bmiHeader.biHeight = -2;
    EXPECT_EQ(GetDIBits(screen, ddb, 0, 2, out, &down, DIB_RGB_COLORS), 2);
    // Only the 9 bytes of three pixels are compared; the other 3 in each row are padding.
    EXPECT_EQ(std::memcmp(out[0], in[1], 9), 0);
    EXPECT_EQ(std::memcmp(out[1], in[0], 9), 0);
    // Without bits and with no depth asked, the header describes the bitmap.
    BITMAPINFO info{};
    // The size must be filled in so that the header can be recognised. The bit count stays 0,
    // which together with null bits asks for a description instead of pixels.
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    EXPECT_NE(GetDIBits(screen, ddb, 0, 2, nullptr, &info, DIB_RGB_COLORS), 0);
    EXPECT_EQ(info.bmiHeader.biWidth, 3);
    EXPECT_EQ(info.bmiHeader.biHeight, 2);
    EXPECT_EQ(info.bmiHeader.biBitCount, 32);
    // Three pixels of 4 bytes in two rows: 3 * 4 * 2 = 24.
    EXPECT_EQ(info.bmiHeader.biSizeImage, 24u);
    // A monochrome bitmap reads as black and white.
    HBITMAP mono = CreateBitmap(8, 1, 1, 1, "\xF0\x00");
    struct {
        BITMAPINFOHEADER h;
        RGBQUAD c[2];
    } mi{{40, 8, 1, 1, 1, BI_RGB, 0, 0, 0, 0, 0}, {}};
    // A DIB row is padded to 4 bytes, whereas the row given to CreateBitmap above is padded to 2.
    std::uint8_t bits[4] = {};
    EXPECT_EQ(
        GetDIBits(screen, mono, 0, 1, bits, reinterpret_cast<BITMAPINFO*>(&mi), DIB_RGB_COLORS), 1);
    EXPECT_EQ(bits[0], 0xF0);
    EXPECT_EQ(mi.c[0].rgbRed, 0);
    // The table started out all zero, so 255 here shows that GetDIBits filled it in.
    EXPECT_EQ(mi.c[1].rgbRed, 255);
    // Colour tables in palette indices are not supported: refused, not guessed.
    EXPECT_EQ(
        GetDIBits(screen, mono, 0, 1, bits, reinterpret_cast<BITMAPINFO*>(&mi), DIB_PAL_COLORS), 0);
    DeleteObject(mono);
    DeleteObject(ddb);
    // A DC from GetDC is released, not deleted.
    ReleaseDC(nullptr, screen);
}

TEST(Blits, OneBitCopiesAtAnyOffset) {
    Canvas src(40, 1, 1, gdi_test::BlackWhite());
    for (int x = 0; x < 40; ++x) {
        // White falls where x % 5 is 0 or 3. A period of 5 does not fit into 8 bits, so
        // neighbouring bytes differ and reading from the wrong one shows.
        if ((x * 7) % 5 < 2) {
            RECT r{x, 0, x + 1, 1};
            FillRect(src.dc, &r, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
        }
    }
    // The offsets cover the ways bits can line up: both on byte boundaries (8 to 16), the same
    // position within a byte (3 to 11), different positions (9 to 2), the whole row, and an
    // aligned source going to an unaligned place (16 to 5).
    for (const auto& [from, to, width] :
         {std::tuple{8, 16, 17}, {3, 11, 20}, {9, 2, 13}, {0, 0, 40}, {16, 5, 9}}) {
        Canvas dst(48, 1, 1, gdi_test::BlackWhite());
        ASSERT_TRUE(BitBlt(dst.dc, to, 0, width, 1, src.dc, from, 0, SRCCOPY));
        for (int x = 0; x < 48; ++x) {
            const bool inside = x >= to && x < to + width;
            // Maps a destination column back to its source: for 9 -> 2, column 4 comes from column
            // 11. Columns outside the copied range must still be 0.
            EXPECT_EQ(dst.Value(x, 0), inside ? src.Value(x - to + from, 0) : 0u)
                << from << " -> " << to << " at " << x;
        }
    }
}

TEST(Blits, SourcesOverlappingTheDestinationReadAsBefore) {
    // Scrolling a surface onto itself, and its own bits stretched back into it.
    Canvas c(8, 1, 8, gdi_test::Greys());
    for (int x = 0; x < 8; ++x) {
        static_cast<std::uint8_t*>(c.bits)[x] = std::uint8_t(10 * x);
    }
    // Columns 0 to 5 move two to the right. A plain copy from left to right would fail at column
    // 4, which would read column 2 after it had already been overwritten with 0 instead of 20.
    ASSERT_TRUE(BitBlt(c.dc, 2, 0, 6, 1, c.dc, 0, 0, SRCCOPY));
    const std::uint8_t scrolled[8] = {0, 10, 0, 10, 20, 30, 40, 50};
    EXPECT_EQ(std::memcmp(c.bits, scrolled, 8), 0);
    struct {
        BITMAPINFOHEADER h;
        RGBQUAD c[256];
    } info{{40, 8, -1, 1, 8, BI_RGB, 0, 0, 0, 256, 0}, {}};
    const auto greys = gdi_test::Greys();
    // The source gets the canvas's own colour table, so that each index maps back to itself. The
    // copy needs all 256 entries to be present in greys.
    std::memcpy(info.c, greys.data(), sizeof info.c);
    SetStretchBltMode(c.dc, COLORONCOLOR);
    // The source is the first four bytes of the destination itself: 0, 10, 0, 10. Written in
    // place, column 1 would become 0 before it was read for columns 2 and 3, which must be 10.
    EXPECT_EQ(StretchDIBits(c.dc, 0, 0, 8, 1, 0, 0, 4, 1, c.bits,
                            reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS, SRCCOPY),
              1);
    const std::uint8_t doubled[8] = {0, 0, 10, 10, 0, 0, 10, 10};
    EXPECT_EQ(std::memcmp(c.bits, doubled, 8), 0);
}
