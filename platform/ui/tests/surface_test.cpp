#include <gtest/gtest.h>
#include <unistd.h>

#include <QImage>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "ui/surface.h"
#include "ui_test.h"

namespace {

HMODULE Module() {
    static HMODULE m = LoadTestModule(UI_TEST_MODULE);
    return m;
}

}  // namespace

namespace {

void Fill(HWND hwnd, int x0, int y0, int x1, int y1, std::uint32_t bgra) {
    corvix::ui::Surface s;
    ASSERT_TRUE(corvix::ui::LockSurface(hwnd, &s));
    for (int y = y0; y < y1 && y < s.height; ++y)
        for (int x = x0; x < x1 && x < s.width; ++x)
            std::memcpy(s.bits + y * s.stride + x * 4, &bgra, 4);
    corvix::ui::UnlockSurface(hwnd);
}

std::atomic<int> g_paints{0};

INT_PTR CALLBACK PaintProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM) {
    switch (msg) {
        case WM_INITDIALOG:
            return TRUE;
        case WM_PAINT:
            ++g_paints;
            Fill(hwnd, 220, 100, 240, 120, 0xFF0000FF);  // blue
            return TRUE;
        case WM_COMMAND:
            if (LOWORD(wParam) == IDCANCEL)
                EndDialog(hwnd, IDCANCEL);
            return TRUE;
        default:
            return FALSE;
    }
}

// What a window's paint code draws on its surface is what the window shows.
TEST(Surfaces, PaintedPixelsShowInTheWindow) {
    g_paints = 0;
    std::thread t([] { DialogBoxParamW(Module(), MAKEINTRESOURCEW(200), nullptr, &PaintProc, 0); });
    HWND hwnd = corvix::ui::WaitForDialog(200, 5000);
    ASSERT_NE(hwnd, nullptr);
    Fill(hwnd, 180, 80, 200, 100, 0xFFFF0000);  // red, from another thread
    EXPECT_EQ(g_paints.load(), 0);              // programs paint when asked
    InvalidateRect(hwnd, nullptr, TRUE);
    // A sent message goes before the queued paint, so the paint is awaited, not assumed.
    for (int waited = 0; g_paints.load() == 0 && waited < 5000; waited += 5)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(g_paints.load(), 1);
    SendMessageW(hwnd, WM_NULL, 0, 0);  // the window's thread has finished that paint
    // A name of this process: other test runs may grab the same template at once.
    const std::string png = (std::filesystem::temp_directory_path() /
                             ("surface-200-" + std::to_string(::getpid()) + ".png"))
                                .string();
    ASSERT_TRUE(corvix::ui::Grab(hwnd, png));
    QImage shot(QString::fromStdString(png));
    EXPECT_EQ(shot.pixelColor(190, 90), QColor(255, 0, 0));
    EXPECT_EQ(shot.pixelColor(230, 110), QColor(0, 0, 255));
    std::filesystem::remove(png);
    PostMessageW(hwnd, WM_COMMAND, IDCANCEL, 0);
    t.join();
}

}  // namespace

namespace {

std::uint32_t PixelAt(HWND hwnd, int x, int y) {
    corvix::ui::Surface s;
    if (!corvix::ui::LockSurface(hwnd, &s))
        return 0;
    std::uint32_t v = 0;
    std::memcpy(&v, s.bits + y * s.stride + x * 4, 4);
    corvix::ui::UnlockSurface(hwnd);
    return v & 0xFFFFFF;
}

INT_PTR CALLBACK GdiPaintProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM) {
    switch (msg) {
        case WM_INITDIALOG:
            return TRUE;
        case WM_PAINT: {
            PAINTSTRUCT ps;
            if (HDC dc = BeginPaint(hwnd, &ps)) {
                HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
                const RECT r{10, 10, 20, 20};
                FillRect(dc, &r, red);
                DeleteObject(red);
                EndPaint(hwnd, &ps);
            }
            return TRUE;
        }
        case WM_COMMAND:
            if (LOWORD(wParam) == IDCANCEL)
                EndDialog(hwnd, IDCANCEL);
            return TRUE;
        default:
            return FALSE;
    }
}

// Window DCs of the drawing layer draw on the window's surface: from GetDC on any thread,
// from BeginPaint in WM_PAINT, and a blit within one window.
bool PaintedWithin(HWND hwnd, int x, int y, std::uint32_t rgb, int ms) {
    for (int waited = 0; waited < ms; waited += 5) {
        if (PixelAt(hwnd, x, y) == rgb)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return PixelAt(hwnd, x, y) == rgb;
}

TEST(Surfaces, WindowDeviceContexts) {
    std::thread t(
        [] { DialogBoxParamW(Module(), MAKEINTRESOURCEW(200), nullptr, &GdiPaintProc, 0); });
    HWND hwnd = corvix::ui::WaitForDialog(200, 5000);
    ASSERT_NE(hwnd, nullptr);
    HDC dc = GetDC(hwnd);
    ASSERT_NE(dc, nullptr);
    HBRUSH blue = CreateSolidBrush(RGB(0, 0, 255));
    const RECT r{30, 30, 40, 40};
    EXPECT_TRUE(FillRect(dc, &r, blue));
    DeleteObject(blue);
    HDC second = GetDC(hwnd);  // a blit between two DCs of the window
    EXPECT_TRUE(BitBlt(second, 50, 50, 10, 10, dc, 30, 30, SRCCOPY));
    EXPECT_EQ(ReleaseDC(hwnd, second), 1);
    EXPECT_EQ(ReleaseDC(hwnd, dc), 1);
    EXPECT_EQ(PixelAt(hwnd, 35, 35), 0xFFu);  // B, G, R
    EXPECT_EQ(PixelAt(hwnd, 55, 55), 0xFFu);
    InvalidateRect(hwnd, nullptr, TRUE);
    // A sent message goes before the queued paint, so the paint is awaited, not assumed.
    EXPECT_TRUE(PaintedWithin(hwnd, 15, 15, 0xFF0000u, 5000));
    PAINTSTRUCT ps;
    EXPECT_EQ(BeginPaint(nullptr, &ps), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
    PostMessageW(hwnd, WM_COMMAND, IDCANCEL, 0);
    t.join();
    EXPECT_EQ(GetDC(hwnd), nullptr);  // the window is gone
}

}  // namespace
