// The preferences and properties sheets: the caller's DEVMODE in, the printer's facts folded
// in, the pages the printer's state allows, the edited DEVMODE out.
#include "driverui/sheets.h"

#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "base/module.h"
#include "base/paths.h"
#include "base/winerror.h"
#include "driverui/capscache.h"
#include "driverui/folding.h"
#include "driverui/module.h"
#include "driverui/pages.h"
#include "driverui/printerinfo.h"
#include "driverui/queries.h"
#include "driverui/uilog.h"
#include "help/htmlhelp.h"
#include "printer/jobpopups.h"
#include "printer/notify.h"
#include "printer/popups.h"
#include "printer/printerdata.h"
#include "printer/queries.h"
#include "registry/winreg.h"
#include "spooler/winddiui.h"
#include "spooler/winspool.h"

namespace corvix::driverui {
namespace {

using corvix::printer::kDevModeSize;

// Counted in characters. PrinterName gets only a pointer and assumes this size, so each buffer
// passed to it must be this long.
constexpr DWORD kNameCapacity = 512;

// A process-wide flag: a printer connection's printer is asked only at the first sheetless call.
bool g_connectionAsked = false;

// The size a DEVMODE claims for itself, public part plus private part. It is compared with
// kDevModeSize before a caller's buffer is treated as the driver's full structure. The pointer
// must not be null.
DWORD DevModeBytes(const DEVMODEW* dm) {
    return static_cast<DWORD>(dm->dmSize) + dm->dmDriverExtra;
}

bool PrinterName(HANDLE printer, WCHAR* name) {
    // Callers here ignore the result, so the buffer must hold a valid, empty string even if the
    // lookup writes nothing.
    name[0] = 0;
    return corvix::printer::GetPrinterNameAndRefresh(name, kNameCapacity, printer) && name[0];
}

// Preferences of a local queue open only once its first-use set-up has run.
bool QueueMayOpen(const WCHAR* name) {
    if (corvix::printer::IsRemotePrinter(name))
        return true;
    HANDLE h = corvix::printer::OpenPrinterAnyAccess(name);
    if (h == nullptr)
        return false;
    const bool ok = !corvix::printer::NeedsPrinterInit(h);
    ClosePrinter(h);
    return ok;
}

// Called when a caller's DEVMODE buffer turns out too small. The call that noticed it still fails;
// the repair serves later ones.
void Repair(HANDLE printer) {
    corvix::printer::RepairPrinterDevModes(printer);
}

// Records which queries succeeded, so that Fold leaves the DEVMODE alone for those that failed.
// The zero defaults also stand for "not asked".
struct Facts {
    int haveConfig = 0, haveCaps = 0, haveMedia = 0;
};

// The three queries; a cached configuration with an unknown ribbon is read again.
Facts QueryFacts(HANDLE printer, Corvix::_QVConfiguration* config, Corvix::_Capabilities* caps,
                 Corvix::_QVMediaInfo* media, BYTE useCache) {
    Facts f;
    f.haveConfig = QueryConfiguration(printer, config, useCache != 0);
    // The second read bypasses the cache, and its result replaces the first, including when it
    // fails.
    if (useCache && !IsMediaTypeValid(*config))
        f.haveConfig = QueryConfiguration(printer, config, false);
    f.haveCaps = QueryCapabilities(printer, caps, useCache != 0);
    if (media != nullptr)
        f.haveMedia = QueryMedia(printer, media, useCache != 0);
    // Identity values are stored only when the printer itself was asked, not when cached answers
    // were used.
    if (!useCache)
        StorePrinterIdentity(printer);
    return f;
}

// The order is fixed: capabilities, configuration, media. Where two of them set the same field,
// the later one wins.
void Fold(const Facts& f, const Corvix::_QVConfiguration& config, const Corvix::_Capabilities& caps,
          const Corvix::_QVMediaInfo* media, _tagCorvixDevMode& dm) {
    if (f.haveCaps)
        ApplyCapabilitiesToDevMode(caps, dm);
    if (f.haveConfig)
        ApplyConfigurationToDevMode(config, dm);
    if (f.haveMedia && media != nullptr)
        ApplyMediaToDevMode(*media, dm);
}

// Throws instead of returning null, so callers need no check. The caller owns the result and must
// pass it to DestroyQVMedia.
Corvix::_QVMediaInfo* NewMedia() {
    Corvix::_QVMediaInfo* media = Corvix::GetQVMedia();
    if (media == nullptr)
        throw std::bad_alloc();
    Corvix::BuildQVMedia(media);
    return media;
}

// Raw memory set to zero, with no constructor run, so members must be usable as all zero bytes.
// Pointers start null, which the cleanup relies on. Release it with FreeDocumentContext, not with
// a plain delete.
DocumentSheetContext* NewDocumentContext() {
    auto* ctx = static_cast<DocumentSheetContext*>(::operator new(sizeof(DocumentSheetContext)));
    std::memset(static_cast<void*>(ctx), 0, sizeof(*ctx));
    ctx->IsFrontSide = 1;
    return ctx;
}

// Builds the context and DEVMODE for the sheet and adds its pages. The context travels in
// info->UserData to DocumentDestroy, which copies the edited DEVMODE out and frees it. A printer
// that is not ready gets just the About page, with no context.
LONG DocumentInit(PROPSHEETUI_INFO* info, DOCUMENTPROPERTYHEADER* dph) {
    WCHAR name[kNameCapacity];
    PrinterName(dph->hPrinter, name);
    if (!QueueMayOpen(name)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    DocumentSheetContext* ctx = NewDocumentContext();
    ctx->ComPropSheet = *info;
    ctx->PrinterHandle = dph->hPrinter;
    ctx->NoPermission = (dph->fMode & DM_NOPERMISSION) ? 1 : 0;
    try {
        UiLog("Calling IsPrinterReady2");
        BYTE notReady = 0, useCache = 0;
        if (!IsPrinterReady(&notReady, name, TRUE, &useCache)) {
            // UserData has not been set yet on this path, so freeing the context leaves no stale
            // pointer behind.
            FreeDocumentContext(ctx);
            return AddPropertyPage(info, kAboutTemplate, &AboutPageProc, nullptr);
        }
        // Must run before QueryFacts: it gets useCache by pointer and can so change whether the
        // queries read from the cache.
        if (corvix::printer::IsLocalPrinter(dph->hPrinter) && useCache == 1)
            CheckFirmwareVersion(name, &useCache);
        ctx->MediaInfo = NewMedia();
        const Facts facts = QueryFacts(dph->hPrinter, &ctx->Configuration, &ctx->Capabilities,
                                       ctx->MediaInfo, useCache);
        info->Result = 0;
        info->UserData = reinterpret_cast<ULONG_PTR>(ctx);

        const BOOL got = (dph->fMode & DM_USER_DEFAULT)
                             ? corvix::printer::GetUserDevMode(name, &ctx->DevMode)
                             : corvix::printer::GetPrinterDevMode(name, &ctx->DevMode);
        // Freeing the context and clearing UserData belong together, or DocumentDestroy could free
        // it a second time. The error code is set last so that the cleanup cannot overwrite it.
        auto fail = [&](DWORD error, LONG result) {
            FreeDocumentContext(ctx);
            info->UserData = 0;
            SetLastError(error);
            return result;
        };
        if (!got)
            return fail(ERROR_INVALID_PARAMETER, 0);
        if (dph->fMode & DM_IN_BUFFER) {
            if (dph->pdmIn == nullptr)
                return fail(ERROR_INVALID_PARAMETER, 0);
            // The size is checked before the cast below, because validation and merge work on the
            // full driver structure and a shorter buffer would be read past its end.
            if (DevModeBytes(dph->pdmIn) < kDevModeSize) {
                Repair(dph->hPrinter);
                return fail(ERROR_INVALID_PARAMETER, 0);
            }
            auto* in = reinterpret_cast<_tagCorvixDevMode*>(dph->pdmIn);
            if (!corvix::printer::ValidateDevMode(name, in))
                return fail(ERROR_INVALID_PARAMETER, 0);
            corvix::printer::MergeDevMode(&ctx->DevMode, in);
            // Folding comes after the merge, so the printer's facts have the last word over values
            // the caller sent.
            Fold(facts, ctx->Configuration, ctx->Capabilities, ctx->MediaInfo, ctx->DevMode);
        }
        if ((dph->fMode & DM_OUT_BUFFER) && dph->pdmOut && !(dph->fMode & DM_NOPERMISSION)) {
            // Only the caller's buffer size says how much may be written.
            if (dph->cbOut < kDevModeSize) {
                Repair(dph->hPrinter);
                dph->cbOut = kDevModeSize;
                return fail(ERROR_INSUFFICIENT_BUFFER, -1);
            }
            ctx->OutputDevMode = reinterpret_cast<_tagCorvixDevMode*>(dph->pdmOut);
            // The caller's buffer is filled already at opening; DocumentDestroy writes it again
            // with the state at closing. The buffer must therefore stay valid while the sheet is
            // open.
            std::memcpy(ctx->OutputDevMode, &ctx->DevMode, kDevModeSize);
            dph->cbOut = kDevModeSize;
        }
        struct PageEntry {
            WORD id;
            DLGPROC proc;
        };
        // The sheet's pages in order; the black-panel page only for a ribbon with a K panel.
        const PageEntry pages[] = {
            {kCardSetupTemplate, &CardSetupPageProc},   {kEncodingTemplate, &EncodingPageProc},
            {kBlackPanelTemplate, &BlackPanelPageProc}, {kImageTemplate, &ImagePageProc},
            {kAboutTemplate, &AboutPageProc},
        };
        for (const PageEntry& p : pages) {
            // Read after the merge and fold above, so the choice of pages follows the final media
            // type.
            if (p.id == kBlackPanelTemplate && ctx->DevMode.dmPublic.dmMediaType == 256)
                continue;
            if (AddPropertyPage(info, p.id, p.proc, ctx) < 0)
                return -1;
        }
        info->UserData = reinterpret_cast<ULONG_PTR>(ctx);
        return 1;
    } catch (...) {
        // Exceptions stop here because the caller is a C callback interface; it gets -1 and an
        // error code instead.
        SetLastError(kSheetException);
        return -1;
    }
}

// Ends what DocumentInit began: copies the edited DEVMODE to the caller, if output was asked for
// and permitted, then frees the context. With no context, as after the About-only sheet, there is
// nothing to copy and it returns -1.
LONG DocumentDestroy(PROPSHEETUI_INFO* info, DOCUMENTPROPERTYHEADER* dph) {
    info->Result = 1;
    auto* ctx = reinterpret_cast<DocumentSheetContext*>(info->UserData);
    if (ctx == nullptr)
        return -1;
    WCHAR name[kNameCapacity];
    PrinterName(ctx->PrinterHandle, name);
    LONG result = 1;
    if ((dph->fMode & DM_OUT_BUFFER) && !(dph->fMode & DM_NOPERMISSION)) {
        if (dph->pdmOut != nullptr && dph->cbOut >= kDevModeSize) {
            std::memcpy(dph->pdmOut, &ctx->DevMode, kDevModeSize);
            dph->cbOut = kDevModeSize;
        } else {
            // Reports the size needed, so the caller can tell how large the buffer has to be. The
            // context is still freed below.
            dph->cbOut = kDevModeSize;
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            result = -1;
        }
    }
    FreeDocumentContext(ctx);
    info->UserData = 0;
    return result;
}

// DocumentProperties without a sheet: the queue's DEVMODE, merged and folded, copied out.
LONG DocumentSheetless(DOCUMENTPROPERTYHEADER* dph) {
    // A mode of 0 or a missing output buffer is a question about size, answered both in cbOut and
    // in the return value.
    if (dph->fMode == 0 || dph->pdmOut == nullptr) {
        dph->cbOut = kDevModeSize;
        return static_cast<LONG>(kDevModeSize);
    }
    // These two tests match only a call with DM_IN_BUFFER alone. A combined mode such as
    // DM_IN_BUFFER | DM_OUT_BUFFER, 8 + 2 = 10, passes them and has its input judged further down.
    if (dph->fMode == DM_IN_BUFFER && dph->pdmIn == nullptr) {
        SetLastError(ERROR_ACCESS_DENIED);
        return 0;
    }
    if (dph->fMode == DM_IN_BUFFER && DevModeBytes(dph->pdmIn) < kDevModeSize) {
        Repair(dph->hPrinter);
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    WCHAR name[kNameCapacity];
    PrinterName(dph->hPrinter, name);
    if (!QueueMayOpen(name)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    try {
        auto local = std::make_unique<_tagCorvixDevMode>();
        std::memset(local.get(), 0, sizeof(*local));
        const BOOL got = (dph->fMode & DM_USER_DEFAULT)
                             ? corvix::printer::GetUserDevMode(name, local.get())
                             : corvix::printer::GetPrinterDevMode(name, local.get());
        if (!got) {
            SetLastError(ERROR_ACCESS_DENIED);
            return 0;
        }
        auto* in = reinterpret_cast<_tagCorvixDevMode*>(dph->pdmIn);
        // In a combined call, null, short or rejected input is not an error. Queries, merge and
        // fold are skipped, and the queue's own DEVMODE goes out as it is.
        const bool inValid = (dph->fMode & DM_IN_BUFFER) && in != nullptr &&
                             DevModeBytes(dph->pdmIn) >= kDevModeSize &&
                             corvix::printer::ValidateDevMode(name, in);
        if (!(dph->fMode & DM_IN_BUFFER) || inValid) {
            bool ask = true;
            if (corvix::printer::IsRemotePrinter(name)) {
                // Local queues are asked on each call. For a connection after the first, the input
                // is still merged, but no query runs and nothing is folded in.
                ask = !g_connectionAsked;
                g_connectionAsked = true;
            }
            UiLog("Calling IsPrinterReady1");
            BYTE notReady = 0, useCache = 0;
            if (!IsPrinterReady(&notReady, name, FALSE, &useCache)) {
                UiLog("Printer not ready - reading from cache");
                // Unlike the sheet, this path does not give up on a printer that is not ready; it
                // goes on with cached answers.
                useCache = 1;
            }
            if (useCache == 1)
                CheckFirmwareVersion(name, &useCache);
            auto config = std::make_unique<Corvix::_QVConfiguration>();
            std::memset(config.get(), 0, sizeof(*config));
            Corvix::_Capabilities caps;
            // Zeroed because ReleaseCapabilities runs at the end of this block even when no query
            // has filled the structure.
            std::memset(&caps, 0, sizeof(caps));
            Corvix::_QVMediaInfo* media = nullptr;
            Facts facts;
            if (ask) {
                media = NewMedia();
                facts = QueryFacts(dph->hPrinter, config.get(), &caps, media, useCache);
            }
            // Same order as in DocumentInit: merge the caller's values first, then fold the
            // printer's facts over them.
            if (dph->fMode & DM_IN_BUFFER)
                corvix::printer::MergeDevMode(local.get(), in);
            if (ask) {
                Fold(facts, *config, caps, media, *local);
                Corvix::DestroyQVMedia(media);
            }
            ReleaseCapabilities(caps);
        }
        if ((dph->fMode & DM_OUT_BUFFER) && !(dph->fMode & DM_NOPERMISSION)) {
            // The capacity is checked before the copy. A buffer that is too small gets the needed
            // size in cbOut and a result of -1.
            if (dph->cbOut < kDevModeSize) {
                Repair(dph->hPrinter);
                dph->cbOut = kDevModeSize;
                SetLastError(ERROR_INSUFFICIENT_BUFFER);
                return -1;
            }
            std::memcpy(dph->pdmOut, local.get(), kDevModeSize);
            dph->cbOut = kDevModeSize;
        }
        return 1;
    } catch (...) {
        SetLastError(kSheetException);
        return 0;
    }
}

// Accepts null, since the destroy call may come when no context was ever stored in UserData.
void FreeDeviceContext(DeviceSheetContext* ctx) {
    if (ctx == nullptr)
        return;
    ReleaseCapabilities(ctx->Capabilities);
    ::operator delete(ctx);
}

// Zeroed raw memory like the document context, so the capabilities can be released even if they
// were never queried.
DeviceSheetContext* NewDeviceContext() {
    auto* ctx = static_cast<DeviceSheetContext*>(::operator new(sizeof(DeviceSheetContext)));
    std::memset(static_cast<void*>(ctx), 0, sizeof(*ctx));
    return ctx;
}

// A connection's printer skips the readiness check, which leaves useCache at 0, so its two queries
// do not use the cache. For a local printer the check decides both whether the device page appears
// and whether cached answers will do.
LONG DeviceInit(PROPSHEETUI_INFO* info, DEVICEPROPERTYHEADER* header) {
    DeviceSheetContext* ctx = NewDeviceContext();
    ctx->PrinterHandle = header->hPrinter;
    try {
        WCHAR name[kNameCapacity];
        PrinterName(header->hPrinter, name);
        BYTE useCache = 0;
        if (!corvix::printer::IsRemotePrinter(name)) {
            UiLog("Calling IsPrinterReady4");
            if (!IsPrinterReady(&ctx->NotReady, name, TRUE, &useCache)) {
                FreeDeviceContext(ctx);
                AddPropertyPage(info, kAboutTemplate, &AboutPageProc, nullptr);
                return 1;
            }
        }
        QueryCapabilities(header->hPrinter, &ctx->Capabilities, useCache != 0);
        QueryConfiguration(header->hPrinter, &ctx->Configuration, useCache != 0);
        if (AddPropertyPage(info, kDeviceTemplate, &DevicePageProc, ctx) < 0) {
            FreeDeviceContext(ctx);
            return -1;
        }
        // Set only once the page has been added, so the earlier failure paths can free the context
        // without leaving a pointer to it here.
        info->UserData = reinterpret_cast<ULONG_PTR>(ctx);
        return 1;
    } catch (...) {
        FreeDeviceContext(ctx);
        info->UserData = 0;
        SetLastError(kSheetException);
        return -1;
    }
}

LONG DeviceSheetless(DOCUMENTPROPERTYHEADER* dph) {
    if (dph->fMode == 0 || dph->pdmOut == nullptr) {
        dph->cbOut = kDevModeSize;
        return static_cast<LONG>(kDevModeSize);
    }
    // Goes on only if the caller wants output or an update and has permission; otherwise the
    // result is -1 and nothing is touched.
    if (!(dph->fMode & (DM_OUT_BUFFER | DM_UPDATE)) || (dph->fMode & DM_NOPERMISSION))
        return -1;
    WCHAR name[kNameCapacity];
    PrinterName(dph->hPrinter, name);
    UiLog("Calling IsPrinterReady3");
    BYTE notReady = 0, useCache = 0;
    if (!IsPrinterReady(&notReady, name, FALSE, &useCache))
        return 0;
    Corvix::_Capabilities caps;
    std::memset(&caps, 0, sizeof(caps));
    QueryCapabilities(dph->hPrinter, &caps, useCache != 0);
    ReleaseCapabilities(caps);
    auto local = std::make_unique<_tagCorvixDevMode>();
    if (!corvix::printer::GetPrinterDevMode(name, local.get()))
        return 0;
    // A short buffer is not written to; cbOut returns the size needed.
    if (dph->cbOut < kDevModeSize) {
        dph->cbOut = kDevModeSize;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return -1;
    }
    std::memcpy(dph->pdmOut, local.get(), kDevModeSize);
    return 1;
}

}  // namespace

// Asks the printer again, past the cache, for configuration, capabilities and media. Each answer
// replaces its old data on its own: if only the media query fails, the other two are still
// updated, but the result is 0. It is 1 only when all three succeed.
int RequeryPrinterInfo(DocumentSheetContext* ctx) {
    if (ctx == nullptr)
        return 0;
    // The query works on a copy, so a failed one cannot leave the shown configuration half
    // overwritten.
    auto config = std::make_unique<Corvix::_QVConfiguration>(ctx->Configuration);
    const int haveConfig = QueryConfiguration(ctx->PrinterHandle, config.get(), false);
    if (haveConfig)
        ctx->Configuration = *config;
    // The old lists go only once new ones are there.
    Corvix::_Capabilities caps;
    std::memset(&caps, 0, sizeof caps);
    const int haveCaps = QueryCapabilities(ctx->PrinterHandle, &caps, false);
    if (haveCaps) {
        ReleaseCapabilities(ctx->Capabilities);
        // The byte copy hands the new lists over to the context. The local caps must not be
        // released afterwards, or the context would point to freed lists.
        std::memcpy(&ctx->Capabilities, &caps, sizeof caps);
    }
    Corvix::_QVMediaInfo* media = NewMedia();
    const int haveMedia = QueryMedia(ctx->PrinterHandle, media, false);
    // A catalogue the printer did not give keeps the one shown so far.
    if (haveMedia)
        std::swap(media, ctx->MediaInfo);
    // After the swap this is the old catalogue; without it, the new one that was not filled.
    // Either way one of the two is released and the context keeps the other.
    Corvix::DestroyQVMedia(media);
    return haveConfig && haveCaps && haveMedia ? 1 : 0;
}

// Accepts null. The printer handle is not closed because it belongs to the caller of the sheet.
void FreeDocumentContext(DocumentSheetContext* ctx) {
    if (ctx == nullptr)
        return;
    ReleaseCapabilities(ctx->Capabilities);
    // Still null when DocumentInit gives up on a printer that is not ready, so DestroyQVMedia has
    // to accept null.
    Corvix::DestroyQVMedia(ctx->MediaInfo);
    ::operator delete(ctx);
}

// Judges by the ribbon kind alone. QueryFacts uses it to decide whether a cached configuration
// must be read again.
int IsMediaTypeValid(const Corvix::_QVConfiguration& config) {
    return IsRibbonKindValid(config.ribbon.ribbon_kind) ? 1 : 0;
}

void StoreSerialNumber(HANDLE printer, DWORD serial) {
    // Under the settings key, where the job log and the graphics driver read it.
    if (!corvix::printer::IsLocalQueue(printer))
        return;
    SetPrinterDataExW(printer, const_cast<LPWSTR>(corvix::printer::kSettingsKey),
                      const_cast<LPWSTR>(u"SerialNumber"), REG_DWORD,
                      reinterpret_cast<LPBYTE>(&serial), sizeof serial);
}

// Copies serial number, MAC address, model and OEM code from the printer into its settings key. If
// the printer does not answer, it returns 0 and the stored values stay as they were.
int StorePrinterIdentity(HANDLE printer) {
    Corvix::QVPrinterInfo id{};
    if (!QueryPrinterInfo(printer, &id))
        return 0;
    StoreSerialNumber(printer, id.printer_serial);
    // The casts are there only because the API takes non-const pointers; setting a value does not
    // modify the data. Sizes are fixed byte counts, so text is stored at full field width,
    // including anything behind its end.
    auto put = [&](const WCHAR* value, const void* data, DWORD size) {
        SetPrinterDataExW(printer, const_cast<LPWSTR>(corvix::printer::kSettingsKey),
                          const_cast<LPWSTR>(value), REG_BINARY,
                          static_cast<LPBYTE>(const_cast<void*>(data)), size);
    };
    put(u"MacAddress", id.physical_address, 6);
    put(u"Model", id.printer_model, 32);
    put(u"OEMCode", id.oem_country, 8);
    return 1;
}

LONG AddPropertyPage(PROPSHEETUI_INFO* info, WORD templateId, DLGPROC proc, void* context) {
    PROPSHEETPAGEW page{};
    page.dwSize = sizeof page;
    page.dwFlags = PSP_HASHELP | PSP_USEFUSIONCONTEXT;
    page.hInstance = ResModule();
    page.pszTemplate = MAKEINTRESOURCEW(templateId);
    page.pfnDlgProc = proc;
    // The page's dialog procedure receives this pointer when it is initialized. The About-only
    // sheets pass null here, so AboutPageProc has to cope with having no context.
    page.lParam = reinterpret_cast<LPARAM>(context);
    HPROPSHEETPAGE h = CreatePropertySheetPageW(&page);
    if (h == nullptr)
        return -1;
    // Once the sheet accepts the page, the sheet owns it. If it refuses, the page still belongs to
    // this function and must be destroyed here.
    if (info->pfnComPropSheet(info->hComPropSheet, CPSFUNC_ADD_HPROPSHEETPAGE,
                              reinterpret_cast<LPARAM>(h), 0) <= 0) {
        DestroyPropertySheetPage(h);
        return -1;
    }
    return 1;
}

// Opens one topic of the help file in the driver directory; "::/" separates the file from the
// topic inside it. HTML Help is loaded at run time, so without it the call simply shows nothing.
// The topic must not be null.
void ShowHelpTopic(const WCHAR* topic) {
    const std::u16string file =
        corvix::SpoolerDriverDirectory() + u"KWX_SeriesQ.chm::/" + std::u16string(topic);
    HMODULE hh = LoadLibraryW(u"hhctrl.ocx");
    if (hh == nullptr)
        return;
    if (auto show = reinterpret_cast<PFN_HtmlHelpW>(GetProcAddress(hh, "HtmlHelpW")))
        show(GetDesktopWindow(), file.c_str(), HH_DISPLAY_TOPIC, 0);
    FreeLibrary(hh);
}

void ShowNotReadyMessage() {
    // String 464 is the text and 95 the title. Both temporary strings live until the box is
    // closed, because the call is modal.
    MessageBoxW(nullptr, ResString(464).c_str(), ResString(95).c_str(), MB_OK);
}

// Installed as the not-ready notice by both sheet entry points. In the spooler process it reports
// through a companion popup or an error window, together with the port name; in a user's process
// it shows a plain message box.
void TellNotReady(HANDLE printer, const WCHAR* printerName) {
    if (corvix::printer::IsSpoolerProcess()) {
        // Zeroed so that the port is an empty string if the lookup writes nothing.
        WCHAR port[256] = {};
        corvix::printer::GetPrinterPortName(port, printer);
        // The service has no desktop of its own: the user's session shows the notice.
        if (corvix::printer::UsesPopupCompanion())
            corvix::printer::ShowCompanionPopup(95, 464, printerName, port, 0, 0, 0, 0,
                                                corvix::printer::LoadNotifyLibrary());
        else
            corvix::printer::ShowErrorWindow(printerName, port, 95, 464, 0, 0, 0);
        return;
    }
    ShowNotReadyMessage();
}

// Entry point for document preferences, with two ways in. Without info, lParam is the document
// header itself and the call is answered without a sheet. With info, the header comes from
// lParamInit, and Reason selects the step: init, header details or destroy.
LONG DocumentPropertySheets(PROPSHEETUI_INFO* info, LPARAM lParam) {
    // Set before anything else, because the readiness checks further down may need the notice.
    SetNotReadyNotice(&TellNotReady);
    if (info == nullptr) {
        auto* dph = reinterpret_cast<DOCUMENTPROPERTYHEADER*>(lParam);
        if (dph == nullptr) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return -1;
        }
        return DocumentSheetless(dph);
    }
    auto* dph = reinterpret_cast<DOCUMENTPROPERTYHEADER*>(info->lParamInit);
    if (dph == nullptr)
        return -1;
    switch (info->Reason) {
        case PROPSHEETUI_REASON_INIT:
            return DocumentInit(info, dph);
        case PROPSHEETUI_REASON_GET_INFO_HEADER: {
            auto* header = reinterpret_cast<PROPSHEETUI_INFO_HEADER*>(lParam);
            if (header == nullptr)
                return -1;
            header->pTitle = kSheetTitle;
            header->Flags = kSheetHeaderFlags;
            return 1;
        }
        case PROPSHEETUI_REASON_DESTROY:
            return DocumentDestroy(info, dph);
        default:
            return 1;
    }
}

// Entry point for the printer's properties, built like DocumentPropertySheets. The header type
// differs between the two ways in: a document header without info, a device header with it.
LONG DevicePropertySheets(PROPSHEETUI_INFO* info, LPARAM lParam) {
    SetNotReadyNotice(&TellNotReady);
    if (info == nullptr) {
        auto* dph = reinterpret_cast<DOCUMENTPROPERTYHEADER*>(lParam);
        if (dph == nullptr) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return -1;
        }
        return DeviceSheetless(dph);
    }
    auto* header = reinterpret_cast<DEVICEPROPERTYHEADER*>(info->lParamInit);
    if (header == nullptr)
        return -1;
    // Meaningful only after DeviceInit has stored the context, so just the destroy and set-result
    // cases use it.
    auto* ctx = reinterpret_cast<DeviceSheetContext*>(info->UserData);
    switch (info->Reason) {
        case PROPSHEETUI_REASON_INIT:
            return DeviceInit(info, header);
        case PROPSHEETUI_REASON_GET_INFO_HEADER: {
            auto* h = reinterpret_cast<PROPSHEETUI_INFO_HEADER*>(lParam);
            if (h == nullptr)
                return -1;
            h->Flags = kSheetHeaderFlags;
            return 1;
        }
        case PROPSHEETUI_REASON_DESTROY:
            FreeDeviceContext(ctx);
            // Cleared after freeing so that a repeated destroy call finds null, which
            // FreeDeviceContext accepts.
            info->UserData = 0;
            return 1;
        case PROPSHEETUI_REASON_SET_RESULT:
            // DeviceInit stores no context for the About-only sheet, so this reason is refused
            // there.
            return ctx ? 1 : -1;
        default:
            return 1;
    }
}

}  // namespace corvix::driverui
