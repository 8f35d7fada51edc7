// The cleaning panels over the recording fake bridge.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QTimer>

#include "engineering_fake.h"
#include "harness.h"
#include "toolbox/cleaning.h"
#include "toolbox/diagnostic.h"
#include "toolbox/form1.h"
#include "toolbox/widgets.h"
#include "ui/uihost.h"

namespace toolboxtest {
namespace {

using toolbox::CleaningPanels;
using Calls = std::vector<std::string>;

// Each test drives a real Form1 over the recording fake and checks the box texts, the message
// boxes shown and the calls sent.
class Cleaning : public ::testing::Test {
protected:
    void SetUp() override {
        // A failed assertion here skips the test body, but TearDown still runs, so it has to cope
        // with a form that was never made.
        ASSERT_TRUE(rig_.ok()) << rig_.error();
        toolbox::SetTimeScale(0.005);
        InstallFake(&fake_);
        form_ = std::make_unique<toolbox::Form1>(u"Q");
        panels_ = form_->findChild<CleaningPanels*>();
        ASSERT_NE(panels_, nullptr);
        auto& t = form_->config.cleaning_thresholds;
        // The first two numbers come back as minimum and maximum in the tooltip, the third as the
        // text of the box.
        t.x_direction_card_path = {1000, 9999, 5000};
        t.y_direction_card_path = {1000, 9999, 4000};
        t.transfer_rollers = {1000, 30000, 20000};
        t.lam_x_direction_card_path = {1000, 30000, 6000};
        t.lam_heated_rollers = {1000, 30000, 7000};
        // Message boxes are collected from the trace lines; 13 is the length of the prefix
        // "message box: ". The sink captures the fixture, so TearDown has to clear it.
        corvix::ui::SetTraceSink([this](const std::string& line) {
            if (line.rfind("message box: ", 0) == 0)
                boxes_.push_back(line.substr(13));
        });
    }
    void TearDown() override {
        // The order matters: the form goes first, then leftover workers are joined, and only then
        // is the bridge taken away, so that none of them meets a missing bridge.
        form_.reset();
        toolbox::JoinOrphanedWorkers();
        Script("");
        corvix::ui::SetTraceSink(nullptr);
        toolbox::SetBridge({});
    }
    Rig rig_;
    FakeEngineering fake_;
    std::unique_ptr<toolbox::Form1> form_;
    CleaningPanels* panels_ = nullptr;
    std::vector<std::string> boxes_;
};

TEST_F(Cleaning, CardsSinceTheLastCleaning) {
    fake_.cardCounts[0] = 1200;  // total
    fake_.cardCounts[1] = 300;   // laminated
    fake_.cardCounts[2] = 400;   // processed
    panels_->Fill_CleanPrinter();
    panels_->Fill_CleanLaminator();
    // No cleaning logged: the whole counter.
    EXPECT_EQ(panels_->txtSideCardLastCleaning->text().toStdString(), "1200");
    EXPECT_EQ(panels_->txtOvenLastCleaning->text().toStdString(), "300");
    EXPECT_EQ(panels_->txtLaminatorLastCleaning->text().toStdString(), "400");
    // The disabled box shows 5000 although lam_heated_rollers was set to 7000.
    EXPECT_EQ(panels_->txtLamHeatedRollers->text().toStdString(), "5000");
    EXPECT_FALSE(panels_->txtLamHeatedRollers->isEnabled());
    EXPECT_EQ(panels_->txtCleaningIntervalY->text().toStdString(), "4000");
    EXPECT_EQ(panels_->txtCleaningIntervalX->toolTip().toStdString(), "Minimum 1000 Maximum 9999");
    EXPECT_EQ(panels_->txtLamCleaningIntervel->text().toStdString(), "6000");
    // Entries 1 to 6 are counter values at the last cleaning. Total 1200 less 1000, 1100 and 1150
    // gives 200, 100 and 50; processed 400 less 350 and 390 gives 50 and 10; laminated 300 less
    // 250 gives 50.
    const int logs[7] = {0, 1000, 1100, 1150, 350, 250, 390};
    std::copy(std::begin(logs), std::end(logs), fake_.cleaningLog);
    panels_->Fill_CleanPrinter();
    panels_->Fill_CleanLaminator();
    EXPECT_EQ(panels_->txtSideCardLastCleaning->text().toStdString(), "200");
    EXPECT_EQ(panels_->txtFrontCardLastCleaning->text().toStdString(), "100");
    EXPECT_EQ(panels_->txtHRLastCleaning->text().toStdString(), "50");
    EXPECT_EQ(panels_->txtLaminatorLastCleaning->text().toStdString(), "50");
    EXPECT_EQ(panels_->txtOvenLastCleaning->text().toStdString(), "50");
    EXPECT_EQ(panels_->txtHeaterRollerLastCleaning->text().toStdString(), "10");
    // A counter that cannot be read.
    fake_.cardCountOk = false;
    // With the counter unreadable, a logged cleaning at 1000 shows as unknown, while a log entry
    // of 0 shows 0.
    fake_.cleaningLog[2] = 0;
    panels_->Fill_CleanPrinter();
    EXPECT_EQ(panels_->txtSideCardLastCleaning->text().toStdString(), "unknown");
    EXPECT_EQ(panels_->txtFrontCardLastCleaning->text().toStdString(), "0");
}

TEST_F(Cleaning, SaveStopsAtTheFirstInvalidBox) {
    panels_->Fill_CleanPrinter();
    struct C {
        const char *x, *y, *heater;
        const char* message;
    };
    // Three rows break one box each, from the first to the last: 999 is below 1000, abc is no
    // number and 30001 is above 30000. The fourth row is valid throughout.
    const C cases[] = {
        {"999", "5000", "20000", "Invalid side card path interval."},
        {"5000", "abc", "20000", "Invalid front card path interval."},
        {"5000", "5000", "30001", "Invalid heater rollers cleaning interval."},
        {"6000", "7000", "25000",
         "Front card path,side card path and heater rollers interval saved successfully."},
    };
    for (const C& c : cases) {
        boxes_.clear();
        fake_.Clear();
        panels_->txtCleaningIntervalX->setText(c.x);
        panels_->txtCleaningIntervalY->setText(c.y);
        panels_->txtHeaterCleaningIntervel->setText(c.heater);
        // The answer is scripted before the click, because the message box opens during it.
        Script("message *: press 1\n");
        panels_->btnCleanPrinterSave->click();
        EXPECT_EQ(boxes_, std::vector<std::string>{c.message});
        const bool saved = std::string(c.message).find("saved") != std::string::npos;
        // A refused row must send nothing, a valid one exactly one configuration write.
        EXPECT_EQ(fake_.Calls(), saved ? Calls{"setconfig 131072"} : Calls{}) << c.message;
    }
    EXPECT_EQ(fake_.config.cleaning_thresholds.transfer_rollers.value, 25000);
    // A value stored before an invalid box stays in the record.
    panels_->txtCleaningIntervalX->setText("8000");
    // 1 is under the minimum of 1000, so the save stops here, after 8000 was taken from the first
    // box.
    panels_->txtCleaningIntervalY->setText("1");
    Script("message *: press 1\n");
    panels_->btnCleanPrinterSave->click();
    EXPECT_EQ(form_->config.cleaning_thresholds.x_direction_card_path.value, 8000);
    // The laminator panel; a refused write.
    boxes_.clear();
    fake_.setConfigOk = false;
    panels_->Fill_CleanLaminator();
    Script("message *: press 1\n");
    panels_->btnSavelaminator->click();
    EXPECT_EQ(boxes_,
              std::vector<std::string>{
                  "Failed to save laminator card path, rollers and oven cleaning intervals."});
}

TEST_F(Cleaning, RestoreDefaultsSendsNothing) {
    panels_->Fill_CleanPrinter();
    panels_->Fill_CleanLaminator();
    // Calls made while filling are dropped, so the empty list below speaks for the two restore
    // buttons alone.
    fake_.Clear();
    panels_->btnCleanRestoreDefault->click();
    panels_->btnLamRestoreDefaults->click();
    EXPECT_EQ(panels_->txtCleaningIntervalX->text().toStdString(), "5000");
    EXPECT_EQ(panels_->txtHeaterCleaningIntervel->text().toStdString(), "20000");
    EXPECT_EQ(panels_->txtOvenInterval->text().toStdString(), "20000");
    EXPECT_EQ(fake_.Calls(), Calls{});
    EXPECT_EQ(form_->config.cleaning_thresholds.x_direction_card_path.value, 5000);
    EXPECT_EQ(form_->config.cleaning_thresholds.y_direction_card_path.value, 4000);
}

TEST_F(Cleaning, IntervalBoxesTakeDigitsOnly) {
    QLineEdit* box = panels_->txtCleaningIntervalX;
    box->setText("12");
    box->setCursorPosition(2);
    // The 3 makes 123 and Backspace takes it back to 12, while the letter and the full stop are
    // refused. Had the 3 been refused too, Backspace would have left 1.
    for (auto [key, text] : std::vector<std::pair<int, QString>>{
             {Qt::Key_A, "a"}, {Qt::Key_3, "3"}, {Qt::Key_Period, "."}, {Qt::Key_Backspace, ""}}) {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
        QApplication::sendEvent(box, &press);
    }
    EXPECT_EQ(box->text().toStdString(), "12");
    // Four digits hold the maximum 9999, five hold 30000.
    EXPECT_EQ(box->maxLength(), 4);
    EXPECT_EQ(panels_->txtHeaterCleaningIntervel->maxLength(), 5);
}

TEST_F(Cleaning, CleanButtonsChooseTheWizardByTheLockFlag) {
    struct C {
        const char* oem;
        QPushButton* CleaningPanels::*button;
        std::string word;
        bool locked;
        // Compared only for x_path and transfer_roller; the other rows test locked alone.
        int lockFlag;
    };
    // XI, in capitals or not, opens the locked form for the side card path and the heater rollers.
    // The front card and laminator buttons open the unlocked one even then.
    const C cases[] = {
        {"US", &CleaningPanels::btnSideCardPath, "x_path", false, 0},
        {"XI", &CleaningPanels::btnSideCardPath, "x_path", true, 1},
        {"xi", &CleaningPanels::btnHeaterRollers, "transfer_roller", true, 1},
        {"US", &CleaningPanels::btnHeaterRollers, "transfer_roller", false, 0},
        {"Xi", &CleaningPanels::btnFrontCardPath, "y_path", false, 1},
        {"US", &CleaningPanels::btnFrontCardPath, "y_path", false, 0},
        {"XI", &CleaningPanels::btnCleanLamCardTransportRollers, "laminator", false, 0},
        {"XI", &CleaningPanels::btnCleanLamHeaterRollers, "laminator_heater_roller", false, 0},
        {"XI", &CleaningPanels::btnOvenClean, "laminator_oven", false, 0},
    };
    for (const C& c : cases) {
        SCOPED_TRACE(c.word + " " + c.oem);
        std::snprintf(form_->identity.oem_country, sizeof form_->identity.oem_country, "%s", c.oem);
        bool seen = false, locked = false;
        std::string objectName;
        QTimer poll;
        // The click returns only after the wizard has closed, so a timer samples its state while
        // it is open.
        QObject::connect(&poll, &QTimer::timeout, [&] {
            for (QWidget* top : QApplication::topLevelWidgets()) {
                if (auto* d = qobject_cast<toolbox::Diagnostic*>(top); d && d->isVisible()) {
                    seen = true;
                    locked = d->IsLocked();
                    objectName = d->objectName().toStdString();
                }
            }
        });
        poll.start(1);
        fake_.Clear();
        // The form name in the script depends on the lock, and the wait gives the 1 ms timer time
        // to look before the form is closed.
        Script(std::string("form ") + (c.locked ? "Diagnostic_N" : "Diagnostic") +
               ": wait 60; press btnClose\n");
        (panels_->*c.button)->click();
        poll.stop();
        EXPECT_TRUE(seen);
        EXPECT_EQ(locked, c.locked);
        const Calls calls = fake_.Calls();
        // The lock flag shows in the printer-lock sensor the load switches off.
        const bool lockSensor =
            std::find(calls.begin(), calls.end(), "others sensor printer_lock  0") != calls.end();
        if (c.word == "x_path" || c.word == "transfer_roller") {
            EXPECT_EQ(lockSensor, c.lockFlag == 1);
        }
    }
}

}  // namespace
}  // namespace toolboxtest
