/*
 * Checks the error catalogue against tables written out by hand: the full list of titles from the
 * job error watch, the set of codes that ask a question, and chosen rows for the message lookups.
 * ParseWatchTitles turns the title list into a map, which is then compared with the catalogue in
 * both directions. Further tests cover the lookups of single error handlers and the codes whose
 * cancel clears the error. A changed catalogue row usually needs the matching table here changed
 * too.
 */
#include "printer/errcatalog.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>

namespace {

using namespace corvix::printer;

// The job error watch's titles as that watch lists them, kept apart from the catalogue so that
// one table checks the other.
constexpr const char* kWatchTitles =
    "1: 67; 2: 71; 3: 73; 4: 75; 5: 77; 6: 109; 7: 210; 8: 663; 186: 183; 223: 220; "
    "336: 335; 352: 353; 354: 355; 380: 380; 798-799: 335; 1001: 79; 1002: 81; 1003: 83; "
    "1004: 85; 1005: 87; 1006: 384; 1007: 386; 1008: 216; 1009: 1104; 1010-1011: 1106; "
    "1012: 1108; 1013: 1110; 2001: 89; 2002: 388; 2003: 92; 2004: 93; 2005: 390; 2006: 1112; "
    "3001: 95; 3002: 97; 3003: 99; 3004: 101; 3005: 103; 3006: 392; 3007: 394; 3008: 105; "
    "3009: 107; 3010: 138; 3011: 140; 3012: 142; 3013: 144; 3014: 146; 3015: 396; 3016: 398; "
    "3017: 400; 3018: 402; 3019: 404; 4001: 148; 4002: 150; 4003: 241; 4010: 131; 4011: 406; "
    "4012: 127; 4013: 166; 4014: 2; 4015: 365; 5001: 168; 5002: 170; 5003: 129; 5004: 172; "
    "5005-5006: 129; 5007: 121; 6001-6003: 174; 6004: 190; 6005-6014: 174; 7001: 233; "
    "7002: 235; 7003: 237; 7004: 239; 7005: 671; 7006: 673; 7007: 247; 7008: 69; 7009: 424; "
    "7010: 119; 7011: 426; 7012: 428; 7013: 430; 7014: 367; 7015: 369; 7016: 371; 7017: 373; "
    "7018: 1114; 7034: 802; 8001: 249; 9001: 251; 9002: 253; 9003: 359; 9004: 363; "
    "10001: 255; 10002: 257; 11001: 259; 11002: 261; 12001: 432; 12002: 434; 12003: 436; "
    "12004: 438; 12005: 440; 12006: 442; 12007: 444; 12008: 446; 13001: 448; 13002: 450; "
    "13003: 452; 13004: 350; 13005: 357; 13006: 353; 13007: 355; 14001: 113; 14002: 115; "
    "14003: 117; 15001: 111; 16003: 676; 17001: 490; 17002: 378; 17003: 1116; 17004: 1118; "
    "17005: 492; 17006: 494; 17007: 496; 17008: 498; 17009: 500; 17010: 502; 17011: 504; "
    "17012: 506; 17013: 508; 17014: 510; 17015: 512; 17016: 514; 17017: 516; 17018: 518; "
    "17019: 520; 17020: 522; 17021: 524; 17022: 526; 17023: 528; 17024: 530; 17026: 188; "
    "17027: 205; 17028: 197; 17029: 532; 17030: 534; 17031: 1120; 17032: 1122; 17033: 1124; "
    "17034: 1126; 17038: 540; 17040: 1128; 19002: 1130; 19003: 1132; 19004: 1134; "
    "19005: 1137; 19006: 1139;";

// Splits the list at semicolons and gives each code its title; a range is spread over all its
// codes.
std::map<DWORD, DWORD> ParseWatchTitles() {
    std::map<DWORD, DWORD> titles;
    std::string text = kWatchTitles;
    std::size_t at = 0;
    while (at < text.size()) {
        // A last item without a semicolon is still read. With one, as here, the position ends up
        // at the end of the text and the loop stops.
        std::size_t end = text.find(';', at);
        if (end == std::string::npos)
            end = text.size();
        const std::string item = text.substr(at, end - at);
        at = end + 1;
        unsigned first = 0, last = 0, title = 0;
        // The range form is tried first. "798-799: 335" fills three numbers, while "1: 67" stops
        // at the colon after one and falls through to the single form. The leading blank in the
        // format skips the space between items.
        if (std::sscanf(item.c_str(), " %u-%u: %u", &first, &last, &title) == 3) {
        } else if (std::sscanf(item.c_str(), " %u: %u", &first, &title) == 2) {
            last = first;
        } else {
            // Marks the test as failed but goes on, so one bad item does not hide others.
            ADD_FAILURE() << "unreadable item \"" << item << "\"";
            continue;
        }
        // "5005-5006: 129" gives both 5005 and 5006 the title 129.
        for (unsigned c = first; c <= last; ++c)
            titles[c] = title;
    }
    return titles;
}

// Checks the catalogue against itself and its question codes against a fixed set.
TEST(ErrorCatalog, HoldsEveryCodeOnceInOrderWithItsQuestions) {
    const auto catalog = ErrorCatalog();
    ASSERT_EQ(catalog.size(), 164u);
    std::set<DWORD> choices;
    for (const ErrorCatalogEntry& e : catalog) {
        // Compares addresses, not contents. If a code stood in two rows, the search could return
        // only one of them and the other would fail here.
        EXPECT_EQ(FindErrorEntry(e.code), &e) << e.code;
        // A zero choice text means that the error has no question form.
        if (e.choiceTextId != 0)
            choices.insert(e.code);
        EXPECT_EQ(IsChoiceCode(e.code), e.choiceTextId != 0) << e.code;
    }
    const std::set<DWORD> expected = {1,     4003,  4012,  4013,  4014,  4015,  5003,  5004,
                                      5005,  5006,  5007,  7001,  7008,  7010,  7034,  9002,
                                      9004,  10001, 10002, 11001, 11002, 14003, 17005, 17006,
                                      17007, 17008, 17009, 17010, 17011, 17012, 17031};
    EXPECT_EQ(choices, expected);
}

// Covers codes whose texts do not follow a plain pattern, codes with and without a question form,
// and codes the catalogue does not know.
TEST(ErrorCatalog, MessagesOfTheRowsThatStandOut) {
    struct Row {
        DWORD code;
        // The first flag is what the caller asks for, marked is what the lookup must report back.
        // They differ when a question is wanted for a code that has none.
        bool question;
        DWORD title, text;
        bool marked;
    };
    // 4014 gives text 346 as a message and 361 as a question. 12005 has no question form, so both
    // calls give 441 and neither is marked. Codes without a row, such as 0, 17025 and 19001, fall
    // back to title 263 and text 264.
    const Row rows[] = {
        {2003, false, 92, 91, false},     {4014, false, 2, 346, false},
        {4014, true, 2, 361, true},       {19005, false, 1137, 1137, false},
        {19006, true, 1139, 1139, false}, {1008, false, 216, 1103, false},
        {17026, false, 188, 193, false},  {17028, true, 197, 201, false},
        {12005, false, 440, 441, false},  {12005, true, 440, 441, false},
        {17025, false, 263, 264, false},  {17025, true, 263, 264, false},
        {17020, false, 522, 523, false},  {17020, true, 522, 523, false},
        {4003, false, 241, 242, false},   {4003, true, 241, 222, true},
        {4015, true, 365, 377, true},     {7034, true, 802, 801, true},
        {13007, false, 355, 354, false},  {6004, false, 190, 191, false},
        {6014, false, 174, 175, false},   {19001, false, 263, 264, false},
        {0, false, 263, 264, false},      {14003, true, 117, 13, true},
    };
    for (const Row& r : rows) {
        const ErrorMessageIds ids = LookupErrorMessage(r.code, r.question);
        EXPECT_EQ(ids.titleId, r.title) << r.code << " question " << r.question;
        EXPECT_EQ(ids.textId, r.text) << r.code << " question " << r.question;
        EXPECT_EQ(ids.choice, r.marked) << r.code << " question " << r.question;
    }
}

// Every catalogue row must be in the watch list with the same title. The list may hold more codes,
// but only the ones named below.
TEST(ErrorCatalog, TitlesAgreeWithTheJobErrorWatchList) {
    const std::map<DWORD, DWORD> watch = ParseWatchTitles();
    std::set<DWORD> inCatalog;
    for (const ErrorCatalogEntry& e : ErrorCatalog()) {
        inCatalog.insert(e.code);
        const auto it = watch.find(e.code);
        // Has to be an assert, since the next line reads through the iterator.
        ASSERT_NE(it, watch.end()) << e.code << " is missing from the watch list";
        EXPECT_EQ(e.titleId, it->second) << e.code;
    }
    std::set<DWORD> extra;
    for (const auto& [code, title] : watch) {
        EXPECT_EQ(GetErrorTitle(code), title) << code;
        // Starts at 1, which is no title in the list, so a call that writes nothing is noticed.
        // Both forms of GetErrorTitle must agree.
        DWORD out = 1;
        GetErrorTitle(code, &out);
        EXPECT_EQ(out, title) << code;
        if (!inCatalog.count(code))
            extra.insert(code);
    }
    // These codes have a title but no catalogue row, so GetErrorTitle must know them from
    // elsewhere than the rows.
    EXPECT_EQ(extra, (std::set<DWORD>{186, 223, 336, 352, 354, 380, 798, 799}));
    // The last value would turn into the known code 4003 if it were cut to 16 bits; it must stay
    // unknown.
    for (DWORD unknown : {0u, 17025u, 17035u, 19001u, 4016u, 65536u + 4003u}) {
        EXPECT_EQ(GetErrorTitle(unknown), 0u) << unknown;
        // An unknown code must overwrite the output with 0, not leave the 7 standing.
        DWORD out = 7;
        GetErrorTitle(unknown, &out);
        EXPECT_EQ(out, 0u);
    }
}

// Each handler has its own lookup, which must answer for its own codes and ignore others, even
// those the catalogue knows.
TEST(ErrorCatalog, HandlerLookupsGiveTheirCodesOnly) {
    using Lookup = void (*)(DWORD, DWORD*, DWORD*);
    struct Row {
        Lookup lookup;
        DWORD code;
        DWORD title, text;  // 0, 0: nothing written
    };
    // Codes close to the accepted ones are tried as well: the mag write lookup answers for 9004
    // but not for 9003. The choice lookups give the same title as the catalogue with the question
    // text.
    const Row rows[] = {
        {GetRibbonJamMessageIds, 4012, 127, 128},
        {GetRibbonJamMessageIds, 5007, 121, 122},
        {GetRibbonJamChoiceMessageIds, 5003, 129, 383},
        {GetRibbonJamChoiceMessageIds, 4010, 0, 0},
        {GetLamEarlyJamMessageIds, 17010, 502, 503},
        {GetLamEarlyJamChoiceMessageIds, 17011, 504, 468},
        {GetLamEarlyJamMessageIds, 17008, 0, 0},
        {GetTopLaminateFeedMessageIds, 17006, 494, 495},
        {GetTopLaminateFeedMessageIds, 17007, 0, 0},
        {GetTopLaminateOutMessageIds, 17027, 205, 208},
        {GetTopLaminateOutMessageIds, 17029, 0, 0},
        {GetTopLaminateRegMessageIds, 17031, 1120, 1121},
        {GetTopLaminateRegChoiceMessageIds, 17007, 496, 588},
        {GetMagWriteMessageIds, 9004, 363, 362},
        {GetMagWriteChoiceMessageIds, 9002, 253, 417},
        {GetMagWriteMessageIds, 9003, 0, 0},
        {GetMagWriteChoiceMessageIds, 4003, 0, 0},
    };
    for (const Row& r : rows) {
        // Reset for each row, so outputs the lookup leaves alone are seen as 0, 0.
        DWORD title = 0, text = 0;
        r.lookup(r.code, &title, &text);
        EXPECT_EQ(title, r.title) << r.code;
        EXPECT_EQ(text, r.text) << r.code;
    }
}

// This set cannot be derived from the question codes: 4003 and 4014 ask a question but do not
// clear, while 4001 clears without having one.
TEST(ErrorCatalog, ClearErrorFollowsTheCancelOfTheseErrorsOnly) {
    for (DWORD c : {4001u, 4015u, 9002u, 9004u, 17005u, 17006u, 17007u, 17008u, 17009u, 17010u,
                    17011u, 17031u})
        EXPECT_TRUE(ClearsErrorOnCancel(c)) << c;
    for (DWORD c : {0u, 4003u, 4014u, 9003u, 17012u, 17026u, 13007u})
        EXPECT_FALSE(ClearsErrorOnCancel(c)) << c;
}

}  // namespace
