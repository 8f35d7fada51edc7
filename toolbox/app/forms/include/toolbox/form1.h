// The toolbox's main window: the facts of the chosen printer, the explorer-bar menu, one panel
// shown at a time, the shared refresh timer, the title-area buttons, logins and roles.
#pragma once

#include <QGroupBox>
#include <QLabel>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QWidget>
#include <array>
#include <functional>
#include <string>
#include <vector>

#include "toolbox/bridgeapi.h"
#include "toolbox/menu.h"
#include "toolbox/roles.h"
#include "toolbox/sorter.h"
#include "ui/commdlg.h"

namespace toolbox {

// Trace text of this window: "Duskwork - <method>::<event>".
void TraceEvent(const char* text);

class Form1 : public QWidget {
    Q_OBJECT
public:
    explicit Form1(const std::u16string& argument, QWidget* parent = nullptr);
    ~Form1() override;

    // The start sequence; false when the window closed (cancelled choice, refused login).
    bool Form1_Load();

    // Facts every panel uses.
    std::u16string printerName;
    std::u16string portName;
    bool bEtherNet = false;
    bool bWireless = false;  // last reached through the wireless address
    _QVConfiguration config{};
    std::uint32_t dwCnfChg = 0;
    _Capabilities* caps = nullptr;
    QVPrinterInfo identity{};
    bool identityKnown = false;
    std::uint32_t serial = 0;
    bool m_bCatchedPrinterInfo = false;
    std::vector<std::uint8_t> devmode;
    int nReaderSN = -1;
    std::u16string strLastMenu;
    std::u16string wszAppName;
    std::u16string libraryFolder;  // Windows path
    std::u16string configFolder;   // Windows path
    RoleState roles;
    Who who;
    std::vector<std::u16string> userList;  // the enumerated users, for the Security Roles panel
    ListViewColumnSorter lvwColumnSorter;
    std::array<bool, kMenuItemCount> menuVisible{};

    // The shared file-dialog record: callers zero it (ofn = {}) and may set the filter, the
    // initial folder and the default extension; the path goes to the open or save buffer.
    OPENFILENAMEW ofn{};
    WCHAR szOpenFile[260] = {};
    WCHAR szSaveFile[260] = {};
    bool bDialogOK = false;
    void OpenKWXDialog();
    void SaveKWXDialog();

    // Message boxes owned by this window.
    int KWXMessageBox(UINT id, UINT style);
    int KWXMessageBoxRange(UINT id, int minimum, int maximum);
    // Before a job is sent: 207 when the printer's status cannot be read, 170 when it is
    // offline; true when it may be sent.
    bool PrinterTakesJobs();
    bool CheckSecurity(int feature) const;
    bool IsWirelessPrinter();
    // "Advanced Settings...": when set, in place of the engineering window (tests, embedders).
    std::function<void()> OpenAdvancedSetting;

    // The panels' operations by menu index; panel issues set theirs.
    void SetFill(int menuIndex, std::function<void()> fill);
    QGroupBox* Panel(int menuIndex) const { return panels_[static_cast<std::size_t>(menuIndex)]; }
    // A self-refreshing panel: the one Tick handler of tmrSensor, every 5000 ms.
    void AttachTick(std::function<void()> tick);

    void UpdateMenu(const std::u16string& item);
    void GetPrinterLatestValues(QVGeneralStatus* status, std::uint32_t* state, bool* valid);
    void GetPrinterInformation();
    bool CheckPassword(bool defaultCheck);
    int CheckAdvPassword();
    void ShowExplorerMenu();

    QTimer* tmrSensor = nullptr;
    QTreeWidget* Explorer = nullptr;
    QToolButton* ultraBtnSelectPrinter = nullptr;
    QToolButton* ultraBtnHelp = nullptr;
    QToolButton* ultraBtnRefresh = nullptr;

signals:
    void closed();

public slots:
    void Explorer_ItemClick(const QString& text);
    void ultraBtnSelectPrinter_Click();
    void ultraBtnHelp_Click();
    void ultraBtnRefresh_Click();
    void tmrSensor_Tick();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    bool CreateLibrarypath();
    void EnsureAdvancedPasswordDefault();
    void LoadUsersAndRoles();
    MenuFacts Facts();
    void SetTitle();

    std::u16string argument_;
    std::array<QGroupBox*, kMenuItemCount> panels_{};
    std::array<std::function<void()>, kMenuItemCount> fills_{};
    std::function<void()> tick_;
    bool closed_ = false;
};

// Advanced-login flag, process-wide.
extern bool g_advancedLoginDone;

}  // namespace toolbox
