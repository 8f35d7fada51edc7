// The library as the toolbox loads it: by file name, its two exports looked up by name.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "base/module.h"
#include "base/paths.h"
#include "preview_fixture.h"

using namespace preview_test;

namespace {

using ShowFn = BOOL (*)(LPCWSTR, HDC, std::int32_t, std::int32_t, std::int32_t, std::int32_t);
using DetailsFn = int (*)(_CardInfo*);

// Each test loads the library afresh and resolves both exports before its body runs. A fatal
// assertion in SetUp skips the body but TearDown still runs, so module_ may be null there and is
// tested before it is released.
class ExportsTest : public PreviewTest {
protected:
    void SetUp() override {
        // The base sets CORVIX_ROOT, which has to be in place before the library is loaded and
        // run.
        PreviewTest::SetUp();
        const char* bin = std::getenv("CORVIX_BIN_DIR");
        ASSERT_NE(bin, nullptr);
        const std::u16string path =
            corvix::ToWindowsPath(std::filesystem::path(bin) / "QVPrintView.dll");
        module_ = LoadLibraryW(path.c_str());
        ASSERT_NE(module_, nullptr);
        show_ = reinterpret_cast<ShowFn>(GetProcAddress(module_, "ShowCardPreview"));
        details_ = reinterpret_cast<DetailsFn>(GetProcAddress(module_, "GetCurrentJobDetails"));
        ASSERT_NE(show_, nullptr);
        ASSERT_NE(details_, nullptr);
    }
    void TearDown() override {
        if (module_) {
            FreeLibrary(module_);
        }
    }

    HMODULE module_ = nullptr;
    ShowFn show_ = nullptr;
    DetailsFn details_ = nullptr;
};

TEST_F(ExportsTest, DrawsAndReportsThroughTheExports) {
    SideSetup front;
    SideSetup back;
    back.name = "back";
    back.reference = 2;
    // The XML lists the back side first while the pictures stay in reference order: reference 1 is
    // the red 24-bit one, 2 the blue 8-bit one. Red in box 0 therefore shows that boxes follow the
    // side's name, not its position in the XML.
    const std::u16string path = WriteJob(JobFile(
        JobXml({back, front}), {SolidBmp(1012, 638, 24, kRed), SolidBmp(1012, 638, 8, kBlue)}));

    // The caller's right and bottom edges change nothing.
    struct Edges {
        std::int32_t right, bottom;
    };
    const Edges edges[] = {{0, 0}, {560, 200}, {-1, 0x7FFFFFFF}};
    std::vector<std::uint32_t> first;
    for (const Edges& e : edges) {
        Canvas canvas(560, 200);
        EXPECT_EQ(show_(path.c_str(), canvas.dc(), kLeft, kTop, e.right, e.bottom), TRUE);
        EXPECT_EQ(CountWrongPixels(canvas, PixelOf(kRed), PixelOf(kBlue)), 0);
        if (first.empty()) {
            first = canvas.pixels();
        }
        // On the first pass this compares the canvas with its own copy; the later passes carry the
        // test.
        EXPECT_EQ(canvas.pixels(), first);
    }

    _CardInfo info;
    std::memset(&info, 0, sizeof info);
    EXPECT_EQ(details_(&info), 0);
    EXPECT_EQ(info.cardType, 2);
    EXPECT_EQ(info.copies, 3);
    // The job XML gives no thickness, so the 30 does not come from the file.
    EXPECT_EQ(info.thickness, 30);
    EXPECT_EQ(info.frontPanels, 2);
    EXPECT_EQ(info.backPanels, 2);
    EXPECT_EQ(info.oneSided, 0);
    EXPECT_EQ(info.backOnly, 0);
    EXPECT_EQ(info.frontOnBack, 1);
    EXPECT_EQ(info.imageWidth, 1012);
    // A null record gives the same 0 as a filled one, so the return value does not tell them
    // apart.
    EXPECT_EQ(details_(nullptr), 0);

    Canvas canvas(560, 200);
    EXPECT_EQ(show_(nullptr, canvas.dc(), 0, 0, 0, 0), FALSE);
}

}  // namespace
