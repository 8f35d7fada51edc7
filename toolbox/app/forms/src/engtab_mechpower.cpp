// "Mechanical and Power Adjustment": the printer's factory-tuned values with their ranges, the
// USB speed and time-outs, and the factory restore after a backup of the configuration.
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>

#include "base/format.h"
#include "base/sysinfo.h"
#include "toolbox/engtabs.h"
#include "toolbox/form1.h"
#include "toolbox/widgets.h"
#include "ui/winuser.h"

namespace toolbox {

namespace {

// Printer state in which Save_MechAndPowerAdj declines to go on, just as when the status cannot be
// read.
constexpr int kOffline = 6;

QPushButton* Button(QWidget* parent, const char* name, const char* text, QRect at) {
    auto* b = new QPushButton(text, parent);
    b->setObjectName(name);
    b->setGeometry(at);
    return b;
}

// The serial number the main window read with the printer identity.
std::uint32_t PrinterSerial(AdvancedSetting& w) {
    // A window opened without Form1 as its parent, or with no parent, falls through to asking the
    // printer.
    if (auto* form = qobject_cast<Form1*>(w.parentWidget()))
        return form->serial;
    QVPrinterInfo info{};
    std::uint32_t serial = 0;
    // The entry may be absent from the bridge; the serial number then stays 0.
    if (Bridge().QVWGetPrinterID)
        Bridge().QVWGetPrinterID(w.printerName.c_str(), &info, &serial);
    return serial;
}

}  // namespace

MechAndPowerTab::MechAndPowerTab(AdvancedSetting& window, QWidget* page)
    : QWidget(page), w_(window) {
    setObjectName("MechAndPowerTab");
    setGeometry(0, 0, 700, 560);
    auto* power = new QGroupBox("Power Adjustment", this);
    power->setObjectName("grpPower");
    power->setGeometry(8, 8, 330, 330);
    auto* mech = new QGroupBox("Mechanical Adjustment", this);
    mech->setObjectName("grpMech");
    mech->setGeometry(346, 8, 346, 390);
    const auto& table = engtab::AdjustmentBoxes();
    // The table may mix the two groups, so each counts its own rows.
    int powerRow = 0, mechRow = 0;
    for (std::size_t i = 0; i < table.size(); ++i) {
        const engtab::AdjustmentBox& entry = table[i];
        // Anything that is not Power goes into the mechanical group, the TopLevel entries too;
        // those are labelled in mm and the rest in mils.
        const bool isPower = entry.group == engtab::BoxGroup::Power;
        QGroupBox* group = isPower ? power : mech;
        const int row = isPower ? powerRow++ : mechRow++;
        // Rows are 28 pixels apart: the third box of a group starts at 22 + 2 * 28 = 78.
        const int y = 22 + row * 28;
        auto* label = new QLabel(Q(entry.label), group);
        label->setGeometry(10, y, isPower ? 140 : 190, 22);
        auto* box = new QLineEdit(group);
        box->setObjectName(entry.box);
        box->setGeometry(isPower ? 160 : 206, y, 80, 22);
        if (isPower)
            (new QLabel("%", group))->setGeometry(246, y, 30, 22);
        else
            (new QLabel(entry.group == engtab::BoxGroup::TopLevel ? "mm" : "mils", group))
                ->setGeometry(292, y, 40, 22);
        box->installEventFilter(this);
        // The index is captured by value because the loop variable is gone by the time the user
        // types.
        connect(box, &QLineEdit::textChanged, this, [this, i] {
            // txtYellow_TextChanged: typing, not the fill, marks the tab changed.
            if (!filling_ && engtab::AdjustmentBoxes()[i].marksChanged)
                changed_ = true;
        });
        // Kept at the index of its table entry; the fill, the key filter and the save all pair
        // boxes[i] with AdjustmentBoxes()[i].
        boxes[i] = box;
    }
    auto* usb = new QGroupBox("USB Speed", this);
    usb->setObjectName("grpUSB");
    usb->setGeometry(8, 346, 330, 120);
    (new QLabel("Speed", usb))->setGeometry(10, 24, 120, 22);
    cmbUSBSpeed = new QComboBox(usb);
    cmbUSBSpeed->setObjectName("cmbUSBSpeed");
    cmbUSBSpeed->setGeometry(160, 24, 100, 22);
    (new QLabel("Read timeout", usb))->setGeometry(10, 54, 140, 22);
    nmRead = new QSpinBox(usb);
    nmRead->setObjectName("nmRead");
    nmRead->setGeometry(160, 54, 60, 22);
    (new QLabel("Write timeout", usb))->setGeometry(10, 84, 140, 22);
    nmWrite = new QSpinBox(usb);
    nmWrite->setObjectName("nmWrite");
    nmWrite->setGeometry(160, 84, 60, 22);
    for (QSpinBox* n : {nmRead, nmWrite}) {
        n->setRange(engtab::kTimeoutMin, engtab::kTimeoutMax);
        n->setValue(1);
    }
    connect(Button(this, "btnPowerSave", "Apply", {346, 420, 110, 28}), &QPushButton::clicked, this,
            &MechAndPowerTab::btnPowerSave_Click);
    connect(Button(this, "btnPowerDefaults", "Restore Factory Defaults", {462, 420, 170, 28}),
            &QPushButton::clicked, this, &MechAndPowerTab::btnPowerDefaults_Click);
    connect(Button(this, "btnMechExit", "Exit", {582, 520, 110, 28}), &QPushButton::clicked, this,
            &MechAndPowerTab::btnMechExit_Click);
}

// Screens typing in the adjustment boxes. Returning true swallows the key before the box sees it,
// false lets it through, and events that are not key presses on a box go to the base class.
bool MechAndPowerTab::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        for (std::size_t i = 0; i < boxes.size(); ++i) {
            if (watched != boxes[i])
                continue;
            const QString text = key->text();
            // Arrows, Shift and other keys without text must pass, or the box could not be edited.
            if (key->key() == Qt::Key_Backspace || text.isEmpty())
                return false;
            // txtYellow_KeyPress / txtFilmPrintXoff_KeyPress.
            const char16_t c = static_cast<char16_t>(text.at(0).unicode());
            // The answer is turned round: a key the filter allows gives false, which hands it on
            // to the box.
            return !engtab::KeyAllowed(engtab::AdjustmentBoxes()[i].filter, c);
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Shows w_.config in the boxes, each with its permitted range as the tool tip. Text typed but not
// applied is overwritten.
void MechAndPowerTab::Fill_MechAndPower() {
    filling_ = true;
    const auto& table = engtab::AdjustmentBoxes();
    for (std::size_t i = 0; i < table.size(); ++i) {
        const Corvix::_MinMaxVal v = table[i].value(w_.config);
        boxes[i]->setToolTip(Q(engtab::RangeTip(v)));
        // Emits textChanged at once when the text differs; filling_ keeps that from marking the
        // tab changed.
        boxes[i]->setText(QString::number(v.value));
    }
    changed_ = false;
    // Emptied first, since the fill can run many times and would otherwise add the two entries
    // again.
    cmbUSBSpeed->clear();
    cmbUSBSpeed->addItems({"high", "full"});
    // The list position is the stored number, 0 for high and 1 for full, so the order of the items
    // must not change.
    cmbUSBSpeed->setCurrentIndex(static_cast<int>(w_.config.usb_speed));
    // A time-out outside the boxes' range shows clamped; what is shown is what Apply sends.
    nmRead->setValue(engtab::ClampTimeout(w_.config.usb_timeout.read.value));
    nmWrite->setValue(engtab::ClampTimeout(w_.config.usb_timeout.write.value));
    filling_ = false;
}

// Hands all texts to StoreAdjustments, whose negative result means that every box was accepted.
// Otherwise the result is the index of the refused box, and the user is told its range.
bool MechAndPowerTab::Save_PowerValues() {
    std::array<std::u16string, engtab::kAdjustmentBoxCount> texts;
    for (std::size_t i = 0; i < texts.size(); ++i)
        texts[i] = U(boxes[i]->text());
    const int bad = engtab::StoreAdjustments(&w_.config, texts);
    if (bad < 0)
        return true;
    const engtab::AdjustmentBox& entry = engtab::AdjustmentBoxes()[static_cast<std::size_t>(bad)];
    const Corvix::_MinMaxVal v = entry.value(w_.config);
    w_.KWXMessageBoxRange(entry.message, v.min, static_cast<unsigned>(v.max));
    return false;
}

// Confirms, asks for the printer's status, takes the values over and sends them. The configuration
// is not touched until the user has agreed and the printer has answered as not offline.
void MechAndPowerTab::Save_MechAndPowerAdj() {
    if (w_.KWXMessageBox(22, MB_OKCANCEL | MB_ICONWARNING) != IDOK)
        return;
    const BridgeApi& api = Bridge();
    std::uint32_t state = 0;
    QVGeneralStatus general{};
    bool parsed = false;
    // The state is compared only after a successful call.
    if (!api.QVWGetPrinterStatus(w_.printerName.c_str(), &state, &general, &parsed) ||
        state == kOffline) {
        w_.KWXMessageBox(207, MB_ICONINFORMATION);
        return;
    }
    // Save_PowerValues has already shown its message, so this leaves quietly and nothing is sent.
    if (!Save_PowerValues())
        return;
    // With nothing selected the combo box gives -1, which is sent as 0, the high speed.
    w_.config.usb_speed = static_cast<decltype(w_.config.usb_speed)>(
        cmbUSBSpeed->currentIndex() < 0 ? 0 : cmbUSBSpeed->currentIndex());
    w_.config.usb_timeout.read.value = nmRead->value();
    w_.config.usb_timeout.write.value = nmWrite->value();
    // Only an accepted send clears changed_; after a refusal Exit asks again.
    if (api.QVWSetConfig(w_.printerName.c_str(), &w_.config, engtab::kMechPowerMask)) {
        w_.KWXMessageBox(180, MB_ICONINFORMATION);
        changed_ = false;
    } else {
        w_.KWXMessageBox(181, MB_ICONERROR);
    }
}

void MechAndPowerTab::btnPowerSave_Click() {
    Save_MechAndPowerAdj();
}

// Yes leads into the same save as Apply, with its own confirmation and checks. The window closes
// even if that save was cancelled or refused.
void MechAndPowerTab::btnMechExit_Click() {
    if (changed_ && w_.KWXMessageBox(574, MB_YESNO | MB_ICONINFORMATION) == IDYES)
        Save_MechAndPowerAdj();
    w_.close();
}

// Has the bridge work on a backup file named after the serial number, then shows the configuration
// read back. Serial number 1234 gives Configuration_1234.xml in the Config folder under
// ALLUSERSPROFILE.
void MechAndPowerTab::btnPowerDefaults_Click() {
    bool found = false;
    std::u16string folder = corvix::GetEnvironmentVariable(u"ALLUSERSPROFILE", &found);
    if (folder.size() > 260)
        folder.resize(260);
    const std::u16string path =
        corvix::FormatW(u"%s\\Configuration_%u.xml", (folder + u"\\KWX Series Q\\Config").c_str(),
                        static_cast<unsigned>(PrinterSerial(w_)));
    const BridgeApi& api = Bridge();
    // Tested in this order so that a missing variable or an empty path never reaches the bridge.
    if (!found || path.empty() || !api.QVWSetNewBackup(w_.printerName.c_str(), path.c_str())) {
        w_.KWXMessageBox(39, MB_ICONERROR);
        return;
    }
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // Cleared and read again, so the boxes show what the printer holds now and not what was typed
    // before.
    w_.config = {};
    api.QVWGetConfig(w_.printerName.c_str(), &w_.config);
    Fill_MechAndPower();
    // Each override cursor needs its own restore; it is taken back before the message so that the
    // box shows the normal pointer.
    QApplication::restoreOverrideCursor();
    w_.KWXMessageBox(40, MB_ICONINFORMATION);
}

void MountMechAndPowerTab(AdvancedSetting& window) {
    // The page owns the tab. The fill below uses a bare pointer and is valid only as long as the
    // page lives.
    auto* tab = new MechAndPowerTab(window, window.Page(EngTab::MechAndPower));
    window.SetFill(EngTab::MechAndPower, [tab] { tab->Fill_MechAndPower(); });
}

}  // namespace toolbox
