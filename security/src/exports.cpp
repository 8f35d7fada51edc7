// The hexadecimal, digest and message-encryption exports.
#include <crypto/crypto.h>

#include <cstring>
#include <vector>

#include "base/sysinfo.h"
#include "keytext.h"
#include "security/md5.h"
#include "security/tvlk.h"

namespace {

// The encrypted form must fit the callers' 1024-byte message buffers.
constexpr int kMaxPlainLength = 1007;
// An encrypted message is the IV, the text and its padding: 1007 characters pad to 1008 bytes, and
// the 16-byte IV brings them to exactly 1024.
constexpr int kWorkArea = 1024;

}  // namespace

// size counts the terminator, so 33 stands for 32 digits. The output then needs 17 bytes, 16
// decoded ones and a closing 0; size 1 writes just the 0.
extern "C" void Char2HexTVLK(const char* text, int size, std::uint8_t* output, void*) {
    if (text == nullptr || output == nullptr || size < 1)
        return;
    tvlk::DecodeHexRule(text, static_cast<std::size_t>(size - 1), output);
}

// Decrypts the caller's buffer in place. *plainLength is written only on success, because the
// length goes through a local first.
extern "C" int DecryptKey(const char* key, std::uint8_t* buffer, int length,
                          std::uint32_t* plainLength) {
    std::uint8_t k[16];
    if (buffer == nullptr || plainLength == nullptr || !tvlk::DecodeKeyText(key, k))
        return 0;
    int plain = 0;
    const bool ok = tvlk::DecryptBlocks(k, buffer, length, &plain);
    // Wiped before the result is tested, so both outcomes clear the key bytes.
    explicit_bzero(k, sizeof k);
    if (!ok)
        return 0;
    *plainLength = static_cast<std::uint32_t>(plain);
    return 1;
}

extern "C" int GetMD5Key(const char* text, char* output, int outputSize, int form) {
    // Form 0 writes 32 lower-case digits with no terminator; other forms write the 16 digest bytes
    // and a 0 byte, hence 17.
    if (text == nullptr || output == nullptr || outputSize < (form == 0 ? 32 : 17))
        return 0;
    CMD5Hash md5;
    CMD5Hash::MD5_CTX ctx;
    md5.MD5Init(&ctx, 0);
    md5.MD5Update(&ctx, reinterpret_cast<const std::uint8_t*>(text),
                  static_cast<std::uint32_t>(std::strlen(text)));
    md5.MD5Final(&ctx);
    char hex[33] = {};
    BytesToHexUpper(ctx.digest, 16, hex);
    for (char& c : hex) {
        if (c >= 'A' && c <= 'F')
            c = static_cast<char>(c - 'A' + 'a');
    }
    if (form == 0)
        std::memcpy(output, hex, 32);
    else
        tvlk::DecodeHexRule(hex, 32, reinterpret_cast<std::uint8_t*>(output));
    explicit_bzero(&ctx, sizeof ctx);
    explicit_bzero(hex, sizeof hex);
    return 1;
}

extern "C" int EncryptXML(const char* key, const char* plain, int length, std::uint8_t* output,
                          int* outputLength) {
    std::uint8_t k[16];
    if (plain == nullptr || output == nullptr || outputLength == nullptr || length < 0 ||
        length > kMaxPlainLength || !tvlk::DecodeKeyText(key, k))
        return 0;
    // An empty text succeeds without running the cipher, and output is left as it was.
    if (length == 0) {
        *outputLength = 0;
        return 1;
    }
    AESContext ctx;
    AESInit(&ctx);
    AESExpandKey(&ctx, k);
    explicit_bzero(k, sizeof k);
    // Room for the padding block after the text; the vector comes from the OS random source.
    std::vector<std::uint8_t> input(static_cast<std::size_t>(length) + 16);
    std::memcpy(input.data(), plain, static_cast<std::size_t>(length));
    std::uint8_t work[kWorkArea];
    // The cipher writes to a local area first, so a failed call leaves the caller's output and
    // length unchanged.
    const int n = AESEncrypt(&ctx, input.data(), work, length, nullptr);
    explicit_bzero(&ctx, sizeof ctx);
    explicit_bzero(input.data(), input.size());
    if (n <= 0 || n > kWorkArea) {
        OutputDebugStringA("TVLKAuthenEncDec: EncryptXML failed\n");
        return 0;
    }
    std::memcpy(output, work, static_cast<std::size_t>(n));
    *outputLength = n;
    return 1;
}

// The plain length is not handed back; the caller finds the end of the text by the 0 byte that
// DecryptBlocks puts after it.
extern "C" int DecryptXML(const char* key, std::uint8_t* buffer, int length) {
    std::uint8_t k[16];
    if (buffer == nullptr || !tvlk::DecodeKeyText(key, k))
        return 0;
    int plain = 0;
    const bool ok = tvlk::DecryptBlocks(k, buffer, length, &plain);
    explicit_bzero(k, sizeof k);
    return ok ? 1 : 0;
}
