/*
 * Sets up pixel surfaces and converts between colours and the values their pixels store.
 * InitSurface and ViewSurface differ in who holds the bytes, but both end in SetPalette, which
 * builds the `colors` lookup from bpp, kind and palette, so bpp and kind must be set before it
 * runs. ColorToPixel turns a COLORREF into a pixel value, searching the lookup through
 * NearestEntry on palette surfaces, and PixelToRgb goes back through the same lookup.
 */
#include "surface.h"

#include <cstring>

#include "gdi/bmpfile.h"

namespace corvix::gdi {

void SetPalette(Surface& s, const RGBQUAD* palette, int entries) {
    s.palette.assign(palette, palette + (palette ? entries : 0));
    // Clearing first also removes what an earlier, longer palette left behind.
    std::memset(s.colors, 0, sizeof s.colors);
    if (s.bpp > 8) {
        return;
    }
    const int count = 1 << s.bpp;
    if (s.kind == PixelKind::kMono || (s.kind == PixelKind::kRaw && s.bpp == 1)) {
        s.colors[0] = 0;
        s.colors[1] = 0xFFFFFF;
        return;
    }
    if (s.kind == PixelKind::kRaw) {
        for (int i = 0; i < count; ++i) {
            // The value repeated in all three channels gives a grey ramp: 0x80 becomes 0x808080.
            s.colors[i] = std::uint32_t(i) * 0x010101u;
        }
        return;
    }
    for (int i = 0; i < count && i < int(s.palette.size()); ++i) {
        const RGBQUAD& q = s.palette[std::size_t(i)];
        s.colors[i] =
            (std::uint32_t(q.rgbRed) << 16) | (std::uint32_t(q.rgbGreen) << 8) | q.rgbBlue;
    }
}

bool InitSurface(Surface& s, int width, int height, int bpp, bool topDown, PixelKind kind,
                 const RGBQUAD* palette, int entries) {
    if (width < 1 || height < 1 || width > kMaxBitmapSide || height > kMaxBitmapSide) {
        return false;
    }
    s.width = width;
    s.height = height;
    s.bpp = bpp;
    s.stride = int(DibStride(width, bpp));
    s.topDown = topDown;
    s.kind = kind;
    s.owned.assign(std::size_t(s.stride) * std::size_t(height), 0);
    s.bits = s.owned.data();
    SetPalette(s, palette, entries);
    return true;
}

void ViewSurface(Surface& s, void* bits, int width, int height, int bpp, int stride, bool topDown,
                 PixelKind kind, const RGBQUAD* palette, int entries) {
    s.width = width;
    s.height = height;
    s.bpp = bpp;
    s.stride = stride;
    s.topDown = topDown;
    s.kind = kind;
    s.owned.clear();
    s.bits = static_cast<std::uint8_t*>(bits);
    SetPalette(s, palette, entries);
}

int NearestEntry(const Surface& s, std::uint32_t rgb) {
    // With no palette just entries 0 and 1 are compared. A palette longer than 1 << bpp is cut, so
    // the index found fits a pixel.
    const int count = std::min<int>(1 << s.bpp, s.palette.empty() ? 2 : int(s.palette.size()));
    const int r = int(rgb >> 16) & 0xFF, g = int(rgb >> 8) & 0xFF, b = int(rgb) & 0xFF;
    int best = 0;
    long bestDist = -1;
    for (int i = 0; i < count; ++i) {
        const std::uint32_t c = s.colors[i];
        const int dr = int(c >> 16 & 0xFF) - r, dg = int(c >> 8 & 0xFF) - g, db = int(c & 0xFF) - b;
        const long d = long(dr) * dr + long(dg) * dg + long(db) * db;
        // The strict comparison gives ties to the lowest index, so duplicate colours in a palette
        // resolve to the first one.
        if (bestDist < 0 || d < bestDist) {
            bestDist = d;
            best = i;
            if (d == 0) {
                break;
            }
        }
    }
    return best;
}

std::uint32_t ColorToPixel(const Surface& s, COLORREF c) {
    const std::uint32_t rgb = ToRgb(c);
    switch (s.bpp) {
        case 32:
            return 0xFF000000u | rgb;
        case 24:
            return rgb;
        default:
            if (s.kind == PixelKind::kRaw) {
                return s.bpp == 8 ? (c & 0xFF) : (c & 1);
            }
            if (s.kind == PixelKind::kMono) {
                // Brightness decides between black and white.
                const int sum = int(GetRValue(c)) + GetGValue(c) + GetBValue(c);
                // The threshold is about half of 765: RGB(128, 128, 128) sums to 384 and becomes
                // white, RGB(127, 128, 128) becomes black.
                return sum >= 384 ? 1 : 0;
            }
            return std::uint32_t(NearestEntry(s, rgb));
    }
}

std::uint32_t PixelToRgb(const Surface& s, std::uint32_t v) {
    if (s.bpp > 8) {
        return v & 0xFFFFFF;
    }
    return s.colors[v & 0xFF];
}

}  // namespace corvix::gdi
