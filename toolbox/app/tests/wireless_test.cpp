// The Wireless Settings panel against a simulated printer with a radio: the scan and its
// rounds, the list and its sorting, Connect with the pre-shared key, Save and Load of the
// wireless section, and what never reaches the trace log.
#include <sys/stat.h>

#include <QApplication>
#include <QHeaderView>
#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "harness.h"
#include "toolbox/files.h"
#include "toolbox/form1.h"
#include "toolbox/panel_wireless.h"
#include "toolbox/widgets.h"
#include "ui/uihost.h"

namespace toolboxtest {
namespace {

using toolbox::Form1;
using toolbox::U;
using toolbox::WirelessSettingsPanel;

// The key expected for the pass phrase "password" with the SSID "IEEE". The SSID is part of the
// derivation, so changing either text in the tests makes this value wrong.
constexpr char kPsk[] = "F42C6FC52DF0EBEF9EBB4B90B38A5F902E83FE1B135A70E23AED762E9710A12E";
constexpr char16_t kScanDone[] =
    u"Scanning has been completed successfully. Please select any access point and click "
    u"connect.";
constexpr char16_t kNothingFound[] =
    u"Scan has been completed without finding any access point. Please try again.";
constexpr char16_t kNoPrinter[] = u"Failed to communicate with the printer. Please try again.";
// The command number under which the simulator logs a configuration being sent; the tests count it
// to prove that something was sent or not.
constexpr int kSetConfig = 167;

// Binary mode keeps the bytes as written. A file that cannot be opened gives an empty string, so
// the searches in the text then fail.
std::string ReadAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Keeps the event loop turning while it waits, since the panel can update only when this thread
// handles its events. The condition is tested before the deadline, so one that already holds
// returns true at once. The steady clock is immune to changes of the system time.
bool WaitFor(const std::function<bool()>& done, int ms = 30000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// Every test gets its own simulated printer and form. The tests click the real widgets, then
// compare three things: what the panel shows, what the simulator logged or stored, and which
// message boxes appeared in the trace.
class Wireless : public ::testing::Test {
protected:
    // Bridge, trace sink and scripted answers are in place before the form is made, because
    // loading it already talks to the printer and may open windows. A failed ASSERT here skips the
    // test body, but TearDown still runs.
    void SetUp() override {
        ASSERT_TRUE(rig_.ok()) << rig_.error();
        toolbox::SetBridge(BoundBridge());
        toolbox::SetTimeScale(0.01);
        // A global that would otherwise carry over from an earlier test in the same process.
        toolbox::g_advancedLoginDone = false;
        // Message boxes are observed through their trace lines. A search that may match only at
        // position 0 is a test for the prefix, whose 13 characters are then cut off to leave the
        // message itself.
        corvix::ui::SetTraceSink([this](const std::string& line) {
            if (line.rfind("message box: ", 0) == 0)
                boxes_.push_back(line.substr(13));
        });
        std::string error;
        p_ = rig_.AddUsbPrinter(u"KWX", &error, "wireless");
        ASSERT_NE(p_, nullptr) << error;
        ASSERT_TRUE(rig_.Start(&error)) << error;
        Answer("");
        form_ = std::make_unique<Form1>(u"KWX");
        ASSERT_TRUE(form_->Form1_Load());
        form_->tmrSensor->stop();  // no refresh replaces the cached configuration
        panel_ = form_->findChild<WirelessSettingsPanel*>();
        ASSERT_NE(panel_, nullptr);
        // The menu item shows the panel through its fill.
        form_->UpdateMenu(u"Wireless Settings");
        ASSERT_EQ(form_->strLastMenu, u"Wireless Settings");
        ASSERT_FALSE(panel_->panel()->isHidden());
        // The index in this list is the channel number, as the later checks for channel 11 at
        // index 11 rely on.
        ASSERT_EQ(panel_->cmbWSChannel->count(), 15);
        // Drops whatever loading the form has said, so each test sees only its own boxes.
        boxes_.clear();
    }
    // The form goes first, while the script can still answer its windows. The sink holds a pointer
    // to this fixture and must be removed before the fixture is destroyed.
    void TearDown() override {
        form_.reset();
        Script("");
        corvix::ui::SetTraceSink(nullptr);
    }
    // Scripted answers; a window no rule names is cancelled (a message box's OK).
    static void Answer(const std::string& rules) { Script(rules + "dialog 65000: close\n"); }

    // Clicks the button and waits until the panel clears its scanning flag. A failed wait ends
    // only this helper, not the calling test.
    void Scan() {
        panel_->btnScan->click();
        ASSERT_TRUE(WaitFor([this] { return !panel_->m_bScanAccessPoint; }));
        // One more turn handles events that were queued around the moment the flag fell, so the
        // list and labels are up to date for the checks.
        QApplication::processEvents();
    }
    // Reads the rows in the order shown, which is how the sorting tests see the result.
    std::vector<std::u16string> Column(int c) const {
        std::vector<std::u16string> out;
        for (int i = 0; i < panel_->lvAccessPoints->topLevelItemCount(); ++i)
            out.push_back(U(panel_->lvAccessPoints->topLevelItem(i)->text(c)));
        return out;
    }
    // Finds a row by its SSID, wherever sorting has put it. The hidden network is the row with an
    // empty text; null means there is no such row.
    QTreeWidgetItem* Row(const std::u16string& ssid) const {
        for (int i = 0; i < panel_->lvAccessPoints->topLevelItemCount(); ++i) {
            QTreeWidgetItem* r = panel_->lvAccessPoints->topLevelItem(i);
            if (U(r->text(0)) == ssid)
                return r;
        }
        return nullptr;
    }
    static std::vector<std::u16string> Entries(const QComboBox* box) {
        std::vector<std::u16string> out;
        for (int i = 0; i < box->count(); ++i)
            out.push_back(U(box->itemText(i)));
        return out;
    }
    // Counts log lines equal to, for example, "command 168 selector 14" written since a position.
    // That position must be taken with LogSize just before the action, or earlier traffic is
    // counted too.
    int Requests(std::size_t from, int command, int selector) const {
        const auto all = p_->CommandsSince(from);
        const std::string c =
            "command " + std::to_string(command) + " selector " + std::to_string(selector);
        return static_cast<int>(std::count(all.begin(), all.end(), c));
    }
    int SetConfigs(std::size_t from) const { return Requests(from, kSetConfig, 0); }
    // The radio words the simulator has received, in order, for the whole test and not since a
    // position.
    std::vector<std::string> Radio() const { return p_->sim->state().radio_words; }
    // Changing the check state raises the same signal as a user's click, so the panel fills its
    // fields during this call.
    void Check(const std::u16string& ssid) {
        QTreeWidgetItem* r = Row(ssid);
        ASSERT_NE(r, nullptr);
        r->setCheckState(0, Qt::Checked);
    }
    // Compares only the beginning, so a test need not repeat the rest of a long message.
    bool Said(const std::string& start) const {
        return std::any_of(boxes_.begin(), boxes_.end(),
                           [&](const std::string& b) { return b.rfind(start, 0) == 0; });
    }
    std::filesystem::path File(const char* name) const {
        return toolbox::NativePath(form_->configFolder) / name;
    }

    // Declared first and so destroyed last, after the form that talks to its printer. The fixture
    // frees neither the printer nor the panel; the panel is a child of the form and ends with it.
    Rig rig_;
    SimPrinter* p_ = nullptr;
    std::unique_ptr<Form1> form_;
    WirelessSettingsPanel* panel_ = nullptr;
    std::vector<std::string> boxes_;
};

TEST_F(Wireless, ScanListsThePrintersAccessPointsAndSortsThem) {
    const std::size_t from = p_->LogSize();
    Scan();
    // Two rounds until the list came, then the two calls that fetch it.
    EXPECT_EQ(Requests(from, 168, 14), 4);
    // The radio is told to scan and afterwards switched on again.
    EXPECT_EQ(Radio(), (std::vector<std::string>{"scan", "on"}));
    EXPECT_EQ(U(panel_->lblWSScan->text()), kScanDone);
    EXPECT_EQ(panel_->pbWSScan->value(), 100);
    EXPECT_TRUE(panel_->groupWConfiguration->isEnabled());
    EXPECT_TRUE(panel_->btnScan->isEnabled());
    // Before any header click the rows stand in the printer's order, sorted by no column. The
    // first three names mix upper and lower case, and the last network is hidden.
    EXPECT_EQ(Column(0), (std::vector<std::u16string>{u"IEEE", u"alpha", u"Beta", u""}));
    EXPECT_EQ(Column(1)[0], u"00:1A:2B:3C:4D:01");
    EXPECT_EQ(Column(2), (std::vector<std::u16string>{u"11", u"2", u"6", u"1"}));
    EXPECT_EQ(Column(3),
              (std::vector<std::u16string>{u"Enabled", u"Disabled", u"Enabled", u"Enabled"}));
    // The 24 and 25 lie on either side of the limit below which Connect asks first.
    EXPECT_EQ(Column(4), (std::vector<std::u16string>{u"80", u"24", u"25", u"60"}));
    EXPECT_EQ(Column(5), (std::vector<std::u16string>{u"wpa2", u"none", u"wep104", u"wpa_wpa2"}));
    EXPECT_EQ(toolbox::AccessPoints.count, 4);
    // Taken before any sorting or checking, while the panel still shows the plain result of the
    // scan.
    ExpectLooksLike(panel_->panel(), "wireless_settings");

    // "Channel" as numbers, "SSID" without case; a second click turns the order.
    panel_->lvAccessPoints->header()->sectionClicked(2);
    // Sorted as text, 11 would come before 2.
    EXPECT_EQ(Column(2), (std::vector<std::u16string>{u"1", u"2", u"6", u"11"}));
    panel_->lvAccessPoints->header()->sectionClicked(2);
    EXPECT_EQ(Column(2), (std::vector<std::u16string>{u"11", u"6", u"2", u"1"}));
    panel_->lvAccessPoints->header()->sectionClicked(0);
    // Sorted with case, "alpha" would come after "Beta" and "IEEE", because capitals have the
    // lower codes.
    EXPECT_EQ(Column(0), (std::vector<std::u16string>{u"", u"alpha", u"Beta", u"IEEE"}));

    // A checked row fills the fields from its access point, whatever the sorted order.
    Check(u"IEEE");
    EXPECT_EQ(U(panel_->txtWSSSID->text()), u"IEEE");
    EXPECT_FALSE(panel_->txtWSSSID->isEnabled());
    EXPECT_EQ(U(panel_->txtWSBSSID->text()), u"00:1A:2B:3C:4D:01");
    EXPECT_FALSE(panel_->txtWSBSSID->isEnabled());
    EXPECT_FALSE(panel_->cmbWSChannel->isEnabled());
    // The channel comes from the access point, and the box is locked so that it cannot be changed
    // away from it.
    EXPECT_EQ(panel_->cmbWSChannel->currentIndex(), 11);
    EXPECT_EQ(Entries(panel_->cmbWSSecurity), std::vector<std::u16string>{u"wpa2"});
    EXPECT_EQ(Entries(panel_->cmbWSEncryption), std::vector<std::u16string>{u"ccmp"});
    EXPECT_EQ(U(panel_->lblWSKey->text()), u"Pass Phrase");
    // The row is now the last one shown, but the selection is its index in the scanned list, where
    // it came first. Using the row number would pick the wrong access point.
    EXPECT_EQ(toolbox::nSelection, 0);
    EXPECT_TRUE(Row(u"IEEE")->isSelected());

    // The hidden network: one checked row at a time, the SSID box open for typing.
    Check(u"");
    EXPECT_EQ(Row(u"IEEE")->checkState(0), Qt::Unchecked);
    EXPECT_TRUE(panel_->txtWSSSID->isEnabled());
    // The mixed mode is shown as wpa_wpa2 in the list but offered here as two separate choices,
    // and its encryption likewise.
    EXPECT_EQ((Entries(panel_->cmbWSSecurity)), (std::vector<std::u16string>{u"wpa", u"wpa2"}));
    EXPECT_EQ((Entries(panel_->cmbWSEncryption)), (std::vector<std::u16string>{u"tkip", u"ccmp"}));
    EXPECT_EQ(toolbox::nSelection, 3);

    // Unchecked: no access point, every entry back.
    Row(u"")->setCheckState(0, Qt::Unchecked);
    // -1 stands for no access point chosen.
    EXPECT_EQ(toolbox::nSelection, -1);
    // One fewer than the texts GetSecurity knows, because wpa_wpa2 is a text to show and no entry
    // to choose.
    EXPECT_EQ(Entries(panel_->cmbWSSecurity).size(), 5u);
    EXPECT_EQ(Entries(panel_->cmbWSEncryption).size(), 4u);
    EXPECT_TRUE(panel_->txtWSBSSID->isEnabled());
    EXPECT_TRUE(boxes_.empty());
}

TEST_F(Wireless, NothingFoundInTenRoundsSwitchesTheRadioOn) {
    // With this setting the simulator never has a list ready, so the panel uses up all its rounds.
    ASSERT_EQ(p_->sim->control("set scan_rounds 0"), "ok");
    const std::size_t from = p_->LogSize();
    Scan();
    // Ten rounds and no more: without a list, the two calls that would fetch it are left out.
    EXPECT_EQ(Requests(from, 168, 14), 10);
    EXPECT_EQ(U(panel_->lblWSScan->text()), kNothingFound);
    EXPECT_EQ(Radio(), (std::vector<std::string>{"scan", "on"}));
    EXPECT_EQ(panel_->lvAccessPoints->topLevelItemCount(), 0);
}

TEST_F(Wireless, ARefusedRequestEndsTheScanWithoutTheRadio) {
    // Only this command and selector fail, so the scan itself still starts and the refusal meets
    // the first poll.
    ASSERT_EQ(p_->sim->control("fault refuse error=3004 command=168 selector=14"), "ok");
    Scan();
    EXPECT_EQ(U(panel_->lblWSScan->text()), kNoPrinter);
    // The bar runs to its end on failure as well, and the button below is usable again for another
    // try.
    EXPECT_EQ(panel_->pbWSScan->value(), 100);
    // No "on" follows, unlike after a scan that ran through without a result.
    EXPECT_EQ(Radio(), std::vector<std::string>{"scan"});
    EXPECT_TRUE(panel_->btnScan->isEnabled());
}

TEST_F(Wireless, ClosingDuringAScanWaitsForIt) {
    // Keeps the scan polling, so that it is still running when the form is closed.
    ASSERT_EQ(p_->sim->control("set scan_rounds 0"), "ok");
    const std::size_t from = p_->LogSize();
    panel_->btnScan->click();
    // While it runs, showing the panel keeps the group off.
    panel_->Fill_WirelessSettings();
    EXPECT_FALSE(panel_->groupWConfiguration->isEnabled());
    // Waits for the first request, so the close below really interrupts a scan that is talking to
    // the printer.
    ASSERT_TRUE(WaitFor([&] { return Requests(from, 168, 14) >= 1; }));
    form_->close();  // returns once the scan thread has ended
    // Counted after the close has returned. A thread that outlived the form would raise this
    // number during the sleep below.
    const int requests = Requests(from, 168, 14);
    // Fewer than ten shows that closing broke the scan off instead of letting it run out.
    EXPECT_LT(requests, 10);
    EXPECT_EQ(Radio(), std::vector<std::string>{"scan"});
    // Longer than the ten rounds would take: nothing after the close.
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    EXPECT_EQ(Requests(from, 168, 14), requests);
    EXPECT_EQ(Radio(), std::vector<std::string>{"scan"});
}

TEST_F(Wireless, ConnectSendsThePreSharedKeyAndRefills) {
    // The simulator reports the connection only at the twentieth status query, which makes the
    // panel go on asking before it can report success.
    ASSERT_EQ(p_->sim->control("set connect_queries 20"), "ok");
    Scan();
    Check(u"IEEE");
    panel_->txtWSKey->setText("password");
    const std::size_t from = p_->LogSize();
    panel_->btnWSConnect->click();
    EXPECT_EQ(SetConfigs(from), 1);
    const std::string sent = p_->sim->state().last_set_config;
    // The key is looked for in the XML the simulator received, so this checks the derivation and
    // its way through the bridge together.
    EXPECT_NE(sent.find(std::string("<key>") + kPsk + "</key>"), std::string::npos) << sent;
    EXPECT_NE(sent.find("<ssid>IEEE</ssid>"), std::string::npos);
    EXPECT_NE(sent.find("<channel>11</channel>"), std::string::npos);
    EXPECT_EQ(Radio().back(), "on");
    // Connected at the twentieth status query; the configuration read anew fills the panel.
    EXPECT_EQ(Requests(from, 168, 12), 20);
    EXPECT_TRUE(Said("Printer connected to the chosen wireless access point successfully."));
    // Exactly one new read of the configuration: the fields checked below come from the printer
    // and not from what was typed.
    EXPECT_EQ(Requests(from, 166, 0), 1);
    EXPECT_EQ(U(panel_->txtWSSSID->text()), u"IEEE");
    EXPECT_EQ(U(panel_->cmbWSSecurity->currentText()), u"wpa2");
    EXPECT_EQ(panel_->cmbWSChannel->currentIndex(), 11);
    // The refill leaves the key box empty, so the phrase does not stay on the screen.
    EXPECT_TRUE(panel_->txtWSKey->text().isEmpty());
    EXPECT_NE(p_->sim->state().wireless.find("<ssid>IEEE</ssid>"), std::string::npos);
    // Neither the phrase nor the key is traced.
    const std::string trace = rig_.TraceText();
    EXPECT_EQ(trace.find("password"), std::string::npos);
    EXPECT_EQ(trace.find(kPsk), std::string::npos);
}

TEST_F(Wireless, ConnectRefusals) {
    Scan();
    // 64 characters that are no pre-shared key: no derivation, nothing sent.
    Check(u"IEEE");
    // The right length for a key, but g is no hexadecimal digit, so the text is treated as a
    // phrase and its derivation is refused.
    panel_->txtWSKey->setText(QString(64, 'g'));
    std::size_t from = p_->LogSize();
    panel_->btnWSConnect->click();
    EXPECT_EQ(SetConfigs(from), 0);
    EXPECT_EQ(boxes_,
              std::vector<std::string>{"Failed to connect to the chosen access point. Try again."});

    // Signal 24 asks first; "No" sends nothing.
    boxes_.clear();
    // 7 is the number Windows gives to the "No" button.
    Answer("message Selected access point has less*: press 7\n");
    Check(u"alpha");
    from = p_->LogSize();
    panel_->btnWSConnect->click();
    EXPECT_EQ(SetConfigs(from), 0);
    // Just the question: declining is not followed by a message of failure.
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_TRUE(Said("Selected access point has less than 25% signal strength."));

    // Signal 25 does not ask; a WEP key goes as typed. Wrong key: disconnected, 629.
    boxes_.clear();
    Answer("");
    Check(u"Beta");
    EXPECT_EQ(U(panel_->lblWSKey->text()), u"Key");
    // A scanned WEP network offers both key sizes, and index 1 is the longer one. The limit of the
    // key box follows the choice.
    panel_->cmbWSSecurity->setCurrentIndex(1);  // wep104
    EXPECT_EQ(panel_->txtWSKey->maxLength(), 26);
    // The length is right, so the panel lets it pass and sends it; only the printer can find out
    // that the key is wrong.
    panel_->txtWSKey->setText("00000000000000000000000000");
    from = p_->LogSize();
    panel_->btnWSConnect->click();
    EXPECT_EQ(SetConfigs(from), 1);
    EXPECT_NE(p_->sim->state().last_set_config.find("<key>00000000000000000000000000</key>"),
              std::string::npos);
    EXPECT_EQ(boxes_,
              std::vector<std::string>{"Failed to connect to the chosen access point. Try again."});
    // The sent values stay cached after the failure.
    EXPECT_STREQ(form_->config.wireless.ssid, "Beta");

    boxes_.clear();
    // The access point and the security are still chosen from before, so a new key is all a second
    // try needs.
    panel_->txtWSKey->setText("0123456789abcdef0123456789");
    panel_->btnWSConnect->click();
    EXPECT_TRUE(Said("Printer connected to the chosen wireless access point successfully."));

    // A stored security of 5 is no entry: refused until one is chosen.
    boxes_.clear();
    // Written straight into the cached configuration. The value survives until the refill because
    // the sensor timer was stopped in SetUp.
    form_->config.wireless.security = static_cast<Corvix::WirelessSecurity>(5);
    panel_->Fill_WirelessSettings();
    EXPECT_EQ(U(panel_->cmbWSSecurity->currentText()), u"wpa_wpa2");
    // The box shows a text without having an entry selected, so the button must go by the entries
    // and not just by a text being there.
    EXPECT_EQ(panel_->cmbWSSecurity->currentIndex(), -1);
    from = p_->LogSize();
    panel_->btnWSConnect->click();
    EXPECT_EQ(SetConfigs(from), 0);
    EXPECT_EQ(boxes_, std::vector<std::string>{"Please select a valid security value."});
}

// The connection is never made here: saving takes its values from the fields, loading puts them
// back, and the printer is not involved in the load.
TEST_F(Wireless, SaveAndLoadTheWirelessSection) {
    Scan();
    Check(u"IEEE");
    panel_->txtWSKey->setText("password");
    const auto withKey = File("ieee.xml");
    // A file of the same name, readable by all, is replaced by one for the owner alone.
    std::ofstream(withKey) << "old";
    ::chmod(withKey.c_str(), 0666);
    Answer("file save: choose " + withKey.string() + "\n");
    panel_->btnWSSave->click();
    EXPECT_EQ(boxes_,
              std::vector<std::string>{"Access point information saved to the file successfully."});
    std::string xml = ReadAll(withKey);
    EXPECT_NE(xml.find("<wireless>"), std::string::npos) << xml;
    EXPECT_NE(xml.find("<key>password</key>"), std::string::npos);  // the phrase as typed
    struct stat st {};
    ASSERT_EQ(::stat(withKey.c_str(), &st), 0);
    // The mask 077 covers the rights of group and others. The earlier mode 0666 would leave 066,
    // so 0 shows that the old rights were not kept.
    EXPECT_EQ(st.st_mode & 077, 0u);

    // "Don't save": an empty key, the box not checked.
    boxes_.clear();
    // Too short for wpa2. The save succeeds only because "Don't save" removes the key and with it
    // the check of its length.
    panel_->txtWSKey->setText("short");
    panel_->btnDontSave->setChecked(true);
    const auto noKey = File("nokey.xml");
    Answer("file save: choose " + noKey.string() + "\n");
    panel_->btnWSSave->click();
    EXPECT_EQ(boxes_.size(), 1u);
    xml = ReadAll(noKey);
    EXPECT_NE(xml.find("<wireless>"), std::string::npos);
    // Searches the whole file, so the typed text may not turn up in another element either.
    EXPECT_EQ(xml.find("short"), std::string::npos);
    // Both spellings of an empty element mean the same in XML.
    EXPECT_TRUE(xml.find("<key></key>") != std::string::npos ||
                xml.find("<key/>") != std::string::npos)
        << xml;

    // Load shows the file; nothing goes to the printer.
    panel_->Fill_WirelessSettings();
    // Cleared by hand, so the check after the load shows that loading a file with a key does not
    // set it again.
    panel_->btnDontSave->setChecked(false);
    boxes_.clear();
    const std::size_t from = p_->LogSize();
    Answer("file open: choose " + withKey.string() + "\n");
    panel_->btnWSLoad->click();
    EXPECT_EQ(boxes_, std::vector<std::string>{
                          "Successfully loaded access point information from the file."});
    EXPECT_EQ(U(panel_->txtWSSSID->text()), u"IEEE");
    EXPECT_EQ(U(panel_->txtWSBSSID->text()), u"00:1A:2B:3C:4D:01");
    EXPECT_EQ(U(panel_->cmbWSSecurity->currentText()), u"wpa2");
    EXPECT_EQ(U(panel_->cmbWSEncryption->currentText()), u"ccmp");
    EXPECT_EQ(panel_->cmbWSChannel->currentIndex(), 11);
    EXPECT_EQ(U(panel_->txtWSKey->text()), u"password");
    EXPECT_FALSE(panel_->btnDontSave->isChecked());
    EXPECT_FALSE(panel_->txtWSBSSID->isEnabled());
    // Not a single command was logged, so loading changes only the panel until the user connects.
    EXPECT_TRUE(p_->CommandsSince(from).empty());

    // No wireless section, or nothing at all: 212.
    for (const char* text : {"<configuration><ethernet/></configuration>", ""}) {
        const auto bad = File("bad.xml");
        std::ofstream(bad, std::ios::trunc) << text;
        boxes_.clear();
        Answer("file open: choose " + bad.string() + "\n");
        panel_->btnWSLoad->click();
        EXPECT_EQ(boxes_,
                  std::vector<std::string>{"File name is invalid. Please select a valid file."})
            << '"' << text << '"';
    }
    // Neither the phrase nor a key is traced.
    EXPECT_EQ(rig_.TraceText().find("password"), std::string::npos);
}

// Failures of the bridge itself, through a table whose entries fail.
int g_radioCalls = 0;

TEST_F(Wireless, BridgeFailuresGiveTheirMessages) {
    // Starts from the working table and replaces three entries, so all other calls still reach the
    // simulator.
    toolbox::BridgeApi api = BoundBridge();
    // The table holds plain function pointers. A lambda with captures would not convert to one,
    // which is why the calls are counted in a global.
    api.QVWDeviceControlCmdOthers = [](const WCHAR*, const WCHAR*, const WCHAR*, const char*, bool,
                                       std::int32_t*) {
        ++g_radioCalls;
        return false;
    };
    api.QVWGetConfigXML = [](const WCHAR*, const _QVConfiguration*, char*, std::int32_t) {
        return false;
    };
    api.QVWGetConfigInfo = [](const WCHAR*, const char*, std::int32_t, _QVConfiguration*) {
        return false;
    };
    toolbox::SetBridge(api);
    g_radioCalls = 0;
    // The scan that does not start: 80, and the radio is still switched on.
    Scan();
    EXPECT_EQ(boxes_, std::vector<std::string>{"Failed to send scan command"});
    EXPECT_EQ(U(panel_->lblWSScan->text()), u"Scan has failed to start. Please try again.");
    // One call for the scan that failed and one for switching the radio on.
    EXPECT_EQ(g_radioCalls, 2);
    EXPECT_TRUE(panel_->btnScan->isEnabled());

    // No XML composed: 621, and no file is asked for.
    boxes_.clear();
    // With security "none" no key is needed, so the fields pass their checks and the save gets as
    // far as composing the XML.
    panel_->cmbWSSecurity->setCurrentIndex(0);  // none
    panel_->txtWSSSID->setText("IEEE");
    panel_->btnWSSave->click();
    EXPECT_EQ(boxes_, std::vector<std::string>{"Failed to save access point"});

    // A file the reader refuses: 623.
    const auto file = File("refused.xml");
    // The file does have a wireless section, so it gets past the check for 212 and fails only in
    // the replaced reader.
    std::ofstream(file) << "<configuration><wireless><ssid>x</ssid></wireless></configuration>";
    boxes_.clear();
    Answer("file open: choose " + file.string() + "\n");
    panel_->btnWSLoad->click();
    EXPECT_EQ(boxes_,
              std::vector<std::string>{"Failed to connect to the chosen access point. Try again."});
    // The bridge is global, so the working table is put back before the form is torn down.
    toolbox::SetBridge(BoundBridge());
}

}  // namespace
}  // namespace toolboxtest
