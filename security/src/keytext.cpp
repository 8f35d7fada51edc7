/*
 * Turns hexadecimal texts into bytes and undoes AES-128-CBC on buffers that begin with their IV. A
 * stored key passes through both: the key-encryption key's text becomes 16 bytes, these decrypt
 * the entry in place, and the resulting digits are decoded into the output if asked for. The
 * decoder for cipher keys is strict, while the one for results accepts every character. No state
 * is kept between calls.
 */
#include "keytext.h"

#include <crypto/crypto.h>

#include <cstring>
#include <vector>

namespace tvlk {

namespace {

// Has no failure value: other characters count as 0, and letters after f run on past 15. So "0g"
// decodes to 0x10, as g is 16.
std::uint8_t DigitValue(char c) {
    if (c >= 'A' && c <= 'Z')
        c = static_cast<char>(c - 'A' + 'a');
    if (c >= '0' && c <= '9')
        return static_cast<std::uint8_t>(c - '0');
    if (c >= 'a' && c <= 'z')
        return static_cast<std::uint8_t>(c - 'a' + 10);
    return 0;
}

}  // namespace

// Writes n / 2 + 1 bytes for n characters. "4A" gives 0x4A and 0; "4A5" gives 0x4A and 0x50, the
// half pair taking the place of the closing 0.
void DecodeHexRule(const char* text, std::size_t maxChars, std::uint8_t* output) {
    std::size_t i = 0;
    for (;;) {
        const char high = i < maxChars ? text[i] : '\0';
        if (high == '\0') {
            *output = 0;
            return;
        }
        const char low = i + 1 < maxChars ? text[i + 1] : '\0';
        const std::uint8_t value = static_cast<std::uint8_t>(DigitValue(high) << 4);
        if (low == '\0') {
            *output = value;
            return;
        }
        *output++ = static_cast<std::uint8_t>(value | DigitValue(low));
        i += 2;
    }
}

bool DecodeKeyText(const char* text, std::uint8_t key[16]) {
    // The limit of 33 is enough to tell 32 digits from a longer text without reading further.
    if (text == nullptr || strnlen(text, 33) != 32)
        return false;
    std::uint8_t bytes[16];
    if (HexToBytes(text, 32, bytes, 16) != 16)
        return false;
    std::memcpy(key, bytes, 16);
    explicit_bzero(bytes, sizeof bytes);
    return true;
}

bool DecryptBlocks(const std::uint8_t key[16], std::uint8_t* buffer, int length, int* plainLength) {
    // 32 bytes are the IV and one block, so plain below has at least the 16 bytes that the padding
    // test may read.
    if (buffer == nullptr || length < 32 || length % 16 != 0)
        return false;
    AESContext ctx;
    AESInit(&ctx);
    AESMakeDecryptKey(&ctx, key);
    const std::size_t n = static_cast<std::size_t>(length);
    // Decrypting into a separate vector keeps buffer intact if the padding turns out to be bad.
    std::vector<std::uint8_t> plain(n - 16);
    for (std::size_t block = 16; block < n; block += 16) {
        std::uint8_t* out = plain.data() + block - 16;
        AESDecryptBlock(&ctx, buffer + block, out);
        // CBC: each block is combined with the encrypted block before it, the first one with the
        // IV.
        for (int i = 0; i < 16; ++i)
            out[i] ^= buffer[block - 16 + i];
    }
    explicit_bzero(&ctx, sizeof ctx);
    // The last byte gives the padding length, and that many bytes must hold the same value. A text
    // of 32 digits carries a whole block of 16s.
    const std::uint8_t pad = plain.back();
    bool good = pad >= 1 && pad <= 16;
    for (std::size_t i = 0; good && i < pad; ++i)
        good = plain[plain.size() - 1 - i] == pad;
    if (!good) {
        explicit_bzero(plain.data(), plain.size());
        return false;
    }
    const std::size_t plainBytes = plain.size() - pad;
    std::memcpy(buffer, plain.data(), plainBytes);
    // Fits, because the text is at least 17 bytes shorter than the buffer: 16 for the IV and one
    // or more of padding.
    buffer[plainBytes] = 0;
    explicit_bzero(plain.data(), plain.size());
    *plainLength = static_cast<int>(plainBytes);
    return true;
}

// Form 0 checks the entry and reports its length but leaves output alone.
int DecodeStoredKey(const char* kek, std::uint8_t* entry, std::int32_t length, std::uint8_t* output,
                    std::uint32_t* plainLength, int form) {
    constexpr std::int32_t kEntryBytes = 128;
    std::uint8_t key[16];
    if (entry == nullptr || length < 32 || length > kEntryBytes || !DecodeKeyText(kek, key))
        return 0;
    int plain = 0;
    const bool ok = DecryptBlocks(key, entry, length, &plain);
    explicit_bzero(key, sizeof key);
    if (!ok)
        return 0;
    if (plainLength != nullptr)
        *plainLength = static_cast<std::uint32_t>(plain);
    // At most the 32 digits of a key: 16 bytes and the 0 byte.
    if (form != 0 && output != nullptr)
        DecodeHexRule(reinterpret_cast<const char*>(entry), 32, output);
    return 1;
}

}  // namespace tvlk
