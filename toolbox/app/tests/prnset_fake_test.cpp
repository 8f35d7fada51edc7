// The security dialogs and the Configure Security panel against a recording bridge: which
// exports are called, in which order, and which messages follow.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <mutex>
#include <string>
#include <vector>

#include "harness.h"
#include "toolbox/form1.h"
#include "toolbox/messages.h"
#include "toolbox/panel_printersettings.h"
#include "toolbox/panel_security.h"
#include "toolbox/security_dialogs.h"
#include "toolbox/widgets.h"
#include "ui/uihost.h"

namespace toolboxtest {
namespace {

using toolbox::BridgeApi;
using toolbox::PrinterKeys;

// The lock key the fake reports as the printer's present one. A test that has to pass the lock key
// prompt types exactly this.
constexpr char kLockKey[] = "3c4d5e6f708192a3b4c5d6e7f8091a2b";
// Given to PrinterKeys by the tests; finding it in a logged call shows that the dialog passed its
// phrase on unchanged.
constexpr char kPhrase[] = "a pass phrase of twenty";

// What the recording bridge answers and what it was asked.
struct Fake {
    // One entry per logged call, in call order. Some getters, such as the lock state and the pass
    // phrase state, answer without logging, so they never disturb an exact comparison.
    std::vector<std::string> calls;
    bool statusOk = true;
    std::uint32_t state = 0;
    // With `lockSet` true by default the printer starts out with a lock key, while the host and
    // data keys start out absent.
    bool readOk = true, hostSet = false, dataSet = false, lockSet = true;
    std::string lockKey = kLockKey;
    bool setKeysOk = true, setRecordOk = true, passkeyOk = true, passActive = true;
    // A result code and not a bool, as is `suppressResult`; the tests use 1 as success, and 0
    // makes the suppress call report its failure message.
    std::int32_t lockResult = 1;
    int printerLock = 0;
    char oem[8] = "XI";
    bool driverPasswordOk = true;
    std::int32_t suppressResult = 1;
    // Counts key reads, including those answered with a failure.
    int reads = 0;
    std::function<void()> onRead;  // called at every key read, before it answers
};
// The bridge's lambdas capture nothing and reach the running test's Fake through this pointer. It
// is set only between SetUp and TearDown, so no window may call the bridge outside that span.
Fake* g_fake = nullptr;

// A null argument stays distinguishable from an empty one in the log.
std::string S(const char* p) {
    return p ? p : "(null)";
}
// Each unit is cut to one byte, which suits the ASCII hex keys the tests use. Null and empty both
// give an empty string here, unlike S.
std::string S16(const WCHAR* p) {
    std::string out;
    for (; p && *p; ++p)
        out += static_cast<char>(*p);
    return out;
}

BridgeApi RecordingBridge() {
    BridgeApi api{};
    // Only the state word is written; the general status and the last flag stay as the caller set
    // them.
    api.QVWGetPrinterStatus = [](const WCHAR*, std::uint32_t* state, QVGeneralStatus*, bool*) {
        g_fake->calls.push_back("GetPrinterStatus");
        *state = g_fake->state;
        return g_fake->statusOk;
    };
    api.QVWGetPrinterStatusG = [](const WCHAR*, QVGeneralStatus* general) {
        general->printer_lock = g_fake->printerLock;
        return true;
    };
    api.QVWGetPrinterID = [](const WCHAR*, QVPrinterInfo* info, std::uint32_t* serial) {
        // Copies as many bytes as the destination field has, so Fake::oem must be at least as
        // large as that field.
        std::memcpy(info->oem_country, g_fake->oem, sizeof info->oem_country);
        *serial = 1;
        return true;
    };
    api.QVWGetHostAndEncryptionKey = [](const WCHAR*, const char* phrase, char* host, char* data,
                                        char* lock, bool* hostSet, bool* dataSet, bool* lockSet) {
        // The count goes up before the hook runs, and the hook runs before the answer is formed. A
        // hook therefore sees the number of the read in progress and can still decide how that
        // same read turns out.
        ++g_fake->reads;
        if (g_fake->onRead)
            g_fake->onRead();
        g_fake->calls.push_back("GetHostAndEncryptionKey " + S(phrase));
        // A failed read is already logged but leaves all six outputs untouched.
        if (!g_fake->readOk)
            return false;
        // The host and data keys come back as empty strings, and only their flags tell whether
        // they are set. The lock key itself is returned, and the prompt for the present lock key
        // can be tested against it.
        host[0] = data[0] = 0;
        std::strcpy(lock, g_fake->lockSet ? g_fake->lockKey.c_str() : "");
        *hostSet = g_fake->hostSet;
        *dataSet = g_fake->dataSet;
        *lockSet = g_fake->lockSet;
        return true;
    };
    api.QVWSetHostAndEncryptKey = [](const WCHAR*, const char* phrase, const char* host,
                                     const char* data, const char* lock, bool h, bool d, bool l) {
        // Logged as the phrase, the three keys in brackets, then the three flags run together in
        // the order host, data, lock. The flags select the keys the call touches: 100 is the host
        // key alone, 111 all three. A selected key with an empty value is a removal.
        g_fake->calls.push_back("SetHostAndEncryptKey " + S(phrase) + " [" + S(host) + "] [" +
                                S(data) + "] [" + S(lock) + "] " + std::to_string(h) +
                                std::to_string(d) + std::to_string(l));
        return g_fake->setKeysOk;
    };
    api.QVWSetPrinterKeys = [](const WCHAR*, const WCHAR* host, std::int32_t h, const WCHAR* data,
                               std::int32_t d, const WCHAR* lock, std::int32_t l) {
        // Here each key is followed directly by its own flag, so a host key change alone ends in
        // "1 [] 0 [] 0".
        g_fake->calls.push_back("SetPrinterKeys [" + S16(host) + "] " + std::to_string(h) + " [" +
                                S16(data) + "] " + std::to_string(d) + " [" + S16(lock) + "] " +
                                std::to_string(l));
        return g_fake->setRecordOk;
    };
    api.QVWSetPrinterPasskey = [](const WCHAR*, const char* oldPhrase, const char* newPhrase) {
        g_fake->calls.push_back("SetPrinterPasskey [" + S(oldPhrase) + "] [" + S(newPhrase) + "]");
        return g_fake->passkeyOk;
    };
    // The call succeeds in both cases; whether a phrase is active is told only through the output
    // value.
    api.QVWGetPrinterPassPhrase = [](const WCHAR*, std::int32_t* out) {
        *out = g_fake->passActive ? 1 : 0;
        return true;
    };
    api.QVWLockPrinter = [](const WCHAR*, const char* key, std::int32_t timeout, bool lock) {
        g_fake->calls.push_back(std::string(lock ? "Lock " : "Unlock ") + S(key) + " " +
                                std::to_string(timeout));
        return g_fake->lockResult;
    };
    api.QVWGetDriverPassword = [](const WCHAR*, WCHAR* out, std::uint32_t, std::int32_t* enabled) {
        out[0] = 0;
        *enabled = 0;
        return true;
    };
    // Logs the length and the enabled flag but not the password, so a test can check only those
    // two.
    api.QVWSetDriverPassword = [](const WCHAR*, const WCHAR*, std::uint32_t length,
                                  std::int32_t enabled) {
        g_fake->calls.push_back("SetDriverPassword " + std::to_string(length) + " " +
                                std::to_string(enabled));
        return g_fake->driverPasswordOk;
    };
    api.QVWSuppressErrorMessages = [](const WCHAR*, std::int32_t value) {
        g_fake->calls.push_back("SuppressErrorMessages " + std::to_string(value));
        return g_fake->suppressResult;
    };
    api.QVWGetSuppressErrorMessages = [](const WCHAR*) { return std::int32_t{0}; };
    api.QVWGetLastPrintErase = [](const WCHAR*, std::int32_t* erase) {
        *erase = 1;
        return true;
    };
    api.QVWSetLastPrintErase = [](const WCHAR*, std::int32_t erase) {
        g_fake->calls.push_back("SetLastPrintErase " + std::to_string(erase));
        return true;
    };
    return api;
}

// The bridge is in place before a test builds its first window, and windows local to the test body
// are destroyed before TearDown clears `g_fake`.
class Recording : public ::testing::Test {
protected:
    void SetUp() override {
        g_fake = &fake_;
        toolbox::SetBridge(RecordingBridge());
        // The lock status timer asks for 5000 ms. At full length the four reads the lock test
        // needs would take 20 seconds and outlast its wait.
        toolbox::SetTimeScale(0.01);
        // Keeps only the message box lines, without their prefix, so that entries compare directly
        // with Text(id).
        corvix::ui::SetTraceSink([this](const std::string& line) {
            const std::string prefix = "message box: ";
            if (line.rfind(prefix, 0) == 0) {
                std::lock_guard lock(mutex_);
                messages_.push_back(line.substr(prefix.size()));
            }
        });
    }
    // The sink captures this fixture, so it has to be removed before the fixture is destroyed. The
    // empty script keeps leftover answers from reaching the next test.
    void TearDown() override {
        Script("");
        corvix::ui::SetTraceSink(nullptr);
        g_fake = nullptr;
    }
    // Returns a copy made under the lock, so the caller can inspect it while the sink goes on
    // adding lines.
    std::vector<std::string> Messages() {
        std::lock_guard lock(mutex_);
        return messages_;
    }
    // Expected messages are looked up by resource id, so the tests pin which message appears and
    // not its wording.
    static std::string Text(UINT id) {
        const std::u16string t = toolbox::LoadText(id);
        return QString::fromStdU16String(t).toStdString();
    }
    // The calls that change the printer or the queue.
    std::vector<std::string> Changes() const {
        std::vector<std::string> out;
        // Selection is by prefix: the Get calls drop out, and so does SuppressErrorMessages, which
        // starts with neither Set, Lock nor Unlock.
        for (const auto& c : fake_.calls)
            if (c.rfind("Set", 0) == 0 || c.rfind("Lock", 0) == 0 || c.rfind("Unlock", 0) == 0)
                out.push_back(c);
        return out;
    }
    // Waits, serving the window's events, until `done` holds or `ms` pass.
    static bool WaitFor(const std::function<bool()>& done, int ms) {
        // For 5000 this makes 500 turns, each with at least the 10 ms sleep plus the time spent on
        // events, so `ms` is the least time waited before giving up.
        for (int i = 0; i < ms / 10; ++i) {
            if (done())
                return true;
            QApplication::processEvents(QEventLoop::AllEvents, 10);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // A last look, since the condition may have come true during the final turn.
        return done();
    }

    Fake fake_;
    // The caller's flags for the data, host and lock keys. The dialogs get their addresses and
    // write to them, so they must outlive the dialogs.
    bool enc_ = false, host_ = false, lock_ = false;
    std::mutex mutex_;
    std::vector<std::string> messages_;
};

TEST_F(Recording, AKeyWithANonHexDigitIsRefusedBeforeThePrinterIsAsked) {
    Script("message never: press 1\n");
    PrinterKeys keys(u"KWX", kPhrase, &enc_, &host_, &lock_);
    // The constructor has already read the keys; clearing the log leaves only what the buttons
    // cause.
    fake_.calls.clear();
    // The length is the right 32 characters, so only the final g can be the cause of the refusal.
    const std::string bad = "00112233445566778899aabbccddeefg";
    keys.rbHostEnable->setChecked(true);
    keys.txtHostKey->setText(QString::fromStdString(bad));
    keys.btnHostSend_Click();
    keys.rbDataEnable->setChecked(true);
    keys.txtDataKey->setText(QString::fromStdString(bad));
    keys.btnEncryption_Click();
    keys.txtLockKey->setText(QString::fromStdString(bad));
    keys.btnLock_Click();
    keys.btnSetLockKey_Click();
    EXPECT_TRUE(fake_.calls.empty());
    // Host, data and lock key each have their own message; 63 appears twice because both lock
    // buttons check the same box.
    EXPECT_EQ(Messages(), (std::vector<std::string>{Text(61), Text(59), Text(63), Text(63)}));
}

TEST_F(Recording, HostKeyGoesToThePrinterThenTheQueueRecord) {
    Script("message never: press 1\n");
    PrinterKeys keys(u"KWX", kPhrase, &enc_, &host_, &lock_);
    fake_.calls.clear();
    // Set after the constructor's read, so `enc_` can become true only through a fresh read during
    // the send.
    fake_.dataSet = true;
    keys.rbHostEnable->setChecked(true);
    keys.txtHostKey->setText("8f1e2d3c4b5a69788796a5b4c3d2e1f0");
    keys.btnHostSend_Click();
    // The printer comes first and the queue record second, and both calls select the host key
    // only. The other keys go out empty and unselected, which leaves them alone.
    EXPECT_EQ(Changes(), (std::vector<std::string>{
                             std::string("SetHostAndEncryptKey ") + kPhrase +
                                 " [8f1e2d3c4b5a69788796a5b4c3d2e1f0] [] [] 100",
                             "SetPrinterKeys [8f1e2d3c4b5a69788796a5b4c3d2e1f0] 1 [] 0 [] 0"}));
    EXPECT_TRUE(host_);
    EXPECT_TRUE(enc_);  // the present flag read before the change
    EXPECT_TRUE(lock_);
    EXPECT_EQ(Messages().back(), Text(128));

    // A refused change leaves the caller's flags.
    fake_.calls.clear();
    fake_.setKeysOk = false;
    // Reset by hand, because the successful send above left it true and a wrong write would go
    // unnoticed.
    host_ = false;
    keys.btnHostSend_Click();
    EXPECT_EQ(Changes().size(), 1u);  // the queue record is not written
    EXPECT_FALSE(host_);
    EXPECT_EQ(Messages().back(), Text(132));

    // An enabled key box left empty: 61 and nothing asked.
    fake_.calls.clear();
    keys.txtHostKey->clear();
    keys.btnHostSend_Click();
    EXPECT_TRUE(Changes().empty());
    EXPECT_EQ(Messages().back(), Text(61));
}

TEST_F(Recording, DisablingAsksFirstAndNoKeepsEverything) {
    fake_.hostSet = true;
    // 7 is the No button and 6 is Yes. The two entries answer the two presses in turn.
    Script("message " + Text(111) + ": press 7\nmessage " + Text(111) + ": press 6\n");
    PrinterKeys keys(u"KWX", kPhrase, &enc_, &host_, &lock_);
    EXPECT_TRUE(keys.rbHostEnable->isChecked());
    EXPECT_TRUE(host_);
    keys.rbHostDisable->setChecked(true);
    EXPECT_FALSE(keys.txtHostKey->isEnabled());
    fake_.calls.clear();
    keys.btnHostSend_Click();
    EXPECT_TRUE(Changes().empty());
    keys.btnHostSend_Click();
    // After Yes the host key is removed by sending it empty with its flag set, first to the
    // printer and then to the queue record.
    EXPECT_EQ(Changes(), (std::vector<std::string>{
                             std::string("SetHostAndEncryptKey ") + kPhrase + " [] [] [] 100",
                             "SetPrinterKeys [] 1 [] 0 [] 0"}));
    EXPECT_FALSE(host_);
    EXPECT_EQ(Messages().back(), Text(244));
}

TEST_F(Recording, GeneratedKeysAreFreshHexAndShowTheirStrength) {
    Script("message never: press 1\n");
    PrinterKeys keys(u"KWX", kPhrase, &enc_, &host_, &lock_);
    keys.rbHostEnable->setChecked(true);
    auto* generate = keys.findChild<QAction*>("btnHostKeySource_Generate");
    ASSERT_NE(generate, nullptr);
    generate->trigger();
    const std::string first = keys.txtHostKey->text().toStdString();
    generate->trigger();
    const std::string second = keys.txtHostKey->text().toStdString();
    // 32 hex digits make a 16-byte key.
    EXPECT_EQ(first.size(), 32u);
    EXPECT_TRUE(toolbox::IsHex(first.c_str()));
    EXPECT_NE(first, second);
    EXPECT_EQ(keys.btnHostKeySource->text(), "Auto Generate Key");
    EXPECT_FALSE(keys.lblHostStrength->text().isEmpty());
    // This text ends in a small "key", unlike the host button's, and the comparison is exact.
    EXPECT_EQ(keys.findChild<QAction*>("btnDataKeySource_Generate")->text(), "Auto Generate key");
    EXPECT_FALSE(keys.findChild<QAction*>("btnHostKeySource_Retrieve")->isVisible());
    keys.findChild<QAction*>("btnHostKeySource_Enter")->trigger();
    EXPECT_TRUE(keys.txtHostKey->text().isEmpty());
    EXPECT_EQ(keys.lblHostStrength->text(), "Very weak");
    // Fourteen characters mixing capitals, small letters, digits and a sign reach the top rating,
    // although the pattern repeats and is shorter than a generated key.
    keys.txtHostKey->setText("Ab1!Ab1!Ab1!Ab");
    EXPECT_EQ(keys.lblHostStrength->text(), "Very strong");
    EXPECT_EQ(keys.barHostStrength->palette().color(QPalette::Window), QColor(0, 128, 0));
}

TEST_F(Recording, DeactivatingThePassPhraseRemovesTheKeysFirst) {
    Script("message " + Text(294) + ": press 6\nmessage " + Text(294) + ": press 6\n");
    {
        toolbox::PrinterPassKey dialog(u"KWX", &enc_, &host_, &lock_);
        ASSERT_TRUE(dialog.chkActivate->isChecked());
        dialog.txtCurrent->setText("the current phrase is long");
        dialog.chkActivate->setChecked(false);
        // The first attempt fails at the key removal. The pass phrase call must then not follow,
        // or the phrase would be gone while the keys remained.
        fake_.setKeysOk = false;
        dialog.btnApply_Click();
        EXPECT_EQ(Changes(), (std::vector<std::string>{
                                 "SetHostAndEncryptKey the current phrase is long [] [] [] 111"}));
        EXPECT_EQ(Messages().back(), Text(300));
        EXPECT_TRUE(dialog.btnKeys->isEnabled());  // still active

        fake_.calls.clear();
        fake_.setKeysOk = true;
        // Both are raised first so that the checks below prove the dialog cleared them.
        host_ = enc_ = true;
        // Typed again so that the second attempt does not depend on what the failed one left in
        // the box.
        dialog.txtCurrent->setText("the current phrase is long");
        dialog.btnApply_Click();
        // The removal carries the current phrase, so it has to come before the call that replaces
        // that phrase with an empty one. Flags 111 take out all three keys at once.
        EXPECT_EQ(Changes(), (std::vector<std::string>{
                                 "SetHostAndEncryptKey the current phrase is long [] [] [] 111",
                                 "SetPrinterPasskey [the current phrase is long] []"}));
        EXPECT_EQ(Messages().back(), Text(297));
        EXPECT_FALSE(dialog.btnKeys->isEnabled());
        EXPECT_FALSE(dialog.txtCurrent->isEnabled());
        EXPECT_TRUE(dialog.txtCurrent->text().isEmpty());
        EXPECT_FALSE(host_);
        EXPECT_FALSE(enc_);
    }
}

TEST_F(Recording, NewPassPhraseRules) {
    fake_.passActive = false;
    Script("message never: press 1\n");
    toolbox::PrinterPassKey dialog(u"KWX", &enc_, &host_, &lock_);
    EXPECT_FALSE(dialog.btnApply->isEnabled());
    EXPECT_FALSE(dialog.btnKeys->isEnabled());
    dialog.chkActivate->setChecked(true);
    EXPECT_TRUE(dialog.btnApply->isEnabled());
    EXPECT_TRUE(dialog.txtNew->isEnabled());
    EXPECT_FALSE(dialog.txtCurrent->isEnabled());
    // One character short of the minimum. Both boxes agree, so only the length can be refused.
    dialog.txtNew->setText(QString(19, 'p'));
    dialog.txtConfirm->setText(QString(19, 'p'));
    dialog.btnApply_Click();
    EXPECT_EQ(Messages().back(), Text(282));
    // Twenty characters are enough, so this time only the mismatch is left to refuse.
    dialog.txtNew->setText(QString(20, 'p'));
    dialog.txtConfirm->setText(QString(20, 'q'));
    dialog.btnApply_Click();
    EXPECT_EQ(Messages().back(), Text(285));
    EXPECT_TRUE(Changes().empty());
    // Both boxes are valid now, and the printer's state alone stops the change.
    fake_.state = 6;
    dialog.txtConfirm->setText(QString(20, 'p'));
    dialog.btnApply_Click();
    EXPECT_EQ(Messages().back(), Text(207));
    EXPECT_TRUE(Changes().empty());
    fake_.state = 0;
    // Pressed again without retyping: the refusal for the printer's state must leave both boxes
    // filled. Only success empties them, as checked below.
    dialog.btnApply_Click();
    EXPECT_EQ(Changes(),
              (std::vector<std::string>{"SetPrinterPasskey [] [" + std::string(20, 'p') + "]"}));
    EXPECT_EQ(Messages().back(), Text(291));
    EXPECT_TRUE(dialog.btnKeys->isEnabled());
    EXPECT_TRUE(dialog.txtNew->text().isEmpty());
}

TEST_F(Recording, SetLockKeyWithAWrongTypedKeyChangesNothing) {
    // Each opening of the prompt uses up one entry: the first press gets a key that differs from
    // the fake's, the second gets Cancel.
    Script(
        "form PrinterLockKey: type txtLockKey 00000000000000000000000000000000; press btnOk\n"
        "form PrinterLockKey: press btnCancel\n");
    PrinterKeys keys(u"KWX", kPhrase, &enc_, &host_, &lock_);
    keys.txtLockKey->setText("0123456789abcdef0123456789abcdef");
    fake_.calls.clear();
    keys.btnSetLockKey_Click();
    EXPECT_TRUE(Changes().empty());
    EXPECT_EQ(Messages(), (std::vector<std::string>{Text(616)}));
    // Cancel: nothing, no message.
    keys.btnSetLockKey_Click();
    EXPECT_TRUE(Changes().empty());
    // Still the one message from the wrong key, so Cancel added none.
    EXPECT_EQ(Messages().size(), 1u);
}

TEST_F(Recording, SetLockKeyWithTheRightKey) {
    // The prompt wants the present lock key, while the new one is already in the dialog's own box.
    Script(std::string("form PrinterLockKey: type txtLockKey ") + kLockKey + "; press btnOk\n");
    PrinterKeys keys(u"KWX", kPhrase, &enc_, &host_, &lock_);
    keys.txtLockKey->setText("0123456789abcdef0123456789abcdef");
    fake_.calls.clear();
    keys.btnSetLockKey_Click();
    // The new key goes out with flags 001, so the host and data keys stay as they are, and the
    // queue record follows only after the printer call.
    EXPECT_EQ(Changes(), (std::vector<std::string>{
                             std::string("SetHostAndEncryptKey ") + kPhrase +
                                 " [] [] [0123456789abcdef0123456789abcdef] 001",
                             "SetPrinterKeys [] 0 [] 0 [0123456789abcdef0123456789abcdef] 1"}));
    EXPECT_EQ(Messages(), (std::vector<std::string>{Text(604)}));
    EXPECT_TRUE(lock_);
    // Setting a key does not lock the printer: Lock stays available and there is nothing to
    // unlock.
    EXPECT_TRUE(keys.btnLock->isEnabled());
    EXPECT_FALSE(keys.btnUnlock->isEnabled());
}

TEST_F(Recording, LockStartsTheStatusTimerAndFailedReadsDisableTheLockGroup) {
    Script("message " + Text(608) + ": press 6\n");
    PrinterKeys keys(u"KWX", kPhrase, &enc_, &host_, &lock_);
    EXPECT_TRUE(keys.grpPrinterLockKey->isEnabled());
    EXPECT_TRUE(keys.btnLock->isEnabled());
    EXPECT_FALSE(keys.btnUnlock->isEnabled());
    EXPECT_FALSE(keys.tmrStatus->isActive());
    keys.txtLockKey->setText(kLockKey);
    fake_.calls.clear();
    keys.btnLock_Click();
    // Locking passes a timeout of 0.
    EXPECT_EQ(Changes(), (std::vector<std::string>{std::string("Lock ") + kLockKey + " 0"}));
    EXPECT_EQ(Messages().back(), Text(318));
    EXPECT_FALSE(keys.btnLock->isEnabled());
    EXPECT_TRUE(keys.btnUnlock->isEnabled());
    EXPECT_TRUE(keys.tmrStatus->isActive());
    // The property holds the interval as asked for, which the compressed clock does not change.
    EXPECT_EQ(keys.tmrStatus->property("askedInterval").toInt(), 5000);

    // The printer's lock key goes away (a successful read), then the reads fail.
    const int start = fake_.reads;
    std::vector<bool> unlockAtRead;
    // Read 1 succeeds and reports no lock key; from read 2 on they fail. The button's state is
    // noted before each answer, so entry 3 belongs to read 4, the third failure, and shows the
    // effect of two failures only. It must still be true; the button goes off once that third
    // failure has been handled.
    fake_.onRead = [&] {
        const int n = fake_.reads - start;
        fake_.readOk = n <= 1;
        fake_.lockSet = false;
        unlockAtRead.push_back(keys.btnUnlock->isEnabled());
    };
    ASSERT_TRUE(WaitFor([&] { return !keys.btnUnlock->isEnabled(); }, 5000));
    // At least and not exactly three, since the timer may tick again before the wait notices the
    // button.
    EXPECT_GE(PrinterKeys::FailureCount(), 3);
    // Enabled up to the third failed read; disabled after it.
    ASSERT_GE(unlockAtRead.size(), 4u);
    EXPECT_TRUE(unlockAtRead[3]);
    EXPECT_FALSE(keys.btnLock->isEnabled());
    EXPECT_FALSE(keys.nmUnlockTimeout->isEnabled());
    // The hook refers to locals of this test, so it is dropped before they go out of scope.
    fake_.onRead = nullptr;
    keys.btnClose_Click();
    EXPECT_FALSE(keys.tmrStatus->isActive());
}

TEST_F(Recording, ToolboxPasswordAndSuppressReportTheirResult) {
    Script("message never: press 1\n");
    toolbox::Form1 form(u"KWX");
    auto* panel = form.findChild<toolbox::SecurityPanel*>();
    ASSERT_NE(panel, nullptr);
    // Eight characters, logged below as length 8 with the password enabled.
    panel->txtNewPassword->setText("abcdefgh");
    panel->txtConfirmPassword->setText("abcdefgh");
    fake_.driverPasswordOk = false;
    panel->btnPasskeyApply_Click();
    EXPECT_EQ(Messages().back(), Text(653));
    fake_.driverPasswordOk = true;
    panel->btnPasskeyApply_Click();
    EXPECT_EQ(Messages().back(), Text(165));
    // Both presses reach the bridge with the same arguments, so a refusal does not alter what the
    // next attempt sends.
    EXPECT_EQ(Changes(),
              (std::vector<std::string>{"SetDriverPassword 8 1", "SetDriverPassword 8 1"}));

    fake_.suppressResult = 0;
    panel->btnSaveSuppress_Click();
    EXPECT_EQ(Messages().back(), Text(654));
    fake_.suppressResult = 1;
    panel->btnSaveSuppress_Click();
    EXPECT_EQ(Messages().back(), Text(72));
}

TEST_F(Recording, FilmOffsetBoxesTakeDigitsAndMinusOnly) {
    toolbox::Form1 form(u"KWX");
    auto* panel = form.findChild<toolbox::PrinterSettingsPanel*>();
    ASSERT_NE(panel, nullptr);
    for (QLineEdit* box : {panel->txtFilmPrintXoff, panel->txtFilmPrintYoff}) {
        box->clear();
        box->setFocus();
        // The events carry only text and no key code, so the filter has to judge the character
        // itself. Of the six, "a", "." and "+" are dropped, leaving "-12".
        for (const char* key : {"-", "a", "1", ".", "+", "2"}) {
            QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString::fromLatin1(key));
            QApplication::sendEvent(box, &press);
        }
        EXPECT_EQ(box->text(), "-12") << box->objectName().toStdString();
        // Backspace carries a control character that is neither digit nor minus, and the filter
        // must still let it through to delete.
        QKeyEvent back(QEvent::KeyPress, Qt::Key_Backspace, Qt::NoModifier, "\b");
        QApplication::sendEvent(box, &back);
        EXPECT_EQ(box->text(), "-1");
    }
}

TEST_F(Recording, CancelledPassPhraseConfirmationOpensNoKeys) {
    Script("form ConfirmPassPhrase: close\n");
    toolbox::PrinterPassKey dialog(u"KWX", &enc_, &host_, &lock_);
    fake_.calls.clear();
    dialog.btnKeys_Click();
    // The whole log is checked and not just the changes, so even a key read after the cancelled
    // prompt would fail the test.
    EXPECT_TRUE(fake_.calls.empty());
    EXPECT_TRUE(Messages().empty());
}

TEST_F(Recording, PassPhraseCopyIsClearedWhenTheDialogCloses) {
    Script("message never: press 1\n");
    PrinterKeys keys(u"KWX", kPhrase, &enc_, &host_, &lock_);
    keys.btnClose_Click();
    fake_.calls.clear();
    // Closing stopped the timer, so the tick is called by hand to make the dialog use whatever
    // phrase it still holds.
    keys.tmrStatus_Tick();
    ASSERT_EQ(fake_.calls.size(), 1u);
    // Nothing follows the space: the phrase passed is empty, and not null, which would be logged
    // as "(null)".
    EXPECT_EQ(fake_.calls[0], "GetHostAndEncryptionKey ");
}

}  // namespace
}  // namespace toolboxtest
