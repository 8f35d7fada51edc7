// Sample cards through the spooler, the graphics driver, the language monitor and the
// simulated printer.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "base/paths.h"
#include "gdi/wingdi.h"
#include "harness.h"
#include "printer/devmode.h"
#include "registry/winreg.h"
#include "sample_fixture.h"
#include "spooler/winspool.h"
#include "toolbox/form1.h"
#include "toolbox/sample_print.h"
#include "toolbox/widgets.h"
#include "ui/uihost.h"

namespace toolboxtest {
namespace {

// Prints several pairs of sides in turn and compares the count of new cards, the sides in the job
// file and the panel pictures with what the print side allows.
TEST_F(SamplePrint, PagesFollowThePrintSide) {
    struct Case {
        int side;
        std::string front, back;
        // `cards` counts the cards this case adds, and `sides` the "<side " entries in the new
        // card's job file.
        int cards, sides;
        std::string firstPanel;  // reference of the card's first panel
    };
    const std::vector<Case> cases = {
        {3, "front.bmp", "back.bmp", 1, 2, "sample_panel_front"},
        {2, "front.bmp", "", 0, 0, ""},  // side 2 prints only a back
        {3, "", "back.bmp", 1, 1, "sample_panel_back"},
        {1, "front.bmp", "back.bmp", 1, 1, "sample_panel_front"},
    };
    // Cards of earlier cases stay in the output, so each count is checked on top of this one. The
    // expected totals run 1, 1, 2, 3.
    std::size_t seen = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.side);
        SCOPED_TRACE(c.front + "/" + c.back);
        const auto dm = SetUpQueue(c.side);
        const int job =
            toolbox::PrintSampleCardPages(printer_->queue, dm, Win(c.front), Win(c.back), c.side);
        // A job number is expected even where no card comes out, as with side 2 and only a front.
        EXPECT_GT(job, 0) << GetLastError();
        const auto cards = Cards();
        ASSERT_EQ(cards.size(), seen + static_cast<std::size_t>(c.cards));
        // Without a new card, `cards.back()` would be the card of an earlier case.
        if (c.cards == 0)
            continue;
        const fs::path card = cards.back();
        seen = cards.size();
        const std::string xml = Read(card / "job.xml");
        int sides = 0;
        // Each search starts one past the last hit, so every entry is counted once.
        for (auto at = xml.find("<side "); at != std::string::npos; at = xml.find("<side ", at + 1))
            ++sides;
        EXPECT_EQ(sides, c.sides) << xml;
        // Panels are numbered by what is printed, so a card with only a back has the back as its
        // panel 1.
        ExpectSameImage(card / "panel-1.png", c.firstPanel);
        if (c.sides == 2)
            ExpectSameImage(card / "panel-2.png", "sample_panel_back");
    }
}

// A printer slow enough for the dialog to see it print.
class SlowSamplePrint : public SamplePrint {
protected:
    std::string Profile() const override { return "slow"; }
};

// The button's steps: the pages, then the Status dialog following the job on the printer.
TEST_F(SlowSamplePrint, StatusDialogFollowsTheJob) {
    Script("form SearchPrinter: close\n");
    toolbox::Form1 form(u"");
    ASSERT_TRUE(form.Form1_Load());
    form.devmode = SetUpQueue(3);
    form.libraryFolder = corvix::ToWindowsPath(library_);
    // OK is pressed once the dialog has decided.
    toolbox::SetTimeScale(0.05);
    Script("form Status: wait 1\n");
    StatusCloser closer;
    const int result = toolbox::PrintSampleCard(&form, u"front.bmp", u"back.bmp");
    EXPECT_EQ(result, 0) << closer.texts();
    // Shows that the dialog saw the printer at work and not just the finished job. The slow
    // profile leaves time for that.
    EXPECT_NE(closer.texts().find("printing progress"), std::string::npos) << closer.texts();
    EXPECT_EQ(Cards().size(), 1u);
    Script("");
}

int g_eraseCalls = 0;
// Answers in place of the printer: the call succeeds and nothing was erased, which makes a reprint
// available. The counter tells whether it was asked at all.
bool FakeErase(const WCHAR*, std::int32_t* erase) {
    ++g_eraseCalls;
    *erase = 0;
    return true;
}

// Covers the command sent, the command refused and the question whether a reprint may be offered.
TEST_F(SamplePrint, ReprintLastCard) {
    Script("form SearchPrinter: close\n");
    toolbox::Form1 form(u"");
    ASSERT_TRUE(form.Form1_Load());
    std::vector<std::string> shown;
    // The sink holds a reference to the local `shown`, so it is removed further down, before the
    // test ends.
    corvix::ui::SetTraceSink([&shown](const std::string& line) {
        if (line.rfind("message box: ", 0) == 0)
            shown.push_back(line.substr(13));
    });
    Script("message *: press 1\nmessage *: press 1\n");
    const std::size_t from = printer_->LogSize();
    EXPECT_TRUE(toolbox::ReprintLastCard(&form));
    const auto log = printer_->sim->log();
    EXPECT_TRUE(std::any_of(
        log.begin() + static_cast<std::ptrdiff_t>(from), log.end(),
        [](const std::string& l) { return l.find("Reprint Last") != std::string::npos; }));
    // A refused command.
    toolbox::BridgeApi api = BoundBridge();
    // Only this entry is replaced. The others stay as bound, so the refusal is the one difference
    // from the first call.
    api.QVWReprintLast = [](const WCHAR*, std::int32_t) { return false; };
    toolbox::SetBridge(api);
    EXPECT_FALSE(toolbox::ReprintLastCard(&form));
    EXPECT_EQ(shown, (std::vector<std::string>{"Command sent to printer successfully.",
                                               "Failed to send command."}));
    corvix::ui::SetTraceSink(nullptr);

    // Availability: an OEM code beginning with x and i asks nothing.
    api.QVWGetLastPrintErase = FakeErase;
    toolbox::SetBridge(api);
    // Upper and lower case count alike, so all three spellings are refused.
    for (const char* oem : {"xi", "XI", "xI"}) {
        std::snprintf(form.identity.oem_country, sizeof form.identity.oem_country, "%s", oem);
        EXPECT_FALSE(toolbox::ReprintAvailable(&form)) << oem;
    }
    // Still zero, so the code alone decided and the printer was not asked. With "US" the count
    // goes to 1.
    EXPECT_EQ(g_eraseCalls, 0);
    std::snprintf(form.identity.oem_country, sizeof form.identity.oem_country, "US");
    EXPECT_TRUE(toolbox::ReprintAvailable(&form));
    EXPECT_EQ(g_eraseCalls, 1);
    // Puts the bound entries back, so the replaced ones do not stay installed after this test.
    toolbox::SetBridge(BoundBridge());
    Script("");
}

}  // namespace
}  // namespace toolboxtest
