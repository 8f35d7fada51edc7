/*
 * Runs the modal dialog that sets or clears a printer's host authentication, data encryption and
 * lock keys, and that locks or unlocks the printer. Printer access goes through the function table
 * from Bridge(); the pass phrase given to the constructor goes with each key read and with the
 * first of the two calls that write a key. Results are reported back through three bool pointers
 * owned by the caller. Whether a lock key is present, refreshed by a timer after a lock or unlock
 * attempt, decides which lock controls are enabled.
 */
#include <QButtonGroup>
#include <QCloseEvent>
#include <QGroupBox>
#include <QMenu>
#include <cstring>

#include "base/codepage.h"
#include "toolbox/bridgeapi.h"
#include "toolbox/form1.h"
#include "toolbox/infotexts.h"
#include "toolbox/panel_security_rules.h"
#include "toolbox/security_dialogs.h"
#include "toolbox/widgets.h"
#include "ui/winuser.h"

namespace toolbox {

namespace {

// Failed timer reads in a row. The count belongs to the file, not to a dialog, so a newly opened
// dialog carries on from what the last one left until a tick succeeds.
int g_statusFailures = 0;

// The bridge is passed no length for these buffers, so the size must not drop below what it
// writes.
constexpr std::size_t kKeyBuffer = 128;

// Key buffers of the bridge's key read, wiped when they go.
struct KeyBuffers {
    char host[kKeyBuffer] = {}, data[kKeyBuffer] = {}, lock[kKeyBuffer] = {};
    // Writing through a volatile pointer keeps the compiler from dropping the loop as stores to
    // memory that is about to go away. Being a destructor, it covers a failed read as well as a
    // good one.
    ~KeyBuffers() {
        for (char* b : {host, data, lock}) {
            volatile char* p = b;
            for (std::size_t i = 0; i < kKeyBuffer; ++i)
                p[i] = 0;
        }
    }
};

// The bridge takes keys as 8-bit text. The returned copy is the caller's to wipe.
std::string Text8(const QLineEdit* box) {
    return corvix::Utf16ToAnsi(U(box->text()));
}

}  // namespace

// What differs between the host authentication and the data encryption Apply.
struct PrinterKeys::KeyKind {
    // True puts the key in the host slot of both bridge write calls, false in the data slot.
    bool host;
    QRadioButton* enable;
    QLineEdit* key;
    // ApplyKey's callers fill these by position, so a new member or a changed order means changing
    // both brace lists too.
    UINT keyMessage, question, saved, deactivated, saveFailed, deactivateFailed;
};

int PrinterKeys::FailureCount() {
    return g_statusFailures;
}

// The three flags stay owned by the caller and must outlive the dialog. A pass phrase longer than
// 127 characters is cut to its first 127.
PrinterKeys::PrinterKeys(const std::u16string& printer, const std::string& passPhrase,
                         bool* encryption, bool* host, bool* lock, QWidget* parent)
    : QDialog(parent),
      printer_(printer),
      passPhrase_(passPhrase.substr(0, 127)),
      encryption_(encryption),
      host_(host),
      lock_(lock) {
    setObjectName("PrinterKeys");
    setWindowTitle("Printer Keys");
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);

    // Builds one key group. Both groups share a layout, so only the position, texts and object
    // names are passed in, and the widgets go back through pointers to the members.
    auto keyGroup = [&](const char* name, const char* title, const char* text, int y,
                        QRadioButton** enable, QRadioButton** disable, QLineEdit** key,
                        QToolButton** source, const char* generate, QLabel** bar, QLabel** word,
                        QPushButton** apply, const char* prefix) {
        auto* g = new QGroupBox(title, this);
        g->setObjectName(name);
        g->setGeometry(12, y, 456, 118);
        auto* buttons = new QButtonGroup(g);
        *enable = new QRadioButton("Enable", g);
        (*enable)->setObjectName((std::string("rb") + prefix + "Enable").c_str());
        (*enable)->setGeometry(10, 20, 80, 20);
        *disable = new QRadioButton("Disable", g);
        (*disable)->setObjectName((std::string("rb") + prefix + "Disable").c_str());
        (*disable)->setGeometry(96, 20, 80, 20);
        buttons->addButton(*enable);
        buttons->addButton(*disable);
        (*disable)->setChecked(true);
        auto* caption = new QLabel(text, g);
        caption->setObjectName((std::string("lbl") + prefix + "Key").c_str());
        caption->setGeometry(10, 46, 130, 20);
        *key = new QLineEdit(g);
        (*key)->setObjectName((std::string("txt") + prefix + "Key").c_str());
        (*key)->setGeometry(140, 46, 230, 22);
        (*key)->setMaxLength(32);
        *source = KeySource(g, (std::string("btn") + prefix + "KeySource").c_str(), *key, generate);
        (*source)->setGeometry(374, 46, 72, 22);
        auto* strength = new QLabel("Key strength", g);
        strength->setObjectName((std::string("cap") + prefix + "Strength").c_str());
        strength->setGeometry(10, 76, 100, 20);
        *bar = new QLabel(g);
        (*bar)->setObjectName((std::string("bar") + prefix + "Strength").c_str());
        (*bar)->setGeometry(140, 80, 120, 12);
        (*bar)->setAutoFillBackground(true);
        *word = new QLabel(g);
        (*word)->setObjectName((std::string("lbl") + prefix + "Strength").c_str());
        (*word)->setGeometry(268, 76, 100, 20);
        *apply = new QPushButton("Apply", g);
        (*apply)->setGeometry(374, 84, 72, 26);
        // The connected lambdas outlive this call, so they capture copies of the widget pointers
        // instead of the parameters.
        QLineEdit* k = *key;
        QRadioButton* e = *enable;
        QToolButton* s = *source;
        QLabel *b = *bar, *w = *word;
        // Enable and Disable exclude each other, so listening to Enable alone catches both
        // directions.
        connect(e, &QRadioButton::toggled, this, [this, e, k, s] { EnableChanged(e, k, s); });
        connect(k, &QLineEdit::textChanged, this, [this, k, b, w] { ShowStrength(k, b, w); });
        // No signal has fired since the connects, so both handlers run once by hand to set the
        // starting state.
        EnableChanged(e, k, s);
        ShowStrength(k, b, w);
    };
    keyGroup("grpHostAuthentication", "Host Authentication", "Host authentication", 8,
             &rbHostEnable, &rbHostDisable, &txtHostKey, &btnHostKeySource, "Auto Generate Key",
             &barHostStrength, &lblHostStrength, &btnHostSend, "Host");
    btnHostSend->setObjectName("btnHostSend");
    keyGroup("grpDataEncryption", "Data Encryption", "Data encryption", 132, &rbDataEnable,
             &rbDataDisable, &txtDataKey, &btnDataKeySource, "Auto Generate key", &barDataStrength,
             &lblDataStrength, &btnEncryption, "Data");
    btnEncryption->setObjectName("btnEncryption");

    auto* lockGroup = new QGroupBox("Printer Lock Key", this);
    lockGroup->setObjectName("grpPrinterLockKey");
    lockGroup->setGeometry(12, 256, 456, 96);
    grpPrinterLockKey = lockGroup;
    txtLockKey = new QLineEdit(lockGroup);
    txtLockKey->setObjectName("txtLockKey");
    txtLockKey->setGeometry(10, 22, 360, 22);
    txtLockKey->setMaxLength(32);
    btnLockKeySource = KeySource(lockGroup, "btnLockKeySource", txtLockKey, "Auto Generate Key");
    btnLockKeySource->setGeometry(374, 22, 72, 22);
    btnLock = new QPushButton("Lock", lockGroup);
    btnLock->setObjectName("btnLock");
    btnLock->setGeometry(10, 58, 64, 26);
    btnUnlock = new QPushButton("Unlock", lockGroup);
    btnUnlock->setObjectName("btnUnlock");
    btnUnlock->setGeometry(80, 58, 64, 26);
    nmUnlockTimeout = new QSpinBox(lockGroup);
    nmUnlockTimeout->setObjectName("nmUnlockTimeout");
    nmUnlockTimeout->setRange(15, 600);
    nmUnlockTimeout->setValue(15);
    nmUnlockTimeout->setGeometry(152, 60, 64, 22);
    auto* secs = new QLabel("secs", lockGroup);
    secs->setObjectName("lblSecs");
    secs->setGeometry(220, 60, 40, 20);
    btnSetLockKey = new QPushButton("Set Lock Key", lockGroup);
    btnSetLockKey->setObjectName("btnSetLockKey");
    btnSetLockKey->setGeometry(346, 58, 100, 26);

    btnClose = new QPushButton("Close", this);
    btnClose->setObjectName("btnClose");
    btnClose->setGeometry(388, 362, 80, 26);
    btnClose->setAutoDefault(false);

    // Connected but not started here; LockOrUnlock starts it after an attempt, so a freshly opened
    // dialog does not poll.
    tmrStatus = new QTimer(this);
    tmrStatus->setObjectName("tmrStatus");
    connect(tmrStatus, &QTimer::timeout, this, &PrinterKeys::tmrStatus_Tick);
    connect(btnHostSend, &QPushButton::clicked, this, &PrinterKeys::btnHostSend_Click);
    connect(btnEncryption, &QPushButton::clicked, this, &PrinterKeys::btnEncryption_Click);
    connect(btnLock, &QPushButton::clicked, this, &PrinterKeys::btnLock_Click);
    connect(btnUnlock, &QPushButton::clicked, this, &PrinterKeys::btnUnlock_Click);
    connect(btnSetLockKey, &QPushButton::clicked, this, &PrinterKeys::btnSetLockKey_Click);
    connect(btnClose, &QPushButton::clicked, this, &PrinterKeys::btnClose_Click);
    resize(480, 400);
    // Runs last because it needs all the widgets, and its setChecked calls rely on the connected
    // signals to enable the key fields.
    Load();
}

// Repeats the clean-up of done() for a dialog that is destroyed without having been closed through
// it.
PrinterKeys::~PrinterKeys() {
    tmrStatus->stop();
    WipeString(&passPhrase_);
}

QToolButton* PrinterKeys::KeySource(QWidget* parent, const char* name, QLineEdit* key,
                                    const char* generateText) {
    auto* menu = new QMenu(parent);
    auto* button = MakeDropDownButton(parent, name, menu);
    QAction* enter = menu->addAction("Enter Key");
    enter->setObjectName(QString(name) + "_Enter");
    QAction* generate = menu->addAction(generateText);
    generate->setObjectName(QString(name) + "_Generate");
    QAction* retrieve = menu->addAction("Retrieve key from Printer");
    retrieve->setObjectName(QString(name) + "_Retrieve");
    retrieve->setVisible(false);
    button->setText("Enter Key");
    connect(enter, &QAction::triggered, this, [key, button, enter] {
        key->clear();
        button->setText(enter->text());
    });
    // setText fires textChanged, so the strength display follows a generated key just as it does a
    // typed one.
    connect(generate, &QAction::triggered, this, [key, button, generate] {
        std::string text = NewKeyText();
        key->setText(QString::fromLatin1(text.data(), static_cast<int>(text.size())));
        WipeString(&text);
        button->setText(generate->text());
    });
    return button;
}

int PrinterKeys::Box(UINT id, UINT style) {
    return SecurityMessageBox(this, id, style, u"Printer Keys");
}

// On failure no output is touched, so callers start their flags at false. The host and data key
// texts never leave this function; the lock key is copied out just for a caller that passes
// lockKey, who must then wipe it.
bool PrinterKeys::ReadKeys(bool* host, bool* data, bool* lock, std::string* lockKey) {
    KeyBuffers keys;
    bool h = false, d = false, l = false;
    if (!Bridge().QVWGetHostAndEncryptionKey(printer_.c_str(), passPhrase_.c_str(), keys.host,
                                             keys.data, keys.lock, &h, &d, &l))
        return false;
    *host = h;
    *data = d;
    *lock = l;
    // strnlen stops at the end of the buffer should the text fill it without a terminating zero.
    if (lockKey)
        lockKey->assign(keys.lock, strnlen(keys.lock, kKeyBuffer));
    return true;
}

// If the read fails, both groups stay on Disable, the caller's flags keep their values and the
// lock key counts as absent.
void PrinterKeys::Load() {
    bool host = false, data = false, lock = false;
    if (ReadKeys(&host, &data, &lock)) {
        rbHostEnable->setChecked(host);
        rbHostDisable->setChecked(!host);
        rbDataEnable->setChecked(data);
        rbDataDisable->setChecked(!data);
        *host_ = host;
        *encryption_ = data;
        *lock_ = lock;
    }
    // Stored keys are not shown. Even with Enable checked the field starts empty, so applying
    // again takes a complete key.
    txtHostKey->clear();
    txtDataKey->clear();
    lockPresent_ = lock;
    QVPrinterInfo info{};
    std::uint32_t serial = 0;
    // The country field is looked at only after the ID call has succeeded; a failed call disables
    // the lock group.
    const bool oem = Bridge().QVWGetPrinterID(printer_.c_str(), &info, &serial) &&
                     IsOemLockVariant(info.oem_country);
    // A disabled group box keeps its children disabled whatever ShowLockState sets on them
    // afterwards.
    grpPrinterLockKey->setEnabled(oem);
    ShowLockState();
}

// The timeout follows Unlock because a lock passes 0 instead of its value.
void PrinterKeys::LockControls(bool lock, bool unlock) {
    btnLock->setEnabled(lock);
    btnUnlock->setEnabled(unlock);
    nmUnlockTimeout->setEnabled(unlock);
}

// Without a lock key there is nothing to lock with, so both buttons go off and the printer is not
// asked. Otherwise one button is enabled: printer_lock == 1 gives Unlock, while another value or a
// failed status call gives Lock.
void PrinterKeys::ShowLockState() {
    if (!lockPresent_) {
        LockControls(false, false);
        return;
    }
    QVGeneralStatus status{};
    const bool locked =
        Bridge().QVWGetPrinterStatusG(printer_.c_str(), &status) && status.printer_lock == 1;
    LockControls(!locked, locked);
}

// Switching off also empties the field, so ApplyKey sees an empty key when it is asked to disable.
void PrinterKeys::EnableChanged(QRadioButton* enable, QLineEdit* key, QToolButton* source) {
    const bool on = enable->isChecked();
    if (!on)
        key->clear();
    key->setEnabled(on);
    source->setEnabled(on);
}

// The colour shows because the bar was set to fill its background from the palette's Window role.
void PrinterKeys::ShowStrength(QLineEdit* key, QLabel* bar, QLabel* word) {
    const KeyStrength s = RateKey(U(key->text()));
    word->setText(Q(s.word));
    QPalette p = bar->palette();
    p.setColor(QPalette::Window, QColor::fromRgb(s.rgb));
    bar->setPalette(p);
}

// Shows the message itself, so callers simply return on false. State 6 is treated like a failed
// status call.
bool PrinterKeys::PrinterReady() {
    std::uint32_t state = 0;
    QVGeneralStatus status{};
    bool parsed = false;
    if (!Bridge().QVWGetPrinterStatus(printer_.c_str(), &state, &status, &parsed) || state == 6) {
        Box(207, MB_ICONINFORMATION);
        return false;
    }
    return true;
}

void PrinterKeys::btnHostSend_Click() {
    ApplyKey({true, rbHostEnable, txtHostKey, 61, 111, 128, 244, 132, 249});
}

void PrinterKeys::btnEncryption_Click() {
    ApplyKey({false, rbDataEnable, txtDataKey, 59, 199, 117, 252, 125, 255});
}

// Shared by both Apply buttons. Input checks and the confirmation come before the first write, so
// returning early changes nothing on the printer or in the caller's flags.
void PrinterKeys::ApplyKey(const KeyKind& kind) {
    std::string key = Text8(kind.key);
    // Wipes the 8-bit key on each of the returns below.
    struct Wipe {
        std::string* s;
        ~Wipe() { WipeString(s); }
    } wipe{&key};
    // An empty key passes here because disabling needs none; when enabling, the length check below
    // rejects it.
    if (!key.empty() && !IsKeyText(key)) {
        Box(kind.keyMessage, MB_ICONINFORMATION);
        return;
    }
    if (!PrinterReady())
        return;
    const bool enable = kind.enable->isChecked();
    if (!enable) {
        if (Box(kind.question, MB_YESNO | MB_ICONQUESTION) != IDYES)
            return;
        key.clear();
    } else if (key.size() < 32) {
        // The field holds at most 32 characters and fewer than 32 bytes are refused: a
        // 20-character key ends here, a full 32-character one goes on.
        Box(kind.keyMessage, MB_ICONERROR);
        return;
    }
    // Read before the write to learn the state of the two keys this Apply leaves alone. A failed
    // read does not stop the write; it only means those two flags are not refreshed.
    bool host = false, data = false, lock = false;
    const bool read = ReadKeys(&host, &data, &lock);
    const BridgeApi& api = Bridge();
    std::u16string wide = corvix::AnsiToUtf16(key);
    bool ok = api.QVWSetHostAndEncryptKey(
        printer_.c_str(), passPhrase_.c_str(), kind.host ? key.c_str() : "",
        kind.host ? "" : key.c_str(), "", kind.host, !kind.host, false);
    // The second call runs only if the first succeeded, and takes the same key as wide text with a
    // 1 beside the slot in use.
    if (ok)
        ok = kind.host ? api.QVWSetPrinterKeys(printer_.c_str(), wide.c_str(), 1, u"", 0, u"", 0)
                       : api.QVWSetPrinterKeys(printer_.c_str(), u"", 0, wide.c_str(), 1, u"", 0);
    // The guard above covers only the 8-bit copy. Wiping here, before the result is tested, serves
    // success and failure alike.
    WipeString(&wide);
    if (!ok) {
        Box(enable ? kind.saveFailed : kind.deactivateFailed, MB_ICONERROR);
        return;
    }
    // The flag of the applied key follows the user's choice; the others come from the read, which
    // predates the write.
    if (kind.host) {
        *host_ = enable;
        if (read)
            *encryption_ = data;
    } else {
        *encryption_ = enable;
        if (read)
            *host_ = host;
    }
    if (read)
        *lock_ = lock;
    Box(enable ? kind.saved : kind.deactivated, MB_ICONINFORMATION);
}

void PrinterKeys::btnLock_Click() {
    LockOrUnlock(true);
}

void PrinterKeys::btnUnlock_Click() {
    LockOrUnlock(false);
}

// Both directions need the key in the field and a Yes.
void PrinterKeys::LockOrUnlock(bool lock) {
    std::string key = Text8(txtLockKey);
    struct Wipe {
        std::string* s;
        ~Wipe() { WipeString(s); }
    } wipe{&key};
    if (!IsKeyText(key)) {
        Box(63, MB_ICONINFORMATION);
        return;
    }
    if (Box(lock ? 608 : 609, MB_YESNO | MB_ICONQUESTION) != IDYES)
        return;
    // Stopped so that a tick left from an earlier attempt cannot change the buttons during this
    // one.
    tmrStatus->stop();
    const std::int32_t done = Bridge().QVWLockPrinter(printer_.c_str(), key.c_str(),
                                                      lock ? 0 : nmUnlockTimeout->value(), lock);
    // On success the buttons are switched directly, without asking for the status; on failure they
    // stay as they were. Later ticks bring them in line with the printer.
    if (lock) {
        if (done == 1) {
            Box(318, MB_OK);
            LockControls(false, true);
        } else {
            Box(321, MB_ICONERROR);
        }
    } else {
        if (done == 1) {
            Box(324, MB_ICONINFORMATION);
            LockControls(true, false);
        } else {
            Box(602, MB_ICONERROR);
        }
    }
    // Polling starts after a failed attempt too.
    StartScaled(tmrStatus, 5000);
}

// An empty field means removing the lock key. If one is already set, the user must first type it
// correctly, whether it is to be changed or removed.
void PrinterKeys::btnSetLockKey_Click() {
    std::string key = Text8(txtLockKey);
    std::string current;
    struct Wipe {
        std::string *a, *b;
        ~Wipe() {
            WipeString(a);
            WipeString(b);
        }
    } wipe{&key, &current};
    if (!key.empty() && !IsKeyText(key)) {
        Box(63, MB_ICONINFORMATION);
        return;
    }
    if (!PrinterReady())
        return;
    bool host = false, data = false, lock = false;
    if (!ReadKeys(&host, &data, &lock, &current)) {
        // Without the current keys the lock key cannot be proven.
        Box(key.empty() ? 607 : 606, MB_ICONERROR);
        return;
    }
    // Asks only when an existing key would be removed; empty with no key set goes straight on.
    if (key.empty() && lock && Box(315, MB_YESNO | MB_ICONQUESTION) != IDYES)
        return;
    if (lock) {
        PrinterLockKey ask(this);
        RunModal(&ask);
        if (!ask.WasOKClicked())
            return;
        std::string typed = corvix::Utf16ToAnsi(ask.strPassword);
        // The outcome is kept in a flag so the typed text is wiped before either branch is taken.
        const bool same = typed == current;
        WipeString(&typed);
        if (!same) {
            Box(616, MB_ICONERROR);
            return;
        }
    }
    const BridgeApi& api = Bridge();
    std::u16string wide = corvix::AnsiToUtf16(key);
    // Only the last flag is true, so the empty host and data strings are not meant as changes to
    // those keys.
    bool ok = api.QVWSetHostAndEncryptKey(printer_.c_str(), passPhrase_.c_str(), "", "",
                                          key.c_str(), false, false, true);
    if (ok)
        ok = api.QVWSetPrinterKeys(printer_.c_str(), u"", 0, u"", 0, wide.c_str(), 1);
    WipeString(&wide);
    if (!ok) {
        Box(key.empty() ? 607 : 606, MB_ICONERROR);
        return;
    }
    *host_ = host;
    *encryption_ = data;
    *lock_ = !key.empty();
    Box(key.empty() ? 605 : 604, MB_ICONINFORMATION);
    // Must be set before ShowLockState, which reads it to decide whether the lock buttons apply at
    // all.
    lockPresent_ = !key.empty();
    ShowLockState();
}

// A failed read keeps the last known lockPresent_. While that is true, the lock state is still
// queried on each tick. While it is false, the controls are switched off once the count passes 2:
// starting from 0, failures one and two do nothing and the third disables them.
void PrinterKeys::tmrStatus_Tick() {
    bool host = false, data = false, lock = false;
    if (ReadKeys(&host, &data, &lock)) {
        g_statusFailures = 0;
        lockPresent_ = lock;
    } else {
        ++g_statusFailures;
    }
    if (lockPresent_)
        ShowLockState();
    else if (g_statusFailures > 2)
        LockControls(false, false);
}

void PrinterKeys::btnClose_Click() {
    reject();
}

// accept() and reject() both end here. The timer stops before the pass phrase is wiped, so no
// later tick can read the keys with an empty one.
void PrinterKeys::done(int result) {
    tmrStatus->stop();
    WipeString(&passPhrase_);
    QDialog::done(result);
}

void PrinterKeys::closeEvent(QCloseEvent* event) {
    tmrStatus->stop();
    QDialog::closeEvent(event);
}

}  // namespace toolbox
