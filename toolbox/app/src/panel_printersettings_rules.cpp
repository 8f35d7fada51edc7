/*
 * Checks and reads values typed into printer settings: bounded integers, a serial text, a
 * contrast, single keys and a six-byte address. ReadInt32 is the shared strict parser;
 * ValidateValue reports its failure, while LooseInt turns it into 0. The address parser never
 * fails as a whole but sets each bad byte to 0.
 */
#include "toolbox/panel_printersettings_rules.h"

#include <limits>
#include <regex>
#include <vector>

namespace toolbox {

namespace {

bool IsSpace(char16_t c) {
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\v' || c == u'\f';
}

bool IsDigit(char16_t c) {
    return c >= u'0' && c <= u'9';
}

// A whole decimal integer of 32 bits, white space around it allowed.
bool ReadInt32(const std::u16string& text, std::int32_t* out) {
    std::size_t i = 0, end = text.size();
    while (i < end && IsSpace(text[i]))
        ++i;
    while (end > i && IsSpace(text[end - 1]))
        --end;
    bool negative = false;
    // One sign is allowed and must touch the digits, so "- 5" is refused.
    if (i < end && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }
    // Catches empty or blank text and a sign standing alone.
    if (i == end)
        return false;
    std::int64_t value = 0;
    for (; i < end; ++i) {
        if (!IsDigit(text[i]))
            return false;
        value = value * 10 + (text[i] - u'0');
        // Lets 2147483648 through, one above the maximum, because "-2147483648" needs it before
        // the sign is applied. Checking at each digit also keeps a long text from overflowing the
        // 64-bit value.
        if (value > std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1)
            return false;
    }
    if (negative)
        value = -value;
    // Refuses the 2147483648 that was let through above when it has no minus sign.
    if (value < std::numeric_limits<std::int32_t>::min() ||
        value > std::numeric_limits<std::int32_t>::max())
        return false;
    *out = static_cast<std::int32_t>(value);
    return true;
}

}  // namespace

// Both bounds are inclusive. The value is written only on success, and the pointer may be null.
bool ValidateValue(const std::u16string& text, std::int32_t minimum, std::int32_t maximum,
                   std::int32_t* value) {
    std::int32_t v = 0;
    if (!ReadInt32(text, &v) || v < minimum || v > maximum)
        return false;
    if (value)
        *value = v;
    return true;
}

bool IsPrintHeadSerial(const std::u16string& text) {
    if (text.size() != 8)
        return false;
    std::string narrow;
    for (char16_t c : text) {
        // Checked before narrowing, since the cast would turn U+0141 into "A".
        if (c > 0x7f)
            return false;
        narrow += static_cast<char>(c);
    }
    // With the length of 8 checked above, this means two letters or digits, a dash and five more,
    // as in "AB-12345". Being static, it is compiled once.
    static const std::regex kSerial("^[a-zA-Z0-9][a-zA-Z0-9][-][a-zA-Z0-9]*$",
                                    std::regex::ECMAScript);
    return std::regex_match(narrow, kSerial);
}

int ShownLcdContrast(std::int32_t value) {
    // Zero is tested by itself, so it shows 35 whatever the range is.
    if (value == 0 || value < kLcdContrastMin || value > kLcdContrastMax)
        return 35;
    return value;
}

// A result of 0 can mean a typed zero or unreadable text.
std::int32_t LooseInt(const std::u16string& text) {
    std::int32_t v = 0;
    return ReadInt32(text, &v) ? v : 0;
}

// Judges one key at a time, so a text such as "5-" can still arise and must be checked as a whole.
bool FilmOffsetKeyPasses(char16_t key) {
    return key == u'\b' || key == u'-' || IsDigit(key);
}

void ParseMacAddressText(const std::u16string& text, std::uint8_t mac[6]) {
    // Starts with one field, so "00-1A-2B" makes three fields and the last three bytes become 0.
    // Two dashes in a row make an empty field, and fields after the sixth are ignored.
    std::vector<std::u16string> fields(1);
    for (char16_t c : text) {
        if (c == u'-')
            fields.emplace_back();
        else
            fields.back() += c;
    }
    for (int i = 0; i < 6; ++i) {
        int value = 0;
        // A field has one or two hex digits: "A" gives 10 and "1A" gives 26.
        bool ok =
            i < static_cast<int>(fields.size()) && !fields[i].empty() && fields[i].size() <= 2;
        if (ok) {
            for (char16_t c : fields[i]) {
                int d = IsDigit(c)                 ? c - u'0'
                        : (c >= u'a' && c <= u'f') ? c - u'a' + 10
                        : (c >= u'A' && c <= u'F') ? c - u'A' + 10
                                                   : -1;
                if (d < 0) {
                    ok = false;
                    break;
                }
                value = value * 16 + d;
            }
        }
        mac[i] = ok ? static_cast<std::uint8_t>(value) : 0;
    }
}

}  // namespace toolbox
