/*
 * Builds the security page of the form and carries its settings between the widgets, the driver
 * bridge and the form's DEVMODE copy. Filling the page reads the state of the current printer
 * queue, and the OEM country decides which groups can be edited. Each Save or Apply button sends
 * its own setting through the bridge and reports the outcome by message number. The erase option
 * and the passkey dialog also update feature bits in the DEVMODE copy, so that it stays in step
 * with what was chosen here.
 */
#include "toolbox/panel_security.h"

#include <QLabel>

#include "printer/devmode.h"
#include "toolbox/form1.h"
#include "toolbox/infotexts.h"
#include "toolbox/messages.h"
#include "toolbox/panel_security_rules.h"
#include "toolbox/security_dialogs.h"
#include "toolbox/trace.h"
#include "toolbox/widgets.h"
#include "ui/forms.h"
#include "ui/winuser.h"

namespace toolbox {

namespace {

// The feature byte of the toolbox's DEVMODE copy.
constexpr std::size_t kFeatureByte = 223;
// The helpers below index the copy as raw bytes, so a change in the structure's layout has to stop
// the build rather than make them touch another field.
static_assert(offsetof(_tagCorvixDevMode, FeatureBits) == kFeatureByte);

// A copy shorter than 224 bytes does not contain byte 223, and the bit then reads as off.
bool DevModeBit(const Form1& form, std::uint8_t bit) {
    return form.devmode.size() > kFeatureByte && (form.devmode[kFeatureByte] & bit) != 0;
}

// Changes one bit of the form's copy in memory and leaves the other seven alone: from 0x05,
// switching 0x02 on gives 0x07 and switching 0x04 off gives 0x01. Nothing happens if the copy is
// too short to hold the byte.
void SetDevModeBit(Form1& form, std::uint8_t bit, bool on) {
    if (form.devmode.size() <= kFeatureByte)
        return;
    std::uint8_t& b = form.devmode[kFeatureByte];
    b = on ? static_cast<std::uint8_t>(b | bit) : static_cast<std::uint8_t>(b & ~bit);
}

QLabel* Text(QWidget* parent, const char* name, const char* text, const QRect& r) {
    auto* l = new QLabel(text, parent);
    l->setObjectName(name);
    l->setWordWrap(true);
    l->setGeometry(r);
    return l;
}

}  // namespace

// The loaded text stays in a local because the message box gets only a pointer to it and needs it
// until the user answers.
int SecurityMessageBox(QWidget* owner, UINT id, UINT style, const std::u16string& caption) {
    const std::u16string text = LoadText(id);
    return MessageBoxW(corvix::ui::HwndFor(owner), text.c_str(), caption.c_str(), style);
}

// Widgets are parented to the form's panel for this menu entry and this object to the form, so
// neither needs deleting here. Values set here are only starting states; Fill_ConfigureSecurity
// puts in the real ones.
SecurityPanel::SecurityPanel(Form1* form)
    : QObject(form), form_(form), panel_(form->Panel(MenuIndex(u"Configure Security"))) {
    setObjectName("SecurityPanel");
    QGroupBox* p = panel_;
    p->setTitle("Configure Security");

    grpPasskey = new QGroupBox("Passkey", p);
    grpPasskey->setObjectName("grpPasskey");
    grpPasskey->setGeometry(8, 20, 506, 80);
    Text(grpPasskey, "lblPasskey",
         "Secure communications are enabled  by a permanent passkey stored in the printer.",
         QRect(10, 20, 486, 20));
    btnEnablePasskey = new QPushButton("Enable Passkey", grpPasskey);
    btnEnablePasskey->setObjectName("btnEnablePasskey");
    btnEnablePasskey->setGeometry(10, 44, 130, 26);

    grpLastPrintJob = new QGroupBox("Last Print job Options", p);
    grpLastPrintJob->setObjectName("grpLastPrintJob");
    grpLastPrintJob->setGeometry(8, 106, 506, 96);
    rbRetain = new QRadioButton("Retain job data after card printing", grpLastPrintJob);
    rbRetain->setObjectName("rbRetain");
    rbRetain->setGeometry(10, 20, 400, 20);
    rbErase =
        new QRadioButton("Erase job data following successful card printing", grpLastPrintJob);
    rbErase->setObjectName("rbErase");
    rbErase->setGeometry(10, 42, 400, 20);
    // The two radio buttons share a parent, which makes them exclusive: checking one unchecks the
    // other. Fill_ConfigureSecurity relies on this and only ever checks the one it wants.
    rbErase->setChecked(true);
    btnSaveSingleoption = new QPushButton("Save", grpLastPrintJob);
    btnSaveSingleoption->setObjectName("btnSaveSingleoption");
    btnSaveSingleoption->setGeometry(10, 64, 80, 26);

    grpErrorMessages = new QGroupBox("Error Messages", p);
    grpErrorMessages->setObjectName("grpErrorMessages");
    grpErrorMessages->setGeometry(8, 208, 506, 76);
    chkSuppress = new QCheckBox("Suppress error message display from driver", grpErrorMessages);
    chkSuppress->setObjectName("chkSuppress");
    chkSuppress->setGeometry(10, 20, 400, 20);
    btnSaveSuppress = new QPushButton("Save", grpErrorMessages);
    btnSaveSuppress->setObjectName("btnSaveSuppress");
    btnSaveSuppress->setGeometry(10, 44, 80, 26);

    grpToolboxPassword = new QGroupBox("Toolbox Password", p);
    grpToolboxPassword->setObjectName("grpToolboxPassword");
    grpToolboxPassword->setGeometry(8, 290, 506, 220);
    Text(grpToolboxPassword, "lblUnauthorized",
         "Unauthorized changes to printer settings cannot be made if the KWX Toolbox is "
         "password protected.",
         QRect(10, 18, 486, 34));
    // Makes one labelled password row and derives both object names from a single stem:
    // "OldPassword" gives lblOldPassword and txtOldPassword.
    auto box = [&](const char* name, const char* caption, int y) {
        auto* l = new QLabel(caption, grpToolboxPassword);
        l->setObjectName((std::string("lbl") + name).c_str());
        l->setGeometry(10, y, 130, 20);
        QLineEdit* e = MakePasswordEdit(grpToolboxPassword, (std::string("txt") + name).c_str());
        e->setGeometry(140, y, 220, 22);
        // At most 32 characters can be typed, well inside the 128-character buffer that
        // btnPasskeyApply_Click uses for the stored password.
        e->setMaxLength(32);
        return e;
    };
    txtOldPassword = box("OldPassword", "Old password", 56);
    txtNewPassword = box("NewPassword", "New password", 84);
    txtConfirmPassword = box("ConfirmPassword", "Confirm password", 112);
    btnDisplayChars = new QCheckBox("Display characters", grpToolboxPassword);
    btnDisplayChars->setObjectName("btnDisplayChars");
    btnDisplayChars->setGeometry(140, 138, 200, 20);
    btnPasskeyApply = new QPushButton("Apply", grpToolboxPassword);
    btnPasskeyApply->setObjectName("btnPasskeyApply");
    btnPasskeyApply->setGeometry(370, 110, 80, 26);
    Text(grpToolboxPassword, "lblCaseSensitive",
         "The password is case sensitive, eight characters minimum. If this is the first use of "
         "a password, enter it in New password.",
         QRect(10, 162, 486, 34));
    chkActivateDriverPassword =
        new QCheckBox("Activate driver password protection", grpToolboxPassword);
    chkActivateDriverPassword->setObjectName("chkActivateDriverPassword");
    chkActivateDriverPassword->setGeometry(10, 196, 300, 20);
    chkActivateDriverPassword->hide();

    connect(btnEnablePasskey, &QPushButton::clicked, this, &SecurityPanel::btnEnablePasskey_Click);
    connect(btnSaveSingleoption, &QPushButton::clicked, this,
            &SecurityPanel::btnSaveSingleoption_Click);
    connect(btnSaveSuppress, &QPushButton::clicked, this, &SecurityPanel::btnSaveSuppress_Click);
    connect(btnPasskeyApply, &QPushButton::clicked, this, &SecurityPanel::btnPasskeyApply_Click);
    connect(btnDisplayChars, &QCheckBox::toggled, this,
            &SecurityPanel::btnDisplayChars_CheckedChanged);
}

// Runs as the fill callback and brings the widgets in line with the current queue. It is not
// read-only: outside the OEM variant it also writes to the driver.
void SecurityPanel::Fill_ConfigureSecurity() {
    const BridgeApi& api = Bridge();
    const std::u16string& queue = form_->printerName;
    const bool oem = IsOemLockVariant(form_->identity.oem_country);
    if (oem) {
        grpLastPrintJob->setEnabled(false);
        chkSuppress->setEnabled(true);
        btnSaveSuppress->setEnabled(true);
        rbErase->setChecked(true);
        chkSuppress->setChecked(api.QVWGetSuppressErrorMessages(queue.c_str()) != 0);
    } else {
        // Outside the OEM variant suppression is not offered, so it is switched off in the driver
        // on each fill and its controls are disabled. A setting left on earlier therefore can't
        // persist with no way to change it here.
        api.QVWSuppressErrorMessages(queue.c_str(), 0);
        grpLastPrintJob->setEnabled(true);
        chkSuppress->setEnabled(false);
        btnSaveSuppress->setEnabled(false);
    }
    // Passwords typed on an earlier visit must not reappear when the page is filled again.
    for (QLineEdit* e : {txtOldPassword, txtNewPassword, txtConfirmPassword})
        e->clear();
    std::int32_t erase = 0;
    // If the setting can't be read, the page falls back to erasing rather than showing whatever
    // was selected before.
    if (api.QVWGetLastPrintErase(queue.c_str(), &erase))
        (erase != 0 ? rbErase : rbRetain)->setChecked(true);
    else
        rbErase->setChecked(true);
    // Has to come after the read above: the OEM variant shows erase even when the bridge reports
    // 0, and its group is disabled so the choice can't be altered.
    if (oem)
        rbErase->setChecked(true);
}

// The DEVMODE bit follows only once the bridge has accepted the value, so after a failure the copy
// still holds the earlier state.
void SecurityPanel::btnSaveSingleoption_Click() {
    TraceEvent("ConfigureSecurity::btnSaveSingleoption_Click");
    const bool erase = rbErase->isChecked();
    if (Bridge().QVWSetLastPrintErase(form_->printerName.c_str(), erase ? 1 : 0)) {
        form_->KWXMessageBox(167, MB_ICONINFORMATION);
        SetDevModeBit(*form_, corvix::printer::kFeatureEraseCardImmediately, erase);
    } else {
        form_->KWXMessageBox(168, MB_ICONERROR);
    }
}

void SecurityPanel::btnSaveSuppress_Click() {
    TraceEvent("ConfigureSecurity::btnSaveSuppress_Click");
    const std::int32_t done = Bridge().QVWSuppressErrorMessages(form_->printerName.c_str(),
                                                                chkSuppress->isChecked() ? 1 : 0);
    // Only exactly 1 counts as success; any other value is reported as an error.
    if (done == 1)
        form_->KWXMessageBox(72, MB_ICONINFORMATION);
    else
        form_->KWXMessageBox(654, MB_ICONERROR);
}

// One checkbox governs all three fields, so old, new and confirmed passwords are shown or masked
// together.
void SecurityPanel::btnDisplayChars_CheckedChanged() {
    const auto mode = btnDisplayChars->isChecked() ? QLineEdit::Normal : QLineEdit::Password;
    for (QLineEdit* e : {txtOldPassword, txtNewPassword, txtConfirmPassword})
        e->setEchoMode(mode);
}

// Checks the three entries against the stored password, then sets, replaces or removes it. Nothing
// is written to the driver until the check has passed.
void SecurityPanel::btnPasskeyApply_Click() {
    TraceEvent("ConfigureSecurity::btnPasskeyApply_Click");
    const BridgeApi& api = Bridge();
    const std::u16string& queue = form_->printerName;
    std::u16string oldText = U(txtOldPassword->text()), newText = U(txtNewPassword->text()),
                   confirm = U(txtConfirmPassword->text()), storedText;
    WCHAR stored[128] = {};
    // Clears the local password copies on every way out, including the early returns. The guard is
    // created after the strings and the buffer, so it is destroyed before them, while its pointers
    // are still valid. It holds addresses, so storedText is covered although it is filled later.
    struct Wipe {
        std::u16string *a, *b, *c, *d;
        WCHAR* e;
        ~Wipe() {
            for (std::u16string* s : {a, b, c, d})
                WipeString(s);
            // Volatile keeps the compiler from dropping these writes, since nothing reads the
            // buffer afterwards. The count must match the size of stored.
            volatile WCHAR* p = e;
            for (int i = 0; i < 128; ++i)
                p[i] = 0;
        }
    } wipe{&oldText, &newText, &confirm, &storedText, stored};
    std::int32_t enabled = 0;
    if (!api.QVWGetDriverPassword(queue.c_str(), stored, 128, &enabled))
        enabled = 0;
    storedText = stored;
    // The result is zero when the entries are accepted, otherwise the number of the message that
    // tells the user why not.
    const int refused = CheckToolboxPassword(oldText, newText, confirm, storedText, enabled != 0);
    if (refused) {
        form_->KWXMessageBox(static_cast<UINT>(refused), MB_ICONERROR);
        return;
    }
    // An empty new password is passed with length 0 and flag 0, which turns protection off; one of
    // eight characters goes with 8 and 1.
    if (!api.QVWSetDriverPassword(queue.c_str(), newText.c_str(),
                                  static_cast<std::uint32_t>(newText.size()),
                                  newText.empty() ? 0 : 1)) {
        form_->KWXMessageBox(653, MB_ICONERROR);
        return;
    }
    // After a removal there is no old password to ask for, so its field is disabled; setting one
    // enables it again.
    txtOldPassword->setEnabled(!newText.empty());
    form_->KWXMessageBox(165, MB_ICONINFORMATION);
}

void SecurityPanel::btnEnablePasskey_Click() {
    TraceEvent("ConfigureSecurity::btnEnablePasskey_Click");
    // The dialog works on these locals through pointers, so they are declared outside the block
    // and outlive it. They start from the current bits, and values the dialog leaves alone are
    // written back unchanged.
    bool encryption = DevModeBit(*form_, corvix::printer::kFeatureEncryptionEnabled);
    bool host = DevModeBit(*form_, corvix::printer::kFeatureAuthenticationEnabled);
    bool lock = false;
    {
        PrinterPassKey dialog(form_->printerName, &encryption, &host, &lock, form_);
        RunModal(&dialog);
    }
    // Both bits are stored however the dialog was closed, because the result of RunModal is not
    // consulted.
    SetDevModeBit(*form_, corvix::printer::kFeatureEncryptionEnabled, encryption);
    SetDevModeBit(*form_, corvix::printer::kFeatureAuthenticationEnabled, host);
}

// The object is a child of the form that keeps the callback, which is why the lambda can hold a
// plain pointer to it.
void InstallSecurityPanel(Form1* form) {
    auto* panel = new SecurityPanel(form);
    form->SetFill(MenuIndex(u"Configure Security"), [panel] { panel->Fill_ConfigureSecurity(); });
}

}  // namespace toolbox
