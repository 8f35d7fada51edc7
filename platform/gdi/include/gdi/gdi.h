// What this system adds to the drawing interface: DCs over surfaces that another layer owns
// (a window's pixels, a widget's paint buffer, a caller's buffer) and bitmaps from BMP bytes.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

#include "gdi/wingdi.h"

namespace corvix::gdi {

// 32 bits a pixel, bytes B, G, R, X, rows top-down, stride in bytes. Colours are written with
// X 0xFF; raster operations treat X like the other bytes.
struct PixelView {
    void* bits = nullptr;
    int width = 0;
    int height = 0;
    int stride = 0;
};

// Pixels a DC draws on that another layer owns. Every drawing call on the DC takes the view
// with Begin and hands back the rectangle it touched with End, so the owner can present the
// change and may move or resize its buffer between calls. A blit between two DCs of one
// surface nests two Begin/End pairs.
class TargetSurface {
public:
    virtual ~TargetSurface() = default;
    virtual PixelView Begin() = 0;
    virtual void End(const RECT& touched) = 0;
};

// A DC drawing on `target`; DeleteDC (or ReleaseDC) frees it. NULL with
// ERROR_INVALID_PARAMETER when target is empty.
HDC CreateTargetDC(std::shared_ptr<TargetSurface> target);
// A DC over a fixed caller buffer that outlives it.
HDC CreateBufferDC(const PixelView& view);

// The window layer registers how a window's surface is found. GetDC/GetWindowDC with a
// window ask the resolver (whole = the window including its frame); a resolver that gives
// nothing, or none registered, makes them fail with ERROR_INVALID_WINDOW_HANDLE.
using WindowResolver = std::function<std::shared_ptr<TargetSurface>(HWND hwnd, bool whole)>;
void SetWindowResolver(WindowResolver resolver);

// A DIB section holding a BMP file image, with the file's depth (4 bits read as 8) and
// palette. NULL with ERROR_INVALID_DATA when any field disagrees with the bytes.
HBITMAP CreateBitmapFromBmp(const void* data, std::size_t size);

// A BMP file (a Windows path) as LoadImageW with LR_LOADFROMFILE gives it, at its own size
// when cx and cy are 0. LoadImageW itself is the window layer's, which calls this for files;
// a module below that layer calls this directly.
HBITMAP LoadBitmapFile(LPCWSTR path, int cx, int cy);

// The same for a bitmap resource: a packed DIB (the file without its 14-byte header). This
// library installs it as platform/res's decoder, so LoadBitmapW uses the one reader.
HBITMAP DecodePackedDib(const void* dib, std::size_t size);

}  // namespace corvix::gdi
