// The "Configure Security" panel: the printer pass phrase and keys (through their dialogs),
// the last job's data, the driver's error popups and the toolbox password.
#pragma once

#include <QCheckBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

namespace toolbox {

class Form1;

class SecurityPanel : public QObject {
    Q_OBJECT
public:
    explicit SecurityPanel(Form1* form);
    QGroupBox* panel() const { return panel_; }
    void Fill_ConfigureSecurity();

    QGroupBox *grpPasskey, *grpLastPrintJob, *grpErrorMessages, *grpToolboxPassword;
    QPushButton *btnEnablePasskey, *btnSaveSingleoption, *btnSaveSuppress, *btnPasskeyApply;
    QRadioButton *rbRetain, *rbErase;
    QCheckBox *chkSuppress, *btnDisplayChars, *chkActivateDriverPassword;
    QLineEdit *txtOldPassword, *txtNewPassword, *txtConfirmPassword;

public slots:
    void btnEnablePasskey_Click();
    void btnSaveSingleoption_Click();
    void btnSaveSuppress_Click();
    void btnPasskeyApply_Click();
    void btnDisplayChars_CheckedChanged();

private:
    Form1* form_;
    QGroupBox* panel_;
};

void InstallSecurityPanel(Form1* form);

}  // namespace toolbox
