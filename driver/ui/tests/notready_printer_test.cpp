// The driver UI's not-ready notice against a simulated printer that refuses its status:
// outside the spooler a message box, inside it the popup companion in the user's session.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/codepage.h"
#include "base/module.h"
#include "base/paths.h"
#include "driverui/module.h"
#include "driverui/pages.h"
#include "driverui/queries.h"
#include "driverui/sheets.h"
#include "lm_queue.h"
#include "session_agent.h"
#include "ui/uihost.h"

namespace {

namespace fs = std::filesystem;
using namespace corvix::driverui;

// Sets up a simulated USB printer that refuses its status, installs the real notice, and collects
// the text of message boxes from the UI trace. The two tests differ in which process the driver
// believes it runs in.
class NotReadyOnPrinter : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(queue_.Start(lmtest::Link::kUsb, &error)) << error;
        // Static, so the resource module is loaded once and shared by the tests in this process.
        static HMODULE res = LoadLibraryW(corvix::ToWindowsPath(CORVIX_RES_MODULE).c_str());
        ASSERT_NE(res, nullptr);
        SetResModuleForTest(res);
        SetNotReadyNotice(&TellNotReady);
        // The printer refuses its general status.
        ASSERT_TRUE(queue_.sim->printer().add_faults(
            "refuse error=3001 command=168 selector=10 count=20", &error))
            << error;
        // The mutex guards boxes_ in case a trace line arrives on another thread. rfind with
        // position 0 tests for the prefix without searching the whole line.
        corvix::ui::SetTraceSink([this](const std::string& line) {
            const std::string tag = "message box: ";
            if (line.rfind(tag, 0) == 0) {
                std::lock_guard lock(mu_);
                boxes_.push_back(line.substr(tag.size()));
            }
        });
    }
    // These settings are global and outlive the fixture. The sink captures this, so it has to be
    // removed before the object is destroyed.
    void TearDown() override {
        corvix::ui::SetTraceSink(nullptr);
        corvix::ui::SetScript("");
        SetNotReadyNotice(nullptr);
        corvix::SetMainModuleFileName(u"");
    }
    int AskReady() {
        BYTE notReady = 0, useCache = 0;
        return IsPrinterReady(&notReady, queue_.queue.c_str(), TRUE, &useCache);
    }
    std::vector<std::string> Boxes() {
        std::lock_guard lock(mu_);
        return boxes_;
    }

    lmtest::LmQueue queue_;
    std::mutex mu_;
    std::vector<std::string> boxes_;
};

TEST_F(NotReadyOnPrinter, OutsideTheSpoolerOneMessageBox) {
    // Answers whatever message box appears with button 1.
    corvix::ui::SetScript("message *: press 1\n");
    EXPECT_EQ(AskReady(), 0);
    const auto boxes = Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].find(corvix::Utf16ToUtf8(ResString(464))), std::string::npos) << boxes[0];
}

TEST_F(NotReadyOnPrinter, InsideTheSpoolerTheCompanionAsksInTheUsersSession) {
    // The module name is how the driver tells that it is inside the spooler, so faking it selects
    // the popup path.
    corvix::SetMainModuleFileName(u"C:\\Windows\\System32\\spoolsv.exe");
    const fs::path drivers = queue_.root.DriverFolder();
    // The companion and its resources must be in the driver folder before the question is asked.
    fs::copy_file(COMPANION_MODULE, drivers / "KWXNotify.dll");
    fs::copy_file(CORVIX_RES_MODULE, drivers / "CorvixRes.dll");
    lmtest::SessionAgent agent(queue_.root.path(), "* 1\n");
    EXPECT_EQ(AskReady(), 0);
    std::vector<std::vector<std::string>> popups;
    // The popup arrives from elsewhere, so this polls up to 500 times at 10 ms, about 5 seconds,
    // and stops at the first one.
    for (int i = 0; i < 500 && popups.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        popups = agent.Popups();
    }
    ASSERT_EQ(popups.size(), 1u);
    // Fatal on purpose: the next lines index up to element 3.
    ASSERT_GE(popups[0].size(), 4u);
    EXPECT_EQ(popups[0][1], "USB001");
    EXPECT_EQ(popups[0][2], "95");
    EXPECT_EQ(popups[0][3], "464");
    EXPECT_TRUE(Boxes().empty()) << "a message box inside the spooler";
}

}  // namespace
