// "Laminator Adjustments": speed, roller temperatures, margins and patch placement as sliders,
// each group sent on its own; the laminator's EEPROM, media calibration and factory values.
#include <QLabel>
#include <QPushButton>
#include <QThread>

#include "toolbox/diagnostic.h"
#include "toolbox/engtabs.h"
#include "toolbox/widgets.h"
#include "ui/winuser.h"

namespace toolbox {

namespace {

using engtab::Slider;

// Built on first use, so SetLaminatorWizard may be called at any time. While it is empty,
// RunWizard opens its own dialogs.
LaminatorWizard& Wizard() {
    static LaminatorWizard wizard;
    return wizard;
}

QPushButton* Button(QWidget* parent, const char* name, const char* text, QRect at) {
    auto* b = new QPushButton(text, parent);
    b->setObjectName(name);
    b->setGeometry(at);
    return b;
}

// Where one slider sits and how it is captioned. The group number indexes the groups array in the
// constructor, and low and high are the texts at the two ends of the track.
struct Place {
    Slider slider;
    int group;  // 0 speed, 1 rollers, 2 margins
    const char* label;
    const char* low;
    const char* high;
};
// Rows inside a group follow the order of this table, because the constructor counts them up as it
// walks it.
constexpr Place kPlaces[] = {
    {Slider::Speed, 0, "", "-4", "4"},
    {Slider::RollerTop, 1, "Top", "-5", "5"},
    {Slider::RollerBottom, 1, "Bottom", "-5", "5"},
    {Slider::TrailingEdge, 2, "Trailing Edge Margin  (both)", "L", "R"},
    {Slider::Patch, 2, "Patch Placement Adjust  (both)", "L", "R"},
    {Slider::LeadingTop, 2, "Leading Edge Margin Top", "L", "R"},
    {Slider::LeadingBottom, 2, "Leading Edge Margin Bottom", "L", "R"},
};

}  // namespace

void SetLaminatorWizard(LaminatorWizard wizard) {
    Wizard() = std::move(wizard);
}

LaminatorSettingTab::LaminatorSettingTab(AdvancedSetting& window, QWidget* page)
    : QWidget(page), w_(window) {
    setObjectName("LaminatorSettingTab");
    setGeometry(0, 0, 700, 560);
    QGroupBox* groups[3] = {
        new QGroupBox("Lamination speed Offset( mm /sec)", this),
        new QGroupBox(QString::fromUtf8("Roller Temperature Offset(\u00b0C)"), this),
        new QGroupBox("Margins and patch placement (mm)", this)};
    groups[0]->setObjectName("grpLamSpeed");
    groups[0]->setGeometry(8, 8, 340, 90);
    groups[1]->setObjectName("grpRoller");
    groups[1]->setGeometry(8, 104, 340, 150);
    groups[2]->setObjectName("grpMargins");
    groups[2]->setGeometry(356, 8, 336, 330);
    int rows[3] = {0, 0, 0};
    for (const Place& p : kPlaces) {
        // The enum value of a slider is its index in LaminatorSliders(), sliders and readouts
        // alike, so the enum and that table must keep the same order.
        const auto index = static_cast<std::size_t>(p.slider);
        const engtab::SliderLayout& entry = engtab::LaminatorSliders()[index];
        QGroupBox* g = groups[p.group];
        // Margin rows are 72 pixels apart and the others 56: the second roller starts at 22 + 56 =
        // 78, the fourth margin at 22 + 3 * 72 = 238.
        const int y = 22 + rows[p.group]++ * (p.group == 2 ? 72 : 56);
        int x = 10;
        if (p.label[0] != 0) {
            (new QLabel(p.label, g))->setGeometry(10, y, 220, 18);
        }
        auto* low = new QLabel(p.low, g);
        low->setGeometry(x, y + 22, 20, 22);
        auto* slider = new QSlider(Qt::Horizontal, g);
        slider->setObjectName(entry.name);
        slider->setRange(entry.minimum, entry.maximum);
        slider->setSingleStep(1);
        slider->setPageStep(entry.step);
        slider->setTickPosition(QSlider::TicksBelow);
        slider->setTickInterval(entry.step);
        slider->setGeometry(x + 22, y + 20, 200, 26);
        (new QLabel(p.high, g))->setGeometry(x + 226, y + 22, 20, 22);
        auto* readout = new QLabel("0", g);
        // Skips the first five characters of the slider's name and puts lbl in their place, so a
        // name in the layout table needs at least five characters.
        readout->setObjectName((std::string("lbl") + (entry.name + 5)).c_str());
        readout->setGeometry(x + 252, y + 22, 60, 22);
        sliders[index] = slider;
        readouts[index] = readout;
        // Connected last, when range and readout are in place: SliderMoved writes to
        // readouts[index] and would otherwise meet an unset pointer.
        connect(slider, &QSlider::valueChanged, this,
                [this, s = p.slider](int v) { SliderMoved(s, v); });
    }
    connect(Button(groups[0], "btnPassthruSpeedSend", "Send", {250, 20, 80, 26}),
            &QPushButton::clicked, this, &LaminatorSettingTab::btnPassthruSpeedSend_Click);
    connect(Button(groups[1], "btnRollerSend", "Send", {250, 116, 80, 26}), &QPushButton::clicked,
            this, &LaminatorSettingTab::btnRollerSend_Click);
    connect(Button(groups[2], "btnOffsetSend", "Send", {246, 296, 80, 26}), &QPushButton::clicked,
            this, &LaminatorSettingTab::btnOffsetSend_Click);
    connect(Button(this, "btnLamSaveAll", "Save All Parameters to EEPROM", {8, 270, 220, 28}),
            &QPushButton::clicked, this, &LaminatorSettingTab::btnLamSaveAll_Click);
    connect(Button(this, "btnReadEEPROM", "Read All Parameters from EEPROM", {8, 304, 220, 28}),
            &QPushButton::clicked, this, &LaminatorSettingTab::btnReadEEPROM_Click);
    auto* misc = new QGroupBox("Misc Commands", this);
    misc->setObjectName("grpLamMisc");
    misc->setGeometry(8, 344, 340, 70);
    connect(Button(misc, "btnLamLoadAll", "Media Calibration", {10, 28, 150, 28}),
            &QPushButton::clicked, this, &LaminatorSettingTab::btnLamLoadAll_Click);
    connect(Button(misc, "btnLamRestore", "Restore Factory Defaults", {170, 28, 160, 28}),
            &QPushButton::clicked, this, &LaminatorSettingTab::btnLamRestore_Click);
    connect(Button(this, "btnLaminatorExit", "Exit", {582, 520, 110, 28}), &QPushButton::clicked,
            this, &LaminatorSettingTab::btnLaminatorExit_Click);
}

// The readout follows each change, whoever made it; the changed flags are raised only for moves by
// the user.
void LaminatorSettingTab::SliderMoved(Slider slider, int value) {
    readouts[static_cast<std::size_t>(slider)]->setText(
        QString::fromStdString(engtab::SliderReadout(slider, value)));
    if (filling_)
        return;
    switch (slider) {
        case Slider::Speed:
            speedChanged = true;
            break;
        case Slider::RollerTop:
        case Slider::RollerBottom:
            temperatureChanged = true;
            break;
        // Takes the margins and the patch placement. A slider added to the enum lands in this
        // group unless it gets its own case, and StoreSliders sorts it the same way.
        default:
            offsetChanged = true;
    }
}

// Shows w_.config in the sliders and drops moves that were not sent, since all three flags end up
// cleared.
void LaminatorSettingTab::Fill_LaminatorSetting() {
    filling_ = true;
    for (std::size_t i = 0; i < sliders.size(); ++i) {
        const auto s = static_cast<Slider>(i);
        sliders[i]->setEnabled(engtab::SliderEnabled(s, w_._laminatorType));
        const int stored = engtab::LaminatorSliders()[i].value(w_.config).value;
        sliders[i]->setValue(engtab::SliderFromStored(s, stored));
        // Written here as well because valueChanged stays silent when the new value equals the old
        // one. The text is taken from the slider, which clamps to its range, and not from the
        // stored number.
        readouts[i]->setText(QString::fromStdString(engtab::SliderReadout(s, sliders[i]->value())));
    }
    temperatureChanged = speedChanged = offsetChanged = false;
    filling_ = false;
}

// Copies only the chosen groups into w_.config. A slider moved in another group keeps its flag and
// its old configuration value, so it does not travel with this send.
void LaminatorSettingTab::StoreSliders(bool speed, bool margins, bool rollers) {
    for (std::size_t i = 0; i < sliders.size(); ++i) {
        const auto s = static_cast<Slider>(i);
        const bool isSpeed = s == Slider::Speed;
        const bool isRoller = s == Slider::RollerTop || s == Slider::RollerBottom;
        if ((isSpeed && speed) || (isRoller && rollers) || (!isSpeed && !isRoller && margins))
            engtab::LaminatorSliders()[i].value(w_.config).value =
                engtab::StoredFromSlider(s, sliders[i]->value());
    }
}

// The mask is the same for all groups; what sets one send apart from another is what StoreSliders
// copied just before.
bool LaminatorSettingTab::SendLamination() {
    return Bridge().QVWSetConfig(w_.printerName.c_str(), &w_.config, engtab::kLaminationMask);
}

// Store first, then send, as the send reads w_.config only. On a refusal the flag stays up, so
// Exit still offers to save.
void LaminatorSettingTab::btnPassthruSpeedSend_Click() {
    StoreSliders(true, false, false);
    if (SendLamination()) {
        speedChanged = false;
        w_.KWXMessageBox(557, MB_ICONINFORMATION);
    } else {
        w_.KWXMessageBox(558, MB_ICONERROR);
    }
}

// Same course for the margins and the patch placement; the speed and roller flags are left alone.
void LaminatorSettingTab::btnOffsetSend_Click() {
    StoreSliders(false, true, false);
    if (SendLamination()) {
        offsetChanged = false;
        w_.KWXMessageBox(559, MB_ICONINFORMATION);
    } else {
        w_.KWXMessageBox(560, MB_ICONERROR);
    }
}

// Same course for the two rollers.
void LaminatorSettingTab::btnRollerSend_Click() {
    StoreSliders(false, false, true);
    if (SendLamination()) {
        temperatureChanged = false;
        w_.KWXMessageBox(555, MB_ICONINFORMATION);
    } else {
        w_.KWXMessageBox(556, MB_ICONERROR);
    }
}

// Sends the laminator's save command without reading the sliders, so moves not yet sent take no
// part in it.
void LaminatorSettingTab::btnLamSaveAll_Click() {
    std::int32_t code = 0;
    if (Bridge().QVWDeviceControlCmdOthers(w_.printerName.c_str(), u"laminator", u"save", "", false,
                                           &code))
        w_.KWXMessageBox(566, MB_ICONINFORMATION);
    else
        w_.KWXMessageBox(567, MB_ICONERROR);
}

// Runs one laminator subcommand through the installed wizard or, without one, through a modal
// dialog. The on flag is true for laminator type 2 alone.
void LaminatorSettingTab::RunWizard(const char16_t* subCommand) {
    const bool on = w_._laminatorType == 2;
    if (Wizard()) {
        Wizard()(w_, u"laminator", subCommand, on);
        return;
    }
    // The maintenance wizard walks the laminator through the command.
    const std::u16string name = std::u16string(u"laminator ") + subCommand;
    // The structure holds bare pointers into name and w_.printerName, so both must live until
    // RunModal returns. For the read command the display name is "laminator read".
    DiagnosticParams params{};
    params.wszPrinterName = w_.printerName.c_str();
    params.wszCommand = u"laminator";
    params.wszSubCommand = subCommand;
    params.wszDisplayName = name.c_str();
    params.szData = "";
    params.bOn = on ? 1 : 0;
    params.bPrinterLock = w_.bPrinterLock ? 1 : 0;
    // The lock state picks the dialog class and is also passed on in bPrinterLock.
    if (w_.bPrinterLock) {
        Diagnostic_N wizard(&params, &w_);
        RunModal(&wizard);
    } else {
        Diagnostic wizard(&params, &w_);
        RunModal(&wizard);
    }
}

void LaminatorSettingTab::btnReadEEPROM_Click() {
    RunWizard(u"read");
    const BridgeApi& api = Bridge();
    // Cleared so that nothing of the earlier configuration survives the new read. The wizard has
    // to run before this, and the sliders are filled last from the result.
    w_.config = {};
    api.QVWRefreshPrinterName(w_.printerName.c_str());
    api.QVWGetConfig(w_.printerName.c_str(), &w_.config);
    Fill_LaminatorSetting();
}

void LaminatorSettingTab::btnLamLoadAll_Click() {
    RunWizard(u"scal");
}

void LaminatorSettingTab::btnLamRestore_Click() {
    RunWizard(u"default");
    WaitMs(300);
    // The zeros set below move the sliders and their readouts, but must not count as changes by
    // the user.
    filling_ = true;
    for (std::size_t i = 0; i < sliders.size(); ++i) {
        engtab::LaminatorSliders()[i].value(w_.config).value = 0;
        sliders[i]->setValue(0);
    }
    filling_ = false;
    temperatureChanged = speedChanged = offsetChanged = false;
    // The zeros carry every group: a refusal names all three.
    if (!SendLamination()) {
        w_.KWXMessageBox(556, MB_ICONERROR);
        w_.KWXMessageBox(558, MB_ICONERROR);
        w_.KWXMessageBox(560, MB_ICONERROR);
    }
}

// One question covers all three groups. The window closes whatever the answer or the outcome of
// the send.
void LaminatorSettingTab::btnLaminatorExit_Click() {
    if (temperatureChanged || speedChanged || offsetChanged) {
        if (w_.KWXMessageBox(574, MB_YESNO | MB_ICONINFORMATION) == IDYES) {
            const bool t = temperatureChanged, s = speedChanged, o = offsetChanged;
            // Stores every slider, not only the moved ones; an unmoved slider writes back the
            // value it shows.
            StoreSliders(true, true, true);
            if (!SendLamination()) {
                // Only the groups whose changes the send carried.
                if (t)
                    w_.KWXMessageBox(556, MB_ICONERROR);
                if (s)
                    w_.KWXMessageBox(558, MB_ICONERROR);
                if (o)
                    w_.KWXMessageBox(560, MB_ICONERROR);
            }
        }
        // Also reached after No, where the moves are given up.
        temperatureChanged = speedChanged = offsetChanged = false;
    }
    w_.close();
}

void MountLaminatorSettingTab(AdvancedSetting& window) {
    // The page is the parent and deletes the tab. The fill keeps a bare pointer to it, so it must
    // not run once the page is gone.
    auto* tab = new LaminatorSettingTab(window, window.Page(EngTab::LaminatorSetting));
    window.SetFill(EngTab::LaminatorSetting, [tab] { tab->Fill_LaminatorSetting(); });
}

}  // namespace toolbox
