// The Smart Card panel against the spooler, the language monitor, the simulated printer's
// station and the fake card readers: readers and card types, a card fed, read, written and
// ejected, the automatic eject, refused inputs, and the FeliCa path: a card fed, read, written
// and ejected, and the library, an entry point or a setting missing.
#include <QApplication>
#include <QKeyEvent>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

#include "base/codepage.h"
#include "base/paths.h"
#include "base/sysinfo.h"
#include "harness.h"
#include "registry/winreg.h"
#include "scard_fake/fake_reader.h"
#include "scard_fake/felica_auth.h"
#include "secrets/secrets.h"
#include "spooler/winspool.h"
#include "toolbox/form1.h"
#include "toolbox/panel_smartcard.h"
#include "toolbox/widgets.h"
#include "ui/uihost.h"

namespace toolboxtest {
namespace {

namespace fs = std::filesystem;
using corvix::scard::fake::CardKind;
using corvix::scard::fake::FakeReaders;
using corvix::scard::fake::MakeCard;
using corvix::scard::fake::ReaderKind;
using toolbox::Form1;
using toolbox::SmartCardPanel;
using toolbox::U;

// The fake reader manager is given these names and the panel must list them unchanged, so
// ReadersAndCardTypes compares the combo box with them directly.
constexpr char kContact[] = "ACS ACR38U 0";
constexpr char kContactless[] = "SCM Microsystems Inc. SDI010 Contactless Reader 0";
constexpr char kSle4428Reader[] = "SCM Microsystems Inc. SDI010 Smart Card Reader 0";

// What the wrapped exports saw, in order.
std::mutex g_mutex;
// Guarded by g_mutex. The bridge wrappers append to it through Event(), and Recording() empties
// it.
std::vector<std::string> g_events;
// The bridge without the wrappers. The wrappers capture nothing and so reach the real exports
// through this global. Tests also call it directly when a call should leave no event behind.
toolbox::BridgeApi g_real;
void Event(const std::string& e) {
    std::lock_guard lock(g_mutex);
    g_events.push_back(e);
}
// Returns a copy taken under the lock, so a test can walk the list, and keep iterators into it,
// while later calls still append to g_events.
std::vector<std::string> Events() {
    std::lock_guard lock(g_mutex);
    return g_events;
}

// The bridge with the calls the tests follow recorded on the way through.
toolbox::BridgeApi Recording() {
    // Filled before any wrapper is handed out, because each wrapper forwards to g_real. A second
    // call to Recording() also starts the event list afresh.
    g_real = BoundBridge();
    {
        std::lock_guard lock(g_mutex);
        g_events.clear();
    }
    toolbox::BridgeApi api = g_real;
    api.QVWDisablePolling = [](const WCHAR* q, bool disable) {
        // The wording follows the argument, not the polling: "DisablePolling on" means that
        // polling has been stopped, "DisablePolling off" that it may run again.
        Event(disable ? "DisablePolling on" : "DisablePolling off");
        return g_real.QVWDisablePolling(q, disable);
    };
    api.QVWSCConnect = [](const WCHAR* reader, std::int32_t contact, const char* type) {
        // The call goes first here because its result is part of the event. The other wrappers
        // record before they forward, so their events appear even if the real call fails.
        const bool ok = g_real.QVWSCConnect(reader, contact, type);
        Event(std::string("Connect ") + type + (ok ? " ok" : " failed"));
        return ok;
    };
    api.QVWSCReadData = [](std::int32_t address, std::uint8_t length, WCHAR** text, std::int32_t* n,
                           bool hex) {
        Event("Read " + std::to_string(address) + " " + std::to_string(length));
        return g_real.QVWSCReadData(address, length, text, n, hex);
    };
    api.QVWSetPIN = [](const std::uint8_t* bytes, std::int32_t length) {
        Event("SetPIN " + std::to_string(length));
        return g_real.QVWSetPIN(bytes, length);
    };
    api.QVWSCWriteRawData = [](const std::uint8_t* bytes, std::int32_t length, WCHAR** text,
                               std::int32_t* n, bool hex) {
        Event("WriteRaw " + std::to_string(length));
        return g_real.QVWSCWriteRawData(bytes, length, text, n, hex);
    };
    return api;
}

// The FeliCa application's settings as the installation writes them.
struct FelicaSetting {
    const char16_t* name;
    const char* value;
};
constexpr FelicaSetting kFelicaSettings[] = {
    {corvix::secrets::kFelicaSystemKey, "0123456789ABCDEF"},
    {corvix::secrets::kFelicaAreaKey, "1122334455667788"},
    {corvix::secrets::kFelicaServiceKey, "8877665544332211"},
    {corvix::secrets::kFelicaAreaCode, "1234"},
    {corvix::secrets::kFelicaServiceCode, "5678"},
};

// Turns 16 hex digits into 8 bytes, two digits at a time: "0123456789ABCDEF" gives 01 23 45 67 89
// AB CD EF. The text must have at least 16 characters, since the loop reads up to offset 15
// without looking for the end.
std::array<std::uint8_t, 8> HexKey(const char* hex) {
    std::array<std::uint8_t, 8> key{};
    for (std::size_t i = 0; i < key.size(); ++i)
        key[i] = static_cast<std::uint8_t>(std::stoi(std::string(hex + 2 * i, 2), nullptr, 16));
    return key;
}

// A FeliCa card holding the access keys derived from the settings above, and their codes.
corvix::scard::fake::Card FelicaCard() {
    auto card = MakeCard(CardKind::FeliCa);
    // The settings are taken by position: entry 0 is the system key, 1 the area key, 2 the service
    // key. Reordering kFelicaSettings would derive other access keys, and the card would no longer
    // match the settings.
    const auto system = HexKey(kFelicaSettings[0].value);
    const auto area = HexKey(kFelicaSettings[1].value);
    const auto service = HexKey(kFelicaSettings[2].value);
    card.felicaKey1 =
        corvix::scard::fake::FelicaAccessKey(1, system.data(), area.data(), service.data());
    card.felicaKey2 =
        corvix::scard::fake::FelicaAccessKey(2, system.data(), area.data(), service.data());
    // These must agree with the "1234" and "5678" of the settings table, which stand for
    // hexadecimal numbers.
    card.areaCode = 0x1234;
    card.serviceCode = 0x5678;
    // The first 16 bytes become 0, 10, 20 and so on up to 150. FeedReadWriteAndEject expects
    // exactly these numbers, in decimal, from its first read.
    for (int i = 0; i < 16; ++i)
        card.memory[i] = static_cast<std::uint8_t>(i * 10);
    return card;
}

// Gives false when the key cannot be opened and also when the value was not there, so a true
// result proves that a setting really was removed.
bool DeleteSecret(const char16_t* name) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, corvix::secrets::kSecretsKey, 0, KEY_ALL_ACCESS, &key) !=
        ERROR_SUCCESS)
        return false;
    const bool ok = RegDeleteValueW(key, name) == ERROR_SUCCESS;
    RegCloseKey(key);
    return ok;
}

// Opened in binary so that line ends arrive as stored. A file that cannot be opened gives an empty
// text rather than an error.
std::string FileText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// True only if the text ends in CR LF and neither character ever stands alone. "a\r\n" passes;
// "a\n", "a\r" and the empty text fail.
bool EveryLineEndsCrLf(const std::u16string& text) {
    if (text.empty() || text.size() < 2 || text.substr(text.size() - 2) != u"\r\n")
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == u'\n' && (i == 0 || text[i - 1] != u'\r'))
            return false;
        if (text[i] == u'\r' && (i + 1 >= text.size() || text[i + 1] != u'\n'))
            return false;
    }
    return true;
}

class SmartCard : public ::testing::Test {
protected:
    // The simulator's profile: a contact and a MIFARE encoder.
    virtual const char* Profile() const { return "contact-encoder"; }
    void SetUp() override {
        ASSERT_TRUE(rig_.ok()) << rig_.error();
        std::string error;
        ASSERT_TRUE(corvix::secrets::WriteSetupValues(&error)) << error;
        printer_ = rig_.AddUsbPrinter(u"KWX", &error, Profile());
        ASSERT_NE(printer_, nullptr) << error;
        ASSERT_TRUE(rig_.Start(&error)) << error;
        // This folder holds felica.dll and rw.dll. WithoutItsLibraryEjectsTheCard and
        // EntryPointMissing later point the toolbox at a folder of their own instead.
        corvix::SetToolboxFolder(std::getenv("CORVIX_BIN_DIR"));
        fake_ = std::make_unique<FakeReaders>();
        fake_->AddReader(kContact, ReaderKind::Acr38);
        fake_->AddReader(kContactless, ReaderKind::Pcsc);
        fake_->Insert(kContact, MakeCard(CardKind::Sle4442));
        fake_->Insert(kContactless, MakeCard(CardKind::Mifare1K));
        toolbox::SetBridge(Recording());
        // Waits made through the toolbox run at a hundredth of their length: 1000 ms take about 10
        // ms. Tests that depend on the spooler's real speed set the scale to 1.0 for a while.
        toolbox::SetTimeScale(0.01);
        // Message boxes are observed through the trace. The prefix "message box: " is 13
        // characters long, so substr(13) leaves just the text that was shown. The sink holds
        // `this`, so TearDown has to remove it.
        corvix::ui::SetTraceSink([this](const std::string& line) {
            if (line.rfind("message box: ", 0) == 0)
                shown_.push_back(line.substr(13));
        });
        Script("message *: press 1\nmessage *: press 1\nmessage *: press 1\n");
    }
    void TearDown() override {
        // TearDown also runs after a failed ASSERT in SetUp, when Recording() may never have
        // filled g_real, so the pointer is tested before use. The same goes for printer_ below.
        if (g_real.QVWSCDisconnect)
            g_real.QVWSCDisconnect();
        // A card left at the station holds its job: it is ejected, so the spooler can stop.
        if (printer_ && printer_->sim->state().station.action_id != 0) {
            // Polling is allowed again before the job is ended, the order in which the panel's own
            // feed and eject leave it. Both calls use g_real and so add no events.
            g_real.QVWDisablePolling(printer_->queue.c_str(), false);
            g_real.QVWJobControl(printer_->queue.c_str(), 5);
        }
        // Real time, not scaled: up to 1000 pauses of 10 ms, about 10 s, for the spooler to finish
        // its jobs. If printer_ is null the loop is skipped, since Documents() needs a queue.
        for (int i = 0; printer_ && i < 1000 && !Documents().empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        Script("");
        // The sink refers to this fixture's shown_, so it must be gone before the fixture is
        // destroyed.
        corvix::ui::SetTraceSink(nullptr);
        toolbox::SetBridge(BoundBridge());
        fake_.reset();
        corvix::SetToolboxFolder({});
    }
    // Finds the panel among the form's children and has it list the readers that exist at this
    // moment. Readers must therefore be added to the fake before this call. Returns null if the
    // form has no such panel, so callers assert on the result.
    SmartCardPanel* Show(Form1& form) {
        auto* panel = form.findChild<SmartCardPanel*>();
        EXPECT_NE(panel, nullptr);
        if (panel)
            panel->Fill_SmartCard();
        return panel;
    }
    // The simulator's log lines naming `part`, leaving out its echo of each Device Control
    // command it carried out ("device control: ...").
    int SimLines(const std::string& part) const {
        // Without the exclusion one movement could be counted twice, once for the echoed command
        // and once for the action, and the exact counts in the tests would not hold.
        const auto log = printer_->sim->log();
        return static_cast<int>(std::count_if(log.begin(), log.end(), [&](const std::string& l) {
            return l.find(part) != std::string::npos && l.rfind("device control: ", 0) != 0;
        }));
    }
    // The document names of the queue's jobs.
    std::vector<std::u16string> Documents() {
        // OpenPrinterW takes a pointer to non-const characters, hence the local copy of the name.
        std::u16string queue = printer_->queue;
        HANDLE h = nullptr;
        EXPECT_TRUE(OpenPrinterW(queue.data(), &h, nullptr));
        DWORD need = 0, count = 0;
        // The first call passes no buffer and only learns the size in bytes; the second one fills
        // the buffer. An empty queue leaves `need` at 0, which skips the second call and gives an
        // empty list.
        EnumJobsW(h, 0, 100, 1, nullptr, 0, &need, &count);
        std::vector<BYTE> buf(need + 16);
        std::vector<std::u16string> names;
        if (need && EnumJobsW(h, 0, 100, 1, buf.data(), need, &need, &count)) {
            const auto* jobs = reinterpret_cast<const JOB_INFO_1W*>(buf.data());
            // The structures and the strings they point to live in `buf`, so each name is copied
            // out before the buffer goes. A job without a document name counts as an empty string.
            for (DWORD i = 0; i < count; ++i)
                names.emplace_back(jobs[i].pDocument ? jobs[i].pDocument : u"");
        }
        ClosePrinter(h);
        return names;
    }

    // The FeliCa settings written, the FeliCa card in the contactless reader.
    void FelicaSetUp() {
        std::string error;
        for (const auto& setting : kFelicaSettings)
            ASSERT_TRUE(corvix::secrets::Write(setting.name, setting.value, &error)) << error;
        // SetUp left a Mifare 1K card in this reader, so it is taken out before the FeliCa card
        // goes in.
        fake_->Remove(kContactless);
        fake_->Insert(kContactless, FelicaCard());
    }
    // The panel as loaded from the printer; a FeliCa printer lists its one reader.
    SmartCardPanel* ShowFelica(Form1& form) {
        // The load has to come before Show(), because the configuration it fetches tells the panel
        // which kind of encoder the printer has.
        EXPECT_TRUE(form.Form1_Load());
        // Copied to a plain int because EXPECT_EQ takes its arguments by reference, and a
        // reference cannot safely be bound to a member of a packed structure.
        const int encoder = form.config.internal_encoder.contactless_encoder;  // packed
        EXPECT_EQ(encoder, 2);
        SmartCardPanel* p = Show(form);
        if (p) {
            EXPECT_EQ(p->cmbCardReaders->itemText(0), "Felica");
        }
        return p;
    }
    // Commands the FeliCa card received that start with `cla ins`.
    int CardCommands(std::uint8_t cla, std::uint8_t ins) const {
        // Counts over everything since the last ClearLog(). Commands shorter than two bytes are
        // passed over, which keeps the two index reads in range.
        const auto commands = fake_->Commands();
        return static_cast<int>(std::count_if(commands.begin(), commands.end(), [&](const auto& c) {
            return c.size() >= 2 && c[0] == cla && c[1] == ins;
        }));
    }

    // Declared first and so destroyed last, after the fake readers and the message list.
    Rig rig_;
    // Not owned here: it is what rig_.AddUsbPrinter returned, and it stays null if SetUp fails
    // before that.
    SimPrinter* printer_ = nullptr;
    std::unique_ptr<FakeReaders> fake_;
    // The texts of the message boxes in the order they were shown; the newest is at the back.
    std::vector<std::string> shown_;
};

TEST_F(SmartCard, ReadersAndCardTypes) {
    Form1 form(u"KWX");
    ASSERT_TRUE(form.Form1_Load());
    SmartCardPanel* p = Show(form);
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(p->cmbCardReaders->count(), 2);
    EXPECT_EQ(p->cmbCardReaders->itemText(0), kContact);
    EXPECT_EQ(p->cmbCardReaders->itemText(1), kContactless);
    // SetUp added the contact reader first, so it is the current one and the contact card types
    // are offered.
    EXPECT_TRUE(p->radbtnContact->isChecked());
    EXPECT_FALSE(p->grpCardOption->isEnabled());
    EXPECT_TRUE(p->btnSCFeedCard->isEnabled());
    EXPECT_FALSE(p->btnSCEjectCard->isEnabled());
    EXPECT_FALSE(p->groupSCInputs->isEnabled());
    ASSERT_EQ(p->cmbCardTypes->count(), 4);
    EXPECT_EQ(p->cmbCardTypes->currentText(), "SLE 4428");
    EXPECT_EQ(p->nmSCAddress->value(), 30);
    // 990 bytes from address 30 end at 1019, the last address LongReadsGoInPieces allows for this
    // card.
    EXPECT_EQ(p->nmSCLength->maximum(), 990);
    EXPECT_EQ(U(p->txtMaskedSCPIN->text()), u"FF FF");

    p->cmbCardTypes->setCurrentText("SLE 4442");
    EXPECT_EQ(p->nmSCAddress->minimum(), 32);
    EXPECT_EQ(p->nmSCAddress->maximum(), 255);
    EXPECT_EQ(p->nmSCAddress->value(), 32);
    // The longest read from the lowest address ends at the highest one: 32 + 224 = 256, so the
    // last byte read is at 255.
    EXPECT_EQ(p->nmSCLength->maximum(), 224);
    EXPECT_EQ(U(p->txtMaskedSCPIN->text()), u"FF FF FF");
    // Three groups of two digits with a space between them make 3 * 2 + 2 = 8 characters, so the
    // mask has shrunk or grown to exactly this card's PIN.
    EXPECT_EQ(toolbox::MaskedText(p->txtMaskedSCPIN).size(), 8u);

    p->cmbCardReaders->setCurrentIndex(1);
    EXPECT_TRUE(p->radbtnContactless->isChecked());
    EXPECT_EQ(p->cmbCardTypes->currentText(), "Mifare 1K");
    // For this card the address is a block number, not a byte offset: a Mifare 1K card has 64
    // blocks, 0 to 63, of 16 bytes each, and its keys are 6 bytes long.
    EXPECT_EQ(p->nmSCAddress->maximum(), 63);
    EXPECT_EQ(p->nmSCAddress->value(), 10);
    EXPECT_EQ(p->nmSCLength->value(), 16);
    EXPECT_EQ(U(p->txtMaskedSCPIN->text()), u"FF FF FF FF FF FF");

    // A contactless reader listed first starts with the contactless types.
    fake_.reset();
    // The old object was released by hand first. The assignment alone would have built the new
    // fake while the old one was still alive.
    fake_ = std::make_unique<FakeReaders>();
    fake_->AddReader(kContactless, ReaderKind::Pcsc);
    fake_->AddReader(kContact, ReaderKind::Acr38);
    p->Fill_SmartCard();
    EXPECT_TRUE(p->radbtnContactless->isChecked());
    EXPECT_EQ(p->cmbCardTypes->itemText(0), "Mifare 1K");

    // The key filter: with Hex only 0-9 and A-F get in.
    p->groupSCInputs->setEnabled(true);
    p->chkSCHexInput->setChecked(true);
    p->txtMaskedSCInput->setFocus();
    p->txtMaskedSCInput->setCursorPosition(0);
    // Only "A" and "9" may get in. Lower-case "a" is refused rather than converted, "g" lies
    // outside the hex letters, and ":" is the character right after "9", which catches a range
    // that is one too wide.
    for (const char* key : {"a", "g", ":", "A", "9"}) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(key));
        QApplication::sendEvent(p->txtMaskedSCInput, &press);
    }
    EXPECT_EQ(toolbox::MaskedText(p->txtMaskedSCInput).substr(0, 2), u"A9");
}

TEST_F(SmartCard, FeedReadSetPinAndEject) {
    Form1 form(u"KWX");
    ASSERT_TRUE(form.Form1_Load());
    SmartCardPanel* p = Show(form);
    ASSERT_NE(p, nullptr);
    p->cmbCardTypes->setCurrentText("SLE 4442");
    // Unscaled: the job may take a moment to reach the printer, and 50 reads of no job end
    // the wait.
    toolbox::SetTimeScale(1.0);
    p->btnSCFeedCard_Click();
    toolbox::SetTimeScale(0.01);
    EXPECT_EQ(p->Messages(), u"Connected\r\n");
    // The job stays in the queue for as long as the card is at the station, so right after the
    // feed there is exactly one.
    EXPECT_EQ(Documents(), std::vector<std::u16string>{u"Corvix SmartCard Encode"});
    const auto events = Events();
    const auto off = std::find(events.begin(), events.end(), "DisablePolling on");
    const auto connect = std::find(events.begin(), events.end(), "Connect SLE4442 ok");
    ASSERT_NE(off, events.end());
    ASSERT_NE(connect, events.end());
    // Both iterators point into the same copy of the events, so comparing them compares the order
    // of the calls: polling must have stopped before the card is connected.
    EXPECT_LT(off, connect);
    EXPECT_FALSE(p->btnSCFeedCard->isEnabled());
    EXPECT_TRUE(p->groupSCInputs->isEnabled());
    EXPECT_TRUE(p->btnSCEjectCard->isEnabled());
    EXPECT_EQ(printer_->sim->state().station.contact, true);
    ExpectLooksLike(p->txtSCOutput->parentWidget(), "smartcard_connected");

    // 16 bytes at 32, as hex.
    p->chkbtnShowAsHex->setChecked(true);
    p->nmSCAddress->setValue(32);
    p->nmSCLength->setValue(16);
    // Drops what the feed and connect sent, so that the search below sees only the commands of
    // this read.
    fake_->ClearLog();
    p->btnSmartCrdRead_Click();
    const std::u16string read = p->Messages();
    EXPECT_NE(read.find(u"Read successful\r\nFF FF "), std::u16string::npos)
        << toolbox::Q(read).toStdString();
    bool readApdu = false;
    // Looks for a read-binary command, FF B0, whose fourth byte, the low part of the address, is
    // 32. The size test keeps the index reads in range for shorter commands.
    for (const auto& c : fake_->Commands())
        readApdu = readApdu || (c.size() >= 5 && c[0] == 0xFF && c[1] == 0xB0 && c[3] == 32);
    EXPECT_TRUE(readApdu);

    // Set PIN "12 34": two bytes, whatever the box's width.
    p->txtMaskedSCPIN->setText("12 34");
    p->btnSCPIN_Click();
    const auto pin = Events();
    EXPECT_NE(std::find(pin.begin(), pin.end(), "SetPIN 2"), pin.end());

    // Write Raw Data: four characters are refused, two whole groups go.
    p->chkSCHexInput->setChecked(false);
    p->txtMaskedSCInput->setText("FFCA");
    p->btnSmartCrdWriteRaw_Click();
    ASSERT_FALSE(shown_.empty());
    EXPECT_EQ(shown_.back(), "Invalid input data!");
    p->txtMaskedSCInput->setText("FF CA");
    p->btnSmartCrdWriteRaw_Click();
    const auto raw = Events();
    EXPECT_NE(std::find(raw.begin(), raw.end(), "WriteRaw 2"), raw.end());
    // The refused "FFCA" must have been stopped in the panel: a single WriteRaw event shows that
    // it never got as far as the bridge.
    EXPECT_EQ(std::count_if(raw.begin(), raw.end(),
                            [](const std::string& e) { return e.rfind("WriteRaw", 0) == 0; }),
              1);

    // Taken before the eject so that the check below measures only what the eject adds.
    const int controls = SimLines("Job Control 1");
    p->btnSCEjectCard_Click();
    EXPECT_EQ(p->Messages(), u"Disconnected\r\n");
    EXPECT_EQ(SimLines("Job Control 1"), controls + 1);
    // Allowing polling again has to be the last recorded step, after the job has been dealt with.
    // The disconnect is not wrapped and leaves no event.
    EXPECT_EQ(Events().back(), "DisablePolling off");
    EXPECT_TRUE(p->btnSCFeedCard->isEnabled());
    EXPECT_FALSE(p->groupSCInputs->isEnabled());
    // The printer finishes on its own thread after the click returns. At the scale of 0.01 the 500
    // waits allow about 5 s of real time.
    for (int i = 0; i < 500 && printer_->sim->state().station.action_id != 0; ++i)
        toolbox::WaitMs(1000);
    EXPECT_EQ(printer_->sim->state().station.action_id, 0u);
}

TEST_F(SmartCard, AutomaticEjectRunsOnce) {
    Form1 form(u"KWX");
    ASSERT_TRUE(form.Form1_Load());
    SmartCardPanel* p = Show(form);
    ASSERT_NE(p, nullptr);
    p->cmbCardTypes->setCurrentText("SLE 4442");
    toolbox::SetTimeScale(1.0);
    p->btnSCFeedCard_Click();
    ASSERT_EQ(p->Messages(), u"Connected\r\n");
    // The feed itself arms the timer for the automatic eject. The property holds the interval
    // before scaling, so the check does not depend on the time scale.
    EXPECT_EQ(p->tmrToolboxTimer->property("askedInterval").toInt(), 30000);
    EXPECT_TRUE(p->tmrToolboxTimer->isActive());
    EXPECT_TRUE(p->tmrToolboxTimer->isSingleShot());
    // The same arming on the test's clock, so the 30 s pass quickly.
    p->tmrToolboxTimer->stop();
    toolbox::SetTimeScale(0.01);
    toolbox::StartScaled(p->tmrToolboxTimer, 30000);
    // 30 s scaled, and as long again: one eject.
    for (int i = 0; i < 400 && p->Messages() != u"Disconnected\r\n"; ++i)
        toolbox::WaitMs(100);
    EXPECT_EQ(p->Messages(), u"Disconnected\r\n");
    toolbox::WaitMs(30000);
    // A timer that repeated would have fired again during the second 30 s and brought the count to
    // 2.
    EXPECT_EQ(SimLines("Job Control 1"), 1);
    EXPECT_FALSE(p->tmrToolboxTimer->isActive());
}

TEST_F(SmartCard, LongReadsGoInPieces) {
    fake_->AddReader(kSle4428Reader, ReaderKind::Pcsc);
    fake_->Insert(kSle4428Reader, MakeCard(CardKind::Sle4428));
    Form1 form(u"KWX");
    ASSERT_TRUE(form.Form1_Load());
    // Three readers and a unit number beyond the two-name list: two are listed.
    form.nReaderSN = 7;
    SmartCardPanel* p = Show(form);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->cmbCardReaders->count(), 2);
    // The panel has fed no card here, so the test connects by itself. Going through g_real leaves
    // no Connect event; TearDown disconnects again.
    ASSERT_TRUE(
        g_real.QVWSCConnect(u"SCM Microsystems Inc. SDI010 Smart Card Reader 0", 1, "SLE4428"));
    p->groupSCInputs->setEnabled(true);
    p->chkbtnShowAsHex->setChecked(true);
    // The ranges are set by hand so that an address of 30 and a length of 300 are accepted
    // whichever card type the panel has selected.
    p->nmSCAddress->setRange(30, 1019);
    p->nmSCLength->setRange(1, 990);
    p->nmSCAddress->setValue(30);
    p->nmSCLength->setValue(300);
    p->btnSmartCrdRead_Click();
    std::vector<std::string> reads;
    for (const auto& e : Events())
        if (e.rfind("Read ", 0) == 0)
            reads.push_back(e);
    // The bridge takes the length as one byte, so a piece holds at most 255. 300 bytes from 30
    // become 255 at 30 and the remaining 300 - 255 = 45 at 30 + 255 = 285.
    EXPECT_EQ(reads, (std::vector<std::string>{"Read 30 255", "Read 285 45"}));
    const std::u16string m = p->Messages();
    ASSERT_EQ(m.rfind(u"Read successful\r\n", 0), 0u);
    // 300 bytes as "FF " each, in one text.
    const std::u16string text = m.substr(17, m.size() - 19);
    EXPECT_EQ(std::count(text.begin(), text.end(), u'F'), 600);
    EXPECT_TRUE(EveryLineEndsCrLf(m));
}

TEST_F(SmartCard, AJobThatNeverStarts) {
    Form1 form(u"KWX");
    ASSERT_TRUE(form.Form1_Load());
    SmartCardPanel* p = Show(form);
    ASSERT_NE(p, nullptr);
    // Static so that the lambdas below can count without capturing it. It keeps its value between
    // runs of the test, so it is set to 0 each time.
    static int ids = 0;
    ids = 0;
    toolbox::BridgeApi api = Recording();
    // Claims that job 999 was sent while nothing enters the queue, so the panel goes on to wait
    // for a job that cannot appear.
    api.QVWSendSmartCardJob = [](const WCHAR*, std::int32_t, std::int32_t* job, bool) {
        *job = 999;
        return true;
    };
    api.QVWGetIDs = [](const WCHAR*, const WCHAR*, std::int32_t* v) {
        ++ids;
        *v = 0;
        return true;
    };
    toolbox::SetBridge(api);
    p->btnSCFeedCard_Click();
    // A printer that reports no job at all ends the wait after 50 reads, well before the
    // one-minute limit tested below.
    EXPECT_EQ(ids, 50);
    EXPECT_EQ(p->Messages(), u"Connection failed\r\n");
    EXPECT_TRUE(p->btnSCEjectCard->isEnabled());
    const auto events = Events();
    // With no card at the station the panel must not even try to connect.
    EXPECT_EQ(std::count_if(events.begin(), events.end(),
                            [](const std::string& e) { return e.rfind("Connect", 0) == 0; }),
              0);
    // Another job holds the printer: the wait ends after a minute of reads.
    api.QVWGetIDs = [](const WCHAR*, const WCHAR*, std::int32_t* v) {
        ++ids;
        *v = 5;
        return true;
    };
    toolbox::SetBridge(api);
    ids = 0;
    p->btnSCFeedCard_Click();
    // One read every 50 ms for 60000 ms is 1200 reads, and one more closes the wait: 1201.
    EXPECT_EQ(ids, 60000 / 50 + 1);
    EXPECT_EQ(p->Messages(), u"Connection failed\r\nConnection failed\r\n");
    // No job: 38.
    api.QVWSendSmartCardJob = [](const WCHAR*, std::int32_t, std::int32_t* job, bool) {
        *job = 0;
        return true;
    };
    toolbox::SetBridge(api);
    p->btnSCFeedCard_Click();
    ASSERT_FALSE(shown_.empty());
    EXPECT_EQ(shown_.back(), "Unable to perform smart card operation.");
    p->btnSCEjectCard_Click();
}

// A printer whose contactless encoder is a FeliCa encoder.
class FelicaSmartCard : public SmartCard {
protected:
    // SetUp runs once the object is fully built, so its call to Profile() reaches this override
    // and the whole fixture is set up with a FeliCa printer.
    const char* Profile() const override { return "felica"; }
};

TEST_F(FelicaSmartCard, WithoutItsLibraryEjectsTheCard) {
    // The library only in the current folder is never loaded.
    const fs::path empty = rig_.root() / "toolbox";
    fs::create_directories(empty);
    corvix::SetToolboxFolder(empty);
    const fs::path cwd = fs::current_path();
    const fs::path here = rig_.root() / "cwd";
    fs::create_directories(here);
    const fs::path bin = std::getenv("CORVIX_BIN_DIR");
    fs::copy_file(bin / "felica.dll", here / "felica.dll");
    fs::copy_file(bin / "rw.dll", here / "rw.dll");
    fs::create_directories(here / "plugins");
    // The working folder belongs to the whole process, so the old one is kept in `cwd` and put
    // back after the feed.
    fs::current_path(here);
    Form1 form(u"KWX");
    SmartCardPanel* p = ShowFelica(form);
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(p->cmbCardReaders->count(), 1);
    EXPECT_EQ(p->cmbCardReaders->itemText(0), "Felica");
    EXPECT_TRUE(p->radbtnContactless->isChecked());
    EXPECT_FALSE(p->cmbCardTypes->isEnabled());
    p->btnSCFeedCard_Click();
    fs::current_path(cwd);
    EXPECT_EQ(p->Messages(), u"Card not positioned or invalid felica card\r\nCard ejected\r\n");
    // The card is already at the contactless station when the library turns out to be missing, so
    // one move in must be matched by one move out.
    EXPECT_EQ(SimLines("hopper_to_contactless"), 1);
    EXPECT_EQ(SimLines("center_to_output"), 1);
    EXPECT_TRUE(p->btnSCFeedCard->isEnabled());
    EXPECT_FALSE(p->btnSCEjectCard->isEnabled());
    // Read and Write report the library's failure.
    p->btnSmartCrdRead_Click();
    // The click handler is called directly, with no card fed, and each operation tries the library
    // anew; that is why the failure shows up here again.
    EXPECT_NE(p->Messages().find(u"Felica initialize failed\r\n"), std::u16string::npos);
    EXPECT_TRUE(EveryLineEndsCrLf(p->Messages()));
}

TEST_F(FelicaSmartCard, FeedReadWriteAndEject) {
    FelicaSetUp();
    Form1 form(u"KWX");
    SmartCardPanel* p = ShowFelica(form);
    ASSERT_NE(p, nullptr);
    p->btnSCFeedCard_Click();
    EXPECT_EQ(p->Messages(), u"Card positioned\r\n");
    EXPECT_EQ(SimLines("hopper_to_contactless"), 1);
    EXPECT_EQ(SimLines("center_to_output"), 0);
    // The card reached the contactless station before the card was spoken to.
    EXPECT_TRUE(printer_->sim->state().station.transported);
    EXPECT_EQ(SimLines("a card to the contactless station"), 1);
    // The card answered the derived keys: it was authenticated.
    EXPECT_EQ(CardCommands(0x80, 0xA2), 1);
    // While the card is in, the reader cannot be changed. ATR and raw writes are closed to FeliCa
    // as well, and the hex input is switched on and locked.
    EXPECT_FALSE(p->cmbCardReaders->isEnabled());
    EXPECT_FALSE(p->btnSCFeedCard->isEnabled());
    EXPECT_FALSE(p->btnSCGetAtr->isEnabled());
    EXPECT_FALSE(p->btnSmartCrdWriteRaw->isEnabled());
    EXPECT_TRUE(p->groupSCInputs->isEnabled());
    EXPECT_TRUE(p->btnSCEjectCard->isEnabled());
    EXPECT_TRUE(p->chkSCHexInput->isChecked());
    EXPECT_FALSE(p->chkSCHexInput->isEnabled());
    // The library is held only for one operation.
    EXPECT_EQ(fake_->OpenCards(), 0);

    p->btnSmartCrdRead_Click();
    // "Show as hex" is off, so the bytes FelicaCard() stored come out in decimal, each followed by
    // a space.
    EXPECT_EQ(p->Messages(),
              u"Card positioned\r\nRead successful\r\n"
              u"0 10 20 30 40 50 60 70 80 90 100 110 120 130 140 150 \r\n\r\n");

    p->txtMaskedSCInput->setText("01 02 03 ");
    p->btnSmartCrdWrite_Click();
    EXPECT_NE(p->Messages().find(u"Write successful\r\n"), std::u16string::npos);
    const auto card = fake_->CardIn(kContactless);
    std::vector<std::uint8_t> block(card.memory.begin(), card.memory.begin() + 16);
    // Three bytes typed still write a whole block of 16. The other 13, which held 30 to 150,
    // become 0.
    std::vector<std::uint8_t> written(16, 0);
    written[0] = 1;
    written[1] = 2;
    written[2] = 3;
    EXPECT_EQ(block, written);
    p->btnSmartCrdRead_Click();
    EXPECT_NE(p->Messages().find(u"Read successful\r\n1 2 3 0 0 0 0 0 0 0 0 0 0 0 0 0 \r\n"),
              std::u16string::npos);

    p->btnSCEjectCard_Click();
    EXPECT_EQ(SimLines("center_to_output"), 1);
    EXPECT_FALSE(printer_->sim->state().station.transported);
    EXPECT_TRUE(p->btnSCFeedCard->isEnabled());
    EXPECT_FALSE(p->btnSCEjectCard->isEnabled());
    EXPECT_FALSE(p->groupSCInputs->isEnabled());
    const std::u16string m = p->Messages();
    // "Card ejected" with its CR LF is 14 characters, so this compares the last line only.
    EXPECT_EQ(m.substr(m.size() - 14), u"Card ejected\r\n");
    EXPECT_TRUE(EveryLineEndsCrLf(m));
    // After the eject neither a card handle nor a reader context may be left open.
    EXPECT_EQ(fake_->OpenCards(), 0);
    EXPECT_EQ(fake_->OpenContexts(), 0);
}

TEST_F(FelicaSmartCard, SettingMissing) {
    FelicaSetUp();
    Form1 form(u"KWX");
    SmartCardPanel* p = ShowFelica(form);
    ASSERT_NE(p, nullptr);
    std::string error;
    for (const auto& missing : kFelicaSettings) {
        const std::string name = corvix::Utf16ToAnsi(missing.name);
        SCOPED_TRACE(name);
        // Every setting is restored on each round, so that only the one deleted next is missing
        // and the failure can be put down to it.
        for (const auto& setting : kFelicaSettings)
            ASSERT_TRUE(corvix::secrets::Write(setting.name, setting.value, &error)) << error;
        ASSERT_TRUE(DeleteSecret(missing.name));
        // The trace keeps growing over the rounds. Searching from this length on finds only the
        // line written for the present setting.
        const std::size_t traced = rig_.TraceText().size();
        fake_->ClearLog();
        // The loop variable is a reference into the table, so comparing addresses picks out the
        // first entry. Only that round feeds a card, which is why exactly one eject is expected;
        // the others use Read.
        if (&missing == &kFelicaSettings[0]) {
            // The feed ejects the card again.
            p->btnSCFeedCard_Click();
            EXPECT_EQ(p->Messages(),
                      u"Card not positioned or invalid felica card\r\nCard ejected\r\n");
            EXPECT_EQ(SimLines("center_to_output"), 1);
        } else {
            p->btnSmartCrdRead_Click();
            // Messages pile up from round to round, so only the end is compared: "Felica
            // initialize failed" with its CR LF is 26 characters.
            EXPECT_EQ(p->Messages().substr(p->Messages().size() - 26),
                      u"Felica initialize failed\r\n");
        }
        EXPECT_NE(rig_.TraceText().find("SmartCard::setting " + name + " missing", traced),
                  std::string::npos);
        // Nothing authenticated, nothing read.
        EXPECT_EQ(CardCommands(0x80, 0xA0), 0);
        EXPECT_EQ(CardCommands(0x80, 0xB0), 0);
        EXPECT_EQ(p->Messages().find(u"Read successful"), std::u16string::npos);
        EXPECT_EQ(fake_->OpenCards(), 0);
    }
    // The values themselves reach no log.
    const std::string logs = rig_.TraceText() + FileText(corvix::DebugOutputPath());
    for (const auto& setting : kFelicaSettings)
        EXPECT_EQ(logs.find(setting.value), std::string::npos) << setting.value;
}

TEST_F(FelicaSmartCard, EntryPointMissing) {
    FelicaSetUp();
    // A library without `read_block` beside the reader library and plug-ins.
    const fs::path bin = std::getenv("CORVIX_BIN_DIR");
    const fs::path folder = rig_.root() / "toolbox";
    fs::create_directories(folder / "plugins");
    fs::copy_file(bin.parent_path() / "tests" / "felica-partial" / "felica.dll",
                  folder / "felica.dll");
    fs::copy_file(bin / "rw.dll", folder / "rw.dll");
    corvix::SetToolboxFolder(folder);
    Form1 form(u"KWX");
    SmartCardPanel* p = ShowFelica(form);
    ASSERT_NE(p, nullptr);
    // Cleared once, before the feed, and not again before the read: the empty list at the end
    // speaks for both.
    fake_->ClearLog();
    p->btnSCFeedCard_Click();
    EXPECT_EQ(p->Messages(), u"Card not positioned or invalid felica card\r\nCard ejected\r\n");
    EXPECT_EQ(SimLines("hopper_to_contactless"), 1);
    EXPECT_EQ(SimLines("center_to_output"), 1);
    EXPECT_TRUE(p->btnSCFeedCard->isEnabled());
    EXPECT_FALSE(p->btnSCEjectCard->isEnabled());
    p->btnSmartCrdRead_Click();
    EXPECT_EQ(p->Messages(),
              u"Card not positioned or invalid felica card\r\nCard ejected\r\n"
              u"Felica initialize failed\r\n");
    // The library was given up before it reached the card.
    EXPECT_TRUE(fake_->Commands().empty());
}

}  // namespace
}  // namespace toolboxtest
