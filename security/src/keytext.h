// Key texts and the AES-128-CBC form of stored keys and messages, inside the library.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tvlk {

// The hexadecimal decoding rule of Char2HexTVLK over at most maxChars characters of text.
void DecodeHexRule(const char* text, std::size_t maxChars, std::uint8_t* output);

// A key text of exactly 32 hexadecimal digits into its 16 bytes.
bool DecodeKeyText(const char* text, std::uint8_t key[16]);

// Decrypts buffer (IV first, length a multiple of 16 and at least 32) in place under key:
// the plain text moves to the start, a 0 byte follows it. False, with the buffer untouched,
// for a bad length or padding.
bool DecryptBlocks(const std::uint8_t key[16], std::uint8_t* buffer, int length, int* plainLength);

}  // namespace tvlk
