/*
 * Turns the bytes of a BMP file into header fields, palette and pixel rows, and answers pixel
 * questions on them. Parse must succeed first: the pixel readers rely on its stride and size check
 * and do no bounds checks of their own.
 */
#include "panel_image.h"

namespace drvtest {

namespace {

std::uint32_t Le32(const std::string& s, std::size_t at) {
    return std::uint32_t(std::uint8_t(s[at])) | std::uint32_t(std::uint8_t(s[at + 1])) << 8 |
           std::uint32_t(std::uint8_t(s[at + 2])) << 16 |
           std::uint32_t(std::uint8_t(s[at + 3])) << 24;
}

}  // namespace

bool PanelImage::Parse(const std::string& bmp) {
    if (bmp.size() < 54 || bmp[0] != 'B' || bmp[1] != 'M') {
        return false;
    }
    fileSize = Le32(bmp, 2);
    const std::uint32_t offset = Le32(bmp, 10);
    width = int(Le32(bmp, 18));
    height = int(Le32(bmp, 22));
    bpp = int(std::uint8_t(bmp[28]));
    pixelsPerMetre = Le32(bmp, 38);
    // Read as signed, a negative height fails here, so top-down files are refused.
    if (offset > bmp.size() || width <= 0 || height <= 0) {
        return false;
    }
    palette = bmp.substr(54, offset - 54);
    pixels = bmp.substr(offset);
    // Rows are padded to 4 bytes: 648 pixels of 24 bits give 1944, 10 pixels of 1 bit give 4.
    stride = ((width * bpp + 31) / 32) * 4;
    return pixels.size() >= std::size_t(stride) * std::size_t(height);
}

const unsigned char* PanelImage::Pixel(int x, int y) const {
    return reinterpret_cast<const unsigned char*>(pixels.data()) + std::size_t(y) * stride +
           std::size_t(x) * 3;
}

bool PanelImage::Ink(int x, int y) const {
    const auto* row =
        reinterpret_cast<const unsigned char*>(pixels.data()) + std::size_t(y) * stride;
    switch (bpp) {
        case 1:
            // The highest bit is the leftmost pixel.
            return (row[x / 8] & (0x80 >> (x % 8))) != 0;
        case 8:
            return row[x] != 255;
        default: {
            const unsigned char* p = row + x * 3;
            return p[0] == 0 && p[1] == 0 && p[2] == 0;
        }
    }
}

int PanelImage::InkCount() const {
    int n = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            n += Ink(x, y) ? 1 : 0;
        }
    }
    return n;
}

}  // namespace drvtest
