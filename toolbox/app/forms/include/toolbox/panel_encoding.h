// The "Magnetic Encoding" panel: the magnetic track settings of the queue's driver settings,
// track data to encode a card with, and the tracks read back from a card.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QObject>
#include <QPushButton>
#include <QTabWidget>
#include <array>
#include <string>

namespace toolbox {

class Form1;

class MagneticEncodePanel : public QObject {
    Q_OBJECT
public:
    explicit MagneticEncodePanel(Form1* form);

    // Shows the panel; after the preferences dialog the settings just read do not replace the
    // main window's copy.
    void Fill_MagneticEncode(bool afterPreferences = false);

    QGroupBox* grpEncodeRead = nullptr;
    QGroupBox* grpSettings = nullptr;
    std::array<QCheckBox*, 3> btnTrack{};
    std::array<QLineEdit*, 3> txtTrack{};
    std::array<QComboBox*, 3> cmbTrack{};
    QCheckBox* btnMagHex = nullptr;
    QComboBox* cmbCoercivity = nullptr;
    QPushButton* btnEncode = nullptr;
    QPushButton* btnMagEncRead = nullptr;
    QPushButton* btnGetEIN = nullptr;
    QCheckBox* chkEnableEINreq = nullptr;
    QCheckBox* chkEnableEINReadbk = nullptr;
    QCheckBox* chkDisablePolling = nullptr;
    QTabWidget* tabTracks = nullptr;
    std::array<QComboBox*, 3> cmbBitDensi{};
    std::array<QComboBox*, 3> cmbCharSize{};
    std::array<QComboBox*, 3> cmbLRC{};
    std::array<QLineEdit*, 3> txtStartSentinel{};
    std::array<QLineEdit*, 3> txtEndSentinel{};
    std::array<QLineEdit*, 3> txtOffset{};
    QPushButton* btnMagPreferences = nullptr;
    QPushButton* btnSaveMagEncStngs = nullptr;
    QPushButton* btnMagRestoreDefaults = nullptr;

public slots:
    void btnTrack_CheckedChanged(int track);
    void cmbTrack_SelectionChanged(int track);
    void txtTrack_ValueChanged(int track);
    void btnMagHex_CheckedChanged();
    void btnEncode_Click();
    void btnMagEncRead_Click();
    void btnGetEIN_Click();
    void btnSaveMagEncStngs_Click();
    void btnMagRestoreDefaults_Click();
    void btnMagPreferences_Click();

private:
    int MagType() const;
    bool MagEnabled() const;
    void SetLimits();
    void ShowFormat(int track, int density, int charSize, int parity, int offset, char16_t start,
                    char16_t end);
    void ApplyChooser(int track);
    void TracksIntoBoxes(int mask);
    Form1* form_;
    QGroupBox* panel_;
    std::u16string digits_;
    bool filling_ = false;
};

}  // namespace toolbox

namespace toolbox {
// Makes the Magnetic Encoding panel and sets its operation.
void InstallMagneticEncodePanel(Form1* form);
}  // namespace toolbox
