// The BMP reader on arbitrary bytes: it refuses or reads, never past the input; what it reads
// is drawn, shrunk and enlarged, onto colour and one-bit surfaces.
#include <cstddef>
#include <cstdint>

#include "gdi/bmpfile.h"
#include "gdi/gdi.h"

namespace {

HDC Surface(int bpp) {
    struct {
        BITMAPINFOHEADER h;
        RGBQUAD c[2];
    } info{{40, 24, -16, 1, WORD(bpp), BI_RGB, 0, 0, 0, 0, 0}, {{0, 0, 0, 0}, {255, 255, 255, 0}}};
    HDC dc = CreateCompatibleDC(nullptr);
    void* bits = nullptr;
    SelectObject(dc, CreateDIBSection(dc, reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS,
                                      &bits, nullptr, 0));
    return dc;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    corvix::gdi::BmpImage img;
    if (corvix::gdi::ReadBmp({data, size}, img) != ERROR_SUCCESS) {
        return 0;
    }
    static HDC colour = Surface(24);
    static HDC mono = Surface(1);
    HBITMAP hbm = corvix::gdi::CreateBitmapFromBmp(data, size);
    if (!hbm) {
        __builtin_trap();  // the reader took it, so must the bitmap maker
    }
    HDC src = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(src, hbm);
    for (HDC dst : {colour, mono}) {
        for (int mode : {BLACKONWHITE, HALFTONE}) {
            SetStretchBltMode(dst, mode);
            StretchBlt(dst, 0, 0, 24, 16, src, 0, 0, img.width, img.height, SRCCOPY);
            StretchBlt(dst, -3, 2, 7, 5, src, 1, 1, 2, 2, SRCINVERT);
        }
        BitBlt(dst, 5, 5, img.width, img.height, src, 0, 0, SRCCOPY);
    }
    SelectObject(src, old);
    DeleteDC(src);
    DeleteObject(hbm);
    return 0;
}
