// The secrets reader: set-up values, missing and malformed values, and a log that names a
// value but never shows it.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "base/sysinfo.h"
#include "registry/winreg.h"
#include "secrets/secrets.h"

namespace {

namespace secrets = corvix::secrets;

// Every test gets a temporary machine root of its own, so values stored by one test cannot be read
// by the next.
class SecretsTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/corvix-secrets-XXXXXX";
        // mkdtemp replaces the X's in place, which is why the template is a writable array. On
        // failure the test body is skipped but TearDown still runs, with root_ empty and nothing
        // to remove.
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        ::chmod(tmpl, 0755);
        // Has to come before the first registry access of the test, since the root is found
        // through this variable.
        setenv("CORVIX_ROOT", tmpl, 1);
    }
    void TearDown() override {
        unsetenv("CORVIX_ROOT");
        std::error_code ec;
        // The error_code overload keeps a failed clean-up from throwing out of TearDown.
        std::filesystem::remove_all(root_, ec);
    }
    // Stores bytes directly through the registry calls, so a test can plant values of the wrong
    // type or form. The size is in bytes, and a terminator is stored only if the caller counts it
    // in. A failed ASSERT leaves this helper but not the calling test.
    static void SetRaw(const char16_t* name, DWORD type, const void* data, DWORD bytes) {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, secrets::kSecretsKey, 0, nullptr, 0,
                                  KEY_SET_VALUE, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        ASSERT_EQ(RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), bytes),
                  ERROR_SUCCESS);
        RegCloseKey(key);
    }
    // A log that cannot be opened gives an empty string rather than a failure.
    static std::string DebugLog() {
        std::ifstream in(corvix::DebugOutputPath(), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::filesystem::path root_;
};

TEST_F(SecretsTest, SetupWritesTheSpecifiedValues) {
    std::string error;
    ASSERT_TRUE(secrets::WriteSetupValues(&error)) << error;
    int specified = 0;
    for (const secrets::Row& row : secrets::SetupTable()) {
        std::string value;
        // A row without a set-up value is skipped by set-up, so reading it must fail.
        if (row.setupValue == nullptr) {
            EXPECT_FALSE(secrets::Read(row.name, &value));
            continue;
        }
        ++specified;
        ASSERT_TRUE(secrets::Read(row.name, &value));
        EXPECT_EQ(value, row.setupValue);
        if (row.hexDigits > 0) {
            EXPECT_EQ(value.size(), static_cast<std::size_t>(row.hexDigits));
        }
    }
    // Without this count, a table whose rows all lack a set-up value would pass the loop
    // unnoticed.
    EXPECT_GT(specified, 0);
    std::string kek;
    ASSERT_TRUE(secrets::Read(secrets::kKeyEncryptionKey, &kek));
    // The loop compares the table with itself; these literals catch a change to the table.
    EXPECT_EQ(kek, "9c3fe9f1cd1e2a3e9c3fe9f1cd1e2a3e");
    std::string half;
    ASSERT_TRUE(secrets::Read(secrets::kSessionKeyHalf, &half));
    EXPECT_EQ(half, "9c3fe9f1cd1e2a3e");
}

TEST_F(SecretsTest, MissingAndMalformedValuesFailAndAreLoggedByNameOnly) {
    // Shared by all the failing reads below: Read must leave its output alone when it fails.
    std::string value = "untouched";
    EXPECT_FALSE(secrets::Read(secrets::kKeyEncryptionKey, &value));  // no key at all
    EXPECT_EQ(value, "untouched");

    struct Case {
        const char* what;
        const char16_t* name;
        DWORD type;
        std::u16string text;
    };
    // The hexadecimal cases are wrong in one respect each; the REG_BINARY one, for instance, holds
    // 32 proper digits, so only its type can be the reason for refusal.
    const Case cases[] = {
        {"too short", secrets::kKeyEncryptionKey, REG_SZ, u"9c3fe9f1cd1e2a3e"},
        {"too long", secrets::kSessionKeyHalf, REG_SZ, u"9cb2b5134d5fb8526a"},
        {"not hexadecimal", secrets::kDefaultPassKey, REG_SZ, u"5e5h2g1a5z3r7231k8f73n5t4m058hbb"},
        {"wrong type", secrets::kAuthCodeDefaultKey, REG_BINARY,
         u"00112233445566778899aabbccddeeff"},
        {"blank in a text", secrets::kSnmpCommunity, REG_SZ, u"roz izo"},
        {"empty text", secrets::kSnmpCommunity, REG_SZ, u""},
        {"text too long", secrets::kSnmpCommunity, REG_SZ, std::u16string(65, u'c')},
    };
    for (const Case& c : cases) {
        // The terminator is stored too, so 16 digits take (16 + 1) * 2 = 34 bytes and a missing
        // terminator cannot be what makes the read fail.
        std::u16string stored = c.text + u'\0';
        SetRaw(c.name, c.type, stored.data(), static_cast<DWORD>(stored.size() * 2));
        EXPECT_FALSE(secrets::Read(c.name, &value)) << c.what;
        EXPECT_EQ(value, "untouched") << c.what;
    }
    const std::string log = DebugLog();
    // Finding the names first proves that the log was written and read; on an empty log the search
    // for contents below would pass for nothing.
    for (const char* name :
         {"KeyEncryptionKey", "SessionKeyHalf", "DefaultPassKey", "AuthCodeDefaultKey"})
        EXPECT_NE(log.find(name), std::string::npos) << name << "\n" << log;
    // The leading eight digits are enough to catch a value that was logged in part.
    for (const char* content : {"9c4f0e37", "5e8c2f7a", "00112233"})
        EXPECT_EQ(log.find(content), std::string::npos) << content << "\n" << log;

    EXPECT_FALSE(secrets::Read(u"NoSuchSecret", &value));
    std::string error;
    EXPECT_FALSE(secrets::Write(u"NoSuchSecret", "00", &error));
}

TEST_F(SecretsTest, SetupToolWritesTheTableIntoTheRootItIsGiven) {
    // Outside ctest the tool is found by the build's layout: bin/ beside tests/.
    std::filesystem::path bin;
    // An empty variable counts as unset.
    if (const char* dir = std::getenv("CORVIX_BIN_DIR"); dir && *dir)
        bin = dir;
    else
        bin = std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "bin";
    const std::string tool = (bin / "secrets-setup").string();
    ASSERT_TRUE(std::filesystem::exists(tool)) << tool;
    // The tool leaves with status 2 at the unknown option, before it writes anything.
    EXPECT_NE(std::system((tool + " --bogus 2>/dev/null").c_str()), 0);
    // The directory is the one SetUp put into CORVIX_ROOT, so the Read below looks where the tool
    // wrote.
    ASSERT_EQ(std::system((tool + " --root " + root_.string()).c_str()), 0);
    std::string value;
    ASSERT_TRUE(secrets::Read(secrets::kDefaultPassKey, &value));
    EXPECT_EQ(value, "5e8c2f7a9b1d4036e7c05a2b8f913d64");
}

// Registry strings may be stored without a terminator: here 16 characters in exactly 32 bytes. The
// last digit must survive, and the capitals must come back as stored.
TEST_F(SecretsTest, ValueWithoutTerminatorReads) {
    const std::u16string text = u"0123456789ABCDEF";
    SetRaw(secrets::kSessionKeyHalf, REG_SZ, text.data(), static_cast<DWORD>(text.size() * 2));
    std::string value;
    ASSERT_TRUE(secrets::Read(secrets::kSessionKeyHalf, &value));
    EXPECT_EQ(value, "0123456789ABCDEF");
}

}  // namespace
