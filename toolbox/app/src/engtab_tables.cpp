/*
 * Describes the adjustment boxes and laminator sliders as two constant tables, and holds the rules
 * for checking, converting and showing their values. Each row carries an accessor that returns a
 * reference into a _QVConfiguration, so the same row serves for reading limits and for writing the
 * value. Typed text passes KeyAllowed one character at a time and ValidateValue as a whole, and
 * StoreAdjustments then writes it to the configuration.
 */
#include "toolbox/engtab_tables.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>

#include "base/format.h"

namespace toolbox::engtab {

namespace {

// These macros expand to lambdas without captures. They return a reference, not a copy, because
// StoreAdjustments writes through it.
#define POWER(f) \
    [](_QVConfiguration& c) -> _MinMaxVal& { return c.imaging_parameters.user_power_adjustments.f; }
#define MECH(f) [](_QVConfiguration& c) -> _MinMaxVal& { return c.mech_adjustments.f; }

constexpr BoxGroup P = BoxGroup::Power;
constexpr BoxGroup M = BoxGroup::Mechanical;
constexpr KeyFilter D = KeyFilter::Digits;
constexpr KeyFilter S = KeyFilter::SignedDigits;
constexpr KeyFilter N = KeyFilter::None;

// Row order is a contract: texts[i] in StoreAdjustments belongs to row i, and the index it returns
// on failure points into this table. A new or moved row must be matched in whatever builds that
// array.
const std::array<AdjustmentBox, kAdjustmentBoxCount> kBoxes = {{
    {"txtYellow", u"Yellow", P, "yellow", 182, D, true, POWER(yellow)},
    {"txtMagenta", u"Magenta", P, "magenta", 183, D, true, POWER(magenta)},
    {"txtCyan", u"Cyan", P, "cyan", 184, D, true, POWER(cyan)},
    {"txtKFront", u"K-resin front", P, "k-resin_front", 185, D, true, POWER(k_resin_front)},
    {"txtKBack", u"K-resin back", P, "k-resin_back", 186, D, true, POWER(k_resin_back)},
    {"txtKDye", u"K-dye", P, "k-dye", 187, D, true, POWER(k_dye)},
    {"txtOverlay", u"Overlay", P, "overlay", 188, D, true, POWER(overlay)},
    {"txtUvFront", u"UV front", P, "uv_front", 189, D, true, POWER(uv_front)},
    {"txtUvBack", u"UV back", P, "uv_back", 190, D, true, POWER(uv_back)},
    {"txtInhibit", u"Inhibit", P, "inhibit", 600, D, true, POWER(inhibit)},
    {"txtHelper", u"Helper", P, "helper", 636, D, false, POWER(helper)},
    {"txtFilmPrintStartOff", u"Film print start offset", M, "film_transfer_start_offset", 14, S,
     true, MECH(film_transfer_start_offset)},
    {"txtSmartCardXoff", u"Card smart card X offset ", M, "card_smart_card_x_offset", 17, S, true,
     MECH(card_smart_card_x_offset)},
    {"txtCardMagXoff", u"Card mag X offset", M, "card_mag_x_offset", 18, S, true,
     MECH(card_mag_x_offset)},
    {"txtTransferStartYoff", u"Card transfer start Y offset", M, "card_transfer_start_y_offset", 19,
     S, true, MECH(card_transfer_start_y_offset)},
    {"txtTransferEndYoff", u"Card transfer end Y offset", M, "card_transfer_end_y_offset", 20, S,
     true, MECH(card_transfer_end_y_offset)},
    {"txtTransferRollYoff", u"Card transfer roll Y offset", M, "card_transfer_roll_y_offset", 21, S,
     true, MECH(card_transfer_roll_y_offset)},
    {"txtFilmEndTransferOffset", u"Film end transfer offset", M, "film_end_roll_transfer_offset",
     562, S, true, MECH(film_end_roll_transfer_offset)},
    {"txtFilmExtratakeupMove", u"Film extra takeup move", M, "film_extra_transfer_takeup_move", 561,
     S, true, MECH(film_extra_transfer_takeup_move)},
    {"txtPrintXOffset_1", u"Card X position offset", M, "card_center_x_offset", 15, N, false,
     MECH(card_center_x_offset)},
    {"txtPrintYOffset_1", u"Card Y position offset", M, "card_center_y_offset", 16, N, false,
     MECH(card_center_y_offset)},
    {"txtRibbonOffset", u"Ribbon offset", BoxGroup::TopLevel, "ribbon_sensor_offset", 651, N, false,
     [](_QVConfiguration& c) -> _MinMaxVal& { return c.ribbon_sensor_offset; }},
}};

#define LAMC(f) [](_QVConfiguration& c) -> _MinMaxVal& { return c.lamination.laminate_common.f; }
#define LAMTOP(f) \
    [](_QVConfiguration& c) -> _MinMaxVal& { return c.lamination.top_laminate.laminate_control.f; }
#define LAMBOT(f)                                               \
    [](_QVConfiguration& c) -> _MinMaxVal& {                    \
        return c.lamination.bottom_laminate.laminate_control.f; \
    }

// Rows are looked up by casting a Slider to an index, so their order must follow that enum. The
// bool is the negated flag, set for the two fine offsets whose stored sign is opposite to the
// slider's.
const std::array<SliderLayout, kSliderCount> kSliders = {{
    {"trackLamSpeed", -40, 40, 5, false, LAMC(speed_adjust)},
    {"trackRollerTop", -5, 5, 1, false, LAMTOP(temp_adjust)},
    {"trackRollerBottom", -5, 5, 1, false, LAMBOT(temp_adjust)},
    {"trackCoarseXOffset", -50, 50, 3, false, LAMC(patch_length_adj)},
    {"trackPatchLength", -50, 50, 3, false, LAMC(coarse_x_offset)},
    {"trackOffsetTop", -30, 30, 3, true, LAMTOP(x_adj_fine_offset)},
    {"trackOffsetBottom", -30, 30, 3, true, LAMBOT(x_adj_fine_offset)},
}};

// Widens unit by unit, which is right only for ASCII such as the std::to_string output passed in
// here.
std::u16string Widen(const std::string& s) {
    return std::u16string(s.begin(), s.end());
}

}  // namespace

// Accepts blanks or tabs at both ends, one optional sign and then at least one digit, with both
// limits inclusive. For limits -10 and 10, " -007 " passes as -7, while "", "-" and "1 2" fail.
bool ValidateValue(std::u16string_view text, int minimum, int maximum) {
    std::size_t b = 0, e = text.size();
    while (b < e && (text[b] == u' ' || text[b] == u'\t'))
        ++b;
    while (e > b && (text[e - 1] == u' ' || text[e - 1] == u'\t'))
        --e;
    bool negative = false;
    if (b < e && (text[b] == u'+' || text[b] == u'-')) {
        negative = text[b] == u'-';
        ++b;
    }
    if (b == e)
        return false;
    // Digits only after the one sign; leading zeros are allowed, so the bound is checked as
    // the value grows rather than by the text's length.
    long long value = 0;
    for (std::size_t i = b; i < e; ++i) {
        if (text[i] < u'0' || text[i] > u'9')
            return false;
        value = value * 10 + (text[i] - u'0');
        // The bound is one above INT_MAX so that the magnitude of INT_MIN gets through:
        // "-2147483648" passes here and below, while "2147483648" passes here and fails the check
        // after the sign is applied. Stopping at this size also keeps value far from overflowing
        // long long.
        if (value > static_cast<long long>(INT_MAX) + 1)
            return false;
    }
    if (negative)
        value = -value;
    if (value < INT_MIN || value > INT_MAX)
        return false;
    return value >= minimum && value <= maximum;
}

const std::array<AdjustmentBox, kAdjustmentBoxCount>& AdjustmentBoxes() {
    return kBoxes;
}

// KeyFilter::None means no filtering at all, not that no key is allowed. Backspace passes under
// each filter so that text can still be deleted. The position of '-' is not checked here;
// ValidateValue rejects one in the wrong place.
bool KeyAllowed(KeyFilter filter, char16_t c) {
    if (filter == KeyFilter::None || c == u'\b')
        return true;
    if (c >= u'0' && c <= u'9')
        return true;
    return filter == KeyFilter::SignedDigits && c == u'-';
}

std::u16string RangeTip(const _MinMaxVal& value) {
    return u"Minimum " + Widen(std::to_string(value.min)) + u" Maximum " +
           Widen(std::to_string(value.max));
}

// Returns -1 when each text was stored, otherwise the index of the first one rejected. Storing
// goes box by box, so on failure the boxes before that index are already written to config.
int StoreAdjustments(_QVConfiguration* config,
                     const std::array<std::u16string, kAdjustmentBoxCount>& texts) {
    for (int i = 0; i < kAdjustmentBoxCount; ++i) {
        _MinMaxVal& field = kBoxes[static_cast<std::size_t>(i)].value(*config);
        const std::u16string& text = texts[static_cast<std::size_t>(i)];
        if (!ValidateValue(text, field.min, field.max))
            return i;
        // After ValidateValue the text holds only blanks, a sign and ASCII digits, so narrowing
        // loses nothing and stoll cannot throw. stoll skips leading blanks and stops at trailing
        // ones.
        std::string narrow(text.begin(), text.end());
        field.value = static_cast<std::int32_t>(std::stoll(narrow));
    }
    return -1;
}

int ClampTimeout(int value) {
    return value < kTimeoutMin ? kTimeoutMin : (value > kTimeoutMax ? kTimeoutMax : value);
}

const std::array<SliderLayout, kSliderCount>& LaminatorSliders() {
    return kSliders;
}

// Zero is handled first so that it reads "0" and not "0.00". Otherwise the divisor depends on the
// slider: Speed at -15 reads "-1.5", Patch at 5 reads "0.30" (5 / 16.66), LeadingTop at 3 reads
// "0.20" (3 / 15), and the roller sliders show the plain integer.
std::string SliderReadout(Slider slider, int value) {
    if (value == 0)
        return "0";
    switch (slider) {
        case Slider::Speed:
            // Plain decimal: as few digits as the value needs.
            return corvix::FormatA("%g", static_cast<double>(value) / 10.0);
        case Slider::TrailingEdge:
        case Slider::Patch:
            return corvix::FormatA("%.2f", static_cast<double>(value) / 16.66);
        case Slider::LeadingTop:
        case Slider::LeadingBottom:
            return corvix::FormatA("%.2f", static_cast<double>(value) / 15.0);
        default:
            return std::to_string(value);
    }
}

// Exact inverse of StoredFromSlider: for a negated slider a stored 12 is shown at -12 and goes
// back as 12. Both must use the same flag or a load and save would flip the sign.
int SliderFromStored(Slider slider, int stored) {
    return kSliders[static_cast<std::size_t>(slider)].negated ? -stored : stored;
}

int StoredFromSlider(Slider slider, int position) {
    return kSliders[static_cast<std::size_t>(slider)].negated ? -position : position;
}

// Each type adds to the one below: 0 enables only TrailingEdge and Patch, 1 adds Speed, RollerTop
// and LeadingTop, and 2 or more enables the bottom sliders too.
bool SliderEnabled(Slider slider, int laminatorType) {
    switch (slider) {
        case Slider::TrailingEdge:
        case Slider::Patch:
            return true;
        case Slider::Speed:
        case Slider::RollerTop:
        case Slider::LeadingTop:
            return laminatorType >= 1;
        default:
            return laminatorType >= 2;
    }
}

}  // namespace toolbox::engtab
