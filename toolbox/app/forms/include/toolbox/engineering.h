// The engineering window "Advanced Settings": a fixed dialog with six tabs, each filled from a
// fresh configuration read when it is chosen, and the services its tabs share (message boxes,
// range checks, file dialogs, the printer unlock, the workers of the tabs).
//
// A tab is mounted by a function that builds its controls on the page the window hands it and
// sets the tab's fill operation:
//
//   void MountMechAndPowerTab(AdvancedSetting& window, QWidget* page) {
//       ... controls on `page` ...
//       window.SetFill(EngTab::MechAndPower, [&window] { ... });
//   }
//
// and listed once in MountEngineeringTabs (engineering_tabs.cpp).
#pragma once

#include <QDialog>
#include <QTabWidget>
#include <array>
#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "bridge/toolbridge.h"
#include "toolbox/engineering_worker.h"
#include "toolbox/engtab_tables.h"
#include "ui/commdlg.h"

namespace toolbox {

class Form1;

// The tabs in their order.
enum class EngTab {
    Diagnostics = 0,
    MechAndPower,
    LaminatorSetting,
    NativeDebug,
    AdvancedConfigurationRequest,
    SmartCard,
};
inline constexpr int kEngTabCount = 6;

// The caption, the page's objectName and the help topic of each tab.
const char16_t* EngTabCaption(EngTab tab);
const char* EngTabPageName(EngTab tab);
const char16_t* EngTabHelpTopic(EngTab tab);

// The lock-key question of the unlock: true when OK was clicked; the typed key in `key`.
using LockKeyAsker = std::function<bool(QWidget* owner, std::u16string* key)>;
// Replaces the built-in lock-key dialog (the security panel's one, a test's); empty restores it.
void SetLockKeyAsker(LockKeyAsker asker);

class AdvancedSetting : public QDialog {
    Q_OBJECT
public:
    AdvancedSetting(const _QVConfiguration& configuration, const std::u16string& printer,
                    int laminatorType, bool laminatorPresent, bool printerLock,
                    QWidget* owner = nullptr);
    ~AdvancedSetting() override;

    // What the window holds for its whole life.
    std::u16string printerName;
    _QVConfiguration config{};
    int _laminatorType = 0;
    bool laminatorPresent = false;
    bool bPrinterLock = false;
    _Capabilities* caps = nullptr;  // read by the Smart Card tab; freed with the window
    std::atomic<bool> bSmartCardThreadAlive{false};
    std::atomic<bool> bAbort{false};
    bool bNativeDebugStarted = false;
    bool bCommandFile = false;
    bool bDialogOK = false;

    QTabWidget* tabControl = nullptr;

    // The page of a tab (built at construction; a page stays built when its tab is removed).
    QWidget* Page(EngTab tab) const { return pages_[static_cast<std::size_t>(tab)]; }
    // The fill operation of a tab, called on every change to it.
    void SetFill(EngTab tab, std::function<void()> fill);
    // Runs at the window's closing, before the frame's own steps, in the order added.
    void AddClosingStep(std::function<void()> step);

    // The smart-card calibration thread: alive while it runs; the tab bar refuses changes then.
    // The body sees the abort request; it is joined when it ends, at the latest when the
    // window goes.
    void StartSmartCardThread(std::function<void(const std::atomic<bool>& abort)> body);
    FormWorker& SmartCardWorker() { return smartCard_; }

    // Shared services.
    int KWXMessageBox(UINT id, UINT style);
    int KWXMessageBoxRange(UINT id, int minimum, unsigned maximum);
    static bool ValidateValue(const std::u16string& text, int minimum, int maximum) {
        return engtab::ValidateValue(text, minimum, maximum);
    }
    WCHAR szOpenFile[260] = {};
    WCHAR szSaveFile[260] = {};
    OPENFILENAMEW ofn{};
    void OpenKWXDialog(WCHAR* fileName);
    void SaveKWXDialog(WCHAR* fileName);
    bool UnlockPrinter();

    // Sends the laminator's native-debug "off" text.
    void SendNativeDebugOff();

public slots:
    void AdvancedSetting_Load();
    void tabControl_SelectedIndexChanged(int index);
    void HelpRequested();

protected:
    void closeEvent(QCloseEvent* event) override;
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::array<QWidget*, kEngTabCount> pages_{};
    std::array<std::function<void()>, kEngTabCount> fills_{};
    std::vector<std::function<void()>> closing_;
    FormWorker smartCard_;
    bool loaded_ = false;
    bool closingDone_ = false;
};

// Mounts every tab's controls (engineering_tabs.cpp).
void MountEngineeringTabs(AdvancedSetting& window);

// "Advanced Settings..." of the Printer Settings panel: the warning, the advanced login, the
// window, then a fresh configuration read into the main window.
void OpenAdvancedSettings(Form1& form);

}  // namespace toolbox
