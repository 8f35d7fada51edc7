/*
 * Works on the planes that go with the colour page: extracts black from the page, limits planes to
 * stored areas, merges them and draws the security text. In a 1-bit plane a set bit is ink; in an
 * 8-bit plane 0 is full ink and 255 none. For the K plane, extraction comes before the areas, and
 * WhitenUnderK uses the plane as it then stands. Areas and texts are read from the queue's printer
 * data; if a plane cannot be locked it is left as it is.
 */
#include "planes.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/codepage.h"
#include "gdi/wingdi.h"
#include "imaging.h"
#include "locked.h"
#include "pdev.h"
#include "printer/printerdata.h"
#include "printer/queries.h"
#include "spooler/winspool.h"

namespace corvix::render {

namespace {

using namespace corvix::printer;

BYTE* Row(SURFOBJ* so, LONG y) {
    // lDelta is signed, so a bottom-up surface works too.
    return static_cast<BYTE*>(so->pvScan0) + std::ptrdiff_t(y) * so->lDelta;
}

void SetNoInk(SURFOBJ* so, LONG x, LONG y) {
    BYTE* r = Row(so, y);
    if (so->iBitmapFormat == BMF_8BPP) {
        r[x] = 255;
    } else {
        // The leftmost pixel is the highest bit: x = 10 is byte 1, mask 0x20.
        r[x / 8] = BYTE(r[x / 8] & ~(0x80 >> (x % 8)));
    }
}

// Both surfaces must have the same format and size, since one position and one mask serve for
// both.
void CopyPixel(SURFOBJ* dst, SURFOBJ* src, LONG x, LONG y) {
    if (dst->iBitmapFormat == BMF_8BPP) {
        Row(dst, y)[x] = Row(src, y)[x];
    } else {
        const BYTE m = BYTE(0x80 >> (x % 8));
        BYTE& d = Row(dst, y)[x / 8];
        d = (Row(src, y)[x / 8] & m) ? BYTE(d | m) : BYTE(d & ~m);
    }
}

void ClearAll(SURFOBJ* so) {
    // Fills the whole buffer with no ink, row padding included.
    std::memset(so->pvBits, so->iBitmapFormat == BMF_8BPP ? 0xFF : 0x00, so->cjBits);
}

// The plane's areas: with `keepInside`, ink stays only inside them; otherwise it is removed
// inside them.
void ApplyAreas(SURFOBJ* so, const std::vector<RECTL>& rects, bool areaPortrait, bool jobPortrait,
                bool keepInside) {
    const LONG w = so->sizlBitmap.cx, h = so->sizlBitmap.cy;
    // Keeping ink inside areas needs a second plane: the original is saved there, the plane
    // cleared and the areas copied back. If the copy cannot be made, the plane stays unchanged.
    HSURF keep = nullptr;
    if (keepInside) {
        keep = NewPlane(w, h, so->iBitmapFormat);
        if (!keep) {
            return;
        }
    }
    Locked copy(keep);
    if (keepInside) {
        // The sizes must match, as one byte count is used for both buffers.
        if (!copy || copy.so->cjBits != so->cjBits) {
            return;
        }
        std::memcpy(copy.so->pvBits, so->pvBits, so->cjBits);
        ClearAll(so);
    }
    for (const RECTL& stored : rects) {
        // Comes back ordered and clamped to the plane, so the loops need no bounds checks.
        // Overlapping areas do no harm. With no areas at all, keeping leaves a blank plane and
        // removing changes nothing.
        const RECTL r = AreaOnPage(stored, areaPortrait, jobPortrait, w, h);
        for (LONG y = r.top; y < r.bottom; ++y) {
            for (LONG x = r.left; x < r.right; ++x) {
                if (keepInside) {
                    CopyPixel(so, copy.so, x, y);
                } else {
                    SetNoInk(so, x, y);
                }
            }
        }
    }
    // The copy must be unlocked before it is deleted; the null pointer keeps the guard from
    // unlocking it again.
    if (keep) {
        EngUnlockSurface(copy.so);
        copy.so = nullptr;
        EngDeleteSurface(keep);
    }
}

// Reads one value of the queue's settings, size first, then data. False if the queue does not
// open, the value is missing or empty, or the read fails.
bool ReadValue(CDrvPDev* p, const WCHAR* name, std::vector<BYTE>& out) {
    HANDLE q = OpenPrinterAnyAccess(p->PrinterName);
    if (!q) {
        return false;
    }
    DWORD type = 0, need = 0;
    GetPrinterDataExW(q, kSettingsKey, name, &type, nullptr, 0, &need);
    bool ok = false;
    if (need) {
        out.assign(need, 0);
        ok = GetPrinterDataExW(q, kSettingsKey, name, &type, out.data(), need, &need) ==
             ERROR_SUCCESS;
        // Cut to what was really read, or emptied after a failure.
        out.resize(ok ? need : 0);
    }
    ClosePrinter(q);
    return ok;
}

}  // namespace

// Without a readable value the list is empty, the same as having no areas.
std::vector<RECTL> ReadAreas(CDrvPDev* p, const WCHAR* name) {
    std::vector<BYTE> raw;
    std::vector<RECTL> out;
    if (!ReadValue(p, name, raw)) {
        return out;
    }
    // Each area takes 16 bytes and an incomplete one at the end is ignored: 40 bytes give two
    // areas.
    for (std::size_t at = 0; at + 16 <= raw.size(); at += 16) {
        RECTL r;
        std::memcpy(&r, raw.data() + at, 16);
        out.push_back(r);
    }
    return out;
}

// Brings a stored area into page pixels, with right and bottom exclusive.
RECTL AreaOnPage(const RECTL& in, bool areaPortrait, bool jobPortrait, LONG w, LONG h) {
    RECTL r = in;
    if (areaPortrait != jobPortrait) {
        // When area and job differ in orientation, x and y change places: (10, 20, 110, 70)
        // becomes (20, 10, 70, 110).
        r = RECTL{in.top, in.left, in.bottom, in.right};
    }
    // The corners may be stored in any order. Sorting them first makes the clamped result either a
    // proper area or an empty one; an area wholly off the page ends up empty.
    RECTL o{std::min(r.left, r.right), std::min(r.top, r.bottom), std::max(r.left, r.right),
            std::max(r.top, r.bottom)};
    o.left = std::clamp(o.left, 0, w);
    o.right = std::clamp(o.right, 0, w);
    o.top = std::clamp(o.top, 0, h);
    o.bottom = std::clamp(o.bottom, 0, h);
    return o;
}

// Adds ink to the K plane wherever the page pixel is dark enough. It removes none, so ink already
// in the plane stays.
bool ExtractKByIntensity(CDrvPDev* p, bool front) {
    const KPanelSettings& k = front ? p->dm.KPanelFront : p->dm.KPanelBack;
    Locked page(p->PageSurface), ks(p->KSurface);
    if (!page || !ks) {
        return false;
    }
    // Only the part common to both surfaces is visited, in case their sizes differ.
    const LONG w = std::min(page.so->sizlBitmap.cx, ks.so->sizlBitmap.cx);
    const LONG h = std::min(page.so->sizlBitmap.cy, ks.so->sizlBitmap.cy);
    const bool grey = ks.so->iBitmapFormat == BMF_8BPP;
    for (LONG y = 0; y < h; ++y) {
        const BYTE* s = Row(page.so, y);
        BYTE* d = Row(ks.so, y);
        for (LONG x = 0; x < w; ++x, s += 3) {
            // All three colour bytes must be at or below their limits. With limits of 0 only pure
            // black passes.
            if (s[0] <= k.Intensity[0] && s[1] <= k.Intensity[1] && s[2] <= k.Intensity[2]) {
                if (grey) {
                    d[x] = 0;
                } else {
                    d[x / 8] = BYTE(d[x / 8] | (0x80 >> (x % 8)));
                }
            }
        }
    }
    return true;
}

void ApplyKPanelAreas(CDrvPDev* p, bool front) {
    const KPanelSettings& k = front ? p->dm.KPanelFront : p->dm.KPanelBack;
    // Extraction goes first, so that the areas below also cut the ink it adds.
    if (k.MonoExtraction & 0x01) {
        ExtractKByIntensity(p, front);
    }
    const std::int32_t color = k.ColorExtraction;
    // With neither area bit set, the stored areas are not read.
    if (!(color & 0x60)) {
        return;
    }
    const std::vector<RECTL> rects = ReadAreas(p, front ? u"AM_K_PANEL_FRONT" : u"AM_K_PANEL_BACK");
    Locked ks(p->KSurface);
    if (!ks) {
        return;
    }
    // 0x40 keeps ink only inside the areas, 0x20 alone removes it there; 0x40 wins when both are
    // set.
    ApplyAreas(ks.so, rects, k.Orientation == 1, p->dm.dmPublic.dmOrientation == 1,
               (color & 0x40) != 0);
}

void WhitenUnderK(CDrvPDev* p) {
    Locked page(p->PageSurface), ks(p->KSurface);
    if (!page || !ks) {
        return;
    }
    const LONG w = std::min(page.so->sizlBitmap.cx, ks.so->sizlBitmap.cx);
    const LONG h = std::min(page.so->sizlBitmap.cy, ks.so->sizlBitmap.cy);
    const bool grey = ks.so->iBitmapFormat == BMF_8BPP;
    for (LONG y = 0; y < h; ++y) {
        BYTE* d = Row(page.so, y);
        const BYTE* k = Row(ks.so, y);
        for (LONG x = 0; x < w; ++x) {
            const bool ink = grey ? k[x] == 0 : (k[x / 8] & (0x80 >> (x % 8))) != 0;
            if (ink) {
                // White in the page leaves no colour under the black ink. In a grey plane only the
                // value 0 counts as ink here, so paler greys keep their colour.
                d[x * 3] = d[x * 3 + 1] = d[x * 3 + 2] = 255;
            }
        }
    }
}

void MergePlaneInk(CDrvPDev*, HSURF target, HSURF source) {
    Locked t(target), s(source);
    if (!t || !s) {
        return;
    }
    const ULONG tf = t.so->iBitmapFormat, sf = s.so->iBitmapFormat;
    // Two 1-bit planes are joined bytewise over the whole buffer, which needs the same row length
    // in both.
    if (tf == BMF_1BPP && sf == BMF_1BPP) {
        const ULONG n = std::min(t.so->cjBits, s.so->cjBits);
        auto* d = static_cast<BYTE*>(t.so->pvBits);
        const auto* src = static_cast<const BYTE*>(s.so->pvBits);
        for (ULONG i = 0; i < n; ++i) {
            d[i] |= src[i];
        }
        return;
    }
    const LONG w = std::min(t.so->sizlBitmap.cx, s.so->sizlBitmap.cx);
    const LONG h = std::min(t.so->sizlBitmap.cy, s.so->sizlBitmap.cy);
    for (LONG y = 0; y < h; ++y) {
        BYTE* d = Row(t.so, y);
        const BYTE* src = Row(s.so, y);
        for (LONG x = 0; x < w; ++x) {
            if (tf == BMF_8BPP && sf == BMF_8BPP) {
                // Source ink replaces the target's grey value, even where the target was darker;
                // 255 leaves the target alone.
                if (src[x] != 255) {
                    d[x] = src[x];
                }
            } else if (tf == BMF_8BPP) {
                if (src[x / 8] & (0x80 >> (x % 8))) {
                    d[x] = 0;
                }
            } else if (src[x] != 255) {
                // A 1-bit target has no shades, so a grey of 254 sets the bit just as 0 does.
                d[x / 8] = BYTE(d[x / 8] | (0x80 >> (x % 8)));
            }
        }
    }
}

void ApplyUvAreas(CDrvPDev* p, HSURF plane, bool front, const UvSettings& uv) {
    // SubType 1 removes ink inside the areas and 2 keeps it only there; other values do not use
    // areas.
    if (uv.SubType != 1 && uv.SubType != 2) {
        return;
    }
    const std::vector<RECTL> rects = ReadAreas(p, front ? u"AM_UV_FRONT" : u"AM_UV_BACK");
    Locked pl(plane);
    if (!pl) {
        return;
    }
    const std::int16_t orientation = uv.Orientation;
    ApplyAreas(pl.so, rects, orientation == 1, p->dm.dmPublic.dmOrientation == 1, uv.SubType == 2);
}

std::u16string SerialNumberText(DWORD n) {
    return printer::FormatSerialNumber(n);
}

// Picks the text, copies the plane into a GDI bitmap, draws there and copies the rows back, then
// mirrors the text if asked. If a step before the drawing fails, the plane is unchanged.
void DrawSecurityText(CDrvPDev* p, HSURF plane, bool front, const UvSettings& uv) {
    const SecurityIdAutoPrint auto_ = uv.SecurityIDAutoPrint;
    std::u16string text;
    // Type 0 prints the MAC address and type 1 the serial number, but both values must be readable
    // for either.
    if (auto_.texttype == 0 || auto_.texttype == 1) {
        std::vector<BYTE> serial, mac;
        if (!ReadValue(p, u"SerialNumber", serial) || serial.size() < 4 ||
            !ReadValue(p, u"MacAddress", mac) || mac.size() < 6) {
            return;
        }
        if (auto_.texttype == 1) {
            DWORD n;
            std::memcpy(&n, serial.data(), 4);
            text = SerialNumberText(n);
        } else {
            char m[32];
            std::snprintf(m, sizeof m, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2],
                          mac[3], mac[4], mac[5]);
            text = AnsiToUtf16(m);
        }
    } else if (auto_.texttype == 2) {
        std::vector<BYTE> raw;
        if (!ReadValue(p, front ? u"FrontCustomText" : u"BackCustomText", raw)) {
            return;
        }
        // Two zero bytes end the text even if it was stored without a terminator.
        raw.push_back(0);
        raw.push_back(0);
        const auto* t = reinterpret_cast<const char16_t*>(raw.data());
        text.assign(t, std::char_traits<char16_t>::length(t));
    } else {
        return;
    }
    if (text.empty()) {
        return;
    }
    Locked pl(plane);
    if (!pl || (pl.so->iBitmapFormat != BMF_1BPP && pl.so->iBitmapFormat != BMF_8BPP)) {
        return;
    }
    const bool grey = pl.so->iBitmapFormat == BMF_8BPP;
    const LONG W = pl.so->sizlBitmap.cx, H = pl.so->sizlBitmap.cy;
    HDC screen = CreateCompatibleDC(nullptr);
    if (!screen) {
        return;
    }
    std::vector<BYTE> info(sizeof(BITMAPINFOHEADER) + 256 * sizeof(RGBQUAD), 0);
    auto* bmi = reinterpret_cast<BITMAPINFO*>(info.data());
    BITMAPINFOHEADER& hdr = bmi->bmiHeader;
    hdr.biSize = sizeof(BITMAPINFOHEADER);
    hdr.biWidth = W;
    // Top-down, so the bitmap's rows are the plane's rows.
    hdr.biHeight = -H;
    hdr.biPlanes = 1;
    hdr.biBitCount = WORD(grey ? 8 : 1);
    hdr.biCompression = BI_RGB;
    hdr.biXPelsPerMeter = hdr.biYPelsPerMeter = 11811;
    auto* pal = reinterpret_cast<RGBQUAD*>(info.data() + sizeof(BITMAPINFOHEADER));
    // Palette brightness follows the pixel value, so GDI's black and white map straight to the
    // plane's values: black is 0, white is 255 or a set bit.
    for (int i = 0; i < (grey ? 256 : 2); ++i) {
        const BYTE v = grey ? BYTE(i) : BYTE(i ? 255 : 0);
        pal[i] = RGBQUAD{v, v, v, 0};
    }
    hdr.biClrUsed = grey ? 256 : 2;
    void* bits = nullptr;
    HBITMAP bm = CreateDIBSection(screen, bmi, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (!bm || !bits) {
        DeleteDC(screen);
        return;
    }
    // DIB rows are padded to four bytes: a width of 578 takes 580 bytes in grey and 76 in 1-bit.
    const LONG stride = grey ? ((W + 3) & ~3) : (((W + 31) / 32) * 4);
    // The shorter of the two row lengths, so neither buffer is overrun; lDelta may be negative.
    const LONG planeRow = std::min<LONG>(stride, std::abs(pl.so->lDelta));
    for (LONG y = 0; y < H; ++y) {
        // The plane's present ink goes in first, so the text is added to it.
        std::memcpy(static_cast<BYTE*>(bits) + std::ptrdiff_t(y) * stride, Row(pl.so, y),
                    std::size_t(planeRow));
    }
    HGDIOBJ oldBitmap = SelectObject(screen, bm);
    const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
    // 36 points in device pixels, rounded to nearest: 48 at 96 dpi. The negative sign asks for
    // character height rather than cell height.
    HFONT font =
        CreateFontW(-((36 * dpi + 36) / 72), 0, 0, 0, FW_NORMAL, 0, 0, 0, ANSI_CHARSET,
                    OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, FF_ROMAN, nullptr);
    HGDIOBJ oldFont = font ? SelectObject(screen, font) : nullptr;
    // The text must come out as ink: black in a grey plane, white in a 1-bit one, where set bits
    // print. The background is the no-ink colour.
    SetBkColor(screen, grey ? RGB(255, 255, 255) : RGB(0, 0, 0));
    SetTextColor(screen, grey ? RGB(0, 0, 0) : RGB(255, 255, 255));
    SIZE size{};
    // Measured only after the font is selected, since the corner positions below depend on it.
    GetTextExtentPoint32W(screen, text.c_str(), int(text.size()), &size);
    const LONG cx = size.cx, cy = size.cy;
    RECT r{};
    // 1 is top right, 2 bottom left, 3 bottom right, anything else top left, with about 25 pixels
    // left at the side. With W = 1024 and a text 300 wide, the right-hand box runs from 699 to
    // 1000.
    switch (auto_.location) {
        case 1:
            r = RECT{W - cx - 25, 0, W - 24, cy - 1};
            break;
        case 2:
            r = RECT{25, H - cy, cx + 24, H - 1};
            break;
        case 3:
            r = RECT{W - cx - 25, H - cy, W - 24, H - 1};
            break;
        default:
            r = RECT{25, 0, cx + 24, cy - 1};
            break;
    }
    DrawTextW(screen, text.c_str(), int(text.size()), &r, 0);
    // GDI may batch its drawing, so it has to finish before the bits are read directly.
    GdiFlush();
    for (LONG y = 0; y < H; ++y) {
        std::memcpy(Row(pl.so, y), static_cast<BYTE*>(bits) + std::ptrdiff_t(y) * stride,
                    std::size_t(planeRow));
    }
    // The old objects go back first, because GDI objects should not be deleted while selected.
    if (oldFont) {
        SelectObject(screen, oldFont);
    }
    if (font) {
        DeleteObject(font);
    }
    SelectObject(screen, oldBitmap);
    DeleteObject(bm);
    DeleteDC(screen);

    // Mirrors the text box from left to right, row by row, together with any earlier ink inside
    // it.
    if (auto_.invert) {
        const LONG top = std::clamp<LONG>(std::min(r.top, r.bottom), 0, H);
        const LONG bottom = std::clamp<LONG>(std::max(r.top, r.bottom), 0, H);
        // Left and right are used as pixel positions, so they stop at W - 1; bottom is exclusive
        // and may reach H.
        const LONG left = std::clamp<LONG>(std::min(r.left, r.right), 0, W - 1);
        const LONG right = std::clamp<LONG>(std::max(r.left, r.right), 0, W - 1);
        for (LONG y = top; y < bottom; ++y) {
            BYTE* row = Row(pl.so, y);
            for (LONG a = left, b = right; a < b; ++a, --b) {
                if (grey) {
                    std::swap(row[a], row[b]);
                } else {
                    const BYTE ma = BYTE(0x80 >> (a % 8)), mb = BYTE(0x80 >> (b % 8));
                    // Read before writing, as both pixels can share a byte.
                    const bool va = row[a / 8] & ma, vb = row[b / 8] & mb;
                    row[a / 8] = vb ? BYTE(row[a / 8] | ma) : BYTE(row[a / 8] & ~ma);
                    row[b / 8] = va ? BYTE(row[b / 8] | mb) : BYTE(row[b / 8] & ~mb);
                }
            }
        }
    }
}

}  // namespace corvix::render
