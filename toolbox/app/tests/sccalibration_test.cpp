// The Smart Card tab over the recording fake bridge and a fake contact station: the card meets
// the contacts while the offset lies inside the station's window, and the reader answers then.
#include <gtest/gtest.h>

#include <QApplication>
#include <algorithm>
#include <thread>

#include "engineering_fake.h"
#include "harness.h"
#include "secrets/secrets.h"
#include "toolbox/engineering.h"
#include "toolbox/sccalibration.h"
#include "toolbox/widgets.h"
#include "ui/uihost.h"

namespace toolboxtest {
namespace {

using toolbox::AdvancedSetting;
using toolbox::EngTab;

// Runs the Smart Card tab against a made-up contact station, so no printer or reader is needed.
// The bridge functions from StationApi share one Station through g_station: writing a
// configuration moves its offset, a connect succeeds when that offset lies in the window, and the
// other calls are answered or logged as text. The fixture binds that bridge, opens the window and
// pumps events until the run's flag drops. The tests then judge the status text, the message boxes
// and the logged calls, with the mutex guarding what the run and the test both touch.
struct Station {
    std::mutex m;
    int low = -150, high = -70;  // the offsets at which a card meets the contacts
    int offset = 33;
    std::vector<std::string> calls;  // "offset N", "jc N", "pin HEX", "caps a b"
    int job = 0;
    bool readers = true;
    bool setOk = true;
    std::function<void()> onVerifyConnect;  // runs at the first connect at the stored offset
    int capsReads = 0;
    int felicaAfter = -1;  // the capability read from which a FeliCa encoder shows
    int stored = 0;  // the hook runs at the second connect at this offset (the verification's)
    int storedHits = 0;
    _Capabilities caps{};
    void Add(const std::string& s) {
        std::lock_guard lock(m);
        calls.push_back(s);
    }
    std::vector<std::string> Calls() {
        std::lock_guard lock(m);
        return calls;
    }
};
// The bridge functions capture nothing and reach the station only through this pointer. SetUp must
// set it before one of them is called, and TearDown clears it only after the workers are joined.
Station* g_station = nullptr;

std::string Hex(const std::uint8_t* b, int n) {
    std::string s;
    char two[3];
    for (int i = 0; i < n; ++i) {
        std::snprintf(two, sizeof two, "%02X", b[i]);
        s += two;
    }
    return s;
}

toolbox::BridgeApi StationApi() {
    toolbox::BridgeApi api;
    api.QVWGetCap = [](const WCHAR*) {
        std::lock_guard lock(g_station->m);
        // The && stops early while felicaAfter is negative, so reads are counted only in a test
        // that sets it. With felicaAfter 3, reads 1 and 2 leave the encoder as it was and the
        // third turns it into 2, where it stays.
        if (g_station->felicaAfter >= 0 && ++g_station->capsReads >= g_station->felicaAfter)
            g_station->caps.internal_encoder.contactless_encoder = 2;
        return &g_station->caps;
    };
    api.QVWGetPrinterPort = [](const WCHAR*, WCHAR* port) {
        std::u16string p = u"USB001";
        std::copy(p.begin(), p.end(), port);
        port[p.size()] = 0;
        return true;
    };
    api.GetReaderSN = [](const WCHAR*, const WCHAR*) { return std::int32_t{-1}; };
    api.QVWGetReaderSN = [](const WCHAR*) { return std::int32_t{7}; };
    api.QVWSCListReaders = [](WCHAR** names, std::int32_t) {
        if (!g_station->readers)
            return false;
        static const std::u16string kName = u"SCM Microsystems Inc. SDI010 Smart Card Reader 0";
        names[0] = new WCHAR[kName.size() + 1];
        std::copy(kName.begin(), kName.end(), names[0]);
        names[0][kName.size()] = 0;
        return true;
    };
    api.QVWSCDeleteMemory = [](WCHAR** names, std::int32_t count) {
        // Frees what QVWSCListReaders allocated, so new[] there and delete[] here must stay
        // matched. Listing fills just the first entry while the loop covers count of them: the
        // rest must be null on entry, as delete[] does nothing on a null pointer.
        for (int i = 0; i < count; ++i) {
            delete[] names[i];
            names[i] = nullptr;
        }
        return true;
    };
    api.QVWSendSmartCardJobT = [](const WCHAR*, std::int32_t, std::int32_t* id, bool, bool) {
        std::lock_guard lock(g_station->m);
        *id = ++g_station->job;
        return true;
    };
    api.QVWGetIDs = [](const WCHAR*, const WCHAR* request, std::int32_t* value) {
        std::lock_guard lock(g_station->m);
        *value = std::u16string(request) == u"Get JobID" ? g_station->job : 26;
        return true;
    };
    api.QVWJobControl = [](const WCHAR*, std::int32_t code) {
        g_station->Add("jc " + std::to_string(code));
        return true;
    };
    api.QVWSetConfig = [](const WCHAR*, const _QVConfiguration* c, std::int32_t mask) {
        std::lock_guard lock(g_station->m);
        g_station->offset = c->mech_adjustments.card_smart_card_x_offset.value;
        // Pushed directly instead of through Add: this function already holds the station's mutex,
        // and a std::mutex can't be locked twice by the same thread. The offset is taken over
        // whatever setOk makes the call return.
        g_station->calls.push_back("offset " + std::to_string(g_station->offset) + " mask " +
                                   std::to_string(mask));
        return g_station->setOk;
    };
    api.QVWSCConnect = [](const WCHAR*, std::int32_t, const char*) {
        std::function<void()> hook;
        bool meets = false;
        {
            std::lock_guard lock(g_station->m);
            // Both ends belong to the window: with -150 and -70, a connect succeeds at -150 and at
            // -70 but fails at -160 and -60.
            meets = g_station->offset >= g_station->low && g_station->offset <= g_station->high;
            // Only connects at the stored offset are counted, and a stored value of 0 switches the
            // count off. std::exchange empties the station's hook while taking it, so it runs once
            // at most.
            if (g_station->stored != 0 && g_station->offset == g_station->stored &&
                ++g_station->storedHits == 2)
                hook = std::exchange(g_station->onVerifyConnect, {});
        }
        // Called after the lock is released, because the hook sleeps; with the mutex held, a
        // bridge call from another thread would have to wait for it. The answer in meets is
        // settled before, so the hook can't alter it.
        if (hook)
            hook();
        return meets;
    };
    api.QVWSCDisconnect = [] { return true; };
    api.QVWGetSCType = [](std::int32_t* type) {
        *type = 6;
        return true;
    };
    api.QVWSetPIN = [](const std::uint8_t* bytes, std::int32_t length) {
        g_station->Add("pin " + Hex(bytes, length));
        return length == 3 && Hex(bytes, 3) == "FFFFFF";
    };
    api.QVWSetPrinterSCCaps = [](const WCHAR*, _InternalEncoderInfo e) {
        const std::int32_t a = e.contact_encoding, b = e.contactless_encoder;
        g_station->Add("caps " + std::to_string(a) + " " + std::to_string(b));
        return true;
    };
    return api;
}

class SmartCard : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(rig_.ok()) << rig_.error();
        std::string error;
        ASSERT_TRUE(corvix::secrets::WriteSetupValues(&error)) << error;
        toolbox::SetTimeScale(0.001);
        g_station = &station_;
        station_.caps.internal_encoder.comms_channel = 2;
        station_.caps.internal_encoder.contact_encoding = 1;
        station_.caps.internal_encoder.contactless_encoder = 1;
        // The 33 is the offset in force before a run; failed and aborted runs are expected to
        // write it back.
        fake_.config.mech_adjustments.card_smart_card_x_offset = {-300, 300, 33};
        InstallFake(&fake_, StationApi());
        toolbox::BridgeApi api = toolbox::Bridge();
        const toolbox::BridgeApi mine = StationApi();
        api.QVWSetConfig = mine.QVWSetConfig;
        api.QVWJobControl = mine.QVWJobControl;
        toolbox::SetBridge(api);
        corvix::ui::SetTraceSink([this](const std::string& line) {
            std::lock_guard lock(m_);
            if (line.rfind("message box: ", 0) == 0)
                boxes_.push_back(line.substr(13));
        });
    }
    void TearDown() override {
        Script("");
        corvix::ui::SetTraceSink(nullptr);
        toolbox::SetBridge({});
        // The order matters: leftover workers are joined first, so none of them can still go
        // through g_station when it becomes null.
        toolbox::JoinOrphanedWorkers();
        g_station = nullptr;
    }
    std::unique_ptr<AdvancedSetting> Open() {
        _QVConfiguration c{};
        auto w = std::make_unique<AdvancedSetting>(c, u"Q", 0, false, false);
        w->show();
        w->tabControl->setCurrentWidget(w->Page(EngTab::SmartCard));
        return w;
    }
    toolbox::SmartCardTab* Tab(AdvancedSetting& w) { return w.findChild<toolbox::SmartCardTab*>(); }
    // Starts a run and waits for its end; the status text.
    std::string Run(AdvancedSetting& w, int type = 0) {
        auto* tab = Tab(w);
        tab->cmbSCType->setCurrentIndex(type);
        Script("message *: press 1\nmessage *: press 1\n");
        tab->btnStart->click();
        EXPECT_TRUE(w.bSmartCardThreadAlive);
        // No event loop runs in the test, so events are pumped by hand to let the window react
        // during the run. After 6000 rounds of at least 1 ms each the loop gives up, and the flag
        // check below fails instead of the test hanging.
        for (int i = 0; i < 6000 && w.bSmartCardThreadAlive; ++i) {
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
    std::string LastOffset() {
        const auto calls = station_.Calls();
        for (auto it = calls.rbegin(); it != calls.rend(); ++it)
            if (it->rfind("offset ", 0) == 0)
                return *it;
        return {};
    }

    Rig rig_;
    FakeEngineering fake_;
    Station station_;
    std::mutex m_;
    std::vector<std::string> boxes_;
};

TEST_F(SmartCard, FindsTheWindowAndStoresItsMiddle) {
    auto w = Open();
    const std::string text = Run(*w);
    EXPECT_NE(text.find("Comm Channel...usb_2_0"), std::string::npos);
    EXPECT_NE(text.find("Searching for internal reader...found"), std::string::npos);
    // Two answers in a row, at -150 and -140, put the minimum at -140. The maximum is expected
    // just past the window's end, at -60, and the stored middle is (-140 + -60) / 2 = -100.
    EXPECT_NE(text.find("Minimum Offset: -140"), std::string::npos) << text;
    EXPECT_NE(text.find("Maximum Offset: -60"), std::string::npos) << text;
    EXPECT_NE(text.find("Smart Card Offset: -100"), std::string::npos);
    EXPECT_NE(text.find("Smart card x offset calibration completed"), std::string::npos);
    EXPECT_EQ(LastOffset(), "offset -100 mask 4096");
    EXPECT_EQ(Boxes(), std::vector<std::string>{
                           "Smart card x offset calibration has been completed successfully."});
    const auto calls = station_.Calls();
    // Every PIN reached the reader as its three bytes.
    for (const auto& c : calls) {
        if (c.rfind("pin ", 0) == 0) {
            EXPECT_EQ(c, "pin FFFFFF");
        }
    }
    EXPECT_EQ(calls.back(), "jc 5");
    EXPECT_EQ(w->config.mech_adjustments.card_smart_card_x_offset.value, -100);
    EXPECT_TRUE(Tab(*w)->btnStart->isEnabled());
    w->close();
}

TEST_F(SmartCard, FailuresPutTheOldOffsetBack) {
    struct Case {
        const char* name;
        int low, high;
        bool readers;
        const char* line;
        bool wrote;
    } cases[] = {
        {"window at 0 and above", 0, 50, true, "Smart card calibration failed", true},
        {"no reader", -150, -70, false, "not found", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The station and the boxes outlive each row, so both logs are emptied first. Otherwise
        // the second row, which expects no offset to be written, would find the first row's 33.
        station_.calls.clear();
        {
            std::lock_guard lock(m_);
            boxes_.clear();
        }
        station_.low = c.low;
        station_.high = c.high;
        station_.readers = c.readers;
        auto w = Open();
        const std::string text = Run(*w);
        EXPECT_NE(text.find(c.line), std::string::npos) << text;
        EXPECT_EQ(Boxes(), std::vector<std::string>{"Failed to calibrate smart card x offset."});
        if (c.wrote) {
            EXPECT_EQ(LastOffset(), "offset 33 mask 4096");
        } else {
            EXPECT_EQ(LastOffset(), "");
        }
        w->close();
    }
}

TEST_F(SmartCard, AbortInTheVerificationEjectsAndRestores) {
    auto w = Open();
    auto* tab = Tab(*w);
    // The search passes -100 once on its way through the window, so the second connect there is
    // the verification's. That is the moment the hook presses Abort.
    station_.stored = -100;
    station_.onVerifyConnect = [tab] {
        // The hook runs on the thread that connects, so the click is queued to the tab's own
        // thread, where widgets must be used. The 50 ms pause gives the window time to handle it
        // before the connect returns.
        QMetaObject::invokeMethod(
            tab, [tab] { tab->btnSCAbort->click(); }, Qt::QueuedConnection);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    };
    const std::string text = Run(*w);
    EXPECT_NE(text.find("Test aborted by user"), std::string::npos);
    EXPECT_NE(text.find("Ejecting Card"), std::string::npos);
    EXPECT_EQ(LastOffset(), "offset 33 mask 4096");
    const auto calls = station_.Calls();
    const auto eject = std::find(calls.rbegin(), calls.rend(), "jc 5");
    EXPECT_NE(eject, calls.rend());
    EXPECT_EQ(Boxes().back(), "Failed to calibrate smart card x offset.");
    w->close();
}

TEST_F(SmartCard, OthersAskThePinOnceWhenToldSo) {
    auto w = Open();
    // Run isn't used here, because its script answers message boxes only. The first PIN, FF F, is
    // incomplete and must be turned down with a box; the second try gives three full bytes and
    // presses btnSamePIN.
    Script(
        "form VerifyPIN: type txtPIN FF F; press btnPINOK; type txtPIN FF FF FF; press btnSamePIN; "
        "press btnPINOK\nmessage Enter a valid PIN*: press 1\nmessage *: press 1\n");
    auto* tab = Tab(*w);
    tab->cmbSCType->setCurrentIndex(4);
    tab->btnStart->click();
    for (int i = 0; i < 6000 && w->bSmartCardThreadAlive; ++i) {
        QApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    QApplication::processEvents();
    const auto boxes = Boxes();
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(boxes.front(), "Enter a valid PIN and try again.");
    EXPECT_EQ(boxes.back(), "Smart card x offset calibration has been completed successfully.");
    const auto calls = station_.Calls();
    EXPECT_GT(std::count(calls.begin(), calls.end(), "pin FFFFFF"), 5);
    w->close();
}

TEST_F(SmartCard, AnEmptyHopperWaitsForContinue) {
    // The start uses up one status and each Continue click another: the first 4016 brings up the
    // button, two clicks read 4016 again, and the third click reads 1 and lets the run go on.
    fake_.statuses = {4016, 4016, 4016, 1};
    auto w = Open();
    auto* tab = Tab(*w);
    Script("message *: press 1\n");
    tab->btnStart->click();
    for (int i = 0; i < 3000 && !tab->btnSCContinue->isVisible(); ++i) {
        QApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(tab->btnSCContinue->isVisible());
    EXPECT_TRUE(tab->lblLoadCards->isVisible());
    // Still empty: ignored (the status read by Continue is 4016).
    tab->btnSCContinue->click();
    EXPECT_TRUE(tab->btnSCContinue->isVisible());
    EXPECT_EQ(station_.job, 0);
    tab->btnSCContinue->click();
    tab->btnSCContinue->click();  // the hopper is loaded now
    EXPECT_FALSE(tab->btnSCContinue->isVisible());
    for (int i = 0; i < 6000 && w->bSmartCardThreadAlive; ++i) {
        QApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_GT(station_.job, 0);
    w->close();
}

TEST_F(SmartCard, SaveRecordsTheEncoders) {
    auto w = Open();
    auto* tab = Tab(*w);
    EXPECT_TRUE(tab->btnEnableSmartCard->isChecked());
    EXPECT_TRUE(tab->groupSC->isEnabled());
    Script("message *: press 1\nmessage *: press 1\n");
    // Each save must send both encoder values in one call, 0 0 when disabled and 1 1 when enabled
    // again, and the calibration group follows the saved state.
    tab->btnDisableSmartCard->setChecked(true);
    tab->BtnSCSave->click();
    EXPECT_EQ(station_.Calls().back(), "caps 0 0");
    EXPECT_FALSE(tab->groupSC->isEnabled());
    tab->btnEnableSmartCard->setChecked(true);
    tab->BtnSCSave->click();
    EXPECT_EQ(station_.Calls().back(), "caps 1 1");
    EXPECT_TRUE(tab->groupSC->isEnabled());
    EXPECT_EQ(Boxes(), std::vector<std::string>(2,
                                                "Smart card configuration has been saved "
                                                "successfully."));
    w->close();
}

TEST_F(SmartCard, FelicaSaveDiscoversUntilTheEncoderShows) {
    auto w = Open();
    auto* tab = Tab(*w);
    // Set once the window is open, so reads made while opening aren't counted. The save then reads
    // the capabilities three times, and the third read shows the encoder as 2.
    station_.felicaAfter = 3;
    Script("message *: press 1\n");
    tab->btnEnableSmartCardF->setChecked(true);
    tab->BtnSCSave->click();
    EXPECT_EQ(fake_.Calls().back(), "others contactless discover  0");
    EXPECT_EQ(station_.capsReads, 3);
    EXPECT_TRUE(tab->btnEnableSmartCardF->isChecked());
    EXPECT_EQ(Boxes(), std::vector<std::string>{"Smart card configuration has been saved "
                                                "successfully."});
    // A refused discovery saves nothing.
    fake_.refuse = {"others contactless"};
    // The encoder already reads 2 after the first save, but this save asks for discovery again, so
    // the refusal alone is enough to make it fail.
    Script("message *: press 1\n");
    tab->BtnSCSave->click();
    EXPECT_EQ(Boxes().back(), "Failed to save smart card configuration.");
    w->close();
}

TEST_F(SmartCard, PinDialogLooksAsTheReference) {
    toolbox::VerifyPIN dialog(nullptr);
    dialog.show();
    ExpectLooksLike(&dialog, "verifypin");
    auto w = Open();
    ExpectLooksLike(w->Page(EngTab::SmartCard), "engtab_smartcard");
    w->close();
}

}  // namespace
}  // namespace toolboxtest
