// The device page's animation decoder on GIFs made with giflib's encoder: the canvas after
// each frame for the disposal methods, transparency, interlace and a local palette; delays,
// loop counts and files cut short.
#include "driverui/gifanim.h"

#include <gif_lib.h>
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

namespace {

using corvix::driverui::GifAnimation;

// The default screen is kept to eight pixels so that a whole canvas reads as a short string such
// as "rrrr/rrrr".
constexpr int W = 4, H = 2;
// Palette: 0 black, 1 red, 2 green, 3 blue.
const GifColorType kColours[4] = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
// Grey is not in the palette, so a pixel still showing it was never drawn. Its three channels are
// equal, which makes the channel order irrelevant.
constexpr COLORREF kFill = 0x00808080;  // grey

// Describes one image for MakeGif. pixels must hold width * height indexes below 4; delay is in
// hundredths of a second, disposal is the GIF disposal code, and a negative transparent means no
// transparent colour.
struct Frame {
    int left = 0, top = 0, width = W, height = H;
    std::vector<GifPixelType> pixels;  // rows in display order
    int delay = 10;
    int disposal = 1;
    int transparent = -1;
    bool interlace = false;
    bool localWhite = false;  // a local palette whose entry 1 is white
};

// The output callback for giflib: UserData is the string given to EGifOpen. The return value is
// the number of bytes written, and anything other than n would be taken as a write error.
int Write(GifFileType* gif, const GifByteType* data, int n) {
    auto* out = static_cast<std::string*>(gif->UserData);
    out->append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(n));
    return n;
}

// Encodes the frames into a GIF held in memory. The order of calls is the order in the file:
// screen descriptor, optional loop block, then a graphics control extension ahead of every image
// it applies to. A negative loop leaves the loop block out.
std::string MakeGif(const std::vector<Frame>& frames, int loop = -1, int sw = W, int sh = H) {
    std::string out;
    int error = 0;
    GifFileType* gif = EGifOpen(&out, &Write, &error);
    EXPECT_NE(gif, nullptr);
    // giflib wants a power of two as the colour count, hence four entries.
    ColorMapObject* map = GifMakeMapObject(4, kColours);
    // Selects GIF89a, the version that defines the extension blocks written below.
    EGifSetGifVersion(gif, true);
    // The 0 is the background index, black, which is why a frame cleared by disposal 2 shows as k.
    EGifPutScreenDesc(gif, sw, sh, 2, 0, map);
    if (loop >= 0) {
        // The sub-block is a 1 followed by the loop count, low byte first: a count of 3 gives 1,
        // 3, 0.
        const unsigned char block[3] = {1, static_cast<unsigned char>(loop & 0xFF),
                                        static_cast<unsigned char>(loop >> 8)};
        EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE);
        EGifPutExtensionBlock(gif, 11, "NETSCAPE2.0");
        EGifPutExtensionBlock(gif, 3, block);
        EGifPutExtensionTrailer(gif);
    }
    for (const Frame& f : frames) {
        // The first byte packs the disposal code from bit 2 up and the transparency flag in bit 0:
        // disposal 1 with a transparent colour gives 5. The delay follows low byte first, then the
        // transparent index.
        const unsigned char gce[4] = {
            static_cast<unsigned char>((f.disposal << 2) | (f.transparent >= 0 ? 1 : 0)),
            static_cast<unsigned char>(f.delay & 0xFF), static_cast<unsigned char>(f.delay >> 8),
            static_cast<unsigned char>(f.transparent >= 0 ? f.transparent : 0)};
        EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, gce);
        ColorMapObject* local = nullptr;
        if (f.localWhite) {
            GifColorType c[4] = {{0, 0, 0}, {255, 255, 255}, {0, 0, 0}, {0, 0, 0}};
            // giflib copies the map when the image descriptor is written, so this one stays ours
            // and is freed after the rows.
            local = GifMakeMapObject(4, c);
        }
        EGifPutImageDesc(gif, f.left, f.top, f.width, f.height, f.interlace, local);
        std::vector<int> order;
        if (f.interlace) {
            // The four GIF interlace passes. giflib writes lines in the order it is given them, so
            // the reordering happens here: eight rows go out as 0, 4, 2, 6, 1, 3, 5, 7.
            const int starts[4] = {0, 4, 2, 1}, steps[4] = {8, 8, 4, 2};
            for (int p = 0; p < 4; ++p)
                for (int y = starts[p]; y < f.height; y += steps[p])
                    order.push_back(y);
        } else {
            for (int y = 0; y < f.height; ++y)
                order.push_back(y);
        }
        for (int y : order) {
            // The row is copied because EGifPutLine takes a non-const pointer, while the frame is
            // const.
            std::vector<GifPixelType> row(f.pixels.begin() + y * f.width,
                                          f.pixels.begin() + (y + 1) * f.width);
            EGifPutLine(gif, row.data(), f.width);
        }
        if (local)
            GifFreeMapObject(local);
    }
    GifFreeMapObject(map);
    // Writes the trailer byte and frees the encoder. It has to come before the return, because the
    // callback appends to out.
    EGifCloseFile(gif, &error);
    return out;
}

// The shown canvas as one palette-ish letter per pixel: k r g b, w white, . the fill colour.
std::string Picture(const GifAnimation& a) {
    const std::vector<BYTE> c = a.ShownCanvas();
    std::string s;
    for (int y = 0; y < a.Height(); ++y) {
        for (int x = 0; x < a.Width(); ++x) {
            // Rows are found through Stride, since a row may be padded beyond three bytes per
            // pixel.
            const BYTE* p = c.data() + y * a.Stride() + 3 * x;  // B, G, R
            const std::array<BYTE, 3> bgr{p[0], p[1], p[2]};
            // A colour outside the known set stays as '?', so a mismatch shows where the odd pixel
            // is.
            char ch = '?';
            if (bgr == std::array<BYTE, 3>{0, 0, 0})
                ch = 'k';
            else if (bgr == std::array<BYTE, 3>{0, 0, 255})
                ch = 'r';
            else if (bgr == std::array<BYTE, 3>{0, 255, 0})
                ch = 'g';
            else if (bgr == std::array<BYTE, 3>{255, 0, 0})
                ch = 'b';
            else if (bgr == std::array<BYTE, 3>{255, 255, 255})
                ch = 'w';
            else if (bgr == std::array<BYTE, 3>{0x80, 0x80, 0x80})
                ch = '.';
            s += ch;
        }
        if (y + 1 < a.Height())
            s += '/';
    }
    return s;
}

Frame Full(GifPixelType index, int disposal = 1) {
    Frame f;
    f.pixels.assign(W * H, index);
    f.disposal = disposal;
    return f;
}

// The image is a single pixel at (x, y), so its disposal affects that pixel alone and the rest of
// the canvas shows what earlier frames left.
Frame Dot(int x, int y, GifPixelType index, int disposal = 1) {
    Frame f;
    f.left = x;
    f.top = y;
    f.width = 1;
    f.height = 1;
    f.pixels = {index};
    f.disposal = disposal;
    return f;
}

// A frame's disposal takes effect when the next one is drawn. In the disposal 3 case the green dot
// is visible in its own picture, and the red beneath it is back in the next one, beside the blue
// dot.
TEST(GifAnimation, CanvasAfterEachFrame) {
    struct Case {
        const char* name;
        std::vector<Frame> frames;
        std::vector<std::string> pictures;
    };
    // Seven pixels carry the transparent index 2 and only pixel 7, at x 3 and y 1, is blue. Over a
    // red canvas that gives "rrrr/rrrb".
    Frame transparentFrame = Full(2);
    transparentFrame.pixels[7] = 3;
    transparentFrame.transparent = 2;
    Frame interlaced;
    interlaced.width = 1;
    interlaced.height = 8;
    interlaced.interlace = true;
    interlaced.pixels = {0, 1, 2, 3, 0, 1, 2, 3};
    Frame local = Full(1);
    local.localWhite = true;
    const Case cases[] = {
        {"disposal 2 clears to the background",
         {Full(1, 2), Dot(0, 0, 3)},
         {"rrrr/rrrr", "bkkk/kkkk"}},
        {"disposal 3 restores what was before",
         {Full(1), Dot(0, 0, 2, 3), Dot(1, 0, 3)},
         {"rrrr/rrrr", "grrr/rrrr", "rbrr/rrrr"}},
        {"transparent pixels keep the canvas",
         {Full(1), transparentFrame},
         {"rrrr/rrrr", "rrrr/rrrb"}},
        {"a local palette", {local}, {"wwww/wwww"}},
        {"an image partly outside the screen", {Full(2), Dot(3, 1, 3)}, {"gggg/gggg", "gggg/gggb"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string bytes = MakeGif(c.frames);
        GifAnimation a;
        ASSERT_EQ(a.Open(kFill, reinterpret_cast<const BYTE*>(bytes.data()), bytes.size()), 0);
        // Before the first NextFrame the canvas holds just the fill colour.
        EXPECT_EQ(Picture(a), "..../....");
        for (const std::string& want : c.pictures) {
            // NextFrame returns the delay in milliseconds: the default 10 hundredths become 100.
            EXPECT_EQ(a.NextFrame(), 100);
            EXPECT_EQ(Picture(a), want);
        }
        // 0 marks the end of the frames, so it must not be read as a delay.
        EXPECT_EQ(a.NextFrame(), 0);
    }

    // Interlaced rows land where they belong.
    const std::string bytes = MakeGif({interlaced}, -1, 1, 8);
    GifAnimation a;
    ASSERT_EQ(a.Open(kFill, reinterpret_cast<const BYTE*>(bytes.data()), bytes.size()), 0);
    EXPECT_EQ(a.NextFrame(), 100);
    EXPECT_EQ(Picture(a), "k/r/g/b/k/r/g/b");
}

TEST(GifAnimation, DelaysAndLoopCounts) {
    // With no delay of its own, this frame is drawn together with the next in one NextFrame call,
    // which returns the second frame's 5 hundredths as 50. Both still count in FrameCount.
    Frame quick = Full(1);
    quick.delay = 0;
    Frame slow = Dot(0, 0, 3);
    slow.delay = 5;
    const std::string bytes = MakeGif({quick, slow}, 0);
    GifAnimation a;
    ASSERT_EQ(a.Open(kFill, reinterpret_cast<const BYTE*>(bytes.data()), bytes.size()), 0);
    // The frame without a delay is not shown on its own.
    EXPECT_EQ(a.NextFrame(), 50);
    EXPECT_EQ(a.FrameCount(), 2);
    EXPECT_EQ(Picture(a), "brrr/rrrr");
    // A loop count of 0, less one, wraps as 16 bits.
    EXPECT_EQ(a.LoopCount(), 0xFFFF);
    EXPECT_EQ(a.NextFrame(), 0);

    // The same object is opened again, so the values of the previous file must not linger. A
    // stored count of 3 reads as 2, and a file without a loop block reads as 0.
    const std::string twice = MakeGif({Full(1)}, 3);
    ASSERT_EQ(a.Open(kFill, reinterpret_cast<const BYTE*>(twice.data()), twice.size()), 0);
    // The loop block stands before the first image, so it has been read once this frame is
    // decoded.
    a.NextFrame();
    EXPECT_EQ(a.LoopCount(), 2);
    const std::string none = MakeGif({Full(1)});
    ASSERT_EQ(a.Open(kFill, reinterpret_cast<const BYTE*>(none.data()), none.size()), 0);
    a.NextFrame();
    EXPECT_EQ(a.LoopCount(), 0);
}

TEST(GifAnimation, FilesCutShortOrNotGifs) {
    const std::string full = MakeGif({Full(1)}, 0);
    const std::size_t netscape = full.find("NETSCAPE2.0");
    // These two bytes open a graphics control extension. The search starts behind the loop block's
    // name so that nothing earlier can match.
    const std::size_t gce = full.find("\x21\xF9", netscape);
    ASSERT_NE(netscape, std::string::npos);
    ASSERT_NE(gce, std::string::npos);
    // The control extension is 8 bytes long: two to open it, a length, four of data and a
    // terminator. Skipping it keeps a data byte equal to 0x2C from passing for the image
    // separator.
    const std::size_t image = full.find('\x2C', gce + 8);
    // keep is the number of bytes left. The first cut ends right after the extension's opening
    // byte, the second one byte into the 3-byte loop data, the third after the 10-byte image
    // descriptor and two bytes of image data. Each has its own error code.
    struct Case {
        const char* name;
        std::size_t keep;
        int want;
    } cases[] = {
        {"inside an extension's first block", gce + 1, -2},
        {"inside the loop block", netscape + 11 + 2, -3},
        {"inside the image rows", image + 10 + 2, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string cut = full.substr(0, c.keep);
        GifAnimation a;
        // Opening still succeeds, because the header and screen descriptor are intact; the damage
        // is reported by NextFrame.
        ASSERT_EQ(a.Open(kFill, reinterpret_cast<const BYTE*>(cut.data()), cut.size()), 0);
        EXPECT_EQ(a.NextFrame(), c.want);
    }
    GifAnimation a;
    const std::string text = "not a picture at all";
    // Without a GIF signature Open itself fails, and NextFrame on the unopened animation reports
    // the end instead of an error.
    EXPECT_EQ(a.Open(kFill, reinterpret_cast<const BYTE*>(text.data()), text.size()), -1);
    EXPECT_EQ(a.NextFrame(), 0);
}

}  // namespace
