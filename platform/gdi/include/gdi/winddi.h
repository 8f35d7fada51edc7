// The device driver interface between the drawing engine and a printer graphics driver: the
// records a driver fills at enable, the objects the engine hands to its drawing entry points,
// the entry points it may export and the engine services it may call. Layouts are the 64-bit
// ones.
#pragma once

#include "gdi/wingdi.h"

// Declared only, since this header merely passes pointers to it.
struct DEVMODEW;

using FLONG = ULONG;
using MIX = ULONG;
using ROP4 = ULONG;
using HGLYPH = ULONG;
using FIX = LONG;
using FLOATL = FLOAT;
using LDECI4 = LONG;
using PFN = void (*)();

// Each handle is a pointer to its own undefined structure, so the compiler rejects an HSURF where
// an HDEV is expected. The targets are not defined here and are not meant to be dereferenced.
struct HDEV__;
using HDEV = HDEV__*;
// The driver's own device value: DrvEnablePDEV returns it and the engine passes it back to the
// later PDEV and surface calls.
struct DHPDEV__;
using DHPDEV = DHPDEV__*;
// EngCreateBitmap returns an HBITMAP, while the surface services take an HSURF, so a driver has to
// cast between the two.
struct HSURF__;
using HSURF = HSURF__*;
struct DHSURF__;
using DHSURF = DHSURF__*;
struct HPALETTE__;
using HPALETTE = HPALETTE__*;

struct POINTL {
    LONG x;
    LONG y;
};
using PPOINTL = POINTL*;
struct RECTL {
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
};
using PRECTL = RECTL*;
using SIZEL = SIZE;
// Path coordinates in 28.4 fixed point: 16 units make a pixel, so 2.5 pixels is 40.
struct POINTFIX {
    FIX x;
    FIX y;
};
static_assert(sizeof(POINTL) == 8 && sizeof(RECTL) == 16 && sizeof(POINTFIX) == 8);

// ---- what a driver gives the engine ----

struct DRVFN {
    // One of the INDEX_Drv values below. It tells which PFN_Drv type `pfn` must be cast back to
    // before it is called.
    ULONG iFunc;
    PFN pfn;
};
// Filled by DrvEnableDriver. The engine receives only a pointer to the `c` table entries, so the
// table must remain valid after that call returns.
struct DRVENABLEDATA {
    ULONG iDriverVersion;
    ULONG c;
    DRVFN* pdrvfn;
};
// The layout checks pin the binary interface to separately built drivers. Here 4 bytes of padding
// follow iFunc to align the 8-byte pointer.
static_assert(sizeof(DRVFN) == 16 && offsetof(DRVFN, pfn) == 8);
static_assert(sizeof(DRVENABLEDATA) == 16 && offsetof(DRVENABLEDATA, pdrvfn) == 8);

// LDECI4 carries four decimal places in an integer: 3127 stands for 0.3127.
struct CIECHROMA {
    LDECI4 x;
    LDECI4 y;
    LDECI4 Y;
};
struct COLORINFO {
    CIECHROMA Red, Green, Blue, Cyan, Magenta, Yellow, AlignmentWhite;
    LDECI4 RedGamma, GreenGamma, BlueGamma;
    LDECI4 MagentaInCyanDye, YellowInCyanDye, CyanInMagentaDye, YellowInMagentaDye, CyanInYellowDye,
        MagentaInYellowDye;
};
// Seven chromaticities of 12 bytes put RedGamma at 84, and nine more values of 4 bytes make 120.
static_assert(sizeof(COLORINFO) == 120 && offsetof(COLORINFO, RedGamma) == 84);

// DrvEnablePDEV receives this as a plain ULONG array with a byte count, so fields must not be
// moved or inserted.
struct GDIINFO {
    ULONG ulVersion;
    ULONG ulTechnology;
    // The physical size is in millimetres; ulHorzRes and ulVertRes give the same area in pixels.
    ULONG ulHorzSize;
    ULONG ulVertSize;
    ULONG ulHorzRes;
    ULONG ulVertRes;
    ULONG cBitsPixel;
    ULONG cPlanes;
    ULONG ulNumColors;
    ULONG flRaster;
    ULONG ulLogPixelsX;
    ULONG ulLogPixelsY;
    ULONG flTextCaps;
    ULONG ulDACRed;
    ULONG ulDACGreen;
    ULONG ulDACBlue;
    ULONG ulAspectX;
    ULONG ulAspectY;
    ULONG ulAspectXY;
    LONG xStyleStep;
    LONG yStyleStep;
    LONG denStyleStep;
    // Distance from the sheet's corner to the printable area, in device pixels; szlPhysSize is the
    // whole sheet.
    POINTL ptlPhysOffset;
    SIZEL szlPhysSize;
    ULONG ulNumPalReg;
    COLORINFO ciDevice;
    ULONG ulDevicePelsDPI;
    ULONG ulPrimaryOrder;
    ULONG ulHTPatternSize;
    ULONG ulHTOutputFormat;
    ULONG flHTFlags;
    ULONG ulVRefresh;
    ULONG ulBltAlignment;
    ULONG ulPanningHorzRes;
    ULONG ulPanningVertRes;
    ULONG xPanningAlignment;
    ULONG yPanningAlignment;
    ULONG cxHTPat;
    ULONG cyHTPat;
    LPBYTE pHTPatA;
    LPBYTE pHTPatB;
    LPBYTE pHTPatC;
    ULONG flShadeBlend;
    ULONG ulPhysicalPixelCharacteristics;
    ULONG ulPhysicalPixelGamma;
    ULONG ulBlendOrder;
};
static_assert(sizeof(GDIINFO) == 320);
static_assert(offsetof(GDIINFO, xStyleStep) == 76 && offsetof(GDIINFO, szlPhysSize) == 96);
static_assert(offsetof(GDIINFO, ciDevice) == 108 && offsetof(GDIINFO, ulDevicePelsDPI) == 228);
// The 13 ULONGs from ulDevicePelsDPI on end at 228 + 52 = 280, already aligned for the pointers,
// so no padding occurs.
static_assert(offsetof(GDIINFO, pHTPatA) == 280 && offsetof(GDIINFO, flShadeBlend) == 304);

struct DEVINFO {
    FLONG flGraphicsCaps;
    LOGFONTW lfDefaultFont;
    LOGFONTW lfAnsiVarFont;
    LOGFONTW lfAnsiFixFont;
    ULONG cFonts;
    // A BMF_ format value.
    ULONG iDitherFormat;
    USHORT cxDither;
    USHORT cyDither;
    HPALETTE hpalDefault;
    FLONG flGraphicsCaps2;
};
// Three fonts of 92 bytes after the first flag put cFonts at 280. Padding follows cyDither to
// align the palette handle at 296, and the tail is padded from 308 to 312.
static_assert(sizeof(DEVINFO) == 312);
static_assert(offsetof(DEVINFO, cFonts) == 280 && offsetof(DEVINFO, hpalDefault) == 296);

// ---- the objects of the drawing calls ----

struct SURFOBJ {
    DHSURF dhsurf;
    HSURF hsurf;
    DHPDEV dhpdev;  // the driver's PDEV of the device the surface is associated with
    HDEV hdev;
    SIZEL sizlBitmap;
    ULONG cjBits;
    PVOID pvBits;   // the lowest address of the bits
    // Row y starts at pvScan0 + y * lDelta in either orientation. Top-down, this equals pvBits.
    // Bottom-up with 648 rows of 3072 bytes, it is pvBits + 647 * 3072 and lDelta is -3072.
    PVOID pvScan0;  // the first (top) row
    LONG lDelta;    // bytes from one row to the next one down: negative when bottom-up
    ULONG iUniq;
    // One of the BMF_ depth values; the BMF_ flags such as BMF_TOPDOWN go in fjBitmap, and iType
    // holds an STYPE_ value.
    ULONG iBitmapFormat;
    USHORT iType;
    USHORT fjBitmap;
};
static_assert(sizeof(SURFOBJ) == 80 && offsetof(SURFOBJ, cjBits) == 40 &&
              offsetof(SURFOBJ, pvBits) == 48 && offsetof(SURFOBJ, lDelta) == 64 &&
              offsetof(SURFOBJ, iType) == 76);

struct CLIPOBJ {
    ULONG iUniq;
    RECTL rclBounds;
    // DC_TRIVIAL means that no clipping is needed, DC_RECT that rclBounds is the exact clip, and
    // DC_COMPLEX that rclBounds only encloses a more complicated region.
    BYTE iDComplexity;
    BYTE iFComplexity;
    BYTE iMode;
    BYTE fjOptions;
};
static_assert(sizeof(CLIPOBJ) == 24 && offsetof(CLIPOBJ, iDComplexity) == 20);

struct BRUSHOBJ {
    ULONG iSolidColor;  // the pixel value of a solid brush on the surface; 0xFFFFFFFF otherwise
    // The driver's own realised form of a brush that is not solid.
    PVOID pvRbrush;
    FLONG flColorType;
};
static_assert(sizeof(BRUSHOBJ) == 24 && offsetof(BRUSHOBJ, pvRbrush) == 8);

struct XLATEOBJ {
    ULONG iUniq;
    // XO_TRIVIAL means that pixel values pass unchanged; XO_TABLE means that pulXlate holds the
    // lookup table.
    FLONG flXlate;
    USHORT iSrcType;
    USHORT iDstType;
    ULONG cEntries;
    ULONG* pulXlate;  // source index -> destination value, cEntries of them
};
static_assert(sizeof(XLATEOBJ) == 24 && offsetof(XLATEOBJ, pulXlate) == 16);

struct GLYPHDEF;
struct GLYPHPOS {
    HGLYPH hg;
    GLYPHDEF* pgdf;
    POINTL ptl;  // on the baseline
};
static_assert(sizeof(GLYPHPOS) == 24 && offsetof(GLYPHPOS, ptl) == 16);

struct STROBJ {
    ULONG cGlyphs;
    FLONG flAccel;
    // Non-zero for a fixed pitch: the advance that every glyph of the string shares.
    ULONG ulCharInc;
    RECTL rclBkGround;
    // May be null, in which case the glyphs have to be fetched with STROBJ_bEnum.
    GLYPHPOS* pgp;
    LPWSTR pwszOrg;  // the caller's string, or its glyph indices
};
// The rectangle ends at 28, so 4 bytes of padding precede the pointer.
static_assert(sizeof(STROBJ) == 48 && offsetof(STROBJ, pgp) == 32);

struct FONTOBJ {
    ULONG iUniq;
    ULONG iFace;
    ULONG cxMax;
    FLONG flFontType;
    ULONG_PTR iTTUniq;
    ULONG_PTR iFile;
    SIZE sizLogResPpi;
    ULONG ulStyleSize;
    // Left to the driver that uses the font; pvProducer belongs to the side that supplies it.
    PVOID pvConsumer;
    PVOID pvProducer;
};
static_assert(sizeof(FONTOBJ) == 64 && offsetof(FONTOBJ, pvConsumer) == 48);

// A run of consecutive characters: wcLow + i has the glyph phg[i]. With wcLow 'A', the glyph of
// 'C' is phg[2].
struct WCRUN {
    WCHAR wcLow;
    USHORT cGlyphs;
    HGLYPH* phg;
};
struct FD_GLYPHSET {
    ULONG cjThis;
    FLONG flAccel;
    ULONG cGlyphsSupported;
    ULONG cRuns;
    // The first of cRuns entries that lie one after another, so sizeof covers only one run: three
    // runs need 16 + 3 * 16 = 64 bytes.
    WCRUN awcrun[1];
};
static_assert(sizeof(WCRUN) == 16 && sizeof(FD_GLYPHSET) == 32);

// Holds no points; they are read in batches through PATHOBJ_bEnum.
struct PATHOBJ {
    FLONG fl;
    ULONG cCurves;
};
struct PATHDATA {
    // PD_ bits. A subpath may span several batches, so its start and end must be taken from these
    // flags and not from the batch limits.
    FLONG flags;
    ULONG count;
    POINTFIX* pptfx;
};
static_assert(sizeof(PATHOBJ) == 8 && sizeof(PATHDATA) == 16);

struct XFORMOBJ {
    ULONG ulReserved;
};
struct XFORML {
    FLOATL eM11, eM12, eM21, eM22, eDx, eDy;
};
constexpr ULONG GX_IDENTITY = 0;

// Which member is valid depends on LINEATTRS.fl: `e` for geometric lines (LA_GEOMETRIC), `l` for
// cosmetic ones.
union FLOAT_LONG {
    FLOATL e;
    LONG l;
};
struct LINEATTRS {
    FLONG fl;
    ULONG iJoin;
    ULONG iEndCap;
    FLOAT_LONG elWidth;
    FLOATL eMiterLimit;
    // The number of entries in pstyle, the dash and gap lengths.
    ULONG cstype;
    FLOAT_LONG* pstyle;
    FLOAT_LONG elStyleState;
};
static_assert(sizeof(LINEATTRS) == 40 && offsetof(LINEATTRS, pstyle) == 24);

struct COLORADJUSTMENT;

// ---- constants ----

constexpr ULONG DDI_DRIVER_VERSION_NT4 = 0x20000, DDI_DRIVER_VERSION_NT5 = 0x30000;
constexpr DWORD DRVQUERY_USERMODE = 1;
constexpr DWORD ERROR_BAD_DRIVER = 2001;
constexpr FLONG ED_ABORTDOC = 1;

// Values for DRVFN.iFunc. Compiled drivers contain these numbers, so they are fixed and the gaps
// must stay.
constexpr ULONG INDEX_DrvEnablePDEV = 0, INDEX_DrvCompletePDEV = 1, INDEX_DrvDisablePDEV = 2,
                INDEX_DrvEnableSurface = 3, INDEX_DrvDisableSurface = 4, INDEX_DrvResetPDEV = 7,
                INDEX_DrvDisableDriver = 8, INDEX_DrvStrokePath = 14, INDEX_DrvFillPath = 15,
                INDEX_DrvStrokeAndFillPath = 16, INDEX_DrvBitBlt = 18, INDEX_DrvCopyBits = 19,
                INDEX_DrvStretchBlt = 20, INDEX_DrvTextOut = 23, INDEX_DrvLineTo = 31,
                INDEX_DrvSendPage = 32, INDEX_DrvStartPage = 33, INDEX_DrvEndDoc = 34,
                INDEX_DrvStartDoc = 35, INDEX_LAST = 89;

// Bits combined for EngAssociateSurface. The engine does the drawing itself for a call whose bit
// is not set.
constexpr FLONG HOOK_BITBLT = 0x1, HOOK_STRETCHBLT = 0x2, HOOK_PLGBLT = 0x4, HOOK_TEXTOUT = 0x8,
                HOOK_PAINT = 0x10, HOOK_STROKEPATH = 0x20, HOOK_FILLPATH = 0x40,
                HOOK_STROKEANDFILLPATH = 0x80, HOOK_LINETO = 0x100, HOOK_COPYBITS = 0x400;

// Format codes, not bit counts: a 24-bit surface has the value 5.
constexpr ULONG BMF_1BPP = 1, BMF_4BPP = 2, BMF_8BPP = 3, BMF_16BPP = 4, BMF_24BPP = 5,
                BMF_32BPP = 6;
constexpr FLONG BMF_TOPDOWN = 0x1, BMF_NOZEROINIT = 0x2, BMF_DONTCACHE = 0x4, BMF_USERMEM = 0x8;
constexpr USHORT STYPE_BITMAP = 0, STYPE_DEVICE = 1, STYPE_DEVBITMAP = 3;

constexpr BYTE DC_TRIVIAL = 0, DC_RECT = 1, DC_COMPLEX = 3;
constexpr BYTE FC_RECT = 1;

constexpr FLONG XO_TRIVIAL = 0x1, XO_TABLE = 0x2;
constexpr ULONG XO_SRCPALETTE = 1, XO_DESTPALETTE = 2;
// PAL_INDEXED uses the count and colour array of EngCreatePalette; PAL_BITFIELDS uses its three
// channel masks.
constexpr ULONG PAL_INDEXED = 0x1, PAL_BITFIELDS = 0x2, PAL_RGB = 0x4, PAL_BGR = 0x8;

// SO_GLYPHINDEX_TEXTOUT tells that pwszOrg holds glyph indices instead of characters.
constexpr FLONG SO_FLAG_DEFAULT_PLACEMENT = 0x1, SO_HORIZONTAL = 0x2, SO_GLYPHINDEX_TEXTOUT = 0x100;

constexpr FLONG LA_GEOMETRIC = 0x1, LA_ALTERNATE = 0x2, LA_STARTGAP = 0x4, LA_STYLED = 0x8;
constexpr ULONG JOIN_ROUND = 0, ENDCAP_ROUND = 0;
constexpr FLONG PD_BEGINSUBPATH = 0x1, PD_ENDSUBPATH = 0x2, PD_CLOSEFIGURE = 0x8;
// Every coordinate is a whole pixel, so the low four bits of each FIX are zero.
constexpr FLONG PO_ALL_INTEGERS = 0x4;
// They differ where a path overlaps itself: alternate mode fills areas crossed an odd number of
// times, winding mode those with a non-zero winding count.
constexpr FLONG FP_ALTERNATEMODE = 0x1, FP_WINDINGMODE = 0x2;

constexpr ULONG TC_OP_CHARACTER = 0x1, TC_CP_STROKE = 0x4;
constexpr ULONG GCAPS_HALFTONE = 0x10, GCAPS_COLOR_DITHER = 0x20;

// ---- the driver's entry points, as the engine calls them ----

using PFN_DrvQueryDriverInfo = BOOL (*)(DWORD mode, PVOID buffer, DWORD cb, PDWORD needed);
using PFN_DrvEnableDriver = BOOL (*)(ULONG engineVersion, ULONG cj, DRVENABLEDATA* ded);
using PFN_DrvDisableDriver = void (*)();
using PFN_DrvEnablePDEV = DHPDEV (*)(DEVMODEW* dm, LPWSTR logAddress, ULONG cPat, HSURF* patterns,
                                     ULONG cjCaps, ULONG* gdiInfo, ULONG cjDevInfo,
                                     DEVINFO* devInfo, HDEV hdev, LPWSTR deviceName, HANDLE driver);
using PFN_DrvCompletePDEV = void (*)(DHPDEV pdev, HDEV hdev);
using PFN_DrvDisablePDEV = void (*)(DHPDEV pdev);
using PFN_DrvEnableSurface = HSURF (*)(DHPDEV pdev);
using PFN_DrvDisableSurface = void (*)(DHPDEV pdev);
using PFN_DrvResetPDEV = BOOL (*)(DHPDEV oldPdev, DHPDEV newPdev);
using PFN_DrvStartDoc = BOOL (*)(SURFOBJ* so, LPWSTR docName, DWORD jobId);
using PFN_DrvEndDoc = BOOL (*)(SURFOBJ* so, FLONG fl);
using PFN_DrvStartPage = BOOL (*)(SURFOBJ* so);
using PFN_DrvSendPage = BOOL (*)(SURFOBJ* so);
using PFN_DrvBitBlt = BOOL (*)(SURFOBJ* trg, SURFOBJ* src, SURFOBJ* mask, CLIPOBJ* co,
                               XLATEOBJ* xlo, RECTL* trgRect, POINTL* srcPoint, POINTL* maskPoint,
                               BRUSHOBJ* bo, POINTL* brushOrg, ROP4 rop4);
using PFN_DrvCopyBits = BOOL (*)(SURFOBJ* dst, SURFOBJ* src, CLIPOBJ* co, XLATEOBJ* xlo,
                                 RECTL* dstRect, POINTL* srcPoint);
using PFN_DrvStretchBlt = BOOL (*)(SURFOBJ* dst, SURFOBJ* src, SURFOBJ* mask, CLIPOBJ* co,
                                   XLATEOBJ* xlo, COLORADJUSTMENT* ca, POINTL* htOrg,
                                   RECTL* dstRect, RECTL* srcRect, POINTL* maskPoint, ULONG mode);
using PFN_DrvTextOut = BOOL (*)(SURFOBJ* so, STROBJ* str, FONTOBJ* fo, CLIPOBJ* co, RECTL* extra,
                                RECTL* opaque, BRUSHOBJ* fore, BRUSHOBJ* opaqueBrush, POINTL* org,
                                MIX mix);
using PFN_DrvStrokePath = BOOL (*)(SURFOBJ* so, PATHOBJ* po, CLIPOBJ* co, XFORMOBJ* xo,
                                   BRUSHOBJ* bo, POINTL* brushOrg, LINEATTRS* la, MIX mix);
using PFN_DrvFillPath = BOOL (*)(SURFOBJ* so, PATHOBJ* po, CLIPOBJ* co, BRUSHOBJ* bo,
                                 POINTL* brushOrg, MIX mix, FLONG options);
using PFN_DrvStrokeAndFillPath = BOOL (*)(SURFOBJ* so, PATHOBJ* po, CLIPOBJ* co, XFORMOBJ* xo,
                                          BRUSHOBJ* stroke, LINEATTRS* la, BRUSHOBJ* fill,
                                          POINTL* brushOrg, MIX fillMix, FLONG options);
using PFN_DrvLineTo = BOOL (*)(SURFOBJ* so, CLIPOBJ* co, BRUSHOBJ* bo, LONG x1, LONG y1, LONG x2,
                               LONG y2, RECTL* bounds, MIX mix);

// ---- engine services ----
// They draw on the surface they are given with a brush the driver may have made itself; they
// never call a driver's hook.

extern "C" {
// lWidth: bytes a row when it holds at least a padded row, else the row is padded to 4 bytes.
// Bits the caller gives (BMF_USERMEM or pvBits) are viewed, never owned. Bits are zeroed.
HBITMAP EngCreateBitmap(SIZEL size, LONG lWidth, ULONG format, FLONG flags, PVOID bits);
// Ties a surface made by the driver to its device and names the hooks; done before
// DrvEnableSurface returns the surface.
BOOL EngAssociateSurface(HSURF hsurf, HDEV hdev, FLONG hooks);
BOOL EngDeleteSurface(HSURF hsurf);
// Gives access to the surface's fields. Each successful lock needs its own EngUnlockSurface,
// before the surface is deleted.
SURFOBJ* EngLockSurface(HSURF hsurf);
void EngUnlockSurface(SURFOBJ* so);
HPALETTE EngCreatePalette(ULONG mode, ULONG count, ULONG* colors, FLONG red, FLONG green,
                          FLONG blue);
BOOL EngDeletePalette(HPALETTE pal);

// Takes the same parameters as PFN_DrvBitBlt, so a hook can pass its arguments straight on. The
// low byte of rop4 applies where the mask is set and the next byte where it is clear; 0xCCCC
// copies the source in both.
BOOL EngBitBlt(SURFOBJ* trg, SURFOBJ* src, SURFOBJ* mask, CLIPOBJ* co, XLATEOBJ* xlo,
               RECTL* trgRect, POINTL* srcPoint, POINTL* maskPoint, BRUSHOBJ* bo, POINTL* brushOrg,
               ROP4 rop4);
BOOL EngCopyBits(SURFOBJ* dst, SURFOBJ* src, CLIPOBJ* co, XLATEOBJ* xlo, RECTL* dstRect,
                 POINTL* srcPoint);
BOOL EngStretchBlt(SURFOBJ* dst, SURFOBJ* src, SURFOBJ* mask, CLIPOBJ* co, XLATEOBJ* xlo,
                   COLORADJUSTMENT* ca, POINTL* htOrg, RECTL* dstRect, RECTL* srcRect,
                   POINTL* maskPoint, ULONG mode);
BOOL EngTextOut(SURFOBJ* so, STROBJ* str, FONTOBJ* fo, CLIPOBJ* co, RECTL* extra, RECTL* opaque,
                BRUSHOBJ* fore, BRUSHOBJ* opaqueBrush, POINTL* org, MIX mix);
BOOL EngStrokePath(SURFOBJ* so, PATHOBJ* po, CLIPOBJ* co, XFORMOBJ* xo, BRUSHOBJ* bo,
                   POINTL* brushOrg, LINEATTRS* la, MIX mix);
BOOL EngFillPath(SURFOBJ* so, PATHOBJ* po, CLIPOBJ* co, BRUSHOBJ* bo, POINTL* brushOrg, MIX mix,
                 FLONG options);
BOOL EngStrokeAndFillPath(SURFOBJ* so, PATHOBJ* po, CLIPOBJ* co, XFORMOBJ* xo, BRUSHOBJ* stroke,
                          LINEATTRS* la, BRUSHOBJ* fill, POINTL* brushOrg, MIX fillMix,
                          FLONG options);
BOOL EngLineTo(SURFOBJ* so, CLIPOBJ* co, BRUSHOBJ* bo, LONG x1, LONG y1, LONG x2, LONG y2,
               RECTL* bounds, MIX mix);

// `which` selects XO_SRCPALETTE or XO_DESTPALETTE, and `out` needs room for `count` entries.
ULONG XLATEOBJ_cGetPalette(XLATEOBJ* xlo, ULONG which, ULONG count, ULONG* out);
// Device coordinates throughout: the transform is the identity.
ULONG XFORMOBJ_iGetXform(XFORMOBJ* xo, XFORML* xform);
FD_GLYPHSET* FONTOBJ_pfdg(FONTOBJ* fo);
// Rewinds the enumeration, so that a hook can walk the glyphs more than once.
void STROBJ_vEnumStart(STROBJ* str);
// TRUE means that more glyphs follow. The batch delivered with FALSE is the last one and still has
// to be drawn, so a loop must handle it before testing the result.
BOOL STROBJ_bEnum(STROBJ* str, ULONG* count, GLYPHPOS** glyphs);
void PATHOBJ_vEnumStart(PATHOBJ* po);
// Follows the same rule: the data that comes with FALSE is the final part of the path, not an
// empty result.
BOOL PATHOBJ_bEnum(PATHOBJ* po, PATHDATA* pd);
}
