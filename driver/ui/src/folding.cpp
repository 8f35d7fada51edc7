/*
 * Turns what a printer reports, its capabilities and its installed supplies, into settings of the
 * driver's device mode. Both Apply functions edit the caller's structure in place. The ribbon kind
 * picks a media type through one table, and the media type picks the colour panels of each side
 * through another. Panels are reset just when the ribbon changes the media type, so panel choices
 * survive a repeated read of the same ribbon.
 */
#include "driverui/folding.h"

#include <array>

namespace corvix::driverui {
namespace {

using corvix::printer::kFeatureMagEncodeEnabled;
using corvix::printer::kJobErrorControlMask;
using corvix::printer::kJobErrorControlShift;
using corvix::printer::kJobMagStripeLocation;

// By ribbon kind (RIBBON_NAME order).
constexpr std::array<DWORD, 23> kRibbonMediaTypes = {
    256, 257, 259, 261, 264, 262, 263, 261, 268, 258, 258, 258,
    258, 258, 260, 266, 267, 269, 270, 272, 273, 274, 276,
};

// Panels of the first and the other side, for jobs that print both sides and for the rest. Type
// 257 gives 2 and 1 for both sides, otherwise 3 and 0, as the first side then takes K too.
struct PanelRow {
    DWORD mediaType;
    std::uint32_t bothFirst, bothOther, oneFirst, oneOther;
};
// Panel bits: 1 K, 2 YMC, 4 UV, 8 overlay, 0x40 inhibit, 0x80 the heat-seal panel.
constexpr PanelRow kPanelRows[] = {
    {256, 2, 2, 2, 0},       {257, 2, 1, 3, 0}, {258, 11, 11, 11, 0},    {259, 3, 1, 3, 0},
    {260, 11, 1, 3, 0},      {261, 6, 1, 7, 0}, {262, 2, 0x41, 0x43, 0}, {263, 3, 0x41, 0x43, 0},
    {264, 0x82, 1, 0x83, 0}, {265, 1, 0, 1, 0},
};

constexpr BYTE kPrintBothSides = 3, kPrintFront = 1;

void SetErrorControl(_tagCorvixDevMode& dm, int value) {
    dm.JobBits = static_cast<BYTE>((dm.JobBits & ~kJobErrorControlMask) |
                                   ((value << kJobErrorControlShift) & kJobErrorControlMask));
}

// Swaps an out-of-range value for the fallback, not for the nearest limit: 70 with a fallback of 0
// gives 0, while -50 and 50 pass.
std::int32_t Clamped(std::int32_t value, std::int32_t outside) {
    return value < -50 || value > 50 ? outside : value;
}

}  // namespace

// IsRibbonKindValid has to keep kind within 0 to 22, the indexes of the table. Kind 8 gives 268.
DWORD MediaTypeOfRibbon(std::int32_t kind) {
    return IsRibbonKindValid(kind) ? kRibbonMediaTypes[static_cast<std::size_t>(kind)] : 259;
}

// Types 266 and 267 match neither a row nor the range below, so both values stay as the caller
// passed them.
void SetPanelDefaults(std::uint32_t& first, std::uint32_t& other, BYTE printSide, DWORD mediaType) {
    const bool both = printSide == kPrintBothSides;
    for (const PanelRow& row : kPanelRows) {
        if (row.mediaType == mediaType) {
            first = both ? row.bothFirst : row.oneFirst;
            other = both ? row.bothOther : row.oneOther;
            return;
        }
    }
    // The single-colour ribbons print K on each side; a front-only job keeps the other side.
    if (mediaType >= 268 && mediaType <= 276) {
        first = 1;
        if (both || printSide != kPrintFront)
            other = 1;
    }
}

int ApplyCapabilitiesToDevMode(const Corvix::_Capabilities& caps, _tagCorvixDevMode& dm) {
    const std::int32_t resolution = caps.print_resolution;
    if (resolution >= 300) {
        dm.dmPublic.dmPrintQuality = static_cast<short>(resolution);
        dm.dmPublic.dmYResolution = static_cast<short>(resolution);
        dm.dmPublic.dmFields |= DM_PRINTQUALITY | DM_YRESOLUTION;
    }
    if (caps.laminator == 0)
        dm.LaminationSide = 0;
    if (caps.print_type == 1) {
        dm.PrintSide = kPrintFront;
        dm.PrintFrontOnBackSide = 0;
    }
    dm.dmPublic.dmFields &= ~DM_DUPLEX;
    dm.dmPublic.dmDuplex = 1;
    // An encoder that is present doesn't turn encoding on, whereas the stripe bit below is written
    // either way.
    if (caps.mag_encoder == 0)
        dm.FeatureBits &= static_cast<BYTE>(~kFeatureMagEncodeEnabled);
    if (caps.mag_stripe != 0)
        dm.JobBits |= kJobMagStripeLocation;
    else
        dm.JobBits &= static_cast<BYTE>(~kJobMagStripeLocation);
    dm.PrinterType = static_cast<BYTE>(caps.print_system & 0xFF);
    return 1;
}

int ApplyConfigurationToDevMode(const Corvix::_QVConfiguration& config, _tagCorvixDevMode& dm) {
    const std::int32_t kind = config.ribbon.ribbon_kind;
    bool changed = false;
    if (!IsRibbonKindValid(kind)) {
        // The changed flag stays false here, so an invalid kind leaves the panels alone.
        dm.dmPublic.dmMediaType = 259;
    } else if (const DWORD mapped = MediaTypeOfRibbon(kind); mapped != dm.dmPublic.dmMediaType) {
        dm.dmPublic.dmMediaType = mapped;
        changed = true;
    }

    const std::int32_t errorControl = config.error_control;
    const bool laminates = config.lamination.top_laminate.present != 0 ||
                           config.lamination.bottom_laminate.present != 0;
    // DestinationOfLaminates hands out 4 to 6, so a destination above 3 falls back to 0 when no
    // laminate is present.
    if (errorControl == -1 || !laminates) {
        SetErrorControl(dm, 1);
        if (dm.Destination > 3)
            dm.Destination = 0;
    } else {
        SetErrorControl(dm, errorControl & 3);
    }

    const DWORD mediaType = dm.dmPublic.dmMediaType;
    if (changed && mediaType >= 256 && mediaType <= 276) {
        std::uint32_t front = dm.FrontColor, back = dm.BackColor;
        // When the front prints on the back side, the back gets the first-side panels. The locals
        // start from the present colours, so a side that SetPanelDefaults skips is written back
        // unchanged.
        if (dm.PrintFrontOnBackSide != 0)
            SetPanelDefaults(back, front, dm.PrintSide, mediaType);
        else
            SetPanelDefaults(front, back, dm.PrintSide, mediaType);
        dm.FrontColor = front;
        dm.BackColor = back;
    }

    // The configuration's codes are kept as they are (0 none, 1 MIFARE, 2 FeliCa).
    const std::int32_t contactless = config.internal_encoder.contactless_encoder;
    dm.ContactlessEncoder = static_cast<BYTE>(contactless & 0xFF);

    dm.PreheatColor = Clamped(dm.PreheatColor, -50);
    dm.PreheatKFront = Clamped(dm.PreheatKFront, 0);
    dm.PreheatKBack = Clamped(dm.PreheatKBack, 0);
    return 1;
}

// With neither laminate, destination is left untouched and the result is false.
bool DestinationOfLaminates(const Corvix::_QVConfiguration& config, BYTE& destination) {
    const std::int32_t top = config.lamination.top_laminate.laminate_installed.initial_size;
    const std::int32_t bottom = config.lamination.bottom_laminate.laminate_installed.initial_size;
    if (top > 0) {
        destination = bottom > 0 ? 6 : 4;
        return true;
    }
    if (bottom > 0) {
        destination = 5;
        return true;
    }
    return false;
}

}  // namespace corvix::driverui
