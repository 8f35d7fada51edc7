// The driver's entry points: the function table GDI asks for, the PDEV's life and the document
// and drawing calls, each handed to the PDEV of the surface.
#include <new>

#include "base/winerror.h"
#include "gdi/winddi.h"
#include "hooks.h"
#include "pdev.h"

// Gives the two functions GDI looks up by name an unmangled, visible symbol; the rest stay in the
// unnamed namespace and are reached through g_table.
#define CORVIX_EXPORT extern "C" __attribute__((visibility("default")))

using corvix::render::CDrvPDev;
using corvix::render::PDevOf;

namespace {

constexpr DWORD kDrvQueryUserMode = 1;     // DRVQUERY_USERMODE
constexpr ULONG kDriverVersion = 0x30000;  // DDI_DRIVER_VERSION_NT5

// The handle GDI holds is the object's own address, as returned by DrvEnablePDEV, so it is valid
// until DrvDisablePDEV deletes the object.
CDrvPDev* Of(DHPDEV p) {
    return reinterpret_cast<CDrvPDev*>(p);
}

void DrvDisableDriver() {}

DHPDEV DrvEnablePDEV(DEVMODEW* dm, LPWSTR, ULONG cPat, HSURF* patterns, ULONG cjCaps, ULONG* caps,
                     ULONG cjDev, DEVINFO* dev, HDEV hdev, LPWSTR name, HANDLE printer) {
    corvix::render::InitModule();
    // The non-throwing form turns lack of memory into a null result, which GDI understands,
    // instead of an exception crossing into its code.
    auto* p = new (std::nothrow) CDrvPDev;
    if (!p) {
        SetLastError(ERROR_OUTOFMEMORY);
        return nullptr;
    }
    if (!p->Enable(dm, cPat, patterns, cjCaps, caps, cjDev, dev, hdev, name, printer)) {
        // The error is saved around the delete because clean-up may make calls that overwrite it,
        // and the caller should see why Enable failed.
        const DWORD err = GetLastError();
        delete p;
        SetLastError(err);
        return nullptr;
    }
    return reinterpret_cast<DHPDEV>(p);
}

BOOL DrvResetPDEV(DHPDEV oldPdev, DHPDEV newPdev) {
    return Of(newPdev)->ResetFrom(*Of(oldPdev));
}

// GDI's own handle for the device exists in final form only now, after DrvEnablePDEV has returned.
void DrvCompletePDEV(DHPDEV pdev, HDEV hdev) {
    Of(pdev)->EngineHandle = hdev;
}

void DrvDisablePDEV(DHPDEV pdev) {
    delete Of(pdev);
}

HSURF DrvEnableSurface(DHPDEV pdev) {
    return Of(pdev)->EnableSurface();
}

void DrvDisableSurface(DHPDEV pdev) {
    Of(pdev)->DisableSurface();
}

// Like the other document calls, this receives a surface and not the PDEV, and answers FALSE when
// no PDEV belongs to it.
BOOL DrvStartDoc(SURFOBJ* so, LPWSTR name, DWORD job) {
    CDrvPDev* p = PDevOf(so);
    return p ? p->StartDoc(name, job) : FALSE;
}

BOOL DrvStartPage(SURFOBJ* so) {
    CDrvPDev* p = PDevOf(so);
    return p ? p->StartPage() : FALSE;
}

BOOL DrvSendPage(SURFOBJ* so) {
    CDrvPDev* p = PDevOf(so);
    return p ? p->SendPage() : FALSE;
}

BOOL DrvEndDoc(SURFOBJ* so, FLONG fl) {
    CDrvPDev* p = PDevOf(so);
    return p ? p->EndDoc(fl) : FALSE;
}

// The cast drops the signature, so the compiler cannot notice a function paired with the wrong
// index or given wrong parameters.
template <typename F>
PFN Fn(F f) {
    return reinterpret_cast<PFN>(f);
}

// GDI finds an entry by its index, not its position, so the order is free. Drawing calls that are
// not listed are not routed to the driver.
DRVFN g_table[] = {
    {INDEX_DrvDisableDriver, Fn(&DrvDisableDriver)},
    {INDEX_DrvEnablePDEV, Fn(&DrvEnablePDEV)},
    {INDEX_DrvResetPDEV, Fn(&DrvResetPDEV)},
    {INDEX_DrvCompletePDEV, Fn(&DrvCompletePDEV)},
    {INDEX_DrvDisablePDEV, Fn(&DrvDisablePDEV)},
    {INDEX_DrvEnableSurface, Fn(&DrvEnableSurface)},
    {INDEX_DrvDisableSurface, Fn(&DrvDisableSurface)},
    {INDEX_DrvStrokePath, Fn(&corvix::render::HookStrokePath)},
    {INDEX_DrvStrokeAndFillPath, Fn(&corvix::render::HookStrokeAndFillPath)},
    {INDEX_DrvFillPath, Fn(&corvix::render::HookFillPath)},
    {INDEX_DrvLineTo, Fn(&corvix::render::HookLineTo)},
    {INDEX_DrvBitBlt, Fn(&corvix::render::HookBitBlt)},
    {INDEX_DrvStretchBlt, Fn(&corvix::render::HookStretchBlt)},
    {INDEX_DrvCopyBits, Fn(&corvix::render::HookCopyBits)},
    {INDEX_DrvTextOut, Fn(&corvix::render::HookTextOut)},
    {INDEX_DrvSendPage, Fn(&DrvSendPage)},
    {INDEX_DrvStartPage, Fn(&DrvStartPage)},
    {INDEX_DrvStartDoc, Fn(&DrvStartDoc)},
    {INDEX_DrvEndDoc, Fn(&DrvEndDoc)},
};
// Adding or removing an entry stops the build until this count is changed too.
static_assert(sizeof g_table / sizeof g_table[0] == 19);

}  // namespace

CORVIX_EXPORT BOOL DrvQueryDriverInfo(DWORD mode, PVOID buffer, DWORD cb, PDWORD needed) {
    corvix::render::InitModule();
    if (mode != kDrvQueryUserMode) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The size is reported before the buffer is checked, so a caller can pass no buffer, learn the
    // size and call again.
    if (needed) {
        *needed = sizeof(DWORD);
    }
    if (!buffer || cb < sizeof(DWORD)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    *static_cast<DWORD*>(buffer) = 1;
    return TRUE;
}

CORVIX_EXPORT BOOL DrvEnableDriver(ULONG engineVersion, ULONG cj, DRVENABLEDATA* ded) {
    corvix::render::InitModule();
    if (engineVersion < 0x20000) {
        SetLastError(ERROR_BAD_DRIVER_LEVEL);
        return FALSE;
    }
    if (cj < sizeof(DRVENABLEDATA) || !ded) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    ded->iDriverVersion = kDriverVersion;
    ded->c = sizeof g_table / sizeof g_table[0];
    // GDI receives a pointer, not a copy; the table has static storage and so outlives the call.
    ded->pdrvfn = g_table;
    return TRUE;
}
