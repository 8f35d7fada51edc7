// The plain exports of the security library TVLKAuthenEncDec. Every int result is non-zero
// for success; a failed call leaves its outputs untouched. Keys are texts of exactly 32
// hexadecimal digits.
#pragma once

#include <cstdint>

#include "base/wintypes.h"
#include "security/keys_record.h"

extern "C" {

// Hexadecimal text to bytes, two characters per byte (0-9 and letters from a, case ignored;
// anything else counts as 0). At most size - 1 characters are read; the pair that meets the
// end writes one more byte, so "A1b2" gives A1 B2 00 and "abc" gives AB C0. output needs
// (characters read) / 2 + 1 bytes. The fourth argument is not used.
void Char2HexTVLK(const char* text, int size, std::uint8_t* output, void* unused);

// Decrypts a stored key in place (IV first): the plain text moves to the start, followed by
// a 0 byte; *plainLength receives its length. 0 for a length under 32 or not a multiple of 16,
// bad padding or a bad key.
int DecryptKey(const char* key, std::uint8_t* buffer, int length, std::uint32_t* plainLength);

// MD5 of the text up to its NUL. Form 0: the 32 lower-case hexadecimal digits without a NUL
// (outputSize at least 32); other forms: the 16 digest bytes and a 0 byte (at least 17).
int GetMD5Key(const char* text, char* output, int outputSize, int form);

// AES-128-CBC of length bytes (0 to 1007) under a fresh random IV, written first: output
// receives 16 + 16 * (length / 16 + 1) bytes (0 for length 0), *outputLength their count.
int EncryptXML(const char* key, const char* plain, int length, std::uint8_t* output,
               int* outputLength);

// Decrypts length bytes (IV first, whole blocks) in place: the plain text moves to the start,
// followed by a 0 byte.
int DecryptXML(const char* key, std::uint8_t* buffer, int length);

// The host-authentication key of a queue's SecurityKeysRecord. Form 0 only reports the plain
// length; other forms write the key's 16 bytes and a 0 byte into output.
int GetAuthenticationKey(const WCHAR* queue, std::uint8_t* output, std::uint32_t* plainLength,
                         int form);
// The same on an open printer handle, which the call closes on every path.
int GetAuthenticationKeyH(HANDLE printer, std::uint8_t* output, std::uint32_t* plainLength,
                          int form);
// The data-encryption key, when the record marks it present. The handle stays open.
int GetEncryptionKey(HANDLE printer, std::uint8_t* output, std::uint32_t* plainLength, int form);

// The 20-byte host authentication code of a print action: HMAC-SHA1 under the 16-byte key of
// the model text's first 12 bytes (zero-padded), the serial and the nonce (little-endian).
int GetAuthCode(std::int32_t nonce, std::int32_t serial, const char* model, const std::uint8_t* key,
                std::uint8_t* code);

// Locks (low byte of flag non-zero) or unlocks the queue's printer through the secure-action
// exchange, signed with the 32-digit lock key; an unlock lasts timeout seconds (0: until
// locked). 1 when the printer reported success.
int LockPrinter(const WCHAR* queue, const char* lockKey, int timeout, int flag);

}  // extern "C"
