// A dialog without a close box that Escape does not close: a close from outside goes the way of
// its Close button while that button is enabled, and its load runs once, after the first show,
// so the user and the tests' scripts see each change it makes.
#pragma once

#include <QDialog>
#include <QPushButton>

namespace toolbox {

class ButtonClosedDialog : public QDialog {
public:
    using QDialog::QDialog;

protected:
    virtual void FirstShown() = 0;
    virtual QPushButton* CloseButton() const = 0;
    virtual void CloseClicked() = 0;
    // The next close is the dialog's own and goes through.
    void AllowClose() { mayClose_ = true; }

    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void reject() override {}  // Escape does nothing

private:
    bool loaded_ = false;
    bool mayClose_ = false;
};

}  // namespace toolbox
