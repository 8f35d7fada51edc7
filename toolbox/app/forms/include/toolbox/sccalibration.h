// The engineering window's "Smart Card" tab: which encoders the printer announces, and the
// calibration of the card's stop under the contact station, run by the smart-card thread.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QWidget>
#include <memory>
#include <string>

#include "toolbox/engineering.h"

namespace toolbox {

void MountSmartCardTab(AdvancedSetting& window);

// "Verify PIN": the PIN of one card, asked on the window's thread.
class VerifyPIN : public QDialog {
    Q_OBJECT
public:
    explicit VerifyPIN(QWidget* owner);
    std::u16string GetSCPIN() const { return pin_; }
    bool UseSamePIN() const { return same_; }
    QLineEdit* txtPIN = nullptr;
    QCheckBox* btnSamePIN = nullptr;

public slots:
    void btnPINOK_Click();

protected:
    void reject() override {}  // no close box: only OK ends it

private:
    std::u16string pin_;
    bool same_ = false;
};

struct SmartCardRun;

class SmartCardTab : public QWidget {
    Q_OBJECT
public:
    SmartCardTab(AdvancedSetting& window, QWidget* page);
    ~SmartCardTab() override;
    void Fill_SmartCardCalibration();
    void EnableSmartcardControls(bool enable);
    void DisplayData(const QString& text, bool keepOnLine);

    QRadioButton *btnDisableSmartCard = nullptr, *btnEnableSmartCard = nullptr,
                 *btnEnableSmartCardF = nullptr;
    QComboBox* cmbSCType = nullptr;
    QPlainTextEdit* txtSCStatus = nullptr;
    QPushButton *btnStart = nullptr, *btnSCAbort = nullptr, *btnSCContinue = nullptr,
                *BtnSCSave = nullptr, *btnSCExit = nullptr;
    QLabel* lblLoadCards = nullptr;
    QWidget* groupSC = nullptr;
    QWidget* groupConfigure = nullptr;

public slots:
    void BtnSCSave_Click();
    void btnStart_Click();
    void btnSCAbort_Click();
    void btnSCContinue_Click();

private:
    void SetFromCaps();
    AdvancedSetting& w_;
    std::shared_ptr<SmartCardRun> run_;
};

}  // namespace toolbox
