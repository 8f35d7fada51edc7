// Text: runs of hinted one-bit glyphs, laid out by their advances from the cell's top-left.
#include <algorithm>
#include <mutex>
#include <string>

#include "dc.h"
#include "fonts.h"
#include "printdc.h"
#include "textlayout.h"

namespace corvix::gdi {

// Fonts (the stock ones above all) are shared by DCs of many threads.
std::shared_ptr<FontFace> FaceOf(DC& dc) {
    // The lock covers both the check and the creation, so two threads sharing a font cannot both
    // build its face. A null result leaves the slot empty, and the next call tries again.
    static std::mutex mu;
    std::lock_guard lock(mu);
    if (!dc.font->face) {
        dc.font->face = FontFace::Get(dc.font->lf);
    }
    return dc.font->face;
}

// Lays out a run; `face.mu` must be held. Returns the run's advance.
int Layout(FontFace& face, const WCHAR* text, int count, bool indices, const INT* dx,
           const std::vector<bool>* marks, std::vector<Placed>& out) {
    // Emptying the vector here lets a caller reuse one across several lines, as DrawTextW does.
    out.clear();
    long long pen = 0;
    for (int i = 0; i < count; ++i) {
        std::uint32_t index;
        // A surrogate pair moves i past its second unit, so dx and marks are read at the index of
        // the character's first unit.
        const int at = i;
        if (indices) {
            index = text[i];
        } else {
            char32_t c = text[i];
            if (c >= 0xD800 && c < 0xDC00 && i + 1 < count && text[i + 1] >= 0xDC00 &&
                text[i + 1] < 0xE000) {
                // Joins a surrogate pair into one code point: 0xD83D 0xDE00 gives 0x10000 + 0xF400
                // + 0x200 = 0x1F600. A surrogate without its partner fails the test above and is
                // looked up as it stands.
                c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
                ++i;
            }
            index = face.GlyphIndex(c);
        }
        const Glyph& g = face.GlyphAt(index);
        // The entry points at the glyph instead of copying it, so the face has to outlive the run.
        // The pen is summed in 64 bits and clamped when stored, which keeps long runs or large dx
        // values from overflowing an int.
        out.push_back(Placed{&g, ClampCoord(pen), marks && (*marks)[std::size_t(at)], index});
        pen += dx ? dx[at] : g.advance;
    }
    return ClampCoord(pen);
}

namespace {

// The underline boxes of a run: marked glyphs, or the whole run for an underlined font.
std::vector<Rect> UnderlineBoxes(const FontFace& face, const std::vector<Placed>& run, int width,
                                 int x, int top) {
    std::vector<Rect> out;
    // The same vertical position and thickness as in DrawRun, which draws its underlines itself.
    // The two have to agree for printed and on-screen text to match.
    const int y0 = top + face.ascent + face.underlinePos, y1 = y0 + face.underlineThickness;
    for (const Placed& p : run) {
        if (p.underline) {
            out.push_back(Rect{x + p.x, y0, x + p.x + p.glyph->advance, y1});
        }
    }
    // One box over the full width also covers gaps that dx opens between glyphs.
    if (face.underline) {
        out.push_back(Rect{x, y0, x + width, y1});
    }
    return out;
}

// Draws laid-out glyphs with the cell's top-left at (x, top).
void DrawRun(DrawScope& scope, const FontFace& face, const std::vector<Placed>& run, int width,
             int x, int top, const Rect& clip, std::uint32_t ink) {
    Surface& s = scope.surface();
    const int baseline = top + face.ascent;
    for (const Placed& p : run) {
        const Glyph& g = *p.glyph;
        // A glyph without pixels, such as a space, skips the mask but can still get its underline
        // below.
        if (g.width > 0 && g.rows > 0) {
            // `left` shifts the mask from the pen position, and `top` counts upwards from the
            // baseline, hence the subtraction in coordinates that grow downwards.
            FillMask(s, clip, g.bits.data(), g.pitch, g.width, g.rows, x + p.x + g.left,
                     baseline - g.top, ink, 0xF0);
        }
        if (p.underline) {
            const Rect u =
                Intersect(clip, Rect{x + p.x, baseline + face.underlinePos, x + p.x + g.advance,
                                     baseline + face.underlinePos + face.underlineThickness});
            BlitRect(s, u, 0xF0, ink, nullptr);
        }
    }
    if (face.underline) {
        const Rect u =
            Intersect(clip, Rect{x, baseline + face.underlinePos, x + width,
                                 baseline + face.underlinePos + face.underlineThickness});
        BlitRect(s, u, 0xF0, ink, nullptr);
    }
    // The touched area is one ppem wider on both sides because glyph pixels can reach outside
    // their advance boxes.
    scope.Touch(Rect{x - face.ppem, top, x + width + face.ppem, top + face.height});
}

// Shared by TextOutW and ExtTextOutW. The order matters: the rectangle is filled first, then the
// run is laid out, because alignment needs its width, then the text background is painted and the
// glyphs go on top.
BOOL TextRun(HDC hdc, int x, int y, UINT options, const RECT* rect, LPCWSTR text, int count,
             const INT* dx) {
    auto dc = LookupDC(hdc);
    if (!dc) {
        return FALSE;
    }
    // Null text is accepted with a count of 0, so a caller can use ETO_OPAQUE merely to fill a
    // rectangle.
    if (count < 0 || (count > 0 && !text)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    auto face = FaceOf(*dc);
    if (!face) {
        return FALSE;
    }
    DrawScope scope(*dc);
    if (!scope.ok()) {
        return FALSE;
    }
    Surface& s = scope.surface();
    Rect clip = scope.clip();
    const std::uint32_t bk = ColorToPixel(s, dc->bk);
    x = ClampCoord(x);
    y = ClampCoord(y);
    if (rect) {
        const Rect r{ClampCoord(rect->left), ClampCoord(rect->top), ClampCoord(rect->right),
                     ClampCoord(rect->bottom)};
        if ((options & ETO_OPAQUE) && dc->kind == DC::Kind::kPrinter) {
            // The printer path takes the background as a COLORREF, while BlitRect below needs it
            // as a pixel value of the surface.
            if (!PrinterPatBlt(*dc, r, dc->bk, 0xF0)) {
                return FALSE;
            }
        } else if (options & ETO_OPAQUE) {
            const Rect o = Intersect(r, clip);
            BlitRect(s, o, 0xF0, bk, nullptr);
            scope.Touch(o);
        }
        // Narrows the clip for the text background and the glyphs that follow. The fill above is
        // bounded by the rectangle anyway.
        if (options & ETO_CLIPPED) {
            clip = Intersect(clip, r);
        }
    }
    // Layout needs this lock, and for surface drawing it stays held until the glyphs reached
    // through the run's pointers are drawn.
    std::unique_lock lock(face->mu);
    std::vector<Placed> run;
    const int width =
        Layout(*face, text, count, (options & ETO_GLYPH_INDEX) != 0, dx, nullptr, run);
    // The current position replaces the x and y passed in. The rectangle above keeps the caller's
    // coordinates.
    if (dc->align & TA_UPDATECP) {
        x = ClampCoord(dc->pos.x);
        y = ClampCoord(dc->pos.y);
    }
    int left = x;
    // TA_CENTER (6) contains the bit of TA_RIGHT (2), so the full pattern has to be tested first,
    // or centred text would count as right-aligned. With x 100 and width 50, centring starts at 75
    // and right alignment at 50.
    if ((dc->align & TA_CENTER) == TA_CENTER) {
        left = x - width / 2;
    } else if (dc->align & TA_RIGHT) {
        left = x - width;
    }
    int top = y;
    // The same overlap exists here: TA_BASELINE (24) contains TA_BOTTOM (8). With y 100 and an
    // ascent of 12, baseline alignment puts the cell's top at 88.
    if ((dc->align & TA_BASELINE) == TA_BASELINE) {
        top = y - face->ascent;
    } else if (dc->align & TA_BOTTOM) {
        top = y - face->height;
    }
    const Rect box{left, top, left + width, top + face->height};
    if (dc->kind == DC::Kind::kPrinter) {
        // The driver takes the whole run; the face is free again for the engine's drawing.
        const std::vector<Rect> extra = UnderlineBoxes(*face, run, width, left, top);
        lock.unlock();
        if (!PrinterTextRun(*dc, face, run, width, left, top, clip, text, count,
                            (options & ETO_GLYPH_INDEX) != 0,
                            dc->bkMode == OPAQUE && count > 0 ? &box : nullptr, extra)) {
            return FALSE;
        }
    } else {
        if (dc->bkMode == OPAQUE && count > 0) {
            BlitRect(s, Intersect(clip, box), 0xF0, bk, nullptr);
        }
        DrawRun(scope, *face, run, width, left, top, clip, ColorToPixel(s, dc->text));
    }
    if (dc->align & TA_UPDATECP) {
        dc->pos.x =
            (dc->align & TA_RIGHT) && (dc->align & TA_CENTER) != TA_CENTER ? x - width : x + width;
    }
    return TRUE;
}

// One line of DrawTextW with its "&" prefixes taken out.
struct Line {
    std::u16string text;
    // Holds one entry for each UTF-16 unit of `text`, since Layout indexes both with the same
    // position.
    std::vector<bool> marks;
};

std::vector<Line> SplitLines(const WCHAR* text, int count, UINT format) {
    // Starting with one line keeps lines.back() valid from the first character on.
    std::vector<Line> lines(1);
    const bool prefix = !(format & DT_NOPREFIX);
    for (int i = 0; i < count; ++i) {
        const WCHAR c = text[i];
        if (c == u'\r' || c == u'\n') {
            // Breaks are dropped without a replacement in single-line mode, so "a\r\nb" becomes
            // "ab".
            if (format & DT_SINGLELINE) {
                continue;
            }
            // CR LF counts as one break, while a lone CR or a lone LF also ends the line.
            if (c == u'\r' && i + 1 < count && text[i + 1] == u'\n') {
                ++i;
            }
            lines.emplace_back();
            continue;
        }
        Line& l = lines.back();
        // "&&" becomes a plain "&", and "&File" becomes "File" with the F marked. An "&" at the
        // end of the text or just before a break disappears.
        if (prefix && c == u'&') {
            if (i + 1 < count && text[i + 1] == u'&') {
                l.text.push_back(u'&');
                l.marks.push_back(false);
                ++i;
            } else if (i + 1 < count && text[i + 1] != u'\r' && text[i + 1] != u'\n') {
                // Of a surrogate pair this takes the first unit, and the next pass adds the second
                // one unmarked. That is enough, because Layout reads the mark at the first unit.
                l.text.push_back(text[i + 1]);
                l.marks.push_back(true);
                ++i;
            }
            continue;
        }
        l.text.push_back(c);
        l.marks.push_back(false);
    }
    return lines;
}

}  // namespace

}  // namespace corvix::gdi

using namespace corvix::gdi;

extern "C" {

BOOL TextOutW(HDC hdc, int x, int y, LPCWSTR text, int count) {
    return TextRun(hdc, x, y, 0, nullptr, text, count, nullptr);
}

BOOL ExtTextOutW(HDC hdc, int x, int y, UINT options, const RECT* rect, LPCWSTR text, UINT count,
                 const INT* dx) {
    // A larger count would turn negative in the conversion to int below.
    if (count > 0x7FFFFFFF) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return TextRun(hdc, x, y, options, rect, text, int(count), dx);
}

BOOL GetTextExtentPoint32W(HDC hdc, LPCWSTR text, int count, LPSIZE size) {
    auto dc = LookupDC(hdc);
    if (!dc) {
        return FALSE;
    }
    if (!size || count < 0 || (count > 0 && !text)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    auto face = FaceOf(*dc);
    if (!face) {
        return FALSE;
    }
    std::lock_guard lock(face->mu);
    std::vector<Placed> run;
    // Just the advance is wanted; the placed glyphs are thrown away.
    size->cx = Layout(*face, text, count, false, nullptr, nullptr, run);
    size->cy = face->height;
    return TRUE;
}

DWORD GetGlyphIndicesW(HDC hdc, LPCWSTR text, int count, LPWORD indices, DWORD) {
    auto dc = LookupDC(hdc);
    if (!dc) {
        return DWORD(GDI_ERROR);
    }
    if (count < 0 || (count > 0 && (!text || !indices))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return DWORD(GDI_ERROR);
    }
    auto face = FaceOf(*dc);
    if (!face) {
        return DWORD(GDI_ERROR);
    }
    std::lock_guard lock(face->mu);
    for (int i = 0; i < count; ++i) {
        // Looks up one UTF-16 unit at a time without joining surrogate pairs, so output slots line
        // up with input units.
        indices[i] = WORD(face->GlyphIndex(text[i]));
    }
    return DWORD(count);
}

BOOL GetTextMetricsW(HDC hdc, TEXTMETRICW* tm) {
    auto dc = LookupDC(hdc);
    if (!dc) {
        return FALSE;
    }
    if (!tm) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    auto face = FaceOf(*dc);
    if (!face) {
        return FALSE;
    }
    *tm = TEXTMETRICW{};
    tm->tmHeight = face->height;
    tm->tmAscent = face->ascent;
    tm->tmDescent = face->descent;
    tm->tmInternalLeading = face->internalLeading;
    tm->tmAveCharWidth = face->avgWidth;
    tm->tmMaxCharWidth = face->maxWidth;
    tm->tmWeight = face->weight;
    tm->tmDigitizedAspectX = dc->info.logPixelsX;
    tm->tmDigitizedAspectY = dc->info.logPixelsY;
    tm->tmFirstChar = 0x20;
    tm->tmLastChar = 0xFFFC;
    tm->tmDefaultChar = 0x1F;
    tm->tmBreakChar = 0x20;
    tm->tmItalic = face->italic ? 1 : 0;
    tm->tmUnderlined = face->underline ? 1 : 0;
    // Pitch, family and character set repeat what the font was created with, whereas the
    // measurements above come from the realised face.
    tm->tmPitchAndFamily = dc->font->lf.lfPitchAndFamily;
    tm->tmCharSet = dc->font->lf.lfCharSet;
    return TRUE;
}

// Splits the text into lines, then measures or draws them one below another. Returns the height of
// all lines together, or 0 on failure or for empty text.
int DrawTextW(HDC hdc, LPCWSTR text, int count, LPRECT rect, UINT format) {
    auto dc = LookupDC(hdc);
    if (!dc) {
        return 0;
    }
    if (!rect || (count != 0 && !text)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // Any negative count means the text ends at its terminator. The check above has already ruled
    // out null text here.
    if (count < 0) {
        count = int(std::char_traits<char16_t>::length(text));
    }
    if (count == 0) {
        return 0;
    }
    auto face = FaceOf(*dc);
    if (!face) {
        return 0;
    }
    const std::vector<Line> lines = SplitLines(text, count, format);
    std::unique_lock lock(face->mu);
    std::vector<Placed> run;
    const int total = face->height * int(lines.size());
    // Measuring changes just the right and bottom edges and returns before a DrawScope is opened,
    // so nothing is drawn. Marks are not passed, since underlines add no width.
    if (format & DT_CALCRECT) {
        int widest = 0;
        for (const Line& l : lines) {
            widest = std::max(widest, Layout(*face, reinterpret_cast<const WCHAR*>(l.text.data()),
                                             int(l.text.size()), false, nullptr, nullptr, run));
        }
        rect->right = rect->left + widest;
        rect->bottom = rect->top + total;
        return total;
    }
    DrawScope scope(*dc);
    if (!scope.ok()) {
        return 0;
    }
    Surface& s = scope.surface();
    const Rect box{ClampCoord(rect->left), ClampCoord(rect->top), ClampCoord(rect->right),
                   ClampCoord(rect->bottom)};
    const Rect clip = (format & DT_NOCLIP) ? scope.clip() : Intersect(scope.clip(), box);
    int top = box.top;
    if (format & DT_SINGLELINE) {
        if (format & DT_VCENTER) {
            top = box.top + (box.Height() - face->height) / 2;
        } else if (format & DT_BOTTOM) {
            top = box.bottom - face->height;
        }
    }
    const std::uint32_t ink = ColorToPixel(s, dc->text);
    const std::uint32_t bk = ColorToPixel(s, dc->bk);
    for (const Line& l : lines) {
        const int width = Layout(*face, reinterpret_cast<const WCHAR*>(l.text.data()),
                                 int(l.text.size()), false, nullptr, &l.marks, run);
        int left = box.left;
        if (format & DT_CENTER) {
            left = box.left + (box.Width() - width) / 2;
        } else if (format & DT_RIGHT) {
            left = box.right - width;
        }
        const Rect cell{left, top, left + width, top + face->height};
        if (dc->kind == DC::Kind::kPrinter) {
            // One run a line, the face free again while the driver draws it.
            const std::vector<Rect> extra = UnderlineBoxes(*face, run, width, left, top);
            lock.unlock();
            const BOOL ok =
                PrinterTextRun(*dc, face, run, width, left, top, clip,
                               reinterpret_cast<const WCHAR*>(l.text.data()), int(l.text.size()),
                               false, dc->bkMode == OPAQUE && width > 0 ? &cell : nullptr, extra);
            // Laying out the next line needs the lock again. If the driver failed, the return
            // below releases it through the unique_lock's destructor.
            lock.lock();
            if (!ok) {
                return 0;
            }
            top += face->height;
            continue;
        }
        if (dc->bkMode == OPAQUE && width > 0) {
            BlitRect(s, Intersect(clip, cell), 0xF0, bk, nullptr);
        }
        DrawRun(scope, *face, run, width, left, top, clip, ink);
        top += face->height;
    }
    return total;
}

}  // extern "C"
