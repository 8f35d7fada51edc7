// The engine's side of the driver interface: surfaces and devices behind the handles a driver
// sees, and the private parts of the objects the engine hands to a driver.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "fonts.h"
#include "gdi/winddi.h"
#include "objects.h"

namespace corvix::gdi {

// One PDEV as the engine knows it (the HDEV a driver is given).
struct EngDevice {
    DHPDEV dhpdev = nullptr;
    PFN fns[INDEX_LAST + 1] = {};
    GDIINFO gdi{};
    DEVINFO dev{};
    DeviceInfo info;  // what a DC on it reports
};

struct EngSurface : SURFOBJ {
    Surface pixels;   // owned or viewed bits
    FLONG hooks = 0;  // the calls the driver draws itself
    EngDevice* device = nullptr;
    int locks = 0;
    bool deleted = false;
    bool registered = false;  // a handle of EngCreateBitmap
};

// The engine surface behind a handle, or null with ERROR_INVALID_HANDLE.
EngSurface* SurfaceOfHandle(HSURF hsurf);
inline EngSurface* SurfaceOf(SURFOBJ* so) {
    return static_cast<EngSurface*>(so);
}
// A surface object over pixels the engine owns elsewhere (a DIB, a memory DC's bitmap): not
// registered, lives on the caller's stack.
void WrapSurface(EngSurface& out, const Surface& s);
// The device a handle names, or null.
EngDevice* DeviceOf(HDEV hdev);
HDEV RegisterDevice(EngDevice* device);
void UnregisterDevice(HDEV hdev);

struct EngXlate : XLATEOBJ {
    std::vector<ULONG> table;
    std::vector<ULONG> srcPalette;  // 0x00RRGGBB
};
// The translation of a source onto a destination: the table of an indexed source.
void MakeXlate(EngXlate& out, const Surface& src, const Surface& dst, COLORREF text,
               COLORREF background);

struct EngPath : PATHOBJ {
    enum class Shape { kPolyline, kRect, kRoundRect } shape = Shape::kPolyline;
    std::vector<POINT> points;
    bool closed = false;
    Rect rect;  // kRect and kRoundRect: the figure, right and bottom exclusive
    int ellipseW = 0, ellipseH = 0;
    std::vector<POINTFIX> fix;
    bool enumerated = false;
};

struct EngFont : FONTOBJ {
    std::shared_ptr<FontFace> face;
    std::vector<std::uint8_t> glyphset;  // FONTOBJ_pfdg's answer, made on first call
    std::vector<HGLYPH> handles;
};

struct EngStr : STROBJ {
    std::vector<GLYPHPOS> glyphs;
    std::u16string text;
    bool enumerated = false;
};

// The clip a drawing call draws inside: the surface, narrowed by a clip object that is not
// trivial.
Rect ClipOf(const CLIPOBJ* co, const Surface& s);

}  // namespace corvix::gdi
