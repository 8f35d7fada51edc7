// Printer DCs: a queue's graphics driver loaded into the application, its PDEV and page
// surface, the document it runs into the spooler, and the drawing calls that reach its hooks.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine.h"
#include "objects.h"
#include "textlayout.h"

namespace corvix::spooler {
class DriverUi;
}

namespace corvix::gdi {

struct PrinterDevice {
    ~PrinterDevice();
    HMODULE driver = nullptr;
    void (*disableDriver)() = nullptr;  // the table's DrvDisableDriver
    HANDLE printer = nullptr;
    std::u16string queue;
    std::vector<std::uint8_t> devmode;  // the DC's DEVMODE, public and private bytes
    std::unique_ptr<EngDevice> device;
    HDEV hdev = nullptr;
    HSURF surface = nullptr;
    SURFOBJ* so = nullptr;  // the page surface, locked while the DC lives
    std::unique_ptr<spooler::DriverUi> ui;
    bool inDoc = false, inPage = false;
    DWORD jobId = 0;
    std::u16string docName;
};

// The page surface, inside a page only (else ERROR_INVALID_PARAMETER, false).
bool PrinterPageView(DC& dc, Surface& out);
void PrinterSize(const DC& dc, int& width, int& height, int& bpp);
// DeleteDC of a printer DC: a running document is aborted, the driver let go.
void ClosePrinterDC(DC& dc);

// The drawing calls of a printer DC; results as the calls give them.
BOOL PrinterLineTo(DC& dc, int x, int y);
BOOL PrinterRectangle(DC& dc, int left, int top, int right, int bottom);
BOOL PrinterRoundRect(DC& dc, int left, int top, int right, int bottom, int width, int height);
// FillRect and PatBlt: a solid colour (CLR_INVALID: nothing) under a ROP3 code.
BOOL PrinterPatBlt(DC& dc, const Rect& r, COLORREF color, std::uint8_t rop);
// Blits and stretches from a source surface in top-down rows; text and background are the
// colours a monochrome source takes.
BOOL PrinterBlit(DC& dc, int xd, int yd, int wd, int hd, const Surface& src, int xs, int ys, int ws,
                 int hs, DWORD rop, bool stretch);
// One laid-out text run with its cell's top-left at (left, top); `opaque` is the background
// box to fill with the background colour (or null); `extra` the underline boxes.
BOOL PrinterTextRun(DC& dc, const std::shared_ptr<FontFace>& face, const std::vector<Placed>& run,
                    int width, int left, int top, const Rect& clip, const WCHAR* text, int count,
                    bool glyphIndices, const Rect* opaque, const std::vector<Rect>& extra);

}  // namespace corvix::gdi
