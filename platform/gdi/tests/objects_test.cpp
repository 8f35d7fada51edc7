// Handles, selection, device contexts over the screen, caller buffers and windows.
#include <gtest/gtest.h>

#include <thread>

#include "canvas.h"
#include "gdi/gdi.h"

namespace {

// A handle of each kind that names nothing: made up, deleted, or of another type.
std::vector<std::pair<const char*, HDC>> BadDCs() {
    // Deleting the DC at once leaves a handle value that did name a DC but no longer does.
    HDC deleted = CreateCompatibleDC(nullptr);
    DeleteDC(deleted);
    HPEN pen = static_cast<HPEN>(GetStockObject(BLACK_PEN));
    return {{"made up", reinterpret_cast<HDC>(std::uintptr_t(0x00734512))},
            {"deleted", deleted},
            {"a pen", reinterpret_cast<HDC>(pen)},
            {"null", nullptr}};
}

}  // namespace

// Runs the table of calls against the bad handles. GDI calls signal failure in different ways
// (FALSE, 0, null, CLR_INVALID, ERROR), so each entry turns its own into true and one check serves
// the whole table.
TEST(Handles, EveryCallRefusesABadDC) {
    RECT r{0, 0, 4, 4};
    POINT pt;
    SIZE size;
    TEXTMETRICW tm;
    BITMAPINFO bmi{};
    bmi.bmiHeader = BITMAPINFOHEADER{40, 1, 1, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    std::uint32_t pixel = 0;
    // A working canvas is the other side of the calls that take two DCs or a bitmap, so that the
    // bad handle is the reason they fail.
    gdi_test::Canvas good(4, 4, 24);
    const struct {
        const char* name;
        std::function<bool(HDC)> call;  // true when the call failed
    } calls[] = {
        {"MoveToEx", [&](HDC h) { return !MoveToEx(h, 0, 0, &pt); }},
        {"LineTo", [&](HDC h) { return !LineTo(h, 1, 1); }},
        {"Rectangle", [&](HDC h) { return !Rectangle(h, 0, 0, 2, 2); }},
        {"RoundRect", [&](HDC h) { return !RoundRect(h, 0, 0, 2, 2, 1, 1); }},
        {"FillRect",
         [&](HDC h) { return !FillRect(h, &r, static_cast<HBRUSH>(GetStockObject(0))); }},
        {"PatBlt", [&](HDC h) { return !PatBlt(h, 0, 0, 1, 1, PATCOPY); }},
        {"BitBlt to", [&](HDC h) { return !BitBlt(h, 0, 0, 1, 1, good.dc, 0, 0, SRCCOPY); }},
        {"BitBlt from", [&](HDC h) { return !BitBlt(good.dc, 0, 0, 1, 1, h, 0, 0, SRCCOPY); }},
        {"StretchBlt",
         [&](HDC h) { return !StretchBlt(h, 0, 0, 2, 2, good.dc, 0, 0, 1, 1, SRCCOPY); }},
        {"StretchDIBits",
         [&](HDC h) {
             // The result is a count of scan lines, so 0 is the failure here.
             return StretchDIBits(h, 0, 0, 1, 1, 0, 0, 1, 1, &pixel, &bmi, DIB_RGB_COLORS,
                                  SRCCOPY) == 0;
         }},
        {"SetDIBitsToDevice",
         [&](HDC h) {
             return SetDIBitsToDevice(h, 0, 0, 1, 1, 0, 0, 0, 1, &pixel, &bmi, DIB_RGB_COLORS) == 0;
         }},
        {"GetDIBits",
         [&](HDC h) { return GetDIBits(h, good.bmp, 0, 1, &pixel, &bmi, DIB_RGB_COLORS) == 0; }},
        {"TextOutW", [&](HDC h) { return !TextOutW(h, 0, 0, u"a", 1); }},
        {"ExtTextOutW", [&](HDC h) { return !ExtTextOutW(h, 0, 0, 0, nullptr, u"a", 1, nullptr); }},
        {"DrawTextW", [&](HDC h) { return DrawTextW(h, u"a", 1, &r, 0) == 0; }},
        {"GetTextExtentPoint32W", [&](HDC h) { return !GetTextExtentPoint32W(h, u"a", 1, &size); }},
        {"GetTextMetricsW", [&](HDC h) { return !GetTextMetricsW(h, &tm); }},
        {"SelectObject",
         [&](HDC h) { return SelectObject(h, GetStockObject(BLACK_PEN)) == nullptr; }},
        {"SetTextColor", [&](HDC h) { return SetTextColor(h, 0) == CLR_INVALID; }},
        {"SetBkColor", [&](HDC h) { return SetBkColor(h, 0) == CLR_INVALID; }},
        {"SetBkMode", [&](HDC h) { return SetBkMode(h, OPAQUE) == 0; }},
        {"SetROP2", [&](HDC h) { return SetROP2(h, R2_XORPEN) == 0; }},
        {"SetStretchBltMode", [&](HDC h) { return SetStretchBltMode(h, HALFTONE) == 0; }},
        {"GetDeviceCaps", [&](HDC h) { return GetDeviceCaps(h, LOGPIXELSY) == 0; }},
        {"IntersectClipRect", [&](HDC h) { return IntersectClipRect(h, 0, 0, 1, 1) == ERROR; }},
        {"CreateCompatibleBitmap",
         [&](HDC h) { return CreateCompatibleBitmap(h, 2, 2) == nullptr; }},
        {"CreateCompatibleDC",
         [&](HDC h) { return h == nullptr || CreateCompatibleDC(h) == nullptr; }},
        {"DeleteDC", [&](HDC h) { return !DeleteDC(h); }},
    };
    // Null is tried as well. CreateCompatibleDC accepts null as a request for a screen DC, so its
    // entry answers true for null without making the call.
    for (const auto& [what, bad] : BadDCs()) {
        for (const auto& c : calls) {
            // Cleared first, so an error left by the previous call cannot pass for this one's.
            SetLastError(0);
            EXPECT_TRUE(c.call(bad)) << c.name << " with " << what;
            // For null just the failure is required, not a particular error code.
            if (bad) {
                EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE) << c.name << " with " << what;
            }
        }
    }
    // Bad objects.
    HPEN gone = CreatePen(PS_SOLID, 1, 0);
    DeleteObject(gone);
    // One value that named a pen until it was deleted, and one that is made up.
    for (HGDIOBJ bad : {static_cast<HGDIOBJ>(gone), reinterpret_cast<HGDIOBJ>(0x123456)}) {
        SetLastError(0);
        EXPECT_EQ(SelectObject(good.dc, bad), nullptr);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
        EXPECT_FALSE(DeleteObject(bad));
        // With no buffer GetObjectW returns the size it needs, so 0 here means the handle was not
        // recognised.
        EXPECT_EQ(GetObjectW(bad, 0, nullptr), 0);
        EXPECT_EQ(GetObjectType(bad), 0u);
        EXPECT_EQ(FillRect(good.dc, &r, static_cast<HBRUSH>(bad)), 0);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
        EXPECT_EQ(GetDIBits(good.dc, static_cast<HBITMAP>(bad), 0, 1, &pixel, &bmi, DIB_RGB_COLORS),
                  0);
    }
}

// Checks that selection protects a pen and a bitmap from DeleteObject, and that putting the old
// objects back lifts the protection.
TEST(Handles, SelectedObjectsCannotBeDeleted) {
    HDC dc = CreateCompatibleDC(nullptr);
    HPEN pen = CreatePen(PS_DOT, 1, RGB(1, 2, 3));
    HBITMAP bm = CreateCompatibleBitmap(dc, 8, 8);
    HGDIOBJ oldPen = SelectObject(dc, pen);
    HGDIOBJ oldBm = SelectObject(dc, bm);
    // A new DC starts with the stock black pen, which SelectObject hands back as the previous
    // object.
    EXPECT_EQ(oldPen, GetStockObject(BLACK_PEN));
    EXPECT_FALSE(DeleteObject(pen));
    EXPECT_FALSE(DeleteObject(bm));
    // A bitmap is in one DC at a time.
    HDC other = CreateCompatibleDC(nullptr);
    EXPECT_EQ(SelectObject(other, bm), nullptr);
    // Getting pen and bm back here also shows that the refused deletes left them selected. From
    // now on they can be deleted.
    EXPECT_EQ(SelectObject(dc, oldPen), pen);
    EXPECT_EQ(SelectObject(dc, oldBm), bm);
    EXPECT_TRUE(DeleteObject(pen));
    EXPECT_TRUE(DeleteObject(bm));
    EXPECT_TRUE(DeleteObject(GetStockObject(WHITE_BRUSH)));  // stock objects stay
    // The delete above reported success, yet the handle still names a brush.
    EXPECT_EQ(GetObjectType(GetStockObject(WHITE_BRUSH)), OBJ_BRUSH);
    EXPECT_EQ(GetObjectType(dc), OBJ_MEMDC);
    DeleteDC(other);
    DeleteDC(dc);
}

// Four threads create, read and delete 2000 brushes each at the same time, which would show a
// handle given out twice or an entry overwritten by another thread.
TEST(Handles, OneTableForManyThreads) {
    std::vector<std::thread> threads;
    // The threads just count; the check is made on the test's own thread after they are joined.
    std::atomic<int> failures{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                HBRUSH b = CreateSolidBrush(COLORREF(i));
                LOGBRUSH lb;
                // The order matters: the brush must read back with its own colour, the first
                // delete must work and the second must fail. The second would succeed if the freed
                // value already named a brush another thread had just made.
                if (GetObjectW(b, sizeof lb, &lb) != sizeof lb || lb.lbColor != COLORREF(i) ||
                    !DeleteObject(b) || DeleteObject(b)) {
                    ++failures;
                }
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(failures.load(), 0);
}

// A bitmap follows the DC it is made compatible with. A new memory DC holds a 1x1 one-bit bitmap,
// so the result is monochrome, while the screen DC gives 32 bits a pixel.
TEST(DeviceContexts, MemoryDCsStartMonochrome) {
    HDC dc = CreateCompatibleDC(nullptr);
    BITMAP bm;
    ASSERT_EQ(GetObjectW(GetCurrentObject(dc, OBJ_BITMAP), sizeof bm, &bm), int(sizeof bm));
    EXPECT_EQ(bm.bmWidth, 1);
    EXPECT_EQ(bm.bmHeight, 1);
    EXPECT_EQ(bm.bmBitsPixel, 1);
    HBITMAP mono = CreateCompatibleBitmap(dc, 20, 3);
    ASSERT_EQ(GetObjectW(mono, sizeof bm, &bm), int(sizeof bm));
    EXPECT_EQ(bm.bmBitsPixel, 1);
    // 20 pixels at one bit take 3 bytes, padded to 4.
    EXPECT_EQ(bm.bmWidthBytes, 4);
    // This is not a DIB section, so its memory is not exposed.
    EXPECT_EQ(bm.bmBits, nullptr);
    EXPECT_EQ(GetObjectW(mono, 0, nullptr), int(sizeof(BITMAP)));
    DeleteObject(mono);
    HDC screen = GetDC(nullptr);
    HBITMAP colour = CreateCompatibleBitmap(screen, 20, 3);
    ASSERT_EQ(GetObjectW(colour, sizeof bm, &bm), int(sizeof bm));
    EXPECT_EQ(bm.bmBitsPixel, 32);
    // Both DCs describe the screen and its defaults: the memory DC reports 32 bits and 1920 pixels
    // although its own bitmap is 1x1 with one bit.
    for (HDC h : {dc, screen}) {
        EXPECT_EQ(GetDeviceCaps(h, LOGPIXELSX), 96);
        EXPECT_EQ(GetDeviceCaps(h, LOGPIXELSY), 96);
        EXPECT_EQ(GetDeviceCaps(h, BITSPIXEL), 32);
        EXPECT_EQ(GetDeviceCaps(h, HORZRES), 1920);
        EXPECT_EQ(GetDeviceCaps(h, VERTRES), 1080);
        EXPECT_EQ(GetTextColor(h), 0u);
        EXPECT_EQ(GetBkColor(h), RGB(255, 255, 255));
        EXPECT_EQ(GetBkMode(h), OPAQUE);
        EXPECT_EQ(GetROP2(h), R2_COPYPEN);
    }
    EXPECT_EQ(ReleaseDC(nullptr, screen), 1);
    EXPECT_EQ(ReleaseDC(nullptr, dc), 0);  // not a window's DC
    DeleteObject(colour);
    DeleteDC(dc);
}

// Two kinds of DC draw into memory the test owns: one made directly over a pixel buffer, and one
// that gets its pixels through the window resolver.
TEST(DeviceContexts, BuffersAndWindowsTakeTheDrawing) {
    std::vector<std::uint32_t> pixels(16 * 8, 0);
    // The last value is the row length in bytes, 16 pixels of 4 bytes.
    HDC dc = corvix::gdi::CreateBufferDC({pixels.data(), 16, 8, 16 * 4});
    ASSERT_NE(dc, nullptr);
    EXPECT_EQ(GetDeviceCaps(dc, HORZRES), 16);
    EXPECT_EQ(GetDeviceCaps(dc, LOGPIXELSY), 96);
    // Right and bottom are exclusive, so the fill covers x 2 to 4 and y 1 to 2. The checks take
    // two corners inside, then the pixel below and the one to the right.
    RECT r{2, 1, 5, 3};
    HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
    FillRect(dc, &r, red);
    // The buffer began as zeros, so the top byte of 0xFF was written by the fill too.
    EXPECT_EQ(pixels[1 * 16 + 2], 0xFFFF0000u);  // B, G, R, X bytes
    EXPECT_EQ(pixels[2 * 16 + 4], 0xFFFF0000u);
    EXPECT_EQ(pixels[3 * 16 + 2], 0u);
    EXPECT_EQ(pixels[1 * 16 + 5], 0u);
    DeleteDC(dc);
    EXPECT_EQ(corvix::gdi::CreateBufferDC({nullptr, 16, 8, 64}), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

    // Windows: none resolved until the window layer registers its resolver.
    HWND hwnd = reinterpret_cast<HWND>(std::uintptr_t(0x5000));
    SetLastError(0);
    EXPECT_EQ(GetDC(hwnd), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);

    // A 10x10 window in memory. begun goes up in Begin and down in End, so it is 0 when no drawing
    // is open; calls counts how often the pixels were asked for.
    struct Window : corvix::gdi::TargetSurface {
        std::vector<std::uint32_t> px = std::vector<std::uint32_t>(10 * 10, 0);
        std::vector<RECT> touched;
        int begun = 0, calls = 0;
        corvix::gdi::PixelView Begin() override {
            ++begun;
            ++calls;
            return {px.data(), 10, 10, 40};
        }
        void End(const RECT& t) override {
            --begun;
            // End can be told of an empty rectangle, which is not recorded as drawing.
            if (t.right > t.left) {
                touched.push_back(t);
            }
        }
    };
    auto window = std::make_shared<Window>();
    // The resolver holds references to locals of this test, so it has to be removed before they go
    // out of scope.
    corvix::gdi::SetWindowResolver(
        [&](HWND h, bool) -> std::shared_ptr<corvix::gdi::TargetSurface> {
            return h == hwnd ? window : nullptr;
        });
    HDC wdc = GetWindowDC(hwnd);
    ASSERT_NE(wdc, nullptr);
    EXPECT_EQ(window->calls, 0);  // pixels are taken only to draw
    // A window DC reports the screen's width, where the buffer DC above reported its buffer's 16.
    EXPECT_EQ(GetDeviceCaps(wdc, HORZRES), 1920);
    EXPECT_EQ(GetDC(reinterpret_cast<HWND>(std::uintptr_t(0x6000))), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
    // XOR makes the drawing reversible: white over 0 gives white, and white over white gives 0
    // again, which the second Rectangle relies on.
    SetROP2(wdc, R2_XORPEN);
    SelectObject(wdc, GetStockObject(NULL_BRUSH));
    HPEN white = static_cast<HPEN>(GetStockObject(WHITE_PEN));
    SelectObject(wdc, white);
    Rectangle(wdc, 1, 1, 6, 6);
    // Each Begin was matched by an End.
    EXPECT_EQ(window->begun, 0);
    ASSERT_FALSE(window->touched.empty());
    // The reported area must cover the outline but may be larger, so the bounds are not compared
    // for equality.
    EXPECT_LE(window->touched.back().left, 1);
    EXPECT_GE(window->touched.back().right, 6);
    // The mask drops the top byte, which holds no colour.
    EXPECT_EQ(window->px[1 * 10 + 1] & 0xFFFFFF, 0xFFFFFFu);
    Rectangle(wdc, 1, 1, 6, 6);
    EXPECT_EQ(window->px[1 * 10 + 1] & 0xFFFFFF, 0u);
    EXPECT_EQ(ReleaseDC(hwnd, wdc), 1);
    corvix::gdi::SetWindowResolver(nullptr);
    DeleteObject(red);
}
