// Which template, procedure and texts an own error dialog takes: the routing tables as data.
#include <cwctype>
#include <string>

#include "printer/popups.h"

namespace corvix::printer {
namespace {

// kT799 and kT380 let the text id change the template after the row is found; rows of the other
// kinds keep the template they list.
enum RouteKind { kPlain, kT799, kT380, k376 };
struct RouteRow {
    DWORD lo, hi;
    int templateId;
    RouteKind kind;
};
struct OemRow {
    DWORD code;
    int templateId;
    DWORD textId;  // 0: the caller's
};

// Used when none is false. Rows are grouped by template, not sorted by code, so lookup has to
// scan. 6007 falls in the 6005 to 6014 row and gets 1103; 6004 falls in no row.
constexpr RouteRow kRoutesPlain[] = {
    {1, 1, 1118, kPlain},         {223, 223, 1118, kPlain},     {4015, 4015, 1118, kPlain},
    {17040, 17040, 1118, kPlain}, {2, 4, 1103, kPlain},         {6, 6, 1103, kPlain},
    {662, 662, 1103, kPlain},     {798, 798, 1103, kPlain},     {1008, 1008, 1103, kPlain},
    {1010, 1010, 1103, kPlain},   {1011, 1011, 1103, kPlain},   {2006, 2006, 1103, kPlain},
    {6001, 6003, 1103, kPlain},   {6005, 6014, 1103, kPlain},   {7005, 7005, 1103, kPlain},
    {7006, 7006, 1103, kPlain},   {7013, 7013, 1103, kPlain},   {7018, 7018, 1103, kPlain},
    {9001, 9001, 1103, kPlain},   {12001, 12001, 1103, kPlain}, {12002, 12002, 1103, kPlain},
    {14001, 14001, 1103, kPlain}, {14002, 14002, 1103, kPlain}, {15001, 15001, 1103, kPlain},
    {17001, 17001, 1103, kPlain}, {17004, 17004, 1103, kPlain}, {17014, 17014, 1103, kPlain},
    {17021, 17024, 1103, kPlain}, {336, 336, 1068, kT799},      {799, 799, 1068, kT799},
    {1013, 1013, 1068, kT799},    {1129, 1129, 1068, kT799},    {3001, 3001, 1068, kT799},
    {5005, 5005, 1068, kT799},    {5006, 5006, 1068, kT799},    {380, 380, 1068, kT380},
    {4003, 4003, 1068, kPlain},   {4012, 4012, 1068, kPlain},   {4013, 4013, 1068, kPlain},
    {5003, 5003, 1068, kPlain},   {5004, 5004, 1068, kPlain},   {7008, 7008, 1068, kPlain},
    {7010, 7010, 1068, kPlain},   {17038, 17038, 1068, kPlain}, {19002, 19006, 1068, kPlain},
    {4001, 4001, 1119, kPlain},   {4010, 4010, 1119, kPlain},   {4014, 4014, 1119, kPlain},
    {5001, 5001, 1119, kPlain},   {5002, 5002, 1119, kPlain},   {5007, 5007, 1119, kPlain},
    {7034, 7034, 1119, kPlain},   {11001, 11001, 1119, kPlain}, {14003, 14003, 1119, kPlain},
    {17009, 17011, 1119, kPlain}, {17026, 17028, 1119, kPlain}, {17032, 17034, 1119, kPlain},
    {4011, 4011, 1102, kPlain},   {7001, 7001, 1102, kPlain},   {9002, 9002, 1102, kPlain},
    {9004, 9004, 1102, kPlain},   {10001, 10001, 1102, kPlain}, {10002, 10002, 1102, kPlain},
    {11002, 11002, 1102, kPlain}, {17005, 17008, 1102, kPlain}, {17012, 17012, 1102, kPlain},
    {17029, 17031, 1102, kPlain}, {7011, 7011, 1120, kPlain},   {7012, 7012, 1120, kPlain},
    {17002, 17002, 1120, kPlain}, {17013, 17013, 1120, kPlain}, {17015, 17015, 1120, kPlain},
    {17016, 17016, 1120, kPlain}, {17017, 17020, 1087, kPlain}, {376, 376, 1070, k376},
};
// Used when none is true. The same code can go elsewhere than in kRoutesPlain: 4015 gets 1103 here
// and 1118 there, so a change to one table has to be weighed for the other.
constexpr RouteRow kRoutesNone[] = {
    {223, 223, 1118, kPlain},     {17040, 17040, 1118, kPlain}, {2, 4, 1103, kPlain},
    {6, 6, 1103, kPlain},         {662, 662, 1103, kPlain},     {798, 798, 1103, kPlain},
    {1008, 1012, 1103, kPlain},   {2006, 2006, 1103, kPlain},   {4010, 4010, 1103, kPlain},
    {4015, 4015, 1103, kPlain},   {5001, 5001, 1103, kPlain},   {5007, 5007, 1103, kPlain},
    {6001, 6003, 1103, kPlain},   {6005, 6014, 1103, kPlain},   {7005, 7005, 1103, kPlain},
    {7006, 7006, 1103, kPlain},   {7013, 7013, 1103, kPlain},   {7018, 7018, 1103, kPlain},
    {9001, 9001, 1103, kPlain},   {9004, 9004, 1103, kPlain},   {10001, 10001, 1103, kPlain},
    {10002, 10002, 1103, kPlain}, {12001, 12001, 1103, kPlain}, {12002, 12002, 1103, kPlain},
    {14001, 14003, 1103, kPlain}, {15001, 15001, 1103, kPlain}, {17001, 17001, 1103, kPlain},
    {17007, 17011, 1103, kPlain}, {17014, 17014, 1103, kPlain}, {17021, 17024, 1103, kPlain},
    {7011, 7011, 1120, kPlain},   {7012, 7012, 1120, kPlain},   {7034, 7034, 1120, kPlain},
    {9002, 9002, 1120, kPlain},   {11001, 11001, 1120, kPlain}, {11002, 11002, 1120, kPlain},
    {17002, 17002, 1120, kPlain}, {17005, 17005, 1120, kPlain}, {17006, 17006, 1120, kPlain},
    {17012, 17012, 1120, kPlain}, {17013, 17013, 1120, kPlain}, {17015, 17015, 1120, kPlain},
    {17016, 17016, 1120, kPlain}, {336, 336, 1068, kT799},      {799, 799, 1068, kT799},
    {1013, 1013, 1068, kT799},    {1129, 1129, 1068, kT799},    {3001, 3001, 1068, kT799},
    {17038, 17038, 1068, kT799},  {380, 380, 1068, kT380},      {19002, 19006, 1068, kPlain},
    {4001, 4001, 1119, kPlain},   {5002, 5002, 1119, kPlain},   {17026, 17028, 1119, kPlain},
    {17032, 17034, 1119, kPlain}, {4014, 4014, 1087, kPlain},   {17017, 17020, 1087, kPlain},
    {17031, 17031, 1087, kPlain}, {4011, 4011, 1102, kPlain},   {17029, 17029, 1102, kPlain},
    {17030, 17030, 1102, kPlain}, {376, 376, 1070, k376},
};
// Tried before kRoutesPlain when oem is set. 5003 gives template 1132 with text 705, while 7008
// gives 1132 and keeps the caller's text because its textId is 0.
constexpr OemRow kOemPlain[] = {
    {4001, 1135, 691},  {4002, 1128, 692},  {4003, 1132, 693},  {4010, 1135, 695},
    {4011, 1133, 696},  {4012, 1132, 697},  {4013, 1132, 699},  {4014, 1135, 701},
    {5001, 1135, 703},  {5002, 1135, 704},  {5003, 1132, 705},  {5004, 1132, 707},
    {5005, 1068, 705},  {5007, 1135, 709},  {7001, 1133, 711},  {7004, 1128, 713},
    {7008, 1132, 0},    {7010, 1132, 714},  {7015, 1128, 716},  {7016, 1128, 717},
    {7018, 1130, 718},  {7034, 1135, 0},    {9001, 1130, 719},  {9002, 1133, 720},
    {9004, 1133, 722},  {10001, 1133, 724}, {10002, 1133, 726}, {11001, 1135, 728},
    {11002, 1133, 730}, {14003, 1135, 0},   {17001, 1130, 732}, {17002, 1131, 733},
    {17003, 1128, 734}, {17005, 1133, 735}, {17006, 1133, 737}, {17007, 1133, 739},
    {17008, 1133, 741}, {17009, 1135, 743}, {17010, 1135, 745}, {17011, 1135, 747},
    {17012, 1133, 749}, {17017, 1129, 751}, {17018, 1129, 753}, {17019, 1129, 755},
    {17020, 1129, 757}, {17021, 1130, 760}, {17022, 1130, 762}, {17023, 1130, 763},
    {17026, 1135, 764}, {17027, 1135, 765}, {17028, 1135, 766}, {17029, 1133, 767},
    {17030, 1133, 769}, {17031, 1133, 771}, {17032, 1135, 773}, {17033, 1135, 775},
    {17034, 1135, 777}, {17038, 1132, 0},
};
// 7034, 14003 and 17038 have rows in kOemPlain but not here, so with none set they fall through to
// kRoutesNone; 7034 then gets 1120 with the caller's text.
constexpr OemRow kOemNone[] = {
    {4001, 1135, 691},  {4002, 1101, 692},  {4003, 1128, 694},  {4010, 1130, 695},
    {4011, 1133, 779},  {4012, 1128, 698},  {4013, 1128, 700},  {4014, 1129, 702},
    {5001, 1103, 703},  {5002, 1119, 704},  {5003, 1128, 706},  {5004, 1128, 708},
    {5005, 1101, 706},  {5007, 1130, 710},  {7001, 1128, 712},  {7004, 1101, 713},
    {7008, 1128, 0},    {7010, 1128, 715},  {7015, 1101, 716},  {7016, 1101, 717},
    {7018, 1103, 718},  {9001, 1103, 719},  {9002, 1131, 721},  {9004, 1130, 723},
    {10001, 1130, 725}, {10002, 1130, 727}, {11001, 1131, 729}, {11002, 1120, 731},
    {17001, 1130, 732}, {17002, 1120, 780}, {17003, 1101, 734}, {17005, 1131, 736},
    {17006, 1131, 738}, {17007, 1130, 740}, {17008, 1130, 742}, {17009, 1130, 744},
    {17010, 1130, 746}, {17011, 1130, 748}, {17012, 1131, 750}, {17017, 1129, 752},
    {17018, 1129, 754}, {17019, 1129, 756}, {17020, 1129, 758}, {17021, 1130, 760},
    {17022, 1130, 762}, {17023, 1130, 763}, {17026, 1119, 764}, {17027, 1119, 765},
    {17028, 1119, 766}, {17029, 1133, 768}, {17030, 1133, 770}, {17031, 1129, 772},
    {17032, 1135, 774}, {17033, 1135, 776}, {17034, 1135, 778},
};

bool OneOf(DWORD v, std::initializer_list<DWORD> set) {
    for (DWORD s : set)
        if (v == s)
            return true;
    return false;
}

// Both ends of a range count, and the first matching row wins, so if ranges ever overlap, the
// narrower row has to stand above the wider one.
template <std::size_t N>
const RouteRow* FindRoute(const RouteRow (&rows)[N], DWORD code) {
    for (const RouteRow& r : rows)
        if (code >= r.lo && code <= r.hi)
            return &r;
    return nullptr;
}

template <std::size_t N>
const OemRow* FindOem(const OemRow (&rows)[N], DWORD code) {
    for (const OemRow& r : rows)
        if (r.code == code)
            return &r;
    return nullptr;
}

}  // namespace

// Returns at the first case that settles the route: special text ids, codes 13006 and 13007, text
// 457, the OEM table, then the general table. Fields not set on the way keep PopupRoute's
// defaults.
PopupRoute RoutePopup(DWORD titleId, DWORD textId, DWORD code, bool oem, bool none) {
    // A code at or above kChoiceCode forces the none tables and is stored with the offset taken
    // off, so kChoiceCode + 4001 is looked up there as 4001.
    if (code >= kChoiceCode)
        none = true;
    PopupRoute r;
    r.titleId = titleId;
    r.textId = textId;
    r.code = none && code >= kChoiceCode ? code - kChoiceCode : code;
    const DWORD c = r.code;
    // Set before the early returns below, so code 376 gets this title whatever its text id.
    if (c == 376) {
        r.titleOnly = true;
        r.titleId = 335;
    }
    // Text ids are tested ahead of the tables, so these win over any row the code has.
    if (OneOf(textId, {165, 179, 666, 668})) {
        r.proc = PopupRoute::kTimedInfo;
        r.formatted = true;
        return r;
    }
    if (OneOf(textId, {186, 352, 354})) {
        r.formatted = true;
        return r;
    }
    if (textId == 264) {
        r.templateId = 1103;
        r.appendCode = true;
        return r;
    }
    if (c == 13006 || c == 13007) {
        r.formatted = true;
        return r;
    }
    if (textId == 457)
        return r;
    if (oem) {
        // A miss is not final: the code goes on to the general tables with the caller's text id.
        if (const OemRow* o = none ? FindOem(kOemNone, c) : FindOem(kOemPlain, c)) {
            r.templateId = o->templateId;
            if (o->textId)
                r.textId = o->textId;
            return r;
        }
    }
    const RouteRow* row = none ? FindRoute(kRoutesNone, c) : FindRoute(kRoutesPlain, c);
    if (row == nullptr)
        return r;
    r.templateId = row->templateId;
    // This is still the caller's text id, since an OEM match has already returned. Code 3001 moves
    // from 1068 to 1119 with text 799; code 380 moves from 1068 to 1137 with text 218.
    if (row->kind == kT799 && r.textId == 799)
        r.templateId = 1119;
    else if (row->kind == kT380 && OneOf(r.textId, {218, 227, 360, 376}))
        r.templateId = 1137;
    return r;
}

// Fills the first integer directive with value and copies the rest, so "Error %d of %d" with 5
// gives "Error 5 of %d". Parsing by hand means that a %s is copied, where printf would read an
// argument nobody passed.
std::u16string FormatPopupText(const std::u16string& format, DWORD value) {
    std::u16string out;
    bool filled = false;
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] != u'%' || filled) {
            out.push_back(format[i]);
            continue;
        }
        // A directive: flags, width, then the conversion.
        std::size_t j = i + 1;
        std::u16string flags;
        while (j < format.size() &&
               (format[j] == u'-' || format[j] == u'0' || format[j] == u'+' || format[j] == u' '))
            flags.push_back(format[j++]);
        std::size_t width = 0;
        // Leading zeros were already taken as flags. Digits are read while the width is below 64,
        // which caps it at 639; for %1000d reading stops at 100, the next 0 is no conversion, and
        // the directive is copied as text.
        while (j < format.size() && format[j] >= u'0' && format[j] <= u'9' && width < 64)
            width = width * 10 + (format[j++] - u'0');
        const char16_t conv = j < format.size() ? format[j] : 0;
        if (conv != u'd' && conv != u'i' && conv != u'u' && conv != u'x' && conv != u'X') {
            // Only the percent sign is copied; later passes copy what follows it. filled stays
            // false, so "%s: %d" with 5 becomes "%s: 5".
            out.push_back(format[i]);  // not an integer directive: as it stands
            continue;
        }
        std::string digits;
        const bool hex = conv == u'x' || conv == u'X';
        if (conv == u'd' || conv == u'i') {
            // Rereads the 32 bits as signed: 0xFFFFFFFF prints as -1 here but as 4294967295 with
            // %u. The wider type lets -2147483648 be negated without overflow.
            const long long v = static_cast<std::int32_t>(value);
            digits = std::to_string(v < 0 ? -v : v);
            // The n is a private mark for a negative number; the flag loop above accepts no
            // letters, so the format cannot supply it.
            if (v < 0)
                flags.push_back(u'n');
        } else if (hex) {
            static const char* lower = "0123456789abcdef";
            static const char* upper = "0123456789ABCDEF";
            DWORD v = value;
            // Runs at least once so that zero gives 0. Each pass puts the lowest four bits in
            // front: 500 gives 4, then f4, then 1f4.
            do {
                digits.insert(digits.begin(), (conv == u'x' ? lower : upper)[v & 15]);
                v >>= 4;
            } while (v);
        } else {
            digits = std::to_string(value);
        }
        const bool negative = flags.find(u'n') != std::u16string::npos;
        std::string sign = negative                                                           ? "-"
                           : flags.find(u'+') != std::u16string::npos && !hex && conv != u'u' ? "+"
                                                                                              : "";
        const bool left = flags.find(u'-') != std::u16string::npos;
        const bool zero = !left && flags.find(u'0') != std::u16string::npos;
        std::string text = sign + digits;
        // Zeros go between sign and digits, spaces outside: -42 becomes -0042 under %05d and gets
        // two leading spaces under %5d. Longer text is not cut.
        if (text.size() < width) {
            const std::size_t pad = width - text.size();
            if (left)
                text += std::string(pad, ' ');
            else if (zero)
                text = sign + std::string(pad, '0') + digits;
            else
                text = std::string(pad, ' ') + text;
        }
        out.append(text.begin(), text.end());
        filled = true;
        // Lands on the conversion letter, which the loop's own step then passes.
        i = j;
    }
    return out;
}

// Centres across but puts two fifths of the free height above the window: on a 1920 by 1080
// desktop at the origin, a 400 by 200 window lands at 760, 352.
POINT CenterPosition(const RECT& desktop, LONG width, LONG height, LONG screenWidth,
                     LONG screenHeight) {
    LONG x = desktop.left + (desktop.right - desktop.left - width) / 2;
    LONG y = desktop.top + (desktop.bottom - desktop.top - height) * 2 / 5;
    // The max runs last, so a window larger than the screen starts at 0 and keeps its top left
    // corner visible.
    x = std::max<LONG>(0, std::min(x, screenWidth - width));
    y = std::max<LONG>(0, std::min(y, screenHeight - height));
    return POINT{x, y};
}

}  // namespace corvix::printer
