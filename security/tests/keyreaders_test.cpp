// The stored-key readers on a queue of a real spooler service, with the key-encryption key
// from the secrets settings.
#include <sys/wait.h>
#include <unistd.h>

#include <crypto/crypto.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "base/sysinfo.h"
#include "queue_fixture.h"
#include "registry/winreg.h"
#include "security/tvlk.h"
#include "spooler/service.h"
#include "spooler/winspool.h"

namespace {

constexpr char kKek[] = "9c4f0e37d1b85a609c4f0e37d1b85a60";
constexpr char kHostKey[] = "8f1e2d3c4b5a69788796a5b4c3d2e1f0";
constexpr char kDataKey[] = "00112233445566778899aabbccddeeff";
// Seventeen bytes: the sixteen of kHostKey and the zero that form 1 writes after them.
const std::uint8_t kHostBytes[17] = {0x8f, 0x1e, 0x2d, 0x3c, 0x4b, 0x5a, 0x69, 0x78, 0x87,
                                     0x96, 0xa5, 0xb4, 0xc3, 0xd2, 0xe1, 0xf0, 0x00};
const std::uint8_t kDataBytes[17] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88,
                                     0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff, 0x00};

// An entry as the other writers make it: the zero-vector form of the cipher module.
void PutEntry(std::uint8_t* entry, std::int32_t* length, const char* keyText) {
    int n = 0;
    // The plain text of an entry is the key's 32 hexadecimal characters, not its 16 bytes, so a
    // reader has to undo the cipher and then the digits. A failed ASSERT leaves only this
    // function; the caller goes on with a length of 0.
    ASSERT_TRUE(EncryptWithHexKey(kKek, reinterpret_cast<const std::uint8_t*>(keyText),
                                  static_cast<int>(std::strlen(keyText)), entry, &n));
    *length = n;
}

SecurityKeysRecord MakeRecord(bool hostPresent, bool dataPresent) {
    SecurityKeysRecord r{};
    // Both entries are filled whatever the flags say, so a test can tell a reader that goes by the
    // flag from one that goes by the entry.
    r.hostAuthPresent = hostPresent ? 1 : 0;
    r.dataEncryptionPresent = dataPresent ? 1 : 0;
    PutEntry(r.hostAuthEntry, &r.hostAuthLength, kHostKey);
    PutEntry(r.dataEncryptionEntry, &r.dataEncryptionLength, kDataKey);
    return r;
}

class KeyReaders : public QueueFixture {};

TEST_F(KeyReaders, HostKeyInBothForms) {
    Store(MakeRecord(true, true));
    std::uint8_t out[20];
    std::memset(out, 0xEE, sizeof out);
    std::uint32_t plain = 0;
    // Form 0 only reports the length, counted in characters of the stored text: 32 for a 16-byte
    // key.
    ASSERT_EQ(GetAuthenticationKey(u"Card", out, &plain, 0), 1);
    EXPECT_EQ(plain, 32u);
    EXPECT_EQ(out[0], 0xEE);  // form 0 leaves the output
    ASSERT_EQ(GetAuthenticationKey(u"Card", out, &plain, 1), 1);
    EXPECT_EQ(std::memcmp(out, kHostBytes, 17), 0);
    EXPECT_EQ(out[17], 0xEE);
    // The present flag is not what this reader goes by.
    Store(MakeRecord(false, true));
    EXPECT_EQ(GetAuthenticationKey(u"Card", out, &plain, 1), 1);
}

TEST_F(KeyReaders, EntryWrittenWithARandomVectorReads) {
    SecurityKeysRecord r = MakeRecord(true, true);
    // Clears the whole entry first, so nothing of the old one is left behind the new ciphertext.
    std::memset(r.hostAuthEntry, 0, sizeof r.hostAuthEntry);
    int n = 0;
    // EncryptXML uses a new vector for each message, so reading this back shows that the reader
    // takes the vector from the entry and does not assume a fixed one.
    ASSERT_EQ(EncryptXML(kKek, kHostKey, 32, r.hostAuthEntry, &n), 1);
    r.hostAuthLength = n;
    Store(r);
    std::uint8_t out[17] = {};
    std::uint32_t plain = 0;
    ASSERT_EQ(GetAuthenticationKey(u"Card", out, &plain, 1), 1);
    EXPECT_EQ(std::memcmp(out, kHostBytes, 17), 0);
}

TEST_F(KeyReaders, HandleIsClosedOnEveryPath) {
    std::uint8_t out[17];
    std::uint32_t plain = 0;
    struct Path {
        const char* what;
        bool store;
        std::uint8_t* output;
        int expected;
    };
    // The order counts: the first path needs a queue with no record, and a stored one stays for
    // the paths after it.
    const Path paths[] = {
        {"no record", false, out, 0},
        {"null output", true, nullptr, 0},
        {"success", true, out, 1},
    };
    for (const Path& p : paths) {
        if (p.store)
            Store(MakeRecord(true, true));
        HANDLE h = Open();
        ASSERT_NE(h, nullptr);
        // GetAuthenticationKeyH closes the handle it is given whatever the outcome, so a caller
        // must neither use nor close it afterwards. The failing ClosePrinter shows that it is
        // gone, and each pass opens a new one.
        EXPECT_EQ(GetAuthenticationKeyH(h, p.output, &plain, 1), p.expected) << p.what;
        EXPECT_FALSE(ClosePrinter(h)) << p.what;
    }
    SecurityKeysRecord bad = MakeRecord(true, true);
    // Longer than the 128-byte entry, so the call fails although a record is stored, one more way
    // out that must close the handle.
    bad.hostAuthLength = 200;
    Store(bad);
    HANDLE h = Open();
    EXPECT_EQ(GetAuthenticationKeyH(h, out, &plain, 1), 0);
    EXPECT_FALSE(ClosePrinter(h));
}

TEST_F(KeyReaders, EncryptionKeyFollowsItsPresentFlag) {
    Store(MakeRecord(true, false));
    HANDLE h = Open();
    ASSERT_NE(h, nullptr);
    std::uint8_t out[20];
    std::memset(out, 0xEE, sizeof out);
    std::uint32_t plain = 0;
    // Unlike the host key reader, this one refuses on the flag alone, though the entry itself is
    // good.
    EXPECT_EQ(GetEncryptionKey(h, out, &plain, 1), 0);  // data present, flag 0
    EXPECT_EQ(out[0], 0xEE);
    Store(MakeRecord(false, true));
    // The handle opened earlier sees the record stored just now, so the record is not fixed when
    // the queue is opened.
    ASSERT_EQ(GetEncryptionKey(h, out, &plain, 1), 1);
    EXPECT_EQ(plain, 32u);
    EXPECT_EQ(std::memcmp(out, kDataBytes, 17), 0);
    EXPECT_EQ(out[17], 0xEE);
    EXPECT_EQ(GetEncryptionKey(h, nullptr, &plain, 1), 0);
    EXPECT_TRUE(ClosePrinter(h));  // the caller's handle stays open
}

TEST_F(KeyReaders, DamagedRecordsAndMissingPiecesGiveZero) {
    struct Case {
        const char* what;
        std::function<void(SecurityKeysRecord&)> damage;
    };
    // hostAuthEntry holds 128 bytes, so 129 is the first length past it; 16 covers a vector and no
    // ciphertext.
    const Case cases[] = {
        {"length over the entry", [](SecurityKeysRecord& r) { r.hostAuthLength = 129; }},
        {"huge length", [](SecurityKeysRecord& r) { r.hostAuthLength = 0x7fffffff; }},
        {"negative length", [](SecurityKeysRecord& r) { r.hostAuthLength = -64; }},
        {"one block only", [](SecurityKeysRecord& r) { r.hostAuthLength = 16; }},
        {"not whole blocks", [](SecurityKeysRecord& r) { r.hostAuthLength = 63; }},
        {"ciphertext changed", [](SecurityKeysRecord& r) { r.hostAuthEntry[47] ^= 0x40; }},
        {"empty entry", [](SecurityKeysRecord& r) { std::memset(r.hostAuthEntry, 0, 128); }},
    };
    for (const Case& c : cases) {
        SecurityKeysRecord r = MakeRecord(true, true);
        c.damage(r);
        Store(r);
        std::uint8_t out[17];
        // A failed read must touch neither output, so 0xEE and the 77 below have to be found
        // again.
        std::memset(out, 0xEE, sizeof out);
        std::uint32_t plain = 77;
        EXPECT_EQ(GetAuthenticationKey(u"Card", out, &plain, 1), 0) << c.what;
        EXPECT_EQ(plain, 77u) << c.what;
        EXPECT_EQ(out[0], 0xEE) << c.what;
    }
    std::uint8_t out[17];
    std::uint32_t plain = 0;
    EXPECT_EQ(GetAuthenticationKey(u"No Such Queue", out, &plain, 1), 0);
    EXPECT_EQ(GetAuthenticationKey(nullptr, out, &plain, 1), 0);
}

TEST_F(KeyReaders, MissingKeyEncryptionKeyGivesZeroAndIsLoggedByName) {
    Store(MakeRecord(true, true));
    HKEY key = nullptr;
    ASSERT_EQ(
        RegOpenKeyExW(HKEY_LOCAL_MACHINE, corvix::secrets::kSecretsKey, 0, KEY_SET_VALUE, &key),
        ERROR_SUCCESS);
    // Only the setting goes. The record was encrypted with kKek directly and stays good, so the
    // zeros below come from the missing key.
    ASSERT_EQ(RegDeleteValueW(key, corvix::secrets::kKeyEncryptionKey), ERROR_SUCCESS);
    RegCloseKey(key);
    std::uint8_t out[17];
    std::uint32_t plain = 0;
    EXPECT_EQ(GetAuthenticationKey(u"Card", out, &plain, 1), 0);
    HANDLE h = Open();
    EXPECT_EQ(GetEncryptionKey(h, out, &plain, 1), 0);
    ClosePrinter(h);
    // Read after both calls. The message names the setting, which lets a reader of the log tell
    // this failure from a damaged record.
    std::ifstream in(corvix::DebugOutputPath());
    std::stringstream log;
    log << in.rdbuf();
    EXPECT_NE(log.str().find("KeyEncryptionKey is missing"), std::string::npos) << log.str();
}

TEST_F(KeyReaders, UserWithoutAdministrationReadsTheKeys) {
    Store(MakeRecord(true, true));
    // The body uses no assertions and reports by its result: 3 to 7 each mark the step that went
    // wrong, and 0 means that both keys were read.
    const int status = InChild(
        [] {
            // Only use is granted to this user, so the reader falls back to it.
            if (Open(PRINTER_ALL_ACCESS) != nullptr)
                return 3;
            std::uint8_t out[17] = {};
            std::uint32_t plain = 0;
            if (GetAuthenticationKey(u"Card", out, &plain, 1) != 1)
                return 4;
            if (std::memcmp(out, kHostBytes, 17) != 0)
                return 5;
            HANDLE h = Open(PRINTER_ACCESS_USE);
            if (h == nullptr)
                return 6;
            const int ok = GetEncryptionKey(h, out, &plain, 1);
            ClosePrinter(h);
            return ok == 1 && std::memcmp(out, kDataBytes, 17) == 0 ? 0 : 7;
        },
        1000);
    EXPECT_EQ(status, 0);
}

}  // namespace
