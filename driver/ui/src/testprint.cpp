// The test card of the card-setup page: the driver folder's pictures printed through the
// queue with the sheet's DEVMODE.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/paths.h"
#include "base/sysinfo.h"
#include "driverui/pages.h"
#include "gdi/gdi.h"
#include "gdi/wingdi.h"

namespace corvix::driverui {
namespace {

// Owns the bitmap handle: the destructor deletes it, so each handle needs exactly one Picture.
// dib.dsBm.bmBits points into the bitmap's own memory, which means Draw may use it only while the
// Picture is alive.
struct Picture {
    HBITMAP bitmap = nullptr;
    DIBSECTION dib{};
    ~Picture() {
        if (bitmap)
            DeleteObject(bitmap);
    }
    // Returns true only when Draw can work with the result. GetObjectW fills a whole DIBSECTION,
    // and returns its size, only for a bitmap made as a DIB section; a device-dependent one gives
    // the smaller BITMAP size and is refused here, as there would be no bits to read.
    bool Load(const std::u16string& path) {
        // Read here: the window layer also exports LoadImageW (for icons).
        const std::filesystem::path file = corvix::MapWindowsPath(path);
        // The error_code overload reports a missing or unreadable path as false instead of
        // throwing.
        std::error_code ec;
        if (file.empty() || !std::filesystem::is_regular_file(file, ec))
            return false;
        std::ifstream in(file, std::ios::binary);
        std::vector<char> data((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
        bitmap = corvix::gdi::CreateBitmapFromBmp(data.data(), data.size());
        return bitmap && GetObjectW(bitmap, sizeof dib, &dib) == sizeof dib && dib.dsBm.bmBits;
    }
};

// The picture's bits at (0, 0) at its own size; a one-bit picture with white and black.
bool Draw(HDC dc, const Picture& p, bool twoColours) {
    // BITMAPINFO declares a single colour entry, so the structure is laid over a larger buffer: 40
    // header bytes plus 256 entries of 4 bytes, 1064 in all, zeroed.
    std::vector<BYTE> info(sizeof(BITMAPINFOHEADER) + 256 * sizeof(RGBQUAD), 0);
    auto* bmi = reinterpret_cast<BITMAPINFO*>(info.data());
    bmi->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    bmi->bmiHeader.biWidth = p.dib.dsBm.bmWidth;
    bmi->bmiHeader.biHeight = p.dib.dsBm.bmHeight;
    bmi->bmiHeader.biPlanes = 1;
    bmi->bmiHeader.biBitCount = p.dib.dsBm.bmBitsPixel;
    bmi->bmiHeader.biCompression = 0;
    if (twoColours) {
        bmi->bmiHeader.biClrUsed = 2;
        bmi->bmiColors[0] = RGBQUAD{255, 255, 255, 0};
        RGBQUAD black{0, 0, 0, 0};
        // Entry 1 lies beyond the declared one-element array, so it is written by byte offset, 40
        // + 4 = 44. With the two entries a 0 bit prints white and a 1 bit black.
        std::memcpy(info.data() + sizeof(BITMAPINFOHEADER) + sizeof(RGBQUAD), &black, sizeof black);
    }
    const int w = p.dib.dsBm.bmWidth, h = p.dib.dsBm.bmHeight;
    // The result is the number of scan lines copied, and 0 counts as failure.
    return StretchDIBits(dc, 0, 0, w, h, 0, 0, w, h, p.dib.dsBm.bmBits, bmi, DIB_RGB_COLORS,
                         SRCCOPY) != 0;
}

// Loads every picture it needs before it creates the DC, so a missing file ends the call with no
// job in the queue. The result is true only if each step up to EndDoc succeeded.
bool PrintCard(DocumentSheetContext* ctx, const std::u16string& printer) {
    OutputDebugStringA("OnTestPrint - CP2\n");
    const std::u16string folder = corvix::SpoolerDriverDirectory();
    OutputDebugStringA("OnTestPrint - CP3\n");
    const bool landscape = ctx->DevMode.dmPublic.dmOrientation == 2;
    // PrintSide 3 adds the back as a second page; with other values only the front is printed.
    const bool both = ctx->DevMode.PrintSide == 3;
    const std::u16string front =
        folder + (landscape ? u"KWX Series Q Test Card Landscape Front.bmp"
                            : u"KWX Series Q Test Card Portrait Front.bmp");
    const std::u16string back =
        folder + (landscape ? u"KWX Landscape Back.bmp" : u"KWX Portrait test card Back.bmp");
    OutputDebugStringA("OnTestPrint - CP4\n");
    OutputDebugStringA("OnTestPrint - got file names\n");
    Picture frontPicture, backPicture;
    // The back is loaded only when it will be printed, so a one-sided card does not depend on its
    // file.
    if (!frontPicture.Load(front) || (both && !backPicture.Load(back)))
        return false;
    OutputDebugStringA("OnTestPrint - loaded images\n");
    HDC dc = CreateDCW(u"WINSPOOL", printer.c_str(), nullptr,
                       reinterpret_cast<const DEVMODEW*>(&ctx->DevMode));
    if (dc == nullptr)
        return false;
    OutputDebugStringA("OnTestPrint - DC created\n");
    // Held in a named string because doc keeps only a pointer to the characters.
    const std::u16string docName = ResString(347);
    DOCINFOW doc{};
    doc.cbSize = sizeof doc;
    doc.lpszDocName = docName.c_str();
    // From here ok carries the state: each later step runs only if the ones before it succeeded.
    bool ok = StartDocW(dc, &doc) > 0;
    if (ok) {
        OutputDebugStringA("OnTestPrint - StartDoc() success\n");
        ok = StartPage(dc) > 0;
    }
    if (ok) {
        OutputDebugStringA("OnTestPrint - StartPage() success\n");
        ok = Draw(dc, frontPicture, false);
    }
    if (ok) {
        OutputDebugStringA("OnTestPrint - Blitting of page1() success\n");
        ok = EndPage(dc) > 0;
        OutputDebugStringA("OnTestPrint - sent page1\n");
        GdiFlush();
    }
    if (ok && both) {
        OutputDebugStringA("OnTestPrint - starting page2\n");
        // The chain stops at the first failure, so EndPage is not called for a page that could not
        // be started or drawn.
        ok = StartPage(dc) > 0 && Draw(dc, backPicture, true) && EndPage(dc) > 0;
        if (ok)
            OutputDebugStringA("OnTestPrint - EndPage on page 2 success\n");
        GdiFlush();
    }
    if (ok) {
        ok = EndDoc(dc) > 0;
        if (ok)
            OutputDebugStringA("OnTestPrint - EndDoc success\n");
    } else {
        EndDoc(dc);
    }
    DeleteDC(dc);
    return ok;
}

}  // namespace

// Ends in a message box either way: 349 after success, 348 with the error icon after failure. An
// empty printer name counts as failure without a print attempt.
void OnTestPrint(DocumentSheetContext* ctx, HWND owner) {
    OutputDebugStringA("OnTestPrint - CP1\n");
    const std::u16string printer = PrinterNameOf(ctx->PrinterHandle);
    bool ok = false;
    if (!printer.empty()) {
        // Exceptions, such as a failed allocation while a picture is read, become the ordinary
        // failure message and do not reach the caller.
        try {
            ok = PrintCard(ctx, printer);
        } catch (...) {
            ok = false;
        }
    }
    if (ok)
        ShowResMessage(owner, 349, printer, MB_OK);
    else
        ShowResMessage(owner, 348, printer, MB_OK | MB_ICONERROR);
    OutputDebugStringA("OnTestPrint - returning\n");
}

}  // namespace corvix::driverui
