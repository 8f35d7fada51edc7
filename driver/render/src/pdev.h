// The device of one printer DC: the job DEVMODE, the raster and surfaces, the document and card
// state and the card's job composer.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/wintypes.h"
#include "gdi/winddi.h"
#include "printer/devmode.h"
#include "qvj/jobxml.h"
#include "render/colormath.h"

namespace Corvix {
struct _QVConfiguration;
}

namespace corvix::render {

// One text run of a page as the text hook saw it.
struct TextInfo {
    std::u16string Text;  // at most 4095 units
    RECTL Bounds{};       // page pixels, right and bottom exclusive
    int Line = 0;         // from 1
    bool Consumed = false;
    bool Drawn = false;
};

// An inhibit or UV area named by a tag.
struct TagRegion {
    LONG left, top, right, bottom;
    bool Rounded;
};

struct UvTextEntry {
    std::u16string Text;  // from the tag on
    RECTL Box;            // the whole line's
};

// Side codes of a card's pages.
inline constexpr int kSideFront = 0, kSideBack = 1, kSideUvFront = 4, kSideUvBack = 5;

// Media type codes of dmMediaType.
inline constexpr int kMediaYmc = 256, kMediaYmcko = 258, kMediaK = 265, kMediaMonoBlack = 268,
                     kMediaMonoGray = 275, kMediaMonoOther = 276;
inline constexpr std::uint32_t kPanelGreyDye = 0x10, kPanelHelper = 0x80;

class CDrvPDev {
public:
    CDrvPDev();
    ~CDrvPDev();
    CDrvPDev(const CDrvPDev&) = delete;
    CDrvPDev& operator=(const CDrvPDev&) = delete;

    // The enable step; false with the last error set.
    bool Enable(DEVMODEW* dm, ULONG patternCount, HSURF* patterns, ULONG gdiInfoSize,
                ULONG* gdiInfo, ULONG devInfoSize, DEVINFO* devInfo, HDEV hdev,
                const WCHAR* deviceName, HANDLE driver);
    BOOL ResetFrom(CDrvPDev& old);
    HSURF EnableSurface();
    void DisableSurface();

    BOOL StartDoc(const WCHAR* docName, DWORD jobId);
    BOOL StartPage();
    BOOL SendPage();
    BOOL EndDoc(FLONG flags);

    // Configuration helpers used by the enable step.
    void SetRibbonType(int code);
    void AdjustDestination(const Corvix::_QVConfiguration& cfg);

    // Card stream.
    BOOL WriteToSpooler();
    BOOL StreamCardBlock();

    // Panels: the colour or plane image of the next slot.
    int SendPanelImage(HSURF plane, BYTE paletteColor);

    // Document flow internals.
    void BuildSideList();
    bool StartNewCard();
    bool MaskKPlaneByIntensity(bool front);
    void MergeKPlanes();
    void DeleteExtractionSurfaces();
    void DeletePageSurfaces();

    _tagCorvixDevMode dm{};  // the job DEVMODE

    HANDLE PrinterHandle = nullptr;
    HDEV EngineHandle = nullptr;
    std::u16string DeviceName;
    WCHAR PrinterName[260] = {};
    WCHAR PortName[260] = {};

    LONG Width = 648, Height = 1024;
    LONG Stride() const { return (Width * 3 + 3) & ~3; }

    HSURF PageSurface = nullptr;
    HSURF TextFreeSurface = nullptr;
    HSURF KSurface = nullptr;
    HSURF SecondSurface = nullptr;

    bool DocumentStarted = false;
    DWORD JobId = 0;
    std::vector<int> SideList;
    int PagesPerCard = 1;
    int PageInCard = 0;
    int CurrentSide = 0;
    int NextImageSlot = 1;
    bool TextSeen = false;
    bool CopyBitsFile = false;  // DebugLevel 16: the source bits of each copy are kept
    std::unique_ptr<CQVJXML> Composer;
    GUID CardGuid{};
    bool ComInitialized = false;

    WCHAR Track1Text[211] = {}, Track2Text[211] = {}, Track3Text[211] = {};
    WCHAR CustomLogText[100] = {};
    int LineCounter = 0;
    LONG LastTop = 0;
    // The page's text runs and what the tags of a side named.
    std::vector<std::unique_ptr<TextInfo>> TextList;
    std::vector<TagRegion> InhibitRegions, UvRegions;
    std::vector<UvTextEntry> UvTexts;
    std::u16string InhibitFileName, UvFileName;
    bool InhibitFromFile = false, InhibitFromRegions = false, UvFromFile = false,
         UvFromRegions = false, UvFromTexts = false;

    std::u16string UvBitmapFront, UvBitmapBack, InhibitBitmapFront, InhibitBitmapBack;

    BYTE DataEncryptionKey[128] = {};
    DWORD DataEncryptionKeyLength = 0;

    bool KExtractFront = false, KExtractBack = false, KeepTextFreeCopy = false,
         GrayRibbonMode = false;
    std::unique_ptr<ColorAdjustment> Colors;

private:
    void SendSide(int side);
    void SendUvPass(int side);
    HSURF UvPlane(const UvSettings& uv);
    void AddSide(bool front);
    void AddGraphic();
    void ClearTracks();
};

// Whether the current page's side extracts a black panel, and its K settings.
bool SideExtractsBlack(const CDrvPDev& p);
const KPanelSettings& SideKPanel(const CDrvPDev& p);
std::uint32_t SidePanels(const CDrvPDev& p);

CDrvPDev* PDevOf(SURFOBJ* so);

// Module-wide values, set at the first entry.
DWORD DebugLevel();
void InitModule();
// KWXDrv.log, at DebugLevel 1 only.
void WriteDriverLog(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void WriteDriverLogWide(const char16_t* text);
// The popup library loaded at the first entry, or null.
HMODULE NotifyLibrary();

}  // namespace corvix::render
