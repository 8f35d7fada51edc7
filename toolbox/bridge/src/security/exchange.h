// The secure-action exchange as the bridge runs it: the Diffie-Hellman key exchange that gives a
// session key, AES-128-CBC under a hexadecimal key with a fresh IV first, the strict decryption
// of a printer's encrypted reply, the pass-phrase text and the printer's identity. Every buffer
// that held a key or a plain secret is cleared before it is freed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "../access/access.h"
#include "base/wintypes.h"

namespace Corvix {
struct QVPrinterInfo;
}

namespace corvix::bridge::sec {

// Clears a buffer in a way the optimiser keeps.
void Wipe(void* data, std::size_t size);
void Wipe(std::string& s);
void Wipe(std::vector<std::uint8_t>& v);

// A secret text cleared when it leaves scope.
struct SecretText {
    std::string text;
    SecretText() = default;
    SecretText(const SecretText&) = delete;
    SecretText& operator=(const SecretText&) = delete;
    ~SecretText() { Wipe(text); }
};

// Whether a text is exactly 32 hexadecimal digits.
bool IsKeyText(const char* text);

// AES-128-CBC of `length` bytes under a 32-digit key: a fresh IV from the OS random source,
// then the PKCS#7-padded ciphertext. False on a bad key or no random IV.
bool EncryptHex(const std::string& hexKey, const void* plain, std::size_t length,
                std::vector<std::uint8_t>* out);
// The same under a 16-byte key.
bool EncryptRaw(const std::uint8_t key[16], const void* plain, std::size_t length,
                std::vector<std::uint8_t>* out);
// Decrypts an IV-first buffer: at least two whole blocks and sound PKCS#7 padding, else false
// with `plain` untouched.
bool DecryptHex(const std::string& hexKey, const std::uint8_t* data, std::size_t length,
                std::string* plain);

// The pass phrase as the printer takes it: its MD5 (seed 0) as 32 lower-case digits, or the
// default pass key when it is empty. False when the default pass key cannot be read.
bool PassPhraseText(const char* phrase, std::string* out);
// The default pass key setting.
bool DefaultPassKey(std::string* out);

// The key exchange on an open queue: the host's numbers sent as "Key Exchange", the printer's
// interim key read back; `trigger` starts the request before the read and asks for a reply of
// at least two bytes. The session key (32 digits) on success.
bool KeyExchange(const Queue& q, bool trigger, std::string* session);

// An 8-bit text encrypted under the session key as "Secure Action" with "Secure Level", then
// the request and its reply header checked.
bool SendSecureAction(const Queue& q, const std::string& session, const std::string& text,
                      DWORD level);

// R1 "Get Printer ID" read with the message library; the record zeroed when that fails.
bool PrinterIdentity(HANDLE printer, Corvix::QVPrinterInfo* info);

// R1 "GetNONCE" on a queue handle of its own; false when the request fails.
bool ReadNonce(const WCHAR* queue, std::u16string* nonce);

}  // namespace corvix::bridge::sec
