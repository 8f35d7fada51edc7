/*
 * Builds UV and inhibit panels from bitmap files, tag regions and texts. The drawing is done by
 * GDI in a Composition, whose rows EngineCopy moves to an engine bitmap; the file-based paths then
 * reduce that 24-bit copy to a plane, while RegionInhibit draws its 1-bit plane directly.
 * SendPlane announces each plane to the composer, sends it and advances the PDEV's image slot, so
 * the order of calls decides the slot numbers. PaintUvTagContent differs in that it paints into an
 * existing surface and sends nothing. Pending GDI drawing has to be flushed before the pixels are
 * read from memory.
 */
#include "filepanels.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "base/codepage.h"
#include "base/paths.h"
#include "gdi/gdi.h"
#include "gdi/wingdi.h"
#include "imaging.h"
#include "locked.h"
#include "panels.h"
#include "pdev.h"
#include "planes.h"
#include "printer/printerdata.h"
#include "spooler/winspool.h"

namespace corvix::render {

namespace {

using namespace corvix::printer;

// A DIB section selected into a memory DC; freed with the scope.
struct Composition {
    HDC dc = nullptr;
    HBITMAP bitmap = nullptr;
    HGDIOBJ old = nullptr;
    void* bits = nullptr;
    LONG stride = 0;
    LONG height = 0;

    // A bitmap can't be deleted while selected, so the old object goes back first. Each handle is
    // tested because Make may have stopped halfway.
    ~Composition() {
        if (dc && old) {
            SelectObject(dc, old);
        }
        if (bitmap) {
            DeleteObject(bitmap);
        }
        if (dc) {
            DeleteDC(dc);
        }
    }

    // `palette` as (b, g, r) entries for 1 and 8 bits; a negative height is top-down.
    bool Make(LONG width, LONG h, int bpp, const std::vector<RGBQUAD>& palette) {
        // On failure `dc` tells the callers which step broke: null means no DC, otherwise the
        // bitmap could not be made.
        dc = CreateCompatibleDC(nullptr);
        if (!dc) {
            return false;
        }
        // Leaves room for 256 colours after the header, so `palette` must not hold more than that.
        std::vector<BYTE> info(sizeof(BITMAPINFOHEADER) + 256 * sizeof(RGBQUAD), 0);
        auto* bmi = reinterpret_cast<BITMAPINFO*>(info.data());
        BITMAPINFOHEADER& hdr = bmi->bmiHeader;
        hdr.biSize = sizeof hdr;
        hdr.biWidth = width;
        hdr.biHeight = h;
        hdr.biPlanes = 1;
        hdr.biBitCount = WORD(bpp);
        hdr.biCompression = BI_RGB;
        // 11811 pixels per metre is 300 dots per inch.
        hdr.biXPelsPerMeter = hdr.biYPelsPerMeter = 11811;
        hdr.biClrUsed = DWORD(palette.size());
        if (!palette.empty()) {
            std::memcpy(info.data() + sizeof hdr, palette.data(), palette.size() * sizeof(RGBQUAD));
        }
        bitmap = CreateDIBSection(dc, bmi, DIB_RGB_COLORS, &bits, nullptr, 0);
        if (!bitmap || !bits) {
            return false;
        }
        old = SelectObject(dc, bitmap);
        // Rows are padded to a multiple of four bytes: 10 pixels of 24 bits take 30 bytes, and
        // (240 + 31) / 32 * 4 gives 32.
        stride = ((width * bpp + 31) / 32) * 4;
        height = h < 0 ? -h : h;
        return true;
    }
    std::size_t Bytes() const { return std::size_t(stride) * std::size_t(height); }
};

std::vector<RGBQUAD> GreyPalette() {
    std::vector<RGBQUAD> p(256);
    for (int i = 0; i < 256; ++i) {
        p[std::size_t(i)] = RGBQUAD{BYTE(i), BYTE(i), BYTE(i), 0};
    }
    return p;
}

// A loaded bitmap drawn at (0, 0) over `w` x `h` of the composition.
bool CopyImage(Composition& c, HBITMAP image, LONG w, LONG h) {
    HDC src = CreateCompatibleDC(nullptr);
    if (!src) {
        return false;
    }
    HGDIOBJ old = SelectObject(src, image);
    // Pixels are copied one to one without scaling, so an image larger than `w` x `h` is cropped
    // at the right and bottom.
    const BOOL ok = BitBlt(c.dc, 0, 0, w, h, src, 0, 0, SRCCOPY);
    // Deselected again so that the caller, who still owns the image, can delete it.
    SelectObject(src, old);
    DeleteDC(src);
    return ok != FALSE;
}

// The corners are sorted first, so a region may be given from any corner to the opposite one.
// Plain boxes get the white brush explicitly and leave out their right and bottom edges; RoundRect
// draws with the pen and brush selected in the DC.
void PaintRegions(HDC dc, const std::vector<TagRegion>& regions) {
    HBRUSH white = CreateSolidBrush(RGB(255, 255, 255));
    for (const TagRegion& r : regions) {
        const LONG l = std::min(r.left, r.right), t = std::min(r.top, r.bottom);
        const LONG rr = std::max(r.left, r.right), b = std::max(r.top, r.bottom);
        if (r.Rounded) {
            RoundRect(dc, l, t, rr, b, 30, 30);
        } else {
            RECT box{l, t, rr, b};
            FillRect(dc, &box, white);
        }
    }
    DeleteObject(white);
}

void PaintTexts(HDC dc, const std::vector<UvTextEntry>& texts) {
    for (const UvTextEntry& t : texts) {
        RECT box{t.Box.left, t.Box.top, t.Box.right, t.Box.bottom};
        // Format 0 sets the text at the top left of its box and clips it there.
        DrawTextW(dc, t.Text.c_str(), int(t.Text.size()), &box, 0);
    }
}

// The composition's rows into a new engine bitmap stored in the same row order.
HSURF EngineCopy(const Composition& c, LONG w, LONG h, ULONG format, bool topDown) {
    // The bitmap is made with the composition's stride, which is what allows one memcpy for all
    // rows. `topDown` must agree with the sign of the height given to Make, or the picture comes
    // out upside down. The caller owns the result.
    HSURF s = reinterpret_cast<HSURF>(
        EngCreateBitmap(SIZEL{w, h}, c.stride, format, topDown ? BMF_TOPDOWN : 0, nullptr));
    if (!s) {
        return nullptr;
    }
    bool ok = false;
    if (SURFOBJ* so = EngLockSurface(s)) {
        // A surface with less storage than the composition is refused, since the copy would run
        // past its end.
        if (so->cjBits >= c.Bytes()) {
            std::memcpy(so->pvBits, c.bits, c.Bytes());
            ok = true;
        }
        EngUnlockSurface(so);
    }
    if (!ok) {
        EngDeleteSurface(s);
        return nullptr;
    }
    return s;
}

// The slot is written as one digit, slot 3 as "3", which holds for 0 to 9. The attributes and
// location go to the composer before the image they describe, and the slot advances only after the
// send. The plane remains the caller's to delete.
void SendPlane(CDrvPDev* p, HSURF plane, LONG w, LONG h, bool location, const char16_t* dump) {
    WCHAR slot[4] = {WCHAR(u'0' + p->NextImageSlot), 0};
    p->Composer->AddGraphicsAttributes(u"bmp", slot, w, h, 1);
    // For this paper size the two offsets change places with the orientation: 35, 36 in portrait
    // and 36, 35 otherwise.
    if (location && p->dm.dmPublic.dmPaperSize == 257) {
        if (p->dm.dmPublic.dmOrientation == 1) {
            p->Composer->SetGraphicsLocation(35, 36);
        } else {
            p->Composer->SetGraphicsLocation(36, 35);
        }
    }
    if (DebugLevel() == 16) {
        DumpSurfaceBmp(plane, dump);
    }
    p->SendPanelImage(plane, 0);
    ++p->NextImageSlot;
}

struct CardTypes {
    bool set = false;
    DWORD sle4428 = 0, signature = 0;
};
// Shared by the whole process; while `set` is true, FileBasedInhibit uses these types in place of
// the queue's values.
CardTypes g_testTypes;

// Opens and closes the queue for each value. A value that can't be read comes back as 0, the same
// as a stored 0.
DWORD ReadDword(CDrvPDev* p, const WCHAR* name) {
    HANDLE q = OpenPrinterAnyAccess(p->PrinterName);
    if (!q) {
        return 0;
    }
    DWORD v = 0, type = 0, got = 0;
    if (GetPrinterDataExW(q, kSettingsKey, name, &type, reinterpret_cast<LPBYTE>(&v), sizeof v,
                          &got) != ERROR_SUCCESS) {
        v = 0;
    }
    ClosePrinter(q);
    return v;
}

}  // namespace

// Passing 0 for both removes the override.
void SetCardTypesForTesting(DWORD sle4428, DWORD signature) {
    g_testTypes = CardTypes{sle4428 != 0 || signature != 0, sle4428, signature};
}

// The order of the tests matters: the JIS-II mask wins over a signature match, and the 4428 type
// is tested before the signature type. `front` counts only for signature cards. Type 1 with
// magType 0, cardType 5 and signature 5 gives "front_hologram_inhibit_portrait.bmp" for a portrait
// front. Types other than 1 and 2 give an empty name.
std::u16string InhibitMaskName(int type, int magType, int cardType, DWORD sle4428, DWORD signature,
                               bool front, bool portrait) {
    std::u16string base;
    if (type == 1) {
        if (magType == 5) {
            base = u"JIS-II Mag Inhibit";
        } else if (DWORD(cardType) == signature) {
            base = front ? u"front_hologram_inhibit" : u"mag_signature_inhibit";
        } else {
            base = u"magstripe";
        }
    } else if (type == 2) {
        if (DWORD(cardType) == sle4428) {
            base = u"smartcard_4428";
        } else if (DWORD(cardType) == signature) {
            base = front ? u"front_hologram_inhibit" : u"mag_signature_inhibit";
        } else {
            base = u"smartcard_4442";
        }
    } else {
        return {};
    }
    return base + (portrait ? u"_portrait.bmp" : u".bmp");
}

bool FileBasedUv(CDrvPDev* p, const UvSettings& uv, bool front) {
    WriteDriverLog("FileBasedUv-1");
    // A file named by the tags takes precedence over the bitmap set for the side.
    const std::u16string file =
        p->UvFromFile ? p->UvFileName : (front ? p->UvBitmapFront : p->UvBitmapBack);
    WriteDriverLogWide(file.c_str());
    const LONG W = p->Width, H = p->Height;
    Composition c;
    if (!c.Make(W, H, 24, {})) {
        WriteDriverLog(c.dc ? "FileBasedUv-4" : "FileBasedUv-2");
        return false;
    }
    // Starts from white, so a missing or unreadable file is only logged and the regions and texts
    // are still drawn on a blank page.
    std::memset(c.bits, 0xFF, c.Bytes());
    HBITMAP image = file.empty() ? nullptr : corvix::gdi::LoadBitmapFile(file.c_str(), 0, 0);
    if (!image) {
        WriteDriverLog("LoadImage failed:%d", int(GetLastError()));
    } else {
        CopyImage(c, image, W, H);
        DeleteObject(image);
    }
    if (p->UvFromRegions) {
        PaintRegions(c.dc, p->UvRegions);
        WriteDriverLog("FileBasedUv-5");
    }
    if (p->UvFromTexts) {
        PaintTexts(c.dc, p->UvTexts);
    }
    // GDI may batch drawing calls; without the flush, EngineCopy could read the bits before the
    // last shapes and texts reach them.
    GdiFlush();
    HSURF copy = EngineCopy(c, W, H, BMF_24BPP, false);
    if (!copy) {
        WriteDriverLog("FileBasedUv-6");
        return false;
    }
    // Option bit 0x02 is tested first, so 0x06 gives a grey plane; with neither bit the plane is
    // made by diffusion.
    HSURF plane = (uv.Options & 0x02)   ? MakeGrayPlane(p, copy)
                  : (uv.Options & 0x04) ? MakeHalftonePlaneFrom(p, copy)
                                        : MakeDiffusionPlaneFrom(p, copy);
    // Freed before the plane is tested, so the copy goes on both paths.
    EngDeleteSurface(copy);
    if (!plane) {
        return false;
    }
    // The rotation comes before the security text, so it does not turn that text as well.
    if (uv.Rotation) {
        RotatePlane180(p, plane);
    }
    if (uv.SecurityIdEnabled) {
        DrawSecurityText(p, plane, front, uv);
    }
    SendPlane(p, plane, W, H, true, front ? u"C:\\frontuv.bmp" : u"C:\\backuv.bmp");
    EngDeleteSurface(plane);
    WriteDriverLog("FileBasedUv-8");
    return true;
}

bool FileBasedInhibit(CDrvPDev* p, const InhibitSettings& inhibit, bool front) {
    WriteDriverLog("File based inhibit");
    DWORD sle4428 = ReadDword(p, u"SLE4428CardType");
    ReadDword(p, u"SLE4442CardType");
    DWORD signature = ReadDword(p, u"SignatureCardType");
    if (g_testTypes.set) {
        sle4428 = g_testTypes.sle4428;
        signature = g_testTypes.signature;
    }
    std::u16string file;
    if (p->InhibitFromFile) {
        file = p->InhibitFileName;
    } else {
        // A reference, so a name built below is also kept in the PDEV. For types other than 1 and
        // 2 the name already stored there is used.
        std::u16string& member = front ? p->InhibitBitmapFront : p->InhibitBitmapBack;
        if (inhibit.Type == 1 || inhibit.Type == 2) {
            member = SpoolerDriverDirectory() +
                     InhibitMaskName(inhibit.Type, p->dm.MagData.MagEncodeType, p->dm.CardType,
                                     sle4428, signature, front, p->dm.dmPublic.dmOrientation == 1);
            WriteDriverLogWide(member.c_str());
        }
        file = member;
    }
    HBITMAP image = file.empty() ? nullptr : corvix::gdi::LoadBitmapFile(file.c_str(), 0, 0);
    BITMAP info{};
    if (!image) {
        WriteDriverLog("FileBasedInhibit-image is NULL.Error:%d", int(GetLastError()));
    } else {
        GetObjectW(image, sizeof info, &info);
    }
    // Unlike FileBasedUv, this gives up without an image, and no panel is sent.
    if (!image || info.bmWidth == 0 || info.bmHeight == 0) {
        WriteDriverLog("FileBasedInhibit-exit2");
        if (image) {
            DeleteObject(image);
        }
        return false;
    }
    // The size follows the orientation and fixed card dimensions, not the PDEV's Width and Height
    // as in FileBasedUv.
    const bool landscape = p->dm.dmPublic.dmOrientation == 2;
    const LONG W = landscape ? 1024 : 648, H = landscape ? 648 : 1024;
    Composition c;
    if (!c.Make(W, H, 24, {})) {
        WriteDriverLog(c.dc ? "FileBasedInhibit-exit3" : "File based inhibit-exit1");
        DeleteObject(image);
        return false;
    }
    std::memset(c.bits, 0xFF, c.Bytes());
    // The file is the whole content here, so a failed copy ends the call, and the image is deleted
    // either way.
    const bool copied = CopyImage(c, image, W, H);
    DeleteObject(image);
    if (!copied) {
        WriteDriverLog("FileBasedInhibit-exit4");
        return false;
    }
    GdiFlush();
    HSURF copy = EngineCopy(c, W, H, BMF_24BPP, false);
    if (!copy) {
        WriteDriverLog("FileBasedInhibit-exit5");
        return false;
    }
    HSURF plane = MakeNearBlackPlaneFrom(p, copy);
    EngDeleteSurface(copy);
    if (!plane) {
        WriteDriverLog("FileBasedInhibit-exit6");
        return false;
    }
    SendPlane(p, plane, W, H, false, front ? u"C:\\frontib.bmp" : u"C:\\backib.bmp");
    EngDeleteSurface(plane);
    WriteDriverLog("FileBasedInhibit-exit7");
    return true;
}

bool RegionInhibit(CDrvPDev* p, bool front) {
    // The longer side becomes the width whatever the orientation, so the regions are read in
    // landscape coordinates.
    const LONG W = std::max(p->Width, p->Height), H = std::min(p->Width, p->Height);
    Composition c;
    // Top-down, so the regions' rows are the plane's rows.
    if (!c.Make(W, -H, 1, {RGBQUAD{0, 0, 0, 0}, RGBQUAD{255, 255, 255, 0}})) {
        return false;
    }
    // Index 0 is black, so the plane starts black and the white regions become set bits.
    std::memset(c.bits, 0, c.Bytes());
    PaintRegions(c.dc, p->InhibitRegions);
    GdiFlush();
    HSURF plane = EngineCopy(c, W, H, BMF_1BPP, true);
    if (!plane) {
        return false;
    }
    SendPlane(p, plane, W, H, true, front ? u"C:\\frontib.bmp" : u"C:\\backib.bmp");
    EngDeleteSurface(plane);
    return true;
}

// Copies the surface into a composition, paints the file, the regions and the texts over it in
// that order, and copies the rows back. Later layers cover earlier ones.
bool PaintUvTagContent(CDrvPDev* p, HSURF surface) {
    Locked s(surface);
    if (!s) {
        return false;
    }
    const ULONG format = s.so->iBitmapFormat;
    // Any format other than 24 or 8 bits is handled as 1 bit.
    const int bpp = format == BMF_24BPP ? 24 : format == BMF_8BPP ? 8 : 1;
    std::vector<RGBQUAD> palette;
    if (bpp == 8) {
        palette = GreyPalette();
    } else if (bpp == 1) {
        // Here index 0 is white and 1 is black, the reverse of RegionInhibit's palette, so white
        // drawing clears bits.
        palette = {RGBQUAD{255, 255, 255, 0}, RGBQUAD{0, 0, 0, 0}};
    }
    const LONG W = s.so->sizlBitmap.cx, H = s.so->sizlBitmap.cy;
    Composition c;
    if (!c.Make(W, s.so->lDelta > 0 ? -H : H, bpp, palette)) {
        return false;
    }
    // The two strides may differ, so each row moves only the bytes both sides have.
    const std::size_t row =
        std::min<std::size_t>(std::size_t(c.stride), std::size_t(std::abs(s.so->lDelta)));
    // pvScan0 is the top row and lDelta may be negative, so the signed product reaches row `y` in
    // either storage order.
    auto rowOf = [&](LONG y) {
        return static_cast<BYTE*>(s.so->pvScan0) + std::ptrdiff_t(y) * s.so->lDelta;
    };
    // The composition holds the surface's rows in the surface's own order.
    const bool topDown = s.so->lDelta > 0;
    auto compRow = [&](LONG y) {
        // In a bottom-up section the top row lies last: with H = 648, row 0 is found at 647.
        const LONG r = topDown ? y : H - 1 - y;
        return static_cast<BYTE*>(c.bits) + std::ptrdiff_t(r) * c.stride;
    };
    for (LONG y = 0; y < H; ++y) {
        std::memcpy(compRow(y), rowOf(y), row);
    }
    if (p->UvFromFile) {
        HBITMAP image = corvix::gdi::LoadBitmapFile(p->UvFileName.c_str(), 0, 0);
        const bool ok = image && CopyImage(c, image, W, H);
        if (image) {
            DeleteObject(image);
        }
        if (!ok) {
            // Leaves before the copy back, so the surface keeps its former content when the file
            // can't be drawn.
            return false;
        }
    }
    if (p->UvFromRegions) {
        PaintRegions(c.dc, p->UvRegions);
    }
    if (p->UvFromTexts) {
        PaintTexts(c.dc, p->UvTexts);
    }
    GdiFlush();
    for (LONG y = 0; y < H; ++y) {
        std::memcpy(rowOf(y), compRow(y), row);
    }
    return true;
}

}  // namespace corvix::render
