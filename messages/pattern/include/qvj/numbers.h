// Number and text conversions of the printer replies, with the C run time's rules as the
// printer's host software always had them: a 32-bit long, decimal only, saturation at the limits,
// the C locale for every number.
#pragma once

#include <cstddef>

#include "base/wintypes.h"

namespace qvj {

// strtol(text, nullptr, 10) with a 32-bit long: optional white space and sign, then decimal
// digits up to the first other character; 0 without digits; saturates at the 32-bit limits.
// A null text reads as 0.
LONG AnsiToLong(const char* text);
// The same on a UTF-16 text (wcstol).
LONG WideToLong(const WCHAR* text);
// strtoll(text, nullptr, 10).
LONGLONG AnsiToInt64(const char* text);
// strtod(text, nullptr) in the C locale; 0 without a number.
double AnsiToDouble(const char* text);
// wcstod(text, nullptr) in the C locale.
double WideToDouble(const WCHAR* text);

// Stores text with its NUL into out only when its length is less than capacity bytes; a longer
// text (or a capacity below 1) leaves the buffer exactly as it was. Returns whether it stored.
bool StoreText(const char* text, char* out, int capacity);

// Whole-text comparisons: exact, and without ASCII letter case (_stricmp). Null reads as "".
inline bool TextEquals(const WCHAR* text, const WCHAR* word) {
    if (text == nullptr) {
        text = u"";
    }
    if (word == nullptr) {
        word = u"";
    }
    while (*text != 0 && *text == *word) {
        ++text;
        ++word;
    }
    return *text == *word;
}
bool TextEquals(const char* text, const char* word);
bool TextEqualsNoCase(const char* text, const char* word);

// The number of UTF-16 units before the terminator; 0 for null.
std::size_t TextLength(const WCHAR* text);

// Widens an ASCII text (numbers printed by the composers) into out, capacity in characters.
// Returns false, with out left empty, when it does not fit.
bool WidenAscii(const char* text, WCHAR* out, int capacity);

// snprintf in the C locale, whatever locale the program set; always NUL-terminated when size > 0.
int FormatAnsiC(char* out, std::size_t size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

}  // namespace qvj
