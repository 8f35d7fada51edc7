/*
 * Builds three windows in code: a borderless start-up picture with a progress bar, a password
 * question and a printer picker. The two dialogs leave their answer in members that are set before
 * accept or reject closes them, so the result can be read once the dialog has ended. The picker
 * fills its list while it is being constructed: the spooler is enumerated, foreign drivers are
 * filtered out and each remaining printer is asked for its status through the bridge. Refresh
 * clears the rows and takes the same path again, and the status calls run on the calling thread.
 */
#include "toolbox/dialogs.h"

#include <QGroupBox>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QScreen>
#include <QVBoxLayout>
#include <vector>

#include "spooler/winspool.h"
#include "toolbox/form1.h"
#include "toolbox/messages.h"
#include "toolbox/widgets.h"
#include "ui/forms.h"

namespace toolbox {

Splash::Splash(QWidget* parent)
    : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::Tool) {
    setObjectName("Splash");
    setFixedSize(597, 375);
    setAutoFillBackground(true);
    QPalette p = palette();
    // The gradient is given in widget pixels, so its end point of 375 must follow the fixed height
    // above.
    QLinearGradient sky(0, 0, 0, 375);
    sky.setColorAt(0, QColor(32, 48, 96));
    sky.setColorAt(1, QColor(8, 12, 32));
    p.setBrush(QPalette::Window, sky);
    setPalette(p);
    auto* title = new QLabel(Q(LoadText(133)), this);
    title->setObjectName("lblSplashTitle");
    title->setStyleSheet("color: white; font-size: 28px; font-weight: bold;");
    title->setGeometry(32, 140, 533, 48);
    progress = new QProgressBar(this);
    progress->setObjectName("progressBar");
    // The bar fills the bottom 24 pixels, from y = 351 to the lower edge.
    progress->setGeometry(0, 375 - 24, 597, 24);
    progress->setRange(0, 100);
    progress->setValue(0);
    progress->setTextVisible(false);
    progress->setStyleSheet(
        "QProgressBar { border: 0; background: white; }"
        "QProgressBar::chunk { width: 12px; margin: 1px; background: qlineargradient(x1:0, y1:0, "
        "x2:0, y2:1, stop:0 rgb(255,128,0), stop:1 white); }");
    // The fixed size already applies here, so the window can be centred before it is shown. On a
    // 1920 x 1080 screen at the origin the centres are (959, 539) and (298, 187), which puts the
    // corner at (661, 352). With no primary screen the position is left alone.
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->geometry().center() - rect().center());
}

MediaPassword::MediaPassword(bool advanced, QWidget* parent) : QDialog(parent) {
    setObjectName("MediaPassword");
    setWindowTitle("Enter Password");
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    auto* label = new QLabel(advanced ? "Enter advanced password" : "Enter toolbox password", this);
    label->setObjectName("lblPassword");
    label->setGeometry(16, 16, 260, 20);
    txtPassword = MakePasswordEdit(this, "txtPassword");
    txtPassword->setGeometry(16, 40, 260, 22);
    txtPassword->setMaxLength(32);
    btnOk = new QPushButton("Ok", this);
    btnOk->setObjectName("btnOk");
    btnOk->setGeometry(196, 72, 80, 26);
    // Enter is handled by returnPressed below. An auto-default button would be clicked by the same
    // key press and run the handler a second time.
    btnOk->setAutoDefault(false);
    connect(btnOk, &QPushButton::clicked, this, &MediaPassword::btnOk_Click);
    connect(txtPassword, &QLineEdit::returnPressed, this, &MediaPassword::btnOk_Click);
    resize(292, 112);
}

// No check of the password happens here: the text is copied out as typed, even if empty. ok_ is
// set only on this path, so it tells a confirmed answer from a closed window.
void MediaPassword::btnOk_Click() {
    strPassword = U(txtPassword->text());
    ok_ = true;
    accept();
}

SearchPrinter::SearchPrinter(Form1* owner) : QDialog(owner), owner_(owner) {
    setObjectName("SearchPrinter");
    setWindowTitle("Available KWX Printers");
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    auto* group = new QGroupBox(this);
    group->setObjectName("groupSelectPrinter");
    group->setGeometry(8, 8, 536, 260);
    auto* label = new QLabel("Select Printer", group);
    label->setObjectName("lblSelectPrinter");
    QFont bold = label->font();
    bold.setBold(true);
    label->setFont(bold);
    label->setGeometry(12, 8, 200, 20);
    lvPrinters = MakeListView(group, "lvPrinters", {"Printer Name", "Status"});
    lvPrinters->setGeometry(12, 32, 512, 216);
    lvPrinters->setColumnWidth(0, 350);
    lvPrinters->setColumnWidth(1, 150);
    lvPrinters->header()->setSectionsMovable(true);
    // The view-switching drop-down exists but is never shown.
    auto* viewMenu = new QMenu(this);
    viewMenu->setObjectName("ViewMenu");
    for (const char* v : {"List", "Details", "Icons", "Thumbnails"})
        viewMenu->addAction(v);
    MakeDropDownButton(this, "btnView", viewMenu)->hide();
    btnRefresh = new QPushButton("Refresh", this);
    btnRefresh->setObjectName("btnRefresh");
    btnRefresh->setGeometry(288, 276, 80, 26);
    btnSelect = new QPushButton("Select", this);
    btnSelect->setObjectName("btnSelect");
    btnSelect->setGeometry(376, 276, 80, 26);
    btnCancel = new QPushButton("Cancel", this);
    btnCancel->setObjectName("btnCancel");
    btnCancel->setGeometry(464, 276, 80, 26);
    // Without this, Enter pressed in the list could click one of the buttons.
    for (QPushButton* b : {btnRefresh, btnSelect, btnCancel})
        b->setAutoDefault(false);
    connect(btnRefresh, &QPushButton::clicked, this, &SearchPrinter::btnRefresh_Click);
    connect(btnSelect, &QPushButton::clicked, this, &SearchPrinter::btnSelect_Click);
    connect(btnCancel, &QPushButton::clicked, this, &SearchPrinter::btnCancel_Click);
    // A double click goes through the same selection check as the button; the slot ignores the
    // item and column of the signal.
    connect(lvPrinters, &QTreeWidget::itemDoubleClicked, this, &SearchPrinter::btnSelect_Click);
    resize(552, 312);
    // Runs last because it needs the list and btnSelect to exist.
    SearchPrinter_Load();
}

int SearchPrinter::Message(unsigned id, unsigned style) {
    const std::u16string text = LoadText(id);
    const std::u16string caption = LoadText(133, 25);
    return MessageBoxW(corvix::ui::HwndFor(this), text.c_str(), caption.c_str(), style);
}

void SearchPrinter::SearchPrinter_Load() {
    strPrinter.clear();
    Load_Printers();
}

// Appends one row for each printer that uses one of the two known drivers. It does not clear the
// list, so a caller that reloads must do that first.
void SearchPrinter::Load_Printers() {
    const DWORD flags = PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS;
    // The first call mainly asks for the size: one structure leaves no room for the strings that
    // follow it. If it succeeds, listed stays false and no rows are added.
    std::vector<BYTE> buffer(sizeof(PRINTER_INFO_2W));
    DWORD needed = 0, count = 0;
    bool listed = false;
    if (!EnumPrintersW(flags, nullptr, 2, buffer.data(), static_cast<DWORD>(buffer.size()), &needed,
                       &count)) {
        const DWORD error = GetLastError();
        if (error == ERROR_INSUFFICIENT_BUFFER && needed > 0) {
            // needed covers the structures and their strings together. If the set of printers
            // grows between the two calls, the second can fail too, and message 221 is shown.
            buffer.assign(needed, 0);
            if (EnumPrintersW(flags, nullptr, 2, buffer.data(), needed, &needed, &count))
                listed = true;
            else
                Message(221, MB_ICONERROR);
        } else if (error == 1722) {
            Message(222, MB_ICONERROR);
        }
    }
    const std::u16string usbDriver = LoadText(382), netDriver = LoadText(57);
    const BridgeApi& api = Bridge();
    if (listed) {
        // The name pointers in each entry point into buffer, which must therefore stay alive and
        // unresized throughout the loop.
        const auto* info = reinterpret_cast<const PRINTER_INFO_2W*>(buffer.data());
        for (DWORD i = 0; i < count; ++i) {
            const PRINTER_INFO_2W& p = info[i];
            const std::u16string driver = p.pDriverName ? p.pDriverName : u"";
            const bool usb = driver == usbDriver, net = driver == netDriver;
            // Driver names must match exactly. A missing driver name becomes an empty string, and
            // an entry without a printer name is skipped because every later call needs it.
            if ((!usb && !net) || !p.pPrinterName)
                continue;
            auto* row = new QTreeWidgetItem(lvPrinters, QStringList{Q(p.pPrinterName)});
            if (api.QVWRefreshPrinterName)
                api.QVWRefreshPrinterName(p.pPrinterName);
            // Stays empty for a network printer whose status query fails, whereas a USB printer is
            // then shown as offline.
            std::u16string state;
            if (net && p.Status == PRINTER_STATUS_OFFLINE) {
                state = u"Offline";
            } else {
                std::uint32_t code = 0;
                QVGeneralStatus general{};
                bool parsed = false;
                if (api.QVWGetPrinterStatus &&
                    api.QVWGetPrinterStatus(p.pPrinterName, &code, &general, &parsed))
                    state = GetPrinterStatus(static_cast<int>(code));
                else if (usb)
                    state = u"Offline";
            }
            row->setText(1, Q(state));
            row->setData(1, Qt::UserRole, Q(state));
            // Paints the new row at once, since the next status query may hold up the event loop.
            lvPrinters->repaint();
        }
    }
    lvPrinters->setFocus();
    btnSelect->setEnabled(lvPrinters->topLevelItemCount() > 0);
}

void SearchPrinter::btnRefresh_Click() {
    lvPrinters->clear();
    Load_Printers();
    btnSelect->setEnabled(lvPrinters->topLevelItemCount() > 0);
}

void SearchPrinter::btnSelect_Click() {
    if (lvPrinters->topLevelItemCount() == 0)
        return;
    QTreeWidgetItem* active = lvPrinters->currentItem();
    // A tree can have a current row that is not selected, for example after it merely gains focus.
    // Such a row does not count as a choice; message 223 is shown and the dialog stays open.
    if (active && active->isSelected()) {
        strPrinter = U(active->text(0));
        m_bCloseAll = false;
        accept();
        return;
    }
    Message(223, MB_ICONINFORMATION);
}

void SearchPrinter::btnCancel_Click() {
    // Set before the dialog ends, so that a cancel can be told from a selection, which resets it
    // to false.
    m_bCloseAll = true;
    reject();
}

}  // namespace toolbox
