/*
 * Applies colour settings to a copy of a bitmap's pixels for a preview. ComputePreview reads the
 * source as 24-bit rows, AdjustPixels changes them in memory, and the result goes into the second
 * bitmap, so the source stays unchanged and can be used again for the next setting.
 */
#include "driverui/preview.h"

#include "render/colormath.h"

namespace corvix::driverui {

BITMAPINFOHEADER PreviewHeader(int width, int height) {
    BITMAPINFOHEADER h{};
    h.biSize = 40;
    h.biWidth = width;
    h.biHeight = height;
    h.biPlanes = 1;
    h.biBitCount = 24;
    h.biCompression = BI_RGB;
    // Rows are padded to a multiple of four bytes: a width of 101 needs 303 bytes and takes up
    // 304. The positive height means that rows run from bottom to top.
    h.biSizeImage = static_cast<DWORD>((width * 3 + 3) / 4 * 4 * height);
    h.biXPelsPerMeter = 11811;
    h.biYPelsPerMeter = 11811;
    return h;
}

void AdjustPixels(std::uint8_t* pixels, int width, int height, const ColorSettings& s) {
    corvix::render::ColorAdjustment ca;
    ca.Width = width;
    ca.Height = height;
    // This must match the row size in PreviewHeader, or the adjustment would drift across the
    // rows.
    ca.Stride = (width * 3 + 3) / 4 * 4;
    corvix::render::SetAdjustments(ca, s.brightness, s.contrast, s.saturation, s.gamma, s.red,
                                   s.green, s.blue);
    corvix::render::ApplyAdjustments(ca, pixels);
}

bool ComputePreview(HDC dc, HBITMAP source, HBITMAP preview, const ColorSettings& s) {
    if (source == nullptr || preview == nullptr)
        return false;
    BITMAP bm{};
    if (GetObjectW(source, sizeof bm, &bm) == 0 || bm.bmWidth <= 0 || bm.bmHeight <= 0)
        return false;
    BITMAPINFO info{};
    info.bmiHeader = PreviewHeader(bm.bmWidth, bm.bmHeight);
    std::vector<std::uint8_t> pixels(info.bmiHeader.biSizeImage);
    // The call returns the number of rows copied, so anything but the full height is a failure.
    // Neither bitmap may be selected into a DC during these transfers.
    if (GetDIBits(dc, source, 0, static_cast<UINT>(bm.bmHeight), pixels.data(), &info,
                  DIB_RGB_COLORS) != bm.bmHeight)
        return false;
    AdjustPixels(pixels.data(), bm.bmWidth, bm.bmHeight, s);
    return SetDIBits(dc, preview, 0, static_cast<UINT>(bm.bmHeight), pixels.data(), &info,
                     DIB_RGB_COLORS) == bm.bmHeight;
}

}  // namespace corvix::driverui
