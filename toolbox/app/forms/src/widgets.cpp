/*
 * Builds the toolbox's Qt widgets with fixed settings and holds its timing and thread helpers.
 * Callers keep text as UTF-16 strings, which cross to Qt and back through Q and U. Widgets go to
 * the parent passed in and carry an object name. StartScaled and WaitMs both take their durations
 * from ScaledMs, so one factor governs them. A Worker runs one body at a time.
 */
#include "toolbox/widgets.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFont>
#include <QHeaderView>
#include <QLayout>
#include <QProxyStyle>
#include <cstdlib>

#include "ui/forms.h"

namespace toolbox {

QString Q(const std::u16string& text) {
    return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

std::u16string U(const QString& text) {
    return text.toStdU16String();
}

QTreeWidget* MakeExplorer(QWidget* parent) {
    auto* tree = new QTreeWidget(parent);
    tree->setObjectName("Explorer");
    tree->setHeaderHidden(true);
    tree->setRootIsDecorated(false);
    tree->setItemsExpandable(false);
    tree->setSelectionMode(QAbstractItemView::SingleSelection);
    return tree;
}

QTreeWidgetItem* AddExplorerGroup(QTreeWidget* explorer, const std::u16string& text) {
    auto* group = new QTreeWidgetItem(explorer, QStringList{Q(text)});
    QFont bold = group->font(0);
    bold.setBold(true);
    group->setFont(0, bold);
    // Enabled but not selectable, so a heading looks normal yet clicking it selects nothing.
    group->setFlags(Qt::ItemIsEnabled);
    group->setExpanded(true);
    return group;
}

QTreeWidgetItem* AddExplorerItem(QTreeWidgetItem* group, const std::u16string& text) {
    auto* item = new QTreeWidgetItem(group, QStringList{Q(text)});
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
    item->setCheckState(0, Qt::Unchecked);
    return item;
}

QTreeWidgetItem* FindExplorerItem(QTreeWidget* explorer, const std::u16string& text) {
    for (int g = 0; g < explorer->topLevelItemCount(); ++g) {
        QTreeWidgetItem* group = explorer->topLevelItem(g);
        for (int i = 0; i < group->childCount(); ++i) {
            if (U(group->child(i)->text(0)) == text)
                return group->child(i);
        }
    }
    return nullptr;
}

// Marks act like radio buttons: every child is rewritten, so the old mark needs no tracking. A
// text no item has clears them all; duplicates are all checked, whereas FindExplorerItem returns
// the first.
void CheckExplorerItem(QTreeWidget* explorer, const std::u16string& text) {
    for (int g = 0; g < explorer->topLevelItemCount(); ++g) {
        QTreeWidgetItem* group = explorer->topLevelItem(g);
        for (int i = 0; i < group->childCount(); ++i) {
            QTreeWidgetItem* item = group->child(i);
            item->setCheckState(0, U(item->text(0)) == text ? Qt::Checked : Qt::Unchecked);
        }
    }
}

QGroupBox* MakePanel(QWidget* area, const char* name, const std::u16string& heading) {
    auto* panel = new QGroupBox(Q(heading), area);
    panel->setObjectName(name);
    if (area->layout())
        area->layout()->addWidget(panel);
    panel->hide();
    return panel;
}

QToolButton* MakeFlatButton(QWidget* parent, const char* name, const std::u16string& tip) {
    auto* b = new QToolButton(parent);
    b->setObjectName(name);
    b->setAutoRaise(true);
    b->setToolTip(Q(tip));
    return b;
}

QToolButton* MakeDropDownButton(QWidget* parent, const char* name, QMenu* menu) {
    auto* b = new QToolButton(parent);
    b->setObjectName(name);
    // setMenu takes no ownership; the menu's lifetime stays with the caller.
    b->setMenu(menu);
    b->setPopupMode(QToolButton::InstantPopup);
    return b;
}

QTreeWidget* MakeListView(QWidget* parent, const char* name, const QStringList& columns,
                          bool checkBoxes) {
    auto* list = new QTreeWidget(parent);
    list->setObjectName(name);
    list->setColumnCount(static_cast<int>(columns.size()));
    list->setHeaderLabels(columns);
    list->setRootIsDecorated(false);
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setSortingEnabled(false);
    // Only records the flag on the widget; a row shows a box once its item has a check state.
    list->setProperty("checkBoxes", checkBoxes);
    return list;
}

QListWidget* MakeThumbnails(QWidget* parent, const char* name) {
    auto* list = new QListWidget(parent);
    list->setObjectName(name);
    list->setViewMode(QListView::IconMode);
    list->setResizeMode(QListView::Adjust);
    list->setMovement(QListView::Static);
    return list;
}

QLineEdit* MakePasswordEdit(QWidget* parent, const char* name) {
    auto* e = new QLineEdit(parent);
    e->setObjectName(name);
    e->setEchoMode(QLineEdit::Password);
    // The toolbox's style shows '*', whatever the platform style would.
    class Star : public QProxyStyle {
    public:
        using QProxyStyle::QProxyStyle;
        int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                      QStyleHintReturn* data) const override {
            if (hint == SH_LineEdit_PasswordCharacter)
                return '*';
            return QProxyStyle::styleHint(hint, option, widget, data);
        }
    };
    // Building from the style's name gives the proxy its own base; passing the application's style
    // object would hand over its ownership. setStyle takes no ownership either, hence the parent.
    auto* style = new Star(QApplication::style()->name());
    style->setParent(e);
    e->setStyle(style);
    return e;
}

// Digits swap roles on the way to Qt: 0 is a required digit here, which Qt writes 9, and 9 an
// optional one, which Qt writes 0. Unlisted characters are escaped as literals, so "00/00" becomes
// "99\/99; ", whose tail makes a space the filler for empty places.
QString TranslateMask(const std::u16string& mask) {
    QString out;
    for (char16_t c : mask) {
        switch (c) {
            case u'A':
                out += u'N';
                break;
            case u'a':
                out += u'n';
                break;
            case u'L':
            case u'?':
                out += c == u'L' ? u'A' : u'a';
                break;
            case u'0':
            case u'9':
            case u'#':
                out += c == u'0' ? u'9' : u'0';
                break;
            case u'&':
                out += u'X';
                break;
            case u'C':
                out += u'x';
                break;
            case u'>':
            case u'<':
            case u'!':
                out += c;
                break;
            default:
                out += u'\\';
                out += QChar(c);
                break;
        }
    }
    return out + QStringLiteral("; ");
}

QLineEdit* MakeMaskedEdit(QWidget* parent, const char* name, const std::u16string& mask) {
    auto* e = new QLineEdit(parent);
    e->setObjectName(name);
    e->setInputMask(TranslateMask(mask));
    return e;
}

// displayText keeps the fillers that text() would drop, so every character stays at its mask
// position.
std::u16string MaskedText(const QLineEdit* edit) {
    return U(edit->displayText());
}

int RunModal(QDialog* form) {
    form->setFixedSize(form->size());
    corvix::ui::ScriptFormShown(form);
    return form->exec();
}

namespace {
std::atomic<double> g_scale{-1.0};
}

void SetTimeScale(double scale) {
    g_scale = scale;
}

// A negative factor means not read yet: the environment variable is then taken, or 1.0 when it is
// unset or negative. Text that is no number counts as 0. Fractions are cut off: 25 ms at 0.5 gives
// 12.
int ScaledMs(int ms) {
    double scale = g_scale.load();
    if (scale < 0) {
        const char* env = std::getenv("CORVIX_TOOLBOX_TIME_SCALE");
        scale = env ? std::atof(env) : 1.0;
        if (scale < 0)
            scale = 1.0;
        g_scale = scale;
    }
    return static_cast<int>(ms * scale);
}

void StartScaled(QTimer* timer, int ms) {
    // Keeps the unscaled interval readable, since interval() returns the scaled one.
    timer->setProperty("askedInterval", ms);
    timer->setInterval(ScaledMs(ms));
    timer->start();
}

// Slots and timers can run inside this call, so callers must not assume their state is unchanged
// afterwards. The test comes last so that events are handled once even at a factor of 0.
void WaitMs(int ms) {
    QElapsedTimer t;
    t.start();
    const int scaled = ScaledMs(ms);
    do {
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    } while (t.elapsed() < scaled);
}

void Worker::Start(std::function<void(const std::atomic<bool>& stop)> body) {
    // Assigning over a joinable std::thread would end the program. The flag is cleared only after
    // the join, or the old body could miss its stop.
    Join();
    stop_ = false;
    thread_ = std::thread([this, body = std::move(body)] { body(stop_); });
}

// Stopping is cooperative: this blocks until the body notices the flag and returns.
void Worker::Join() {
    stop_ = true;
    if (thread_.joinable())
        thread_.join();
}

}  // namespace toolbox
