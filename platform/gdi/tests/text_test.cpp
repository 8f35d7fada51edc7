// Fonts and text: the Liberation faces, cell metrics, where ink lands, DrawTextW's lines.
#include <gtest/gtest.h>

#include "canvas.h"
#include "fonts.h"
#include "objects.h"

using gdi_test::Canvas;

namespace {

// Height follows CreateFontW: negative for the em size, positive for the cell. The caller owns the
// font and must select another into the DC before deleting it.
HFONT MakeFont(int height, const char16_t* face, int weight = FW_NORMAL, BYTE family = 0) {
    return CreateFontW(height, 0, 0, 0, weight, 0, 0, 0, ANSI_CHARSET, 0, 0, 0, family, face);
}

// The box around every pixel that is not the background.
RECT Ink(const Canvas& c, COLORREF background) {
    // Starts inside out so that the first ink pixel sets all four sides. Right and bottom are
    // exclusive: a single pixel at (3,4) gives 3,4,4,5. A blank canvas keeps the starting box,
    // whose right is less than its left.
    RECT r{c.width(), c.height(), -1, -1};
    for (int y = 0; y < c.height(); ++y) {
        for (int x = 0; x < c.width(); ++x) {
            if (c.Color(x, y) != background) {
                r.left = std::min<LONG>(r.left, x);
                r.top = std::min<LONG>(r.top, y);
                r.right = std::max<LONG>(r.right, x + 1);
                r.bottom = std::max<LONG>(r.bottom, y + 1);
            }
        }
    }
    return r;
}

}  // namespace

TEST(Fonts, FaceNamesResolveToTheLiberationFiles) {
    // A face name is matched without regard to case. The family decides when the name is empty;
    // with an unknown name it does not, so Wingdings with FF_ROMAN still gives the sans face.
    const struct {
        const char16_t* face;
        BYTE family;
        int weight;
        BYTE italic;
        const char* file;
    } cases[] = {
        {u"Arial", 0, FW_NORMAL, 0, "LiberationSans-Regular.ttf"},
        {u"arial", 0, FW_BOLD, 0, "LiberationSans-Bold.ttf"},
        {u"Courier New", 0, FW_NORMAL, 0, "LiberationMono-Regular.ttf"},
        {u"Courier New", 0, FW_SEMIBOLD, 1, "LiberationMono-BoldItalic.ttf"},
        {u"Times New Roman", 0, FW_NORMAL, 1, "LiberationSerif-Italic.ttf"},
        {u"", FF_ROMAN, FW_NORMAL, 0, "LiberationSerif-Regular.ttf"},
        {u"", FF_MODERN, FW_NORMAL, 0, "LiberationMono-Regular.ttf"},
        {u"", FF_SWISS, FW_NORMAL, 0, "LiberationSans-Regular.ttf"},
        {u"Wingdings", FF_ROMAN, FW_NORMAL, 0, "LiberationSans-Regular.ttf"},
    };
    for (const auto& c : cases) {
        // Zeroed first, which also supplies the terminator: the copy below takes the characters of
        // the name without it.
        LOGFONTW lf{};
        lf.lfWeight = c.weight;
        lf.lfItalic = c.italic;
        lf.lfPitchAndFamily = c.family;
        std::char_traits<char16_t>::copy(lf.lfFaceName, c.face,
                                         std::char_traits<char16_t>::length(c.face));
        // Weight 600 is the lowest that counts as bold, so FW_SEMIBOLD resolves to a bold file.
        const std::string file = corvix::gdi::ResolveFontFile(corvix::gdi::FamilyFor(lf),
                                                              c.weight >= 600, c.italic != 0);
        // Compares the end of the path, because the font directory differs between systems.
        EXPECT_TRUE(file.ends_with(c.file)) << file << " for " << c.file;
    }
    // A family fontconfig does not have is refused, not replaced by its nearest face.
    EXPECT_EQ(corvix::gdi::ResolveFontFile("No Such Family Anywhere", false, false), "");
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST(Fonts, HeightsAsWindowsGivesThem) {
    Canvas c(8, 8, 24);
    // Negative: the em size; positive: the cell. 36 points at 96 dpi is an em of 48 pixels.
    ASSERT_EQ(GetDeviceCaps(c.dc, LOGPIXELSY), 96);
    HFONT em = MakeFont(-48, u"Arial");
    HFONT cell = MakeFont(48, u"Arial");
    TEXTMETRICW tm;
    SelectObject(c.dc, em);
    ASSERT_TRUE(GetTextMetricsW(c.dc, &tm));
    // Cell height less internal leading is the em size, so a height of -48 must give exactly 48.
    EXPECT_EQ(tm.tmHeight - tm.tmInternalLeading, 48);
    EXPECT_EQ(tm.tmAscent + tm.tmDescent, tm.tmHeight);
    SelectObject(c.dc, cell);
    ASSERT_TRUE(GetTextMetricsW(c.dc, &tm));
    // A cell height has to be turned into a scaled font size first, and rounding may move the
    // result by a pixel.
    EXPECT_NEAR(tm.tmHeight, 48, 1);
    // The stock system font is Arial with a 16-pixel cell.
    SelectObject(c.dc, GetStockObject(SYSTEM_FONT));
    ASSERT_TRUE(GetTextMetricsW(c.dc, &tm));
    EXPECT_NEAR(tm.tmHeight, 16, 1);
    // The stock font selected above has replaced both fonts in the DC, so they can be deleted.
    DeleteObject(em);
    DeleteObject(cell);
}

TEST(Text, InkLiesInsideTheExtentFromTheCellTop) {
    for (const char16_t* face : {u"Arial", u"Courier New", u"Times New Roman"}) {
        for (int weight : {FW_NORMAL, FW_BOLD}) {
            Canvas c(400, 80, 24);
            c.Clear(RGB(255, 255, 255));
            HFONT f = MakeFont(-33, face, weight);
            SelectObject(c.dc, f);
            SetBkMode(c.dc, TRANSPARENT);
            // Mixes tall letters, descenders, a bar and an underscore, so that the ink comes near
            // the top and the bottom of the cell.
            const std::u16string text = u"Hgjy|Wq_ 0123";
            SIZE size;
            ASSERT_TRUE(GetTextExtentPoint32W(c.dc, reinterpret_cast<LPCWSTR>(text.c_str()),
                                              int(text.size()), &size));
            ASSERT_TRUE(
                TextOutW(c.dc, 10, 20, reinterpret_cast<LPCWSTR>(text.c_str()), int(text.size())));
            const RECT ink = Ink(c, RGB(255, 255, 255));
            EXPECT_GE(ink.left, 10);
            EXPECT_GE(ink.top, 20);
            // The extent is measured from the text origin, so its far edges are the origin plus
            // the size. Ink's right and bottom are exclusive, which makes equality allowed.
            EXPECT_LE(ink.right, 10 + size.cx);
            EXPECT_LE(ink.bottom, 20 + size.cy);
            // Catches text that was not drawn at all. A blank canvas gives left 400 and right -1,
            // which would pass the four checks above but makes this width -401.
            EXPECT_GT(ink.right - ink.left, size.cx / 2);
            // One bit a pixel: nothing but text colour and background.
            for (int y = 0; y < c.height(); ++y) {
                for (int x = 0; x < c.width(); ++x) {
                    const COLORREF p = c.Color(x, y);
                    ASSERT_TRUE(p == 0 || p == RGB(255, 255, 255));
                }
            }
            SelectObject(c.dc, GetStockObject(SYSTEM_FONT));
            DeleteObject(f);
        }
    }
}

TEST(Text, RunsAtOneHeightShareATop) {
    // The two canvases get the same runs in opposite order, so a run that disturbed the other
    // would show up as a difference.
    Canvas a(300, 60, 24), b(300, 60, 24);
    HFONT f = MakeFont(-24, u"Arial");
    for (Canvas* c : {&a, &b}) {
        c->Clear(RGB(255, 255, 255));
        SelectObject(c->dc, f);
    }
    // Two runs side by side, and the same text as one run: the same pixels.
    TextOutW(a.dc, 5, 10, reinterpret_cast<LPCWSTR>(u"HHH"), 3);
    TextOutW(a.dc, 150, 10, reinterpret_cast<LPCWSTR>(u"xxx"), 3);
    TextOutW(b.dc, 150, 10, reinterpret_cast<LPCWSTR>(u"xxx"), 3);
    TextOutW(b.dc, 5, 10, reinterpret_cast<LPCWSTR>(u"HHH"), 3);
    EXPECT_EQ(a.Picture(), b.Picture());
    // The baseline reference puts the same run at the same place.
    Canvas base(300, 60, 24);
    base.Clear(RGB(255, 255, 255));
    SelectObject(base.dc, f);
    TEXTMETRICW tm;
    GetTextMetricsW(base.dc, &tm);
    // The y passed to TextOutW now means the baseline. Adding the ascent to 10 brings the cell top
    // back to 10, where the other canvases have it.
    SetTextAlign(base.dc, TA_BASELINE);
    TextOutW(base.dc, 5, 10 + tm.tmAscent, reinterpret_cast<LPCWSTR>(u"HHH"), 3);
    TextOutW(base.dc, 150, 10 + tm.tmAscent, reinterpret_cast<LPCWSTR>(u"xxx"), 3);
    EXPECT_EQ(base.Picture(), a.Picture());
    // H and x stand on one baseline.
    const RECT h = Ink(a, RGB(255, 255, 255));
    // Neither letter goes below the baseline, so the lowest ink row is the one just above it, and
    // the exclusive bottom equals the baseline itself.
    EXPECT_EQ(h.bottom, 10 + tm.tmAscent);
    // One font is selected into three DCs; each must let go of it before it is deleted.
    for (Canvas* c : {&a, &b, &base}) {
        SelectObject(c->dc, GetStockObject(SYSTEM_FONT));
    }
    DeleteObject(f);
}

TEST(Text, OpaqueBackgroundFillsTheCell) {
    Canvas c(120, 40, 24);
    c.Clear(RGB(255, 255, 255));
    HFONT f = MakeFont(-16, u"Arial");
    SelectObject(c.dc, f);
    SetBkColor(c.dc, RGB(0, 0, 255));
    SetTextColor(c.dc, RGB(255, 0, 0));
    SIZE size;
    GetTextExtentPoint32W(c.dc, reinterpret_cast<LPCWSTR>(u"Ab"), 2, &size);
    TextOutW(c.dc, 3, 4, reinterpret_cast<LPCWSTR>(u"Ab"), 2);
    // The cell starts at (3,4), and its corner holds background because the "A" leaves it empty.
    EXPECT_EQ(c.Color(3, 4), RGB(0, 0, 255));
    // The cell spans size.cx by size.cy pixels, so its last pixel is one less than origin plus
    // size. The two checks after this one look just past the right and bottom edges, where the
    // canvas must still be white.
    EXPECT_EQ(c.Color(3 + size.cx - 1, 4 + size.cy - 1), RGB(0, 0, 255));
    EXPECT_EQ(c.Color(3 + size.cx, 4), RGB(255, 255, 255));
    EXPECT_EQ(c.Color(3, 4 + size.cy), RGB(255, 255, 255));
    // Glyph indices draw the same glyphs.
    Canvas g(120, 40, 24);
    g.Clear(RGB(255, 255, 255));
    SelectObject(g.dc, f);
    SetBkColor(g.dc, RGB(0, 0, 255));
    SetTextColor(g.dc, RGB(255, 0, 0));
    // Fetches the face from the font's own LOGFONT, so the indices belong to the face being drawn.
    // Indices from another face would select other glyphs.
    auto face = corvix::gdi::FontFace::Get(
        corvix::gdi::Lookup<corvix::gdi::Font>(f, corvix::gdi::ObjType::kFont)->lf);
    WCHAR idx[2];
    {
        // Guards the two lookups in the shared face. The block ends before ExtTextOutW, so the
        // drawing call does not run with the mutex held.
        std::lock_guard lock(face->mu);
        idx[0] = WCHAR(face->GlyphIndex(U'A'));
        idx[1] = WCHAR(face->GlyphIndex(U'b'));
    }
    ExtTextOutW(g.dc, 3, 4, ETO_GLYPH_INDEX, nullptr, idx, 2, nullptr);
    EXPECT_EQ(g.Picture({{RGB(255, 0, 0), 'r'}, {RGB(0, 0, 255), 'b'}, {RGB(255, 255, 255), '.'}}),
              c.Picture({{RGB(255, 0, 0), 'r'}, {RGB(0, 0, 255), 'b'}, {RGB(255, 255, 255), '.'}}));
    SelectObject(c.dc, GetStockObject(SYSTEM_FONT));
    SelectObject(g.dc, GetStockObject(SYSTEM_FONT));
    DeleteObject(f);
}

TEST(DrawText, BreaksLinesAndClips) {
    Canvas c(200, 100, 24);
    c.Clear(RGB(255, 255, 255));
    HFONT f = MakeFont(-20, u"Arial");
    SelectObject(c.dc, f);
    TEXTMETRICW tm;
    GetTextMetricsW(c.dc, &tm);
    // The box is 50 pixels wide and 80 high; its right edge at 60 is what the clipping checks
    // below refer to.
    RECT box{10, 10, 60, 90};
    // Twenty underscores are far wider than the box and leave ink along their whole length, so a
    // correct clip ends at the box edge. "\r\n" must count as one break, like "\n", for a total of
    // three lines.
    const std::u16string text = u"____________________\r\nII\nIII";
    // Without format flags the text is not wrapped, so the long first line stays one line. The
    // result is the height of the text, not of the box.
    const int h = DrawTextW(c.dc, reinterpret_cast<LPCWSTR>(text.c_str()), -1, &box, 0);
    EXPECT_EQ(h, 3 * tm.tmHeight);
    const RECT ink = Ink(c, RGB(255, 255, 255));
    EXPECT_GE(ink.left, 10);
    EXPECT_LE(ink.right, 60);  // the first line is cut at the box
    // Together with the check before it, this shows that the text runs right up to the edge
    // instead of stopping at the last whole character.
    EXPECT_EQ(ink.right, 60);
    EXPECT_GE(ink.top, 10);
    EXPECT_GT(ink.bottom, 10 + 2 * tm.tmHeight);  // the third line is drawn
    EXPECT_LE(ink.bottom, 10 + 3 * tm.tmHeight);

    // Measuring: the widest line and the line count.
    RECT calc{0, 0, 0, 0};
    // DT_CALCRECT writes the size into the rectangle and draws nothing, so an empty rectangle is
    // enough as input.
    DrawTextW(c.dc, reinterpret_cast<LPCWSTR>(u"II\r\nIIII"), -1, &calc, DT_CALCRECT);
    SIZE four;
    GetTextExtentPoint32W(c.dc, reinterpret_cast<LPCWSTR>(u"IIII"), 4, &four);
    EXPECT_EQ(calc.right, four.cx);
    EXPECT_EQ(calc.bottom, 2 * tm.tmHeight);

    // "&" marks the next character (underlined) and "&&" is one "&".
    RECT a{0, 0, 0, 0}, b{0, 0, 0, 0};
    DrawTextW(c.dc, reinterpret_cast<LPCWSTR>(u"x&&y"), -1, &a, DT_CALCRECT);
    // DT_NOPREFIX takes the single "&" literally, so both strings measure as the three characters
    // "x&y".
    DrawTextW(c.dc, reinterpret_cast<LPCWSTR>(u"x&y"), -1, &b, DT_CALCRECT | DT_NOPREFIX);
    EXPECT_EQ(a.right, b.right);
    Canvas plain(100, 40, 24), prefixed(100, 40, 24);
    for (Canvas* cv : {&plain, &prefixed}) {
        cv->Clear(RGB(255, 255, 255));
        SelectObject(cv->dc, f);
    }
    RECT r{0, 0, 100, 40};
    DrawTextW(plain.dc, reinterpret_cast<LPCWSTR>(u"Save"), -1, &r, 0);
    DrawTextW(prefixed.dc, reinterpret_cast<LPCWSTR>(u"&Save"), -1, &r, 0);
    // The rectangle starts at 0, so the baseline of both canvases lies at tmAscent and can be
    // compared with the ink directly.
    const RECT p = Ink(plain, RGB(255, 255, 255)), q = Ink(prefixed, RGB(255, 255, 255));
    EXPECT_LE(p.bottom, tm.tmAscent);  // "Save" stands on the baseline
    EXPECT_GT(q.bottom, tm.tmAscent);  // the underline below it
    // The underline starts at the left of the "S" cell, so it may begin before the letter's ink
    // but not after it.
    EXPECT_LE(q.left, p.left);
    // The font is still selected into these three DCs and has to leave them before it is deleted.
    for (Canvas* cv : {&c, &plain, &prefixed}) {
        SelectObject(cv->dc, GetStockObject(SYSTEM_FONT));
    }
    DeleteObject(f);
}
