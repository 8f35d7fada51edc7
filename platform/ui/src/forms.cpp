// Widgets of a program's own forms as windows of this layer, and their scripted answers.
#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTabWidget>
#include <QTreeWidget>
#include <chrono>
#include <sstream>
#include <thread>

#include "internal.h"
#include "ui/forms.h"

namespace corvix::ui {

// Gives plain Qt widgets a window handle and plays scripted user actions on a program's forms.
// HwndFor registers a Window for a widget on first use and keeps the handle in a property of that
// widget. ScriptFormShown takes the actions stored under the form's object name and starts a
// thread that waits for the form to appear, then passes them one by one to Act. Act runs the
// widget work on the GUI thread and finds its targets by object name.
HWND HwndFor(QWidget* widget) {
    if (!widget)
        return nullptr;
    const QVariant known = widget->property("corvixHwnd");
    if (known.isValid()) {
        HWND h = reinterpret_cast<HWND>(known.value<quintptr>());
        // A remembered handle counts only while it is still registered; otherwise the widget gets
        // a new one.
        if (Find(h))
            return h;
    }
    auto w = std::make_shared<Window>();
    w->kind = Kind::Other;
    // The thread that asks first becomes the owner, and messages for the handle go to its queue.
    w->ownerThread = std::this_thread::get_id();
    w->owner = CurrentQueue();
    w->widget = widget;
    HWND h = Register(w);
    widget->setProperty("corvixHwnd", QVariant::fromValue(reinterpret_cast<quintptr>(h)));
    // Removes the handle together with the widget. The lambda keeps the handle by value because
    // the widget is already being torn down when it runs.
    QObject::connect(widget, &QObject::destroyed, [h] { Unregister(h); });
    return h;
}

namespace {

QWidget* Child(QWidget* form, const std::string& name) {
    const QString n = QString::fromStdString(name);
    // findChild searches descendants only, so the form itself is tested first.
    if (form->objectName() == n)
        return form;
    return form->findChild<QWidget*>(n);
}

// Splits an action into verb, name and the rest of the line: "type edit Hello world" gives type,
// edit and "Hello world", inner spaces kept. Returns false when the action could not be carried
// out.
bool Act(const QPointer<QWidget>& form, const std::string& action) {
    std::istringstream in(action);
    std::string verb, name, rest;
    in >> verb >> name;
    std::getline(in, rest);
    const auto a = rest.find_first_not_of(' ');
    rest = a == std::string::npos ? std::string() : rest.substr(a);
    // Sleeps on the calling thread, outside OnGui, so the GUI goes on working meanwhile.
    if (verb == "wait") {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(name.c_str())));
        return true;
    }
    return OnGui([&] {
        // The form may have been deleted since the last action; the test is made on the GUI
        // thread, where forms are deleted.
        if (!form)
            return false;
        if (verb == "close") {
            form->close();
            return true;
        }
        if (verb == "grab") {
            // Handles pending events first, so that the picture shows the effects of earlier
            // actions. Here the name is the file to write.
            QApplication::processEvents();
            return form->grab().save(QString::fromStdString(name), "PNG");
        }
        QWidget* c = Child(form.data(), name);
        if (!c) {
            Log("ui script: form " + form->objectName().toStdString() + " has no " + name);
            return false;
        }
        if (verb == "press") {
            auto* b = qobject_cast<QAbstractButton*>(c);
            if (!b || !b->isEnabled())
                return false;
            // Runs the button's slots before it returns, so a slot that opens a modal dialog holds
            // up this action until that dialog closes.
            b->click();
            return true;
        }
        if (verb == "type") {
            const QString text = QString::fromStdString(name == rest ? std::string() : rest);
            if (auto* e = qobject_cast<QLineEdit*>(c)) {
                e->setFocus();
                e->clear();
                e->insert(text);
                return true;
            }
            if (auto* p = qobject_cast<QPlainTextEdit*>(c)) {
                p->setPlainText(text);
                return true;
            }
            if (auto* cb = qobject_cast<QComboBox*>(c); cb && cb->isEditable()) {
                cb->setEditText(text);
                return true;
            }
            return false;
        }
        if (verb == "enter") {
            QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, "\r");
            QKeyEvent release(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier, "\r");
            // Sent straight to the widget, so it needs no keyboard focus.
            QApplication::sendEvent(c, &press);
            QApplication::sendEvent(c, &release);
            return true;
        }
        if (verb == "select") {
            const int index = std::atoi(rest.c_str());
            if (auto* cb = qobject_cast<QComboBox*>(c)) {
                cb->setCurrentIndex(index);
                return true;
            }
            if (auto* t = qobject_cast<QTreeWidget*>(c)) {
                // A negative index means no item: the selection is cleared and that counts as
                // success. An index past the end clears it as well but returns false.
                QTreeWidgetItem* item = index >= 0 ? t->topLevelItem(index) : nullptr;
                t->setCurrentItem(item);
                if (!item)
                    t->clearSelection();
                return index < 0 || item != nullptr;
            }
            if (auto* l = qobject_cast<QListWidget*>(c)) {
                l->setCurrentRow(index);
                return true;
            }
            if (auto* tab = qobject_cast<QTabWidget*>(c)) {
                tab->setCurrentIndex(index);
                return true;
            }
            return false;
        }
        Log("ui script: unknown action: " + action);
        return false;
    });
}

}  // namespace

// Does nothing for a form the script does not know. A known form with no actions left is closed,
// so that an unattended run does not hang on it.
void ScriptFormShown(QWidget* form) {
    if (!form)
        return;
    std::vector<std::string> actions;
    const std::string name = form->objectName().toStdString();
    if (!TakeForm(name, &actions))
        return;
    // Becomes null when the form is deleted, which the thread below relies on.
    QPointer<QWidget> guarded(form);
    const bool none = actions.empty();
    if (none)
        Log("ui script: no answer for form " + name + ", closed");
    // A thread of its own, since the caller has yet to show the form and waiting here would
    // prevent that.
    std::thread([guarded, actions, none] {
        // The form is shown by the caller after this returns.
        for (int i = 0; i < 1000; ++i) {
            // Looks up to 1000 times with 10 ms between, about ten seconds, and stops early when
            // the form is gone.
            const bool up = OnGui([&] { return guarded && guarded->isVisible(); });
            if (up || !OnGui([&] { return !guarded.isNull(); }))
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (none) {
            Act(guarded, "close");
            return;
        }
        // Results are ignored: a failed action does not stop the ones after it.
        for (const auto& a : actions)
            Act(guarded, a);
    }).detach();
}

}  // namespace corvix::ui
