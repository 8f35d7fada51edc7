// The rules of the Configure Security panel and its dialogs that need no window: key texts, key
// strength, generated keys and the toolbox password checks.
#pragma once

#include <cstdint>
#include <string>

namespace toolbox {

// A key the dialogs accept: hexadecimal digits only and at least 32 of them.
bool IsKeyText(const std::string& text);

// 16 bytes from the system's random source as 32 lower-case hexadecimal digits; empty when the
// source fails.
std::string NewKeyText();

// "Key strength": the word and its bar colour (RGB).
struct KeyStrength {
    const char16_t* word;
    std::uint32_t rgb;
};
inline constexpr std::uint32_t kLightGrey = 0xD3D3D3, kGrey = 0x808080, kLightBlue = 0xADD8E6,
                               kBlue = 0x0000FF, kLightGreen = 0x90EE90, kGreen = 0x008000;
KeyStrength RateKey(const std::u16string& key);

// The toolbox password Apply's checks before anything is stored: 162, 163 or 136; 0 passes.
int CheckToolboxPassword(const std::u16string& oldText, const std::u16string& newText,
                         const std::u16string& confirmText, const std::u16string& stored,
                         bool storedEnabled);

// Pass phrases the dialogs accept as new: at least this many characters.
inline constexpr std::size_t kMinPassPhrase = 20;
// The ANSI text the bridge takes of a pass phrase: at most 127 bytes.
std::string PassPhraseAnsi(const std::u16string& text);

// Overwrites a text's characters before it is freed.
void WipeString(std::string* text);
void WipeString(std::u16string* text);

}  // namespace toolbox
