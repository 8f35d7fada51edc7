/*
 * Builds the two cleaning panels, for the printer and for the laminator, and runs their buttons. A
 * fill shows the thresholds held in the form's config and works out the cards since each cleaning
 * from the printer's counters less the logged count. A save checks the boxes into that same config
 * and then sends it to the printer, while restoring defaults only changes the boxes. The Clean
 * buttons all lead to one method, which describes the job in a parameter block and runs the
 * diagnostic wizard on it.
 */
#include "toolbox/cleaning.h"

#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>

#include "toolbox/bridgeapi.h"
#include "toolbox/diagnostic.h"
#include "toolbox/engineering.h"
#include "toolbox/form1.h"
#include "toolbox/infotexts.h"
#include "toolbox/menu.h"
#include "toolbox/widgets.h"

namespace toolbox {

namespace {

constexpr char kNote[] =
    "Note: Values may not be accurate while printer is busy printing. Correct values will be "
    "displayed if you refresh or open the page when printer is in idle state.";

// The controls of one group that the panels use later. The widgets belong to their Qt parents, so
// these are plain pointers that nobody here deletes.
struct Point {
    QLineEdit* last;
    QLineEdit* interval;
    QPushButton* clean;
};

Point MakeGroup(QWidget* panel, const char* name, const char* title, int y, const char* lastName,
                const char* intervalName, int maxLength, const char* cleanName) {
    auto* g = new QGroupBox(title, panel);
    g->setObjectName(name);
    g->setGeometry(8, y, 500, 90);
    auto* l1 = new QLabel("Cards since last cleaning", g);
    l1->setGeometry(10, 24, 170, 22);
    auto* last = new QLineEdit(g);
    last->setObjectName(lastName);
    last->setReadOnly(true);
    last->setGeometry(190, 24, 100, 22);
    auto* l2 = new QLabel("Cleaning Interval", g);
    l2->setGeometry(10, 54, 170, 22);
    auto* interval = new QLineEdit(g);
    interval->setObjectName(intervalName);
    // Limits the digits that fit: 4 allows up to 9999, while the boxes whose default is 20000 need
    // 5.
    interval->setMaxLength(maxLength);
    interval->setGeometry(190, 54, 100, 22);
    auto* clean = new QPushButton("Clean", g);
    clean->setObjectName(cleanName);
    clean->setGeometry(400, 52, 80, 26);
    return {last, interval, clean};
}

QPushButton* Button(QWidget* panel, const char* name, const char* text, int x, int y) {
    auto* b = new QPushButton(text, panel);
    b->setObjectName(name);
    b->setGeometry(x, y, 120, 26);
    return b;
}

void Note(QWidget* panel, int y) {
    auto* n = new QLabel(kNote, panel);
    n->setWordWrap(true);
    n->setGeometry(8, y, 500, 50);
}

// With min 100 and max 9000 this gives "Minimum 100 Maximum 9000", the same limits that Take
// checks on a save.
QString Tip(const Corvix::_MinMaxVal& v) {
    return QString("Minimum %1 Maximum %2").arg(v.min).arg(v.max);
}

}  // namespace

std::u16string CardsSinceCleaning(bool counterRead, int counter, int logged) {
    // A counter that could not be read gives no difference once a cleaning is logged.
    if (!counterRead && logged != 0)
        return u"unknown";
    // Widened before subtracting so that extreme counters cannot overflow an int. A counter of
    // 1500 with 1200 logged gives "300"; with nothing logged the counter itself is shown, and a
    // log ahead of the counter gives a negative number.
    return U(QString::number(static_cast<long long>(counter) - logged));
}

// The form is the QObject parent, so this object lives until the form is destroyed and the raw
// form pointer stays usable. The panels are looked up by their menu text, so they must exist in
// the form before this runs.
CleaningPanels::CleaningPanels(Form1* form) : QObject(form), form_(form) {
    QGroupBox* printer = form->Panel(MenuIndex(u"Clean Printer"));
    Point side = MakeGroup(printer, "grpSideCardPath", "Side Card path", 24,
                           "txtSideCardLastCleaning", "txtCleaningIntervalX", 4, "btnSideCardPath");
    Point front =
        MakeGroup(printer, "grpFrontCardPath", "Front Card Path", 120, "txtFrontCardLastCleaning",
                  "txtCleaningIntervalY", 4, "btnFrontCardPath");
    Point heater =
        MakeGroup(printer, "grpHeaterRollers", "Heater Rollers", 216, "txtHRLastCleaning",
                  "txtHeaterCleaningIntervel", 5, "btnHeaterRollers");
    btnCleanPrinterSave = Button(printer, "btnCleanPrinterSave", "Save", 250, 316);
    btnCleanRestoreDefault =
        Button(printer, "btnCleanRestoreDefault", "Restore Defaults", 380, 316);
    Note(printer, 350);
    QGroupBox* lam = form->Panel(MenuIndex(u"Clean Laminator"));
    Point lamPath = MakeGroup(lam, "grpLaminatorCardPath", "Laminator Card Path", 24,
                              "txtLaminatorLastCleaning", "txtLamCleaningIntervel", 5,
                              "btnCleanLamCardTransportRollers");
    Point lamRollers = MakeGroup(lam, "grpLaminatorRollers", "Laminator Rollers", 120,
                                 "txtHeaterRollerLastCleaning", "txtLamHeatedRollers", 5,
                                 "btnCleanLamHeaterRollers");
    Point oven = MakeGroup(lam, "grpLaminatorOven", "Laminator Oven", 216, "txtOvenLastCleaning",
                           "txtOvenInterval", 5, "btnOvenClean");
    btnSavelaminator = Button(lam, "btnSavelaminator", "Save", 250, 316);
    btnLamRestoreDefaults = Button(lam, "btnLamRestoreDefaults", "Restore Defaults", 380, 316);
    Note(lam, 350);

    // The groups' controls are spread over the named members here; the event filter and the
    // connections below use those members, so this has to come first.
    txtSideCardLastCleaning = side.last;
    txtCleaningIntervalX = side.interval;
    btnSideCardPath = side.clean;
    txtFrontCardLastCleaning = front.last;
    txtCleaningIntervalY = front.interval;
    btnFrontCardPath = front.clean;
    txtHRLastCleaning = heater.last;
    txtHeaterCleaningIntervel = heater.interval;
    btnHeaterRollers = heater.clean;
    txtLaminatorLastCleaning = lamPath.last;
    txtLamCleaningIntervel = lamPath.interval;
    btnCleanLamCardTransportRollers = lamPath.clean;
    txtHeaterRollerLastCleaning = lamRollers.last;
    txtLamHeatedRollers = lamRollers.interval;
    btnCleanLamHeaterRollers = lamRollers.clean;
    txtOvenLastCleaning = oven.last;
    txtOvenInterval = oven.interval;
    btnOvenClean = oven.clean;
    // For display only: the fill and the defaults put 5000 in it, and the laminator save does not
    // read it.
    txtLamHeatedRollers->setEnabled(false);

    for (QLineEdit* e : {txtCleaningIntervalX, txtCleaningIntervalY, txtHeaterCleaningIntervel,
                         txtLamCleaningIntervel, txtLamHeatedRollers})
        e->installEventFilter(this);

    connect(btnCleanPrinterSave, &QPushButton::clicked, this,
            &CleaningPanels::btnCleanPrinterSave_Click);
    connect(btnCleanRestoreDefault, &QPushButton::clicked, this,
            &CleaningPanels::btnCleanRestoreDefault_Click);
    connect(btnSavelaminator, &QPushButton::clicked, this, &CleaningPanels::btnSavelaminator_Click);
    connect(btnLamRestoreDefaults, &QPushButton::clicked, this,
            &CleaningPanels::btnLamRestoreDefaults_Click);
    connect(btnSideCardPath, &QPushButton::clicked, this, &CleaningPanels::btnSideCardPath_Click);
    connect(btnFrontCardPath, &QPushButton::clicked, this, &CleaningPanels::btnFrontCardPath_Click);
    connect(btnHeaterRollers, &QPushButton::clicked, this, &CleaningPanels::btnHeaterRollers_Click);
    connect(btnCleanLamCardTransportRollers, &QPushButton::clicked, this,
            &CleaningPanels::btnCleanLaminator_Click);
    connect(btnCleanLamHeaterRollers, &QPushButton::clicked, this,
            &CleaningPanels::btnCleanLamHeaterRollers_Click);
    connect(btnOvenClean, &QPushButton::clicked, this, &CleaningPanels::btnOvenClean_Click);
}

bool CleaningPanels::eventFilter(QObject* watched, QEvent* event) {
    // txtCleaningIntervalX_KeyPress: backspace and the digits.
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        const QString t = key->text();
        // Returning false lets the key through, which covers keys without text such as the arrows.
        // Returning true swallows it, so a letter never reaches the box. Text pasted with the
        // mouse makes no key press, which is one reason the save still checks the range.
        if (key->key() == Qt::Key_Backspace || t.isEmpty())
            return false;
        return !(t.size() == 1 && t[0] >= '0' && t[0] <= '9');
    }
    return QObject::eventFilter(watched, event);
}

// The counters are copied only after a successful read; otherwise the result keeps its initial
// values with read false, which CardsSinceCleaning uses to tell an unknown count from a real one.
CleaningPanels::Counts CleaningPanels::ReadCounts() {
    Counts c;
    std::int32_t a = 0, b = 0, d = 0;
    c.read = Bridge().QVWGetCardCount(form_->printerName.c_str(), &a, &b, &d) != 0;
    if (c.read) {
        c.total = a;
        c.laminated = b;
        c.processed = d;
    }
    return c;
}

// The card count logged at the last cleaning of this kind. A log that cannot be read counts as 0,
// the same as no cleaning, so the panel then shows the full counter.
int CleaningPanels::Logged(int kind) {
    std::int32_t cards = 0;
    if (!Bridge().QVWGetCleaningLog(form_->printerName.c_str(), kind, &cards))
        cards = 0;
    return cards;
}

// All three groups count against the printer's total, with log kinds 1 to 3. The thresholds come
// from the config the form already holds; this does not read the config from the printer again.
void CleaningPanels::Fill_CleanPrinter() {
    const auto& t = form_->config.cleaning_thresholds;
    txtCleaningIntervalX->setToolTip(Tip(t.x_direction_card_path));
    txtCleaningIntervalX->setText(QString::number(t.x_direction_card_path.value));
    txtCleaningIntervalY->setToolTip(Tip(t.y_direction_card_path));
    txtCleaningIntervalY->setText(QString::number(t.y_direction_card_path.value));
    txtHeaterCleaningIntervel->setToolTip(Tip(t.transfer_rollers));
    txtHeaterCleaningIntervel->setText(QString::number(t.transfer_rollers.value));
    const Counts c = ReadCounts();
    txtSideCardLastCleaning->setText(Q(CardsSinceCleaning(c.read, c.total, Logged(1))));
    txtFrontCardLastCleaning->setText(Q(CardsSinceCleaning(c.read, c.total, Logged(2))));
    txtHRLastCleaning->setText(Q(CardsSinceCleaning(c.read, c.total, Logged(3))));
}

void CleaningPanels::Fill_CleanLaminator() {
    const auto& t = form_->config.cleaning_thresholds;
    txtLamCleaningIntervel->setToolTip(Tip(t.lam_x_direction_card_path));
    // The oven box is the one that shows and edits the lam_heated_rollers threshold, here and in
    // the save. The box named for the heated rollers has no threshold behind it.
    txtOvenInterval->setToolTip(Tip(t.lam_heated_rollers));
    const Counts c = ReadCounts();
    // The counters differ by group: the card path and the heater rollers count processed cards,
    // the oven only laminated ones. The log kinds 4, 5 and 6 must stay paired with these boxes.
    txtLaminatorLastCleaning->setText(Q(CardsSinceCleaning(c.read, c.processed, Logged(4))));
    txtOvenLastCleaning->setText(Q(CardsSinceCleaning(c.read, c.laminated, Logged(5))));
    txtHeaterRollerLastCleaning->setText(Q(CardsSinceCleaning(c.read, c.processed, Logged(6))));
    txtLamCleaningIntervel->setText(QString::number(t.lam_x_direction_card_path.value));
    txtOvenInterval->setText(QString::number(t.lam_heated_rollers.value));
    txtLamHeatedRollers->setText("5000");
}

namespace {

// Validates the box against the threshold and stores it; false with the message shown.
bool Take(Form1* form, QLineEdit* box, Corvix::_MinMaxVal* threshold, UINT message) {
    // The range check works on the text, before the conversion, so toInt below is reached only
    // with a value that passed and its error result needs no handling.
    if (!AdvancedSetting::ValidateValue(U(box->text()), threshold->min, threshold->max)) {
        form->KWXMessageBoxRange(message, threshold->min, threshold->max);
        return false;
    }
    threshold->value = box->text().toInt();
    return true;
}

}  // namespace

// The chain stops at the first box that fails, so the user gets one message and nothing is sent.
// If the second box is out of range, for example, message 541 appears and the third box is not
// looked at. The whole config goes to the printer, with the last argument telling the bridge which
// part is meant, so it has to match the one in the laminator save.
void CleaningPanels::btnCleanPrinterSave_Click() {
    auto& t = form_->config.cleaning_thresholds;
    if (!Take(form_, txtCleaningIntervalX, &t.x_direction_card_path, 540) ||
        !Take(form_, txtCleaningIntervalY, &t.y_direction_card_path, 541) ||
        !Take(form_, txtHeaterCleaningIntervel, &t.transfer_rollers, 542))
        return;
    const bool ok = Bridge().QVWSetConfig(form_->printerName.c_str(), &form_->config, 0x20000);
    form_->KWXMessageBox(ok ? 551 : 552, ok ? MB_ICONINFORMATION : MB_ICONERROR);
}

// Works like the printer save, but for two boxes only; the fixed heater roller value is left out.
void CleaningPanels::btnSavelaminator_Click() {
    auto& t = form_->config.cleaning_thresholds;
    if (!Take(form_, txtLamCleaningIntervel, &t.lam_x_direction_card_path, 572) ||
        !Take(form_, txtOvenInterval, &t.lam_heated_rollers, 650))
        return;
    const bool ok = Bridge().QVWSetConfig(form_->printerName.c_str(), &form_->config, 0x20000);
    form_->KWXMessageBox(ok ? 549 : 550, ok ? MB_ICONINFORMATION : MB_ICONERROR);
}

// Changes the boxes only. Neither the form's config nor the printer sees these values until Save
// is clicked, and they pass through the same range check there.
void CleaningPanels::btnCleanRestoreDefault_Click() {
    txtCleaningIntervalX->setText("5000");
    txtCleaningIntervalY->setText("5000");
    txtHeaterCleaningIntervel->setText("20000");
}

void CleaningPanels::btnLamRestoreDefaults_Click() {
    txtLamHeatedRollers->setText("5000");
    txtLamCleaningIntervel->setText("5000");
    txtOvenInterval->setText("20000");
}

// Runs one cleaning in the wizard. The word names the part to clean and picks the wizard's
// procedure together with the command "clean". The parameter block holds pointers to the local
// buffer and to the form's printer name, which is sound because RunModal returns only when the
// dialog is finished.
void CleaningPanels::Clean(const char16_t* word, bool lockable) {
    const bool lock = IsOemLockVariant(form_->identity.oem_country);
    WCHAR command[64] = {};
    const std::u16string w(word);
    // Copies at most 63 characters; the zeroed array then still ends with a terminator.
    std::copy(w.begin(),
              w.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(w.size(), 63)),
              command);
    DiagnosticParams p{};
    p.wszPrinterName = form_->printerName.c_str();
    p.wszCommand = u"clean";
    p.wszSubCommand = command;
    p.bCleaning = 1;
    p.bOn = 0;
    const bool front = w == u"y_path";
    // On a lock variant a lockable part gets the form that asks for the lock key first. The front
    // path is not lockable but still needs the lock flag in the standard form. So with a lock,
    // x_path opens Diagnostic_N with flag 1, y_path opens Diagnostic with flag 1, and laminator
    // opens Diagnostic with flag 0. Without a lock, all of them use Diagnostic with flag 0.
    if (lockable && lock) {
        p.bPrinterLock = 1;
        Diagnostic_N dialog(&p, form_);
        RunModal(&dialog);
        return;
    }
    p.bPrinterLock = front && lock ? 1 : 0;
    Diagnostic dialog(&p, form_);
    RunModal(&dialog);
}

void CleaningPanels::btnSideCardPath_Click() {
    Clean(u"x_path", true);
}
void CleaningPanels::btnFrontCardPath_Click() {
    Clean(u"y_path", false);
}
void CleaningPanels::btnHeaterRollers_Click() {
    Clean(u"transfer_roller", true);
}
void CleaningPanels::btnCleanLaminator_Click() {
    Clean(u"laminator", false);
}
void CleaningPanels::btnCleanLamHeaterRollers_Click() {
    Clean(u"laminator_heater_roller", false);
}
void CleaningPanels::btnOvenClean_Click() {
    Clean(u"laminator_oven", false);
}

// The panels object is owned by the form, so the pointer captured by the two fill functions is
// valid for as long as the form itself. It must be called after the form has created its panels.
void InstallCleaningPanels(Form1* form) {
    auto* panels = new CleaningPanels(form);
    form->SetFill(MenuIndex(u"Clean Printer"), [panels] { panels->Fill_CleanPrinter(); });
    form->SetFill(MenuIndex(u"Clean Laminator"), [panels] { panels->Fill_CleanLaminator(); });
}

}  // namespace toolbox
