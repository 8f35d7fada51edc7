// The engineering forms as drawn, against their reference pictures.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>

#include "engineering_fake.h"
#include "harness.h"
#include "toolbox/cleaning.h"
#include "toolbox/diagnostic.h"
#include "toolbox/engineering.h"
#include "toolbox/form1.h"
#include "toolbox/menu.h"
#include "toolbox/motorstatus.h"
#include "toolbox/widgets.h"

namespace toolboxtest {
namespace {

// Runs the event loop until the condition holds or five seconds have passed. A timeout is not
// reported, so an unready form shows up as a failed picture comparison.
void Settle(const std::function<bool()>& done) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < 5000)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    // One more pass delivers what the last step queued, such as repaints.
    QApplication::processEvents();
}

// Draws the forms over the fake bridge, so what they show comes from fixed values and not from a
// printer.
class Pictures : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(rig_.ok()) << rig_.error();
        toolbox::SetTimeScale(0.005);
        fake_.config.ribbon.ribbon_kind = 3;
        InstallFake(&fake_);
    }
    void TearDown() override {
        // Workers left behind by a closed form may still call the bridge, so they are joined
        // before it is cleared and before fake_ is destroyed.
        toolbox::JoinOrphanedWorkers();
        toolbox::SetBridge({});
    }
    Rig rig_;
    FakeEngineering fake_;
};

// Each block builds its form, brings it to a steady state and compares it. The scopes destroy one
// form before the next is made.
TEST_F(Pictures, EngineeringForms) {
    {
        toolbox::AdvancedSetting w(_QVConfiguration{}, u"Q", 2, true, false);
        w.show();
        ExpectLooksLike(&w, "advanced_diagnostics");
        w.close();
    }
    {
        toolbox::DiagnosticParams p{};
        p.wszPrinterName = u"Q";
        p.wszCommand = u"clean";
        p.wszSubCommand = u"y_path";
        toolbox::Diagnostic d(&p);
        d.show();
        // The simulator tests press OK at step 1; waiting for it keeps the picture from being
        // taken while the form is still starting.
        Settle([&] { return d.Step() == 1; });
        ExpectLooksLike(&d, "diagnostic");
    }
    {
        toolbox::DiagnosticParams p{};
        p.wszPrinterName = u"Q";
        p.wszCommand = u"clean";
        p.wszSubCommand = u"x_path";
        p.bPrinterLock = 1;
        toolbox::Diagnostic_N d(&p);
        d.show();
        // This form is taken as ready once its command label has text.
        Settle([&] { return !d.lblCommand->text().isEmpty(); });
        ExpectLooksLike(&d, "diagnostic_n");
    }
    {
        toolbox::MotorDiagnostics p{};
        p.wszPrinterName = u"Q";
        p.wszCommand = u"motor";
        p.wszSubCommand = u"film_takeup";
        p.wszDisplayName = u"film takeup";
        p.nState = 1;
        toolbox::MotorStatus d(&p);
        d.show();
        // Here the enabled On button is the sign that the form has finished starting.
        Settle([&] { return d.btnOn->isEnabled(); });
        ExpectLooksLike(&d, "motorstatus");
    }
    {
        toolbox::Form1 form(u"Q");
        // Thresholds and the card total are set before the two Fill calls, so the panels are
        // filled with known numbers.
        auto& t = form.config.cleaning_thresholds;
        t.x_direction_card_path = {1000, 9999, 5000};
        t.y_direction_card_path = {1000, 9999, 5000};
        t.transfer_rollers = {1000, 30000, 20000};
        t.lam_x_direction_card_path = {1000, 30000, 5000};
        t.lam_heated_rollers = {1000, 30000, 20000};
        fake_.cardCounts[0] = 1234;
        auto* panels = form.findChild<toolbox::CleaningPanels*>();
        ASSERT_NE(panels, nullptr);
        panels->Fill_CleanPrinter();
        panels->Fill_CleanLaminator();
        for (const char16_t* item : {u"Clean Printer", u"Clean Laminator"}) {
            QGroupBox* panel = form.Panel(toolbox::MenuIndex(item));
            panel->show();
            // A fixed size keeps the picture independent of the layout of the surrounding form.
            panel->resize(523, 682);
            // The std::u16string makes this a comparison of text; two bare char16_t pointers would
            // be compared by address.
            ExpectLooksLike(panel, item == std::u16string(u"Clean Printer") ? "clean_printer"
                                                                            : "clean_laminator");
        }
    }
}

}  // namespace
}  // namespace toolboxtest
