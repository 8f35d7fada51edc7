/*
 * Checks how a printer's configuration and capabilities are folded into its DEVMODE. The ribbon
 * and panel tables are tested alone through MediaTypeOfRibbon and SetPanelDefaults, then together
 * through ApplyConfigurationToDevMode, which adds the print side, front/back order, error control,
 * encoder and preheat. ApplyCapabilitiesToDevMode is tested for resolution, sides and magnetic
 * encoding. The fold functions change their DEVMODE in place, so tests start from zeroed records,
 * set the few fields that matter, and the loops that fold build a new record for every row.
 */
#include "driverui/folding.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace {

using corvix::driverui::ApplyCapabilitiesToDevMode;
using corvix::driverui::ApplyConfigurationToDevMode;
using corvix::driverui::DestinationOfLaminates;
using corvix::driverui::MediaTypeOfRibbon;
using corvix::driverui::SetPanelDefaults;
using corvix::printer::ErrorControlOf;
using corvix::printer::kFeatureMagEncodeEnabled;
using corvix::printer::kJobMagStripeLocation;

// The memset also clears padding, so a field that is non-zero later was written either by the test
// or by the fold.
std::unique_ptr<_tagCorvixDevMode> ZeroDevMode() {
    auto dm = std::make_unique<_tagCorvixDevMode>();
    std::memset(dm.get(), 0, sizeof(*dm));
    return dm;
}
std::unique_ptr<Corvix::_QVConfiguration> ZeroConfig() {
    auto c = std::make_unique<Corvix::_QVConfiguration>();
    std::memset(c.get(), 0, sizeof(*c));
    return c;
}

// The index into expected is the ribbon kind. Several kinds share a media type (3 and 7 both give
// 261, 9 to 13 all give 258), so a media type cannot be turned back into one kind.
TEST(FoldingTest, EveryRibbonKindAndOneBeyond) {
    const DWORD expected[] = {256, 257, 259, 261, 264, 262, 263, 261, 268, 258, 258, 258,
                              258, 258, 260, 266, 267, 269, 270, 272, 273, 274, 276};
    for (int kind = 0; kind < 23; ++kind)
        EXPECT_EQ(MediaTypeOfRibbon(kind), expected[kind]) << kind;
    // Kinds past either end of the table fall back to 259, the same value as kind 2.
    EXPECT_EQ(MediaTypeOfRibbon(23), 259u);
    EXPECT_EQ(MediaTypeOfRibbon(-1), 259u);

    // Kind 23: media type 259, counted as unchanged, so the panels stay.
    auto dm = ZeroDevMode();
    dm->dmPublic.dmMediaType = 257;
    // Marker values that do not occur among the panel defaults tested below, so a fold that reset
    // the panels would show at once.
    dm->FrontColor = 0x55;
    dm->BackColor = 0x66;
    auto config = ZeroConfig();
    config->ribbon.ribbon_kind = 23;
    ApplyConfigurationToDevMode(*config, *dm);
    EXPECT_EQ(dm->dmPublic.dmMediaType, 259u);
    // The unary plus passes a temporary value: EXPECT_EQ binds its arguments by reference, which a
    // bit-field or packed member may not allow.
    EXPECT_EQ(+dm->FrontColor, 0x55u);
    EXPECT_EQ(+dm->BackColor, 0x66u);
}

// One row of panel defaults: the two inputs, then the values wanted for the side that prints first
// and for the other side.
struct PanelCase {
    DWORD mediaType;
    BYTE printSide;
    std::uint32_t first, other;
};

TEST(FoldingTest, EveryPanelDefaultsRow) {
    // A row that expects kKeep says the function must leave that side alone, as for media types
    // 266 and 267. It has to differ from every default in the table, or a kept value and a written
    // one would look the same.
    constexpr std::uint32_t kKeep = 0x77;  // the value both sides start with
    // Media type and print side decide together. For 257, side 3 gives 2 and 1, while side 2 gives
    // 3 and 0. For 268, side 1 writes just the first value and side 2 writes both.
    const PanelCase cases[] = {
        {256, 3, 2, 2},         {256, 1, 2, 0},         {257, 3, 2, 1},     {257, 2, 3, 0},
        {258, 3, 11, 11},       {258, 1, 11, 0},        {259, 3, 3, 1},     {259, 1, 3, 0},
        {260, 3, 11, 1},        {260, 1, 3, 0},         {261, 3, 6, 1},     {261, 1, 7, 0},
        {262, 3, 2, 0x41},      {262, 1, 0x43, 0},      {263, 3, 3, 0x41},  {263, 1, 0x43, 0},
        {264, 3, 0x82, 1},      {264, 1, 0x83, 0},      {265, 3, 1, 0},     {265, 1, 1, 0},
        {266, 3, kKeep, kKeep}, {267, 1, kKeep, kKeep}, {268, 3, 1, 1},     {268, 2, 1, 1},
        {268, 1, 1, kKeep},     {276, 0, 1, 1},         {272, 1, 1, kKeep},
    };
    for (const PanelCase& c : cases) {
        std::uint32_t first = kKeep, other = kKeep;
        SetPanelDefaults(first, other, c.printSide, c.mediaType);
        EXPECT_EQ(first, c.first) << c.mediaType << " side " << int(c.printSide);
        EXPECT_EQ(other, c.other) << c.mediaType << " side " << int(c.printSide);
    }
}

// Media type 257 with print side 3 yields 2 for the first side and 1 for the other. Unswapped, the
// front gets 2 and the back 1; with PrintFrontOnBackSide set the back prints first, so the back
// gets 2 and the front 1.
TEST(FoldingTest, PanelsFollowTheSideThatPrintsFirst) {
    for (bool swapped : {false, true}) {
        auto dm = ZeroDevMode();
        dm->PrintSide = 3;
        dm->PrintFrontOnBackSide = swapped ? 1 : 0;
        auto config = ZeroConfig();
        config->ribbon.ribbon_kind = 1;  // ymck
        ApplyConfigurationToDevMode(*config, *dm);
        EXPECT_EQ(dm->dmPublic.dmMediaType, 257u);
        EXPECT_EQ(+dm->FrontColor, swapped ? 1u : 2u);
        EXPECT_EQ(+dm->BackColor, swapped ? 2u : 1u);
    }
}

// errorControl is the raw number reported, with -1 for a value that was not read; destination is
// what the DEVMODE holds before the fold.
struct ErrorCase {
    const char* name;
    std::int32_t errorControl;
    bool top, bottom;
    BYTE destination;
    int wantErrorControl;
    BYTE wantDestination;
};

TEST(FoldingTest, ErrorControlWithAndWithoutLaminates) {
    // A reported 1 or an unread value ends as error control 1 and destination 0, even with both
    // laminates present. With a laminate, 0 and 2 are carried over and the destination stays. A
    // reported 0 without laminates becomes 1, but destination 3 survives.
    const ErrorCase cases[] = {
        {"med, no laminates", 1, false, false, 5, 1, 0},
        {"not read", -1, true, true, 6, 1, 0},
        {"none, top laminate", 0, true, false, 5, 0, 5},
        {"other word, bottom laminate", 2, false, true, 3, 2, 3},
        {"no laminates, plain destination", 0, false, false, 3, 1, 3},
    };
    for (const ErrorCase& c : cases) {
        auto dm = ZeroDevMode();
        dm->Destination = c.destination;
        auto config = ZeroConfig();
        // The cast stores the raw number, -1 included, in the enum field.
        config->error_control = static_cast<Corvix::ErrorControl>(c.errorControl);
        config->lamination.top_laminate.present = c.top;
        config->lamination.bottom_laminate.present = c.bottom;
        ApplyConfigurationToDevMode(*config, *dm);
        EXPECT_EQ(ErrorControlOf(*dm), c.wantErrorControl) << c.name;
        EXPECT_EQ(dm->Destination, c.wantDestination) << c.name;
    }
}

TEST(FoldingTest, EncoderPreheatAndLaminateDestination) {
    auto dm = ZeroDevMode();
    // Preheat is accepted from -50 to 50. A value outside is replaced by a default, not clamped:
    // 51 for colour becomes -50, and -51 for the front black panel becomes 0, while 50 on the
    // limit is kept.
    dm->PreheatColor = 51;
    dm->PreheatKFront = -51;
    dm->PreheatKBack = 50;
    auto config = ZeroConfig();
    config->internal_encoder.contactless_encoder = 2;  // FeliCa: kept as its code
    ApplyConfigurationToDevMode(*config, *dm);
    EXPECT_EQ(dm->ContactlessEncoder, 2);
    EXPECT_EQ(+dm->PreheatColor, -50);
    EXPECT_EQ(+dm->PreheatKFront, 0);
    EXPECT_EQ(+dm->PreheatKBack, 50);

    // A non-zero initial size counts as an installed laminate: both give 6, top alone 4, bottom
    // alone 5. With neither, the function returns false and must leave the caller's 9 in place.
    struct {
        std::int32_t top, bottom;
        bool set;
        BYTE destination;
    } const rows[] = {{10, 10, true, 6}, {10, 0, true, 4}, {0, 10, true, 5}, {0, 0, false, 9}};
    for (const auto& r : rows) {
        config->lamination.top_laminate.laminate_installed.initial_size = r.top;
        config->lamination.bottom_laminate.laminate_installed.initial_size = r.bottom;
        BYTE destination = 9;
        EXPECT_EQ(DestinationOfLaminates(*config, destination), r.set);
        EXPECT_EQ(destination, r.destination);
    }
}

// Starts from a DEVMODE that asks for duplex, both sides, swapped order, lamination and magnetic
// encoding, so the expectations show real resets and not fields that were zero anyway.
TEST(FoldingTest, CapabilitiesResolutionSidesAndEncoders) {
    struct {
        std::int32_t resolution;
        bool applied;
    } const resolutions[] = {{200, false}, {300, true}, {600, true}};
    for (const auto& r : resolutions) {
        Corvix::_Capabilities caps;
        std::memset(&caps, 0, sizeof(caps));
        caps.print_resolution = r.resolution;
        caps.print_type = 1;
        caps.mag_stripe = -1;
        caps.print_system = 0x101;
        auto dm = ZeroDevMode();
        dm->dmPublic.dmPrintQuality = 150;
        dm->dmPublic.dmYResolution = 150;
        dm->dmPublic.dmFields = DM_DUPLEX;
        dm->dmPublic.dmDuplex = 2;
        dm->PrintSide = 3;
        dm->PrintFrontOnBackSide = 1;
        dm->LaminationSide = 2;
        dm->FeatureBits = kFeatureMagEncodeEnabled;
        EXPECT_EQ(ApplyCapabilitiesToDevMode(caps, *dm), 1);
        // 300 and 600 are taken over; 200 is not, so both resolution fields keep their 150.
        const short want = r.applied ? static_cast<short>(r.resolution) : 150;
        EXPECT_EQ(dm->dmPublic.dmPrintQuality, want);
        EXPECT_EQ(dm->dmPublic.dmYResolution, want);
        // The duplex flag is dropped in every row, and the two resolution flags appear only if a
        // resolution was applied.
        EXPECT_EQ(dm->dmPublic.dmFields,
                  r.applied ? DWORD(DM_PRINTQUALITY | DM_YRESOLUTION) : DWORD(0));
        EXPECT_EQ(dm->dmPublic.dmDuplex, 1);
        EXPECT_EQ(dm->PrintSide, 1);
        EXPECT_EQ(+dm->PrintFrontOnBackSide, 0);
        EXPECT_EQ(dm->LaminationSide, 0);
        EXPECT_EQ(dm->FeatureBits & kFeatureMagEncodeEnabled, 0);
        // The job bit for the stripe location gets set in the same call that clears the encoding
        // feature bit.
        EXPECT_NE(dm->JobBits & kJobMagStripeLocation, 0);
        EXPECT_EQ(dm->PrinterType, 1);
    }
}

}  // namespace
