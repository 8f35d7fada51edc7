// The Qt side of a dialog window.
#pragma once

#include <QCloseEvent>
#include <QDialog>

#include "internal.h"

namespace corvix::ui {

// The Qt side of a dialog: Escape, Enter and the title-bar close become its messages.
class DialogWidget : public QDialog {
public:
    explicit DialogWidget(QWidget* parent) : QDialog(parent) {}
    std::weak_ptr<Window> window;

    void reject() override { Command(IDCANCEL); }  // Escape
    void accept() override { Command(IDOK); }

protected:
    void closeEvent(QCloseEvent* e) override {
        e->ignore();
        if (WindowPtr w = window.lock(); w && !w->destroyed) {
            Queued q;
            q.hwnd = w->hwnd;
            q.msg = WM_CLOSE;
            q.sent = true;
            if (w->ownerThread == std::this_thread::get_id())
                Deliver(w, WM_CLOSE, 0, 0);
            else
                Enqueue(w->owner, std::move(q));
        }
    }

public:
    void Command(int id) {
        WindowPtr w = window.lock();
        if (!w || w->destroyed)
            return;
        HWND button = nullptr;
        if (auto it = w->controls.find(id); it != w->controls.end())
            button = it->second;
        auto self = std::make_shared<Window>();  // a stand-in sender for NotifyParent
        self->parent = w->hwnd;
        self->id = id;
        self->hwnd = button;
        NotifyCommand(self, BN_CLICKED);
    }
};

}  // namespace corvix::ui
