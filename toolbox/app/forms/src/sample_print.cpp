#include "toolbox/sample_print.h"

#include <cstddef>
#include <cstring>

#include "gdi/gdi.h"
#include "gdi/wingdi.h"
#include "printer/devmode.h"
#include "toolbox/form1.h"
#include "toolbox/status_dialog.h"
#include "toolbox/widgets.h"
#include "ui/winuser.h"

namespace toolbox {

namespace {

// One page with the bitmap file at the page origin at its own size.
void PrintPage(HDC dc, const std::u16string& file) {
    HBITMAP bitmap = corvix::gdi::LoadBitmapFile(file.c_str(), 0, 0);
    if (!bitmap)
        return;
    DIBSECTION dib{};
    const int got = GetObjectW(bitmap, sizeof dib, &dib);
    if (got < static_cast<int>(sizeof(BITMAP)) || !dib.dsBm.bmBits) {
        DeleteObject(bitmap);
        return;
    }
    const BITMAP& bm = dib.dsBm;
    // Header and, for a 1-bit picture, its two colours.
    std::vector<std::uint8_t> info(sizeof(BITMAPINFOHEADER) + 2 * sizeof(RGBQUAD), 0);
    auto* bmi = reinterpret_cast<BITMAPINFO*>(info.data());
    BITMAPINFOHEADER& h = bmi->bmiHeader;
    h.biSize = 40;
    h.biWidth = bm.bmWidth;
    // The section keeps the file's row order.
    h.biHeight = got >= static_cast<int>(sizeof(DIBSECTION)) && dib.dsBmih.biHeight < 0
                     ? -bm.bmHeight
                     : bm.bmHeight;
    h.biPlanes = 1;
    h.biBitCount = static_cast<WORD>(bm.bmPlanes * bm.bmBitsPixel);
    h.biCompression = BI_RGB;
    h.biSizeImage = static_cast<DWORD>(bm.bmWidthBytes) * static_cast<DWORD>(bm.bmHeight);
    if (h.biBitCount == 1) {
        RGBQUAD* colours = bmi->bmiColors;
        colours[0] = RGBQUAD{255, 255, 255, 0};
        colours[1] = RGBQUAD{0, 0, 0, 0};
        h.biClrUsed = h.biClrImportant = 2;
    }
    StartPage(dc);
    StretchDIBits(dc, 0, 0, bm.bmWidth, bm.bmHeight, 0, 0, bm.bmWidth, bm.bmHeight, bm.bmBits, bmi,
                  DIB_RGB_COLORS, SRCCOPY);
    EndPage(dc);
    DeleteObject(bitmap);
}

}  // namespace

int PrintSideOf(const std::vector<std::uint8_t>& devmode) {
    if (devmode.size() < offsetof(_tagCorvixDevMode, PrintSide) + 1)
        return 0;
    return devmode[offsetof(_tagCorvixDevMode, PrintSide)];
}

int PrintSampleCardPages(const std::u16string& printer, const std::vector<std::uint8_t>& devmode,
                         const std::u16string& frontFile, const std::u16string& backFile,
                         int side) {
    // The driver may write into the settings it is given: it gets a copy.
    std::vector<std::uint8_t> copy = devmode;
    const auto* dm = copy.empty() ? nullptr : reinterpret_cast<const DEVMODEW*>(copy.data());
    HDC dc = CreateDCW(u"WINSPOOL", printer.c_str(), nullptr, dm);
    if (!dc)
        return 0;
    const std::u16string docName = u"KWX Sample Test Card";
    DOCINFOW doc{};
    doc.cbSize = sizeof doc;
    doc.lpszDocName = docName.c_str();
    const int job = StartDocW(dc, &doc);
    if (side == 1 || side == 3) {
        // Without a front the back takes the first page, and only that page.
        PrintPage(dc, frontFile.empty() ? backFile : frontFile);
        if (frontFile.empty())
            side = 0;
    }
    if ((side == 2 || side == 3) && !backFile.empty())
        PrintPage(dc, backFile);
    EndDoc(dc);
    DeleteDC(dc);
    return job > 0 ? job : 0;
}

int PrintSampleCard(Form1* form, const std::u16string& frontName, const std::u16string& backName) {
    const BridgeApi& api = Bridge();
    std::uint32_t state = 0;
    QVGeneralStatus general{};
    bool parsed = false;
    if (!api.QVWGetPrinterStatus ||
        !api.QVWGetPrinterStatus(form->printerName.c_str(), &state, &general, &parsed) ||
        state == 6) {
        form->KWXMessageBox(207, MB_ICONINFORMATION);
        return -2;
    }
    if (frontName.empty() && backName.empty()) {
        form->KWXMessageBox(209, MB_ICONINFORMATION);
        return -2;
    }
    auto path = [form](const std::u16string& name) {
        return name.empty() ? name : form->libraryFolder + u"\\" + name;
    };
    const int job = PrintSampleCardPages(form->printerName, form->devmode, path(frontName),
                                         path(backName), PrintSideOf(form->devmode));
    Status status(form, form->printerName, job, false, false, false, 0, false, false);
    RunModal(&status);
    return status.GetStatus();
}

}  // namespace toolbox
