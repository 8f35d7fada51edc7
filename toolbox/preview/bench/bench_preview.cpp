// The preview a panel repaints with: a two-sided job of 1012 x 638 24-bit pictures shown into
// a buffer DC. The baseline reads the same file and makes the two halftone stretches from
// sections that already exist, so the difference is what the preview adds.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <fstream>

#include "base/paths.h"
#include "jobfile.h"
#include "preview/drawing.h"

using namespace preview_test;

namespace {

// Writes the job file once for both benchmarks. The members are declared folders first, so the
// folders outlive the paths into them. The front is red, and the back, with reference 2, is blue
// and second in the list.
struct Setup {
    TempDir root;
    TempDir files;
    std::u16string path;
    std::filesystem::path native;
    Setup() {
        ::setenv("CORVIX_ROOT", root.path().c_str(), 1);
        SideSetup front;
        SideSetup back;
        back.name = "back";
        back.reference = 2;
        path = files.Write(
            "job.prn", JobFile(JobXml({front, back}), {SolidBmp(1012, 638, 24, RGB(200, 0, 0)),
                                                       SolidBmp(1012, 638, 24, RGB(0, 0, 200))}));
        native = corvix::MapWindowsPath(path);
    }
};

Setup& Shared() {
    // Built on the first call and then shared. Both benchmarks call this before their loop, so
    // writing the job is not timed.
    static Setup setup;
    return setup;
}

void BM_ShowCardPreview(benchmark::State& state) {
    Setup& s = Shared();
    Canvas canvas(560, 200);
    for (auto _ : state) {
        benchmark::DoNotOptimize(corvix::preview::ShowPreview(s.path, canvas.dc(), 20, 15));
    }
}
BENCHMARK(BM_ShowCardPreview)->Unit(benchmark::kMillisecond);

void BM_Baseline_ReadAndStretch(benchmark::State& state) {
    Setup& s = Shared();
    Canvas canvas(560, 200);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = 1012;
    info.bmiHeader.biHeight = 638;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    void* bits[2] = {};
    HBITMAP sections[2];
    HDC memory[2];
    for (int k = 0; k < 2; ++k) {
        sections[k] = CreateDIBSection(canvas.dc(), &info, DIB_RGB_COLORS, &bits[k], nullptr, 0);
        // A row of 1012 pixels takes 1012 * 3 = 3036 bytes. That is already a multiple of 4, so
        // rows have no padding and 3036 * 638 covers the picture exactly.
        std::memset(bits[k], k == 0 ? 0x40 : 0xC0, std::size_t(3036) * 638);
        memory[k] = CreateCompatibleDC(canvas.dc());
        SelectObject(memory[k], sections[k]);
    }
    SetStretchBltMode(canvas.dc(), HALFTONE);
    const std::size_t size = std::filesystem::file_size(s.native);
    for (auto _ : state) {
        // Opening and reading the file stay inside the timed loop, because the preview is given
        // only a path.
        std::ifstream in(s.native, std::ios::binary);
        std::vector<char> file(size);
        in.read(file.data(), std::streamsize(size));
        benchmark::DoNotOptimize(file.data());
        for (int k = 0; k < 2; ++k) {
            // The two pictures land at x = 35 and x = 35 + 245 = 280. The second ends at 510 of
            // 560 and both end at y = 175 of 200, so nothing is clipped.
            StretchBlt(canvas.dc(), 35 + 245 * k, 25, 230, 150, memory[k], 0, 0, 1012, 638,
                       SRCCOPY);
        }
    }
    for (int k = 0; k < 2; ++k) {
        // The DC goes first, since GDI does not delete a bitmap that is still selected into one.
        DeleteDC(memory[k]);
        DeleteObject(sections[k]);
    }
}
BENCHMARK(BM_Baseline_ReadAndStretch)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
