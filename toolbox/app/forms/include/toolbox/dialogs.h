// The toolbox's small modal forms: the splash, the password dialog and the printer chooser.
#pragma once

#include <QDialog>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTreeWidget>
#include <string>

namespace toolbox {

class Splash : public QWidget {
    Q_OBJECT
public:
    explicit Splash(QWidget* parent = nullptr);
    QProgressBar* progress = nullptr;
};

class MediaPassword : public QDialog {
    Q_OBJECT
public:
    explicit MediaPassword(bool advanced, QWidget* parent = nullptr);
    // Reads false until ok_ is set, so a dialog dismissed without confirmation cannot pass for an
    // accepted one; strPassword is worth reading only after this returns true.
    bool WasOkClicked() const { return ok_; }
    std::u16string strPassword;
    QLineEdit* txtPassword = nullptr;
    QPushButton* btnOk = nullptr;

public slots:
    void btnOk_Click();

private:
    bool ok_ = false;
};

class Form1;

class SearchPrinter : public QDialog {
    Q_OBJECT
public:
    explicit SearchPrinter(Form1* owner);
    bool GetCloseAll() const { return m_bCloseAll; }
    std::u16string strPrinter;
    QTreeWidget* lvPrinters = nullptr;
    QPushButton* btnRefresh = nullptr;
    QPushButton* btnSelect = nullptr;
    QPushButton* btnCancel = nullptr;

    void Load_Printers();

public slots:
    void SearchPrinter_Load();
    void btnRefresh_Click();
    void btnSelect_Click();
    void btnCancel_Click();

private:
    int Message(unsigned id, unsigned style);
    Form1* owner_;
    // Starts true, so a dialog left before anything clears the flag makes GetCloseAll() answer
    // true; a path that must answer false has to clear it before the dialog ends.
    bool m_bCloseAll = true;
};

}  // namespace toolbox
