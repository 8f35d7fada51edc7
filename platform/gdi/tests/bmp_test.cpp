// Bitmap files: every depth and header the reader takes, and one bad file per checked field.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "base/paths.h"
#include "canvas.h"
#include "gdi/bmpfile.h"
#include "gdi/gdi.h"

namespace {

// BMP fields are little-endian, so the low byte goes first whatever the host's byte order. The
// vector must already reach past the field.
void Put16(std::vector<std::uint8_t>& v, std::size_t at, std::uint32_t x) {
    v[at] = std::uint8_t(x);
    v[at + 1] = std::uint8_t(x >> 8);
}
void Put32(std::vector<std::uint8_t>& v, std::size_t at, std::uint32_t x) {
    for (int i = 0; i < 4; ++i) {
        v[at + std::size_t(i)] = std::uint8_t(x >> (8 * i));
    }
}

// A file of width x height at bpp: pixel (x, y) of the picture (top row first) has value
// (x + 2y) mod the value count, or for true colour the colour B = x, G = y, R = 0x40.
std::vector<std::uint8_t> MakeBmp(int bpp, int width, int height, int headerSize = 40,
                                  int colours = -1) {
    // A negative height marks a file whose rows are stored from the top down.
    const bool topDown = height < 0;
    const int h = topDown ? -height : height;
    // The default of -1 writes a full colour table but leaves the count field at 0, which means
    // the full table for the depth. An explicit count goes into both the table and the field.
    const int entries = bpp <= 8 ? (colours < 0 ? 1 << bpp : colours) : 0;
    // Rounds rows up to 4 bytes: 13 pixels at 24 bits are 39 bytes and take 40, while 13 pixels at
    // 1 bit take 4.
    const std::size_t stride = ((std::size_t(width) * bpp + 31) / 32) * 4;
    const std::size_t off = 14 + std::size_t(headerSize) + std::size_t(entries) * 4;
    std::vector<std::uint8_t> f(off + stride * std::size_t(h), 0);
    f[0] = 'B';
    f[1] = 'M';
    Put32(f, 2, std::uint32_t(f.size()));
    Put32(f, 10, std::uint32_t(off));
    Put32(f, 14, std::uint32_t(headerSize));
    Put32(f, 18, std::uint32_t(width));
    // The conversion keeps the two's complement bits, so -5 is stored as a signed reader expects
    // it.
    Put32(f, 22, std::uint32_t(height));
    Put16(f, 26, 1);
    Put16(f, 28, std::uint32_t(bpp));
    Put32(f, 46, colours < 0 ? 0 : std::uint32_t(colours));
    for (int i = 0; i < entries; ++i) {
        const std::size_t at = 14 + std::size_t(headerSize) + std::size_t(i) * 4;
        // Wraps past 255, so entry 17 gets blue 16. Expected gets the same result because RGB
        // keeps the low byte of each part.
        f[at] = std::uint8_t(i * 16);       // blue
        f[at + 1] = std::uint8_t(255 - i);  // green
        f[at + 2] = std::uint8_t(i);        // red
    }
    for (int y = 0; y < h; ++y) {
        // Bottom-up files store the picture's last row first: with 5 rows, picture row 0 goes to
        // file row 4.
        const int fileRow = topDown ? y : h - 1 - y;
        std::uint8_t* row = f.data() + off + stride * std::size_t(fileRow);
        for (int x = 0; x < width; ++x) {
            if (bpp <= 8) {
                const int v = (x + 2 * y) % (entries ? entries : 1);
                const int bit = x * bpp;
                // Pixels fill a byte from its high bits down. At 4 bits, x 0 shifts by 4 and x 1
                // by 0; at 1 bit, x 10 lands in byte 1 with a shift of 5. The buffer starts
                // zeroed, so OR is enough.
                row[bit / 8] |= std::uint8_t(v << (8 - bpp - bit % 8));
            } else {
                std::uint8_t* p = row + x * (bpp / 8);
                // At 32 bits the fourth byte of the pixel stays 0.
                p[0] = std::uint8_t(x);
                p[1] = std::uint8_t(y);
                p[2] = 0x40;
            }
        }
    }
    return f;
}

// Works out the colour from the pattern itself, without looking into the file bytes, so it has to
// be changed together with MakeBmp.
COLORREF Expected(int bpp, int x, int y, int entries) {
    if (bpp > 8) {
        return RGB(0x40, y, x);
    }
    const int v = (x + 2 * y) % entries;
    return RGB(v, 255 - v, v * 16);
}

std::filesystem::path TempFile(const std::vector<std::uint8_t>& bytes, const char* name) {
    // The process id in the directory name keeps test processes running side by side from
    // overwriting each other's files.
    const auto dir =
        std::filesystem::temp_directory_path() / ("gdi_bmp_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const auto p = dir / name;
    // The temporary stream closes at the end of this statement, so the file is complete before its
    // path is returned.
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return p;
}

std::u16string Windows(const std::filesystem::path& p) {
    return corvix::ToWindowsPath(p);
}

}  // namespace

// Covers 30 combinations: five depths, three header sizes and both row orders.
TEST(BmpFile, EveryDepthAndHeaderKeepsItsFormat) {
    for (int bpp : {1, 4, 8, 24, 32}) {
        for (int header : {40, 108, 124}) {
            for (int height : {5, -5}) {
                SCOPED_TRACE(std::to_string(bpp) + " bits, header " + std::to_string(header) +
                             ", height " + std::to_string(height));
                const int entries = bpp <= 8 ? 1 << bpp : 0;
                const auto bytes = MakeBmp(bpp, 13, height, header);
                HBITMAP hbm = corvix::gdi::CreateBitmapFromBmp(bytes.data(), bytes.size());
                ASSERT_NE(hbm, nullptr);
                DIBSECTION ds;
                ASSERT_EQ(GetObjectW(hbm, sizeof ds, &ds), int(sizeof ds));
                EXPECT_EQ(ds.dsBm.bmWidth, 13);
                EXPECT_EQ(ds.dsBm.bmHeight, 5);
                // Four-bit files become 8-bit bitmaps, yet the colour count checked below stays
                // 16.
                EXPECT_EQ(ds.dsBm.bmBitsPixel, bpp == 4 ? 8 : bpp);
                // The DIB header keeps the sign of the height, and with it the row order, while
                // bmHeight above is 5 in both cases.
                EXPECT_EQ(ds.dsBmih.biHeight, height);
                EXPECT_EQ(int(ds.dsBmih.biClrUsed), entries);
                // Every pixel, through a copy onto a 24-bit canvas.
                gdi_test::Canvas c(13, 5, 24);
                HDC mdc = CreateCompatibleDC(c.dc);
                HGDIOBJ old = SelectObject(mdc, hbm);
                ASSERT_TRUE(BitBlt(c.dc, 0, 0, 13, 5, mdc, 0, 0, SRCCOPY));
                for (int y = 0; y < 5; ++y) {
                    for (int x = 0; x < 13; ++x) {
                        ASSERT_EQ(c.Color(x, y), Expected(bpp, x, y, entries)) << x << "," << y;
                    }
                }
                // A bitmap has to leave its DC before it can be deleted, so the old one is
                // selected back first.
                SelectObject(mdc, old);
                DeleteDC(mdc);
                DeleteObject(hbm);
            }
        }
    }
}

TEST(BmpFile, LoadBitmapFileReadsFilesAndReportsMissingOnes) {
    const auto path = TempFile(MakeBmp(8, 7, 3, 40, 5), "small.bmp");
    const std::u16string name = Windows(path);
    {
        HBITMAP h = corvix::gdi::LoadBitmapFile(reinterpret_cast<LPCWSTR>(name.c_str()), 0, 0);
        ASSERT_NE(h, nullptr);
        DIBSECTION ds;
        ASSERT_EQ(GetObjectW(h, sizeof ds, &ds), int(sizeof ds));
        EXPECT_EQ(ds.dsBm.bmBitsPixel, 8);
        EXPECT_EQ(ds.dsBmih.biClrUsed, 5u);
        // The value is (0 + 2 * 2) % 5 = 4. The height is positive, so the picture's last row, y
        // 2, comes first in memory.
        EXPECT_EQ(static_cast<std::uint8_t*>(ds.dsBm.bmBits)[0], 4);  // bottom row, x 0: 4
        DeleteObject(h);
    }
    // Another size stretches.
    HBITMAP big = corvix::gdi::LoadBitmapFile(reinterpret_cast<LPCWSTR>(name.c_str()), 14, 6);
    BITMAP bm;
    ASSERT_EQ(GetObjectW(big, sizeof bm, &bm), int(sizeof bm));
    EXPECT_EQ(bm.bmWidth, 14);
    EXPECT_EQ(bm.bmHeight, 6);
    DeleteObject(big);

    const std::u16string missing = Windows(path.parent_path() / "none.bmp");
    // Clearing the last error shows that the code checked below comes from this call.
    SetLastError(0);
    EXPECT_EQ(corvix::gdi::LoadBitmapFile(reinterpret_cast<LPCWSTR>(missing.c_str()), 0, 0),
              nullptr);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    // The magic is right, but the file ends long before its headers do.
    const auto bad = TempFile({'B', 'M', 0, 0}, "bad.bmp");
    const std::u16string badName = Windows(bad);
    EXPECT_EQ(corvix::gdi::LoadBitmapFile(reinterpret_cast<LPCWSTR>(badName.c_str()), 0, 0),
              nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_DATA);
    // Both files share the directory of this process, so this removes bad.bmp as well.
    std::filesystem::remove_all(path.parent_path());
}

TEST(BmpFile, EachCheckedFieldRefusesABadFile) {
    // The file has 82 bytes: 14 + 40 for the headers, 16 for four colours and three rows of 4.
    // Cases that claim more than that, such as 200 colours, point past its end.
    const auto good = MakeBmp(8, 4, 3, 40, 4);
    const struct {
        const char* name;
        std::function<void(std::vector<std::uint8_t>&)> spoil;
    } cases[] = {
        {"magic", [](auto& f) { f[1] = 'A'; }},
        {"header size 12", [](auto& f) { Put32(f, 14, 12); }},
        {"header size 64", [](auto& f) { Put32(f, 14, 64); }},
        {"width 0", [](auto& f) { Put32(f, 18, 0); }},
        {"width negative", [](auto& f) { Put32(f, 18, std::uint32_t(-4)); }},
        {"width 16385", [](auto& f) { Put32(f, 18, 16385); }},
        {"height 0", [](auto& f) { Put32(f, 22, 0); }},
        {"height 16385", [](auto& f) { Put32(f, 22, 16385); }},
        {"height -16385", [](auto& f) { Put32(f, 22, std::uint32_t(-16385)); }},
        {"planes 2", [](auto& f) { Put16(f, 26, 2); }},
        {"16 bits", [](auto& f) { Put16(f, 28, 16); }},
        {"2 bits", [](auto& f) { Put16(f, 28, 2); }},
        {"run-length compression", [](auto& f) { Put32(f, 30, 1); }},
        {"bit fields", [](auto& f) { Put32(f, 30, 3); }},
        {"257 colours", [](auto& f) { Put32(f, 46, 257); }},
        {"palette past the end", [](auto& f) { Put32(f, 46, 200); }},
        {"rows past the end", [](auto& f) { f.resize(f.size() - 1); }},
        {"bits offset past the end", [](auto& f) { Put32(f, 10, 0xFFFFFFF0u); }},
        {"bits offset inside the header", [](auto& f) { Put32(f, 10, 20); }},
        {"large rows past the end",
         [](auto& f) {
             // Both sides are within the limit that 16385 breaks, so the refusal has to come from
             // comparing 16384 * 16384 bytes of rows with the file's real size.
             Put32(f, 18, 16384);
             Put32(f, 22, 16384);
         }},
        {"truncated header", [](auto& f) { f.resize(40); }},
    };
    // The unspoiled file has to be accepted, or the refusals below would prove nothing about the
    // changed field.
    ASSERT_NE(corvix::gdi::CreateBitmapFromBmp(good.data(), good.size()), nullptr);
    for (const auto& c : cases) {
        // A fresh copy for each case keeps one spoiled field from hiding another.
        auto f = good;
        c.spoil(f);
        SetLastError(0);
        EXPECT_EQ(corvix::gdi::CreateBitmapFromBmp(f.data(), f.size()), nullptr) << c.name;
        EXPECT_EQ(GetLastError(), ERROR_INVALID_DATA) << c.name;
        corvix::gdi::BmpImage img;
        // ReadBmp returns the error code itself, so the same bytes are checked both through the
        // bitmap creator and directly at the parser.
        EXPECT_EQ(corvix::gdi::ReadBmp(f, img), ERROR_INVALID_DATA) << c.name;
    }
}

TEST(BmpFile, CreateDIBSectionChecksItsHeader) {
    const struct {
        const char* name;
        BITMAPINFOHEADER h;
        bool ok;
    } cases[] = {
        {"good", {40, 4, 4, 1, 24, BI_RGB, 0, 0, 0, 0, 0}, true},
        {"v5 header", {124, 4, -4, 1, 8, BI_RGB, 0, 0, 0, 0, 0}, true},
        {"size", {44, 4, 4, 1, 24, BI_RGB, 0, 0, 0, 0, 0}, false},
        {"width", {40, 0, 4, 1, 24, BI_RGB, 0, 0, 0, 0, 0}, false},
        {"too wide", {40, 16385, 4, 1, 24, BI_RGB, 0, 0, 0, 0, 0}, false},
        {"height", {40, 4, 0, 1, 24, BI_RGB, 0, 0, 0, 0, 0}, false},
        {"planes", {40, 4, 4, 3, 24, BI_RGB, 0, 0, 0, 0, 0}, false},
        {"bits", {40, 4, 4, 1, 16, BI_RGB, 0, 0, 0, 0, 0}, false},
        {"four bits", {40, 4, 4, 1, 4, BI_RGB, 0, 0, 0, 0, 0}, false},
        {"compression", {40, 4, 4, 1, 8, 1, 0, 0, 0, 0, 0}, false},
        {"colours", {40, 4, 4, 1, 1, BI_RGB, 0, 0, 0, 3, 0}, false},
    };
    for (const auto& c : cases) {
        // Room for the largest header and a full 256-entry table, so a case with a 124-byte header
        // or 8-bit pixels stays inside the buffer.
        std::vector<std::uint8_t> info(124 + 256 * 4, 0);
        std::memcpy(info.data(), &c.h, sizeof c.h);
        // Starts as a non-null pointer so that the null check after a refusal proves that the call
        // itself reset it.
        void* bits = reinterpret_cast<void*>(1);
        SetLastError(0);
        HBITMAP h = CreateDIBSection(nullptr, reinterpret_cast<BITMAPINFO*>(info.data()),
                                     DIB_RGB_COLORS, &bits, nullptr, 0);
        EXPECT_EQ(h != nullptr, c.ok) << c.name;
        if (h) {
            EXPECT_NE(bits, nullptr);
            EXPECT_EQ(static_cast<std::uint8_t*>(bits)[0], 0);  // zeroed
            DeleteObject(h);
        } else {
            EXPECT_EQ(bits, nullptr);
            EXPECT_EQ(GetLastError(), ERROR_INVALID_DATA) << c.name;
        }
    }
}

namespace {

// Bitmap resources are files without their 14-byte header; they decode to the same bitmap.
TEST(BmpFile, PackedDibOfAResourceDecodesLikeItsFile) {
    // Depths of 1, 8 and 24 bits come out unchanged, so bmBitsPixel can be compared with bpp
    // directly; 4 bits would come back as 8.
    for (int bpp : {1, 8, 24}) {
        const std::vector<std::uint8_t> file = MakeBmp(bpp, 5, 3);
        HBITMAP fromFile = corvix::gdi::CreateBitmapFromBmp(file.data(), file.size());
        HBITMAP fromDib = corvix::gdi::DecodePackedDib(file.data() + 14, file.size() - 14);
        ASSERT_NE(fromFile, nullptr) << bpp;
        ASSERT_NE(fromDib, nullptr) << bpp;
        DIBSECTION a{}, b{};
        ASSERT_EQ(GetObjectW(fromFile, sizeof a, &a), int(sizeof a));
        ASSERT_EQ(GetObjectW(fromDib, sizeof b, &b), int(sizeof b));
        EXPECT_EQ(b.dsBm.bmWidth, 5);
        EXPECT_EQ(b.dsBm.bmHeight, 3);
        EXPECT_EQ(b.dsBm.bmBitsPixel, bpp);
        // Compares whole rows, padding included, over the three rows of the bitmap.
        EXPECT_EQ(std::memcmp(a.dsBm.bmBits, b.dsBm.bmBits, std::size_t(a.dsBm.bmWidthBytes) * 3),
                  0)
            << bpp;
        DeleteObject(fromFile);
        DeleteObject(fromDib);
    }
    // A header that claims more colours than the bytes hold is refused, not read past.
    std::vector<std::uint8_t> file = MakeBmp(8, 4, 4);
    // Offset 32 of the info header holds the colour count. Times 4 bytes, 0x40000000 is exactly
    // 2^32, which would wrap to 0 in 32 bits; DecodePackedDib adds in 64 bits, so the offset lands
    // past the end and is refused.
    Put32(file, 14 + 32, 0x40000000u);
    EXPECT_EQ(corvix::gdi::DecodePackedDib(file.data() + 14, file.size() - 14), nullptr);
    // One byte less than the 40-byte header is refused before any field is read.
    EXPECT_EQ(corvix::gdi::DecodePackedDib(file.data() + 14, 39), nullptr);
}

}  // namespace
