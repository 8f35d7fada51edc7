// Pixel surfaces: 1, 8, 24 or 32 bits a pixel, rows padded to 4 bytes, top-down or bottom-up.
// A surface either owns its bytes or views bytes someone else owns.
#pragma once

#include <cstdint>
#include <vector>

#include "gdi/wingdi.h"

namespace corvix::gdi {

// How pixel values of a 1- or 8-bit surface relate to colours.
enum class PixelKind {
    kPalette,  // a colour table: colours map to the nearest entry
    kRaw,      // no table: a colour's low byte (8 bits) or low bit (1 bit) is the value
    kMono,     // a monochrome bitmap: black and white, blitted to colour as text/background
};

struct Surface {
    int width = 0;
    int height = 0;
    int bpp = 32;
    int stride = 0;  // bytes a row
    bool topDown = true;
    PixelKind kind = PixelKind::kPalette;
    std::uint8_t* bits = nullptr;
    std::vector<std::uint8_t> owned;
    std::vector<RGBQUAD> palette;    // the table as given (1 and 8 bits)
    std::uint32_t colors[256] = {};  // 0x00RRGGBB per value, past the table black

    std::uint8_t* Row(int y) const {
        return bits + std::size_t(topDown ? y : height - 1 - y) * std::size_t(stride);
    }
    bool Indexed() const { return bpp <= 8; }
};

// Allocates zeroed bytes and fills the colour lookup; false when the sides are out of range.
bool InitSurface(Surface& s, int width, int height, int bpp, bool topDown, PixelKind kind,
                 const RGBQUAD* palette, int entries);
// Views `bits` (not owned).
void ViewSurface(Surface& s, void* bits, int width, int height, int bpp, int stride, bool topDown,
                 PixelKind kind, const RGBQUAD* palette, int entries);
void SetPalette(Surface& s, const RGBQUAD* palette, int entries);

// 0x00RRGGBB <-> COLORREF.
constexpr std::uint32_t ToRgb(COLORREF c) {
    return ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF);
}
constexpr COLORREF FromRgb(std::uint32_t rgb) {
    return ((rgb >> 16) & 0xFF) | (rgb & 0xFF00) | ((rgb & 0xFF) << 16);
}

// The pixel value a colour takes on the surface.
std::uint32_t ColorToPixel(const Surface& s, COLORREF c);
// The colour of a pixel value, 0x00RRGGBB.
std::uint32_t PixelToRgb(const Surface& s, std::uint32_t v);
int NearestEntry(const Surface& s, std::uint32_t rgb);

inline std::uint32_t GetPixelValue(const Surface& s, const std::uint8_t* row, int x) {
    switch (s.bpp) {
        case 1:
            return (row[x >> 3] >> (7 - (x & 7))) & 1;
        case 8:
            return row[x];
        case 24: {
            const std::uint8_t* p = row + 3 * x;
            return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16);
        }
        default: {
            const std::uint8_t* p = row + 4 * x;
            return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
                   (std::uint32_t(p[3]) << 24);
        }
    }
}

inline void PutPixelValue(int bpp, std::uint8_t* row, int x, std::uint32_t v) {
    switch (bpp) {
        case 1: {
            const std::uint8_t m = std::uint8_t(0x80 >> (x & 7));
            row[x >> 3] = (v & 1) ? (row[x >> 3] | m) : (row[x >> 3] & ~m);
            break;
        }
        case 8:
            row[x] = std::uint8_t(v);
            break;
        case 24: {
            std::uint8_t* p = row + 3 * x;
            p[0] = std::uint8_t(v);
            p[1] = std::uint8_t(v >> 8);
            p[2] = std::uint8_t(v >> 16);
            break;
        }
        default: {
            std::uint8_t* p = row + 4 * x;
            p[0] = std::uint8_t(v);
            p[1] = std::uint8_t(v >> 8);
            p[2] = std::uint8_t(v >> 16);
            p[3] = std::uint8_t(v >> 24);
            break;
        }
    }
}

}  // namespace corvix::gdi
