// Painting the side pictures of a job into a caller's device context.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "base/wintypes.h"
#include "gdi/wingdi.h"

namespace corvix::preview {

constexpr int kBoxLeft = 15;
constexpr int kBoxStep = 245;
constexpr int kBoxTop = 10;
constexpr int kBoxWidth = 230;
constexpr int kBoxHeight = 150;
constexpr int kMaxPictureSide = 16384;

constexpr std::size_t kBmpFileHeaderBytes = 14;
constexpr std::size_t kBmpInfoHeaderBytes = 40;

struct PreviewBitmapInfo {
    BITMAPINFOHEADER header;
    RGBQUAD colors[256];
};
static_assert(sizeof(PreviewBitmapInfo) == 1064);

// 1-bit treatment: a monochrome print or a 1-bit file. 8-bit treatment: a gray print or an
// 8-bit file, never a 1-bit file.
bool OneBitTreatment(int printType, int fileBitCount);
bool EightBitTreatment(int printType, int fileBitCount);
// Bytes of the file's colour table that the block takes: 1024 under 8-bit treatment, else 8.
std::size_t ColourTableBytes(int printType, int fileBitCount);

// The block a side's section is made from. The size comes from the graphic (larger side first
// for a landscape side), planes, depth and resolution from the file's header. `table` holds at
// least ColourTableBytes() bytes of the file behind its information header.
PreviewBitmapInfo BuildPreviewBitmapInfo(int graphicWidth, int graphicHeight, bool landscape,
                                         int printType, const BITMAPINFOHEADER& file,
                                         std::span<const BYTE> table);

// The whole preview: reads the job at `path`, refreshes the side facts and draws each side.
BOOL ShowPreview(const std::u16string& path, HDC hdc, std::int32_t left, std::int32_t top);

}  // namespace corvix::preview
