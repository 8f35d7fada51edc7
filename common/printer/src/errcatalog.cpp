/*
 * Maps a printer error code to the ids of its title, its text and, for some codes, a question
 * text. One constant table sorted by code holds the rows, and the message lookups go through
 * FindErrorEntry's search of it. LookupErrorMessage falls back to default ids for an unknown code,
 * while GetErrorTitle tries a small table of popup codes and then gives 0. The functions for jams,
 * laminate and magnetic writing answer for short fixed groups of codes and leave their outputs
 * alone for others. The build checks the row count, the order and the number of questions.
 */
#include "printer/errcatalog.h"

#include <algorithm>
#include <iterator>

namespace corvix::printer {

namespace {

// Code, title id, text id, question text id (0: none). Some rows are as the resource library
// numbers them: a title id above its text id, equal ids, a text not next to its title.
constexpr ErrorCatalogEntry kCatalog[] = {
    {1, 67, 68, 219},         {2, 71, 72, 0},         {3, 73, 74, 0},
    {4, 75, 76, 0},           {5, 77, 78, 0},         {6, 109, 110, 0},
    {7, 210, 213, 0},         {8, 663, 664, 0},       {1001, 79, 80, 0},
    {1002, 81, 82, 0},        {1003, 83, 84, 0},      {1004, 85, 86, 0},
    {1005, 87, 88, 0},        {1006, 384, 385, 0},    {1007, 386, 387, 0},
    {1008, 216, 1103, 0},     {1009, 1104, 1105, 0},  {1010, 1106, 1107, 0},
    {1011, 1106, 1107, 0},    {1012, 1108, 1109, 0},  {1013, 1110, 1111, 0},
    {2001, 89, 90, 0},        {2002, 388, 389, 0},    {2003, 92, 91, 0},
    {2004, 93, 94, 0},        {2005, 390, 391, 0},    {2006, 1112, 1113, 0},
    {3001, 95, 96, 0},        {3002, 97, 98, 0},      {3003, 99, 100, 0},
    {3004, 101, 102, 0},      {3005, 103, 104, 0},    {3006, 392, 393, 0},
    {3007, 394, 395, 0},      {3008, 105, 106, 0},    {3009, 107, 108, 0},
    {3010, 138, 139, 0},      {3011, 140, 141, 0},    {3012, 142, 143, 0},
    {3013, 144, 145, 0},      {3014, 146, 147, 0},    {3015, 396, 397, 0},
    {3016, 398, 399, 0},      {3017, 400, 401, 0},    {3018, 402, 403, 0},
    {3019, 404, 405, 0},      {4001, 148, 149, 0},    {4002, 150, 151, 0},
    {4003, 241, 242, 222},    {4010, 131, 132, 0},    {4011, 406, 407, 0},
    {4012, 127, 128, 228},    {4013, 166, 167, 231},  {4014, 2, 346, 361},
    {4015, 365, 364, 377},    {5001, 168, 169, 0},    {5002, 170, 171, 0},
    {5003, 129, 130, 383},    {5004, 172, 173, 409},  {5005, 129, 130, 383},
    {5006, 129, 130, 383},    {5007, 121, 122, 411},  {6001, 174, 175, 0},
    {6002, 174, 175, 0},      {6003, 174, 175, 0},    {6004, 190, 191, 0},
    {6005, 174, 175, 0},      {6006, 174, 175, 0},    {6007, 174, 175, 0},
    {6008, 174, 175, 0},      {6009, 174, 175, 0},    {6010, 174, 175, 0},
    {6011, 174, 175, 0},      {6012, 174, 175, 0},    {6013, 174, 175, 0},
    {6014, 174, 175, 0},      {7001, 233, 234, 669},  {7002, 235, 236, 0},
    {7003, 237, 238, 0},      {7004, 239, 240, 0},    {7005, 671, 672, 0},
    {7006, 673, 674, 0},      {7007, 247, 248, 0},    {7008, 69, 70, 596},
    {7009, 424, 425, 0},      {7010, 119, 120, 413},  {7011, 426, 427, 0},
    {7012, 428, 429, 0},      {7013, 430, 431, 0},    {7014, 367, 366, 0},
    {7015, 369, 368, 0},      {7016, 371, 370, 0},    {7017, 373, 372, 0},
    {7018, 1114, 1115, 0},    {7034, 802, 800, 801},  {8001, 249, 250, 0},
    {9001, 251, 252, 0},      {9002, 253, 254, 417},  {9003, 359, 358, 0},
    {9004, 363, 362, 597},    {10001, 255, 256, 580}, {10002, 257, 258, 581},
    {11001, 259, 260, 582},   {11002, 261, 262, 579}, {12001, 432, 433, 0},
    {12002, 434, 435, 0},     {12003, 436, 437, 0},   {12004, 438, 439, 0},
    {12005, 440, 441, 0},     {12006, 442, 443, 0},   {12007, 444, 445, 0},
    {12008, 446, 447, 0},     {13001, 448, 449, 0},   {13002, 450, 451, 0},
    {13003, 452, 453, 0},     {13004, 350, 351, 0},   {13005, 357, 356, 0},
    {13006, 353, 352, 0},     {13007, 355, 354, 0},   {14001, 113, 114, 0},
    {14002, 115, 116, 0},     {14003, 117, 118, 13},  {15001, 111, 112, 0},
    {16003, 676, 675, 0},     {17001, 490, 491, 0},   {17002, 378, 379, 0},
    {17003, 1116, 1117, 0},   {17004, 1118, 1119, 0}, {17005, 492, 493, 586},
    {17006, 494, 495, 587},   {17007, 496, 497, 588}, {17008, 498, 499, 421},
    {17009, 500, 501, 423},   {17010, 502, 503, 466}, {17011, 504, 505, 468},
    {17012, 506, 507, 470},   {17013, 508, 509, 0},   {17014, 510, 511, 0},
    {17015, 512, 513, 0},     {17016, 514, 515, 0},   {17017, 516, 517, 0},
    {17018, 518, 519, 0},     {17019, 520, 521, 0},   {17020, 522, 523, 0},
    {17021, 524, 525, 0},     {17022, 526, 527, 0},   {17023, 528, 529, 0},
    {17024, 530, 531, 0},     {17026, 188, 193, 0},   {17027, 205, 208, 0},
    {17028, 197, 201, 0},     {17029, 532, 533, 0},   {17030, 534, 535, 0},
    {17031, 1120, 1121, 592}, {17032, 1122, 1123, 0}, {17033, 1124, 1125, 0},
    {17034, 1126, 1127, 0},   {17038, 540, 541, 0},   {17040, 1128, 1129, 0},
    {19002, 1130, 1131, 0},   {19003, 1132, 1133, 0}, {19004, 1134, 1135, 0},
    {19005, 1137, 1137, 0},   {19006, 1139, 1139, 0},
};
// Adding or removing a row stops the build until this count is updated, and the question count
// below where it applies.
static_assert(std::size(kCatalog) == 164);

// Requires strictly rising codes, so a duplicate fails as well as a misplaced row.
// FindErrorEntry's binary search could miss rows in an unsorted table.
constexpr bool Ordered() {
    for (std::size_t i = 1; i < std::size(kCatalog); ++i)
        if (kCatalog[i - 1].code >= kCatalog[i].code)
            return false;
    return true;
}
static_assert(Ordered(), "the catalogue is searched by halves");

constexpr std::size_t ChoiceCount() {
    std::size_t n = 0;
    for (const ErrorCatalogEntry& e : kCatalog)
        n += e.choiceTextId != 0;
    return n;
}
static_assert(ChoiceCount() == 31);

// The job-end, communication, laminator and insert-card popups report their text id as the
// code; the watch checks those titles too.
struct PopupTitle {
    DWORD code;
    DWORD titleId;
};
// Searched from the front after the catalogue, so it needs no order. Code 186 gives title 183, and
// 798 and 799 share title 335.
constexpr PopupTitle kPopupTitles[] = {
    {186, 183}, {223, 220}, {336, 335}, {352, 353}, {354, 355}, {380, 380}, {798, 335}, {799, 335},
};

// Membership does not depend on a question text: 4001 is listed although its row has none.
constexpr DWORD kClearOnCancel[] = {4001,  4015,  9002,  9004,  17005, 17006,
                                    17007, 17008, 17009, 17010, 17011, 17031};

template <std::size_t N>
bool Contains(const DWORD (&codes)[N], DWORD code) {
    return std::find(std::begin(codes), std::end(codes), code) != std::end(codes);
}

// One lookup: the ids of `code` in one variant when it is one of `codes`.
template <std::size_t N>
void LookupFor(const DWORD (&codes)[N], bool question, DWORD code, DWORD* titleId, DWORD* textId) {
    // A code outside the group leaves both outputs untouched, so a caller can try several groups
    // in turn on the same variables.
    if (!Contains(codes, code))
        return;
    const ErrorMessageIds ids = LookupErrorMessage(code, question);
    if (titleId)
        *titleId = ids.titleId;
    if (textId)
        *textId = ids.textId;
}

// These groups drive the functions at the end. The codes in kRibbonJam, kLamEarlyJam,
// kTopLaminateReg and kMagWrite all have a question text, so their choice functions return one;
// those in kTopLaminateOut have none.
constexpr DWORD kRibbonJam[] = {4012, 5003, 5007};
constexpr DWORD kLamEarlyJam[] = {17009, 17010, 17011};
constexpr DWORD kTopLaminateFeed[] = {17005, 17006};
constexpr DWORD kTopLaminateOut[] = {17026, 17027, 17028};
constexpr DWORD kTopLaminateReg[] = {17007, 17031};
constexpr DWORD kMagWrite[] = {9002, 9004};

}  // namespace

// A view of the static table: valid for the whole run and not to be freed.
std::span<const ErrorCatalogEntry> ErrorCatalog() {
    return kCatalog;
}

// lower_bound stops at the first row whose code is not below the one asked for, so the equality
// test is needed: 4005 stops at 4010 and gives null. 20000 runs to the end and gives null too.
const ErrorCatalogEntry* FindErrorEntry(DWORD code) {
    const auto* end = std::end(kCatalog);
    const auto* it =
        std::lower_bound(std::begin(kCatalog), end, code,
                         [](const ErrorCatalogEntry& e, DWORD c) { return e.code < c; });
    return it != end && it->code == code ? it : nullptr;
}

bool IsChoiceCode(DWORD code) {
    const ErrorCatalogEntry* e = FindErrorEntry(code);
    return e != nullptr && e->choiceTextId != 0;
}

// Code 5003 gives 129 and 130, or with question set 129 and 383 and choice true. Asking for a
// question where the row has none returns the ordinary text, so the caller must look at choice to
// know which it got.
ErrorMessageIds LookupErrorMessage(DWORD code, bool question) {
    ErrorMessageIds ids;
    const ErrorCatalogEntry* e = FindErrorEntry(code);
    // An unknown code still gets ids to show; choice keeps its initial value.
    if (e == nullptr) {
        ids.titleId = kDefaultErrorTitleId;
        ids.textId = kDefaultErrorTextId;
        return ids;
    }
    ids.titleId = e->titleId;
    ids.textId = e->textId;
    if (question && e->choiceTextId != 0) {
        ids.textId = e->choiceTextId;
        ids.choice = true;
    }
    return ids;
}

// Gives 0, not the default title, for a code in neither table. MonitorJobErrors relies on that,
// since code 0 must match a record whose title id is 0.
DWORD GetErrorTitle(DWORD code) {
    if (const ErrorCatalogEntry* e = FindErrorEntry(code))
        return e->titleId;
    for (const PopupTitle& p : kPopupTitles)
        if (p.code == code)
            return p.titleId;
    return 0;
}

// Unlike the group functions, this overload writes 0 for an unknown code.
void GetErrorTitle(DWORD code, DWORD* titleId) {
    if (titleId)
        *titleId = GetErrorTitle(code);
}

bool ClearsErrorOnCancel(DWORD code) {
    return Contains(kClearOnCancel, code);
}

void GetRibbonJamMessageIds(DWORD code, DWORD* titleId, DWORD* textId) {
    LookupFor(kRibbonJam, false, code, titleId, textId);
}
// 5007 gives title 121 and the question text 411 where the plain function gives 122.
void GetRibbonJamChoiceMessageIds(DWORD code, DWORD* titleId, DWORD* textId) {
    LookupFor(kRibbonJam, true, code, titleId, textId);
}
void GetLamEarlyJamMessageIds(DWORD code, DWORD* titleId, DWORD* textId) {
    LookupFor(kLamEarlyJam, false, code, titleId, textId);
}
void GetLamEarlyJamChoiceMessageIds(DWORD code, DWORD* titleId, DWORD* textId) {
    LookupFor(kLamEarlyJam, true, code, titleId, textId);
}
// 17005 has the question text 586, but this function asks for the ordinary one: 492 and 493.
void GetTopLaminateFeedMessageIds(DWORD code, DWORD* titleId, DWORD* textId) {
    LookupFor(kTopLaminateFeed, false, code, titleId, textId);
}
// The text id need not be the one after the title: 17027 gives 205 and 208.
void GetTopLaminateOutMessageIds(DWORD code, DWORD* titleId, DWORD* textId) {
    LookupFor(kTopLaminateOut, false, code, titleId, textId);
}
void GetTopLaminateRegMessageIds(DWORD code, DWORD* titleId, DWORD* textId) {
    LookupFor(kTopLaminateReg, false, code, titleId, textId);
}
// 17031 gives 1120 with question 592, against 1121 from the plain function.
void GetTopLaminateRegChoiceMessageIds(DWORD code, DWORD* titleId, DWORD* textId) {
    LookupFor(kTopLaminateReg, true, code, titleId, textId);
}
void GetMagWriteMessageIds(DWORD code, DWORD* titleId, DWORD* textId) {
    LookupFor(kMagWrite, false, code, titleId, textId);
}
// 9004 gives 363 with question 597. Its plain text id 362 lies below the title's, so neither can
// be computed from the other.
void GetMagWriteChoiceMessageIds(DWORD code, DWORD* titleId, DWORD* textId) {
    LookupFor(kMagWrite, true, code, titleId, textId);
}

}  // namespace corvix::printer
