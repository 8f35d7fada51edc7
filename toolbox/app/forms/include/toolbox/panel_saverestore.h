// The "Save/Restore" panel: the queue's driver settings and the printer's own settings to a
// file and back.
#pragma once

#include <QGroupBox>
#include <QLabel>
#include <QObject>
#include <QPlainTextEdit>
#include <QPushButton>
#include <string>

namespace toolbox {

class Form1;

class SaveRestorePanel : public QObject {
    Q_OBJECT
public:
    explicit SaveRestorePanel(Form1* form);
    QGroupBox* panel() const { return panel_; }

    void Fill_SaveRestore();
    // The file's bytes, each as one character, in txtXML; an unreadable file empties it.
    void ShowXML(const std::u16string& path);

    QPushButton* btnSaveSDriver = nullptr;
    QPushButton* btnRestoreRDriver = nullptr;
    QPushButton* btnSaveSPrinter = nullptr;
    QPushButton* btnPrinterRestore = nullptr;
    QLabel* lblSaveRestorePath = nullptr;
    QPlainTextEdit* txtXML = nullptr;

public slots:
    void btnSaveSDriver_Click();
    void btnRestoreRDriver_Click();
    void btnSaveSPrinter_Click();
    void btnPrinterRestore_Click();

private:
    // The save dialog and the checks of a new file; empty when the user stopped.
    std::u16string ChooseSavePath(std::u16string_view prefix);
    // The open dialog; empty when cancelled.
    std::u16string ChooseOpenPath();
    void Remember(const char16_t* value, const std::u16string& path);
    Form1* form_;
    QGroupBox* panel_;
};

void InstallSaveRestorePanel(Form1* form);

}  // namespace toolbox
