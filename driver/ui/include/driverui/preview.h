// The image page's preview: the sample picture with the colour settings applied by the same
// routine that adjusts the printed card.
#pragma once

#include <cstdint>
#include <vector>

#include "gdi/wingdi.h"

namespace corvix::driverui {

// The seven colour settings as the user sets them (-25..25).
struct ColorSettings {
    int brightness = 0, contrast = 0, gamma = 0, saturation = 0, red = 0, green = 0, blue = 0;
};

// A 24-bit bottom-up DIB of `width` x `height` (rows padded to 4 bytes), adjusted in place.
void AdjustPixels(std::uint8_t* pixels, int width, int height, const ColorSettings& s);
// The source bitmap's pixels, adjusted, into `preview` (the same size). False when either
// bitmap cannot be read or written.
bool ComputePreview(HDC dc, HBITMAP source, HBITMAP preview, const ColorSettings& s);
// The header of such a DIB: 40 bytes, one plane, 24 bits, 11811 pixels per metre.
BITMAPINFOHEADER PreviewHeader(int width, int height);

}  // namespace corvix::driverui
