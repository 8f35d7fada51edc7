/*
 * Turns printer codes into display text through fixed tables of string ids and the program's
 * string resources. A state code is looked up in one table and an error code in another; both
 * status functions try the state table first and fall back to the error text. The tables are
 * constants, so the lookups share no changing state. Two small helpers fill a numeric range into a
 * loaded text and test a string for hex digits.
 */
#include "toolbox/messages.h"

#include <algorithm>
#include <cctype>
#include <iterator>
#include <vector>

#include "res/resource.h"

namespace toolbox {

namespace {

struct CatalogueRow {
    int code;
    int stringId;
};

// Printer error code -> string id, sorted by code.
constexpr CatalogueRow kCatalogue[] = {
    {1, 58},      {2, 62},      {3, 65},      {4, 68},      {5, 71},      {6, 118},
    {1001, 74},   {1002, 76},   {1003, 79},   {1004, 82},   {1005, 85},   {1006, 418},
    {1007, 419},  {2001, 88},   {2002, 420},  {2003, 93},   {2004, 94},   {2005, 421},
    {3001, 97},   {3002, 100},  {3003, 103},  {3004, 106},  {3005, 109},  {3006, 422},
    {3007, 423},  {3008, 112},  {3009, 115},  {3010, 268},  {3011, 271},  {3012, 274},
    {3013, 277},  {3014, 280},  {3015, 424},  {3016, 425},  {3017, 426},  {3018, 427},
    {3019, 428},  {4001, 283},  {4002, 286},  {4003, 353},  {4010, 307},  {4011, 429},
    {4012, 256},  {4013, 310},  {4014, 3},    {4015, 417},  {4016, 283},  {5001, 313},
    {5002, 316},  {5003, 258},  {5004, 319},  {5005, 430},  {5006, 250},  {5007, 247},
    {6001, 322},  {6002, 325},  {6003, 328},  {6004, 331},  {6005, 333},  {6006, 335},
    {6007, 337},  {6008, 339},  {6009, 341},  {6010, 343},  {6011, 431},  {6012, 433},
    {6013, 434},  {6014, 435},  {7001, 345},  {7002, 347},  {7003, 349},  {7004, 351},
    {7005, 355},  {7006, 357},  {7007, 359},  {7008, 60},   {7009, 436},  {7010, 245},
    {7011, 437},  {7012, 438},  {7013, 439},  {7014, 24},   {7015, 25},   {7016, 377},
    {7017, 378},  {8001, 361},  {9001, 363},  {9002, 365},  {9003, 415},  {9004, 416},
    {10001, 367}, {10002, 369}, {11001, 371}, {11002, 373}, {12001, 440}, {12002, 441},
    {12003, 443}, {12004, 445}, {12005, 446}, {12006, 447}, {12007, 448}, {12008, 449},
    {13001, 450}, {13002, 451}, {13003, 452}, {13004, 411}, {13005, 414}, {13006, 412},
    {13007, 413}, {14001, 126}, {14002, 129}, {14003, 242}, {15001, 122}, {17001, 384},
    {17002, 380}, {17005, 385}, {17006, 386}, {17007, 387}, {17008, 388}, {17009, 389},
    {17010, 390}, {17011, 391}, {17012, 392}, {17013, 393}, {17014, 394}, {17015, 395},
    {17016, 396}, {17017, 397}, {17018, 398}, {17019, 399}, {17020, 400}, {17021, 401},
    {17022, 402}, {17023, 403}, {17024, 404}, {17026, 260}, {17027, 270}, {17028, 273},
    {17029, 405}, {17030, 406}, {17038, 409}, {19002, 630}, {19003, 631}, {19004, 632},
    {19005, 633}, {19006, 634}};

// Shown for a nonzero code with no catalogue row. For example, 17025 lies between the rows 17024
// and 17026 but has none, so it gives string 375.
constexpr int kUnknownError = 375;

// One printer state with two separate texts: GetPrinterStatus returns the built-in one,
// PanelStateText loads the one behind the string id.
struct StateRow {
    int code;
    const char16_t* fixed;
    int stringId;
};

// Codes 5, 12 and 13 have no row and go on to the error catalogue: 5 finds string 71 there, 12 and
// 13 end at the unknown error. Codes 1 to 4 and 6 are in both tables, and the state wins.
constexpr StateRow kStates[] = {
    {0, u"Printer initializing", 480},
    {1, u"Ready", 481},
    {2, u"Printer warming up", 482},
    {3, u"standby", 483},
    {4, u"printing progress", 484},
    {6, u"Offline", 485},
    {7, u"Canceling", 486},
    {8, u"Temperature out of range", 487},
    {9, u"Mag operation", 488},
    {10, u"Contact operation", 489},
    {11, u"Contactless operation", 490},
    {14, u"Diagnostic progress", 491},
    {15, u"Cooling", 492},
    {16, u"Insert card", 493},
    {17, u"Laminating", 596},
    {18, u"Laminate heating", 108},
    {19, u"Unknown Error", 494},
    {20, u"Busy", 597},
};

// The pointer refers to the constant table, so it stays valid for the life of the program; null
// means the code is no state.
const StateRow* FindState(int code) {
    for (const StateRow& row : kStates) {
        if (row.code == code)
            return &row;
    }
    return nullptr;
}

}  // namespace

std::u16string LoadText(UINT id, int capacity) {
    std::vector<WCHAR> buffer(static_cast<std::size_t>(std::max(capacity, 1)), 0);
    // The null module selects the running executable's own resources. The result counts the
    // characters copied, without the terminator, and is 0 when the id has no string; a longer text
    // is cut to the buffer.
    const int n = LoadStringW(nullptr, id, buffer.data(), capacity);
    return n > 0 ? std::u16string(buffer.data(), static_cast<std::size_t>(n)) : std::u16string();
}

// Returns 0 for an uncatalogued code, which works as a marker because no row uses string id 0.
int ErrorStringId(int code) {
    // The binary search needs the rows in rising code order; a row put in the wrong place might
    // never be found.
    const auto it = std::lower_bound(std::begin(kCatalogue), std::end(kCatalogue), code,
                                     [](const CatalogueRow& r, int c) { return r.code < c; });
    // The search gives the first row not below the code, so the match must be checked: 1008 lands
    // on the row of 2001 and yields 0. The end test comes first because a code above 19006 has no
    // row to read.
    return it != std::end(kCatalogue) && it->code == code ? it->stringId : 0;
}

// Code 0 means no error and gives an empty text, not the unknown error.
std::u16string GetErrorString(int code) {
    if (code == 0)
        return {};
    const int id = ErrorStringId(code);
    return LoadText(static_cast<UINT>(id != 0 ? id : kUnknownError));
}

std::u16string GetPrinterStatus(int code) {
    const StateRow* row = FindState(code);
    return row ? std::u16string(row->fixed) : GetErrorString(code);
}

int PanelStateStringId(int code) {
    const StateRow* row = FindState(code);
    return row ? row->stringId : 0;
}

// State 0 has string id 480, so it shows a text here although GetErrorString would return nothing
// for 0.
std::u16string PanelStateText(int code) {
    const int id = PanelStateStringId(code);
    return id != 0 ? LoadText(static_cast<UINT>(id)) : GetErrorString(code);
}

// Replaces the first two "%d" in order: "%d to %d" with 1 and 9 gives "1 to 9".
std::u16string FormatRange(UINT id, int minimum, int maximum) {
    const std::u16string format = LoadText(id);
    // Only "%d" is put in, so a stray conversion in a text can never read past the arguments.
    std::u16string out;
    const int values[2] = {minimum, maximum};
    int used = 0;
    for (std::size_t i = 0; i < format.size(); ++i) {
        // The bound on i + 1 lets a "%" at the very end be copied as it stands, and so is a third
        // "%d".
        if (format[i] == u'%' && i + 1 < format.size() && format[i + 1] == u'd' && used < 2) {
            for (char c : std::to_string(values[used++]))
                out.push_back(static_cast<char16_t>(c));
            // Steps over the "d"; the loop itself steps over the "%".
            ++i;
        } else {
            out.push_back(format[i]);
        }
    }
    return out;
}

// Null and empty text count as hex, so a caller that needs digits must check the length itself, as
// IsKeyText does.
bool IsHex(const char* text) {
    if (!text)
        return true;
    for (const char* p = text; *p; ++p) {
        // The cast keeps bytes above 0x7F from reaching tolower as negative values, which is
        // undefined.
        const int c = std::tolower(static_cast<unsigned char>(*p));
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

}  // namespace toolbox
