// The pass-key exchange of a port with the simulated printer, over USB and the network port
// monitor: the printer's keys for the right pass key, nothing for a wrong one.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>

#include "kwxlm/port.h"
#include "kwxlm/printerdata.h"
#include "lm_queue.h"
#include "qvj/secmessages.h"
#include "secrets/secrets.h"
#include "test_paths.h"

namespace {

using lmtest::Link;
using lmtest::LmQueue;

// MD5 of the phrase as 32 lower-case digits, worked out apart from the host's code.
constexpr const char* kPhrase = "a long enough pass phrase";
constexpr const char* kPhraseKey = "089db6512aeeeacf19ceabd8bdac651c";

class PassKeyTest : public ::testing::TestWithParam<Link> {
protected:
    void SetUp() override {
        CQVCCmds::SetMutexWait(3000);
        std::string error;
        ASSERT_TRUE(q_.Start(GetParam(), &error)) << error;
        ASSERT_TRUE(corvix::secrets::WriteSetupValues(&error)) << error;
        // The monitor binds the security library from the driver folder.
        const std::filesystem::path bin = kwxlmtest::TestBinDir();
        std::filesystem::copy_file(bin / "TVLKAuthenEncDec.dll",
                                   q_.root.DriverFolder() / "TVLKAuthenEncDec.dll");
    }
    void TearDown() override {
        if (HasFailure()) {
            for (const auto& l : q_.LogSince(0))
                std::cerr << "  sim: " << l << "\n";
        }
        q_.Stop();
        CQVCCmds::SetMutexWait(CQVCCmds::kDefaultMutexWait);
    }
    void Set(const std::string& name, const std::string& value) {
        std::string error;
        ASSERT_TRUE(q_.sim->printer().set_value(name, value, -1, &error)) << error;
    }
    bool Exchange(const char* phrase, Corvix::_tagSecKeys* keys) {
        std::memset(keys, 0, sizeof *keys);
        return q_.port->ExchangeSecurityKeys(phrase, keys);
    }
    LmQueue q_;
};

TEST_P(PassKeyTest, TheRightPassKeyGetsThePrintersKeys) {
    Corvix::_tagSecKeys keys;
    // No phrase: the default pass key, which the built-in printer holds.
    ASSERT_TRUE(Exchange("", &keys));
    EXPECT_STREQ(keys.data_encryption_key, "00112233445566778899aabbccddeeff");
    EXPECT_STREQ(keys.host_authentication_key, "8f1e2d3c4b5a69788796a5b4c3d2e1f0");
    EXPECT_STREQ(keys.printer_lock_key, "3c4d5e6f708192a3b4c5d6e7f8091a2b");

    Set("pass_key", kPhraseKey);
    Set("host_auth_key", " ");
    ASSERT_TRUE(Exchange(kPhrase, &keys));
    EXPECT_STREQ(keys.data_encryption_key, "00112233445566778899aabbccddeeff");
    EXPECT_STREQ(keys.host_authentication_key, "");

    const std::size_t from = q_.LogSize();
    EXPECT_FALSE(Exchange("another pass phrase!", &keys));
    EXPECT_FALSE(Exchange("", &keys)) << "the default no longer matches";
    EXPECT_STREQ(keys.data_encryption_key, "");
    bool refused = false;
    for (const auto& l : q_.LogSince(from)) {
        refused = refused || l.find("wrong pass key") != std::string::npos;
        EXPECT_EQ(l.find(kPhraseKey), std::string::npos) << l;
    }
    EXPECT_TRUE(refused);
}

TEST_P(PassKeyTest, NoKeyExchangeNoKeys) {
    std::string error;
    ASSERT_TRUE(q_.sim->add_faults("refuse command=188 code=3001", &error)) << error;
    Corvix::_tagSecKeys keys;
    EXPECT_FALSE(Exchange("", &keys));
    EXPECT_STREQ(keys.data_encryption_key, "");
}

INSTANTIATE_TEST_SUITE_P(Links, PassKeyTest, ::testing::Values(Link::kUsb, Link::kNet),
                         [](const auto& info) {
                             return info.param == Link::kUsb ? std::string("Usb")
                                                             : std::string("Net");
                         });

}  // namespace
