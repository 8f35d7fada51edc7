// The driver's DEVMODE: the spooler's 220-byte public record followed by the private settings
// of one job or queue. Stored by the spooler and shared by every deliverable of the driver
// family, so the layout is fixed to the byte: packed, little-endian, 8387 bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/wintypes.h"
#include "spooler/winspool.h"

#pragma pack(push, 1)

struct TrackSettings {
    std::int32_t TrackNum;
    BYTE TrackDataFormat;  // 0 ascii, 1 hex
    BYTE CharSize;         // bits per character: 5 or 7
    BYTE SentinelStart;
    std::int16_t SentinelStartOffset;
    BYTE SentinelEnd;
    BYTE Reserved;
    std::int32_t TrackDensity;
    std::int32_t Parity;  // 0 odd, 1 even
};
static_assert(sizeof(TrackSettings) == 19);
static_assert(offsetof(TrackSettings, TrackDataFormat) == 4 &&
              offsetof(TrackSettings, CharSize) == 5 &&
              offsetof(TrackSettings, SentinelStart) == 6 &&
              offsetof(TrackSettings, SentinelStartOffset) == 7 &&
              offsetof(TrackSettings, SentinelEnd) == 9 &&
              offsetof(TrackSettings, Reserved) == 10 &&
              offsetof(TrackSettings, TrackDensity) == 11 && offsetof(TrackSettings, Parity) == 15);

struct _MagData {
    BYTE MagEncodeCoercivity;  // 0 none, 1 low, 2 high
    BYTE MagEncodeType;        // 1 iso, 2 aamva, 3 custom, 4 binary, 5 jis-ii
    TrackSettings Tracks[3];
    std::int32_t MagEncodeOnly;
    char MagStripeExtraction[5];
    BYTE EINReadBack;
};
static_assert(sizeof(_MagData) == 69);
static_assert(offsetof(_MagData, MagEncodeType) == 1 && offsetof(_MagData, Tracks) == 2 &&
              offsetof(_MagData, MagEncodeOnly) == 59 &&
              offsetof(_MagData, MagStripeExtraction) == 63 &&
              offsetof(_MagData, EINReadBack) == 68);

struct KPanelSettings {
    BYTE DisableExtraction;
    std::int32_t MonoExtraction;
    BYTE ExtractionBits;  // bit 0 Overprint, bit 1 Destruction
    std::int32_t ColorExtraction;
    BYTE Intensity[3];
    BYTE IntensityReserved;
    BYTE Mode;
    BYTE Orientation;
    BYTE AreaBlock[1604];
    BYTE Unit;
};
static_assert(sizeof(KPanelSettings) == 1621);
static_assert(offsetof(KPanelSettings, MonoExtraction) == 1 &&
              offsetof(KPanelSettings, ExtractionBits) == 5 &&
              offsetof(KPanelSettings, ColorExtraction) == 6 &&
              offsetof(KPanelSettings, Intensity) == 10 &&
              offsetof(KPanelSettings, IntensityReserved) == 13 &&
              offsetof(KPanelSettings, Mode) == 14 && offsetof(KPanelSettings, Orientation) == 15 &&
              offsetof(KPanelSettings, AreaBlock) == 16 && offsetof(KPanelSettings, Unit) == 1620);

struct OverlaySettings {
    BYTE Type;
    std::int32_t Left, Top, Right, Bottom;
    std::int32_t Rotation;
    std::int32_t GrayScale;
};
static_assert(sizeof(OverlaySettings) == 25);
static_assert(offsetof(OverlaySettings, Left) == 1 && offsetof(OverlaySettings, Bottom) == 13 &&
              offsetof(OverlaySettings, Rotation) == 17 &&
              offsetof(OverlaySettings, GrayScale) == 21);

struct SecurityIdAutoPrint {
    std::int32_t location;
    std::int32_t texttype;
    std::int32_t invert;
};
static_assert(sizeof(SecurityIdAutoPrint) == 12);

struct UvSettings {
    BYTE Type;
    BYTE AreaBlock[1604];
    std::int32_t Rotation;
    std::int16_t Orientation;
    BYTE Reserved1[2];
    BYTE Options;
    BYTE Reserved2[3];
    BYTE DoublePass;
    BYTE Extract;
    BYTE Unit;
    BYTE Density;
    std::int32_t SecurityIdEnabled;
    BYTE SubType;
    SecurityIdAutoPrint SecurityIDAutoPrint;
};
static_assert(sizeof(UvSettings) == 1638);
static_assert(offsetof(UvSettings, AreaBlock) == 1 && offsetof(UvSettings, Rotation) == 1605 &&
              offsetof(UvSettings, Orientation) == 1609 && offsetof(UvSettings, Options) == 1613 &&
              offsetof(UvSettings, DoublePass) == 1617 && offsetof(UvSettings, Extract) == 1618 &&
              offsetof(UvSettings, Unit) == 1619 && offsetof(UvSettings, Density) == 1620 &&
              offsetof(UvSettings, SecurityIdEnabled) == 1621 &&
              offsetof(UvSettings, SubType) == 1625 &&
              offsetof(UvSettings, SecurityIDAutoPrint) == 1626);

struct InhibitSettings {
    BYTE Type;
    BYTE Reserved[105];
};
static_assert(sizeof(InhibitSettings) == 106);

// Halftone records of the colour-adjustment dialog: carried as bytes, never dereferenced (the
// addresses they hold mean nothing outside the process that wrote them).
struct DevHtAdjDataBytes {
    BYTE bytes[32];
};
struct DevHtInfoBytes {
    BYTE bytes[132];
};

struct _tagCorvixDevMode {
    DEVMODEW dmPublic;
    BYTE PrintSide;  // 0 none, 1 front, 2 back, 3 both
    BYTE SmartSide;
    BYTE CardType;
    BYTE FeatureBits;       // kFeature* below
    BYTE JobBits;           // kJob* below
    BYTE RotationBits;      // kFrontRotation, kBackRotation
    std::uint32_t LogBits;  // kLog* below
    BYTE LaminationSide;
    BYTE LaminationType;
    BYTE PrinterType;
    std::int8_t Brightness, Contrast, Saturation, Gamma, Red, Green, Blue;
    BYTE Destination;
    BYTE KIntensity;
    BYTE MagentaDensity;
    BYTE CyanDensity;
    BYTE SharpeningFilter;
    BYTE MonoIPOptions;
    std::int32_t Thickness;
    std::uint32_t FrontColor;  // kPanel* below
    std::uint32_t BackColor;
    BYTE MonoColor;
    BYTE ContactlessEncoder;
    _MagData MagData;
    KPanelSettings KPanelFront;
    KPanelSettings KPanelBack;
    OverlaySettings OverlayFront;
    UvSettings UvFront;
    InhibitSettings InhibitFront;
    OverlaySettings OverlayBack;
    UvSettings UvBack;
    InhibitSettings InhibitBack;
    std::int32_t PreheatKFront;
    std::int32_t PreheatKBack;
    std::int32_t PreheatColor;
    WCHAR Seperator[2];
    WCHAR LogFormat[128];
    WCHAR LogFileName[260];
    BYTE JobEncryptionMode;
    BYTE ReservedBlock[64];
    WCHAR ReservedText[48];
    std::int32_t ReservedValue;
    BYTE Reserved[8];
    BYTE NoPrintFlag;
    std::int32_t PrintFrontOnBackSide;
    DevHtAdjDataBytes DevHtAdjData;
    DevHtInfoBytes DevHtInfoAdjusted;
    DevHtInfoBytes DevHtInfoDefault;
    std::int32_t CustomTrackLayout;
    std::int32_t OverrideStretchMode;
    std::int32_t StretchMode;
};

#pragma pack(pop)

using CorvixDevMode = _tagCorvixDevMode;

static_assert(sizeof(_tagCorvixDevMode) == 8387);
static_assert(offsetof(_tagCorvixDevMode, PrintSide) == 220);
static_assert(offsetof(_tagCorvixDevMode, SmartSide) == 221);
static_assert(offsetof(_tagCorvixDevMode, CardType) == 222);
static_assert(offsetof(_tagCorvixDevMode, FeatureBits) == 223);
static_assert(offsetof(_tagCorvixDevMode, JobBits) == 224);
static_assert(offsetof(_tagCorvixDevMode, RotationBits) == 225);
static_assert(offsetof(_tagCorvixDevMode, LogBits) == 226);
static_assert(offsetof(_tagCorvixDevMode, LaminationSide) == 230);
static_assert(offsetof(_tagCorvixDevMode, LaminationType) == 231);
static_assert(offsetof(_tagCorvixDevMode, PrinterType) == 232);
static_assert(offsetof(_tagCorvixDevMode, Brightness) == 233);
static_assert(offsetof(_tagCorvixDevMode, Blue) == 239);
static_assert(offsetof(_tagCorvixDevMode, Destination) == 240);
static_assert(offsetof(_tagCorvixDevMode, KIntensity) == 241);
static_assert(offsetof(_tagCorvixDevMode, MagentaDensity) == 242);
static_assert(offsetof(_tagCorvixDevMode, CyanDensity) == 243);
static_assert(offsetof(_tagCorvixDevMode, SharpeningFilter) == 244);
static_assert(offsetof(_tagCorvixDevMode, MonoIPOptions) == 245);
static_assert(offsetof(_tagCorvixDevMode, Thickness) == 246);
static_assert(offsetof(_tagCorvixDevMode, FrontColor) == 250);
static_assert(offsetof(_tagCorvixDevMode, BackColor) == 254);
static_assert(offsetof(_tagCorvixDevMode, MonoColor) == 258);
static_assert(offsetof(_tagCorvixDevMode, ContactlessEncoder) == 259);
static_assert(offsetof(_tagCorvixDevMode, MagData) == 260);
static_assert(offsetof(_tagCorvixDevMode, MagData.Tracks[1]) == 281);
static_assert(offsetof(_tagCorvixDevMode, MagData.Tracks[2]) == 300);
static_assert(offsetof(_tagCorvixDevMode, MagData.MagEncodeOnly) == 319);
static_assert(offsetof(_tagCorvixDevMode, KPanelFront) == 329);
static_assert(offsetof(_tagCorvixDevMode, KPanelBack) == 1950);
static_assert(offsetof(_tagCorvixDevMode, OverlayFront) == 3571);
static_assert(offsetof(_tagCorvixDevMode, UvFront) == 3596);
static_assert(offsetof(_tagCorvixDevMode, InhibitFront) == 5234);
static_assert(offsetof(_tagCorvixDevMode, OverlayBack) == 5340);
static_assert(offsetof(_tagCorvixDevMode, UvBack) == 5365);
static_assert(offsetof(_tagCorvixDevMode, InhibitBack) == 7003);
static_assert(offsetof(_tagCorvixDevMode, PreheatKFront) == 7109);
static_assert(offsetof(_tagCorvixDevMode, PreheatKBack) == 7113);
static_assert(offsetof(_tagCorvixDevMode, PreheatColor) == 7117);
static_assert(offsetof(_tagCorvixDevMode, Seperator) == 7121);
static_assert(offsetof(_tagCorvixDevMode, LogFormat) == 7125);
static_assert(offsetof(_tagCorvixDevMode, LogFileName) == 7381);
static_assert(offsetof(_tagCorvixDevMode, JobEncryptionMode) == 7901);
static_assert(offsetof(_tagCorvixDevMode, ReservedBlock) == 7902);
static_assert(offsetof(_tagCorvixDevMode, ReservedText) == 7966);
static_assert(offsetof(_tagCorvixDevMode, ReservedValue) == 8062);
static_assert(offsetof(_tagCorvixDevMode, Reserved) == 8066);
static_assert(offsetof(_tagCorvixDevMode, NoPrintFlag) == 8074);
static_assert(offsetof(_tagCorvixDevMode, PrintFrontOnBackSide) == 8075);
static_assert(offsetof(_tagCorvixDevMode, DevHtAdjData) == 8079);
static_assert(offsetof(_tagCorvixDevMode, DevHtInfoAdjusted) == 8111);
static_assert(offsetof(_tagCorvixDevMode, DevHtInfoDefault) == 8243);
static_assert(offsetof(_tagCorvixDevMode, CustomTrackLayout) == 8375);
static_assert(offsetof(_tagCorvixDevMode, OverrideStretchMode) == 8379);
static_assert(offsetof(_tagCorvixDevMode, StretchMode) == 8383);

namespace corvix::printer {

inline constexpr WORD kDevModeSpecVersion = 0x400;
inline constexpr WORD kDevModeDriverVersion = 0x200;
inline constexpr WORD kDevModePublicSize = 220;
inline constexpr WORD kDevModeDriverExtra = 8167;
inline constexpr DWORD kDevModeSize = sizeof(_tagCorvixDevMode);
static_assert(kDevModePublicSize + kDevModeDriverExtra == kDevModeSize);

// dmDefaultSource of the single-card feed slot.
inline constexpr short kSourceSingleCardFeed = 256;

// Feature byte (223).
inline constexpr BYTE kFeatureMagEncodeEnabled = 0x01;
inline constexpr BYTE kFeatureMagVerifyRequired = 0x02;
inline constexpr BYTE kFeatureEncryptionEnabled = 0x04;
inline constexpr BYTE kFeatureAuthenticationEnabled = 0x08;
inline constexpr BYTE kFeatureDiffusion = 0x10;
inline constexpr BYTE kFeaturePureBlackWhite = 0x20;
inline constexpr BYTE kFeatureEraseCardImmediately = 0x40;
inline constexpr BYTE kFeatureSmartCardEncodeEnabled = 0x80;
// Job byte (224).
inline constexpr BYTE kJobMagReadEnabled = 0x01;
inline constexpr BYTE kJobPrintEnabled = 0x02;
inline constexpr int kJobErrorControlShift = 2;
inline constexpr BYTE kJobErrorControlMask = 0x0C;
inline constexpr int kJobEinRequiredShift = 4;
inline constexpr BYTE kJobEinRequiredMask = 0x30;
inline constexpr BYTE kJobMagStripeLocation = 0x40;
inline constexpr BYTE kJobDisableErrorPolling = 0x80;
// Rotation byte (225).
inline constexpr BYTE kFrontRotation = 0x01;
inline constexpr BYTE kBackRotation = 0x02;
// Log word (226).
inline constexpr std::uint32_t kLogEnabled = 0x01;
inline constexpr std::uint32_t kLogCreateEachDay = 0x02;
inline constexpr std::uint32_t kLogContact = 0x04;
// Panel bits of FrontColor and BackColor.
inline constexpr std::uint32_t kPanelK = 0x01;
inline constexpr std::uint32_t kPanelYmc = 0x02;
inline constexpr std::uint32_t kPanelUv = 0x04;
inline constexpr std::uint32_t kPanelO = 0x08;
inline constexpr std::uint32_t kPanelI = 0x40;
inline constexpr std::uint32_t kPanelBits = 0x7F;

inline int ErrorControlOf(const _tagCorvixDevMode& dm) {
    return (dm.JobBits & kJobErrorControlMask) >> kJobErrorControlShift;
}
inline int EinRequiredOf(const _tagCorvixDevMode& dm) {
    return (dm.JobBits & kJobEinRequiredMask) >> kJobEinRequiredShift;
}

// The helpers below open the queue through the spooler; a queue that cannot be opened or read
// gives FALSE and leaves the outputs unchanged.

// Whether an application's DEVMODE may be used with the queue; out-of-range values that have a
// safe replacement are corrected in place. `dm` must hold dmSize + dmDriverExtra bytes.
BOOL ValidateDevMode(const WCHAR* printerName, _tagCorvixDevMode* dm);
// Copies the acceptable settings of `source` onto `target` (the queue's own). Always TRUE.
BOOL MergeDevMode(_tagCorvixDevMode* target, const _tagCorvixDevMode* source);
// The queue's per-user (level 8) or printer (level 2) DEVMODE into an 8387-byte buffer.
BOOL GetUserDevMode(const WCHAR* printerName, _tagCorvixDevMode* out);
BOOL GetPrinterDevMode(const WCHAR* printerName, _tagCorvixDevMode* out);
BOOL GetPrinterNameAndRefresh(WCHAR* out, DWORD capacity, HANDLE printer);
// `out` holds 256 characters.
BOOL GetPrinterPortName(WCHAR* out, HANDLE printer);
// Brings the queue's stored DEVMODEs (levels 2, 8 and 9) to the current size.
BOOL RepairPrinterDevModes(HANDLE printer);

}  // namespace corvix::printer
