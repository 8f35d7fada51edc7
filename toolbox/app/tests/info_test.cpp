// The information panels against simulated printers: what each panel shows of a profile in
// which every value is distinct, what each refresh asks of the printer, offline printers and
// saving the wireless replies.
#include <QApplication>
#include <QLabel>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "harness.h"
#include "toolbox/files.h"
#include "toolbox/form1.h"
#include "toolbox/infopanels.h"
#include "toolbox/widgets.h"
#include "ui/uihost.h"

namespace toolboxtest {
namespace {

using toolbox::Form1;
using toolbox::U;

// Also names the folder under tools/printer-sim/profiles whose reply files the wireless test reads
// from the source tree, so the simulator and that comparison have to use the same profile.
constexpr char kProfile[] = "info-panels";

// Opened in binary so that line endings reach the byte comparisons unchanged. A file that cannot
// be opened gives an empty string, the same as an empty file, so callers that care about the
// difference check for existence or size themselves.
std::string ReadAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// GoogleTest builds a fresh fixture for each test, so a profile value changed through the
// simulator in one test does not reach the next. What lives in the toolbox namespace outlasts the
// fixture and is set again in SetUp.
class Info : public ::testing::Test {
protected:
    // The rig is already constructed here, and a fatal failure in SetUp skips the test body. The
    // bridge is set again for each test because the ping test installs a table of its own. The
    // time scale has to be in place before a form starts its timer.
    void SetUp() override {
        ASSERT_TRUE(rig_.ok()) << rig_.error();
        toolbox::SetBridge(BoundBridge());
        toolbox::SetTimeScale(0.01);
        toolbox::g_advancedLoginDone = false;
    }
    // The wireless test installs a sink that refers to a vector on its own stack. That vector is
    // gone once the body ends, so the sink is removed here, before the rig member is destroyed and
    // can trace anything more.
    void TearDown() override {
        Script("");
        corvix::ui::SetTraceSink(nullptr);
    }
    // The printer is added before the rig starts, since starting is what adds the pending queues.
    // The result is null when the printer could not be added; a rig that does not start is
    // recorded as a non-fatal failure and the printer is still returned. The rig owns the printer,
    // so the pointer holds until the fixture goes.
    SimPrinter* Start(bool usb = true, const std::string& profile = kProfile) {
        std::string error;
        SimPrinter* p = usb ? rig_.AddUsbPrinter(u"KWX", &error, profile)
                            : rig_.AddNetPrinter(u"KWX", &error, profile);
        EXPECT_NE(p, nullptr) << error;
        if (!p)
            return nullptr;
        EXPECT_TRUE(rig_.Start(&error)) << error;
        return p;
    }
    // Finds the panel by type among the form's children, which works for a panel whose menu entry
    // has not been chosen yet. The check is an EXPECT because a fatal assertion cannot be used in
    // a function that returns a value; callers assert on the pointer themselves.
    template <class P>
    static P* PanelOf(Form1& form) {
        P* p = form.findChild<P*>();
        EXPECT_NE(p, nullptr);
        return p;
    }
    // How many of `commands` are `command C selector S`.
    static int Count(const std::vector<std::string>& commands, int command, int selector) {
        // Compares the whole entry, so selector 1 does not count an entry with selector 10.
        const std::string c =
            "command " + std::to_string(command) + " selector " + std::to_string(selector);
        return static_cast<int>(std::count(commands.begin(), commands.end(), c));
    }
    static int CountCommand(const std::vector<std::string>& commands, int command) {
        // The trailing space ends the number: a search for command 16 gives "command 16 ", which
        // is no prefix of "command 168 selector 7". Any selector is accepted.
        const std::string c = "command " + std::to_string(command) + " ";
        return static_cast<int>(std::count_if(commands.begin(), commands.end(),
                                              [&](const auto& s) { return s.rfind(c, 0) == 0; }));
    }
    static void Expect(const toolbox::InfoPanel& panel,
                       const std::vector<std::pair<std::string, std::u16string>>& rows) {
        // A wrong label does not stop the loop, so one run reports all differing rows, each with
        // its label name.
        for (const auto& [name, text] : rows)
            EXPECT_EQ(panel.Text(name), text) << name;
    }

    // Destroyed after TearDown and after the test body, so forms local to a test are gone before
    // the spooler and the simulated printers stop.
    Rig rig_;
};

// Command numbers as they appear in the simulator's log. With kGetStatus the selector picks the
// reply: these tests count 10 for general status, 7 for sensors, 6 for media and 4 for memory.
constexpr int kCapsMedia = 165, kGetConfig = 166, kGetStatus = 168, kGetPrinterId = 171;

// The stages share one printer and one form and build on each other: first fill, idle ticks, a
// configuration change, printing, then stop and restart. A stage moved elsewhere would start from
// different cached state and its request counts would no longer hold.
TEST_F(Info, PrinterPanelShowsEveryFieldAndRefreshesWhatChanges) {
    SimPrinter* p = Start();
    ASSERT_NE(p, nullptr);
    Form1 form(u"KWX");
    // Loading fills the printer panel by itself; no menu entry is chosen before the labels are
    // checked.
    ASSERT_TRUE(form.Form1_Load());
    auto* panel = PanelOf<toolbox::PrinterInfoPanel>(form);
    ASSERT_NE(panel, nullptr);
    Expect(*panel, {
                       {"lblStatus", u"Ready"},
                       {"lblTopTransferTemp", u"175 °C"},
                       {"lblBottomTransferTemp", u"170 °C"},
                       {"lblInputSpeed", u"1.75 Inches/Sec"},
                       {"lblOutputSpeed", u"2.25 Inches/Sec"},
                       {"lblPrinterLock", u"unlocked"},
                       {"lblFirmwareVersion", u"D3.18.9-2"},
                       {"lblDriverVersion", toolbox::kDriverVersion},
                       {"lblHCBVersion", u"H1.02"},
                       {"lblMABVersion", u"M2.11"},
                       {"lblLaminatorVersion", u"L1.07"},
                       {"lblLaminatorMABVersion", u"LM0.93"},
                       {"lblInterface", u"USB"},
                       {"lblTransferType", u"Double sided"},
                       {"lblAvailableMemory", u"65536 KB"},
                       {"lblPrinterSerial", u"06A010207513"},
                       {"lblLaminatorSerial", u"000050104325"},
                       {"lblMagneticEncoding", u"AAMVA"},
                       {"lblLaminatorType", u"Double sided"},
                       {"lblContactSmartcard", u"Yes"},
                       {"lblContactlessSmartcard", u"Mifare"},
                       {"lblLanguage", u"Deutsch"},
                       {"lblLCDContrast", u"7"},
                   });
    EXPECT_EQ(U(panel->panel()->findChild<QLabel*>("caplblInputSpeed")->text()), u"Input double");
    char card[256] = {};
    // The card name is asked of the bridge instead of being written out here, so the label is held
    // to whatever name the bridge gives for this queue.
    ASSERT_TRUE(BoundBridge().QVWGetMediaName(u"KWX", card, -1));
    EXPECT_EQ(panel->Text("lblCardType"), U(QString::fromLatin1(card)));
    EXPECT_TRUE(form.m_bCatchedPrinterInfo);
    EXPECT_TRUE(panel->Label("lblLaminatorSerial")->isEnabled());
    EXPECT_FALSE(panel->Label("lblPrinterLock")->isEnabled());  // not the XI variant
    // The property keeps the interval that was asked for, 5000, although SetUp scales time by
    // 0.01. While the timer refreshes the panel the refresh button is disabled; the media test
    // checks the opposite pair.
    EXPECT_EQ(form.tmrSensor->property("askedInterval").toInt(), 5000);
    EXPECT_FALSE(form.ultraBtnRefresh->isEnabled());
    ExpectLooksLike(panel->panel(), "info_printer");

    // Three ticks: status, sensors, memory and identity each time; configuration,
    // capabilities and the card name not at all.
    std::size_t from = p->LogSize();
    // 17000 holds three intervals of 5000 with 2000 to spare. The general status requests stand
    // for the number of ticks, and the other counts are compared with that number, so a longer
    // wait on a slow machine does not break the test.
    toolbox::WaitMs(17000);
    auto commands = p->CommandsSince(from);
    const int ticks = Count(commands, kGetStatus, 10);
    EXPECT_GE(ticks, 3);
    EXPECT_EQ(Count(commands, kGetStatus, 7), ticks);
    EXPECT_EQ(Count(commands, kGetStatus, 4), ticks);
    EXPECT_EQ(CountCommand(commands, kGetPrinterId), ticks);
    EXPECT_EQ(CountCommand(commands, kGetConfig), 0);
    EXPECT_EQ(CountCommand(commands, kCapsMedia), 0);

    // A configuration change is read at the next tick, once.
    ASSERT_EQ(p->sim->control("set error_control high"), "ok");
    from = p->LogSize();
    toolbox::WaitMs(17000);
    commands = p->CommandsSince(from);
    // At least three ticks fit in this wait, yet one read is expected: the tick that sees the
    // moved change counter reads the configuration and keeps the new counter, and later ticks find
    // it unchanged. The capabilities do not depend on that counter.
    EXPECT_EQ(CountCommand(commands, kGetConfig), 1);
    EXPECT_EQ(CountCommand(commands, kCapsMedia), 0);

    // The panel changes nothing but the refreshing ones while a card prints.
    ASSERT_EQ(p->sim->control("set state_word printing"), "ok");
    ASSERT_EQ(p->sim->control("set firmware_version Z9.99"), "ok");
    ASSERT_EQ(p->sim->control("set free_memory 2048"), "ok");
    // Filled directly, so the result does not hang on when a tick comes. Free memory is given in
    // bytes and shown in KB: 2048 / 1024 gives "2 KB". The new firmware version stays hidden until
    // the printer is idle again.
    panel->fill_PrinterInfo();
    EXPECT_EQ(panel->Text("lblStatus"), u"Printing progress");
    EXPECT_EQ(panel->Text("lblAvailableMemory"), u"2 KB");
    EXPECT_EQ(panel->Text("lblFirmwareVersion"), u"D3.18.9-2");
    ASSERT_EQ(p->sim->control("set state_word idle"), "ok");
    panel->fill_PrinterInfo();
    EXPECT_EQ(panel->Text("lblFirmwareVersion"), u"Z9.99");

    // Stopped: offline and unknown; started again, configuration and capabilities are read.
    form.tmrSensor->stop();
    p->sim->stop();
    panel->fill_PrinterInfo();
    EXPECT_EQ(panel->Text("lblStatus"), u"Offline");
    EXPECT_EQ(panel->Text("lblFirmwareVersion"), u"unknown");
    EXPECT_EQ(panel->Text("lblAvailableMemory"), u"unknown");
    // The zeroed counter and the cleared flag are what make the first fill after the restart read
    // the configuration and the capabilities once more.
    EXPECT_EQ(form.dwCnfChg, 0u);
    EXPECT_FALSE(form.m_bCatchedPrinterInfo);
    std::string error;
    from = p->LogSize();
    ASSERT_TRUE(p->sim->start(&error)) << error;
    ASSERT_EQ(p->sim->control("set log_commands 1"), "ok");  // a new start logs anew
    // The index has to be taken after the restart, because one from the earlier run does not fit a
    // log that begins anew.
    from = p->LogSize();
    panel->fill_PrinterInfo();
    commands = p->CommandsSince(from);
    EXPECT_EQ(panel->Text("lblStatus"), u"Ready");
    EXPECT_EQ(CountCommand(commands, kGetConfig), 1);
    EXPECT_EQ(Count(commands, kCapsMedia, 0), 1);
}

// The percentage is cut, not rounded: 1 of 8 images is 12.5 and shows as 12%. The bottom laminate
// shows that a known initial size of 600 can still go with a remaining amount of "N/A".
TEST_F(Info, MediaFillsOnceWithBothLaminates) {
    SimPrinter* p = Start();
    ASSERT_NE(p, nullptr);
    Form1 form(u"KWX");
    ASSERT_TRUE(form.Form1_Load());
    form.UpdateMenu(u"Media");
    auto* panel = PanelOf<toolbox::MediaPanel>(form);
    ASSERT_NE(panel, nullptr);
    Expect(*panel, {
                       {"lblRibbonType", u"1"},
                       {"lblRibbonDescription", u"YMCKK"},
                       {"lblRibbonInitialSize", u"250 Images"},
                       {"lblRibbonRemaining", u"250 Images (100%)"},
                       {"lblFilmType", u"104"},
                       {"lblFilmDescription", u"Standard"},
                       {"lblFilmInitialSize", u"800 Images"},
                       {"lblTopType", u"3"},
                       {"lblTopDescription", u"holo patch"},
                       {"lblTopInitialSize", u"8 Images"},
                       {"lblTopRemaining", u"1 Images (12%)"},
                       {"lblBottomType", u"5"},
                       {"lblBottomDescription", u"clear film"},
                       {"lblBottomInitialSize", u"600 Images"},
                       {"lblBottomRemaining", u"N/A"},
                   });
    EXPECT_TRUE(panel->grpTopLaminate->isEnabled());
    EXPECT_TRUE(panel->grpBottomLaminate->isEnabled());
    // This panel has no timer, so the refresh button is enabled as the way to read the media
    // again.
    EXPECT_TRUE(form.ultraBtnRefresh->isEnabled());
    EXPECT_FALSE(form.tmrSensor->isActive());
    ExpectLooksLike(panel->panel(), "info_media");
}

TEST_F(Info, SensorsRefreshUntilAnotherPanelIsChosen) {
    SimPrinter* p = Start();
    ASSERT_NE(p, nullptr);
    Form1 form(u"KWX");
    ASSERT_TRUE(form.Form1_Load());
    form.UpdateMenu(u"Printer Sensors");
    auto* panel = PanelOf<toolbox::SensorsPanel>(form);
    ASSERT_NE(panel, nullptr);
    Expect(*panel, {
                       {"lblFilmTakeupEncoder", u"ok"},
                       {"lblRibbonPayoutEncoder", u"slipping"},
                       {"lblDoorOpen", u"No"},
                       {"lblCardEdgeBlocked", u"Yes"},
                       {"lblTriColorState", u"red"},
                       {"lblFilmStrip1Blocked", u"Yes"},
                       {"lblFilmStrip2Blocked", u"No"},
                       {"lblTriColorError", u"3"},
                       {"lblPrinterLockSensor", u"open"},
                       {"lblVoltage24", u"24.242 V"},
                       {"lblVoltageAC", u"118 V"},
                       {"lblVoltageRAW", u"812"},
                       {"lblRibbonBEMF", u"120"},
                       {"lblMagTrack1", u"11"},
                       {"lblMagTrack3", u"13"},
                       {"lblPrintHeadTemp", u"38 °C"},
                       {"lblMagHeadType", u"2"},
                       {"lblTriColorAny", u"21"},
                       {"lblTriColorBlue", u"24"},
                       {"lblTopTransferTemp", u"175 °C"},
                       {"lblS0", u"11.5 RPM"},
                       {"lblK0", u"12.25 mA"},
                       {"lblKb", u"13.5 mA-min/rev"},
                       {"lblKa", u"14.75 mA-min2/rev2"},
                       {"lblM0", u"15.5 mA/in-lb"},
                       {"lblMb", u"16.25 mA-min/in-lb-rev"},
                       {"lblMa", u"17.5 mA-min2/in-lb-rev2"},
                       {"lblVtoI", u"18.75 mA/V"},
                   });
    EXPECT_FALSE(panel->Label("lblPrinterLockSensor")->isEnabled());
    ExpectLooksLike(panel->panel(), "info_sensors");

    ASSERT_EQ(p->sim->control("door open"), "ok");
    // The door is opened while the panel is already filled, so the label can change only through a
    // timer refresh; no fill is called here.
    std::size_t from = p->LogSize();
    toolbox::WaitMs(17000);
    EXPECT_GE(Count(p->CommandsSince(from), kGetStatus, 7), 3);
    EXPECT_EQ(panel->Text("lblDoorOpen"), u"Yes");

    form.UpdateMenu(u"Media");
    // Taken after the switch, so requests made while changing panels do not count. Over a wait
    // that gave at least three sensor requests before, none may follow now.
    from = p->LogSize();
    toolbox::WaitMs(17000);
    EXPECT_EQ(Count(p->CommandsSince(from), kGetStatus, 7), 0);
}

// Both panels share one test because the step from one to the other shows the timer running for
// the laminator and stopped for the wired network.
TEST_F(Info, LaminatorAndWiredNetwork) {
    SimPrinter* p = Start();
    ASSERT_NE(p, nullptr);
    Form1 form(u"KWX");
    ASSERT_TRUE(form.Form1_Load());
    form.UpdateMenu(u"Laminator");
    auto* lam = PanelOf<toolbox::LaminatorPanel>(form);
    ASSERT_NE(lam, nullptr);
    Expect(*lam, {
                     {"lblLamStatus", u"Not used"},
                     {"lblLamTopSurface", u"131 °C"},
                     {"lblLamBottomSurface", u"132 °C"},
                     {"lblLamLineVoltage", u"230 V"},
                     {"lblLamEntryBlocked", u"Yes"},
                     {"lblLamStagingBlocked", u"No"},
                     {"lblLamExitBlocked", u"Yes"},
                     {"lblLamDoorOpen", u"No"},
                     {"lblLamTopAD", u"401"},
                     {"lblLamBottomAD", u"402"},
                     {"lblLCBVersion", u"L1.07"},
                     {"lblLamMABVersion", u"LM0.93"},
                     {"lblTotalUpTime", u"1.50 days"},
                     {"lblTopBulbOnTime", u"0.50 days"},
                     {"lblBottomBulbOnTime", u"0.25 days"},
                     {"lblCardsProcessed", u"57"},
                     {"lblCardsLaminated", u"41"},
                 });
    EXPECT_TRUE(form.tmrSensor->isActive());
    ExpectLooksLike(lam->panel(), "info_laminator");

    form.UpdateMenu(u"Wired Network");
    EXPECT_FALSE(form.tmrSensor->isActive());
    auto* wired = PanelOf<toolbox::WiredNetworkPanel>(form);
    ASSERT_NE(wired, nullptr);
    Expect(*wired, {{"lblWiredIPAddress", u"127.0.0.1"},
                    {"lblWiredSubnetMask", u"255.255.0.0"},
                    {"lblWiredGateway", u"127.0.0.254"},
                    {"lblWiredMACAddress", u"00-1a-2b-3c-4d-5e"}});
    ExpectLooksLike(wired->panel(), "info_wired");
}

TEST_F(Info, WirelessStateAndSavedReplies) {
    SimPrinter* p = Start();
    ASSERT_NE(p, nullptr);
    std::vector<std::string> boxes;
    // Collects the text of each message box from the trace. The prefix "message box: " is 13
    // characters long, hence substr(13). The vector is declared before the form so that it
    // outlives it.
    corvix::ui::SetTraceSink([&](const std::string& line) {
        if (line.rfind("message box: ", 0) == 0)
            boxes.push_back(line.substr(13));
    });
    Form1 form(u"KWX");
    ASSERT_TRUE(form.Form1_Load());
    auto* panel = PanelOf<toolbox::WirelessNetworkPanel>(form);
    ASSERT_NE(panel, nullptr);
    const std::filesystem::path folder = toolbox::NativePath(form.configFolder);
    const auto status = folder / "GetWirelessStatus.xml";
    const auto radio = folder / "GetWirelessRadioStatus.xml";

    // Before any refresh: two empty files.
    Script("message Wireless information xml files saved*: press 1\n");
    panel->btnWNSave_Click();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].rfind("Wireless information xml files saved successfully.", 0), 0u);
    EXPECT_NE(boxes[0].find("KWX Series Q\\Config"), std::string::npos) << boxes[0];
    EXPECT_TRUE(std::filesystem::is_regular_file(status));
    EXPECT_EQ(std::filesystem::file_size(status), 0u);
    EXPECT_EQ(std::filesystem::file_size(radio), 0u);

    form.UpdateMenu(u"Wireless Network");
    Expect(*panel, {
                       {"lblWNState", u"connected"},
                       {"lblWNSSID", u"cardroom"},
                       {"lblWNBSSID", u"0a-1b-2c-3d-4e-6f"},
                       {"lblWNChannel", u"6"},
                       {"lblWNRSSI", u"-48dBm"},
                       {"lblWNSNR", u"31dB"},
                       {"lblWNNoiseFloor", u"-79dBm"},
                       {"lblWNRate", u"54"},
                       {"lblWNSecurity", u"wpa2"},
                       {"lblWNCrypto", u"ccmp"},
                       {"lblWNLinkLost", u"9"},
                       {"lblSentBytes", u"2001"},
                       {"lblSentErrors", u"2005"},
                       {"lblReceivedBytes", u"1001"},
                       {"lblReceivedDiscard", u"1004"},
                       {"lblMcastTxFrame", u"301"},
                       {"lblTxFrame", u"312"},
                       {"lblTxSuccess", u"93 %"},
                       {"lblRtsSuccess", u"97 %"},
                       {"lblWNIPAddress", u"127.0.0.9"},
                       {"lblWNSubnetMask", u"255.255.255.0"},
                       {"lblWNGateway", u"127.0.0.253"},
                       {"lblWNMACAddress", u"00-1b-2c-3d-4e-5f"},
                   });
    ExpectLooksLike(panel->panel(), "info_wireless");

    // The boxes are cleared and the answer scripted again, so the single box counted below belongs
    // to this save.
    boxes.clear();
    Script("message Wireless information xml files saved*: press 1\n");
    panel->btnWNSave_Click();
    ASSERT_EQ(boxes.size(), 1u);
    const std::string xml = ReadAll(status);
    EXPECT_NE(xml.find("<state>connected</state>"), std::string::npos) << xml;
    EXPECT_NE(xml.find("<ssid>cardroom</ssid>"), std::string::npos);
    // The saved file is the reply as held in memory, with no reformatting.
    EXPECT_EQ(xml, std::string(toolbox::g_wirelessStatusReply));
    // Byte for byte what the printer answered: the profile's replies as it fills them in.
    const char* source = std::getenv("CORVIX_SOURCE_DIR");
    // The source tree is found through the environment, so the test fails here when the variable
    // is not set.
    ASSERT_NE(source, nullptr);
    const std::filesystem::path replies =
        std::filesystem::path(source) / "tools/printer-sim/profiles" / kProfile / "replies";
    std::string expected = ReadAll(replies / "wireless_status.xml");
    const std::string slot = "{{wireless_state}}";
    // The status reply carries a slot that the simulator fills with its current state, and the
    // same is done here before comparing. The profile file has to keep the slot: find would
    // otherwise give npos and replace would throw. The radio reply has no slot and is compared as
    // it is.
    expected.replace(expected.find(slot), slot.size(), "connected");
    EXPECT_EQ(xml, expected);
    EXPECT_EQ(ReadAll(radio), ReadAll(replies / "wireless_radio.xml"));

    // A moved change counter: every fill reads the configuration, as the cached counter is
    // the main window's to take.
    form.tmrSensor->stop();
    ASSERT_EQ(p->sim->control("set error_control low"), "ok");
    std::size_t moved = p->LogSize();
    panel->fill_WirelessNetwork();
    panel->fill_WirelessNetwork();
    // Two fills give two reads because the panel compares the counter without storing it. Once the
    // main window has stored it through the refresh button, the same fill reads nothing.
    EXPECT_EQ(CountCommand(p->CommandsSince(moved), kGetConfig), 2);
    form.ultraBtnRefresh_Click();  // the main window takes the counter
    // Stopped again after the click, so that no tick adds requests to the count below.
    form.tmrSensor->stop();
    moved = p->LogSize();
    panel->fill_WirelessNetwork();
    EXPECT_EQ(CountCommand(p->CommandsSince(moved), kGetConfig), 0);

    // Wireless off: defaults, and the configuration is not read again.
    ASSERT_EQ(p->sim->control("set wireless_state off"), "ok");
    // The counter is moved on purpose. With wireless on this fill would read the configuration, so
    // a count of zero shows that the off state alone suppresses the read.
    ASSERT_EQ(p->sim->control("set error_control high"), "ok");
    const std::size_t from = p->LogSize();
    form.tmrSensor->stop();
    panel->fill_WirelessNetwork();
    EXPECT_EQ(panel->Text("lblWNState"), u"Off");
    EXPECT_EQ(panel->Text("lblWNSSID"), u"");
    // The default has a space before the unit, unlike "-48dBm", which comes from the printer's
    // reply.
    EXPECT_EQ(panel->Text("lblWNRSSI"), u"0 dBm");
    EXPECT_EQ(panel->Text("lblWNBSSID"), u"00-00-00-00-00-00");
    EXPECT_EQ(CountCommand(p->CommandsSince(from), kGetConfig), 0);

    // A folder where the first file goes: 627, and the second file is left as it was.
    std::filesystem::remove(status);
    // A directory of the same name makes writing the first file fail. The second file is removed
    // beforehand, so its absence afterwards shows that the save stopped at the first failure.
    std::filesystem::create_directory(status);
    std::filesystem::remove(radio);
    boxes.clear();
    Script("message Failed to save wireless information xmls.: press 1\n");
    panel->btnWNSave_Click();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], "Failed to save wireless information xmls.");
    EXPECT_FALSE(std::filesystem::exists(radio));
}

// The ping of the reachability test, answered and recorded here: a real echo to an address
// that ignores it would leave the machine.
struct Ping {
    // Static state, because the fake is a plain function with no object behind it. It lasts for
    // the whole process, so the test sets the answer and clears the list before it relies on
    // either.
    static inline bool answer = true;
    static inline std::vector<std::uint32_t> asked;
    static bool Fake(std::uint32_t address) {
        // Recorded before the answer is given, so a refused ping counts as asked too.
        asked.push_back(address);
        return answer;
    }
};

TEST_F(Info, NetworkPrinterIsPingedFirst) {
    SimPrinter* p = Start(false);
    ASSERT_NE(p, nullptr);
    // A copy, so the table shared by the other tests keeps its real ping. It is installed before
    // the form is built because loading already pings.
    toolbox::BridgeApi api = BoundBridge();
    api.QVWPing = &Ping::Fake;
    toolbox::SetBridge(api);
    Ping::answer = true;
    Ping::asked.clear();
    Form1 form(u"KWX");
    ASSERT_TRUE(form.Form1_Load());
    ASSERT_TRUE(form.bEtherNet);
    const std::uint32_t address = toolbox::PortIpAddress(form.portName);
    ASSERT_NE(address, 0u);
    EXPECT_NE(std::find(Ping::asked.begin(), Ping::asked.end(), address), Ping::asked.end());
    auto* printer = PanelOf<toolbox::PrinterInfoPanel>(form);
    auto* media = PanelOf<toolbox::MediaPanel>(form);
    auto* sensors = PanelOf<toolbox::SensorsPanel>(form);
    auto* lam = PanelOf<toolbox::LaminatorPanel>(form);
    ASSERT_TRUE(printer && media && sensors && lam);
    EXPECT_EQ(printer->Text("lblInterface"), u"Ethernet");
    form.tmrSensor->stop();

    // An address that is neither configured one keeps the flag; the wireless one sets it.
    form.bWireless = true;
    form.config.ethernet.ip_address = 0x0200007Fu;
    form.config.wireless.ip_address = 0x0300007Fu;
    printer->fill_PrinterInfo();
    EXPECT_EQ(printer->Text("lblInterface"), u"Wireless");
    form.bWireless = false;
    form.config.wireless.ip_address = address;
    printer->fill_PrinterInfo();
    EXPECT_TRUE(form.bWireless);
    EXPECT_EQ(printer->Text("lblInterface"), u"Wireless");

    // Unreachable: offline, zeroed media without asking, unknown sensors and laminator.
    Ping::answer = false;
    // The simulator keeps running and could answer; only the ping says no. One log range spans all
    // four fills, so the zero counts at the end show that a failed ping alone holds the status
    // requests back. Zeroed media gives "0 Images (0%)", so an initial size of zero is handled as
    // well.
    std::size_t from = p->LogSize();
    printer->fill_PrinterInfo();
    EXPECT_EQ(printer->Text("lblStatus"), u"Offline");
    EXPECT_EQ(printer->Text("lblInterface"), u"unknown");
    media->Fill_MediaInfo();
    EXPECT_EQ(media->Text("lblRibbonType"), u"0");
    EXPECT_EQ(media->Text("lblRibbonRemaining"), u"0 Images (0%)");
    sensors->fill_Sensors();
    EXPECT_EQ(sensors->Text("lblVoltage24"), u"unknown");
    EXPECT_EQ(sensors->Text("lblS0"), u"unknown");
    EXPECT_EQ(sensors->Text("lblPrinterLockSensor"), u"unknown");
    lam->fill_Laminator();
    EXPECT_EQ(lam->Text("lblLamStatus"), u"unknown");
    EXPECT_EQ(lam->Text("lblTotalUpTime"), u"unknown");
    const auto commands = p->CommandsSince(from);
    EXPECT_EQ(Count(commands, kGetStatus, 6), 0);   // media status
    EXPECT_EQ(Count(commands, kGetStatus, 7), 0);   // sensors
    EXPECT_EQ(Count(commands, kGetStatus, 10), 0);  // general status

    // An administrator on the computer that carries the printer's wired address pings not.
    form.config.ethernet.ip_address = 0x0100007Fu;  // 127.0.0.1
    // Whether this holds depends on the computer and account running the test, so the part is
    // skipped elsewhere. The fake still answers no, so a status other than "Offline" shows that
    // the ping was left out, not that it succeeded.
    if (toolbox::IsNetworkEmulator(form)) {
        Ping::asked.clear();
        printer->fill_PrinterInfo();
        form.tmrSensor->stop();
        EXPECT_TRUE(Ping::asked.empty());
        EXPECT_NE(printer->Text("lblStatus"), u"Offline");
    }
    form.config.ethernet.ip_address = 0x0200007Fu;

    // Without the administrator flag only the Laminator panel pings.
    form.roles.administrator = false;
    Ping::asked.clear();
    printer->fill_PrinterInfo();
    media->Fill_MediaInfo();
    sensors->fill_Sensors();
    form.tmrSensor->stop();
    EXPECT_TRUE(Ping::asked.empty());
    EXPECT_NE(printer->Text("lblStatus"), u"Offline");
    EXPECT_NE(sensors->Text("lblVoltage24"), u"unknown");
    // The fills above read the configuration again; an address no host entry carries keeps
    // this computer from counting as the printer's emulator.
    form.config.ethernet.ip_address = 0x0200007Fu;
    ASSERT_FALSE(toolbox::IsNetworkEmulator(form));
    // Exactly one ping is expected, and since it is refused the status is unknown, while the three
    // panels above showed live values under the same conditions.
    lam->fill_Laminator();
    EXPECT_EQ(Ping::asked.size(), 1u);
    EXPECT_EQ(lam->Text("lblLamStatus"), u"unknown");
}

TEST_F(Info, LockLabelsFollowTheOemCodeAndLaminatesTheLaminator) {
    SimPrinter* p = Start();
    ASSERT_NE(p, nullptr);
    Form1 form(u"KWX");
    ASSERT_TRUE(form.Form1_Load());
    auto* printer = PanelOf<toolbox::PrinterInfoPanel>(form);
    auto* sensors = PanelOf<toolbox::SensorsPanel>(form);
    auto* media = PanelOf<toolbox::MediaPanel>(form);
    ASSERT_TRUE(printer && sensors && media);
    form.tmrSensor->stop();
    // The first three codes are the case variants that enable the lock labels. The others each
    // break one condition: "XU" has the wrong second letter, "IX" has the right letters in the
    // wrong order, and "US" has neither.
    for (const char* code : {"XI", "xi", "Xi", "XU", "IX", "US"}) {
        ASSERT_EQ(p->sim->control(std::string("set oem_country ") + code), "ok");
        printer->fill_PrinterInfo();
        // Each panel sets its own lock label, so both are filled after each change of the code.
        sensors->fill_Sensors();
        const bool lock = (code[0] == 'X' || code[0] == 'x') && (code[1] == 'I' || code[1] == 'i');
        EXPECT_EQ(printer->Label("lblPrinterLock")->isEnabled(), lock) << code;
        EXPECT_EQ(sensors->Label("lblPrinterLockSensor")->isEnabled(), lock) << code;
    }

    // A one-sided laminator: only the top laminate.
    ASSERT_NE(form.caps, nullptr);
    // Changed in the form's cached capabilities, not in the printer. The media fill works from
    // that cache, so the laminator counts as one-sided although the profile's is double-sided.
    form.caps->laminator_type = Corvix::LAMINATOR_TYPE_1_SIDE;
    media->Fill_MediaInfo();
    EXPECT_TRUE(media->grpTopLaminate->isEnabled());
    EXPECT_FALSE(media->grpBottomLaminate->isEnabled());
    EXPECT_EQ(media->Text("lblTopType"), u"3");
}

TEST_F(Info, PrinterWithoutLaminator) {
    // The empty name selects the built-in profile, which has no laminator. The pointer is not
    // kept, as this test sends the simulator no commands and counts none.
    ASSERT_NE(Start(true, ""), nullptr);
    Form1 form(u"KWX");
    ASSERT_TRUE(form.Form1_Load());
    auto* printer = PanelOf<toolbox::PrinterInfoPanel>(form);
    ASSERT_NE(printer, nullptr);
    EXPECT_FALSE(printer->Label("lblLaminatorSerial")->isEnabled());
    EXPECT_EQ(printer->Text("lblLaminatorSerial"), u"");
    EXPECT_EQ(printer->Text("lblLaminatorType"), u"None");
    EXPECT_EQ(printer->Text("lblLaminatorVersion"), u"Not Installed");
    form.UpdateMenu(u"Media");
    auto* media = PanelOf<toolbox::MediaPanel>(form);
    ASSERT_NE(media, nullptr);
    EXPECT_FALSE(media->grpTopLaminate->isEnabled());
    EXPECT_FALSE(media->grpBottomLaminate->isEnabled());
    EXPECT_EQ(media->Text("lblTopType"), u"1");  // the design text stays
}

}  // namespace
}  // namespace toolboxtest
