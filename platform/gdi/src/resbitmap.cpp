// Bitmap resources of platform/res (a .bmp file without its 14-byte file header) decode through
// the one BMP reader, installed when this library loads.
#include <cstdint>
#include <cstring>
#include <vector>

#include "base/winerror.h"
#include "gdi/gdi.h"
#include "res/resource.h"

namespace corvix::gdi {

HBITMAP DecodePackedDib(const void* dib, std::size_t size) {
    constexpr std::size_t kFileHeader = 14;
    constexpr std::size_t kInfoHeader = 40;
    if (dib == nullptr || size < kInfoHeader) {
        SetLastError(ERROR_INVALID_DATA);
        return nullptr;
    }
    const auto* b = static_cast<const std::uint8_t*>(dib);
    std::uint32_t headerSize = 0, compression = 0, colorsUsed = 0;
    std::uint16_t bitCount = 0;
    std::memcpy(&headerSize, b, 4);
    std::memcpy(&bitCount, b + 14, 2);
    std::memcpy(&compression, b + 16, 4);
    std::memcpy(&colorsUsed, b + 32, 4);
    // Where the pixels start: after the header, the colour masks of a 40-byte BI_BITFIELDS
    // header and the colour table. The reader checks every field against the bytes.
    std::uint64_t table = colorsUsed != 0 ? colorsUsed : (bitCount <= 8 ? 1u << bitCount : 0);
    std::uint64_t offset = kFileHeader + std::uint64_t{headerSize} + table * 4;
    if (compression == 3 && headerSize == kInfoHeader)
        offset += 12;
    const std::uint64_t fileSize = kFileHeader + size;
    if (offset > fileSize || fileSize > UINT32_MAX) {
        SetLastError(ERROR_INVALID_DATA);
        return nullptr;
    }
    std::vector<std::uint8_t> file(static_cast<std::size_t>(fileSize));
    const std::uint32_t size32 = static_cast<std::uint32_t>(fileSize);
    const std::uint32_t offset32 = static_cast<std::uint32_t>(offset);
    file[0] = 'B';
    file[1] = 'M';
    std::memcpy(&file[2], &size32, 4);
    std::memcpy(&file[10], &offset32, 4);
    std::memcpy(&file[kFileHeader], b, size);
    return CreateBitmapFromBmp(file.data(), file.size());
}

namespace {

struct InstallDecoder {
    InstallDecoder() { corvix::SetBitmapDecoder(&DecodePackedDib); }
} g_install;

}  // namespace

}  // namespace corvix::gdi
