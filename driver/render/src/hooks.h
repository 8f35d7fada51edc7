// The driver's drawing entry points.
#pragma once

#include <string>
#include <string_view>

#include "gdi/winddi.h"

namespace corvix::render {

BOOL HookStrokePath(SURFOBJ* so, PATHOBJ* po, CLIPOBJ* co, XFORMOBJ* xo, BRUSHOBJ* bo, POINTL* org,
                    LINEATTRS* la, MIX mix);
BOOL HookFillPath(SURFOBJ* so, PATHOBJ* po, CLIPOBJ* co, BRUSHOBJ* bo, POINTL* org, MIX mix,
                  FLONG opt);
BOOL HookStrokeAndFillPath(SURFOBJ* so, PATHOBJ* po, CLIPOBJ* co, XFORMOBJ* xo, BRUSHOBJ* pen,
                           LINEATTRS* la, BRUSHOBJ* fill, POINTL* org, MIX mix, FLONG opt);
BOOL HookLineTo(SURFOBJ* so, CLIPOBJ* co, BRUSHOBJ* bo, LONG x1, LONG y1, LONG x2, LONG y2,
                RECTL* bounds, MIX mix);
BOOL HookBitBlt(SURFOBJ* trg, SURFOBJ* src, SURFOBJ* mask, CLIPOBJ* co, XLATEOBJ* xlo, RECTL* rc,
                POINTL* pt, POINTL* mpt, BRUSHOBJ* bo, POINTL* org, ROP4 rop4);
BOOL HookCopyBits(SURFOBJ* dst, SURFOBJ* src, CLIPOBJ* co, XLATEOBJ* xlo, RECTL* rc, POINTL* pt);
BOOL HookStretchBlt(SURFOBJ* dst, SURFOBJ* src, SURFOBJ* mask, CLIPOBJ* co, XLATEOBJ* xlo,
                    COLORADJUSTMENT* ca, POINTL* ht, RECTL* d, RECTL* s, POINTL* mpt, ULONG mode);
BOOL HookTextOut(SURFOBJ* so, STROBJ* str, FONTOBJ* fo, CLIPOBJ* co, RECTL* extra, RECTL* opaque,
                 BRUSHOBJ* fore, BRUSHOBJ* back, POINTL* org, MIX mix);

class CDrvPDev;
// The tags a run of more than 3 characters carries at its start, stored as it is drawn.
void StoreDirectTags(CDrvPDev& p, std::u16string_view text);

// The characters of a run drawn by glyph index, through the font's glyph set; 0 where a glyph
// is not in it.
std::u16string GlyphsToUnicode(STROBJ* str, FONTOBJ* fo);

}  // namespace corvix::render
