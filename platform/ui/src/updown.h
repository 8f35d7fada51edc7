// The up-down control: two arrows that step a position within a range and write it into the
// buddy edit.
#pragma once

#include <QToolButton>
#include <QVBoxLayout>
#include <QWidget>
#include <functional>

namespace corvix::ui {

class UpDown : public QWidget {
public:
    explicit UpDown(QWidget* parent) : QWidget(parent) {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        up_ = new QToolButton(this);
        down_ = new QToolButton(this);
        up_->setArrowType(Qt::UpArrow);
        down_->setArrowType(Qt::DownArrow);
        for (auto* b : {up_, down_}) {
            b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
            layout->addWidget(b);
        }
        connect(up_, &QToolButton::clicked, this, [this] { Step(+1); });
        connect(down_, &QToolButton::clicked, this, [this] { Step(-1); });
    }
    // The user pressed an arrow: +1 up, -1 down.
    void Step(int delta) {
        if (onStep)
            onStep(delta);
    }
    std::function<void(int)> onStep;
    int lower = 0, upper = 100, pos = 0;
    QWidget* buddy = nullptr;

private:
    QToolButton* up_;
    QToolButton* down_;
};

}  // namespace corvix::ui
