// The drawing hooks through printer DCs of a FILE: queue: what reaches the colour panel and the
// extracted K panel of a YMCKO front that extracts black, tags in text runs, the magnetic
// stripe and the inhibit and UV panels made from tags.
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "driver_fixture.h"
#include "panel_image.h"
#include "spooler/winspool.h"

namespace {

using drvtest::Block;
using drvtest::DriverFixture;
using drvtest::PanelImage;

// Most tests here follow one path: they store a drawing routine in draw_, hand a devmode to Run,
// and inspect the parsed blocks. Pixel checks then go through Image, whose index follows the order
// of the images in the card's stream. RefusedTrackPrintsNoCard drives its DC by hand instead,
// because it expects no stream to parse.
class Hooks : public DriverFixture {
protected:
    // A front-only YMCKO card whose front extracts black.
    static _tagCorvixDevMode Front(std::int32_t mono, BYTE intensity = 0) {
        // The mono argument selects what is extracted as K: the tests pass 0x01 for filled paths,
        // 0x04 for bitmaps and 0x06 for text plus bitmaps. One intensity value is copied to all
        // three thresholds.
        _tagCorvixDevMode dm = BaseDevMode();
        dm.PrintSide = 1;
        dm.BackColor = 0;
        dm.KPanelFront.DisableExtraction = 0;
        dm.KPanelFront.MonoExtraction = mono;
        dm.KPanelFront.Intensity[0] = dm.KPanelFront.Intensity[1] = dm.KPanelFront.Intensity[2] =
            intensity;
        return dm;
    }

    // The same devmode configures the queue and opens the job, so the two cannot disagree. A parse
    // failure is recorded without stopping the test, because gtest's ASSERT macros need a function
    // returning void. Callers therefore assert the number of blocks before they index the result.
    std::vector<Block> Run(const _tagCorvixDevMode& dm, int pages = 1) {
        SetUpQueue(dm);
        std::vector<Block> blocks;
        std::string error;
        EXPECT_TRUE(drvtest::ParseStream(Print(pages, &dm), blocks, error)) << error;
        return blocks;
    }

    // A bad index or an unreadable image marks the test as failed but still returns an image
    // object. With a bad index that object has zero size and no pixels.
    static PanelImage Image(const Block& b, std::size_t i) {
        PanelImage img;
        EXPECT_LT(i, b.images.size());
        if (i < b.images.size()) {
            EXPECT_TRUE(img.Parse(b.images[i]));
        }
        return img;
    }

    // The match is exact on all three bytes, which are stored blue first, so the arguments r, g, b
    // are compared in reverse order. It suits 24-bit panels only.
    static bool IsColour(const PanelImage& img, int x, int y, BYTE r, BYTE g, BYTE b) {
        const unsigned char* p = img.Pixel(x, y);
        return p[0] == b && p[1] == g && p[2] == r;
    }

    // A two-colour DIB: palette black, white; index 0 (black) where `black(x, y)`.
    struct MonoDib {
        // Header and palette share one buffer because BITMAPINFO itself has room for a single
        // palette entry. Both vectors belong to this object, so the pointers given to
        // StretchDIBits hold only while it lives.
        std::vector<BYTE> info, bits;
        MonoDib(int w, int h, bool (*black)(int, int)) {
            info.assign(sizeof(BITMAPINFOHEADER) + 2 * sizeof(RGBQUAD), 0);
            auto* bmi = reinterpret_cast<BITMAPINFO*>(info.data());
            bmi->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
            bmi->bmiHeader.biWidth = w;
            // A negative height marks the rows as top-down, so y = 0 is the first row in bits.
            bmi->bmiHeader.biHeight = -h;
            bmi->bmiHeader.biPlanes = 1;
            bmi->bmiHeader.biBitCount = 1;
            auto* pal = reinterpret_cast<RGBQUAD*>(info.data() + sizeof(BITMAPINFOHEADER));
            // Entry 0 needs no assignment: the buffer was zero-filled, which is black already.
            pal[1] = RGBQUAD{255, 255, 255, 0};
            // DIB rows are padded to 32 bits: a width of 64 takes 8 bytes, a width of 16 takes 4
            // although its pixels fill only 2.
            const int stride = ((w + 31) / 32) * 4;
            bits.assign(std::size_t(stride) * h, 0);
            for (int y = 0; y < h; ++y) {
                for (int x = 0; x < w; ++x) {
                    if (!black(x, y)) {
                        // A set bit means white here, the opposite of the K panel, where a set bit
                        // is ink. The leftmost pixel is the highest bit: x = 10 lands in byte 1
                        // with mask 0x20.
                        bits[std::size_t(y) * stride + x / 8] |= BYTE(0x80 >> (x % 8));
                    }
                }
            }
        }
        const BITMAPINFO* Info() const { return reinterpret_cast<const BITMAPINFO*>(info.data()); }
    };
};

// FillRect leaves out the right and bottom edges, so a rectangle from 100 to 200 paints columns
// 100 to 199.
void Fill(HDC dc, RECT r, COLORREF c) {
    HBRUSH b = CreateSolidBrush(c);
    FillRect(dc, &r, b);
    DeleteObject(b);
}

// Antialiasing is off so that glyph pixels carry exactly the colour asked for; the tests compare
// colours exactly and blended edges would match neither text nor background. The transparent mode
// keeps what lies between the strokes. A negative height asks for the character height, not the
// cell height.
void Text(HDC dc, int x, int y, const std::u16string& s, COLORREF c, int height = -40) {
    HFONT f = CreateFontW(height, 0, 0, 0, FW_NORMAL, 0, 0, 0, ANSI_CHARSET, OUT_DEFAULT_PRECIS,
                          CLIP_DEFAULT_PRECIS, NONANTIALIASED_QUALITY, 0, u"Arial");
    HGDIOBJ old = SelectObject(dc, f);
    SetTextColor(dc, c);
    SetBkMode(dc, TRANSPARENT);
    TextOutW(dc, x, y, s.c_str(), int(s.size()));
    // The font has to leave the DC before it is deleted, since GDI objects must not be deleted
    // while selected.
    SelectObject(dc, old);
    DeleteObject(f);
}

TEST_F(Hooks, BlackFillPathReachesTheKPanelRedDoesNot) {
    draw_ = [](HDC dc, int) {
        // Without a pen, Rectangle paints its interior only, so what reaches the panels comes from
        // the brush alone.
        HGDIOBJ pen = SelectObject(dc, GetStockObject(NULL_PEN));
        HBRUSH black = CreateSolidBrush(RGB(0, 0, 0)), red = CreateSolidBrush(RGB(255, 0, 0));
        HGDIOBJ old = SelectObject(dc, black);
        Rectangle(dc, 100, 100, 200, 200);
        SelectObject(dc, red);
        Rectangle(dc, 300, 100, 400, 200);
        SelectObject(dc, old);
        SelectObject(dc, pen);
        DeleteObject(black);
        DeleteObject(red);
    };
    const auto blocks = Run(Front(0x01));
    ASSERT_EQ(blocks.size(), 1u);
    // The colour panel comes first and the extracted K panel second; the indices below depend on
    // that.
    ASSERT_EQ(blocks[0].images.size(), 2u);
    const PanelImage colour = Image(blocks[0], 0), k = Image(blocks[0], 1);
    EXPECT_EQ(k.bpp, 1);
    EXPECT_TRUE(k.Ink(150, 150));
    EXPECT_FALSE(k.Ink(350, 150));
    // This point was never painted, which shows that the K panel does not simply start out inked.
    EXPECT_FALSE(k.Ink(50, 50));
    EXPECT_TRUE(IsColour(colour, 350, 150, 255, 0, 0));
    EXPECT_TRUE(IsColour(colour, 150, 150, 0, 0, 0));
}

// The colour panel serves as the reference for the K panel: wherever red text ended up on top, the
// black drawn earlier must have been taken out of K again, and wherever black is still visible, K
// must have ink.
TEST_F(Hooks, RedTextOverBlackLeavesTheKPanelWhite) {
    draw_ = [](HDC dc, int) {
        Fill(dc, RECT{100, 100, 600, 300}, RGB(0, 0, 0));
        Text(dc, 120, 150, u"HHHHHH", RGB(255, 0, 0), -80);
    };
    // Text and bitmap extraction, thresholds that keep every K pixel the hooks drew.
    const auto blocks = Run(Front(0x06, 255));
    ASSERT_EQ(blocks.size(), 1u);
    const PanelImage colour = Image(blocks[0], 0), k = Image(blocks[0], 1);
    int red = 0, black = 0;
    for (int y = 100; y < 300; ++y) {
        for (int x = 100; x < 600; ++x) {
            if (IsColour(colour, x, y, 255, 0, 0)) {
                ++red;
                // An assertion stops at the first wrong pixel; the area has 500 x 200 = 100,000 of
                // them.
                ASSERT_FALSE(k.Ink(x, y)) << x << "," << y;
            } else if (IsColour(colour, x, y, 0, 0, 0)) {
                ++black;
                ASSERT_TRUE(k.Ink(x, y)) << x << "," << y;
            }
        }
    }
    // These floors keep the test from passing on an empty picture, in which neither branch of the
    // loop would ever run.
    EXPECT_GT(red, 500);
    EXPECT_GT(black, 500);
}

TEST_F(Hooks, TwoColourImagesKeepTheirWhiteInTheColourPanel) {
    draw_ = [](HDC dc, int) {
        // Columns 0 to 31 are black and 32 to 63 white, so each blit puts a black and a white half
        // side by side.
        const MonoDib half(64, 32, [](int x, int) { return x < 32; });
        // 1:1 (a copy) and twice the size (a stretch).
        StretchDIBits(dc, 100, 100, 64, 32, 0, 0, 64, 32, half.bits.data(), half.Info(),
                      DIB_RGB_COLORS, SRCCOPY);
        StretchDIBits(dc, 300, 100, 128, 64, 0, 0, 64, 32, half.bits.data(), half.Info(),
                      DIB_RGB_COLORS, SRCCOPY);
        // A blit that ends at the right edge.
        const MonoDib all(16, 16, [](int, int) { return true; });
        // The block covers columns 1008 to 1023, the last of the 1024, and rows 400 to 415.
        StretchDIBits(dc, 1024 - 16, 400, 16, 16, 0, 0, 16, 16, all.bits.data(), all.Info(),
                      DIB_RGB_COLORS, SRCCOPY);
    };
    const auto blocks = Run(Front(0x04));
    ASSERT_EQ(blocks.size(), 1u);
    const PanelImage colour = Image(blocks[0], 0), k = Image(blocks[0], 1);
    // Unscaled, the black half spans x = 100 to 131, so 110 is black and 150 white. At twice the
    // size it spans 300 to 363, so 320 is black and 400 white. The last two points are the outer
    // columns of the block at the right edge.
    struct {
        int x, y;
        bool black;
    } const at[] = {{110, 110, true},  {150, 110, false}, {320, 120, true},
                    {400, 120, false}, {1023, 405, true}, {1008, 415, true}};
    for (const auto& a : at) {
        EXPECT_TRUE(a.black ? IsColour(colour, a.x, a.y, 0, 0, 0)
                            : IsColour(colour, a.x, a.y, 255, 255, 255))
            << a.x << "," << a.y;
        EXPECT_EQ(k.Ink(a.x, a.y), a.black) << a.x << "," << a.y;
    }
}

TEST_F(Hooks, OverriddenStretchModeKeepsFillsAndCopies) {
    _tagCorvixDevMode dm = Front(0x04);
    dm.OverrideStretchMode = 1;
    dm.StretchMode = 7;
    draw_ = [](HDC dc, int) {
        Fill(dc, RECT{100, 100, 200, 150}, RGB(0, 0, 255));
        const MonoDib half(64, 32, [](int x, int) { return x < 32; });
        // The source starts at column 8, so its black columns 8 to 31 land on x = 300 to 323 and
        // white begins at 324. Starting from column 0 by mistake would turn 325 black.
        StretchDIBits(dc, 300, 100, 56, 32, 8, 0, 56, 32, half.bits.data(), half.Info(),
                      DIB_RGB_COLORS, SRCCOPY);
        // A raster operation other than a copy stays one.
        Fill(dc, RECT{500, 100, 600, 150}, RGB(0, 255, 0));
        // DSTINVERT uses only the destination: green (0, 255, 0) becomes (255, 0, 255). Turning
        // the operation into a copy would lose that result, which the last check looks for.
        PatBlt(dc, 500, 100, 100, 50, DSTINVERT);
    };
    const auto blocks = Run(dm);
    ASSERT_EQ(blocks.size(), 1u);
    const PanelImage colour = Image(blocks[0], 0);
    EXPECT_TRUE(IsColour(colour, 150, 120, 0, 0, 255));
    // The copy starts at the source point given: 24 black columns, then white.
    EXPECT_TRUE(IsColour(colour, 300, 110, 0, 0, 0));
    EXPECT_TRUE(IsColour(colour, 323, 110, 0, 0, 0));
    EXPECT_TRUE(IsColour(colour, 325, 110, 255, 255, 255));
    EXPECT_TRUE(IsColour(colour, 550, 120, 255, 0, 255));
}

// With no UV settings made, the tagged run has to show up as ordinary black ink in the colour
// panel. The count proves that something was drawn in the box, not which characters.
TEST_F(Hooks, UvTagOffAUvRibbonIsDrawn) {
    draw_ = [](HDC dc, int) { Text(dc, 100, 100, u"~UVHello", RGB(0, 0, 0)); };
    _tagCorvixDevMode dm = BaseDevMode();
    dm.PrintSide = 1;
    const auto blocks = Run(dm);
    ASSERT_EQ(blocks.size(), 1u);
    const PanelImage colour = Image(blocks[0], 0);
    int ink = 0;
    for (int y = 100; y < 150; ++y) {
        for (int x = 100; x < 300; ++x) {
            ink += colour.Ink(x, y) ? 1 : 0;
        }
    }
    EXPECT_GT(ink, 50);
}

// Track text must move from the picture into the job's XML. Three things are checked: the track
// data appears in the XML, no black pixel stays where the tags were drawn, and the untagged line
// still prints.
TEST_F(Hooks, StripeTracksReachTheJobAndLeaveTheImage) {
    _tagCorvixDevMode dm = BaseDevMode();
    dm.PrintSide = 1;
    dm.FeatureBits |= corvix::printer::kFeatureMagEncodeEnabled;
    dm.JobBits |= corvix::printer::kJobMagStripeLocation;
    dm.MagData.MagEncodeType = 1;
    dm.MagData.MagEncodeCoercivity = 2;
    draw_ = [](HDC dc, int) {
        // A coloured background over the whole card makes the removal visible: a tag area merely
        // blanked to white would fail the colour check at (150, 120).
        Fill(dc, RECT{0, 0, 1024, 648}, RGB(0, 128, 255));
        Text(dc, 100, 100, u"~1=ABC123", RGB(0, 0, 0));
        Text(dc, 100, 200, u"~2=12345", RGB(0, 0, 0));
        Text(dc, 100, 400, u"Printed", RGB(0, 0, 0));
    };
    const auto blocks = Run(dm);
    ASSERT_EQ(blocks.size(), 1u);
    const std::string& xml = blocks[0].xml;
    EXPECT_NE(xml.find("ABC123"), std::string::npos) << xml;
    EXPECT_NE(xml.find("12345"), std::string::npos) << xml;
    EXPECT_NE(xml.find("iso"), std::string::npos) << xml;
    const PanelImage colour = Image(blocks[0], 0);
    int tagInk = 0, textInk = 0;
    // Rows 100 to 259 span both tag lines, at y = 100 and y = 200. Ink counts only pure black in a
    // 24-bit panel, so the background adds nothing.
    for (int y = 100; y < 260; ++y) {
        for (int x = 100; x < 400; ++x) {
            tagInk += colour.Ink(x, y) ? 1 : 0;
        }
    }
    for (int y = 400; y < 450; ++y) {
        for (int x = 100; x < 300; ++x) {
            textInk += colour.Ink(x, y) ? 1 : 0;
        }
    }
    EXPECT_EQ(tagInk, 0);  // the background came back under the tags
    EXPECT_TRUE(IsColour(colour, 150, 120, 0, 128, 255));
    EXPECT_GT(textInk, 50);
}

// Track 2 holds digits only, so the letter in 12A45 makes the data invalid. The refusal must
// surface at EndPage and leave no card data behind.
TEST_F(Hooks, RefusedTrackPrintsNoCard) {
    _tagCorvixDevMode dm = BaseDevMode();
    dm.PrintSide = 1;
    dm.FeatureBits |= corvix::printer::kFeatureMagEncodeEnabled;
    dm.MagData.MagEncodeType = 1;
    dm.MagData.MagEncodeCoercivity = 2;
    SetUpQueue(dm);
    {
        // The name is a modifiable string because OpenPrinterW takes a non-const pointer.
        std::u16string n = u"Card";
        HANDLE h = nullptr;
        PRINTER_DEFAULTSW d{nullptr, nullptr, PRINTER_ALL_ACCESS};
        ASSERT_TRUE(OpenPrinterW(n.data(), &h, &d));
        DWORD one = 1;
        SetPrinterDataExW(h, u"CORVIX_SETTING", u"KillPopup", REG_DWORD,
                          reinterpret_cast<LPBYTE>(&one), sizeof one);
        ClosePrinter(h);
    }
    HDC dc = CreateDCW(u"WINSPOOL", u"Card", nullptr, &dm.dmPublic);
    ASSERT_NE(dc, nullptr);
    std::u16string doc = u"Refused", file = u"C:\\out.prn";
    DOCINFOW di{sizeof(DOCINFOW), doc.c_str(), file.c_str(), nullptr, 0};
    ASSERT_GT(StartDocW(dc, &di), 0);
    ASSERT_GT(StartPage(dc), 0);
    Text(dc, 100, 100, u"~2=12A45", RGB(0, 0, 0));
    EXPECT_LE(EndPage(dc), 0);
    // The job is still ended and the DC deleted after the failed page, so that the queue can drain
    // before the output is examined.
    EndDoc(dc);
    DeleteDC(dc);
    EXPECT_TRUE(WaitQueueEmpty());
    const auto out = root_ / "drive_c" / "out.prn";
    std::error_code ec;
    // Either a missing or an empty file passes. The size is asked for only once the file is known
    // to exist.
    EXPECT_TRUE(!std::filesystem::exists(out, ec) || std::filesystem::file_size(out, ec) == 0);
}

TEST_F(Hooks, InhibitRegionTagOnTheBack) {
    _tagCorvixDevMode dm = BaseDevMode();
    dm.dmPublic.dmMediaType = 262;
    dm.FrontColor = 0x02;
    dm.BackColor = 0x41;
    draw_ = [](HDC dc, int page) {
        // Pages count from 1, so the tag is drawn on the second page, the card's back.
        if (page == 2) {
            Text(dc, 10, 500, u"~i{10,20,100,50}", RGB(0, 0, 0));
        }
    };
    const auto blocks = Run(dm, 2);
    ASSERT_EQ(blocks.size(), 1u);
    ASSERT_EQ(blocks[0].images.size(), 3u) << blocks[0].xml;
    EXPECT_NE(blocks[0].xml.find("\"inhibit\""), std::string::npos);
    const PanelImage inhibit = Image(blocks[0], 2);
    EXPECT_EQ(inhibit.width, 1024);
    EXPECT_EQ(inhibit.height, 648);
    // The region starts at (10, 20) and measures 100 by 50, giving 5000 inked pixels. The exact
    // count also rules out stray ink, such as the tag's own text at y = 500.
    EXPECT_EQ(inhibit.InkCount(), 100 * 50);
    EXPECT_TRUE(inhibit.Ink(10, 20));
}

TEST_F(Hooks, UvRegionTagOnAUvRibbon) {
    _tagCorvixDevMode dm = BaseDevMode();
    dm.PrintSide = 1;
    dm.dmPublic.dmMediaType = 261;
    dm.FrontColor = 0x06;
    dm.BackColor = 0;
    dm.UvFront.Type = 1;
    draw_ = [](HDC dc, int) {
        // The filled background must stay out of the UV panel; the check at (50, 50) would find it
        // there.
        Fill(dc, RECT{0, 0, 1024, 648}, RGB(255, 200, 0));
        Text(dc, 10, 500, u"~UV{100,100,200,150}R", RGB(0, 0, 0));
    };
    const auto blocks = Run(dm);
    ASSERT_EQ(blocks.size(), 1u);
    ASSERT_EQ(blocks[0].images.size(), 2u) << blocks[0].xml;
    const PanelImage uv = Image(blocks[0], 1);
    EXPECT_EQ(uv.bpp, 1);
    EXPECT_TRUE(uv.Ink(200, 100));  // the rounded outline's top edge
    // The region spans x from 100 to 299 and y from 100 to 249, so this point is well inside. It
    // is clear because only the outline is drawn.
    EXPECT_FALSE(uv.Ink(200, 150));
    EXPECT_FALSE(uv.Ink(50, 50));
}

}  // namespace

namespace {

// An application may send glyph numbers instead of characters. The tag can be recognised only if
// the numbers are turned back into text first.
TEST_F(Hooks, TagsDrawnByGlyphIndexAreRead) {
    _tagCorvixDevMode dm = BaseDevMode();
    dm.PrintSide = 1;
    dm.FeatureBits |= corvix::printer::kFeatureMagEncodeEnabled;
    dm.MagData.MagEncodeType = 1;
    dm.MagData.MagEncodeCoercivity = 2;
    draw_ = [](HDC dc, int) {
        HFONT f = CreateFontW(-40, 0, 0, 0, FW_NORMAL, 0, 0, 0, ANSI_CHARSET, OUT_DEFAULT_PRECIS,
                              CLIP_DEFAULT_PRECIS, NONANTIALIASED_QUALITY, 0, u"Arial");
        HGDIOBJ old = SelectObject(dc, f);
        const std::u16string tag = u"~1=GLYPHS";
        std::vector<WORD> indices(tag.size());
        // Glyph numbers belong to one font, so the font must already be selected here and stay
        // selected for the output call.
        GetGlyphIndicesW(dc, tag.c_str(), int(tag.size()), indices.data(), 0);
        // With ETO_GLYPH_INDEX the string argument is really an array of 16-bit glyph numbers,
        // hence the cast.
        ExtTextOutW(dc, 100, 100, ETO_GLYPH_INDEX, nullptr,
                    reinterpret_cast<LPCWSTR>(indices.data()), UINT(indices.size()), nullptr);
        SelectObject(dc, old);
        DeleteObject(f);
    };
    const auto blocks = Run(dm);
    ASSERT_EQ(blocks.size(), 1u);
    // The surrounding markup pins the whole track content: neither the ~1= prefix nor trailing
    // characters may slip in.
    EXPECT_NE(blocks[0].xml.find(">GLYPHS</track>"), std::string::npos) << blocks[0].xml;
}

}  // namespace
