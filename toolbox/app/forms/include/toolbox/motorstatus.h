// The motor dialog "Motor Diagnostic Status": one motor switched on, off or warmed up, the
// printer polled once a second while it runs.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <cstddef>
#include <memory>
#include <string>

#include "toolbox/diagnostic.h"
#include "toolbox/engineering_worker.h"

namespace toolbox {

// The wizard's record up to nSpeed.
struct MotorDiagnostics {
    const WCHAR* wszPrinterName;
    const WCHAR* wszCommand;
    const WCHAR* wszSubCommand;
    const WCHAR* wszDisplayName;
    const char* szData;
    std::uint8_t bOn;
    float fRpm;
    std::int32_t nPeriod;
    std::uint8_t bForward;
    std::int32_t nState;  // 0 off, 1 on, 2 warm up
    std::int32_t nSpeed;
};
// Equal offsets for the last two fields catch a size or padding change before them, but not a swap
// of two fields of the same type, so keep the order identical by hand.
static_assert(offsetof(MotorDiagnostics, nState) == offsetof(DiagnosticParams, nState));
static_assert(offsetof(MotorDiagnostics, nSpeed) == offsetof(DiagnosticParams, nSpeed));
// Five 8-byte pointers take 40 bytes, bOn sits at 40, padding puts fRpm at 44, then nPeriod is at
// 48, bForward at 52, nState at 56 and nSpeed at 60, ending at 64.
static_assert(sizeof(MotorDiagnostics) == 64);

struct MotorState;

class MotorStatus : public ButtonClosedDialog {
    Q_OBJECT
public:
    explicit MotorStatus(MotorDiagnostics* params, QWidget* owner = nullptr);
    ~MotorStatus() override;

    // Stays true after a stop was requested, until the polling body has returned.
    bool PollingAlive() const { return worker_.Alive(); }

    QLabel* lblCommand = nullptr;
    QProgressBar* pbStatus = nullptr;
    QPushButton* btnOn = nullptr;
    QPushButton* btnOff = nullptr;
    QPushButton* btnWarmUp = nullptr;
    QPushButton* btnClose = nullptr;

public slots:
    void MotorStatus_Load();
    void btnOn_Click();
    void btnOff_Click();
    void btnWarmUp_Click();
    void btnClose_Click();

protected:
    void FirstShown() override { MotorStatus_Load(); }
    QPushButton* CloseButton() const override { return btnClose; }
    void CloseClicked() override { btnClose_Click(); }

private:
    void ButtonStates();
    void Send();
    void StartPolling();

    // The caller's record, held by pointer, so it must stay valid for as long as the dialog uses
    // it.
    MotorDiagnostics* params_;
    // Shared ownership lets a polling body that holds its own copy outlast the dialog without
    // losing the state.
    std::shared_ptr<MotorState> state_;
    FormWorker worker_;
};

}  // namespace toolbox
