// The maintenance wizard over the recording fake bridge: each procedure's commands in order for
// scripted clicks, the transfer-roller temperatures, the cooling wait, the status captions, the
// locked form, and Close while the polling thread sleeps or is inside a slow reply.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <memory>
#include <thread>

#include "engineering_fake.h"
#include "harness.h"
#include "toolbox/diagnostic.h"
#include "toolbox/messages.h"
#include "toolbox/widgets.h"

namespace toolboxtest {
namespace {

using toolbox::Diagnostic;
using toolbox::DiagnosticParams;

// Runs the event loop until the condition holds, and returns false once ms has passed. The
// condition is tested before the clock, so one that already holds succeeds even with a tiny limit.
bool Until(const std::function<bool()>& done, int ms = 5000) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms)
            return false;
        // Handling events here, not just sleeping, matters because what the polling thread posts
        // to the form is delivered only while this thread runs its event loop.
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    // One more round after success, so that changes queued at the moment the condition came true
    // reach the widgets before the caller reads them.
    QApplication::processEvents();
    return true;
}

// Holds the values Open copies into DiagnosticParams. The tables fill it by position, so the order
// of the fields counts, and the defaults let a row stop after the command and word.
struct Proc {
    const char16_t* command;
    const char16_t* word;
    const char16_t* display = nullptr;
    const char* data = nullptr;
    bool on = false;
    bool lock = false;
    bool cleaning = false;
};

// Holds one dialog at a time. Its parameters and the fake printer live in the fixture so that
// tests can read what the dialog wrote back after it has closed.
class Wizard : public ::testing::Test {
protected:
    void SetUp() override {
        // Shortens the dialog's waits: at 0.005 a wait of one second takes about 5 ms. A test that
        // measures real time sets the scale back to 1.0.
        toolbox::SetTimeScale(0.005);
        // Settle needs a polling thread that ends, and with status 1 it does. Tests that need the
        // thread to keep running put another code here.
        fake_.statusAfter = 1;
        InstallFake(&fake_);
    }
    void TearDown() override {
        // The order matters: the form goes first, then any thread it left behind is joined, and
        // only then is the bridge taken away. A thread still running could otherwise call into a
        // fake that is being destroyed.
        dlg_.reset();
        toolbox::JoinOrphanedWorkers();
        Script("");
        toolbox::SetBridge({});
    }

    // Shows a new dialog and waits for whatever it starts by itself. The returned pointer is owned
    // by dlg_ and is good only until the next Open or reset. Some procedures send commands already
    // here, before a click.
    Diagnostic* Open(const Proc& p, bool locked = false) {
        params_ = {};
        params_.wszPrinterName = u"Q";
        params_.wszCommand = p.command;
        params_.wszSubCommand = p.word;
        params_.wszDisplayName = p.display;
        params_.szData = p.data;
        params_.bOn = p.on;
        // These three are zero unless a test sets them before Open, which is why they are fixture
        // members and not part of Proc.
        params_.fRpm = rpm_;
        params_.fLowTorque = low_;
        params_.fHighTorque = high_;
        params_.bPrinterLock = p.lock;
        params_.bCleaning = p.cleaning;
        if (locked)
            dlg_ = std::make_unique<toolbox::Diagnostic_N>(&params_);
        else
            dlg_ = std::make_unique<Diagnostic>(&params_);
        // The dialog gets the address of params_, not a copy, so what it changes, such as bOn or
        // bCleaning, can be checked there afterwards.
        dlg_->show();
        Settle();
        return dlg_.get();
    }
    // Lets the polling thread end and its changes arrive.
    void Settle() {
        // The first round lets queued work run before the thread is looked at. A thread still
        // alive after five seconds fails the test but does not stop it.
        QApplication::processEvents();
        EXPECT_TRUE(Until([&] { return !dlg_->PollingAlive(); }));
        QApplication::processEvents();
    }
    // Qt ignores click() on a disabled button, so an OK that the form does not allow passes
    // without effect, and only the checks that follow would show it.
    void Ok() {
        dlg_->btnOK->click();
        Settle();
    }
    // The form may stay visible for a while after the click, because a running polling thread has
    // to finish first, so the hiding is waited for.
    void Close() {
        dlg_->btnClose->click();
        EXPECT_TRUE(Until([&] { return !dlg_->isVisible(); }));
    }
    std::string Text() const { return dlg_->lblCommand->text().toStdString(); }
    std::string Caption() const { return dlg_->barStatus->format().toStdString(); }

    // Members are destroyed in reverse order, so dlg_ goes before the parameters and the fake it
    // uses. Keep dlg_ below both.
    FakeEngineering fake_;
    DiagnosticParams params_{};
    std::unique_ptr<Diagnostic> dlg_;
    float rpm_ = 0, low_ = 0, high_ = 0;
};

using Calls = std::vector<std::string>;

// One row per procedure and word: the clicks ('O' OK, 'T' Top, 'C' Close) and the commands the
// printer gets, in order.
struct Case {
    Proc proc;
    const char* clicks;
    Calls calls;
    // Chooses Diagnostic_N, the form that asks for a key, and makes the loop type the key before
    // the first click.
    bool locked = false;
};

// Each row is checked against the full list of calls, so an extra, missing or swapped command
// fails it. Rows whose clicks are just "C" show procedures that send their command as the form
// opens.
TEST_F(Wizard, EachProcedureSendsItsCommandsInOrder) {
    // Three different values show which one each command takes. In the ribbon torque row, passes
    // 1, 2 and 3 must carry 2.5, 5 and 2.5: low, high, low, with 12.5 as the rpm each time.
    rpm_ = 12.5f;
    low_ = 2.5f;
    high_ = 5;
    fake_.media.top_laminate.panels_remaining = 0;
    // Both are below the 70 degrees at which the cooling wait ends, so the transfer roller row
    // goes through without being held up.
    fake_.sensors.top_transfer_temp = fake_.sensors.bot_transfer_temp = 60;
    fake_.sensors.laminator_top_temp = fake_.sensors.laminator_bottom_temp = 50;
    // The two spaces before the last number are an empty data argument. With data the same place
    // is filled, as in "others advance ribbon yellow 0".
    const std::string door0 = "others sensor door  0", door1 = "others sensor door  1";
    const Case cases[] = {
        {{u"calibrate", u"ribbon_damping", u"ribbon damping"},
         "OC",
         {door0, "calibrate ribbon_damping 0 12.5 2.5", door1}},
        {{u"calibrate", u"tricolor", u"tri color"},
         "OC",
         {door0, "calibrate tricolor 0 12.5 2.5", door1}},
        {{u"calibrate", u"ribbon_torque", u"ribbon torque"},
         "OOC",
         {door0, "motor ribbon_takeup 33.3 3 1 2 0", "calibrate ribbon_torque 1 12.5 2.5",
          "calibrate ribbon_torque 2 12.5 5", "calibrate ribbon_torque 3 12.5 2.5", door1}},
        {{u"calibrate", u"mag_position", u"mag position"},
         "OC",
         {"calibrate mag_position 0 12.5 2.5"}},
        {{u"calibrate", u"auto_set_defaults", u"auto set defaults"},
         "C",
         {"calibrate auto_set_defaults 0 12.5 2.5"}},
        {{u"transport", u"hopper_to_center", u"hopper to center"},
         "OC",
         {"others transport hopper_to_center  0"}},
        {{u"transport", u"cam_to_x", u"cam to x"}, "C", {"others transport cam_to_x  0"}},
        {{u"advance", u"ribbon", nullptr, "yellow"}, "C", {"others advance ribbon yellow 0"}},
        {{u"initialize", u"card_transport", u"card transport"},
         "C",
         {"others initialize card_transport  0"}},
        {{u"engage", u"contact", u"smartcard contact probe"}, "C", {"others engage contact  0"}},
        {{u"disengage", u"printhead", u"print head"}, "C", {"others disengage printhead  0"}},
        {{u"clutch", u"film_takeup", nullptr, nullptr, true},
         "OC",
         {"others clutch film_takeup  1", "others clutch film_takeup  0"}},
        {{u"clean", u"x_path"},
         "OOOOO",
         {"others sensor card_feed  0", "others clean x_path  0", "others clean x_path  0",
          "others sensor card_feed  1"}},
        {{u"clean", u"x_path", nullptr, nullptr, false, true},
         "OOOOO",
         {"others sensor printer_lock  0", "others sensor card_feed  0", "others clean x_path  0",
          "others clean x_path  0", "others sensor card_feed  1", "others sensor printer_lock  1",
          "others initialize mechanism  0"}},
        {{u"clean", u"x_path"}, "OC", {"others sensor card_feed  0", "others sensor card_feed  1"}},
        {{u"clean", u"y_path"}, "OOO", {"others clean y_path  0", "others clean y_path  0"}},
        {{u"clean", u"transfer_roller"},
         "OOOO",
         {door0, "setconfig 32768", "others fan transfer_roller  1",
          "others fan transfer_roller  0", "others clean transfer_roller  0",
          "others clean transfer_roller  0"}},
        {{u"clean", u"laminator", nullptr, nullptr, false, false, true},
         "OOC",
         {"others clean laminator_prep  0", "others sensor card_feed  0",
          "others clean laminator  0", "others sensor card_feed  1",
          "others clean laminator_end  0"}},
        {{u"clean", u"laminator_oven", nullptr, nullptr, false, false, true},
         "OO",
         {"others clean laminator_prep  0", "others clean laminator_end  0"}},
        {{u"clean", u"laminator_heater_roller", nullptr, nullptr, false, false, true},
         "OTOC",
         {"others clean laminator_prep  0", "others clean lam_top_feed  0",
          "others clean lam_bot_feed  0", "others clean laminator_end  0"}},
        {{u"laminator", u"read"}, "C", {"others laminator read  0"}},
        {{u"laminator", u"default"}, "C", {"others laminator default  0"}},
        {{u"clean", u"x_path", nullptr, nullptr, false, true},
         "OOOOOC",
         {"others sensor printer_lock  0", "others sensor card_feed  0", "others sensor door  0",
          "unlock right", "others clean x_path  0", "others clean x_path  0",
          "others sensor card_feed  1", "others sensor card_feed  1", "others sensor door  1",
          "others sensor printer_lock  1", "others initialize mechanism  1"},
         true},
    };
    for (const Case& k : cases) {
        // Names the command, word and clicks of the failing row. The clicks are needed because
        // clean x_path occurs several times.
        SCOPED_TRACE(std::string(toolbox::Q(k.proc.command).toStdString()) + " " +
                     toolbox::Q(k.proc.word).toStdString() + " " + k.clicks);
        // Must come before Open, since opening can already send commands that belong to this row.
        fake_.Clear();
        Diagnostic* d = Open(k.proc, k.locked);
        // The key goes in before the first 'O', which submits it. The expected list then holds
        // "unlock right", so the typed text must reach the printer unchanged.
        if (k.locked)
            d->txtLockKey->setText("right");
        for (const char* c = k.clicks; *c; ++c) {
            if (*c == 'O')
                Ok();
            else if (*c == 'T') {
                // Just the heater roller row uses this. The click goes straight to the button, so
                // the thread it may start has to be waited for here, as Ok does for its own.
                d->btnTop->click();
                Settle();
            } else
                Close();
        }
        // The form's text is printed on failure, since it usually tells which step the procedure
        // stopped at.
        EXPECT_EQ(fake_.Calls(), k.calls) << Text();
        // Rows without a 'C' leave the form open, and even then no polling may go on. The pointer
        // is still good after Close, which hides the form without freeing it.
        EXPECT_FALSE(d->PollingAlive());
    }
}

// The texts are compared whole, with line breaks and indents, so a change to the wording in the
// dialog has to be made here too.
TEST_F(Wizard, CompletionTextsShowThePrinterValues) {
    fake_.config.bemf_potentiometer = 117;
    fake_.config.takeup_motor.M0.value = 1.25f;
    // The float nearest to 0.1 is about 0.1000000015, but the text must show 0.1, so this also
    // checks how the number is rounded.
    fake_.config.takeup_motor.K0.value = 0.1f;
    // A negative offset shows that the sign survives into the text.
    fake_.config.mech_adjustments.card_mag_x_offset.value = -12;
    fake_.sensors.tricolor_red = 1;
    fake_.sensors.tricolor_green = 2;
    fake_.sensors.tricolor_blue = 3;
    Open({u"calibrate", u"ribbon_damping"});
    Ok();
    EXPECT_EQ(Text(),
              "Ribbon damping calibration has been completed successfully.\n    BEMF Potentiometer "
              "is 117");
    Close();
    Open({u"calibrate", u"tricolor"});
    Ok();
    EXPECT_EQ(Text(),
              "Tri color calibration has been completed successfully.\n    Red 1    Green 2\n    "
              "Blue 3.");
    Close();
    Open({u"calibrate", u"mag_position"});
    Ok();
    EXPECT_EQ(Text(),
              "Magnetic position calibration has been completed successfully.\n    card offset is "
              "-12.");
    Close();
    // Ribbon torque needs two clicks, since it runs the take-up motor in a step of its own before
    // it calibrates.
    Open({u"calibrate", u"ribbon_torque", u"ribbon torque"});
    Ok();
    Ok();
    EXPECT_EQ(Text(),
              "Ribbon torque calibration has been completed successfully.\n\nTakeup motor slope M0 "
              "1.25\nTakeup motor offset K0 0.1\n\nRemove the fixture. Insert the ribbon back and "
              "close the door.\r\n");
    EXPECT_EQ(dlg_->btnClose->text().toStdString(), "Close");
    Close();
    // This transport asks for cards before it sends anything, whereas the ribbon advance below has
    // already finished when Open returns.
    Open({u"transport", u"hopper_to_contact", u"hopper to contact"});
    EXPECT_EQ(Text(), "Place cards in the card feeder and then click OK.");
    Ok();
    EXPECT_EQ(Text(), "Transfer from hopper to contact has been completed successfully.");
    Close();
    Open({u"advance", u"ribbon", nullptr, "cyan"});
    EXPECT_EQ(Text(), "Ribbon advance to cyan has been completed successfully.");
    Close();
}

// Refuses one group of commands per row and checks that the form ends in the failed step with the
// text of the step that was refused, not a general one.
TEST_F(Wizard, RefusedCommandsShowTheStepsFailureText) {
    struct F {
        Proc proc;
        // The beginning of the refused commands. "others clean" covers "others clean x_path  0"
        // but lets "others sensor card_feed  0" through, so the failure comes in the cleaning step
        // itself.
        const char* refuse;
        const char* clicks;
        const char* text;
    };
    const F cases[] = {
        {{u"clean", u"x_path"}, "others clean", "OO", "Side card path cleaning failed."},
        {{u"clean", u"y_path"}, "others clean", "O", "Front card path cleaning failed."},
        {{u"transport", u"cam_to_y", u"cam to y"},
         "others transport",
         "",
         "Transfer from cam_to_y failed."},
        {{u"transport", u"atm_to_center", u"atm to center"},
         "others transport",
         "O",
         "Transfer from atm to center failed."},
        {{u"initialize", u"film", u"retransfer film"},
         "others initialize",
         "",
         "Failed to initialize retransfer film."},
        {{u"advance", u"ribbon", nullptr, "black"}, "others advance", "", "Ribbon advance failed."},
        {{u"calibrate", u"mag_position"},
         "calibrate",
         "O",
         "Magnetic position calibration failed."},
        {{u"calibrate", u"auto_set_defaults", u"auto set defaults"},
         "calibrate",
         "",
         "auto set defaults calibration failed."},
        {{u"calibrate", u"tricolor"},
         "others sensor door",
         "",
         "Printer is not ready. Please set printer status “Ready” and try again."},
        {{u"clean", u"transfer_roller"},
         "others sensor door",
         "",
         "Printer is not ready. Please set printer status “Ready” and try again."},
        {{u"clutch", u"film_takeup", nullptr, nullptr, true},
         "others clutch",
         "",
         "Failed to turn on film takeup clutch..."},
    };
    for (const F& k : cases) {
        SCOPED_TRACE(k.text);
        fake_.refuse = {k.refuse};
        Open(k.proc);
        // Just the number of characters counts here: each one is an OK. An empty string means the
        // command is refused while the form opens.
        for (const char* c = k.clicks; *c; ++c)
            Ok();
        EXPECT_EQ(Text(), k.text);
        // Step -1 is where a failed procedure stops, whichever step it had reached.
        EXPECT_EQ(dlg_->Step(), -1);
        // A failure may leave Close disabled, and a click on it would then do nothing. Enabling it
        // by hand lets every row get rid of its form.
        dlg_->btnClose->setEnabled(true);
        Close();
    }
}

// Cleaning lowers the printer's transfer temperatures to 70 for a time. Whatever step the user
// leaves at, the printer must end up with the settings it had before.
TEST_F(Wizard, TransferRollerTemperaturesAreSavedAndPutBack) {
    auto& t = fake_.config.transfer_settings;
    // Four different temperatures, so that putting one back in another's place is noticed. The
    // type is 1 because the cleaning sets 2.
    t.transfer_temps.top_single.value = 150;
    t.transfer_temps.bot_single.value = 151;
    t.transfer_temps.top_double.value = 152;
    t.transfer_temps.bot_double.value = 153;
    t.transfer_type = 1;
    const _QVConfiguration original = fake_.config;
    // Compares just the five settings that the cleaning changes, against the copy taken before the
    // first round.
    auto same = [&](const _QVConfiguration& c) {
        const auto& a = c.transfer_settings;
        const auto& b = original.transfer_settings;
        return a.transfer_type == b.transfer_type &&
               a.transfer_temps.top_single.value == b.transfer_temps.top_single.value &&
               a.transfer_temps.bot_single.value == b.transfer_temps.bot_single.value &&
               a.transfer_temps.top_double.value == b.transfer_temps.top_double.value &&
               a.transfer_temps.bot_double.value == b.transfer_temps.bot_double.value;
    };
    // Cancel at every step, and the whole cleaning.
    for (int steps = 0; steps <= 4; ++steps) {
        SCOPED_TRACE(steps);
        // Starts every round from the untouched settings, so a round that fails to restore them
        // does not spoil the next.
        fake_.config = original;
        // At 100 degrees the rollers are too hot for the wait to end, which keeps the form in the
        // cooling step while the lowered settings are checked.
        fake_.sensors.top_transfer_temp = fake_.sensors.bot_transfer_temp = 100;
        Open({u"clean", u"transfer_roller"});
        if (steps >= 1) {
            // Not Ok(), because Settle would wait for a thread that cannot end until the
            // temperature below is lowered.
            dlg_->btnOK->click();
            QApplication::processEvents();
            {
                // The polling thread uses the fake at the same moment, so its data is read and
                // changed under its mutex.
                std::lock_guard lock(fake_.m);
                const auto& c = fake_.config.transfer_settings;
                EXPECT_EQ(c.transfer_temps.top_single.value, 70);
                EXPECT_EQ(c.transfer_temps.bot_single.value, 70);
                EXPECT_EQ(c.transfer_temps.top_double.value, 70);
                EXPECT_EQ(c.transfer_temps.bot_double.value, 70);
                EXPECT_EQ(c.transfer_type, 2);
                // Reaching 70 lets the wait end. The lock is released at the end of this block,
                // before Settle starts waiting for the thread.
                fake_.sensors.top_transfer_temp = fake_.sensors.bot_transfer_temp = 70;
            }
            Settle();
            EXPECT_EQ(dlg_->Step(), 3);
        }
        // The first click was made above, so steps 2 gives one more and steps 3 gives two. Steps 4
        // also gives two, but then checks that the settings are back before Close is pressed.
        for (int i = 2; i <= steps && i < 4; ++i)
            Ok();
        if (steps == 4) {
            EXPECT_EQ(dlg_->Step(), 6);
            EXPECT_TRUE(same(fake_.config));
        }
        {
            Close();
            std::lock_guard lock(fake_.m);
            // Checked after Close in every round, including steps 0, where nothing had been
            // changed yet.
            EXPECT_TRUE(same(fake_.config));
        }
        // The form was opened with this flag off, so the 1 was written by the dialog through the
        // pointer.
        EXPECT_EQ(params_.bCleaning, 1);
    }
}

// The wait ends when both rollers are at 70 or below and the status is an accepted one. 71 on
// either side keeps it going, and so does status 6 with both at 70.
TEST_F(Wizard, CoolingWaitsForBothRollersAndAReadyStatus) {
    struct C {
        int top, bottom, status;
        bool ends;
    };
    // The printer reports 15 while the rollers cool.
    const C cases[] = {{71, 69, 15, false}, {69, 71, 15, false}, {70, 70, 1, true},
                       {70, 70, 6, false},  {40, 40, 14, true},  {40, 40, 4016, true},
                       {40, 40, 3, true}};
    for (const C& k : cases) {
        SCOPED_TRACE(std::to_string(k.top) + "/" + std::to_string(k.bottom) + " " +
                     std::to_string(k.status));
        fake_.sensors.top_transfer_temp = k.top;
        fake_.sensors.bot_transfer_temp = k.bottom;
        // The same code is given for the first answer and for the later ones, so the result does
        // not depend on how many times the thread asks.
        fake_.statuses = {k.status};
        fake_.statusAfter = k.status;
        Open({u"clean", u"transfer_roller"});
        dlg_->btnOK->click();
        if (k.ends) {
            Settle();
            EXPECT_EQ(dlg_->Step(), 3);
            EXPECT_EQ(dlg_->btnOK->text().toStdString(), "Clean");
        } else {
            // Several passes, still cooling.
            Until([&] { return fake_.statusCalls > 3; });
            // More than three status calls mean that the thread has looked at the temperatures and
            // chosen to go on, not that it has yet to look.
            EXPECT_EQ(dlg_->Step(), 2);
            EXPECT_TRUE(dlg_->PollingAlive());
            QApplication::processEvents();
            // The number is padded to three places, so 71 appears with one more space before it
            // than 100 would.
            EXPECT_NE(Text().find("Top transfer temperature      : " +
                                  std::string(k.top < 100 ? " " : "") + std::to_string(k.top)),
                      std::string::npos)
                << Text();
        }
        Close();
        // Back to zero, so that the count of more than three is reached by the next row's own
        // calls.
        fake_.statusCalls = 0;
    }
    // Progress runs from 165 down to 70 degrees: at 118 it is (165 - 118) / (165 - 70) = 47 / 95,
    // shown as 49. Temperatures outside that range stay at 0 or 100.
    for (auto [t, p] : std::vector<std::pair<int, int>>{
             {166, 0}, {165, 0}, {118, 49}, {70, 100}, {69, 100}, {0, 100}})
        EXPECT_EQ(toolbox::CoolingProgress(t), p) << t;
}

TEST_F(Wizard, StatusCaptions) {
    struct S {
        Proc proc;
        int code;
        // A null caption stands for the library's own text for 4016. The same code reads "Ready"
        // in the first row, which is opened as a cleaning.
        const char* caption;
    };
    const S cases[] = {
        {{u"clean", u"y_path", nullptr, nullptr, false, false, true}, 4016, "Ready"},
        {{u"transport", u"hopper_to_center"}, 4016, nullptr},
        {{u"transport", u"hopper_to_center"}, 20, "Busy"},
        {{u"transport", u"hopper_to_center"}, 14, "Diagnostic progress"},
        {{u"transport", u"hopper_to_center"}, 19, "Unknown Error"},
        {{u"transport", u"hopper_to_center"}, -1, "Offline"},
        {{u"transport", u"hopper_to_center"}, 7, "Canceling"},
    };
    for (const S& k : cases) {
        SCOPED_TRACE(k.code);
        fake_.statuses = {k.code};
        fake_.statusAfter = k.code;
        Open(k.proc);
        dlg_->btnOK->click();
        // Only in this row does the thread end by itself. The others go on polling, so Settle
        // would fail, and a few status calls are waited for instead.
        if (k.caption && std::string(k.caption) == "Ready") {
            Settle();
        } else {
            Until([&] { return fake_.statusCalls > 2; });
            QApplication::processEvents();
        }
        const std::string expected =
            k.caption ? k.caption : toolbox::Q(toolbox::GetErrorString(4016)).toStdString();
        EXPECT_EQ(Caption(), expected);
        Close();
        fake_.statusCalls = 0;
    }
}

// Without a top laminate, OK must leave the form at step 1 with the button enabled and nothing
// sent, so the user can load the spool and try again.
TEST_F(Wizard, MediaCalibrationNeedsTheTopLaminate) {
    fake_.media.top_laminate.panels_remaining = 0;
    fake_.media.bottom_laminate.panels_remaining = 0;
    Open({u"laminator", u"scal", nullptr, nullptr, true});
    EXPECT_EQ(dlg_->Step(), 1);
    Ok();
    EXPECT_EQ(dlg_->Step(), 1);
    EXPECT_TRUE(dlg_->btnOK->isEnabled());
    EXPECT_EQ(fake_.Calls(), Calls{});
    // The laminator door open: nothing happens.
    fake_.sensors.door_open = true;
    Ok();
    EXPECT_EQ(dlg_->Step(), 1);
    fake_.sensors.door_open = false;
    // A top laminate: the two-sided printer with no bottom one calibrates the top spool.
    fake_.media.top_laminate.panels_remaining = 100;
    Ok();
    // The 1 after scal asks for the top spool alone. With a bottom laminate loaded as well, the
    // second half expects the command without it.
    EXPECT_EQ(fake_.Calls(), Calls{"others laminator scal 1  0"});
    EXPECT_EQ(Text(),
              "Laminator media calibration has been completed successfully. Remove and rewind the "
              "laminate media in the spool(s).");
    fake_.media.bottom_laminate.panels_remaining = 100;
    Close();
    // Cleared after Close, so that the list compared below holds just what the second form sends.
    fake_.Clear();
    Open({u"laminator", u"scal", nullptr, nullptr, true});
    Ok();
    EXPECT_EQ(fake_.Calls(), Calls{"others laminator scal  0"});
    Close();
}

// The button names what the next click will do: the form opens with the clutch on, so it reads
// "Off". Close is enabled only while the clutch is off.
TEST_F(Wizard, ClutchCannotBeLeftWhileOn) {
    Open({u"clutch", u"film_takeup", nullptr, nullptr, true});
    EXPECT_FALSE(dlg_->btnClose->isEnabled());
    EXPECT_EQ(dlg_->btnOK->text().toStdString(), "Off");
    Ok();
    EXPECT_TRUE(dlg_->btnClose->isEnabled());
    EXPECT_EQ(dlg_->btnOK->text().toStdString(), "On");
    EXPECT_EQ(params_.bOn, 0);
    Ok();
    EXPECT_FALSE(dlg_->btnClose->isEnabled());
    EXPECT_EQ(params_.bOn, 1);
    // Switches the clutch off again. Otherwise Close would be disabled, the click ignored, and the
    // wait for the form to hide would run out.
    Ok();
    Close();
}

TEST_F(Wizard, LockedFormWithAWrongKeyStaysAtTheUnlock) {
    // Answers the message box that the wrong key brings up. Nobody is there to press its button,
    // so without this the click on OK would not come back.
    Script("message Failed to unlock the printer.: press 1\n");
    Open({u"clean", u"transfer_roller", nullptr, nullptr, false, true}, true);
    EXPECT_EQ(dlg_->Step(), 0);
    dlg_->txtLockKey->setText("wrong");
    Ok();
    EXPECT_EQ(dlg_->Step(), 0);
    // The key box has to stay usable after a refusal, since the second try below is made in the
    // same form.
    EXPECT_TRUE(dlg_->grpUnlock->isEnabled());
    dlg_->txtLockKey->setText("right");
    Ok();
    EXPECT_EQ(dlg_->Step(), 1);
    EXPECT_FALSE(dlg_->grpUnlock->isEnabled());
    EXPECT_EQ(Text(), "Open cover, remove film and close cover.  Then, click Next.");
    fake_.Clear();
    Close();
    // Leaving early must still undo the locks, in this order, with the mechanism last. The locked
    // form sends 1 there, where the plain form's row in the table above sends 0.
    EXPECT_EQ(fake_.Calls(), (Calls{"others sensor door  1", "others sensor printer_lock  1",
                                    "others initialize mechanism  1"}));
}

TEST_F(Wizard, CloseDuringTheSleepEndsWithinAPass) {
    // Real time is needed here, since at the usual scale the waits would be too short for the time
    // limit to mean anything.
    toolbox::SetTimeScale(1.0);
    fake_.statusAfter = 4;  // printing: the thread goes on
    Open({u"transport", u"hopper_to_center"});
    dlg_->btnOK->click();
    // If no thread were running, Close would be quick in any case and the timing would prove
    // nothing.
    ASSERT_TRUE(dlg_->PollingAlive());
    QElapsedTimer t;
    t.start();
    dlg_->btnClose->click();  // waits its second, then the thread closes the dialog
    EXPECT_TRUE(Until([&] { return !dlg_->isVisible(); }, 3000));
    // Room for the one-second wait and one more pass of the thread. The limit of 3000 above is
    // larger, so a late close is reported here with its time.
    EXPECT_LT(t.elapsed(), 2500);
    EXPECT_FALSE(dlg_->PollingAlive());
}

// Repeats opening and leaving so that the end of the form falls at many different points of a
// status reply.
TEST_F(Wizard, OpenAndCloseRoundsWithASlowReply) {
    std::atomic<int> inside{0};
    // This runs on the polling thread and refers to a local variable, which is why the counter is
    // atomic and why the threads must be joined before the test returns.
    fake_.inStatus = [&] {
        ++inside;
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
    };
    fake_.statusAfter = 4;
    for (int i = 0; i < 200; ++i) {
        Open({u"transport", u"hopper_to_center"});
        dlg_->btnOK->click();
        // Together with the test on i % 3 below, this gives all four pairs within rounds 0 to 3:
        // with or without waiting for a reply, and destroyed or closed.
        if (i % 2)
            Until([&] { return inside > 0; }, 1000);
        if (i % 3 == 0) {
            dlg_.reset();  // the form goes while its thread may be inside a reply
        } else {
            dlg_->btnClose->click();
            Until([&] { return !dlg_->isVisible(); });
        }
    }
    // The last round, 199, leaves by Close, which hides the form but keeps it. It has to be
    // destroyed before the join, so that its thread is counted too.
    dlg_.reset();
    toolbox::JoinOrphanedWorkers();
    EXPECT_EQ(toolbox::OrphanedWorkerCount(), 0);
}

}  // namespace
}  // namespace toolboxtest
