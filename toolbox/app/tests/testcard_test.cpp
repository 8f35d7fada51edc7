// The configuration test card on a queue whose driver records every call.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/paths.h"
#include "harness.h"
#include "printer/devmode.h"
#include "toolbox/form1.h"
#include "toolbox/sample_print.h"
#include "toolbox/widgets.h"

namespace toolboxtest {
namespace {

namespace fs = std::filesystem;

// Prints the configuration test card through a spooler queue whose driver DLL is swapped for a
// recording one, then reads that driver's log back as pages of positioned texts. The test fills a
// loaded Form1 with known configuration and devmode values, prints with two PrintSide values and
// compares texts, places and drawing order. The form has to be loaded before its fields are set,
// because loading fills them from the printer. The bridge, the dialog script and RECDRV_LOG are
// process-wide and are put back at the end.
struct Text {
    std::string text;
    int left = 0, top = 0;
};

// The texts the driver was asked to draw, page by page.
std::vector<std::vector<Text>> Pages(const fs::path& log) {
    // A log that does not exist reads as no pages, so the caller's page count check reports a
    // print that did not reach the driver.
    std::ifstream in(log);
    std::vector<std::vector<Text>> pages;
    std::string line;
    while (std::getline(in, line)) {
        if (line == "StartPage") {
            // Later texts go to the page opened last; a text logged before the first StartPage is
            // dropped.
            pages.emplace_back();
        } else if (line.rfind("TextOut text=", 0) == 0 && !pages.empty()) {
            Text t;
            const auto glyphs = line.find(" glyphs=");
            // The text starts after the 13 characters of "TextOut text=" and runs up to "
            // glyphs=", so blanks inside it survive, as in "Top Double:  5".
            t.text = line.substr(13, glyphs - 13);
            const auto bg = line.find("background=");
            // Steps over the 11 characters of "background="; the first two numbers there are taken
            // as left and top.
            std::sscanf(line.c_str() + bg + 11, "%d,%d", &t.left, &t.top);
            pages.back().push_back(t);
        }
    }
    return pages;
}

TEST(ConfigurationTestCard, TextsAndPlaces) {
    Rig rig;
    ASSERT_TRUE(rig.ok()) << rig.error();
    std::string error;
    ASSERT_NE(rig.AddUsbPrinter(u"KWX USB", &error), nullptr) << error;
    ASSERT_TRUE(rig.Start(&error)) << error;
    const fs::path bin = std::getenv("CORVIX_BIN_DIR");
    // The recording driver takes the installed driver's file name, so the queue needs no change to
    // use it. CORVIX_BIN_DIR must be set for the run.
    fs::copy_file(bin / "RecDrv.dll", corvix::SpoolerDriverFolder() / "CorvixDrv.dll",
                  fs::copy_options::overwrite_existing);
    const fs::path log = rig.root() / "recdrv.log";
    setenv("RECDRV_LOG", log.c_str(), 1);
    toolbox::SetBridge(BoundBridge());
    toolbox::SetTimeScale(0.01);
    // With a single queue no chooser is due; should one open, it is closed and the load below
    // fails.
    Script("form SearchPrinter: close\n");
    toolbox::Form1 form(u"");
    ASSERT_TRUE(form.Form1_Load());
    // The shown panel's refresh would read the printer's configuration over the one set here.
    form.tmrSensor->stop();
    form.config.ethernet.ip_address = 0x0A01A8C0;  // 192.168.1.10
    form.config.ethernet.subnet_mask = 0x00FFFFFF;
    form.config.ethernet.dhcp = 1;
    form.config.ribbon.ribbon_kind = 1;
    form.config.transfer_settings.transfer_temps.top_single.value = 175;
    // A one-digit value shows the padding: 5 is expected as "  5", three characters wide.
    form.config.transfer_settings.transfer_temps.top_double.value = 5;
    form.config.transfer_settings.transfer_temps.bot_double.value = 160;
    form.config.internal_encoder.contactless_encoder = 2;
    form.config.internal_encoder.contact_encoding = 1;
    form.config.imaging_parameters.printhead_resistance.value = 3150;
    // Packed fields: 9, 12 and 345 come back as 09, 12 and 00345 at the end of 06A091200345.
    form.serial = (1u << 25) | (9u << 19) | (12u << 13) | 345u;
    // d points into dm's bytes, so dm must not be resized while d is in use.
    std::vector<std::uint8_t> dm(sizeof(_tagCorvixDevMode), 0);
    auto* d = reinterpret_cast<_tagCorvixDevMode*>(dm.data());
    d->dmPublic.dmSize = corvix::printer::kDevModePublicSize;
    d->dmPublic.dmDriverExtra = corvix::printer::kDevModeDriverExtra;
    d->Contrast = -3;
    d->Brightness = 7;

    // One Status dialog for each of the two passes below.
    Script("form Status: press btnOK\nform Status: press btnOK\n");
    for (int side : {1, 3}) {
        SCOPED_TRACE(side);
        // The side goes into dm before dm is assigned to the form; the other way round the pass
        // would print with the earlier side.
        d->PrintSide = static_cast<BYTE>(side);
        form.devmode = dm;
        // Drops the earlier pass's pages, so the count below covers this pass alone.
        std::filesystem::remove(log);
        toolbox::PrintConfigurationTestCard(&form);
        const auto pages = Pages(log);
        ASSERT_EQ(pages.size(), side == 3 ? 2u : 1u);
        auto flat = [](const std::vector<Text>& page) {
            std::vector<std::string> out;
            for (const Text& t : page)
                out.push_back(std::to_string(t.left) + "," + std::to_string(t.top) + " " + t.text);
            return out;
        };
        // Order counts as well as place: the temperatures line at 300 is drawn last, after the
        // contact encoder at 500.
        const std::vector<std::string> first = {
            "20,10 Firmware Version:",
            "600,10 D3.17.4-7",
            "20,50 IP Address:",
            "600,50 192.168.1.10",
            "20,100 DHCP:",
            "600,100 Enabled",
            "20,150 Subnet Mask:",
            "600,150 255.255.255.0",
            "20,200 Ribbon Detected:",
            "600,200 YMCK",
            "20,250 Transfer Roller Temperatures:",
            "20,350 Serial Number:",
            "600,350 06A091200345",
            "20,400 Mag Encoder:",
            "600,400 ISO",
            "20,450 Contactless Encoder:",
            "600,450 felica",
            "20,500 Contact Encoder:",
            "600,500 yes",
            "30,300 Top Single:175 Top Double:  5 Bottom Double:160",
        };
        EXPECT_EQ(flat(pages[0]), first);
        if (side == 3) {
            const std::vector<std::string> second = {
                "20,250 PH resistance:",
                "600,250 3150",
                "20,300 Laminate detected:",
                "600,300 no",
                "20,350 Model:",
                "600,350 KWX Series Q",
                "20,400 Contrast:",
                "600,400 -3",
                "20,450 Brightness:",
                "600,450 7",
            };
            EXPECT_EQ(flat(pages[1]), second);
        }
    }
    // No device context: nothing printed and no Status dialog.
    toolbox::BridgeApi api = BoundBridge();
    // The status request succeeds for a queue that does not exist, so the -2 below does not come
    // from a failed status.
    api.QVWGetPrinterStatus = [](const WCHAR*, std::uint32_t* state, QVGeneralStatus*,
                                 bool* parsed) {
        *state = 1;
        *parsed = true;
        return true;
    };
    toolbox::SetBridge(api);
    form.printerName = u"No Such Queue";
    EXPECT_EQ(toolbox::PrintConfigurationTestCard(&form), -2);
    toolbox::SetBridge(BoundBridge());
    unsetenv("RECDRV_LOG");
    Script("");
}

}  // namespace
}  // namespace toolboxtest
