// A two-sided job with pictures that are not flat, drawn as the panel draws it, against a
// reference image. CORVIX_UPDATE_GOLDEN=1 writes the reference anew from the drawing.
#include <gtest/gtest.h>
#include <png.h>

#include <cstdlib>
#include <filesystem>

#include "preview_fixture.h"

using namespace preview_test;

namespace {

// A 24-bit picture whose red runs with x and green with y, and a blue frame of 8 pixels.
Bytes Gradient(int width, int height) {
    // SolidBmp supplies the headers and the size; only the pixel bytes are replaced below.
    Bytes b = SolidBmp(width, height, 24, RGB(0, 0, 0));
    // Must agree with the row length SolidBmp used, or the rows shear. At width 1012 it is 3036,
    // with no padding.
    const std::size_t stride = (std::size_t(width) * 3 + 3) & ~std::size_t(3);
    for (int y = 0; y < height; ++y) {
        BYTE* row = b.data() + 54 + std::size_t(y) * stride;
        for (int x = 0; x < width; ++x) {
            const bool frame = x < 8 || y < 8 || x >= width - 8 || y >= height - 8;
            row[x * 3] = frame ? 255 : 0;
            // Runs from 0 in row 0 to 255 in row 637 for a height of 638. Rows are stored bottom
            // up, so green grows towards the top of the picture, and a flipped drawing would not
            // match. The divisors require both dimensions to be at least 2.
            row[x * 3 + 1] = BYTE(y * 255 / (height - 1));
            row[x * 3 + 2] = BYTE(x * 255 / (width - 1));
        }
    }
    return b;
}

// An 8-bit picture of vertical bands through a gray ramp of its table.
Bytes Bands(int width, int height) {
    Bytes b = SolidBmp(width, height, 8, RGB(0, 0, 0));
    // The table is 256 entries of 4 bytes.
    const std::size_t offset = 54 + 1024;
    const std::size_t stride = (std::size_t(width) + 3) & ~std::size_t(3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Each band is 64 pixels wide and 16 steps brighter: x = 0 gives index 1, x = 1011
            // gives 1 + 15 * 16 = 241. Index 0 is not used, and a width over 1024 would wrap round
            // to 1.
            b[offset + std::size_t(y) * stride + std::size_t(x)] = BYTE(1 + (x / 64) * 16);
        }
    }
    return b;
}

// The BGRA format puts blue in the lowest byte on a little-endian machine, the layout of the
// canvas's pixels, so both can be compared as whole 32-bit values. The first call reads only the
// header, which gives the size for the buffer; the second decodes into it.
bool ReadPng(const std::filesystem::path& file, int& width, int& height,
             std::vector<std::uint32_t>& pixels) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, file.c_str())) {
        return false;
    }
    image.format = PNG_FORMAT_BGRA;
    width = int(image.width);
    height = int(image.height);
    pixels.assign(std::size_t(width) * height, 0);
    const bool ok = png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr) != 0;
    png_image_free(&image);
    return ok;
}

bool WritePng(const std::filesystem::path& file, const Canvas& canvas) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = png_uint_32(canvas.width());
    image.height = png_uint_32(canvas.height());
    image.format = PNG_FORMAT_BGRA;
    return png_image_write_to_file(&image, file.c_str(), 0, canvas.pixels().data(), 0, nullptr) !=
           0;
}

// Drawn at 0, 0, the boxes cover x from 15 to 244 and from 260 to 489, so the 510 by 170 canvas
// holds both with a margin whose marker pixels are compared too.
TEST_F(PreviewTest, TwoSidedJobMatchesItsReference) {
    SideSetup front;
    SideSetup back;
    back.name = "back";
    back.reference = 2;
    back.printType = "gray";
    const std::u16string path =
        WriteJob(JobFile(JobXml({front, back}), {Gradient(1012, 638), Bands(1012, 638)}));
    Canvas canvas(510, 170);
    ASSERT_EQ(corvix::preview::ShowPreview(path, canvas.dc(), 0, 0), TRUE);

    const char* source = std::getenv("CORVIX_SOURCE_DIR");
    ASSERT_NE(source, nullptr);
    const std::filesystem::path golden =
        std::filesystem::path(source) / "toolbox/preview/tests/golden/two_sides.png";
    const char* update = std::getenv("CORVIX_UPDATE_GOLDEN");
    if (update && std::string(update) == "1") {
        // The update does not end the test: the new file is read back and compared, which checks
        // that it was written and decodes to the same pixels.
        ASSERT_TRUE(WritePng(golden, canvas));
    }
    int width = 0, height = 0;
    std::vector<std::uint32_t> want;
    ASSERT_TRUE(ReadPng(golden, width, height, want)) << golden;
    // The sizes have to match before the loop, because it uses the reference's indexes on the
    // canvas.
    ASSERT_EQ(width, canvas.width());
    ASSERT_EQ(height, canvas.height());
    int wrong = 0;
    for (std::size_t i = 0; i < want.size(); ++i) {
        wrong += want[i] != canvas.pixels()[i];
    }
    if (wrong != 0) {
        WritePng(files_.path() / "two_sides.png", canvas);
        // The fixture's folder is deleted after the test, so a copy is left in the system's
        // temporary folder, replacing that of an earlier failure. The error_code keeps a failed
        // copy from throwing before the mismatch is reported.
        const std::filesystem::path kept =
            std::filesystem::temp_directory_path() / "preview-two_sides-actual.png";
        std::error_code ec;
        std::filesystem::copy_file(files_.path() / "two_sides.png", kept,
                                   std::filesystem::copy_options::overwrite_existing, ec);
        ADD_FAILURE() << wrong << " pixels differ; the drawing is at " << kept;
    }
}

}  // namespace
