// The main window's "Clean Printer" and "Clean Laminator" panels: cards since each point's last
// cleaning, the cleaning intervals within the printer's limits, and the cleaning wizards.
#pragma once

#include <QLineEdit>
#include <QObject>
#include <QPushButton>
#include <string>

namespace toolbox {

class Form1;

// "Cards since last cleaning": the counter less the count logged at the last cleaning of the
// kind; "unknown" when the counter could not be read but a cleaning is logged.
std::u16string CardsSinceCleaning(bool counterRead, int counter, int logged);

class CleaningPanels : public QObject {
    Q_OBJECT
public:
    explicit CleaningPanels(Form1* form);

    void Fill_CleanPrinter();
    void Fill_CleanLaminator();

    QLineEdit *txtSideCardLastCleaning, *txtFrontCardLastCleaning, *txtHRLastCleaning,
        *txtLaminatorLastCleaning, *txtOvenLastCleaning, *txtHeaterRollerLastCleaning;
    QLineEdit *txtCleaningIntervalX, *txtCleaningIntervalY, *txtHeaterCleaningIntervel,
        *txtLamCleaningIntervel, *txtOvenInterval, *txtLamHeatedRollers;
    QPushButton *btnCleanPrinterSave, *btnCleanRestoreDefault, *btnSavelaminator,
        *btnLamRestoreDefaults, *btnSideCardPath, *btnFrontCardPath, *btnHeaterRollers,
        *btnCleanLamCardTransportRollers, *btnCleanLamHeaterRollers, *btnOvenClean;

public slots:
    void btnCleanPrinterSave_Click();
    void btnCleanRestoreDefault_Click();
    void btnSavelaminator_Click();
    void btnLamRestoreDefaults_Click();
    void btnSideCardPath_Click();
    void btnFrontCardPath_Click();
    void btnHeaterRollers_Click();
    void btnCleanLaminator_Click();
    void btnCleanLamHeaterRollers_Click();
    void btnOvenClean_Click();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Clean(const char16_t* word, bool lockedForm);
    struct Counts {
        bool read = false;
        int total = 0, laminated = 0, processed = 0;
    };
    Counts ReadCounts();
    int Logged(int kind);

    Form1* form_;
};

// Builds both panels into the main window and sets their fill operations.
void InstallCleaningPanels(Form1* form);

}  // namespace toolbox
