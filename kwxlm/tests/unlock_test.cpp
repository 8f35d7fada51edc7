// Unlocking a locked printer as the user does: CallLockPrinter binding the driver folder's
// security library, and the unlock dialog opened from the OEM error popup, through the queue's
// language monitor over USB and over the network port monitor.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "lm_queue.h"
#include "printer/passphrase.h"
#include "printer/popups.h"
#include "secrets/secrets.h"
#include "security/tvlk.h"
#include "test_paths.h"
#include "ui/uihost.h"

namespace {

namespace fs = std::filesystem;
using lmtest::Link;
using lmtest::LmQueue;
using namespace std::chrono_literals;

constexpr const char* kLockKey = "3c4d5e6f708192a3b4c5d6e7f8091a2b";
// The same digits as kLockKey with some letters in upper case: the printer is locked with one and
// unlocked with the other, so the case of the letters must not matter.
constexpr const char* kMixedCaseKey = "3C4D5e6f708192A3B4c5d6e7F8091a2B";

// Runs each test once per link against a simulated printer that starts locked. The queue must be
// started before the libraries are copied, and they must be in the driver folder before an unlock,
// which loads the security library from there.
class UnlockTest : public ::testing::TestWithParam<Link> {
protected:
    void SetUp() override {
        CQVCCmds::SetMutexWait(3000);
        std::string error;
        ASSERT_TRUE(q_.Start(GetParam(), &error)) << error;
        ASSERT_TRUE(corvix::secrets::WriteSetupValues(&error)) << error;
        const fs::path bin = kwxlmtest::TestBinDir();
        for (const char* file : {"TVLKAuthenEncDec.dll", "CorvixRes.dll"})
            fs::copy_file(bin / file, q_.root.DriverFolder() / file);
        // The printer starts locked.
        ASSERT_EQ(LockPrinter(q_.queue.c_str(), kLockKey, 0, 1), 1);
        ASSERT_TRUE(q_.sim->state().printer_locked);
    }
    void TearDown() override {
        // The dialog script and the mutex wait outlive the fixture, so both are put back for the
        // next test.
        corvix::ui::SetScript("");
        q_.Stop();
        CQVCCmds::SetMutexWait(CQVCCmds::kDefaultMutexWait);
    }
    bool LogHas(std::size_t from, const std::string& part) const {
        for (const auto& l : q_.LogSince(from))
            if (l.find(part) != std::string::npos)
                return true;
        return false;
    }
    LmQueue q_;
};

TEST_P(UnlockTest, CallLockPrinterUnlocksForTheTimeGiven) {
    // The caption of a popup frames the name with blanks; the call trims them.
    const std::u16string framed = u"  " + q_.queue + u" . ";
    ASSERT_TRUE(corvix::printer::CallLockPrinter(framed.c_str(), kMixedCaseKey, 2));
    const auto s = q_.sim->state();
    EXPECT_FALSE(s.printer_locked);
    EXPECT_NE(s.last_directive.find("unlock_printer"), std::string::npos) << s.last_directive;
    EXPECT_NE(s.last_directive.find("<timeout>2</timeout>"), std::string::npos);
    // The unlock was given 2 seconds; the extra 200 ms let the simulated printer lock itself again
    // before its state is read.
    std::this_thread::sleep_for(2200ms);
    EXPECT_TRUE(q_.sim->state().printer_locked) << "locked again after the time-out";

    // The mark is taken before the call, so LogHas searches only the lines this call added.
    std::size_t from = q_.LogSize();
    EXPECT_FALSE(
        corvix::printer::CallLockPrinter(q_.queue.c_str(), "00000000000000000000000000000000", 2));
    EXPECT_TRUE(q_.sim->state().printer_locked);
    EXPECT_TRUE(LogHas(from, "Secure Action (176/1)"));
    from = q_.LogSize();
    EXPECT_FALSE(corvix::printer::CallLockPrinter(q_.queue.c_str(), "", 2));
    EXPECT_FALSE(LogHas(from, "Secure Action (176"));
    EXPECT_FALSE(corvix::printer::CallLockPrinter(u"No Such Queue", kLockKey, 2));
    EXPECT_TRUE(q_.sim->state().printer_locked);
}

TEST_P(UnlockTest, TheOemPopupsUnlockButtonUnlocksThePrinter) {
    // The answers chain the windows: the first dialog's button leads to the second, which takes
    // the key and the time of 30, and the message box closes the sequence. The 30 is looked for in
    // the printer's last directive at the end.
    corvix::ui::SetScript(std::string("dialog 1135: tick 4232; wait 500; press 4314\n"
                                      "dialog 1136: type 4313 ") +
                          kMixedCaseKey +
                          "; type 4316 30; press 1\n"
                          "message Printer unlocked successfully.: press 1\n");
    // -9 stands for no answer yet, so the closing loop can tell when the popup has returned. The
    // popup runs on its own thread because the call lasts as long as the window.
    std::atomic<int> answer{-9};
    std::thread popup([&] {
        answer = corvix::printer::ShowErrorWindow(q_.queue.c_str(), q_.portName.c_str(), 380, 500,
                                                  4001, 1, 1);
    });
    bool unlocked = false;
    // Polls for up to 500 times 20 ms, about 10 seconds, and stops as soon as the printer is
    // unlocked.
    for (int i = 0; i < 500 && !unlocked; ++i) {
        std::this_thread::sleep_for(20ms);
        unlocked = !q_.sim->state().printer_locked;
    }
    EXPECT_TRUE(unlocked);
    // The popup stays until it is closed.
    for (int i = 0; i < 500 && answer.load() == -9; ++i) {
        corvix::printer::ClosePopupWindows(q_.portName.c_str());
        std::this_thread::sleep_for(20ms);
    }
    popup.join();
    EXPECT_EQ(answer.load(), 6);
    EXPECT_NE(q_.sim->state().last_directive.find("<timeout>30</timeout>"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Links, UnlockTest, ::testing::Values(Link::kUsb, Link::kNet),
                         [](const auto& info) {
                             return info.param == Link::kUsb ? std::string("Usb")
                                                             : std::string("Net");
                         });

}  // namespace
