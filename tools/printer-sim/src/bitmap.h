// Panel images: the bitmap files a card carries, turned into PNG files for inspection.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace printer_sim {

struct RgbImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgb;  // rows top to bottom, 3 bytes per pixel
};

// How a positive height orders the rows: bottom-up as bitmap files have it, or the first stored
// row on top, as the printer takes a card panel (the driver's planes run top-down).
enum class RowOrder { kFile, kFirstRowOnTop };

// Decodes an uncompressed bitmap file (1, 4, 8, 24 or 32 bits per pixel).
bool decode_bmp(const std::uint8_t* data, std::size_t size, RgbImage* out, std::string* error,
                RowOrder order = RowOrder::kFile);
bool write_png(const std::filesystem::path& path, const RgbImage& image, std::string* error);

}  // namespace printer_sim
