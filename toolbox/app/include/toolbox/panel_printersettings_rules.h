// The rules of the Printer Settings panel that need no window: the range test the main window
// shares, the print-head serial test, the contrast shown, and the address texts.
#pragma once

#include <cstdint>
#include <string>

namespace toolbox {

// True when `text` reads as a decimal integer that fits 32 bits (white space around it and one
// leading sign allowed) and minimum <= value <= maximum; the value goes to `value` when given.
bool ValidateValue(const std::u16string& text, std::int32_t minimum, std::int32_t maximum,
                   std::int32_t* value = nullptr);

// Exactly 8 characters: two letters or digits, "-", then letters or digits.
bool IsPrintHeadSerial(const std::u16string& text);

// The "LCD Contrast" the panel shows for a configured value: 0 or outside 20..50 shows 35.
int ShownLcdContrast(std::int32_t value);
inline constexpr int kLcdContrastMin = 20;
inline constexpr int kLcdContrastMax = 50;

// An offset box read as an integer; what does not read counts as 0.
std::int32_t LooseInt(const std::u16string& text);
// The film offset key filter: backspace, "-" and digits pass.
bool FilmOffsetKeyPasses(char16_t key);

// "MAC address" as the panel shows it (six "-"-separated hexadecimal fields) read back; a
// field that does not read is 0.
void ParseMacAddressText(const std::u16string& text, std::uint8_t mac[6]);

}  // namespace toolbox
