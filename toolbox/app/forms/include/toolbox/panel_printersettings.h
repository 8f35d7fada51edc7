// The "Printer Settings" panel: operator panel, wired network, error recovery, transfer
// temperature offsets, film print position and print head, range-checked against what the
// printer reported and sent in one configuration message.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QWidget>

namespace toolbox {

class Form1;

// The card picture of "Print Position", with its word drawn over it.
class CardPicture : public QWidget {
    Q_OBJECT
public:
    explicit CardPicture(QWidget* parent);

protected:
    void paintEvent(QPaintEvent* event) override;
};

class PrinterSettingsPanel : public QObject {
    Q_OBJECT
public:
    explicit PrinterSettingsPanel(Form1* form);
    QGroupBox* panel() const { return panel_; }

    void Fill_PrinterSettings();
    // The user edited the serial number since the panel was filled.
    bool bSNChange = false;

    QGroupBox *groupSFWOCP, *groupSFWNKConfiguration, *groupSPrintPerformance, *groupSTransferTemp,
        *groupSPrintPosition, *grpPrintHeadResistance_1;
    QComboBox* cmbOCPLanguage;
    QSpinBox* nmLCDContrast;
    QCheckBox *btnDHCP, *btnSNMP;
    QLineEdit *txtIPAddress, *txtSubnetMask, *txtGateway, *txtMACAddress;
    QComboBox* cmbPerformanceOption;
    QLineEdit *txtTopSingleOff, *txtTopDoubleOff, *txtBottomSingleOff, *txtBottomDoubleOff;
    CardPicture* picCard;
    QSlider *trackX, *trackY;
    QLineEdit *txtFilmPrintXoff, *txtFilmPrintYoff;
    QLineEdit *txtPHSN, *txtPrintHeadVal;
    QPushButton *btnFWSave, *btnAdvancedSetting;

public slots:
    void btnFWSave_Click();
    void btnAdvancedSetting_Click();
    void btnDHCP_CheckedChanged();
    void txtPHSN_ValueChanged();
    void trackX_ValueChanged();
    void trackY_ValueChanged();
    void txtFilmPrintXoff_ValueChanged();
    void txtFilmPrintYoff_ValueChanged();

protected:
    // txtPrintXoff_KeyPress: the key filter of both film offset boxes.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool Save();
    Form1* form_;
    QGroupBox* panel_;
};

void InstallPrinterSettingsPanel(Form1* form);

}  // namespace toolbox
