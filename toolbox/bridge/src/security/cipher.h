// The bridge's cipher steps: AES-128-CBC under a hexadecimal or raw key with a fresh IV first,
// and the strict decryption of a printer's encrypted reply. Buffers that held a key or a plain
// text are cleared before they are freed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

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

}  // namespace corvix::bridge::sec
