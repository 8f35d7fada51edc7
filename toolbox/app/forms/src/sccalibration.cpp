// "Smart Card": the encoders the printer announces and the contact-offset calibration. The
// calibration runs on the window's smart-card worker with its own copy of what it needs; every
// control change, message box and PIN question goes to the window's thread.
#include "toolbox/sccalibration.h"

#include <QGroupBox>
#include <QScrollBar>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <vector>

#include "base/codepage.h"
#include "secrets/secrets.h"
#include "toolbox/bridgeapi.h"
#include "toolbox/engtab_tables.h"
#include "toolbox/messages.h"
#include "toolbox/sccalibration_core.h"
#include "toolbox/widgets.h"
#include "ui/winuser.h"

namespace toolbox {

namespace {

// The contact status that FeedCardToPosition waits for. It is also the success value of
// LoadContactSmartCard; callers treat any other result as a failed load.
constexpr int kAtStation = 26;
// Values of the state reported by QVWGetPrinterStatus, not of the contact status above.
constexpr std::uint32_t kPrinting = 4, kOffline = 6, kNoCard = 4016;
constexpr char kReaderName[] = "SCM MICROSYSTEMS INC. SDI010 SMART CARD READER";

QPushButton* Button(QWidget* parent, const char* name, const char* text, QRect at) {
    auto* b = new QPushButton(text, parent);
    b->setObjectName(name);
    b->setGeometry(at);
    return b;
}

// Widens byte by byte without a code page, so it is meant for ASCII text.
std::u16string W(const std::string& s) {
    return std::u16string(s.begin(), s.end());
}

}  // namespace

// What one calibration run owns; shared with the window only through posted changes.
struct SmartCardRun {
    std::u16string printer;
    // The run's own copy. SetOffset changes the offset in it and sends it to the printer.
    _QVConfiguration config{};
    sccal::CardType type{};
    // Taken from the window at the start. When set, the operator has to unlock the printer before
    // being asked to load cards.
    bool printerLock = false;
    // While this is false, encoder stays zeroed and the log reports "none" for each encoder line.
    bool haveCaps = false;
    _InternalEncoderInfo encoder{};
    // Set on the window's thread by the Abort button or the tab's destructor and read by the
    // worker, hence atomic.
    std::atomic<bool> abort{false};
    // The worker clears it before asking for cards; the Continue button sets it.
    std::atomic<bool> continueRequest{false};
    // False only for the first card job of a run; FeedCardToPosition passes it on and then sets
    // it.
    bool firstCardFlag = false;
    // Once the operator ticks the box, pin is reused for the rest of the run without asking again.
    // Body clears both at the start.
    bool samePin = false;
    std::u16string pin;
    // The reader's name exactly as the bridge listed it, since it is what QVWSCConnect receives.
    std::u16string reader;
    // The offset before the run touched it; Fail writes it back.
    int oldOffset = 0;
};

namespace {

// One run of the calibration thread.
class Calibration {
public:
    // run_ is kept as a reference, so this object must not outlive the worker callback that
    // received it.
    Calibration(std::shared_ptr<SmartCardRun> s, const FormWorker::Run& run, SmartCardTab* tab,
                AdvancedSetting* window)
        : s_(std::move(s)), run_(run), tab_(tab), w_(window) {}

    void Body();

private:
    // Combines the operator's abort with the worker being stopped, so loops need only one test.
    bool Aborted() const { return s_->abort || run_.Stopped(); }
    void Wait(int ms) const { run_.Wait(ms); }
    // The text is captured by value because the post runs later on another thread. With keep the
    // line stays open and the next text joins it, as in "Contact Test...Passed".
    void Show(const std::string& text, bool keep = false) {
        SmartCardTab* tab = tab_;
        const QString t = QString::fromStdString(text);
        run_.Post([tab, t, keep] { tab->DisplayData(t, keep); });
    }
    void Box(UINT id, UINT style) {
        AdvancedSetting* w = w_;
        run_.Post([w, id, style] { w->KWXMessageBox(id, style); });
    }
    // Runs f on the window's thread and waits for its answer; `fallback` when the window goes
    // or the run is stopped first.
    template <class T, class F>
    T Ask(F f, T fallback) {
        // The promise is shared with the posted function. If Ask has already returned the
        // fallback, a late answer still has a live promise to write to.
        auto promise = std::make_shared<std::promise<T>>();
        std::future<T> answer = promise->get_future();
        run_.Post([promise, f] { promise->set_value(f()); });
        // Waits in slices of 20 ms so that a stopped run is noticed; a plain get() could block for
        // good if the posted function never ran.
        while (answer.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
            if (run_.Stopped())
                return fallback;
        }
        return answer.get();
    }
    // Changes the offset in three places: the run's copy, the window's copy through a post, and
    // the printer. Keeping the window in step means later saves from it start from the same value.
    bool SetOffset(int offset) {
        s_->config.mech_adjustments.card_smart_card_x_offset.value = offset;
        AdvancedSetting* w = w_;
        run_.Post(
            [w, offset] { w->config.mech_adjustments.card_smart_card_x_offset.value = offset; });
        return Bridge().QVWSetConfig(s_->printer.c_str(), &s_->config, engtab::kMechanicalMask);
    }
    void JobControl(int code) { Bridge().QVWJobControl(s_->printer.c_str(), code); }
    // Common exit for failures once calibration has begun. It needs oldOffset, so it may be called
    // only after Body has stored it; the reader search before that calls End directly.
    void Fail(const std::string& line) {
        SetOffset(s_->oldOffset);
        Show(line);
        End(612, MB_ICONERROR);
    }
    // Both steps travel in one post, with the controls enabled before the message appears. Each
    // path through Body ends here exactly once.
    void End(UINT id, UINT style) {
        SmartCardTab* tab = tab_;
        AdvancedSetting* w = w_;
        run_.Post([tab, w, id, style] {
            tab->EnableSmartcardControls(true);
            w->KWXMessageBox(id, style);
        });
    }
    bool Status(std::uint32_t* state) {
        QVGeneralStatus general{};
        bool parsed = false;
        return Bridge().QVWGetPrinterStatus(s_->printer.c_str(), state, &general, &parsed);
    }
    bool QueryContactSmartCardReader();
    std::uint32_t FeedCardToPosition();
    std::uint32_t LoadContactSmartCard(bool first);
    bool VerifySCPIN();
    // Unread means that the card connected but its type could not be read; Body then leaves its
    // counters unchanged.
    enum class Contact { NotConnected, Unread, Passed, Failed };
    Contact ContactTest(bool retryPin);

    std::shared_ptr<SmartCardRun> s_;
    const FormWorker::Run& run_;
    SmartCardTab* tab_;
    AdvancedSetting* w_;
};

bool Calibration::QueryContactSmartCardReader() {
    const BridgeApi& api = Bridge();
    WCHAR port[32] = {};
    if (!api.QVWGetPrinterPort(s_->printer.c_str(), port))
        return false;
    // The serial is asked for by port first; -1 means no answer, and the query by printer name is
    // tried instead.
    std::int32_t serial = api.GetReaderSN(s_->printer.c_str(), port);
    if (serial == -1)
        serial = api.QVWGetReaderSN(s_->printer.c_str());
    (void)serial;  // the stand-in lists the readers of every serial
    // Entries the bridge leaves null are skipped below.
    WCHAR* names[2] = {nullptr, nullptr};
    const bool listed = api.QVWSCListReaders(names, 2);
    s_->reader.clear();
    for (WCHAR* name : names) {
        if (name == nullptr)
            continue;
        // Only the copy is upper-cased, to compare without regard to case; the stored name keeps
        // its spelling. The first match wins.
        std::u16string upper(name);
        for (char16_t& c : upper)
            c = (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c;
        if (s_->reader.empty() && upper.find(W(kReaderName)) != std::u16string::npos)
            s_->reader = name;
    }
    // The names belong to the bridge, so they are released through it, after the match has been
    // copied into reader.
    api.QVWSCDeleteMemory(names, 2);
    return listed;
}

// Sends one smart card job and waits twice: until the printer reports it as the current job, then
// until the contact status reaches kAtStation. Returns 0 when the job was not accepted or never
// became current, otherwise the last contact status read.
std::uint32_t Calibration::FeedCardToPosition() {
    const BridgeApi& api = Bridge();
    std::int32_t job = 0;
    api.QVWSendSmartCardJobT(s_->printer.c_str(), 0, &job, true, s_->firstCardFlag);
    s_->firstCardFlag = true;
    if (job <= 0) {
        Box(38, MB_OK);
        return 0;
    }
    int zeros = 0;
    for (;;) {
        std::int32_t current = 0;
        api.QVWGetIDs(s_->printer.c_str(), u"Get JobID", &current);
        if (current == job)
            break;
        // Gives up after 50 zero answers in a row, roughly 2.5 seconds at 50 ms each. Another
        // job's number resets the count, so waiting behind a running job does not use it up.
        if (current == 0 && ++zeros >= 50)
            return 0;
        if (current != 0)
            zeros = 0;
        Wait(50);
    }
    std::int32_t state = 0;
    for (;;) {
        api.QVWGetIDs(s_->printer.c_str(), u"GetContactStatus", &state);
        if (state == kAtStation)
            return static_cast<std::uint32_t>(state);
        std::int32_t current = 0;
        api.QVWGetIDs(s_->printer.c_str(), u"Get JobID", &current);
        // When the current job is no longer ours, the card can no longer arrive under it, so the
        // status read last is returned as it stands.
        if (current != job || Aborted())
            return static_cast<std::uint32_t>(state);
        Wait(1000);
    }
}

// Waits until the printer stops printing, asks for cards if needed, then feeds one. Only the first
// load of a run may prompt the operator; later loads go straight to feeding even when the printer
// reports no card.
std::uint32_t Calibration::LoadContactSmartCard(bool first) {
    std::uint32_t state = 0;
    Status(&state);
    while (state == kPrinting && !Aborted()) {
        Wait(500);
        Status(&state);
    }
    if (first && state == kNoCard) {
        if (s_->printerLock) {
            AdvancedSetting* w = w_;
            // The question runs on the window's thread. A refusal, or a run stopped meanwhile,
            // returns 0 and so counts as a failed load.
            if (!Ask<bool>([w] { return w->UnlockPrinter(); }, false))
                return 0;
        }
        // Cleared before the button is shown, so that an old click cannot answer this prompt.
        s_->continueRequest = false;
        SmartCardTab* tab = tab_;
        run_.Post([tab] {
            tab->lblLoadCards->show();
            tab->btnSCContinue->show();
        });
        for (;;) {
            if (Aborted()) {
                JobControl(5);
                return 0;
            }
            Wait(1000);
            // A click is only a request: the printer is asked again, and while it still reports no
            // card the request is dropped and the wait goes on.
            if (s_->continueRequest) {
                Status(&state);
                if (state != kNoCard)
                    break;
                s_->continueRequest = false;
            }
        }
    } else if (state == kOffline) {
        return kOffline;
    }
    const std::uint32_t result = FeedCardToPosition();
    if (result != kAtStation)
        JobControl(5);
    return result;
}

// The PIN comes from the stored secret when the card type names one, otherwise from the operator.
// Text that cannot be parsed returns false before anything is handed to QVWSetPIN.
bool Calibration::VerifySCPIN() {
    std::vector<std::uint8_t> bytes;
    if (s_->type.pinSecret == nullptr) {
        if (!s_->samePin) {
            AdvancedSetting* w = w_;
            struct Answer {
                std::u16string pin;
                bool same = false;
            };
            const Answer a = Ask<Answer>(
                [w] {
                    // Widgets belong to the window's thread, so the dialog is created and run
                    // inside the posted function. If the run stops first, the fallback leaves an
                    // empty PIN and no reuse.
                    VerifyPIN dialog(w);
                    RunModal(&dialog);
                    return Answer{dialog.GetSCPIN(), dialog.UseSamePIN()};
                },
                Answer{});
            s_->pin = a.pin;
            s_->samePin = a.same;
            Wait(100);
        }
        if (!sccal::ParsePin(s_->pin, &bytes))
            return false;
    } else {
        std::string hex;
        if (!corvix::secrets::Read(s_->type.pinSecret, &hex))
            return false;
        std::u16string text;
        // ParsePin is given pairs separated by spaces, so "1A2B" becomes "1A 2B". The loop takes
        // whole pairs only.
        for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
            if (!text.empty())
                text.push_back(u' ');
            text += W(hex.substr(i, 2));
        }
        if (!sccal::ParsePin(text, &bytes))
            return false;
    }
    // The bytes parsed, not the text's length: the reader never reads past them.
    return Bridge().QVWSetPIN(bytes.data(), static_cast<std::int32_t>(bytes.size()));
}

// Tests the card now at the station: connect, check its type, present the PIN, disconnect. When
// the connection fails it returns before the closing steps, and Body carries out the disconnect
// and job control itself.
Calibration::Contact Calibration::ContactTest(bool retryPin) {
    const BridgeApi& api = Bridge();
    if (!api.QVWSCConnect(s_->reader.c_str(), 1, s_->type.nameWord))
        return Contact::NotConnected;
    Show("Contact Test...", true);
    std::int32_t type = 0;
    Contact result = Contact::Unread;
    if (api.QVWGetSCType(&type) == 1) {
        // A negative requiredType accepts any card. On a mismatch the PIN is never presented, so
        // the card loses no try.
        bool ok = s_->type.requiredType < 0 || type == s_->type.requiredType;
        if (ok) {
            ok = VerifySCPIN();
            // The second attempt reads the PIN again, so without a stored secret or a reused PIN
            // the operator gets another chance to type it.
            if (!ok && retryPin)
                ok = VerifySCPIN();
        }
        Show(ok ? "Passed" : "Failed");
        result = ok ? Contact::Passed : Contact::Failed;
    }
    api.QVWSCDisconnect();
    JobControl(1);
    Wait(1000);
    return result;
}

// Finds the reader, searches upwards for the lowest working offset, goes on to the upper edge,
// sets an offset computed from both, and checks it with five cards. A failure after the reader is
// found puts the old offset back through Fail.
void Calibration::Body() {
    s_->firstCardFlag = false;
    s_->samePin = false;
    s_->pin.clear();
    bool first = true;
    Show("Running: Smart Card Offset Calibration...");
    // The channel and encoder lines only inform the operator; nothing below depends on them.
    Show(s_->haveCaps && s_->encoder.comms_channel == 2 ? "Comm Channel...usb_2_0"
                                                        : "Comm Channel...none");
    Show(s_->haveCaps && s_->encoder.contact_encoding ? "Contact Encoder...internal"
                                                      : "Contact Encoder...none");
    Show(s_->haveCaps && s_->encoder.contactless_encoder == 1 ? "Contactless Encoder...mifare"
                                                              : "Contactless Encoder...none");
    Show("Searching for internal reader...", true);
    if (!QueryContactSmartCardReader()) {
        Show("not found");
        End(612, MB_ICONERROR);
        return;
    }
    Show("found");
    Show(corvix::Utf16ToAnsi(s_->reader));
    // Must be read before the first SetOffset, which overwrites this value in the run's config.
    s_->oldOffset = s_->config.mech_adjustments.card_smart_card_x_offset.value;
    int offset = sccal::kStartOffset;
    const char* kLow = "Smart card calibration failed";
    const char* kHigh = "Smart card offset calibration failed";

    // The lowest offset at which two cards in a row answer.
    int passes = 0;
    for (;;) {
        // The step comes before the test, so the first offset tried is kStartOffset + kStep, and
        // each turn feeds a card at a new offset.
        offset += sccal::kStep;
        Show("Smart Card Offset:" + std::to_string(offset));
        if (!SetOffset(offset)) {
            Show("Restoring previous offset");
            return Fail(kLow);
        }
        if (LoadContactSmartCard(first) != kAtStation) {
            first = false;
            JobControl(5);
            Show("Restoring previous offset");
            return Fail(kLow);
        }
        first = false;
        const Contact c = ContactTest(false);
        if (c == Contact::NotConnected) {
            // ContactTest left early without its closing steps, so they are done here.
            JobControl(1);
            Bridge().QVWSCDisconnect();
            Wait(1000);
        } else if (c == Contact::Passed) {
            ++passes;
        } else if (c == Contact::Failed) {
            passes = 0;
        }
        Wait(1000);
        // Tested before the limit, so a second pass at the last allowed offset still counts.
        if (passes >= 2)
            break;
        // The search is bounded: an offset that has reached 0 without two passes ends the
        // calibration.
        if (offset >= 0 || Aborted()) {
            Wait(1000);
            JobControl(5);
            Show("Restoring previous offset");
            return Fail(kLow);
        }
    }
    // An abort during the turn that brought the second pass leaves the loop normally and is caught
    // here.
    if (Aborted()) {
        JobControl(5);
        Show("Restoring previous offset");
        return Fail(kLow);
    }
    // When cards answer at A and at A + kStep, the loop ends on the second one, so the minimum is
    // A + kStep.
    const int minimum = offset;
    Show("Minimum Offset: " + std::to_string(minimum));
    Wait(1000);

    // The offset past which two cards in a row no longer answer.
    int failures = 0;
    for (;;) {
        // Continues from the minimum without going back, so the first offset tried here is minimum
        // + kStep.
        offset += sccal::kStep;
        Show("Smart Card Offset:" + std::to_string(offset));
        if (!SetOffset(offset)) {
            Show("Restoring previous offset");
            return Fail(kHigh);
        }
        if (LoadContactSmartCard(false) != kAtStation) {
            JobControl(5);
            Show("Restoring previous offset");
            return Fail(kHigh);
        }
        // A failure marks the upper edge here, so a failed PIN gets a second attempt before it is
        // counted.
        const Contact c = ContactTest(true);
        if (c == Contact::NotConnected) {
            JobControl(1);
            Bridge().QVWSCDisconnect();
            // Unlike in the first search, a card that does not connect counts as a failure: losing
            // contact is what this loop looks for.
            ++failures;
            Wait(1000);
        } else if (c == Contact::Passed) {
            failures = 0;
        } else if (c == Contact::Failed) {
            ++failures;
        }
        if (failures >= 2)
            break;
        if (offset >= 0 || Aborted()) {
            JobControl(5);
            Show("Restoring previous offset");
            return Fail(kHigh);
        }
    }
    if (Aborted()) {
        JobControl(5);
        Show("Restoring previous offset");
        return Fail(kHigh);
    }
    // With failures at F and F + kStep the loop stops at F + kStep; taking one step off gives F.
    const int maximum = offset - sccal::kStep;
    Show("Maximum Offset: " + std::to_string(maximum));
    Show("Calculating Offset");
    const int calibrated = sccal::CalibratedOffset(minimum, maximum);
    if (!SetOffset(calibrated)) {
        Show("Failed to save x offset value");
        Show("Restoring previous offset");
        return Fail(kHigh);
    }
    Show("Smart Card Offset: " + std::to_string(calibrated));

    // Five cards must answer at the new offset.
    bool passed = true;
    for (int test = 1; test <= 5 && passed && !Aborted(); ++test) {
        Show("Verify Contact Test #" + std::to_string(test));
        if (test == 1)
            Show("Loading smart card...", true);
        Wait(1000);
        // The load result is only shown; the connection attempted next decides whether the test
        // goes on.
        Show(LoadContactSmartCard(false) == kAtStation ? "Done" : "Failed");
        Show("Connect to SCM Module...", true);
        if (!Bridge().QVWSCConnect(s_->reader.c_str(), 1, s_->type.nameWord)) {
            Show("Failed");
            Bridge().QVWSCDisconnect();
            JobControl(5);
            passed = false;
            break;
        }
        Show("Passed");
        Show("Verifying PIN number...", true);
        // Without a stored secret or a reused PIN the operator is asked again for each of the five
        // cards.
        if (!VerifySCPIN()) {
            Show("Failed");
            Bridge().QVWSCDisconnect();
            JobControl(5);
            passed = false;
            break;
        }
        Show("Passed");
        Bridge().QVWSCDisconnect();
        JobControl(1);
        Wait(1000);
    }
    Show("Ejecting Card");
    JobControl(5);
    // An abort ends the loop with passed still true, so it has to be tested again before success
    // is reported.
    if (passed && !Aborted()) {
        Show("Smart card x offset calibration completed");
        End(611, MB_ICONINFORMATION);
        return;
    }
    Show("Restoring previous offset");
    Fail(kHigh);
}

}  // namespace

VerifyPIN::VerifyPIN(QWidget* owner) : QDialog(owner) {
    setObjectName("VerifyPIN");
    setWindowTitle("Verify PIN");
    // CustomizeWindowHint without a close button hint leaves the title bar bare, so OK is the
    // visible way out.
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::CustomizeWindowHint);
    resize(330, 160);
    auto* group = new QGroupBox("Smartcard PIN", this);
    group->setGeometry(8, 8, 314, 110);
    (new QLabel("Enter the smart card PIN in hexadecimal format", group))
        ->setGeometry(10, 22, 294, 20);
    txtPIN = new QLineEdit(group);
    txtPIN->setObjectName("txtPIN");
    // Three pairs with single spaces between them, as in "1A 2B 3C", are 8 characters.
    txtPIN->setMaxLength(8);
    txtPIN->setGeometry(10, 48, 150, 22);
    btnSamePIN = new QCheckBox("Use the same PIN for all cards", group);
    btnSamePIN->setObjectName("btnSamePIN");
    btnSamePIN->setGeometry(10, 78, 294, 22);
    auto* ok = Button(this, "btnPINOK", "OK", {246, 126, 76, 26});
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &VerifyPIN::btnPINOK_Click);
}

void VerifyPIN::btnPINOK_Click() {
    const std::u16string text = U(txtPIN->text());
    std::vector<std::uint8_t> bytes;
    // A PIN that is not one to three hexadecimal pairs never reaches a card: each wrong
    // presentation would use up one of its tries.
    if (!sccal::ParsePin(text, &bytes)) {
        // The texts are kept in locals because MessageBoxW gets pointers into them.
        const std::u16string message = LoadText(615), caption = LoadText(133);
        MessageBoxW(nullptr, message.c_str(), caption.c_str(), MB_ICONERROR);
        return;
    }
    // The answer is stored only after the PIN has parsed, so refused input leaves both fields as
    // they were and the dialog open.
    pin_ = text;
    same_ = btnSamePIN->isChecked();
    accept();
}

// Every widget gets a parent here, so Qt deletes them together with the tab. The page starts idle:
// Abort is disabled, and the load prompt and Continue are hidden until a run needs them.
SmartCardTab::SmartCardTab(AdvancedSetting& window, QWidget* page) : QWidget(page), w_(window) {
    setObjectName("SmartCardTab");
    setGeometry(0, 0, 700, 560);
    auto* configure = new QGroupBox("Configure Smart Card", this);
    configure->setObjectName("grpConfigureSmartCard");
    configure->setGeometry(8, 8, 684, 70);
    groupConfigure = configure;
    btnDisableSmartCard = new QRadioButton("Disable Smart Card", configure);
    btnDisableSmartCard->setObjectName("btnDisableSmartCard");
    btnDisableSmartCard->setGeometry(10, 30, 150, 22);
    btnEnableSmartCard = new QRadioButton("Enable Smart Card (SCM)", configure);
    btnEnableSmartCard->setObjectName("btnEnableSmartCard");
    btnEnableSmartCard->setGeometry(166, 30, 180, 22);
    btnEnableSmartCardF = new QRadioButton("Enable Smart Card (Felica)", configure);
    btnEnableSmartCardF->setObjectName("btnEnableSmartCardF");
    btnEnableSmartCardF->setGeometry(352, 30, 190, 22);
    BtnSCSave = Button(configure, "BtnSCSave", "Save", {590, 26, 84, 28});
    connect(BtnSCSave, &QPushButton::clicked, this, &SmartCardTab::BtnSCSave_Click);
    auto* sc = new QGroupBox("Smart Card X Offset Calibration", this);
    sc->setObjectName("groupSC");
    sc->setGeometry(8, 86, 684, 426);
    groupSC = sc;
    (new QLabel("Select card type", sc))->setGeometry(10, 26, 120, 22);
    cmbSCType = new QComboBox(sc);
    cmbSCType->setObjectName("cmbSCType");
    cmbSCType->setGeometry(136, 26, 160, 22);
    txtSCStatus = new QPlainTextEdit(sc);
    txtSCStatus->setObjectName("txtSCStatus");
    txtSCStatus->setReadOnly(true);
    txtSCStatus->setGeometry(10, 58, 664, 290);
    lblLoadCards = new QLabel("Load contact smart cards into hopper and click Continue", sc);
    lblLoadCards->setObjectName("lblLoadCards");
    lblLoadCards->setGeometry(10, 356, 420, 22);
    btnStart = Button(sc, "btnStart", "Start", {10, 388, 90, 28});
    btnSCAbort = Button(sc, "btnSCAbort", "Abort", {106, 388, 90, 28});
    btnSCContinue = Button(sc, "btnSCContinue", "Continue", {202, 388, 90, 28});
    btnSCExit = Button(this, "btnSCExit", "Exit", {582, 520, 110, 28});
    connect(btnStart, &QPushButton::clicked, this, &SmartCardTab::btnStart_Click);
    connect(btnSCAbort, &QPushButton::clicked, this, &SmartCardTab::btnSCAbort_Click);
    connect(btnSCContinue, &QPushButton::clicked, this, &SmartCardTab::btnSCContinue_Click);
    // Exit closes the whole settings window, not just this tab.
    connect(btnSCExit, &QPushButton::clicked, &w_, &QDialog::close);
    btnSCAbort->setEnabled(false);
    lblLoadCards->hide();
    btnSCContinue->hide();
}

SmartCardTab::~SmartCardTab() {
    // Only asks the run to stop and does not wait for it; the worker shares ownership of the run
    // data, so that outlives the tab if needed.
    if (run_)
        run_->abort = true;
}

// Shows what the cached capabilities say. Without them only the calibration group is disabled and
// the radio buttons keep their state. Calibration also needs a contact encoder, whichever
// contactless kind is selected.
void SmartCardTab::SetFromCaps() {
    if (w_.caps == nullptr) {
        groupSC->setEnabled(false);
        return;
    }
    const _InternalEncoderInfo e = w_.caps->internal_encoder;
    const std::int32_t contactless = e.contactless_encoder;
    (contactless == 2   ? btnEnableSmartCardF
     : contactless == 1 ? btnEnableSmartCard
                        : btnDisableSmartCard)
        ->setChecked(true);
    groupSC->setEnabled(e.contact_encoding != 0);
}

void SmartCardTab::Fill_SmartCardCalibration() {
    cmbSCType->clear();
    // Items are added in table order because btnStart_Click uses the selected index to look up the
    // same table.
    for (const sccal::CardType& t : sccal::CardTypes())
        cmbSCType->addItem(Q(t.shown));
    cmbSCType->setCurrentIndex(0);
    txtSCStatus->clear();
    const BridgeApi& api = Bridge();
    // The window holds one capabilities block at a time, so the old one is released before the
    // pointer is replaced.
    if (w_.caps != nullptr && api.QVWFreeCaps)
        api.QVWFreeCaps(w_.caps);
    // A bridge without the entry reads as no capabilities.
    w_.caps = api.QVWGetCap ? api.QVWGetCap(w_.printerName.c_str()) : nullptr;
    SetFromCaps();
    lblLoadCards->hide();
    btnSCContinue->hide();
}

void SmartCardTab::BtnSCSave_Click() {
    const BridgeApi& api = Bridge();
    if (btnEnableSmartCardF->isChecked()) {
        std::int32_t code = 0;
        if (!api.QVWDeviceControlCmdOthers(w_.printerName.c_str(), u"contactless", u"discover", "",
                                           false, &code)) {
            w_.KWXMessageBox(614, MB_ICONERROR);
            return;
        }
        // Polls up to 20 times, a second apart, for the printer to report contactless encoder 2.
        // Each round frees the old capabilities before fetching new ones; a null answer ends the
        // polling, and SetFromCaps then disables calibration.
        for (int i = 0; i < 20; ++i) {
            if (w_.caps != nullptr)
                api.QVWFreeCaps(w_.caps);
            WaitMs(1000);
            w_.caps = api.QVWGetCap(w_.printerName.c_str());
            if (w_.caps == nullptr)
                break;
            const std::int32_t contactless = w_.caps->internal_encoder.contactless_encoder;
            if (contactless == 2)
                break;
        }
        SetFromCaps();
        w_.KWXMessageBox(613, MB_ICONINFORMATION);
        return;
    }
    // Left zeroed, this switches both encoders off; the SCM choice sets both the contact and the
    // contactless one.
    _InternalEncoderInfo encoder{};
    const bool scm = btnEnableSmartCard->isChecked();
    if (scm) {
        encoder.contact_encoding = 1;
        encoder.contactless_encoder = 1;
    }
    if (!api.QVWSetPrinterSCCaps(w_.printerName.c_str(), encoder)) {
        w_.KWXMessageBox(614, MB_ICONERROR);
        return;
    }
    // The cached capabilities are brought in line with what was just written, so a calibration
    // started next copies the new values.
    if (w_.caps != nullptr)
        std::memcpy(&w_.caps->internal_encoder, &encoder, sizeof encoder);
    groupSC->setEnabled(scm);
    w_.KWXMessageBox(613, MB_ICONINFORMATION);
}

// Switches between idle (true) and running (false). Going idle also hides the load prompt and
// clears the window's thread flag, which is why End needs no other clean-up.
void SmartCardTab::EnableSmartcardControls(bool enable) {
    btnStart->setEnabled(enable);
    btnSCExit->setEnabled(enable);
    groupConfigure->setEnabled(enable);
    btnSCAbort->setEnabled(!enable);
    if (enable) {
        lblLoadCards->hide();
        btnSCContinue->hide();
        w_.bSmartCardThreadAlive = false;
    }
}

void SmartCardTab::DisplayData(const QString& text, bool keepOnLine) {
    // textCursor() returns a copy, so appending through it leaves the operator's own cursor
    // position and selection alone.
    QTextCursor cursor = txtSCStatus->textCursor();
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(keepOnLine ? text : text + "\n");
    txtSCStatus->verticalScrollBar()->setValue(txtSCStatus->verticalScrollBar()->maximum());
}

// Copies what the calibration needs into a new SmartCardRun before starting the worker, so the run
// does not depend on later edits in the window.
void SmartCardTab::btnStart_Click() {
    auto s = std::make_shared<SmartCardRun>();
    s->printer = w_.printerName;
    s->config = w_.config;
    // An empty selection has index -1, which is clamped to the first card type.
    const int index = std::clamp(cmbSCType->currentIndex(), 0, sccal::kCardTypeCount - 1);
    s->type = sccal::CardTypes()[static_cast<std::size_t>(index)];
    s->printerLock = w_.bPrinterLock;
    if (w_.caps != nullptr) {
        s->haveCaps = true;
        std::memcpy(&s->encoder, &w_.caps->internal_encoder, sizeof s->encoder);
    }
    // The tab keeps a share so that the Abort and Continue buttons reach the latest run.
    run_ = s;
    w_.bAbort = false;
    txtSCStatus->clear();
    btnStart->setEnabled(false);
    btnSCExit->setEnabled(false);
    groupConfigure->setEnabled(false);
    btnSCAbort->setEnabled(true);
    // Set before the worker starts, so the posts that clear it can only come afterwards.
    w_.bSmartCardThreadAlive = true;
    SmartCardTab* tab = this;
    AdvancedSetting* window = &w_;
    // The callback holds s by shared_ptr, which keeps the run data alive until Body has finished.
    w_.SmartCardWorker().Start([s, tab, window](const FormWorker::Run& run) {
        Calibration(s, run, tab, window).Body();
        run.Post([window] { window->bSmartCardThreadAlive = false; });
    });
}

// Only raises flags. The worker notices at its next check, restores the old offset itself and
// re-enables the controls through End.
void SmartCardTab::btnSCAbort_Click() {
    if (run_)
        run_->abort = true;
    w_.bAbort = true;
    // The empty text ends a line that a step in progress may have left open, so the notice starts
    // on its own line.
    DisplayData("", false);
    DisplayData("Test aborted by user", false);
}

void SmartCardTab::btnSCContinue_Click() {
    std::uint32_t state = 0;
    QVGeneralStatus general{};
    bool parsed = false;
    // Asks the printer before passing the click on. If the query fails or there is still no card,
    // the click is ignored and the prompt stays up for another try.
    if (!Bridge().QVWGetPrinterStatus(w_.printerName.c_str(), &state, &general, &parsed) ||
        state == kNoCard)
        return;
    if (run_)
        run_->continueRequest = true;
    lblLoadCards->hide();
    btnSCContinue->hide();
}

void MountSmartCardTab(AdvancedSetting& window) {
    // The tab is a child of its page and is deleted with it; the fill callback keeps a plain
    // pointer to it.
    auto* tab = new SmartCardTab(window, window.Page(EngTab::SmartCard));
    window.SetFill(EngTab::SmartCard, [tab] { tab->Fill_SmartCardCalibration(); });
}

}  // namespace toolbox
