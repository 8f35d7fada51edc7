// The BMP file reader: every field is checked against the bytes before a pixel is read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "gdi/wingdi.h"

namespace corvix::gdi {

constexpr int kMaxBitmapSide = 16384;

struct BmpImage {
    int width = 0;
    int height = 0;  // positive
    bool topDown = false;
    int bitCount = 0;  // 1, 8, 24 or 32 (4-bit files are widened to 8)
    std::vector<RGBQUAD> palette;
    std::vector<std::uint8_t> bits;  // rows in file order, each padded to 4 bytes
};

// Bytes of one row of `width` pixels at `bitCount`, padded to 4.
constexpr std::size_t DibStride(int width, int bitCount) {
    return ((std::size_t(width) * std::size_t(bitCount) + 31) / 32) * 4;
}

// Checks a bitmap information header: size 40, 108 or 124; width 1..16384; height non-zero
// with |height| <= 16384; one plane; 1, 4, 8, 24 or 32 bits (4 only when allowFour); BI_RGB;
// colours used <= 2^bits. Returns the palette entry count or -1.
int CheckDibHeader(const BITMAPINFOHEADER& h, bool allowFour);

// ERROR_SUCCESS, or ERROR_INVALID_DATA when the file is not a BMP this reader takes.
DWORD ReadBmp(std::span<const std::uint8_t> file, BmpImage& out);

}  // namespace corvix::gdi
