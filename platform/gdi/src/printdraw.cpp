// The drawing calls of a printer DC: each becomes the driver's hook when the page surface hooks
// it, else the engine's own service, with the objects made from the DC's state.
#include <algorithm>

#include "drawcore.h"
#include "printdc.h"
#include "raster.h"

namespace corvix::gdi {

namespace {

// What a drawing call needs of the open page. The pointers are borrowed from the DC's
// PrinterDevice and hold only while its surface stays locked, so a Page lives for one call.
struct Page {
    PrinterDevice* p = nullptr;
    EngSurface* so = nullptr;
    const Surface* s = nullptr;
    Rect clip;  // the DC's clip within the surface

    template <typename F>
    F Hook(FLONG hook, ULONG index) const {
        // Null when the surface does not hook the call, or when it does but the table has no
        // entry; callers then go on to the engine's service. A surface that EnableSurface
        // associated itself has no hooks, so each of its calls ends there.
        return (so->hooks & hook) ? reinterpret_cast<F>(p->device->fns[index]) : nullptr;
    }
};

// Comes first in each drawing call. Outside a page it fails with ERROR_INVALID_PARAMETER;
// otherwise the clip is the whole surface, cut down by the DC's clip when it has one.
bool Open(DC& dc, Page& pg) {
    pg.p = dc.printer.get();
    if (!pg.p->inPage || !pg.p->so) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    pg.so = SurfaceOf(pg.p->so);
    pg.s = &pg.so->pixels;
    pg.clip = Rect{0, 0, pg.s->width, pg.s->height};
    if (dc.hasClip) {
        pg.clip = Intersect(pg.clip, dc.clip);
    }
    return true;
}

RECTL ToRectl(const Rect& r) {
    return RECTL{r.left, r.top, r.right, r.bottom};
}

// Trivial when the clip leaves the whole surface: its bounds then only say where the call
// draws. Otherwise one rectangle, which the drawing stays inside.
CLIPOBJ ClipFor(const Page& pg, const Rect& clip, const Rect& bounds) {
    // With a 100 x 100 surface, a clip of 10 to 50 and bounds of 0 to 20 each way, the result is
    // DC_RECT with 10 to 20. With a clip of 0 to 100 it is DC_TRIVIAL with 0 to 20.
    CLIPOBJ co{};
    const Rect whole{0, 0, pg.s->width, pg.s->height};
    const bool trivial = clip.left == whole.left && clip.top == whole.top &&
                         clip.right == whole.right && clip.bottom == whole.bottom;
    co.iDComplexity = trivial ? DC_TRIVIAL : DC_RECT;
    co.iFComplexity = FC_RECT;
    co.rclBounds = ToRectl(Intersect(trivial ? whole : clip, bounds));
    return co;
}

// The colour is turned into a pixel value of the surface `s`, so the brush fits only surfaces of
// that format. The other members stay zero.
BRUSHOBJ SolidBrush(const Surface& s, COLORREF color) {
    BRUSHOBJ bo{};
    bo.iSolidColor = ColorToPixel(s, color);
    return bo;
}

// The low byte is the foreground mix and the next one the background mix; both take the DC's mode,
// so R2_COPYPEN (13) gives 0x0D0D.
MIX MixOf(const DC& dc) {
    return MIX(dc.rop2) | (MIX(dc.rop2) << 8);
}

// `cosmeticSolid` marks the thin, unbroken pens that the plain line calls can draw; other visible
// pens need a stroked path.
struct PenState {
    bool visible = false, cosmeticSolid = false;
    BRUSHOBJ bo{};
    LINEATTRS la{};
};

PenState PenOf(const DC& dc, const Surface& s) {
    PenState ps;
    ps.visible = dc.pen->style != PS_NULL;
    ps.bo = SolidBrush(s, dc.pen->color);
    const bool dotted = dc.pen->style == PS_DOT || dc.pen->style == PS_DASH;
    ps.cosmeticSolid = !dotted && dc.pen->width <= 1;
    ps.la.iJoin = JOIN_ROUND;
    ps.la.iEndCap = ENDCAP_ROUND;
    // The width is a union: LA_GEOMETRIC means the float member is read, otherwise the integer
    // one, so flag and member must be set together. A width of 0 is drawn as 1.
    if (dc.pen->width > 1) {
        ps.la.fl = LA_GEOMETRIC;
        ps.la.elWidth.e = FLOATL(dc.pen->width);
    } else {
        ps.la.elWidth.l = 1;
    }
    if (dotted) {
        ps.la.fl |= LA_ALTERNATE;
    }
    return ps;
}

// The area a path may touch with its pen. A polyline must have at least one point. Its last row
// and column are inclusive, hence the extra 1: points (10, 10) and (20, 10) with pen 1 give 9, 9,
// 22, 12. The sums are made in 64 bits and clamped, so far-off points do not wrap.
Rect Bounds(const EngPath& path, int pen) {
    if (path.shape != EngPath::Shape::kPolyline) {
        return Rect{path.rect.left - pen, path.rect.top - pen, path.rect.right + pen,
                    path.rect.bottom + pen};
    }
    long long l = path.points[0].x, t = path.points[0].y, r = l, b = t;
    for (const POINT& q : path.points) {
        l = std::min<long long>(l, q.x);
        t = std::min<long long>(t, q.y);
        r = std::max<long long>(r, q.x);
        b = std::max<long long>(b, q.y);
    }
    return Rect{ClampCoord(l - pen), ClampCoord(t - pen), ClampCoord(r + pen + 1),
                ClampCoord(b + pen + 1)};
}

// A figure with the DC's pen and brush: stroke and fill, or either alone.
BOOL Figure(DC& dc, const Page& pg, EngPath& path, bool filled) {
    PenState pen = PenOf(dc, *pg.s);
    // With neither pen nor fill there is nothing to draw, and that counts as success.
    if (!pen.visible && !filled) {
        return TRUE;
    }
    BRUSHOBJ brush = SolidBrush(*pg.s, dc.brush->color);
    XFORMOBJ xo{};
    POINTL org{0, 0};
    CLIPOBJ co = ClipFor(pg, pg.clip, Bounds(path, std::max(1, dc.pen->width)));
    const MIX mix = MixOf(dc);
    SURFOBJ* so = pg.so;
    // One call for both parts is tried first. Without that hook the fill goes before the stroke,
    // so that the outline lies over the interior's edge.
    if (pen.visible && filled) {
        if (auto fn = pg.Hook<PFN_DrvStrokeAndFillPath>(HOOK_STROKEANDFILLPATH,
                                                        INDEX_DrvStrokeAndFillPath)) {
            return fn(so, &path, &co, &xo, &pen.bo, &pen.la, &brush, &org, mix, FP_ALTERNATEMODE);
        }
    }
    if (filled) {
        auto fn = pg.Hook<PFN_DrvFillPath>(HOOK_FILLPATH, INDEX_DrvFillPath);
        const BOOL ok = fn ? fn(so, &path, &co, &brush, &org, mix, FP_ALTERNATEMODE)
                           : EngFillPath(so, &path, &co, &brush, &org, mix, FP_ALTERNATEMODE);
        if (!ok) {
            return FALSE;
        }
    }
    if (pen.visible) {
        auto fn = pg.Hook<PFN_DrvStrokePath>(HOOK_STROKEPATH, INDEX_DrvStrokePath);
        return fn ? fn(so, &path, &co, &xo, &pen.bo, &org, &pen.la, mix)
                  : EngStrokePath(so, &path, &co, &xo, &pen.bo, &org, &pen.la, mix);
    }
    return TRUE;
}

}  // namespace

BOOL PrinterLineTo(DC& dc, int x, int y) {
    Page pg;
    if (!Open(dc, pg)) {
        return FALSE;
    }
    const POINT from = dc.pos;
    // The position moves once the page is open, even if the pen is invisible or the drawing then
    // fails. `from` has to be read first.
    dc.pos = POINT{x, y};
    PenState pen = PenOf(dc, *pg.s);
    if (!pen.visible) {
        return TRUE;
    }
    const MIX mix = MixOf(dc);
    if (pen.cosmeticSolid) {
        if (auto fn = pg.Hook<PFN_DrvLineTo>(HOOK_LINETO, INDEX_DrvLineTo)) {
            // The bounds take in both end points, with right and bottom exclusive: from (10, 5) to
            // (30, 5) gives 10, 5, 31, 6. The 1 is added in 64 bits and clamped, so the largest
            // coordinate does not overflow.
            RECTL bounds = ToRectl(Rect{std::min(from.x, x), std::min(from.y, y),
                                        ClampCoord((long long)std::max(from.x, x) + 1),
                                        ClampCoord((long long)std::max(from.y, y) + 1)});
            CLIPOBJ co =
                ClipFor(pg, pg.clip, Rect{bounds.left, bounds.top, bounds.right, bounds.bottom});
            return fn(pg.so, &co, &pen.bo, from.x, from.y, x, y, &bounds, mix);
        }
    }
    EngPath path;
    path.shape = EngPath::Shape::kPolyline;
    path.points = {from, POINT{x, y}};
    path.cCurves = 1;
    CLIPOBJ co = ClipFor(pg, pg.clip, Bounds(path, std::max(1, dc.pen->width)));
    XFORMOBJ xo{};
    POINTL org{0, 0};
    // Wide or dotted pens come here, and thin solid ones whose surface does not hook DrvLineTo.
    // The driver's stroke hook is asked before the engine draws a line itself.
    if (auto fn = pg.Hook<PFN_DrvStrokePath>(HOOK_STROKEPATH, INDEX_DrvStrokePath)) {
        return fn(pg.so, &path, &co, &xo, &pen.bo, &org, &pen.la, mix);
    }
    if (pen.cosmeticSolid) {
        RECTL bounds = co.rclBounds;
        return EngLineTo(pg.so, &co, &pen.bo, from.x, from.y, x, y, &bounds, mix);
    }
    return EngStrokePath(pg.so, &path, &co, &xo, &pen.bo, &org, &pen.la, mix);
}

BOOL PrinterRectangle(DC& dc, int left, int top, int right, int bottom) {
    Page pg;
    if (!Open(dc, pg)) {
        return FALSE;
    }
    EngPath path;
    path.shape = EngPath::Shape::kRect;
    path.rect = Ordered(left, top, right, bottom);
    path.closed = true;
    path.cCurves = 4;
    path.fl = PO_ALL_INTEGERS;
    // An empty rectangle succeeds without reaching the driver.
    if (path.rect.Width() < 1 || path.rect.Height() < 1) {
        return TRUE;
    }
    return Figure(dc, pg, path, dc.brush->style != BS_NULL);
}

BOOL PrinterRoundRect(DC& dc, int left, int top, int right, int bottom, int width, int height) {
    Page pg;
    if (!Open(dc, pg)) {
        return FALSE;
    }
    EngPath path;
    path.shape = EngPath::Shape::kRoundRect;
    path.rect = Ordered(left, top, right, bottom);
    if (dc.pen->style == PS_NULL) {
        // Without a pen the figure is one pixel smaller each way.
        path.rect.right -= 1;
        path.rect.bottom -= 1;
    }
    path.ellipseW = width;
    path.ellipseH = height;
    path.closed = true;
    path.cCurves = 8;
    // Tested after the shrinking above, so without a pen a figure one pixel wide or high draws
    // nothing and still succeeds.
    if (path.rect.Width() < 1 || path.rect.Height() < 1) {
        return TRUE;
    }
    return Figure(dc, pg, path, dc.brush->style != BS_NULL);
}

BOOL PrinterPatBlt(DC& dc, const Rect& r, COLORREF color, std::uint8_t rop) {
    Page pg;
    if (!Open(dc, pg)) {
        return FALSE;
    }
    // No brush matters only if the operation reads one. One that does not, such as DSTINVERT, goes
    // on, and the colour 0 put in below is not used.
    if (color == CLR_INVALID && RopUsesPattern(rop)) {
        return TRUE;
    }
    Rect target = Intersect(r, Rect{0, 0, pg.s->width, pg.s->height});
    if (Intersect(target, pg.clip).Empty()) {
        return TRUE;
    }
    BRUSHOBJ bo = SolidBrush(*pg.s, color == CLR_INVALID ? 0 : color);
    CLIPOBJ co = ClipFor(pg, pg.clip, target);
    RECTL trg = ToRectl(target);
    POINTL org{0, 0};
    // A ROP4 holds two ROP3 codes, for the foreground and the background of a mask. There is no
    // mask here, so both are the same: 0xF0 becomes 0xF0F0.
    const ROP4 rop4 = ROP4(rop) | (ROP4(rop) << 8);
    if (auto fn = pg.Hook<PFN_DrvBitBlt>(HOOK_BITBLT, INDEX_DrvBitBlt)) {
        return fn(pg.so, nullptr, nullptr, &co, nullptr, &trg, nullptr, nullptr, &bo, &org, rop4);
    }
    return EngBitBlt(pg.so, nullptr, nullptr, &co, nullptr, &trg, nullptr, nullptr, &bo, &org,
                     rop4);
}

BOOL PrinterBlit(DC& dc, int xd, int yd, int wd, int hd, const Surface& src, int xs, int ys, int ws,
                 int hs, DWORD rop, bool stretch) {
    Page pg;
    if (!Open(dc, pg)) {
        return FALSE;
    }
    // The ROP3 code is the third byte of the raster operation: SRCCOPY, 0x00CC0020, gives 0xCC.
    const std::uint8_t code = std::uint8_t((rop >> 16) & 0xFF);
    // Operations without a source are pattern fills of the target. This comes before the size test
    // and the source objects, as neither the source nor its size matters to them.
    if (!RopUsesSource(code)) {
        return PrinterPatBlt(dc, Ordered(xd, yd, (long long)xd + wd, (long long)yd + hd),
                             dc.brush->style == BS_NULL ? CLR_INVALID : dc.brush->color, code);
    }
    if (wd == 0 || hd == 0 || (stretch && (ws == 0 || hs == 0))) {
        return TRUE;
    }
    EngSurface source;
    WrapSurface(source, src);
    EngXlate xlo;
    // Needs both formats: the source's pixels are translated to the page's, and a monochrome
    // source takes the text and background colours.
    MakeXlate(xlo, src, *pg.s, dc.text, dc.bk);
    BRUSHOBJ bo = SolidBrush(*pg.s, dc.brush->color);
    POINTL org{0, 0};
    // A stretch between equal sizes is a plain copy and takes the simpler hooks. Negative sizes do
    // not qualify, even when equal, and go to the stretching code below.
    const bool oneToOne = !stretch || (ws == wd && hs == hd);
    if (oneToOne && wd > 0 && hd > 0) {
        // The target within the surface, the source point moved with it.
        const Rect whole{0, 0, pg.s->width, pg.s->height};
        const Rect full{xd, yd, ClampCoord((long long)xd + wd), ClampCoord((long long)yd + hd)};
        const Rect target = Intersect(full, whole);
        if (Intersect(target, pg.clip).Empty()) {
            return TRUE;
        }
        RECTL trg = ToRectl(target);
        // The source point moves by what was cut off at the left and top: a target at x = -5 with
        // xs = 0 starts at 0 and reads from source x 5. Without this the picture would shift.
        POINTL at{ClampCoord((long long)xs + (target.left - full.left)),
                  ClampCoord((long long)ys + (target.top - full.top))};
        CLIPOBJ co = ClipFor(pg, pg.clip, target);
        if (code == 0xCC) {
            if (auto fn = pg.Hook<PFN_DrvCopyBits>(HOOK_COPYBITS, INDEX_DrvCopyBits)) {
                return fn(pg.so, &source, &co, &xlo, &trg, &at);
            }
            return EngCopyBits(pg.so, &source, &co, &xlo, &trg, &at);
        }
        const ROP4 rop4 = ROP4(code) | (ROP4(code) << 8);
        if (auto fn = pg.Hook<PFN_DrvBitBlt>(HOOK_BITBLT, INDEX_DrvBitBlt)) {
            return fn(pg.so, &source, nullptr, &co, &xlo, &trg, &at, nullptr, &bo, &org, rop4);
        }
        return EngBitBlt(pg.so, &source, nullptr, &co, &xlo, &trg, &at, nullptr, &bo, &org, rop4);
    }
    if (code == 0xCC) {
        // The corners keep the caller's order, so a negative width stays visible as a mirrored
        // target: xd = 100 and wd = -20 give left 100, right 80. Only the clip bounds are put in
        // order.
        RECTL dst{xd, yd, ClampCoord((long long)xd + wd), ClampCoord((long long)yd + hd)};
        RECTL srcRect{xs, ys, ClampCoord((long long)xs + ws), ClampCoord((long long)ys + hs)};
        CLIPOBJ co = ClipFor(pg, pg.clip, Ordered(dst.left, dst.top, dst.right, dst.bottom));
        POINTL ht{0, 0};
        const ULONG mode = ULONG(dc.stretchMode);
        if (auto fn = pg.Hook<PFN_DrvStretchBlt>(HOOK_STRETCHBLT, INDEX_DrvStretchBlt)) {
            return fn(pg.so, &source, nullptr, &co, &xlo, nullptr, &ht, &dst, &srcRect, nullptr,
                      mode);
        }
        return EngStretchBlt(pg.so, &source, nullptr, &co, &xlo, nullptr, &ht, &dst, &srcRect,
                             nullptr, mode);
    }
    // No hook takes a stretch with another raster operation: the engine draws it.
    Surface page;
    if (!PrinterPageView(dc, page)) {
        return FALSE;
    }
    StretchJob job;
    job.src = &src;
    job.sx = xs;
    job.sy = ys;
    job.sw = ws;
    job.sh = hs;
    job.dx = xd;
    job.dy = yd;
    job.dw = wd;
    job.dh = hd;
    job.mode = dc.stretchMode;
    job.rop = code;
    // The pattern is already a pixel value of the page, while the text and background colours are
    // passed as the DC holds them.
    job.pattern = bo.iSolidColor;
    job.text = dc.text;
    job.background = dc.bk;
    Stretch(page, pg.clip, job);
    return TRUE;
}

BOOL PrinterTextRun(DC& dc, const std::shared_ptr<FontFace>& face, const std::vector<Placed>& run,
                    int width, int left, int top, const Rect& clip, const WCHAR* text, int count,
                    bool glyphIndices, const Rect* opaque, const std::vector<Rect>& extra) {
    // `clip` comes from the caller and is used in place of the page's own clip; the page is opened
    // here for its surface and hooks.
    Page pg;
    if (!Open(dc, pg)) {
        return FALSE;
    }
    EngFont fo;
    fo.face = face;
    fo.cxMax = ULONG(face->maxWidth);
    fo.sizLogResPpi = SIZE{dc.info.logPixelsX, dc.info.logPixelsY};
    EngStr str;
    str.text.assign(text ? text : u"", text ? std::size_t(count) : 0);
    str.glyphs.reserve(run.size());
    // Glyphs are placed on the baseline, not at the cell's top: with top 100 and an ascent of 12
    // each glyph gets y = 112. Their x is the run's left plus the offset from the layout.
    const int baseline = top + face->ascent;
    for (const Placed& p : run) {
        str.glyphs.push_back(GLYPHPOS{p.index, nullptr, POINTL{left + p.x, baseline}});
    }
    str.cGlyphs = ULONG(str.glyphs.size());
    str.flAccel =
        SO_FLAG_DEFAULT_PLACEMENT | SO_HORIZONTAL | (glyphIndices ? SO_GLYPHINDEX_TEXTOUT : 0);
    const Rect box{left, top, ClampCoord((long long)left + width),
                   ClampCoord((long long)top + face->height)};
    str.rclBkGround = ToRectl(box);
    // These pointers lead into the members of `str`, so they are taken only after both containers
    // are filled; a later change could move the storage.
    str.pgp = str.glyphs.data();
    str.pwszOrg = str.text.data();
    CLIPOBJ co = ClipFor(pg, clip, box);
    BRUSHOBJ fore = SolidBrush(*pg.s, dc.text), back = SolidBrush(*pg.s, dc.bk);
    RECTL opaqueRect{};
    if (opaque) {
        // The background box is cut to the clip here, so the drawing call gets only the part to be
        // filled.
        opaqueRect = ToRectl(Intersect(*opaque, clip));
    }
    std::vector<RECTL> extras;
    for (const Rect& r : extra) {
        extras.push_back(ToRectl(r));
    }
    // The list has no count; an all-zero rectangle ends it. Without this entry the reader would
    // run past the array. When there are no boxes, null is passed instead of a list holding only
    // the end mark.
    extras.push_back(RECTL{0, 0, 0, 0});
    POINTL org{0, 0};
    // Glyphs are always copied in the text colour. The background byte is a copy in OPAQUE mode
    // and otherwise R2_NOP, which leaves the page as it is: 0x0D0D against 0x0B0D.
    const MIX mix = R2_COPYPEN | (MIX(dc.bkMode == OPAQUE ? R2_COPYPEN : R2_NOP) << 8);
    RECTL* extraArg = extra.empty() ? nullptr : extras.data();
    RECTL* opaqueArg = opaque ? &opaqueRect : nullptr;
    if (auto fn = pg.Hook<PFN_DrvTextOut>(HOOK_TEXTOUT, INDEX_DrvTextOut)) {
        return fn(pg.so, &str, &fo, &co, extraArg, opaqueArg, &fore, &back, &org, mix);
    }
    return EngTextOut(pg.so, &str, &fo, &co, extraArg, opaqueArg, &fore, &back, &org, mix);
}

}  // namespace corvix::gdi
