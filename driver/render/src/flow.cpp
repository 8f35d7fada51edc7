// The document and page flow: the sides of a card, a new card's composer, what each page adds to
// the card and when a finished card goes to the spooler.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>
#include <string>

#include "base/fileapi.h"
#include "base/paths.h"
#include "base/winerror.h"
#include "com/com.h"
#include "filepanels.h"
#include "imaging.h"
#include "panels.h"
#include "pdev.h"
#include "planes.h"
#include "printer/printerdata.h"
#include "rpc/rpc.h"
#include "spooler/winspool.h"

namespace corvix::render {

namespace {

using namespace corvix::printer;

// Modes outside 1 to 3 give null rather than an empty string, and AddSide passes that null
// straight on as the mode.
const WCHAR* ModeText(BYTE mode) {
    switch (mode) {
        case 1:
            return u"text";
        case 2:
            return u"barcode";
        case 3:
            return u"picture";
        default:
            return nullptr;
    }
}

// 2 is landscape and 1 is portrait; other values give null.
const WCHAR* OrientationText(short o) {
    return o == 2 ? u"landscape" : o == 1 ? u"portrait" : nullptr;
}

// Unlike ModeText, an unknown value gives an empty string here, not null.
const WCHAR* SharpnessText(BYTE s) {
    switch (s) {
        case 0:
            return u"off";
        case 1:
            return u"normal";
        case 2:
            return u"high";
        case 3:
            return u"low";
        default:
            return u"";
    }
}

// 3 has no word of its own; the card then asks for no read-back.
const WCHAR* EinText(int e) {
    return e == 1 ? u"mag" : e == 2 ? u"barcode" : u"no";
}

// The value is the index into the table, so the order of the entries matters. Entry 0 is null, and
// a value above 8 is caught by the range check: 3 gives "feeder", 9 gives null.
const WCHAR* DestinationText(BYTE d) {
    static const WCHAR* const kTexts[] = {nullptr,     u"reject",   u"hold",
                                          u"feeder",   u"lam_top",  u"lam_bottom",
                                          u"lam_both", u"lam_none", u"lam_any"};
    return d <= 8 ? kTexts[d] : nullptr;
}

// True when the UV panel needs a page of its own. Type 1, and type 2 with Extract 1, are sent by
// SendSide within the side's own page, so they must not be counted here.
bool UvPassOf(std::uint32_t panels, const UvSettings& uv) {
    return (panels & kPanelUv) && uv.Type == 2 && uv.Extract == 0;
}

// UV on a K-only side goes before the side itself.
bool UvFirst(std::uint32_t panels, const UvSettings& uv) {
    // These conditions include those of UvPassOf, so a side for which this holds has a UV page
    // anyway. Only the order of the two pages changes, not their number.
    return (panels & kPanelUv) && (panels & kPanelK) && !(panels & kPanelYmc) && uv.Type == 2 &&
           uv.Extract == 0;
}

// The error_code overload keeps a missing or locked file from throwing; the result is dropped on
// purpose because these files are optional.
void DeleteDiagnostic(const char16_t* windowsPath) {
    std::error_code ec;
    std::filesystem::remove(MapWindowsPath(windowsPath), ec);
}

}  // namespace

// Fixes the order in which the pages of a card are read as sides: page N takes entry N - 1.
// StartPage and SendPage both index this list, so it has to be built before the first page starts.
void CDrvPDev::BuildSideList() {
    SideList.clear();
    const bool uvf = UvPassOf(dm.FrontColor, dm.UvFront);
    const bool uvb = UvPassOf(dm.BackColor, dm.UvBack);
    auto front = [&] {
        if (!(dm.PrintSide & 1)) {
            return;
        }
        // The front puts UV ahead of itself only when it is printed after the back. The back has
        // no such condition and goes by UvFirst alone.
        if (dm.PrintFrontOnBackSide != 0 && UvFirst(dm.FrontColor, dm.UvFront)) {
            SideList.push_back(kSideUvFront);
            SideList.push_back(kSideFront);
            return;
        }
        SideList.push_back(kSideFront);
        if (uvf) {
            SideList.push_back(kSideUvFront);
        }
    };
    auto back = [&] {
        if (!(dm.PrintSide & 2)) {
            return;
        }
        if (UvFirst(dm.BackColor, dm.UvBack)) {
            SideList.push_back(kSideUvBack);
            SideList.push_back(kSideBack);
            return;
        }
        SideList.push_back(kSideBack);
        if (uvb) {
            SideList.push_back(kSideUvBack);
        }
    };
    // The flag swaps the two sides as whole groups, so a UV page stays next to its own side. With
    // both sides and a front UV pass, flag 0 gives front, front UV, back; flag 1 gives back and
    // then the two front entries.
    if (dm.PrintFrontOnBackSide == 0) {
        front();
        back();
    } else {
        back();
        front();
    }
    // PrintSide is a bit mask, 1 for front and 2 for back, so 3 adds a second page. Both sides
    // with a front UV pass make 1 + 1 + 1 + 0 = 3 pages, and SendPage then writes the card on its
    // third page.
    PagesPerCard = 1 + (dm.PrintSide == 3 ? 1 : 0) + (uvf ? 1 : 0) + (uvb ? 1 : 0);
}

// Runs in two depths. The diagnostic files, job ID and CopyBitsFile are renewed on each call,
// while the page counter, image slot and side list are set up only if no document is started yet.
BOOL CDrvPDev::StartDoc(const WCHAR*, DWORD jobId) {
    WriteDriverLog("DrvStartDoc");
    for (const char16_t* f :
         {u"C:\\copybits.bin", u"C:\\bitblt.bin", u"C:\\stretchblt.bin", u"C:\\DevMode.bin"}) {
        DeleteDiagnostic(f);
    }
    // Every document names its own job, also one that continues the counters.
    JobId = jobId;
    // HookCopyBits records its source bits only while this is set; EndDoc clears it.
    CopyBitsFile = DebugLevel() == 16;
    // Leaving here keeps PageInCard and NextImageSlot, so a card that spans two documents goes on
    // counting where it stopped.
    if (DocumentStarted) {
        return TRUE;
    }
    PageInCard = 0;
    PagesPerCard = 1;
    NextImageSlot = 1;
    BuildSideList();
    TextSeen = false;
    DocumentStarted = true;
    return TRUE;
}

// Prepares the composer that the pages of one card fill. On failure it leaves Composer null and
// sets the last error; SendPage and EndDoc both test for that null before composing.
bool CDrvPDev::StartNewCard() {
    Composer.reset(new (std::nothrow) CQVJXML);
    if (!Composer) {
        SetLastError(ERROR_OUTOFMEMORY);
        return false;
    }
    Composer->SetEncryption(dm.JobEncryptionMode);
    if (CoInitializeEx(nullptr, COINIT_MULTITHREADED) == S_OK) {
        ComInitialized = true;
    }
    const RPC_STATUS rc = UuidCreate(&CardGuid);
    // The two accepted codes are not treated as failures: a local-only UUID is still unique on
    // this computer, which is enough to go on with the card. Other codes drop the composer, so no
    // half-prepared card remains.
    if (rc != RPC_S_OK && rc != RPC_S_UUID_LOCAL_ONLY && rc != RPC_S_UUID_NO_ADDRESS) {
        Composer.reset();
        SetLastError(DWORD(rc));
        return false;
    }
    Composer->CreateXMLDoc(CardGuid);
    // A CardHeld value of 1 in the printer's monitor data overrides the card source. If the
    // printer can't be opened or the value can't be read, the source from the devmode stays. The
    // override is written into dm, so it also holds for later cards.
    if (HANDLE q = OpenPrinterAnyAccess(PrinterName)) {
        DWORD held = 0, got = 0;
        if (GetMonitorData(q, u"CardHeld", reinterpret_cast<BYTE*>(&held), sizeof held, &got) &&
            held == 1) {
            dm.dmPublic.dmDefaultSource = 258;
        }
        ClosePrinter(q);
    }
    // The digits are plain ASCII, so widening them one by one gives a correct UTF-16 string.
    const std::string digits = std::to_string(dm.CardType);
    const std::u16string cardType(digits.begin(), digits.end());
    // Driver-defined paper sources start at 256, and the card takes the offset from there: the
    // held source 258 is passed as 2.
    Composer->AddCardAttributes(dm.dmPublic.dmDefaultSource - 256, cardType.c_str(),
                                dm.dmPublic.dmCopies, EinText(EinRequiredOf(dm)),
                                (dm.FeatureBits & kFeatureEraseCardImmediately) ? 1 : 0,
                                dm.Thickness, DestinationText(dm.Destination));
    return true;
}

// Moves to the next page of the card, starts a new card when needed and whitens the surfaces the
// drawing hooks will use. When it returns FALSE, the page has no usable composer or extraction
// surfaces.
BOOL CDrvPDev::StartPage() {
    WriteDriverLog("DrvStartPage");
    ++PageInCard;
    LineCounter = 0;
    // The counter wraps here. With PagesPerCard 2, the third page raises it to 3, which exceeds 2,
    // so a new card starts and the counter returns to 1. In a printing document SendPage has
    // already written the finished card, so its composer can go.
    if (PageInCard == 1 || PageInCard > PagesPerCard) {
        Composer.reset();
        PageInCard = 1;
        NextImageSlot = 1;
        if (!StartNewCard()) {
            // A page without a composer could only lose the card.
            return FALSE;
        }
    }
    // The hooks take their panels and extraction settings from CurrentSide, so it has to be right
    // before the first drawing call of the page.
    if (PageInCard <= int(SideList.size())) {
        CurrentSide = SideList[std::size_t(PageInCard - 1)];
    }
    const bool extract =
        (CurrentSide == kSideFront && KExtractFront) || (CurrentSide == kSideBack && KExtractBack);
    // The black-panel surfaces exist only for a side that extracts black and only for one page;
    // SendPage deletes them. Elsewhere the hooks see a null SecondSurface and skip the black copy.
    if (extract) {
        const bool grey = dm.MonoIPOptions == 4;
        auto make = [&]() -> HSURF {
            // Rows are rounded up to 4 bytes, as bitmaps require. For a width of 1013, grey gives
            // (1013 + 3) & ~3 = 1016 bytes and one bit per pixel gives (1044 / 8) & ~3 = 128
            // bytes.
            const LONG row = grey ? ((Width + 3) & ~3) : (((Width + 31) / 8) & ~3);
            return reinterpret_cast<HSURF>(EngCreateBitmap(
                SIZEL{Width, Height}, row, grey ? BMF_8BPP : BMF_1BPP, BMF_TOPDOWN, nullptr));
        };
        KSurface = make();
        // The second surface must have the same format and size as the first, since MergeKPlanes
        // joins them byte by byte.
        SecondSurface = KSurface ? make() : nullptr;
        if (!KSurface || !SecondSurface) {
            // The error is saved first because the clean-up calls can replace the last error.
            const DWORD err = GetLastError();
            DeletePageSurfaces();
            DeleteExtractionSurfaces();
            SetLastError(err);
            return FALSE;
        }
    }
    // A surface that is null or can't be locked is skipped without an error.
    auto fill = [](HSURF s, BYTE value) {
        if (SURFOBJ* so = s ? EngLockSurface(s) : nullptr) {
            std::memset(so->pvBits, value, so->cjBits);
            EngUnlockSurface(so);
        }
    };
    fill(PageSurface, 0xFF);
    if (KSurface) {
        // The two formats have opposite polarity. In the 8-bit plane 0 is black and 255 is white;
        // in the 1-bit plane a set bit is black, so white is 0x00. Code that touches KSurface or
        // SecondSurface has to follow this.
        const BYTE white = dm.MonoIPOptions == 4 ? 0xFF : 0x00;
        fill(KSurface, white);
        fill(SecondSurface, white);
    }
    if (KeepTextFreeCopy) {
        fill(TextFreeSurface, 0xFF);
    }
    return TRUE;
}

// Opens a side in the card. It has to come before the print passes of that side; SendUvPass relies
// on this when it retries.
void CDrvPDev::AddSide(bool front) {
    const KPanelSettings& k = front ? dm.KPanelFront : dm.KPanelBack;
    const int rotation = (dm.RotationBits & (front ? kFrontRotation : kBackRotation)) ? 1 : 0;
    Composer->AddSideAttributes(front ? u"front" : u"back", ModeText(k.Mode),
                                OrientationText(dm.dmPublic.dmOrientation), rotation,
                                SharpnessText(dm.SharpeningFilter));
}

// Names the image by the current slot but does not advance it, so the caller has to raise
// NextImageSlot once the image is done. The name is a single digit, which covers slots 1 to 9.
void CDrvPDev::AddGraphic() {
    WCHAR slot[4] = {WCHAR(u'0' + NextImageSlot), 0};
    Composer->AddGraphicsAttributes(u"bmp", slot, Width, Height, 1);
    // For this paper size the image gets an offset whose two values swap with the orientation: 35,
    // 36 in portrait and 36, 35 otherwise.
    if (dm.dmPublic.dmPaperSize == 257) {
        if (dm.dmPublic.dmOrientation == 1) {
            Composer->SetGraphicsLocation(35, 36);
        } else {
            Composer->SetGraphicsLocation(36, 35);
        }
    }
}

// Composes a whole side in a fixed order: side attributes, text tags and encoder data, the main
// image, the extracted black, then UV, inhibit or helper. Tags are handled first because their
// text must be off the surfaces before planes are made from them. Composer must not be null;
// SendPage checks this.
void CDrvPDev::SendSide(int side) {
    const bool front = side == kSideFront;
    const WCHAR* sideText = front ? u"front" : u"back";
    const std::uint32_t panels = front ? dm.FrontColor : dm.BackColor;
    const KPanelSettings& k = front ? dm.KPanelFront : dm.KPanelBack;
    const UvSettings& uv = front ? dm.UvFront : dm.UvBack;
    const InhibitSettings& inhibit = front ? dm.InhibitFront : dm.InhibitBack;
    const bool rotate = (dm.RotationBits & (front ? kFrontRotation : kBackRotation)) != 0;
    const bool magEncode = (dm.FeatureBits & kFeatureMagEncodeEnabled) != 0;
    const bool kPanelOverprint = (k.ExtractionBits & 0x01) != 0;
    const bool destruction = (k.ExtractionBits & 0x02) != 0;
    const int preheatK = front ? dm.PreheatKFront : dm.PreheatKBack;

    AddSide(front);  // a
    // SmartSide is 1 for the front and 2 for the back, so the smart-card entry appears on the one
    // matching side.
    if ((dm.FeatureBits & kFeatureSmartCardEncodeEnabled) &&
        ((front && dm.SmartSide == 1) || (!front && dm.SmartSide == 2))) {  // b
        Composer->AddSmartAttributes(sideText,
                                     (dm.LogBits & kLogContact) ? u"contact" : u"contactless",
                                     u"no", false, false);
    }
    if (!magEncode) {  // c
        if (panels & kPanelI) {
            // HookTextOut may already have set these while the text was drawn. They are cleared so
            // that what holds afterwards comes from the scan of the recorded runs.
            InhibitFromFile = InhibitFromRegions = false;
            InhibitFileName.clear();
            ScanInhibitTags(this, PageSurface);
        } else if (panels & kPanelUv) {
            UvFromFile = UvFromRegions = UvFromTexts = false;
            UvFileName.clear();
            ScanUvTags(this, PageSurface);
        }
        EraseConsumedText(this, PageSurface);
    } else if (TextSeen) {  // d
        WriteDriverLog("Mag Encode enabled\n");
        WriteDriverLog("Can encode\n");
        WriteDriverLog("DrvSendPage-collecting mag encode data\n");
        SendCollectedEncoderData(this, PageSurface);
        if (panels & kPanelI) {
            ScanInhibitTags(this, PageSurface);
        } else if (panels & kPanelUv) {
            ScanUvTags(this, PageSurface);
        }
        WriteDriverLog("Valid mag data adding\n");
        EraseConsumedText(this, PageSurface);
        // Text may have been drawn on this surface too. Left there, it would come back on the card
        // when MergeKPlanes adds the surface to the black panel.
        EraseConsumedText(this, SecondSurface);
    }
    // The encoder data is already in the card at this point; returning here leaves out the print
    // passes, and no image slot is used.
    if (dm.MagData.MagEncodeOnly != 0) {  // e
        WriteDriverLog("Mag encode only\n");
        return;
    }
    // f
    const WCHAR* type = nullptr;
    int preheat = 0;
    // The first match wins, so the order is a ranking. A side with both colour and K is "color"
    // here, and its black follows as a pass of its own when it is extracted.
    if (GrayRibbonMode) {
        type = u"graydye";
    } else if (panels & kPanelYmc) {
        type = u"color";
        preheat = dm.PreheatColor;
    } else if (panels & kPanelK) {
        type = dm.MonoIPOptions == 4 ? u"graydye" : u"monok";
        preheat = preheatK;
    } else if (panels & kPanelGreyDye) {
        type = u"graydye";
    } else if (panels & kPanelO) {
        type = u"overlay";
    }
    // g
    const bool obscure = (panels & kPanelK) && !(panels & kPanelYmc) &&
                         int(dm.dmPublic.dmMediaType) < kMediaK && destruction;
    // h
    const bool extract = (panels & kPanelYmc) && (panels & kPanelK) && k.DisableExtraction == 0 &&
                         (k.MonoExtraction != 0 || k.ColorExtraction != 0) && KSurface;
    // MaskKPlaneByIntensity works on KSurface alone, so it has to run before MergeKPlanes. Black
    // that the hooks put in SecondSurface is thus added without being tested against the intensity
    // limits.
    if (extract) {
        MaskKPlaneByIntensity(front);
        ApplyKPanelAreas(this, front);
        MergeKPlanes();
        // Runs while the page and KSurface still have the same orientation; after the rotation
        // below, the black would no longer lie over the pixels to whiten.
        if (k.MonoExtraction & 0x08) {
            WhitenUnderK(this);
        }
        if (rotate) {
            RotatePlane180(this, KSurface);
        }
    }
    Composer->AddPrintAttributes(sideText, type, nullptr, preheat, false, obscure);  // i
    AddGraphic();
    const bool debug = DebugLevel() == 16;
    // A colour side sends the page surface itself. The other sides first make a plane from it,
    // which belongs to this function and is deleted after sending.
    if (panels & kPanelYmc) {  // j
        WriteDriverLog("sending color image\n");
        ApplyColorAdjustments(this, PageSurface);
        if (rotate) {
            RotatePlane180(this, PageSurface);
        }
        if (debug) {
            DumpSurfaceBmp(PageSurface, front ? u"C:\\front.bmp" : u"C:\\back.bmp");
        }
        SendPanelImage(PageSurface, 0);
    } else {
        WriteDriverLog("sending mono image\n");
        // The plane stays null when the side has neither K nor grey dye, for example overlay
        // alone. The pass and its graphic are then in the card without image data.
        HSURF plane = nullptr;
        if (panels & kPanelK) {
            // 1 and 2 select a halftone, 3 keeps near-black pixels, 4 makes an 8-bit grey plane,
            // and other values use diffusion.
            switch (dm.MonoIPOptions) {
                case 1:
                case 2:
                    plane = MakeHalftonePlane(this, PageSurface, dm.MonoIPOptions);
                    break;
                case 3:
                    plane = MakeNearBlackPlane(this, PageSurface);
                    break;
                case 4:
                    plane = MakeGrayPlane(this, PageSurface);
                    break;
                default:
                    plane = MakeDiffusionPlane(this, PageSurface);
                    break;
            }
        } else if (panels & kPanelGreyDye) {
            plane = MakeGrayPlane(this, PageSurface);
        }
        if (plane) {
            if (rotate) {
                RotatePlane180(this, plane);
            }
            if (debug) {
                DumpSurfaceBmp(plane, front ? u"C:\\front.bmp" : u"C:\\back.bmp");
            }
            SendPanelImage(plane, dm.MonoColor);
            EngDeleteSurface(plane);
        }
    }
    // The slot moves on even when no plane was sent, because AddGraphic has already used its
    // number.
    ++NextImageSlot;
    // The extracted black is a second pass with its own graphic. If the colour image took slot 1,
    // this one takes slot 2.
    if (extract) {  // k
        WriteDriverLog("sending extracted K image\n");
        Composer->AddPrintAttributes(sideText, dm.MonoIPOptions == 4 ? u"graydye" : u"monok",
                                     kPanelOverprint ? u"yes" : nullptr, preheatK, false,
                                     destruction);
        AddGraphic();
        if (debug) {
            DumpSurfaceBmp(KSurface, front ? u"C:\\frontk.bmp" : u"C:\\backk.bmp");
        }
        SendPanelImage(KSurface, 0);
        ++NextImageSlot;
    }
    // l
    const WCHAR* uvType = (uv.Options & 0x02) ? u"grayuv" : u"monouv";
    const WCHAR* uvOverprint = uv.DoublePass == 1 ? u"yes" : nullptr;
    // UV comes before inhibit, and inhibit before helper: a side with more than one of these panel
    // bits gets just the first.
    if (panels & kPanelUv) {
        if (uv.Type != 0) {
            ScanUvTags(this, PageSurface);
            EraseConsumedText(this, PageSurface);
        }
        if (uv.Type == 1) {
            WriteDriverLog("UV!!!\n");
            Composer->AddPrintAttributes(sideText, uvType, uvOverprint, -51, false, false);
            // Type 2 with Extract 0 matches neither branch here, because SendUvPass sends it on a
            // page of its own.
            FileBasedUv(this, uv, front);
        } else if (uv.Type == 2 && uv.Extract == 1) {
            // A tag bitmap goes onto the page before the plane is made, so it is converted with
            // the rest of the page. Regions and texts are painted later, straight onto the
            // finished plane.
            if (UvFromFile) {
                PaintUvTagContent(this, PageSurface);
            }
            HSURF plane = UvPlane(uv);
            if (plane && !UvFromFile) {
                // WhitenUnderK may have taken the black out of the page, so the plane made from it
                // can lack that ink. It is merged in from KSurface here.
                if (extract) {
                    MergePlaneInk(this, plane, KSurface);
                }
                ApplyUvAreas(this, plane, front, uv);
                if (UvFromRegions || UvFromTexts) {
                    PaintUvTagContent(this, plane);
                }
            }
            if (plane && uv.SecurityIdEnabled) {
                DrawSecurityText(this, plane, front, uv);
            }
            Composer->AddPrintAttributes(sideText, uvType, uvOverprint, -51, false, false);
            AddGraphic();
            if (plane) {
                if (uv.Rotation) {
                    RotatePlane180(this, plane);
                }
                if (debug) {
                    DumpSurfaceBmp(plane, front ? u"C:\\frontuv.bmp" : u"C:\\backuv.bmp");
                }
                SendPanelImage(plane, 0);
                EngDeleteSurface(plane);
            }
            ++NextImageSlot;
        }
    } else if (panels & kPanelI) {
        // A file named by a tag goes before regions from tags, and both go before the inhibit
        // settings of the devmode. If none of the three applies, no inhibit pass is added.
        if (InhibitFromFile) {
            WriteDriverLog("Inhibit!!!\n");
            Composer->AddPrintAttributes(sideText, u"inhibit", nullptr, -51, false, false);
            FileBasedInhibit(this, inhibit, front);
        } else if (InhibitFromRegions) {
            WriteDriverLog("Region based Inhibit!!!\n");
            Composer->AddPrintAttributes(sideText, u"inhibit", nullptr, -51, false, false);
            RegionInhibit(this, front);
        } else if (inhibit.Type == 1 || inhibit.Type == 2 || inhibit.Type == 3) {
            WriteDriverLog("Inhibit!!!\n");
            Composer->AddPrintAttributes(sideText, u"inhibit", nullptr, -51, false, false);
            FileBasedInhibit(this, inhibit, front);
        }
    } else if (panels & kPanelHelper) {
        Composer->AddPrintAttributes(sideText, u"helper", nullptr, -51, true, false);
    }
}

// Bit 0x02 is tested first, so Options 0x06 gives a grey plane and not a halftone. It is the same
// bit that makes the callers write "grayuv", which keeps the type and the image format in step.
// The caller deletes the plane.
HSURF CDrvPDev::UvPlane(const UvSettings& uv) {
    if (uv.Options & 0x02) {
        return MakeGrayPlane(this, PageSurface);
    }
    if (uv.Options & 0x04) {
        return MakeHalftonePlane(this, PageSurface, 2);
    }
    return MakeDiffusionPlane(this, PageSurface);
}

// Sends a UV pass that has a page to itself, made from what was drawn on that page. SendSide
// handles the other kinds of UV.
void CDrvPDev::SendUvPass(int side) {
    const bool front = side == kSideUvFront;
    const WCHAR* sideText = front ? u"front" : u"back";
    const UvSettings& uv = front ? dm.UvFront : dm.UvBack;
    const WCHAR* uvType = (uv.Options & 0x02) ? u"grayuv" : u"monouv";
    const WCHAR* uvOverprint = uv.DoublePass == 1 ? u"yes" : nullptr;
    WriteDriverLog("UV!!!!!!!\n");
    // If UV goes before its side, no AddSide has been made for that side yet. A failed call is
    // answered by opening the side and adding the same pass once more.
    if (!Composer->AddPrintAttributes(sideText, uvType, uvOverprint, -51, false, false)) {
        AddSide(front);
        Composer->AddPrintAttributes(sideText, uvType, uvOverprint, -51, false, false);
    }
    AddGraphic();
    HSURF plane = UvPlane(uv);
    if (plane) {
        // The area settings apply to subtypes 1 and 2 and give way to a bitmap named by a tag.
        if ((uv.SubType == 1 || uv.SubType == 2) && !UvFromFile) {
            ApplyUvAreas(this, plane, front, uv);
        }
        if (UvFromFile || UvFromRegions || UvFromTexts) {
            PaintUvTagContent(this, plane);
        }
        if (uv.SecurityIdEnabled) {
            DrawSecurityText(this, plane, front, uv);
        }
        // Rotation comes last, so that the areas, tag content and security text turn together with
        // the image.
        if (uv.Rotation) {
            RotatePlane180(this, plane);
        }
        if (DebugLevel() == 16) {
            DumpSurfaceBmp(plane, front ? u"C:\\frontuv.bmp" : u"C:\\backuv.bmp");
        }
        SendPanelImage(plane, 0);
        EngDeleteSurface(plane);
    }
    ++NextImageSlot;
}

// Adds the current page to the card and writes the card out on its last page. With PagesPerCard 2,
// page 1 only fills the composer and page 2 calls WriteToSpooler, whose result is returned.
BOOL CDrvPDev::SendPage() {
    WriteDriverLog("DrvSendPage");
    if (DebugLevel() == 16) {
        WriteDiagnosticFile(u"C:\\DevMode.bin", nullptr, 0, &dm, sizeof dm);
    }
    BOOL result = TRUE;
    // A read-only job adds no images here and writes nothing; EndDoc writes its card.
    const bool readOnly = (dm.JobBits & kJobMagReadEnabled) || dm.NoPrintFlag != 0;
    if (!readOnly && Composer) {
        const int side = PageInCard >= 1 && PageInCard <= int(SideList.size())
                             ? SideList[std::size_t(PageInCard - 1)]
                             : kSideFront;
        const char* x = dm.MagData.MagStripeExtraction;
        WriteDriverLog("Stripe Extraction:%c %c %c %c %c\n", x[0], x[1], x[2], x[3], x[4]);
        // With MagEncodeOnly set, UV pages are left out, while a normal side still goes through
        // SendSide for its encoder data.
        if (side == kSideFront || side == kSideBack) {
            SendSide(side);
        } else if ((side == kSideUvFront || side == kSideUvBack) && dm.MagData.MagEncodeOnly == 0) {
            SendUvPass(side);
        }
        if (PageInCard == PagesPerCard) {
            // Encoder data can come from text on any page of the card, so it is added again at the
            // end, under the side chosen by the job bit. This must happen before WriteToSpooler.
            if ((dm.FeatureBits & kFeatureMagEncodeEnabled) && TextSeen) {
                WriteDriverLog("MagEncode Enabled1\n");
                AddSide((dm.JobBits & kJobMagStripeLocation) != 0);
                SendCollectedEncoderData(this, PageSurface);
                ScanInhibitTags(this, PageSurface);
                WriteDriverLog("Valid magdata\n");
                EraseConsumedText(this, PageSurface);
                EraseConsumedText(this, SecondSurface);
            }
            WriteDriverLog("SendPage writing to spooler\n");
            result = WriteToSpooler();
        }
    }
    // Every page ends with its clean-up, also one of a read-only document.
    ClearTextInfo(this);
    // StartPage makes new black-panel surfaces for the next page that needs them.
    DeleteExtractionSurfaces();
    return result;
}

// Writes what SendPage has left over, then releases the composer. A printing document whose last
// card is complete has nothing to write here. With PagesPerCard 2 and three pages, the third
// leaves PageInCard at 1, so the half-filled second card is written now.
BOOL CDrvPDev::EndDoc(FLONG flags) {
    if (!Composer) {
        return FALSE;
    }
    ClearTextInfo(this);
    CopyBitsFile = false;
    WriteDriverLog("EndDoc\n");
    BOOL result = TRUE;
    const bool readOnly = (dm.JobBits & kJobMagReadEnabled) || dm.NoPrintFlag != 0;
    // The engine passes 1 for a cancelled document; the card in progress is then dropped
    // unwritten.
    if (flags == 1) {
        WriteDriverLog("EndDoc - aborted\n");
    } else if (PageInCard < PagesPerCard) {
        // This repeats the last-page step of SendPage, since the last page of this card never
        // came.
        if (!readOnly && (dm.FeatureBits & kFeatureMagEncodeEnabled) && TextSeen) {
            WriteDriverLog("MagEncode Enabled1\n");
            AddSide((dm.JobBits & kJobMagStripeLocation) != 0);
            SendCollectedEncoderData(this, PageSurface);
            ScanInhibitTags(this, PageSurface);
            WriteDriverLog("Valid magdata\n");
            EraseConsumedText(this, PageSurface);
            EraseConsumedText(this, SecondSurface);
        }
        WriteDriverLog("EndDoc - writing to spooler\n");
        result = WriteToSpooler();
    } else if (readOnly) {
        result = WriteToSpooler();
    }
    // The composer goes first, so that whatever it holds is released before COM is shut down.
    Composer.reset();
    if (ComInitialized) {
        CoUninitialize();
        ComInitialized = false;
    }
    return result;
}

// Turns black in KSurface back to white where the page pixel is too bright. One channel over its
// limit is enough: with limits of 20 each, (20, 20, 20) stays black and (10, 10, 30) is cleared.
// It returns false if a surface can't be locked.
bool CDrvPDev::MaskKPlaneByIntensity(bool front) {
    const KPanelSettings& k = front ? dm.KPanelFront : dm.KPanelBack;
    SURFOBJ* page = PageSurface ? EngLockSurface(PageSurface) : nullptr;
    SURFOBJ* ks = KSurface ? EngLockSurface(KSurface) : nullptr;
    const bool ok = page && ks;
    if (ok) {
        const bool grey = ks->iBitmapFormat == BMF_8BPP;
        for (LONG y = 0; y < Height; ++y) {
            const BYTE* p = static_cast<const BYTE*>(page->pvScan0) + y * page->lDelta;
            BYTE* kr = static_cast<BYTE*>(ks->pvScan0) + y * ks->lDelta;
            for (LONG x = 0; x < Width; ++x, p += 3) {
                // The leftmost pixel is the highest bit. Pixel 10 is in byte 1 under the mask 0x80
                // >> 2 = 0x20.
                const bool black = grey ? kr[x] == 0 : (kr[x / 8] & (0x80 >> (x % 8))) != 0;
                if (black &&
                    (p[0] > k.Intensity[0] || p[1] > k.Intensity[1] || p[2] > k.Intensity[2])) {
                    if (grey) {
                        kr[x] = 255;
                    } else {
                        kr[x / 8] = BYTE(kr[x / 8] & ~(0x80 >> (x % 8)));
                    }
                }
            }
        }
    }
    // Each surface is unlocked on its own, because one lock can succeed while the other fails.
    if (page) {
        EngUnlockSurface(page);
    }
    if (ks) {
        EngUnlockSurface(ks);
    }
    return ok;
}

// Adds the black of SecondSurface to KSurface and removes none. The buffers are walked as plain
// bytes, so they must have the same size; otherwise nothing is merged.
void CDrvPDev::MergeKPlanes() {
    SURFOBJ* src = SecondSurface ? EngLockSurface(SecondSurface) : nullptr;
    SURFOBJ* dst = KSurface ? EngLockSurface(KSurface) : nullptr;
    if (src && dst && src->cjBits == dst->cjBits) {
        auto* s = static_cast<const BYTE*>(src->pvBits);
        auto* d = static_cast<BYTE*>(dst->pvBits);
        if (dst->iBitmapFormat == BMF_8BPP) {
            for (ULONG i = 0; i < dst->cjBits; ++i) {
                // In the grey format 0 is black, so just those pixels are carried over.
                if (s[i] == 0) {
                    d[i] = 0;
                }
            }
        } else {
            for (ULONG i = 0; i < dst->cjBits; ++i) {
                // Set bits are black, so OR joins the two: 0x81 and 0x18 give 0x99.
                d[i] |= s[i];
            }
        }
    }
    if (src) {
        EngUnlockSurface(src);
    }
    if (dst) {
        EngUnlockSurface(dst);
    }
}

}  // namespace corvix::render
