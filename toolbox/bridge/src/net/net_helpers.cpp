// Network helpers that touch no queue: the echo test, and the WPA pre-shared key of a pass
// phrase and network name.
#include <cstring>

#include "../access/access.h"
#include "bridge/toolbridge.h"
#include "crypto/crypto.h"
#include "printer/queries.h"

namespace corvix::bridge {
namespace {

constexpr std::size_t kMaxPassPhrase = 63;
// The longest network name that 802.11 allows, in bytes.
constexpr std::int32_t kMaxSsid = 32;
// The iteration count is fixed by the WPA key derivation; any other value gives a key that no
// access point accepts.
constexpr int kIterations = 4096;

bool Ping(std::uint32_t address) {
    return corvix::printer::EchoAnswered(address, 1000);
}

// The bridge's own block function over the cipher module's.
void PBKDF2SHA1Block(const std::uint8_t* password, int passwordLength, const std::uint8_t* salt,
                     int saltLength, std::uint32_t block, std::uint8_t* out) {
    ::PBKDF2SHA1Block(password, passwordLength, salt, saltLength, kIterations, block, out);
}

bool PreSharedKey(const char* passPhrase, const std::uint8_t* ssid, std::int32_t ssidLength,
                  std::uint8_t* out) {
    // An empty network name may come with a null pointer.
    if (passPhrase == nullptr || out == nullptr || ssidLength < 0 || ssidLength > kMaxSsid ||
        (ssidLength > 0 && ssid == nullptr))
        return false;
    // The scan stops after 64 bytes, so an overlong or unterminated phrase is refused without
    // reading further.
    const std::size_t length = strnlen(passPhrase, kMaxPassPhrase + 1);
    if (length > kMaxPassPhrase)
        return false;
    // Each SHA-1 block yields 20 bytes, so two are needed for the 32-byte key; the last 8 of the
    // 40 are left unused.
    std::uint8_t key[40];
    const auto* p = reinterpret_cast<const std::uint8_t*>(passPhrase);
    PBKDF2SHA1Block(p, static_cast<int>(length), ssid, ssidLength, 1, key);
    PBKDF2SHA1Block(p, static_cast<int>(length), ssid, ssidLength, 2, key + 20);
    static const char kDigits[] = "0123456789ABCDEF";
    // Each key byte becomes two digits, high half first: 0xA7 is written as "A7". With the
    // terminator, out must have room for 65 bytes.
    for (int i = 0; i < 32; ++i) {
        out[2 * i] = static_cast<std::uint8_t>(kDigits[key[i] >> 4]);
        out[2 * i + 1] = static_cast<std::uint8_t>(kDigits[key[i] & 0xF]);
    }
    out[64] = 0;
    return true;
}

}  // namespace
}  // namespace corvix::bridge

extern "C" bool QVWPing(std::uint32_t address) {
    return corvix::bridge::Guarded(false, [&] { return corvix::bridge::Ping(address); });
}

extern "C" bool QVWGetHASValue(const char* passPhrase, const std::uint8_t* ssid,
                               std::int32_t ssidLength, std::uint8_t* out) {
    return corvix::bridge::Guarded(
        false, [&] { return corvix::bridge::PreSharedKey(passPhrase, ssid, ssidLength, out); });
}
