/*
 * Fixed tables and rules, keyed by media type number, for the panel choices on a card's two sides.
 * PanelList supplies the entries to offer, and InitialPanelSelection turns two set values into an
 * index in that same list, so the row order and the index rules must change together.
 * SetSideDefaults and MonoColorOf derive starting values from the same numbers. The last three
 * functions work on card descriptions and laminate counts instead. The only data kept is constant.
 */
#include "driverui/cardtables.h"

#include <strings.h>
#include <cstring>

namespace corvix::driverui {
namespace {

constexpr int U = kUnchanged;

// One range of media types, both ends included. In each row the back lists hold the same set pairs
// in the same order as the front lists; only the first number of an entry differs.
struct PanelRow {
    DWORD low, high;
    std::vector<PanelEntry> bothFront, bothBack, oneFront, oneBack;
};

const std::vector<PanelRow>& PanelRows() {
    // Built on the first call and kept. The ranges do not overlap and leave no gap from 256 to
    // 276, so each of those types matches exactly one row.
    static const std::vector<PanelRow> rows = {
        {256, 256, {{682, 2, 2}}, {{683, 2, 2}}, {{3, 2, 0}}, {{326, 2, 0}}},
        {257,
         257,
         {{137, 2, 1}, {5, 3, 3}},
         {{344, 2, 1}, {332, 3, 3}},
         {{133, 3, 0}},
         {{340, 3, 0}}},
        {258,
         258,
         {{137, 11, 11}, {5, 10, 1}},
         {{344, 11, 11}, {332, 10, 1}},
         {{133, 11, 0}},
         {{340, 11, 0}}},
        {259,
         259,
         {{5, 3, 3}, {61, 3, 1}, {11, 1, 3}},
         {{332, 3, 3}, {345, 3, 1}, {15, 1, 3}},
         {{133, 3, 0}},
         {{340, 3, 0}}},
        {260,
         260,
         {{137, 11, 1}, {5, 11, 3}},
         {{344, 11, 1}, {332, 11, 3}},
         {{133, 3, 9}},
         {{340, 3, 9}}},
        {261,
         261,
         {{605, 6, 1}, {621, 2, 5}, {604, 7, 7}},
         {{634, 6, 1}, {650, 2, 5}, {633, 7, 7}},
         {{626, 7, 0}},
         {{655, 7, 0}}},
        {262,
         262,
         {{656, 66, 1}, {657, 2, 65}, {658, 67, 67}},
         {{659, 66, 1}, {660, 2, 65}, {661, 67, 67}},
         {{6, 67, 0}},
         {{478, 67, 0}}},
        {263,
         263,
         {{28, 3, 65}, {29, 67, 1}, {658, 67, 67}, {12, 65, 3}},
         {{30, 3, 65}, {31, 67, 1}, {661, 67, 67}, {21, 65, 3}},
         {{6, 67, 0}},
         {{478, 67, 0}}},
        {264,
         264,
         {{10, 130, 1}, {1141, 131, 131}},
         {{1140, 130, 1}, {1142, 131, 131}},
         {{8, 131, 0}},
         {{9, 131, 0}}},
        {265, 265, {{134, 1, 0}}, {{341, 1, 0}}, {{134, 1, 0}}, {{341, 1, 0}}},
        {266,
         267,
         {{137, U, U}, {5, U, U}},
         {{344, U, U}, {332, U, U}},
         {{133, U, U}},
         {{340, U, U}}},
        {268, 268, {{184, 1, 1}}, {{187, 1, 1}}, {{192, 1, 0}}, {{341, 1, 0}}},
        {269, 274, {{184, 1, 1}}, {{187, 1, 1}}, {{192, 1, 1}}, {{341, 1, 1}}},
        {275, 275, {{184, 16, 16}}, {{187, 16, 16}}, {{192, 16, 16}}, {{341, 16, 16}}},
        {276, 276, {{184, 1, 1}}, {{187, 1, 1}}, {{192, 1, 1}}, {{341, 1, 1}}},
    };
    return rows;
}

// 261 and 262: the entry whose first set is this one.
int ByFirstSet(std::uint32_t set) {
    // 261 uses 6, 2 and 7 where 262 uses 66, 2 and 67, at the same three positions, so one rule
    // serves both. The -1 at the end tells the caller to try the other side's set.
    if (set == 7 || set == 67)
        return 2;
    if (set == 6 || set == 66)
        return 0;
    if (set == 2)
        return 1;
    return -1;
}

}  // namespace

// Returns a copy of the matching list. A type outside 256 to 276 gives an empty list, for which
// InitialPanelSelection answers -1.
std::vector<PanelEntry> PanelList(DWORD mediaType, bool bothSides, bool backFirst) {
    for (const PanelRow& r : PanelRows())
        if (mediaType >= r.low && mediaType <= r.high)
            return bothSides ? (backFirst ? r.bothBack : r.bothFront)
                             : (backFirst ? r.oneBack : r.oneFront);
    return {};
}

int InitialPanelSelection(DWORD m, std::uint32_t f, std::uint32_t o, bool backFirst, int count) {
    int sel = 0;
    switch (m) {
        case 257:
        case 258:
        case 260:
        case 266:
        case 267:
            sel = (f == 3 && o == 3) ? 1 : 0;
            break;
        case 259:
            // The front lists run 3/3, 3/1, 1/3. With the back first, f is matched against an
            // entry's last value: f 3 and o 1 give index 2, {15, 1, 3}, where the front order
            // gives index 1, {61, 3, 1}.
            if (!backFirst)
                sel = (f == 3 && o == 3) ? 0 : (f == 3 ? 1 : 2);
            else if (f == 3 && o == 3)
                sel = 0;
            else if (f == 3 && o == 1)
                sel = 2;
            else if (f == 3)
                sel = -1;
            else
                sel = 1;
            break;
        case 261:
        case 262:
            // Either side may name the entry. With f 1 and o 6 the first lookup fails and the
            // second gives 0, the entry that starts with set 6.
            sel = ByFirstSet(f);
            if (sel < 0)
                sel = ByFirstSet(o);
            if (sel < 0)
                sel = 0;
            break;
        case 263:
            sel = (f == 67 && o == 67) ? 2 : (f == 67 && o == 1) ? 1 : (f == 65 && o == 3) ? 3 : 0;
            break;
        case 264:
            sel = ((!backFirst && f == 131) || (backFirst && o == 131)) ? 1 : 0;
            break;
        default:
            sel = 0;
    }
    // Must come before the clamp, which would turn an empty list into index 0. The clamp also
    // serves the one-entry lists: 263 with sets 65 and 3 gives 3, but a count of 1 brings it back
    // to 0.
    if (count <= 0)
        return -1;
    return sel >= count ? 0 : sel;
}

// 268 to 275 map to 0 to 7. For 276 the list position is the colour, and no selection (negative)
// counts as 0.
BYTE MonoColorOf(DWORD m, int position) {
    if (m >= 268 && m <= 275)
        return static_cast<BYTE>(m - 268);
    if (m == 276)
        return static_cast<BYTE>(position < 0 ? 0 : position);
    return 0;
}

// Overwrites both sets. The flag matters only for 263 and 264, whose one-sided default is the
// single entry's set: 0x43 is 67, as in {6, 67, 0}.
void SetSideDefaults(DWORD m, bool both, std::uint32_t& first, std::uint32_t& other) {
    switch (m) {
        case 256:
            first = 2, other = 2;
            break;
        case 257:
            first = 2, other = 1;
            break;
        case 258:
            first = 11, other = 11;
            break;
        case 259:
            first = 3, other = 1;
            break;
        case 260:
            first = 11, other = 1;
            break;
        case 261:
            first = 6, other = 1;
            break;
        case 262:
            first = 2, other = 0x41;
            break;
        case 263:
            first = both ? 3 : 0x43;
            other = both ? 0x41 : 0;
            break;
        case 264:
            first = both ? 0x82 : 0x83;
            other = both ? 1 : 0;
            break;
        case 265:
            first = 1, other = 0;
            break;
        default:
            first = 1, other = 1;
            break;
    }
}

// The first match wins, so the longer "PET F" and "PET G" must be tested before "PET", which they
// contain. The search is case-sensitive, and null means no known kind.
const WCHAR* CardKindValue(const char* d) {
    if (std::strstr(d, "4428"))
        return u"SLE4428CardType";
    if (std::strstr(d, "EMV,SIG,HOLO,INH"))
        return u"SignatureCardType";
    if (std::strstr(d, "4442"))
        return u"SLE4442CardType";
    if (std::strstr(d, "Polycarbonate"))
        return u"Polycarbonate";
    if (std::strstr(d, "PET F"))
        return u"PETF";
    if (std::strstr(d, "PET G"))
        return u"PETG";
    if (std::strstr(d, "PET"))
        return u"PET";
    return nullptr;
}

// Unlike CardKindValue, this compares the whole description and ignores case, so "pvc,hico"
// matches but a longer text that merely starts with PVC does not.
bool IsPvcCard(const char* d) {
    static const char* const names[] = {"PVC",
                                        "PVC,LOCO",
                                        "PVC,HICO",
                                        "PVC,MIFARE,1K",
                                        "PVC,MIFARE,4K",
                                        "PVC,SLE5528",
                                        "PVC,HID81751,ULT,HICO",
                                        "PVC,HID81754,ULT"};
    for (const char* n : names)
        if (strcasecmp(d, n) == 0)
            return true;
    return false;
}

// Returns a string id, or 0 when there is nothing to report. A negative count on either side also
// gives 0.
UINT LaminationMessage(BYTE destination, std::int32_t t, std::int32_t b) {
    if (t < 0 || b < 0)
        return 0;
    // Top only, t 5 and b 0, gives column 0 + 1 = 1: destination 5 then answers 416, while
    // destination 4 answers 0.
    const int column = (t > 0 ? 0 : 2) + (b > 0 ? 0 : 1);  // TB, T only, B only, none
    static const UINT top[4] = {408, 0, 410, 412};
    static const UINT bottom[4] = {414, 416, 0, 418};
    static const UINT both[4] = {0, 418, 412, 420};
    static const UINT pass[4] = {422, 414, 408, 0};
    switch (destination) {
        case 4:
            return top[column];
        case 5:
            return bottom[column];
        case 6:
            return both[column];
        case 0:
        case 3:
        case 7:
            return pass[column];
        default:
            return 0;
    }
}

}  // namespace corvix::driverui
