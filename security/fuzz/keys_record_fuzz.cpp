// A SecurityKeysRecord from a queue's printer data, and an encrypted message from a printer,
// are outside input: any bytes must be refused or read without leaving their buffers.
#include <cstdint>
#include <cstring>
#include <vector>

#include "keytext.h"
#include "security/keys_record.h"
#include "security/tvlk.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const char kKek[] = "9c4f0e37d1b85a609c4f0e37d1b85a60";
    SecurityKeysRecord record{};
    std::memcpy(&record, data, size < sizeof record ? size : sizeof record);
    std::uint8_t out[17];
    std::uint32_t plain = 0;
    tvlk::DecodeStoredKey(kKek, record.hostAuthEntry, record.hostAuthLength, out, &plain, 1);
    tvlk::DecodeStoredKey(kKek, record.dataEncryptionEntry, record.dataEncryptionLength, out,
                          &plain, 1);
    tvlk::DecodeStoredKey(kKek, record.printerLockEntry, record.printerLockLength, out, &plain, 0);

    // The same bytes as a printer's encrypted reply, exactly as long as the input.
    std::vector<std::uint8_t> reply(data, data + size);
    if (reply.size() <= 4096)
        DecryptXML(kKek, reply.data(), static_cast<int>(reply.size()));
    return 0;
}
