// Dialogs built from templates: Qt Designer files in a module's resources, whose controls are
// named "id<number>" after their control ids.
#include <QBuffer>
#include <QCloseEvent>
#include <QDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QRegularExpression>
#include <QTabBar>
#include <QUiLoader>
#include <algorithm>

#include "base/winerror.h"
#include "dialogwidget.h"
#include "internal.h"
#include "ipaddress.h"
#include "updown.h"

namespace corvix::ui {
namespace {

// Maps the class names in a template to this library's widgets and leaves the others to Qt. The
// root has to become a DialogWidget, because Build refuses anything else.
class Loader : public QUiLoader {
public:
    QWidget* createWidget(const QString& className, QWidget* parent, const QString& name) override {
        QWidget* w = nullptr;
        if (className == "QDialog")
            w = new DialogWidget(parent);
        else if (className == "CorvixUpDown")
            w = new UpDown(parent);
        else if (className == "CorvixIpAddress")
            w = new IpAddress(parent);
        else if (className == "CorvixTab")
            w = new QTabBar(parent);
        if (!w)
            return QUiLoader::createWidget(className, parent, name);
        // Build finds the controls by object name, so a widget made here without its name would
        // get no window and no notifications. Qt's own createWidget sets the name itself.
        w->setObjectName(name);
        return w;
    }
};

// Builds the dialog's widgets and windows on the GUI thread.
WindowPtr Build(const corvix::ResourceBytes& bytes, int templateId, HWND parent, DLGPROC proc,
                bool modal) {
    auto w = std::make_shared<Window>();
    w->kind = Kind::Dialog;
    w->templateId = templateId;
    w->parent = parent;
    w->dlgProc = proc;
    w->modal = modal;
    // Thread and queue are taken before OnGui, while still on the caller's thread. Inside the
    // lambda they could be those of the GUI thread, and messages would go to the wrong place.
    w->ownerThread = std::this_thread::get_id();
    w->owner = CurrentQueue();
    WindowPtr parentWindow = Find(parent);
    const bool ok = OnGui([&] {
        QWidget* parentWidget = nullptr;
        // A modeless dialog with a parent is a child page inside it; a modal one is owned.
        if (parentWindow && !modal)
            parentWidget = parentWindow->widget;
        QByteArray data(reinterpret_cast<const char*>(bytes.data),
                        static_cast<qsizetype>(bytes.size));
        // The buffer reads from data without owning it, so data has to outlive the load.
        QBuffer buffer(&data);
        buffer.open(QIODevice::ReadOnly);
        Loader loader;
        QWidget* root = loader.load(&buffer, parentWidget);
        // A template that cannot be read, or whose root is no QDialog, ends here. Deleting root is
        // harmless when it is null.
        auto* dialog = dynamic_cast<DialogWidget*>(root);
        if (!dialog) {
            delete root;
            return false;
        }
        // Without this the dialog would keep its window flag and open as a window of its own, even
        // with a parent widget.
        if (parentWidget)
            dialog->setWindowFlags(Qt::Widget);
        // Closing must not delete the widget, since the Window still refers to it; Destroy deletes
        // it.
        dialog->setAttribute(Qt::WA_DeleteOnClose, false);
        dialog->setFixedSize(dialog->size());
        dialog->window = w;
        w->widget = dialog;
        // Comes before the loop, because the controls take w->hwnd as their parent.
        Register(w);
        InstallInput(w);
        // "id1001" gives the control id 1001. Names such as "id12a" or "label" do not match, and
        // those widgets get no window.
        static const QRegularExpression idName("^id(\\d+)$");
        UpDown* lastUpDownWithoutBuddy = nullptr;
        QWidget* previous = nullptr;
        for (QWidget* child : dialog->findChildren<QWidget*>()) {
            const auto m = idName.match(child->objectName());
            if (!m.hasMatch())
                continue;
            auto c = std::make_shared<Window>();
            c->widget = child;
            c->kind = KindOf(child);
            c->id = m.captured(1).toInt();
            c->parent = w->hwnd;
            c->ownerThread = w->ownerThread;
            c->owner = w->owner;
            Register(c);
            w->controls.emplace(c->id, c->hwnd);
            // Keeps the order of the children, which FirstFocusable searches and by which Destroy
            // removes the controls.
            w->order.push_back(c->hwnd);
            // An up-down takes the control placed before it as its buddy.
            if (auto* u = dynamic_cast<UpDown*>(child); u && qobject_cast<QLineEdit*>(previous))
                u->buddy = previous;
            (void)lastUpDownWithoutBuddy;
            // Only children with an id get this far, so an unnamed widget between an edit and its
            // up-down does not break the pairing.
            previous = child;
            ConnectNotifications(c);
        }
        return true;
    });
    return ok ? w : nullptr;
}

// Gives the first enabled control that accepts focus and is no static text, or null. The result is
// both the wParam of WM_INITDIALOG and the default focus.
HWND FirstFocusable(const WindowPtr& w) {
    return OnGui([&]() -> HWND {
        for (HWND h : w->order)
            if (WindowPtr c = Find(h); c && c->widget && c->widget->isEnabled() &&
                                       c->widget->focusPolicy() != Qt::NoFocus &&
                                       c->kind != Kind::Static)
                return h;
        return nullptr;
    });
}

void Show(const WindowPtr& w, bool focusDefault, HWND focus) {
    OnGui([&] {
        if (!w->widget)
            return;
        w->widget->show();
        // The focus is set only if the dialog procedure answered WM_INITDIALOG with nonzero; zero
        // means that it has chosen the focus itself.
        if (focusDefault && focus)
            if (WindowPtr c = Find(focus); c && c->widget)
                c->widget->setFocus(Qt::OtherFocusReason);
    });
}

void Destroy(const WindowPtr& w) {
    if (w->destroyed)
        return;
    // Sent first, while the controls and their texts still exist, so the dialog procedure can read
    // them a last time.
    Deliver(w, WM_DESTROY, 0, 0);
    // The windows inside it go with it, after it: child dialogs, tool bars, tool tips.
    for (const WindowPtr& c : AllWindows()) {
        // Leaves out modal dialogs, which DialogBoxParamW destroys when their own loop ends, and
        // this dialog's controls, which are removed below.
        if (c->parent != w->hwnd || c->modal || c->destroyed ||
            std::find(w->order.begin(), w->order.end(), c->hwnd) != w->order.end())
            continue;
        if (c->kind == Kind::Dialog) {
            Destroy(c);
        } else if (c->kind == Kind::Other) {
            Deliver(c, WM_DESTROY, 0, 0);
            KillTimersOf(c->hwnd);
            Unregister(c->hwnd);
        }
    }
    // Timers are stopped while the handles are still registered; after that, none can fire for a
    // window that is gone.
    for (HWND h : w->order)
        KillTimersOf(h);
    KillTimersOf(w->hwnd);
    for (HWND h : w->order)
        Unregister(h);
    Unregister(w->hwnd);
    // Last, and on the GUI thread. Deleting the dialog's widget deletes its child widgets with it,
    // so the controls need no delete of their own.
    OnGui([&] { delete w->widget.data(); });
}

// A template given by name has no number and yields 0.
int TemplateNumber(LPCWSTR name) {
    return IS_INTRESOURCE(name) ? static_cast<int>(reinterpret_cast<ULONG_PTR>(name)) : 0;
}

}  // namespace
}  // namespace corvix::ui

using namespace corvix::ui;

extern "C" INT_PTR DialogBoxParamW(HINSTANCE hInstance, LPCWSTR lpTemplateName, HWND hWndParent,
                                   DLGPROC lpDialogFunc, LPARAM dwInitParam) {
    const corvix::ResourceBytes bytes =
        corvix::FindResourceBytes(hInstance, lpTemplateName, RT_DIALOG);
    if (!bytes.data)
        return -1;
    EnsureGui();
    WindowPtr w = Build(bytes, TemplateNumber(lpTemplateName), hWndParent, lpDialogFunc, true);
    if (!w) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return -1;
    }
    WindowPtr owner = Find(hWndParent);
    // EnableWindow answers nonzero if the window was already disabled. Only an owner that was
    // enabled before is enabled again at the end, so nested modal dialogs do not free an owner too
    // early.
    const bool disableOwner = owner && !EnableWindow(hWndParent, FALSE);
    const HWND focus = FirstFocusable(w);
    // Delivered before the dialog is shown, so the procedure fills the controls unseen.
    const INT_PTR focusDefault =
        Deliver(w, WM_INITDIALOG, reinterpret_cast<WPARAM>(focus), dwInitParam);
    // The procedure may call EndDialog during WM_INITDIALOG; the dialog then never appears and no
    // loop is run.
    if (!w->ended) {
        Show(w, focusDefault != 0, focus);
        ScriptDialogShown(w);
        PumpUntil([&] { return w->ended.load(); }, true);
    }
    const INT_PTR result = w->endResult;
    // The owner is enabled before the dialog goes, so that it can take the activation back.
    if (disableOwner)
        EnableWindow(hWndParent, TRUE);
    Destroy(w);
    return result;
}

extern "C" HWND CreateDialogParamW(HINSTANCE hInstance, LPCWSTR lpTemplateName, HWND hWndParent,
                                   DLGPROC lpDialogFunc, LPARAM dwInitParam) {
    const corvix::ResourceBytes bytes =
        corvix::FindResourceBytes(hInstance, lpTemplateName, RT_DIALOG);
    if (!bytes.data)
        return nullptr;
    EnsureGui();
    WindowPtr w = Build(bytes, TemplateNumber(lpTemplateName), hWndParent, lpDialogFunc, false);
    if (!w) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    const HWND focus = FirstFocusable(w);
    const INT_PTR focusDefault =
        Deliver(w, WM_INITDIALOG, reinterpret_cast<WPARAM>(focus), dwInitParam);
    // The procedure may destroy the dialog during WM_INITDIALOG. The shared pointer keeps the
    // Window readable, and the caller gets null instead of a dead handle.
    if (!w->destroyed) {
        Show(w, focusDefault != 0, focus);
        if (!hWndParent)  // a child dialog is answered with the window it is part of
            ScriptDialogShown(w);
    }
    return w->destroyed ? nullptr : w->hwnd;
}

extern "C" BOOL EndDialog(HWND hDlg, INT_PTR nResult) {
    WindowPtr w = Find(hDlg);
    if (!w || w->kind != Kind::Dialog) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    // Stored before ended is set, so the loop that sees the flag finds the result in place.
    w->endResult = nResult;
    {
        // The flag changes under the queue's mutex, so a thread that has just tested it and is
        // about to wait cannot miss the notification.
        std::lock_guard lock(w->owner->mutex);
        w->ended = true;
    }
    w->owner->cv.notify_all();
    if (w->owner->gui)
        WakeGui();
    // The dialog disappears at once; it is destroyed when its loop returns.
    OnGui([&] {
        if (w->widget && w->modal)
            w->widget->hide();
    });
    return TRUE;
}

// Destroys modeless dialogs and windows without a widget. Other known windows are refused with
// ERROR_ACCESS_DENIED, and modal dialogs end through EndDialog.
extern "C" BOOL DestroyWindow(HWND hWnd) {
    WindowPtr w = Find(hWnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    if (w->kind == Kind::Other && !w->widget && w->controls.empty()) {
        Unregister(hWnd);  // a window without a widget of its own (a tool tip)
        return TRUE;
    }
    if (w->kind != Kind::Dialog || w->modal) {
        SetLastError(ERROR_ACCESS_DENIED);  // controls and modal dialogs go with their dialog
        return FALSE;
    }
    Destroy(w);
    return TRUE;
}

namespace corvix::ui {

// Answers 0 for an unknown handle and for a template given by name alike.
int TemplateIdOf(HWND hwnd) {
    WindowPtr w = Find(hwnd);
    return w ? w->templateId : 0;
}

}  // namespace corvix::ui
