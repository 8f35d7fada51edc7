// The engineering window's frame over the recording fake bridge: its tabs, the fill on every
// change from a fresh read, the native-debug "off", the tab bar held while the smart-card thread
// runs, the help topics, the opening from the main window and the unlock.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QTabBar>
#include <QTimer>
#include <algorithm>

#include "base/codepage.h"
#include "base/module.h"
#include "engineering_fake.h"
#include "harness.h"
#include "help/htmlhelp.h"
#include "toolbox/engineering.h"
#include "toolbox/form1.h"
#include "toolbox/widgets.h"
#include "ui/uihost.h"

namespace toolboxtest {
namespace {

using toolbox::AdvancedSetting;
using toolbox::EngTab;

// Captions in tab order, so a comparison checks both which tabs exist and where they stand.
std::vector<std::string> Captions(const AdvancedSetting& w) {
    std::vector<std::string> out;
    for (int i = 0; i < w.tabControl->count(); ++i)
        out.push_back(w.tabControl->tabText(i).toStdString());
    return out;
}

// Sends a real press and release to the tab bar. Unlike setCurrentIndex, this takes the user's
// path, which the window can block while its thread runs.
void ClickTab(AdvancedSetting& w, int index) {
    QTabBar* bar = w.tabControl->tabBar();
    const QPoint at = bar->tabRect(index).center();
    QMouseEvent press(QEvent::MouseButtonPress, at, bar->mapToGlobal(at), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(bar, &press);
    // By the time of a release the button is no longer held, hence NoButton as the state of the
    // buttons.
    QMouseEvent release(QEvent::MouseButtonRelease, at, bar->mapToGlobal(at), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(bar, &release);
}

// Runs the window over the recording fake. The script, trace sink, key asker and bridge are
// process-wide, so TearDown resets them; the callbacks set by tests refer to locals that are gone
// by then.
class Engineering : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(rig_.ok()) << rig_.error();
        toolbox::SetTimeScale(0.01);
        // A recognisable count, so that a record read from the bridge can be told from a zeroed
        // one.
        fake_.config.num_cards_printed = 4242;
        InstallFake(&fake_);
    }
    void TearDown() override {
        Script("");
        corvix::ui::SetTraceSink(nullptr);
        toolbox::SetLockKeyAsker({});
        toolbox::SetBridge({});
    }
    Rig rig_;  // the machine root: the help control, the string table's folder
    FakeEngineering fake_;
};

// Without a laminator there are four tabs. With one, two more go in at indexes 2 and 3, so the
// tabs behind them move up by two; the indexes used in the other tests depend on this.
TEST_F(Engineering, TabsFollowTheLaminator) {
    _QVConfiguration c{};
    {
        AdvancedSetting w(c, u"Q", 0, false, false);
        w.show();
        EXPECT_EQ(Captions(w),
                  (std::vector<std::string>{"Diagnostics", "Mechanical and Power Adjustment",
                                            "Advanced Configuration Request", "Smart Card"}));
        EXPECT_EQ(w.windowTitle().toStdString(), "Advanced Settings");
        EXPECT_TRUE(w.windowFlags() & Qt::WindowContextHelpButtonHint);
        EXPECT_FALSE(w.windowFlags() & Qt::WindowMinimizeButtonHint);
        EXPECT_FALSE(w.windowFlags() & Qt::WindowMaximizeButtonHint);
        // Equal minimum and maximum sizes mean that the window cannot be resized.
        EXPECT_EQ(w.minimumSize(), w.maximumSize());
        w.close();
    }
    AdvancedSetting w(c, u"Q", 2, true, false);
    w.show();
    EXPECT_EQ(Captions(w).size(), 6u);
    EXPECT_EQ(Captions(w)[2], "Laminator Adjustments");
    EXPECT_EQ(Captions(w)[3], "Native Debug");
    w.close();
}

// Replaces the fill of every tab with a recorder that notes the caption and the card count the
// window holds at that moment.
TEST_F(Engineering, EveryTabChangeFillsFromAFreshRead) {
    _QVConfiguration c{};
    AdvancedSetting w(c, u"Q", 0, true, false);
    std::vector<std::string> filled;
    std::vector<int> seen;
    for (int i = 0; i < toolbox::kEngTabCount; ++i) {
        const auto tab = static_cast<EngTab>(i);
        // The tab is captured by value because the loop variable ends with its iteration; the two
        // vectors outlive the window's use of them.
        w.SetFill(tab, [&, tab] {
            filled.push_back(toolbox::Q(toolbox::EngTabCaption(tab)).toStdString());
            seen.push_back(w.config.num_cards_printed);
        });
    }
    w.show();
    ASSERT_EQ(filled.size(), 1u);  // the first tab as it is shown
    // One fill on showing, five here and one on the return to the first tab make seven, each with
    // one configuration read and one name refresh.
    for (int i = 1; i < 6; ++i)
        w.tabControl->setCurrentIndex(i);
    w.tabControl->setCurrentIndex(0);
    EXPECT_EQ(filled.size(), 7u);
    EXPECT_EQ(fake_.getConfigCalls, 7);
    EXPECT_EQ(fake_.refreshCalls, 7);
    EXPECT_EQ(filled.back(), "Diagnostics");
    // The window was constructed with a zeroed record, so seeing 4242 seven times proves that the
    // read comes before the fill.
    EXPECT_EQ(seen, std::vector<int>(7, 4242));

    // A failed read leaves a zeroed record.
    fake_.configOk = false;
    // The fake leaves the record untouched when it fails, so the zero must come from the window,
    // not from an old 4242 kept. The fill still runs.
    w.tabControl->setCurrentIndex(1);
    EXPECT_EQ(w.config.num_cards_printed, 0);
    EXPECT_EQ(seen.back(), 0);
    w.close();
}

// The "off" depends on the started flag and is sent once: leaving the tab sends it and clears the
// flag, and the next tab change sends nothing.
TEST_F(Engineering, LeavingNativeDebugSendsOffOnce) {
    _QVConfiguration c{};
    AdvancedSetting w(c, u"Q", 1, true, false);
    w.show();
    w.tabControl->setCurrentIndex(3);
    // Set by hand in place of a debug session started from the tab.
    w.bNativeDebugStarted = true;
    w.tabControl->setCurrentIndex(0);
    w.tabControl->setCurrentIndex(1);
    const std::string off =
        "lam <?xml version=\"1.0\" encoding=\"UTF-8\"?><device_control><lam_ndc_mode>off"
        "</lam_ndc_mode></device_control>";
    EXPECT_EQ(fake_.Calls(), std::vector<std::string>{off});
    EXPECT_FALSE(w.bNativeDebugStarted);
    // At closing too, with the command-file flag cleared.
    w.bNativeDebugStarted = true;
    // The window now stands on tab 1, not on the debug tab, so at closing the flag alone decides
    // whether "off" goes out.
    w.bCommandFile = true;
    w.close();
    EXPECT_EQ(fake_.Calls(), (std::vector<std::string>{off, off}));
    EXPECT_FALSE(w.bCommandFile);
}

// While the thread runs neither a click nor an arrow key may change the tab, and no fill may run.
// Closing then tells the thread to stop.
TEST_F(Engineering, TabBarHeldWhileTheSmartCardThreadRuns) {
    _QVConfiguration c{};
    // On the heap, so that the window can be destroyed before the orphan count is checked.
    auto* w = new AdvancedSetting(c, u"Q", 0, false, false);
    int fills = 0;
    w->SetFill(EngTab::SmartCard, [&] { ++fills; });
    w->show();
    ClickTab(*w, 3);
    EXPECT_EQ(w->tabControl->currentIndex(), 3);
    EXPECT_EQ(fills, 1);
    // Written by the worker and read by the test thread, hence atomic.
    std::atomic<bool> sawAbort{false};
    w->StartSmartCardThread([&](const std::atomic<bool>& abort) {
        while (!abort)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        sawAbort = true;
    });
    ASSERT_TRUE(w->bSmartCardThreadAlive);
    ClickTab(*w, 0);
    // The keyboard is a second way to move between tabs and has to be blocked separately from the
    // mouse.
    QKeyEvent left(QEvent::KeyPress, Qt::Key_Left, Qt::NoModifier);
    QApplication::sendEvent(w->tabControl->tabBar(), &left);
    EXPECT_EQ(w->tabControl->currentIndex(), 3);
    EXPECT_EQ(fills, 1);
    w->close();
    // Already true when close() returns, so closing gives a thread that heeds the abort flag time
    // to finish. Such a thread is not counted as an orphan.
    EXPECT_TRUE(sawAbort);
    delete w;
    EXPECT_EQ(toolbox::OrphanedWorkerCount(), 0);
}

// The counterpart of the test above: this worker ignores the abort flag, as one stuck in a bridge
// call would. Closing and deleting the window must still return, leaving the worker on the orphan
// list.
TEST_F(Engineering, ClosingDoesNotWaitForAThreadInsideACall) {
    _QVConfiguration c{};
    auto* w = new AdvancedSetting(c, u"Q", 0, false, false);
    w->show();
    // The worker holds a reference to this local, so it has to be joined before the test returns.
    std::atomic<bool> release{false};
    w->StartSmartCardThread([&](const std::atomic<bool>&) {
        while (!release)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    w->close();
    delete w;  // the thread is still inside its "call"
    EXPECT_EQ(toolbox::OrphanedWorkerCount(), 1);
    // Must come before the join, which would otherwise wait for a thread that cannot end.
    release = true;
    toolbox::JoinOrphanedWorkers();
    EXPECT_EQ(toolbox::OrphanedWorkerCount(), 0);
}

// Asks for help on each of the six tabs and reads from the help control which topics were shown.
TEST_F(Engineering, HelpNamesTheTopicOfTheTab) {
    HMODULE hh = LoadLibraryW(u"hhctrl.ocx");
    ASSERT_NE(hh, nullptr);
    auto shown = reinterpret_cast<DWORD (*)(WCHAR*, DWORD)>(GetProcAddress(hh, "CorvixHelpShown"));
    ASSERT_NE(shown, nullptr);
    WCHAR before[8192] = {};
    shown(before, 8192);
    // The control's record may already hold entries from before this test, so its present text is
    // kept and later cut off the front.
    const std::u16string start(before);
    _QVConfiguration c{};
    AdvancedSetting w(c, u"Q", 2, true, false);
    w.show();
    for (int i = 0; i < 6; ++i) {
        w.tabControl->setCurrentIndex(i);
        // Qt's event for entering What's This mode, which the context help button in the title bar
        // leads to.
        QEvent help(QEvent::EnterWhatsThisMode);
        QApplication::sendEvent(&w, &help);
    }
    WCHAR after[8192] = {};
    shown(after, 8192);
    const std::string added = corvix::Utf16ToUtf8(std::u16string(after).substr(start.size()));
    for (const char* topic : {"Diagnostics_Tab.htm", "Mechanical_and_Power_Adjustment_Tab.htm",
                              "Laminator_Adjustments_Tab1.htm", "Native_Debug_Tab1.htm",
                              "Advanced_Configuration_Request_Tab.htm", "Smart_Card_Tab.htm"})
        EXPECT_NE(added.find(std::string("KWX_Toolbox.chm|") + topic + "\n"), std::string::npos)
            << topic << " in " << added;
    // Six lines for six tabs: no request was shown twice and none went to a further topic.
    EXPECT_EQ(std::count(added.begin(), added.end(), '\n'), 6) << added;
    w.close();
}

// Goes through a right key, a wrong key, a cancelled prompt and a key outside ASCII, in this
// order.
TEST_F(Engineering, UnlockSendsTheKeyAndReportsOnlyAfterOk) {
    _QVConfiguration c{};
    AdvancedSetting w(c, u"Q", 0, false, true);
    std::vector<std::string> boxes;
    corvix::ui::SetTraceSink([&](const std::string& line) {
        // The prefix is 13 characters long; what follows it is the text of the message.
        if (line.rfind("message box: ", 0) == 0)
            boxes.push_back(line.substr(13));
    });
    Script("message *: press 1\nmessage *: press 1\n");
    // The boxes field is a running total over the cases, not a count for one: 0, 1, still 1 after
    // the cancel, then 2.
    struct Case {
        std::u16string key;
        bool ok;
        bool unlocked;
        std::size_t boxes;
    };
    const Case cases[] = {
        {u"right", true, true, 0},
        {u"wrong", true, false, 1},
        {u"wrong", false, false, 1},  // cancelled: no message
        {u"caf\u00e9", true, false, 2},
    };
    for (const Case& k : cases) {
        // Stands in for the key prompt. It fills in the key even when it reports a cancel, so the
        // window has to go by the result and not by an empty key.
        toolbox::SetLockKeyAsker([&k](QWidget*, std::u16string* key) {
            *key = k.key;
            return k.ok;
        });
        EXPECT_EQ(w.UnlockPrinter(), k.unlocked);
        EXPECT_EQ(boxes.size(), k.boxes);
    }
    EXPECT_EQ(boxes.front(), "Failed to unlock printer.");
    // Windows-1252: one byte for e-acute.
    EXPECT_EQ(fake_.Calls().back(), "unlock caf\xe9");
}

TEST_F(Engineering, ValueChecks) {
    struct Case {
        std::u16string text;
        int min, max;
        bool valid;
    };
    // Covers one step outside either limit, a negative number inside its range, trailing text, a
    // sign without digits and a number too large for a 32-bit int. Empty text is refused even
    // though 0 would be in range.
    const Case cases[] = {{u"5000", 1000, 9999, true},    {u"999", 1000, 9999, false},
                          {u"10000", 1000, 9999, false},  {u"", 0, 10, false},
                          {u"12x", 0, 100, false},        {u"-5", -10, 10, true},
                          {u"99999999999", 0, 10, false}, {u"+", 0, 10, false}};
    for (const Case& k : cases)
        EXPECT_EQ(AdvancedSetting::ValidateValue(k.text, k.min, k.max), k.valid)
            << corvix::Utf16ToUtf8(k.text);
}

// The opening from the main window: the warning always first, then the login; the lock flag
// from the OEM code; one more configuration read after every close.
class Opening : public Engineering {
protected:
    void SetUp() override {
        Engineering::SetUp();
        // Starts from the table the base fixture has just installed and replaces one entry, so the
        // other calls still reach the fake.
        toolbox::BridgeApi api = toolbox::Bridge();
        api.QVWGetAdvPassword = [](const WCHAR*, WCHAR* out, std::uint32_t, std::int32_t* on) {
            const std::u16string pw = u"adv";
            std::copy(pw.begin(), pw.end(), out);
            // Three characters are copied, so the terminator goes to index 3.
            out[pw.size()] = 0;
            *on = 1;
            return true;
        };
        toolbox::SetBridge(api);
        // Process-wide, and a login already done would skip the password form. It is cleared
        // before and after each test so that the order of tests does not matter.
        toolbox::g_advancedLoginDone = false;
        // Keeps 40 characters of each message, which is why the expected warning below breaks off
        // in the middle of a word.
        corvix::ui::SetTraceSink([this](const std::string& line) {
            if (line.rfind("message box: ", 0) == 0)
                boxes_.push_back(line.substr(13, 40));
        });
    }
    void TearDown() override {
        toolbox::g_advancedLoginDone = false;
        Engineering::TearDown();
    }
    std::vector<std::string> boxes_;
};

// A dismissed password form and a wrong password both leave the login undone, so the second
// opening shows the warning and asks again.
TEST_F(Opening, WarningBeforeEveryLogin) {
    toolbox::Form1 form(u"Q");
    const std::string warning = "The Advanced Settings function is for ad";
    Script("message The Advanced Settings*: press 1\nform MediaPassword: close\n");
    toolbox::OpenAdvancedSettings(form);
    EXPECT_EQ(boxes_, std::vector<std::string>{warning});
    Script(
        "message The Advanced Settings*: press 1\n"
        "form MediaPassword: type txtPassword nope; press btnOk\n"
        "message Password is incorrect.: press 1\n");
    toolbox::OpenAdvancedSettings(form);
    EXPECT_EQ(boxes_, (std::vector<std::string>{warning, warning, "Password is incorrect."}));
    // Showing the window would have read the configuration for its first tab, so zero reads mean
    // that it was not opened.
    EXPECT_EQ(fake_.getConfigCalls, 0);
}

TEST_F(Opening, LockFlagAndTheReadAfterClosing) {
    toolbox::Form1 form(u"Q");
    // With the login marked as done, the warning is the one message the script has to answer.
    toolbox::g_advancedLoginDone = true;
    struct Case {
        const char* oem;
        bool lock;
    };
    // The lock flag needs the whole code "XI" in either case of letters; a part of it, the reverse
    // or an empty code leaves it off.
    const Case cases[] = {{"xi", true}, {"Xi", true},  {"xI", true}, {"XI", true},
                          {"X", false}, {"IX", false}, {"", false}};
    int reads = 0;
    for (const Case& k : cases) {
        std::snprintf(form.identity.oem_country, sizeof form.identity.oem_country, "%s", k.oem);
        // The wait keeps the window open long enough for the timer below, which fires every
        // millisecond, to find it.
        Script("message The Advanced Settings*: press 1\nform AdvancedSetting: wait 20; close\n");
        bool seen = false, lock = false;
        QTimer poll;
        // OpenAdvancedSettings returns after the window has closed, so the window is looked at
        // from a timer that runs while it is open.
        QObject::connect(&poll, &QTimer::timeout, [&] {
            for (QWidget* top : QApplication::topLevelWidgets()) {
                if (auto* w = qobject_cast<AdvancedSetting*>(top); w && w->isVisible()) {
                    seen = true;
                    lock = w->bPrinterLock;
                }
            }
        });
        poll.start(1);
        // A new value for each case: 100, 102, 104 and so on. A count left in the form from the
        // case before would not match.
        fake_.config.num_cards_printed = 100 + reads;
        toolbox::OpenAdvancedSettings(form);
        poll.stop();
        EXPECT_TRUE(seen) << k.oem;
        EXPECT_EQ(lock, k.lock) << k.oem;
        // One read at the first tab's fill, one after the close.
        reads += 2;
        EXPECT_EQ(fake_.getConfigCalls, reads) << k.oem;
        // reads has already grown by two, so subtracting 2 gives back the value set before the
        // opening.
        EXPECT_EQ(form.config.num_cards_printed, 100 + reads - 2);
    }
}

}  // namespace
}  // namespace toolboxtest
