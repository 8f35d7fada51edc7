/*
 * Turns printer codes and words into the short texts shown to a user. Each function is a
 * self-contained mapping with no shared state. Unknown input gives either an empty text or a fixed
 * default, depending on the function.
 */
#include "toolbox/prnlabels.h"

#include <algorithm>
#include <cctype>

namespace toolbox {

// Parts follow the table order, not the bit order: flags 91 (2+64+1+16+8) give "YMCiKKO". The
// buffer is optional and receives a terminated copy cut to its capacity, while the returned text
// is always complete.
std::u16string GetPrintType(unsigned flags, char16_t* buffer, std::size_t capacity) {
    std::u16string text;
    static const struct {
        unsigned bit;
        const char16_t* part;
    } kParts[] = {{2, u"YMC"}, {64, u"i"}, {1, u"K"}, {16, u"K"}, {8, u"O"}, {4, u"Uv"}};
    for (const auto& p : kParts)
        if (flags & p.bit)
            text += p.part;
    if (buffer && capacity > 0) {
        const std::size_t n = std::min(text.size(), capacity - 1);
        std::copy_n(text.begin(), n, buffer);
        buffer[n] = 0;
    }
    return text;
}

// The levels are not in order of strength: 3 is "low", below 1 and 2.
std::u16string SharpeningFilterToString(int level) {
    switch (level) {
        case 0:
            return u"off";
        case 1:
            return u"normal";
        case 2:
            return u"high";
        case 3:
            return u"low";
        default:
            return {};
    }
}

// A level outside 0 to 3 shows as "off" instead of an empty label.
std::u16string SharpnessLabel(int level) {
    return SharpeningFilterToString(level >= 0 && level <= 3 ? level : 0);
}

// Case is ignored, and a word not in the table falls back to "eject".
std::u16string DestinationToString(const std::string& word) {
    std::string lower(word);
    // The parameter is unsigned char because tolower is undefined for negative char values.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    static const struct {
        const char* word;
        const char16_t* text;
    } kTable[] = {{"eject", u"eject"},
                  {"reject", u"reject tray"},
                  {"hold", u"hold"},
                  {"feeder", u"return to feeder"},
                  {"lam_top", u"laminate top"},
                  {"lam_bottom", u"laminate bottom"},
                  {"lam_both", u"laminate top and bottom"},
                  {"lam_any", u"laminate any"}};
    for (const auto& e : kTable)
        if (lower == e.word)
            return e.text;
    return u"eject";
}

std::u16string SourceToString(int source) {
    switch (source) {
        case 0:
            return u"single card feed slot";
        case 1:
            return u"card feeder";
        case 2:
            return u"already in printer";
        default:
            return {};
    }
}

}  // namespace toolbox
