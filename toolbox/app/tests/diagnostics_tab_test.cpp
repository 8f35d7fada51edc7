// The Diagnostics tab and the motor dialog over the recording fake bridge.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <thread>

#include "engineering_fake.h"
#include "harness.h"
#include "toolbox/diagnostic_tab.h"
#include "toolbox/engineering.h"
#include "toolbox/motorstatus.h"
#include "toolbox/widgets.h"
#include "ui/uihost.h"

namespace toolboxtest {
namespace {

using toolbox::DiagnosticsTab;
using Calls = std::vector<std::string>;

// Waits for a condition while events go on being handled, which the motor form needs to show what
// its polling thread reports. False means that the time ran out.
bool Until(const std::function<bool()>& done, int ms = 5000) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms)
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    QApplication::processEvents();
    return true;
}

// The accepted form is digits, then optionally a point, then optionally more digits. So "12."
// passes but ".5" does not, and neither a sign nor a comma is allowed.
TEST(DecimalCheck, DigitsAPointAndDigits) {
    struct C {
        std::u16string text;
        bool valid;
        float value;
    };
    const C cases[] = {{u"12", true, 12},      {u"12.5", true, 12.5f}, {u"12.", true, 12},
                       {u"0.25", true, 0.25f}, {u"12x", false, 0},     {u"1..2", false, 0},
                       {u".5", false, 0},      {u"12.5x", false, 0},   {u"x", false, 0},
                       {u"", false, 0},        {u"-1", false, 0},      {u"1,5", false, 0}};
    for (const C& c : cases) {
        // Starts at a value that no row expects. A refused text must therefore set the result to
        // 0, not just leave it alone.
        float v = -1;
        EXPECT_EQ(toolbox::DecimalCheck(c.text, &v), c.valid) << toolbox::Q(c.text).toStdString();
        EXPECT_EQ(v, c.value) << toolbox::Q(c.text).toStdString();
    }
}

// Kind 0 has no black panel and kind 8 has nothing else. The other kinds listed start with the
// same four colours, and some add a fifth panel.
TEST(RibbonPanels, ByRibbonKind) {
    using P = std::vector<std::u16string>;
    // The parentheses around the list are needed, because the macro would take the commas inside
    // the braces as separating its own arguments.
    EXPECT_EQ(toolbox::RibbonPanels(0), (P{u"yellow", u"magenta", u"cyan"}));
    EXPECT_EQ(toolbox::RibbonPanels(8), (P{u"black"}));
    EXPECT_EQ(toolbox::RibbonPanels(3), (P{u"yellow", u"magenta", u"cyan", u"black", u"uv"}));
    EXPECT_EQ(toolbox::RibbonPanels(4), (P{u"yellow", u"magenta", u"cyan", u"black", u"helper"}));
    EXPECT_EQ(toolbox::RibbonPanels(5), (P{u"yellow", u"magenta", u"cyan", u"black", u"inhibit"}));
    EXPECT_EQ(toolbox::RibbonPanels(6), (P{u"yellow", u"magenta", u"cyan", u"black", u"inhibit"}));
    EXPECT_EQ(toolbox::RibbonPanels(1), (P{u"yellow", u"magenta", u"cyan", u"black"}));
}

// Builds the whole settings window, since the tab is found as a child of one of its pages, and
// keeps the text of each message box for the tests to compare.
class Tab : public ::testing::Test {
protected:
    void SetUp() override {
        // If this fails, the test body is skipped but TearDown still runs, with no window to
        // destroy.
        ASSERT_TRUE(rig_.ok()) << rig_.error();
        toolbox::SetTimeScale(0.005);
        // Has to be set before the window is built. The configuration passed to the window is
        // empty, so the five panels the first test expects come from the fake printer.
        fake_.config.ribbon.ribbon_kind = 4;
        InstallFake(&fake_);
        // Keeps only trace lines that start with "message box: ". That prefix is 13 characters
        // long, so substr(13) leaves the text of the box.
        corvix::ui::SetTraceSink([this](const std::string& line) {
            if (line.rfind("message box: ", 0) == 0)
                boxes_.push_back(line.substr(13));
        });
        window_ =
            std::make_unique<toolbox::AdvancedSetting>(_QVConfiguration{}, u"Q", 0, false, false);
        window_->show();
        tab_ = window_->Page(toolbox::EngTab::Diagnostics)->findChild<DiagnosticsTab*>();
        ASSERT_NE(tab_, nullptr);
        // Drops the calls made while the window was being filled, so that tests see just those
        // caused by their own clicks.
        fake_.Clear();
    }
    void TearDown() override {
        // The window goes first and its threads are joined before the sink and the bridge are
        // removed, because both lead back into this fixture.
        window_.reset();
        toolbox::JoinOrphanedWorkers();
        Script("");
        corvix::ui::SetTraceSink(nullptr);
        toolbox::SetBridge({});
    }
    Rig rig_;
    FakeEngineering fake_;
    std::unique_ptr<toolbox::AdvancedSetting> window_;
    DiagnosticsTab* tab_ = nullptr;
    std::vector<std::string> boxes_;
};

// Agrees to the question that comes before a command is sent. The star stands for the rest of its
// text.
const char kAsk[] = "message Modifying these settings*: press 1\n";

// Checks which boxes each choice turns on or off, with no button pressed and so no command
// involved.
TEST_F(Tab, FillAndSelections) {
    EXPECT_EQ(tab_->cmbAdvanceCommand->count(), 5);
    EXPECT_EQ(tab_->cmbAdvanceCommand->itemText(4).toStdString(), "helper");
    EXPECT_FALSE(tab_->btnSensorMod->isEnabled());
    EXPECT_EQ(tab_->txtMotorRpm->text().toStdString(), "0.0");
    EXPECT_EQ(tab_->txtMotorPeriod->text().toStdString(), "0");
    EXPECT_EQ(tab_->cmbMotorSpeed->count(), 15);
    tab_->cmbMotorCommand->setCurrentText("card y");
    EXPECT_EQ(tab_->cmbMotorSpeed->count(), 7);
    EXPECT_EQ(tab_->cmbMotorSpeed->currentText().toStdString(), "4");
    EXPECT_EQ(tab_->lblSpeedUnit->text().toStdString(), "ips");
    // The ribbon take-up is driven by rpm, so its box is enabled and the list of speeds is not.
    tab_->cmbMotorCommand->setCurrentText("ribbon takeup");
    EXPECT_FALSE(tab_->cmbMotorSpeed->isEnabled());
    EXPECT_TRUE(tab_->txtMotorRpm->isEnabled());
    tab_->cmbCalCommand->setCurrentText("ribbon torque");
    EXPECT_TRUE(tab_->txtCalTorque->isEnabled());
    tab_->cmbCalCommand->setCurrentText("tricolor");
    EXPECT_FALSE(tab_->txtCalTorque->isEnabled());
    tab_->cmbTransportFrom->setCurrentText("cam");
    EXPECT_EQ(tab_->cmbTransportTo->count(), 2);
    tab_->cmbSensor->setCurrentText("rfid 1");
    EXPECT_TRUE(tab_->btnSensorMod->isEnabled());
    tab_->cmbCommands->setCurrentText("clutch");
    EXPECT_TRUE(tab_->cmbInitialize->isHidden());
    EXPECT_TRUE(tab_->cmbEngage->isHidden());
    // A letter typed into a number box is refused with 172 and empties it.
    Script("message Invalid data*: press 1\n");
    // Setting the text raises the message at once, inside this call, so the answer has to be
    // scripted beforehand. The whole box is emptied, the valid 1 included, and emptying it brings
    // no second message.
    tab_->txtCalRpm->setText("1a");
    EXPECT_TRUE(tab_->txtCalRpm->text().isEmpty());
    EXPECT_EQ(boxes_, std::vector<std::string>{"Invalid data. Please enter valid data."});
}

TEST_F(Tab, DirectCommandsAskFirst) {
    struct C {
        const char* sensor;
        // A pointer to a member, so that the table can name a button without an object. It is
        // applied to tab_ at the click.
        QPushButton* DiagnosticsTab::*button;
        std::string call;
    };
    // For the rfid rows the first number is the action, 0 off, 1 on and 2 for the Mod button, and
    // the second is the reader. So "rfid 1" with Mod gives "rfid rfid 2 1". The radio puts on or
    // off into the word.
    const C cases[] = {
        {"door", &DiagnosticsTab::btnSensorON, "others sensor door  1"},
        {"door", &DiagnosticsTab::btnSensorOff, "others sensor door  0"},
        {"radio", &DiagnosticsTab::btnSensorON, "others radio on  0"},
        {"radio", &DiagnosticsTab::btnSensorOff, "others radio off  0"},
        {"rfid 0", &DiagnosticsTab::btnSensorON, "rfid rfid 1 0"},
        {"rfid 1", &DiagnosticsTab::btnSensorMod, "rfid rfid 2 1"},
        {"rfid 1", &DiagnosticsTab::btnSensorOff, "rfid rfid 0 1"},
        {"contactless", &DiagnosticsTab::btnSensorON, "rfid contactless 1 0"},
    };
    for (const C& c : cases) {
        fake_.Clear();
        tab_->cmbSensor->setCurrentText(c.sensor);
        // Given anew for each click, since each click asks its own question.
        Script(kAsk);
        (tab_->*c.button)->click();
        EXPECT_EQ(fake_.Calls(), Calls{c.call}) << c.sensor;
    }
    fake_.Clear();
    tab_->cmbFanCommand->setCurrentText("transfer roller");
    Script(kAsk);
    tab_->btnFanON->click();
    Script(kAsk);
    tab_->btnFanOff->click();
    EXPECT_EQ(fake_.Calls(),
              (Calls{"others fan transfer_roller  1", "others fan transfer_roller  0"}));
    // Cancel at the question sends nothing.
    fake_.Clear();
    // The second button cancels. Both a direct command and one that would open the wizard must
    // then send nothing.
    Script("message Modifying these settings*: press 2\n");
    tab_->btnFanON->click();
    Script("message Modifying these settings*: press 2\n");
    tab_->btnTransportRun->click();
    EXPECT_EQ(fake_.Calls(), Calls{});
}

TEST_F(Tab, RunButtonsOpenTheWizard) {
    struct C {
        // A function and not a text, because the disengage row has to set two lists: the first
        // picks the kind of command, the second its target.
        std::function<void()> choose;
        QPushButton* DiagnosticsTab::*button;
        std::string first;
    };
    const C cases[] = {
        {[&] { tab_->cmbTransportFrom->setCurrentText("cam"); }, &DiagnosticsTab::btnTransportRun,
         "others transport cam_to_x  0"},
        {[&] { tab_->cmbAdvanceCommand->setCurrentText("helper"); }, &DiagnosticsTab::btnPanelRun,
         "others advance ribbon helper 0"},
        {[&] {
             tab_->cmbCommands->setCurrentText("disengage");
             tab_->cmbEngage->setCurrentText("printhead");
         },
         &DiagnosticsTab::btnOtherRun, "others disengage printhead  0"},
        {[&] { tab_->cmbCalCommand->setCurrentText("auto calibrate set defaults"); },
         &DiagnosticsTab::btnCalRun, "calibrate auto_set_defaults 0 0 0"},
    };
    for (const C& c : cases) {
        fake_.Clear();
        c.choose();
        // After the question the wizard opens, and the script has to close it too, or the click
        // below would not return.
        Script(std::string(kAsk) + "form Diagnostic: wait 100; press btnClose\n");
        (tab_->*c.button)->click();
        const Calls calls = fake_.Calls();
        // Stops the test on an empty list, since front() may not be called on one.
        ASSERT_FALSE(calls.empty());
        // Just the first call is compared: it shows that the tab passed the right command, while
        // what follows belongs to the wizard.
        EXPECT_EQ(calls.front(), c.first);
    }
}

TEST_F(Tab, TorqueAndRpmChecks) {
    tab_->cmbCalCommand->setCurrentText("ribbon torque");
    struct C {
        const char *rpm, *low, *high;
        const char* message;
    };
    // The rpm is checked before the torques. The last row has a good rpm and low value, so its
    // message can only come from the high one. A null message stands for the torque text.
    const C cases[] = {{"1..2", "1", "2", "Enter valid value in rpm field."},
                       {"", "1", "2", "Enter valid value in rpm field."},
                       {"12", ".5", "2", "Enter valid vlue in Torque field."},
                       {"12", "2", "12.5x", nullptr}};
    for (const C& c : cases) {
        boxes_.clear();
        // Two answers are needed: one for the question and one for the error, which comes after
        // it.
        Script("message Modifying these settings*: press 1\nmessage *: press 1\n");
        {
            // Without the blockers, typing a bad text would raise the box's own message and empty
            // it, and the button would never see that text.
            const QSignalBlocker b1(tab_->txtCalRpm), b2(tab_->txtCalTorque),
                b3(tab_->txtCalHighTorque);
            tab_->txtCalRpm->setText(c.rpm);
            tab_->txtCalTorque->setText(c.low);
            tab_->txtCalHighTorque->setText(c.high);
        }
        tab_->btnCalRun->click();
        // Has to stop the test on failure, since boxes_[1] is read next. Entry 0 is the question
        // and entry 1 the error.
        ASSERT_EQ(boxes_.size(), 2u) << c.rpm;
        EXPECT_EQ(boxes_[1], c.message ? c.message : "Enter valid vlue in Torque field.");
    }
    EXPECT_EQ(fake_.Calls(), Calls{});
    // A period of 0 for the ribbon take-up motor.
    boxes_.clear();
    tab_->cmbMotorCommand->setCurrentText("ribbon takeup");
    tab_->txtMotorRpm->setText("33.3");
    tab_->txtMotorPeriod->setText("0");
    Script("message *: press 1\n");
    tab_->btnMotorON->click();
    // A single entry shows that the period is checked before the question is asked, the other way
    // round from the calibration above.
    EXPECT_EQ(boxes_, std::vector<std::string>{"Enter valid data in period field."});
}

TEST_F(Tab, MotorDialog) {
    // Film take-up waits for On.
    tab_->cmbMotorCommand->setCurrentText("film takeup");
    // Opening and closing without On sends nothing for this motor.
    Script(std::string(kAsk) + "form MotorStatus: wait 100; press btnClose\n");
    tab_->btnMotorON->click();
    EXPECT_EQ(fake_.Calls(), Calls{});
    Script(std::string(kAsk) +
           "form MotorStatus: wait 50; press btnOn; wait 100; press btnOff; press btnClose\n");
    tab_->btnMotorON->click();
    // The number before the last is the state: 1 for On and 0 for Off. The rest must be the same
    // in both, so that Off reaches the motor as it was started.
    EXPECT_EQ(fake_.Calls(),
              (Calls{"motor film_takeup 0 0 1 1 100", "motor film_takeup 0 0 1 0 100"}));
    // Other motors start at once; the ribbon take-up's Warm up comes after Off.
    fake_.Clear();
    tab_->cmbMotorCommand->setCurrentText("card y");
    tab_->cmbMotorDirection->setCurrentText("reverse");
    // No On is pressed here, so the first call expected below comes from opening the form. Its
    // last number, 4, is the speed that card y starts with.
    Script(std::string(kAsk) +
           "form MotorStatus: wait 100; press btnOff; wait 50; press btnClose\n");
    tab_->btnMotorON->click();
    EXPECT_EQ(fake_.Calls(), (Calls{"motor card_y 0 0 0 1 4", "motor card_y 0 0 0 0 4"}));
}

// Uses the motor form directly, without the tab, so that the two motors differ in nothing but
// their word.
TEST_F(Tab, WarmUpAfterOffOnlyForTheRibbonTakeup) {
    for (const char16_t* word : {u"ribbon_takeup", u"card_x"}) {
        toolbox::MotorDiagnostics p{};
        p.wszPrinterName = u"Q";
        p.wszCommand = u"motor";
        p.wszSubCommand = word;
        p.wszDisplayName = u"m";
        p.nState = 1;
        p.fRpm = 33.3f;
        p.nPeriod = 3;
        toolbox::MotorStatus d(&p);
        d.show();
        // Both conditions are needed: the caption shows that a status arrived, and the ended
        // thread that no later one can overwrite the text checked after Off.
        ASSERT_TRUE(Until([&] { return d.pbStatus->format() == "Ready" && !d.PollingAlive(); }));
        // Close stays off until the motor is off.
        EXPECT_FALSE(d.btnClose->isEnabled());
        EXPECT_EQ(d.pbStatus->format().toStdString(), "Ready");
        d.btnOff->click();
        // The word is made into a string first, since comparing the bare pointers would not
        // compare the text.
        EXPECT_EQ(d.btnWarmUp->isEnabled(), std::u16string(word) == u"ribbon_takeup");
        EXPECT_EQ(d.pbStatus->format().toStdString(),
                  toolbox::Q(word).toStdString() + " motor switched off");
        d.btnClose->click();
    }
}

TEST_F(Tab, MotorDialogRoundsWithASlowReply) {
    // Makes each status reply take 3 ms, so that the form is often destroyed while its thread is
    // inside one.
    fake_.inStatus = [] { std::this_thread::sleep_for(std::chrono::milliseconds(3)); };
    fake_.statusAfter = 14;
    for (int i = 0; i < 200; ++i) {
        toolbox::MotorDiagnostics p{};
        p.wszPrinterName = u"Q";
        p.wszCommand = u"motor";
        p.wszSubCommand = u"card_x";
        p.wszDisplayName = u"card x";
        p.nState = 1;
        auto d = std::make_unique<toolbox::MotorStatus>(&p);
        d->show();
        // The result is not used: the round goes on after half a second even if no thread was
        // seen.
        Until([&] { return d->PollingAlive(); }, 500);
        // Every second round handles events before leaving, so the form is destroyed both with and
        // without the thread's first changes shown.
        if (i % 2)
            QApplication::processEvents();
        d->btnClose->click();
        // Destroyed at once, without waiting for the form to hide. A thread still in its reply
        // outlives it and is joined after the loop.
        d.reset();
    }
    toolbox::JoinOrphanedWorkers();
    EXPECT_EQ(toolbox::OrphanedWorkerCount(), 0);
}

}  // namespace
}  // namespace toolboxtest
