/*
 * Sets up the device behind a printer DC and owns its surfaces. Enable comes first and builds the
 * job DEVMODE in layers: the queue's settings, the application's, then the printer's own
 * configuration and security state, which override the earlier ones. Raster size, colour
 * adjustment and extraction flags are derived from that result. EnableSurface depends on the size,
 * engine handle and text-free flag that Enable left. ResetFrom lets a new device continue a
 * started document by taking over the old one's card state and composer.
 */
#include "pdev.h"

#include <algorithm>
#include <cstring>

#include "base/winerror.h"
#include "config.h"
#include "printer/printerdata.h"
#include "printer/queries.h"
#include "qvj/configuration.h"
#include "spooler/winspool.h"

namespace corvix::render {

namespace {

using namespace corvix::printer;

// The drawing calls the engine passes to the driver; both page surfaces are associated with this
// same set. The assert below stops the build if a flag is added or lost.
constexpr FLONG kHooks = HOOK_BITBLT | HOOK_STRETCHBLT | HOOK_TEXTOUT | HOOK_STROKEPATH |
                         HOOK_FILLPATH | HOOK_STROKEANDFILLPATH | HOOK_LINETO | HOOK_COPYBITS;
static_assert(kHooks == 0x5EB);

struct IsoTrack {
    BYTE charSize;
    BYTE start;
    std::int32_t density;
};
// Bits per character, start sentinel and bits per inch of ISO tracks 1 to 3. Enable copies them
// over the job's track settings when MagEncodeType is 1.
constexpr IsoTrack kIsoTracks[3] = {{7, '%', 210}, {5, ';', 75}, {5, ';', 210}};

// Needs the final Width and Height, so Enable calls it after the orientation swap.
void FillGdiInfo(const CDrvPDev& p, GDIINFO& g) {
    g.ulVersion = p.dm.dmPublic.dmSpecVersion;
    g.ulTechnology = DT_RASPRINTER;
    // Pixels at 300 dpi to whole millimetres, rounded down: 1024 * 254 / 3000 = 86 and 648 * 254 /
    // 3000 = 54.
    g.ulHorzSize = ULONG(p.Width * 254 / 3000);
    g.ulVertSize = ULONG(p.Height * 254 / 3000);
    g.ulHorzRes = ULONG(p.Width);
    g.ulVertRes = ULONG(p.Height);
    g.cBitsPixel = 24;
    g.cPlanes = 1;
    g.ulNumColors = 1u << 24;
    g.ulLogPixelsX = g.ulLogPixelsY = 300;
    g.flTextCaps = TC_OP_CHARACTER | TC_CP_STROKE;
    g.ulAspectX = g.ulAspectY = 300;
    // The diagonal of the two aspects: the square root of 300² + 300² is about 424.
    g.ulAspectXY = 424;
    g.xStyleStep = g.yStyleStep = 1;
    g.denStyleStep = 12;
    g.szlPhysSize = SIZEL{p.Width, p.Height};
    COLORINFO& c = g.ciDevice;
    // Chromaticities are in units of 1/10000, so 6810 stands for 0.681; a gamma of 10000 is 1.0.
    c.Red = {6810, 3050, 0};
    c.Green = {2260, 6550, 0};
    c.Blue = {1810, 500, 0};
    c.Cyan = {2000, 2450, 0};
    c.Magenta = {5210, 2100, 0};
    c.Yellow = {4750, 5100, 0};
    c.AlignmentWhite = {3324, 3474, 10000};
    c.RedGamma = c.GreenGamma = c.BlueGamma = 10000;
    c.MagentaInCyanDye = 1422;
    c.YellowInCyanDye = 952;
    c.CyanInMagentaDye = 787;
    c.YellowInMagentaDye = 495;
    c.CyanInYellowDye = 324;
    c.MagentaInYellowDye = 248;
    g.ulDevicePelsDPI = 0;
    g.ulPrimaryOrder = 0;    // PRIMARY_ORDER_ABC
    g.ulHTPatternSize = 17;  // HT_PATSIZE_SUPERCELL_M
    g.ulHTOutputFormat = 6;  // HT_FORMAT_24BPP
    g.flHTFlags = 2;         // HT_FLAG_HAS_BLACK_DYE
    g.ulPhysicalPixelCharacteristics = 2;
    g.ulPhysicalPixelGamma = 0;
}

// The name is copied without its terminator. The zeroed structure supplies it, so a face must be
// shorter than lfFaceName.
void SetFont(LOGFONTW& f, const char16_t* face, BYTE pitch) {
    f = LOGFONTW{};
    f.lfWeight = 400;
    f.lfPitchAndFamily = pitch;
    std::char_traits<char16_t>::copy(f.lfFaceName, face, std::char_traits<char16_t>::length(face));
}

void FillDevInfo(DEVINFO& d) {
    d.flGraphicsCaps = GCAPS_HALFTONE | GCAPS_COLOR_DITHER;
    SetFont(d.lfDefaultFont, u"System", 0x31);
    SetFont(d.lfAnsiVarFont, u"Helvetica", 0x22);
    SetFont(d.lfAnsiFixFont, u"Courier", 0x31);
    // No device fonts are offered.
    d.cFonts = 0;
    d.iDitherFormat = BMF_24BPP;
    d.cxDither = d.cyDither = 0;
    d.hpalDefault = EngCreatePalette(PAL_BGR, 0, nullptr, 0, 0, 0);
}

// Black can be pulled out of the colour image only if the side has a K panel to receive it and a
// colour panel as well, and the K settings do not disable it.
bool HasExtraction(std::uint32_t panels, const KPanelSettings& k) {
    return (panels & kPanelK) && (panels & kPanelYmc) && k.DisableExtraction == 0;
}

std::int8_t Clamp25(std::int8_t v) {
    return std::clamp<std::int8_t>(v, -25, 25);
}

}  // namespace

CDrvPDev::CDrvPDev() = default;

CDrvPDev::~CDrvPDev() {
    DisableSurface();
    // Dropped in the destructor's body, while the device's other members still exist.
    Composer.reset();
}

// Chooses the panel masks a and b for the ribbon, swaps them if front and back are exchanged, then
// clears the side that is not printed. For code 259 with the exchange set, a = 0x03 and b = 0x01
// become front 0x01 and back 0x03; with PrintSide 2 the front is then cleared and the back keeps
// 0x03.
void CDrvPDev::SetRibbonType(int code) {
    dm.dmPublic.dmMediaType = DWORD(code);
    const bool both = dm.PrintSide == 3;
    // Codes the switch does not list keep 0x01 on both sides.
    std::uint32_t a = 0x01, b = 0x01;
    switch (code) {
        case 256:
            a = 0x02;
            b = 0x02;
            break;
        case 257:
            a = 0x02;
            b = 0x01;
            break;
        case 258:
            a = 0x0B;
            b = 0x0B;
            break;
        case 259:
            a = 0x03;
            b = 0x01;
            break;
        case 260:
            a = 0x0B;
            b = 0x01;
            break;
        case 261:
            a = 0x06;
            b = 0x01;
            break;
        case 262:
            a = 0x02;
            b = 0x41;
            break;
        case 263:
            // The 0x40 bit goes to the second side when both are printed; a single-sided job
            // carries it on the one side it has.
            a = both ? 0x03 : 0x43;
            b = both ? 0x41 : 0x00;
            break;
        case 264:
            // Again one side takes it all in a single-sided job: 0x82 and 0x01 are combined to
            // 0x83.
            a = both ? 0x82 : 0x83;
            b = both ? 0x01 : 0x00;
            break;
        case 265:
            a = 0x01;
            b = 0x00;
            break;
        default:
            break;
    }
    // The swap must come before the clearing below, since PrintSide names the side after the
    // exchange. In the other order a back-only job would lose its panels.
    if (dm.PrintFrontOnBackSide != 0) {
        std::swap(a, b);
    }
    dm.FrontColor = a;
    dm.BackColor = b;
    if (dm.PrintSide == 1) {
        dm.BackColor = 0;
    } else if (dm.PrintSide == 2) {
        dm.FrontColor = 0;
    }
}

// Fits the destination to the laminates installed; a laminate counts as installed when its initial
// size is above 0. Codes not listed in the switch stay as they are.
void CDrvPDev::AdjustDestination(const Corvix::_QVConfiguration& cfg) {
    const bool top = cfg.lamination.top_laminate.laminate_installed.initial_size > 0;
    const bool bottom = cfg.lamination.bottom_laminate.laminate_installed.initial_size > 0;
    BYTE& d = dm.Destination;
    switch (d) {
        case 0:
            // Only a bottom laminate on its own gives 5; with a top one, or with none, the result
            // is 8.
            d = (!top && bottom) ? 5 : 8;
            break;
        case 3:
        case 7:
            d = 8;
            break;
        case 4:
        case 5:
        case 6:
            // The three laminating codes are chosen afresh: both laminates 6, top 4, bottom 5,
            // none 8. A job asking for 6 with only the top laminate present becomes 4.
            d = top && bottom ? 6 : top ? 4 : bottom ? 5 : 8;
            break;
        default:
            break;
    }
}

// The steps build on each other: the DEVMODE must be merged before the ribbon is applied, and the
// ribbon before the extraction flags. A false return can leave members already filled.
bool CDrvPDev::Enable(DEVMODEW* appDm, ULONG patternCount, HSURF* patterns, ULONG gdiInfoSize,
                      ULONG* gdiInfo, ULONG devInfoSize, DEVINFO* devInfo, HDEV hdev,
                      const WCHAR* deviceName, HANDLE driver) {
    // 1-2
    if (!driver || !hdev || !deviceName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    PrinterHandle = driver;
    EngineHandle = hdev;
    DeviceName = deviceName;
    GetPrinterNameAndRefresh(PrinterName, 260, driver);

    // 3: a local queue must have been set up first.
    {
        HANDLE q = OpenPrinterAnyAccess(PrinterName);
        DWORD init = 0, type = 0, got = 0;
        // Ready means the queue opened and its Init value was read and equals 1.
        const bool ready =
            q &&
            GetPrinterDataExW(q, kSettingsKey, u"Init", &type, reinterpret_cast<LPBYTE>(&init),
                              sizeof init, &got) == ERROR_SUCCESS &&
            init == 1;
        // Closed before the error is set, so that closing cannot overwrite it.
        if (q) {
            ClosePrinter(q);
        }
        // A remote queue may go on without the Init value.
        if (!ready && !IsRemotePrinter(deviceName)) {
            SetLastError(ERROR_PRINTER_DRIVER_IN_USE);
            return false;
        }
    }
    // 4
    GetPrinterPortName(PortName, driver);

    // 5: the queue's DEVMODE (the user's, else the printer's) with the application's merged.
    if (!GetUserDevMode(PrinterName, &dm) && !GetPrinterDevMode(PrinterName, &dm)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    if (appDm) {
        // The public and driver parts together must cover the whole job structure, or the copy
        // below would read past the caller's buffer.
        if (DWORD(appDm->dmSize) + appDm->dmDriverExtra < kDevModeSize) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return false;
        }
        // Validation and merging work on a copy, so the application's DEVMODE is not changed.
        auto app = std::make_unique<_tagCorvixDevMode>();
        std::memcpy(app.get(), appDm, kDevModeSize);
        if (!ValidateDevMode(PrinterName, app.get()) || !MergeDevMode(&dm, app.get())) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return false;
        }
    }
    // Values the user interface offers as -25..25; anything else would wrap when scaled.
    for (std::int8_t* v :
         {&dm.Brightness, &dm.Contrast, &dm.Saturation, &dm.Gamma, &dm.Red, &dm.Green, &dm.Blue}) {
        *v = Clamp25(*v);
    }

    // 6
    _MagData& mag = dm.MagData;
    // The ISO type forces the format fields of all three tracks, whatever the merged DEVMODE held.
    // Other types keep their own values.
    if (mag.MagEncodeType == 1) {
        for (int t = 0; t < 3; ++t) {
            mag.Tracks[t].CharSize = kIsoTracks[t].charSize;
            mag.Tracks[t].SentinelStart = kIsoTracks[t].start;
            mag.Tracks[t].SentinelEnd = '?';
            mag.Tracks[t].TrackDensity = kIsoTracks[t].density;
            mag.Tracks[t].Parity = 0;
        }
    }
    WriteDriverLog("Enable: mag encode type:%d", mag.MagEncodeType);
    for (int t = 0; t < 3; ++t) {
        // 0 is accepted as it is. A value outside 0..3 becomes the entry's own number, so 7 in the
        // second entry turns into 2.
        if (mag.Tracks[t].TrackNum < 0 || mag.Tracks[t].TrackNum > 3) {
            mag.Tracks[t].TrackNum = t + 1;
        }
    }

    // 7: ribbon, error control and destination from the printer's configuration.
    {
        auto cfg = std::make_unique<Corvix::_QVConfiguration>();
        // Cleared first, so that a field the read does not fill is 0.
        std::memset(static_cast<void*>(cfg.get()), 0, sizeof *cfg);
        bool have = ReadCachedConfiguration(this, driver, cfg.get()) != 0;
        // A cached ribbon kind above 22 is not used; the configuration is read from the printer
        // instead. If that read fails, the ribbon, error control and destination of the merged
        // DEVMODE remain.
        if (have && cfg->ribbon.ribbon_kind > 22) {
            WriteDriverLog(
                "Media type %d read from cached configuration is not valid.\n"
                "Rereading the configuration from printer.",
                cfg->ribbon.ribbon_kind);
            have = ReadPrinterConfiguration(this, driver, cfg.get()) != 0;
        }
        if (have) {
            const int code = MediaTypeOfRibbon(cfg->ribbon.ribbon_kind);
            if (DWORD(code) == dm.dmPublic.dmMediaType) {
                WriteDriverLog("ribbon types are same %d to %d", code, code);
            } else {
                WriteDriverLog("Updating ribbon type from %d to %d", int(dm.dmPublic.dmMediaType),
                               code);
            }
            // Runs even when the code is unchanged, because the panel masks also depend on
            // PrintSide and PrintFrontOnBackSide, which the merge may have changed.
            SetRibbonType(code);
            // Replaces only the two error-control bits; the other job bits are kept.
            dm.JobBits = BYTE((dm.JobBits & ~kJobErrorControlMask) |
                              ((int(cfg->error_control) & 3) << kJobErrorControlShift));
            // A code out of range becomes 8 without regard to the laminates.
            if (dm.Destination > 8) {
                dm.Destination = 8;
            } else {
                AdjustDestination(*cfg);
            }
        } else {
            WriteDriverLog("Failed to read ribbon type from cache");
        }
        WriteDriverLog("DevMode Ribbon type :%d", int(dm.dmPublic.dmMediaType));
    }

    // 8-10
    for (ULONG i = 0; patterns && i < patternCount; ++i) {
        // The driver supplies no hatch patterns of its own.
        patterns[i] = nullptr;
    }
    // Landscape pixels at 300 dpi. Paper size 257 has a smaller raster, and orientation 1,
    // portrait, swaps the two, giving 648 by 1024 for the usual card.
    Width = 1024;
    Height = 648;
    if (dm.dmPublic.dmPaperSize == 257) {
        Width = 952;
        Height = 578;
    }
    if (dm.dmPublic.dmOrientation == 1) {
        std::swap(Width, Height);
    }
    // A buffer too small for the structure is left untouched, and the enable step still goes on.
    if (gdiInfo && gdiInfoSize >= sizeof(GDIINFO)) {
        FillGdiInfo(*this, *reinterpret_cast<GDIINFO*>(gdiInfo));
    }
    if (devInfo && devInfoSize >= sizeof(DEVINFO)) {
        FillDevInfo(*devInfo);
    }

    // 11-15
    HANDLE q = OpenPrinterAnyAccess(PrinterName);
    // Colors stays null for a job that is not in colour or has all seven adjustments at 0.
    if (dm.dmPublic.dmColor == 2 && (dm.Brightness || dm.Contrast || dm.Saturation || dm.Gamma ||
                                     dm.Red || dm.Green || dm.Blue)) {
        Colors = std::make_unique<ColorAdjustment>();
        Colors->Width = Width;
        Colors->Height = Height;
        // Rows are padded to four bytes: a width of 578 needs 1734 bytes and takes 1736.
        Colors->Stride = Stride();
        SetAdjustments(*Colors, dm.Brightness, dm.Contrast, dm.Saturation, dm.Gamma, dm.Red,
                       dm.Green, dm.Blue);
    }
    // Asks for the size first, then reads. A missing or empty value leaves the name as it was.
    auto readName = [&](const WCHAR* value, std::u16string& out) {
        DWORD type = 0, need = 0;
        GetPrinterDataExW(q, kSettingsKey, value, &type, nullptr, 0, &need);
        if (!need) {
            return;
        }
        // Two spare zero bytes end the string even if it was stored without a terminator.
        std::vector<BYTE> buf(need + 2, 0);
        if (GetPrinterDataExW(q, kSettingsKey, value, &type, buf.data(), need, &need) ==
            ERROR_SUCCESS) {
            out.assign(reinterpret_cast<const WCHAR*>(buf.data()));
        }
    };
    if (q) {
        // A bitmap name is read only for the types that use one: 1 for UV, 3 for inhibit.
        if (dm.UvFront.Type == 1) {
            readName(u"UVFileNameFront", UvBitmapFront);
        }
        if (dm.UvBack.Type == 1) {
            readName(u"UVFileNameBack", UvBitmapBack);
        }
        if (dm.InhibitFront.Type == 3) {
            readName(u"IBFileNameFront", InhibitBitmapFront);
        }
        if (dm.InhibitBack.Type == 3) {
            readName(u"IBFileNameBack", InhibitBitmapBack);
        }
    }
    // Encryption follows the printer, whatever the user's DEVMODE said.
    bool encrypt = false;
    BYTE state = 0;
    // Encryption needs a pass phrase, the encryption state and a key that can be read. If one is
    // missing, or the queue did not open, the feature bit is cleared below.
    if (q && GetPrinterSecurityState(q, &state) && (state & kStatePassPhrase) &&
        (state & kStateEncryption)) {
        // Goes in as the buffer's size and comes back as the key's length.
        DWORD length = sizeof DataEncryptionKey;
        if (GetEncryptionKey(q, DataEncryptionKey, &length)) {
            DataEncryptionKeyLength = length;
            encrypt = true;
        }
    }
    dm.FeatureBits = BYTE(encrypt ? (dm.FeatureBits | kFeatureEncryptionEnabled)
                                  : (dm.FeatureBits & ~kFeatureEncryptionEnabled));
    if (q) {
        ClosePrinter(q);
    }

    // 16
    auto logUv = [](const char* side, const UvSettings& uv) {
        WriteDriverLog("%s uv type:%d sub type:%d", side, uv.Type, uv.SubType);
        WriteDriverLog("%s uv options:%d double pass:%s extract:%s", side, uv.Options,
                       uv.DoublePass ? "true" : "false", uv.Extract ? "true" : "false");
        WriteDriverLog("%s uv rotation enabled:%s security id enabled:%s", side,
                       uv.Rotation ? "true" : "false", uv.SecurityIdEnabled ? "true" : "false");
    };
    logUv("Front", dm.UvFront);
    WriteDriverLog("Front ib type:%d", dm.InhibitFront.Type);
    logUv("Back", dm.UvBack);
    WriteDriverLog("Back ib type:%d", dm.InhibitBack.Type);

    // 17
    KExtractFront = HasExtraction(dm.FrontColor, dm.KPanelFront);
    // Both flags depend on the panel masks, so they are set after SetRibbonType has run.
    KExtractBack = HasExtraction(dm.BackColor, dm.KPanelBack);
    // Magnetic encoding makes EnableSurface create a second page surface.
    KeepTextFreeCopy = (dm.FeatureBits & kFeatureMagEncodeEnabled) != 0;
    const int media = int(dm.dmPublic.dmMediaType);
    // Media 275 is grey in itself; the range 268 to 276 is grey only when MonoIPOptions is 4.
    GrayRibbonMode =
        media == kMediaMonoGray ||
        (dm.MonoIPOptions == 4 && media >= kMediaMonoBlack && media <= kMediaMonoOther);
    // Clears errors left by calls that were allowed to fail, such as the size queries above.
    SetLastError(ERROR_SUCCESS);
    return true;
}

// Carries a running document into this device. Both DEVMODEs must have the same driver version and
// device name; the name is compared over its full array, so bytes after the terminator count too.
BOOL CDrvPDev::ResetFrom(CDrvPDev& old) {
    if (old.dm.dmPublic.dmDriverVersion != dm.dmPublic.dmDriverVersion ||
        std::memcmp(old.dm.dmPublic.dmDeviceName, dm.dmPublic.dmDeviceName,
                    sizeof dm.dmPublic.dmDeviceName) != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Without a started document there is nothing to carry over, and the new device keeps its
    // initial state.
    if (!old.DocumentStarted) {
        return TRUE;
    }
    DocumentStarted = true;
    PageInCard = old.PageInCard;
    NextImageSlot = old.NextImageSlot;
    TextSeen = old.TextSeen;
    PagesPerCard = old.PagesPerCard;
    JobId = old.JobId;
    SideList = old.SideList;
    CurrentSide = old.CurrentSide;
    CardGuid = old.CardGuid;
    // Moved, not shared: destroying the old device no longer ends the composer, and the card goes
    // on in this one. Surfaces are not taken over.
    Composer = std::move(old.Composer);
    return TRUE;
}

HSURF CDrvPDev::EnableSurface() {
    auto make = [&]() -> HSURF {
        // A row length of 0 lets the engine work it out. Top-down puts the first row at the start
        // of the bits.
        HBITMAP bm = EngCreateBitmap(SIZEL{Width, Height}, 0, BMF_24BPP, BMF_TOPDOWN, nullptr);
        if (!bm) {
            return nullptr;
        }
        const HSURF s = reinterpret_cast<HSURF>(bm);
        if (!EngAssociateSurface(s, EngineHandle, kHooks)) {
            // Kept across the deletion, so the caller sees why the association failed and not the
            // result of the cleanup.
            const DWORD err = GetLastError();
            EngDeleteSurface(s);
            SetLastError(err);
            return nullptr;
        }
        return s;
    };
    PageSurface = make();
    if (!PageSurface) {
        return nullptr;
    }
    if (KeepTextFreeCopy) {
        TextFreeSurface = make();
        // The page needs both surfaces or none, so the first is deleted again and its member
        // nulled. DisableSurface then has nothing to delete twice.
        if (!TextFreeSurface) {
            const DWORD err = GetLastError();
            EngDeleteSurface(PageSurface);
            PageSurface = nullptr;
            SetLastError(err);
            return nullptr;
        }
    }
    SetLastError(ERROR_SUCCESS);
    return PageSurface;
}

void CDrvPDev::DeleteExtractionSurfaces() {
    // Goes through pointers to the members so that each is nulled after its deletion, which makes
    // a repeated call harmless.
    for (HSURF* s : {&KSurface, &SecondSurface}) {
        if (*s) {
            EngDeleteSurface(*s);
            *s = nullptr;
        }
    }
}

void CDrvPDev::DeletePageSurfaces() {
    for (HSURF* s : {&PageSurface, &TextFreeSurface}) {
        if (*s) {
            EngDeleteSurface(*s);
            *s = nullptr;
        }
    }
}

void CDrvPDev::DisableSurface() {
    DeletePageSurfaces();
    DeleteExtractionSurfaces();
}

// The engine returns the driver's device pointer in dhpdev. The result is null for a null surface
// and for one that carries no device.
CDrvPDev* PDevOf(SURFOBJ* so) {
    return so ? reinterpret_cast<CDrvPDev*>(so->dhpdev) : nullptr;
}

}  // namespace corvix::render
