// The "Smart Card" panel: feeds a card to the printer's smart-card station, reads and writes it
// through the printer's card readers (or, for a FeliCa encoder, through the FeliCa library) and
// ejects it again.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QObject>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTimer>
#include <string>

namespace toolbox {

class Form1;

class SmartCardPanel : public QObject {
    Q_OBJECT
public:
    explicit SmartCardPanel(Form1* form);
    ~SmartCardPanel() override;

    void Fill_SmartCard();
    // The messages as shown, every line ending CR LF.
    const std::u16string& Messages() const { return messages_; }

    QComboBox* cmbCardReaders = nullptr;
    QComboBox* cmbCardTypes = nullptr;
    QGroupBox* grpCardOption = nullptr;
    QRadioButton* radbtnContact = nullptr;
    QRadioButton* radbtnContactless = nullptr;
    QPushButton* btnSCFeedCard = nullptr;
    QPushButton* btnSCGetAtr = nullptr;
    QPushButton* btnSCEjectCard = nullptr;
    QCheckBox* chkbtnShowAsHex = nullptr;
    QGroupBox* groupSCInputs = nullptr;
    QSpinBox* nmSCAddress = nullptr;
    QSpinBox* nmSCLength = nullptr;
    QLineEdit* txtMaskedSCPIN = nullptr;
    QPushButton* btnSCPIN = nullptr;
    QLineEdit* txtMaskedSCInput = nullptr;
    QCheckBox* chkSCHexInput = nullptr;
    QPushButton* btnSmartCrdRead = nullptr;
    QPushButton* btnSmartCrdWrite = nullptr;
    QPushButton* btnSmartCrdWriteRaw = nullptr;
    QPlainTextEdit* txtSCOutput = nullptr;
    QTimer* tmrToolboxTimer = nullptr;

public slots:
    void cmbCardReaders_ValueChanged();
    void cmbCardTypes_ValueChanged();
    void radbtnContact_CheckedChanged();
    void radbtnContactless_CheckedChanged();
    void btnSCFeedCard_Click();
    void btnSCGetAtr_Click();
    void btnSCEjectCard_Click();
    void tmrToolboxTimer_Tick();
    void btnSmartCrdRead_Click();
    void btnSmartCrdWrite_Click();
    void btnSmartCrdWriteRaw_Click();
    void btnSCPIN_Click();
    void chkSCHexInput_CheckedChanged();

protected:
    // The key filters of the input and PIN boxes.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool IsFelica() const;
    bool Ready();  // the status is readable and not offline; else 170
    void Append(const std::u16string& line);
    void SetMessages(const std::u16string& line);
    void FillTypes(bool contactless);
    void Inputs(bool enabled);
    void Idle();
    void FeedPcsc();
    void FeedFelica();
    bool Transport(const char16_t* move);
    // FeliCa: loads the library from the install folder and authenticates the card; 1 on
    // success (the library stays loaded for the caller), 0 on failure.
    int InitializeReaderAndWriter();
    void SetReaderWriterModeList(void* modes);
    void DisposeFelica();
    void ShowText(char16_t** text);

    Form1* form_;
    QGroupBox* panel_;
    std::u16string messages_;
    bool filling_ = false;
};

// Makes the Smart Card panel and sets its operation.
void InstallSmartCardPanel(Form1* form);

}  // namespace toolbox
