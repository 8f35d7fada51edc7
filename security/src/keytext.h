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

// One entry of a SecurityKeysRecord (128 bytes, decrypted in place) under the key-encryption
// key: 1 with *plainLength set and, for a non-zero form, the key's bytes (at most 16 and a 0
// byte) in output; 0 for a length outside [32, 128] or an entry that does not decrypt.
int DecodeStoredKey(const char* kek, std::uint8_t* entry, std::int32_t length, std::uint8_t* output,
                    std::uint32_t* plainLength, int form);

}  // namespace tvlk
