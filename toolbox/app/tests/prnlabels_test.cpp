// The print-file panel's texts for a job's facts.
#include <gtest/gtest.h>

#include "toolbox/prnlabels.h"

namespace toolbox {
namespace {

// Each known bit adds its own piece in a fixed order that is not the numeric one: 2 gives YMC, 1
// gives K and 8 gives O, so 2 | 1 | 8 reads YMCKO. An unknown bit such as 0x80 adds nothing.
TEST(PrnLabels, PrintType) {
    const struct {
        unsigned flags;
        std::u16string text;
    } cases[] = {
        {0, u""},  {2 | 1 | 8, u"YMCKO"}, {2 | 64 | 1 | 16 | 8 | 4, u"YMCiKKOUv"},
        {1, u"K"}, {4 | 2, u"YMCUv"},     {0x80, u""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GetPrintType(c.flags), c.text) << c.flags;
    // The panel's 32-character buffer is never overrun and always terminated.
    char16_t small[4];
    // The returned string is whole even when the buffer is too short: four characters hold YMC and
    // the terminator.
    EXPECT_EQ(GetPrintType(2 | 1 | 8, small, 4), u"YMCKO");
    EXPECT_EQ(std::u16string(small), u"YMC");
}

// An out-of-range 7 becomes "off" in one function and an empty text in the other, so they are not
// interchangeable.
TEST(PrnLabels, SharpnessDestinationSource) {
    EXPECT_EQ(SharpnessLabel(7), u"off");
    EXPECT_EQ(SharpnessLabel(-1), u"off");
    EXPECT_EQ(SharpnessLabel(2), u"high");
    EXPECT_EQ(SharpeningFilterToString(3), u"low");
    EXPECT_EQ(SharpeningFilterToString(7), u"");
    const struct {
        const char* word;
        std::u16string text;
    } destinations[] = {
        {"eject", u"eject"},
        {"REJECT", u"reject tray"},
        {"hold", u"hold"},
        {"Feeder", u"return to feeder"},
        {"LAM_TOP", u"laminate top"},
        {"lam_bottom", u"laminate bottom"},
        {"lam_both", u"laminate top and bottom"},
        {"lam_any", u"laminate any"},
        {"shred", u"eject"},
        {"", u"eject"},
    };
    // Words match in either case, and an unknown word falls back to eject.
    for (const auto& d : destinations)
        EXPECT_EQ(DestinationToString(d.word), d.text) << d.word;
    EXPECT_EQ(SourceToString(0), u"single card feed slot");
    EXPECT_EQ(SourceToString(1), u"card feeder");
    EXPECT_EQ(SourceToString(2), u"already in printer");
    // Unlike the destination, an unknown source has no fallback text.
    EXPECT_EQ(SourceToString(3), u"");
}

}  // namespace
}  // namespace toolbox
