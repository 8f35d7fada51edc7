// The Printer Settings and Configure Security panels and the security dialogs against a
// simulated printer: what is sent, what the printer holds afterwards, and the messages shown.
#include <QApplication>
#include <QComboBox>
#include <cstring>
#include <mutex>

#include "harness.h"
#include "printer/devmode.h"
#include "printer/printerdata.h"
#include "secrets/secrets.h"
#include "security/keys_record.h"
#include "spooler/winspool.h"
#include "toolbox/form1.h"
#include "toolbox/infotexts.h"
#include "toolbox/messages.h"
#include "toolbox/panel_printersettings.h"
#include "toolbox/panel_printersettings_rules.h"
#include "toolbox/panel_security.h"
#include "toolbox/security_dialogs.h"
#include "toolbox/widgets.h"
#include "ui/uihost.h"

namespace toolboxtest {
namespace {

using toolbox::Form1;

constexpr int kSetConfig = 167, kGetStatus = 168, kSetPrinterId = 183;
constexpr char kPhrase[] = "twenty characters ok";  // 20

class PanelsSim : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(rig_.ok()) << rig_.error();
        toolbox::SetBridge(BoundBridge());
        toolbox::SetTimeScale(0.01);
        toolbox::g_advancedLoginDone = false;
        // The set-up's secrets: the default pass key and the key-encryption key.
        std::string why;
        ASSERT_TRUE(corvix::secrets::WriteSetupValues(&why)) << why;
        corvix::ui::SetTraceSink([this](const std::string& line) {
            const std::string prefix = "message box: ";
            if (line.rfind(prefix, 0) == 0) {
                std::lock_guard lock(mutex_);
                messages_.push_back(line.substr(prefix.size()));
            }
        });
    }
    void TearDown() override {
        Script("");
        corvix::ui::SetTraceSink(nullptr);
    }
    SimPrinter* Start(const std::vector<std::string>& controls = {}) {
        std::string error;
        SimPrinter* p = rig_.AddUsbPrinter(u"KWX", &error);
        EXPECT_NE(p, nullptr) << error;
        if (!p)
            return nullptr;
        for (const auto& c : controls)
            EXPECT_EQ(p->sim->control(c), "ok") << c;
        EXPECT_TRUE(rig_.Start(&error)) << error;
        return p;
    }
    std::vector<std::string> Messages() {
        std::lock_guard lock(mutex_);
        return messages_;
    }
    void ClearMessages() {
        std::lock_guard lock(mutex_);
        messages_.clear();
    }
    static std::string Text(UINT id) {
        return QString::fromStdU16String(toolbox::LoadText(id)).toStdString();
    }
    static std::string Range(UINT id, int a, int b) {
        return QString::fromStdU16String(toolbox::FormatRange(id, a, b)).toStdString();
    }
    static int Count(const std::vector<std::string>& commands, int command) {
        const std::string c = "command " + std::to_string(command) + " ";
        return static_cast<int>(std::count_if(commands.begin(), commands.end(),
                                              [&](const auto& s) { return s.rfind(c, 0) == 0; }));
    }
    // The names of the root's children of an XML text, in order.
    static std::vector<std::string> Sections(const std::string& xml) {
        std::vector<std::string> out;
        const auto root = xml.find("<configuration");
        if (root == std::string::npos)
            return out;
        std::size_t at = xml.find('>', root) + 1;
        int depth = 0;
        while ((at = xml.find('<', at)) != std::string::npos) {
            const bool closing = xml[at + 1] == '/';
            const auto end = xml.find_first_of(" />", at + 1);
            const std::string name =
                xml.substr(at + (closing ? 2 : 1), end - at - (closing ? 2 : 1));
            const auto gt = xml.find('>', at);
            const bool empty = xml[gt - 1] == '/';
            if (closing) {
                if (--depth < 0)
                    break;
            } else {
                if (depth == 0)
                    out.push_back(name);
                if (!empty)
                    ++depth;
            }
            at = gt + 1;
        }
        return out;
    }
    _QVConfiguration ReadConfig() {
        _QVConfiguration c{};
        EXPECT_TRUE(BoundBridge().QVWGetConfig(u"KWX", &c));
        return c;
    }
    template <class P>
    static P* PanelOf(Form1& form) {
        P* p = form.findChild<P*>();
        EXPECT_NE(p, nullptr);
        return p;
    }
    // The queue's DEVMODE: the driver's size, the given feature byte.
    static void StoreDevMode(BYTE features) {
        // Filled by copies: the record is packed, so no reference to its fields is taken.
        std::vector<BYTE> image(sizeof(_tagCorvixDevMode), 0);
        DEVMODEW p{};
        p.dmSpecVersion = corvix::printer::kDevModeSpecVersion;
        p.dmDriverVersion = corvix::printer::kDevModeDriverVersion;
        p.dmSize = corvix::printer::kDevModePublicSize;
        p.dmDriverExtra = corvix::printer::kDevModeDriverExtra;
        p.dmDefaultSource = 257;
        std::memcpy(image.data(), &p, sizeof p);
        image[offsetof(_tagCorvixDevMode, FeatureBits)] = features;
        EXPECT_TRUE(toolboxtest::StoreQueueDevMode(u"KWX", image.data()));
    }
    std::string StoredKeys() {
        std::u16string name = u"KWX";
        HANDLE printer = nullptr;
        if (!OpenPrinterW(name.data(), &printer, nullptr))
            return {};
        std::string v(4096, '\0');
        DWORD type = 0, n = 0;
        const DWORD r =
            GetPrinterDataExW(printer, corvix::printer::kSettingsKey, u"SecurityKeys", &type,
                              reinterpret_cast<LPBYTE>(v.data()), static_cast<DWORD>(v.size()), &n);
        ClosePrinter(printer);
        if (r != ERROR_SUCCESS)
            return {};
        v.resize(n);
        return v;
    }

    Rig rig_;
    std::mutex mutex_;
    std::vector<std::string> messages_;
};

TEST_F(PanelsSim, PrinterSettingsShowsSavesAndReadsBack) {
    SimPrinter* p = Start();
    ASSERT_NE(p, nullptr);
    Form1 form(u"KWX");
    ASSERT_TRUE(form.Form1_Load());
    form.UpdateMenu(u"Printer Settings");
    auto* s = PanelOf<toolbox::PrinterSettingsPanel>(form);
    ASSERT_NE(s, nullptr);
    EXPECT_FALSE(s->panel()->isHidden());
    EXPECT_EQ(s->cmbOCPLanguage->count(), 1);
    EXPECT_EQ(s->cmbOCPLanguage->currentText(), "English");
    EXPECT_EQ(s->nmLCDContrast->value(), 42);
    EXPECT_FALSE(s->btnDHCP->isChecked());
    EXPECT_TRUE(s->btnSNMP->isChecked());
    EXPECT_EQ(s->txtIPAddress->text(), "127.0.0.1");
    EXPECT_EQ(s->txtSubnetMask->text(), "255.0.0.0");
    EXPECT_EQ(s->txtGateway->text(), "0.0.0.0");
    EXPECT_EQ(s->txtMACAddress->text(), "00-1a-2b-3c-4d-5e");
    EXPECT_EQ(s->cmbPerformanceOption->currentIndex(), 1);
    EXPECT_EQ(s->txtTopSingleOff->text(), "3");
    EXPECT_EQ(s->txtTopDoubleOff->text(), "-2");
    EXPECT_EQ(s->txtBottomSingleOff->text(), "4");
    EXPECT_EQ(s->txtBottomDoubleOff->text(), "-5");
    EXPECT_EQ(s->txtFilmPrintXoff->text(), "12");
    EXPECT_EQ(s->txtFilmPrintYoff->text(), "-7");
    EXPECT_EQ(s->txtFilmPrintXoff->toolTip(), "Minimum -50 Maximum 50");
    EXPECT_EQ(s->txtPrintHeadVal->toolTip(), "Minimum 2500 Maximum 3500");
    EXPECT_EQ(s->trackX->minimum(), -50);
    EXPECT_EQ(s->trackX->maximum(), 50);
    EXPECT_EQ(s->trackX->value(), 12);
    EXPECT_EQ(s->trackY->value(), -7);
    EXPECT_EQ(toolbox::MaskedText(s->txtPHSN), u"PH-77120");
    EXPECT_EQ(s->txtPrintHeadVal->text(), "3150");
    EXPECT_FALSE(s->bSNChange);
    EXPECT_TRUE(s->grpPrintHeadResistance_1->isEnabled());
    ExpectLooksLike(s->panel(), "printer_settings");

    // Linked controls.
    s->trackX->setValue(50);
    EXPECT_EQ(s->txtFilmPrintXoff->text(), "50");
    s->txtFilmPrintXoff->setText("70");
    EXPECT_EQ(s->trackX->value(), 50);
    s->txtFilmPrintXoff->setText("20");
    EXPECT_EQ(s->trackX->value(), 20);
    s->btnDHCP->setChecked(true);
    EXPECT_FALSE(s->txtIPAddress->isEnabled());
    s->btnDHCP->setChecked(false);
    EXPECT_TRUE(s->txtGateway->isEnabled());

    // Edits, then one status request and one configuration message.
    s->nmLCDContrast->setValue(45);
    s->cmbPerformanceOption->setCurrentIndex(2);
    s->btnSNMP->setChecked(false);
    s->txtGateway->setText("127.0.0.254");
    s->txtFilmPrintYoff->setText("-3");
    s->txtTopSingleOff->setText("5");
    s->txtTopDoubleOff->setText("-1");
    s->txtBottomSingleOff->setText("6");
    s->txtBottomDoubleOff->setText("-6");
    s->txtPrintHeadVal->setText("3000");
    Script("message never: press 1\n");
    const std::size_t from = p->LogSize();
    const std::string before = p->sim->state().last_set_config;
    s->btnFWSave_Click();
    const auto commands = p->CommandsSince(from);
    EXPECT_EQ(Count(commands, kSetConfig), 1);
    EXPECT_EQ(Count(commands, kSetPrinterId), 0);
    EXPECT_EQ(Count(commands, kGetStatus) + Count(commands, kSetConfig),
              static_cast<int>(commands.size()));
    EXPECT_EQ(Messages(), (std::vector<std::string>{Text(194)}));
    const std::string sent = p->sim->state().last_set_config;
    EXPECT_NE(sent, before);
    EXPECT_EQ(Sections(sent),
              (std::vector<std::string>{"ethernet", "ocp_language", "error_control", "usb_speed",
                                        "imaging_parameters", "mech_adjustments", "usb_timeout",
                                        "transfer_settings", "lcd_contrast"}));

    const _QVConfiguration c = ReadConfig();
    EXPECT_EQ(c.lcd_contrast.value, 45);
    EXPECT_EQ(c.lcd_contrast.min, 20);
    EXPECT_EQ(c.lcd_contrast.max, 50);
    EXPECT_EQ(static_cast<int>(c.error_control), 2);
    EXPECT_EQ(c.ethernet.snmp, 0);
    EXPECT_EQ(c.ethernet.dhcp, 0);
    EXPECT_EQ(toolbox::IpText(c.ethernet.gateway), u"127.0.0.254");
    EXPECT_EQ(toolbox::IpText(c.ethernet.ip_address), u"127.0.0.1");
    EXPECT_EQ(toolbox::IpText(c.ethernet.subnet_mask), u"255.0.0.0");
    EXPECT_EQ(c.ocp_language.type, 0);
    EXPECT_STREQ(c.ocp_language.name, "English");
    EXPECT_EQ(c.mech_adjustments.film_print_x_offset.value, 20);
    EXPECT_EQ(c.mech_adjustments.film_print_y_offset.value, -3);
    EXPECT_EQ(c.mech_adjustments.film_print_x_offset.min, -50);
    EXPECT_EQ(c.transfer_settings.transfer_temps.top_single_offset.value, 5);
    EXPECT_EQ(c.transfer_settings.transfer_temps.top_double_offset.value, -1);
    EXPECT_EQ(c.transfer_settings.transfer_temps.bot_single_offset.value, 6);
    EXPECT_EQ(c.transfer_settings.transfer_temps.bot_double_offset.value, -6);
    EXPECT_EQ(c.imaging_parameters.printhead_resistance.value, 3000);

    // The engineering window opens through its hook.
    int opened = 0;
    form.OpenAdvancedSetting = [&] { ++opened; };
    s->btnAdvancedSetting->click();
    EXPECT_EQ(opened, 1);
    // Without one, the engineering window's warning and advanced login come first.
    form.OpenAdvancedSetting = nullptr;
    ClearMessages();
    Script("message The Advanced Settings*: press 1\nform MediaPassword: close\n");
    s->btnAdvancedSetting->click();
    ASSERT_EQ(Messages().size(), 1u);
    EXPECT_EQ(Messages()[0].rfind("The Advanced Settings", 0), 0u);
}

TEST_F(PanelsSim, PrinterSettingsSerialAndRefusals) {
    SimPrinter* p = Start();
    ASSERT_NE(p, nullptr);
    Form1 form(u"KWX");
    ASSERT_TRUE(form.Form1_Load());
    form.UpdateMenu(u"Printer Settings");
    auto* s = PanelOf<toolbox::PrinterSettingsPanel>(form);
    ASSERT_NE(s, nullptr);
    Script("message never: press 1\n");

    // An edited serial is written after the configuration.
    s->txtPHSN->setText("AB-12345");
    EXPECT_TRUE(s->bSNChange);
    std::size_t from = p->LogSize();
    s->btnFWSave_Click();
    auto commands = p->CommandsSince(from);
    EXPECT_EQ(Count(commands, kSetConfig), 1);
    EXPECT_EQ(Count(commands, kSetPrinterId), 1);
    EXPECT_NE(
        p->sim->state().last_set_printer_id.find("<printhead_serial>AB-12345</printhead_serial>"),
        std::string::npos)
        << p->sim->state().last_set_printer_id;
    EXPECT_EQ(Messages(), (std::vector<std::string>{Text(194)}));
    EXPECT_FALSE(s->bSNChange);
    EXPECT_STREQ(form.identity.printhead_serial, "AB-12345");

    // An incomplete serial: 652, nothing sent.
    ClearMessages();
    s->txtPHSN->setText("AB-1234");
    from = p->LogSize();
    s->btnFWSave_Click();
    EXPECT_EQ(Count(p->CommandsSince(from), kSetConfig), 0);
    EXPECT_EQ(Messages(), (std::vector<std::string>{Text(652)}));
    s->txtPHSN->setText("AB-12345");

    // Film X one below its minimum: 12 with the range, no configuration message, and the
    // addresses already checked are in the cache.
    ClearMessages();
    s->txtGateway->setText("127.0.0.200");
    s->txtFilmPrintXoff->setText("-51");
    from = p->LogSize();
    s->btnFWSave_Click();
    EXPECT_EQ(Count(p->CommandsSince(from), kSetConfig), 0);
    EXPECT_EQ(Messages(), (std::vector<std::string>{Range(12, -50, 50)}));
    EXPECT_EQ(toolbox::IpText(form.config.ethernet.gateway), u"127.0.0.200");
    s->txtFilmPrintXoff->setText("0");

    // A temperature offset box with letters, an invalid address behind a checked DHCP box.
    ClearMessages();
    s->txtBottomDoubleOff->setText("ab");
    s->btnFWSave_Click();
    s->txtBottomDoubleOff->setText("0");
    s->btnDHCP->setChecked(true);
    s->txtSubnetMask->setText("255.255.0");
    s->btnFWSave_Click();
    EXPECT_EQ(Messages(), (std::vector<std::string>{Range(538, -10, 10), Text(192)}));
    s->txtSubnetMask->setText("255.0.0.0");

    // Offline: 207 and nothing sent.
    ClearMessages();
    ASSERT_TRUE(p->sim->control("fault offline") == "ok" || rig_.SetPortOffline(p->port));
    from = p->LogSize();
    s->btnFWSave_Click();
    EXPECT_EQ(Count(p->CommandsSince(from), kSetConfig), 0);
    EXPECT_EQ(Messages(), (std::vector<std::string>{Text(207)}));
}

TEST_F(PanelsSim, PrinterSettingsWithoutLanguagesOrThePrintHeadRole) {
    SimPrinter* p = Start();
    ASSERT_NE(p, nullptr);
    const std::string caps =
        "<?xml version=\"1.0\"?><capabilities><ocp_languages></ocp_languages>"
        "</capabilities>";
    ASSERT_TRUE(BoundBridge().QVWSetPrinterCapabilities(u"KWX", caps.c_str(),
                                                        static_cast<std::int32_t>(caps.size())));
    Form1 form(u"KWX");
    ASSERT_TRUE(form.Form1_Load());
    // A role file that grants nothing.
    form.who.isAdmin = false;
    form.roles.administrator = false;
    form.roles.security = true;
    form.roles.records = {toolbox::MakeRecord(form.who.user, 0)};
    ASSERT_FALSE(form.CheckSecurity(toolbox::kFeaturePrintHead));
    form.UpdateMenu(u"Printer Settings");
    auto* s = PanelOf<toolbox::PrinterSettingsPanel>(form);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->cmbOCPLanguage->count(), 1);
    EXPECT_EQ(s->cmbOCPLanguage->currentText(), "None");
    EXPECT_FALSE(s->grpPrintHeadResistance_1->isEnabled());
    s->txtPrintHeadVal->setText("2999");
    Script("message never: press 1\n");
    s->btnFWSave_Click();
    EXPECT_EQ(Messages(), (std::vector<std::string>{Text(194)}));
    const _QVConfiguration c = ReadConfig();
    EXPECT_EQ(c.ocp_language.type, 0);
    EXPECT_STREQ(c.ocp_language.name, "None");
    EXPECT_EQ(c.imaging_parameters.printhead_resistance.value, 2999);
}

TEST_F(PanelsSim, PassPhraseAndKeysReachThePrinterAndTheQueue) {
    SimPrinter* p = Start();
    ASSERT_NE(p, nullptr);
    StoreDevMode(0);
    Form1 form(u"KWX");
    ASSERT_TRUE(form.Form1_Load());
    form.devmode.assign(sizeof(_tagCorvixDevMode), 0);
    form.UpdateMenu(u"Configure Security");
    auto* panel = PanelOf<toolbox::SecurityPanel>(form);
    ASSERT_NE(panel, nullptr);
    ExpectLooksLike(panel->panel(), "configure_security");

    bool enc = false, host = false, lock = false;
    const std::string passKey = p->sim->state().pass_key;
    {
        Script("message never: press 1\n");
        toolbox::PrinterPassKey dialog(u"KWX", &enc, &host, &lock, &form);
        dialog.chkActivate->setChecked(true);
        ExpectLooksLike(&dialog, "printer_passkey");
        const QString nineteen = QString::fromLatin1(kPhrase).left(19);
        dialog.txtNew->setText(nineteen);
        dialog.txtConfirm->setText(nineteen);
        dialog.btnApply_Click();
        EXPECT_EQ(Messages().back(), Text(282));
        EXPECT_EQ(p->sim->state().pass_key, passKey);
        dialog.txtNew->setText(kPhrase);
        dialog.txtConfirm->setText(kPhrase);
        dialog.btnApply_Click();
        EXPECT_EQ(Messages().back(), Text(291));
        EXPECT_NE(p->sim->state().pass_key, passKey);
    }
    // The simulated printer reports its pass-phrase flag from a setting.
    ASSERT_EQ(p->sim->control("set pass_phrase 1"), "ok");

    // Host and data keys through the panel's dialogs: the printer and the queue's record hold
    // them, and the DEVMODE copy's bits follow. The simulated printer reports its host
    // authentication and encryption flags from settings, set here as a printer would.
    ASSERT_EQ(p->sim->control("set default_pass_key 5e8c2f7a9b1d4036e7c05a2b8f913d64"), "ok");
    const std::string hostKey = "0f1e2d3c4b5a69788796a5b4c3d2e1f7";
    const std::string dataKey = "a0112233445566778899aabbccddeef1";
    const std::string keysRule =
        std::string("form PrinterPassKey: press btnKeys; press btnClose\n") +
        "form ConfirmPassPhrase: type txtPassphrase " + kPhrase + "; press btnOk\n";
    Script(keysRule + "form PrinterKeys: press rbHostEnable; type txtHostKey " + hostKey +
           "; press btnHostSend; press btnClose\n");
    ClearMessages();
    panel->btnEnablePasskey_Click();
    EXPECT_EQ(Messages(), (std::vector<std::string>{Text(128)}));
    EXPECT_EQ(p->sim->state().host_auth_key, hostKey);
    EXPECT_EQ(form.devmode[223] & 0x0C, 0x08);
    ASSERT_EQ(p->sim->control("set host_auth 1"), "ok");

    Script(keysRule + "form PrinterKeys: press rbDataEnable; type txtDataKey " + dataKey +
           "; press btnEncryption; press btnClose\n");
    ClearMessages();
    panel->btnEnablePasskey_Click();
    EXPECT_EQ(Messages(), (std::vector<std::string>{Text(117)}));
    EXPECT_EQ(p->sim->state().data_key, dataKey);
    EXPECT_EQ(form.devmode[223] & 0x0C, 0x0C);
    ASSERT_EQ(p->sim->control("set encryption 1"), "ok");
    const std::string stored = StoredKeys();
    ASSERT_EQ(stored.size(), sizeof(SecurityKeysRecord));
    SecurityKeysRecord r{};
    std::memcpy(&r, stored.data(), sizeof r);
    EXPECT_EQ(r.hostAuthPresent, 1);
    EXPECT_EQ(r.dataEncryptionPresent, 1);

    // A wrong phrase for the keys: 276, and no keys dialog.
    Script(std::string("form PrinterPassKey: press btnKeys; press btnClose\n") +
           "form ConfirmPassPhrase: type txtPassphrase not the phrase at all; press btnOk\n");
    ClearMessages();
    panel->btnEnablePasskey_Click();
    EXPECT_EQ(Messages(), (std::vector<std::string>{Text(276)}));
    EXPECT_EQ(form.devmode[223] & 0x0C, 0x0C);

    // Switching host authentication off clears its bit only.
    Script(std::string("form PrinterPassKey: press btnKeys; press btnClose\n") +
           "form ConfirmPassPhrase: type txtPassphrase " + kPhrase + "; press btnOk\n" +
           "form PrinterKeys: press rbHostDisable; press btnHostSend; press btnClose\n" +
           "message " + Text(111) + ": press 6\n");
    ClearMessages();
    panel->btnEnablePasskey_Click();
    EXPECT_EQ(Messages(), (std::vector<std::string>{Text(111), Text(244)}));
    EXPECT_EQ(form.devmode[223] & 0x0C, 0x04);
    EXPECT_TRUE(p->sim->state().host_auth_key.empty());

    // The trace log carries no phrase or key.
    const std::string trace = rig_.TraceText();
    for (const std::string& secret : {std::string(kPhrase), hostKey, dataKey})
        EXPECT_EQ(trace.find(secret), std::string::npos) << secret;
}

TEST_F(PanelsSim, OemPrinterLocksAndUnlocks) {
    SimPrinter* p = Start({"set oem_country XI"});
    ASSERT_NE(p, nullptr);
    const std::string lockKey = p->sim->state().lock_key;
    ASSERT_EQ(lockKey.size(), 32u);
    Form1 form(u"KWX");
    ASSERT_TRUE(form.Form1_Load());
    form.UpdateMenu(u"Configure Security");
    auto* panel = PanelOf<toolbox::SecurityPanel>(form);
    ASSERT_NE(panel, nullptr);
    EXPECT_FALSE(panel->grpLastPrintJob->isEnabled());
    EXPECT_TRUE(panel->chkSuppress->isEnabled());
    EXPECT_TRUE(panel->rbErase->isChecked());

    bool enc = false, host = false, lock = false;
    Script("message " + Text(608) + ": press 6\nmessage " + Text(609) + ": press 6\n");
    toolbox::PrinterKeys keys(u"KWX", "", &enc, &host, &lock, &form);
    EXPECT_TRUE(lock);
    EXPECT_TRUE(keys.grpPrinterLockKey->isEnabled());
    EXPECT_TRUE(keys.btnLock->isEnabled());
    EXPECT_FALSE(keys.btnUnlock->isEnabled());
    ExpectLooksLike(&keys, "printer_keys");
    keys.txtLockKey->setText(QString::fromStdString(lockKey));
    keys.btnLock_Click();
    EXPECT_EQ(Messages().back(), Text(318));
    EXPECT_TRUE(p->sim->state().printer_locked);
    EXPECT_TRUE(keys.btnUnlock->isEnabled());
    EXPECT_TRUE(keys.nmUnlockTimeout->isEnabled());
    keys.nmUnlockTimeout->setValue(30);
    keys.btnUnlock_Click();
    EXPECT_EQ(Messages().back(), Text(324));
    EXPECT_FALSE(p->sim->state().printer_locked);
    EXPECT_TRUE(keys.btnLock->isEnabled());
    EXPECT_NE(p->sim->state().last_directive.find("30"), std::string::npos)
        << p->sim->state().last_directive;
    keys.btnClose_Click();
}

TEST_F(PanelsSim, OtherPrintersHaveNoLockAndSuppressionIsSwitchedOff) {
    SimPrinter* p = Start();
    ASSERT_NE(p, nullptr);
    StoreDevMode(0);
    ASSERT_EQ(BoundBridge().QVWSuppressErrorMessages(u"KWX", 1), 1);
    Form1 form(u"KWX");
    ASSERT_TRUE(form.Form1_Load());
    form.UpdateMenu(u"Configure Security");
    auto* panel = PanelOf<toolbox::SecurityPanel>(form);
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(BoundBridge().QVWGetSuppressErrorMessages(u"KWX"), 0);
    EXPECT_FALSE(panel->chkSuppress->isEnabled());
    EXPECT_TRUE(panel->grpLastPrintJob->isEnabled());
    bool enc = false, host = false, lock = false;
    Script("message never: press 1\n");
    toolbox::PrinterKeys keys(u"KWX", "", &enc, &host, &lock, &form);
    EXPECT_FALSE(keys.grpPrinterLockKey->isEnabled());

    // Last-job Save sets bit 6 of the DEVMODE copy with the choice.
    form.devmode.assign(sizeof(_tagCorvixDevMode), 0);
    panel->rbErase->setChecked(true);
    panel->btnSaveSingleoption_Click();
    EXPECT_EQ(Messages().back(), Text(167));
    EXPECT_EQ(form.devmode[223], 0x40);
    std::int32_t erase = -1;
    ASSERT_TRUE(BoundBridge().QVWGetLastPrintErase(u"KWX", &erase));
    EXPECT_EQ(erase, 1);
    panel->rbRetain->setChecked(true);
    panel->btnSaveSingleoption_Click();
    EXPECT_EQ(form.devmode[223], 0);
    ASSERT_TRUE(BoundBridge().QVWGetLastPrintErase(u"KWX", &erase));
    EXPECT_EQ(erase, 0);
}

TEST_F(PanelsSim, ToolboxPassword) {
    SimPrinter* p = Start();
    ASSERT_NE(p, nullptr);
    {
        Form1 form(u"KWX");
        ASSERT_TRUE(form.Form1_Load());
        form.UpdateMenu(u"Configure Security");
        auto* panel = PanelOf<toolbox::SecurityPanel>(form);
        ASSERT_NE(panel, nullptr);
        Script("message never: press 1\n");
        auto apply = [&](const char* oldText, const char* newText, const char* confirm) {
            panel->txtOldPassword->setText(oldText);
            panel->txtNewPassword->setText(newText);
            panel->txtConfirmPassword->setText(confirm);
            panel->btnPasskeyApply_Click();
            return Messages().back();
        };
        EXPECT_EQ(apply("", "short", "short"), Text(162));
        EXPECT_EQ(apply("", "abcdefgh", "abcdefgH"), Text(163));
        EXPECT_EQ(apply("", "abcdefgh", "abcdefgh"), Text(165));
        EXPECT_EQ(apply("wrong", "otherpass", "otherpass"), Text(136));
        EXPECT_EQ(apply("abcdefgh", "", ""), Text(165));
        WCHAR stored[128] = {};
        std::int32_t enabled = -1;
        ASSERT_TRUE(BoundBridge().QVWGetDriverPassword(u"KWX", stored, 128, &enabled));
        EXPECT_EQ(enabled, 0);
    }
    // The next start asks nothing: a password form would be closed and the start refused.
    Script("message never: press 1\n");
    Form1 again(u"KWX");
    EXPECT_TRUE(again.Form1_Load());
}

TEST_F(PanelsSim, DialogPictures) {
    Script("message never: press 1\n");
    toolbox::ConfirmPassPhrase confirm;
    ExpectLooksLike(&confirm, "confirm_passphrase");
    toolbox::PrinterLockKey lockKey;
    ExpectLooksLike(&lockKey, "printer_lockkey");
}

}  // namespace
}  // namespace toolboxtest
