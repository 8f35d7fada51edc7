// The rules of the Magnetic Encoding panel that need no window: the track box limits, the
// standard track formats, the characters each stripe format takes and the hex checks.
#pragma once

#include <string>

namespace toolbox::encoding {

// MagEncodeType values.
enum MagType { kIso = 1, kAamva = 2, kCustom = 3, kBinary = 4, kJis2 = 5 };

// A track's standard format (the ISO formats, and the defaults of the other types).
struct TrackFormat {
    int density;     // bpi
    int charSize;    // bits
    char16_t start;  // sentinels; 0: none
    char16_t end;
    int parity;  // 0 odd, 1 even
    int offset;  // x0.001"
};
// ISO1, ISO2, ISO3 by chooser index 0..2.
const TrackFormat& IsoFormat(int chooser);
// The defaults shown for a track (1..3) of a MagEncodeType when the driver settings are known.
TrackFormat DefaultFormat(int magType, int track);
// The defaults shown when the driver settings cannot be read (even parity).
TrackFormat UnreadFormat(int track);

// Characters a track box takes: by MagEncodeType and track (1..3); ISO by chooser index.
int TrackLimit(int magType, int track, bool hex);
int ChooserLimit(int chooser, bool hex);
// The hex pair limit of Encode: by track when the layout is standard, else by chooser.
int EncodeHexLimit(bool customLayout, int track, int chooser);

// The user's native digits (LOCALE_SNATIVEDIGITS of the user default locale); tests may set
// another set (empty: back to the locale's).
std::u16string NativeDigits();
void SetNativeDigitsForTest(const std::u16string& digits);
// A character between the first and last native digit.
bool IsNativeDigit(char16_t c, const std::u16string& digits);

// Whether a typed character passes the track's set (ASCII mode): native digits count as
// digits; any other character is tested on the low byte of its 8-bit code-page form.
bool CharAllowed(int magType, int track, int chooser, char16_t c, const std::u16string& digits);
// The first character of `text` outside the set, or npos.
std::size_t FirstRefused(int magType, int track, int chooser, const std::u16string& text,
                         const std::u16string& digits);

// Two hexadecimal digits, high first, to their byte; -1 when either is no hex digit.
int char2Hex(char16_t high, char16_t low);
// Empty passes; an odd digit count, more pairs than `limit`, a pair that is no hex or a byte
// outside the character size's range (7: 0x20-0x5F, 5: 0x30-0x3F) fails.
bool ValidateHex(const std::u16string& text, int limit, int charSize);
// Native digits become ASCII digits, in place.
void ConvertToAsciiValue(std::u16string& text, const std::u16string& digits);

}  // namespace toolbox::encoding
