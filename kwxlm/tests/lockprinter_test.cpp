// The security library's printer lock end to end: the spooler's queue, the language monitor's
// printer-data commands over USB and over the network port monitor, and the simulated printer.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "kwxlm/printerdata.h"
#include "lm_queue.h"
#include "secrets/secrets.h"
#include "security/tvlk.h"
#include "spooler/winspool.h"

namespace {

using lmtest::Link;
using lmtest::LmQueue;

constexpr const char* kLockKey = "3c4d5e6f708192a3b4c5d6e7f8091a2b";

// Each test runs once per link, so both roads to the printer must behave alike. The queue, with
// its root and simulator, is a member and so new for every test.
class LockPrinterTest : public ::testing::TestWithParam<Link> {
protected:
    void SetUp() override {
        // The mutex wait belongs to the class, not to one queue, so TearDown puts the default
        // back.
        CQVCCmds::SetMutexWait(3000);
        std::string error;
        ASSERT_TRUE(q_.Start(GetParam(), &error)) << error;
        ASSERT_TRUE(corvix::secrets::WriteSetupValues(&error)) << error;
    }
    void TearDown() override {
        q_.Stop();
        CQVCCmds::SetMutexWait(CQVCCmds::kDefaultMutexWait);
    }
    int Lock(const char* key, int timeout, int flag) {
        return LockPrinter(q_.queue.c_str(), key, timeout, flag);
    }
    // Looks only at lines from `from` on: a test takes LogSize before a call, so lines of earlier
    // calls cannot satisfy or spoil its check.
    bool LogHas(std::size_t from, const std::string& part) const {
        for (const auto& l : q_.LogSince(from)) {
            if (l.find(part) != std::string::npos)
                return true;
        }
        return false;
    }
    // A value the exchange left under the queue's settings.
    std::string Stored(const char16_t* name) {
        // 4096 bytes is the limit here: a longer value makes the call fail and gives an empty
        // string, just like a missing one.
        std::string v(4096, '\0');
        DWORD type = 0, n = 0;
        if (GetPrinterDataExW(q_.printer, u"CORVIX_SETTING", name, &type,
                              reinterpret_cast<LPBYTE>(v.data()), static_cast<DWORD>(v.size()),
                              &n) != ERROR_SUCCESS)
            return "";
        v.resize(n);
        return v;
    }
    LmQueue q_;
};

TEST_P(LockPrinterTest, LocksAndUnlocksForATime) {
    ASSERT_EQ(Lock(kLockKey, 0, 1), 1);
    auto s = q_.sim->state();
    EXPECT_TRUE(s.printer_locked);
    // The directive names the printer's identity and the nonce it issued.
    EXPECT_NE(s.last_directive.find("lock_printer"), std::string::npos) << s.last_directive;
    EXPECT_NE(s.last_directive.find("model=\"KWX Q2\""), std::string::npos) << s.last_directive;
    EXPECT_NE(s.last_directive.find("serial=\"104233\""), std::string::npos) << s.last_directive;

    // Read now, because the second call below writes the same value anew.
    const std::string first = Stored(u"Secure Action");
    const std::string exchange = Stored(u"Key Exchange");
    // With position 0, rfind can match only at the start, so this tests what the text begins with.
    EXPECT_EQ(exchange.rfind("<?xml", 0), 0u) << exchange;
    EXPECT_NE(exchange.back(), '\n') << "the composed line break stays out";

    ASSERT_EQ(Lock(kLockKey, 1, 0x100), 1);
    const std::string second = Stored(u"Secure Action");
    for (const auto& sa : {first, second}) {
        // The first 16 bytes are the IV, so 32 is the least size: the IV and one 16-byte cipher
        // block.
        EXPECT_GE(sa.size(), 32u);
        EXPECT_EQ(sa.size() % 16, 0u);
    }
    EXPECT_NE(first.substr(0, 16), second.substr(0, 16)) << "a new IV each call";
    s = q_.sim->state();
    EXPECT_FALSE(s.printer_locked);
    EXPECT_NE(s.last_directive.find("unlock_printer"), std::string::npos) << s.last_directive;
    EXPECT_NE(s.last_directive.find("<timeout>1</timeout>"), std::string::npos);
    // The unlock was for 1 second; after 1200 ms the printer must have locked itself again,
    // without another call.
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    EXPECT_TRUE(q_.sim->state().printer_locked);
}

TEST_P(LockPrinterTest, RefusalsGiveZero) {
    ASSERT_EQ(Lock(kLockKey, 0, 1), 1);
    std::size_t from = q_.LogSize();
    EXPECT_EQ(Lock("00000000000000000000000000000000", 0, 0), 0) << "wrong key";
    EXPECT_TRUE(q_.sim->state().printer_locked);
    // The directive went out, so the refusal came from the printer. The bad keys below are stopped
    // before that.
    EXPECT_TRUE(LogHas(from, "Secure Action (176/1)"));

    // An empty key, one of 31 digits, and one of 32 characters whose last is no hex digit.
    for (const char* key :
         {"", "3c4d5e6f708192a3b4c5d6e7f8091a2", "3c4d5e6f708192a3b4c5d6e7f8091a2g"}) {
        SCOPED_TRACE(key);
        from = q_.LogSize();
        EXPECT_EQ(Lock(key, 0, 0), 0);
        EXPECT_FALSE(LogHas(from, "Secure Action (176")) << "no directive without a key";
    }

    EXPECT_EQ(LockPrinter(u"No Such Queue", kLockKey, 0, 0), 0);

    std::string error;
    ASSERT_TRUE(q_.sim->add_faults("refuse command=188 code=3001", &error)) << error;
    from = q_.LogSize();
    EXPECT_EQ(Lock(kLockKey, 0, 0), 0);
    // With command 188 refused, the exchange ends before the nonce is asked for, so no directive
    // follows and the lock from the first call stays.
    EXPECT_FALSE(LogHas(from, "GetNONCE"));
    EXPECT_FALSE(LogHas(from, "Secure Action (176"));
    EXPECT_TRUE(q_.sim->state().printer_locked);
}

INSTANTIATE_TEST_SUITE_P(Links, LockPrinterTest, ::testing::Values(Link::kUsb, Link::kNet),
                         [](const auto& info) {
                             return info.param == Link::kUsb ? std::string("Usb")
                                                             : std::string("Net");
                         });

}  // namespace
