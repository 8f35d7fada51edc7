// Engine services for drivers: surfaces, palettes and the engine's own drawing on a surface
// with the objects a driver passes on (or made itself).
#include "engine.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <set>

#include "drawcore.h"
#include "gdi/bmpfile.h"
#include "raster.h"

namespace corvix::gdi {

namespace {

// Guards the three sets below, and the lock count and deleted flag of the surfaces in them. It is
// not recursive, so SurfaceOfHandle and DeviceOf, which take it themselves, have to be called
// before a caller locks it.
std::mutex registryMu;
// A handle is the object's address, and being in the set is what makes it valid. The set is
// allocated once and never freed, so it still exists while static objects are destroyed at exit.
std::set<EngSurface*>& Surfaces() {
    static auto* s = new std::set<EngSurface*>;
    return *s;
}
std::set<EngDevice*>& Devices() {
    static auto* s = new std::set<EngDevice*>;
    return *s;
}

struct EngPalette {
    ULONG mode = PAL_BGR;
    std::vector<ULONG> colors;
};
std::set<EngPalette*>& Palettes() {
    static auto* s = new std::set<EngPalette*>;
    return *s;
}

// `store` holds the pixels only when EngCreateBitmap got no buffer; otherwise it stays empty and
// the surface views the caller's bits. EngSurface declares no virtual destructor, so deletes cast
// back to this type to free `store` as well.
struct OwnedSurface : EngSurface {
    std::vector<std::uint8_t> store;
};

// Returns 0 for a format the engine does not create, which EngCreateBitmap turns into
// ERROR_INVALID_PARAMETER.
int BppOf(ULONG format) {
    switch (format) {
        case BMF_1BPP:
            return 1;
        case BMF_8BPP:
            return 8;
        case BMF_24BPP:
            return 24;
        case BMF_32BPP:
            return 32;
        default:
            return 0;
    }
}

ULONG FormatOf(int bpp) {
    switch (bpp) {
        case 1:
            return BMF_1BPP;
        case 8:
            return BMF_8BPP;
        case 24:
            return BMF_24BPP;
        default:
            return BMF_32BPP;
    }
}

// Derives the driver-visible SURFOBJ fields from `pixels`, so it has to run after ViewSurface has
// set those up.
void FillObject(EngSurface& e) {
    const Surface& s = e.pixels;
    const std::size_t bytes = std::size_t(s.stride) * std::size_t(s.height);
    e.sizlBitmap = SIZEL{s.width, s.height};
    e.cjBits = ULONG(bytes);
    e.pvBits = s.bits;
    e.pvScan0 = s.Row(0);
    // The sign gives the direction of the rows in memory: with a stride of 8, a bottom-up surface
    // gets -8, so a driver stepping down from pvScan0 moves back through the buffer.
    e.lDelta = s.topDown ? s.stride : -s.stride;
    e.iBitmapFormat = FormatOf(s.bpp);
    e.iType = STYPE_BITMAP;
    e.fjBitmap = s.topDown ? USHORT(BMF_TOPDOWN) : 0;
}

bool TargetOf(SURFOBJ* so, Surface*& s) {
    if (!so) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    s = &SurfaceOf(so)->pixels;
    return true;
}

// A brush's value on a surface: the driver's or the engine's solid colour as a pixel.
bool BrushValue(const BRUSHOBJ* bo, const Surface& s, std::uint32_t& v) {
    // 0xFFFFFFFF marks a brush without a solid colour. `v` is left untouched in that case, so
    // EngBitBlt keeps the 0 it started with.
    if (!bo || bo->iSolidColor == 0xFFFFFFFF) {
        return false;
    }
    v = bo->iSolidColor;
    switch (s.bpp) {
        case 1:
            v &= 1;
            break;
        case 8:
            v &= 0xFF;
            break;
        case 24:
            v &= 0xFFFFFF;
            break;
        default:
            // The top byte is forced to 0xFF at this depth: 0x00123456 becomes 0xFF123456.
            v = 0xFF000000u | (v & 0xFFFFFF);
            break;
    }
    return true;
}

// The low byte of a MIX is the foreground mix; the background mix above it is dropped.
std::uint8_t MixRop(MIX mix) {
    return Rop2ToRop3(int(mix & 0xFF));
}

// A surface without a device gets a default DeviceInfo. It is static so that the returned
// reference outlives the call. `so` must not be null, so callers check it with TargetOf first.
const DeviceInfo& InfoOf(SURFOBJ* so) {
    static const DeviceInfo plain;
    EngSurface* e = SurfaceOf(so);
    return e->device ? e->device->info : plain;
}

// Without line attributes, as from EngLineTo, the ink stays solid and cosmetic with width 0.
PenInk LineInk(const BRUSHOBJ* bo, const Surface& s, const LINEATTRS* la, MIX mix) {
    PenInk ink;
    ink.visible = BrushValue(bo, s, ink.value);
    ink.rop = MixRop(mix);
    if (la) {
        if (la->fl & LA_GEOMETRIC) {
            // elWidth is a union whose float member is valid only for geometric lines. It is
            // rounded to whole pixels, so 2.6 gives 3, and a negative width becomes 0.
            ink.width = std::max(0, int(std::lround(la->elWidth.e)));
        }
        ink.dotted = (la->fl & (LA_ALTERNATE | LA_STYLED)) != 0;
    }
    return ink;
}

// The mask's bit for destination pixel (x, y) of a blit whose rectangle starts at `origin`.
bool MaskBit(const Surface& m, const POINTL& at, const Rect& r, int x, int y) {
    // `at` is the mask pixel that belongs to the top left corner of `r`: with at.x 2 and r.left
    // 10, destination column 13 reads mask column 5.
    const int mx = at.x + (x - r.left), my = at.y + (y - r.top);
    // Pixels beyond the mask count as set, so the foreground result stands there.
    if (mx < 0 || my < 0 || mx >= m.width || my >= m.height) {
        return true;
    }
    return GetPixelValue(m, m.Row(my), mx) != 0;
}

// Rebuilds `fix` in 28.4 fixed point, sixteen units to a pixel, so x = 3 becomes 48. Clearing
// first keeps a repeated enumeration from appending the points again.
void FixPoints(EngPath& p) {
    p.fix.clear();
    auto add = [&](LONG x, LONG y) { p.fix.push_back(POINTFIX{x * 16, y * 16}); };
    switch (p.shape) {
        case EngPath::Shape::kPolyline:
            for (const POINT& pt : p.points) {
                add(pt.x, pt.y);
            }
            break;
        case EngPath::Shape::kRect:
        case EngPath::Shape::kRoundRect:
            add(p.rect.left, p.rect.top);
            // The rectangle's right and bottom are exclusive, so the corners lie on the last pixel
            // inside: a right edge of 10 gives 9, stored as 144.
            add(p.rect.right - 1, p.rect.top);
            add(p.rect.right - 1, p.rect.bottom - 1);
            add(p.rect.left, p.rect.bottom - 1);
            break;
    }
}

}  // namespace

// The address is looked up in the set before anything is read through it, so a stale handle is not
// dereferenced. A surface deleted while locked is still in the set, but is refused here and so
// cannot be locked again.
EngSurface* SurfaceOfHandle(HSURF hsurf) {
    std::lock_guard lock(registryMu);
    auto* e = reinterpret_cast<EngSurface*>(hsurf);
    if (!e || !Surfaces().count(e) || e->deleted) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return e;
}

// `out` views the pixels of `s` without copying them, so `s` must outlive it. The colour table is
// copied after ViewSurface, so `out` ends with the table of `s` whatever the setup put there.
void WrapSurface(EngSurface& out, const Surface& s) {
    out.pixels = Surface{};
    ViewSurface(out.pixels, s.bits, s.width, s.height, s.bpp, s.stride, s.topDown, s.kind,
                s.palette.data(), int(s.palette.size()));
    std::memcpy(out.pixels.colors, s.colors, sizeof s.colors);
    FillObject(out);
}

// Sets no error of its own; EngAssociateSurface reports ERROR_INVALID_HANDLE when this returns
// null.
EngDevice* DeviceOf(HDEV hdev) {
    std::lock_guard lock(registryMu);
    auto* d = reinterpret_cast<EngDevice*>(hdev);
    return d && Devices().count(d) ? d : nullptr;
}

// Only the pointer is stored. The caller keeps ownership, and UnregisterDevice takes the device
// out of the set without deleting it.
HDEV RegisterDevice(EngDevice* device) {
    std::lock_guard lock(registryMu);
    Devices().insert(device);
    return reinterpret_cast<HDEV>(device);
}

void UnregisterDevice(HDEV hdev) {
    std::lock_guard lock(registryMu);
    auto* d = reinterpret_cast<EngDevice*>(hdev);
    Devices().erase(d);
    // Surfaces the driver kept after its PDEV went keep no pointer to it.
    for (EngSurface* e : Surfaces()) {
        if (e->device == d) {
            e->device = nullptr;
            e->hdev = nullptr;
            e->dhpdev = nullptr;
            // The hooks name calls the driver draws itself, which mean nothing once the surface
            // has no device.
            e->hooks = 0;
        }
    }
}

void MakeXlate(EngXlate& out, const Surface& src, const Surface& dst, COLORREF text,
               COLORREF background) {
    out.iUniq = 0;
    out.iDstType = USHORT(PAL_BGR);
    if (src.bpp > 8) {
        // A source deeper than 8 bits has no index table. With pulXlate null and no entries,
        // EngBitBlt and EngStretchBlt hand no table to Stretch.
        out.flXlate = src.bpp == dst.bpp ? XO_TRIVIAL : 0;
        out.iSrcType = USHORT(PAL_BGR);
        out.cEntries = 0;
        out.pulXlate = nullptr;
        return;
    }
    const Translation t = MakeTranslation(src, dst, text, background);
    // One entry for each possible index: 2 for a 1-bit source, 256 for an 8-bit one.
    const int n = 1 << src.bpp;
    out.table.resize(std::size_t(n));
    out.srcPalette.resize(std::size_t(n));
    // For a monochrome source going to a colour surface, the reported palette is the text colour
    // for bit 0 and the background colour for bit 1, in place of the source's own colours.
    const bool mono = src.kind == PixelKind::kMono && dst.kind != PixelKind::kMono;
    for (int i = 0; i < n; ++i) {
        // In copy mode the indices need no change, so the table maps each index to itself.
        out.table[std::size_t(i)] = t.mode == Translation::Mode::kCopy ? ULONG(i) : t.table[i];
        out.srcPalette[std::size_t(i)] = mono ? ToRgb(i == 0 ? text : background) : src.colors[i];
    }
    out.flXlate = XO_TABLE;
    out.iSrcType = USHORT(PAL_INDEXED);
    out.cEntries = ULONG(n);
    // Points into out.table, so `out` must stay in place and its table must not be resized while a
    // driver uses the object.
    out.pulXlate = out.table.data();
}

// A null or trivial clip object leaves the whole surface. The result can be empty when the bounds
// miss the surface, and callers pass it on or test it themselves.
Rect ClipOf(const CLIPOBJ* co, const Surface& s) {
    Rect r{0, 0, s.width, s.height};
    if (co && co->iDComplexity != DC_TRIVIAL) {
        r = Intersect(r, Rect{co->rclBounds.left, co->rclBounds.top, co->rclBounds.right,
                              co->rclBounds.bottom});
    }
    return r;
}

}  // namespace corvix::gdi

using namespace corvix::gdi;

extern "C" {

// lWidth is the row size in bytes. When `bits` is given the surface draws straight into that
// memory and does not own it, so the caller must keep it until the surface is gone.
HBITMAP EngCreateBitmap(SIZEL size, LONG lWidth, ULONG format, FLONG flags, PVOID bits) {
    const int bpp = BppOf(format);
    if (bpp == 0 || size.cx < 1 || size.cy < 1 || size.cx > kMaxBitmapSide ||
        size.cy > kMaxBitmapSide) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // Rows are padded to 32 bits: 10 pixels at 24 bpp are 240 bits, which round up to 8 words or
    // 32 bytes. The product is formed in long long so that it cannot overflow for a wide bitmap.
    const long long padded = ((long long)size.cx * bpp + 31) / 32 * 4;
    // A larger lWidth is kept as the stride; a smaller one, 0 included, gives way to the padded
    // size.
    const long long stride = lWidth >= padded ? lWidth : padded;
    auto* e = new (std::nothrow) OwnedSurface;
    if (!e) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    void* store = bits;
    if (!store) {
        try {
            // The vector throws where the nothrow `new` above returns null. It is caught here so
            // that no exception leaves a C entry point. The fill also makes a new bitmap start as
            // all zero bits.
            e->store.assign(std::size_t(stride) * std::size_t(size.cy), 0);
        } catch (const std::bad_alloc&) {
            delete e;
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return nullptr;
        }
        store = e->store.data();
    }
    ViewSurface(e->pixels, store, size.cx, size.cy, bpp, int(stride), (flags & BMF_TOPDOWN) != 0,
                PixelKind::kRaw, nullptr, 0);
    FillObject(*e);
    // The cast to EngSurface* comes first because SurfaceOfHandle turns the handle back into
    // exactly that type.
    e->hsurf = reinterpret_cast<HSURF>(static_cast<EngSurface*>(e));
    e->registered = true;
    // Registering comes last, so another thread cannot find the surface before it is complete.
    std::lock_guard lock(registryMu);
    Surfaces().insert(e);
    return reinterpret_cast<HBITMAP>(e->hsurf);
}

BOOL EngAssociateSurface(HSURF hsurf, HDEV hdev, FLONG hooks) {
    EngSurface* e = SurfaceOfHandle(hsurf);
    if (!e) {
        return FALSE;
    }
    // Both handles are resolved before anything is written, so a bad device leaves the surface's
    // earlier association as it was.
    EngDevice* d = DeviceOf(hdev);
    if (!d) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    e->hdev = hdev;
    e->dhpdev = d->dhpdev;
    e->device = d;
    e->hooks = hooks;
    return TRUE;
}

// A locked surface is only marked: its handle stops working at once, but the memory lives until
// the last EngUnlockSurface. An unlocked one is freed here.
BOOL EngDeleteSurface(HSURF hsurf) {
    EngSurface* e = SurfaceOfHandle(hsurf);
    if (!e) {
        return FALSE;
    }
    std::lock_guard lock(registryMu);
    e->deleted = true;
    if (e->locks == 0) {
        Surfaces().erase(e);
        delete static_cast<OwnedSurface*>(e);
    }
    return TRUE;
}

// Each successful lock has to be matched by one EngUnlockSurface, or a later delete is never
// completed.
SURFOBJ* EngLockSurface(HSURF hsurf) {
    EngSurface* e = SurfaceOfHandle(hsurf);
    if (!e) {
        return nullptr;
    }
    std::lock_guard lock(registryMu);
    e->locks++;
    return e;
}

void EngUnlockSurface(SURFOBJ* so) {
    if (!so) {
        return;
    }
    std::lock_guard lock(registryMu);
    EngSurface* e = SurfaceOf(so);
    // Surfaces made by WrapSurface are not registered and pass through here without effect. The
    // test for 0 keeps a surplus unlock from driving the count negative.
    if (!e->registered || !Surfaces().count(e) || e->locks == 0) {
        return;
    }
    // The last unlock finishes a delete that EngDeleteSurface had to put off; `so` is dangling
    // afterwards.
    if (--e->locks == 0 && e->deleted) {
        Surfaces().erase(e);
        delete static_cast<OwnedSurface*>(e);
    }
}

// Only an indexed palette takes colours, 1 to 256 of them, copied from the caller. For the other
// modes `count` and `colors` are not looked at.
HPALETTE EngCreatePalette(ULONG mode, ULONG count, ULONG* colors, FLONG, FLONG, FLONG) {
    if (mode != PAL_BGR && mode != PAL_RGB && mode != PAL_INDEXED && mode != PAL_BITFIELDS) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (mode == PAL_INDEXED && (count == 0 || count > 256 || !colors)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto* p = new EngPalette;
    p->mode = mode;
    if (mode == PAL_INDEXED) {
        p->colors.assign(colors, colors + count);
    }
    std::lock_guard lock(registryMu);
    Palettes().insert(p);
    return reinterpret_cast<HPALETTE>(p);
}

BOOL EngDeletePalette(HPALETTE pal) {
    std::lock_guard lock(registryMu);
    auto* p = reinterpret_cast<EngPalette*>(pal);
    // Erasing by address doubles as the validity check: an unknown or already deleted handle
    // erases nothing and is not dereferenced.
    if (!Palettes().erase(p)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    delete p;
    return TRUE;
}

BOOL EngBitBlt(SURFOBJ* trg, SURFOBJ* src, SURFOBJ* mask, CLIPOBJ* co, XLATEOBJ* xlo,
               RECTL* trgRect, POINTL* srcPoint, POINTL* maskPoint, BRUSHOBJ* bo, POINTL*,
               ROP4 rop4) {
    Surface* d = nullptr;
    if (!TargetOf(trg, d) || !trgRect) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The low byte applies where the mask is 1 and the next byte where it is 0. For example,
    // 0xAACC copies the source under set mask bits and leaves the destination alone elsewhere.
    const std::uint8_t fg = std::uint8_t(rop4 & 0xFF), bg = std::uint8_t((rop4 >> 8) & 0xFF);
    // The source is required when either code reads it, so a plain fill may pass null for both
    // `src` and `srcPoint`.
    const bool usesSource = RopUsesSource(fg) || RopUsesSource(bg);
    if (usesSource && (!src || !srcPoint)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::uint32_t pattern = 0;
    BrushValue(bo, *d, pattern);
    const Rect target = Ordered(trgRect->left, trgRect->top, trgRect->right, trgRect->bottom);
    const Rect clip = ClipOf(co, *d);
    const Rect area = Intersect(target, clip);
    if (area.Empty()) {
        return TRUE;
    }
    // Draws one pass with a single code. With a source, the job covers the whole target and leaves
    // clipping to Stretch, so srcPoint still matches the target's corner when the clip cuts part
    // of it off.
    auto run = [&](std::uint8_t rop) {
        if (!usesSource) {
            BlitRect(*d, area, rop, pattern, nullptr);
            return;
        }
        StretchJob job;
        job.src = &SurfaceOf(src)->pixels;
        job.sx = srcPoint->x;
        job.sy = srcPoint->y;
        job.sw = target.Width();
        job.sh = target.Height();
        job.dx = target.left;
        job.dy = target.top;
        job.dw = target.Width();
        job.dh = target.Height();
        job.mode = COLORONCOLOR;
        job.rop = rop;
        job.pattern = pattern;
        if (xlo && xlo->pulXlate && xlo->cEntries) {
            job.xlate = xlo->pulXlate;
            // The table is borrowed from the driver's object, and at most 256 entries of it are
            // used.
            job.xlateCount = int(std::min<ULONG>(xlo->cEntries, 256));
        }
        Stretch(*d, clip, job);
    };
    // With equal codes the mask cannot change the outcome, and without a mask the foreground code
    // applies everywhere, so one pass is enough.
    if (fg == bg || !mask) {
        run(fg);
        return TRUE;
    }
    // Two passes: the background code's result is kept where the mask is 0.
    const Surface& m = SurfaceOf(mask)->pixels;
    const POINTL at = maskPoint ? *maskPoint : POINTL{0, 0};
    std::vector<std::uint8_t> before, back;
    // Copies whole rows, not just the columns of `area`, so row y lies at (y - area.top) * stride
    // in the copy and GetPixelValue can read it like a surface row.
    auto save = [&](std::vector<std::uint8_t>& out) {
        out.clear();
        for (int y = area.top; y < area.bottom; ++y) {
            const std::uint8_t* row = d->Row(y);
            out.insert(out.end(), row, row + d->stride);
        }
    };
    auto restore = [&](const std::vector<std::uint8_t>& in) {
        for (int y = area.top; y < area.bottom; ++y) {
            std::memcpy(d->Row(y), in.data() + std::size_t(y - area.top) * std::size_t(d->stride),
                        std::size_t(d->stride));
        }
    };
    save(before);
    run(bg);
    save(back);
    // The destination is put back before the foreground pass because a code may read it; otherwise
    // that pass would combine with the background's result.
    restore(before);
    run(fg);
    for (int y = area.top; y < area.bottom; ++y) {
        std::uint8_t* row = d->Row(y);
        const std::uint8_t* b = back.data() + std::size_t(y - area.top) * std::size_t(d->stride);
        for (int x = area.left; x < area.right; ++x) {
            if (!MaskBit(m, at, target, x, y)) {
                PutPixelValue(d->bpp, row, x, GetPixelValue(*d, b, x));
            }
        }
    }
    return TRUE;
}

// 0xCCCC is a plain source copy in both bytes, so EngBitBlt needs no mask or brush and runs one
// pass.
BOOL EngCopyBits(SURFOBJ* dst, SURFOBJ* src, CLIPOBJ* co, XLATEOBJ* xlo, RECTL* dstRect,
                 POINTL* srcPoint) {
    return EngBitBlt(dst, src, nullptr, co, xlo, dstRect, srcPoint, nullptr, nullptr, nullptr,
                     0xCCCC);
}

BOOL EngStretchBlt(SURFOBJ* dst, SURFOBJ* src, SURFOBJ*, CLIPOBJ* co, XLATEOBJ* xlo,
                   COLORADJUSTMENT*, POINTL*, RECTL* dstRect, RECTL* srcRect, POINTL*, ULONG mode) {
    Surface* d = nullptr;
    if (!TargetOf(dst, d) || !src || !dstRect || !srcRect) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    StretchJob job;
    job.src = &SurfaceOf(src)->pixels;
    job.dx = dstRect->left;
    job.dy = dstRect->top;
    // Subtracting in long long keeps edges that are far apart from overflowing a 32-bit LONG:
    // 2000000000 minus -2000000000 is 4000000000.
    job.dw = ClampCoord((long long)dstRect->right - dstRect->left);
    job.dh = ClampCoord((long long)dstRect->bottom - dstRect->top);
    job.sx = srcRect->left;
    job.sy = srcRect->top;
    job.sw = ClampCoord((long long)srcRect->right - srcRect->left);
    job.sh = ClampCoord((long long)srcRect->bottom - srcRect->top);
    // A mode outside the four stretch modes falls back to COLORONCOLOR.
    job.mode = mode >= BLACKONWHITE && mode <= HALFTONE ? int(mode) : COLORONCOLOR;
    job.rop = 0xCC;
    if (xlo && xlo->pulXlate && xlo->cEntries) {
        job.xlate = xlo->pulXlate;
        job.xlateCount = int(std::min<ULONG>(xlo->cEntries, 256));
    }
    Stretch(*d, ClipOf(co, *d), job);
    return TRUE;
}

// Paints in layers: the opaque rectangle, then the glyphs, then the extra rectangles, each inside
// the same clip.
BOOL EngTextOut(SURFOBJ* so, STROBJ* str, FONTOBJ* fo, CLIPOBJ* co, RECTL* extra, RECTL* opaque,
                BRUSHOBJ* fore, BRUSHOBJ* opaqueBrush, POINTL*, MIX mix) {
    Surface* s = nullptr;
    if (!TargetOf(so, s) || !str || !fo) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const Rect clip = ClipOf(co, *s);
    std::uint32_t v = 0;
    // The background is always painted with the plain pattern copy 0xF0; `mix` applies only to the
    // glyphs and extra rectangles.
    if (opaque && BrushValue(opaqueBrush, *s, v)) {
        BlitRect(*s,
                 Intersect(clip, Rect{opaque->left, opaque->top, opaque->right, opaque->bottom}),
                 0xF0, v, nullptr);
    }
    if (!BrushValue(fore, *s, v)) {
        return TRUE;
    }
    const std::uint8_t rop = MixRop(mix);
    auto* font = static_cast<EngFont*>(fo);
    if (font->face && str->pgp) {
        // GlyphAt may add to the face's glyph cache and returns a reference into it, so the lock
        // is held until the last glyph is drawn.
        std::lock_guard lock(font->face->mu);
        for (ULONG i = 0; i < str->cGlyphs; ++i) {
            const GLYPHPOS& p = str->pgp[i];
            const Glyph& g = font->face->GlyphAt(p.hg);
            // A space, or a glyph that failed to load, has no bitmap and draws nothing.
            if (g.width > 0 && g.rows > 0) {
                // ptl is the pen position on the baseline, and `top` counts upwards from it: with
                // y 20 and top 9 the first bitmap row lands on 11.
                FillMask(*s, clip, g.bits.data(), g.pitch, g.width, g.rows, p.ptl.x + g.left,
                         p.ptl.y - g.top, v, rop);
            }
        }
    }
    // The array carries no count; a rectangle of four zeros ends it.
    for (RECTL* r = extra; r && (r->left | r->top | r->right | r->bottom) != 0; ++r) {
        BlitRect(*s, Intersect(clip, Rect{r->left, r->top, r->right, r->bottom}), rop, v, nullptr);
    }
    return TRUE;
}

BOOL EngStrokePath(SURFOBJ* so, PATHOBJ* po, CLIPOBJ* co, XFORMOBJ*, BRUSHOBJ* bo, POINTL*,
                   LINEATTRS* la, MIX mix) {
    Surface* s = nullptr;
    if (!TargetOf(so, s) || !po) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const PenInk ink = LineInk(bo, *s, la, mix);
    if (!ink.visible) {
        return TRUE;
    }
    const Rect clip = ClipOf(co, *s);
    auto* p = static_cast<EngPath*>(po);
    const Rect& r = p->rect;
    switch (p->shape) {
        case EngPath::Shape::kPolyline:
            StrokePolyline(*s, clip, InfoOf(so), p->points.data(), int(p->points.size()), p->closed,
                           ink);
            break;
        case EngPath::Shape::kRect: {
            if (r.Width() < 1 || r.Height() < 1) {
                break;
            }
            // In a rectangle at most two pixels wide or high, every pixel lies on the outline. One
            // blit touches each of them once, which matters for a code such as XOR, where a second
            // touch would undo the first.
            if (ink.width <= 1 && (r.Width() <= 2 || r.Height() <= 2)) {
                BlitRect(*s, Intersect(r, clip), ink.rop, ink.value, nullptr);
                break;
            }
            // The pen runs through the last pixels inside the exclusive edges: a width of 10 from
            // 0 goes from 0 to 9.
            const POINT pts[5] = {{r.left, r.top},
                                  {r.right - 1, r.top},
                                  {r.right - 1, r.bottom - 1},
                                  {r.left, r.bottom - 1},
                                  {r.left, r.top}};
            StrokePolyline(*s, clip, InfoOf(so), pts, 5, true, ink);
            break;
        }
        case EngPath::Shape::kRoundRect:
            if (ink.width <= 1) {
                RoundFigure(*s, clip, r, p->ellipseW, p->ellipseH, &ink.value, nullptr, ink.rop);
            } else {
                RoundOutline(*s, clip, r, p->ellipseW, p->ellipseH, ink, nullptr);
            }
            break;
    }
    return TRUE;
}

BOOL EngFillPath(SURFOBJ* so, PATHOBJ* po, CLIPOBJ* co, BRUSHOBJ* bo, POINTL*, MIX mix, FLONG) {
    Surface* s = nullptr;
    if (!TargetOf(so, s) || !po) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::uint32_t v = 0;
    if (!BrushValue(bo, *s, v)) {
        return TRUE;
    }
    const std::uint8_t rop = MixRop(mix);
    const Rect clip = ClipOf(co, *s);
    auto* p = static_cast<EngPath*>(po);
    const Rect& r = p->rect;
    switch (p->shape) {
        case EngPath::Shape::kRect:
            // Pixel centres inside the corners' outline: right and bottom edges left out.
            BlitRect(*s, Intersect(clip, Rect{r.left, r.top, r.right - 1, r.bottom - 1}), rop, v,
                     nullptr);
            break;
        case EngPath::Shape::kRoundRect:
            // With no edge value, whole rows including the outline pixels take the fill.
            RoundFigure(*s, clip, r, p->ellipseW, p->ellipseH, nullptr, &v, rop);
            break;
        case EngPath::Shape::kPolyline: {
            // Fewer than three points enclose no area.
            if (p->points.size() < 3) {
                break;
            }
            Path path;
            path.MoveTo(p->points[0].x, p->points[0].y);
            for (std::size_t i = 1; i < p->points.size(); ++i) {
                path.LineTo(p->points[i].x, p->points[i].y);
            }
            // Filling closes the figure whether or not `closed` is set; that flag matters for
            // stroking and enumeration.
            path.Close();
            Mask m;
            if (FillPathMask(path, clip, m)) {
                ApplyMask(*s, clip, m, v, rop);
            }
            break;
        }
    }
    return TRUE;
}

BOOL EngStrokeAndFillPath(SURFOBJ* so, PATHOBJ* po, CLIPOBJ* co, XFORMOBJ* xo, BRUSHOBJ* stroke,
                          LINEATTRS* la, BRUSHOBJ* fill, POINTL* brushOrg, MIX fillMix,
                          FLONG options) {
    // The fill goes first so that the outline stays on top. A fill brush without a solid colour
    // still returns TRUE, so the stroke follows; a failing fill skips it. Both use fillMix.
    return EngFillPath(so, po, co, fill, brushOrg, fillMix, options) &&
           EngStrokePath(so, po, co, xo, stroke, brushOrg, la, fillMix);
}

BOOL EngLineTo(SURFOBJ* so, CLIPOBJ* co, BRUSHOBJ* bo, LONG x1, LONG y1, LONG x2, LONG y2, RECTL*,
               MIX mix) {
    Surface* s = nullptr;
    if (!TargetOf(so, s)) {
        return FALSE;
    }
    const PenInk ink = LineInk(bo, *s, nullptr, mix);
    if (ink.visible) {
        // The style position starts at 0 for each call and is not carried from one line to the
        // next.
        StyleState style;
        CosmeticLine(*s, ClipOf(co, *s), InfoOf(so), x1, y1, x2, y2, ink, &style);
    }
    return TRUE;
}

ULONG XFORMOBJ_iGetXform(XFORMOBJ*, XFORML* xform) {
    if (xform) {
        *xform = XFORML{1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f};
    }
    return GX_IDENTITY;
}

ULONG XLATEOBJ_cGetPalette(XLATEOBJ* xlo, ULONG which, ULONG count, ULONG* out) {
    if (!xlo || which != XO_SRCPALETTE) {
        return 0;
    }
    auto* x = static_cast<EngXlate*>(xlo);
    const ULONG n = ULONG(x->srcPalette.size());
    // A null buffer asks for the number of entries, so a driver can size its array first.
    if (!out) {
        return n;
    }
    const ULONG k = std::min(n, count);
    std::copy(x->srcPalette.begin(), x->srcPalette.begin() + k, out);
    return k;
}

FD_GLYPHSET* FONTOBJ_pfdg(FONTOBJ* fo) {
    auto* f = static_cast<EngFont*>(fo);
    if (!f || !f->face) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // Built once and kept in the font object. The returned set and the handle arrays it points to
    // belong to that object and go with it.
    if (f->glyphset.empty()) {
        std::vector<std::pair<char16_t, std::uint32_t>> map;
        {
            std::lock_guard lock(f->face->mu);
            // The map is taken under the face's lock, and the rest works on this private list
            // without it.
            map = f->face->CharMap();
        }
        struct Run {
            char16_t low;
            std::size_t first, count;
        };
        std::vector<Run> runs;
        f->handles.clear();
        for (const auto& [c, g] : map) {
            // Characters are grouped into runs of consecutive codes: A, B, C, E give a run of
            // three from A and a run of one from E. A run also ends at 0xFFFF glyphs, the most a
            // USHORT count can hold.
            if (runs.empty() || c != runs.back().low + runs.back().count ||
                runs.back().count == 0xFFFF) {
                // The start is kept as an index because `handles` may move while it grows; it
                // becomes a pointer only after the last push.
                runs.push_back(Run{c, f->handles.size(), 0});
            }
            f->handles.push_back(g);
            runs.back().count++;
        }
        // Room for at least one run is reserved even when the face maps no characters.
        const std::size_t size =
            offsetof(FD_GLYPHSET, awcrun) + std::max<std::size_t>(runs.size(), 1) * sizeof(WCRUN);
        f->glyphset.assign(size, 0);
        auto* set = reinterpret_cast<FD_GLYPHSET*>(f->glyphset.data());
        set->cjThis = ULONG(size);
        set->cGlyphsSupported = ULONG(f->handles.size());
        set->cRuns = ULONG(runs.size());
        for (std::size_t i = 0; i < runs.size(); ++i) {
            set->awcrun[i].wcLow = runs[i].low;
            set->awcrun[i].cGlyphs = USHORT(runs[i].count);
            set->awcrun[i].phg = f->handles.data() + runs[i].first;
        }
    }
    return reinterpret_cast<FD_GLYPHSET*>(f->glyphset.data());
}

void STROBJ_vEnumStart(STROBJ* str) {
    if (str) {
        static_cast<EngStr*>(str)->enumerated = false;
    }
}

// FALSE means that nothing is left, not that the call failed, so the caller has to go by `count`.
// Calls after the first give 0 until STROBJ_vEnumStart resets the flag.
BOOL STROBJ_bEnum(STROBJ* str, ULONG* count, GLYPHPOS** glyphs) {
    if (!str || !count || !glyphs) {
        return FALSE;
    }
    auto* s = static_cast<EngStr*>(str);
    // Every glyph at once: nothing is left after the first call.
    *count = s->enumerated ? 0 : str->cGlyphs;
    *glyphs = s->enumerated ? nullptr : str->pgp;
    s->enumerated = true;
    return FALSE;
}

void PATHOBJ_vEnumStart(PATHOBJ* po) {
    if (po) {
        static_cast<EngPath*>(po)->enumerated = false;
    }
}

BOOL PATHOBJ_bEnum(PATHOBJ* po, PATHDATA* pd) {
    if (!po || !pd) {
        return FALSE;
    }
    auto* p = static_cast<EngPath*>(po);
    if (p->enumerated) {
        pd->flags = 0;
        pd->count = 0;
        pd->pptfx = nullptr;
        return FALSE;
    }
    // pptfx points into `fix`, so the driver's points stay valid until the next enumeration
    // rebuilds the vector or the path goes.
    FixPoints(*p);
    // Rectangles and rounded rectangles are closed by nature; a polyline only when its flag says
    // so.
    const bool closed = p->closed || p->shape != EngPath::Shape::kPolyline;
    pd->flags = PD_BEGINSUBPATH | PD_ENDSUBPATH | (closed ? PD_CLOSEFIGURE : 0);
    pd->count = ULONG(p->fix.size());
    pd->pptfx = p->fix.data();
    p->enumerated = true;
    return FALSE;
}

}  // extern "C"
