// Shared set-up of the drawing tests: a machine root of their own (the debugger output lands
// there), job files in a temporary folder, and checks of the canvas by boxes.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "base/sysinfo.h"
#include "jobfile.h"
#include "preview/drawing.h"
#include "preview/sidefacts.h"

namespace preview_test {

constexpr COLORREF kRed = RGB(200, 20, 30);
constexpr COLORREF kBlue = RGB(10, 40, 220);
constexpr int kLeft = 20;
constexpr int kTop = 15;

class PreviewTest : public ::testing::Test {
protected:
    void SetUp() override { ::setenv("CORVIX_ROOT", root_.path().c_str(), 1); }

    std::u16string WriteJob(const Bytes& file) { return files_.Write("job.prn", file); }

    BOOL Show(const std::u16string& path, Canvas& canvas) {
        return corvix::preview::ShowPreview(path, canvas.dc(), kLeft, kTop);
    }

    std::string DebugOutput() const {
        std::ifstream in(corvix::DebugOutputPath(), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    TempDir root_;
    TempDir files_;
};

// Pixels of box k that differ from `colour` plus pixels outside the drawn boxes that differ
// from the marker; a box given no colour must keep the marker.
inline int CountWrongPixels(const Canvas& canvas, std::optional<std::uint32_t> box0,
                            std::optional<std::uint32_t> box1, int left = kLeft, int top = kTop) {
    int wrong = 0;
    for (int y = 0; y < canvas.height(); ++y) {
        for (int x = 0; x < canvas.width(); ++x) {
            std::uint32_t want = kMarker;
            for (int k = 0; k < 2; ++k) {
                const std::optional<std::uint32_t>& box = k == 0 ? box0 : box1;
                const int bx = left + 15 + 245 * k;
                const int by = top + 10;
                if (box && x >= bx && x < bx + 230 && y >= by && y < by + 150) {
                    want = *box;
                }
            }
            if (canvas.At(x, y) != want) {
                ++wrong;
            }
        }
    }
    return wrong;
}

}  // namespace preview_test
