// Engine services a driver calls on its own surfaces: bitmap layouts, locking, ROP4 blits with
// a mask, translations the driver rewrote, and brushes on palette-less planes.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "gdi/winddi.h"

namespace {

SURFOBJ* Make(LONG w, LONG h, LONG lWidth, ULONG format, FLONG flags, HSURF* out = nullptr) {
    HBITMAP bm = EngCreateBitmap(SIZEL{w, h}, lWidth, format, flags, nullptr);
    if (!bm) {
        return nullptr;
    }
    if (out) {
        *out = reinterpret_cast<HSURF>(bm);
    }
    return EngLockSurface(reinterpret_cast<HSURF>(bm));
}

void Free(SURFOBJ* so) {
    const HSURF h = so->hsurf;
    EngUnlockSurface(so);
    EngDeleteSurface(h);
}

const BYTE* Pixel(const SURFOBJ* so, int x, int y, int bytes) {
    return static_cast<const BYTE*>(so->pvScan0) + LONG_PTR(y) * so->lDelta + x * bytes;
}

TEST(Engine, BitmapsKeepTheirLayout) {
    struct Case {
        LONG w, h, lWidth;
        ULONG format;
        FLONG flags;
        LONG stride;
    };
    const Case cases[] = {
        {10, 4, 0, BMF_24BPP, BMF_TOPDOWN, 32},   // 30 bytes padded to 32
        {10, 4, 0, BMF_24BPP, 0, 32},             // bottom-up: lDelta negative
        {10, 4, 40, BMF_24BPP, BMF_TOPDOWN, 40},  // a wider row is kept
        {10, 4, 20, BMF_24BPP, BMF_TOPDOWN, 32},  // a row too short is not
        {33, 2, 0, BMF_1BPP, BMF_TOPDOWN, 8},
        {5, 3, 0, BMF_8BPP, 0, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.w * 1000 + c.lWidth);
        SURFOBJ* so = Make(c.w, c.h, c.lWidth, c.format, c.flags);
        ASSERT_NE(so, nullptr);
        const bool topDown = (c.flags & BMF_TOPDOWN) != 0;
        EXPECT_EQ(so->lDelta, topDown ? c.stride : -c.stride);
        EXPECT_EQ(so->cjBits, ULONG(c.stride * c.h));
        EXPECT_EQ(so->pvScan0,
                  topDown ? so->pvBits : static_cast<BYTE*>(so->pvBits) + c.stride * (c.h - 1));
        EXPECT_EQ(so->iBitmapFormat, c.format);
        EXPECT_EQ(so->sizlBitmap.cx, c.w);
        const std::vector<BYTE> zero(so->cjBits, 0);
        EXPECT_EQ(std::memcmp(so->pvBits, zero.data(), zero.size()), 0);
        Free(so);
    }
    EXPECT_EQ(EngCreateBitmap(SIZEL{10, 10}, 0, BMF_4BPP, 0, nullptr), nullptr);
    EXPECT_EQ(EngCreateBitmap(SIZEL{0, 10}, 0, BMF_24BPP, 0, nullptr), nullptr);
    int notASurface = 0;
    EXPECT_EQ(EngLockSurface(reinterpret_cast<HSURF>(&notASurface)), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(Engine, Rop4TakesTheForegroundCodeWhereTheMaskIsSet) {
    SURFOBJ* dst = Make(16, 1, 0, BMF_24BPP, BMF_TOPDOWN);
    SURFOBJ* mask = Make(16, 1, 0, BMF_1BPP, BMF_TOPDOWN);
    ASSERT_TRUE(dst && mask);
    static_cast<BYTE*>(mask->pvScan0)[0] = 0xF0;  // pixels 0..3 set
    BRUSHOBJ red{0xFF0000, nullptr, 0};
    RECTL r{0, 0, 8, 1};
    POINTL at{0, 0};
    // Foreground PATCOPY, background WHITENESS.
    ASSERT_TRUE(
        EngBitBlt(dst, nullptr, mask, nullptr, nullptr, &r, nullptr, &at, &red, nullptr, 0xFFF0));
    for (int x = 0; x < 10; ++x) {
        const BYTE* p = Pixel(dst, x, 0, 3);
        const unsigned v = p[0] | (p[1] << 8) | (p[2] << 16);
        EXPECT_EQ(v, x < 4 ? 0xFF0000u : x < 8 ? 0xFFFFFFu : 0u) << x;
    }
    Free(dst);
    Free(mask);
}

TEST(Engine, CopiesFollowTheTranslationTheDriverLeaves) {
    // A one-bit plane copied onto another with its two entries swapped, as a driver's black
    // extraction does, and onto a 24-bit surface with the table as given.
    SURFOBJ* src = Make(8, 1, 0, BMF_1BPP, BMF_TOPDOWN);
    SURFOBJ* plane = Make(8, 1, 0, BMF_1BPP, BMF_TOPDOWN);
    SURFOBJ* rgb = Make(8, 1, 0, BMF_24BPP, BMF_TOPDOWN);
    ASSERT_TRUE(src && plane && rgb);
    static_cast<BYTE*>(src->pvScan0)[0] = 0xC3;
    ULONG swap[2] = {1, 0};
    XLATEOBJ xlo{0, XO_TABLE, PAL_INDEXED, PAL_INDEXED, 2, swap};
    RECTL r{0, 0, 8, 1};
    POINTL from{0, 0};
    ASSERT_TRUE(EngCopyBits(plane, src, nullptr, &xlo, &r, &from));
    EXPECT_EQ(static_cast<BYTE*>(plane->pvScan0)[0], 0x3C);
    ULONG colors[2] = {0x00FF00, 0x0000FF};
    XLATEOBJ toRgb{0, XO_TABLE, PAL_INDEXED, PAL_BGR, 2, colors};
    ASSERT_TRUE(EngCopyBits(rgb, src, nullptr, &toRgb, &r, &from));
    EXPECT_EQ(Pixel(rgb, 0, 0, 3)[0], 0xFF);  // value 1: blue byte of 0x0000FF
    EXPECT_EQ(Pixel(rgb, 2, 0, 3)[1], 0xFF);  // value 0: green
    // A clip object of one rectangle keeps the rest.
    BRUSHOBJ one{1, nullptr, 0};
    CLIPOBJ co{};
    co.iDComplexity = DC_RECT;
    co.rclBounds = RECTL{2, 0, 4, 1};
    ASSERT_TRUE(EngBitBlt(plane, nullptr, nullptr, &co, nullptr, &r, nullptr, nullptr, &one,
                          nullptr, 0xF0F0));
    EXPECT_EQ(static_cast<BYTE*>(plane->pvScan0)[0], 0x3C);  // bits 2, 3 were set already
    ASSERT_TRUE(EngBitBlt(plane, nullptr, nullptr, &co, nullptr, &r, nullptr, nullptr, nullptr,
                          nullptr, 0x0000));
    EXPECT_EQ(static_cast<BYTE*>(plane->pvScan0)[0], 0x0C);
    Free(src);
    Free(plane);
    Free(rgb);
}

}  // namespace
