// The drawing hooks: every call draws with the engine into the driver's own surfaces, keeps the
// text-free copy while magnetic encoding is on, copies black into the black-panel surfaces of a
// side that extracts black, and reads the text runs for their tags.
#include "hooks.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "base/codepage.h"
#include "locked.h"
#include "panels.h"
#include "pdev.h"
#include "tags.h"

namespace corvix::render {

namespace {

using namespace corvix::printer;

// With option 4 the black-panel surfaces have 8 bits per pixel, otherwise 1. StartPage tests the
// same value when it creates them.
bool GreyMode(const CDrvPDev& p) {
    return p.dm.MonoIPOptions == 4;
}

// The engine marks a pattern brush with the colour 0xFFFFFFFF. A null brush does not count as
// solid either.
bool IsSolid(const BRUSHOBJ* bo) {
    return bo && bo->iSolidColor != 0xFFFFFFFF;
}

// The top byte is masked off, so just the 24 colour bits decide.
bool IsBlackBrush(const BRUSHOBJ* bo) {
    return IsSolid(bo) && (bo->iSolidColor & 0xFFFFFF) == 0;
}

// Black has opposite values in the two plane formats: 0 in the grey plane, set bits in the 1-bit
// plane. Drawing there with the caller's own black brush would leave the 1-bit plane white.
BRUSHOBJ PlaneBlack(const CDrvPDev& p) {
    BRUSHOBJ b{};
    b.iSolidColor = GreyMode(p) ? 0 : 0xFFFFFF;
    return b;
}

// The reverse of PlaneBlack; HookTextOut uses it to take black out of a plane.
BRUSHOBJ PlaneWhite(const CDrvPDev& p) {
    BRUSHOBJ b{};
    b.iSolidColor = GreyMode(p) ? 0xFFFFFF : 0;
    return b;
}

// True when the override asks for a mode other than 1 to 3. Plain copies then go through
// HookStretchBlt, which ends up with mode 4, the halftone mode.
bool StretchConversion(const CDrvPDev& p) {
    return p.dm.OverrideStretchMode != 0 && p.dm.StretchMode != 1 && p.dm.StretchMode != 2 &&
           p.dm.StretchMode != 3;
}

// Where the black of a blit goes.
enum class BlackTo { kNowhere, kK, kSecond };

// The choice has an effect later: SendSide tests kK black against the intensity limits, while
// kSecond black is merged in untested.
HSURF SurfaceFor(const CDrvPDev& p, BlackTo to) {
    return to == BlackTo::kK ? p.KSurface : to == BlackTo::kSecond ? p.SecondSurface : nullptr;
}

// The blitted area's black, page pixel by page pixel, into a black-panel surface.
bool CopyBlack(CDrvPDev& p, const RECTL* target, HSURF plane) {
    // Reads the page after the blit has been drawn there, so the black found is the final result
    // of colour translation and clipping. The caller must therefore draw first.
    Locked page(p.PageSurface), dst(plane);
    if (!page || !dst || !target) {
        return false;
    }
    const LONG w = std::min(page.so->sizlBitmap.cx, dst.so->sizlBitmap.cx);
    const LONG h = std::min(page.so->sizlBitmap.cy, dst.so->sizlBitmap.cy);
    // A mirrored blit has left greater than right, so the edges are sorted and then clamped to the
    // smaller of the two surfaces. From left 50 and right -10, l becomes 0 and r becomes 50.
    const LONG l = std::clamp(std::min(target->left, target->right), 0, w);
    const LONG r = std::clamp(std::max(target->left, target->right), 0, w);
    const LONG t = std::clamp(std::min(target->top, target->bottom), 0, h);
    const LONG b = std::clamp(std::max(target->top, target->bottom), 0, h);
    const bool grey = dst.so->iBitmapFormat == BMF_8BPP;
    for (LONG y = t; y < b; ++y) {
        const BYTE* src =
            static_cast<const BYTE*>(page.so->pvScan0) + std::ptrdiff_t(y) * page.so->lDelta;
        BYTE* row = static_cast<BYTE*>(dst.so->pvScan0) + std::ptrdiff_t(y) * dst.so->lDelta;
        for (LONG x = l; x < r; ++x) {
            const BYTE* px = src + x * 3;
            // Only exact black counts; a pixel of (1, 0, 0) is treated as white.
            const bool black = px[0] == 0 && px[1] == 0 && px[2] == 0;
            if (grey) {
                row[x] = black ? 0 : 255;
            } else {
                const BYTE m = BYTE(0x80 >> (x % 8));
                // Pixels that are not black clear the plane, so a new picture also covers black
                // left by an earlier one in the same area.
                row[x / 8] = black ? BYTE(row[x / 8] | m) : BYTE(row[x / 8] & ~m);
            }
        }
    }
    return true;
}

void AppendSurfaceRecord(const char16_t* path, SURFOBJ* so) {
    if (!so || !so->pvBits) {
        return;
    }
    // Each record is three 32-bit values, the byte count, width and height, followed by the bits.
    // The count lets a reader step from one appended record to the next.
    const std::int32_t head[3] = {std::int32_t(so->cjBits), so->sizlBitmap.cx, so->sizlBitmap.cy};
    AppendDiagnosticFile(path, head, sizeof head, so->pvBits, so->cjBits);
}

// Paths and lines share one pattern: the text-free copy, the page, then the second drawing
// surface in plane black when the call draws black graphics on a side that extracts it.
template <typename Draw>
BOOL PathPattern(CDrvPDev& p, const BRUSHOBJ* bo, bool copyMustLock, Draw draw) {
    // Black graphics go to the second surface only if bit 0x01 is set, the brush is solid black
    // and the side extracts black.
    const bool k =
        SideExtractsBlack(p) && (SideKPanel(p).MonoExtraction & 0x01) && IsBlackBrush(bo);
    // The copy gets the same graphics as the page. HookTextOut does not draw to it, which is what
    // keeps it free of text.
    if (p.KeepTextFreeCopy) {
        Locked copy(p.TextFreeSurface);
        if (!copy) {
            // Strokes and fills fail if the copy can't be locked, while a line goes on to the page
            // without it.
            if (copyMustLock) {
                return FALSE;
            }
        } else if (!draw(copy.so, nullptr)) {
            return FALSE;
        }
    }
    BOOL result;
    {
        Locked page(p.PageSurface);
        if (!page) {
            return FALSE;
        }
        result = draw(page.so, nullptr);
    }
    // The black plane is drawn only after the page has succeeded, so it does not gain a shape
    // whose page drawing failed.
    if (!result || !k) {
        return result;
    }
    Locked second(p.SecondSurface);
    if (!second) {
        return FALSE;
    }
    BRUSHOBJ black = PlaneBlack(p);
    return draw(second.so, &black);
}

}  // namespace

// The surface passed in serves to find the driver's data; the drawing itself goes to the driver's
// own surfaces. If it has no such data, the call goes straight to the engine.
BOOL HookStrokePath(SURFOBJ* so, PATHOBJ* po, CLIPOBJ* co, XFORMOBJ* xo, BRUSHOBJ* bo, POINTL* org,
                    LINEATTRS* la, MIX mix) {
    CDrvPDev* p = PDevOf(so);
    if (!p) {
        return EngStrokePath(so, po, co, xo, bo, org, la, mix);
    }
    WriteDriverLog("DrvStrokePath\n");
    WriteDriverLog("DrvStrokePath - stroking\n");
    return PathPattern(*p, bo, true, [&](SURFOBJ* s, BRUSHOBJ* plane) {
        return EngStrokePath(s, po, co, xo, plane ? plane : bo, org, la, mix);
    });
}

// Works like HookStrokePath: the lambda takes the plane brush when PathPattern passes one and the
// caller's brush otherwise.
BOOL HookFillPath(SURFOBJ* so, PATHOBJ* po, CLIPOBJ* co, BRUSHOBJ* bo, POINTL* org, MIX mix,
                  FLONG opt) {
    CDrvPDev* p = PDevOf(so);
    if (!p) {
        return EngFillPath(so, po, co, bo, org, mix, opt);
    }
    WriteDriverLog("DrvFillPath\n");
    WriteDriverLog("DrvFillPath - filling\n");
    return PathPattern(*p, bo, true, [&](SURFOBJ* s, BRUSHOBJ* plane) {
        return EngFillPath(s, po, co, plane ? plane : bo, org, mix, opt);
    });
}

// The fill goes first so that the outline lies on top of it. The stroke is made even if the fill
// failed, but the call succeeds only when both did.
BOOL HookStrokeAndFillPath(SURFOBJ* so, PATHOBJ* po, CLIPOBJ* co, XFORMOBJ* xo, BRUSHOBJ* pen,
                           LINEATTRS* la, BRUSHOBJ* fill, POINTL* org, MIX mix, FLONG opt) {
    WriteDriverLog("DrvStrokeAndFillPath\n");
    const BOOL filled = HookFillPath(so, po, co, fill, org, mix, opt);
    const BOOL stroked = HookStrokePath(so, po, co, xo, pen, org, la, mix);
    return filled && stroked;
}

// Passes false for copyMustLock, so unlike the path hooks it still draws on the page when the
// text-free copy can't be locked.
BOOL HookLineTo(SURFOBJ* so, CLIPOBJ* co, BRUSHOBJ* bo, LONG x1, LONG y1, LONG x2, LONG y2,
                RECTL* bounds, MIX mix) {
    CDrvPDev* p = PDevOf(so);
    if (!p) {
        return EngLineTo(so, co, bo, x1, y1, x2, y2, bounds, mix);
    }
    WriteDriverLog("LineTo\n");
    WriteDriverLog("LineTo-drawing line\n");
    return PathPattern(*p, bo, false, [&](SURFOBJ* s, BRUSHOBJ* plane) {
        if (plane) {
            WriteDriverLog("LineTo-drawing line1\n");
        }
        return EngLineTo(s, co, plane ? plane : bo, x1, y1, x2, y2, bounds, mix);
    });
}

namespace {

// Steps 4 to 7 of every blit: the copy, the page, the diagnostic record and the black copy.
template <typename Blit>
BOOL BlitPattern(CDrvPDev& p, const RECTL* target, BlackTo to, const char16_t* record, Blit blit) {
    BOOL result = TRUE;
    if (p.KeepTextFreeCopy) {
        Locked copy(p.TextFreeSurface);
        // A copy that can't be locked is passed over, but a failed blit into it ends the call
        // before the page is touched.
        if (copy) {
            result = blit(copy.so);
            if (!result) {
                return FALSE;
            }
        }
    }
    {
        // The inner block ends the page lock before CopyBlack locks the same surface again.
        Locked page(p.PageSurface);
        if (!page) {
            return result;
        }
        result = blit(page.so);
        // Recorded after the blit, so the file shows the whole page as it stands with this picture
        // on it.
        if (DebugLevel() == 16 && record) {
            AppendSurfaceRecord(record, page.so);
        }
    }
    // The black is copied only after a successful blit, since it is read from the page. If that
    // copy fails, the whole call reports failure.
    if (result && to != BlackTo::kNowhere && !CopyBlack(p, target, SurfaceFor(p, to))) {
        result = FALSE;
    }
    return result;
}

}  // namespace

// Picks the plane for the black, settles the stretch mode, then lets BlitPattern do the drawing.
// HookBitBlt and HookCopyBits also end up here when their copies are converted.
BOOL HookStretchBlt(SURFOBJ* dst, SURFOBJ* src, SURFOBJ* mask, CLIPOBJ* co, XLATEOBJ* xlo,
                    COLORADJUSTMENT* ca, POINTL* ht, RECTL* d, RECTL* s, POINTL* mpt, ULONG mode) {
    CDrvPDev* p = PDevOf(dst);
    if (!p) {
        return EngStretchBlt(dst, src, mask, co, xlo, ca, ht, d, s, mpt, mode);
    }
    WriteDriverLog("DrvStretchBlt - stretching\n");
    BlackTo to = BlackTo::kNowhere;
    if (SideExtractsBlack(*p)) {
        const KPanelSettings& k = SideKPanel(*p);
        bool twoColour = false;
        if (xlo && xlo->cEntries == 2) {
            // The entries start as 1, not 0, so that an entry left unfilled can't pass for black.
            ULONG pal[2] = {1, 1};
            if (XLATEOBJ_cGetPalette(xlo, XO_SRCPALETTE, 2, pal) == 2) {
                twoColour = (pal[0] & 0xFFFFFF) == 0 || (pal[1] & 0xFFFFFF) == 0;
            }
        }
        // A two-colour source with a black entry goes to the second surface if bit 0x04 is set.
        // Without that bit it can still go to KSurface by way of bit 0x10, like a colour picture.
        if (twoColour && (k.MonoExtraction & 0x04)) {
            to = BlackTo::kSecond;
        } else if (xlo && (k.ColorExtraction & 0x10)) {
            to = BlackTo::kK;
        }
        if (to != BlackTo::kNowhere) {
            WriteDriverLog("DrvStretchBlt - extracting\n");
        }
    }
    if (p->dm.OverrideStretchMode != 0) {
        const std::int32_t m = p->dm.StretchMode;
        // Modes 1 to 4 are taken as they are and others become 4, so an override value of 7
        // stretches with mode 4.
        mode = m >= 1 && m <= 4 ? ULONG(m) : 4;
    }
    const BOOL r = BlitPattern(*p, d, to, u"C:\\stretchbltdst.bin", [&](SURFOBJ* target) {
        return EngStretchBlt(target, src, mask, co, xlo, ca, ht, d, s, mpt, mode);
    });
    if (DebugLevel() == 16 && src) {
        AppendSurfaceRecord(u"C:\\stretchbltsrc.bin", src);
    }
    return r;
}

// Either hands a plain copy to HookStretchBlt or draws the blit itself. The two ways choose the
// black plane by different rules: here by the brush, there by the palette of the source.
BOOL HookBitBlt(SURFOBJ* trg, SURFOBJ* src, SURFOBJ* mask, CLIPOBJ* co, XLATEOBJ* xlo, RECTL* rc,
                POINTL* pt, POINTL* mpt, BRUSHOBJ* bo, POINTL* org, ROP4 rop4) {
    CDrvPDev* p = PDevOf(trg);
    if (!p) {
        return EngBitBlt(trg, src, mask, co, xlo, rc, pt, mpt, bo, org, rop4);
    }
    WriteDriverLog("DrvBitBlt\n");
    // Only a plain copy from a source becomes a stretch; fills and other raster operations
    // keep their meaning.
    if (StretchConversion(*p) && src && pt && rc && rop4 == 0xCCCC) {
        POINTL ht{0, 0};
        // The source rectangle gets the size of the target, so nothing is scaled. A target of (10,
        // 20) to (110, 70) with the source point (5, 5) gives (5, 5) to (105, 55).
        RECTL srcRect{pt->x, pt->y, pt->x + (rc->right - rc->left), pt->y + (rc->bottom - rc->top)};
        return HookStretchBlt(trg, src, mask, co, xlo, nullptr, &ht, rc, &srcRect, nullptr, 4);
    }
    WriteDriverLog("DrvBitBlt - bitting\n");
    BlackTo to = BlackTo::kNowhere;
    if (SideExtractsBlack(*p)) {
        const KPanelSettings& k = SideKPanel(*p);
        // A black brush is decided by bit 0x04 alone; if that is off, the black goes nowhere, even
        // with bit 0x10 set.
        if (IsBlackBrush(bo)) {
            to = (k.MonoExtraction & 0x04) ? BlackTo::kSecond : BlackTo::kNowhere;
        } else if (k.ColorExtraction & 0x10) {
            to = BlackTo::kK;
        }
        if (to != BlackTo::kNowhere) {
            WriteDriverLog("DrvBitBlt - extracting\n");
        }
    }
    return BlitPattern(*p, rc, to, u"C:\\BitBlt.bin", [&](SURFOBJ* target) {
        return EngBitBlt(target, src, mask, co, xlo, rc, pt, mpt, bo, org, rop4);
    });
}

// Has no raster operation to check, so a set stretch conversion applies to each copy that has a
// source, a point and a rectangle.
BOOL HookCopyBits(SURFOBJ* dst, SURFOBJ* src, CLIPOBJ* co, XLATEOBJ* xlo, RECTL* rc, POINTL* pt) {
    CDrvPDev* p = PDevOf(dst);
    if (!p) {
        return EngCopyBits(dst, src, co, xlo, rc, pt);
    }
    if (StretchConversion(*p) && src && pt && rc) {
        POINTL ht{0, 0};
        RECTL srcRect{pt->x, pt->y, pt->x + (rc->right - rc->left), pt->y + (rc->bottom - rc->top)};
        return HookStretchBlt(dst, src, nullptr, co, xlo, nullptr, &ht, rc, &srcRect, nullptr, 4);
    }
    WriteDriverLog("DrvCopyBits - copying\n");
    BlackTo to = BlackTo::kNowhere;
    if (SideExtractsBlack(*p)) {
        const KPanelSettings& k = SideKPanel(*p);
        // The caller's translation is only read: the black copy already gives the plane.
        if (xlo && xlo->cEntries == 2 && (k.MonoExtraction & 0x04)) {
            // Two entries in the translation are enough here; unlike in HookStretchBlt, the
            // palette is not searched for black.
            to = BlackTo::kSecond;
        } else if (k.ColorExtraction & 0x10) {
            to = BlackTo::kK;
        }
        if (to != BlackTo::kNowhere) {
            WriteDriverLog("DrvCopyBits - extracting\n");
        }
    }
    // The source is recorded as bare bits with no size header, and only between StartDoc and
    // EndDoc.
    if (DebugLevel() == 16 && p->CopyBitsFile && src && src->pvBits) {
        AppendDiagnosticFile(u"C:\\copybits.bin", nullptr, 0, src->pvBits, src->cjBits);
    }
    return BlitPattern(*p, rc, to, u"C:\\CopyBits.bin",
                       [&](SURFOBJ* target) { return EngCopyBits(target, src, co, xlo, rc, pt); });
}

// Finds characters by searching the font's glyph runs for each glyph handle. The result has one
// character per glyph; those not found stay 0, and HookTextOut cuts the text at the first of them.
std::u16string GlyphsToUnicode(STROBJ* str, FONTOBJ* fo) {
    std::u16string out(str ? str->cGlyphs : 0, u'\0');
    FD_GLYPHSET* set = fo ? FONTOBJ_pfdg(fo) : nullptr;
    if (!set || !str || !str->pgp) {
        return out;
    }
    for (ULONG i = 0; i < str->cGlyphs; ++i) {
        const HGLYPH g = str->pgp[i].hg;
        for (ULONG r = 0; r < set->cRuns && out[i] == 0; ++r) {
            const WCRUN& run = set->awcrun[r];
            for (USHORT k = 0; k < run.cGlyphs; ++k) {
                if (run.phg[k] == g) {
                    // A run covers consecutive characters from wcLow. With wcLow 0x41, a match at
                    // k = 2 gives 0x43, the letter C.
                    out[i] = char16_t(run.wcLow + k);
                    break;
                }
            }
        }
    }
    return out;
}

namespace {

// Tries the four spellings for each of the tracks 1 to 3 and stops at the first match. If none
// fits, track and length keep their values. The position must not lie beyond the end of the text,
// or substr throws.
bool IsDesignator(std::u16string_view text, std::size_t at, int& track, std::size_t& length) {
    for (int t = 1; t <= 3; ++t) {
        const std::u16string_view* d = TrackDesignators(t);
        for (int i = 0; i < 4; ++i) {
            if (text.substr(at, d[i].size()) == d[i]) {
                track = t;
                length = d[i].size();
                return true;
            }
        }
    }
    return false;
}

}  // namespace

void StoreDirectTags(CDrvPDev& p, std::u16string_view text) {
    // At least four characters are needed; this also makes the reads of text[1] and text[2] below
    // valid.
    if (text.size() <= 3) {
        return;
    }
    // The format of the first track sets the limit for all three: 208 characters with format 1,
    // otherwise 104. Longer data is cut.
    const std::size_t capacity = p.dm.MagData.Tracks[0].TrackDataFormat == 1 ? 208 : 104;
    auto storeTrack = [&](int track, std::u16string_view data) {
        StoreText(TrackText(&p, track), 211, data.substr(0, capacity));
        // The encoder steps in SendSide, SendPage and EndDoc run only when this is set. Log text
        // does not set it.
        p.TextSeen = true;
        static const char* const kNames[] = {"Track 1\n", "Track 2\n", "Track 3\n"};
        WriteDriverLog("%s", kNames[track - 1]);
        WriteDriverLogWide(TrackText(&p, track));
    };
    auto storeLog = [&](std::u16string_view data) { StoreText(p.CustomLogText, 100, data); };
    int track = 0;
    std::size_t dl = 0;
    if (text[0] == u'~') {
        if (IsDesignator(text, 1, track, dl)) {
            // An equals sign directly after the designator is a separator and is skipped; a later
            // one belongs to the data.
            const bool eq = text.size() > 1 + dl && text[1 + dl] == u'=';
            storeTrack(track, text.substr(1 + dl + (eq ? 1 : 0)));
        } else if (text[1] == u'L') {
            // "~L=abc" and "~Labc" both store "abc".
            storeLog(text.substr(text[2] == u'=' ? 3 : 2));
        }
    } else if (text.substr(0, 2) == u"C0") {
        // This form has no separator, so an equals sign here would be stored as data.
        if (IsDesignator(text, 2, track, dl)) {
            storeTrack(track, text.substr(2 + dl));
        } else if (text[2] == u'L') {
            storeLog(text.substr(3));
        }
    } else if (text.substr(0, 2) == u"${") {
        std::size_t begin = 0;
        if (IsDesignator(text, 2, track, dl)) {
            begin = 2 + dl;
        } else if (text[2] == u'L') {
            begin = 3;
        } else {
            return;
        }
        // The closing mark is required, and nothing is stored without it. In "${Labc}$" the data
        // begins at 3 and the mark is at 6, which gives "abc".
        const std::size_t close = text.find(u"}$", begin);
        if (close == std::u16string_view::npos) {
            return;
        }
        // track is still 0 if the log branch was taken, which tells the two kinds apart.
        if (track) {
            storeTrack(track, text.substr(begin, close - begin));
        } else {
            storeLog(text.substr(begin, close - begin));
        }
    }
}

// Records the run and reads its tags first, then draws: the black-panel surface, the page and, for
// coloured text, the black-panel surface again.
BOOL HookTextOut(SURFOBJ* so, STROBJ* str, FONTOBJ* fo, CLIPOBJ* co, RECTL* extra, RECTL* opaque,
                 BRUSHOBJ* fore, BRUSHOBJ* back, POINTL* org, MIX mix) {
    CDrvPDev* p = PDevOf(so);
    if (!p) {
        return EngTextOut(so, str, fo, co, extra, opaque, fore, back, org, mix);
    }
    // A read-only job prints nothing, so the text is reported as drawn and its tags are not read.
    if ((p->dm.JobBits & kJobMagReadEnabled) || p->dm.NoPrintFlag != 0) {
        return TRUE;
    }
    WriteDriverLog("DrvTextOut\n");
    std::u16string text;
    // With this flag the string holds glyph indices instead of characters, so they have to be
    // translated back before tags can be recognised.
    if (str && (str->flAccel & SO_GLYPHINDEX_TEXTOUT)) {
        text = GlyphsToUnicode(str, fo);
    } else if (str && str->pwszOrg) {
        text.assign(str->pwszOrg, str->cGlyphs);
    }
    const std::size_t nul = text.find(u'\0');
    if (nul != std::u16string::npos) {
        text.resize(nul);
    }

    const std::uint32_t panels = SidePanels(*p);
    TextInfo* run = nullptr;
    const bool magEncode = (p->dm.FeatureBits & kFeatureMagEncodeEnabled) != 0;
    // Runs are kept only if something will search them later: the encoder, or the inhibit and UV
    // tag scans in SendSide.
    if ((magEncode || (panels & (kPanelI | kPanelUv))) && !text.empty()) {
        p->TextSeen = true;
        // The clip bounds are preferred; without a clip object the background rectangle of the
        // string is used.
        RECTL bounds = co ? co->rclBounds : (str ? str->rclBkGround : RECTL{});
        WriteDriverLog("DrvTextOut - Adding Text Info at %d %d %d %d", int(bounds.left),
                       int(bounds.top), int(bounds.right), int(bounds.bottom));
        run = AddTextInfo(p, text, bounds);
        WriteDriverLog("string is %s", Utf16ToAnsi(text).c_str());
    }
    if (text.size() > 3) {
        StoreDirectTags(*p, text);
    }
    if (!text.empty() && text[0] == u'~') {
        const int media = int(p->dm.dmPublic.dmMediaType);
        // For text of just "~", text[1] is the terminating zero of the string, so the read is
        // valid and matches nothing.
        if (text[1] == u'i' || text[1] == u'I') {
            WriteDriverLog("I-panel bmp filename\n");
            if (media == 262 || media == 263) {
                const std::size_t prefix = std::min(TagPrefixLength(text), text.size());
                const std::u16string name =
                    ExistingBitmapName(std::u16string_view(text).substr(prefix), 4095);
                // An existing bitmap makes the run a pure tag, so the call returns before the name
                // can be printed. If no file is found, the run is drawn as ordinary text.
                if (!name.empty()) {
                    if (panels & kPanelI) {
                        p->InhibitFileName = name.substr(0, 260);
                        p->InhibitFromFile = true;
                    }
                    return TRUE;
                }
            }
        }
    }
    {
        // A failed find gives npos, the largest value, so min picks the earlier tag that was
        // found. The tag may stand anywhere in the run, and the text is still drawn afterwards.
        const std::size_t uv = std::min(text.find(u"~UV"), text.find(u"~uv"));
        if (uv != std::u16string::npos) {
            WriteDriverLog("UV\n");
            if (int(p->dm.dmPublic.dmMediaType) == 261) {
                const std::u16string_view tag = std::u16string_view(text).substr(uv);
                const std::size_t prefix = std::min(TagPrefixLength(text), tag.size());
                const std::u16string name = ExistingBitmapName(tag.substr(prefix), 4095);
                if (!name.empty() && (panels & kPanelUv)) {
                    p->UvFileName = name;
                    p->UvFromFile = true;
                }
            }
        }
    }

    bool whiteAgain = false;
    // SideExtractsBlack already ensures that the second surface exists, so a failed lock here is a
    // real error and ends the call.
    if (SideExtractsBlack(*p)) {
        const KPanelSettings& k = SideKPanel(*p);
        Locked second(p->SecondSurface);
        if (!second) {
            return FALSE;
        }
        // With bit 0x02, black text goes into the plane as black. Coloured text is drawn there in
        // white instead, which removes black lying under its letters.
        if ((k.MonoExtraction & 0x02) && IsSolid(fore)) {
            if (IsBlackBrush(fore)) {
                WriteDriverLog("DrvTextOut - writing text\n");
                BRUSHOBJ black = PlaneBlack(*p);
                BRUSHOBJ blackBack = PlaneBlack(*p);
                if (!EngTextOut(second.so, str, fo, co, extra, opaque, &black, &blackBack, org,
                                mix)) {
                    return FALSE;
                }
                if (run) {
                    run->Drawn = true;
                }
            } else {
                WriteDriverLog("DrvTextOut - writing text1\n");
                BRUSHOBJ white = PlaneWhite(*p);
                EngTextOut(second.so, str, fo, co, extra, opaque, &white, back, org, mix);
                whiteAgain = true;
            }
        } else if (!(k.MonoExtraction & 0x02) && IsSolid(fore) && !IsBlackBrush(fore)) {
            WriteDriverLog("DrvTextOut - writing text1\n");
            BRUSHOBJ white = PlaneWhite(*p);
            EngTextOut(second.so, str, fo, co, extra, opaque, &white, back, org, mix);
            whiteAgain = true;
        }
    }
    BOOL result;
    {
        Locked page(p->PageSurface);
        if (!page) {
            return FALSE;
        }
        WriteDriverLog("DrvTextOut - writing text2\n");
        // The page gets the text in its own colours whatever happened in the black plane, and this
        // result is what the caller receives.
        result = EngTextOut(page.so, str, fo, co, extra, opaque, fore, back, org, mix);
        if (run) {
            run->Drawn = true;
        }
    }
    if (whiteAgain) {
        Locked second(p->SecondSurface);
        if (second) {
            WriteDriverLog("DrvTextOut - writing text3\n");
            BRUSHOBJ white = PlaneWhite(*p);
            EngTextOut(second.so, str, fo, co, extra, opaque, &white, back, org, mix);
        }
    }
    return result;
}

// The test for SecondSurface lets callers use that surface without their own null check. UV passes
// match neither side, so nothing is extracted on their pages.
bool SideExtractsBlack(const CDrvPDev& p) {
    return (p.CurrentSide == kSideFront && p.KExtractFront && p.SecondSurface) ||
           (p.CurrentSide == kSideBack && p.KExtractBack && p.SecondSurface);
}

// Every side except the front gives the back's settings, UV sides included, so callers ask
// SideExtractsBlack first.
const KPanelSettings& SideKPanel(const CDrvPDev& p) {
    return p.CurrentSide == kSideFront ? p.dm.KPanelFront : p.dm.KPanelBack;
}

// Here a UV pass counts with its own side, unlike in SideKPanel, so tags drawn on a UV page are
// checked against the right panels.
std::uint32_t SidePanels(const CDrvPDev& p) {
    const bool front = p.CurrentSide == kSideFront || p.CurrentSide == kSideUvFront;
    return front ? p.dm.FrontColor : p.dm.BackColor;
}

}  // namespace corvix::render
