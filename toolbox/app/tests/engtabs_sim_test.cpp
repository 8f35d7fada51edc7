// The engineering tabs through the real road: the bridge, the spooler with the language monitor
// and a simulated printer. Adjustments and the factory restore, the laminator's sections and
// console, and a support request answered by a support desk written here on OpenSSL.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <QApplication>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/paths.h"
#include "harness.h"
#include "printer_sim/simulator.h"
#include "secrets/secrets.h"
#include "toolbox/engineering.h"
#include "toolbox/engtabs.h"
#include "toolbox/widgets.h"
#include "ui/uihost.h"

namespace toolboxtest {
namespace {

namespace fs = std::filesystem;
using toolbox::AdvancedSetting;
using toolbox::EngTab;

// Thirty-two hex digits that DeskAnswer turns into the 16 bytes of its HMAC key. The printer
// accepts an answer only if it was signed with the key it holds, so the two must stay the same.
constexpr const char* kSupportKey = "6a7b8c9d0e1f2a3b4c5d6e7f8091a2b3";  // the profile's

// Binary mode keeps the bytes as they are on disk, which the encrypted requests need. A file that
// cannot be opened gives an empty string.
std::string ReadFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Returns what stands between the first a and the next b, or an empty string if either is missing.
// The search for b starts behind a because a may contain it: model=" ends with the very quote that
// closes the value.
std::string Between(const std::string& text, const std::string& a, const std::string& b) {
    const auto i = text.find(a);
    if (i == std::string::npos)
        return {};
    const auto j = text.find(b, i + a.size());
    return j == std::string::npos ? std::string() : text.substr(i + a.size(), j - i - a.size());
}

// Runs the engineering window against the bound bridge and a simulated printer. Message boxes are
// answered by Script and their texts gathered in boxes_, so a test sets its script before the
// click that opens them.
class EngTabsSim : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(rig_.ok()) << rig_.error();
        std::string error;
        ASSERT_TRUE(corvix::secrets::WriteSetupValues(&error)) << error;
        toolbox::SetBridge(BoundBridge());
        toolbox::SetTimeScale(0.01);
        corvix::ui::SetTraceSink([this](const std::string& line) {
            // The prefix is 13 characters long, so substr(13) leaves just the text of the box.
            if (line.rfind("message box: ", 0) == 0)
                boxes_.push_back(line.substr(13));
        });
    }
    // The trace sink captures this fixture and must be gone before it is destroyed. The wizard
    // hook and the pending support action outlive a window, so they are cleared for the next test.
    void TearDown() override {
        Script("");
        corvix::ui::SetTraceSink(nullptr);
        toolbox::SetLaminatorWizard({});
        toolbox::SupportPendingAction() = 0;
    }
    // Failures here are recorded without stopping the test, and a null may come back; callers
    // therefore assert on the pointer before using it.
    SimPrinter* Start(const std::string& profile = {}) {
        std::string error;
        SimPrinter* p = rig_.AddUsbPrinter(u"KWX", &error, profile);
        EXPECT_NE(p, nullptr) << error;
        if (p) {
            EXPECT_TRUE(rig_.Start(&error)) << error;
        }
        return p;
    }
    // The window starts from an empty configuration, so the values the tests find in a tab were
    // read from the printer. A type above 0 also marks the laminator as present.
    std::unique_ptr<AdvancedSetting> Open(EngTab tab, int type) {
        _QVConfiguration c{};
        auto w = std::make_unique<AdvancedSetting>(c, u"KWX", type, type > 0, false);
        w->show();
        w->tabControl->setCurrentWidget(w->Page(tab));
        return w;
    }
    void Click(AdvancedSetting& w, const char* name) {
        auto* b = w.findChild<QPushButton*>(name);
        // ASSERT leaves only this helper and not the test, but it does keep the null pointer from
        // being used.
        ASSERT_NE(b, nullptr) << name;
        b->click();
    }
    // The file dialogs are scripted with Windows paths. The narrowing is by character and
    // therefore right only for ASCII paths.
    std::string Win(const fs::path& p) {
        const std::u16string w = corvix::ToWindowsPath(p);
        return std::string(w.begin(), w.end());
    }
    fs::path Data() const { return rig_.root() / "drive_c/ProgramData/KWX Series Q"; }
    // Compares the start only, so a test can leave out the end of a long message.
    bool Shown(const std::string& start) {
        for (const auto& b : boxes_)
            if (b.rfind(start, 0) == 0)
                return true;
        return false;
    }

    Rig rig_;
    std::vector<std::string> boxes_;
};

// Apply must send the tab's own sections and no others. The restore must write a backup first and
// reset the printer only when that worked, so it is tried without and then with the Config folder.
TEST_F(EngTabsSim, ApplySendsItsSectionsAndRestoreKeepsTheBackup) {
    SimPrinter* p = Start();
    ASSERT_NE(p, nullptr);
    auto w = Open(EngTab::MechAndPower, 0);
    // The first answer confirms the change, the second closes the box with the result.
    Script("message Modifying*: press 1\nmessage *: press 1\n");
    Click(*w, "btnPowerSave");
    ASSERT_TRUE(Shown("Mechanical and Power adjustments have been saved successfully."));
    const std::string sent = p->sim->state().last_set_config;
    for (const char* section : {"<error_control>", "<usb_speed>", "<usb_timeout>",
                                "<ribbon_sensor_offset", "<mech_adjustments>"})
        EXPECT_NE(sent.find(section), std::string::npos) << section << "\n" << sent;
    EXPECT_EQ(sent.find("<ethernet>"), std::string::npos);
    EXPECT_EQ(sent.find("<lamination>"), std::string::npos);

    // No Config folder: the backup cannot be written and the printer is not reset.
    boxes_.clear();
    Script("message *: press 1\n");
    Click(*w, "btnPowerDefaults");
    // Comparing the whole list also proves that no success message followed the failure.
    EXPECT_EQ(boxes_, std::vector<std::string>{"Failed to restore factory default values."});
    EXPECT_TRUE(p->sim->state().backup_selectors.empty());

    // The folder is all that the failed try lacked; the same button now succeeds.
    fs::create_directories(Data() / "Config");
    // A change over the profile, then the restore.
    auto* read = w->findChild<QSpinBox*>("nmRead");
    // Seven differs from the profile's 5000, so the backup shows whether it was taken before or
    // after the reset.
    read->setValue(7);
    // Two answers serve the Apply, the third the restore.
    Script("message Modifying*: press 1\nmessage *: press 1\nmessage *: press 1\n");
    Click(*w, "btnPowerSave");
    const std::string serial = p->sim->printer().profile().setting("serial");
    Click(*w, "btnPowerDefaults");
    ASSERT_TRUE(Shown("Factory setting saved successfully.")) << boxes_.back();
    const std::string backup = ReadFile(Data() / "Config" / ("Configuration_" + serial + ".xml"));
    EXPECT_NE(backup.find("<configuration>"), std::string::npos);
    EXPECT_NE(backup.find(">7</read>"), std::string::npos);  // what the printer held before
    // One entry over the whole test: the try without a folder sent no reset.
    EXPECT_EQ(p->sim->state().backup_selectors, std::vector<std::uint32_t>{2});
    // The printer is back at its profile and the tab shows it.
    EXPECT_EQ(read->value(), 15);  // 5000 reported, shown clamped
    _QVConfiguration now{};
    // Read afresh from the printer: it holds 5000 although the box shows 15, so the clamping
    // changes only what is shown until an Apply sends it.
    ASSERT_TRUE(BoundBridge().QVWGetConfig(u"KWX", &now));
    EXPECT_EQ(now.usb_timeout.read.value, 5000);
    w->close();
}

// Follows one slider to the printer and back through the restore, then one console command to the
// laminator and its answer.
TEST_F(EngTabsSim, LaminationSectionAndTheConsole) {
    SimPrinter* p = Start("laminator");
    ASSERT_NE(p, nullptr);
    // In place of the wizard's steps, its laminator command goes to the printer directly.
    toolbox::SetLaminatorWizard(
        [](AdvancedSetting& w, const char16_t* c, const char16_t* sub, bool on) {
            std::int32_t code = 0;
            BoundBridge().QVWDeviceControlCmdOthers(w.printerName.c_str(), c, sub, "", on, &code);
        });
    auto w = Open(EngTab::LaminatorSetting, 2);
    auto* top = w->findChild<QSlider*>("trackOffsetTop");
    ASSERT_NE(top, nullptr);
    // The leading edge is shown with its sign turned: the slider's -6 stands for a stored 6, and
    // the 9 set next is sent as -9.
    EXPECT_EQ(top->value(), -6);
    top->setValue(9);
    Script("message *: press 1\nmessage *: press 1\n");
    Click(*w, "btnOffsetSend");
    ASSERT_TRUE(Shown("Margins and patch placement values have been sent successfully."));
    EXPECT_NE(p->sim->state().last_set_config.find(">-9</top_x_adj_fine_offset>"),
              std::string::npos)
        << p->sim->state().last_set_config;
    Click(*w, "btnLamRestore");
    EXPECT_EQ(p->sim->state().laminator_words, std::vector<std::string>{"default"});
    w->tabControl->setCurrentWidget(w->Page(EngTab::LaminatorSetting));
    EXPECT_EQ(w->findChild<QSlider*>("trackRollerBottom")->value(), 0);

    // The console: a command reaches the laminator decoded and its answer comes back.
    w->tabControl->setCurrentWidget(w->Page(EngTab::NativeDebug));
    Click(*w, "btnNDOn");
    // Nothing below can work while the mode is off, so the test stops here if it did not start.
    ASSERT_TRUE(p->sim->state().lam_ndc_on);
    auto* box = w->findChild<QLineEdit*>("txtCommand");
    box->setText("<&>");
    Click(*w, "btnSendNativeDebug");
    EXPECT_EQ(p->sim->state().lam_ndc_commands, std::vector<std::string>{"<&>"});
    auto* console = w->findChild<QPlainTextEdit*>("txtCommands");
    // The answer arrives while this thread runs, so the window's events have to be processed for
    // it to appear. The loop gives up after 2000 rounds of at least 2 ms each.
    for (int i = 0; i < 2000 && !console->toPlainText().contains("OK"); ++i) {
        QApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // The typed command is echoed behind "> ", and the answer stands on its own line without its
    // tags.
    EXPECT_EQ(console->toPlainText().toStdString(), "> <&>\nOK");
    // Leaving the tab is enough to turn the printer's debug mode off; no button is pressed.
    w->tabControl->setCurrentWidget(w->Page(EngTab::MechAndPower));
    EXPECT_FALSE(p->sim->state().lam_ndc_on);
    w->close();
}

// The support desk: reads the request with the bridge's request key and signs its answer.
std::string DeskAnswer(const std::string& request, const std::string& action) {
    std::string secret;
    EXPECT_TRUE(corvix::secrets::Read(corvix::secrets::kSupportRequestText, &secret));
    unsigned char key[16];
    unsigned int n = 0;
    // The AES-128 key is the MD5 of the secret's text, which has the 16 bytes the cipher needs.
    EVP_Digest(secret.data(), secret.size(), key, &n, EVP_md5(), nullptr);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    std::string plain(request.size(), '\0');
    int a = 0, b = 0;
    // A request is a 16-byte initialisation vector followed by the ciphertext, so it must be
    // longer than 16 bytes; the caller checks for 32.
    const auto* in = reinterpret_cast<const unsigned char*>(request.data());
    const bool ok =
        EVP_DecryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, key, in) == 1 &&
        EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(plain.data()), &a, in + 16,
                          static_cast<int>(request.size() - 16)) == 1 &&
        EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(plain.data()) + a, &b) == 1;
    EVP_CIPHER_CTX_free(ctx);
    EXPECT_TRUE(ok);
    // Without its padding the text is 1 to 16 bytes shorter than the ciphertext: a 48-byte request
    // has 32 encrypted bytes and leaves 16 to 31.
    plain.resize(static_cast<std::size_t>(a + b));
    EXPECT_NE(plain.find(action), std::string::npos) << plain;
    const std::string model = Between(plain, "model=\"", "\"");
    const std::string serial = Between(plain, "serial=\"", "\"");
    const std::string nonce = Between(plain, "nonce=\"", "\"");
    EXPECT_FALSE(nonce.empty()) << plain;
    // The signed message has a fixed layout: 12 bytes of model, 4 of serial, 4 of nonce and 36 of
    // action, 56 in all. Starting from zeros pads short names, and the min calls cut long ones to
    // their field.
    unsigned char msg[56] = {};
    std::memcpy(msg, model.data(), std::min<std::size_t>(model.size(), 12));
    const auto s = static_cast<std::uint32_t>(std::stoul(serial));
    // The nonce is written in hex but the serial in decimal, hence the different bases. Both are
    // then copied as 32-bit numbers in the machine's byte order.
    const auto v = static_cast<std::uint32_t>(std::stoul(nonce, nullptr, 16));
    std::memcpy(msg + 12, &s, 4);
    std::memcpy(msg + 16, &v, 4);
    std::memcpy(msg + 20, action.data(), std::min<std::size_t>(action.size(), 36));
    unsigned char k[16];
    // Two hex digits make one byte: i = 1 reads "7b" and stores 0x7b.
    for (int i = 0; i < 16; ++i)
        k[i] =
            static_cast<unsigned char>(std::stoi(std::string(kSupportKey + 2 * i, 2), nullptr, 16));
    unsigned char code[20];
    unsigned int len = 0;
    HMAC(EVP_sha1(), k, 16, msg, sizeof msg, code, &len);
    std::string hex;
    // Two hex digits and the terminator; the 20 bytes of SHA-1 become 40 digits.
    char two[3];
    for (unsigned char c : code) {
        std::snprintf(two, sizeof two, "%02X", c);
        hex += two;
    }
    // The signature covers the packed bytes and not this text, so model, serial and nonce are
    // repeated exactly as the request gave them.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<action>" + action + "<printer model=\"" +
           model + "\" serial=\"" + serial + "\" nonce=\"" + nonce + "\"/><hmac>" + hex +
           "</hmac></action>\r\n";
}

// Takes a request to the desk and its answer back to the printer, sets the value this permits, and
// then shows that an answer works only once.
TEST_F(EngTabsSim, SupportRequestAnsweredEndToEnd) {
    SimPrinter* p = Start();
    ASSERT_NE(p, nullptr);
    auto w = Open(EngTab::AdvancedConfigurationRequest, 0);
    auto* list = w->findChild<QComboBox*>("cmbRequest");
    list->setCurrentIndex(4);  // reset oem
    const fs::path first = Data() / "first.xml", second = Data() / "second.xml";
    // second.xml is saved before first.xml, so the file read into a is the newer request and holds
    // the nonce that is still valid.
    Script("file save: choose " + Win(second) + "\nmessage *: press 1\n");
    Click(*w, "btnSaveXML");
    Script("file save: choose " + Win(first) + "\nmessage *: press 1\n");
    Click(*w, "btnSaveXML");
    const std::string a = ReadFile(first), b = ReadFile(second);
    // The vector and at least one encrypted block; the length must then be a multiple of 16.
    ASSERT_GE(a.size(), 32u);
    EXPECT_EQ(a.size() % 16, 0u);
    // The same request saved twice must differ, since each carries its own nonce.
    EXPECT_NE(a, b);
    // The desk answers the last request (its nonce is the one the printer holds).
    const fs::path response = Data() / "response.xml";
    // The temporary stream is closed at the end of this statement, so the whole answer is on disk
    // before the dialog picks the file.
    std::ofstream(response, std::ios::binary) << DeskAnswer(a, "reset_oem");
    boxes_.clear();
    Script("file open: choose " + Win(response) + "\nmessage *: press 1\n");
    Click(*w, "btnSendResponse");
    ASSERT_EQ(boxes_, std::vector<std::string>{"Response sent to printer successfully."});
    EXPECT_EQ(p->sim->state().support_action, "reset_oem");
    w->findChild<QLineEdit*>("txtNewValue")->setText("AB12");
    Script("message *: press 1\n");
    Click(*w, "btnSetNewValue");
    EXPECT_EQ(boxes_.back(), "New value set to printer successfully.");
    EXPECT_NE(p->sim->state().last_set_printer_id.find("AB12"), std::string::npos);
    QVPrinterInfo info{};
    std::uint32_t serial = 0;
    ASSERT_TRUE(BoundBridge().QVWGetPrinterID(u"KWX", &info, &serial));
    // The field may be filled to its last byte without a terminator, so the length is bounded by
    // its size.
    EXPECT_EQ(std::string(info.oem_country, strnlen(info.oem_country, sizeof info.oem_country)),
              "AB12");
    // The same response again: its nonce is used up.
    Script("file open: choose " + Win(response) + "\nmessage *: press 1\n");
    Click(*w, "btnSendResponse");
    EXPECT_EQ(boxes_.back(), "Failed to send response.");
    w->close();
}

}  // namespace
}  // namespace toolboxtest
