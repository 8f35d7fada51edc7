// Painting the first picture of each side into its box on the caller's device context.
#include "preview/drawing.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

#include "base/crt.h"
#include "base/sysinfo.h"
#include "base/winerror.h"
#include "preview/previewjob.h"
#include "preview/sidefacts.h"

namespace corvix::preview {

bool OneBitTreatment(int printType, int fileBitCount) {
    return printType == 1 || fileBitCount == 1;
}

// The 1-bit test comes first: a 1-bit file has a table of two colours at most, so a gray print of
// one must not ask for 256.
bool EightBitTreatment(int printType, int fileBitCount) {
    return fileBitCount != 1 && (printType == 4 || printType == 5 || fileBitCount == 8);
}

std::size_t ColourTableBytes(int printType, int fileBitCount) {
    return EightBitTreatment(printType, fileBitCount) ? 256 * sizeof(RGBQUAD) : 2 * sizeof(RGBQUAD);
}

PreviewBitmapInfo BuildPreviewBitmapInfo(int graphicWidth, int graphicHeight, bool landscape,
                                         int printType, const BITMAPINFOHEADER& file,
                                         std::span<const BYTE> table) {
    PreviewBitmapInfo block;
    std::memset(&block, 0, sizeof block);
    BITMAPINFOHEADER& h = block.header;
    h.biSize = sizeof(BITMAPINFOHEADER);
    // Which of the two numbers is called the width does not matter: 200 by 300 gives 300 by 200
    // for a landscape side and 200 by 300 for a portrait one.
    const int larger = std::max(graphicWidth, graphicHeight);
    const int smaller = std::min(graphicWidth, graphicHeight);
    h.biWidth = landscape ? larger : smaller;
    h.biHeight = landscape ? smaller : larger;
    if (file.biPlanes != 0) {
        h.biPlanes = file.biPlanes;
    }
    if (file.biBitCount != 0) {
        h.biBitCount = file.biBitCount;
    }
    h.biCompression = BI_RGB;
    h.biXPelsPerMeter = file.biXPelsPerMeter;
    h.biYPelsPerMeter = file.biYPelsPerMeter;

    const int bits = file.biBitCount;
    if (EightBitTreatment(printType, bits)) {
        if (table.size() >= sizeof block.colors) {
            std::memcpy(block.colors, table.data(), sizeof block.colors);
        }
    } else if (table.size() >= 2 * sizeof(RGBQUAD)) {
        for (int i = 0; i < 2; ++i) {
            block.colors[i].rgbBlue = table[std::size_t(i) * 4];
            block.colors[i].rgbGreen = table[std::size_t(i) * 4 + 1];
            block.colors[i].rgbRed = table[std::size_t(i) * 4 + 2];
        }
    }

    const std::int64_t width = h.biWidth;
    // Rows end on a four-byte boundary. At one bit a pixel, 300 pixels give 331 / 8 = 41, masked
    // to 40 bytes; at three bytes a pixel, 301 pixels give 906, masked to 904.
    const std::int64_t stride = OneBitTreatment(printType, bits)
                                    ? ((width + 31) / 8) & ~std::int64_t(3)
                                    : (width * 3 + 3) & ~std::int64_t(3);
    const std::int64_t size = stride * std::int64_t(h.biHeight);
    h.biSizeImage =
        size > 0 && size <= std::int64_t(std::numeric_limits<DWORD>::max()) ? DWORD(size) : 0;
    return block;
}

namespace {

// The sum is made in 64 bits because the caller's `left` and `top` may be near the int limits,
// where signed overflow would be undefined.
int ClampedAdd(std::int32_t base, int offset) {
    const std::int64_t v = std::int64_t(base) + offset;
    return int(std::clamp<std::int64_t>(v, std::numeric_limits<int>::min(),
                                        std::numeric_limits<int>::max()));
}

// Draws the side's first graphic into box k; a side that cannot be drawn is left out alone.
void DrawSide(const PreviewJob& job, const JobSide& side, SideFacts& facts, int k, HDC hdc,
              std::int32_t left, std::int32_t top) {
    // Set before the first check that can return, so these two facts hold even when the picture is
    // not drawn.
    if (side.orientation == 1) {
        facts.portrait = 0;
        facts.orientation = u"Landscape";
    } else {
        facts.portrait = 1;
        facts.orientation = u"Portrait";
    }
    const PrintSlot& slot = side.prints[0];
    const Graphic& g = slot.graphics[0];
    const int index = int(ms_strtol(g.reference, nullptr, 10));
    const std::vector<BYTE> payload = job.ReadPayload(index);
    if (payload.empty()) {
        return;
    }
    // The upper limit keeps the sizes small: 16384 by 16384 at three bytes a pixel is 805306368
    // bytes, which still fits biSizeImage.
    if (g.width <= 0 || g.height <= 0 || g.width > kMaxPictureSide || g.height > kMaxPictureSide) {
        return;
    }
    // The picture is a whole BMP file; its headers and the colour table read must be there.
    constexpr std::size_t kHeaders = kBmpFileHeaderBytes + kBmpInfoHeaderBytes;
    if (payload.size() < kHeaders) {
        return;
    }
    BITMAPFILEHEADER fileHeader;
    BITMAPINFOHEADER info;
    std::memcpy(&fileHeader, payload.data(), kBmpFileHeaderBytes);
    std::memcpy(&info, payload.data() + kBmpFileHeaderBytes, kBmpInfoHeaderBytes);
    const std::size_t tableBytes = ColourTableBytes(slot.type, info.biBitCount);
    // The size test above keeps this subtraction from wrapping, and the bfOffBits test does the
    // same for `available` below.
    if (payload.size() - kHeaders < tableBytes || fileHeader.bfOffBits > payload.size()) {
        return;
    }
    const PreviewBitmapInfo block =
        BuildPreviewBitmapInfo(g.width, g.height, side.orientation == 1, slot.type, info,
                               std::span<const BYTE>(payload.data() + kHeaders, tableBytes));

    GraphicPlace& place = facts.slots[0].places[0];
    void* bits = nullptr;
    place.bitmap = CreateDIBSection(hdc, reinterpret_cast<const BITMAPINFO*>(&block),
                                    DIB_RGB_COLORS, &bits, nullptr, 0);
    if (!bits) {
        OutputDebugStringW(u"pvBits not set");
        if (place.bitmap) {
            DeleteObject(place.bitmap);
            place.bitmap = nullptr;
        }
        return;
    }
    DIBSECTION section{};
    std::size_t capacity = 0;
    if (GetObjectW(place.bitmap, sizeof section, &section) >= int(sizeof(BITMAP))) {
        capacity = std::size_t(section.dsBm.bmWidthBytes) * std::size_t(section.dsBm.bmHeight);
    }
    const std::size_t available = payload.size() - fileHeader.bfOffBits;
    // Three limits hold at once: the size the file states, the room in the section GDI made and
    // the bytes left in the payload. With 6000, 6000 and 5000 bytes, 5000 are copied.
    const std::size_t count = std::min({std::size_t(info.biSizeImage), capacity, available});
    if (count > 0) {
        std::memcpy(bits, payload.data() + fileHeader.bfOffBits, count);
    }

    HDC memory = CreateCompatibleDC(hdc);
    HGDIOBJ previous = memory ? SelectObject(memory, place.bitmap) : nullptr;
    SetStretchBltMode(hdc, HALFTONE);
    const int wide = std::max(g.width, g.height);
    const int high = std::min(g.width, g.height);
    // Box 0 starts 15 to the right of `left` and box 1 starts 260 to the right, which leaves 15
    // between the 230-wide boxes.
    if (!StretchBlt(hdc, ClampedAdd(left, kBoxLeft + kBoxStep * k), ClampedAdd(top, kBoxTop),
                    kBoxWidth, kBoxHeight, memory, g.x, g.y, wide, high, SRCCOPY)) {
        std::printf("Error:%d\n", int(GetLastError()));
        std::fflush(stdout);
    }
    if (memory) {
        // A bitmap cannot be deleted while a device context holds it, so the old one goes back
        // first.
        if (previous) {
            SelectObject(memory, previous);
        }
        DeleteDC(memory);
    }
    DeleteObject(place.bitmap);
    // The facts outlive this call, so the deleted handle must not stay in them.
    place.bitmap = nullptr;
}

}  // namespace

BOOL ShowPreview(const std::u16string& path, HDC hdc, std::int32_t left, std::int32_t top) {
    PreviewJob job(path);
    ReadJobFileChunks(job);  // what it recorded is used whatever it returns
    // This return comes before the facts are touched, so those of the previous preview remain.
    if (job.chunkCount == 0 || job.chunks[0].length <= 0) {
        return FALSE;
    }
    // The payload lies inside the file (checked by the reader); one more byte ends the text.
    std::string text(std::size_t(job.chunks[0].length) + 1, '\0');
    if (!job.ReadAt(job.chunks[0].offset, text.data(), text.size() - 1)) {
        // A failed read becomes empty text, which parses to no side; the call still returns TRUE,
        // with the markers reset.
        std::fill(text.begin(), text.end(), '\0');
    }
    job.xmlText = std::move(text);
    ParseJobXml(job);

    SideFacts* facts = CurrentSideFacts();
    ResetPrintMarkers(facts);
    for (int i = 0; i < kMaxSides; ++i) {
        const JobSide& side = job.job.sides[i];
        // A failed parse leaves both names empty, so the walk ends at once. A nameless first side
        // also hides the one after it.
        if (side.name[0] == '\0') {
            break;
        }
        // The entry and the box follow the side's name, not its position: a job whose only side is
        // "back" fills entry 1 and box 1.
        const int k = EntryOf(side);
        RecordSideFacts(facts, job.job, side, i == 0);
        if (side.prints[0].graphics[0].type[0] != '\0') {
            DrawSide(job, side, facts[k], k, hdc, left, top);
        }
    }
    job.Close();
    return TRUE;
}

}  // namespace corvix::preview
