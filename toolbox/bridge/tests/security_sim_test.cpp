// The security panel's exports against the language monitor and the simulated printer's secure
// exchange, by USB and by the network port monitor: stored keys, key and pass-phrase changes,
// lock and unlock, and the advanced configuration request.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bridge_loader.h"
#include "lm_queue.h"
#include "printer/devmode.h"
#include "printer/printerdata.h"
#include "registry/winreg.h"
#include "secrets/secrets.h"
#include "security/keys_record.h"
#include "security/tvlk.h"
#include "spooler/winspool.h"

namespace bridgetest {
namespace {

using lmtest::Link;

// Keys are written as 32 hex digits. The first three are those the simulated printer starts with,
// which is why KeysReadFromThePrinter can expect them without setting them.
constexpr const char* kHost = "8f1e2d3c4b5a69788796a5b4c3d2e1f0";
constexpr const char* kData = "00112233445566778899aabbccddeeff";
constexpr const char* kLock = "3c4d5e6f708192a3b4c5d6e7f8091a2b";
// Stands for an empty pass phrase: SetUp gives it to the simulated printer, and clearing the
// phrase brings it back as the pass key.
constexpr const char* kDefault = "5e8c2f7a9b1d4036e7c05a2b8f913d64";

// The buffer takes 32 hex digits and the terminator. It starts as zeros and the check is not
// fatal, so a failed call is reported and the text returned still ends.
std::string Md5Text(const char* text) {
    char out[33] = {};
    EXPECT_TRUE(GetMD5Key(text, out, 33, 0));
    return out;
}

// Every test runs once for each link. It calls an export by queue name, then compares three
// places: the simulated printer's own state, the values stored with the queue, and the log of
// commands that reached the printer.
class SecuritySimTest : public ::testing::TestWithParam<Link> {
protected:
    void SetUp() override {
        ASSERT_NE(TheBridge().handle(), nullptr) << dlerror();
        std::string error;
        ASSERT_TRUE(q_.Start(GetParam(), &error)) << error;
        ASSERT_TRUE(corvix::secrets::WriteSetupValues(&error)) << error;
        // LogHas needs the commands in the log to tell a request the printer refused from one that
        // was not sent.
        ASSERT_EQ(q_.sim->control("set log_commands 1"), "ok");
        // The printer knows the set-up's default pass key as the mark of a missing key.
        ASSERT_EQ(q_.sim->control(std::string("set default_pass_key ") + kDefault), "ok");
    }
    void TearDown() override { q_.Stop(); }
    const WCHAR* queue() const { return q_.queue.c_str(); }
    // Returns the raw bytes of a value, text or binary. An absent value and one over 4096 bytes
    // both give an empty string.
    std::string Stored(const char16_t* name) {
        std::string v(4096, '\0');
        DWORD type = 0, n = 0;
        if (GetPrinterDataExW(q_.printer, corvix::printer::kSettingsKey, name, &type,
                              reinterpret_cast<LPBYTE>(v.data()), static_cast<DWORD>(v.size()),
                              &n) != ERROR_SUCCESS)
            return "";
        v.resize(n);
        return v;
    }
    // 0xFFFFFFFF marks a value that is absent or not four bytes long; it cannot pass for the
    // levels 0 and 1 used here.
    DWORD StoredDword(const char16_t* name) {
        const std::string v = Stored(name);
        DWORD d = 0xFFFFFFFF;
        if (v.size() == 4)
            std::memcpy(&d, v.data(), 4);
        return d;
    }
    // A wrong size is reported as a failure and gives a record of zeros, so the checks that follow
    // still have something defined to read.
    SecurityKeysRecord Record() {
        SecurityKeysRecord r{};
        const std::string v = Stored(u"SecurityKeys");
        EXPECT_EQ(v.size(), sizeof r);
        if (v.size() == sizeof r)
            std::memcpy(&r, v.data(), sizeof r);
        return r;
    }
    // Searches from a position taken earlier with LogSize, so that commands of previous calls do
    // not count.
    bool LogHas(std::size_t from, const std::string& part) const {
        for (const auto& l : q_.LogSince(from))
            if (l.find(part) != std::string::npos)
                return true;
        return false;
    }
    // A DEVMODE of the driver's size with the given feature bits.
    void StoreDevMode(BYTE features) {
        // All other fields are zero, so what the tests later read in the feature byte comes from
        // here or from the export.
        std::vector<BYTE> image(sizeof(_tagCorvixDevMode), 0);
        auto* d = reinterpret_cast<DEVMODEW*>(image.data());
        d->dmSpecVersion = 0x400;
        d->dmDriverVersion = 0x200;
        d->dmSize = corvix::printer::kDevModePublicSize;
        d->dmDriverExtra = corvix::printer::kDevModeDriverExtra;
        reinterpret_cast<_tagCorvixDevMode*>(image.data())->FeatureBits = features;
        DWORD need = 0;
        GetPrinterW(q_.printer, 2, nullptr, 0, &need);
        std::vector<BYTE> buf(need);
        ASSERT_TRUE(GetPrinterW(q_.printer, 2, buf.data(), need, &need));
        auto* info = reinterpret_cast<PRINTER_INFO_2W*>(buf.data());
        // The DEVMODE stays in the local vector, which must outlive the SetPrinterW call below.
        info->pDevMode = d;
        ASSERT_TRUE(SetPrinterW(q_.printer, 2, buf.data(), 0)) << GetLastError();
    }
    // Returns 0xFF when the queue or its DEVMODE cannot be read. All bits are set in that value,
    // so comparing the full byte tells more than testing one bit.
    BYTE FeatureBits() {
        DWORD need = 0;
        GetPrinterW(q_.printer, 2, nullptr, 0, &need);
        std::vector<BYTE> buf(need);
        if (need == 0 || !GetPrinterW(q_.printer, 2, buf.data(), need, &need))
            return 0xFF;
        auto* info = reinterpret_cast<PRINTER_INFO_2W*>(buf.data());
        if (info->pDevMode == nullptr)
            return 0xFF;
        return reinterpret_cast<const _tagCorvixDevMode*>(info->pDevMode)->FeatureBits;
    }
    lmtest::LmQueue q_;
};

// The plain text of a stored entry under the key-encryption key.
std::string EntryPlain(const std::uint8_t* entry, std::int32_t length) {
    // The length is checked against the entry's 128 bytes before it is used to copy. Failures
    // return a text in angle brackets, which matches no key and shows the reason in the test
    // output.
    std::string kek;
    if (!corvix::secrets::Read(corvix::secrets::kKeyEncryptionKey, &kek) || length <= 0 ||
        length > 128)
        return "<unreadable>";
    // DecryptKey works in place, so it gets a copy and the record stays as it was for later
    // comparisons. The plain text then begins at the start of the buffer and its length comes back
    // separately.
    std::vector<std::uint8_t> buf(entry, entry + length);
    std::uint32_t plain = 0;
    if (!DecryptKey(kek.c_str(), buf.data(), length, &plain))
        return "<undecryptable>";
    return std::string(reinterpret_cast<const char*>(buf.data()), plain);
}

TEST_P(SecuritySimTest, PrinterKeysStoredForTheDriver) {
    auto set = BRIDGE_FN(QVWSetPrinterKeys);
    const std::u16string host(kHost, kHost + 32), data(kData, kData + 32), lock(kLock, kLock + 32);
    // Each key is followed by its flag, and a key whose flag is 0 is left as it is.
    ASSERT_TRUE(set(queue(), host.c_str(), 1, data.c_str(), 1, lock.c_str(), 1));
    SecurityKeysRecord r = Record();
    EXPECT_EQ(r.hostAuthPresent, 1);
    EXPECT_EQ(r.dataEncryptionPresent, 1);
    EXPECT_EQ(r.printerLockPresent, 1);
    EXPECT_EQ(EntryPlain(r.hostAuthEntry, r.hostAuthLength), kHost);
    EXPECT_EQ(EntryPlain(r.dataEncryptionEntry, r.dataEncryptionLength), kData);
    EXPECT_EQ(EntryPlain(r.printerLockEntry, r.printerLockLength), kLock);
    // Each entry carries its own IV.
    EXPECT_NE(std::memcmp(r.hostAuthEntry, r.dataEncryptionEntry, 16), 0);
    // The IV is the first 16 bytes of an entry; this rules out one that was left at zero.
    EXPECT_NE(std::memcmp(r.hostAuthEntry, std::string(16, '\0').data(), 16), 0);

    // The copy under the printer's serial number.
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE,
                            u"Software\\Tarsen\\Tarsen KWX Series Q Card Printer\\104233", 0,
                            KEY_READ, &key),
              ERROR_SUCCESS);
    SecurityKeysRecord copy{};
    DWORD type = 0, size = sizeof copy;
    EXPECT_EQ(RegQueryValueExW(key, u"SecurityKeys", nullptr, &type,
                               reinterpret_cast<LPBYTE>(&copy), &size),
              ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_EQ(type, static_cast<DWORD>(REG_BINARY));
    // Equal bytes, IVs included, mean that the copy is the same record and not the keys encrypted
    // a second time.
    EXPECT_EQ(std::memcmp(&copy, &r, sizeof r), 0);

    // Only the lock flag: only the lock entry changes.
    const std::u16string lock2 = u"ffeeddccbbaa99887766554433221100";
    ASSERT_TRUE(set(queue(), u"", 0, u"", 0, lock2.c_str(), 1));
    SecurityKeysRecord r2 = Record();
    // Covers everything in front of the lock entry. Encrypting the other keys again would give
    // them new IVs and show up here, even with the same plain text.
    EXPECT_EQ(std::memcmp(&r2, &r, offsetof(SecurityKeysRecord, printerLockEntry)), 0);
    EXPECT_EQ(EntryPlain(r2.printerLockEntry, r2.printerLockLength),
              "ffeeddccbbaa99887766554433221100");

    // An empty flagged host key clears its entry and flag.
    ASSERT_TRUE(set(queue(), u"", 1, u"", 0, u"", 0));
    SecurityKeysRecord r3 = Record();
    EXPECT_EQ(r3.hostAuthPresent, 0);
    EXPECT_EQ(r3.hostAuthLength, 0);
    // All 128 bytes must be zero, so that nothing of the old encrypted key remains behind the
    // length of 0.
    EXPECT_EQ(std::memcmp(r3.hostAuthEntry, std::string(128, '\0').data(), 128), 0);
    EXPECT_EQ(r3.dataEncryptionPresent, 1);

    // A key that does not fit an entry: refused, the record unchanged; 95 bytes still fit.
    const std::u16string tooLong(96, u'a'), longest(95, u'b');
    EXPECT_FALSE(set(queue(), u"", 0, tooLong.c_str(), 1, u"", 0));
    SecurityKeysRecord r4 = Record();
    // The whole record is compared, so a refused key may not disturb the entries next to it
    // either.
    EXPECT_EQ(std::memcmp(&r4, &r3, sizeof r3), 0);
    ASSERT_TRUE(set(queue(), u"", 0, longest.c_str(), 1, u"", 0));
    r4 = Record();
    EXPECT_EQ(EntryPlain(r4.dataEncryptionEntry, r4.dataEncryptionLength), std::string(95, 'b'));

    EXPECT_FALSE(set(u"No Such Queue", host.c_str(), 1, u"", 0, u"", 0));

    // A printer without a serial number: false, but the queue's record is written.
    ASSERT_EQ(q_.sim->control("set serial 0"), "ok");
    EXPECT_FALSE(set(queue(), host.c_str(), 1, u"", 0, u"", 0));
    SecurityKeysRecord r5 = Record();
    // The host key was cleared earlier in this test, so its presence shows that this call wrote
    // the queue's record before it failed for want of a serial number.
    EXPECT_EQ(r5.hostAuthPresent, 1);
    EXPECT_EQ(EntryPlain(r5.hostAuthEntry, r5.hostAuthLength), kHost);
}

TEST_P(SecuritySimTest, PassPhraseChangedInThePrinter) {
    auto passkey = BRIDGE_FN(QVWSetPrinterPasskey);
    // The second argument is the old phrase and the third the new one. The old one is empty
    // because the printer still has the default pass key.
    ASSERT_TRUE(passkey(queue(), "", "correct horse"));
    EXPECT_EQ(q_.sim->state().pass_key, Md5Text("correct horse"));
    EXPECT_EQ(StoredDword(u"Secure Level"), 0u);
    EXPECT_FALSE(passkey(queue(), "wrong", "other")) << "the old phrase must match";
    EXPECT_EQ(q_.sim->state().pass_key, Md5Text("correct horse"));
    // An empty new phrase does not leave the printer without a pass key but puts the default back.
    ASSERT_TRUE(passkey(queue(), "correct horse", ""));
    EXPECT_EQ(q_.sim->state().pass_key, kDefault);

    // The caller's level travels with the caller's text; the printer refuses this one.
    EXPECT_FALSE(BRIDGE_FN(QVWSendResponse)(queue(), "<keys/>", 7, 1));
    // The level was 0 after the phrase changes, so the 1 shows that it is stored even though the
    // printer then refuses the text. The 7 in the call is the length of that text.
    EXPECT_EQ(StoredDword(u"Secure Level"), 1u);
    EXPECT_FALSE(BRIDGE_FN(QVWSendResponse)(u"No Such Queue", "<keys/>", 7, 1));
}

TEST_P(SecuritySimTest, KeysReadFromThePrinter) {
    // Switches on host authentication alone, so that the flags for host and data must differ
    // below.
    ASSERT_EQ(q_.sim->control("set host_auth 1"), "ok");
    auto get = BRIDGE_FN(QVWGetHostAndEncryptionKey);
    char host[128], data[128], lock[128];
    // Filled with a nonzero character, so a key written without its terminator would not compare
    // equal.
    std::memset(host, 'x', sizeof host);
    std::memset(data, 'x', sizeof data);
    std::memset(lock, 'x', sizeof lock);
    // Each flag starts as the opposite of what is expected, so a flag the call did not write is
    // noticed.
    bool hostSet = false, dataSet = true, lockSet = false;
    ASSERT_TRUE(get(queue(), "", host, data, lock, &hostSet, &dataSet, &lockSet));
    EXPECT_STREQ(host, kHost);
    EXPECT_STREQ(data, kData);
    EXPECT_STREQ(lock, kLock);
    EXPECT_TRUE(hostSet);
    // The data key is returned although its flag is false, so a caller cannot take a filled buffer
    // to mean that the key is in use.
    EXPECT_FALSE(dataSet);
    EXPECT_TRUE(lockSet);

    // A wrong pass phrase: false, the key outputs untouched.
    char guard[128];
    // Fills the buffer with a known pattern, since the previous call left the right key in it and
    // an unwanted write of the same key would go unseen.
    std::memset(guard, 'g', sizeof guard);
    std::memcpy(host, guard, sizeof guard);
    EXPECT_FALSE(get(queue(), "not the phrase", host, data, lock, &hostSet, &dataSet, &lockSet));
    EXPECT_EQ(std::memcmp(host, guard, sizeof guard), 0);

    // A printer whose lock key is the default pass key holds no lock key.
    ASSERT_EQ(q_.sim->control(std::string("set lock_key ") + kDefault), "ok");
    ASSERT_TRUE(get(queue(), "", host, data, lock, &hostSet, &dataSet, &lockSet));
    // The flag is false but the text is still delivered and equals the default, so the flag is
    // what decides.
    EXPECT_FALSE(lockSet);
    EXPECT_STREQ(lock, kDefault);
}

TEST_P(SecuritySimTest, KeyChangesAndTheQueuesSecurityBits) {
    auto change = BRIDGE_FN(QVWSetHostAndEncryptKey);
    const BYTE auth = corvix::printer::kFeatureAuthenticationEnabled;
    const BYTE enc = corvix::printer::kFeatureEncryptionEnabled;
    // Starts with encryption on, authentication off and one unrelated bit on, so that a change to
    // the wrong bit shows in either direction.
    const BYTE before = corvix::printer::kFeatureEncryptionEnabled | 0x01;
    StoreDevMode(before);
    ASSERT_EQ(FeatureBits(), before);

    // Host only: its bit on, the other kept.
    const char* newHost = "0123456789abcdef0123456789abcdef";
    // After the pass phrase come the host, data and lock keys, then one flag for each in the same
    // order. An empty key is ignored while its flag is false.
    ASSERT_TRUE(change(queue(), "", newHost, "", "", true, false, false));
    EXPECT_EQ(q_.sim->state().host_auth_key, newHost);
    EXPECT_EQ(q_.sim->state().data_key, kData);
    EXPECT_EQ(StoredDword(u"Secure Level"), 0u);
    BYTE bits = FeatureBits();
    EXPECT_TRUE(bits & auth);
    EXPECT_EQ(bits & enc, before & enc);

    // Lock only: both bits kept.
    const char* newLock = "fedcba9876543210fedcba9876543210";
    ASSERT_TRUE(change(queue(), "", "", "", newLock, false, false, true));
    EXPECT_EQ(q_.sim->state().lock_key, newLock);
    // The lock key has no bit of its own here, so the whole byte must stay the same.
    EXPECT_EQ(FeatureBits(), bits);

    // Three empty keys: each removed in the printer, both bits off.
    ASSERT_TRUE(change(queue(), "", "", "", "", true, true, true));
    const auto s = q_.sim->state();
    EXPECT_EQ(s.host_auth_key, "");
    EXPECT_EQ(s.data_key, "");
    EXPECT_EQ(s.lock_key, "");
    bits = FeatureBits();
    EXPECT_FALSE(bits & auth);
    EXPECT_FALSE(bits & enc);

    char host[128] = {}, data[128] = {}, lock[128] = {};
    // All start as true, so the false expected for the lock key must come from the call.
    bool hostSet = true, dataSet = true, lockSet = true;
    ASSERT_TRUE(BRIDGE_FN(QVWGetHostAndEncryptionKey)(queue(), "", host, data, lock, &hostSet,
                                                      &dataSet, &lockSet));
    EXPECT_FALSE(lockSet);

    // A key set again after its removal.
    ASSERT_TRUE(change(queue(), "", "", kData, "", false, true, false));
    EXPECT_EQ(q_.sim->state().data_key, kData);
    EXPECT_TRUE(FeatureBits() & enc);
    EXPECT_FALSE(change(queue(), "wrong phrase", kHost, "", "", true, false, false));
}

TEST_P(SecuritySimTest, LockAndUnlock) {
    auto lockPrinter = BRIDGE_FN(QVWLockPrinter);
    // The last argument is true to lock and false to unlock. The result is a number, 1 for done
    // and 0 for refused, not a bool.
    ASSERT_EQ(lockPrinter(queue(), kLock, 0, true), 1);
    EXPECT_TRUE(q_.sim->state().printer_locked);
    // Kept for later, because the next call replaces the stored value and the two IVs are to be
    // compared.
    const std::string first = Stored(u"Secure Action");
    EXPECT_EQ(StoredDword(u"Secure Level"), 1u);
    const std::string exchange = Stored(u"Key Exchange");
    EXPECT_EQ(exchange.rfind("<?xml", 0), 0u);
    // The stored exchange must end with its last character of text, without a line break after it.
    EXPECT_NE(exchange.back(), '\n');

    std::size_t from = q_.LogSize();
    EXPECT_EQ(lockPrinter(queue(), "00000000000000000000000000000000", 0, false), 0);
    EXPECT_TRUE(q_.sim->state().printer_locked);
    // A well-formed but wrong key is sent, and it is the printer that refuses it.
    EXPECT_TRUE(LogHas(from, "Secure Action (176"));

    // An empty key, one of 31 digits and one with a letter that is not a hex digit are turned down
    // before a request goes out, so the log must not show one.
    for (const char* key :
         {"", "3c4d5e6f708192a3b4c5d6e7f8091a2", "3c4d5e6f708192a3b4c5d6e7f8091a2g"}) {
        SCOPED_TRACE(key);
        from = q_.LogSize();
        EXPECT_EQ(lockPrinter(queue(), key, 0, false), 0);
        EXPECT_FALSE(LogHas(from, "Secure Action (176"));
    }

    // The third argument is the time after which the printer locks itself again; it appears in the
    // directive the printer received.
    ASSERT_EQ(lockPrinter(queue(), kLock, 1, false), 1);
    EXPECT_FALSE(q_.sim->state().printer_locked);
    EXPECT_NE(q_.sim->state().last_directive.find("<timeout>1</timeout>"), std::string::npos);
    const std::string second = Stored(u"Secure Action");
    for (const std::string& sa : {first, second}) {
        // The smallest possible value is the 16-byte IV and one 16-byte block, 32 bytes in all,
        // and longer ones grow by whole blocks.
        EXPECT_GE(sa.size(), 32u);
        EXPECT_EQ(sa.size() % 16, 0u);
    }
    EXPECT_NE(first.substr(0, 16), second.substr(0, 16)) << "a new IV each call";
    // Waits a little longer than the timeout of 1 given above, after which the printer must have
    // locked itself without another call.
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    EXPECT_TRUE(q_.sim->state().printer_locked);
    EXPECT_EQ(lockPrinter(u"No Such Queue", kLock, 0, true), 0);
}

// The request decrypted under the MD5 of the shared text.
std::string OpenRequest(const std::vector<std::uint8_t>& out, std::int32_t length) {
    // The encryption key is not the shared text itself but the 32 hex digits of its MD5. The
    // length must lie within the vector, since it is used to copy without a check.
    std::string secret;
    if (!corvix::secrets::Read(corvix::secrets::kSupportRequestText, &secret))
        return "<no secret>";
    const std::string key = Md5Text(secret.c_str());
    std::vector<std::uint8_t> buf(out.begin(), out.begin() + length);
    // DecryptXML reports no length for the plain text, so a zero behind the last byte makes sure
    // that reading it as a C string ends inside the buffer.
    buf.push_back(0);
    if (!DecryptXML(key.c_str(), buf.data(), length))
        return "<undecryptable>";
    return reinterpret_cast<const char*>(buf.data());
}

TEST_P(SecuritySimTest, AdvancedConfigurationRequest) {
    auto request = BRIDGE_FN(GetSecureXML);
    std::vector<std::uint8_t> a(2048, 0), b(2048, 0);
    std::int32_t la = 0, lb = 0;
    // Called twice with the same name, so that any difference between the results comes from the
    // call itself.
    ASSERT_TRUE(request(queue(), u"set_printer_id", a.data(), &la));
    ASSERT_TRUE(request(queue(), u"set_printer_id", b.data(), &lb));
    for (std::int32_t n : {la, lb}) {
        EXPECT_GT(n, 16);
        // After the 16-byte IV the encrypted part must be whole 16-byte blocks.
        EXPECT_EQ((n - 16) % 16, 0);
    }
    EXPECT_NE(std::memcmp(a.data(), b.data(), 16), 0) << "a fresh IV each call";
    const std::string text = OpenRequest(a, la);
    EXPECT_NE(text.find("<secure_action_request"), std::string::npos) << text;
    EXPECT_NE(text.find("name=\"set_printer_id\""), std::string::npos) << text;
    EXPECT_NE(text.find("model=\"KWX Q2\""), std::string::npos) << text;
    EXPECT_NE(text.find("serial=\"104233\""), std::string::npos) << text;
    // Fails if the request has a nonce attribute with nothing in it.
    EXPECT_EQ(text.find("nonce=\"\""), std::string::npos) << text;
    EXPECT_EQ(text.find("hmac"), std::string::npos) << text;

    std::int32_t lc = 0;
    std::vector<std::uint8_t> c(2048, 0);
    // An unknown queue does not stop the request: it is still built and encrypted, but without the
    // model of the printer it could not ask.
    ASSERT_TRUE(request(u"No Such Queue", u"set_printer_id", c.data(), &lc));
    const std::string none = OpenRequest(c, lc);
    EXPECT_NE(none.find("<secure_action_request"), std::string::npos) << none;
    EXPECT_EQ(none.find("model=\"KWX Q2\""), std::string::npos) << none;
}

// Runs every test above over USB and over the network port monitor. The function turns the link
// into the last part of the test name, where the test library accepts only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Links, SecuritySimTest, ::testing::Values(Link::kUsb, Link::kNet),
                         [](const auto& info) {
                             return info.param == Link::kUsb ? std::string("Usb")
                                                             : std::string("Net");
                         });

}  // namespace
}  // namespace bridgetest
