// The wizard, the Diagnostics tab and the cleaning panels against a simulated printer through
// the spooler, the language monitor and the bridge: the verdict is what the printer received.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>

#include "harness.h"
#include "toolbox/bridgeapi.h"
#include "toolbox/diagnostic.h"
#include "toolbox/diagnostic_tab.h"
#include "toolbox/engineering.h"
#include "toolbox/widgets.h"
#include "ui/uihost.h"

namespace toolboxtest {
namespace {

// Runs the event loop until the condition holds, and returns false once the limit has passed so
// that the caller can assert on it. The condition is tested before the clock, so one that already
// holds succeeds at once.
bool Until(const std::function<bool()>& done, int ms = 20000) {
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

// Gives each test a rig with one simulated USB printer and the real bridge bound to it. Tests
// drive the forms through their buttons and then read what the simulator recorded.
class EngineeringSim : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(rig_.ok()) << rig_.error();
        toolbox::SetBridge(BoundBridge());
        toolbox::SetTimeScale(0.02);
        std::string error;
        // The printer is added before the rig starts. p_ is a plain pointer obtained from the rig
        // and is not deleted here.
        p_ = rig_.AddUsbPrinter(u"KWX", &error);
        ASSERT_NE(p_, nullptr) << error;
        ASSERT_TRUE(rig_.Start(&error)) << error;
    }
    void TearDown() override {
        // Workers still running would call the bridge while the rig is being destroyed, so they
        // are joined first.
        toolbox::JoinOrphanedWorkers();
        Script("");
    }
    // The device-control commands the printer took, in order.
    std::vector<std::string> Commands() const {
        std::vector<std::string> out;
        // Other kinds of record are skipped. The prefix is 15 characters long, so "device_control
        // <radio>off" yields "<radio>off".
        for (const std::string& l : p_->sim->state().device_control)
            if (l.rfind("device_control ", 0) == 0)
                out.push_back(l.substr(15));
        return out;
    }
    // Compares whole unfiltered records, so it also finds entries that Commands() leaves out, such
    // as the fan's.
    bool Has(const std::string& line) const {
        const auto lines = p_->sim->state().device_control;
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    Rig rig_;
    SimPrinter* p_ = nullptr;
};

// Fixes the order of the first three commands: door sensor off, takeup motor warm-up, then the
// calibration at low torque. Closing the form must switch the door sensor back on.
TEST_F(EngineeringSim, RibbonTorqueWarmsUpTheTakeupMotorFirst) {
    toolbox::DiagnosticParams params{};
    params.wszPrinterName = u"KWX";
    params.wszCommand = u"calibrate";
    params.wszSubCommand = u"ribbon_torque";
    params.wszDisplayName = u"ribbon torque";
    params.fRpm = 12.5f;
    params.fLowTorque = 2.5f;
    params.fHighTorque = 5;
    toolbox::Diagnostic d(&params);
    d.show();
    // OK is pressed once the form has reached step 1, not while it is still getting there.
    ASSERT_TRUE(Until([&] { return d.Step() == 1; }));
    d.btnOK->click();
    // Waiting for the polling to end as well as for the step keeps the command list from being
    // read while the worker may still add to it.
    ASSERT_TRUE(Until([&] { return d.Step() == 4 && !d.PollingAlive(); }));
    const auto c = Commands();
    // Must stop the test when it fails, because the next lines index the first three entries.
    ASSERT_GE(c.size(), 3u);
    EXPECT_EQ(c[0], "<sensor state=\"off\">door");
    EXPECT_EQ(c[1], "<motor period=\"3\" rpm=\"33.3\" state=\"warm_up\">ribbon_takeup");
    EXPECT_EQ(c[2], "<calibrate rpm=\"12.5\" torque=\"2.5\" type=\"low\">ribbon_torque");
    d.btnClose->click();
    ASSERT_TRUE(Until([&] { return !d.isVisible(); }));
    EXPECT_EQ(Commands().back(), "<sensor state=\"on\">door");
}

// Follows the cleaning through steps 1, 3, 5 and 6, and checks the printer's transfer settings
// before, during and after it.
TEST_F(EngineeringSim, TransferRollerCleaningCoolsCleansAndRestores) {
    // The simulated rollers start at 90 and 85, above the 70 that the cleaning sets.
    ASSERT_EQ(p_->sim->control("set top_transfer_temp 90"), "ok");
    ASSERT_EQ(p_->sim->control("set bot_transfer_temp 85"), "ok");
    // The printer's transfer temperatures before the cleaning.
    const toolbox::BridgeApi& api = BoundBridge();
    _QVConfiguration before{};
    ASSERT_TRUE(api.QVWGetConfig(u"KWX", &before));
    // The record was read from the printer and just its transfer part is changed here. The four
    // temperatures differ from each other and from 70, so a mixed-up or skipped restore shows.
    auto& t = before.transfer_settings;
    t.transfer_type = 1;
    t.transfer_temps.top_single = {0, 200, 161};
    t.transfer_temps.bot_single = {0, 200, 162};
    t.transfer_temps.top_double = {0, 200, 163};
    t.transfer_temps.bot_double = {0, 200, 164};
    ASSERT_TRUE(api.QVWSetConfig(u"KWX", &before, 0x8000));
    toolbox::DiagnosticParams params{};
    params.wszPrinterName = u"KWX";
    params.wszCommand = u"clean";
    params.wszSubCommand = u"transfer_roller";
    params.bCleaning = 1;
    toolbox::Diagnostic d(&params);
    d.show();
    ASSERT_TRUE(Until([&] { return d.Step() == 1; }));
    d.btnOK->click();
    ASSERT_TRUE(Until([&] { return d.Step() == 3 && !d.PollingAlive(); })) << d.Step();
    EXPECT_TRUE(Has("fan transfer_roller off"));
    {
        _QVConfiguration during{};
        ASSERT_TRUE(api.QVWGetConfig(u"KWX", &during));
        // Read back while the form waits at step 3: 161 has become 70 and the transfer type has
        // gone from 1 to 2.
        EXPECT_EQ(during.transfer_settings.transfer_temps.top_single.value, 70);
        EXPECT_EQ(during.transfer_settings.transfer_type, 2);
    }
    d.btnOK->click();
    ASSERT_TRUE(Until([&] { return d.Step() == 5 && !d.PollingAlive(); }));
    d.btnOK->click();
    ASSERT_TRUE(Until([&] { return d.Step() == 6 && !d.PollingAlive(); }));
    const auto lines = p_->sim->state().device_control;
    // Counted over the whole run, so a missing or an extra cleaning entry fails alike.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "cleaning type 3 cards 0"), 2);
    // The temperatures are back.
    _QVConfiguration after{};
    ASSERT_TRUE(api.QVWGetConfig(u"KWX", &after));
    // Checked before Close is pressed: the restore belongs to reaching step 6, not to closing the
    // form.
    EXPECT_EQ(after.transfer_settings.transfer_type, 1);
    EXPECT_EQ(after.transfer_settings.transfer_temps.top_single.value, 161);
    EXPECT_EQ(after.transfer_settings.transfer_temps.bot_double.value, 164);
    d.btnClose->click();
    ASSERT_TRUE(Until([&] { return !d.isVisible(); }));
}

// Checks how a sensor choice and a button turn into one command: the number in "rfid 1" becomes
// the antenna attribute, while "radio" has none.
TEST_F(EngineeringSim, DiagnosticsTabButtons) {
    toolbox::AdvancedSetting w(_QVConfiguration{}, u"KWX", 0, false, false);
    w.show();
    auto* tab = w.Page(toolbox::EngTab::Diagnostics)->findChild<toolbox::DiagnosticsTab*>();
    ASSERT_NE(tab, nullptr);
    tab->cmbSensor->setCurrentText("rfid 1");
    // The answer to the confirmation must be in place before the click that raises it, so each
    // click is preceded by its own script.
    Script("message Modifying these settings*: press 1\n");
    tab->btnSensorMod->click();
    tab->cmbSensor->setCurrentText("radio");
    Script("message Modifying these settings*: press 1\n");
    tab->btnSensorOff->click();
    const auto c = Commands();
    // Exactly two: each click may send one command and nothing else.
    ASSERT_EQ(c.size(), 2u);
    EXPECT_EQ(c[0], "<rfid antenna=\"1\">modulate");
    EXPECT_EQ(c[1], "<radio>off");
    EXPECT_NE(p_->sim->state().last_device_control.find("<radio>off</radio>"), std::string::npos);
    w.close();
}

}  // namespace
}  // namespace toolboxtest
