// The smart-card calibration's rules without windows: PIN texts, the card types and the
// offset search's arithmetic.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace toolbox::sccal {

// A typed PIN: one to three two-digit hexadecimal byte values joined by single blanks.
// False for anything else (nothing then reaches a card).
bool ParsePin(std::u16string_view text, std::vector<std::uint8_t>* bytes);

struct CardType {
    const char16_t* shown;
    const char* nameWord;       // handed to the reader ("" for none)
    int requiredType;           // the reader's card type, -1 for any
    const char16_t* pinSecret;  // the default PIN's secret, null: asked
};
inline constexpr int kCardTypeCount = 5;
const std::array<CardType, kCardTypeCount>& CardTypes();

inline constexpr int kStartOffset = -310;  // the first card goes to -300
inline constexpr int kStep = 10;
// The middle of the window [minimum, maximum], truncated toward zero.
inline constexpr int CalibratedOffset(int minimum, int maximum) {
    return (minimum - maximum) / 2 + maximum;
}

}  // namespace toolbox::sccal
