/*
 * Turns the bytes of a BMP file into a BmpImage or refuses them. ReadBmp checks the signature,
 * lets CheckDibHeader validate the header and give the palette size, and tests the palette and
 * pixel ranges against the file size before it allocates or copies. The result is built in a local
 * image and moved out last, so a refused file leaves the caller's image unchanged.
 */
#include "gdi/bmpfile.h"

#include <cstring>

namespace corvix::gdi {

namespace {

// Built byte by byte because the field at offset 10 need not be aligned and the host's byte order
// must not matter.
std::uint32_t Le32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
           (std::uint32_t(p[3]) << 24);
}

}  // namespace

int CheckDibHeader(const BITMAPINFOHEADER& h, bool allowFour) {
    if (h.biSize != 40 && h.biSize != 108 && h.biSize != 124) {
        return -1;
    }
    if (h.biWidth < 1 || h.biWidth > kMaxBitmapSide) {
        return -1;
    }
    // The lower bound also lets ReadBmp negate the height without overflow.
    if (h.biHeight == 0 || h.biHeight < -kMaxBitmapSide || h.biHeight > kMaxBitmapSide) {
        return -1;
    }
    if (h.biPlanes != 1 || h.biCompression != BI_RGB) {
        return -1;
    }
    switch (h.biBitCount) {
        case 1:
        case 8:
            break;
        case 4:
            if (!allowFour) {
                return -1;
            }
            break;
        case 24:
        case 32:
            // A colour table may sit after the header of a true-colour bitmap; it is skipped.
            return h.biClrUsed <= (1u << 24) ? int(h.biClrUsed) : -1;
        default:
            return -1;
    }
    const std::uint32_t most = 1u << h.biBitCount;
    if (h.biClrUsed > most) {
        return -1;
    }
    // Zero colours used means a full table: 256 entries at 8 bits.
    return h.biClrUsed != 0 ? int(h.biClrUsed) : int(most);
}

DWORD ReadBmp(std::span<const std::uint8_t> file, BmpImage& out) {
    const std::uint64_t size = file.size();
    // 54 bytes cover both headers, which keeps the fixed-offset reads below in range.
    if (size < 14 + 40 || file[0] != 'B' || file[1] != 'M') {
        return ERROR_INVALID_DATA;
    }
    const std::uint64_t offBits = Le32(file.data() + 10);
    BITMAPINFOHEADER h;
    std::memcpy(&h, file.data() + 14, sizeof h);
    const int entries = CheckDibHeader(h, true);
    if (entries < 0) {
        return ERROR_INVALID_DATA;
    }
    const std::uint64_t paletteAt = 14 + std::uint64_t(h.biSize);
    const std::uint64_t paletteEnd = paletteAt + std::uint64_t(entries) * 4;
    if (paletteEnd > size || offBits < paletteAt) {
        return ERROR_INVALID_DATA;
    }
    const int width = h.biWidth;
    const int height = h.biHeight < 0 ? -h.biHeight : h.biHeight;
    const std::uint64_t fileStride = DibStride(width, h.biBitCount);
    // The first test guards the subtraction, which would wrap if offBits were larger than size.
    if (offBits > size || fileStride * std::uint64_t(height) > size - offBits) {
        return ERROR_INVALID_DATA;
    }

    BmpImage img;
    img.width = width;
    img.height = height;
    img.topDown = h.biHeight < 0;
    img.bitCount = h.biBitCount == 4 ? 8 : h.biBitCount;
    if (h.biBitCount <= 8) {
        img.palette.resize(std::size_t(entries));
        std::memcpy(img.palette.data(), file.data() + paletteAt, std::size_t(entries) * 4);
    }
    const std::size_t stride = DibStride(width, img.bitCount);
    img.bits.assign(stride * std::size_t(height), 0);
    const std::uint8_t* src = file.data() + offBits;
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* row = src + fileStride * std::size_t(y);
        std::uint8_t* dst = img.bits.data() + stride * std::size_t(y);
        if (h.biBitCount == 4) {
            for (int x = 0; x < width; ++x) {
                const std::uint8_t b = row[x / 2];
                // The high nibble is the left pixel: 0x3A becomes 3, then 10.
                dst[x] = (x & 1) ? (b & 0x0F) : (b >> 4);
            }
        } else {
            // Only 4-bit images change depth, so here both strides are equal.
            std::memcpy(dst, row, stride);
        }
    }
    out = std::move(img);
    return ERROR_SUCCESS;
}

}  // namespace corvix::gdi
