// The maintenance wizard: one printer procedure (calibration, transport, ribbon advance,
// mechanism command, clutch, cleaning, laminator command) walked step by step, its device-control
// commands sent through the bridge and the printer polled once a second on a worker thread.
// `Diagnostic` is the standard form, `Diagnostic_N` the locked-printer form.
#pragma once

#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "base/wintypes.h"
#include "toolbox/buttonclosed.h"
#include "toolbox/engineering_worker.h"

namespace toolbox {

// Filled by the caller (cleared first) and valid while the dialog is shown.
struct DiagnosticParams {
    const WCHAR* wszPrinterName;
    const WCHAR* wszCommand;
    const WCHAR* wszSubCommand;
    const WCHAR* wszDisplayName;
    const char* szData;
    std::uint8_t bOn;
    float fRpm;
    std::int32_t nPeriod;
    std::uint8_t bForward;
    std::int32_t nState;
    std::int32_t nSpeed;
    std::int32_t nAntenna;
    std::int32_t nCalType;
    float fLowTorque;
    std::uint8_t bCleaning;
    std::uint8_t bPrinterLock;
    float fHighTorque;
};
using DiagnosticParams_N = DiagnosticParams;
static_assert(offsetof(DiagnosticParams, bOn) == 40);
static_assert(offsetof(DiagnosticParams, fRpm) == 44);
static_assert(offsetof(DiagnosticParams, nSpeed) == 60);
static_assert(offsetof(DiagnosticParams, nCalType) == 68);
static_assert(offsetof(DiagnosticParams, bCleaning) == 76);
static_assert(offsetof(DiagnosticParams, bPrinterLock) == 77);
static_assert(offsetof(DiagnosticParams, fHighTorque) == 80);
static_assert(sizeof(DiagnosticParams) == 88);

struct WizardState;

class Diagnostic : public ButtonClosedDialog {
    Q_OBJECT
public:
    explicit Diagnostic(DiagnosticParams* params, QWidget* owner = nullptr);
    ~Diagnostic() override;

    // The step (nTriColorState): -1 failed or ended with an error.
    int Step() const;
    bool PollingAlive() const { return worker_.Alive(); }
    bool IsLocked() const { return locked_; }

    // Used by the procedure steps, on the dialog's thread.
    void SetCleaningFlag();
    void SetOnFlag();
    void CloseNow();
    void UnlockStep();

    QLabel* lblCommand = nullptr;
    QProgressBar* barStatus = nullptr;
    QPushButton* btnOK = nullptr;
    QPushButton* btnClose = nullptr;
    QPushButton* btnTop = nullptr;
    // The locked form's "Unlock" group.
    QGroupBox* grpUnlock = nullptr;
    QLineEdit* txtLockKey = nullptr;

public slots:
    void Diagnostic_Load();
    void btnOK_Click();
    void btnClose_Click();
    void btnTop_Click();

protected:
    Diagnostic(DiagnosticParams* params, bool locked, QWidget* owner);
    void FirstShown() override { Diagnostic_Load(); }
    QPushButton* CloseButton() const override { return btnClose; }
    void CloseClicked() override { btnClose_Click(); }

private:
    void Build();
    void StartPolling();

    DiagnosticParams* params_;
    bool locked_;
    std::shared_ptr<WizardState> state_;
    FormWorker worker_;
};

class Diagnostic_N : public Diagnostic {
    Q_OBJECT
public:
    explicit Diagnostic_N(DiagnosticParams_N* params, QWidget* owner = nullptr);
};

// The cooling progress of a temperature: (165 - t) x 100 / 95 clamped to 0..100.
int CoolingProgress(int temperature);

}  // namespace toolbox
