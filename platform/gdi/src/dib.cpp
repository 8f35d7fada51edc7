// Device-independent bitmaps: DIB sections, DIB bits to and from bitmaps and devices, bitmap
// files.
#include <cstring>
#include <fstream>

#include "base/paths.h"
#include "dc.h"
#include "gdi/bmpfile.h"
#include "printdc.h"

namespace corvix::gdi {

namespace {

// A caller's DIB (header, colours, bits) viewed as a surface of `rows` rows.
bool ViewDib(const BITMAPINFO* bmi, UINT usage, const void* bits, int rows, Surface& view) {
    // Checked before anything is read through bmi. Only RGB colour tables are taken; palette-index
    // tables (DIB_PAL_COLORS) are refused here for every function that views a caller's DIB.
    if (!bmi || !bits || usage != DIB_RGB_COLORS) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    const BITMAPINFOHEADER& h = bmi->bmiHeader;
    // A negative result means the header is unusable; otherwise it is the number of colour table
    // entries, which matters only up to 8 bits per pixel.
    const int entries = CheckDibHeader(h, false);
    if (entries < 0) {
        SetLastError(ERROR_INVALID_DATA);
        return false;
    }
    // The colour table is found by biSize, not by sizeof(BITMAPINFOHEADER), because a longer
    // header pushes the table further along.
    const RGBQUAD* colors =
        reinterpret_cast<const RGBQUAD*>(reinterpret_cast<const std::uint8_t*>(bmi) + h.biSize);
    // The view points at the caller's memory, so it must not outlive the call. The const is cast
    // away because a Surface holds a writable pointer, and the functions here use the view only as
    // a source. The row count comes from the caller, since a band can hold fewer rows than
    // biHeight says; biHeight gives only the row order.
    ViewSurface(view, const_cast<void*>(bits), h.biWidth, rows, h.biBitCount,
                int(DibStride(h.biWidth, h.biBitCount)), h.biHeight < 0, PixelKind::kPalette,
                h.biBitCount <= 8 ? colors : nullptr, h.biBitCount <= 8 ? entries : 0);
    return true;
}

BITMAPINFOHEADER HeaderOf(const Surface& s) {
    BITMAPINFOHEADER h{};
    h.biSize = sizeof h;
    h.biWidth = s.width;
    // The sign carries the row order: negative for top-down, positive for bottom-up. DibBitmap
    // reads the same convention in its height argument.
    h.biHeight = s.topDown ? -s.height : s.height;
    h.biPlanes = 1;
    h.biBitCount = WORD(s.bpp);
    h.biCompression = BI_RGB;
    // Multiplied as size_t and narrowed at the end, so the product is not formed in int.
    h.biSizeImage = DWORD(std::size_t(s.stride) * std::size_t(s.height));
    h.biXPelsPerMeter = 3780;
    h.biYPelsPerMeter = 3780;
    h.biClrUsed = s.bpp <= 8 ? DWORD(s.palette.size()) : 0;
    return h;
}

// The colour table GetDIBits gives for a depth: the bitmap's own at its own depth, else black
// and white for 1 bit and a colour cube with greys for 8.
std::vector<RGBQUAD> TableFor(const Surface& s, int bpp) {
    std::vector<RGBQUAD> t;
    if (bpp > 8) {
        return t;
    }
    if (s.bpp == bpp && s.kind == PixelKind::kPalette && !s.palette.empty()) {
        t = s.palette;
        // Padded with black to the full 2 or 256 entries, so that every pixel value has an entry.
        // GetDIBits copies the whole table out, so a bitmap with 16 colours at 8 bits still writes
        // 256 entries.
        t.resize(std::size_t(1) << bpp, RGBQUAD{0, 0, 0, 0});
        return t;
    }
    if (bpp == 1) {
        return {RGBQUAD{0, 0, 0, 0}, RGBQUAD{255, 255, 255, 0}};
    }
    // Six levels per channel in steps of 51 (0 to 255) give 216 entries, with blue changing
    // fastest: index = 36r + 6g + b. Pure red (r = 5) is entry 180.
    for (int r = 0; r < 6; ++r) {
        for (int g = 0; g < 6; ++g) {
            for (int b = 0; b < 6; ++b) {
                t.push_back(RGBQUAD{BYTE(b * 51), BYTE(g * 51), BYTE(r * 51), 0});
            }
        }
    }
    // Forty greys fill the table up to 256. The division truncates, so i = 1 gives 6, while i = 39
    // gives exactly 255.
    for (int i = 0; i < 40; ++i) {
        const BYTE v = BYTE(i * 255 / 39);
        t.push_back(RGBQUAD{v, v, v, 0});
    }
    return t;
}

// Source and destination extents are equal, so no pixel is repeated or dropped. The clip is the
// whole destination, which is what lets SetDIBits pass rows that lie beyond the bitmap.
void Copy1to1(Surface& dst, int dx, int dy, const Surface& src, int sx, int sy, int w, int h) {
    StretchJob job;
    job.src = &src;
    job.sx = sx;
    job.sy = sy;
    job.sw = w;
    job.sh = h;
    job.dx = dx;
    job.dy = dy;
    job.dw = w;
    job.dh = h;
    job.mode = COLORONCOLOR;
    // The raster operation byte of SRCCOPY. There is no DC here to take colours from, so black
    // text and a white background are given as fixed values.
    job.rop = 0xCC;
    job.text = 0;
    job.background = 0xFFFFFF;
    Stretch(dst, Rect{0, 0, dst.width, dst.height}, job);
}

std::shared_ptr<Bitmap> DibBitmap(int width, int height, int bpp, const RGBQUAD* palette,
                                  int entries) {
    // A negative height asks for top-down rows and is made positive for the surface itself. On
    // failure no error code is set; each caller chooses its own.
    auto b = NewBitmap(width, height < 0 ? -height : height, bpp, height < 0, PixelKind::kPalette,
                       palette, entries);
    if (!b) {
        return nullptr;
    }
    b->dib = true;
    // Built from the finished surface, so that stride, image size and palette count describe what
    // was really allocated.
    b->header = HeaderOf(b->surface);
    return b;
}

}  // namespace

HBITMAP CreateBitmapFromBmp(const void* data, std::size_t size) {
    BmpImage img;
    // Whatever reason the reader gives for failing, the caller sees ERROR_INVALID_DATA.
    if (!data || ReadBmp({static_cast<const std::uint8_t*>(data), size}, img) != ERROR_SUCCESS) {
        SetLastError(ERROR_INVALID_DATA);
        return nullptr;
    }
    // The reader gives a positive height and a flag, so the flag is turned back into the sign that
    // DibBitmap expects.
    auto b = DibBitmap(img.width, img.topDown ? -img.height : img.height, img.bitCount,
                       img.palette.data(), int(img.palette.size()));
    if (!b) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    // Copied as one block without flipping, which works because the bitmap was made with the
    // image's own width, depth and row order. The smaller of the two sizes bounds the copy, so
    // neither buffer is overrun.
    std::memcpy(b->surface.bits, img.bits.data(),
                std::min(img.bits.size(), b->surface.owned.size()));
    return static_cast<HBITMAP>(InsertObject(b));
}

}  // namespace corvix::gdi

using namespace corvix::gdi;

extern "C" {

HBITMAP CreateDIBSection(HDC hdc, const BITMAPINFO* bmi, UINT usage, void** bits, HANDLE section,
                         DWORD offset) {
    // Cleared before any check, so every failure below leaves the caller with a null pointer
    // rather than an old one.
    if (bits) {
        *bits = nullptr;
    }
    // A null DC is accepted because nothing below needs one; a DC that is given must still exist.
    if (hdc && !LookupDC(hdc)) {
        return nullptr;
    }
    // File mapping sections are not supported, so a section or an offset is refused instead of
    // being ignored.
    if (!bmi || section || offset || usage != DIB_RGB_COLORS) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const BITMAPINFOHEADER& h = bmi->bmiHeader;
    const int entries = CheckDibHeader(h, false);
    if (entries < 0) {
        SetLastError(ERROR_INVALID_DATA);
        return nullptr;
    }
    const RGBQUAD* colors =
        reinterpret_cast<const RGBQUAD*>(reinterpret_cast<const std::uint8_t*>(bmi) + h.biSize);
    auto b = DibBitmap(h.biWidth, h.biHeight, h.biBitCount, h.biBitCount <= 8 ? colors : nullptr,
                       h.biBitCount <= 8 ? entries : 0);
    if (!b) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    // DibBitmap filled in a default resolution; the caller's values replace it so that they can be
    // read back from the bitmap's header.
    b->header.biXPelsPerMeter = h.biXPelsPerMeter;
    b->header.biYPelsPerMeter = h.biYPelsPerMeter;
    // This is the surface's own memory, not a copy: what the program writes through it changes the
    // bitmap directly, and it is good only while the bitmap exists.
    if (bits) {
        *bits = b->surface.bits;
    }
    return static_cast<HBITMAP>(InsertObject(b));
}

HBITMAP CreateCompatibleBitmap(HDC hdc, int cx, int cy) {
    auto dc = LookupDC(hdc);
    if (!dc) {
        return nullptr;
    }
    // Both limits are tested before the zero case, so a negative or huge side fails even when the
    // other side is 0.
    if (cx < 0 || cy < 0 || cx > kMaxBitmapSide || cy > kMaxBitmapSide) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // A zero side is not an error: the result is a 1 by 1 monochrome bitmap.
    if (cx == 0 || cy == 0) {
        return static_cast<HBITMAP>(
            InsertObject(NewBitmap(1, 1, 1, true, PixelKind::kMono, nullptr, 0)));
    }
    std::shared_ptr<Bitmap> b;
    if (dc->kind == DC::Kind::kMemory) {
        // The format of the bitmap in the DC: monochrome for a fresh memory DC.
        const Surface& s = dc->bitmap->surface;
        b = NewBitmap(cx, cy, s.bpp, true, s.kind, s.palette.data(), int(s.palette.size()));
    } else {
        // Every other kind of DC, printers included, gets 32-bit top-down pixels without a
        // palette.
        b = NewBitmap(cx, cy, 32, true, PixelKind::kRaw, nullptr, 0);
    }
    if (!b) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    return static_cast<HBITMAP>(InsertObject(b));
}

int StretchDIBits(HDC hdc, int xDest, int yDest, int destWidth, int destHeight, int xSrc, int ySrc,
                  int srcWidth, int srcHeight, const void* bits, const BITMAPINFO* bmi, UINT usage,
                  DWORD rop) {
    auto dc = LookupDC(hdc);
    if (!dc) {
        return 0;
    }
    Surface view;
    // Viewed as one row at first, because biHeight may be read only after ViewDib has checked bmi
    // and its header. The real height is set just below.
    if (!ViewDib(bmi, usage, bits, 1, view)) {
        return 0;
    }
    const int height =
        bmi->bmiHeader.biHeight < 0 ? -bmi->bmiHeader.biHeight : bmi->bmiHeader.biHeight;
    view.height = height;
    // A bottom-up DIB counts source rows from its bottom.
    const int sy = view.topDown ? ySrc : ClampCoord((long long)height - ySrc - srcHeight);
    if (dc->kind == DC::Kind::kPrinter) {
        if (!PrinterBlit(*dc, xDest, yDest, destWidth, destHeight, view, xSrc, sy, srcWidth,
                         srcHeight, rop, true)) {
            return 0;
        }
        // The result is a count of rows, so the sign of a negative extent is dropped.
        return srcHeight < 0 ? int(-(long long)srcHeight) : srcHeight;
    }
    DrawScope scope(*dc);
    if (!scope.ok()) {
        return 0;
    }
    StretchJob job;
    job.src = &view;
    job.sx = xSrc;
    job.sy = sy;
    job.sw = srcWidth;
    job.sh = srcHeight;
    job.dx = xDest;
    job.dy = yDest;
    job.dw = destWidth;
    job.dh = destHeight;
    job.mode = dc->stretchMode;
    // The raster operation code sits in bits 16 to 23: SRCCOPY, 0x00CC0020, gives 0xCC.
    job.rop = std::uint8_t((rop >> 16) & 0xFF);
    job.text = dc->text;
    job.background = dc->bk;
    std::uint32_t pattern = 0;
    if (dc->brush->style != BS_NULL) {
        pattern = ColorToPixel(scope.surface(), dc->brush->color);
    }
    job.pattern = pattern;
    Stretch(scope.surface(), scope.clip(), job);
    // Added in 64 bits so that large coordinates cannot overflow. A negative extent puts the far
    // edge first, hence the min and max: xDest 50 with width -20 touches 30 to 50.
    const long long x1 = (long long)xDest + destWidth, y1 = (long long)yDest + destHeight;
    scope.Touch(Rect{
        ClampCoord(std::min<long long>(xDest, x1)), ClampCoord(std::min<long long>(yDest, y1)),
        ClampCoord(std::max<long long>(xDest, x1)), ClampCoord(std::max<long long>(yDest, y1))});
    return srcHeight < 0 ? int(-(long long)srcHeight) : srcHeight;
}

int SetDIBitsToDevice(HDC hdc, int xDest, int yDest, DWORD w, DWORD h, int xSrc, int ySrc,
                      UINT startScan, UINT lines, const void* bits, const BITMAPINFO* bmi,
                      UINT usage) {
    auto dc = LookupDC(hdc);
    if (!dc) {
        return 0;
    }
    Surface view;
    // ViewDib sets its own error code, so the code below sets one only when the line count was at
    // fault.
    if (lines == 0 || lines > 16384 || !ViewDib(bmi, usage, bits, int(lines), view)) {
        if (lines == 0 || lines > 16384) {
            SetLastError(ERROR_INVALID_PARAMETER);
        }
        return 0;
    }
    // These limits also keep the later casts of w and h to int in range.
    if (w > 16384 || h > 16384 || startScan > 16384) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const long long H =
        bmi->bmiHeader.biHeight < 0 ? -bmi->bmiHeader.biHeight : bmi->bmiHeader.biHeight;
    // Rows of the whole image (top-down) held by the band and asked for.
    long long bandTop, srcTop;
    if (view.topDown) {
        bandTop = startScan;
        srcTop = ySrc;
    } else {
        // A bottom-up image counts scans from its last row. With H = 100, startScan 20 and 30
        // lines, the band holds rows 50 to 79; ySrc 10 with h 50 asks for rows 40 to 89.
        bandTop = H - startScan - lines;
        srcTop = H - ySrc - (long long)h;
    }
    // The overlap of the two ranges. In the example above it is rows 50 to 79, drawn 10 rows below
    // yDest (from - srcTop) and read from row 0 of the band (from - bandTop).
    const long long from = std::max(bandTop, srcTop);
    const long long to = std::min(bandTop + lines, srcTop + (long long)h);
    if (dc->kind == DC::Kind::kPrinter) {
        // A band that misses the requested rows draws nothing but still counts as handled, so a
        // program sending an image band by band sees each band accepted.
        if (from < to &&
            !PrinterBlit(*dc, xDest, ClampCoord(yDest + (from - srcTop)), int(w), int(to - from),
                         view, xSrc, int(from - bandTop), int(w), int(to - from), SRCCOPY, false)) {
            return 0;
        }
        return int(lines);
    }
    DrawScope scope(*dc);
    if (!scope.ok()) {
        return 0;
    }
    if (from < to) {
        StretchJob job;
        job.src = &view;
        job.sx = xSrc;
        job.sy = int(from - bandTop);
        job.sw = int(w);
        job.sh = int(to - from);
        job.dx = xDest;
        job.dy = ClampCoord(yDest + (from - srcTop));
        job.dw = int(w);
        job.dh = int(to - from);
        job.mode = COLORONCOLOR;
        job.rop = 0xCC;
        job.text = dc->text;
        job.background = dc->bk;
        Stretch(scope.surface(), scope.clip(), job);
        scope.Touch(Rect{ClampCoord(job.dx), job.dy, ClampCoord((long long)job.dx + job.dw),
                         ClampCoord((long long)job.dy + job.dh)});
    }
    return int(lines);
}

int GetDIBits(HDC hdc, HBITMAP hbm, UINT start, UINT lines, LPVOID bits, BITMAPINFO* bmi,
              UINT usage) {
    if (!LookupDC(hdc)) {
        return 0;
    }
    auto b = Lookup<Bitmap>(hbm, ObjType::kBitmap);
    if (!b) {
        return 0;
    }
    // biSize must cover at least the basic header, because its fields are read and written below.
    if (!bmi || bmi->bmiHeader.biSize < sizeof(BITMAPINFOHEADER) || usage != DIB_RGB_COLORS) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const Surface& s = b->surface;
    BITMAPINFOHEADER& h = bmi->bmiHeader;
    RGBQUAD* colors = reinterpret_cast<RGBQUAD*>(reinterpret_cast<std::uint8_t*>(bmi) + h.biSize);
    // No buffer and a zero depth ask only for the bitmap's format: the header is filled in and no
    // colour table is written.
    if (!bits && h.biBitCount == 0) {
        // HeaderOf would put its own size here. The caller's size is kept because it fixes where
        // the colour table begins.
        const DWORD size = h.biSize;
        h = HeaderOf(s);
        h.biSize = size;
        h.biHeight = s.height;
        h.biClrUsed = 0;
        return 1;
    }
    const int bpp = h.biBitCount;
    // No scaling is done, so the size must match the bitmap's. The height may have either sign,
    // and that sign picks the row order of the output, whatever order the bitmap itself uses.
    if ((bpp != 1 && bpp != 8 && bpp != 24 && bpp != 32) || h.biWidth != s.width ||
        (h.biHeight != s.height && h.biHeight != -s.height) || h.biCompression != BI_RGB) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const std::vector<RGBQUAD> table = TableFor(s, bpp);
    h.biSizeImage = DWORD(DibStride(s.width, bpp) * std::size_t(s.height));
    h.biPlanes = 1;
    // Written even when no bits are asked for. The caller needs room for the whole table after the
    // header: 2 entries at 1 bit, 256 at 8 bits.
    if (bpp <= 8) {
        std::memcpy(colors, table.data(), table.size() * sizeof(RGBQUAD));
        h.biClrUsed = 0;
    }
    if (!bits) {
        return 1;
    }
    if (start >= UINT(s.height) || lines == 0) {
        return 0;
    }
    // The check above guarantees start < height, so the unsigned subtraction cannot wrap.
    lines = std::min<UINT>(lines, UINT(s.height) - start);
    Surface out;
    // The output surface lies directly on the caller's buffer. It uses the same table that was
    // just handed out, so the pixel indices written match those colours.
    ViewSurface(out, bits, s.width, int(lines), bpp, int(DibStride(s.width, bpp)), h.biHeight < 0,
                PixelKind::kPalette, table.data(), int(table.size()));
    // The start scan counts from the bottom when the output is bottom-up: height 100, start 10 and
    // 20 lines read rows 70 to 89.
    const int sy = h.biHeight < 0 ? int(start) : s.height - int(start) - int(lines);
    Copy1to1(out, 0, 0, s, 0, sy, s.width, int(lines));
    return int(lines);
}

int SetDIBits(HDC hdc, HBITMAP hbm, UINT start, UINT lines, const void* bits, const BITMAPINFO* bmi,
              UINT usage) {
    if (hdc && !LookupDC(hdc)) {
        return 0;
    }
    auto b = Lookup<Bitmap>(hbm, ObjType::kBitmap);
    if (!b) {
        return 0;
    }
    Surface& s = b->surface;
    Surface in;
    if (lines == 0 || lines > 16384 || !ViewDib(bmi, usage, bits, int(lines), in)) {
        if (lines == 0 || lines > 16384) {
            SetLastError(ERROR_INVALID_PARAMETER);
        }
        return 0;
    }
    const long long H =
        bmi->bmiHeader.biHeight < 0 ? -bmi->bmiHeader.biHeight : bmi->bmiHeader.biHeight;
    if (start >= H) {
        return 0;
    }
    // Trimmed to the image, which also keeps the bottom-up row computed below from going negative.
    // The view's height has to follow the trimmed count.
    lines = UINT(std::min<long long>(lines, H - start));
    in.height = int(lines);
    // Rows of the image (top-down) the band holds, onto the bitmap's rows.
    const long long top = in.topDown ? start : H - start - lines;
    Copy1to1(s, 0, int(top), in, 0, 0, std::min(in.width, s.width), int(lines));
    return int(lines);
}

}  // extern "C"

HBITMAP corvix::gdi::LoadBitmapFile(LPCWSTR name, int cx, int cy) {
    if (!name || cx < 0 || cy < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const std::filesystem::path path = corvix::MapWindowsPath(name);
    if (path.empty()) {
        return nullptr;
    }
    std::ifstream f(path, std::ios::binary);
    std::error_code ec;
    // Opening a directory as a stream can succeed on some systems, so it is tested separately. The
    // error_code overload keeps the test from throwing.
    if (!f || std::filesystem::is_directory(path, ec)) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    std::vector<std::uint8_t> data((std::istreambuf_iterator<char>(f)),
                                   std::istreambuf_iterator<char>());
    HBITMAP hbm = CreateBitmapFromBmp(data.data(), data.size());
    if (!hbm) {
        return nullptr;
    }
    auto b = Lookup<Bitmap>(hbm, ObjType::kBitmap);
    const Surface& s = b->surface;
    // A zero side means the file's own size, so 0 by 0 returns the bitmap as loaded.
    if ((cx == 0 || cx == s.width) && (cy == 0 || cy == s.height)) {
        return hbm;
    }
    // Asked for another size: stretched by deleting or repeating pixels.
    const int w = cx ? cx : s.width, h = cy ? cy : s.height;
    // Depth, palette and row order are those of the loaded bitmap, so pixel values keep their
    // meaning.
    auto sized = DibBitmap(w, s.topDown ? -h : h, s.bpp, s.palette.data(), int(s.palette.size()));
    if (!sized) {
        DeleteObject(hbm);
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    StretchJob job;
    job.src = &s;
    job.sw = s.width;
    job.sh = s.height;
    job.dw = w;
    job.dh = h;
    job.mode = COLORONCOLOR;
    Stretch(sized->surface, Rect{0, 0, w, h}, job);
    // The loaded bitmap is only an intermediate here; the caller receives, and must delete, just
    // the resized one.
    DeleteObject(hbm);
    return static_cast<HBITMAP>(InsertObject(sized));
}
