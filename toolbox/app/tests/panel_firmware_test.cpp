// The Firmware and Lookup Tables panel against a simulated printer and the scripted FTP
// server: firmware from a file behind the pass phrase, updates found and fetched from the
// server, LUTs sent and saved, and the FTP login dialog.
#include <QProgressBar>

#include <chrono>
#include <functional>
#include <thread>

#include "inet/ftp_test_server.h"
#include "logs_fixture.h"
#include "qvj/jobcommand.h"
#include "registry/winreg.h"
#include "secrets/secrets.h"
#include "toolbox/messages.h"
#include "toolbox/panel_firmware.h"
#include "toolbox/panel_firmware_names.h"
#include "toolbox/settings.h"

namespace toolboxtest {
namespace {

namespace fs = std::filesystem;
using corvix::inet::testing::FtpTestServer;
using toolbox::FirmwarePanel;
using toolbox::Form1;
using toolbox::LoadText;

// The phrase is set on the printer, typed into the pass-phrase dialog and at the end searched for
// in the trace, so all three uses must stay the same string.
constexpr char kPhrase[] = "twenty characters ok";
// This is unusual enough text that a search for it in the trace or the server's command list can't
// match by accident.
constexpr char kFtpPassword[] = "s3cret-ftp-word";

std::string Narrow(const std::u16string& s) {
    return QString::fromStdU16String(s).toStdString();
}

// Expected boxes are built from the string table by id, so a message put together from parts is
// written here as a sum, such as Text(31) + Text(32).
std::string Text(UINT id) {
    return Narrow(LoadText(id, 1024));
}

// A firmware image: its upgrade header and the image.
std::string FirmwareImage(const std::string& image) {
    _QVJCommand h{};
    std::memcpy(h.magic, "TRS1", 4);
    std::memcpy(h.tag, "UPGR", 4);
    // The length counts the image alone, without the header in front of it: for "second image" it
    // is 12.
    h.length = static_cast<DWORD>(image.size());
    return std::string(reinterpret_cast<const char*>(&h), sizeof h) + image;
}

// Polls `done` while running the Qt event loop, so events for this thread are still delivered
// during the wait; a plain sleep would hold them up. The deadline is looked at only after `done`
// has failed, so a condition that comes true at the last moment still counts.
bool WaitFor(const std::function<bool()>& done, int ms = 20000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

class Firmware : public LogsTest {
protected:
    void SetUp() override {
        LogsTest::SetUp();
        printer_ = Start();
        ASSERT_NE(printer_, nullptr);
        // The bridge writes its calibration-table jobs to the machine's temporary folder.
        fs::create_directories(rig_.root() / "drive_c/Windows/Temp");
        // The form is built only once the printer is running and the temporary folder exists. It
        // owns the panel: `panel_` is a plain pointer into it and is valid only until `form_` is
        // reset.
        form_ = std::make_unique<Form1>(u"KWX");
        ASSERT_TRUE(form_->Form1_Load());
        panel_ = PanelOf<FirmwarePanel>(*form_);
        ASSERT_NE(panel_, nullptr);
        // Showing the panel is what makes its two folders, so the tests can write files into them
        // straight away.
        form_->UpdateMenu(u"Firmware and Lookup Tables");
        firmwareFolder_ = toolbox::NativePath(panel_->FirmwareFolder());
        lutFolder_ = toolbox::NativePath(panel_->LutFolder());
    }
    void TearDown() override {
        // The form goes before the base fixture, so the panel is gone before what it works against
        // is taken down. A test that has already closed the form is fine, as resetting an empty
        // pointer does nothing.
        form_.reset();
        LogsTest::TearDown();
    }
    // Every payload of `kind` ("firmware", "calibration") the printer took, oldest first.
    // The queue's stored printer keys record; empty when there is none.
    static std::string StoredKeys() {
        std::u16string name = u"KWX";
        HANDLE printer = nullptr;
        if (!OpenPrinterW(name.data(), &printer, nullptr))
            return {};
        // The record must fit in 4096 bytes. A longer one would make the call return
        // ERROR_MORE_DATA, and the result would then look the same as no record at all.
        std::string v(4096, '\0');
        DWORD type = 0, n = 0;
        const DWORD r =
            GetPrinterDataExW(printer, u"CORVIX_SETTING", u"SecurityKeys", &type,
                              reinterpret_cast<LPBYTE>(v.data()), static_cast<DWORD>(v.size()), &n);
        ClosePrinter(printer);
        if (r != ERROR_SUCCESS)
            return {};
        // `n` is the number of bytes the call stored; trimming to it lets a test compare the
        // record's true size.
        v.resize(n);
        return v;
    }
    // Collects the files named after `kind` from anywhere below printer-usb. Directory iteration
    // has no fixed order, so the paths are sorted; "oldest first" therefore rests on the
    // simulator's folder names sorting in the order of arrival.
    std::vector<std::string> Payloads(const std::string& kind) const {
        std::vector<fs::path> files;
        for (const auto& e : fs::recursive_directory_iterator(rig_.root() / "printer-usb")) {
            if (e.path().filename() == kind + ".bin")
                files.push_back(e.path());
        }
        std::sort(files.begin(), files.end());
        std::vector<std::string> out;
        for (const auto& f : files)
            out.push_back(ReadFile(f));
        return out;
    }
    static void SetFirmwareCode(const std::u16string& code) {
        HKEY k = nullptr;
        // The call opens the key if it is there and creates it if not, so no earlier setup of the
        // key is needed.
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, toolbox::kToolboxKey, 0, nullptr, 0,
                                  KEY_ALL_ACCESS, nullptr, &k, nullptr),
                  0);
        // The size is in bytes and includes the closing null: "QVK5A" is (5 + 1) * 2 = 12 bytes.
        RegSetValueExW(k, toolbox::kFirmwareCodeValue, 0, REG_SZ,
                       reinterpret_cast<const BYTE*>(code.c_str()),
                       static_cast<DWORD>((code.size() + 1) * 2));
        RegCloseKey(k);
    }
    std::string LoginRule(std::uint16_t port) const {
        return "form FtpLogin: type txtServerName 127.0.0.1:" + std::to_string(port) +
               "; type txtUserName fw; type txtPassword " + kFtpPassword + "; press btnOK\n";
    }
    // Checks for updates and waits for the answer box.
    void Check(const std::string& rules) {
        // Old boxes must go first, because the wait below ends as soon as `boxes_` has an entry.
        // It also wants the panel idle, so the caller can read the box and start the next action
        // at once.
        boxes_.clear();
        Script(rules);
        panel_->btnCheckUpdates_Click();
        ASSERT_TRUE(WaitFor([&] { return !boxes_.empty() && !panel_->Busy(); }));
    }

    SimPrinter* printer_ = nullptr;
    std::unique_ptr<Form1> form_;
    FirmwarePanel* panel_ = nullptr;
    fs::path firmwareFolder_, lutFolder_;
};

TEST_F(Firmware, ShownWithItsFoldersAndTheUpdateGroupDisabled) {
    EXPECT_TRUE(fs::is_directory(firmwareFolder_));
    EXPECT_TRUE(fs::is_directory(lutFolder_));
    EXPECT_EQ(toolbox::U(panel_->lblDownloadedFilePath->text()),
              u"Downloaded file path: C:\\ProgramData\\KWX Series Q\\Firmware");
    EXPECT_FALSE(panel_->groupSCheckUpdates->isEnabled());
    EXPECT_FALSE(panel_->btnDownloadFTPFiles->isEnabled());
    EXPECT_TRUE(panel_->btnKeepFiles->isChecked());
    EXPECT_TRUE(panel_->btnDefaultLUT->isChecked());
    EXPECT_FALSE(panel_->btnDownloadLUT->isEnabled());
    // The send button follows the choice: enabled for a custom table, disabled for the default
    // one.
    panel_->btnCustomLUT->setChecked(true);
    EXPECT_TRUE(panel_->btnDownloadLUT->isEnabled());
    // Back to the default choice, so the picture is compared in the panel's opening state.
    panel_->btnDefaultLUT->setChecked(true);
    ExpectLooksLike(panel_->panel(), "firmware_panel");
    fs::remove_all(firmwareFolder_.parent_path());
    form_->UpdateMenu(u"Firmware and Lookup Tables");
    EXPECT_TRUE(fs::is_directory(firmwareFolder_));  // made again with its parent
}

TEST_F(Firmware, FromAFileBehindThePassPhrase) {
    std::string why;
    ASSERT_TRUE(corvix::secrets::WriteSetupValues(&why)) << why;
    ASSERT_EQ(printer_->sim->control("set default_pass_key 5e8c2f7a9b1d4036e7c05a2b8f913d64"),
              "ok");
    // From here on the printer has a known phrase, which lets the steps below type a wrong one and
    // then the right one.
    ASSERT_TRUE(BoundBridge().QVWSetPrinterPasskey(u"KWX", "", kPhrase));
    ASSERT_EQ(printer_->sim->control("set pass_phrase 1"), "ok");
    // The control bytes and the CR LF at the end would show up a copy that treats the image as
    // text or stops early. With them the image is 3004 bytes long.
    const std::string image = FirmwareImage(std::string(3000, '\x5a') + "\r\n\x01\x02");
    WriteFile(firmwareFolder_ / "local.bin", image);
    const std::string open =
        "file open: choose C:\\ProgramData\\KWX Series Q\\Firmware\\local.bin\n";
    // The warning is a single box joined from four strings, in this order.
    const std::string warning = Text(26) + Text(28) + Text(29) + Text(30);

    // A wrong phrase: 276, nothing sent, and the phrase is asked again next time.
    Script(open +
           "form ConfirmPassPhrase: type txtPassphrase not the phrase at all; press btnOk\n" +
           "message Pass-phrase mismatches*: press 1\n");
    panel_->btnDownloadFirmware_Click();
    EXPECT_EQ(TakeBoxes(), std::vector<std::string>{Text(276)});
    // A phrase that the check turned down must not be kept, or the next click would use it without
    // asking.
    EXPECT_FALSE(panel_->HasKeptPassPhrase());
    EXPECT_TRUE(Payloads("firmware").empty());
    EXPECT_EQ(StoredKeys(), "");

    // The right phrase, then Cancel at the warning: nothing sent, the phrase kept.
    Script(open + "form ConfirmPassPhrase: type txtPassphrase " + kPhrase + "; press btnOk\n" +
           "message You are about to erase*: press 2\n");
    panel_->btnDownloadFirmware_Click();
    EXPECT_EQ(TakeBoxes(), std::vector<std::string>{warning});
    // The phrase was accepted before the warning came up, so cancelling there stops the sending
    // but doesn't forget the phrase.
    EXPECT_TRUE(panel_->HasKeptPassPhrase());
    EXPECT_TRUE(Payloads("firmware").empty());
    // The printer's keys, read with the phrase, are the queue's record again.
    EXPECT_EQ(StoredKeys().size(), 408u);
    EXPECT_EQ(toolbox::U(panel_->txtFirmwarePath->text()),
              u"C:\\ProgramData\\KWX Series Q\\Firmware\\local.bin");

    // OK: the image reaches the printer whole; the kept phrase is not asked again.
    Script(open +
           "message You are about to erase*: press 1\nmessage The firmware file has been*: "
           "press 1\n");
    // This script has no rule for the pass-phrase dialog, so the run depends on the phrase kept
    // from the cancelled attempt.
    panel_->btnDownloadFirmware_Click();
    EXPECT_EQ(TakeBoxes(), (std::vector<std::string>{warning, Text(31) + Text(32) + Text(73)}));
    // The job may reach the simulated printer after the success box has been answered, hence the
    // wait.
    ASSERT_TRUE(WaitFor([&] { return !Payloads("firmware").empty(); }, 10000));
    // The printer records only what follows the upgrade header, so the header is cut off the
    // expected bytes.
    EXPECT_EQ(Payloads("firmware").back(), image.substr(sizeof(_QVJCommand)));

    // A name outside ASCII reaches the printer through the 8-bit code page.
    const std::string other = FirmwareImage("second image");
    // The bytes C3 A9 are the UTF-8 form of an accented e, which takes the single byte E9 in the
    // Western 8-bit code pages. A name passed on as UTF-8 would not lead to this file.
    WriteFile(firmwareFolder_ / "caf\xc3\xa9.bin", other);
    Script(
        "file open: choose C:\\ProgramData\\KWX Series Q\\Firmware\\caf\xc3\xa9.bin\n"
        "message You are about to erase*: press 1\nmessage The firmware file has been*: "
        "press 1\n");
    panel_->btnDownloadFirmware_Click();
    EXPECT_EQ(TakeBoxes().size(), 2u);
    ASSERT_TRUE(WaitFor([&] { return Payloads("firmware").size() == 2; }, 10000));
    EXPECT_EQ(Payloads("firmware").back(), "second image");
    // Checked last, so it covers the wrong, the cancelled and the successful attempts together.
    EXPECT_EQ(rig_.TraceText().find(kPhrase), std::string::npos);
}

TEST_F(Firmware, OfflinePrinterIsRefusedBeforeAnyDialog) {
    // There are two ways to take the printer offline. The port is set offline only if the
    // simulator doesn't answer "ok" to the fault command.
    ASSERT_TRUE(printer_->sim->control("fault offline") == "ok" ||
                rig_.SetPortOffline(printer_->port));
    // There is one rule for each click and none for a file dialog, because the refusal has to come
    // first.
    Script("message Printer is not ready*: press 1\nmessage Printer is not ready*: press 1\n");
    panel_->btnDownloadFirmware_Click();
    // The handler is called directly, so it runs even though its button is disabled while the
    // default table is chosen.
    panel_->btnDownloadLUT_Click();
    const auto boxes = TakeBoxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].rfind("Printer is not ready", 0), 0u);
}

class FirmwareFtp : public Firmware {
protected:
    void SetUp() override {
        Firmware::SetUp();
        SetFirmwareCode(u"QVK5A");
        // The installed version starts with the same code as the registry value. File names on the
        // server are judged against both.
        ASSERT_EQ(printer_->sim->control("set firmware_version QVK5A.1.2.3"), "ok");
        server_.SetLogin("fw", kFtpPassword);
        // Five names must be passed over: two with a path in them, one with a wrong ending, one
        // with another code and one with four numbers. Next come the installed version itself and
        // two newer ones. Each of the five contains 9.9.9, so one search of the server's commands
        // covers them all.
        server_.SetListing(
            "Corvix/Firmware",
            {"../QVK5A.9.9.9.bin", "/x/QVK5A.9.9.9.bin", "QVK5A.9.9.9.binx", "ZZZZZ.9.9.9.bin",
             "QVK5A.9.9.9.9.bin", "QVK5A.1.2.3.bin", "QVK5A.1.10.0.bin", "QVK5A.1.11.0.bin"});
        // The size leaves room for progress to be seen on the way, and the mixed line ends would
        // be changed by a text-mode transfer.
        image_ = FirmwareImage(std::string(200000, '\x33') + "\n\r\n");
        server_.AddFile("Corvix/Firmware/QVK5A.1.10.0.bin", image_);
        // The group ships disabled; enabled here to drive it.
        panel_->groupSCheckUpdates->setEnabled(true);
    }
    void TearDown() override {
        // The password reaches no trace and no message.
        EXPECT_EQ(rig_.TraceText().find(kFtpPassword), std::string::npos);
        for (const auto& c : server_.Commands())
            EXPECT_EQ(c.find(kFtpPassword), std::string::npos) << c;
        // The base part runs last because the checks above still read the rig's trace.
        Firmware::TearDown();
    }
    // Downloads the selected file, answering the warning with `press`; the progress seen.
    int Download(const std::string& press) {
        int highest = 0;
        // The lambda writes to the local `highest`, so the connection has to be cut before this
        // method returns. A later change of the bar would otherwise write to a variable that is
        // gone.
        QObject::connect(panel_->pbStatus, &QProgressBar::valueChanged, panel_,
                         [&](int v) { highest = std::max(highest, v); });
        boxes_.clear();
        // "1" accepts the warning and "2" cancels it. After a cancel the second rule simply goes
        // unused.
        Script("message You are about to erase*: press " + press +
               "\nmessage The firmware file has been*: press 1\n");
        panel_->btnDownloadFTPFiles_Click();
        EXPECT_TRUE(WaitFor([&] { return !panel_->Busy() && !boxes_.empty(); }));
        // One more pass delivers progress changes that are still queued before the connection is
        // cut.
        QApplication::processEvents();
        QObject::disconnect(panel_->pbStatus, nullptr, panel_, nullptr);
        return highest;
    }

    // As a member of the fixture the server outlives the form, which TearDown resets, so a running
    // transfer never loses its server first.
    FtpTestServer server_;
    std::string image_;
};

TEST_F(FirmwareFtp, NewerFileFoundFetchedAndSent) {
    Check(LoginRule(server_.port()) + "message New version of firmware*: press 1\n");
    EXPECT_EQ(boxes_, std::vector<std::string>{Text(554)});
    // Both 1.10.0 and 1.11.0 are newer than 1.2.3; the expected choice is 1.10.0, the lower and
    // the earlier in the listing. Compared as text, 1.10.0 would sort below 1.2.3, so the parts
    // have to be compared as numbers.
    EXPECT_EQ(panel_->SelectedFile(), "QVK5A.1.10.0.bin");
    EXPECT_TRUE(panel_->btnDownloadFTPFiles->isEnabled());

    EXPECT_EQ(Download("1"), 100);
    // The closing message has two parts here, without the Text(73) that follows when a local file
    // is sent.
    EXPECT_EQ(boxes_, (std::vector<std::string>{Text(26) + Text(28) + Text(29) + Text(30),
                                                Text(31) + Text(32)}));
    EXPECT_EQ(panel_->pbStatus->value(), 0);
    ASSERT_TRUE(WaitFor([&] { return !Payloads("firmware").empty(); }, 10000));
    EXPECT_EQ(Payloads("firmware").back(), image_.substr(sizeof(_QVJCommand)));
    // Kept: the file stays under its own name in the Firmware folder, nowhere else.
    EXPECT_EQ(ReadFile(firmwareFolder_ / "QVK5A.1.10.0.bin"), image_);
    EXPECT_EQ(server_.Retrievals("Corvix/Firmware/QVK5A.1.10.0.bin"), 1);
    for (const auto& c : server_.Commands())
        EXPECT_EQ(c.find("9.9.9"), std::string::npos) << c;

    // Not kept: gone after OK and after Cancel.
    panel_->btnKeepFiles->setChecked(false);
    for (const char* press : {"1", "2"}) {
        // Each round checks again, so both downloads start from a fresh selection and a file that
        // is not yet in the folder.
        Check(LoginRule(server_.port()) + "message New version of firmware*: press 1\n");
        Download(press);
        EXPECT_FALSE(fs::exists(firmwareFolder_ / "QVK5A.1.10.0.bin")) << press;
    }
    // One payload is from the run that kept its file and one from the round answered with OK.
    EXPECT_EQ(Payloads("firmware").size(), 2u);  // the Cancel sent nothing
}

TEST_F(FirmwareFtp, NothingNewerRefusedLoginAndCutTransfers) {
    // 2.0.0 is above every acceptable name in the listing, the highest being 1.11.0. The version
    // is changed after the form has loaded, so the check must ask the printer afresh.
    ASSERT_EQ(printer_->sim->control("set firmware_version QVK5A.2.0.0"), "ok");
    Check(LoginRule(server_.port()) + "message There is no more firmware*: press 1\n");
    EXPECT_EQ(boxes_, std::vector<std::string>{Text(553)});
    EXPECT_FALSE(panel_->btnDownloadFTPFiles->isEnabled());

    server_.RefuseLogin("530 Not allowed for this account.");
    Check(LoginRule(server_.port()) + "message *530 Not allowed for this account.*: press 1\n");
    // This has to stop the test on failure, because the next line reads the first box.
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_NE(boxes_[0].find("530 Not allowed for this account."), std::string::npos);

    // A transfer cut midway sends nothing and leaves no file.
    FtpTestServer other;
    // The fixture's server now refuses logins, so the rest of the test runs against a second one
    // on its own port. Its 3.0.0 is newer than the printer's 2.0.0.
    other.SetLogin("fw", kFtpPassword);
    other.SetListing("Corvix/Firmware", {"QVK5A.3.0.0.bin"});
    other.AddFile("Corvix/Firmware/QVK5A.3.0.0.bin", image_);
    // The connection is cut after 50000 bytes, about a quarter of the image.
    other.CutTransfer("Corvix/Firmware/QVK5A.3.0.0.bin", 50000);
    Check(LoginRule(other.port()) + "message New version of firmware*: press 1\n");
    EXPECT_EQ(boxes_, std::vector<std::string>{Text(554)});
    boxes_.clear();
    // The wording of the failure isn't fixed here, so the rule takes whatever box appears.
    Script("message *: press 1\n");
    panel_->btnDownloadFTPFiles_Click();
    ASSERT_TRUE(WaitFor([&] { return !panel_->Busy() && !boxes_.empty(); }));
    EXPECT_EQ(boxes_.size(), 1u);
    // The erase warning must not appear: the user is asked only once the whole file has arrived.
    EXPECT_NE(boxes_[0], Text(26) + Text(28) + Text(29) + Text(30));
    EXPECT_TRUE(fs::is_empty(firmwareFolder_));
    EXPECT_TRUE(Payloads("firmware").empty());

    // A file from the server that is no firmware image is not sent.
    other.CutTransfer("Corvix/Firmware/QVK5A.3.0.0.bin", std::string::npos);
    other.AddFile("Corvix/Firmware/QVK5A.3.0.0.bin", "not an image");
    Check(LoginRule(other.port()) + "message New version of firmware*: press 1\n");
    Download("1");
    // Only the last box is compared, so the check doesn't depend on whether others came before it.
    EXPECT_EQ(boxes_.back(), Text(27));
    EXPECT_TRUE(Payloads("firmware").empty());
}

TEST_F(FirmwareFtp, ClosingTheWindowCancelsADownload) {
    Check(LoginRule(server_.port()) + "message New version of firmware*: press 1\n");
    ASSERT_EQ(boxes_, std::vector<std::string>{Text(554)});
    // Holding the transfer keeps the worker in the middle of a download, so closing the form meets
    // a busy panel.
    server_.HoldTransfers(true);
    boxes_.clear();
    Script("message *: press 1\n");
    panel_->btnDownloadFTPFiles_Click();
    // The retrieval must have reached the server before the form is closed; otherwise the test
    // could close it before any transfer had begun.
    ASSERT_TRUE(
        WaitFor([&] { return server_.Retrievals("Corvix/Firmware/QVK5A.1.10.0.bin") == 1; }));
    EXPECT_TRUE(panel_->Busy());
    const auto start = std::chrono::steady_clock::now();
    form_.reset();  // the panel's worker is told to stop and joined
    // The server is still holding the transfer here, so the worker can't have ended by finishing
    // it. From this point `panel_` must not be used.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    server_.HoldTransfers(false);
    EXPECT_TRUE(fs::is_empty(firmwareFolder_));
    EXPECT_TRUE(Payloads("firmware").empty());
}

TEST_F(FirmwareFtp, LoginDialogChecksAndPrefills) {
    // Each empty box in turn: its message, and the dialog stays.
    const std::string rule =
        "form FtpLogin: press btnOK; wait 300; type txtServerName 127.0.0.1:1; press btnOK; wait "
        "300; type txtUserName fw; press btnOK; wait 300; press btnCancel\n"
        "message Please enter a valid ftp server name.: press 1\n"
        "message Please enter a valid ftp user name.: press 1\n"
        "message Please enter a valid password.: press 1\n";
    // The waits leave time for each message to be answered before the dialog is filled in further.
    // Cancel ends the script, so the address typed in is never connected to.
    Script(rule);
    boxes_.clear();
    panel_->btnCheckUpdates_Click();
    EXPECT_EQ(TakeBoxes(), (std::vector<std::string>{Text(544), Text(545), Text(546)}));
    EXPECT_FALSE(panel_->Busy());
    EXPECT_TRUE(server_.Commands().empty());

    std::string why;
    // The login is stored only now, because the first half of the test needs a dialog that opens
    // with empty boxes.
    ASSERT_TRUE(
        corvix::secrets::Write(corvix::secrets::kFirmwareFtpServer, "ftp.example.test", &why))
        << why;
    ASSERT_TRUE(corvix::secrets::Write(corvix::secrets::kFirmwareFtpUser, "updates", &why));
    ASSERT_TRUE(corvix::secrets::Write(corvix::secrets::kFirmwareFtpPassword, kFtpPassword, &why));
    toolbox::FtpLogin dialog(form_.get());
    EXPECT_EQ(dialog.windowTitle(), "Ftp Login");
    EXPECT_EQ(dialog.txtServerName->text(), "ftp.example.test");
    EXPECT_EQ(dialog.txtUserName->text(), "updates");
    EXPECT_EQ(dialog.txtPassword->text(), kFtpPassword);
    // The mode changes only what is drawn; text() still returns the real password, as the check
    // above shows.
    EXPECT_EQ(dialog.txtPassword->echoMode(), QLineEdit::Password);
    ExpectLooksLike(&dialog, "ftp_login");
}

TEST_F(Firmware, LookupTablesSentAndSaved) {
    const std::string open = "file open: choose C:\\ProgramData\\KWX Series Q\\LUTs\\";
    // The name has 24 letters, four more than the table name keeps. The lines are out of output
    // order, one value needs escaping for XML and `note` is a key that must be dropped.
    WriteFile(lutFolder_ / "abcdefghijklmnopqrstuvwx.txt",
              "cyan:0 10 20\r\ntype:2\r\nyellow:1 2 <3>\r\nnote: ignored\r\n");
    Script(open +
           "abcdefghijklmnopqrstuvwx.txt\nmessage Lookup Tables have been successfully*: "
           "press 1\n");
    panel_->btnCustomLUT->setChecked(true);
    panel_->btnDownloadLUT_Click();
    EXPECT_EQ(TakeBoxes(), std::vector<std::string>{Text(646)});
    // The name is the file name without its ending, cut to 20 characters: a to t remain.
    EXPECT_EQ(panel_->lblCustomLUT->text(), "abcdefghijklmnopqrst");
    const std::string calLuts =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<cal_luts>\n"
        "<cal_lut type=\"2\" name=\"abcdefghijklmnopqrst\">\n<yellow>1 2 &lt;3&gt;</yellow>\n"
        "<cyan>0 10 20</cyan>\n</cal_lut>\n</cal_luts>\n";
    ASSERT_TRUE(WaitFor([&] { return !Payloads("calibration").empty(); }, 10000));
    std::string got = Payloads("calibration").back();
    // The recorded payload can have null bytes after the text, so it is cut at the first one.
    // strnlen stays within the buffer even if there is none.
    got.resize(strnlen(got.c_str(), got.size()));
    EXPECT_EQ(got, calLuts);

    // Refused files: 647, the custom name emptied, nothing sent.
    struct Bad {
        const char* name;
        std::string content;
    } bad[] = {
        {"nocolon.txt", "no colon\ncyan:1\n"},
        {"longline.txt", "cyan:1\nmagenta:" + std::string(1029, '1') + "\n"},
        {"longvalue.txt", "cyan:1\nkx:" + std::string(1026, '1') + "\n"},
    };
    // Each file also has a good cyan line, which shows that one bad line refuses the whole file.
    // The long lines are 8 + 1029 = 1037 and 3 + 1026 = 1029 characters.
    for (const Bad& b : bad) {
        WriteFile(lutFolder_ / b.name, b.content);
        Script(open + b.name + "\nmessage Failed to submit the Lookup Tables*: press 1\n");
        panel_->btnDownloadLUT_Click();
        EXPECT_EQ(TakeBoxes(), std::vector<std::string>{Text(647)}) << b.name;
        EXPECT_EQ(panel_->lblCustomLUT->text(), "") << b.name;
    }
    // The count is still that of the first, accepted file.
    EXPECT_EQ(Payloads("calibration").size(), 1u);

    // An XML file goes as it is.
    const std::string xml =
        "<?xml version=\"1.0\"?>\n<cal_luts><cal_lut type=\"1\" name=\"x\">"
        "<cyan>5</cyan></cal_lut></cal_luts>\n";
    WriteFile(lutFolder_ / "mine.xml", xml);
    Script(open + "mine.xml\nmessage Lookup Tables have been successfully*: press 1\n");
    panel_->btnDownloadLUT_Click();
    EXPECT_EQ(TakeBoxes(), std::vector<std::string>{Text(646)});
    ASSERT_TRUE(WaitFor([&] { return Payloads("calibration").size() == 2; }, 10000));
    got = Payloads("calibration").back();
    got.resize(strnlen(got.c_str(), got.size()));
    EXPECT_EQ(got, xml);

    // Saved: the printer's installed tables as they come.
    std::vector<char> reply(65000, 0);
    // The expected content is fetched through the bridge itself. The buffer starts out zeroed, so
    // a reply shorter than 65000 bytes can be read as a null-terminated string.
    ASSERT_TRUE(BoundBridge().QVWGetLUTs(u"KWX", 3, reply.data(), 65000));
    Script(
        "file save: choose C:\\ProgramData\\KWX Series Q\\LUTs\\installed.xml\n"
        "message Lookup Tables have been saved successfully.: press 1\n");
    panel_->btnSaveLUT_Click();
    EXPECT_EQ(TakeBoxes(), std::vector<std::string>{Text(649)});
    // The saved file must end where the text ends, without the unused rest of a reply buffer.
    EXPECT_EQ(ReadFile(lutFolder_ / "installed.xml"), std::string(reply.data()));
    EXPECT_NE(ReadFile(lutFolder_ / "installed.xml").find("<cal_luts>"), std::string::npos);

    // The printer now refuses the request for its tables, and a failed save must not leave even an
    // empty file behind.
    ASSERT_EQ(printer_->sim->control("fault refuse error=4 command=192 selector=3"), "ok");
    Script(
        "file save: choose C:\\ProgramData\\KWX Series Q\\LUTs\\again.xml\n"
        "message Failed to save the Lookup Tables.: press 1\n");
    panel_->btnSaveLUT_Click();
    EXPECT_EQ(TakeBoxes(), std::vector<std::string>{Text(648)});
    EXPECT_FALSE(fs::exists(lutFolder_ / "again.xml"));
}

}  // namespace
}  // namespace toolboxtest
