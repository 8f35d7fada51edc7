// How the toolbox builds each control of its forms with Qt widgets, so every panel looks and
// behaves alike. objectName is always the control's name; handlers keep their names as slots.
#pragma once

#include <QComboBox>
#include <QDialog>
#include <QGroupBox>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMetaObject>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "base/wintypes.h"

namespace toolbox {

QString Q(const std::u16string& text);
std::u16string U(const QString& text);

// The explorer bar: groups in bold that cannot be chosen, their items as checkable children.
QTreeWidget* MakeExplorer(QWidget* parent);
QTreeWidgetItem* AddExplorerGroup(QTreeWidget* explorer, const std::u16string& text);
QTreeWidgetItem* AddExplorerItem(QTreeWidgetItem* group, const std::u16string& text);
// Checks `item` and unchecks every other item: the checked item is the current one.
void CheckExplorerItem(QTreeWidget* explorer, const std::u16string& text);
QTreeWidgetItem* FindExplorerItem(QTreeWidget* explorer, const std::u16string& text);

// A panel: a group box in the main window's one fill area, hidden until chosen.
QGroupBox* MakePanel(QWidget* area, const char* name, const std::u16string& heading);
// A flat button with its tool tip.
QToolButton* MakeFlatButton(QWidget* parent, const char* name, const std::u16string& tip);
// A drop-down button and its menu.
QToolButton* MakeDropDownButton(QWidget* parent, const char* name, QMenu* menu);
// A list view in details form: check boxes when asked, whole rows selected, rows sorted only
// by the caller's sorter.
QTreeWidget* MakeListView(QWidget* parent, const char* name, const QStringList& columns,
                          bool checkBoxes = false);
// Thumbnails: an icon list.
QListWidget* MakeThumbnails(QWidget* parent, const char* name);
// A password box, '*' for each character.
QLineEdit* MakePasswordEdit(QWidget* parent, const char* name);
// A masked edit: the forms toolkit's mask ('A' alphanumeric, '0' digit, ...) translated; read
// it with MaskedText, in which empty places are blanks.
QLineEdit* MakeMaskedEdit(QWidget* parent, const char* name, const std::u16string& mask);
QString TranslateMask(const std::u16string& mask);
std::u16string MaskedText(const QLineEdit* edit);

// A modal form: fixed size, answered by the test script when one is active; exec's result.
int RunModal(QDialog* form);

// The one clock of the toolbox's intervals and waits: tests scale it
// (CORVIX_TOOLBOX_TIME_SCALE or SetTimeScale); the interval asked for stays on the timer as
// the property "askedInterval" so tests can check the value itself.
int ScaledMs(int ms);
void SetTimeScale(double scale);
void StartScaled(QTimer* timer, int ms);
void WaitMs(int ms);  // keeps the window's thread serving its events

// Hands a change to the window's thread, in the order handed over.
template <class F>
void OnWindowThread(QObject* target, F&& f) {
    QMetaObject::invokeMethod(target, std::forward<F>(f), Qt::QueuedConnection);
}

// A worker thread of a form, joined when the form closes; its stop flag ends it between
// rounds.
class Worker {
public:
    Worker() = default;
    ~Worker() { Join(); }
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;
    void Start(std::function<void(const std::atomic<bool>& stop)> body);
    void Join();
    bool Running() const { return thread_.joinable(); }

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace toolbox
