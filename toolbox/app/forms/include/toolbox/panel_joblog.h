// The "Job Log" panel: the driver's job-log settings of the queue, deleting the log files and
// saving the printer's four log lists.
#pragma once

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QObject>
#include <QPushButton>
#include <array>

#include "toolbox/logformat.h"

namespace toolbox {

class Form1;

class JobLogPanel : public QObject {
    Q_OBJECT
public:
    explicit JobLogPanel(Form1* form);
    QGroupBox* panel() const { return panel_; }

    void Fill_JobLog();
    // The log folder: "<ALLUSERSPROFILE>\KWX Series Q" (Windows path).
    std::u16string LogFolder() const;

    QCheckBox* chkbtnEnableLog = nullptr;
    QCheckBox* chkbtnNewLogFile = nullptr;
    QLineEdit* txtLogFilename = nullptr;
    QLineEdit* txtSeperator = nullptr;
    QPushButton* btnDeleteLog = nullptr;
    QLineEdit* txtStaticText = nullptr;
    // By LogField, in the format's order.
    std::array<QCheckBox*, kLogFieldCount> fields{};
    QCheckBox* Field(LogField f) const { return fields[static_cast<std::size_t>(f)]; }
    QPushButton* btnSaveJoblog = nullptr;
    QPushButton* btnSavePrinterLog = nullptr;
    QLabel* lblNote = nullptr;

public slots:
    void chkbtnEnableLog_CheckedChanged();
    void chkbtnNewLogFile_CheckedChanged();
    void chkbtnStaticText_CheckedChanged();
    void chkbtnMagData2_CheckedChanged() {}
    void btnSaveJoblog_Click();
    void btnDeleteLog_Click();
    void btnSavePrinterLog_Click();

private:
    void Enable(bool on);
    bool MagEncodeEnabled() const;
    Form1* form_;
    QGroupBox* panel_;
};

void InstallJobLogPanel(Form1* form);

}  // namespace toolbox
