/*
 * Asks for the current lock key and hands the typed text to the caller in strPassword. Both
 * buttons move the text there and empty the field, so the caller must test WasOKClicked() before
 * using it.
 */
#include <QGroupBox>

#include "toolbox/panel_security_rules.h"
#include "toolbox/security_dialogs.h"
#include "toolbox/widgets.h"

namespace toolbox {

// Enter in the field is wired to the same handler as the Ok button.
PrinterLockKey::PrinterLockKey(QWidget* parent) : QDialog(parent) {
    setObjectName("PrinterLockKey");
    setWindowTitle("Printer Lock Key");
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    auto* group = new QGroupBox("Printer Lock Key", this);
    group->setObjectName("grpPrinterLockKey");
    group->setGeometry(12, 8, 336, 100);
    auto* label = new QLabel("Enter the printer lock key configured by your administrator.", group);
    label->setObjectName("lblLockKey");
    label->setGeometry(10, 22, 320, 20);
    txtLockKey = MakePasswordEdit(group, "txtLockKey");
    txtLockKey->setGeometry(10, 50, 316, 22);
    txtLockKey->setMaxLength(64);
    btnOk = new QPushButton("Ok", this);
    btnOk->setObjectName("btnOk");
    btnOk->setGeometry(180, 118, 80, 26);
    btnOk->setDefault(true);
    btnCancel = new QPushButton("Cancel", this);
    btnCancel->setObjectName("btnCancel");
    btnCancel->setGeometry(268, 118, 80, 26);
    btnCancel->setAutoDefault(false);
    connect(btnOk, &QPushButton::clicked, this, &PrinterLockKey::btnOk_Click);
    connect(btnCancel, &QPushButton::clicked, this, &PrinterLockKey::btnCancel_Click);
    connect(txtLockKey, &QLineEdit::returnPressed, this, &PrinterLockKey::btnOk_Click);
    resize(360, 156);
}

// The caller has to take its copy of strPassword while the dialog still exists.
PrinterLockKey::~PrinterLockKey() {
    WipeString(&strPassword);
}

void PrinterLockKey::btnOk_Click() {
    // Copied before the field is cleared, since clearing first would hand back an empty key.
    strPassword = U(txtLockKey->text());
    txtLockKey->clear();
    ok_ = true;
    accept();
}

// Fills strPassword as well; only ok_ tells a cancelled entry from a confirmed one.
void PrinterLockKey::btnCancel_Click() {
    strPassword = U(txtLockKey->text());
    txtLockKey->clear();
    ok_ = false;
    reject();
}

}  // namespace toolbox
