/*
 * Builds BMP headers for raster planes and sends header and pixel bytes on as two separate
 * buffers, to the job composer or to a diagnostic file. SendPanelImage and DumpSurfaceBmp both
 * lock a surface, take their header from PanelBmpHeader and hold the lock until the bytes are
 * handed over. RotatePlane180 changes a plane in place, so its turn shows only in what is sent
 * afterwards. The two file writers share one helper and differ only in truncating or appending.
 */
#include "panels.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "base/paths.h"
#include "locked.h"
#include "pdev.h"

namespace corvix::render {

namespace {

void Put16(std::vector<BYTE>& b, std::size_t at, std::uint32_t v) {
    b[at] = BYTE(v);
    b[at + 1] = BYTE(v >> 8);
}
// Low byte first, as BMP needs on any host: 1078 (0x436) is stored as 36 04 00 00.
void Put32(std::vector<BYTE>& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        b[at + i] = BYTE(v >> (8 * i));
    }
}

// The 1-bit ink colour (red, green, blue) by MonoColor.
void InkOf(BYTE monoColor, BYTE rgb[3]) {
    static const BYTE kInks[7][3] = {{0, 0, 0},         {0xFF, 0xFF, 0xFF}, {0xFF, 0, 0},
                                     {0, 0xFF, 0},      {0, 0, 0xFF},       {0xFF, 0xD7, 0},
                                     {0xBF, 0xBF, 0xBF}};
    // A code above 6 would read past the table, so it gets entry 0, black.
    const BYTE* c = monoColor <= 6 ? kInks[monoColor] : kInks[0];
    std::memcpy(rgb, c, 3);
}

}  // namespace

std::vector<BYTE> PanelBmpHeader(ULONG format, LONG width, LONG height, ULONG imageBytes,
                                 int printQuality, int yResolution, BYTE paletteColor) {
    // 14 bytes of file header and 40 of info header make 54. The 256 four-byte grey entries bring
    // it to 1078, the two entries of a 1-bit plane to 62. A format that is neither 24 nor 8 bits
    // is described as 1-bit.
    const std::size_t size = format == BMF_24BPP ? 54 : format == BMF_8BPP ? 1078 : 62;
    const int bits = format == BMF_24BPP ? 24 : format == BMF_8BPP ? 8 : 1;
    // Fields not written below stay 0, which BMP reads as uncompressed and as a palette of full
    // size.
    std::vector<BYTE> h(size, 0);
    h[0] = 'B';
    h[1] = 'M';
    Put32(h, 2, std::uint32_t(size + imageBytes));
    Put32(h, 10, std::uint32_t(size));
    Put32(h, 14, 40);
    Put32(h, 18, std::uint32_t(width));
    Put32(h, 22, std::uint32_t(height));
    Put16(h, 26, 1);
    Put16(h, 28, std::uint32_t(bits));
    Put32(h, 34, imageBytes);
    // Dots per inch to pixels per metre, rounded down: 300 * 10000 / 254 = 11811.
    Put32(h, 38, std::uint32_t(printQuality * 10000 / 254));
    Put32(h, 42, std::uint32_t(yResolution * 10000 / 254));
    if (bits == 8) {
        for (int i = 0; i < 256; ++i) {
            h[54 + 4 * i] = h[55 + 4 * i] = h[56 + 4 * i] = BYTE(i);
        }
    } else if (bits == 1) {
        // Entry 0 is the colour of clear bits. Code 1 is white ink, which would vanish on white,
        // so only there the background is black.
        const BYTE background = paletteColor == 1 ? 0 : 0xFF;
        h[54] = h[55] = h[56] = background;
        BYTE ink[3];
        InkOf(paletteColor, ink);
        h[58] = ink[2];  // blue, green, red
        h[59] = ink[1];
        h[60] = ink[0];
    }
    return h;
}

int CDrvPDev::SendPanelImage(HSURF plane, BYTE paletteColor) {
    if (!Composer) {
        return 0;
    }
    // The lock lasts until the return, so the pixel pointer stays valid during the composer's
    // call.
    Locked l(plane);
    if (!l.so || !l.so->pvScan0) {
        return 0;
    }
    const ULONG format = l.so->iBitmapFormat;
    const LONG w = l.so->sizlBitmap.cx, h = l.so->sizlBitmap.cy;
    const ULONG bytes = l.so->cjBits;
    std::vector<BYTE> head = PanelBmpHeader(format, w, h, bytes, dm.dmPublic.dmPrintQuality,
                                            dm.dmPublic.dmYResolution, paletteColor);
    // Enable sets this bit from the printer's state, and only after the key was read; without it
    // the composer gets a null key.
    const bool encrypt = (dm.FeatureBits & printer::kFeatureEncryptionEnabled) != 0;
    // The rows as the plane stores them, top row first.
    return Composer->SendJobReferences(NextImageSlot, static_cast<unsigned char*>(l.so->pvBits),
                                       int(bytes), head.data(), int(head.size()), encrypt ? 1 : 0,
                                       encrypt ? DataEncryptionKey : nullptr);
}

bool RotatePlane180(CDrvPDev*, HSURF plane) {
    Locked l(plane);
    if (!l.so || !l.so->pvScan0) {
        return false;
    }
    const LONG w = l.so->sizlBitmap.cx, h = l.so->sizlBitmap.cy;
    const LONG delta = l.so->lDelta;
    auto* scan0 = static_cast<BYTE*>(l.so->pvScan0);
    auto row = [&](LONG r) { return scan0 + static_cast<std::ptrdiff_t>(r) * delta; };
    // Reversing the pixel order is a 180-degree turn: in a 4 by 2 plane pixel 0 at (0,0) swaps
    // with pixel 7 at (3,1). A middle pixel stays. With a zero width the count is 0 and the loops
    // never divide by it.
    const long long n = static_cast<long long>(w) * h;
    switch (l.so->iBitmapFormat) {
        case BMF_24BPP:
            for (long long i = 0, j = n - 1; i < j; ++i, --j) {
                BYTE* a = row(LONG(i / w)) + (i % w) * 3;
                BYTE* b = row(LONG(j / w)) + (j % w) * 3;
                for (int k = 0; k < 3; ++k) {
                    std::swap(a[k], b[k]);
                }
            }
            return true;
        case BMF_8BPP:
            for (long long i = 0, j = n - 1; i < j; ++i, --j) {
                std::swap(row(LONG(i / w))[i % w], row(LONG(j / w))[j % w]);
            }
            return true;
        case BMF_1BPP:
            for (long long i = 0, j = n - 1; i < j; ++i, --j) {
                BYTE* a = row(LONG(i / w)) + (i % w) / 8;
                BYTE* b = row(LONG(j / w)) + (j % w) / 8;
                const BYTE ma = BYTE(0x80 >> ((i % w) % 8)), mb = BYTE(0x80 >> ((j % w) % 8));
                // Both bits are read before either is written, because the two pixels can lie in
                // the same byte.
                const bool va = *a & ma, vb = *b & mb;
                *a = BYTE(vb ? (*a | ma) : (*a & ~ma));
                *b = BYTE(va ? (*b | mb) : (*b & ~mb));
            }
            return true;
        default:
            return true;
    }
}

bool DumpSurfaceBmp(HSURF surface, const char16_t* windowsPath) {
    Locked l(surface);
    if (!l.so || !l.so->pvBits) {
        return false;
    }
    // Ink code 0 gives a 1-bit surface black ink on white; the resolution is fixed at 300 dpi.
    const std::vector<BYTE> head = PanelBmpHeader(l.so->iBitmapFormat, l.so->sizlBitmap.cx,
                                                  l.so->sizlBitmap.cy, l.so->cjBits, 300, 300, 0);
    return WriteDiagnosticFile(windowsPath, head.data(), head.size(), l.so->pvBits, l.so->cjBits);
}

namespace {

bool WriteDiagnostic(const char16_t* windowsPath, int mode, const void* head, std::size_t headBytes,
                     const void* data, std::size_t dataBytes) {
    const auto path = MapWindowsPath(windowsPath);
    // O_NOFOLLOW makes the open fail on a symbolic link. The mode here counts only for a new file,
    // so the fchmod below gives an existing one the same owner-only rights.
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_CREAT | mode | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0) {
        return false;
    }
    ::fchmod(fd, S_IRUSR | S_IWUSR);
    // A short write counts as failure, and the data is not tried after a failed head. What was
    // already written stays in the file.
    const bool ok = (headBytes == 0 || ::write(fd, head, headBytes) == ssize_t(headBytes)) &&
                    (dataBytes == 0 || ::write(fd, data, dataBytes) == ssize_t(dataBytes));
    ::close(fd);
    return ok;
}

}  // namespace

bool WriteDiagnosticFile(const char16_t* windowsPath, const void* head, std::size_t headBytes,
                         const void* data, std::size_t dataBytes) {
    return WriteDiagnostic(windowsPath, O_TRUNC, head, headBytes, data, dataBytes);
}

// The head is written again with each call, in front of that call's data.
bool AppendDiagnosticFile(const char16_t* windowsPath, const void* head, std::size_t headBytes,
                          const void* data, std::size_t dataBytes) {
    return WriteDiagnostic(windowsPath, O_APPEND, head, headBytes, data, dataBytes);
}

}  // namespace corvix::render
