// A graphics driver for tests: the 19 entries a card printer driver exports, every surface
// hooked (0x5EB), each call written to the file RECDRV_LOG names (no file, no log) with its
// arguments, the drawing passed on to the engine. A page goes to the spooler as "PAGE w h\n"
// and the surface's rows. RECDRV_FAIL makes one step fail: "EnablePDEV", "StartPage",
// "NoHooks" (the surface hooks nothing) or "NoEnablePDEV" (the table lacks it).
// The same library serves as the driver's user interface: DrvDocumentEvent logs its events.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/codepage.h"
#include "gdi/winddi.h"
#include "spooler/driverui.h"
#include "spooler/winspool.h"

namespace {

// State the driver keeps for one device. DrvEnablePDEV allocates it and hands its address to the
// engine as the DHPDEV, which comes back in the other PDEV calls and through a surface's dhpdev;
// DrvDisablePDEV frees it. The printer handle is borrowed from the caller and is not closed here.
struct PDev {
    HDEV hdev = nullptr;
    HSURF surface = nullptr;
    HANDLE printer = nullptr;
    // Set by DrvStartDoc and carried to the next PDev by DrvResetPDEV, so a change of mode within
    // a document keeps its job.
    DWORD job = 0;
    // The page in pixels, landscape by default; DrvEnablePDEV swaps the two when dmOrientation is
    // 1, giving 648 by 1024.
    LONG width = 1024, height = 648;
    DEVMODEW dm{};
};

// The variable is read anew at each call, so a test can switch a failure on or off while the
// library stays loaded. The match is exact, so one value fails one step, and an unset variable
// fails none.
bool Failing(const char* what) {
    const char* f = std::getenv("RECDRV_FAIL");
    return f && std::strcmp(f, what) == 0;
}

// The file is opened for appending and closed again within the call, so a line is on record when
// the call returns, and a later load of the library adds to the same log instead of truncating it.
void Log(const char* fmt, ...) {
    const char* path = std::getenv("RECDRV_LOG");
    if (!path || !*path) {
        return;
    }
    FILE* f = std::fopen(path, "a");
    if (!f) {
        return;
    }
    va_list ap;
    va_start(ap, fmt);
    std::vfprintf(f, fmt, ap);
    va_end(ap);
    std::fputc('\n', f);
    std::fclose(f);
}

// The same condition under which Log goes on to open its file. Callers test it first because the
// arguments of Log are formatted before Log itself can return early.
bool Logging() {
    const char* path = std::getenv("RECDRV_LOG");
    return path && *path;
}

// A null string becomes text, since passing a null pointer for %s is undefined.
std::string Narrow(const WCHAR* s) {
    return s ? corvix::Utf16ToUtf8(std::u16string(s)) : std::string("(null)");
}

std::string R(const RECTL* r) {
    if (!r) {
        return "none";
    }
    char b[64];
    std::snprintf(b, sizeof b, "%d,%d,%d,%d", r->left, r->top, r->right, r->bottom);
    return b;
}

// Gives the entry count, then at most the first four entries in hex: a table of 256 logs as "256:"
// and four values, which keeps lines short. A missing object or an object without a table gives
// "none".
std::string Xlate(XLATEOBJ* x) {
    if (!x || !x->pulXlate) {
        return "none";
    }
    std::string s = std::to_string(x->cEntries) + ":";
    for (ULONG i = 0; i < x->cEntries && i < 4; ++i) {
        char b[16];
        std::snprintf(b, sizeof b, "%s%06x", i ? "," : "", x->pulXlate[i]);
        s += b;
    }
    // Two entries are the case of a monochrome source, where the source palette tells which colour
    // each bit stands for. The array starts at zero, so the line is defined even if the call fills
    // nothing.
    if (x->cEntries == 2) {
        ULONG pal[2] = {};
        XLATEOBJ_cGetPalette(x, XO_SRCPALETTE, 2, pal);
        char b[40];
        std::snprintf(b, sizeof b, " pal=%06x,%06x", pal[0], pal[1]);
        s += b;
    }
    return s;
}

// Six digits are a minimum: a value of 0xffffffff prints as eight, which still fits the buffer.
std::string Color(const BRUSHOBJ* b) {
    if (!b) {
        return "none";
    }
    char s[16];
    std::snprintf(s, sizeof s, "%06x", b->iSolidColor);
    return s;
}

// Works for a surface that carries this driver's PDev in dhpdev; a null surface must not be
// passed.
PDev* Of(SURFOBJ* so) {
    return reinterpret_cast<PDev*>(so->dhpdev);
}

// Builds the PDev from the DEVMODE, then describes the device in the two caller buffers. The order
// matters: the sizes in GDIINFO come from width and height after the orientation has been applied.
DHPDEV DrvEnablePDEV(DEVMODEW* dm, LPWSTR port, ULONG cPat, HSURF* patterns, ULONG cjCaps,
                     ULONG* caps, ULONG cjDev, DEVINFO* dev, HDEV hdev, LPWSTR name,
                     HANDLE printer) {
    Log("EnablePDEV device=%s port=%s patterns=%u caps=%u devinfo=%u printer=%d dm=%s",
        Narrow(name).c_str(), Narrow(port).c_str(), cPat, cjCaps, cjDev, printer != nullptr,
        dm ? Narrow(dm->dmDeviceName).c_str() : "none");
    // Tested before the allocation, so the failure leaves nothing to free.
    if (Failing("EnablePDEV")) {
        SetLastError(3001);
        return nullptr;
    }
    auto* p = new PDev;
    p->hdev = hdev;
    p->printer = printer;
    if (dm) {
        // Copies the public part of the structure; private driver data that may follow it is not
        // kept. The source must therefore be at least a whole DEVMODEW.
        std::memcpy(&p->dm, dm, sizeof p->dm);
        if (dm->dmOrientation == 1) {
            std::swap(p->width, p->height);
        }
    }
    // The driver supplies no hatch patterns of its own and reports that with null handles. A null
    // array skips the loop whatever cPat says.
    for (ULONG i = 0; patterns && i < cPat; ++i) {
        patterns[i] = nullptr;
    }
    // The capabilities are written when the buffer holds a whole GDIINFO; a shorter one is left
    // untouched.
    if (caps && cjCaps >= sizeof(GDIINFO)) {
        auto* g = reinterpret_cast<GDIINFO*>(caps);
        *g = GDIINFO{};
        g->ulVersion = 0x400;
        g->ulTechnology = DT_RASPRINTER;
        // Pixels to millimetres at 300 dots an inch, as pixels * 25.4 / 300 in integers and
        // rounded down: 1024 gives 86 and 648 gives 54.
        g->ulHorzSize = ULONG(p->width * 254 / 3000);
        g->ulVertSize = ULONG(p->height * 254 / 3000);
        g->ulHorzRes = ULONG(p->width);
        g->ulVertRes = ULONG(p->height);
        g->cBitsPixel = 24;
        g->cPlanes = 1;
        g->ulNumColors = 1u << 24;
        // Must agree with the 3000 in the size formula above, or the physical size and the
        // resolution would contradict each other.
        g->ulLogPixelsX = g->ulLogPixelsY = 300;
        g->flTextCaps = 5;
        g->ulAspectX = g->ulAspectY = 300;
        // The diagonal of the 300 by 300 aspect: 300 times the square root of 2 is 424.26.
        g->ulAspectXY = 424;
        g->xStyleStep = g->yStyleStep = 1;
        // With a step of 1, a style unit of a dotted or dashed line is twelve pixels long.
        g->denStyleStep = 12;
        g->szlPhysSize = SIZEL{p->width, p->height};
    }
    if (dev && cjDev >= sizeof(DEVINFO)) {
        *dev = DEVINFO{};
        dev->flGraphicsCaps = GCAPS_HALFTONE | GCAPS_COLOR_DITHER;
        // The same format as the bitmap DrvEnableSurface creates.
        dev->iDitherFormat = BMF_24BPP;
        dev->hpalDefault = EngCreatePalette(PAL_BGR, 0, nullptr, 0, 0, 0);
    }
    return reinterpret_cast<DHPDEV>(p);
}

// Stores the engine's final handle for the device. DrvEnableSurface associates its bitmap with
// this handle, so the call has to come first.
void DrvCompletePDEV(DHPDEV pdev, HDEV hdev) {
    Log("CompletePDEV");
    reinterpret_cast<PDev*>(pdev)->hdev = hdev;
}

// Frees the PDev but not its surface, so DrvDisableSurface has to run before it. After a reset,
// the old PDev must still exist while DrvResetPDEV reads it.
void DrvDisablePDEV(DHPDEV pdev) {
    Log("DisablePDEV");
    delete reinterpret_cast<PDev*>(pdev);
}

// Both PDevs are alive here. The job number is what moves across; size and mode come from the new
// DEVMODE, already applied when the new PDev was made.
BOOL DrvResetPDEV(DHPDEV oldPdev, DHPDEV newPdev) {
    auto* o = reinterpret_cast<PDev*>(oldPdev);
    auto* n = reinterpret_cast<PDev*>(newPdev);
    Log("ResetPDEV job=%u orientation=%d", o->job, n->dm.dmOrientation);
    n->job = o->job;
    return TRUE;
}

// The drawing surface is an engine bitmap, so the engine can do the rendering for the hooks. The
// null bits leave the pixel memory to the engine, and the top-down layout puts the first row of
// the page at pvScan0.
HSURF DrvEnableSurface(DHPDEV pdev) {
    auto* p = reinterpret_cast<PDev*>(pdev);
    Log("EnableSurface %dx%d", p->width, p->height);
    HBITMAP bm = EngCreateBitmap(SIZEL{p->width, p->height}, 0, BMF_24BPP, BMF_TOPDOWN, nullptr);
    if (!bm) {
        return nullptr;
    }
    const HSURF s = reinterpret_cast<HSURF>(bm);
    // With no hooks the engine draws into the bitmap without calling the driver, so the drawing
    // entries leave no lines in the log.
    const FLONG hooks = Failing("NoHooks") ? 0 : 0x5EB;
    // On failure the bitmap is deleted here, because p->surface is not set yet and
    // DrvDisableSurface would not find it.
    if (!EngAssociateSurface(s, p->hdev, hooks)) {
        EngDeleteSurface(s);
        return nullptr;
    }
    p->surface = s;
    return s;
}

void DrvDisableSurface(DHPDEV pdev) {
    auto* p = reinterpret_cast<PDev*>(pdev);
    Log("DisableSurface");
    // The test and the reset to null make a second call, or a call after a failed
    // DrvEnableSurface, do nothing.
    if (p->surface) {
        EngDeleteSurface(p->surface);
        p->surface = nullptr;
    }
}

void DrvDisableDriver() {
    Log("DisableDriver");
}

BOOL DrvStartDoc(SURFOBJ* so, LPWSTR name, DWORD job) {
    Log("StartDoc name=%s job=%u", Narrow(name).c_str(), job);
    Of(so)->job = job;
    return TRUE;
}

// The simulated failure returns before the surface is touched and sets the error the caller can
// read with GetLastError.
BOOL DrvStartPage(SURFOBJ* so) {
    Log("StartPage");
    if (Failing("StartPage")) {
        SetLastError(ERROR_NOT_READY);
        return FALSE;
    }
    // All bits set is white at 24 bits a pixel. This also wipes the previous page, since one
    // bitmap serves all pages.
    std::memset(so->pvBits, 0xFF, so->cjBits);
    return TRUE;
}

// Writes the header, then the rows from top to bottom, straight to the printer handle. The first
// write that fails ends the page with FALSE, and what was already written stays with the spooler.
BOOL DrvSendPage(SURFOBJ* so) {
    Log("SendPage");
    PDev* p = Of(so);
    char head[64];
    // snprintf's count leaves out the terminator, so the stream holds "PAGE 1024 648\n" followed
    // directly by pixel bytes.
    const int n =
        std::snprintf(head, sizeof head, "PAGE %d %d\n", so->sizlBitmap.cx, so->sizlBitmap.cy);
    DWORD written = 0;
    if (!WritePrinter(p->printer, head, DWORD(n), &written)) {
        return FALSE;
    }
    const auto* row = static_cast<const BYTE*>(so->pvScan0);
    for (LONG y = 0; y < so->sizlBitmap.cy; ++y, row += so->lDelta) {
        // Sends the pixels without any padding at the end of a row, so a reader can compute the
        // size from the header: 1024 by 648 is 3072 bytes a row and 1990656 in total. Stepping by
        // lDelta skips the padding in memory.
        if (!WritePrinter(p->printer, const_cast<BYTE*>(row), DWORD(so->sizlBitmap.cx * 3),
                          &written)) {
            return FALSE;
        }
    }
    return TRUE;
}

BOOL DrvEndDoc(SURFOBJ*, FLONG fl) {
    Log("EndDoc flags=%u", fl);
    return TRUE;
}

BOOL DrvBitBlt(SURFOBJ* trg, SURFOBJ* src, SURFOBJ* mask, CLIPOBJ* co, XLATEOBJ* xlo, RECTL* rc,
               POINTL* pt, POINTL* mpt, BRUSHOBJ* bo, POINTL* org, ROP4 rop4) {
    if (Logging()) {
        Log("BitBlt rop4=%04x brush=%s source=%s xlate=%s target=%s", rop4, Color(bo).c_str(),
            src ? "yes" : "no", Xlate(xlo).c_str(), R(rc).c_str());
    }
    return EngBitBlt(trg, src, mask, co, xlo, rc, pt, mpt, bo, org, rop4);
}

BOOL DrvCopyBits(SURFOBJ* dst, SURFOBJ* src, CLIPOBJ* co, XLATEOBJ* xlo, RECTL* rc, POINTL* pt) {
    if (Logging()) {
        // A null source point is logged as -1,-1.
        Log("CopyBits xlate=%s target=%s from=%d,%d", Xlate(xlo).c_str(), R(rc).c_str(),
            pt ? pt->x : -1, pt ? pt->y : -1);
    }
    return EngCopyBits(dst, src, co, xlo, rc, pt);
}

BOOL DrvStretchBlt(SURFOBJ* dst, SURFOBJ* src, SURFOBJ* mask, CLIPOBJ* co, XLATEOBJ* xlo,
                   COLORADJUSTMENT* ca, POINTL* ht, RECTL* d, RECTL* s, POINTL* mpt, ULONG mode) {
    if (Logging()) {
        Log("StretchBlt mode=%u xlate=%s target=%s source=%s", mode, Xlate(xlo).c_str(),
            R(d).c_str(), R(s).c_str());
    }
    return EngStretchBlt(dst, src, mask, co, xlo, ca, ht, d, s, mpt, mode);
}

// The log gets readable text whichever way the string arrives, so a test can compare characters
// without knowing the font's glyph numbers. The drawing itself uses the untouched STROBJ.
BOOL DrvTextOut(SURFOBJ* so, STROBJ* str, FONTOBJ* fo, CLIPOBJ* co, RECTL* extra, RECTL* opaque,
                BRUSHOBJ* fore, BRUSHOBJ* back, POINTL* org, MIX mix) {
    if (Logging()) {
        // The characters as the driver recovers them: from the glyph set for glyph indices.
        std::u16string text;
        // With this flag pwszOrg holds glyph indices, not characters, and the glyph set has to be
        // searched in reverse.
        if (str->flAccel & SO_GLYPHINDEX_TEXTOUT) {
            const FD_GLYPHSET* set = FONTOBJ_pfdg(fo);
            for (ULONG i = 0; i < str->cGlyphs; ++i) {
                char16_t c = 0;
                // Each run maps consecutive characters from wcLow to the glyphs in phg: with wcLow
                // 0x41, a match at k = 2 is 0x43, "C". The first match wins, and a non-zero c ends
                // the search over the runs.
                for (ULONG r = 0; set && r < set->cRuns && !c; ++r) {
                    for (USHORT k = 0; k < set->awcrun[r].cGlyphs; ++k) {
                        if (set->awcrun[r].phg[k] == str->pwszOrg[i]) {
                            c = char16_t(set->awcrun[r].wcLow + k);
                            break;
                        }
                    }
                }
                // One character is added per glyph, so positions in the logged text match glyph
                // positions even where nothing was found.
                text.push_back(c ? c : u'?');
            }
        } else {
            // The length comes from cGlyphs; no terminator is relied on.
            text.assign(str->pwszOrg, str->cGlyphs);
        }
        Log("TextOut text=%s glyphs=%u indices=%d bounds=%s background=%s fore=%s opaque=%s",
            corvix::Utf16ToUtf8(text).c_str(), str->cGlyphs,
            (str->flAccel & SO_GLYPHINDEX_TEXTOUT) ? 1 : 0, R(&co->rclBounds).c_str(),
            R(&str->rclBkGround).c_str(), Color(fore).c_str(), R(opaque).c_str());
    }
    return EngTextOut(so, str, fo, co, extra, opaque, fore, back, org, mix);
}

// A geometric width is cut to a whole number, so 4.9 logs as 4. Other lines give "cosmetic",
// because their width is not read from the float member.
std::string Width(const LINEATTRS* la) {
    if (!la) {
        return "none";
    }
    return (la->fl & LA_GEOMETRIC) ? std::to_string(int(la->elWidth.e)) : "cosmetic";
}

BOOL DrvStrokePath(SURFOBJ* so, PATHOBJ* po, CLIPOBJ* co, XFORMOBJ* xo, BRUSHOBJ* bo, POINTL* org,
                   LINEATTRS* la, MIX mix) {
    if (Logging()) {
        Log("StrokePath pen=%s width=%s", Color(bo).c_str(), Width(la).c_str());
    }
    return EngStrokePath(so, po, co, xo, bo, org, la, mix);
}

BOOL DrvFillPath(SURFOBJ* so, PATHOBJ* po, CLIPOBJ* co, BRUSHOBJ* bo, POINTL* org, MIX mix,
                 FLONG opt) {
    if (Logging()) {
        Log("FillPath brush=%s", Color(bo).c_str());
    }
    return EngFillPath(so, po, co, bo, org, mix, opt);
}

BOOL DrvStrokeAndFillPath(SURFOBJ* so, PATHOBJ* po, CLIPOBJ* co, XFORMOBJ* xo, BRUSHOBJ* pen,
                          LINEATTRS* la, BRUSHOBJ* fill, POINTL* org, MIX mix, FLONG opt) {
    if (Logging()) {
        // Reads the first batch of the path, so "points" counts that batch rather than the whole
        // path. Coordinates are in sixteenths of a pixel: 168 logs as 10. An empty batch gives
        // -1,-1.
        PATHDATA pd{};
        PATHOBJ_vEnumStart(po);
        PATHOBJ_bEnum(po, &pd);
        Log("StrokeAndFillPath pen=%s width=%s brush=%s first=%d,%d points=%u", Color(pen).c_str(),
            Width(la).c_str(), Color(fill).c_str(), pd.count ? pd.pptfx[0].x / 16 : -1,
            pd.count ? pd.pptfx[0].y / 16 : -1, pd.count);
    }
    // The fill goes first so that the outline lies on top of its edge; if the fill fails, the
    // stroke is not attempted.
    return EngFillPath(so, po, co, fill, org, mix, opt) &&
           EngStrokePath(so, po, co, xo, pen, org, la, mix);
}

BOOL DrvLineTo(SURFOBJ* so, CLIPOBJ* co, BRUSHOBJ* bo, LONG x1, LONG y1, LONG x2, LONG y2,
               RECTL* bounds, MIX mix) {
    Log("LineTo %d,%d-%d,%d pen=%s", x1, y1, x2, y2, Color(bo).c_str());
    return EngLineTo(so, co, bo, x1, y1, x2, y2, bounds, mix);
}

// The casts hide the signatures from the compiler, so a change to a function above must be checked
// by hand against the DDI. DrvEnablePDEV must stay second, because DrvEnableDriver drops it by
// position.
DRVFN gTable[] = {
    {INDEX_DrvDisableDriver, reinterpret_cast<PFN>(&DrvDisableDriver)},
    {INDEX_DrvEnablePDEV, reinterpret_cast<PFN>(&DrvEnablePDEV)},
    {INDEX_DrvResetPDEV, reinterpret_cast<PFN>(&DrvResetPDEV)},
    {INDEX_DrvCompletePDEV, reinterpret_cast<PFN>(&DrvCompletePDEV)},
    {INDEX_DrvDisablePDEV, reinterpret_cast<PFN>(&DrvDisablePDEV)},
    {INDEX_DrvEnableSurface, reinterpret_cast<PFN>(&DrvEnableSurface)},
    {INDEX_DrvDisableSurface, reinterpret_cast<PFN>(&DrvDisableSurface)},
    {INDEX_DrvStrokePath, reinterpret_cast<PFN>(&DrvStrokePath)},
    {INDEX_DrvStrokeAndFillPath, reinterpret_cast<PFN>(&DrvStrokeAndFillPath)},
    {INDEX_DrvFillPath, reinterpret_cast<PFN>(&DrvFillPath)},
    {INDEX_DrvLineTo, reinterpret_cast<PFN>(&DrvLineTo)},
    {INDEX_DrvBitBlt, reinterpret_cast<PFN>(&DrvBitBlt)},
    {INDEX_DrvStretchBlt, reinterpret_cast<PFN>(&DrvStretchBlt)},
    {INDEX_DrvCopyBits, reinterpret_cast<PFN>(&DrvCopyBits)},
    {INDEX_DrvTextOut, reinterpret_cast<PFN>(&DrvTextOut)},
    {INDEX_DrvSendPage, reinterpret_cast<PFN>(&DrvSendPage)},
    {INDEX_DrvStartPage, reinterpret_cast<PFN>(&DrvStartPage)},
    {INDEX_DrvStartDoc, reinterpret_cast<PFN>(&DrvStartDoc)},
    {INDEX_DrvEndDoc, reinterpret_cast<PFN>(&DrvEndDoc)},
};
// Ties the table to the literal counts 19 and 18 in DrvEnableDriver; adding an entry means
// changing those too.
static_assert(sizeof gTable / sizeof gTable[0] == 19);

}  // namespace

extern "C" __attribute__((visibility("default"))) BOOL DrvQueryDriverInfo(DWORD mode, PVOID buffer,
                                                                          DWORD cb, PDWORD needed) {
    if (mode != DRVQUERY_USERMODE) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Set before the buffer is checked, so a caller can ask for the size with a null buffer and
    // still learn it from the failed call.
    if (needed) {
        *needed = 4;
    }
    if (!buffer || cb < 4) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    *static_cast<DWORD*>(buffer) = 1;
    return TRUE;
}

// Hands the function table to the engine. The table is static, so the pointer stays valid after
// the return.
extern "C" __attribute__((visibility("default"))) BOOL DrvEnableDriver(ULONG version, ULONG cj,
                                                                       DRVENABLEDATA* ded) {
    Log("EnableDriver version=%x size=%u", version, cj);
    // An NT4 engine is accepted although the driver reports NT5 below; older versions and short or
    // missing structures are refused before anything is written.
    if (version < DDI_DRIVER_VERSION_NT4 || cj < sizeof(DRVENABLEDATA) || !ded) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    ded->iDriverVersion = DDI_DRIVER_VERSION_NT5;
    ded->c = 19;
    ded->pdrvfn = gTable;
    if (Failing("NoEnablePDEV")) {
        // The table without its second entry.
        static DRVFN partial[18];
        partial[0] = gTable[0];
        // Copies the 17 entries from gTable[2] to gTable[18] behind the first one, leaving no gap
        // where DrvEnablePDEV stood.
        std::memcpy(partial + 1, gTable + 2, sizeof partial - sizeof partial[0]);
        ded->c = 18;
        ded->pdrvfn = partial;
    }
    return TRUE;
}

extern "C" __attribute__((visibility("default"))) int DrvDocumentEvent(HANDLE, HDC__*, int event,
                                                                       ULONG cbIn, PVOID in, ULONG,
                                                                       PVOID) {
    // For this event the input starts with the job number, read only if at least four bytes were
    // given. Other events log their number alone, and both paths report success.
    if (event == DOCUMENTEVENT_STARTDOCPOST && in && cbIn >= 4) {
        Log("DocumentEvent %d job=%u", event, *static_cast<DWORD*>(in));
    } else {
        Log("DocumentEvent %d", event);
    }
    return DOCUMENTEVENT_SUCCESS;
}
