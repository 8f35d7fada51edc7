// One preview recomputation of a picture of the sample's size (pixels out of the bitmap, the
// tables and the colour maths, pixels back, the copy onto the page) against the colour maths
// alone on the same pixels.
#include <benchmark/benchmark.h>

#include <vector>

#include "driverui/preview.h"

namespace {

using namespace corvix::driverui;

constexpr int kWidth = 200, kHeight = 126;
const ColorSettings kSettings{5, -4, 3, 10, 2, -2, 1};

std::vector<std::uint8_t> Sample() {
    // Rounds a row up to a multiple of 4 bytes, as a DIB needs. Here 200 * 3 = 600 already fits,
    // so the buffer is 600 * 126 = 75600 bytes.
    const int stride = (kWidth * 3 + 3) / 4 * 4;
    std::vector<std::uint8_t> p(static_cast<std::size_t>(stride * kHeight));
    // A fixed pattern, so every run works on the same pixels; byte 32, for example, is 224 ^ 1 =
    // 225.
    for (std::size_t i = 0; i < p.size(); ++i)
        p[i] = static_cast<std::uint8_t>((i * 7) ^ (i >> 5));
    return p;
}

void BM_Preview(benchmark::State& state) {
    BITMAPINFO info{};
    info.bmiHeader = PreviewHeader(kWidth, kHeight);
    HDC dc = CreateCompatibleDC(nullptr);
    void* bits = nullptr;
    HBITMAP source = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HBITMAP preview = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HBITMAP page = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    const std::vector<std::uint8_t> pixels = Sample();
    // Loaded once: each pass reads the source and writes only the preview, so adjustments do not
    // pile up.
    SetDIBits(dc, source, 0, kHeight, pixels.data(), &info, DIB_RGB_COLORS);
    HDC pageDc = CreateCompatibleDC(nullptr);
    HDC previewDc = CreateCompatibleDC(nullptr);
    HGDIOBJ oldPage = SelectObject(pageDc, page);
    for (auto _ : state) {
        benchmark::DoNotOptimize(ComputePreview(dc, source, preview, kSettings));
        // Selected only for the copy, since GDI does not let a bitmap's bits be set or read
        // through SetDIBits and GetDIBits while it is selected into a DC.
        HGDIOBJ old = SelectObject(previewDc, preview);
        BitBlt(pageDc, 0, 0, kWidth, kHeight, previewDc, 0, 0, SRCCOPY);
        SelectObject(previewDc, old);
    }
    // The page has to leave its DC before DeleteObject can free it.
    SelectObject(pageDc, oldPage);
    DeleteDC(previewDc);
    DeleteDC(pageDc);
    DeleteObject(page);
    DeleteObject(preview);
    DeleteObject(source);
    DeleteDC(dc);
}
BENCHMARK(BM_Preview)->Unit(benchmark::kMicrosecond);

void BM_MathsAlone(benchmark::State& state) {
    const std::vector<std::uint8_t> pixels = Sample();
    std::vector<std::uint8_t> work;
    for (auto _ : state) {
        // AdjustPixels works in place, so each pass starts from a new copy. That copy is timed
        // too, but reuses the buffer after the first pass.
        work = pixels;
        AdjustPixels(work.data(), kWidth, kHeight, kSettings);
        benchmark::DoNotOptimize(work.data());
    }
}
BENCHMARK(BM_MathsAlone)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
