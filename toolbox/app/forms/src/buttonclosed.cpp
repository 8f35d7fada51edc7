/*
 * Handles the first showing and the ways out of a dialog: Escape does nothing, and closing the
 * window counts as a click on the close button until closing is allowed.
 */
#include "toolbox/buttonclosed.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QMetaObject>
#include <QShowEvent>

namespace toolbox {

void ButtonClosedDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!loaded_) {
        loaded_ = true;
        // Queued, so FirstShown runs after this show event has returned.
        QMetaObject::invokeMethod(
            this, [this] { FirstShown(); }, Qt::QueuedConnection);
    }
}

void ButtonClosedDialog::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape)
        return;
    QDialog::keyPressEvent(event);
}

void ButtonClosedDialog::closeEvent(QCloseEvent* event) {
    if (mayClose_) {
        event->accept();
        return;
    }
    event->ignore();
    if (QPushButton* close = CloseButton(); close != nullptr && close->isEnabled())
        CloseClicked();
}

}  // namespace toolbox
