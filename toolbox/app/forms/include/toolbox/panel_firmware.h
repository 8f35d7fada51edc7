// The "Firmware and Lookup Tables" panel: firmware from a file or from the update server, and
// the printer's colour lookup tables sent and saved; the FTP login dialog.
#pragma once

#include <QCheckBox>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QObject>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <string>
#include <vector>

#include "inet/ftp.h"
#include "toolbox/widgets.h"

namespace toolbox {

class Form1;

class FtpLogin : public QDialog {
    Q_OBJECT
public:
    explicit FtpLogin(QWidget* owner);
    ~FtpLogin() override;
    std::u16string strServer, strUsername, strPassword;
    QLineEdit* txtServerName = nullptr;
    QLineEdit* txtUserName = nullptr;
    QLineEdit* txtPassword = nullptr;
    QPushButton* btnOK = nullptr;
    QPushButton* btnCancel = nullptr;

public slots:
    void btnOK_Click();
    void btnCancel_Click();
};

class FirmwarePanel : public QObject {
    Q_OBJECT
public:
    explicit FirmwarePanel(Form1* form);
    ~FirmwarePanel() override;
    QGroupBox* panel() const { return panel_; }

    void Fill_FirmwareSettings();
    // Windows paths of the two folders.
    std::u16string FirmwareFolder() const;
    std::u16string LutFolder() const;
    // The check or the download on the worker still running.
    bool Busy() const { return worker_.Running() && !workerDone_; }
    const std::string& SelectedFile() const { return selected_; }
    bool HasKeptPassPhrase() const { return !passPhrase_.empty(); }

    QLineEdit* txtFirmwarePath = nullptr;
    QPushButton* btnDownloadFirmware = nullptr;
    QGroupBox* groupSCheckUpdates = nullptr;
    QPushButton* btnCheckUpdates = nullptr;
    QPushButton* btnDownloadFTPFiles = nullptr;
    QProgressBar* pbStatus = nullptr;
    QCheckBox* btnKeepFiles = nullptr;
    QLabel* lblDownloadedFilePath = nullptr;
    QLabel* lblCurrentLUT = nullptr;
    QLabel* lblDefaultLUT = nullptr;
    QLabel* lblCustomLUT = nullptr;
    QRadioButton* btnDefaultLUT = nullptr;
    QRadioButton* btnCustomLUT = nullptr;
    QPushButton* btnDownloadLUT = nullptr;
    QPushButton* btnSaveLUT = nullptr;

public slots:
    void btnDownloadFirmware_Click();
    void btnCheckUpdates_Click();
    void btnDownloadFTPFiles_Click();
    void btnDefaultLUT_CheckedChanged();
    void btnDownloadLUT_Click();
    void btnSaveLUT_Click();

private:
    void _DownloadProgressChanged(int percent);
    void _DownloadFileCompleted(const corvix::inet::FtpResult& result, const std::u16string& path);
    void CheckDone(const corvix::inet::FtpResult& result, const std::vector<std::string>& names);
    bool PrinterReady();
    // The firmware warning with OK and Cancel; true on OK.
    bool ConfirmUpgrade();
    bool Upgrade(const std::u16string& path);
    void ShowLutNames();
    int AppBox(const std::u16string& text, UINT style);
    void ForgetLogin();

    Form1* form_;
    QGroupBox* panel_;
    std::string passPhrase_;  // kept for the window's run once the printer accepted it
    corvix::inet::FtpLogin login_;
    std::string selected_;
    bool workerDone_ = true;
    Worker worker_;  // last: joined before anything it reports to goes
};

void InstallFirmwarePanel(Form1* form);

}  // namespace toolbox
