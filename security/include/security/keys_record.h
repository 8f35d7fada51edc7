// The queue's stored printer keys: printer data "SecurityKeys" under "CORVIX_SETTING". Each
// entry is the encryption of a key's 32-digit hexadecimal text under the key-encryption key
// (the initialisation vector first, then AES-128-CBC with PKCS#7 padding); the rest of the
// entry is zero.
#pragma once

#include <cstddef>
#include <cstdint>

struct SecurityKeysRecord {
    std::int32_t hostAuthPresent;
    std::int32_t dataEncryptionPresent;
    std::int32_t printerLockPresent;
    std::uint8_t hostAuthEntry[128];
    std::int32_t hostAuthLength;
    std::uint8_t dataEncryptionEntry[128];
    std::int32_t dataEncryptionLength;
    std::uint8_t printerLockEntry[128];
    std::int32_t printerLockLength;
};
static_assert(sizeof(SecurityKeysRecord) == 408);
static_assert(offsetof(SecurityKeysRecord, hostAuthPresent) == 0);
static_assert(offsetof(SecurityKeysRecord, dataEncryptionPresent) == 4);
static_assert(offsetof(SecurityKeysRecord, printerLockPresent) == 8);
static_assert(offsetof(SecurityKeysRecord, hostAuthEntry) == 12);
static_assert(offsetof(SecurityKeysRecord, hostAuthLength) == 140);
static_assert(offsetof(SecurityKeysRecord, dataEncryptionEntry) == 144);
static_assert(offsetof(SecurityKeysRecord, dataEncryptionLength) == 272);
static_assert(offsetof(SecurityKeysRecord, printerLockEntry) == 276);
static_assert(offsetof(SecurityKeysRecord, printerLockLength) == 404);
