#include "bitmap.h"

#include <png.h>

#include <cstdio>
#include <cstring>
#include <memory>

namespace printer_sim {

namespace {
std::uint32_t le32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}
std::uint16_t le16(const std::uint8_t* p) {
    return std::uint16_t(p[0] | p[1] << 8);
}

constexpr std::uint32_t kMaxSide = 20000;
constexpr std::uint64_t kMaxPixels = 64ull * 1024 * 1024;
}  // namespace

bool decode_bmp(const std::uint8_t* data, std::size_t size, RgbImage* out, std::string* error,
                RowOrder order) {
    if (size < 54 || data[0] != 'B' || data[1] != 'M') {
        *error = "not a bitmap file";
        return false;
    }
    const std::uint32_t off_bits = le32(data + 10);
    const std::uint32_t info_size = le32(data + 14);
    if (info_size < 40 || info_size > size - 14) {
        *error = "bad bitmap info header";
        return false;
    }
    const std::int32_t w = static_cast<std::int32_t>(le32(data + 18));
    const std::int32_t h_raw = static_cast<std::int32_t>(le32(data + 22));
    const std::uint16_t bpp = le16(data + 28);
    const std::uint32_t compression = le32(data + 30);
    std::uint32_t colours = le32(data + 46);
    if (w <= 0 || h_raw == 0 || h_raw == INT32_MIN) {
        *error = "bad bitmap size";
        return false;
    }
    const bool negative = h_raw < 0;
    const bool top_down = negative || order == RowOrder::kFirstRowOnTop;
    const std::uint32_t width = static_cast<std::uint32_t>(w);
    const std::uint32_t height = static_cast<std::uint32_t>(negative ? -h_raw : h_raw);
    if (width > kMaxSide || height > kMaxSide || std::uint64_t(width) * height > kMaxPixels) {
        *error = "bitmap too large";
        return false;
    }
    if (!(bpp == 1 || bpp == 4 || bpp == 8 || bpp == 24 || bpp == 32)) {
        *error = "unsupported bit depth " + std::to_string(bpp);
        return false;
    }
    if (!(compression == 0 || (compression == 3 && bpp == 32))) {
        *error = "compressed bitmaps are not supported";
        return false;
    }
    const std::uint8_t* palette = nullptr;
    if (bpp <= 8) {
        if (colours == 0 || colours > (1u << bpp))
            colours = 1u << bpp;
        const std::size_t pal_off = 14 + std::size_t(info_size);
        if (pal_off + std::size_t(colours) * 4 > size) {
            *error = "bitmap palette truncated";
            return false;
        }
        palette = data + pal_off;
    }
    const std::uint64_t stride = ((std::uint64_t(width) * bpp + 31) / 32) * 4;
    if (off_bits > size || stride * height > size - off_bits) {
        *error = "bitmap pixel data truncated";
        return false;
    }
    out->width = width;
    out->height = height;
    out->rgb.assign(std::size_t(width) * height * 3, 0);
    for (std::uint32_t y = 0; y < height; ++y) {
        const std::uint32_t src_row = top_down ? y : height - 1 - y;
        const std::uint8_t* row = data + off_bits + stride * src_row;
        std::uint8_t* dst = out->rgb.data() + std::size_t(y) * width * 3;
        for (std::uint32_t x = 0; x < width; ++x, dst += 3) {
            if (bpp >= 24) {
                const std::uint8_t* px = row + std::size_t(x) * (bpp / 8);
                dst[0] = px[2];
                dst[1] = px[1];
                dst[2] = px[0];
                continue;
            }
            const std::uint32_t bit = x * bpp;
            const std::uint8_t byte = row[bit / 8];
            const unsigned shift = 8 - bpp - (bit % 8);
            std::uint32_t index = (byte >> shift) & ((1u << bpp) - 1);
            if (index >= colours)
                index = 0;
            const std::uint8_t* c = palette + index * 4;
            dst[0] = c[2];
            dst[1] = c[1];
            dst[2] = c[0];
        }
    }
    return true;
}

bool write_png(const std::filesystem::path& path, const RgbImage& image, std::string* error) {
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "wb"), &std::fclose);
    if (!file) {
        *error = "cannot create " + path.string();
        return false;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info) {
        png_destroy_write_struct(&png, nullptr);
        *error = "libpng set-up failed";
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        *error = "libpng failed writing " + path.string();
        return false;
    }
    png_init_io(png, file.get());
    png_set_IHDR(png, info, image.width, image.height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (std::uint32_t y = 0; y < image.height; ++y) {
        png_write_row(png, image.rgb.data() + std::size_t(y) * image.width * 3);
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace printer_sim
