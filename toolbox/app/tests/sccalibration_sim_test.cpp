// The contact-offset calibration through the real road: the bridge, the spooler with the
// language monitor, the simulated printer's station and the memory-card library on the fake
// reader, whose card answers only while the simulator says the held card meets the contacts.
#include <gtest/gtest.h>

#include <QApplication>
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <regex>
#include <thread>

#include "base/paths.h"
#include "harness.h"
#include "scard_fake/fake_reader.h"
#include "secrets/secrets.h"
#include "spooler/winspool.h"
#include "toolbox/engineering.h"
#include "toolbox/sccalibration.h"
#include "toolbox/widgets.h"
#include "ui/uihost.h"

namespace toolboxtest {
namespace {

using corvix::scard::fake::CardKind;
using corvix::scard::fake::FakeReaders;
using corvix::scard::fake::MakeCard;
using corvix::scard::fake::ReaderKind;
using toolbox::AdvancedSetting;
using toolbox::EngTab;

constexpr char kReader[] = "SCM Microsystems Inc. SDI010 Smart Card Reader 0";

// The bound bridge, whose smart-card job returns once the printer works on it: the feed gives
// up after 50 reads of no job, which the tests' time scale makes shorter than the spooler's
// way to the printer.
toolbox::BridgeApi Waiting() {
    toolbox::BridgeApi api = BoundBridge();
    api.QVWSendSmartCardJobT = [](const WCHAR* printer, std::int32_t kind, std::int32_t* id,
                                  bool hold, bool next) {
        const toolbox::BridgeApi& real = BoundBridge();
        const bool sent = real.QVWSendSmartCardJobT(printer, kind, id, hold, next);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        std::int32_t current = 0;
        while (sent && *id > 0 && std::chrono::steady_clock::now() < until &&
               !(real.QVWGetIDs(printer, u"Get JobID", &current) && current == *id))
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return sent;
    };
    return api;
}

// The card stop the printer was last given.
int SentOffset(const printer_sim::PrinterState& s) {
    std::smatch m;
    if (!std::regex_search(s.last_set_config, m,
                           std::regex("<card_smart_card_x_offset(\\s[^>]*)?>\\s*(-?[0-9]+)")))
        return 0;
    return std::stoi(m[2].str());
}

class CalibrationSim : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(rig_.ok()) << rig_.error();
        std::string error;
        ASSERT_TRUE(corvix::secrets::WriteSetupValues(&error)) << error;
        printer_ = rig_.AddUsbPrinter(u"KWX", &error, "contact-encoder");
        ASSERT_NE(printer_, nullptr) << error;
        ASSERT_TRUE(rig_.Start(&error)) << error;
        corvix::SetToolboxFolder(std::getenv("CORVIX_BIN_DIR"));
        readers_ = std::make_unique<FakeReaders>();
        readers_->AddReader(kReader, ReaderKind::Pcsc);
        readers_->Insert(kReader, MakeCard(CardKind::Sle4442));
        // The reader follows the station: a card answers while one is held there and its
        // stop lies inside the printer's contact window.
        SimPrinter* p = printer_;
        readers_->FollowContacts(kReader, [p] {
            const auto s = p->sim->state();
            return s.station.action_id != 0 && s.meets_contacts;
        });
        toolbox::SetBridge(Waiting());
        toolbox::SetTimeScale(0.1);
        corvix::ui::SetTraceSink([this](const std::string& line) {
            std::lock_guard lock(m_);
            if (line.rfind("message box: ", 0) == 0)
                boxes_.push_back(line.substr(13));
        });
    }
    void TearDown() override {
        const toolbox::BridgeApi& api = BoundBridge();
        if (api.QVWSCDisconnect)
            api.QVWSCDisconnect();
        // A card left at the station holds its job: it is ejected, so the spooler can stop.
        if (printer_ && printer_->sim->state().station.action_id != 0)
            api.QVWJobControl(printer_->queue.c_str(), 5);
        for (int i = 0; printer_ && i < 1000 && Jobs() > 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        Script("");
        corvix::ui::SetTraceSink(nullptr);
        toolbox::JoinOrphanedWorkers();
        readers_.reset();
        corvix::SetToolboxFolder({});
    }
    int Jobs() {
        std::u16string queue = printer_->queue;
        HANDLE h = nullptr;
        if (!OpenPrinterW(queue.data(), &h, nullptr))
            return 0;
        DWORD need = 0, count = 0;
        EnumJobsW(h, 0, 100, 1, nullptr, 0, &need, &count);
        std::vector<BYTE> buf(need + 16);
        if (need && !EnumJobsW(h, 0, 100, 1, buf.data(), need, &need, &count))
            count = 0;
        ClosePrinter(h);
        return static_cast<int>(count);
    }
    std::unique_ptr<AdvancedSetting> Open() {
        _QVConfiguration c{};
        EXPECT_TRUE(BoundBridge().QVWGetConfig(u"KWX", &c));
        auto w = std::make_unique<AdvancedSetting>(c, u"KWX", 0, false, false);
        w->show();
        w->tabControl->setCurrentWidget(w->Page(EngTab::SmartCard));
        return w;
    }
    // Runs the calibration of the first card type (SLE 4442) to its end; the status text.
    std::string Run(AdvancedSetting& w) {
        auto* tab = w.findChild<toolbox::SmartCardTab*>();
        EXPECT_NE(tab, nullptr);
        if (!tab)
            return {};
        tab->cmbSCType->setCurrentIndex(0);
        Script("message *: press 1\nmessage *: press 1\n");
        tab->btnStart->click();
        EXPECT_TRUE(w.bSmartCardThreadAlive);
        const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(3);
        while (w.bSmartCardThreadAlive && std::chrono::steady_clock::now() < until) {
            QApplication::processEvents(QEventLoop::AllEvents, 5);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_FALSE(w.bSmartCardThreadAlive);
        QApplication::processEvents();
        return tab->txtSCStatus->toPlainText().toStdString();
    }
    std::vector<std::string> Boxes() {
        std::lock_guard lock(m_);
        return boxes_;
    }

    Rig rig_;
    SimPrinter* printer_ = nullptr;
    std::unique_ptr<FakeReaders> readers_;
    std::mutex m_;
    std::vector<std::string> boxes_;
};

TEST_F(CalibrationSim, FindsTheContactWindowAndStoresItsMiddle) {
    auto w = Open();
    const int before = w->config.mech_adjustments.card_smart_card_x_offset.value;
    const std::string text = Run(*w);
    // The profile's window is -150..-70: two cards in a row answer from -140 on, and two in a
    // row no longer from -50 on.
    EXPECT_NE(text.find("Searching for internal reader...found"), std::string::npos) << text;
    EXPECT_NE(text.find("Minimum Offset: -140"), std::string::npos) << text;
    EXPECT_NE(text.find("Maximum Offset: -60"), std::string::npos) << text;
    EXPECT_NE(text.find("Smart Card Offset: -100"), std::string::npos) << text;
    EXPECT_NE(text.find("Smart card x offset calibration completed"), std::string::npos) << text;
    EXPECT_EQ(Boxes(), std::vector<std::string>{
                           "Smart card x offset calibration has been completed successfully."});
    // Stored in the printer, inside the window, and in the window's configuration.
    EXPECT_NE(before, -100);
    const auto state = printer_->sim->state();
    EXPECT_EQ(SentOffset(state), -100);
    EXPECT_TRUE(state.meets_contacts);
    const int shown = w->config.mech_adjustments.card_smart_card_x_offset.value;  // packed
    EXPECT_EQ(shown, -100);
    // The card's code reached it as its three bytes, and the last card was ejected.
    const auto commands = readers_->Commands();
    const std::vector<std::uint8_t> verify = {0xFF, 0x20, 0x00, 0x00, 0x03, 0xFF, 0xFF, 0xFF};
    EXPECT_GE(std::count(commands.begin(), commands.end(), verify), 7);
    for (const auto& c : commands) {
        if (c.size() >= 2 && c[0] == 0xFF && c[1] == 0x20) {
            EXPECT_EQ(c, verify);
        }
    }
    const auto controls = state.station.job_controls;
    ASSERT_FALSE(controls.empty());
    EXPECT_EQ(controls.back(), 5);
    w->close();
}

}  // namespace
}  // namespace toolboxtest
