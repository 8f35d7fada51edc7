// GDI objects and the process's one locked handle table. A handle carries its type and a
// generation, so a handle of another type, a deleted one or a made-up one is refused.
#pragma once

#include <atomic>
#include <memory>

#include "gdi/gdi.h"
#include "raster.h"

namespace corvix::gdi {

class FontFace;
struct PrinterDevice;

enum class ObjType : std::uint8_t { kPen = 1, kBrush = 2, kDC = 3, kFont = 6, kBitmap = 7 };

struct GdiObject {
    explicit GdiObject(ObjType t) : type(t) {}
    virtual ~GdiObject() = default;
    ObjType type;
    bool stock = false;
    std::atomic<int> selected{0};  // DCs holding it
};

struct Pen : GdiObject {
    Pen() : GdiObject(ObjType::kPen) {}
    int style = PS_SOLID;
    int width = 0;
    COLORREF color = 0;
};

struct Brush : GdiObject {
    Brush() : GdiObject(ObjType::kBrush) {}
    UINT style = BS_SOLID;
    COLORREF color = 0;
};

struct Font : GdiObject {
    Font() : GdiObject(ObjType::kFont) {}
    LOGFONTW lf{};
    std::shared_ptr<FontFace> face;  // realised on first use
};

struct Bitmap : GdiObject {
    Bitmap() : GdiObject(ObjType::kBitmap) {}
    Surface surface;
    bool dib = false;  // a DIB section (the caller sees its bits)
    BITMAPINFOHEADER header{};
};

// What a DC reports of its device and how its dotted pens step.
struct DeviceInfo {
    int horzRes = 1920, vertRes = 1080, bitsPixel = 32;
    int logPixelsX = 96, logPixelsY = 96;
    int technology = DT_RASDISPLAY;
    int horzSizeMm = 508, vertSizeMm = 286;
    int styleStepX = 1, styleStepY = 1, styleDen = 1;  // style units a pixel = step / den
    int physWidth = 0, physHeight = 0, physOffsetX = 0, physOffsetY = 0;  // printers
};

struct DC : GdiObject {
    DC() : GdiObject(ObjType::kDC) {}
    enum class Kind { kMemory, kTarget, kPrinter } kind = Kind::kMemory;
    HWND hwnd = nullptr;
    std::shared_ptr<Bitmap> bitmap;
    std::shared_ptr<TargetSurface> target;
    std::shared_ptr<PrinterDevice> printer;  // a printer DC's driver and document
    std::shared_ptr<Pen> pen;
    std::shared_ptr<Brush> brush;
    std::shared_ptr<Font> font;
    HGDIOBJ hpen = nullptr, hbrush = nullptr, hfont = nullptr, hbitmap = nullptr;
    COLORREF text = 0, bk = 0xFFFFFF;
    int bkMode = OPAQUE, rop2 = R2_COPYPEN, stretchMode = BLACKONWHITE;
    UINT align = 0;
    POINT pos{0, 0};
    bool hasClip = false;
    Rect clip;  // in device pixels, when hasClip
    DeviceInfo info;
};

// The table.
HGDIOBJ InsertObject(std::shared_ptr<GdiObject> obj);
// The object, or null with ERROR_INVALID_HANDLE.
std::shared_ptr<GdiObject> LookupObject(HGDIOBJ h);
bool RemoveObject(HGDIOBJ h);

template <typename T>
std::shared_ptr<T> Lookup(HGDIOBJ h, ObjType type) {
    std::shared_ptr<GdiObject> o = LookupObject(h);
    if (!o || o->type != type) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return std::static_pointer_cast<T>(o);
}
inline std::shared_ptr<DC> LookupDC(HDC h) {
    return Lookup<DC>(h, ObjType::kDC);
}

// A new DC with the stock pen, brush and font selected (and for memory DCs the 1 x 1
// monochrome bitmap).
std::shared_ptr<DC> NewDC(DC::Kind kind);
HDC AddDC(std::shared_ptr<DC> dc);

// A bitmap object ready to insert; null when sides or format are out of range.
std::shared_ptr<Bitmap> NewBitmap(int width, int height, int bpp, bool topDown, PixelKind kind,
                                  const RGBQUAD* palette, int entries);

}  // namespace corvix::gdi
