/*
 * Shows the form's cached printer configuration in editable controls and, on Save, checks them and
 * sends the result to the printer. Fill_PrinterSettings loads the controls from the configuration,
 * capabilities and identity held by the form; Save writes them back into the same records and then
 * calls the bridge. A fill has to come before a save, because Save reads the controls back and
 * would otherwise take blank ones. The film offsets exist twice, as text box and slider, and their
 * change handlers keep the two in step. The print head serial number travels in a call of its own,
 * made only when bSNChange says the text was changed.
 */
#include "toolbox/panel_printersettings.h"

#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <algorithm>
#include <cstring>
#include <string>

#include "base/codepage.h"
#include "toolbox/engineering.h"
#include "toolbox/form1.h"
#include "toolbox/infotexts.h"
#include "toolbox/messages.h"
#include "toolbox/panel_printersettings_rules.h"
#include "toolbox/panel_wireless_rules.h"
#include "toolbox/trace.h"
#include "toolbox/widgets.h"

using Corvix::_MinMaxVal;
using Corvix::_OCPLanguageCaps;
#include "ui/winuser.h"

namespace toolbox {

namespace {

// The configuration sections the panel sends: ethernet, operator-panel language, error
// control, imaging parameters, mechanical adjustments, transfer settings, LCD contrast.
constexpr std::int32_t kSettingsSections = 0x1909A;

// The limits come with each value from the printer: a minimum of -10 and a maximum of 10 give
// "Minimum -10 Maximum 10".
QString RangeTip(const _MinMaxVal& v) {
    return QString("Minimum %1 Maximum %2").arg(v.min).arg(v.max);
}

QString Number(std::int32_t v) {
    return QString::number(v);
}

QLabel* Caption(QWidget* parent, const char* name, const QString& text, int x, int y,
                int width = 110) {
    auto* l = new QLabel(text, parent);
    l->setObjectName(name);
    l->setGeometry(x, y, width, 20);
    return l;
}

// A maxLength of 0 sets no limit of its own and leaves the default of QLineEdit.
QLineEdit* Edit(QWidget* parent, const char* name, int x, int y, int width, int maxLength = 0) {
    auto* e = new QLineEdit(parent);
    e->setObjectName(name);
    e->setGeometry(x, y, width, 22);
    if (maxLength > 0)
        e->setMaxLength(maxLength);
    return e;
}

QGroupBox* Group(QWidget* parent, const char* name, const char* title, const QRect& r) {
    auto* g = new QGroupBox(title, parent);
    g->setObjectName(name);
    g->setGeometry(r);
    return g;
}

std::string Ansi(const QString& text) {
    return corvix::Utf16ToAnsi(U(text));
}

}  // namespace

CardPicture::CardPicture(QWidget* parent) : QWidget(parent) {}

// The shapes are painted from back to front, so the word has to come last to lie over the card
// face.
void CardPicture::paintEvent(QPaintEvent*) {
    // picCard_Paint: a card face, the word over it in white.
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(QColor(40, 60, 110));
    p.setBrush(QColor(70, 110, 170));
    // Qt draws the outline one pixel beyond the width and height of the rectangle. Without the
    // reduction by 1 the right and bottom edges would be clipped.
    p.drawRoundedRect(rect().adjusted(0, 0, -1, -1), 10, 10);
    p.setPen(QColor(120, 160, 210));
    p.setBrush(QColor(230, 190, 80));
    p.drawRect(18, 30, 34, 26);
    QFont font(QStringLiteral("Liberation Sans"));  // what Arial resolves to here
    font.setPointSize(20);
    p.setFont(font);
    p.setPen(Qt::white);
    // The text area starts at (75, 50) and runs to the widget's edges; at the 200 by 126 pixels
    // set in the panel it is 125 wide and 76 high.
    p.drawText(QRect(75, 50, width() - 75, height() - 50), Qt::AlignLeft | Qt::AlignTop, "Card");
}

// Builds the controls inside the form's group box for the "Printer Settings" menu entry. Each
// control has a parent widget, so Qt deletes it with the parent. No values are loaded here; that
// is left to Fill_PrinterSettings.
PrinterSettingsPanel::PrinterSettingsPanel(Form1* form)
    : QObject(form), form_(form), panel_(form->Panel(MenuIndex(u"Printer Settings"))) {
    setObjectName("PrinterSettingsPanel");
    QGroupBox* p = panel_;
    p->setTitle("Printer Settings");

    groupSFWOCP = Group(p, "groupSFWOCP", "OCP", QRect(8, 20, 250, 80));
    Caption(groupSFWOCP, "lblOCPLanguage", "Language", 8, 20, 90);
    cmbOCPLanguage = new QComboBox(groupSFWOCP);
    cmbOCPLanguage->setObjectName("cmbOCPLanguage");
    cmbOCPLanguage->setEditable(true);
    cmbOCPLanguage->setGeometry(100, 20, 140, 22);
    Caption(groupSFWOCP, "lblLCDContrast", "LCD Contrast", 8, 48, 90);
    nmLCDContrast = new QSpinBox(groupSFWOCP);
    nmLCDContrast->setObjectName("nmLCDContrast");
    nmLCDContrast->setRange(kLcdContrastMin, kLcdContrastMax);
    nmLCDContrast->setGeometry(100, 48, 70, 22);

    groupSPrintPerformance =
        Group(p, "groupSPrintPerformance", "Print Performance Setting", QRect(264, 20, 250, 80));
    Caption(groupSPrintPerformance, "lblPerformanceOption", "Performance option", 8, 20, 200);
    cmbPerformanceOption = new QComboBox(groupSPrintPerformance);
    cmbPerformanceOption->setObjectName("cmbPerformanceOption");
    // The position of an entry is the error_control value itself: 0 none, 1 medium, 2 high.
    // Reordering or inserting entries would change what Save sends.
    cmbPerformanceOption->addItems({"No error recovery (None)", "Standard error recovery (Medium)",
                                    "Full error recovery (High)"});
    cmbPerformanceOption->setGeometry(8, 44, 234, 22);

    groupSFWNKConfiguration =
        Group(p, "groupSFWNKConfiguration", "Wired Network Configuration", QRect(8, 104, 506, 132));
    btnDHCP = new QCheckBox("Enable DHCP ", groupSFWNKConfiguration);
    btnDHCP->setObjectName("btnDHCP");
    btnDHCP->setGeometry(8, 20, 140, 20);
    btnSNMP = new QCheckBox("Enable SNMP ", groupSFWNKConfiguration);
    btnSNMP->setObjectName("btnSNMP");
    btnSNMP->setGeometry(260, 20, 140, 20);
    Caption(groupSFWNKConfiguration, "lblIPAddress", "IP address", 8, 46);
    txtIPAddress = Edit(groupSFWNKConfiguration, "txtIPAddress", 120, 46, 130, 15);
    Caption(groupSFWNKConfiguration, "lblSubnetMask", "Subnet mask", 8, 72);
    txtSubnetMask = Edit(groupSFWNKConfiguration, "txtSubnetMask", 120, 72, 130, 15);
    Caption(groupSFWNKConfiguration, "lblGateway", "Gateway", 8, 98);
    txtGateway = Edit(groupSFWNKConfiguration, "txtGateway", 120, 98, 130, 15);
    Caption(groupSFWNKConfiguration, "lblMACAddress", "MAC address", 260, 46, 90);
    txtMACAddress = Edit(groupSFWNKConfiguration, "txtMACAddress", 350, 46, 148);
    // The address cannot be edited, but Save still parses this text back into the configuration,
    // so the display format has to stay one that ParseMacAddressText understands.
    txtMACAddress->setReadOnly(true);

    groupSTransferTemp =
        Group(p, "groupSTransferTemp", "Transfer Temperature Offset", QRect(8, 240, 506, 80));
    // Places caption, box and unit of one offset in a row at x, x + 104 and x + 158; for x = 260
    // that is 260, 364 and 418. The box takes three characters, enough for a sign and two digits
    // such as "-10".
    auto temp = [&](const char* name, const char* caption, int x, int y) {
        Caption(groupSTransferTemp, (std::string("lbl") + name).c_str(), caption, x, y, 100);
        QLineEdit* e = Edit(groupSTransferTemp, name, x + 104, y, 50, 3);
        auto* unit = new QLabel(QString::fromUtf8(" °C"), groupSTransferTemp);
        unit->setObjectName((std::string("unit") + name).c_str());
        unit->setGeometry(x + 158, y, 30, 20);
        return e;
    };
    txtTopSingleOff = temp("txtTopSingleOff", "Top single", 8, 22);
    txtTopDoubleOff = temp("txtTopDoubleOff", "Top double", 260, 22);
    txtBottomSingleOff = temp("txtBottomSingleOff", "Bottom single", 8, 50);
    txtBottomDoubleOff = temp("txtBottomDoubleOff", "Bottom double", 260, 50);

    groupSPrintPosition =
        Group(p, "groupSPrintPosition", "Print Position", QRect(8, 324, 506, 200));
    picCard = new CardPicture(groupSPrintPosition);
    picCard->setObjectName("picCard");
    picCard->setGeometry(36, 22, 200, 126);
    trackX = new QSlider(Qt::Horizontal, groupSPrintPosition);
    trackX->setObjectName("trackX");
    trackX->setGeometry(36, 152, 200, 24);
    trackY = new QSlider(Qt::Vertical, groupSPrintPosition);
    trackY->setObjectName("trackY");
    trackY->setGeometry(8, 22, 24, 126);
    // A vertical QSlider has its minimum at the bottom. Inverted, the minimum is at the top, so a
    // growing Y offset moves the handle down.
    trackY->setInvertedAppearance(true);
    Caption(groupSPrintPosition, "lblFilmPrintXoff", "Film print X offset", 260, 40, 130);
    txtFilmPrintXoff = Edit(groupSPrintPosition, "txtFilmPrintXoff", 390, 40, 56, 4);
    Caption(groupSPrintPosition, "lblFilmPrintXunit", "dots", 450, 40, 40);
    Caption(groupSPrintPosition, "lblFilmPrintYoff", "Film print Y offset", 260, 70, 130);
    txtFilmPrintYoff = Edit(groupSPrintPosition, "txtFilmPrintYoff", 390, 70, 56, 4);
    Caption(groupSPrintPosition, "lblFilmPrintYunit", "mils", 450, 70, 40);

    grpPrintHeadResistance_1 =
        Group(p, "grpPrintHeadResistance_1", "Print Head", QRect(8, 528, 506, 80));
    Caption(grpPrintHeadResistance_1, "lblPHSN", "Serial Number", 8, 22);
    // The mask adds its own characters to the field, so Save reads it through MaskedText and not
    // through the plain text.
    txtPHSN = MakeMaskedEdit(grpPrintHeadResistance_1, "txtPHSN", u"AA-AAAAA");
    txtPHSN->setGeometry(120, 22, 100, 22);
    Caption(grpPrintHeadResistance_1, "lblPrintHeadVal", "Resistance", 8, 50);
    txtPrintHeadVal = Edit(grpPrintHeadResistance_1, "txtPrintHeadVal", 120, 50, 70);
    Caption(grpPrintHeadResistance_1, "lblPrintHeadUnit", "ohms", 196, 50, 40);

    btnFWSave = new QPushButton("Save Settings", p);
    btnFWSave->setObjectName("btnFWSave");
    btnFWSave->setGeometry(264, 620, 120, 28);
    btnAdvancedSetting = new QPushButton("Advanced Settings...", p);
    btnAdvancedSetting->setObjectName("btnAdvancedSetting");
    btnAdvancedSetting->setGeometry(390, 620, 124, 28);

    // Only the two film offset boxes go through eventFilter, which refuses unsuitable characters
    // as they are typed.
    for (QLineEdit* e : {txtFilmPrintXoff, txtFilmPrintYoff})
        e->installEventFilter(this);
    connect(btnFWSave, &QPushButton::clicked, this, &PrinterSettingsPanel::btnFWSave_Click);
    connect(btnAdvancedSetting, &QPushButton::clicked, this,
            &PrinterSettingsPanel::btnAdvancedSetting_Click);
    connect(btnDHCP, &QCheckBox::toggled, this, &PrinterSettingsPanel::btnDHCP_CheckedChanged);
    connect(txtPHSN, &QLineEdit::textChanged, this, &PrinterSettingsPanel::txtPHSN_ValueChanged);
    // Each slider and its text box are connected in both directions. The text handlers block the
    // slider's signals while setting it, which keeps a change from running back and forth.
    connect(trackX, &QSlider::valueChanged, this, &PrinterSettingsPanel::trackX_ValueChanged);
    connect(trackY, &QSlider::valueChanged, this, &PrinterSettingsPanel::trackY_ValueChanged);
    connect(txtFilmPrintXoff, &QLineEdit::textChanged, this,
            &PrinterSettingsPanel::txtFilmPrintXoff_ValueChanged);
    connect(txtFilmPrintYoff, &QLineEdit::textChanged, this,
            &PrinterSettingsPanel::txtFilmPrintYoff_ValueChanged);
}

// Loads all controls from the records cached in the form without asking the printer. The tooltips
// and slider ranges use the limits stored beside each value, the same limits Save checks against.
void PrinterSettingsPanel::Fill_PrinterSettings() {
    bSNChange = false;
    cmbOCPLanguage->clear();
    const _QVConfiguration& c = form_->config;
    const _Capabilities* caps = form_->caps;
    if (caps && caps->ocp_language_count > 0 && caps->ocp_languages) {
        std::string trace = "\n OCP Languages available in printer\n";
        for (int i = 0; i < caps->ocp_language_count; ++i) {
            const _OCPLanguageCaps& l = caps->ocp_languages[i];
            // The name may fill its array without a terminating zero, so the length is bounded by
            // the array size.
            const std::string name(l.name, strnlen(l.name, sizeof l.name));
            trace += name;
            cmbOCPLanguage->addItem(Q(corvix::AnsiToUtf16(name)));
        }
        SaveErrorMsg(trace);
        // The language type is used as an index into the list just built. With three languages, 2
        // selects the last one, while 3 or -1 leaves nothing selected.
        const int n = c.ocp_language.type;
        cmbOCPLanguage->setCurrentIndex(n >= 0 && n < cmbOCPLanguage->count() ? n : -1);
    } else {
        // Without a language list the box gets one placeholder entry, so that it is not empty.
        cmbOCPLanguage->addItem(Q(LoadText(453)));
        cmbOCPLanguage->setCurrentIndex(0);
    }
    nmLCDContrast->setValue(ShownLcdContrast(c.lcd_contrast.value));
    btnDHCP->setChecked(c.ethernet.dhcp != 0);
    btnSNMP->setChecked(c.ethernet.snmp != 0);
    // Called directly because toggled is not emitted when the box already had the same state; the
    // address boxes could otherwise keep the wrong enabled state.
    btnDHCP_CheckedChanged();
    txtIPAddress->setText(Q(IpText(c.ethernet.ip_address)));
    txtSubnetMask->setText(Q(IpText(c.ethernet.subnet_mask)));
    txtGateway->setText(Q(IpText(c.ethernet.gateway)));
    txtMACAddress->setText(Q(MacText(c.physical_address)));
    // Only 0 to 2 have an entry in the list; another value shows no selection instead of a wrong
    // one.
    const int ec = static_cast<int>(c.error_control);
    cmbPerformanceOption->setCurrentIndex(ec >= 0 && ec <= 2 ? ec : -1);

    const auto& t = c.transfer_settings.transfer_temps;
    const auto& m = c.mech_adjustments;
    const auto& r = c.imaging_parameters.printhead_resistance;
    txtTopSingleOff->setToolTip(RangeTip(t.top_single_offset));
    txtTopDoubleOff->setToolTip(RangeTip(t.top_double_offset));
    txtBottomSingleOff->setToolTip(RangeTip(t.bot_single_offset));
    txtBottomDoubleOff->setToolTip(RangeTip(t.bot_double_offset));
    txtFilmPrintXoff->setToolTip(RangeTip(m.film_print_x_offset));
    txtFilmPrintYoff->setToolTip(RangeTip(m.film_print_y_offset));
    txtPrintHeadVal->setToolTip(RangeTip(r));
    txtTopSingleOff->setText(Number(t.top_single_offset.value));
    txtTopDoubleOff->setText(Number(t.top_double_offset.value));
    txtBottomSingleOff->setText(Number(t.bot_single_offset.value));
    txtBottomDoubleOff->setText(Number(t.bot_double_offset.value));
    {
        // setRange moves a value lying outside the new range and then emits valueChanged. Going
        // from value 0 to a range of 5 to 20 would emit 5, and the handler would write it into the
        // text box. The blockers prevent that and end with this block.
        const QSignalBlocker bx(trackX), by(trackY);
        trackX->setRange(m.film_print_x_offset.min, m.film_print_x_offset.max);
        trackY->setRange(m.film_print_y_offset.min, m.film_print_y_offset.max);
    }
    txtFilmPrintXoff->setText(Number(m.film_print_x_offset.value));
    txtFilmPrintYoff->setText(Number(m.film_print_y_offset.value));
    // setText emits no textChanged when the text stays the same, yet the new range may have moved
    // the slider. The direct calls bring both sliders to the loaded values in every case.
    txtFilmPrintXoff_ValueChanged();
    txtFilmPrintYoff_ValueChanged();

    // The print head group is left out of this list on purpose: its state depends on the security
    // check at the end of the method.
    for (QWidget* w : std::initializer_list<QWidget*>{
             btnAdvancedSetting, btnFWSave, groupSFWOCP, groupSFWNKConfiguration,
             groupSPrintPerformance, groupSPrintPosition, groupSTransferTemp})
        w->setEnabled(true);
    // The firmware panel's update check goes with these settings.
    for (QGroupBox* g : form_->findChildren<QGroupBox*>()) {
        // The box is recognised by its exact title, including the two spaces before the bracket.
        // If the title changes, nothing matches and the box is simply not enabled.
        if (g->title() == "Check Firmware Updates  ( Internet connection required )")
            g->setEnabled(true);
    }

    const QVPrinterInfo& id = form_->identity;
    // Setting this text can fire txtPHSN_ValueChanged and so set bSNChange, although the user
    // changed nothing. That is why the flag is cleared again on the last line, after all texts are
    // in place.
    txtPHSN->setText(Q(corvix::AnsiToUtf16(std::string(
        id.printhead_serial, strnlen(id.printhead_serial, sizeof id.printhead_serial)))));
    txtPrintHeadVal->setText(Number(r.value));
    // The resistance and serial number can be edited only if the security check grants this
    // feature.
    grpPrintHeadResistance_1->setEnabled(form_->CheckSecurity(kFeaturePrintHead));
    bSNChange = false;
}

// With DHCP on, the three address boxes are greyed out but keep their text, and Save still checks
// and sends it.
void PrinterSettingsPanel::btnDHCP_CheckedChanged() {
    const bool manual = !btnDHCP->isChecked();
    for (QLineEdit* e : {txtIPAddress, txtSubnetMask, txtGateway})
        e->setEnabled(manual);
}

// Reacts to every change of the text, also to one made by code. Save uses the flag to decide
// whether the serial number has to be sent.
void PrinterSettingsPanel::txtPHSN_ValueChanged() {
    bSNChange = true;
}

// Carries a slider move into the text box. That fires txtFilmPrintXoff_ValueChanged, which sets
// the slider to the same value with its signals blocked, so the chain ends there.
void PrinterSettingsPanel::trackX_ValueChanged() {
    const _MinMaxVal& v = form_->config.mech_adjustments.film_print_x_offset;
    if (trackX->value() >= v.min && trackX->value() <= v.max)
        txtFilmPrintXoff->setText(Number(trackX->value()));
}

void PrinterSettingsPanel::trackY_ValueChanged() {
    const _MinMaxVal& v = form_->config.mech_adjustments.film_print_y_offset;
    if (trackY->value() >= v.min && trackY->value() <= v.max)
        txtFilmPrintYoff->setText(Number(trackY->value()));
}

// Follows the typed text with the slider. A number out of range leaves the slider where it is:
// with limits -50 and 50, typing 70 does not move it, and Save reports the range later.
void PrinterSettingsPanel::txtFilmPrintXoff_ValueChanged() {
    const _MinMaxVal& v = form_->config.mech_adjustments.film_print_x_offset;
    const std::int32_t n = LooseInt(U(txtFilmPrintXoff->text()));
    if (n >= v.min && n <= v.max) {
        // Without the blocker the slider would write its number back into the box while the user
        // is still typing and replace the text under the cursor.
        const QSignalBlocker block(trackX);
        trackX->setValue(n);
    }
}

// Works as the X handler does, with the limits of the Y offset and the vertical slider.
void PrinterSettingsPanel::txtFilmPrintYoff_ValueChanged() {
    const _MinMaxVal& v = form_->config.mech_adjustments.film_print_y_offset;
    const std::int32_t n = LooseInt(U(txtFilmPrintYoff->text()));
    if (n >= v.min && n <= v.max) {
        const QSignalBlocker block(trackY);
        trackY->setValue(n);
    }
}

// Returning true swallows the key, so the character never reaches the box. Pasted text does not
// pass here as typed characters, so the range check in Save remains the deciding one.
bool PrinterSettingsPanel::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress &&
        (watched == txtFilmPrintXoff || watched == txtFilmPrintYoff)) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Only a single printable character is tested; control characters, as from Ctrl+V, are not
        // printable and go on to the box.
        const QString text = key->text();
        // Editing and moving keys carry no text and pass.
        if (text.size() == 1 && text[0].isPrint() &&
            !FilmOffsetKeyPasses(static_cast<char16_t>(text[0].unicode())))
            return true;
    }
    return QObject::eventFilter(watched, event);
}

void PrinterSettingsPanel::btnAdvancedSetting_Click() {
    TraceEvent("PrinterSettings::btnAdvancedSetting_Click");
    // A handler set on the form takes precedence; the standard dialog opens only when there is
    // none.
    if (form_->OpenAdvancedSetting)
        form_->OpenAdvancedSetting();
    else
        OpenAdvancedSettings(*form_);
}

void PrinterSettingsPanel::btnFWSave_Click() {
    TraceEvent("PrinterSettings::btnFWSave_Click");
    Save();
}

// Checks and stores the controls step by step, then sends the configuration and, if needed, the
// serial number. It stops at the first problem with a message and returns false. Nothing is sent
// before all checks have passed, but values accepted up to then already stand in the form's cached
// configuration.
bool PrinterSettingsPanel::Save() {
    const BridgeApi& api = Bridge();
    const std::u16string& queue = form_->printerName;
    std::uint32_t state = 0;
    QVGeneralStatus status{};
    bool parsed = false;
    // State 6 is treated like a failed read. This test comes before the first assignment, so the
    // cached configuration is untouched when it ends here.
    if (!api.QVWGetPrinterStatus(queue.c_str(), &state, &status, &parsed) || state == 6) {
        form_->KWXMessageBox(207, MB_ICONINFORMATION);
        return false;
    }
    // Each value enters the cached configuration as soon as it passes.
    _QVConfiguration& c = form_->config;
    ParseMacAddressText(U(txtMACAddress->text()), c.physical_address);
    c.ethernet.snmp = btnSNMP->isChecked() ? 1 : 0;
    c.ethernet.dhcp = btnDHCP->isChecked() ? 1 : 0;
    // Ties each box to its field and its own message, so that the user learns which of the three
    // addresses was refused.
    const struct {
        QLineEdit* box;
        ULONG* field;
        UINT message;
    } addresses[] = {{txtIPAddress, &c.ethernet.ip_address, 191},
                     {txtSubnetMask, &c.ethernet.subnet_mask, 192},
                     {txtGateway, &c.ethernet.gateway, 193}};
    for (const auto& a : addresses) {
        const std::string text = Ansi(a.box->text());
        // The text is validated before the conversion, so a refused address leaves its field with
        // the former value, while addresses earlier in the table are already stored.
        if (!ValidateIp(text.c_str())) {
            form_->KWXMessageBox(a.message, MB_ICONINFORMATION);
            return false;
        }
        *a.field = IpFromText(text.c_str());
    }
    c.lcd_contrast.value = nmLCDContrast->value();
    // The list position is stored as the language type, which matches how Fill_PrinterSettings
    // uses the type as an index.
    c.ocp_language.type = cmbOCPLanguage->currentIndex();
    // The array is cleared first because the copy writes no terminating zero. Otherwise "English"
    // written over "Portuguese" would read "Englishese". The cut below limits the copy to 63
    // bytes.
    std::memset(c.ocp_language.name, 0, sizeof c.ocp_language.name);
    const std::string language = Ansi(cmbOCPLanguage->currentText()).substr(0, 63);
    std::memcpy(c.ocp_language.name, language.data(), language.size());
    c.error_control = static_cast<decltype(c.error_control)>(cmbPerformanceOption->currentIndex());

    auto& t = c.transfer_settings.transfer_temps;
    auto& m = c.mech_adjustments;
    // Each entry points to the whole value with its limits, so the ranges are those the printer
    // reported and not constants of this panel.
    const struct {
        QLineEdit* box;
        _MinMaxVal* field;
        UINT message;
    } ranges[] = {
        {txtFilmPrintXoff, &m.film_print_x_offset, 12},
        {txtFilmPrintYoff, &m.film_print_y_offset, 13},
        {txtTopSingleOff, &t.top_single_offset, 536},
        {txtTopDoubleOff, &t.top_double_offset, 537},
        {txtBottomSingleOff, &t.bot_single_offset, 539},
        {txtBottomDoubleOff, &t.bot_double_offset, 538},
        {txtPrintHeadVal, &c.imaging_parameters.printhead_resistance, 35},
    };
    for (const auto& r : ranges) {
        std::int32_t value = 0;
        // On failure the message names the allowed limits. Only the value member is replaced on
        // success; minimum and maximum stay for the next check.
        if (!ValidateValue(U(r.box->text()), r.field->min, r.field->max, &value)) {
            form_->KWXMessageBoxRange(r.message, r.field->min, r.field->max);
            return false;
        }
        r.field->value = value;
    }

    const std::u16string serialText = MaskedText(txtPHSN);
    // The format is checked on every save, even if the serial number was not changed, and before
    // anything is sent.
    if (!IsPrintHeadSerial(serialText)) {
        form_->KWXMessageBox(652, MB_ICONERROR);
        return false;
    }
    // The section mask limits what is written to the parts edited here, although the whole cached
    // structure is passed.
    if (!api.QVWSetConfig(queue.c_str(), &c, kSettingsSections)) {
        form_->KWXMessageBox(195, MB_ICONINFORMATION);
        return false;
    }
    // With an unchanged serial number the work is done, and the second call to the printer is
    // skipped.
    if (!bSNChange) {
        form_->KWXMessageBox(194, MB_ICONINFORMATION);
        return true;
    }
    const std::string serial8 = corvix::Utf16ToAnsi(serialText);
    QVPrinterInfo& id = form_->identity;
    // The cached identity takes the new serial number before the printer is asked to. Clearing the
    // array and copying at most its size minus one keeps a terminating zero at the end.
    std::memset(id.printhead_serial, 0, sizeof id.printhead_serial);
    std::memcpy(id.printhead_serial, serial8.data(),
                std::min(serial8.size(), sizeof id.printhead_serial - 1));
    // The flag is cleared only on success, so after a failure the next Save sends the serial
    // number again. By then the configuration has already been accepted, and a false result here
    // does not undo it.
    if (api.QVWSetPrinterID(queue.c_str(), 3, serialText.c_str())) {
        form_->KWXMessageBox(194, MB_ICONINFORMATION);
        bSNChange = false;
        return true;
    }
    form_->KWXMessageBox(645, MB_ICONINFORMATION);
    return false;
}

// The panel is a child of the form and is deleted with it, so the plain pointer in the lambda is
// valid as long as the form lives. Loading of values is left to the fill function handed over
// here.
void InstallPrinterSettingsPanel(Form1* form) {
    auto* panel = new PrinterSettingsPanel(form);
    form->SetFill(MenuIndex(u"Printer Settings"), [panel] { panel->Fill_PrinterSettings(); });
}

}  // namespace toolbox
