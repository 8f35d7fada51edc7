// The IP address control: four number fields with dots between them.
#pragma once

#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QWidget>
#include <array>
#include <functional>

namespace corvix::ui {

// Shows an IPv4 address as four line edits in a row with dot labels between them, and reports
// typing through one callback that gets the field's number, 0 to 3 from the left.
class IpAddress : public QWidget {
public:
    explicit IpAddress(QWidget* parent) : QWidget(parent) {
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        for (int i = 0; i < 4; ++i) {
            auto* f = new QLineEdit(this);
            f->setMaxLength(3);
            f->setValidator(new QIntValidator(0, 255, f));
            f->setAlignment(Qt::AlignCenter);
            fields[static_cast<std::size_t>(i)] = f;
            layout->addWidget(f);
            if (i < 3)
                layout->addWidget(new QLabel(".", this));
            // textEdited fires for the user's typing but not for setText, so filling the fields
            // from code does not reach onEdited. The callback is tested at each edit, so it may be
            // set after construction.
            QObject::connect(f, &QLineEdit::textEdited, this, [this, i] {
                if (onEdited)
                    onEdited(i);
            });
        }
    }
    std::array<QLineEdit*, 4> fields{};
    std::function<void(int field)> onEdited;
};

class TabBar;

}  // namespace corvix::ui
