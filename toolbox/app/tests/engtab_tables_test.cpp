// The engineering tabs' tables: every adjustment box at and past its limits, the time-out
// range, the laminator read-outs, slider mapping and enabling, the console's texts and PINs.
#include <gtest/gtest.h>

#include <clocale>
#include <set>

#include "toolbox/engtab_tables.h"
#include "toolbox/lamconsole_text.h"
#include "toolbox/messages.h"
#include "toolbox/sccalibration_core.h"

namespace toolbox::engtab {
namespace {

// Widens each char to one UTF-16 unit without decoding, so it is right only for ASCII such as the
// digits and minus sign that std::to_string gives.
std::u16string W(const std::string& s) {
    return std::u16string(s.begin(), s.end());
}

// Each box in turn gets five texts while the others hold a valid one, so a refusal can only come
// from the box under test. Its index must come back from StoreAdjustments.
TEST(AdjustmentBoxes, EachBoxAtAndPastItsLimits) {
    const auto& boxes = AdjustmentBoxes();
    std::set<UINT> messages;
    for (int i = 0; i < kAdjustmentBoxCount; ++i) {
        SCOPED_TRACE(boxes[static_cast<std::size_t>(i)].box);
        messages.insert(boxes[static_cast<std::size_t>(i)].message);
        _QVConfiguration config{};
        // Distinct ranges per box, so a box bound to the wrong field is caught.
        for (int k = 0; k < kAdjustmentBoxCount; ++k) {
            _MinMaxVal& f = boxes[static_cast<std::size_t>(k)].value(config);
            // value(config) yields a reference, so this writes into config itself. Box 3, for
            // example, accepts -103 to 103, and a box that read box 2's limits would refuse 103.
            f.min = -100 - k;
            f.max = 100 + k;
        }
        const _MinMaxVal range = boxes[static_cast<std::size_t>(i)].value(config);
        // For box 0 the texts are -100, 100, -101, 101 and the empty text; both limits belong to
        // the range.
        struct Case {
            std::u16string text;
            bool ok;
        } cases[] = {{W(std::to_string(range.min)), true},
                     {W(std::to_string(range.max)), true},
                     {W(std::to_string(range.min - 1)), false},
                     {W(std::to_string(range.max + 1)), false},
                     {u"", false}};
        for (const Case& c : cases) {
            std::array<std::u16string, kAdjustmentBoxCount> texts;
            // Zero lies inside every range set above, so the other boxes never cause the refusal.
            texts.fill(u"0");
            texts[static_cast<std::size_t>(i)] = c.text;
            // StoreAdjustments writes into what it is given, so each case starts from a fresh copy
            // and cannot pass on a value stored by the case before.
            _QVConfiguration copy = config;
            const int bad = StoreAdjustments(&copy, texts);
            // -1 means that all texts were stored; otherwise the result is the index of the
            // refused box.
            EXPECT_EQ(bad, c.ok ? -1 : i);
            if (c.ok) {
                EXPECT_EQ(boxes[static_cast<std::size_t>(i)].value(copy).value,
                          std::stoi(std::string(c.text.begin(), c.text.end())));
            }
        }
        // The refusal names both limits.
        const std::u16string message =
            FormatRange(boxes[static_cast<std::size_t>(i)].message, range.min, range.max);
        EXPECT_NE(message.find(W(std::to_string(range.min))), std::u16string::npos);
        EXPECT_NE(message.find(W(std::to_string(range.max))), std::u16string::npos);
    }
    // The set drops duplicates, so this size proves that no two boxes share a message id.
    EXPECT_EQ(messages.size(), static_cast<std::size_t>(kAdjustmentBoxCount));
}

// Box 3 holds 51 against a maximum of 50. The boxes before it are already stored when the refusal
// comes, and those from it on are left alone, so the order of the table decides what a refused
// call changes.
TEST(AdjustmentBoxes, StopsAtTheFirstInvalidKeepingThoseBefore) {
    _QVConfiguration config{};
    // The triple is minimum, maximum, value. The starting 7 differs from the 9 typed below, which
    // tells an untouched field from a stored one.
    for (const AdjustmentBox& box : AdjustmentBoxes())
        box.value(config) = {0, 50, 7};
    std::array<std::u16string, kAdjustmentBoxCount> texts;
    texts.fill(u"9");
    texts[3] = u"51";
    EXPECT_EQ(StoreAdjustments(&config, texts), 3);
    EXPECT_EQ(config.imaging_parameters.user_power_adjustments.cyan.value, 9);
    EXPECT_EQ(config.imaging_parameters.user_power_adjustments.k_resin_front.value, 7);
    EXPECT_EQ(config.imaging_parameters.user_power_adjustments.k_resin_back.value, 7);
}

// Blanks around the number and one sign are accepted; the rest must be digits, and the value must
// lie within limits that are themselves allowed.
TEST(AdjustmentBoxes, ValidateValueForms) {
    EXPECT_TRUE(ValidateValue(u" 12 ", 0, 20));
    EXPECT_TRUE(ValidateValue(u"+3", 0, 20));
    EXPECT_TRUE(ValidateValue(u"-3", -5, 20));
    EXPECT_FALSE(ValidateValue(u"1 2", 0, 20));
    EXPECT_FALSE(ValidateValue(u"12a", 0, 20));
    // A sign alone is no number, even where the range includes negatives.
    EXPECT_FALSE(ValidateValue(u"-", -5, 20));
    // Too big for 32 bits: it has to be refused, not wrapped into the range, although the range is
    // as wide as int allows.
    EXPECT_FALSE(ValidateValue(u"99999999999", INT_MIN, INT_MAX));
    EXPECT_TRUE(ValidateValue(u"2147483647", INT_MIN, INT_MAX));
    // One sign only, leading zeros allowed, both ends of the 32-bit range.
    EXPECT_FALSE(ValidateValue(u"+-3", -5, 20));
    EXPECT_FALSE(ValidateValue(u"--3", -5, 20));
    // Twelve characters but the value 12, so overflow has to be judged by value and not by length.
    EXPECT_TRUE(ValidateValue(u"000000000012", 0, 20));
    EXPECT_TRUE(ValidateValue(u"-2147483648", INT_MIN, INT_MAX));
    EXPECT_FALSE(ValidateValue(u"2147483648", INT_MIN, INT_MAX));
    EXPECT_FALSE(ValidateValue(u"\u0661", 0, 20));  // a digit of another script
}

// Each comparison adds 0 or 1, which turns the loop into three counts over the table. A box added
// or given another filter has to be reflected in these numbers.
TEST(AdjustmentBoxes, KeyFiltersAndChangedFlag) {
    int signedBoxes = 0, digitBoxes = 0, marking = 0;
    for (const AdjustmentBox& box : AdjustmentBoxes()) {
        signedBoxes += box.filter == KeyFilter::SignedDigits;
        digitBoxes += box.filter == KeyFilter::Digits;
        marking += box.marksChanged;
    }
    EXPECT_EQ(signedBoxes, 8);
    EXPECT_EQ(digitBoxes, 11);
    EXPECT_EQ(marking, 18);  // ten power boxes without Helper, the eight offsets
    EXPECT_FALSE(KeyAllowed(KeyFilter::Digits, u'-'));
    EXPECT_TRUE(KeyAllowed(KeyFilter::SignedDigits, u'-'));
    // Backspace reaches the filter as a character; if it were refused, the user could not delete
    // in a digit box.
    EXPECT_TRUE(KeyAllowed(KeyFilter::Digits, u'\b'));
    EXPECT_FALSE(KeyAllowed(KeyFilter::SignedDigits, u'x'));
    EXPECT_TRUE(KeyAllowed(KeyFilter::None, u'x'));
    EXPECT_EQ(RangeTip({-3, 12, 0}), u"Minimum -3 Maximum 12");
}

// Values inside 0 to 15 pass unchanged and those outside go to the nearer end, so 16 becomes 15
// and -1 becomes 0.
TEST(AdjustmentBoxes, TimeoutsClamp) {
    EXPECT_EQ(ClampTimeout(-1), 0);
    EXPECT_EQ(ClampTimeout(0), 0);
    EXPECT_EQ(ClampTimeout(15), 15);
    EXPECT_EQ(ClampTimeout(16), 15);
    EXPECT_EQ(ClampTimeout(1 << 30), 15);
}

// The expected texts show three forms. Speed is in tenths without a trailing zero (25 gives 2.5,
// -40 gives -4). Trailing edge and patch count 0.06 a step (50 gives 3.00), the leading edges a
// fifteenth (30 gives 2.00). Rollers show the plain number, and the zeros tested show as "0"
// without decimals.
TEST(LaminatorSliders, ReadoutsInTheCLocale) {
    // A user locale with a decimal comma must not change the read-outs.
    std::setlocale(LC_ALL, "de_DE.UTF-8");
    struct Case {
        Slider slider;
        int value;
        const char* text;
    } cases[] = {{Slider::Speed, 25, "2.5"},
                 {Slider::Speed, -40, "-4"},
                 {Slider::Speed, 0, "0"},
                 {Slider::TrailingEdge, 50, "3.00"},
                 {Slider::Patch, 50, "3.00"},
                 {Slider::LeadingTop, 30, "2.00"},
                 {Slider::LeadingBottom, -3, "-0.20"},
                 {Slider::TrailingEdge, 0, "0"},
                 {Slider::RollerTop, -5, "-5"}};
    for (const Case& c : cases)
        EXPECT_EQ(SliderReadout(c.slider, c.value), c.text) << c.value;
    // The locale belongs to the whole process, so it is put back for the tests that run later.
    std::setlocale(LC_ALL, "C");
}

// The leading edges change sign in both directions between slider and configuration, while speed
// passes unchanged. A sign lost in one direction would move the edge the wrong way after a read
// and a send.
TEST(LaminatorSliders, LeadingEdgesStoredNegated) {
    EXPECT_EQ(StoredFromSlider(Slider::LeadingTop, 9), -9);
    EXPECT_EQ(SliderFromStored(Slider::LeadingTop, 6), -6);
    EXPECT_EQ(SliderFromStored(Slider::LeadingBottom, -6), 6);
    EXPECT_EQ(StoredFromSlider(Slider::Speed, 9), 9);
    _QVConfiguration config{};
    // The table is indexed by the enum's number, so its order must follow Slider. The two fields
    // checked below are easily swapped: the trailing edge is kept in patch_length_adj and the
    // patch in coarse_x_offset.
    LaminatorSliders()[static_cast<int>(Slider::TrailingEdge)].value(config).value = 4;
    LaminatorSliders()[static_cast<int>(Slider::Patch)].value(config).value = 5;
    EXPECT_EQ(config.lamination.laminate_common.patch_length_adj.value, 4);
    EXPECT_EQ(config.lamination.laminate_common.coarse_x_offset.value, 5);
}

TEST(LaminatorSliders, EnabledByLaminatorType) {
    const Slider all[] = {Slider::Speed,        Slider::RollerTop, Slider::RollerBottom,
                          Slider::TrailingEdge, Slider::Patch,     Slider::LeadingTop,
                          Slider::LeadingBottom};
    // Both expectation arrays follow the order of the list above. Type 0 leaves the trailing edge
    // and patch usable, type 1 adds speed and the top side, and type 2 enables all seven.
    const bool none[] = {false, false, false, true, true, false, false};
    const bool one[] = {true, true, false, true, true, true, false};
    for (int i = 0; i < kSliderCount; ++i) {
        EXPECT_EQ(SliderEnabled(all[i], 0), none[i]) << i;
        EXPECT_EQ(SliderEnabled(all[i], 1), one[i]) << i;
        EXPECT_TRUE(SliderEnabled(all[i], 2)) << i;
    }
}

}  // namespace
}  // namespace toolbox::engtab

namespace toolbox::lamconsole {
namespace {

TEST(ConsoleTexts, CommandsEscapedAndBounded) {
    std::string element;
    ASSERT_TRUE(CommandElement("<&>", &element));
    EXPECT_EQ(element, "<lam_ndc_cmd>&lt;&amp;&gt;</lam_ndc_cmd>");
    // The limit covers the whole element, so the 27 characters of the two tags are taken off to
    // find the longest command that fits.
    const std::size_t frame = std::string("<lam_ndc_cmd></lam_ndc_cmd>").size();
    EXPECT_TRUE(CommandElement(std::string(kMaxCommandElement - frame, 'a'), &element));
    // A marker: a refused command must leave the caller's string as it was, which the last check
    // on element proves for both refusals.
    element = "kept";
    EXPECT_FALSE(CommandElement(std::string(kMaxCommandElement - frame + 1, 'a'), &element));
    // Escaping counts: 2042 "&" would pass the limit once each becomes five bytes.
    EXPECT_FALSE(CommandElement(std::string(2043, '&'), &element));
    EXPECT_EQ(element, "kept");
    EXPECT_EQ(ModeText(false),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?><device_control><lam_ndc_mode>off"
              "</lam_ndc_mode></device_control>");
}

// An answer counts only when both tags are there; a missing opening or closing tag gives an empty
// text, just as an empty input does.
TEST(ConsoleTexts, AnswersAndLines) {
    EXPECT_EQ(AnswerText("<lam_ndc_rsp>OK</lam_ndc_rsp>"), "OK");
    EXPECT_EQ(AnswerText("<lam_ndc_rsp>OK"), "");
    EXPECT_EQ(AnswerText(""), "");
    EXPECT_EQ(AnswerText("<lam_ndc_rsp/>"), "");
    EXPECT_EQ(AnswerText("<x></lam_ndc_rsp>"), "");
    using L = std::vector<std::string>;
    EXPECT_EQ(CommandLines("A\n\nB"), (L{"A", "B"}));
    // Lines are split at the line feed alone and empty ones dropped, so a carriage return stays
    // part of the command.
    EXPECT_EQ(CommandLines("A\r\nB\r\n"), (L{"A\r", "B\r"}));
    EXPECT_EQ(CommandLines(""), L{});
    // The x's fill the limit exactly, and the Y behind them is not returned.
    EXPECT_EQ(CommandLines(std::string(kMaxCommandElement, 'x') + "\nY"),
              (L{std::string(kMaxCommandElement, 'x')}));
}

}  // namespace
}  // namespace toolbox::lamconsole

namespace toolbox::sccal {
namespace {

// A PIN is one to three pairs of hex digits in either case, with exactly one blank between pairs
// and none at the ends.
TEST(CalibrationRules, PinTexts) {
    struct Case {
        const char16_t* text;
        std::vector<std::uint8_t> bytes;
    } good[] = {{u"FF FF FF", {0xff, 0xff, 0xff}}, {u"ab", {0xab}}, {u"01 2c", {0x01, 0x2c}}};
    for (const Case& c : good) {
        std::vector<std::uint8_t> bytes;
        EXPECT_TRUE(ParsePin(c.text, &bytes));
        EXPECT_EQ(bytes, c.bytes);
    }
    for (const char16_t* bad :
         {u"", u"F", u"FFF", u"FF  FF", u"FF FF FF FF", u"GG", u"FF-FF", u" FF", u"FF FF "}) {
        std::vector<std::uint8_t> bytes;
        EXPECT_FALSE(ParsePin(bad, &bytes))
            << std::string(bad, bad + std::char_traits<char16_t>::length(bad));
        // Nothing may be left behind by a refusal, even when the first pairs were good, as in "FF
        // FF FF FF".
        EXPECT_TRUE(bytes.empty());
    }
}

TEST(CalibrationRules, MiddleOfTheWindow) {
    EXPECT_EQ(CalibratedOffset(-140, -60), -100);
    // -60 + (-145 + 60) / 2 is -60 - 42 = -102. Halving the gap of 85 and adding it to -145
    // instead would give -103, so the way the middle is computed matters.
    EXPECT_EQ(CalibratedOffset(-145, -60), -102);  // -85 / 2 truncates toward zero
    EXPECT_EQ(CardTypes().size(), 5u);
    EXPECT_STREQ(CardTypes()[2].nameWord, "SLE4428");
}

}  // namespace
}  // namespace toolbox::sccal
