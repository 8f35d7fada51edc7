// Error popups: the routing of codes to templates and texts, the own dialogs answered by a
// script (Qt offscreen), the close request and the close flag, and the companion route.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "base/format.h"
#include "base/kobjects.h"
#include "base/module.h"
#include "base/paths.h"
#include "base/process.h"
#include "base/sysinfo.h"
#include "printer/notify.h"
#include "printer/popups.h"
#include "printer/printerdata.h"
#include "spooler/service.h"
#include "spooler/testing.h"
#include "spooler/winspool.h"
#include "ui/uihost.h"

namespace {

namespace fs = std::filesystem;
using namespace corvix::printer;
using namespace std::chrono_literals;

TEST(RoutePopup, CodesAndTextsChooseTheTemplate) {
    // The first three numbers and the OEM flag go in; the rest is the expected route. The shown
    // code can differ from the one given: 70001 lies above 65536, so 65536 is taken off and 4465
    // is shown.
    struct Case {
        const char* label;
        DWORD title, text, code;
        bool oem;
        int templateId;
        DWORD textId, shown;
        PopupRoute::Proc proc;
    } cases[] = {
        {"OEM 4001", 380, 500, 4001, true, 1135, 691, 4001, PopupRoute::kError},
        {"4001", 380, 500, 4001, false, 1119, 500, 4001, PopupRoute::kError},
        {"376", 380, 500, 376, false, 1070, 500, 376, PopupRoute::kError},
        {"799 with 336", 380, 799, 336, false, 1119, 799, 336, PopupRoute::kError},
        {"799 with 4003", 380, 799, 4003, false, 1068, 799, 4003, PopupRoute::kError},
        {"380 with text 218", 380, 218, 380, false, 1137, 218, 380, PopupRoute::kError},
        {"timed 165", 124, 165, 3, false, 1101, 165, 3, PopupRoute::kTimedInfo},
        {"job end 352", 124, 352, 7008, false, 1101, 352, 7008, PopupRoute::kError},
        {"text 264", 124, 264, 4003, false, 1103, 264, 4003, PopupRoute::kError},
        {"aborted 13007", 124, 500, 13007, false, 1101, 500, 13007, PopupRoute::kError},
        {"text 457", 124, 457, 4003, false, 1101, 457, 4003, PopupRoute::kError},
        {"choice 70001", 124, 500, 70001, false, 1101, 500, 4465, PopupRoute::kError},
        {"choice 4014", 124, 500, 65536 + 4014, false, 1087, 500, 4014, PopupRoute::kError},
        {"choice OEM 4011", 124, 500, 65536 + 4011, true, 1133, 779, 4011, PopupRoute::kError},
        {"OEM 7008 keeps its text", 124, 500, 7008, true, 1132, 500, 7008, PopupRoute::kError},
        {"other", 124, 500, 12345, false, 1101, 500, 12345, PopupRoute::kError},
        {"ranges", 124, 500, 17018, false, 1087, 500, 17018, PopupRoute::kError},
    };
    // Neighbouring rows differ in one input to show what decides. Code 4001 with text 500 goes to
    // template 1135 and text 691 for an OEM printer, but to 1119 with its text unchanged
    // otherwise.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const PopupRoute r = RoutePopup(c.title, c.text, c.code, c.oem);
        EXPECT_EQ(r.templateId, c.templateId);
        EXPECT_EQ(r.textId, c.textId);
        EXPECT_EQ(r.code, c.shown);
        EXPECT_EQ(r.proc, c.proc);
    }
    // 376 also replaces the title: 380 goes in and 335 comes out, marked as title only.
    const PopupRoute r376 = RoutePopup(380, 500, 376, false);
    EXPECT_TRUE(r376.titleOnly);
    EXPECT_EQ(r376.titleId, 335u);
    // These two flags say how the text is finished: the timed notice has a number filled in, while
    // text 264 gets the code added.
    EXPECT_TRUE(RoutePopup(124, 165, 3, false).formatted);
    EXPECT_TRUE(RoutePopup(124, 264, 3, false).appendCode);
}

TEST(FormatPopupText, FillsOneIntegerDirective) {
    // Only the first integer directive is filled and the rest stays as it is. In "100% sure, code
    // %04d" the first percent sign is left alone, although printf would read a directive there,
    // and 7 becomes 0007. With %d the value is taken as signed, so 0xFFFFFFFF prints as -1.
    struct {
        const char16_t* format;
        DWORD value;
        const char16_t* out;
    } rows[] = {
        {u"Ribbon low: %d cards left", 12, u"Ribbon low: 12 cards left"},
        {u"%d and %d", 5, u"5 and %d"},
        {u"100% sure, code %04d", 7, u"100% sure, code 0007"},
        {u"%s is no number, %u is", 9, u"%s is no number, 9 is"},
        {u"%x", 255, u"ff"},
        {u"%-4d|", 3, u"3   |"},
        {u"%d", 0xFFFFFFFFu, u"-1"},
        {u"trailing %", 1, u"trailing %"},
        {u"no directive", 1, u"no directive"},
    };
    // The format is narrowed only to name the failing row in the output.
    for (const auto& r : rows)
        EXPECT_EQ(FormatPopupText(r.format, r.value), r.out)
            << std::string(r.format, r.format + std::char_traits<char16_t>::length(r.format));
}

TEST(CenterPosition, TwoFifthsDownAndOnTheScreen) {
    // Across, the free space is halved: (1920 - 400) / 2 = 760.
    EXPECT_EQ(CenterPosition(RECT{0, 0, 1920, 1080}, 400, 200, 1920, 1080).x, 760);
    // Down, two fifths of the free space lie above the window: (1080 - 200) * 2 / 5 = 352.
    EXPECT_EQ(CenterPosition(RECT{0, 0, 1920, 1080}, 400, 200, 1920, 1080).y, 352);
    // Larger than the screen: kept at its top left corner.
    const POINT big = CenterPosition(RECT{0, 0, 800, 600}, 1000, 700, 800, 600);
    // Plain centring would give (800 - 1000) / 2 = -100 here and -40 for y; both are held at 0.
    EXPECT_EQ(big.x, 0);
    EXPECT_EQ(big.y, 0);
}

// A machine root with the resource library in the driver folder.
class PopupTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/popups-test-XXXXXX";
        root_ = mkdtemp(tmpl);
        // Has to come before the driver folder is looked up, so that the library lands under the
        // temporary root.
        setenv("CORVIX_ROOT", root_.c_str(), 1);
        fs::create_directories(corvix::SpoolerDriverFolder());
        fs::copy_file(CORVIX_RES_MODULE, corvix::SpoolerDriverFolder() / "CorvixRes.dll");
    }
    void TearDown() override {
        // Removes rules left unused, so they cannot answer a dialog of the next test.
        corvix::ui::SetScript("");
        unsetenv("CORVIX_ROOT");
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    fs::path root_;
};

TEST_F(PopupTest, OwnDialogsAnswerWithTheirButton) {
    corvix::ui::SetScript(
        "dialog 1135: press 2\n"
        "dialog 1070: press 1\n"
        "dialog 1101: press 1\n");
    // Each answer comes from the template the route chose (a rule for another would not match).
    EXPECT_EQ(ShowErrorWindow(u"KWX USB", u"USB001", 380, 500, 4001, 1, 0), 2);
    EXPECT_EQ(ShowErrorWindow(u"KWX USB", u"USB001", 380, 500, 376, 0, 0), 1);
    EXPECT_EQ(ShowErrorWindow(u"KWX USB", u"USB001", 124, 500, 70001, 0, 0), 1);
    // Without the resource library the dialog cannot be created.
    fs::remove(corvix::SpoolerDriverFolder() / "CorvixRes.dll");
    // -1 stands for a dialog that could not be created, while 0 is used where nothing was to be
    // shown.
    EXPECT_EQ(ShowErrorWindow(u"KWX USB", u"USB001", 380, 500, 4001, 0, 0), -1);
}

TEST_F(PopupTest, ASecondPopupOfThePortEndsTheFirstWithSix) {
    // The first popup would wait 20 seconds for its button, so an earlier end can only come from
    // the second one.
    corvix::ui::SetScript(
        "dialog 1119: wait 20000; press 1\n"
        "dialog 1068: press 2\n");
    // The route takes a loaded library as its last argument and shows nothing for null, as the
    // last check of this test proves.
    HMODULE notify = LoadLibraryW(DriverFolderLibrary(u"CorvixRes.dll").c_str());
    ASSERT_NE(notify, nullptr);
    std::atomic<int> first{-9};
    std::thread t([&] {
        first = ShowJobErrorPopupVia(false, 380, 500, u"KWX USB", u"USB001", 3, 4001, 0, 0, notify);
    });
    // The first dialog must be up before the second is asked for; otherwise there would be nothing
    // to end.
    ASSERT_NE(corvix::ui::WaitForDialog(1119, 5000), nullptr);
    const auto start = std::chrono::steady_clock::now();
    // Port USB001 again, but code 4003, which routes to template 1068 and so to the other rule.
    // The 2 is that popup's own answer.
    EXPECT_EQ(ShowJobErrorPopupVia(false, 380, 500, u"KWX USB", u"USB001", 3, 4003, 0, 0, notify),
              2);
    t.join();
    EXPECT_EQ(first.load(), 6);
    // Well under the 20 seconds of the script, so the first popup did not end by its rule.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    EXPECT_EQ(ShowJobErrorPopupVia(false, 380, 500, u"KWX USB", u"USB001", 3, 4003, 0, 0, nullptr),
              0);
    FreeLibrary(notify);
}

TEST_F(PopupTest, TheCloseFlagEndsErrorDialogsButNotTheTimedOne) {
    corvix::ui::SetScript(
        "dialog 1119: wait 20000; press 1\n"
        "dialog 1101: wait 20000; press 1\n");
    // -9 is no possible answer here, so it marks a popup that has not returned yet.
    std::atomic<int> error{-9}, timed{-9};
    // The two popups use different ports, P1 and P2, because a second popup on the same port would
    // end the first.
    std::thread e([&] { error = ShowErrorWindow(u"Q", u"P1", 380, 500, 4001, 0, 0); });
    std::thread i([&] { timed = ShowErrorWindow(u"Q", u"P2", 124, 165, 3, 0, 0); });
    ASSERT_NE(corvix::ui::WaitForDialog(1119, 5000), nullptr);
    HWND info = corvix::ui::WaitForDialog(1101, 5000);
    ASSERT_NE(info, nullptr);
    const std::u16string name =
        corvix::FormatW(u"Global\\KWXQ_%x", static_cast<unsigned>(GetCurrentProcessId()));
    // The section is created only after both dialogs are open, so they have to notice it while
    // they run.
    HANDLE mapping =
        CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 260, name.c_str());
    ASSERT_NE(mapping, nullptr);
    void* view = MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 260);
    ASSERT_NE(view, nullptr);
    const auto start = std::chrono::steady_clock::now();
    // The size includes the terminator, so the flag reads as exactly "close".
    std::memcpy(view, u"close", sizeof(u"close"));
    e.join();
    EXPECT_EQ(error.load(), 6);
    // The error dialog has to notice the flag by itself, as no message is sent to it; two seconds
    // is the limit.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    // Leaves the timed notice time to react to the same flag before it is checked.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(timed.load(), -9);  // still up
    // Cancel and the close box do nothing to it; OK ends it.
    SendMessageW(info, WM_COMMAND, 2, 0);
    SendMessageW(info, WM_CLOSE, 0, 0);
    // SendMessageW returns after the window has handled the message, so both attempts have been
    // dealt with by now.
    EXPECT_EQ(timed.load(), -9);
    corvix::ui::UserClick(GetDlgItem(info, 1));
    i.join();
    EXPECT_EQ(timed.load(), 1);
    // The view is released before the handle of its mapping.
    UnmapViewOfFile(view);
    CloseHandle(mapping);
}

TEST_F(PopupTest, TheCompanionGetsItsEightArgumentsInOrder) {
    fs::copy_file(FAKE_COMPANION, corvix::SpoolerDriverFolder() / "KWXNotify.dll");
    HMODULE companion = LoadLibraryW(DriverFolderLibrary(u"KWXNotify.dll").c_str());
    ASSERT_NE(companion, nullptr);
    // The order changes on the way. This function takes title and text first, while the companion
    // gets printer, port and job before them, as the recorded string below shows. The 4 is the
    // fake's fixed answer.
    EXPECT_EQ(ShowJobErrorPopupVia(true, 380, 500, u"KWX USB", u"USB001", 7, 4001, 1, 2, companion),
              4);
    auto last =
        reinterpret_cast<const char16_t* (*)()>(GetProcAddress(companion, "FakeCompanionLastCall"));
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(std::u16string(last()), u"KWX USB|USB001|7|380|500|4001|1|2");
    // A library without the export shows nothing.
    HMODULE res = LoadLibraryW(DriverFolderLibrary(u"CorvixRes.dll").c_str());
    // The resource library is loaded but has no such export, so the companion route returns 0 and
    // does not fall back to an own dialog.
    EXPECT_EQ(ShowJobErrorPopupVia(true, 380, 500, u"Q", u"P", 7, 4001, 0, 0, res), 0);
    EXPECT_EQ(CloseErrorMessagesVia(true, u"Q", u"P", 7, res), 0u);
    FreeLibrary(res);
    FreeLibrary(companion);
    // The per-call load of an export finds it by full path, and nothing without the library.
    EXPECT_NE(NotifyCall("DoShowErrorMessage").get(), nullptr);
    fs::remove(corvix::SpoolerDriverFolder() / "KWXNotify.dll");
    // With the file gone get() returns null, so a caller has to test it before calling.
    EXPECT_EQ(NotifyCall("DoShowErrorMessage").get(), nullptr);
}

TEST_F(PopupTest, KillPopupOfTheQueueShowsNothing) {
    std::string error;
    // KillPopup is read from the queue's printer data, so this test needs a running spooler,
    // unlike the others in the fixture.
    auto service = corvix::spooler::Service::Start({}, &error);
    ASSERT_NE(service, nullptr) << error;
    using namespace corvix::spooler::test_support;
    ASSERT_TRUE(AddTestDriver(u"Card"));
    HANDLE q = AddTestQueue(u"Q", u"FILE:", u"Card");
    ASSERT_NE(q, nullptr);
    HMODULE notify = LoadLibraryW(DriverFolderLibrary(u"CorvixRes.dll").c_str());
    // No rule answers: a window that came up would be cancelled (2).
    DWORD one = 1;
    // Stored as a four-byte REG_DWORD under the settings key of queue Q, the queue named in the
    // calls below.
    ASSERT_EQ(SetPrinterDataExW(q, kSettingsKey, u"KillPopup", REG_DWORD,
                                reinterpret_cast<LPBYTE>(&one), 4),
              0u);
    EXPECT_EQ(ShowJobErrorPopupVia(false, 380, 500, u"Q", u"P", 3, 4003, 0, 0, notify), 0);
    // Another value, or a queue that does not open, does not suppress.
    DWORD two = 2;
    // Only the value 1 suppresses. With 2 the same call shows its popup and returns the script's
    // button.
    SetPrinterDataExW(q, kSettingsKey, u"KillPopup", REG_DWORD, reinterpret_cast<LPBYTE>(&two), 4);
    corvix::ui::SetScript("dialog 1068: press 1");
    EXPECT_EQ(ShowJobErrorPopupVia(false, 380, 500, u"Q", u"P", 3, 4003, 0, 0, notify), 1);
    // Set again so that the second popup has a rule of its own; without one it would be cancelled
    // and return 2.
    corvix::ui::SetScript("dialog 1068: press 1");
    EXPECT_EQ(ShowJobErrorPopupVia(false, 380, 500, u"None", u"P", 3, 4003, 0, 0, notify), 1);
    FreeLibrary(notify);
    // The queue handle is closed while the service is still running.
    ClosePrinter(q);
    service->Stop();
}

}  // namespace
