// A machine root of its own with an accounts pair and an administrators group, for one test.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "access/identity.h"
#include "registry/winreg.h"

// root 0, a system account 999, alice 1000 (an administrator by membership), bob 1001,
// carol 1002 (an administrator by her primary group), nobody 65534.
constexpr std::uint32_t kAlice = 1000, kBob = 1001, kCarol = 1002, kSystemAccount = 999;
constexpr std::uint32_t kAdminsGid = 1100, kBobGid = 1001;

// SetUp points the whole process at a new directory through CORVIX_ROOT and the account file
// override. TearDown undoes both, since they would otherwise carry over into the next test in the
// same process.
class AccessRoot : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/corvix-access-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        // mkdtemp makes the directory with mode 0700, so without this a child running as bob could
        // not get past the root.
        chmod(tmpl, 0755);  // children of other accounts reach it
        setenv("CORVIX_ROOT", tmpl, 1);
        // Made by the test process itself, so its owner is the effective uid, which is what
        // ServiceUid is expected to return.
        std::filesystem::create_directories(root_ / "run");
        // The temporary stream closes at the end of the statement, so the text is written out
        // before UseAccountFiles gets the path.
        std::ofstream(root_ / "passwd") << "root:x:0:0:root:/root:/bin/sh\n"
                                           "svc:x:999:999::/:/bin/false\n"
                                           "alice:x:1000:1000::/home/alice:/bin/sh\n"
                                           "bob:x:1001:1001::/home/bob:/bin/sh\n"
                                           "carol:x:1002:1100::/home/carol:/bin/sh\n"
                                           "nobody:x:65534:65534::/:/bin/false\n";
        std::ofstream(root_ / "group") << "root:x:0:\n"
                                          "alice:x:1000:\n"
                                          "bob:x:1001:\n"
                                          "kwxadmins:x:1100:alice\n";
        corvix::access::UseAccountFiles((root_ / "passwd").string(), (root_ / "group").string());
        SetAdministratorsGroup(u"kwxadmins");
    }
    void TearDown() override {
        corvix::access::UseAccountFiles("", "");
        unsetenv("CORVIX_ROOT");
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing out of TearDown.
        std::filesystem::remove_all(root_, ec);
    }
    // Tests also call this midway to change the setting. An ASSERT in here returns from this
    // helper alone, so the caller goes on with the failure recorded.
    static void SetAdministratorsGroup(const std::u16string& name) {
        HKEY k = nullptr;
        ASSERT_EQ(
            RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Control\\Print", 0,
                            nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &k, nullptr),
            ERROR_SUCCESS);
        // The length is in bytes and counts the terminator: u"kwxadmins" gives (9 + 1) * 2 = 20,
        // an empty name 2.
        ASSERT_EQ(RegSetValueExW(k, u"AdministratorsGroup", 0, REG_SZ,
                                 reinterpret_cast<const BYTE*>(name.c_str()),
                                 DWORD((name.size() + 1) * 2)),
                  ERROR_SUCCESS);
        RegCloseKey(k);
    }
    std::filesystem::path root_;
};
