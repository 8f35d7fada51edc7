/*
 * Checks 32-digit hexadecimal keys, runs AES-128-CBC over whole messages and clears memory that
 * held keys or texts. EncryptHex turns its key into 16 bytes and goes through EncryptRaw;
 * DecryptHex sets up its own context and checks the padding before it hands out a text. Their
 * local key bytes are wiped whether or not the call succeeds.
 */
#include "cipher.h"

#include <cctype>
#include <cstring>

#include "crypto/crypto.h"

namespace corvix::bridge::sec {
namespace {

constexpr std::size_t kBlock = 16;

bool MakeContext(const std::uint8_t key[16], bool decrypt, AESContext* ctx) {
    AESInit(ctx);
    if (!AESSetBlockAndKeySize(ctx, 128, 128))
        return false;
    if (decrypt)
        AESMakeDecryptKey(ctx, key);
    else
        AESExpandKey(ctx, key);
    return true;
}

bool KeyBytes(const std::string& hexKey, std::uint8_t key[16]) {
    return IsKeyText(hexKey.c_str()) && HexToBytes(hexKey.c_str(), 32, key, 16) == 16;
}

}  // namespace

void Wipe(void* data, std::size_t size) {
    if (data == nullptr || size == 0)
        return;
    // Writes through a volatile pointer count as observable, so they are not dropped as dead
    // stores ahead of a free.
    volatile std::uint8_t* p = static_cast<volatile std::uint8_t*>(data);
    while (size-- != 0)
        *p++ = 0;
}

void Wipe(std::string& s) {
    Wipe(s.data(), s.size());
    s.clear();
}

void Wipe(std::vector<std::uint8_t>& v) {
    Wipe(v.data(), v.size());
    v.clear();
}

bool IsKeyText(const char* text) {
    if (text == nullptr || std::strlen(text) != 32)
        return false;
    for (int i = 0; i < 32; ++i) {
        if (!std::isxdigit(static_cast<unsigned char>(text[i])))
            return false;
    }
    return true;
}

bool EncryptRaw(const std::uint8_t key[16], const void* plain, std::size_t length,
                std::vector<std::uint8_t>* out) {
    if (length == 0 || length > 0x100000)
        return false;
    AESContext ctx{};
    if (!MakeContext(key, false, &ctx))
        return false;
    std::vector<std::uint8_t> input(length + kBlock, 0);
    std::memcpy(input.data(), plain, length);
    // Room for the IV and the padded text: 20 bytes give (1 + 2) * 16 = 48, which is 16 for the IV
    // and 32 of ciphertext.
    std::vector<std::uint8_t> output((length / kBlock + 2) * kBlock, 0);
    const int n = AESEncrypt(&ctx, input.data(), output.data(), static_cast<int>(length), nullptr);
    Wipe(input);
    Wipe(&ctx, sizeof ctx);
    if (n <= 0)
        return false;
    output.resize(static_cast<std::size_t>(n));
    *out = std::move(output);
    return true;
}

bool EncryptHex(const std::string& hexKey, const void* plain, std::size_t length,
                std::vector<std::uint8_t>* out) {
    std::uint8_t key[16] = {};
    const bool ok = KeyBytes(hexKey, key) && EncryptRaw(key, plain, length, out);
    Wipe(key, sizeof key);
    return ok;
}

bool DecryptHex(const std::string& hexKey, const std::uint8_t* data, std::size_t length,
                std::string* plain) {
    if (data == nullptr || length < 2 * kBlock || length % kBlock != 0 || length > 0x100000)
        return false;
    std::uint8_t key[16] = {};
    AESContext ctx{};
    const bool keyed = KeyBytes(hexKey, key) && MakeContext(key, true, &ctx);
    Wipe(key, sizeof key);
    if (!keyed)
        return false;
    std::vector<std::uint8_t> buffer(data, data + length);
    const int n = AESDecrypt(&ctx, buffer.data(), static_cast<int>(length), 1);
    Wipe(&ctx, sizeof ctx);
    // Every padding byte must name the padding length.
    const std::size_t body = length - kBlock;
    // The IV takes one block, so 48 bytes of input leave a body of 32. A 20-byte text then ends in
    // 12 bytes of value 12, and n must be 32 - 12 = 20. Padding is at least one byte long, so an n
    // equal to the body is refused.
    bool ok = n >= 0 && static_cast<std::size_t>(n) < body;
    if (ok) {
        const std::uint8_t pad = buffer[body - 1];
        ok = pad >= 1 && pad <= kBlock && static_cast<std::size_t>(n) == body - pad;
        for (std::size_t i = static_cast<std::size_t>(n); ok && i < body; ++i)
            ok = buffer[i] == pad;
    }
    if (ok)
        plain->assign(reinterpret_cast<const char*>(buffer.data()), static_cast<std::size_t>(n));
    Wipe(buffer);
    return ok;
}

}  // namespace corvix::bridge::sec
