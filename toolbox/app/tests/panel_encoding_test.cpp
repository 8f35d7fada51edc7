// The Magnetic Encoding panel against the spooler, the language monitor and the simulated
// printer: what it shows by stripe type, the character and hex checks, Encode and Read jobs,
// Apply into the queue's stored driver settings.
#include <QApplication>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "harness.h"
#include "printer/devmode.h"
#include "spooler/winspool.h"
#include "toolbox/form1.h"
#include "toolbox/panel_encoding.h"
#include "toolbox/panel_encoding_tables.h"
#include "toolbox/widgets.h"
#include "ui/uihost.h"

namespace toolboxtest {
namespace {

namespace fs = std::filesystem;
using toolbox::Form1;
using toolbox::MagneticEncodePanel;
using toolbox::U;

std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

class MagEncoding : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(rig_.ok()) << rig_.error();
        std::string error;
        printer_ = rig_.AddUsbPrinter(u"KWX", &error);
        ASSERT_NE(printer_, nullptr) << error;
        ASSERT_TRUE(rig_.Start(&error)) << error;
        toolbox::SetBridge(BoundBridge());
        toolbox::SetTimeScale(0.01);
        corvix::ui::SetTraceSink([this](const std::string& line) {
            if (line.rfind("message box: ", 0) == 0)
                shown_.push_back(line.substr(13));
        });
        Script("message *: press 1\nmessage *: press 1\nmessage *: press 1\n");
    }
    void TearDown() override {
        Script("");
        corvix::ui::SetTraceSink(nullptr);
        toolbox::SetBridge(BoundBridge());
    }

    // The queue's stored driver settings with magnetic encoding on and the stripe type; the
    // main window's copy follows.
    void StoreDevMode(Form1& form, int type, std::int32_t customLayout = 0) {
        auto dm = std::make_unique<_tagCorvixDevMode>();
        std::memset(static_cast<void*>(dm.get()), 0, sizeof *dm);
        DEVMODEW& p = dm->dmPublic;
        p.dmSpecVersion = corvix::printer::kDevModeSpecVersion;
        p.dmDriverVersion = corvix::printer::kDevModeDriverVersion;
        p.dmSize = corvix::printer::kDevModePublicSize;
        p.dmDriverExtra = corvix::printer::kDevModeDriverExtra;
        p.dmFields = DM_DEFAULTSOURCE;
        p.dmDefaultSource = 257;  // the feeder
        const std::u16string name = printer_->queue;
        std::copy(name.begin(), name.end(), p.dmDeviceName);
        dm->FeatureBits = corvix::printer::kFeatureMagEncodeEnabled;
        dm->Thickness = 30;
        dm->MagData.MagEncodeCoercivity = 2;
        dm->MagData.MagEncodeType = static_cast<BYTE>(type);
        for (int i = 0; i < 3; ++i) {
            const auto& f = toolbox::encoding::IsoFormat(i);
            TrackSettings t{};
            t.TrackNum = i + 1;
            t.CharSize = static_cast<BYTE>(f.charSize);
            t.SentinelStart = static_cast<BYTE>(f.start);
            t.SentinelEnd = '?';
            t.SentinelStartOffset = 293;
            t.TrackDensity = f.density;
            std::memcpy(&dm->MagData.Tracks[i], &t, sizeof t);
        }
        dm->CustomTrackLayout = customLayout;
        EXPECT_TRUE(toolboxtest::StoreQueueDevMode(name, &dm->dmPublic));
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(dm.get());
        form.devmode.assign(bytes, bytes + sizeof *dm);
    }
    // The queue's stored DEVMODE, level 2.
    std::vector<BYTE> StoredDevMode() {
        std::u16string queue = printer_->queue;
        HANDLE h = nullptr;
        EXPECT_TRUE(OpenPrinterW(queue.data(), &h, nullptr));
        DWORD need = 0;
        GetPrinterW(h, 2, nullptr, 0, &need);
        std::vector<BYTE> buf(need);
        EXPECT_TRUE(GetPrinterW(h, 2, buf.data(), need, &need));
        ClosePrinter(h);
        const auto* dm = reinterpret_cast<PRINTER_INFO_2W*>(buf.data())->pDevMode;
        if (!dm)
            return {};
        const auto* b = reinterpret_cast<const BYTE*>(dm);
        return {b, b + dm->dmSize + dm->dmDriverExtra};
    }
    MagneticEncodePanel* Show(Form1& form) {
        auto* panel = form.findChild<MagneticEncodePanel*>();
        EXPECT_NE(panel, nullptr);
        if (panel)
            panel->Fill_MagneticEncode();
        return panel;
    }
    // The folder of every card the printer stored, once `want` cards have ended (or after
    // half a minute).
    std::vector<fs::path> Cards(std::size_t want = 0) {
        for (int i = 0; i < 3000; ++i) {
            const auto cards = printer_->sim->state().cards;
            bool busy = cards.size() < want;
            for (const auto& c : cards)
                busy = busy || c.outcome.empty();
            if (!busy)
                break;
            toolbox::WaitMs(1000);
        }
        std::vector<fs::path> out;
        for (const auto& c : printer_->sim->state().cards)
            if (!c.folder.empty())
                out.push_back(c.folder);
        return out;
    }

    Rig rig_;
    SimPrinter* printer_ = nullptr;
    std::vector<std::string> shown_;
};

TEST_F(MagEncoding, IsoPanelLimitsAndCharacterChecks) {
    Form1 form(u"KWX");
    ASSERT_TRUE(form.Form1_Load());
    StoreDevMode(form, toolbox::encoding::kIso);
    MagneticEncodePanel* p = Show(form);
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(p->grpEncodeRead->isEnabled());
    EXPECT_EQ(p->cmbCoercivity->currentText(), "High");
    const int ascii[3] = {76, 37, 104}, hex[3] = {152, 74, 208};
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(p->btnTrack[i]->isChecked());
        EXPECT_EQ(p->txtTrack[i]->maxLength(), ascii[i]);
        EXPECT_EQ(p->cmbTrack[i]->currentIndex(), i);
        EXPECT_TRUE(p->cmbTrack[i]->isEnabled());
        EXPECT_FALSE(p->cmbBitDensi[i]->isEnabled());  // editable for custom stripes only
    }
    EXPECT_EQ(p->cmbBitDensi[1]->currentText(), "75");
    EXPECT_EQ(p->txtStartSentinel[0]->text(), "%");
    EXPECT_FALSE(p->btnGetEIN->isEnabled());
    ExpectLooksLike(p->grpEncodeRead->parentWidget(), "magnetic_iso");

    // "?" empties an ISO1 box with 172; "%" passes.
    p->txtTrack[0]->setText("%ABC");
    EXPECT_EQ(p->txtTrack[0]->text(), "%ABC");
    p->txtTrack[0]->setText("%AB?");
    EXPECT_EQ(p->txtTrack[0]->text(), "");
    ASSERT_EQ(shown_.size(), 1u);
    EXPECT_EQ(shown_[0], "Invalid data. Please enter valid data.");
    // ISO2 takes digits only; the chooser gives a box its format's limit.
    p->txtTrack[1]->setText("1234=");
    EXPECT_EQ(p->txtTrack[1]->text(), "1234=");
    p->cmbTrack[2]->setCurrentIndex(1);
    EXPECT_EQ(p->txtTrack[2]->maxLength(), 37);
    EXPECT_EQ(p->cmbBitDensi[2]->currentText(), "75");
    EXPECT_EQ(p->txtStartSentinel[2]->text(), ";");
    // Hex: the standard limits, the boxes emptied.
    p->btnMagHex->setChecked(true);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(p->txtTrack[i]->maxLength(), hex[i]);
        EXPECT_EQ(p->txtTrack[i]->text(), "");
    }
    p->btnMagRestoreDefaults_Click();
    EXPECT_FALSE(p->btnMagHex->isChecked());
    EXPECT_EQ(p->cmbTrack[2]->currentIndex(), 2);
    // A track unchecked: its box and chooser off; none checked: no Encode, no Read.
    for (int i = 0; i < 3; ++i)
        p->btnTrack[i]->setChecked(false);
    EXPECT_FALSE(p->txtTrack[0]->isEnabled());
    EXPECT_FALSE(p->cmbTrack[0]->isEnabled());
    EXPECT_FALSE(p->btnEncode->isEnabled());
    EXPECT_FALSE(p->btnMagEncRead->isEnabled());
    p->btnTrack[1]->setChecked(true);
    EXPECT_TRUE(p->btnEncode->isEnabled());
    EXPECT_TRUE(p->btnMagEncRead->isEnabled());
}

TEST_F(MagEncoding, JisTwoAndDisabledEncoding) {
    Form1 form(u"KWX");
    ASSERT_TRUE(form.Form1_Load());
    StoreDevMode(form, toolbox::encoding::kJis2);
    MagneticEncodePanel* p = Show(form);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->txtTrack[0]->maxLength(), 69);
    for (int i = 1; i < 3; ++i) {
        EXPECT_FALSE(p->btnTrack[i]->isChecked());
        EXPECT_FALSE(p->btnTrack[i]->isEnabled());
        EXPECT_FALSE(p->txtTrack[i]->isEnabled());
        EXPECT_EQ(p->txtOffset[i]->text(), "");
    }
    EXPECT_EQ(p->cmbCoercivity->currentText(), "Low");
    EXPECT_FALSE(p->cmbCoercivity->isEnabled());
    EXPECT_EQ(p->cmbCharSize[0]->currentText(), "8");
    EXPECT_EQ(p->cmbLRC[0]->currentText(), "Even");
    EXPECT_EQ(p->txtOffset[0]->text(), "197");
    EXPECT_FALSE(p->cmbTrack[0]->isEnabled());
    ExpectLooksLike(p->grpEncodeRead->parentWidget(), "magnetic_jis");
    // High coercivity is refused.
    p->cmbCoercivity->setCurrentIndex(1);
    p->txtTrack[0]->setText("ABC");
    p->btnEncode_Click();
    ASSERT_FALSE(shown_.empty());
    EXPECT_EQ(shown_.back(), "Please select coercivity as low and try again.");
    EXPECT_TRUE(Cards().empty());

    // Magnetic encoding off: the groups are off and Encode says so.
    form.devmode[offsetof(_tagCorvixDevMode, FeatureBits)] = 0;
    p->Fill_MagneticEncode();
    EXPECT_FALSE(p->grpEncodeRead->isEnabled());
    EXPECT_FALSE(p->grpSettings->isEnabled());
    EXPECT_FALSE(p->btnSaveMagEncStngs->isEnabled());
    p->btnEncode_Click();
    EXPECT_EQ(shown_.back(), "Failed to send Magnetic data.");
}

TEST_F(MagEncoding, EncodeSendsOneJobWithTheTracks) {
    Form1 form(u"KWX");
    ASSERT_TRUE(form.Form1_Load());
    StoreDevMode(form, toolbox::encoding::kIso);
    MagneticEncodePanel* p = Show(form);
    ASSERT_NE(p, nullptr);
    // Nothing to encode.
    p->btnEncode_Click();
    ASSERT_EQ(shown_.size(), 1u);
    EXPECT_EQ(shown_[0],
              "There is no magnetic data to be encoded. Please enter some data to  encode.");
    EXPECT_TRUE(Cards().empty());

    p->txtTrack[0]->setText("%JOHN^DOE");
    p->txtTrack[1]->setText("12345=67");
    p->txtTrack[2]->setText("998877");
    Script("form Status: wait 3000; press btnOK\n");
    p->btnEncode_Click();
    auto cards = Cards(1);
    ASSERT_EQ(cards.size(), 1u);
    const std::string xml = ReadAll(cards[0] / "job.xml");
    for (const char* part : {"%JOHN^DOE", "12345=67", "998877", "\"high\"", "\"iso\""})
        EXPECT_TRUE(Has(xml, part)) << part << " in " << xml;
    const auto* dm = reinterpret_cast<const _tagCorvixDevMode*>(form.devmode.data());
    EXPECT_EQ(dm->MagData.Tracks[0].TrackDataFormat, 0);

    // Hex: a failing track empties its box, nothing is sent; good pairs go with format 1.
    p->btnMagHex->setChecked(true);
    p->txtTrack[0]->setText("7F");
    p->btnEncode_Click();
    EXPECT_EQ(p->txtTrack[0]->text(), "");
    EXPECT_EQ(shown_.back(), "Invalid data. Please enter valid data.");
    EXPECT_EQ(Cards().size(), 1u);
    p->txtTrack[0]->setText("2541");
    p->txtTrack[1]->setText("3132");
    Script("form Status: wait 3000; press btnOK\n");
    p->btnEncode_Click();
    cards = Cards(2);
    ASSERT_EQ(cards.size(), 2u);
    EXPECT_TRUE(Has(ReadAll(cards[1] / "job.xml"), "2541"));
    EXPECT_EQ(dm->MagData.Tracks[2].TrackDataFormat, 1);

    // Offline: 170, nothing sent.
    toolbox::BridgeApi api = BoundBridge();
    api.QVWGetPrinterStatus = [](const WCHAR*, std::uint32_t* s, QVGeneralStatus*, bool*) {
        *s = 6;
        return true;
    };
    toolbox::SetBridge(api);
    p->btnEncode_Click();
    EXPECT_EQ(shown_.back(),
              "Printer is not ready. Please set printer status \u201cReady\u201d and try again.");
    EXPECT_EQ(Cards().size(), 2u);
}

TEST_F(MagEncoding, ReadFetchesThePrintersTracks) {
    Form1 form(u"KWX");
    ASSERT_TRUE(form.Form1_Load());
    StoreDevMode(form, toolbox::encoding::kIso);
    std::string error;
    ASSERT_TRUE(printer_->sim->printer().set_value("ein_track1", "READ1", -1, &error));
    ASSERT_TRUE(printer_->sim->printer().set_value("ein_track2", "222", -1, &error));
    MagneticEncodePanel* p = Show(form);
    ASSERT_NE(p, nullptr);
    const std::size_t from = printer_->LogSize();
    Script("form Status: wait 3000; press btnOK\n");
    p->btnMagEncRead_Click();  // the dialog closes itself once the card is read
    EXPECT_EQ(U(p->txtTrack[0]->text()), u"READ1");
    EXPECT_EQ(U(p->txtTrack[1]->text()), u"222");
    const auto cards = Cards(1);
    ASSERT_EQ(cards.size(), 1u);
    EXPECT_TRUE(Has(ReadAll(cards[0] / "job.xml"), "read=\"mag\""));
    const auto commands = printer_->CommandsSince(from);
    EXPECT_NE(std::find(commands.begin(), commands.end(), "command 179 selector 0"),
              commands.end());
    EXPECT_TRUE(shown_.empty());

    // A dialog that ends without completion: 217, and no Get EIN.
    toolbox::BridgeApi api = BoundBridge();
    api.QVWSendMagData = [](const WCHAR*, std::int32_t, const WCHAR*, const WCHAR*, const WCHAR*,
                            std::int32_t* job, bool, std::int32_t, std::uint8_t, bool, std::int32_t,
                            std::uint8_t, _tagCorvixDevMode*) {
        *job = 4242;  // a job the printer never sees
        return true;
    };
    toolbox::SetBridge(api);
    Script("form Status: close\nmessage *: press 1\n");
    const std::size_t before = printer_->LogSize();
    p->btnMagEncRead_Click();
    ASSERT_FALSE(shown_.empty());
    EXPECT_EQ(shown_.back(), "Failed to get data from the printer.");
    const auto later = printer_->CommandsSince(before);
    EXPECT_EQ(std::count(later.begin(), later.end(), "command 179 selector 0"), 0);
    EXPECT_EQ(p->txtTrack[0]->text(), "");
}

TEST_F(MagEncoding, ApplyStoresTheTrackSettings) {
    Form1 form(u"KWX");
    ASSERT_TRUE(form.Form1_Load());
    StoreDevMode(form, toolbox::encoding::kIso);
    MagneticEncodePanel* p = Show(form);
    ASSERT_NE(p, nullptr);
    p->cmbTrack[0]->setCurrentIndex(1);
    p->cmbTrack[1]->setCurrentIndex(0);
    p->btnSaveMagEncStngs_Click();
    ASSERT_EQ(shown_.size(), 1u);
    EXPECT_EQ(shown_[0], "Magnetic encoding values saved successfully.");
    std::vector<BYTE> stored = StoredDevMode();
    ASSERT_GE(stored.size(), sizeof(_tagCorvixDevMode));
    _MagData mag{};
    std::memcpy(&mag, stored.data() + 260, sizeof mag);
    static_assert(offsetof(_tagCorvixDevMode, MagData) == 260);
    std::int32_t layout = 0;
    std::memcpy(&layout, stored.data() + offsetof(_tagCorvixDevMode, CustomTrackLayout), 4);
    EXPECT_EQ(layout, 1);
    std::int32_t nums[3];
    for (int i = 0; i < 3; ++i)
        std::memcpy(&nums[i], &mag.Tracks[i].TrackNum, 4);
    EXPECT_EQ(nums[0], 2);
    EXPECT_EQ(nums[1], 1);
    EXPECT_EQ(nums[2], 3);
    // The chooser's format reached the track: ISO2 on track 1 is 75 bpi, 5 bits.
    std::int32_t density = 0;
    std::memcpy(&density, &mag.Tracks[0].TrackDensity, 4);
    EXPECT_EQ(density, 75);
    EXPECT_EQ(mag.Tracks[0].CharSize, 5);
    EXPECT_EQ(mag.MagEncodeType, toolbox::encoding::kIso);

    p->btnMagRestoreDefaults_Click();
    p->btnSaveMagEncStngs_Click();
    stored = StoredDevMode();
    std::memcpy(&layout, stored.data() + offsetof(_tagCorvixDevMode, CustomTrackLayout), 4);
    EXPECT_EQ(layout, 0);

    // A refused write: 235.
    toolbox::BridgeApi api = BoundBridge();
    api.QVWMagData = [](const WCHAR*, bool*, bool*, _MagData*, bool get, bool) { return get; };
    toolbox::SetBridge(api);
    p->btnSaveMagEncStngs_Click();
    EXPECT_EQ(shown_.back(), "Failed to save magnetic encoding values.");
    // Unreadable settings: the standard formats with even parity.
    api.QVWMagData = [](const WCHAR*, bool*, bool*, _MagData*, bool, bool) { return false; };
    toolbox::SetBridge(api);
    p->Fill_MagneticEncode();
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(p->cmbLRC[i]->currentText(), "Even");
    EXPECT_FALSE(p->chkEnableEINreq->isChecked());
}

}  // namespace
}  // namespace toolboxtest

namespace toolboxtest {
namespace {

TEST_F(MagEncoding, RolesDecideEncodeAndRead) {
    Form1 form(u"KWX");
    ASSERT_TRUE(form.Form1_Load());
    StoreDevMode(form, toolbox::encoding::kIso);
    auto* p = form.findChild<MagneticEncodePanel*>();
    ASSERT_NE(p, nullptr);
    form.who.user = u"operator";
    form.roles.security = true;
    toolbox::_Security record = toolbox::MakeRecord(u"operator", 0);
    form.roles.records = {record};
    struct Case {
        bool read, write;
    };
    for (const Case c : {Case{false, true}, Case{true, false}, Case{false, false}}) {
        SCOPED_TRACE(testing::Message() << "read " << c.read << " write " << c.write);
        form.roles.records[0].flags[toolbox::kFeatureMagRead] = c.read;
        form.roles.records[0].flags[toolbox::kFeatureMagWrite] = c.write;
        p->Fill_MagneticEncode();
        EXPECT_EQ(p->btnEncode->isEnabled(), c.write);
        EXPECT_EQ(p->btnMagEncRead->isEnabled(), c.read);
        EXPECT_EQ(p->grpEncodeRead->isEnabled(), c.read || c.write);
    }
}

}  // namespace
}  // namespace toolboxtest

namespace toolboxtest {
namespace {

TEST_F(MagEncoding, NativeDigitsGoAsAsciiDigits) {
    toolbox::encoding::SetNativeDigitsForTest(
        u"\u0660\u0661\u0662\u0663\u0664\u0665\u0666\u0667\u0668\u0669");
    Form1 form(u"KWX");
    ASSERT_TRUE(form.Form1_Load());
    StoreDevMode(form, toolbox::encoding::kIso);
    MagneticEncodePanel* p = Show(form);
    ASSERT_NE(p, nullptr);
    p->btnTrack[0]->setChecked(false);
    p->btnTrack[2]->setChecked(false);
    p->txtTrack[1]->setText(toolbox::Q(u"\u0664\u0662=\u0661"));
    EXPECT_EQ(p->txtTrack[1]->text().size(), 4);  // accepted as digits
    Script("form Status: wait 3000; press btnOK\n");
    p->btnEncode_Click();
    toolbox::encoding::SetNativeDigitsForTest(u"");
    const auto cards = Cards(1);
    ASSERT_EQ(cards.size(), 1u);
    const std::string xml = ReadAll(cards[0] / "job.xml");
    EXPECT_TRUE(Has(xml, ">42=1<")) << xml;
    EXPECT_TRUE(shown_.empty());
}

}  // namespace
}  // namespace toolboxtest
