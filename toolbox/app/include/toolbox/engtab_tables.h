// The engineering tabs' tables and conversions, without windows: the 22 adjustment boxes of
// the mechanical and power tab with their checks, the USB time-out range and the laminator
// sliders with their read-outs.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "base/wintypes.h"
#include "bridge/toolbridge.h"

namespace toolbox::engtab {

using Corvix::_MinMaxVal;

// The main window's range test: a 32-bit decimal integer (blanks around it and a leading sign
// allowed) inside [minimum, maximum].
bool ValidateValue(std::u16string_view text, int minimum, int maximum);

enum class BoxGroup { Power, Mechanical, TopLevel };
enum class KeyFilter { Digits, SignedDigits, None };

struct AdjustmentBox {
    const char* box;  // control name
    const char16_t* label;
    BoxGroup group;
    const char* field;  // the configuration's field name
    UINT message;       // its invalid-value text
    KeyFilter filter;
    bool marksChanged;  // typing in it sets the changed flag
    _MinMaxVal& (*value)(_QVConfiguration&);
};

inline constexpr int kAdjustmentBoxCount = 22;
// In the order of validation.
const std::array<AdjustmentBox, kAdjustmentBoxCount>& AdjustmentBoxes();

// Whether the filter lets the typed character through (backspace always does).
bool KeyAllowed(KeyFilter filter, char16_t c);

// The tool tip of a box: "Minimum <min> Maximum <max>".
std::u16string RangeTip(const _MinMaxVal& value);

// Checks the texts in table order and stores each valid one as its field's value. -1 when all
// passed; else the index of the first invalid box (those before it are stored).
int StoreAdjustments(_QVConfiguration* config,
                     const std::array<std::u16string, kAdjustmentBoxCount>& texts);

// The configuration sections the apply sends: error control and USB speed, imaging, ribbon
// sensor offset, mechanical adjustments and USB time-out.
inline constexpr std::int32_t kMechPowerMask = 0x1490;
inline constexpr std::int32_t kLaminationMask = 0x40000;
inline constexpr std::int32_t kMechanicalMask = 0x1000;

// The time-out boxes' range; a reported value outside it is shown clamped.
inline constexpr int kTimeoutMin = 0;
inline constexpr int kTimeoutMax = 15;
int ClampTimeout(int value);

// The laminator sliders, in the tab's order.
enum class Slider {
    Speed,
    RollerTop,
    RollerBottom,
    TrailingEdge,   // trackCoarseXOffset, stored as patch_length_adj
    Patch,          // trackPatchLength, stored as coarse_x_offset
    LeadingTop,     // stored negated
    LeadingBottom,  // stored negated
};
inline constexpr int kSliderCount = 7;

struct SliderLayout {
    const char* name;
    int minimum, maximum, step;
    bool negated;
    _MinMaxVal& (*value)(_QVConfiguration&);
};
const std::array<SliderLayout, kSliderCount>& LaminatorSliders();

// The read-out next to a slider, in the C locale: speed as value / 10 in plain decimal,
// margins as value / 16.66 or value / 15 with two decimals; "0" for 0.
std::string SliderReadout(Slider slider, int value);

// The slider position for the stored field value, and the field value for a position.
int SliderFromStored(Slider slider, int stored);
int StoredFromSlider(Slider slider, int position);

// Which sliders the laminator type enables (0 none, 1 one-sided, 2 two-sided).
bool SliderEnabled(Slider slider, int laminatorType);

}  // namespace toolbox::engtab
