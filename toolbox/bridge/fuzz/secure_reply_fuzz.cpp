// A printer's encrypted secure-action reply of any bytes, read strictly under a fixed key: the
// plain text stays inside the reply, and what was accepted encrypts and reads back.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "../src/security/cipher.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace sec = corvix::bridge::sec;
    const std::string key = "00112233445566778899aabbccddeeff";
    std::string plain;
    if (!sec::DecryptHex(key, data, size, &plain))
        return 0;
    if (plain.size() + 17 > size)  // the IV and at least one padding byte
        __builtin_trap();
    std::vector<std::uint8_t> again;
    std::string back;
    if (!plain.empty() &&
        (!sec::EncryptHex(key, plain.data(), plain.size(), &again) ||
         !sec::DecryptHex(key, again.data(), again.size(), &back) || back != plain))
        __builtin_trap();
    return 0;
}
