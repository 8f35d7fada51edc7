// The engineering window's adjustment, laminator, console, support and smart-card tabs, each a
// widget on its page of `AdvancedSetting`, mounted by the Mount...Tab functions.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QWidget>
#include <array>
#include <atomic>
#include <functional>
#include <mutex>
#include <string>

#include "toolbox/bridgeapi.h"
#include "toolbox/engineering.h"
#include "toolbox/engtab_tables.h"

namespace toolbox {

// These take the window alone, while a tab's constructor wants its page as well;
// AdvancedSetting::Page() gives the page for an EngTab.
void MountMechAndPowerTab(AdvancedSetting& window);
void MountLaminatorSettingTab(AdvancedSetting& window);
void MountNativeDebugTab(AdvancedSetting& window);
void MountAdvancedConfigurationRequestTab(AdvancedSetting& window);
void MountSmartCardTab(AdvancedSetting& window);

// The maintenance wizard for a laminator command ("read", "scal", "default"), modal; tests and
// the wizard's own module set it. Without one the command is sent directly.
using LaminatorWizard = std::function<void(AdvancedSetting& window, const char16_t* command,
                                           const char16_t* subCommand, bool on)>;
void SetLaminatorWizard(LaminatorWizard wizard);

class MechAndPowerTab : public QWidget {
    Q_OBJECT
public:
    MechAndPowerTab(AdvancedSetting& window, QWidget* page);
    void Fill_MechAndPower();
    bool Save_PowerValues();
    void Save_MechAndPowerAdj();
    bool changed() const { return changed_; }

    std::array<QLineEdit*, engtab::kAdjustmentBoxCount> boxes{};
    QComboBox* cmbUSBSpeed = nullptr;
    QSpinBox* nmRead = nullptr;
    QSpinBox* nmWrite = nullptr;

public slots:
    void btnPowerSave_Click();
    void btnPowerDefaults_Click();
    void btnMechExit_Click();

protected:
    // Qt calls this before a watched object receives its event. Returning true swallows the event,
    // so whatever is not handled here has to go on to the object.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // A reference, so the window must outlive the tab. Qt deletes remaining child widgets in the
    // base-class destructor, after AdvancedSetting's own members are gone, so a tab's destructor
    // must not read them through w_.
    AdvancedSetting& w_;
    bool changed_ = false;
    bool filling_ = false;
};

class LaminatorSettingTab : public QWidget {
    Q_OBJECT
public:
    LaminatorSettingTab(AdvancedSetting& window, QWidget* page);
    void Fill_LaminatorSetting();

    // The same length as readouts, so one index can serve a slider and its label; both arrays
    // start as null pointers until the controls are built.
    std::array<QSlider*, engtab::kSliderCount> sliders{};
    std::array<QLabel*, engtab::kSliderCount> readouts{};
    bool temperatureChanged = false, speedChanged = false, offsetChanged = false;

public slots:
    void btnPassthruSpeedSend_Click();
    void btnOffsetSend_Click();
    void btnRollerSend_Click();
    void btnLamSaveAll_Click();
    void btnReadEEPROM_Click();
    void btnLamLoadAll_Click();
    void btnLamRestore_Click();
    void btnLaminatorExit_Click();

private:
    void SliderMoved(engtab::Slider slider, int value);
    // The three flags are independent: StoreSliders(true, false, false) asks for the speed group
    // alone, without margins or rollers.
    void StoreSliders(bool speed, bool margins, bool rollers);
    bool SendLamination();
    void RunWizard(const char16_t* subCommand);
    AdvancedSetting& w_;
    bool filling_ = false;
};

class NativeDebugTab : public QWidget {
    Q_OBJECT
public:
    NativeDebugTab(AdvancedSetting& window, QWidget* page);
    ~NativeDebugTab() override;
    void Fill_NativeDebug();
    bool SendCommand(const std::string& command);
    void SaveLogData(const std::string& text);
    bool started() const { return started_; }

    QPlainTextEdit* txtCommands = nullptr;
    QLineEdit* txtCommand = nullptr;
    QPushButton *btnNDOn = nullptr, *btnNDOff = nullptr, *btnSendNativeDebug = nullptr,
                *btnLoadCmd = nullptr, *btnLogData = nullptr;

public slots:
    void btnNDOn_Click();
    void btnNDOff_Click();
    void btnSendNativeDebug_Click();
    void btnLoadCmd_Click();
    void btnLogData_Click();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void ModeOff();  // the frame sent "off" or is closing
    // Takes text for a widget, which Qt allows to be touched only on the GUI thread; a worker body
    // has to reach it through Run::Post().
    void Append(const QString& text);
    void SetControls(bool on);
    AdvancedSetting& w_;
    // Atomic, like loading_, so a worker thread can read it while the form's thread changes it,
    // without taking a lock.
    std::atomic<bool> started_{false};
    std::atomic<bool> loading_{false};
    std::string commandFile_;
    // The atomic flags above need no lock, but a plain bool and a string do as soon as two threads
    // use them, since a string being reassigned cannot be read at the same time.
    std::mutex logLock_;
    bool logging_ = false;
    std::u16string logFile_;
    // Declared after the data, both workers are destroyed before it. Destroying a worker may still
    // leave its thread running until the body ends, so a body that uses members of the tab
    // directly needs a Join() first; changes handed to Post() are dropped once the form is gone.
    FormWorker poll_;
    FormWorker file_;
};

class AdvancedConfigurationRequestTab : public QWidget {
    Q_OBJECT
public:
    AdvancedConfigurationRequestTab(AdvancedSetting& window, QWidget* page);
    void Fill_AdvancedConfigurationRequest();

    QComboBox* cmbRequest = nullptr;
    QLineEdit* txtFrom = nullptr;
    QLabel* lblText = nullptr;
    QPushButton* btnSetNewValue = nullptr;
    QLineEdit* txtNewValue = nullptr;

public slots:
    void btnSaveXML_Click();
    void btnSendMail_Click();
    void btnSendResponse_Click();
    void btnSetNewValue_Click();
    // Deliberately does nothing: choosing another request neither reads nor sends anything by
    // itself.
    void cmbRequest_SelectionChanged(int) {}

private:
    const char16_t* SelectedRequest() const;
    AdvancedSetting& w_;
};

// The pending value kind of the support response, for the whole process.
int& SupportPendingAction();

}  // namespace toolbox
