// Message boxes: modal for the calling thread, which keeps serving its windows meanwhile.
#include <QMessageBox>
#include <QPushButton>

#include "internal.h"

namespace corvix::ui {

// Shows a QMessageBox on the GUI thread while the thread that asked for it waits in its own
// message pump. MessageBoxW builds the box and its buttons, hands the shared state to the script
// hook, and pumps until the state is done. The click handler translates the pressed button to its
// id, stores it under the waiting thread's queue mutex and wakes that thread.
// PressMessageBoxButton goes the same way by clicking a button from code.
struct MessageBoxState {
    QPointer<QMessageBox> box;  // GUI thread
    std::map<int, QAbstractButton*> buttons;
    int result = 0;
    bool done = false;
    std::shared_ptr<ThreadQueue> waiter;
};

// Gives false when the box is gone or has no button with this id. click() emits its signal before
// it returns, so after true the answer has been stored. The box is tested before the button is
// used, because the buttons are its children and go with it.
bool PressMessageBoxButton(const std::shared_ptr<MessageBoxState>& s, int id) {
    return OnGui([&] {
        auto it = s->buttons.find(id);
        if (!s->box || it == s->buttons.end())
            return false;
        it->second->click();
        return true;
    });
}

}  // namespace corvix::ui

using namespace corvix::ui;

extern "C" int MessageBoxW(HWND hWnd, LPCWSTR lpText, LPCWSTR lpCaption, UINT uType) {
    EnsureGui();
    auto state = std::make_shared<MessageBoxState>();
    state->waiter = CurrentQueue();
    const std::u16string text = lpText ? lpText : u"";
    const std::u16string caption = lpCaption ? lpCaption : u"Error";
    WindowPtr owner = Find(hWnd);
    OnGui([&] {
        auto* box = new QMessageBox(owner && owner->widget ? owner->widget.data() : nullptr);
        box->setWindowTitle(
            QString::fromUtf16(caption.data(), static_cast<qsizetype>(caption.size())));
        box->setText(QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size())));
        // The icon and the button set sit in separate hex digits of uType: MB_YESNO |
        // MB_ICONWARNING is 0x34, where this mask leaves 0x30 and the one for the buttons leaves
        // 4.
        switch (uType & 0xF0) {
            case MB_ICONERROR:
                box->setIcon(QMessageBox::Critical);
                break;
            case MB_ICONQUESTION:
                box->setIcon(QMessageBox::Question);
                break;
            case MB_ICONWARNING:
                box->setIcon(QMessageBox::Warning);
                break;
            case MB_ICONINFORMATION:
                box->setIcon(QMessageBox::Information);
                break;
            default:
                break;
        }
        struct B {
            int id;
            const char* label;
            QMessageBox::ButtonRole role;
        };
        std::vector<B> list;
        switch (uType & 0xF) {
            case MB_OKCANCEL:
                list = {{IDOK, "OK", QMessageBox::AcceptRole},
                        {IDCANCEL, "Cancel", QMessageBox::RejectRole}};
                break;
            case MB_ABORTRETRYIGNORE:
                list = {{IDABORT, "&Abort", QMessageBox::RejectRole},
                        {IDRETRY, "&Retry", QMessageBox::AcceptRole},
                        {IDIGNORE, "&Ignore", QMessageBox::AcceptRole}};
                break;
            case MB_YESNOCANCEL:
                list = {{IDYES, "&Yes", QMessageBox::YesRole},
                        {IDNO, "&No", QMessageBox::NoRole},
                        {IDCANCEL, "Cancel", QMessageBox::RejectRole}};
                break;
            case MB_YESNO:
                list = {{IDYES, "&Yes", QMessageBox::YesRole}, {IDNO, "&No", QMessageBox::NoRole}};
                break;
            case MB_RETRYCANCEL:
                list = {{IDRETRY, "&Retry", QMessageBox::AcceptRole},
                        {IDCANCEL, "Cancel", QMessageBox::RejectRole}};
                break;
            default:
                list = {{IDOK, "OK", QMessageBox::AcceptRole}};
                break;
        }
        for (const auto& b : list) {
            QPushButton* button = box->addButton(QString::fromLatin1(b.label), b.role);
            state->buttons[b.id] = button;
        }
        // Escape and the close box give Cancel, or the only button a box without one has.
        if (auto it = state->buttons.find(IDCANCEL); it != state->buttons.end())
            box->setEscapeButton(it->second);
        else if (list.size() == 1)
            box->setEscapeButton(state->buttons.begin()->second);
        if (uType & MB_TOPMOST)
            box->setWindowFlag(Qt::WindowStaysOnTopHint);
        std::weak_ptr<MessageBoxState> weak = state;
        QObject::connect(box, &QMessageBox::buttonClicked, box, [weak](QAbstractButton* clicked) {
            auto s = weak.lock();
            if (!s)
                return;
            // A clicked button that is not in the map counts as Cancel.
            int id = IDCANCEL;
            for (const auto& [k, b] : s->buttons)
                if (b == clicked)
                    id = k;
            {
                // MessageBoxW tests done with this same mutex held, so the result is complete when
                // it sees done, and the wake cannot slip in between its test and its sleep.
                std::lock_guard lock(s->waiter->mutex);
                s->result = id;
                s->done = true;
            }
            s->waiter->cv.notify_all();
            if (s->waiter->gui)
                WakeGui();
        });
        state->box = box;
        // show() returns at once, unlike exec(), so the GUI thread is free again and the waiting
        // is left to the calling thread's pump.
        box->show();
    });
    ScriptMessageBoxShown(state, text);
    // Posted messages are served too, so the caller's own windows keep working behind the box.
    PumpUntil([&] { return state->done; }, true);
    // Deleted here rather than later, so that no deletion is left for the end of the process.
    OnGui([&] { delete state->box.data(); });
    return state->result;
}
