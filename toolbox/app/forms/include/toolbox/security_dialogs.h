// The printer security dialogs: the pass phrase (PrinterPassKey), asking it again
// (ConfirmPassPhrase), the three printer keys with lock and unlock (PrinterKeys) and asking the
// current lock key (PrinterLockKey). Each is modal and made anew each time.
#pragma once

#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTimer>
#include <QToolButton>
#include <string>

#include "base/wintypes.h"

namespace toolbox {

class Form1;

// A message box of the security dialogs, with the dialog's own caption.
int SecurityMessageBox(QWidget* owner, UINT id, UINT style, const std::u16string& caption);

class ConfirmPassPhrase : public QDialog {
    Q_OBJECT
public:
    explicit ConfirmPassPhrase(QWidget* parent = nullptr);
    ~ConfirmPassPhrase() override;
    bool WasOKClicked() const { return ok_; }
    std::u16string strPassphrase;
    QLineEdit* txtPassphrase;
    QPushButton* btnOk;

public slots:
    void btnOk_Click();

private:
    bool ok_ = false;
};

class PrinterLockKey : public QDialog {
    Q_OBJECT
public:
    explicit PrinterLockKey(QWidget* parent = nullptr);
    ~PrinterLockKey() override;
    bool WasOKClicked() const { return ok_; }
    // Also set when the dialog is cancelled; callers look at WasOKClicked.
    std::u16string strPassword;
    QLineEdit* txtLockKey;
    QPushButton *btnOk, *btnCancel;

public slots:
    void btnOk_Click();
    void btnCancel_Click();

private:
    bool ok_ = false;
};

class PrinterKeys : public QDialog {
    Q_OBJECT
public:
    // The flags go to the caller as soon as the keys are read and after each change.
    PrinterKeys(const std::u16string& printer, const std::string& passPhrase, bool* encryption,
                bool* host, bool* lock, QWidget* parent = nullptr);
    ~PrinterKeys() override;

    // Failed key reads of the status timer in a row, for the whole process.
    static int FailureCount();

    QRadioButton *rbHostEnable, *rbHostDisable, *rbDataEnable, *rbDataDisable;
    QLineEdit *txtHostKey, *txtDataKey, *txtLockKey;
    QToolButton *btnHostKeySource, *btnDataKeySource, *btnLockKeySource;
    QLabel *barHostStrength, *lblHostStrength, *barDataStrength, *lblDataStrength;
    QPushButton *btnHostSend, *btnEncryption, *btnLock, *btnUnlock, *btnSetLockKey, *btnClose;
    QSpinBox* nmUnlockTimeout;
    QWidget* grpPrinterLockKey;
    QTimer* tmrStatus;

public slots:
    void btnHostSend_Click();
    void btnEncryption_Click();
    void btnLock_Click();
    void btnUnlock_Click();
    void btnSetLockKey_Click();
    void tmrStatus_Tick();
    void btnClose_Click();

protected:
    void done(int result) override;
    void closeEvent(QCloseEvent* event) override;

private:
    struct KeyKind;
    void Load();
    void ApplyKey(const KeyKind& kind);
    void LockOrUnlock(bool lock);
    void ShowLockState();
    void LockControls(bool lock, bool unlock);
    void EnableChanged(QRadioButton* enable, QLineEdit* key, QToolButton* source);
    void ShowStrength(QLineEdit* key, QLabel* bar, QLabel* word);
    QToolButton* KeySource(QWidget* parent, const char* name, QLineEdit* key,
                           const char* generateText);
    bool PrinterReady();
    int Box(UINT id, UINT style);
    // The current keys; wiped before it returns.
    bool ReadKeys(bool* host, bool* data, bool* lock, std::string* lockKey = nullptr);

    std::u16string printer_;
    std::string passPhrase_;  // at most 127 bytes, wiped when the dialog closes
    bool *encryption_, *host_, *lock_;
    bool lockPresent_ = false;
};

class PrinterPassKey : public QDialog {
    Q_OBJECT
public:
    PrinterPassKey(const std::u16string& printer, bool* encryption, bool* host, bool* lock,
                   QWidget* parent = nullptr);
    ~PrinterPassKey() override;

    QCheckBox *chkActivate, *chkDisplay;
    QLineEdit *txtCurrent, *txtNew, *txtConfirm;
    QPushButton *btnApply, *btnKeys, *btnClose;

public slots:
    void chkActivate_CheckedChanged();
    void chkDisplay_CheckedChanged();
    void btnApply_Click();
    void btnKeys_Click();

private:
    int Box(UINT id, UINT style);
    std::u16string printer_;
    bool *encryption_, *host_, *lock_;
    bool active_ = false;
};

}  // namespace toolbox
