/*
 * Lets the user set, change or remove the pass phrase behind the printer passkey, and opens the
 * keys dialog once the pass phrase has been entered again. The active_ member records whether a
 * pass phrase is set; it is loaded from the printer in the constructor, updated by a successful
 * Apply, and decides which fields can be used. Apply either stores a new pass phrase or, with the
 * box unticked, removes the three keys and then the pass phrase. The caller's three flags are
 * cleared on removal and otherwise passed on to the keys dialog.
 */
#include <QGroupBox>

#include "base/codepage.h"
#include "toolbox/bridgeapi.h"
#include "toolbox/form1.h"
#include "toolbox/messages.h"
#include "toolbox/panel_security_rules.h"
#include "toolbox/security_dialogs.h"
#include "toolbox/trace.h"
#include "toolbox/widgets.h"
#include "ui/winuser.h"

namespace toolbox {

namespace {

// Word wrap is needed for the longer texts, which would otherwise be cut off at the fixed width.
QLabel* Text(QWidget* parent, const char* name, const char* text, const QRect& r) {
    auto* l = new QLabel(text, parent);
    l->setObjectName(name);
    l->setWordWrap(true);
    l->setGeometry(r);
    return l;
}

}  // namespace

// The flag pointers are only stored here, so what they point to must outlive the dialog.
PrinterPassKey::PrinterPassKey(const std::u16string& printer, bool* encryption, bool* host,
                               bool* lock, QWidget* parent)
    : QDialog(parent), printer_(printer), encryption_(encryption), host_(host), lock_(lock) {
    setObjectName("PrinterPassKey");
    setWindowTitle("Printer Passkey");
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    Text(this, "lblAbout",
         "The printer passkey is generated from a security pass-phrase. It is saved in the "
         "printer, and is used to enable host authentication and data encryption.",
         QRect(12, 8, 456, 34));
    Text(this, "lblUnlock",
         "A printer locked  by a passkey can be unlocked only by re-entry of the security "
         "pass-phrase. Unlocking without the pass-phrase requires assistance from Tarsen.",
         QRect(12, 44, 456, 34));
    Text(this, "lblEnter",
         "Enter your security pass-phrase (Plain case-sensitive text of minimum 20 characters. "
         "Spaces permitted). If this is first-time setup, use New pass-phrase.",
         QRect(12, 80, 456, 34));
    chkActivate = new QCheckBox("Activate printer passkey", this);
    chkActivate->setObjectName("chkActivate");
    chkActivate->setGeometry(12, 118, 240, 20);

    auto* change = new QGroupBox("New / Change Pass-phrase", this);
    change->setObjectName("grpNewChange");
    change->setGeometry(12, 142, 456, 150);
    // Builds a caption and a password field whose object names share a stem: "New" gives lblNew
    // and txtNew.
    auto box = [&](const char* name, const char* caption, int y) {
        auto* l = new QLabel(caption, change);
        l->setObjectName((std::string("lbl") + name).c_str());
        l->setGeometry(10, y, 140, 20);
        QLineEdit* e = MakePasswordEdit(change, (std::string("txt") + name).c_str());
        e->setGeometry(150, y, 296, 22);
        e->setMaxLength(32);
        return e;
    };
    txtCurrent = box("Current", "Current pass-phrase", 22);
    txtNew = box("New", "New pass-phrase", 50);
    txtConfirm = box("Confirm", "Confirm pass-phrase", 78);
    chkDisplay = new QCheckBox("Display characters", change);
    chkDisplay->setObjectName("chkDisplay");
    chkDisplay->setGeometry(150, 104, 160, 20);
    btnApply = new QPushButton("Apply", change);
    btnApply->setObjectName("btnApply");
    btnApply->setGeometry(10, 118, 72, 26);
    Text(change, "lblApply", "Click Apply to save the passkey in the printer.",
         QRect(90, 124, 356, 20));

    auto* keys = new QGroupBox("Host Authentication, Data Encryption and Printer Lock Key", this);
    keys->setObjectName("grpKeys");
    keys->setGeometry(12, 298, 456, 58);
    btnKeys = new QPushButton("Keys", keys);
    btnKeys->setObjectName("btnKeys");
    btnKeys->setGeometry(10, 22, 72, 26);
    Text(keys, "lblKeys", "Click Keys to enable host authentication, data encryption and lock key.",
         QRect(90, 20, 356, 30));
    btnClose = new QPushButton("Close", this);
    btnClose->setObjectName("btnClose");
    btnClose->setGeometry(388, 366, 80, 26);
    btnClose->setAutoDefault(false);
    resize(480, 404);

    // Load: whether a pass phrase is active.
    std::int32_t active = 0;
    // A failed call counts as no active pass phrase, because active is looked at only after
    // success.
    active_ = Bridge().QVWGetPrinterPassPhrase(printer_.c_str(), &active) && active != 0;
    // Set before the signals are connected further down, so loading does not run the handler; the
    // enabled states are set directly instead.
    chkActivate->setChecked(active_);
    for (QLineEdit* e : {txtCurrent, txtNew, txtConfirm})
        e->clear();
    // With no pass phrase set, everything starts disabled until Activate is ticked, and Keys until
    // a pass phrase has been stored.
    for (QWidget* w :
         std::initializer_list<QWidget*>{txtCurrent, txtNew, txtConfirm, chkDisplay, btnKeys})
        w->setEnabled(active_);
    btnApply->setEnabled(active_);

    connect(chkActivate, &QCheckBox::toggled, this, &PrinterPassKey::chkActivate_CheckedChanged);
    connect(chkDisplay, &QCheckBox::toggled, this, &PrinterPassKey::chkDisplay_CheckedChanged);
    connect(btnApply, &QPushButton::clicked, this, &PrinterPassKey::btnApply_Click);
    connect(btnKeys, &QPushButton::clicked, this, &PrinterPassKey::btnKeys_Click);
    connect(btnClose, &QPushButton::clicked, this, &QDialog::close);
}

// Empties the entry fields however the dialog was closed.
PrinterPassKey::~PrinterPassKey() {
    for (QLineEdit* e : {txtCurrent, txtNew, txtConfirm})
        e->clear();
}

int PrinterPassKey::Box(UINT id, UINT style) {
    return SecurityMessageBox(this, id, style, LoadText(279));
}

// The current pass phrase can be typed only if one exists. For first-time set-up, ticking the box
// enables New, Confirm, Display and Apply and leaves Current disabled. Unticking leaves Apply
// alone, because applying the unticked box is how an active pass phrase is removed.
void PrinterPassKey::chkActivate_CheckedChanged() {
    txtCurrent->setEnabled(active_);
    if (chkActivate->isChecked()) {
        for (QWidget* w : std::initializer_list<QWidget*>{txtNew, txtConfirm, chkDisplay, btnApply})
            w->setEnabled(true);
    } else {
        txtNew->setEnabled(false);
        txtConfirm->setEnabled(false);
        chkDisplay->setEnabled(active_);
    }
}

// One box governs all three fields, so they are always shown or masked together.
void PrinterPassKey::chkDisplay_CheckedChanged() {
    const auto mode = chkDisplay->isChecked() ? QLineEdit::Normal : QLineEdit::Password;
    for (QLineEdit* e : {txtCurrent, txtNew, txtConfirm})
        e->setEchoMode(mode);
}

// The check box picks the path: ticked stores a new pass phrase, unticked removes the current one.
// Nothing is sent before the status check, and a failure leaves active_ and the caller's flags
// unchanged.
void PrinterPassKey::btnApply_Click() {
    TraceEvent("PrinterPassKey::btnApply_Click");
    const BridgeApi& api = Bridge();
    std::uint32_t state = 0;
    QVGeneralStatus status{};
    bool parsed = false;
    if (!api.QVWGetPrinterStatus(printer_.c_str(), &state, &status, &parsed) || state == 6) {
        Box(207, MB_ICONINFORMATION);
        return;
    }
    std::string current = PassPhraseAnsi(U(txtCurrent->text()));
    std::u16string fresh = U(txtNew->text()), confirm = U(txtConfirm->text());
    // Wipes the three copies on each return, whichever path is taken.
    struct Wipe {
        std::string* a;
        std::u16string *b, *c;
        ~Wipe() {
            WipeString(a);
            WipeString(b);
            WipeString(c);
        }
    } wipe{&current, &fresh, &confirm};
    if (chkActivate->isChecked()) {
        // The length is checked first, so two short but equal entries get the length message and
        // not the mismatch one.
        if (fresh.size() < kMinPassPhrase) {
            Box(282, MB_ICONERROR);
            return;
        }
        if (fresh != confirm) {
            Box(285, MB_ICONERROR);
            return;
        }
        // This 8-bit copy is outside the guard, so it is wiped by hand right after the call and
        // before the result is tested.
        std::string fresh8 = PassPhraseAnsi(fresh);
        const bool ok = api.QVWSetPrinterPasskey(printer_.c_str(), current.c_str(), fresh8.c_str());
        WipeString(&fresh8);
        if (!ok) {
            Box(288, MB_ICONERROR);
            return;
        }
        Box(291, MB_ICONINFORMATION);
        // Keys becomes available only now because btnKeys_Click needs a pass phrase the printer
        // accepts.
        btnKeys->setEnabled(true);
        active_ = true;
        txtCurrent->setEnabled(true);
        txtNew->clear();
        txtConfirm->clear();
        return;
    }
    // Any answer but Yes leaves the printer and the dialog untouched.
    if (Box(294, MB_YESNO | MB_ICONQUESTION) != IDYES)
        return;
    // The keys go first; without them the pass phrase stays.
    const bool ok = api.QVWSetHostAndEncryptKey(printer_.c_str(), current.c_str(), "", "", "", true,
                                                true, true) &&
                    api.QVWSetPrinterPasskey(printer_.c_str(), current.c_str(), "");
    // Reached when either call failed; the second is not tried if the first one fails.
    if (!ok) {
        Box(300, MB_ICONERROR);
        return;
    }
    Box(297, MB_ICONINFORMATION);
    // From here on the state matches a first-time set-up. The caller's flags are cleared because
    // the first call cleared all three keys.
    active_ = false;
    *host_ = false;
    *encryption_ = false;
    *lock_ = false;
    btnKeys->setEnabled(false);
    txtCurrent->clear();
    txtCurrent->setEnabled(false);
    btnApply->setEnabled(false);
    chkDisplay->setEnabled(false);
}

// The pass phrase is asked for each time, not taken from the fields above, so the keys dialog gets
// one that was just checked.
void PrinterPassKey::btnKeys_Click() {
    TraceEvent("PrinterPassKey::btnKeys_Click");
    std::string phrase;
    {
        // The inner block destroys the entry dialog before the keys dialog opens; the converted
        // pass phrase is taken out first.
        ConfirmPassPhrase ask(this);
        RunModal(&ask);
        if (!ask.WasOKClicked())
            return;
        phrase = PassPhraseAnsi(ask.strPassphrase);
    }
    struct Wipe {
        std::string* s;
        ~Wipe() { WipeString(s); }
    } wipe{&phrase};
    // Storing the pass phrase over itself serves as the check: a wrong entry is refused, a right
    // one leaves it as it was.
    if (!Bridge().QVWSetPrinterPasskey(printer_.c_str(), phrase.c_str(), phrase.c_str())) {
        Box(276, MB_ICONERROR);
        return;
    }
    // The keys dialog takes its own copy of the phrase and writes through the same caller flags.
    PrinterKeys keys(printer_, phrase, encryption_, host_, lock_, this);
    RunModal(&keys);
}

}  // namespace toolbox
