/*
 * Converts between text and numbers, and copies and compares texts, with number formats that do
 * not depend on the process locale. Whole numbers go through one saturating parser; floating
 * numbers are first cut to a plain decimal prefix and then read by strtod_l, and formatting runs
 * under the same shared C locale. A null text reads as zero or as empty. The copying functions
 * take a text whole or not at all, counting its terminator.
 */
#include "qvj/numbers.h"

#include <locale.h>
#include <clocale>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

namespace qvj {
namespace {

bool IsSpace(char32_t c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// Shared by the 8-bit and UTF-16 forms: the digits are ASCII in both.
template <class Char>
LONGLONG ParseDecimal(const Char* text, LONGLONG low, LONGLONG high) {
    if (text == nullptr) {
        return 0;
    }
    const Char* p = text;
    while (IsSpace(static_cast<char32_t>(*p))) {
        ++p;
    }
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    // Accumulate as a negative number so that the lowest value is reachable.
    LONGLONG value = 0;
    bool saturated = false;
    for (; *p >= '0' && *p <= '9'; ++p) {
        int digit = static_cast<int>(*p - '0');
        if (!saturated) {
            // Tests value * 10 - digit against the 64-bit minimum without computing it. At
            // -922337203685477580 a digit 8 still fits and gives the minimum, while a 9 saturates.
            if (value < (std::numeric_limits<LONGLONG>::min() + digit) / 10) {
                saturated = true;
            } else {
                value = value * 10 - digit;
            }
        }
    }
    if (saturated) {
        return negative ? low : high;
    }
    if (!negative) {
        // The positive range is one shorter than the negative: 9223372036854775808 is held as the
        // minimum, which cannot be negated, so it must become high before the minus below.
        if (value < -high) {
            return high;
        }
        return -value;
    }
    return value < low ? low : value;
}

locale_t CLocale() {
    static locale_t const locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}

}  // namespace

LONG AnsiToLong(const char* text) {
    return static_cast<LONG>(
        ParseDecimal(text, std::numeric_limits<LONG>::min(), std::numeric_limits<LONG>::max()));
}

LONG WideToLong(const WCHAR* text) {
    return static_cast<LONG>(
        ParseDecimal(text, std::numeric_limits<LONG>::min(), std::numeric_limits<LONG>::max()));
}

LONGLONG AnsiToInt64(const char* text) {
    return ParseDecimal(text, std::numeric_limits<LONGLONG>::min(),
                        std::numeric_limits<LONGLONG>::max());
}

// The longest prefix of the form [white space][sign]digits[.digits][e[sign]digits]: replies carry
// decimal numbers only, so the hexadecimal and inf/nan forms of strtod are not numbers here.
std::string DecimalPrefix(const char* text) {
    const char* p = text;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) {
        ++p;
    }
    const char* start = p;
    if (*p == '+' || *p == '-') {
        ++p;
    }
    auto digits = [&p] {
        const char* from = p;
        while (*p >= '0' && *p <= '9') {
            ++p;
        }
        return p != from;
    };
    bool mantissa = digits();
    if (*p == '.') {
        ++p;
        // digits() stands first so that the fraction is consumed even when the integer part
        // already had digits; "5." and ".5" both pass, "." alone does not.
        mantissa = digits() || mantissa;
    }
    if (!mantissa) {
        return {};
    }
    const char* end = p;
    if (*p == 'e' || *p == 'E') {
        ++p;
        if (*p == '+' || *p == '-') {
            ++p;
        }
        // An exponent counts only with digits: "1.5e+" ends at 1.5, and "2e3x" ends at 2e3.
        if (digits()) {
            end = p;
        }
    }
    return std::string(start, end);
}

double AnsiToDouble(const char* text) {
    if (text == nullptr) {
        return 0.0;
    }
    const std::string number = DecimalPrefix(text);
    return number.empty() ? 0.0 : strtod_l(number.c_str(), nullptr, CLocale());
}

double WideToDouble(const WCHAR* text) {
    if (text == nullptr) {
        return 0.0;
    }
    // A number is ASCII; the first other character ends it, as it ends wcstod.
    std::string narrow;
    for (const WCHAR* p = text; *p != 0 && *p < 0x80; ++p) {
        narrow.push_back(static_cast<char>(*p));
    }
    return AnsiToDouble(narrow.c_str());
}

bool StoreText(const char* text, char* out, int capacity) {
    if (out == nullptr || capacity < 1) {
        return false;
    }
    if (text == nullptr) {
        text = "";
    }
    std::size_t length = std::strlen(text);
    // A text that does not fit leaves out untouched: capacity 4 takes "abc" but not "abcd".
    if (length >= static_cast<std::size_t>(capacity)) {
        return false;
    }
    std::memcpy(out, text, length + 1);
    return true;
}

bool TextEquals(const char* text, const char* word) {
    return std::strcmp(text ? text : "", word ? word : "") == 0;
}

bool TextEqualsNoCase(const char* text, const char* word) {
    const unsigned char* a = reinterpret_cast<const unsigned char*>(text ? text : "");
    const unsigned char* b = reinterpret_cast<const unsigned char*>(word ? word : "");
    auto lower = [](unsigned char c) {
        return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + ('a' - 'A')) : c;
    };
    while (*a != 0 && lower(*a) == lower(*b)) {
        ++a;
        ++b;
    }
    // Equal only when both texts ended together: "ymc" against "YMCK" stops at the first
    // terminator and compares it with k.
    return lower(*a) == lower(*b);
}

int FormatAnsiC(char* out, std::size_t size, const char* format, ...) {
    if (out == nullptr || size == 0) {
        return 0;
    }
    // uselocale switches the calling thread alone, and the previous locale must be put back before
    // returning. The result is vsnprintf's, so it can be size or more when the text was cut.
    locale_t previous = uselocale(CLocale());
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(out, size, format, args);
    va_end(args);
    uselocale(previous);
    return n;
}

std::size_t TextLength(const WCHAR* text) {
    std::size_t n = 0;
    if (text != nullptr) {
        while (text[n] != 0) {
            ++n;
        }
    }
    return n;
}

bool WidenAscii(const char* text, WCHAR* out, int capacity) {
    if (out == nullptr || capacity < 1) {
        return false;
    }
    std::size_t length = text ? std::strlen(text) : 0;
    if (length >= static_cast<std::size_t>(capacity)) {
        out[0] = 0;
        return false;
    }
    for (std::size_t i = 0; i < length; ++i) {
        // Through unsigned char, so that a byte such as 0xE9 widens to 0x00E9 and not to 0xFFE9
        // where char is signed.
        out[i] = static_cast<unsigned char>(text[i]);
    }
    out[length] = 0;
    return true;
}

}  // namespace qvj
