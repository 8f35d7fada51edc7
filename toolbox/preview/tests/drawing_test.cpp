// Painting the sides of a job into a caller's buffer DC.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "base/paths.h"
#include "com/com.h"
#include "gdi/gdi.h"
#include "preview_fixture.h"
#include "xml/dom.h"

namespace preview = corvix::preview;
using namespace preview_test;

namespace {

// Two different colours show which picture reached which box, so swapped sides cannot pass
// unnoticed.
const Bytes kRedPicture = SolidBmp(1012, 638, 24, kRed);
const Bytes kBluePicture = SolidBmp(1012, 638, 24, kBlue);

SideSetup Side(const std::string& name, int reference) {
    SideSetup s;
    s.name = name;
    s.reference = reference;
    return s;
}

TEST_F(PreviewTest, SidesGoToTheirBoxesWhateverTheirOrder) {
    struct Case {
        const char* what;
        std::vector<SideSetup> sides;
        // nullopt means that the box must be left unpainted, still showing the canvas's own marker
        // colour.
        std::optional<std::uint32_t> box0, box1;
        BYTE frontOnBack;
        int backMarker;
    };
    // In the second row the back comes first but still goes to the right-hand box; only
    // frontOnBack tells the order. In the last row the unnamed first side also stops the named
    // back from being drawn.
    const Case cases[] = {
        {"front then back",
         {Side("front", 1), Side("back", 2)},
         PixelOf(kRed),
         PixelOf(kBlue),
         0,
         0},
        {"back then front",
         {Side("back", 2), Side("front", 1)},
         PixelOf(kRed),
         PixelOf(kBlue),
         1,
         0},
        {"front only", {Side("front", 1)}, PixelOf(kRed), std::nullopt, 0, -1},
        {"first side without a name",
         {Side("", 1), Side("back", 2)},
         std::nullopt,
         std::nullopt,
         0,
         -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::u16string path = WriteJob(JobFile(JobXml(c.sides), {kRedPicture, kBluePicture}));
        Canvas canvas(560, 200);
        // The result is TRUE in the last row too, although nothing is drawn there; it does not
        // report whether a side was painted.
        EXPECT_EQ(Show(path, canvas), TRUE);
        EXPECT_EQ(CountWrongPixels(canvas, c.box0, c.box1), 0);
        const preview::SideFacts* facts = preview::CurrentSideFacts();
        EXPECT_EQ(facts[0].frontOnBack, c.frontOnBack);
        EXPECT_EQ(facts[1].slots[0].marker, c.backMarker);
        // The mode is checked only where the front was painted, because a job that draws nothing
        // has no stretch to set it for.
        if (c.box0) {
            // Halftone stretching stays set on the caller's DC.
            EXPECT_EQ(GetStretchBltMode(canvas.dc()), HALFTONE);
        }
    }
}

TEST_F(PreviewTest, PicturesOfEachDepthFillTheirBox) {
    struct Case {
        int bits;
        const char* printType;
    };
    // The pairs mix file depth with print type because both decide how many colour entries are
    // taken and how long a row is. The box must come out red for each pair.
    const Case cases[] = {{24, "color"}, {8, "color"}, {1, "color"},
                          {8, "gray"},   {1, "mono"},  {1, "gray"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.bits) + " bits, " + c.printType);
        SideSetup front = Side("front", 1);
        front.printType = c.printType;
        Canvas canvas(560, 200);
        EXPECT_EQ(
            Show(WriteJob(JobFile(JobXml({front}), {SolidBmp(1012, 638, c.bits, kRed)})), canvas),
            TRUE);
        EXPECT_EQ(CountWrongPixels(canvas, PixelOf(kRed), std::nullopt), 0);
    }
}

TEST_F(PreviewTest, BoxesFollowLeftAndTop) {
    const std::u16string path =
        WriteJob(JobFile(JobXml({Side("front", 1), Side("back", 2)}), {kRedPicture, kBluePicture}));
    Canvas canvas(600, 260);
    // Left and top are unlike each other and unlike the fixture's usual call, so swapped or
    // ignored arguments would move the boxes.
    EXPECT_EQ(preview::ShowPreview(path, canvas.dc(), 33, 71), TRUE);
    EXPECT_EQ(CountWrongPixels(canvas, PixelOf(kRed), PixelOf(kBlue), 33, 71), 0);
    // Boxes that fall off the canvas are clipped.
    Canvas small(100, 60);
    // The front box starts at x = -200 + 15 = -185 and is 230 wide, so columns 0 to 44 show red.
    // The back box starts 245 further right, at 60, and fills the rest of the 100 columns with
    // blue.
    EXPECT_EQ(preview::ShowPreview(path, small.dc(), -200, -100), TRUE);
    EXPECT_EQ(CountWrongPixels(small, PixelOf(kRed), PixelOf(kBlue), -200, -100), 0);
    // Edges at the ends of the range place no box inside the canvas.
    Canvas far(100, 60);
    // Adding the box margins of 15 and 10 to this value goes past the range of int. The call must
    // still succeed, and no box may wrap round into view.
    EXPECT_EQ(preview::ShowPreview(path, far.dc(), 0x7FFFFFFF, 0x7FFFFFFF), TRUE);
    EXPECT_EQ(CountWrongPixels(far, std::nullopt, std::nullopt), 0);
}

TEST_F(PreviewTest, DamagedSidesSpoilOnlyThemselves) {
    struct Case {
        const char* what;
        SideSetup front;
        Bytes frontPicture;
    };
    // The first three variants change only the size stated in the job; the picture behind them
    // stays sound.
    SideSetup narrow = Side("front", 1);
    narrow.width = 0;
    SideSetup wide = Side("front", 1);
    wide.width = 20000;
    SideSetup flat = Side("front", 1);
    flat.height = -638;
    SideSetup gray = Side("front", 1);
    gray.printType = "gray";
    Bytes pastOffset = kRedPicture;
    // Bytes 10 to 13 of a bitmap file hold the offset of the pixels. One past the size puts the
    // start of the pixels outside the data.
    const std::uint32_t offset = std::uint32_t(pastOffset.size() + 1);
    std::memcpy(pastOffset.data() + 10, &offset, 4);
    Bytes depthZero = kRedPicture;
    // Bytes 28 and 29 are biBitCount: 14 bytes of file header plus 14 into the info header.
    depthZero[28] = 0;
    depthZero[29] = 0;
    // Each row spoils the front in one way. The 60-byte picture has its 54 header bytes but only 6
    // bytes after them. The 8 by 4 picture has 54 + 4 * 24 = 150 bytes, while a gray print wants
    // 256 * 4 = 1024 bytes of colour entries.
    const Case cases[] = {
        {"a 60-byte picture", Side("front", 1),
         Bytes(kRedPicture.begin(), kRedPicture.begin() + 60)},
        {"width 0", narrow, kRedPicture},
        {"width 20000", wide, kRedPicture},
        {"negative height", flat, kRedPicture},
        {"a reference beyond the table", Side("front", 7), kRedPicture},
        {"a reference to the job XML", Side("front", 0), kRedPicture},
        {"an empty picture", Side("front", 1), Bytes{}},
        {"pixels behind the end", Side("front", 1), pastOffset},
        {"a gray print of a picture too small for 256 entries", gray, SolidBmp(8, 4, 24, kRed)},
        {"depth 0", Side("front", 1), depthZero},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The back stays sound in each row, so a blue second box shows that the walk went on after
        // the damaged front.
        const std::u16string path =
            WriteJob(JobFile(JobXml({c.front, Side("back", 2)}), {c.frontPicture, kBluePicture}));
        Canvas canvas(560, 200);
        EXPECT_EQ(Show(path, canvas), TRUE);
        EXPECT_EQ(CountWrongPixels(canvas, std::nullopt, PixelOf(kBlue)), 0);
    }
    // The debug text is checked once after the loop, so it is enough that one of the rows produced
    // it.
    EXPECT_NE(DebugOutput().find("pvBits not set"), std::string::npos);
}

TEST_F(PreviewTest, AnImageSizeOfZeroDrawsTheEmptySection) {
    Bytes picture = kRedPicture;
    // Bytes 34 to 37 are biSizeImage. Zero is legal there for an uncompressed bitmap, but here it
    // means that no pixels are copied.
    std::memset(picture.data() + 34, 0, 4);
    Canvas canvas(560, 200);
    EXPECT_EQ(Show(WriteJob(JobFile(JobXml({Side("front", 1)}), {picture})), canvas), TRUE);
    // Black is not the same as unpainted: the zeroed section is still stretched into the box,
    // where a rejected side would leave the marker colour.
    EXPECT_EQ(CountWrongPixels(canvas, PixelOf(RGB(0, 0, 0)), std::nullopt), 0);
}

TEST_F(PreviewTest, APictureShorterThanTheGraphicLeavesTheRestZero) {
    // The copy stops at the payload's end; rows run bottom-up, so the picture's rows fill the
    // lower half of the box and the upper half shows the zeroed section.
    const Bytes half = SolidBmp(1012, 319, 24, kRed);
    Canvas canvas(560, 200);
    EXPECT_EQ(Show(WriteJob(JobFile(JobXml({Side("front", 1)}), {half})), canvas), TRUE);
    const int bx = kLeft + 15, by = kTop + 10;
    // Row 140 lies well inside the lower half and row 5 inside the upper, so smoothing at the
    // border cannot touch either sample. The third sample is just outside the box and must be
    // unpainted.
    EXPECT_EQ(canvas.At(bx + 100, by + 140), PixelOf(kRed));
    EXPECT_EQ(canvas.At(bx + 100, by + 5), PixelOf(RGB(0, 0, 0)));
    EXPECT_EQ(canvas.At(bx - 1, by + 5), kMarker);
}

TEST_F(PreviewTest, FilesThatDrawNothing) {
    const std::string xml = JobXml({Side("front", 1), Side("back", 2)});
    struct Case {
        const char* what;
        Bytes file;
        BOOL result;
    };
    // FALSE is expected where the job XML cannot be taken from the first chunk: wrong kind, cut
    // header, empty, or longer than the file. Once that text has been read the result is TRUE,
    // even if it does not parse or gives no side to draw.
    const Case cases[] = {
        {"first chunk BTMP", Join({Chunk("BTMP", kRedPicture), Chunk("BGJB", Text(xml))}), FALSE},
        {"short first header", Bytes{'T', 'R', 'S', '1', 'B', 'G'}, FALSE},
        {"empty job XML", Join({Chunk("BGJB", {}), Chunk("BTMP", kRedPicture)}), FALSE},
        {"job XML length 2^31 - 1", Join({Chunk("BGJB", Text(xml), 0x7FFFFFFF)}), FALSE},
        {"a job XML that does not parse", JobFile("<qvj_job", {kRedPicture}), TRUE},
        {"no number",
         JobFile("<qvj_job><card type=\"1\"><side name=\"front\"/></card></qvj_job>",
                 {kRedPicture}),
         TRUE},
        {"a NUL inside the job XML", JobFile(xml.substr(0, 40) + '\0' + xml.substr(40), {}), TRUE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Canvas canvas(560, 200);
        EXPECT_EQ(Show(WriteJob(c.file), canvas), c.result);
        EXPECT_EQ(CountWrongPixels(canvas, std::nullopt, std::nullopt), 0);
    }
    Canvas canvas(560, 200);
    // A file that cannot be opened gives FALSE as well.
    EXPECT_EQ(Show(corvix::ToWindowsPath(files_.path() / "missing.prn"), canvas), FALSE);
}

TEST_F(PreviewTest, DamagedFilesKeepWhatWasRead) {
    const std::string xml = JobXml({Side("front", 1), Side("back", 2)});
    struct Case {
        const char* what;
        Bytes file;
    };
    // The first row shows that the four letters in front of a chunk are not checked, the second
    // that the closing chunk may be missing. In the third, TMPL and CALT must not take a place in
    // the picture table, or reference 2 would no longer mean the blue picture. In the last, a bad
    // third length must not discard the two pictures already read.
    const Case cases[] = {
        {"any magic", Join({Chunk("BGJB", Text(xml), -1, "QQQQ"), Chunk("BTMP", kRedPicture),
                            Chunk("BTMP", kBluePicture), Chunk("ENJB", {})})},
        {"cut after two pictures",
         Join({Chunk("BGJB", Text(xml)), Chunk("BTMP", kRedPicture), Chunk("BTMP", kBluePicture)})},
        {"chunks it does not record",
         Join({Chunk("BGJB", Text(xml)), Chunk("TMPL", Text("template")),
               Chunk("BTMP", kRedPicture), Chunk("CALT", Text("table")),
               Chunk("BTMP", kBluePicture), Chunk("ENJB", {})})},
        {"a third picture past the end",
         Join({Chunk("BGJB", Text(xml)), Chunk("BTMP", kRedPicture), Chunk("BTMP", kBluePicture),
               Chunk("BTMP", kRedPicture, 0x7FFFFFF0)})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Canvas canvas(560, 200);
        EXPECT_EQ(Show(WriteJob(c.file), canvas), TRUE);
        EXPECT_EQ(CountWrongPixels(canvas, PixelOf(kRed), PixelOf(kBlue)), 0);
    }
}

TEST_F(PreviewTest, WithoutTheVersion3DocumentNothingIsDrawn) {
    const std::u16string path =
        WriteJob(JobFile(JobXml({Side("front", 1), Side("back", 2)}), {kRedPicture, kBluePicture}));
    // Creating the parser now fails although the job file is sound, so the job cannot be walked.
    corvix::com::SetClassAvailable(CLSID_DOMDocument30, false);
    Canvas canvas(560, 200);
    const BOOL shown = Show(path, canvas);
    // The switch acts beyond this test, so it is turned back on before the checks; tests that run
    // later need the parser.
    corvix::com::SetClassAvailable(CLSID_DOMDocument30, true);
    EXPECT_EQ(shown, TRUE);
    EXPECT_EQ(CountWrongPixels(canvas, std::nullopt, std::nullopt), 0);
}

TEST_F(PreviewTest, PortraitSidesTakeTheirOrientation) {
    SideSetup front = Side("front", 1);
    front.orientation = "portrait";
    // Width and height are swapped together with the orientation, and the picture is built to the
    // same 638 by 1012.
    front.width = 638;
    front.height = 1012;
    const Bytes portrait = SolidBmp(638, 1012, 24, kRed);
    Canvas canvas(560, 200);
    EXPECT_EQ(
        Show(WriteJob(JobFile(JobXml({front, Side("back", 2)}), {portrait, kBluePicture})), canvas),
        TRUE);
    const preview::SideFacts* facts = preview::CurrentSideFacts();
    EXPECT_EQ(facts[0].portrait, 1);
    // The job says "portrait" in lower case, but the stored text must have the capital, because
    // FillCardInfo compares with exactly "Portrait".
    EXPECT_EQ(facts[0].orientation, u"Portrait");
    EXPECT_EQ(facts[1].portrait, 0);
    EXPECT_EQ(facts[1].orientation, u"Landscape");
    // The source is 1012 wide and 638 high whatever the orientation, so the box starts with
    // the section's lower rows at its left; nothing lands outside the boxes.
    const int bx = kLeft + 15, by = kTop + 10;
    EXPECT_EQ(canvas.At(bx + 10, by + 75), PixelOf(kRed));
    for (int y = 0; y < canvas.height(); ++y) {
        for (int x = 0; x < canvas.width(); ++x) {
            // Each box is 230 by 150. The second starts 245 to the right of the first, which
            // leaves a gap of 15 columns that must stay unpainted as well.
            const bool inBox = y >= by && y < by + 150 &&
                               ((x >= bx && x < bx + 230) || (x >= bx + 245 && x < bx + 475));
            if (!inBox) {
                // ASSERT ends the test at the first stray pixel; EXPECT could print one failure
                // for each of 112000 pixels.
                ASSERT_EQ(canvas.At(x, y), kMarker) << x << "," << y;
            }
        }
    }
}

// A caller's surface that refuses the first drawing call.
class FlakySurface : public corvix::gdi::TargetSurface {
public:
    FlakySurface(int width, int height) : pixels(std::size_t(width) * height, kMarker) {
        // The view points into the vector's own storage, so pixels must not be resized and the
        // object must not be copied while the view is in use.
        view.bits = pixels.data();
        view.width = width;
        view.height = height;
        // The stride is in bytes, four for each 32-bit pixel.
        view.stride = width * 4;
    }
    corvix::gdi::PixelView Begin() override {
        // The first call hands out an empty view, which makes that drawing call fail; the calls
        // after it get the real pixels.
        return calls++ == 0 ? corvix::gdi::PixelView{} : view;
    }
    void End(const RECT&) override {}

    std::vector<std::uint32_t> pixels;
    corvix::gdi::PixelView view;
    int calls = 0;
};

TEST_F(PreviewTest, AFailedStretchSpoilsOnlyItsSide) {
    const std::u16string path =
        WriteJob(JobFile(JobXml({Side("front", 1), Side("back", 2)}), {kRedPicture, kBluePicture}));
    auto surface = std::make_shared<FlakySurface>(560, 200);
    HDC dc = corvix::gdi::CreateTargetDC(surface);
    ASSERT_NE(dc, nullptr);
    // Creating the DC may already have called Begin. Counting from zero here makes the first
    // drawing call of ShowPreview the one that is refused.
    surface->calls = 0;
    // The failure is reported on standard output, so that is captured around the one call under
    // test.
    testing::internal::CaptureStdout();
    const BOOL shown = preview::ShowPreview(path, dc, kLeft, kTop);
    const std::string out = testing::internal::GetCapturedStdout();
    DeleteDC(dc);
    EXPECT_EQ(shown, TRUE);
    // Comparing the whole output shows that exactly one error line was written, so the second side
    // reported none.
    EXPECT_EQ(out, "Error:" + std::to_string(ERROR_INVALID_HANDLE) + "\n");
    const int bx = kLeft + 15, by = kTop + 10;
    EXPECT_EQ(surface->pixels[std::size_t(by + 5) * 560 + bx + 5], kMarker);
    // The buffer is indexed as row * 560 + column. Column bx + 250 is 5 pixels into the back box,
    // which starts at bx + 245.
    EXPECT_EQ(surface->pixels[std::size_t(by + 5) * 560 + bx + 250], PixelOf(kBlue));
}

TEST(PreviewBitmapInfo, TheBlockFromGraphicFileAndPrintType) {
    struct Case {
        const char* what;
        int width, height;
        bool landscape;
        int printType;
        int fileBits;
        LONG wantWidth, wantHeight;
        DWORD wantSize;
        int copiedEntries;
    };
    // Rows are padded to 4 bytes: 1012 pixels of 24 bits take 3036, 638 take 1914 and become 1916,
    // 1012 pixels of 1 bit take 127 and become 128, and 33 take 5 and become 8. Mono prints and
    // 1-bit files use the 1-bit row, the other rows here the 24-bit one, even "color with 8 bits".
    // Landscape puts the longer edge in the width, whichever way round the graphic gives it.
    const Case cases[] = {
        {"landscape", 1012, 638, true, 0, 24, 1012, 638, 3036 * 638, 2},
        {"landscape from a tall graphic", 638, 1012, true, 0, 24, 1012, 638, 3036 * 638, 2},
        {"portrait", 1012, 638, false, 0, 24, 638, 1012, 1916 * 1012, 2},
        {"gray with 24 bits", 1012, 638, true, 4, 24, 1012, 638, 3036 * 638, 256},
        {"graydye with 24 bits", 1012, 638, true, 5, 24, 1012, 638, 3036 * 638, 256},
        {"mono with 8 bits", 1012, 638, true, 1, 8, 1012, 638, 128 * 638, 256},
        {"color with 8 bits", 1012, 638, true, 0, 8, 1012, 638, 3036 * 638, 256},
        {"color with 1 bit", 1012, 638, true, 0, 1, 1012, 638, 128 * 638, 2},
        {"gray with 1 bit", 1012, 638, true, 4, 1, 1012, 638, 128 * 638, 2},
        {"odd width, 1-bit stride", 33, 10, true, 1, 24, 33, 10, 8 * 10, 2},
        {"largest", 16384, 16384, true, 0, 24, 16384, 16384, 49152u * 16384u, 2},
    };
    BYTE table[1024];
    for (int i = 0; i < 1024; ++i) {
        // Neighbouring bytes differ, so swapped colour channels or a table read one byte off would
        // be noticed.
        table[i] = BYTE(i * 7 + 1);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BITMAPINFOHEADER file{};
        file.biSize = 40;
        file.biPlanes = 1;
        file.biBitCount = WORD(c.fileBits);
        file.biXPelsPerMeter = 3780;
        file.biYPelsPerMeter = 2835;
        // The colour count and the compression are set to values that must not reach the result,
        // where both are expected as 0. The two resolutions, in contrast, must pass through
        // unchanged.
        file.biClrUsed = 99;
        file.biCompression = 3;
        const preview::PreviewBitmapInfo b = preview::BuildPreviewBitmapInfo(
            c.width, c.height, c.landscape, c.printType, file, table);
        EXPECT_EQ(b.header.biSize, 40u);
        EXPECT_EQ(b.header.biWidth, c.wantWidth);
        EXPECT_EQ(b.header.biHeight, c.wantHeight);
        EXPECT_EQ(b.header.biPlanes, 1);
        // The depth is the file's own, even where the image size is counted with another row
        // length, as for mono with 8 bits.
        EXPECT_EQ(b.header.biBitCount, c.fileBits);
        EXPECT_EQ(b.header.biCompression, BI_RGB);
        EXPECT_EQ(b.header.biSizeImage, c.wantSize);
        EXPECT_EQ(b.header.biXPelsPerMeter, 3780);
        EXPECT_EQ(b.header.biYPelsPerMeter, 2835);
        EXPECT_EQ(b.header.biClrUsed, 0u);
        EXPECT_EQ(b.header.biClrImportant, 0u);
        int wrongEntries = 0;
        for (int i = 0; i < 256; ++i) {
            const RGBQUAD& q = b.colors[i];
            if (i < c.copiedEntries) {
                // The fourth byte of an entry is copied only with the full table of 256; with two
                // entries it must be 0.
                const BYTE reserved = c.copiedEntries == 256 ? table[i * 4 + 3] : 0;
                // Mismatches are counted and checked once after the loop, so a bad table gives one
                // failure instead of up to 256.
                wrongEntries += q.rgbBlue != table[i * 4] || q.rgbGreen != table[i * 4 + 1] ||
                                q.rgbRed != table[i * 4 + 2] || q.rgbReserved != reserved;
            } else {
                // Entries behind the copied ones must be zero, so nothing left over in memory can
                // show up as a colour.
                wrongEntries += (q.rgbBlue | q.rgbGreen | q.rgbRed | q.rgbReserved) != 0;
            }
        }
        EXPECT_EQ(wrongEntries, 0);
        // The byte count must match the entries checked above: 2 * 4 = 8 or 256 * 4 = 1024.
        EXPECT_EQ(preview::ColourTableBytes(c.printType, c.fileBits),
                  std::size_t(c.copiedEntries) * 4);
    }
    // Zero planes and depth in the file stay zero.
    const BITMAPINFOHEADER empty{};
    const preview::PreviewBitmapInfo b =
        preview::BuildPreviewBitmapInfo(8, 4, true, 0, empty, table);
    // The plane count comes from the file and is not forced to 1, which the cases above cannot
    // show because their files already say 1.
    EXPECT_EQ(b.header.biPlanes, 0);
    EXPECT_EQ(b.header.biBitCount, 0);
}

}  // namespace
