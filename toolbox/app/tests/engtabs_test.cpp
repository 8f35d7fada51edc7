// The engineering window's adjustment, laminator, console and support tabs over the recording
// fake bridge: what each button sends, the checks that stop a send, the messages of every
// outcome, the console's threads and its log, and the support response's value kinds.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QSlider>
#include <algorithm>
#include <deque>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "base/paths.h"
#include "engineering_fake.h"
#include "harness.h"
#include "toolbox/engineering.h"
#include "toolbox/engtabs.h"
#include "toolbox/widgets.h"
#include "ui/uihost.h"

namespace toolboxtest {
namespace {

namespace fs = std::filesystem;
using toolbox::AdvancedSetting;
using toolbox::EngTab;

// What the fake bridge does beyond the engineering fake.
struct Extra {
    // Taken by the calls that use the queue and the lists, because the console polls for answers
    // while the test is still adding them.
    std::mutex m;
    std::deque<std::string> answers;  // handed out one a poll
    std::vector<std::string> backups;
    bool backupOk = true;
    // The serial number the fake reports; the backup's file name is built from it.
    std::uint32_t serial = 777;
    int secureCalls = 0;
    // Like the other Ok flags, false makes the call report failure, but the call is still counted
    // or recorded.
    bool secureOk = true;
    std::vector<std::string> responses;
    bool responseOk = true;
    // Each entry is the field number, a blank and the value, such as "4 AB12".
    std::vector<std::string> ids;
    bool idOk = true;
};
// The functions of ExtraApi capture nothing and reach the running test's state through this
// pointer, so it must be set for as long as the bridge can be called.
Extra* g_extra = nullptr;

// Keeps the low byte of each unit, enough for the ASCII texts compared here. A null pointer gives
// an empty string.
std::string N(const WCHAR* s) {
    std::string out;
    for (; s && *s; ++s)
        out.push_back(static_cast<char>(*s));
    return out;
}

// Fills in the bridge calls these tabs need on top of the engineering fake. Each one records what
// it was given and answers from Extra, so a test can look at the traffic and choose the outcome.
toolbox::BridgeApi ExtraApi() {
    toolbox::BridgeApi api;
    api.QVWLaminatorCmdResponse = [](const WCHAR*, char* out) {
        std::lock_guard lock(g_extra->m);
        // An empty text with a true result tells the console that no answer is waiting, which
        // differs from a failed call.
        out[0] = 0;
        if (g_extra->answers.empty())
            return true;
        // Writes at most 261 bytes with the terminator, so a longer answer is cut to 260
        // characters.
        std::snprintf(out, 261, "%s", g_extra->answers.front().c_str());
        // Removed once handed out, so every poll gets the next answer and none comes twice.
        g_extra->answers.pop_front();
        return true;
    };
    api.QVWSetNewBackup = [](const WCHAR*, const WCHAR* path) {
        std::lock_guard lock(g_extra->m);
        g_extra->backups.push_back(N(path));
        return g_extra->backupOk;
    };
    api.QVWGetPrinterID = [](const WCHAR*, QVPrinterInfo*, std::uint32_t* serial) {
        *serial = g_extra->serial;
        return true;
    };
    api.GetSecureXML = [](const WCHAR*, const WCHAR*, std::uint8_t* out, std::int32_t* length) {
        std::lock_guard lock(g_extra->m);
        // Counted before the refusal below, so secureCalls shows whether a request was tried at
        // all.
        ++g_extra->secureCalls;
        if (!g_extra->secureOk)
            return false;
        // The counter goes into every byte, so two requests differ: byte 0 is 1 in the first and 2
        // in the second.
        for (int i = 0; i < 48; ++i)
            out[i] = static_cast<std::uint8_t>(i * 7 + g_extra->secureCalls);
        *length = 48;
        return true;
    };
    api.QVWSendResponse = [](const WCHAR*, const char* text, std::int32_t length, std::uint32_t) {
        std::lock_guard lock(g_extra->m);
        // Built from the given length and not up to a terminator, so the text is kept exactly as
        // it was sent.
        g_extra->responses.emplace_back(text, static_cast<std::size_t>(length));
        return g_extra->responseOk;
    };
    api.QVWSetPrinterID = [](const WCHAR*, std::int32_t field, const WCHAR* value) {
        std::lock_guard lock(g_extra->m);
        g_extra->ids.push_back(std::to_string(field) + " " + N(value));
        return g_extra->idOk;
    };
    return api;
}

// Common ground for all tab tests: a fake bridge that records calls, scripted message boxes and a
// data folder inside the rig. The tests drive the widgets by their object names and then compare
// calls, boxes and the fake's configuration.
class EngTabs : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(rig_.ok()) << rig_.error();
        toolbox::SetTimeScale(0.01);
        // Set before the fake goes in, so no bridge call can meet a null g_extra.
        g_extra = &extra_;
        InstallFake(&fake_, ExtraApi());
        corvix::ui::SetTraceSink([this](const std::string& line) {
            // The test reads the list under the same lock, so a box traced on another thread
            // cannot disturb it.
            std::lock_guard lock(boxLock_);
            if (line.rfind("message box: ", 0) == 0)
                boxes_.push_back(line.substr(13));
        });
        data_ = rig_.root() / "drive_c/ProgramData";
        fs::create_directories(data_ / "KWX Series Q/Config");
    }
    void TearDown() override {
        Script("");
        corvix::ui::SetTraceSink(nullptr);
        toolbox::SetLaminatorWizard({});
        // The bridge is taken away before g_extra is cleared; the other way round, a late call
        // would go through a null pointer.
        toolbox::SetBridge({});
        toolbox::SupportPendingAction() = 0;
        g_extra = nullptr;
    }
    // Returns a copy made under the lock, so callers can walk it while further boxes are traced.
    std::vector<std::string> Boxes() {
        std::lock_guard lock(boxLock_);
        return boxes_;
    }
    bool Shown(const std::string& start) {
        for (const std::string& b : Boxes())
            if (b.rfind(start, 0) == 0)
                return true;
        return false;
    }
    void ClearBoxes() {
        std::lock_guard lock(boxLock_);
        boxes_.clear();
    }
    // Counts recorded calls by how they begin. A short prefix takes in more: "lam" covers mode
    // changes and commands alike, "setconfig 262144" only sends with that mask.
    int Count(const std::string& prefix) {
        const auto calls = fake_.Calls();
        return static_cast<int>(
            std::count_if(calls.begin(), calls.end(),
                          [&](const std::string& c) { return c.rfind(prefix, 0) == 0; }));
    }
    // A window showing `tab` after it was filled from the fake's configuration.
    std::unique_ptr<AdvancedSetting> Open(EngTab tab, int laminatorType = 0, int present = -1) {
        // With present at -1 the laminator counts as present when its type is above 0. Passing 1
        // with type 0 gives the odd case of a present laminator of no known type.
        _QVConfiguration c{};
        auto w = std::make_unique<AdvancedSetting>(
            c, u"Q", laminatorType, present < 0 ? laminatorType > 0 : present == 1, false);
        w->show();
        w->tabControl->setCurrentWidget(w->Page(tab));
        return w;
    }
    // Checks without stopping, because ASSERT needs a function that returns nothing; the missing
    // name is printed before the caller uses the pointer.
    template <class T>
    T* Find(AdvancedSetting& w, const char* name) {
        T* c = w.findChild<T*>(name);
        EXPECT_NE(c, nullptr) << name;
        return c;
    }
    void Click(AdvancedSetting& w, const char* name) { Find<QPushButton>(w, name)->click(); }
    std::string WinPath(const fs::path& native) {
        const std::u16string p = corvix::ToWindowsPath(native);
        return std::string(p.begin(), p.end());
    }
    // Keeps the window's events running while it waits, since results from the console's threads
    // show only when events are processed. The limit is rough: the default 10000 gives 2000 rounds
    // of at least 2 ms, and the condition is tested once more at the end.
    template <class F>
    bool WaitFor(F done, int ms = 10000) {
        for (int i = 0; i < ms / 5; ++i) {
            if (done())
                return true;
            QApplication::processEvents(QEventLoop::AllEvents, 5);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return done();
    }

    Rig rig_;
    FakeEngineering fake_;
    Extra extra_;
    std::mutex boxLock_;
    std::vector<std::string> boxes_;
    fs::path data_;
};

// ---- Mechanical and power adjustments

class MechPower : public EngTabs {
protected:
    void SetUp() override {
        EngTabs::SetUp();
        // Every box gets its own index as its value, so a text shown in the wrong box is noticed:
        // the yellow box shows 0 and the ribbon offset 21.
        int i = 0;
        for (const auto& box : toolbox::engtab::AdjustmentBoxes())
            box.value(fake_.config) = {-50, 50, i++};
        // The read time-out of 20 lies above the box's limit of 15 to exercise the clamping, while
        // the 3 for writing fits.
        fake_.config.usb_timeout.read = {0, 30, 20};
        fake_.config.usb_timeout.write = {0, 30, 3};
        fake_.config.usb_speed = Corvix::USB_SPEED_FULL;
    }
};

// Fills the tab, edits two boxes and applies. What the fake then holds shows that edited, clamped
// and untouched values all arrive together in one send.
TEST_F(MechPower, FillsAndAppliesTheSectionsOfTheTab) {
    auto w = Open(EngTab::MechAndPower);
    auto* yellow = Find<QLineEdit>(*w, "txtYellow");
    EXPECT_EQ(yellow->text(), "0");
    EXPECT_EQ(yellow->toolTip(), "Minimum -50 Maximum 50");
    EXPECT_EQ(Find<QLineEdit>(*w, "txtRibbonOffset")->text(), "21");
    EXPECT_EQ(Find<QComboBox>(*w, "cmbUSBSpeed")->currentText(), "full");
    // A reported time-out outside the box shows clamped, and that is what is sent.
    EXPECT_EQ(Find<QSpinBox>(*w, "nmRead")->value(), 15);
    EXPECT_EQ(Find<QSpinBox>(*w, "nmWrite")->value(), 3);
    yellow->setText("12");
    // A negative offset checks that the sign survives the way from the text to the stored number.
    Find<QLineEdit>(*w, "txtFilmPrintStartOff")->setText("-7");
    Script("message Modifying*: press 1\nmessage *: press 1\n");
    Click(*w, "btnPowerSave");
    EXPECT_EQ(Count("setconfig 5264"), 1);  // 0x1490
    EXPECT_EQ(fake_.config.imaging_parameters.user_power_adjustments.yellow.value, 12);
    EXPECT_EQ(fake_.config.mech_adjustments.film_transfer_start_offset.value, -7);
    // The stored 20 has become 15 without an edit, because the Apply sends what the box shows.
    EXPECT_EQ(fake_.config.usb_timeout.read.value, 15);
    EXPECT_EQ(fake_.config.usb_speed, Corvix::USB_SPEED_FULL);
    EXPECT_TRUE(Shown("Mechanical and Power adjustments have been saved successfully."));
    w->close();
}

TEST_F(MechPower, NothingIsSentWhenACheckStopsTheApply) {
    // Each row opens a new window, applies once and states how many sends may follow and which
    // message must show. Only the last row gets as far as sending, and there the bridge refuses.
    struct Case {
        const char* name;
        const char* script;
        // The printer states the fake reports; the rows use 6 for an offline printer and -1 for
        // one that cannot be read.
        std::deque<int> statuses;
        const char* box;
        const char* text;
        bool setOk;
        // A refused send still counts as one, since the fake records the call whatever it answers.
        int sends;
        const char* shown;
    } cases[] = {
        {"cancelled", "message Modifying*: press 2\n", {1}, nullptr, nullptr, true, 0, nullptr},
        {"offline",
         "message Modifying*: press 1\nmessage *: press 1\n",
         {6},
         nullptr,
         nullptr,
         true,
         0,
         "Printer is not ready"},
        {"unreadable",
         "message Modifying*: press 1\nmessage *: press 1\n",
         {-1},
         nullptr,
         nullptr,
         true,
         0,
         "Printer is not ready"},
        {"out of range",
         "message Modifying*: press 1\nmessage *: press 1\n",
         {1},
         "txtCyan",
         "51",
         true,
         0,
         "The Cyan has an invalid value. The value should be between -50 and 50."},
        {"empty",
         "message Modifying*: press 1\nmessage *: press 1\n",
         {1},
         "txtPrintYOffset_1",
         "",
         true,
         0,
         "The card Y position offset field has an invalid value. The value should "
         "be between -50 and 50."},
        {"refused",
         "message Modifying*: press 1\nmessage *: press 1\n",
         {1},
         nullptr,
         nullptr,
         false,
         1,
         "Failed to save Mechanical and Power adjustments."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Calls and boxes of the row before are dropped, so the counts belong to this row alone.
        fake_.Clear();
        ClearBoxes();
        fake_.statuses = c.statuses;
        fake_.setConfigOk = c.setOk;
        auto w = Open(EngTab::MechAndPower);
        // setText goes past the key filter, which lets a row put in an empty text or 51 against a
        // maximum of 50.
        if (c.box)
            Find<QLineEdit>(*w, c.box)->setText(c.text);
        Script(c.script);
        Click(*w, "btnPowerSave");
        EXPECT_EQ(Count("setconfig"), c.sends);
        if (c.shown) {
            EXPECT_TRUE(Shown(c.shown)) << (Boxes().empty() ? "" : Boxes().back());
        }
        w->close();
    }
}

// Typing shows what each kind of filter lets through. Exit then has to tell a box that marks the
// window as changed from Helper, which does not.
TEST_F(MechPower, KeyFiltersAndTheExitQuestion) {
    auto w = Open(EngTab::MechAndPower);
    // Sends a real key event for each character, because the filter works on keys and setText
    // would pass it by.
    auto type = [&](const char* box, const QString& text) {
        auto* e = Find<QLineEdit>(*w, box);
        e->setFocus();
        e->clear();
        for (QChar ch : text) {
            QKeyEvent k(QEvent::KeyPress, 0, Qt::NoModifier, QString(ch));
            QApplication::sendEvent(e, &k);
        }
        return e->text();
    };
    // From the same "-1a2" the digit filter keeps 12 and the signed one -12.
    EXPECT_EQ(type("txtYellow", "-1a2"), "12");
    EXPECT_EQ(type("txtCardMagXoff", "-1a2"), "-12");
    EXPECT_EQ(type("txtPrintXOffset_1", "-1a2"), "-1a2");  // no filter
    w->close();

    // Only Helper changed: Exit asks nothing and sends nothing.
    fake_.Clear();
    ClearBoxes();
    w = Open(EngTab::MechAndPower);
    // Helper is left out of the boxes that count as a change, so its edit is dropped without a
    // question.
    Find<QLineEdit>(*w, "txtHelper")->setText("33");
    Click(*w, "btnMechExit");
    EXPECT_TRUE(Boxes().empty());
    EXPECT_EQ(Count("setconfig"), 0);
    EXPECT_FALSE(w->isVisible());

    // Any other change asks; No leaves without sending.
    w = Open(EngTab::MechAndPower);
    Find<QLineEdit>(*w, "txtKDye")->setText("33");
    // Button 7 is No in the Windows numbering; 1 is OK, 2 Cancel and 6 Yes.
    Script("message Do you want to save the changes?: press 7\n");
    Click(*w, "btnMechExit");
    EXPECT_TRUE(Shown("Do you want to save the changes?"));
    EXPECT_EQ(Count("setconfig"), 0);
    EXPECT_FALSE(w->isVisible());
}

// A restore writes the backup, then reads the configuration again and refills the boxes. When the
// backup fails it stops before the reading.
TEST_F(MechPower, RestoreKeepsABackupNamedByTheSerial) {
    auto w = Open(EngTab::MechAndPower);
    // Taken after the window has opened, so the reads made for filling it are not counted against
    // the restore.
    const int reads = fake_.getConfigCalls;
    // Changed behind the window's back: the box can show 44 only if the restore read the
    // configuration again.
    fake_.config.imaging_parameters.user_power_adjustments.yellow.value = 44;
    Script("message *: press 1\n");
    Click(*w, "btnPowerDefaults");
    ASSERT_EQ(extra_.backups.size(), 1u);
    EXPECT_EQ(extra_.backups[0], WinPath(data_) + "\\KWX Series Q\\Config\\Configuration_777.xml");
    EXPECT_EQ(fake_.getConfigCalls, reads + 1);
    EXPECT_EQ(Find<QLineEdit>(*w, "txtYellow")->text(), "44");
    EXPECT_TRUE(Shown("Factory setting saved successfully."));

    extra_.backupOk = false;
    Script("message *: press 1\n");
    // This typed value stands for unsaved work. It must survive the failed restore, which a refill
    // would overwrite with 44.
    Find<QLineEdit>(*w, "txtYellow")->setText("9");
    Click(*w, "btnPowerDefaults");
    EXPECT_TRUE(Shown("Failed to restore factory default values."));
    EXPECT_EQ(fake_.getConfigCalls, reads + 1);
    EXPECT_EQ(Find<QLineEdit>(*w, "txtYellow")->text(), "9");  // not refilled
    w->close();
}

// ---- Laminator adjustments

class Laminator : public EngTabs {
protected:
    void SetUp() override {
        EngTabs::SetUp();
        // Stored as 6, this leading edge has to appear as -6 on its slider.
        fake_.config.lamination.top_laminate.laminate_control.x_adj_fine_offset = {-30, 30, 6};
        fake_.config.lamination.laminate_common.speed_adjust = {-40, 40, 25};
        toolbox::SetLaminatorWizard(
            [this](AdvancedSetting&, const char16_t* c, const char16_t* s, bool on) {
                std::lock_guard lock(fake_.m);
                fake_.calls.push_back("wizard " + N(c) + " " + N(s) + (on ? " 1" : " 0"));
            });
    }
    QSlider* S(AdvancedSetting& w, const char* name) { return Find<QSlider>(w, name); }
};

// With one laminator the bottom side stays disabled. The top leading edge is then followed from
// its stored 6 to the slider's -6 and, after a move to 9, back to a stored -9.
TEST_F(Laminator, OneSidedEnablingAndTheLeadingEdgeSign) {
    auto w = Open(EngTab::LaminatorSetting, 1);
    EXPECT_TRUE(S(*w, "trackLamSpeed")->isEnabled());
    EXPECT_TRUE(S(*w, "trackRollerTop")->isEnabled());
    EXPECT_FALSE(S(*w, "trackRollerBottom")->isEnabled());
    EXPECT_TRUE(S(*w, "trackOffsetTop")->isEnabled());
    EXPECT_FALSE(S(*w, "trackOffsetBottom")->isEnabled());
    EXPECT_TRUE(S(*w, "trackCoarseXOffset")->isEnabled());
    EXPECT_TRUE(S(*w, "trackPatchLength")->isEnabled());
    EXPECT_EQ(S(*w, "trackOffsetTop")->value(), -6);  // a stored 6
    EXPECT_EQ(Find<QLabel>(*w, "lblLamSpeed")->text(), "2.5");
    // A step is a fifteenth: -6 / 15 is -0.40, and the 9 set next shows as 0.60.
    EXPECT_EQ(Find<QLabel>(*w, "lblOffsetTop")->text(), "-0.40");
    S(*w, "trackOffsetTop")->setValue(9);
    EXPECT_EQ(Find<QLabel>(*w, "lblOffsetTop")->text(), "0.60");
    Script("message *: press 1\n");
    Click(*w, "btnOffsetSend");
    EXPECT_EQ(Count("setconfig 262144"), 1);
    EXPECT_EQ(fake_.config.lamination.top_laminate.laminate_control.x_adj_fine_offset.value, -9);
    EXPECT_TRUE(Shown("Margins and patch placement values have been sent successfully."));
    w->close();

    // Type 0 but present: the tab opens, speed and top roller are disabled, and the patch slider
    // still works.
    auto none = Open(EngTab::LaminatorSetting, 0, 1);
    EXPECT_FALSE(S(*none, "trackLamSpeed")->isEnabled());
    EXPECT_FALSE(S(*none, "trackRollerTop")->isEnabled());
    EXPECT_TRUE(S(*none, "trackPatchLength")->isEnabled());
    none->close();
}

// The first window is left untouched and closes without a question. In the second only speed
// moves, so a refused send may name only the speed group.
TEST_F(Laminator, ExitAsksOnlyAfterAMoveAndReportsAFailedSendByGroup) {
    auto w = Open(EngTab::LaminatorSetting, 2);
    Click(*w, "btnLaminatorExit");
    EXPECT_TRUE(Boxes().empty());
    EXPECT_EQ(Count("setconfig"), 0);

    w = Open(EngTab::LaminatorSetting, 2);
    S(*w, "trackLamSpeed")->setValue(-40);
    fake_.setConfigOk = false;
    // Yes to the question, then OK to the failure. The third answer is a spare, as the check for
    // two boxes shows.
    Script("message Do you want*: press 6\nmessage *: press 1\nmessage *: press 1\n");
    Click(*w, "btnLaminatorExit");
    EXPECT_EQ(Count("setconfig 262144"), 1);
    const auto boxes = Boxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1], "Failed to send speed adjustment.");
}

// The wizard here does nothing, yet the restore goes on to send zeros and sets every slider back
// to 0.
TEST_F(Laminator, RestoreSendsZerosEvenAfterACancelledWizard) {
    // Starts at 3, so the zero found later must come from the restore.
    fake_.config.lamination.bottom_laminate.laminate_control.temp_adjust = {-5, 5, 3};
    auto w = Open(EngTab::LaminatorSetting, 2);
    Click(*w, "btnLamRestore");
    EXPECT_EQ(Count("wizard laminator default 1"), 1);
    EXPECT_EQ(Count("setconfig 262144"), 1);
    EXPECT_EQ(fake_.config.lamination.laminate_common.speed_adjust.value, 0);
    EXPECT_EQ(fake_.config.lamination.bottom_laminate.laminate_control.temp_adjust.value, 0);
    // The table's names are also the object names of the sliders, so a renamed widget fails here.
    for (const auto& entry : toolbox::engtab::LaminatorSliders())
        EXPECT_EQ(S(*w, entry.name)->value(), 0) << entry.name;
    // A restore that works shows no box at all.
    EXPECT_TRUE(Boxes().empty());
    // A refused restore names all three groups.
    fake_.setConfigOk = false;
    Script("message *: press 1\nmessage *: press 1\nmessage *: press 1\n");
    Click(*w, "btnLamRestore");
    // One box for each group and in this order, because a restore sends all of them at once.
    EXPECT_EQ(Boxes(),
              (std::vector<std::string>{"Failed to send roller temperature adjustment.",
                                        "Failed to send speed adjustment.",
                                        "Failed to send margins and patch placement values."}));
    w->close();
}

// Saving goes straight to the bridge and reports both outcomes. Reading goes through the wizard
// and then fetches the configuration, which is how the sliders get the new values.
TEST_F(Laminator, EepromSaveAndRead) {
    auto w = Open(EngTab::LaminatorSetting, 1);
    // One answer for each of the two saves; the second one is refused.
    Script("message *: press 1\nmessage *: press 1\n");
    Click(*w, "btnLamSaveAll");
    // Count compares the recorded text from its start, so the double blank has to be kept.
    EXPECT_EQ(Count("others laminator save  0"), 1);
    EXPECT_TRUE(Shown("Laminator values saved to EEPROM successfully."));
    fake_.refuse = {"others laminator save"};
    Click(*w, "btnLamSaveAll");
    EXPECT_TRUE(Shown("Failed to save laminator values to EEPROM."));
    const int reads = fake_.getConfigCalls;
    // Differs from the 25 the tab was filled with, so the slider can reach -10 only through a new
    // read.
    fake_.config.lamination.laminate_common.speed_adjust.value = -10;
    Click(*w, "btnReadEEPROM");
    EXPECT_EQ(Count("wizard laminator read 0"), 1);
    EXPECT_EQ(fake_.getConfigCalls, reads + 1);
    EXPECT_EQ(S(*w, "trackLamSpeed")->value(), -10);
    w->close();
}

// ---- Native debug console

class Console : public EngTabs {
protected:
    // The 17 characters cut in front are "lam " and the opening tag, the 14 behind are the closing
    // tag. "lam <lam_ndc_cmd>A</lam_ndc_cmd>" has 32 characters and leaves the one "A". Mode
    // changes start with an XML header and are passed over.
    std::vector<std::string> Sent() {
        std::vector<std::string> out;
        for (const std::string& c : fake_.Calls())
            if (c.rfind("lam <lam_ndc_cmd>", 0) == 0)
                out.push_back(c.substr(17, c.size() - 17 - 14));
        return out;
    }
    // Starting a log asks for a file, so the script is set before the click. The button's new
    // caption shows that the log is running.
    void StartLog(AdvancedSetting& w, const fs::path& file) {
        Script("file save: choose " + WinPath(file) + "\n");
        Click(w, "btnLogData");
        EXPECT_EQ(Find<QPushButton>(w, "btnLogData")->text(), "Stop Log");
    }
    // Binary mode keeps carriage returns, which the log checks compare.
    std::string ReadFile(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
};

// A printer that is not ready must stop the start before the mode command goes out. The console
// has to refuse commands by its own check as well, not only by a disabled button.
TEST_F(Console, StartNeedsAReadyPrinter) {
    fake_.statuses = {5001};
    auto w = Open(EngTab::NativeDebug, 1);
    Script("message *: press 1\nmessage *: press 1\n");
    Click(*w, "btnNDOn");
    EXPECT_TRUE(Shown("Printer is not ready."));
    EXPECT_EQ(Count("lam"), 0);
    EXPECT_FALSE(w->bNativeDebugStarted);
    // Typing while off: 576 and nothing is sent.
    Find<QLineEdit>(*w, "txtCommand")->setText("X");
    // A click on a disabled button does nothing, so it is enabled by hand to reach the check
    // inside the send.
    Find<QPushButton>(*w, "btnSendNativeDebug")->setEnabled(true);
    Click(*w, "btnSendNativeDebug");
    EXPECT_TRUE(Shown("Please start laminator native debug before sending any commands."));
    EXPECT_EQ(Count("lam"), 0);
    w->close();
}

TEST_F(Console, CommandsAnswersAndTheLog) {
    auto w = Open(EngTab::NativeDebug, 1);
    const fs::path log = data_ / "KWX Series Q/console.txt";
    // Old content in the chosen file; it must be gone before the new log begins.
    std::ofstream(log) << "old";
    Click(*w, "btnNDOn");
    ASSERT_TRUE(w->bNativeDebugStarted);
    // The log starts before the command is sent, so it catches the echo as well as the answer.
    StartLog(*w, log);
    EXPECT_FALSE(fs::exists(log));  // chosen: deleted first
    EXPECT_EQ(Count("lam <?xml version=\"1.0\" encoding=\"UTF-8\"?><device_control>"
                    "<lam_ndc_mode>on</lam_ndc_mode></device_control>"),
              1);
    auto* box = Find<QLineEdit>(*w, "txtCommand");
    box->setText("<&>");
    // Return in the command box has to send just as the button does.
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, "\r");
    QApplication::sendEvent(box, &enter);
    EXPECT_TRUE(box->text().isEmpty());
    // The laminator gets the escaped form, while the console and the log show the command as it
    // was typed.
    EXPECT_EQ(Sent(), std::vector<std::string>{"&lt;&amp;&gt;"});
    {
        std::lock_guard lock(extra_.m);
        // The first answer has no closing tag and counts as empty. It stands in front in the
        // queue, so once OK is shown the broken one has been polled too and the check for NO means
        // something.
        extra_.answers = {"<lam_ndc_rsp>NO", "<lam_ndc_rsp>OK</lam_ndc_rsp>"};
    }
    auto* console = Find<QPlainTextEdit>(*w, "txtCommands");
    ASSERT_TRUE(WaitFor([&] { return console->toPlainText().contains("OK"); }));
    EXPECT_FALSE(console->toPlainText().contains("NO"));
    EXPECT_TRUE(console->toPlainText().startsWith("> <&>"));
    // The echo ends with a line break in the log, and nothing is added behind the answer.
    EXPECT_EQ(ReadFile(log), "> <&>\r\nOK");
    w->close();
}

// Plays two files with different line endings. The commands must go out in order with a pause
// between them, and the load button stays disabled until the file is done.
TEST_F(Console, CommandFileLinesInOrderAndApart) {
    auto w = Open(EngTab::NativeDebug, 1);
    Click(*w, "btnNDOn");
    const fs::path lf = data_ / "a.txt", crlf = data_ / "b.txt";
    // Written in binary so the line endings reach the console exactly as given here.
    std::ofstream(lf, std::ios::binary) << "A\n\nB";
    std::ofstream(crlf, std::ios::binary) << "A\r\nB\r\n";
    Script("file open: choose " + WinPath(lf) + "\n");
    const auto start = std::chrono::steady_clock::now();
    Click(*w, "btnLoadCmd");
    EXPECT_FALSE(Find<QPushButton>(*w, "btnLoadCmd")->isEnabled());
    ASSERT_TRUE(WaitFor([&] { return Find<QPushButton>(*w, "btnLoadCmd")->isEnabled(); }));
    // Two commands, so at least one scaled pause of 500 ms has to lie between the click and the
    // end.
    EXPECT_GE(std::chrono::steady_clock::now() - start,
              std::chrono::milliseconds(toolbox::ScaledMs(500)));
    EXPECT_EQ(Sent(), (std::vector<std::string>{"A", "B"}));
    // Emptied so that Sent shows only the commands of the second file.
    fake_.Clear();
    Script("file open: choose " + WinPath(crlf) + "\n");
    Click(*w, "btnLoadCmd");
    ASSERT_TRUE(WaitFor([&] { return Find<QPushButton>(*w, "btnLoadCmd")->isEnabled(); }));
    EXPECT_EQ(Sent(), (std::vector<std::string>{"A\r", "B\r"}));
    w->close();
}

// Lets a playing file, arriving answers and typed commands write to one log together. Their order
// is free, but no text may be split by another.
TEST_F(Console, FileAnswersAndTypingAtOnceKeepEachLogTextWhole) {
    auto w = Open(EngTab::NativeDebug, 1);
    const fs::path log = data_ / "KWX Series Q/busy.txt";
    Click(*w, "btnNDOn");
    StartLog(*w, log);
    std::string file;
    for (int i = 0; i < 40; ++i)
        file += "F" + std::to_string(i) + "\n";
    std::ofstream(data_ / "many.txt", std::ios::binary) << file;
    {
        std::lock_guard lock(extra_.m);
        // Nothing follows an answer in the log, so the semicolon marks its end; without it R1
        // followed by other text could not be told from R12.
        for (int i = 0; i < 40; ++i)
            extra_.answers.push_back("<lam_ndc_rsp>R" + std::to_string(i) + ";</lam_ndc_rsp>");
    }
    Script("file open: choose " + WinPath(data_ / "many.txt") + "\n");
    Click(*w, "btnLoadCmd");
    // The command box is disabled while a file plays; typing goes through SendCommand directly.
    auto* tab = w->findChild<toolbox::NativeDebugTab*>();
    ASSERT_NE(tab, nullptr);
    for (int i = 0; i < 20; ++i) {
        tab->SendCommand("T" + std::to_string(i));
        // Lets the window handle waiting events between the typed commands, so the three sources
        // really mix.
        QApplication::processEvents();
    }
    ASSERT_TRUE(WaitFor([&] {
        // The queue is shared with the polling, so it is read under its lock.
        std::lock_guard lock(extra_.m);
        return Find<QPushButton>(*w, "btnLoadCmd")->isEnabled() && extra_.answers.empty();
    }));
    // An empty queue only means that the last answer was handed out; the short wait gives the
    // console time to log it.
    toolbox::WaitMs(20);
    Click(*w, "btnNDOff");
    const std::string text = ReadFile(log);
    // The whole log must be a chain of complete echoes and complete answers. A text broken into by
    // another would match neither form.
    EXPECT_TRUE(std::regex_match(text, std::regex("((> [FT][0-9]+\r\n)|(R[0-9]+;))*")));
    for (int i = 0; i < 40; ++i) {
        // The line break belongs to the search: without it "> F1" would also be found in "> F10".
        EXPECT_NE(text.find("> F" + std::to_string(i) + "\r\n"), std::string::npos) << i;
        EXPECT_NE(text.find("R" + std::to_string(i) + ";"), std::string::npos) << i;
    }
    w->close();
}

// The mode must go off when the tab is left and not again when another tab follows or the window
// closes. Coming back finds an empty console that is off.
TEST_F(Console, LeavingTheTabTurnsTheModeOffOnce) {
    auto w = Open(EngTab::NativeDebug, 1);
    Click(*w, "btnNDOn");
    Find<QLineEdit>(*w, "txtCommand")->setText("Z");
    Click(*w, "btnSendNativeDebug");
    auto* console = Find<QPlainTextEdit>(*w, "txtCommands");
    EXPECT_FALSE(console->toPlainText().isEmpty());
    const std::string off =
        "lam <?xml version=\"1.0\" encoding=\"UTF-8\"?><device_control>"
        "<lam_ndc_mode>off</lam_ndc_mode></device_control>";
    w->tabControl->setCurrentWidget(w->Page(EngTab::MechAndPower));
    // A second change between other tabs, which must not send the off command again.
    w->tabControl->setCurrentWidget(w->Page(EngTab::Diagnostics));
    EXPECT_EQ(Count(off), 1);
    EXPECT_FALSE(w->findChild<toolbox::NativeDebugTab*>()->started());
    w->tabControl->setCurrentWidget(w->Page(EngTab::NativeDebug));
    EXPECT_TRUE(console->toPlainText().isEmpty());
    EXPECT_TRUE(Find<QPushButton>(*w, "btnNDOn")->isEnabled());
    // Sending stays disabled until the mode is turned on again.
    EXPECT_FALSE(Find<QPushButton>(*w, "btnSendNativeDebug")->isEnabled());
    w->close();
    EXPECT_EQ(Count(off), 1);
}

// ---- Advanced configuration request

class Support : public EngTabs {
protected:
    // Writes the text to a file and sends it through the file dialog, with one more answer for the
    // result box. Every call overwrites the same file, and the stream is closed before the click.
    void Respond(AdvancedSetting& w, const std::string& text) {
        const fs::path file = data_ / "response.xml";
        std::ofstream(file, std::ios::binary) << text;
        Script("file open: choose " + WinPath(file) + "\nmessage *: press 1\n");
        Click(w, "btnSendResponse");
    }
};

// The list has 13 requests without a laminator and 15 with one, the last at index 14. The new
// value stays locked while no response has been accepted.
TEST_F(Support, RequestListFollowsTheLaminator) {
    auto w = Open(EngTab::AdvancedConfigurationRequest, 0);
    auto* list = Find<QComboBox>(*w, "cmbRequest");
    EXPECT_EQ(list->count(), 13);
    EXPECT_EQ(list->itemText(0), "cancel printer passkey");
    EXPECT_FALSE(Find<QPushButton>(*w, "btnSetNewValue")->isEnabled());
    w->close();
    w = Open(EngTab::AdvancedConfigurationRequest, 1);
    list = Find<QComboBox>(*w, "cmbRequest");
    EXPECT_EQ(list->count(), 15);
    EXPECT_EQ(list->itemText(14), "reset cards laminated");
    w->close();
}

// The file must hold exactly as many bytes as the bridge reports, and every save must ask the
// bridge for a new request.
TEST_F(Support, SaveRequestWritesTheReportedBytes) {
    auto w = Open(EngTab::AdvancedConfigurationRequest, 0);
    const fs::path a = data_ / "a.xml", b = data_ / "b.xml";
    // One script for both saves: a file and an OK for each.
    Script("file save: choose " + WinPath(a) + "\nmessage *: press 1\nfile save: choose " +
           WinPath(b) + "\nmessage *: press 1\n");
    Click(*w, "btnSaveXML");
    Click(*w, "btnSaveXML");
    EXPECT_EQ(fs::file_size(a), 48u);
    EXPECT_EQ(fs::file_size(b), 48u);
    std::ifstream ia(a, std::ios::binary), ib(b, std::ios::binary);
    std::string ta((std::istreambuf_iterator<char>(ia)), {}),
        tb((std::istreambuf_iterator<char>(ib)), {});
    // The fake mixes its call counter into the bytes, so equal files would mean that the first
    // request was written twice.
    EXPECT_NE(ta, tb);
    EXPECT_EQ(Boxes(), std::vector<std::string>(2, "Secure action xml saved successfully."));
    ClearBoxes();
    extra_.secureOk = false;
    Script("message *: press 1\n");
    Click(*w, "btnSaveXML");
    EXPECT_EQ(Boxes(), std::vector<std::string>{"Failed to save secure action xml."});
    w->close();
}

TEST_F(Support, SenderAddressIsCheckedBeforeAnythingIsProduced) {
    auto w = Open(EngTab::AdvancedConfigurationRequest, 0);
    // One starts with a digit, one has no dot in its domain and one has two at signs.
    for (const char* bad : {"1a@b.cd", "a@bcd", "a@@b.cd"}) {
        ClearBoxes();
        Find<QLineEdit>(*w, "txtFrom")->setText(bad);
        Script("message *: press 1\n");
        Click(*w, "btnSendMail");
        EXPECT_EQ(Boxes(), std::vector<std::string>{"Please enter a valid email id and try again."})
            << bad;
    }
    // The address is checked first, so not one request was made for the three bad ones.
    EXPECT_EQ(extra_.secureCalls, 0);
    // A good address with no relay configured: the mail is not sent.
    ClearBoxes();
    Find<QLineEdit>(*w, "txtFrom")->setText("a.b@c.de");
    Script("message *: press 1\n");
    Click(*w, "btnSendMail");
    // With a good address the request is made, and only the sending fails.
    EXPECT_EQ(extra_.secureCalls, 1);
    EXPECT_EQ(Boxes(), std::vector<std::string>{"Failed to send mail."});
    w->close();
}

// An accepted response decides which value may be set next, how long it may be and which check it
// gets. The steps share one window, so each also shows what is left over from the one before.
TEST_F(Support, ResponseKindsAndTheNewValue) {
    auto w = Open(EngTab::AdvancedConfigurationRequest, 0);
    auto* label = Find<QLabel>(*w, "lblText");
    auto* value = Find<QLineEdit>(*w, "txtNewValue");
    auto* set = Find<QPushButton>(*w, "btnSetNewValue");
    // There is no closing action tag, and the kind is still found, so the response need not be
    // well-formed XML for this.
    Respond(*w, "<r><action>reset_oem<printer model=\"q\"/></r>");
    ASSERT_EQ(extra_.responses.size(), 1u);
    EXPECT_TRUE(Shown("Response sent to printer successfully."));
    EXPECT_EQ(label->text(), "Set new value for field reset oem         (example:(TRSN))");
    EXPECT_EQ(value->maxLength(), 4);
    EXPECT_TRUE(set->isEnabled());
    EXPECT_EQ(toolbox::SupportPendingAction(), 2);
    // A failed check keeps the kind.
    value->setText("ab12");
    Script("message *: press 1\n");
    set->click();
    EXPECT_TRUE(Shown("Please enter a valid OEM value and try again."));
    EXPECT_EQ(toolbox::SupportPendingAction(), 2);
    EXPECT_TRUE(extra_.ids.empty());
    value->setText("AB12");
    Script("message *: press 1\n");
    set->click();
    // The kind pending here is 2 but the field sent is 4; the two numberings are separate.
    EXPECT_EQ(extra_.ids, std::vector<std::string>{"4 AB12"});
    EXPECT_TRUE(Shown("New value set to printer successfully."));
    EXPECT_FALSE(set->isEnabled());
    EXPECT_EQ(toolbox::SupportPendingAction(), 0);

    // A refused response changes nothing.
    extra_.responseOk = false;
    ClearBoxes();
    Respond(*w, "<action>reset_printer_serial_number<printer model");
    EXPECT_EQ(Boxes(), std::vector<std::string>{"Failed to send response."});
    EXPECT_EQ(toolbox::SupportPendingAction(), 0);
    EXPECT_TRUE(label->text().contains("reset oem"));

    // The print-head response is sent too; its value is checked by its own rule.
    extra_.responseOk = true;
    Respond(*w, "<action>reset_print_head_serial_number<printer model");
    // Three, because the fake also keeps the refused response.
    EXPECT_EQ(extra_.responses.size(), 3u);
    EXPECT_EQ(toolbox::SupportPendingAction(), 5);
    EXPECT_EQ(value->maxLength(), 8);
    EXPECT_TRUE(label->text().endsWith("(example:(86-00052))"));
    // One digit short of the example in the label, so it fits the length limit and still fails the
    // check.
    value->setText("86-0005");
    Script("message *: press 1\n");
    set->click();
    EXPECT_TRUE(Shown("Invalid print head serial number."));

    // An action that sets no kind clears the pending one; the button stays off.
    Respond(*w, "<action>clear_error_log<printer model");
    EXPECT_EQ(toolbox::SupportPendingAction(), 0);
    EXPECT_FALSE(set->isEnabled());

    // A serial goes as its packed id; a refused one still ends the pending kind.
    Respond(*w, "<action>reset_printer_serial_number<printer model");
    value->setText("06c092700012");
    // The value passes its check and the refusal comes from the bridge. Unlike a failed check,
    // this uses up the kind and a new response is needed.
    extra_.idOk = false;
    Script("message *: press 1\n");
    set->click();
    EXPECT_EQ(extra_.ids.back(), "1 72048652");
    EXPECT_TRUE(Shown("Failed to set new value to printer."));
    EXPECT_EQ(toolbox::SupportPendingAction(), 0);
    EXPECT_FALSE(set->isEnabled());
    w->close();
}

// Compares the four tabs with stored pictures. Every value shown comes from the numbers set here,
// so a change to them changes what the pictures must show.
TEST_F(EngTabs, TabsLookAsTheReferences) {
    int i = 0;
    for (const auto& box : toolbox::engtab::AdjustmentBoxes())
        box.value(fake_.config) = {-50, 50, i++};
    fake_.config.usb_timeout.read = {0, 15, 2};
    fake_.config.usb_timeout.write = {0, 15, 3};
    fake_.config.lamination.laminate_common.speed_adjust = {-40, 40, 25};
    fake_.config.lamination.top_laminate.laminate_control.x_adj_fine_offset = {-30, 30, 6};
    const struct {
        EngTab tab;
        const char* name;
    } tabs[] = {{EngTab::MechAndPower, "engtab_mechpower"},
                {EngTab::LaminatorSetting, "engtab_laminator"},
                {EngTab::NativeDebug, "engtab_nativedebug"},
                {EngTab::AdvancedConfigurationRequest, "engtab_support"}};
    for (const auto& t : tabs) {
        // Type 2 enables every slider, so the laminator's picture shows them all in use.
        auto w = Open(t.tab, 2);
        ExpectLooksLike(w->Page(t.tab), t.name);
        w->close();
    }
}

}  // namespace
}  // namespace toolboxtest
