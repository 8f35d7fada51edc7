// The colour tables at the entries whose last bits depend on each step's precision.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "render/colormath.h"

namespace {

using corvix::render::ColorAdjustment;

struct TableCase {
    const char* name;
    int brightness, contrast, gamma;
    // Plain function pointer filled by a lambda without captures. It lets one test body read
    // whichever table the case names.
    const std::uint8_t* (*table)(const ColorAdjustment&);
    int index, expected;
};

// One test is made for each TableCase, so a wrong entry is reported under the case's own name.
class ColorTables : public ::testing::TestWithParam<TableCase> {};

TEST_P(ColorTables, EntryFollowsTheSteps) {
    const TableCase& c = GetParam();
    ColorAdjustment ca;
    // Brightness and contrast go in scaled, gamma as given: a case's 25 arrives as 127 for the
    // first two and stays 25 for gamma. The fields must be set before BuildColorTables, which
    // derives the tables from them.
    ca.BrightnessValue = corvix::render::ScaleAdjustment(c.brightness);
    ca.ContrastValue = corvix::render::ScaleAdjustment(c.contrast);
    ca.GammaValue = std::int8_t(c.gamma);
    corvix::render::BuildColorTables(ca);
    const std::uint8_t* table = c.table(ca);
    EXPECT_EQ(table[c.index], c.expected);
}

#define T(member) [](const ColorAdjustment& a) -> const std::uint8_t* { return a.member; }

// Each case moves one adjustment and leaves the other two at 0. Brightness 25 scales to 127, so
// entry 100 becomes 100 + 127 = 227 and entry 128 just reaches 255. Gamma 40 is out of range, and
// entry 64 stays 64.
INSTANTIATE_TEST_SUITE_P(
    Entries, ColorTables,
    ::testing::Values(TableCase{"brightness_127", 25, 0, 0, T(BrightnessTable), 100, 227},
                      TableCase{"brightness_full", 25, 0, 0, T(BrightnessTable), 128, 255},
                      TableCase{"contrast_up_100", 0, 25, 0, T(ContrastTable), 100, 0},
                      TableCase{"contrast_up_150", 0, 25, 0, T(ContrastTable), 150, 243},
                      TableCase{"contrast_up_192", 0, 25, 0, T(ContrastTable), 192, 255},
                      TableCase{"contrast_down_0", 0, -25, 0, T(ContrastTable), 0, 118},
                      TableCase{"contrast_down_128", 0, -25, 0, T(ContrastTable), 128, 127},
                      TableCase{"contrast_down_255", 0, -25, 0, T(ContrastTable), 255, 136},
                      TableCase{"gamma_25_1", 0, 0, 25, T(GammaTable), 1, 146},
                      TableCase{"gamma_25_64", 0, 0, 25, T(GammaTable), 64, 222},
                      TableCase{"gamma_m25_128", 0, 0, -25, T(GammaTable), 128, 0},
                      TableCase{"gamma_m25_254", 0, 0, -25, T(GammaTable), 254, 245},
                      TableCase{"gamma_10_64", 0, 0, 10, T(GammaTable), 64, 188},
                      TableCase{"gamma_out_of_range", 0, 0, 40, T(GammaTable), 64, 64}),
    [](const auto& info) { return std::string(info.param.name); });

#undef T

// With 25 mapped to 127, a setting of 3 comes to 15.24 and gives 15. The negative cases fix the
// direction of the cut: -15.24 must give -15, where rounding down would give -16.
TEST(ColorScale, TruncatesTowardZero) {
    EXPECT_EQ(corvix::render::ScaleAdjustment(25), 127);
    EXPECT_EQ(corvix::render::ScaleAdjustment(-25), -127);
    EXPECT_EQ(corvix::render::ScaleAdjustment(3), 15);
    EXPECT_EQ(corvix::render::ScaleAdjustment(-3), -15);
}

// Pixels of three bytes, one row.
std::vector<std::uint8_t> Transfer(int saturation, std::vector<std::uint8_t> px) {
    ColorAdjustment ca;
    ca.Width = int(px.size() / 3);
    ca.Height = 1;
    // The row has no padding, so the stride is the byte count itself: two pixels give a width of 2
    // and a stride of 6.
    ca.Stride = int(px.size());
    ca.SaturationValue = corvix::render::ScaleAdjustment(saturation);
    corvix::render::ApplyHueSaturation(ca, px.data());
    return px;
}

TEST(HueSaturation, GreyStaysAndNoSaturationGivesGrey) {
    EXPECT_EQ(Transfer(5, {90, 90, 90, 200, 200, 200}),
              (std::vector<std::uint8_t>{90, 90, 90, 200, 200, 200}));
    // All saturation taken away: the pixel's lightness in all three bytes.
    const auto grey = Transfer(-5, {200, 40, 40});
    EXPECT_EQ(grey[0], grey[1]);
    EXPECT_EQ(grey[1], grey[2]);
    // Lightness is the mean of the largest and smallest byte: (200 + 40) / 2 = 120.
    EXPECT_EQ(grey[0], 120);
    // Saturation doubled: a pale colour moves away from grey, its lightness kept.
    const auto vivid = Transfer(5, {160, 120, 120});
    // The input's gap is 160 - 120 = 40, so more than 40 means stronger colour. The lightness (160
    // + 120) / 2 = 140 may move by one for rounding.
    EXPECT_GT(vivid[0] - vivid[1], 40);
    EXPECT_NEAR(
        (std::max({vivid[0], vivid[1], vivid[2]}) + std::min({vivid[0], vivid[1], vivid[2]})) / 2,
        140, 1);
}

}  // namespace
