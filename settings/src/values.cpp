/*
 * Converts between the raw bytes of a field and the text that stands for it in a settings file.
 * LoadField and StoreField move the bytes; the other functions work on strings and numbers and
 * keep no state. Reading goes from EightBit through Trim and Lower to a parser or a keyword
 * lookup, and the lookups expect text that is already lowered. Writing picks a text for the loaded
 * value. Several values can share one text, so a round trip may normalise a value.
 */
#include "values.h"

#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>

#include "base/codepage.h"

namespace corvix::settings {

// Byte 0x80 loads as 128 with width 1 and as -128 with width -1. Widths other than 1 and 2, of
// either sign, read four bytes.
std::int64_t LoadField(const BYTE* p, int width) {
    switch (width) {
        case 1:
            return p[0];
        case -1:
            return static_cast<std::int8_t>(p[0]);
        case 2:
            return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
        case -2:
            return static_cast<std::int16_t>(p[0] | (p[1] << 8));
        default: {
            std::uint32_t v = 0;
            std::memcpy(&v, p, 4);
            return width < 0 ? static_cast<std::int64_t>(static_cast<std::int32_t>(v)) : v;
        }
    }
}

void StoreField(BYTE* p, int width, std::uint32_t value) {
    // The sign plays no part in storing. Bytes go out lowest first and one at a time, so the
    // target needs no alignment; 0xFFFFFFFC in width 2 becomes FC FF.
    int n = width < 0 ? -width : width;
    for (int i = 0; i < n; ++i)
        p[i] = static_cast<BYTE>(value >> (8 * i));
}

std::string EightBit(std::u16string_view text) {
    std::string s = Utf16ToAnsi(text);
    if (s.size() > 511)
        s.resize(511);
    return s;
}

std::string_view Trim(std::string_view s) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!s.empty() && blank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && blank(s.back()))
        s.remove_suffix(1);
    return s;
}

std::string Lower(std::string_view s) {
    std::string out(s);
    // Only ASCII letters change, whatever the locale; bytes from 0x80 up pass through.
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::uint32_t ParseNumber(std::string_view s) {
    s = Trim(s);
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    std::int64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9')
            break;
        // The bound keeps the total under about 4.3e10, so a long run of digits cannot overflow 64
        // bits.
        if (v <= 0x1'0000'0000LL)  // past this only the clamp matters
            v = v * 10 + (c - '0');
    }
    if (negative)
        v = -v;
    // Up to 4294967295 the bit pattern passes whole, but 5000000000 gives 2147483647, the signed
    // limit.
    if (v > 4294967295LL)
        return static_cast<std::uint32_t>(INT_MAX);
    if (v < INT_MIN)
        return static_cast<std::uint32_t>(INT_MIN);
    return static_cast<std::uint32_t>(v);
}

std::int32_t ParseCoordinate(std::string_view s) {
    s = Trim(s);
    // from_chars takes a leading minus but not a plus.
    if (!s.empty() && s.front() == '+')
        s.remove_prefix(1);
    double d = 0;
    auto r = std::from_chars(s.data(), s.data() + s.size(), d, std::chars_format::general);
    if (r.ec == std::errc::result_out_of_range)
        d = (!s.empty() && s.front() == '-') ? -HUGE_VAL : HUGE_VAL;
    else if (r.ec != std::errc() || std::isnan(d))
        return 0;
    d = std::trunc(d);
    // The limits are compared as doubles because converting an out-of-range double to an integer
    // is undefined.
    if (d >= 2147483647.0)
        return INT_MAX;
    if (d <= -2147483648.0)
        return INT_MIN;
    return static_cast<std::int32_t>(d);
}

std::u16string XmlSafe(std::u16string_view text) {
    std::u16string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char16_t c = text[i];
        if (c < 0x20 && c != 0x09 && c != 0x0A && c != 0x0D)
            continue;
        if (c == 0xFFFE || c == 0xFFFF)
            continue;
        // A high surrogate is kept together with the low one after it, and the extra ++i consumes
        // both. Lone halves are dropped, here or by the next test.
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
                out += c;
                out += text[++i];
            }
            continue;
        }
        if (c >= 0xDC00 && c <= 0xDFFF)
            continue;
        out += c;
    }
    return out;
}

// A value that is not in the table gets writeDefault.
std::string KeywordText(const Keywords& kw, std::uint32_t value) {
    for (const Keyword& k : kw.entries)
        if (k.value == value)
            return k.text;
    return kw.writeDefault;
}

// The caller must pass trimmed, lowered text; the table's side is lowered here. Unknown text gives
// readDefault.
std::uint32_t KeywordValue(const Keywords& kw, std::string_view lowerText) {
    for (const Keyword& k : kw.entries)
        if (Lower(k.text) == lowerText)
            return k.value;
    return kw.readDefault;
}

namespace {
bool Has(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}
}  // namespace

// The parts are joined in a fixed order without separators: 0x4F gives "YMCKUvOI".
std::string PanelsText(std::uint32_t v) {
    std::string s;
    if (v & 0x02)
        s += "YMC";
    if (v & 0x01)
        s += "K";
    if (v & 0x04)
        s += "Uv";
    if (v & 0x08)
        s += "O";
    if (v & 0x40)
        s += "I";
    return s;
}

// These are substring tests, so the order of the parts is free: "ymckuvoi" gives 0x02 | 0x01 |
// 0x04 | 0x08 | 0x40, which is 0x4F.
std::uint32_t PanelsValue(std::string_view t) {
    std::uint32_t v = 0;
    if (Has(t, "ymc"))
        v |= 0x02;
    if (Has(t, "k") || Has(t, "monochrome"))
        v |= 0x01;
    if (Has(t, "uv"))
        v |= 0x04;
    if (Has(t, "o"))
        v |= 0x08;
    if (Has(t, "i"))
        v |= 0x40;
    return v;
}

std::string MonoExtractionText(std::uint32_t v) {
    std::string s;
    if (v & 0x02)
        s += "text,";
    if (v & 0x01)
        s += "graphics,";
    if (v & 0x04)
        s += "bitmap,";
    // "composite" appears when bit 0x08 is clear and some other bit is set, as in
    // "graphics,composite" for 0x01. It has no bit of its own and the reading side ignores it.
    if (v & 0x08)
        s += "k panel only";
    else if (v != 0)
        s += "composite";
    if (v & 0x100)
        s += "print all black";
    if (v & 0x200)
        s += "ymc composite";
    return s;
}

std::uint32_t MonoExtractionValue(std::string_view t) {
    std::uint32_t v = 0;
    if (Has(t, "text"))
        v |= 0x02;
    if (Has(t, "graphics"))
        v |= 0x01;
    if (Has(t, "bitmap"))
        v |= 0x04;
    if (Has(t, "k panel only"))
        v |= 0x08;
    if (Has(t, "print all black"))
        v |= 0x100;
    if (Has(t, "ymc composite"))
        v |= 0x200;
    return v;
}

std::string ColorExtractionText(std::uint32_t v) {
    std::string s;
    if (v & 0x10)
        s += "bitmap,";
    if (v & 0x80)
        s += "near black,";
    // One area text is chosen, and 0x40 wins over 0x20. 0xD0 gives "bitmap,near black,defined
    // area".
    if (v & 0x40)
        s += "defined area";
    else if (v & 0x20)
        s += "undefined area";
    else
        s += "full area";
    return s;
}

std::uint32_t ColorExtractionValue(std::string_view t) {
    std::uint32_t v = 0;
    if (Has(t, "bitmap"))
        v |= 0x10;
    if (Has(t, "near black"))
        v |= 0x80;
    // "undefined area" contains "defined area", so the longer phrase must be tested first.
    if (Has(t, "undefined area"))
        v |= 0x20;
    else if (Has(t, "defined area"))
        v |= 0x40;
    return v;
}

std::string UvOptionsText(std::uint32_t v) {
    std::string s;
    if (v & 0x01)
        s += "mono,";
    if (v & 0x02)
        s += "grayscale,";
    // "none" speaks for halftone alone: 0x01 gives "mono,none".
    s += (v & 0x04) ? "halftone," : "none";
    return s;
}

std::uint32_t UvOptionsValue(std::string_view t) {
    std::uint32_t v = 0;
    if (Has(t, "mono"))
        v |= 0x01;
    if (Has(t, "grayscale"))
        v |= 0x02;
    if (Has(t, "halftone"))
        v |= 0x04;
    return v;
}

int MaskShift(std::uint32_t mask) {
    int s = 0;
    // Mask 0x0C gives 2. Testing the mask itself ends the loop for a zero mask, which gives 0.
    while (mask && !(mask & 1u)) {
        mask >>= 1;
        ++s;
    }
    return s;
}

}  // namespace corvix::settings
