// Panel images: their BMP headers, the 180-degree turn of each plane format, and the
// diagnostic files' safe writing.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "panels.h"
#include "pdev.h"

namespace {

namespace fs = std::filesystem;

std::uint32_t Le32(const std::vector<BYTE>& b, std::size_t at) {
    return std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 | std::uint32_t(b[at + 2]) << 16 |
           std::uint32_t(b[at + 3]) << 24;
}

TEST(PanelHeader, FieldsAndPalettes) {
    // A row of 648 x 3 = 1944 bytes is already a multiple of 4, so the panel takes 1944 x 1024 =
    // 1,990,656 bytes.
    const ULONG bytes24 = ((648 * 3 + 3) & ~3u) * 1024u;
    const auto h24 = corvix::render::PanelBmpHeader(BMF_24BPP, 648, 1024, bytes24, 300, 300, 0);
    ASSERT_EQ(h24.size(), 54u);
    EXPECT_EQ(Le32(h24, 2), 54 + bytes24);
    EXPECT_EQ(Le32(h24, 10), 54u);
    EXPECT_EQ(Le32(h24, 18), 648u);
    EXPECT_EQ(Le32(h24, 22), 1024u);
    EXPECT_EQ(Le32(h24, 34), bytes24);
    // 300 dots per inch divided by 0.0254 metres per inch is 11811.02, stored as 11811.
    EXPECT_EQ(Le32(h24, 38), 11811u);
    EXPECT_EQ(Le32(h24, 42), 11811u);

    // A 1-bit header has two palette entries, the background at byte 54 and the ink at byte 58.
    // Each row gives the ink number, the background's first byte and the ink colour. Number 9 gets
    // the same black on white as number 0.
    struct {
        BYTE mono;
        BYTE background, r, g, b;
    } const inks[] = {{5, 0xFF, 0xFF, 0xD7, 0x00},
                      {1, 0x00, 0xFF, 0xFF, 0xFF},
                      {0, 0xFF, 0, 0, 0},
                      {6, 0xFF, 0xBF, 0xBF, 0xBF},
                      {9, 0xFF, 0, 0, 0}};
    for (const auto& c : inks) {
        const auto h1 = corvix::render::PanelBmpHeader(BMF_1BPP, 10, 2, 8, 300, 300, c.mono);
        // 54 header bytes plus two entries of 4 bytes.
        ASSERT_EQ(h1.size(), 62u);
        EXPECT_EQ(h1[54], c.background) << int(c.mono);
        EXPECT_EQ(h1[58], c.b) << int(c.mono);  // blue, green, red
        EXPECT_EQ(h1[59], c.g) << int(c.mono);
        EXPECT_EQ(h1[60], c.r) << int(c.mono);
    }
    const auto h8 = corvix::render::PanelBmpHeader(BMF_8BPP, 4, 2, 8, 300, 300, 0);
    // 54 + 256 x 4 = 1078. Entry 200 is checked for its grey value and its zero fourth byte.
    ASSERT_EQ(h8.size(), 1078u);
    EXPECT_EQ(h8[54 + 4 * 200], 200);
    EXPECT_EQ(h8[54 + 4 * 200 + 3], 0);
}

// A plane whose pixel (x, y) holds a value that names it.
HSURF Plane(ULONG format, LONG w, LONG h) {
    return reinterpret_cast<HSURF>(EngCreateBitmap(SIZEL{w, h}, 0, format, BMF_TOPDOWN, nullptr));
}

// Both sides are odd, so pixel (2, 1) must stay in place while (0, 0) trades with (4, 2). Five
// pixels also end inside a byte, so a 1-bit turn that only reversed whole bytes would fail.
TEST(RotatePlane, EveryFormatTurnsAboutItsCentre) {
    const LONG w = 5, h = 3;
    for (ULONG format : {BMF_24BPP, BMF_8BPP, BMF_1BPP}) {
        HSURF s = Plane(format, w, h);
        ASSERT_NE(s, nullptr);
        SURFOBJ* so = EngLockSurface(s);
        auto* bits = static_cast<BYTE*>(so->pvScan0);
        auto at = [&](LONG, LONG y) { return bits + y * so->lDelta; };
        for (LONG y = 0; y < h; ++y) {
            for (LONG x = 0; x < w; ++x) {
                // Values run from 1 to 15 and are unique in the plane. The offsets 100 and 200
                // tell the three bytes of a pixel apart, so a turn that reversed bytes within a
                // pixel is caught.
                const BYTE v = BYTE(y * w + x + 1);
                if (format == BMF_24BPP) {
                    at(x, y)[x * 3] = v;
                    at(x, y)[x * 3 + 1] = BYTE(v + 100);
                    at(x, y)[x * 3 + 2] = BYTE(v + 200);
                } else if (format == BMF_8BPP) {
                    at(x, y)[x] = v;
                } else if (v % 3 == 0) {
                    at(x, y)[x / 8] |= BYTE(0x80 >> (x % 8));
                }
            }
        }
        // The turn takes the handle, so the surface is unlocked first and the bits pointer is
        // fetched anew afterwards.
        EngUnlockSurface(so);
        ASSERT_TRUE(corvix::render::RotatePlane180(nullptr, s));
        so = EngLockSurface(s);
        bits = static_cast<BYTE*>(so->pvScan0);
        for (LONG y = 0; y < h; ++y) {
            for (LONG x = 0; x < w; ++x) {
                // This is the value first written at the opposite pixel: (0, 0) must now hold 2 x
                // 5 + 4 + 1 = 15.
                const BYTE v = BYTE((h - 1 - y) * w + (w - 1 - x) + 1);
                if (format == BMF_24BPP) {
                    EXPECT_EQ(at(x, y)[x * 3], v);
                    EXPECT_EQ(at(x, y)[x * 3 + 1], BYTE(v + 100));
                    EXPECT_EQ(at(x, y)[x * 3 + 2], BYTE(v + 200));
                } else if (format == BMF_8BPP) {
                    EXPECT_EQ(at(x, y)[x], v);
                } else {
                    EXPECT_EQ((at(x, y)[x / 8] & (0x80 >> (x % 8))) != 0, v % 3 == 0)
                        << x << "," << y;
                }
            }
        }
        EngUnlockSurface(so);
        EngDeleteSurface(s);
    }
}

// CORVIX_ROOT redirects the driver's C: drive to drive_c under a temporary folder, so the real
// file's mode and size can be examined.
TEST(DiagnosticFiles, OwnerOnlyAndNeverThroughALink) {
    char tmpl[] = "/tmp/driver-diag-XXXXXX";
    const fs::path root = mkdtemp(tmpl);
    setenv("CORVIX_ROOT", root.c_str(), 1);
    fs::create_directories(root / "drive_c");
    const BYTE data[4] = {1, 2, 3, 4};
    ASSERT_TRUE(corvix::render::WriteDiagnosticFile(u"C:\\front.bmp", "BM", 2, data, 4));
    struct stat st {};
    ASSERT_EQ(::stat((root / "drive_c" / "front.bmp").c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permissions.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The two pieces are written one after the other, 2 + 4 bytes.
    EXPECT_EQ(st.st_size, 6);
    // A link planted at the name is not followed, and its target keeps its content.
    const fs::path target = root / "victim";
    {
        std::FILE* f = std::fopen(target.c_str(), "w");
        std::fputs("keep", f);
        std::fclose(f);
    }
    fs::create_symlink(target, root / "drive_c" / "back.bmp");
    EXPECT_FALSE(corvix::render::WriteDiagnosticFile(u"C:\\back.bmp", "BM", 2, data, 4));
    EXPECT_EQ(fs::file_size(target), 4u);
    std::error_code ec;
    fs::remove_all(root, ec);
}

}  // namespace
