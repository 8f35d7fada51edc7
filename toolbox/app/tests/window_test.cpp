// The main window, the chooser and the logins against simulated printers through the bridge.
#include <arpa/inet.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QImage>
#include <QPushButton>
#include <QTreeWidget>

#include <algorithm>
#include <fstream>

#include "base/module.h"
#include "bridge/toolbridge.h"
#include "harness.h"
#include "help/htmlhelp.h"
#include "kwxlm/portlist.h"
#include "registry/winreg.h"
#include "secrets/secrets.h"
#include "toolbox/dialogs.h"
#include "toolbox/files.h"
#include "toolbox/form1.h"
#include "toolbox/widgets.h"
#include "ui/uihost.h"

namespace toolboxtest {
namespace {

using toolbox::Form1;
using toolbox::Q;
using toolbox::U;

// Drives the main window, the printer chooser and the password dialogs in-process against
// simulated printers behind the real bridge. A test adds its queues, calls Go() to start the rig,
// sets a dialog script and then loads a Form1, whose fields, panels and explorer items it
// inspects. Some tests swap single bridge functions to count calls or to supply a chosen
// configuration. The bridge, time scale, script and advanced login flag are shared by the whole
// process, so SetUp resets the first, second and last, and TearDown clears the script.
class Window : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(rig_.ok()) << rig_.error();
        toolbox::SetBridge(BoundBridge());
        toolbox::SetTimeScale(0.01);
        // An accepted advanced login is remembered process-wide; left set, it would let a later
        // test skip the dialog it expects.
        toolbox::g_advancedLoginDone = false;
    }
    void TearDown() override { Script(""); }

    // Returns null after a non-fatal failure, so the caller has to assert on the pointer before
    // using it.
    SimPrinter* Usb(const std::u16string& queue = u"KWX USB", const std::string& profile = {}) {
        std::string error;
        SimPrinter* p = rig_.AddUsbPrinter(queue, &error, profile);
        EXPECT_NE(p, nullptr) << error;
        return p;
    }
    SimPrinter* Net(const std::u16string& queue = u"KWX NET") {
        std::string error;
        SimPrinter* p = rig_.AddNetPrinter(queue, &error);
        EXPECT_NE(p, nullptr) << error;
        return p;
    }
    // A failed ASSERT leaves this helper but not the test that called it. The queues are added
    // before this call.
    void Go() {
        std::string error;
        ASSERT_TRUE(rig_.Start(&error)) << error;
    }
    // isVisibleTo asks whether the panel would show once the form does, so it works although the
    // form is not on screen. An item without a panel counts as not shown.
    static bool PanelShown(Form1& f, const char16_t* item) {
        QGroupBox* p = f.Panel(toolbox::MenuIndex(item));
        return p && p->isVisibleTo(&f);
    }
    // Looks at the item's own hidden flag; a missing item counts as not visible.
    static bool ItemVisible(Form1& f, const char16_t* item) {
        QTreeWidgetItem* it = toolbox::FindExplorerItem(f.Explorer, item);
        return it && !it->isHidden();
    }
    static int Count(const std::vector<std::string>& commands, const std::string& c) {
        return static_cast<int>(std::count_if(commands.begin(), commands.end(),
                                              [&](const auto& s) { return s.rfind(c, 0) == 0; }));
    }

    Rig rig_;
};

TEST_F(Window, OneFamilyQueueNeedsNoChooser) {
    SimPrinter* p = Usb();
    ASSERT_NE(p, nullptr);
    // A queue of another driver must not count, or there would be two queues to choose from.
    rig_.AddForeignQueue(u"Badges");
    Go();
    Script("form SearchPrinter: close\n");  // a chooser would be cancelled: the test fails
    Form1 form(u"");
    ASSERT_TRUE(form.Form1_Load());
    EXPECT_EQ(form.printerName, u"KWX USB");
    EXPECT_EQ(U(form.windowTitle()), u"KWX Toolbox - KWX USB");
    EXPECT_EQ(form.portName, u"USB001");
    EXPECT_FALSE(form.bEtherNet);
    EXPECT_EQ(form.strLastMenu, u"Printer");
    EXPECT_TRUE(PanelShown(form, u"Printer"));
    EXPECT_EQ(toolbox::FindExplorerItem(form.Explorer, u"Printer")->checkState(0), Qt::Checked);
    EXPECT_FALSE(ItemVisible(form, u"Wireless Network"));
    // Its advanced password now holds the default.
    WCHAR text[128] = {};
    std::int32_t enabled = 0;
    ASSERT_TRUE(BoundBridge().QVWGetAdvPassword(u"KWX USB", text, 128, &enabled));
    EXPECT_EQ(enabled, 1);
    EXPECT_EQ(std::u16string(text), u"Adv4nced!x");
}

TEST_F(Window, ChooserListsTheFamilyWithStates) {
    SimPrinter* usb = Usb();
    SimPrinter* net = Net();
    ASSERT_TRUE(usb && net);
    rig_.AddForeignQueue(u"Badges");
    Go();
    // Changes the simulator's state after the start, so the chooser has to show a state other than
    // Ready for this queue.
    ASSERT_EQ(net->sim->control("set state_word standby"), "ok");
    Form1 form(u"KWX USB");
    toolbox::SearchPrinter chooser(&form);
    // Keyed by queue name, so the check does not depend on the order of the rows. Badges must be
    // absent from it.
    std::map<std::u16string, std::u16string> rows;
    for (int i = 0; i < chooser.lvPrinters->topLevelItemCount(); ++i) {
        QTreeWidgetItem* row = chooser.lvPrinters->topLevelItem(i);
        rows[U(row->text(0))] = U(row->text(1));
    }
    EXPECT_EQ(rows, (std::map<std::u16string, std::u16string>{{u"KWX USB", u"Ready"},
                                                              {u"KWX NET", u"standby"}}));
    EXPECT_TRUE(chooser.btnSelect->isEnabled());

    // Select without a row: message 223 and the dialog stays.
    Script("message Please select any one printer from the list.: press 1\n");
    // Both the current item and the selection are cleared, so that no row is left for Select to
    // use.
    chooser.lvPrinters->setCurrentItem(nullptr);
    chooser.lvPrinters->clearSelection();
    chooser.btnSelect_Click();
    EXPECT_TRUE(chooser.GetCloseAll());
    EXPECT_TRUE(chooser.strPrinter.empty());
    // With a row chosen the same click closes the chooser. The expected name is read from the row
    // itself, as the row order is not fixed here.
    chooser.lvPrinters->setCurrentItem(chooser.lvPrinters->topLevelItem(1));
    chooser.btnSelect_Click();
    EXPECT_FALSE(chooser.GetCloseAll());
    EXPECT_EQ(chooser.strPrinter, U(chooser.lvPrinters->topLevelItem(1)->text(0)));
}

TEST_F(Window, OfflineNetworkQueueIsNotAsked) {
    SimPrinter* net = Net();
    ASSERT_NE(net, nullptr);
    // The monitor's own status pass would clear the mark at once; here it waits.
    CQVCPortList::SetStatusInterval(3600000);
    Go();
    ASSERT_TRUE(rig_.SetPortOffline(net->port));
    Form1 form(u"KWX NET");
    // Marks the log after the form is built, so the check below covers the requests of the chooser
    // alone.
    const std::size_t from = net->LogSize();
    toolbox::SearchPrinter chooser(&form);
    CQVCPortList::SetStatusInterval(5000);
    ASSERT_EQ(chooser.lvPrinters->topLevelItemCount(), 1);
    EXPECT_EQ(U(chooser.lvPrinters->topLevelItem(0)->text(1)), u"Offline");
    for (const std::string& c : net->CommandsSince(from))
        EXPECT_NE(c.rfind("command 167", 0), 0u) << "asked for the status: " << c;
}

TEST_F(Window, TwoQueuesAskAndCancelEndsTheStart) {
    ASSERT_TRUE(Usb() && Net());
    Go();
    // An empty printer name with two family queues brings up the chooser. Cancelling it makes
    // Form1_Load return false and leave a line in the trace.
    Script("form SearchPrinter: press btnCancel\n");
    Form1 form(u"");
    EXPECT_FALSE(form.Form1_Load());
    EXPECT_NE(rig_.TraceText().find("Form1_Load::close the application"), std::string::npos);
}

TEST_F(Window, Logins) {
    ASSERT_NE(Usb(), nullptr);
    Go();
    const toolbox::BridgeApi& api = BoundBridge();
    // The third argument is the text's length, 6 for s3cret, and has to follow any change of the
    // password.
    ASSERT_TRUE(api.QVWSetDriverPassword(u"KWX USB", u"s3cret", 6, 1));
    struct Case {
        const char* script;
        bool accepted;
    };
    // A wrong password and a closed dialog both end in the same message and a refused load. The
    // second case confirms with Enter instead of the button.
    const Case cases[] = {
        {"form MediaPassword: type txtPassword wrong; press btnOk\n"
         "message Password is incorrect.: press 1\n",
         false},
        {"form MediaPassword: type txtPassword s3cret; enter txtPassword\n", true},
        {"form MediaPassword: close\nmessage Password is incorrect.: press 1\n", false},
    };
    for (const Case& c : cases) {
        Script(c.script);
        // A new form for each case, so that no login state held by an earlier form can decide the
        // next one.
        Form1 form(u"KWX USB");
        EXPECT_EQ(form.Form1_Load(), c.accepted) << c.script;
    }
    // A stored password equal to the default advanced password needs no login.
    ASSERT_TRUE(api.QVWSetDriverPassword(u"KWX USB", u"Adv4nced!x", 10, 1));
    // Should the login appear after all, this script closes it and the load fails, so a successful
    // load shows that nobody was asked.
    Script("form MediaPassword: close\nmessage Password is incorrect.: press 1\n");
    Form1 form(u"KWX USB");
    EXPECT_TRUE(form.Form1_Load());
    // No password reaches the trace log.
    const std::string log = rig_.TraceText();
    EXPECT_EQ(log.find("s3cret"), std::string::npos);
    EXPECT_EQ(log.find("Adv4nced"), std::string::npos);
    EXPECT_NE(log.find("CheckPassword::Password deactivated"), std::string::npos);
}

TEST_F(Window, RefusedLoginOnPrinterChangeKeepsThePrinter) {
    ASSERT_TRUE(Usb() && Net());
    Go();
    Form1 form(u"KWX USB");
    ASSERT_TRUE(form.Form1_Load());
    // Set after the form has loaded, so the login comes up on the change of printer and not at the
    // start.
    ASSERT_TRUE(BoundBridge().QVWSetDriverPassword(u"KWX NET", u"other", 5, 1));
    Script(
        "form SearchPrinter: select lvPrinters 1; press btnSelect\n"
        "form MediaPassword: type txtPassword nope; press btnOk\n"
        "message Password is incorrect.: press 1\n");
    // The chooser's pick is followed by the refused login, after which both the name and the title
    // must still be those of the first queue.
    form.ultraBtnSelectPrinter_Click();
    EXPECT_EQ(form.printerName, u"KWX USB");
    EXPECT_EQ(U(form.windowTitle()), u"KWX Toolbox - KWX USB");
}

// Counts what the window asks of the bridge's configuration family; the printer's answers
// otherwise come through the real bridge.
struct Recording {
    static inline int caps = 0, configs = 0;
    // Stands in for the printer's change counter; a test moves it to make the configuration look
    // changed.
    static inline std::int32_t counter = 0;
    // GetCap hands out the address of this one static object, which is why FreeCaps must leave it
    // alone.
    static inline _Capabilities held{};
    // Must be set before Status is installed in the bridge, as Status calls through it.
    static inline PFN_QVWGetPrinterStatus real = nullptr;
    static _Capabilities* GetCap(const WCHAR*) {
        ++caps;
        return &held;
    }
    static void FreeCaps(_Capabilities*) {}
    static bool GetConfig(const WCHAR*, _QVConfiguration* c) {
        // Counts the call and returns an all-zero configuration, so nothing here reaches the
        // printer.
        ++configs;
        *c = {};
        return true;
    }
    static bool Status(const WCHAR* q, std::uint32_t* s, QVGeneralStatus* g, bool* parsed) {
        // The real status is fetched first and the counter written over it afterwards; in the
        // other order the real answer would replace the test's value.
        const bool ok = real(q, s, g, parsed);
        g->param_chg_counter = counter;
        return ok;
    }
};

TEST_F(Window, RefreshRereadsCapabilitiesAndATickDoesNot) {
    SimPrinter* p = Usb();
    ASSERT_NE(p, nullptr);
    Go();
    toolbox::BridgeApi api = BoundBridge();
    Recording::real = api.QVWGetPrinterStatus;
    api.QVWGetPrinterStatus = &Recording::Status;
    api.QVWGetCap = &Recording::GetCap;
    api.QVWFreeCaps = &Recording::FreeCaps;
    api.QVWGetConfig = &Recording::GetConfig;
    toolbox::SetBridge(api);
    // The counts are static and would carry over from an earlier use. They are cleared before the
    // form exists, so its first reads are counted.
    Recording::caps = Recording::configs = 0;
    Recording::counter = 3;
    Form1 form(u"KWX USB");
    ASSERT_TRUE(form.Form1_Load());
    // The start and the Printer panel's first fill, which then marks the facts cached.
    EXPECT_EQ(Recording::caps, 2);
    EXPECT_EQ(Recording::configs, 1);
    // The form keeps the counter its configuration was read at, which a later refresh compares
    // with the printer's.
    EXPECT_EQ(form.dwCnfChg, 3u);

    int ticks = 0;
    form.AttachTick([&] { ++ticks; });
    // The property holds the interval before scaling, so it reads 5000 although the timer runs
    // faster here.
    EXPECT_EQ(form.tmrSensor->property("askedInterval").toInt(), 5000);
    // While a tick is attached the panel updates by itself and the Refresh button is off; opening
    // Media below stops the timer and turns the button on.
    EXPECT_FALSE(form.ultraBtnRefresh->isEnabled());
    const std::size_t from = p->LogSize();
    // 12000 asked at a scale of 0.01 is about 120 ms of real time, and 12000 / 5000 leaves room
    // for two ticks.
    toolbox::WaitMs(12000);  // scaled: two ticks or more
    EXPECT_GE(ticks, 2);
    EXPECT_EQ(Recording::caps, 2);
    EXPECT_TRUE(p->CommandsSince(from).empty());  // a tick of no panel asks nothing

    form.m_bCatchedPrinterInfo = true;  // as the Printer panel leaves it
    form.UpdateMenu(u"Media");
    EXPECT_TRUE(form.ultraBtnRefresh->isEnabled());
    EXPECT_FALSE(form.tmrSensor->isActive());
    // A refresh rereads the capabilities even though the facts are marked cached, taking caps from
    // 2 to 3. The configuration is reread when the counter differs from dwCnfChg, and both are 3
    // here.
    form.ultraBtnRefresh_Click();
    EXPECT_EQ(Recording::caps, 3);
    EXPECT_EQ(Recording::configs, 1);  // the change counter did not move
    EXPECT_TRUE(PanelShown(form, u"Media"));

    // 7 against the stored 3 makes the next refresh read the configuration a second time and store
    // the new value.
    Recording::counter = 7;
    form.ultraBtnRefresh_Click();
    EXPECT_EQ(Recording::configs, 2);
    EXPECT_EQ(form.dwCnfChg, 7u);
}

TEST_F(Window, RefusedCapabilitiesLeaveTheLaminatorArea) {
    SimPrinter* p = Usb(u"KWX USB", "laminator");
    ASSERT_NE(p, nullptr);
    Go();
    std::string error;
    // The count is high enough for repeated requests to be refused too, so a retry cannot bring
    // the capabilities in.
    ASSERT_TRUE(p->sim->add_faults("refuse error=3003 command=165 selector=0 count=100", &error))
        << error;
    Form1 form(u"KWX USB");
    ASSERT_TRUE(form.Form1_Load());
    // The load succeeds without capabilities, so code using caps has to allow for null.
    EXPECT_EQ(form.caps, nullptr);
    EXPECT_TRUE(ItemVisible(form, u"Laminator"));
    // The item stays in the menu and is recorded as the last one, but no panel opens for it. The
    // loop goes through the whole menu so that a panel left over from before is caught too.
    form.Explorer_ItemClick("Laminator");
    for (const auto& item : toolbox::kMenu)
        EXPECT_FALSE(PanelShown(form, item.text));
    EXPECT_EQ(form.strLastMenu, u"Laminator");
}

TEST_F(Window, HelpNamesTheTopicOfTheLastItem) {
    ASSERT_NE(Usb(), nullptr);
    Go();
    Form1 form(u"KWX USB");
    ASSERT_TRUE(form.Form1_Load());
    // Asked once on the Printer item, where the load leaves the form, and once after Media, so
    // both topics must appear in the list read below.
    form.ultraBtnHelp_Click();
    form.Explorer_ItemClick("Media");
    form.ultraBtnHelp_Click();
    HMODULE hh = LoadLibraryW(u"hhctrl.ocx");
    ASSERT_NE(hh, nullptr);
    // The help library exports a function that copies out what it was asked to show, as lines of
    // file, bar and topic. The cast has to match that function's signature.
    auto shown = reinterpret_cast<DWORD (*)(WCHAR*, DWORD)>(GetProcAddress(hh, "CorvixHelpShown"));
    ASSERT_NE(shown, nullptr);
    WCHAR text[4096] = {};
    shown(text, 4096);
    const std::u16string all(text);
    EXPECT_NE(all.find(u"KWX_Toolbox.chm|Informattion_Printer.htm\n"), std::u16string::npos);
    EXPECT_NE(all.find(u"KWX_Toolbox.chm|Information_Media.htm\n"), std::u16string::npos);
}

TEST_F(Window, SecretMissingSkipsTheDefault) {
    ASSERT_NE(Usb(), nullptr);
    Go();
    HKEY k = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, corvix::secrets::kSecretsKey, 0, KEY_SET_VALUE, &k),
              0);
    // Removed after the rig has started and before the form loads, since the load is what would
    // set the default password.
    RegDeleteValueW(k, corvix::secrets::kDefaultAdvancedPassword);
    RegCloseKey(k);
    Form1 form(u"KWX USB");
    ASSERT_TRUE(form.Form1_Load());
    // Starts at -1 so that the 0 expected below can only have come from the call.
    std::int32_t enabled = -1;
    WCHAR text[128] = {};
    BoundBridge().QVWGetAdvPassword(u"KWX USB", text, 128, &enabled);
    EXPECT_EQ(enabled, 0);
    EXPECT_NE(rig_.TraceText().find("DefaultAdvancedPassword missing"), std::string::npos);
}

}  // namespace
}  // namespace toolboxtest

namespace toolboxtest {
namespace {

TEST_F(Window, SecurityRolesSavedAsRecords) {
    ASSERT_NE(Usb(), nullptr);
    Go();
    Form1 form(u"KWX USB");
    ASSERT_TRUE(form.Form1_Load());
    // The Security Roles item depends on the user's rights, so the test cannot go on without an
    // administrator.
    ASSERT_TRUE(form.roles.administrator || form.who.isAdmin);
    EXPECT_TRUE(ItemVisible(form, u"Security Roles"));
    form.Explorer_ItemClick("Security Roles");
    ASSERT_TRUE(PanelShown(form, u"Security Roles"));
    auto* panel = form.Panel(toolbox::MenuIndex(u"Security Roles"));
    // The panel's controls are found by object name, so renaming one in the panel makes the lookup
    // return null and stops the test here.
    auto* avail = panel->findChild<QTreeWidget*>("lvKWXFeaturesAvail");
    auto* restricted = panel->findChild<QTreeWidget*>("lvKWXRestricted");
    auto* user = panel->findChild<QComboBox*>("cmbSystemUser");
    ASSERT_TRUE(avail && restricted && user);
    EXPECT_EQ(U(user->currentText()), form.who.user);
    // Six features: the printer has no wireless address, so feature 6 is not listed.
    EXPECT_EQ(avail->topLevelItemCount() + restricted->topLevelItemCount(), 6);

    // Everything restricted for the current user, then one feature back.
    panel->findChild<QPushButton*>("btnKWXRightAll")->click();
    EXPECT_EQ(avail->topLevelItemCount(), 0);
    restricted->topLevelItem(0)->setSelected(true);  // "Job Log"
    panel->findChild<QPushButton*>("btnKWXLeft")->click();
    ASSERT_EQ(avail->topLevelItemCount(), 1);
    // Set before the click, because the message opens inside the save and needs its answer ready.
    Script("message Security roles have been saved successfully.: press 1\n");
    panel->findChild<QPushButton*>("btnSaveSecurityRole")->click();
    EXPECT_TRUE(form.roles.security);
    // Read back from disk, so the check covers the stored records and not just those in the form.
    const auto file =
        toolbox::ReadRoleFile(toolbox::RoleFilePath(toolbox::NativePath(form.libraryFolder)));
    ASSERT_TRUE(file);
    EXPECT_EQ(file->size(), form.roles.records.size());
    // Without this flag a file lacking the user's record would pass, since the loop would check
    // nothing.
    bool found = false;
    for (const auto& r : *file) {
        if (toolbox::RecordName(r) != form.who.user)
            continue;
        found = true;
        // A flag of 1 allows the feature and 0 restricts it. The loop starts at 1 because Job Log
        // is feature 0.
        EXPECT_EQ(r.flags[toolbox::kFeatureJobLog], 1);
        for (int f = 1; f < toolbox::kFeatureCount; ++f)
            EXPECT_EQ(r.flags[f], 0) << f;
    }
    EXPECT_TRUE(found);
    // The saved roles apply at once: the restricted feature is refused and its menu item is hidden
    // without a new load.
    EXPECT_FALSE(form.CheckSecurity(toolbox::kFeatureSaveRestore));
    EXPECT_TRUE(form.CheckSecurity(toolbox::kFeatureJobLog));
    EXPECT_FALSE(ItemVisible(form, u"Save/Restore"));
}

TEST_F(Window, Pictures) {
    ASSERT_NE(Usb(), nullptr);
    Go();
    {
        toolbox::Splash splash;
        // A fixed value, so that the bar is drawn the same in each run.
        splash.progress->setValue(40);
        ExpectLooksLike(&splash, "splash");
    }
    Form1 form(u"KWX USB");
    ASSERT_TRUE(form.Form1_Load());
    ExpectLooksLike(&form, "form1_printer");
    {
        toolbox::SearchPrinter chooser(&form);
        ExpectLooksLike(&chooser, "searchprinter");
    }
    {
        toolbox::MediaPassword password(false);
        password.txtPassword->setText("abc");
        ExpectLooksLike(&password, "mediapassword");
    }
    form.Explorer_ItemClick("Security Roles");
    if (form.who.user != u"root")
        GTEST_SKIP() << "the Security Roles picture shows the user root";
    ExpectLooksLike(form.Panel(toolbox::MenuIndex(u"Security Roles")), "security_roles");
}

}  // namespace
}  // namespace toolboxtest

namespace toolboxtest {
namespace {

// The printer's configuration and identity as the bridge's configuration family will give
// them.
struct Facts {
    static inline _QVConfiguration config{};
    static inline QVPrinterInfo identity{};
    static bool GetConfig(const WCHAR*, _QVConfiguration* c) {
        *c = config;
        return true;
    }
    static bool GetId(const WCHAR*, QVPrinterInfo* i, std::uint32_t* serial) {
        *i = identity;
        *serial = 104233;
        return true;
    }
};

TEST_F(Window, SmartCardAndWirelessItemsFollowThePrinter) {
    ASSERT_TRUE(Usb() && Net());
    Go();
    toolbox::BridgeApi api = BoundBridge();
    api.QVWGetConfig = &Facts::GetConfig;
    api.QVWGetPrinterID = &Facts::GetId;
    toolbox::SetBridge(api);
    Facts::config = {};
    Facts::config.internal_encoder.contact_encoding = 1;
    Facts::identity = {};
    // One non-zero byte is enough for the printer to count as having a wireless address; back at 0
    // the Wireless Network item disappears.
    Facts::identity.wireless_physical_address[1] = 0x2a;
    {
        // The queue is named because two are installed and an empty name would bring up the
        // chooser.
        Form1 form(u"KWX USB");
        ASSERT_TRUE(form.Form1_Load());
        EXPECT_TRUE(ItemVisible(form, u"Smart Card"));
        EXPECT_TRUE(ItemVisible(form, u"Wireless Network"));
    }
    {
        Form1 form(u"KWX NET");
        // The same configuration and identity as for the USB queue, so the hidden Smart Card item
        // comes from the port alone.
        ASSERT_TRUE(form.Form1_Load());
        EXPECT_TRUE(form.bEtherNet);
        EXPECT_FALSE(ItemVisible(form, u"Smart Card"));  // never on a TPRT port
        // Reached over its wired address: the wireless settings stay.
        EXPECT_TRUE(ItemVisible(form, u"Wireless Settings"));
    }
    Facts::identity.wireless_physical_address[1] = 0;
    Form1 form(u"KWX USB");
    ASSERT_TRUE(form.Form1_Load());
    EXPECT_FALSE(ItemVisible(form, u"Wireless Network"));
}

}  // namespace
}  // namespace toolboxtest

namespace toolboxtest {
namespace {

TEST_F(Window, TheProgramAgainstTheSimulator) {
    SimPrinter* p = Usb();
    ASSERT_NE(p, nullptr);
    Go();
    const std::string grab = (rig_.root() / "form1.png").string();
    std::string errors;
    // Taken before the program starts, so that the commands found afterwards are the ones it sent.
    const std::size_t from = p->LogSize();
    // Runs the program itself rather than a Form1 in the test, with the script steering its
    // window: wait, save a picture, close.
    EXPECT_EQ(rig_.RunProgram({"KWX USB"}, "form Form1: wait 200; grab " + grab + "; close\n",
                              60000, &errors),
              0)
        << errors;
    EXPECT_TRUE(std::filesystem::exists(grab)) << errors;
    EXPECT_FALSE(p->CommandsSince(from).empty());  // the status went to the printer
    const std::string log = rig_.TraceText();
    EXPECT_NE(log.find("main::Application laucned with printername"), std::string::npos);

    // A refused login ends the program with 0 as well.
    ASSERT_TRUE(BoundBridge().QVWSetDriverPassword(u"KWX USB", u"s3cret", 6, 1));
    EXPECT_EQ(rig_.RunProgram({"KWX USB"},
                              "form MediaPassword: type txtPassword nope; press btnOk\n"
                              "message Password is incorrect.: press 1\n",
                              60000, &errors),
              0)
        << errors;
    EXPECT_NE(rig_.TraceText().find("Form1_Load::Incorrect password"), std::string::npos);
}

}  // namespace
}  // namespace toolboxtest

namespace toolboxtest {
namespace {

TEST_F(Window, FileDialogsOnTheSharedRecord) {
    ASSERT_NE(Usb(), nullptr);
    Go();
    std::filesystem::create_directories(rig_.root() / "drive_c/cards");
    std::ofstream(rig_.root() / "drive_c/cards/front.prn") << "job";
    Form1 form(u"KWX USB");
    // One answer for each dialog: a chosen file for open, and none for save, which stands for a
    // cancelled dialog.
    Script("file open: choose C:\\cards\\front.prn\nfile save: none\n");
    form.ofn = {};
    // The filter is a list of pairs ended by two zero characters: the one written here and the one
    // the literal adds.
    form.ofn.lpstrFilter = u"Print files\0*.prn\0";
    form.OpenKWXDialog();
    EXPECT_TRUE(form.bDialogOK);
    EXPECT_EQ(std::u16string(form.szOpenFile), u"C:\\cards\\front.prn");
    // Both dialogs work on the same record, so it is cleared between them; otherwise the filter
    // would carry over into the save dialog.
    form.ofn = {};
    form.SaveKWXDialog();
    EXPECT_FALSE(form.bDialogOK);
    // After a cancel the file name must be empty as well, so that no earlier path can be taken for
    // a choice.
    EXPECT_EQ(form.szSaveFile[0], 0);
}

}  // namespace
}  // namespace toolboxtest

namespace toolboxtest {
namespace {

TEST_F(Window, AdvancedLoginIsRememberedUntilAWrongOne) {
    ASSERT_NE(Usb(), nullptr);
    Go();
    Form1 form(u"KWX USB");
    ASSERT_TRUE(form.Form1_Load());  // the default advanced password is now enabled
    Script("form MediaPassword: close\n");
    // Three results are told apart: 2 for a closed dialog, 1 for an accepted password and 0 for a
    // wrong one.
    EXPECT_EQ(form.CheckAdvPassword(), 2);
    Script("form MediaPassword: type txtPassword Adv4nced!x; press btnOk\n");
    EXPECT_EQ(form.CheckAdvPassword(), 1);
    // If the dialog did open, this script would close it and the result would be 2, so the 1 below
    // shows that the login was remembered.
    Script("form MediaPassword: close\n");  // not asked again
    EXPECT_EQ(form.CheckAdvPassword(), 1);
    // Cleared by hand to bring the dialog back, since the remembered login would otherwise answer
    // the next call.
    toolbox::g_advancedLoginDone = false;
    // Two answers for two calls: the wrong password gives 0 and leaves the flag unset, so the
    // second call asks again and the closed dialog gives 2.
    Script(
        "form MediaPassword: type txtPassword wrong; press btnOk\n"
        "form MediaPassword: close\n");
    EXPECT_EQ(form.CheckAdvPassword(), 0);
    EXPECT_FALSE(toolbox::g_advancedLoginDone);
    EXPECT_EQ(form.CheckAdvPassword(), 2);  // asked again
}

TEST_F(Window, WirelessSettingsGiveWayWhenReachedOverTheWirelessAddress) {
    SimPrinter* net = Net();
    ASSERT_NE(net, nullptr);
    Go();
    toolbox::BridgeApi api = BoundBridge();
    api.QVWGetConfig = &Facts::GetConfig;
    api.QVWGetPrinterID = &Facts::GetId;
    toolbox::SetBridge(api);
    Facts::config = {};
    // inet_addr returns network byte order, the order the configuration uses. The wired address is
    // made to differ from the printer's and the wireless one to match it, so the printer counts as
    // reached wirelessly.
    Facts::config.ethernet.ip_address = inet_addr("127.0.0.254");
    Facts::config.wireless.ip_address = inet_addr(net->address.c_str());
    Facts::identity = {};
    Facts::identity.wireless_physical_address[0] = 0x00;
    Facts::identity.wireless_physical_address[1] = 0x1b;
    Form1 form(u"KWX NET");
    ASSERT_TRUE(form.Form1_Load());
    EXPECT_TRUE(form.IsWirelessPrinter());
    EXPECT_FALSE(ItemVisible(form, u"Wireless Settings"));
    // A click on the hidden item leads back to the Printer panel, so the settings cannot be opened
    // that way either.
    form.Explorer_ItemClick("Wireless Settings");
    EXPECT_EQ(form.strLastMenu, u"Printer");
    EXPECT_TRUE(PanelShown(form, u"Printer"));
    // Reached over the wired address instead: the item is back.
    Facts::config.wireless.ip_address = inet_addr("127.0.0.253");
    Facts::config.ethernet.ip_address = inet_addr(net->address.c_str());
    // Changing Facts does not move the printer's change counter. Setting the stored value to 0
    // makes the two differ, so the refresh reads the new addresses.
    form.dwCnfChg = 0;
    form.ultraBtnRefresh_Click();
    EXPECT_TRUE(ItemVisible(form, u"Wireless Settings"));
}

}  // namespace
}  // namespace toolboxtest
