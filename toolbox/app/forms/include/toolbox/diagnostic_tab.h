// The engineering window's "Diagnostics" tab: calibrations, transports, ribbon advances and
// mechanism commands through the wizard, motors through the motor dialog, sensors, antennas,
// the radio and fans switched directly.
#pragma once

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QObject>
#include <QPushButton>
#include <string>
#include <vector>

namespace toolbox {

class AdvancedSetting;

// The decimal check of the Run buttons: digits, optionally a point and digits ("12", "12.5",
// "12."); the value parsed in the C locale. False for anything else ("12x", "1..2", ".5").
bool DecimalCheck(const std::u16string& text, float* value);

// The ribbon panels offered for a ribbon kind (RIBBON_NAME number).
std::vector<std::u16string> RibbonPanels(int ribbonKind);

class DiagnosticsTab : public QObject {
    Q_OBJECT
public:
    DiagnosticsTab(AdvancedSetting& window, QWidget* page);

    void Fill_RunTest();

    QComboBox *cmbCalCommand, *cmbTransportFrom, *cmbTransportTo, *cmbAdvanceCommand, *cmbCommands,
        *cmbInitialize, *cmbEngage, *cmbClutch, *cmbMotorCommand, *cmbMotorDirection,
        *cmbMotorSpeed, *cmbSensor, *cmbFanCommand;
    QLineEdit *txtCalRpm, *txtCalTorque, *txtCalHighTorque, *txtMotorRpm, *txtMotorPeriod;
    QLabel *lblCommandGroup, *lblSpeedUnit;
    QPushButton *btnCalRun, *btnTransportRun, *btnPanelRun, *btnOtherRun, *btnMotorON, *btnMotorOff,
        *btnMotorWarmUp, *btnSensorON, *btnSensorOff, *btnSensorMod, *btnFanON, *btnFanOff,
        *btnDiagnosticExit;

public slots:
    void cmbMotorCommand_SelectionChanged(int index);
    void cmbCalCommand_SelectionChanged(int index);
    void cmbTransportFrom_SelectionChanged(int index);
    void cmbCommands_SelectionChanged(int index);
    void cmbSensor_SelectionChanged(int index);
    void btnCalRun_Click();
    void btnTransportRun_Click();
    void btnPanelRun_Click();
    void btnOtherRun_Click();
    void btnMotorON_Click();
    void btnSensorON_Click();
    void btnSensorOff_Click();
    void btnSensorMod_Click();
    void btnFanON_Click();
    void btnFanOff_Click();
    void btnDiagnosticExit_Click();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool Proceed();
    void Sensor(int state);
    void Fan(bool on);
    void ChangeCheck(QLineEdit* box, bool point);

    AdvancedSetting& w_;
};

void MountDiagnosticsTab(AdvancedSetting& window, QWidget* page);

}  // namespace toolbox
