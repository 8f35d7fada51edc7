/*
 * Asks for a pass-phrase and hands it to the caller in strPassphrase, which the destructor wipes,
 * so it must be used while the dialog exists.
 */
#include "toolbox/panel_security_rules.h"
#include "toolbox/security_dialogs.h"
#include "toolbox/widgets.h"

namespace toolbox {

ConfirmPassPhrase::ConfirmPassPhrase(QWidget* parent) : QDialog(parent) {
    setObjectName("ConfirmPassPhrase");
    setWindowTitle("Confirm Pass-phrase");
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    auto* label = new QLabel("Enter pass-phrase", this);
    label->setObjectName("lblPassphrase");
    label->setGeometry(16, 16, 260, 20);
    txtPassphrase = MakePasswordEdit(this, "txtPassphrase");
    txtPassphrase->setGeometry(16, 40, 260, 22);
    txtPassphrase->setMaxLength(32);
    btnOk = new QPushButton("Ok", this);
    btnOk->setObjectName("btnOk");
    btnOk->setGeometry(196, 72, 80, 26);
    // Enter already reaches btnOk_Click through returnPressed. As an automatic default the button
    // would be clicked too, and that second run would overwrite the pass-phrase with the emptied
    // box.
    btnOk->setAutoDefault(false);
    connect(btnOk, &QPushButton::clicked, this, &ConfirmPassPhrase::btnOk_Click);
    connect(txtPassphrase, &QLineEdit::returnPressed, this, &ConfirmPassPhrase::btnOk_Click);
    resize(292, 112);
}

ConfirmPassPhrase::~ConfirmPassPhrase() {
    WipeString(&strPassphrase);
}

void ConfirmPassPhrase::btnOk_Click() {
    strPassphrase = U(txtPassphrase->text());
    txtPassphrase->clear();
    ok_ = true;
    accept();
}

}  // namespace toolbox
