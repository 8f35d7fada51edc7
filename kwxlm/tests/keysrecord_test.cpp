// The record the pass-key exchange stores: which keys go in, how long each entry is, and what
// does not fit.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "kwxlm/keysrecord.h"
#include "lm_root.h"
#include "qvj/secmessages.h"
#include "secrets/secrets.h"
#include "security/tvlk.h"
#include "test_paths.h"

namespace {

// The zero fill supplies the terminators, since the copies bring none. The lock key is set in
// every case, so the empty lock entry expected later shows that it is left out of the record on
// purpose.
Corvix::_tagSecKeys Keys(const std::string& data, const std::string& host) {
    Corvix::_tagSecKeys k;
    std::memset(&k, 0, sizeof k);
    std::memcpy(k.data_encryption_key, data.data(), data.size());
    std::memcpy(k.host_authentication_key, host.data(), host.size());
    std::memcpy(k.printer_lock_key, "3c4d5e6f708192a3b4c5d6e7f8091a2b", 32);
    return k;
}

// Decryption works in place, so it runs on a copy: 128 bytes for the longest entry and one zero
// behind it. A length of 0 gives an empty text, which equals the key of a row that has none.
std::string Decrypt(const std::uint8_t* entry, std::int32_t length) {
    std::string kek;
    corvix::secrets::Read(corvix::secrets::kKeyEncryptionKey, &kek);
    std::uint8_t copy[129] = {};
    std::memcpy(copy, entry, static_cast<std::size_t>(length));
    std::uint32_t plain = 0;
    if (length <= 0 || !DecryptKey(kek.c_str(), copy, length, &plain))
        return "";
    return std::string(reinterpret_cast<const char*>(copy), plain);
}

TEST(SecurityKeysRecord, KeysThatFitAndKeysThatDoNot) {
    lmtest::LmRoot root;
    std::string error;
    ASSERT_TRUE(corvix::secrets::WriteSetupValues(&error)) << error;
    const std::filesystem::path bin = kwxlmtest::TestBinDir();
    std::filesystem::copy_file(bin / "TVLKAuthenEncDec.dll",
                               root.DriverFolder() / "TVLKAuthenEncDec.dll");
    // Entry lengths exceed key lengths: 32 characters take 64 bytes and 111 take 128, the longest
    // entry. In the last row the data key alone would fit, but the host key of 112 characters
    // fails the whole record.
    const struct {
        const char* label;
        std::string data, host;
        bool ok;
        std::int32_t dataLength, hostLength;
    } rows[] = {
        {"two keys", std::string(32, 'a'), std::string(32, 'b'), true, 64, 64},
        {"only a data key", std::string(32, 'a'), "", true, 64, 0},
        {"111 characters fit", std::string(111, 'c'), "", true, 128, 0},
        {"112 do not", std::string(32, 'a'), std::string(112, 'd'), false, 0, 0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.label);
        SecurityKeysRecord record;
        // A non-zero fill exposes any byte the call leaves untouched.
        std::memset(&record, 0x5a, sizeof record);
        EXPECT_EQ(kwxlm::FillSecurityKeysRecord(Keys(r.data, r.host), &record), r.ok);
        EXPECT_EQ(record.dataEncryptionLength, r.dataLength);
        EXPECT_EQ(record.hostAuthLength, r.hostLength);
        EXPECT_EQ(record.dataEncryptionPresent, r.dataLength ? 1 : 0);
        EXPECT_EQ(record.hostAuthPresent, r.hostLength ? 1 : 0);
        EXPECT_EQ(record.printerLockPresent, 0);
        EXPECT_EQ(record.printerLockLength, 0);
        if (r.ok) {
            EXPECT_EQ(Decrypt(record.dataEncryptionEntry, record.dataEncryptionLength), r.data);
            EXPECT_EQ(Decrypt(record.hostAuthEntry, record.hostAuthLength), r.host);
        } else {
            // After a failure the record must be zero throughout, with no trace of the data key
            // that did fit.
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(&record), sizeof record),
                      std::string(sizeof record, '\0'));
        }
    }
    // Without the security library nothing is encrypted.
    std::filesystem::remove(root.DriverFolder() / "TVLKAuthenEncDec.dll");
    SecurityKeysRecord record;
    // The same 32-character key succeeded in the loop, so the missing library is the only
    // difference. This step comes last because the rows above need the library.
    EXPECT_FALSE(kwxlm::FillSecurityKeysRecord(Keys(std::string(32, 'a'), ""), &record));
}

}  // namespace
