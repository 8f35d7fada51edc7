// The card-setup page's tables: panel lists and their first selection, side defaults,
// MonoColor, card kinds, PVC names, lamination messages and the level-field text rule.
#include "driverui/cardtables.h"

#include <gtest/gtest.h>

#include "base/codepage.h"
#include "driverui/pages.h"

#include <array>
#include <tuple>

namespace {

using namespace corvix::driverui;

// Each row gives a media type with its side flags and expects the list's string IDs and, at the
// same index, the panel sets that the entry stands for. Starting with the back changes the texts
// but not the sets: 259 shows 5, 61, 11 or 332, 345, 15 over the same three pairs. An entry with
// kUnchanged names no sets of its own, and 277 has no list at all.
TEST(CardTables, PanelListsPerMediaTypeSidesAndOrder) {
    struct Case {
        DWORD media;
        bool both, backFirst;
        std::vector<UINT> texts;
        std::vector<std::pair<int, int>> sets;
    } cases[] = {
        {256, true, false, {682}, {{2, 2}}},
        {256, false, true, {326}, {{2, 0}}},
        {257, true, false, {137, 5}, {{2, 1}, {3, 3}}},
        {258, true, true, {344, 332}, {{11, 11}, {10, 1}}},
        {259, true, false, {5, 61, 11}, {{3, 3}, {3, 1}, {1, 3}}},
        {259, true, true, {332, 345, 15}, {{3, 3}, {3, 1}, {1, 3}}},
        {260, false, false, {133}, {{3, 9}}},
        {261, true, false, {605, 621, 604}, {{6, 1}, {2, 5}, {7, 7}}},
        {262, true, true, {659, 660, 661}, {{66, 1}, {2, 65}, {67, 67}}},
        {263, true, false, {28, 29, 658, 12}, {{3, 65}, {67, 1}, {67, 67}, {65, 3}}},
        {263, false, true, {478}, {{67, 0}}},
        {264, true, true, {1140, 1142}, {{130, 1}, {131, 131}}},
        {264, false, false, {8}, {{131, 0}}},
        {265, true, false, {134}, {{1, 0}}},
        {266, true, false, {137, 5}, {{kUnchanged, kUnchanged}, {kUnchanged, kUnchanged}}},
        {267, false, true, {340}, {{kUnchanged, kUnchanged}}},
        {268, false, false, {192}, {{1, 0}}},
        {271, false, false, {192}, {{1, 1}}},
        {275, true, true, {187}, {{16, 16}}},
        {276, false, true, {341}, {{1, 1}}},
        {277, true, false, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.media << " both " << c.both << " back " << c.backFirst);
        const auto list = PanelList(c.media, c.both, c.backFirst);
        // Stops here on a wrong length, because the loop below indexes the expected values by the
        // list's size.
        ASSERT_EQ(list.size(), c.texts.size());
        for (std::size_t i = 0; i < list.size(); ++i) {
            EXPECT_EQ(list[i].text, c.texts[i]);
            EXPECT_EQ(list[i].first, c.sets[i].first);
            EXPECT_EQ(list[i].other, c.sets[i].second);
        }
    }
}

// The way back from stored panel sets to a list index. For 259 the sets 3/1 select entry 1 with
// the front first but entry 2 with the back first. Sets that match nothing may fall back to an
// entry, as 9/9 does for 262, or give -1 for no selection, as 3/0 does for 259 with the back
// first.
TEST(CardTables, InitialSelectionFromTheStoredPanelSets) {
    struct Case {
        DWORD media;
        std::uint32_t first, other;
        bool backFirst;
        // count is the length of the list shown, and the result must stay inside it: 3/3 for 257
        // selects entry 1 of two, entry 0 when there is one, and -1 in an empty list.
        int count, want;
    } cases[] = {
        {257, 3, 3, false, 2, 1},   {257, 2, 1, false, 2, 0},     {258, 3, 3, true, 2, 1},
        {259, 3, 3, false, 3, 0},   {259, 3, 1, false, 3, 1},     {259, 2, 1, false, 3, 2},
        {259, 3, 3, true, 3, 0},    {259, 3, 1, true, 3, 2},      {259, 3, 0, true, 3, -1},
        {259, 1, 3, true, 3, 1},    {261, 7, 7, false, 3, 2},     {261, 6, 1, false, 3, 0},
        {261, 2, 5, false, 3, 1},   {261, 1, 67, false, 3, 2},    {262, 9, 9, false, 3, 0},
        {263, 67, 67, false, 4, 2}, {263, 67, 1, false, 4, 1},    {263, 65, 3, false, 4, 3},
        {263, 3, 65, false, 4, 0},  {264, 131, 131, false, 2, 1}, {264, 130, 131, true, 2, 1},
        {264, 131, 1, true, 2, 0},  {265, 1, 0, false, 1, 0},     {257, 3, 3, false, 1, 0},
        {257, 3, 3, false, 0, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.media << " " << c.first << "/" << c.other << " back " << c.backFirst);
        EXPECT_EQ(InitialPanelSelection(c.media, c.first, c.other, c.backFirst, c.count), c.want);
    }
}

TEST(CardTables, MonoColorAndSideDefaults) {
    const std::pair<DWORD, int> mono[] = {{259, 0}, {267, 0}, {268, 0}, {269, 1},
                                          {274, 6}, {275, 7}, {277, 0}};
    // Starts from the value 3 each time, so every result here shows that the media type replaced
    // it.
    for (auto [media, want] : mono)
        EXPECT_EQ(MonoColorOf(media, 3), want) << media;
    // 276 is the exception: it keeps the value passed in, be it 0 or 7.
    EXPECT_EQ(MonoColorOf(276, 0), 0);
    EXPECT_EQ(MonoColorOf(276, 7), 7);

    struct Side {
        DWORD media;
        bool both;
        std::uint32_t first, other;
    } sides[] = {{256, true, 2, 2},    {257, true, 2, 1},     {258, false, 11, 11},
                 {259, true, 3, 1},    {260, true, 11, 1},    {261, true, 6, 1},
                 {262, true, 2, 0x41}, {263, true, 3, 0x41},  {263, false, 0x43, 0},
                 {264, true, 0x82, 1}, {264, false, 0x83, 0}, {265, true, 1, 0},
                 {266, true, 1, 1},    {268, false, 1, 1}};
    for (const Side& s : sides) {
        // 99 is no valid set, so a side left unwritten would show. With one side 263 sets the
        // other to 0, while 258 fills both.
        std::uint32_t f = 99, o = 99;
        SetSideDefaults(s.media, s.both, f, o);
        EXPECT_EQ(f, s.first) << s.media;
        EXPECT_EQ(o, s.other) << s.media;
    }
}

TEST(CardTables, CardKindsAndPvcNames) {
    const std::pair<const char*, const char16_t*> kinds[] = {
        {"PVC,SLE4428", u"SLE4428CardType"},
        {"EMV,SIG,HOLO,INH", u"SignatureCardType"},
        {"SLE4442 card", u"SLE4442CardType"},
        {"Polycarbonate", u"Polycarbonate"},
        {"PET F", u"PETF"},
        {"PET G white", u"PETG"},
        {"PET", u"PET"},
        {"PVC", nullptr},
    };
    for (auto [text, want] : kinds) {
        // The kind is found inside a longer card name, as SLE4428 is after "PVC,". PET F and PET G
        // must be told apart from plain PET, which is the start of both; a card without a special
        // kind gives null.
        const WCHAR* got = CardKindValue(text);
        if (want == nullptr)
            EXPECT_EQ(got, nullptr) << text;
        else
            EXPECT_EQ(std::u16string(got ? got : u""), std::u16string(want)) << text;
    }
    // The comparison ignores case but takes the whole name: one trailing blank is enough to fail.
    EXPECT_TRUE(IsPvcCard("pvc,hico"));
    EXPECT_TRUE(IsPvcCard("PVC,HID81754,ULT"));
    EXPECT_FALSE(IsPvcCard("PVC,HICO "));
    EXPECT_FALSE(IsPvcCard("PET"));
}

TEST(CardTables, LaminationMessagesByDestinationAndLaminates) {
    // Columns: both laminates, top only, bottom only, none.
    const std::pair<BYTE, std::array<UINT, 4>> rows[] = {
        {1, {0, 0, 0, 0}},       {2, {0, 0, 0, 0}},       {8, {0, 0, 0, 0}},
        {4, {408, 0, 410, 412}}, {5, {414, 416, 0, 418}}, {6, {0, 418, 412, 420}},
        {0, {422, 414, 408, 0}}, {3, {422, 414, 408, 0}}, {7, {422, 414, 408, 0}},
    };
    // Same order as the columns above; a size of 0 means that the laminate is missing.
    const std::pair<int, int> sizes[4] = {{100, 100}, {100, 0}, {0, 100}, {0, 0}};
    for (const auto& [dest, want] : rows)
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(LaminationMessage(dest, sizes[i].first, sizes[i].second), want[i])
                << int(dest) << " column " << i;
    // A negative size does not count as missing: with 0 in its place destination 4 gives message
    // 410, with -1 none.
    EXPECT_EQ(LaminationMessage(4, -1, 100), 0u);
}

// Blanks around the number are dropped and text after a blank is ignored, so "5 x" gives 5 while
// "3a" is refused. A lone minus sign counts as 0, which lets a user begin a negative number. No
// range is applied here: 130 and -128 both pass.
TEST(CardTables, LevelFieldText) {
    const std::tuple<const char16_t*, bool, int> cases[] = {
        {u"12", true, 12},  {u"  -7 ", true, -7}, {u"-", true, 0},    {u"-128", true, -128},
        {u"3a", false, 0},  {u"", false, 0},      {u"  ", false, 0},  {u"+5", false, 0},
        {u"--5", false, 0}, {u"5 x", true, 5},    {u"1.5", false, 0}, {u"130", true, 130},
    };
    for (const auto& [text, valid, value] : cases) {
        // Shows whether an accepted text really wrote its value, 0 included.
        int got = 999;
        EXPECT_EQ(ParseLevelText(text, &got), valid) << corvix::Utf16ToUtf8(text);
        if (valid) {
            EXPECT_EQ(got, value);
        }
    }
}

}  // namespace
