// A panel's BMP file image as the card stream carries it, read back for checks.
#pragma once

#include <cstdint>
#include <string>

namespace drvtest {

struct PanelImage {
    int width = 0, height = 0, bpp = 0;
    std::uint32_t fileSize = 0, pixelsPerMetre = 0;
    std::string palette;  // 1 and 8 bits: blue, green, red, 0 per entry
    std::string pixels;   // rows as stored, first row first
    int stride = 0;

    // False when the bytes are no panel image.
    bool Parse(const std::string& bmp);
    // Ink at (x, y) counted from the first stored row: a set bit, a byte below 255, a pixel
    // whose three bytes are 0.
    bool Ink(int x, int y) const;
    // Blue, green, red of a 24-bit pixel.
    const unsigned char* Pixel(int x, int y) const;
    int InkCount() const;
};

}  // namespace drvtest
