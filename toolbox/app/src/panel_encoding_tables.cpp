/*
 * Gives the data format and length limits of each track, decides which characters a track accepts,
 * and checks and converts hex and digit text. Tracks count from 1 and choosers from 0, and values
 * out of range are clamped to the nearest one instead of being refused. Callers pass the locale's
 * digits into the character checks; NativeDigits supplies them, and a mutex guards the test
 * override behind it.
 */
#include "toolbox/panel_encoding_tables.h"

#include <mutex>

#include "base/codepage.h"

namespace toolbox::encoding {

namespace {

constexpr TrackFormat kIsoFormats[3] = {
    {210, 7, u'%', u'?', 0, 293},
    {75, 5, u';', u'?', 0, 293},
    {210, 5, u';', u'?', 0, 293},
};

// Box limits by track: ASCII, hex.
constexpr int kAsciiLimits[3] = {76, 37, 104};
// Each hex limit is twice the ASCII one because a byte takes two hex digits: 37 characters are 74
// digits.
constexpr int kHexLimits[3] = {152, 74, 208};
constexpr int kJis2AsciiLimit = 69;
constexpr int kJis2HexLimit = 138;
// The hex pair limits Encode checks (the box limits bite first).
constexpr int kEncodeHexLimits[3] = {154, 42, 210};

std::mutex g_digitsMutex;
std::u16string g_testDigits;

// Clamps to a table index: track 0 gives 0, track 2 gives 1 and track 9 gives 2.
int Index(int track) {
    return track < 1 ? 0 : track > 3 ? 2 : track - 1;
}

// "?" is left out because it is the end sentinel of the track. Lower case letters lie above 0x5F
// and are refused.
bool Iso1(unsigned b) {
    return b >= 0x20 && b <= 0x5F && b != '?';
}
// The range stops at 0x3E, just short of "?" at 0x3F, for the same reason.
bool Iso23(unsigned b) {
    return b >= 0x30 && b <= 0x3E;
}
bool AamvaAlpha(unsigned b) {
    return b == ' ' || b == '$' || b == '(' || b == ')' || b == '-' || b == '.' || b == '/' ||
           (b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || b == '^';
}
bool DigitsAndEquals(unsigned b) {
    return (b >= '0' && b <= '9') || b == '=';
}

int HexDigit(char16_t c) {
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    return -1;
}

}  // namespace

const TrackFormat& IsoFormat(int chooser) {
    return kIsoFormats[chooser < 0 ? 0 : chooser > 2 ? 2 : chooser];
}

// Types other than kAamva and kJis2 get the ISO row of the track. For kAamva the third track is
// laid out like the first, unlike ISO. For kJis2 only the first track has a format, and the others
// are all zero.
TrackFormat DefaultFormat(int magType, int track) {
    const int i = Index(track);
    switch (magType) {
        case kAamva: {
            const char16_t starts[3] = {u'%', u';', u'%'};
            return i == 1 ? TrackFormat{75, 5, starts[i], u'?', 0, 293}
                          : TrackFormat{210, 7, starts[i], u'?', 0, 293};
        }
        case kJis2:
            return i == 0 ? TrackFormat{210, 8, 0, 0, 1, 197} : TrackFormat{0, 0, 0, 0, 0, 0};
        default:
            return kIsoFormats[i];
    }
}

// Works on a copy, so the parity change never reaches the shared ISO table.
TrackFormat UnreadFormat(int track) {
    TrackFormat f = kIsoFormats[Index(track)];
    f.parity = 1;
    return f;
}

// The kJis2 limits apply to the first track only: 138 hex digits there against 152 for other
// types.
int TrackLimit(int magType, int track, bool hex) {
    const int i = Index(track);
    if (magType == kJis2 && i == 0)
        return hex ? kJis2HexLimit : kJis2AsciiLimit;
    return hex ? kHexLimits[i] : kAsciiLimits[i];
}

int ChooserLimit(int chooser, bool hex) {
    const int i = chooser < 0 ? 0 : chooser > 2 ? 2 : chooser;
    return hex ? kHexLimits[i] : kAsciiLimits[i];
}

int EncodeHexLimit(bool customLayout, int track, int chooser) {
    const int i = customLayout ? (chooser < 0 ? 0 : chooser > 2 ? 2 : chooser) : Index(track);
    return kEncodeHexLimits[i];
}

// Returns a copy made under the lock, so a later change of the override cannot disturb a caller
// still using it.
std::u16string NativeDigits() {
    std::lock_guard lock(g_digitsMutex);
    // The user locale's native digits are the ASCII digits here.
    return g_testDigits.empty() ? std::u16string(u"0123456789") : g_testDigits;
}

// An empty text brings back the ASCII digits.
void SetNativeDigitsForTest(const std::u16string& digits) {
    std::lock_guard lock(g_digitsMutex);
    g_testDigits = digits;
}

// Only the first and last characters are compared, so the digits must be one unbroken rising run.
bool IsNativeDigit(char16_t c, const std::u16string& digits) {
    return !digits.empty() && c >= digits.front() && c <= digits.back();
}

// For kIso the chooser selects the rule and the track is ignored; for the other checked types the
// track selects it and the chooser is ignored.
bool CharAllowed(int magType, int track, int chooser, char16_t c, const std::u16string& digits) {
    if (magType == kCustom || magType == kJis2)
        return true;
    unsigned b = 0;
    if (IsNativeDigit(c, digits)) {
        // Maps a native digit to its ASCII one so that the byte rules can judge it: with a run
        // starting at U+0660, U+0663 becomes "3".
        b = static_cast<unsigned>('0' + (c - digits.front()) % 10);
    } else {
        const std::string narrow = corvix::Utf16ToAnsi(std::u16string_view(&c, 1));
        // A character that converts to nothing becomes 0, which all the rules below refuse.
        b = narrow.empty() ? 0u : static_cast<unsigned char>(narrow[0]);
    }
    const int i = Index(track);
    // The letter rules let backspace through, while Iso23 and DigitsAndEquals are applied without
    // that exception.
    const bool backspace = b == 0x08;
    if (magType == kIso) {
        if (chooser == 0)
            return backspace || Iso1(b);
        return Iso23(b);
    }
    if (magType == kAamva && i != 1)
        return backspace || AamvaAlpha(b);
    if (magType == kAamva)
        return DigitsAndEquals(b);
    // Binary and any other type.
    if (i == 0)
        return backspace || AamvaAlpha(b);
    return DigitsAndEquals(b);
}

// Gives the position of the first character refused, or npos when all pass, as with an empty text.
std::size_t FirstRefused(int magType, int track, int chooser, const std::u16string& text,
                         const std::u16string& digits) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (!CharAllowed(magType, track, chooser, text[i], digits))
            return i;
    }
    return std::u16string::npos;
}

// "4" and "B" give 4 * 16 + 11 = 75. A bad digit gives -1, which no pair of digits can produce.
int char2Hex(char16_t high, char16_t low) {
    const int h = HexDigit(high), l = HexDigit(low);
    return h < 0 || l < 0 ? -1 : h * 16 + l;
}

// The limit counts bytes, so a limit of 42 allows 84 digits. Empty text is valid, and an odd
// number of digits is not.
bool ValidateHex(const std::u16string& text, int limit, int charSize) {
    if (text.empty())
        return true;
    if (text.size() % 2 != 0 || static_cast<int>(text.size() / 2) > limit)
        return false;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int b = char2Hex(text[i], text[i + 1]);
        if (b < 0)
            return false;
        if (charSize == 7 && (b < 0x20 || b > 0x5F))
            return false;
        // 0x3F passes here although Iso23 refuses that character in typed text. Sizes other than 5
        // and 7 take any byte.
        if (charSize == 5 && (b < 0x30 || b > 0x3F))
            return false;
    }
    return true;
}

// Replaces characters one for one in place, so the length and positions stay the same.
void ConvertToAsciiValue(std::u16string& text, const std::u16string& digits) {
    for (char16_t& c : text) {
        if (IsNativeDigit(c, digits))
            c = static_cast<char16_t>(u'0' + (c - digits.front()) % 10);
    }
}

}  // namespace toolbox::encoding
