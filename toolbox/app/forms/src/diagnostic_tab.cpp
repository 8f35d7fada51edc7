/*
 * Builds a page of printer diagnostic controls and turns the operator's choices into command words
 * for the printer. Constant tables feed the combo boxes, and a selected index is used to look up
 * the same table again, so table order and list order must agree. The constructor creates and
 * wires the widgets, and Fill_RunTest later loads lists and defaults. Calibration, transport,
 * panel and other commands fill a DiagnosticParams record for a modal wizard, motors use a
 * separate record and dialog, and sensors and fans call the bridge directly. Each of these actions
 * asks for confirmation before it sends anything.
 */
#include "toolbox/diagnostic_tab.h"

#include <QGroupBox>
#include <QKeyEvent>
#include <array>
#include <charconv>

#include "base/codepage.h"
#include "toolbox/bridgeapi.h"
#include "toolbox/diagnostic.h"
#include "toolbox/engineering.h"
#include "toolbox/motorstatus.h"
#include "toolbox/trace.h"
#include "toolbox/widgets.h"

namespace toolbox {

namespace {

// The speed list is generated from first to last inclusive in increments of step. selected is a
// position in that list, not a speed: card feed runs 1 to 16 with selected 6, so it starts at 7.
struct MotorRow {
    const char16_t* shown;
    const char16_t* word;
    const char16_t* unit;
    int first, last, step, selected;
};
// Row order carries meaning: btnMotorON_Click looks rows up by combo index and treats the first
// three as needing an unlocked printer. The last row's range of 0 to -1 makes the speed loop run
// zero times, because that motor takes a typed rpm instead.
constexpr std::array<MotorRow, 11> kMotors = {{
    {u"film takeup", u"film_takeup", u"pps", 100, 1500, 100, 0},
    {u"film payout", u"film_payout", u"pps", 100, 1500, 100, 0},
    {u"card feed", u"card_feed", u"ips", 1, 16, 1, 6},
    {u"head lift", u"head_lift", u"pps", 100, 1500, 100, 0},
    {u"card x", u"card_x", u"ips", 1, 12, 1, 6},
    {u"card y", u"card_y", u"ips", 1, 7, 1, 3},
    {u"card z", u"card_z", u"pps", 100, 1500, 100, 0},
    {u"transfer roller", u"transfer_roller", u"ips", 1, 14, 1, 7},
    {u"smart card", u"smart_card", u"pps", 100, 1500, 100, 0},
    {u"ribbon", u"ribbon", u"ips", 100, 1500, 100, 0},
    {u"ribbon takeup", u"ribbon_takeup", u"rpm", 0, -1, 1, 0},
}};

// shown is the combo box text, word is what goes into the command, and display is the caption
// handed to the wizard.
struct Named {
    const char16_t* shown;
    const char16_t* word;
    const char16_t* display;
};
// Positions matter here too: index 1 enables the torque boxes, and indexes 0 to 3 go through the
// printer unlock check while index 4 does not.
constexpr std::array<Named, 5> kCalibrations = {{
    {u"ribbon damping", u"ribbon_damping", u"ribbon damping"},
    {u"ribbon torque", u"ribbon_torque", u"ribbon torque"},
    {u"tricolor", u"tricolor", u"tri color"},
    {u"mag position", u"mag_position", u"mag position"},
    {u"auto calibrate set defaults", u"auto_set_defaults", u"auto set defaults"},
}};

// The strings serve both as list text and as the pieces of the command word, so rewording one
// changes what is sent.
struct From {
    const char16_t* from;
    std::vector<const char16_t*> to;
};
// The rows hold vectors, so the table is a function-local static built on the first call rather
// than a constexpr array like the others. Returning a reference lets callers keep a row without
// copying it.
const std::array<From, 4>& Transports() {
    static const std::array<From, 4> t = {{
        {u"hopper", {u"center", u"contact", u"contactless"}},
        {u"center", {u"reject", u"output", u"transfer"}},
        {u"atm", {u"center"}},
        {u"cam", {u"x", u"y"}},
    }};
    return t;
}

constexpr std::array<Named, 3> kInitialize = {{
    {u"mechanism", u"mechanism", u"printer mechanism"},
    {u"film", u"film", u"retransfer film"},
    {u"card transport", u"card_transport", u"card transport"},
}};
constexpr std::array<Named, 3> kEngage = {{
    {u"contact", u"contact", u"smartcard contact probe"},
    {u"transfer roller", u"transfer_roller", u"transfer roller"},
    {u"printhead", u"printhead", u"print head"},
}};
// display is null because Fan calls the bridge directly and reads just the word; code that starts
// using display for fans must handle the null.
constexpr std::array<Named, 3> kFans = {{
    {u"printhead", u"printhead", nullptr},
    {u"transfer roller", u"transfer_roller", nullptr},
    {u"transfer card", u"transfer_card", nullptr},
}};

// As with the other helpers below, the Qt parent owns the new widget, so nothing here deletes it,
// and the coordinates are relative to that parent.
QComboBox* Combo(QWidget* parent, const char* name, int x, int y, int w) {
    auto* c = new QComboBox(parent);
    c->setObjectName(name);
    c->setGeometry(x, y, w, 22);
    return c;
}
QLineEdit* Edit(QWidget* parent, const char* name, int x, int y, int w) {
    auto* e = new QLineEdit(parent);
    e->setObjectName(name);
    e->setGeometry(x, y, w, 22);
    return e;
}
QPushButton* Button(QWidget* parent, const char* name, const char* text, int x, int y) {
    auto* b = new QPushButton(text, parent);
    b->setObjectName(name);
    b->setGeometry(x, y, 70, 24);
    return b;
}
QLabel* Label(QWidget* parent, const char* text, int x, int y, int w = 80) {
    auto* l = new QLabel(text, parent);
    l->setGeometry(x, y, w, 22);
    return l;
}
QGroupBox* Group(QWidget* parent, const char* name, const char* title, QRect r) {
    auto* g = new QGroupBox(title, parent);
    g->setObjectName(name);
    g->setGeometry(r);
    return g;
}

// Works on its own copy, so the caller's command word keeps its underscores: "hopper_to_center"
// gives "hopper to center".
std::u16string Underscores(std::u16string s) {
    for (char16_t& c : s)
        if (c == u'_')
            c = u' ';
    return s;
}

// Checks characters, not number syntax: "1.2.3" passes when point is true and is left for
// DecimalCheck to refuse. Empty text passes, which ChangeCheck relies on when it clears a box.
bool AllowedText(const QString& text, bool point) {
    for (QChar c : text) {
        // isDigit also accepts digits of other scripts, so the range test narrows it to ASCII, the
        // only digits DecimalCheck reads.
        if (c.isDigit() && c.unicode() < 128)
            continue;
        if (point && c == '.')
            continue;
        return false;
    }
    return true;
}

}  // namespace

// Accepts one or more digits, then optionally a point and further digits, and nothing else. "12",
// "12." and "12.5" pass; "", ".5", "-1" and "1.2.3" fail. On failure *value is 0.
bool DecimalCheck(const std::u16string& text, float* value) {
    *value = 0;
    std::size_t i = 0, digits = 0;
    while (i < text.size() && text[i] >= u'0' && text[i] <= u'9')
        ++i, ++digits;
    if (digits == 0)
        return false;
    if (i < text.size() && text[i] == u'.') {
        ++i;
        while (i < text.size() && text[i] >= u'0' && text[i] <= u'9')
            ++i;
    }
    // Leftover characters mean bad input. Past this test the text holds just ASCII digits and at
    // most one point, so narrowing it to char below loses nothing.
    if (i != text.size())
        return false;
    const std::string ascii(text.begin(), text.end());
    float v = 0;
    // from_chars ignores the locale, so the point is the decimal separator on every system. A
    // number too large for a float, such as one of fifty nines, has valid syntax but comes back
    // out of range and is reported as failure with *value still 0.
    const auto r = std::from_chars(ascii.data(), ascii.data() + ascii.size(), v);
    if (r.ec != std::errc() && r.ec != std::errc::result_out_of_range)
        return false;
    if (r.ec == std::errc())
        *value = v;
    return r.ec == std::errc();
}

// Builds the list in a fixed order: colours unless kind is 8, black unless kind is 0, then at most
// one extra. Kind 0 gives yellow, magenta, cyan; kind 3 gives those plus black and uv; kind 8
// gives black alone. The strings are also sent as the panel name by btnPanelRun_Click.
std::vector<std::u16string> RibbonPanels(int kind) {
    std::vector<std::u16string> out;
    if (kind != 8)
        out = {u"yellow", u"magenta", u"cyan"};
    if (kind != 0)
        out.push_back(u"black");
    if (kind == 3)
        out.push_back(u"uv");
    else if (kind == 4)
        out.push_back(u"helper");
    else if (kind == 5 || kind == 6)
        out.push_back(u"inhibit");
    return out;
}

// The page is the QObject parent and so deletes this object along with the widgets. The window is
// held by reference and must outlive the tab. Most lists stay empty here until Fill_RunTest runs.
DiagnosticsTab::DiagnosticsTab(AdvancedSetting& window, QWidget* page) : QObject(page), w_(window) {
    QGroupBox* cal = Group(page, "grpCalibration", "Calibration", {8, 8, 340, 130});
    Label(cal, "Command", 10, 22);
    cmbCalCommand = Combo(cal, "cmbCalCommand", 90, 22, 180);
    Label(cal, "Rpm", 10, 50);
    txtCalRpm = Edit(cal, "txtCalRpm", 90, 50, 70);
    Label(cal, "Low torque", 10, 76);
    txtCalTorque = Edit(cal, "txtCalTorque", 90, 76, 70);
    Label(cal, "High torque", 170, 76, 70);
    txtCalHighTorque = Edit(cal, "txtCalHighTorque", 240, 76, 50);
    Label(cal, "oz/ins", 294, 76, 40);
    btnCalRun = Button(cal, "btnCalRun", "Run", 260, 102);

    QGroupBox* tr = Group(page, "grpTransport", "Transport", {356, 8, 340, 80});
    Label(tr, "From", 10, 22, 40);
    cmbTransportFrom = Combo(tr, "cmbTransportFrom", 50, 22, 100);
    Label(tr, "To", 160, 22, 30);
    cmbTransportTo = Combo(tr, "cmbTransportTo", 190, 22, 140);
    btnTransportRun = Button(tr, "btnTransportRun", "Run", 260, 50);

    QGroupBox* pn = Group(page, "grpPanel", "Panel", {356, 94, 340, 50});
    cmbAdvanceCommand = Combo(pn, "cmbAdvanceCommand", 10, 20, 160);
    btnPanelRun = Button(pn, "btnPanelRun", "Run", 260, 19);

    QGroupBox* ot = Group(page, "grpOtherCommands", "Other Commands", {8, 146, 340, 80});
    Label(ot, "Group", 10, 22, 50);
    cmbCommands = Combo(ot, "cmbCommands", 60, 22, 100);
    lblCommandGroup = Label(ot, "Command", 170, 22, 60);
    // The initialize and engage lists occupy the same rectangle; cmbCommands_SelectionChanged
    // shows at most one of them at a time.
    cmbInitialize = Combo(ot, "cmbInitialize", 230, 22, 100);
    cmbEngage = Combo(ot, "cmbEngage", 230, 22, 100);
    cmbClutch = Combo(ot, "cmbClutch", 230, 22, 100);
    cmbClutch->addItems({"on", "off"});
    cmbClutch->hide();
    btnOtherRun = Button(ot, "btnOtherRun", "Run", 260, 50);

    QGroupBox* mo = Group(page, "grpMotor", "Motor", {356, 150, 340, 136});
    Label(mo, "Motor", 10, 22, 60);
    cmbMotorCommand = Combo(mo, "cmbMotorCommand", 70, 22, 140);
    Label(mo, "Direction", 10, 48, 60);
    cmbMotorDirection = Combo(mo, "cmbMotorDirection", 70, 48, 140);
    Label(mo, "Speed", 10, 74, 60);
    cmbMotorSpeed = Combo(mo, "cmbMotorSpeed", 70, 74, 90);
    lblSpeedUnit = Label(mo, "pps", 166, 74, 40);
    lblSpeedUnit->setObjectName("lblSpeedUnit");
    Label(mo, "Rpm", 218, 22, 74);
    txtMotorRpm = Edit(mo, "txtMotorRpm", 292, 22, 40);
    Label(mo, "Period (min)", 218, 48, 74);
    txtMotorPeriod = Edit(mo, "txtMotorPeriod", 292, 48, 40);
    btnMotorON = Button(mo, "btnMotorON", "Run", 260, 102);
    btnMotorOff = Button(mo, "btnMotorOff", "Off", 100, 102);
    btnMotorWarmUp = Button(mo, "btnMotorWarmUp", "Warm up", 180, 102);
    btnMotorOff->hide();
    btnMotorWarmUp->hide();

    QGroupBox* se = Group(page, "grpSensor", "Sensor", {8, 232, 340, 80});
    cmbSensor = Combo(se, "cmbSensor", 10, 22, 130);
    btnSensorON = Button(se, "btnSensorON", "On", 110, 50);
    btnSensorOff = Button(se, "btnSensorOff", "Off", 185, 50);
    btnSensorMod = Button(se, "btnSensorMod", "Modulate", 260, 50);

    QGroupBox* fa = Group(page, "grpFan", "Fan", {356, 292, 340, 80});
    cmbFanCommand = Combo(fa, "cmbFanCommand", 10, 22, 130);
    btnFanON = Button(fa, "btnFanON", "On", 185, 50);
    btnFanOff = Button(fa, "btnFanOff", "Off", 260, 50);

    btnDiagnosticExit = Button(page, "btnDiagnosticExit", "Exit", 626, 520);

    // The filter sees key presses before the box does, so unwanted keys never become text. Text
    // arriving by other routes, such as a paste from the context menu, is caught by the
    // textChanged connections below.
    txtMotorRpm->installEventFilter(this);
    txtMotorPeriod->installEventFilter(this);
    // currentIndexChanged also fires for changes made by code, including clear(), which is why the
    // handlers must cope with index -1 and why Fill_RunTest blocks these signals.
    connect(cmbMotorCommand, &QComboBox::currentIndexChanged, this,
            &DiagnosticsTab::cmbMotorCommand_SelectionChanged);
    connect(cmbCalCommand, &QComboBox::currentIndexChanged, this,
            &DiagnosticsTab::cmbCalCommand_SelectionChanged);
    connect(cmbTransportFrom, &QComboBox::currentIndexChanged, this,
            &DiagnosticsTab::cmbTransportFrom_SelectionChanged);
    connect(cmbCommands, &QComboBox::currentIndexChanged, this,
            &DiagnosticsTab::cmbCommands_SelectionChanged);
    connect(cmbSensor, &QComboBox::currentIndexChanged, this,
            &DiagnosticsTab::cmbSensor_SelectionChanged);
    connect(txtMotorRpm, &QLineEdit::textChanged, this, [this] { ChangeCheck(txtMotorRpm, true); });
    connect(txtMotorPeriod, &QLineEdit::textChanged, this,
            [this] { ChangeCheck(txtMotorPeriod, false); });
    connect(txtCalRpm, &QLineEdit::textChanged, this, [this] { ChangeCheck(txtCalRpm, true); });
    connect(txtCalTorque, &QLineEdit::textChanged, this,
            [this] { ChangeCheck(txtCalTorque, true); });
    connect(txtCalHighTorque, &QLineEdit::textChanged, this,
            [this] { ChangeCheck(txtCalHighTorque, true); });
    connect(btnCalRun, &QPushButton::clicked, this, &DiagnosticsTab::btnCalRun_Click);
    connect(btnTransportRun, &QPushButton::clicked, this, &DiagnosticsTab::btnTransportRun_Click);
    connect(btnPanelRun, &QPushButton::clicked, this, &DiagnosticsTab::btnPanelRun_Click);
    connect(btnOtherRun, &QPushButton::clicked, this, &DiagnosticsTab::btnOtherRun_Click);
    connect(btnMotorON, &QPushButton::clicked, this, &DiagnosticsTab::btnMotorON_Click);
    connect(btnSensorON, &QPushButton::clicked, this, &DiagnosticsTab::btnSensorON_Click);
    connect(btnSensorOff, &QPushButton::clicked, this, &DiagnosticsTab::btnSensorOff_Click);
    connect(btnSensorMod, &QPushButton::clicked, this, &DiagnosticsTab::btnSensorMod_Click);
    connect(btnFanON, &QPushButton::clicked, this, &DiagnosticsTab::btnFanON_Click);
    connect(btnFanOff, &QPushButton::clicked, this, &DiagnosticsTab::btnFanOff_Click);
    connect(btnDiagnosticExit, &QPushButton::clicked, this,
            &DiagnosticsTab::btnDiagnosticExit_Click);
}

// Can be run again at any time, since each list is cleared before it is loaded. It resets all
// choices and typed values to their defaults.
void DiagnosticsTab::Fill_RunTest() {
    // Without the blockers, clearing and refilling would run the selection handlers on half-built
    // lists. They hold until the function returns, so the handlers' work has to be done by hand or
    // by direct calls below.
    const QSignalBlocker b1(cmbMotorCommand), b2(cmbCalCommand), b3(cmbTransportFrom),
        b4(cmbCommands), b5(cmbSensor);
    cmbMotorCommand->clear();
    for (const MotorRow& m : kMotors)
        cmbMotorCommand->addItem(Q(m.shown));
    cmbMotorCommand->setCurrentIndex(0);
    cmbMotorDirection->clear();
    cmbMotorDirection->addItems({"forward", "reverse"});
    cmbMotorDirection->setCurrentIndex(0);
    // The motor handler is blocked, so the speeds, enabled states and unit for row 0 are written
    // out here. They must match film takeup in kMotors: 100 to 1500 by 100, in pps.
    cmbMotorSpeed->clear();
    for (int s = 100; s <= 1500; s += 100)
        cmbMotorSpeed->addItem(QString::number(s));
    cmbMotorSpeed->setCurrentIndex(0);
    txtMotorRpm->setText("0.0");
    txtMotorPeriod->setText("0");
    cmbMotorSpeed->setEnabled(true);
    cmbMotorDirection->setEnabled(true);
    txtMotorRpm->setEnabled(false);
    txtMotorPeriod->setEnabled(false);
    lblSpeedUnit->setText("pps");

    cmbCalCommand->clear();
    for (const Named& c : kCalibrations)
        cmbCalCommand->addItem(Q(c.shown));
    cmbCalCommand->setCurrentIndex(0);
    // These text boxes are not blocked, so setText runs ChangeCheck; "0.0" is allowed there. They
    // start disabled because the first calibration takes no torque values.
    for (QLineEdit* e : {txtCalRpm, txtCalTorque, txtCalHighTorque}) {
        e->setText("0.0");
        e->setEnabled(false);
    }

    cmbTransportFrom->clear();
    for (const From& f : Transports())
        cmbTransportFrom->addItem(Q(f.from));
    cmbTransportFrom->setCurrentIndex(0);
    // Called directly because its signal is blocked; it loads the destinations for hopper.
    cmbTransportFrom_SelectionChanged(0);

    cmbAdvanceCommand->clear();
    // The panels follow the ribbon kind in the window's configuration at this moment, so a later
    // change shows up only after another fill.
    for (const std::u16string& p : RibbonPanels(w_.config.ribbon.ribbon_kind))
        cmbAdvanceCommand->addItem(Q(p));
    cmbAdvanceCommand->setCurrentIndex(0);

    cmbCommands->clear();
    cmbCommands->addItems({"initialize", "engage", "disengage", "clutch"});
    cmbInitialize->clear();
    for (const Named& n : kInitialize)
        cmbInitialize->addItem(Q(n.shown));
    cmbEngage->clear();
    for (const Named& n : kEngage)
        cmbEngage->addItem(Q(n.shown));
    cmbInitialize->setCurrentIndex(0);
    cmbEngage->setCurrentIndex(0);
    cmbCommands->setCurrentIndex(0);
    // With signals blocked, this call is what makes the initialize list visible and hides the
    // engage list.
    cmbCommands_SelectionChanged(0);

    cmbSensor->clear();
    cmbSensor->addItems({"door", "contactless", "rfid 0", "rfid 1", "radio"});
    cmbSensor->setCurrentIndex(0);
    // The default sensor is door, which has no modulate state.
    btnSensorMod->setEnabled(false);

    cmbFanCommand->clear();
    for (const Named& f : kFans)
        cmbFanCommand->addItem(Q(f.shown));
    cmbFanCommand->setCurrentIndex(0);
}

// Reloads the speed list for the chosen motor and switches between the two input styles: listed
// speed and direction, or typed rpm and period for ribbon takeup.
void DiagnosticsTab::cmbMotorCommand_SelectionChanged(int index) {
    if (index < 0 || index >= static_cast<int>(kMotors.size()))
        return;
    const MotorRow& m = kMotors[static_cast<std::size_t>(index)];
    // Wrapping the pointer in a string compares characters; comparing the bare pointers would
    // compare addresses.
    const bool takeup = std::u16string(m.word) == u"ribbon_takeup";
    cmbMotorDirection->setEnabled(!takeup);
    cmbMotorSpeed->setEnabled(!takeup);
    txtMotorRpm->setEnabled(takeup);
    txtMotorPeriod->setEnabled(takeup);
    lblSpeedUnit->setText(Q(m.unit));
    cmbMotorSpeed->clear();
    for (int s = m.first; s <= m.last; s += m.step)
        cmbMotorSpeed->addItem(QString::number(s));
    // An empty list, as for ribbon takeup, gets no selection. For card y the list is 1 to 7 and
    // position 3 selects speed 4.
    cmbMotorSpeed->setCurrentIndex(cmbMotorSpeed->count() ? m.selected : -1);
}

void DiagnosticsTab::cmbCalCommand_SelectionChanged(int index) {
    // Index 1 is ribbon torque in kCalibrations. btnCalRun_Click recognises the same row by its
    // word, so moving the row would break this test but not that one.
    const bool torque = index == 1;
    for (QLineEdit* e : {txtCalRpm, txtCalTorque, txtCalHighTorque})
        e->setEnabled(torque);
}

void DiagnosticsTab::cmbTransportFrom_SelectionChanged(int index) {
    if (index < 0 || index >= static_cast<int>(Transports().size()))
        return;
    // Old destinations are dropped first, because the index in this list is later read against the
    // new row's to vector.
    cmbTransportTo->clear();
    for (const char16_t* t : Transports()[static_cast<std::size_t>(index)].to)
        cmbTransportTo->addItem(Q(t));
    cmbTransportTo->setCurrentIndex(0);
}

void DiagnosticsTab::cmbCommands_SelectionChanged(int index) {
    cmbInitialize->setVisible(index == 0);
    // Engage and disengage act on the same parts and share one list. For clutch, index 3, both
    // lists and the label are hidden.
    cmbEngage->setVisible(index == 1 || index == 2);
    lblCommandGroup->setVisible(index != 3);
}

void DiagnosticsTab::cmbSensor_SelectionChanged(int index) {
    // Indexes 2 and 3 are rfid 0 and rfid 1, the sensors for which the modulate state is offered.
    btnSensorMod->setEnabled(index == 2 || index == 3);
}

// Returning true swallows the key and false lets the box handle it. Backspace and keys that
// produce no text, such as arrows, pass; otherwise a single ASCII digit is needed, or a point in
// the rpm box. The period box takes whole numbers, so it refuses the point.
bool DiagnosticsTab::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress &&
        (watched == txtMotorRpm || watched == txtMotorPeriod)) {
        auto* key = static_cast<QKeyEvent*>(event);
        const QString t = key->text();
        if (key->key() == Qt::Key_Backspace || t.isEmpty())
            return false;
        if (t.size() == 1 && t[0].unicode() < 128 &&
            (t[0].isDigit() || (watched == txtMotorRpm && t[0] == '.')))
            return false;
        return true;
    }
    return QObject::eventFilter(watched, event);
}

// One disallowed character empties the whole box after the message. clear() fires textChanged and
// re-enters this function, but empty text is allowed, so the recursion stops there.
void DiagnosticsTab::ChangeCheck(QLineEdit* box, bool point) {
    if (AllowedText(box->text(), point))
        return;
    w_.KWXMessageBox(172, MB_ICONERROR);
    box->clear();
}

// True only when the operator presses OK; any other answer makes the calling handler return before
// it sends anything.
bool DiagnosticsTab::Proceed() {
    return w_.KWXMessageBox(22, MB_OKCANCEL | MB_ICONWARNING) == IDOK;
}

namespace {

// The wizard over a record filled here.
void RunWizard(AdvancedSetting& w, DiagnosticParams* p) {
    // The record borrows the window's string instead of copying it. The same goes for the strings
    // callers put in the record, so they must stay alive until this function returns. The lock
    // flag is read here, after any unlock the caller has made.
    p->wszPrinterName = w.printerName.c_str();
    p->bPrinterLock = w.bPrinterLock;
    Diagnostic dialog(p, &w);
    RunModal(&dialog);
}

}  // namespace

void DiagnosticsTab::btnCalRun_Click() {
    if (!Proceed())
        return;
    const int index = cmbCalCommand->currentIndex();
    if (index < 0 || index >= static_cast<int>(kCalibrations.size()))
        return;
    const Named& c = kCalibrations[static_cast<std::size_t>(index)];
    float rpm = 0, low = 0, high = 0;
    // The typed values are parsed for ribbon torque alone; the other calibrations leave rpm and
    // both torques at 0. The boxes may still hold old text while disabled, so they are not read
    // for those.
    if (std::u16string(c.word) == u"ribbon_torque") {
        if (!DecimalCheck(U(txtCalRpm->text()), &rpm)) {
            w_.KWXMessageBox(169, MB_ICONERROR);
            return;
        }
        if (!DecimalCheck(U(txtCalTorque->text()), &low) ||
            !DecimalCheck(U(txtCalHighTorque->text()), &high)) {
            w_.KWXMessageBox(171, MB_ICONERROR);
            return;
        }
    }
    // The unlock comes after validation, so bad input does not unlock the printer. A failed unlock
    // abandons the calibration.
    if (index < 4 && w_.bPrinterLock && !w_.UnlockPrinter())
        return;
    DiagnosticParams p{};
    p.wszCommand = u"calibrate";
    p.wszSubCommand = c.word;
    p.wszDisplayName = c.display;
    p.fRpm = rpm;
    p.fLowTorque = low;
    p.fHighTorque = high;
    p.nCalType = 0;
    RunWizard(w_, &p);
}

void DiagnosticsTab::btnTransportRun_Click() {
    const int from = cmbTransportFrom->currentIndex();
    const int to = cmbTransportTo->currentIndex();
    if (from < 0 || to < 0)
        return;
    const From& f = Transports()[static_cast<std::size_t>(from)];
    if (to >= static_cast<int>(f.to.size()))
        return;
    // Joins the two choices into one command word: from hopper and to contact gives
    // "hopper_to_contact", captioned "hopper to contact". Both strings are named locals because
    // the record keeps pointers into them while the wizard runs.
    const std::u16string word =
        std::u16string(f.from) + u"_to_" + f.to[static_cast<std::size_t>(to)];
    const std::u16string display = Underscores(word);
    if (!Proceed())
        return;
    DiagnosticParams p{};
    p.wszCommand = u"transport";
    p.wszSubCommand = word.c_str();
    p.wszDisplayName = display.c_str();
    RunWizard(w_, &p);
}

void DiagnosticsTab::btnPanelRun_Click() {
    if (!Proceed())
        return;
    // The converted text needs a named variable: szData points into it, and a temporary would be
    // gone before RunWizard is called.
    const std::string panel = corvix::Utf16ToAnsi(U(cmbAdvanceCommand->currentText()));
    DiagnosticParams p{};
    p.wszCommand = u"advance";
    p.wszSubCommand = u"ribbon";
    p.szData = panel.c_str();
    RunWizard(w_, &p);
}

void DiagnosticsTab::btnOtherRun_Click() {
    const int index = cmbCommands->currentIndex();
    if (index < 0)
        return;
    // The list text itself is the command word, so translating or rewording the entries loaded in
    // Fill_RunTest would change what is sent.
    const std::u16string command = U(cmbCommands->currentText());
    DiagnosticParams p{};
    if (index == 0) {
        const int i = cmbInitialize->currentIndex();
        if (i < 0)
            return;
        p.wszSubCommand = kInitialize[static_cast<std::size_t>(i)].word;
        p.wszDisplayName = kInitialize[static_cast<std::size_t>(i)].display;
    } else if (index == 1 || index == 2) {
        // Both commands look up the same table; they differ just in wszCommand, taken from the
        // list text.
        const int i = cmbEngage->currentIndex();
        if (i < 0)
            return;
        p.wszSubCommand = kEngage[static_cast<std::size_t>(i)].word;
        p.wszDisplayName = kEngage[static_cast<std::size_t>(i)].display;
    } else {
        p.wszSubCommand = u"film_takeup";
        p.bOn = 1;
    }
    // The choice is resolved before the question, so a missing selection returns without
    // prompting.
    if (!Proceed())
        return;
    p.wszCommand = command.c_str();
    RunWizard(w_, &p);
}

void DiagnosticsTab::btnMotorON_Click() {
    SaveErrorMsg("Diagnostics - btnMotorON_Click");
    const int index = cmbMotorCommand->currentIndex();
    if (index < 0 || index >= static_cast<int>(kMotors.size()))
        return;
    const MotorRow& m = kMotors[static_cast<std::size_t>(index)];
    // The direction list is disabled for ribbon takeup but keeps its text, so its last choice is
    // still passed on for that motor.
    const bool forward = cmbMotorDirection->currentText() != "reverse";
    float rpm = 0;
    int period = 0, speed = 0;
    if (std::u16string(m.word) == u"ribbon_takeup") {
        if (!DecimalCheck(U(txtMotorRpm->text()), &rpm)) {
            w_.KWXMessageBox(169, MB_ICONERROR);
            return;
        }
        bool ok = false;
        // toInt clears ok for empty text and for numbers too large for an int, so "" and
        // "99999999999" are refused here along with 0.
        period = txtMotorPeriod->text().toInt(&ok);
        if (!ok || period == 0) {
            w_.KWXMessageBox(598, MB_ICONERROR);
            return;
        }
    } else {
        speed = cmbMotorSpeed->currentText().toInt();
    }
    if (!Proceed())
        return;
    // Rows 0 to 2, film takeup, film payout and card feed, need the printer unlocked first when it
    // is locked; later rows go ahead without this step.
    if (index < 3 && w_.bPrinterLock && !w_.UnlockPrinter())
        return;
    MotorDiagnostics p{};
    p.wszPrinterName = w_.printerName.c_str();
    p.wszCommand = u"motor";
    p.wszSubCommand = m.word;
    p.wszDisplayName = m.shown;
    p.fRpm = rpm;
    p.nPeriod = period;
    p.bForward = forward;
    p.nState = 1;
    p.nSpeed = speed;
    // Motors use their own record type and so bypass RunWizard. The dialog receives the address of
    // a local, so p must remain in scope until RunModal returns.
    MotorStatus dialog(&p, &w_);
    RunModal(&dialog);
}

// state is 0 for off, 1 for on and 2 for modulate, as passed by the three button handlers.
void DiagnosticsTab::Sensor(int state) {
    if (!Proceed())
        return;
    const BridgeApi& api = Bridge();
    const QString s = cmbSensor->currentText();
    const WCHAR* q = w_.printerName.c_str();
    std::int32_t code = 0;
    // The door call carries on or off in its flag, while radio carries it in the command word. The
    // rfid calls pass state unchanged, so modulate survives, and add 0 or 1 to pick the reader;
    // contactless always passes 0. The comparisons must match the texts loaded in Fill_RunTest.
    if (s == "door")
        api.QVWDeviceControlCmdOthers(q, u"sensor", u"door", "", state == 1, &code);
    else if (s == "radio")
        api.QVWDeviceControlCmdOthers(q, u"radio", state == 1 ? u"on" : u"off", "", false, &code);
    else if (s == "rfid 0" || s == "rfid 1")
        api.QVWDeviceControlCmdRFID(q, u"rfid", state, s == "rfid 1" ? 1 : 0, &code);
    else if (s == "contactless")
        api.QVWDeviceControlCmdRFID(q, u"contactless", state, 0, &code);
}

void DiagnosticsTab::btnSensorON_Click() {
    Sensor(1);
}

void DiagnosticsTab::btnSensorOff_Click() {
    Sensor(0);
}

void DiagnosticsTab::btnSensorMod_Click() {
    Sensor(2);
}

void DiagnosticsTab::Fan(bool on) {
    if (!Proceed())
        return;
    // The list index selects the kFans row whose word names the fan, so the two must keep the same
    // order.
    const int i = cmbFanCommand->currentIndex();
    if (i < 0)
        return;
    std::int32_t code = 0;
    Bridge().QVWDeviceControlCmdOthers(w_.printerName.c_str(), u"fan",
                                       kFans[static_cast<std::size_t>(i)].word, "", on, &code);
}

void DiagnosticsTab::btnFanON_Click() {
    Fan(true);
}

void DiagnosticsTab::btnFanOff_Click() {
    Fan(false);
}

void DiagnosticsTab::btnDiagnosticExit_Click() {
    // Closes the whole settings window, not just this page.
    w_.close();
}

void MountDiagnosticsTab(AdvancedSetting& window, QWidget* page) {
    // There is no delete here because the page owns the tab. The callback captures the bare
    // pointer, so it must not run after the page is destroyed. Until the window runs it, the lists
    // it loads are empty.
    auto* tab = new DiagnosticsTab(window, page);
    window.SetFill(EngTab::Diagnostics, [tab] { tab->Fill_RunTest(); });
}

}  // namespace toolbox
