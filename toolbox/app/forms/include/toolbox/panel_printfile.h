// The "Print PRN file" panel: a print-to-file job drawn by the card preview library, the job's
// facts it reports, and the file sent unchanged to the printer, followed by the Status dialog.
#pragma once

#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QObject>
#include <QPushButton>
#include <QWidget>
#include <map>
#include <string>

#include "preview/QVPrintView.h"

namespace toolbox {

class Form1;

// Whether the last job shown is double-sided while the printer prints one side only.
extern bool bInvalidPRN;

// The texts of the "PRN File Settings" labels for a job's facts; `oneSidePrinter` is not
// used here (the caller decides the refusal). Keys are the labels' object names.
std::map<std::string, std::u16string> PrnFactLabels(const _CardInfo& info,
                                                    const std::u16string& cardTypeName);

class PrintFilePanel;

// The preview box: its paint is the panel's groupPreview_Paint.
class PreviewBox : public QWidget {
    Q_OBJECT
public:
    PreviewBox(PrintFilePanel* panel, QWidget* parent);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    PrintFilePanel* panel_;
};

class PrintFilePanel : public QObject {
    Q_OBJECT
public:
    explicit PrintFilePanel(Form1* form);
    void Fill_PrintPRNFile();
    QGroupBox* panel() const { return panel_; }
    // The picture the last paint drew (empty when the box had nothing to paint).
    const QImage& lastPicture() const { return picture_; }
    QString LabelText(const char* name) const;

    QLineEdit* txtPrnFile = nullptr;
    QPushButton* btnBrowsePrn = nullptr;
    QPushButton* btnPrintPrn = nullptr;
    PreviewBox* groupPreview = nullptr;
    bool bShow = false;

public slots:
    void btnBrowsePrn_Click();
    void btnPrintPrn_Click();

private:
    friend class PreviewBox;
    void groupPreview_Paint(QWidget* box);
    void ShowFacts();
    bool OneSidePrinter() const;

    Form1* form_;
    QGroupBox* panel_;
    QGroupBox* settings_ = nullptr;
    QImage picture_;
};

// Makes the panel and sets its operation on the main window.
void InstallPrintFilePanel(Form1* form);

}  // namespace toolbox
