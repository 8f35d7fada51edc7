// Printer DCs: CreateDCW loads the queue's graphics driver and enables a PDEV and its page
// surface; the document calls run the driver's document entry points around the spooler job.
#include "printdc.h"

#include <cstring>

#include "base/module.h"
#include "base/wstr.h"
#include "spooler/driverui.h"
#include "spooler/winspool.h"

namespace corvix::gdi {

namespace {

// The driver's table holds untyped entries, so F must be the exact type that belongs to `index`;
// the cast checks nothing. An entry the driver did not supply comes back null. Optional entry
// points are therefore tested before the call, while the five that CreateDCW insists on are called
// directly.
template <typename F>
F Fn(const EngDevice& d, ULONG index) {
    return reinterpret_cast<F>(d.fns[index]);
}

// A printer-info level's bytes, or empty.
std::vector<BYTE> PrinterInfo(HANDLE h, DWORD level) {
    DWORD need = 0;
    // This call passes no buffer and only asks for the size. If `need` stays 0 the level cannot be
    // read and the result is empty.
    GetPrinterW(h, level, nullptr, 0, &need);
    std::vector<BYTE> buf(need);
    if (need == 0 || !GetPrinterW(h, level, buf.data(), need, &need)) {
        buf.clear();
    }
    // The structure at the front holds pointers into this same buffer, so a caller must keep the
    // vector alive while it follows them.
    return buf;
}

// Copies a DEVMODE whole: dmSize public bytes and the dmDriverExtra private bytes behind them, so
// 220 and 100 give 320 bytes. The memory at `dm` must really hold that many. Null, or a structure
// too short to reach through dmFields, gives an empty vector, which callers take as "no DEVMODE".
std::vector<std::uint8_t> DevModeBytes(const DEVMODEW* dm) {
    if (!dm || dm->dmSize < offsetof(DEVMODEW, dmFields) + 4) {
        return {};
    }
    const auto* p = reinterpret_cast<const std::uint8_t*>(dm);
    return std::vector<std::uint8_t>(p, p + dm->dmSize + dm->dmDriverExtra);
}

// The queue's DEVMODE for a new DC: the user's own (level 9), else the queue's (level 8).
std::vector<std::uint8_t> QueueDevMode(const std::u16string& queue) {
    std::u16string name = queue;
    HANDLE h = nullptr;
    PRINTER_DEFAULTSW d{nullptr, nullptr, PRINTER_ACCESS_USE};
    if (!OpenPrinterW(name.data(), &h, &d)) {
        return {};
    }
    std::vector<std::uint8_t> out;
    for (DWORD level : {9u, 8u}) {
        const std::vector<BYTE> info = PrinterInfo(h, level);
        // Levels 8 and 9 share one layout, a single DEVMODE pointer, so one structure reads both.
        // A level whose DEVMODE is null or too short does not end the search; the next level is
        // tried.
        if (info.size() >= sizeof(PRINTER_INFO_9W)) {
            out = DevModeBytes(reinterpret_cast<const PRINTER_INFO_9W*>(info.data())->pDevMode);
            if (!out.empty()) {
                break;
            }
        }
    }
    ClosePrinter(h);
    return out;
}

// Depth is bits per plane times planes: 8 bits on 3 planes give 24, and a plane count of 0 counts
// as 1. Style steps or a denominator of 0 or less become 1.
DeviceInfo InfoFrom(const GDIINFO& g) {
    DeviceInfo i;
    i.horzRes = int(g.ulHorzRes);
    i.vertRes = int(g.ulVertRes);
    i.bitsPixel = int(g.cBitsPixel * std::max<ULONG>(1, g.cPlanes));
    i.logPixelsX = int(g.ulLogPixelsX);
    i.logPixelsY = int(g.ulLogPixelsY);
    i.technology = int(g.ulTechnology);
    i.horzSizeMm = int(g.ulHorzSize);
    i.vertSizeMm = int(g.ulVertSize);
    i.styleStepX = g.xStyleStep > 0 ? g.xStyleStep : 1;
    i.styleStepY = g.yStyleStep > 0 ? g.yStyleStep : 1;
    i.styleDen = g.denStyleStep > 0 ? g.denStyleStep : 1;
    i.physWidth = g.szlPhysSize.cx;
    i.physHeight = g.szlPhysSize.cy;
    i.physOffsetX = g.ptlPhysOffset.x;
    i.physOffsetY = g.ptlPhysOffset.y;
    return i;
}

// Runs DrvEnablePDEV, DrvCompletePDEV and DrvEnableSurface for a new device of `p`'s
// driver; on failure every step is undone and the driver's error is kept.
bool EnableDevice(PrinterDevice& p, const PFN* fns, std::vector<std::uint8_t>& devmode,
                  std::unique_ptr<EngDevice>& out, HDEV& hdev, DHPDEV oldPdev) {
    auto dev = std::make_unique<EngDevice>();
    std::memcpy(dev->fns, fns, sizeof dev->fns);
    // Registered before DrvEnablePDEV because that call already hands `hdev` to the driver. From
    // here on each failing return must unregister it, since `dev` is freed on the way out.
    hdev = RegisterDevice(dev.get());
    const std::vector<BYTE> info2 = PrinterInfo(p.printer, 2);
    std::u16string port;
    if (!info2.empty()) {
        const auto* pi = reinterpret_cast<const PRINTER_INFO_2W*>(info2.data());
        if (pi->pPortName) {
            port = pi->pPortName;
        }
    }
    HSURF patterns[6] = {};
    std::u16string device = p.queue;
    // Cleared so that an old error is not taken for the driver's. If the driver fails without
    // setting one, ERROR_BAD_DRIVER is reported.
    SetLastError(ERROR_SUCCESS);
    DHPDEV pdev = Fn<PFN_DrvEnablePDEV>(*dev, INDEX_DrvEnablePDEV)(
        devmode.empty() ? nullptr : reinterpret_cast<DEVMODEW*>(devmode.data()), port.data(), 6,
        patterns, sizeof(GDIINFO), reinterpret_cast<ULONG*>(&dev->gdi), sizeof(DEVINFO), &dev->dev,
        hdev, device.data(), p.printer);
    if (!pdev) {
        const DWORD err = GetLastError();
        UnregisterDevice(hdev);
        SetLastError(err ? err : ERROR_BAD_DRIVER);
        return false;
    }
    dev->dhpdev = pdev;
    dev->info = InfoFrom(dev->gdi);
    Fn<PFN_DrvCompletePDEV>(*dev, INDEX_DrvCompletePDEV)(pdev, hdev);
    // In a reset both PDEVs exist at once, so the driver can carry state from the old one to the
    // new. DrvResetPDEV is optional. When it refuses, only the new device is taken down and the
    // old one stays with the caller.
    if (oldPdev) {
        auto reset = Fn<PFN_DrvResetPDEV>(*dev, INDEX_DrvResetPDEV);
        if (reset && !reset(oldPdev, pdev)) {
            const DWORD err = GetLastError();
            Fn<PFN_DrvDisablePDEV>(*dev, INDEX_DrvDisablePDEV)(pdev);
            UnregisterDevice(hdev);
            SetLastError(err ? err : ERROR_BAD_DRIVER);
            return false;
        }
    }
    // `out` is written only on full success, but `hdev` was set early, so a caller may use it only
    // after true.
    out = std::move(dev);
    return true;
}

// The page surface of the enabled device, locked for the DC's life.
bool EnableSurface(PrinterDevice& p) {
    EngDevice& d = *p.device;
    HSURF hsurf = Fn<PFN_DrvEnableSurface>(d, INDEX_DrvEnableSurface)(d.dhpdev);
    SURFOBJ* so = hsurf ? EngLockSurface(hsurf) : nullptr;
    if (!so) {
        return false;
    }
    EngSurface* e = SurfaceOf(so);
    if (!e->device) {
        // Not associated: the engine draws every call itself.
        e->hdev = p.hdev;
        e->dhpdev = d.dhpdev;
        e->device = &d;
        e->hooks = 0;
    }
    // Stored only after the lock succeeded, so a non-null `p.so` tells the document and drawing
    // calls that there is a page surface.
    p.surface = hsurf;
    p.so = so;
    return true;
}

// Must run before DisableDevice, because DrvDisableSurface needs the PDEV that DrvDisablePDEV
// ends. `so` is nulled so that later calls see there is no surface.
void DisableSurface(PrinterDevice& p) {
    if (p.so) {
        EngUnlockSurface(p.so);
        p.so = nullptr;
    }
    if (p.device) {
        Fn<PFN_DrvDisableSurface>(*p.device, INDEX_DrvDisableSurface)(p.device->dhpdev);
    }
    p.surface = nullptr;
}

// The function table lives inside the device, so the object is freed only after the driver call.
// Resetting `device` makes a second call do nothing.
void DisableDevice(PrinterDevice& p) {
    if (p.device) {
        Fn<PFN_DrvDisablePDEV>(*p.device, INDEX_DrvDisablePDEV)(p.device->dhpdev);
        UnregisterDevice(p.hdev);
        p.device.reset();
        p.hdev = nullptr;
    }
}

// Hands out a shared pointer, so the PrinterDevice outlives the calling function even if its DC is
// closed meanwhile. Null means an unknown handle or a DC of another kind.
std::shared_ptr<PrinterDevice> PrinterOf(HDC hdc) {
    auto dc = LookupDC(hdc);
    if (!dc) {
        return nullptr;
    }
    if (dc->kind != DC::Kind::kPrinter) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return dc->printer;
}

// A driver's FALSE: its error, or a general one when it set none.
int DriverFailed() {
    if (GetLastError() == ERROR_SUCCESS) {
        SetLastError(ERROR_GEN_FAILURE);
    }
    return SP_ERROR;
}

}  // namespace

// Teardown runs against the order of CreateDCW: surface, PDEV, queue handle, driver, DLL.
// FreeLibrary is last because the earlier steps still call into the driver's code. CreateDCW also
// drops half-built objects here, so the handle, the DLL and `disableDriver` are each tested first.
PrinterDevice::~PrinterDevice() {
    DisableSurface(*this);
    DisableDevice(*this);
    if (printer) {
        ClosePrinter(printer);
    }
    ui.reset();
    if (driver) {
        if (disableDriver) {
            disableDriver();
        }
        FreeLibrary(driver);
    }
}

bool PrinterPageView(DC& dc, Surface& out) {
    PrinterDevice& p = *dc.printer;
    if (!p.inPage || !p.so) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    const Surface& s = SurfaceOf(p.so)->pixels;
    // The view is given the page's own bits pointer, so it must not be used after the surface is
    // unlocked. The `colors` array is not among the arguments and is copied separately.
    ViewSurface(out, s.bits, s.width, s.height, s.bpp, s.stride, s.topDown, s.kind,
                s.palette.data(), int(s.palette.size()));
    std::memcpy(out.colors, s.colors, sizeof s.colors);
    return true;
}

// The surface the driver really made decides the size and depth. The device figures serve only
// when there is none, as after a ResetDCW that failed to enable one.
void PrinterSize(const DC& dc, int& width, int& height, int& bpp) {
    const PrinterDevice& p = *dc.printer;
    if (p.so) {
        const Surface& s = SurfaceOf(p.so)->pixels;
        width = s.width;
        height = s.height;
        bpp = s.bpp;
        return;
    }
    width = dc.info.horzRes;
    height = dc.info.vertRes;
    bpp = dc.info.bitsPixel;
}

// The driver hears of the abort while its surface is still locked, and the spooler while the
// handle is open, so both come before the reset. The PrinterDevice itself goes with its last
// shared pointer.
void ClosePrinterDC(DC& dc) {
    PrinterDevice& p = *dc.printer;
    if (p.inDoc) {
        if (p.device && p.so) {
            if (auto end = Fn<PFN_DrvEndDoc>(*p.device, INDEX_DrvEndDoc)) {
                end(p.so, ED_ABORTDOC);
            }
        }
        AbortPrinter(p.printer);
        p.inDoc = p.inPage = false;
    }
    dc.printer.reset();
}

}  // namespace corvix::gdi

using namespace corvix::gdi;

extern "C" {

// What is built so far lives in `p`, so an early return is undone by its destructor; the DC takes
// its share only at the end. The unnamed third argument is ignored.
HDC CreateDCW(LPCWSTR driver, LPCWSTR device, LPCWSTR, const DEVMODEW* devmode) {
    if (!driver || !device || !corvix::IEquals(driver, u"WINSPOOL") || !*device) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto p = std::make_shared<PrinterDevice>();
    p->queue = device;
    p->devmode = devmode ? DevModeBytes(devmode) : QueueDevMode(p->queue);
    // The job carries the DC's DEVMODE: it goes with the handle's defaults.
    std::u16string raw = u"RAW", queue = p->queue;
    PRINTER_DEFAULTSW defaults{
        raw.data(), p->devmode.empty() ? nullptr : reinterpret_cast<DEVMODEW*>(p->devmode.data()),
        PRINTER_ACCESS_USE};
    if (!OpenPrinterW(queue.data(), &p->printer, &defaults)) {
        // Makes sure the destructor does not close a handle that was never opened.
        p->printer = nullptr;
        return nullptr;
    }
    DWORD need = 0;
    GetPrinterDriverW(p->printer, nullptr, 3, nullptr, 0, &need);
    std::vector<BYTE> info(need);
    if (need == 0 || !GetPrinterDriverW(p->printer, nullptr, 3, info.data(), need, &need)) {
        return nullptr;
    }
    const auto* di = reinterpret_cast<const DRIVER_INFO_3W*>(info.data());
    const std::u16string path =
        corvix::spooler::DriverFolderFile(di->pDriverPath ? di->pDriverPath : u"");
    if (path.empty()) {
        SetLastError(ERROR_UNKNOWN_PRINTER_DRIVER);
        return nullptr;
    }
    p->driver = LoadLibraryW(path.c_str());
    if (!p->driver) {
        return nullptr;
    }
    // `p` is dropped first because its teardown calls the driver and the spooler, which may change
    // the last error; `err` was read before and is set afterwards.
    auto fail = [&](DWORD err) -> HDC {
        p.reset();
        SetLastError(err);
        return nullptr;
    };
    if (auto query = reinterpret_cast<PFN_DrvQueryDriverInfo>(
            GetProcAddress(p->driver, "DrvQueryDriverInfo"))) {
        DWORD mode = 0, needed = 0;
        if (!query(DRVQUERY_USERMODE, &mode, sizeof mode, &needed)) {
            return fail(GetLastError() ? GetLastError() : ERROR_BAD_DRIVER);
        }
    }
    auto enable =
        reinterpret_cast<PFN_DrvEnableDriver>(GetProcAddress(p->driver, "DrvEnableDriver"));
    if (!enable) {
        return fail(ERROR_BAD_DRIVER);
    }
    DRVENABLEDATA ded{};
    SetLastError(ERROR_SUCCESS);
    if (!enable(DDI_DRIVER_VERSION_NT5, sizeof ded, &ded)) {
        return fail(GetLastError() ? GetLastError() : ERROR_BAD_DRIVER);
    }
    // The driver lists its functions in any order as index and pointer pairs; here they are laid
    // out by index. Indexes above INDEX_LAST are skipped, unlisted ones stay null, and a repeated
    // index keeps its last pointer.
    PFN fns[INDEX_LAST + 1] = {};
    for (ULONG i = 0; ded.pdrvfn && i < ded.c; ++i) {
        if (ded.pdrvfn[i].iFunc <= INDEX_LAST) {
            fns[ded.pdrvfn[i].iFunc] = ded.pdrvfn[i].pfn;
        }
    }
    // Set before the check below, so that a driver already enabled is still disabled when that
    // check fails.
    p->disableDriver = reinterpret_cast<PFN_DrvDisableDriver>(fns[INDEX_DrvDisableDriver]);
    for (ULONG need : {INDEX_DrvEnablePDEV, INDEX_DrvCompletePDEV, INDEX_DrvDisablePDEV,
                       INDEX_DrvEnableSurface, INDEX_DrvDisableSurface}) {
        if (!fns[need]) {
            return fail(ERROR_BAD_DRIVER);
        }
    }
    if (!EnableDevice(*p, fns, p->devmode, p->device, p->hdev, nullptr)) {
        return fail(GetLastError());
    }
    if (!EnableSurface(*p)) {
        const DWORD err = GetLastError();
        Fn<PFN_DrvDisableSurface>(*p->device, INDEX_DrvDisableSurface)(p->device->dhpdev);
        return fail(err ? err : ERROR_BAD_DRIVER);
    }
    auto dc = NewDC(DC::Kind::kPrinter);
    dc->info = p->device->info;
    dc->printer = p;
    return AddDC(dc);
}

HDC ResetDCW(HDC hdc, const DEVMODEW* devmode) {
    auto dc = LookupDC(hdc);
    if (!dc) {
        return nullptr;
    }
    if (dc->kind != DC::Kind::kPrinter || !devmode) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    PrinterDevice& p = *dc->printer;
    // Refused inside a page, because the surface being drawn on would be replaced. Between pages
    // of a running document it is allowed.
    if (p.inPage) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::vector<std::uint8_t> dm = DevModeBytes(devmode);
    if (dm.empty()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::unique_ptr<EngDevice> fresh;
    HDEV hdev = nullptr;
    // The new device is built beside the old one, so a failure here leaves the DC with its old
    // device and surface.
    if (!EnableDevice(p, p.device->fns, dm, fresh, hdev, p.device->dhpdev)) {
        return nullptr;
    }
    DisableSurface(p);
    DisableDevice(p);
    p.device = std::move(fresh);
    p.hdev = hdev;
    p.devmode = std::move(dm);
    dc->info = p.device->info;
    // The old device is already gone, so there is no way back: on failure `so` stays null and
    // StartDocW and StartPage refuse the DC.
    if (!EnableSurface(p)) {
        return nullptr;
    }
    // The spooler job runs on under the same id; only the new PDEV has to be told of the document.
    if (p.inDoc) {
        auto start = Fn<PFN_DrvStartDoc>(*p.device, INDEX_DrvStartDoc);
        if (start && !start(p.so, p.docName.data(), p.jobId)) {
            DriverFailed();
            return nullptr;
        }
    }
    return hdc;
}

int StartDocW(HDC hdc, const DOCINFOW* info) {
    auto p = PrinterOf(hdc);
    if (!p) {
        return SP_ERROR;
    }
    if (!info || p->inDoc || !p->so) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return SP_ERROR;
    }
    // Kept in the device and not in a local, because ResetDCW passes the name to DrvStartDoc
    // again.
    p->docName = info->lpszDocName ? info->lpszDocName : u"";
    std::u16string output = info->lpszOutput ? info->lpszOutput : u"", raw = u"RAW";
    // `doc` holds bare pointers into these strings, which must live until StartDocPrinterW
    // returns. A missing output stays null and is not passed as an empty name.
    DOC_INFO_1W doc{p->docName.data(), info->lpszOutput ? output.data() : nullptr, raw.data()};
    if (!p->ui) {
        p->ui = corvix::spooler::DriverUi::Load(p->printer);
    }
    if (p->ui) {
        // The event takes the address of the pointer, hence the size of a pointer. It runs before
        // a job exists, so a refusal needs no cleanup.
        const DOCINFOW* given = info;
        if (p->ui->DocumentEvent(p->printer, hdc, DOCUMENTEVENT_STARTDOC, sizeof given, &given, 0,
                                 nullptr) == DOCUMENTEVENT_FAILURE) {
            SetLastError(ERROR_CANCELLED);
            return SP_ERROR;
        }
    }
    const DWORD job = StartDocPrinterW(p->printer, 1, reinterpret_cast<LPBYTE>(&doc));
    if (job == 0) {
        return SP_ERROR;
    }
    // The spooler comes first because the driver is given the job number. If the driver refuses,
    // the job is aborted and the driver's error put back, since AbortPrinter may change it.
    if (auto start = Fn<PFN_DrvStartDoc>(*p->device, INDEX_DrvStartDoc)) {
        SetLastError(ERROR_SUCCESS);
        if (!start(p->so, p->docName.data(), job)) {
            const DWORD err = GetLastError();
            AbortPrinter(p->printer);
            SetLastError(err);
            return DriverFailed();
        }
    }
    p->inDoc = true;
    p->jobId = job;
    if (p->ui) {
        DWORD id = job;
        p->ui->DocumentEvent(p->printer, hdc, DOCUMENTEVENT_STARTDOCPOST, sizeof id, &id, 0,
                             nullptr);
    }
    return int(job);
}

int StartPage(HDC hdc) {
    auto p = PrinterOf(hdc);
    if (!p) {
        return SP_ERROR;
    }
    if (!p->inDoc || p->inPage || !p->so) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return SP_ERROR;
    }
    if (auto start = Fn<PFN_DrvStartPage>(*p->device, INDEX_DrvStartPage)) {
        SetLastError(ERROR_SUCCESS);
        if (!start(p->so)) {
            return DriverFailed();
        }
    }
    StartPagePrinter(p->printer);
    // This flag is what lets the drawing calls through; a driver that refuses the page returns
    // before it is set.
    p->inPage = true;
    return 1;
}

int EndPage(HDC hdc) {
    auto p = PrinterOf(hdc);
    if (!p) {
        return SP_ERROR;
    }
    if (!p->inPage) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return SP_ERROR;
    }
    // The page counts as closed even if the driver then fails, so a second EndPage is refused.
    p->inPage = false;
    EndPagePrinter(p->printer);
    if (auto send = Fn<PFN_DrvSendPage>(*p->device, INDEX_DrvSendPage)) {
        SetLastError(ERROR_SUCCESS);
        if (!send(p->so)) {
            return DriverFailed();
        }
    }
    return 1;
}

int EndDoc(HDC hdc) {
    auto p = PrinterOf(hdc);
    if (!p) {
        return SP_ERROR;
    }
    if (!p->inDoc) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return SP_ERROR;
    }
    // An open page is ended first. A failed EndPage leaves `inDoc` set, which AbortDoc requires,
    // and its error is kept across the abort.
    if (p->inPage && EndPage(hdc) <= 0) {
        const DWORD err = GetLastError();
        AbortDoc(hdc);
        SetLastError(err);
        return SP_ERROR;
    }
    // Cleared before the steps that can fail: whatever they return, the document is over and a new
    // StartDocW is accepted.
    p->inDoc = false;
    if (!p->so) {
        // A failed ResetDCW left no surface: the document cannot end whole.
        AbortPrinter(p->printer);
        SetLastError(ERROR_INVALID_HANDLE);
        return SP_ERROR;
    }
    if (auto end = Fn<PFN_DrvEndDoc>(*p->device, INDEX_DrvEndDoc)) {
        SetLastError(ERROR_SUCCESS);
        if (!end(p->so, 0)) {
            // The job would hold a cut document: it goes.
            const DWORD err = GetLastError();
            AbortPrinter(p->printer);
            SetLastError(err);
            return DriverFailed();
        }
    }
    if (!EndDocPrinter(p->printer)) {
        return SP_ERROR;
    }
    return 1;
}

int AbortDoc(HDC hdc) {
    auto p = PrinterOf(hdc);
    if (!p) {
        return SP_ERROR;
    }
    if (!p->inDoc) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return SP_ERROR;
    }
    p->inDoc = p->inPage = false;
    // After a failed ResetDCW there is no surface to pass, so only the spooler is told.
    auto end = p->so ? Fn<PFN_DrvEndDoc>(*p->device, INDEX_DrvEndDoc) : nullptr;
    if (end) {
        end(p->so, ED_ABORTDOC);
    }
    return AbortPrinter(p->printer) ? 1 : SP_ERROR;
}

}  // extern "C"
