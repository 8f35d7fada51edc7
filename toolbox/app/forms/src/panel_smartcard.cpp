/*
 * Feeds a card to the printer's encoder, exchanges data with it and ejects it again. IsFelica
 * picks one of two routes: the bridge, which holds a connection from feed to eject, or felica.dll,
 * which is loaded afresh for each feed, read or write and unloaded afterwards. Fill_SmartCard
 * comes first and sets up the lists, a feed then enables the inputs, and an eject returns the
 * controls to Idle. On the bridge route a feed also starts a timer that ejects the card if the
 * user doesn't. The handlers share filling_, which silences signals while lists are rebuilt, and
 * messages_, the text of the output box.
 */
#include "toolbox/panel_smartcard.h"

#include <QKeyEvent>
#include <QLabel>
#include <QScrollBar>
#include <cstring>

#include "base/codepage.h"
#include "base/module.h"
#include "base/paths.h"
#include "felica/felica.h"
#include "secrets/secrets.h"
#include "spooler/winspool.h"
#include "toolbox/form1.h"
#include "toolbox/menu.h"
#include "toolbox/panel_smartcard_tables.h"
#include "toolbox/trace.h"
#include "toolbox/widgets.h"
#include "ui/forms.h"
#include "ui/winuser.h"

namespace toolbox {

namespace sc = smartcard;

namespace {

// The station reply that FeedPcsc waits for before it connects.
constexpr int kAtStation = 26;
// Counted from the end of the feed, whether or not the connection succeeded. Reads and writes
// don't restart it.
constexpr int kAutoEjectMs = 30000;
// The waits the printer leaves open end after a minute.
constexpr int kWaitLimitMs = 60000;
// Pause between two questions for the current job id; the station is asked for at the slower rate
// below.
constexpr int kJobIdPeriodMs = 50;
constexpr int kStationPeriodMs = 1000;
// Zero replies in a row before the job counts as lost. The 50th comes after 49 pauses of 50 ms, so
// about 2.5 seconds without a job end the wait.
constexpr int kZeroIdLimit = 50;
// Size of the write buffer in 16-bit units. Input is cut to one less, 2559, so a zero unit remains
// at the end.
constexpr std::size_t kWriteUnits = 2560;

constexpr char16_t kFelicaReader[] = u"Felica";
using corvix::secrets::kFelicaAreaCode;
using corvix::secrets::kFelicaAreaKey;
using corvix::secrets::kFelicaServiceCode;
using corvix::secrets::kFelicaServiceKey;
using corvix::secrets::kFelicaSystemKey;

// The FeliCa library and the three entry points kept while it is loaded, process-wide.
HMODULE g_felica = nullptr;
// These pointers lead into the loaded module, so they are valid only while g_felica is set.
// DisposeFelica clears them together with it.
decltype(&::dispose_library) g_dispose_library = nullptr;
decltype(&::read_block) g_read_block = nullptr;
decltype(&::write_block) g_write_block = nullptr;

// An 8-byte key or 2-byte code setting as bytes; false when it is missing or malformed.
bool SettingBytes(const char16_t* name, std::size_t n, std::uint8_t* out) {
    // The setting is stored as hex text with two digits per byte, so an 8-byte key must have
    // exactly 16 characters.
    std::string hex;
    if (!corvix::secrets::Read(name, &hex) || hex.size() != n * 2) {
        // A wrong length is logged as missing too. The line carries the setting's name and not its
        // value.
        const std::string line = "SmartCard::setting " + corvix::Utf16ToAnsi(name) + " missing";
        TraceEvent(line.c_str());
        return false;
    }
    for (std::size_t i = 0; i < n; ++i) {
        // Byte i comes from characters 2i and 2i+1: with "0F1A" the first pass takes "0F" and the
        // second "1A". A pair that doesn't parse to one byte ends the loop, and out may then be
        // partly filled, so callers must not use it after false.
        const std::u16string pair(hex.begin() + static_cast<std::ptrdiff_t>(2 * i),
                                  hex.begin() + static_cast<std::ptrdiff_t>(2 * i + 2));
        const std::vector<std::uint8_t> b = sc::ParseGroups(pair, 1);
        if (b.size() != 1)
            return false;
        out[i] = b[0];
    }
    return true;
}

// The FeliCa library takes its paths as narrow strings, so the wide Windows path is converted
// here.
std::string Ansi(const std::filesystem::path& p) {
    return corvix::Utf16ToAnsi(corvix::ToWindowsPath(p));
}

}  // namespace

// The form is the QObject parent and deletes this object with itself; the widgets belong to panel_
// or to a group box on it. Signals are connected last, when the widgets that the handlers touch
// exist.
SmartCardPanel::SmartCardPanel(Form1* form)
    : QObject(form), form_(form), panel_(form->Panel(MenuIndex(u"Smart Card"))) {
    auto caption = [this](const char* text, int x, int y, int w = 100) {
        auto* l = new QLabel(text, panel_);
        l->setGeometry(x, y, w, 20);
    };
    caption("Card Readers", 16, 28);
    cmbCardReaders = new QComboBox(panel_);
    cmbCardReaders->setObjectName("cmbCardReaders");
    cmbCardReaders->setGeometry(120, 26, 380, 24);
    caption("Card Types", 16, 60);
    cmbCardTypes = new QComboBox(panel_);
    cmbCardTypes->setObjectName("cmbCardTypes");
    cmbCardTypes->setGeometry(120, 58, 180, 24);
    grpCardOption = new QGroupBox("Card Option", panel_);
    grpCardOption->setObjectName("grpCardOption");
    grpCardOption->setGeometry(310, 54, 190, 50);
    // The radio buttons follow the kind of the chosen reader, so the group starts disabled.
    grpCardOption->setEnabled(false);
    // Both radio buttons have the same parent, which makes Qt treat them as exclusive: checking
    // one unchecks the other.
    radbtnContact = new QRadioButton("Contact", grpCardOption);
    radbtnContact->setObjectName("radbtnContact");
    radbtnContact->setGeometry(10, 20, 80, 22);
    radbtnContactless = new QRadioButton("Contactless", grpCardOption);
    radbtnContactless->setObjectName("radbtnContactless");
    radbtnContactless->setGeometry(92, 20, 96, 22);
    btnSCFeedCard = new QPushButton("Feed Card", panel_);
    btnSCFeedCard->setObjectName("btnSCFeedCard");
    btnSCFeedCard->setGeometry(16, 112, 110, 26);
    btnSCGetAtr = new QPushButton("Get ATR", panel_);
    btnSCGetAtr->setObjectName("btnSCGetAtr");
    btnSCGetAtr->setGeometry(134, 112, 110, 26);
    btnSCEjectCard = new QPushButton("Eject Card", panel_);
    btnSCEjectCard->setObjectName("btnSCEjectCard");
    btnSCEjectCard->setGeometry(252, 112, 110, 26);
    chkbtnShowAsHex = new QCheckBox("Show output as hex format", panel_);
    chkbtnShowAsHex->setObjectName("chkbtnShowAsHex");
    chkbtnShowAsHex->setGeometry(16, 146, 250, 22);

    groupSCInputs = new QGroupBox("Input Data", panel_);
    groupSCInputs->setObjectName("groupSCInputs");
    groupSCInputs->setGeometry(8, 174, 505, 160);
    auto inCaption = [this](const char* text, int x, int y) {
        auto* l = new QLabel(text, groupSCInputs);
        l->setGeometry(x, y, 60, 20);
    };
    inCaption("Address", 10, 24);
    nmSCAddress = new QSpinBox(groupSCInputs);
    nmSCAddress->setObjectName("nmSCAddress");
    nmSCAddress->setGeometry(72, 22, 90, 24);
    inCaption("Length", 176, 24);
    nmSCLength = new QSpinBox(groupSCInputs);
    nmSCLength->setObjectName("nmSCLength");
    nmSCLength->setGeometry(236, 22, 90, 24);
    inCaption("PIN", 10, 58);
    // Two byte groups are just the starting mask. cmbCardTypes_ValueChanged replaces it with the
    // mask of the chosen card type.
    txtMaskedSCPIN = MakeMaskedEdit(groupSCInputs, "txtMaskedSCPIN", u"AA AA");
    txtMaskedSCPIN->setGeometry(72, 56, 254, 24);
    btnSCPIN = new QPushButton("Set PIN", groupSCInputs);
    btnSCPIN->setObjectName("btnSCPIN");
    btnSCPIN->setGeometry(336, 55, 100, 26);
    inCaption("Input", 10, 92);
    // Without a mask the box takes plain text; ticking Hex gives it byte groups.
    txtMaskedSCInput = MakeMaskedEdit(groupSCInputs, "txtMaskedSCInput", u"");
    txtMaskedSCInput->setGeometry(72, 90, 364, 24);
    chkSCHexInput = new QCheckBox("Hex", groupSCInputs);
    chkSCHexInput->setObjectName("chkSCHexInput");
    chkSCHexInput->setGeometry(442, 90, 56, 22);
    btnSmartCrdRead = new QPushButton("Read", groupSCInputs);
    btnSmartCrdRead->setObjectName("btnSmartCrdRead");
    btnSmartCrdRead->setGeometry(72, 124, 100, 26);
    btnSmartCrdWrite = new QPushButton("Write", groupSCInputs);
    btnSmartCrdWrite->setObjectName("btnSmartCrdWrite");
    btnSmartCrdWrite->setGeometry(180, 124, 100, 26);
    btnSmartCrdWriteRaw = new QPushButton("Write Raw Data", groupSCInputs);
    btnSmartCrdWriteRaw->setObjectName("btnSmartCrdWriteRaw");
    btnSmartCrdWriteRaw->setGeometry(288, 124, 130, 26);

    caption("Messages", 16, 340);
    txtSCOutput = new QPlainTextEdit(panel_);
    txtSCOutput->setObjectName("txtSCOutput");
    txtSCOutput->setReadOnly(true);
    txtSCOutput->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    txtSCOutput->setGeometry(16, 362, 490, 250);

    tmrToolboxTimer = new QTimer(this);
    tmrToolboxTimer->setObjectName("tmrToolboxTimer");
    // Single shot, so one feed leads to at most one automatic eject.
    tmrToolboxTimer->setSingleShot(true);

    // The filter sees key presses before the boxes do, which lets eventFilter drop characters that
    // aren't valid in hex mode.
    txtMaskedSCInput->installEventFilter(this);
    txtMaskedSCPIN->installEventFilter(this);
    connect(cmbCardReaders, &QComboBox::currentIndexChanged, this,
            &SmartCardPanel::cmbCardReaders_ValueChanged);
    connect(cmbCardTypes, &QComboBox::currentIndexChanged, this,
            &SmartCardPanel::cmbCardTypes_ValueChanged);
    // toggled fires for the button that loses its check as well as for the one that gains it, so
    // the two handlers test isChecked.
    connect(radbtnContact, &QRadioButton::toggled, this,
            &SmartCardPanel::radbtnContact_CheckedChanged);
    connect(radbtnContactless, &QRadioButton::toggled, this,
            &SmartCardPanel::radbtnContactless_CheckedChanged);
    connect(btnSCFeedCard, &QPushButton::clicked, this, &SmartCardPanel::btnSCFeedCard_Click);
    connect(btnSCGetAtr, &QPushButton::clicked, this, &SmartCardPanel::btnSCGetAtr_Click);
    connect(btnSCEjectCard, &QPushButton::clicked, this, &SmartCardPanel::btnSCEjectCard_Click);
    connect(tmrToolboxTimer, &QTimer::timeout, this, &SmartCardPanel::tmrToolboxTimer_Tick);
    connect(btnSmartCrdRead, &QPushButton::clicked, this, &SmartCardPanel::btnSmartCrdRead_Click);
    connect(btnSmartCrdWrite, &QPushButton::clicked, this, &SmartCardPanel::btnSmartCrdWrite_Click);
    connect(btnSmartCrdWriteRaw, &QPushButton::clicked, this,
            &SmartCardPanel::btnSmartCrdWriteRaw_Click);
    connect(btnSCPIN, &QPushButton::clicked, this, &SmartCardPanel::btnSCPIN_Click);
    connect(chkSCHexInput, &QCheckBox::toggled, this,
            &SmartCardPanel::chkSCHexInput_CheckedChanged);
    // setPlainText puts the view back at the top, so the bar is moved to its end after each change
    // to keep the newest line in sight.
    connect(txtSCOutput, &QPlainTextEdit::textChanged, this, [this] {
        txtSCOutput->verticalScrollBar()->setValue(txtSCOutput->verticalScrollBar()->maximum());
    });
}

// The library handle is process-wide and would outlive the panel, so it is released here.
SmartCardPanel::~SmartCardPanel() {
    DisposeFelica();
}

// Read from the configuration at each call, so a changed encoder setting switches the route at the
// next action.
bool SmartCardPanel::IsFelica() const {
    return form_->config.internal_encoder.contactless_encoder == 2;
}

// Starts a new log with this line, while Append adds to the existing one. Both rewrite the whole
// box from messages_, so text put into the box directly would be lost at the next message.
void SmartCardPanel::SetMessages(const std::u16string& line) {
    messages_ = line + u"\r\n";
    txtSCOutput->setPlainText(Q(messages_));
}

void SmartCardPanel::Append(const std::u16string& line) {
    messages_ += line + u"\r\n";
    txtSCOutput->setPlainText(Q(messages_));
}

// Switches the controls that need a card in place. The eject button is left out because it must
// also work after a failed connection, when these are off.
void SmartCardPanel::Inputs(bool enabled) {
    for (QWidget* w : std::initializer_list<QWidget*>{groupSCInputs, btnSCGetAtr, chkbtnShowAsHex})
        w->setEnabled(enabled);
}

// The state with no card in the encoder. The type list stays off for FeliCa, where Fill_SmartCard
// leaves it empty.
void SmartCardPanel::Idle() {
    cmbCardReaders->setEnabled(true);
    cmbCardTypes->setEnabled(!IsFelica());
    btnSCFeedCard->setEnabled(true);
    Inputs(false);
    btnSCEjectCard->setEnabled(false);
    cmbCardReaders->setFocus();
}

// Rebuilds the panel from scratch. filling_ is raised first because clear and addItem change the
// combo index and would run the handlers on half-filled lists.
void SmartCardPanel::Fill_SmartCard() {
    filling_ = true;
    cmbCardReaders->clear();
    cmbCardTypes->clear();
    cmbCardReaders->setEnabled(true);
    for (QWidget* w :
         std::initializer_list<QWidget*>{grpCardOption, cmbCardTypes, btnSCFeedCard, groupSCInputs,
                                         btnSCGetAtr, btnSCEjectCard, chkbtnShowAsHex})
        w->setEnabled(false);
    // FeliCa has one fixed reader and no card types, so the bridge isn't asked. The radio button
    // is checked while filling_ is still set, which keeps its handler from filling the type list.
    if (IsFelica()) {
        cmbCardReaders->addItem(Q(kFelicaReader));
        cmbCardReaders->setCurrentIndex(0);
        btnSCFeedCard->setEnabled(true);
        radbtnContactless->setChecked(true);
        SetMessages(u"");
        messages_.clear();
        txtSCOutput->clear();
        filling_ = false;
        return;
    }
    const BridgeApi& api = Bridge();
    // -1 stands for a number not yet fetched. It is kept in the form, so later fills don't ask
    // again unless the answer was -1 too.
    if (form_->nReaderSN == -1 && api.QVWGetReaderSN)
        form_->nReaderSN = api.QVWGetReaderSN(form_->printerName.c_str());
    // The bridge fills at most as many entries as it is told: the array's own size, not the
    // reader's unit number, which may exceed it.
    WCHAR* names[2] = {nullptr, nullptr};
    if (api.QVWSCListReaders && api.QVWSCListReaders(names, 2)) {
        for (WCHAR* n : names) {
            // With fewer than two readers an entry can stay null or come back empty; it is left
            // out.
            if (n && n[0])
                cmbCardReaders->addItem(Q(std::u16string(n)));
        }
    }
    // The names belong to the bridge and are handed back even if listing failed. The combo box has
    // its own copies by now.
    if (api.QVWSCDeleteMemory)
        api.QVWSCDeleteMemory(names, 2);
    filling_ = false;
    // With no reader found, the type list and the feed button stay disabled.
    if (cmbCardReaders->count() > 0) {
        // The first addItem already made index 0 current while signals were being ignored. Setting
        // 0 again would emit nothing, so the index goes to -1 first to force a change.
        cmbCardReaders->setCurrentIndex(-1);
        cmbCardReaders->setCurrentIndex(0);  // fills the types of its kind
        cmbCardTypes->setEnabled(true);
        btnSCFeedCard->setEnabled(true);
    }
    messages_.clear();
    txtSCOutput->clear();
}

// Restores the earlier filling_ instead of clearing it, so a caller that is itself filling stays
// silent. The step over -1 then makes cmbCardTypes_ValueChanged load the limits of the first type.
void SmartCardPanel::FillTypes(bool contactless) {
    const bool was = filling_;
    filling_ = true;
    cmbCardTypes->clear();
    for (const std::u16string& n : sc::TypeNames(contactless))
        cmbCardTypes->addItem(Q(n));
    filling_ = was;
    cmbCardTypes->setCurrentIndex(-1);
    cmbCardTypes->setCurrentIndex(0);
}

void SmartCardPanel::cmbCardReaders_ValueChanged() {
    if (filling_ || cmbCardReaders->currentIndex() < 0 || IsFelica())
        return;
    const bool contactless = sc::IsContactlessReader(U(cmbCardReaders->currentText()));
    // The button may already be checked, in which case toggled wouldn't fire. So its handler is
    // silenced and FillTypes is called directly, which fills the list exactly once in both cases.
    filling_ = true;
    (contactless ? radbtnContactless : radbtnContact)->setChecked(true);
    filling_ = false;
    FillTypes(contactless);
}

// Acts when this button gains the check and ignores the signal for losing it; otherwise one click
// would fill the list for both kinds.
void SmartCardPanel::radbtnContact_CheckedChanged() {
    if (!filling_ && radbtnContact->isChecked())
        FillTypes(false);
}

void SmartCardPanel::radbtnContactless_CheckedChanged() {
    if (!filling_ && radbtnContactless->isChecked())
        FillTypes(true);
}

// Loads the address and length limits, PIN mask and transport code of the chosen type. A name not
// in the table leaves the inputs as they were.
void SmartCardPanel::cmbCardTypes_ValueChanged() {
    if (filling_)
        return;
    const sc::CardType* t = sc::FindCardType(U(cmbCardTypes->currentText()));
    if (!t)
        return;
    // The range must come before the value, since a spin box clips a value to its current range.
    // With an old maximum of 100, a new default of 128 would end up as 100.
    nmSCAddress->setRange(t->addressMin, t->addressMax);
    nmSCAddress->setValue(t->addressDefault);
    nmSCLength->setRange(t->lengthMin, t->lengthMax);
    nmSCLength->setValue(t->lengthDefault);
    // The mask goes in before the text so that the code is laid out in the new type's groups.
    txtMaskedSCPIN->setInputMask(TranslateMask(t->pinMask));
    std::string code;
    std::u16string pin;
    // A missing code is logged by name; the box stays empty.
    if (corvix::secrets::Read(t->transportSecret, &code))
        pin = sc::GroupHex(code.substr(0, static_cast<std::size_t>(t->pinBytes) * 2));
    // Also runs with an empty pin, which removes the code of the type chosen before.
    txtMaskedSCPIN->setText(Q(pin));
}

// The text is cleared before the mask changes, because characters typed as plain text would
// otherwise be pressed into byte groups, or the reverse.
void SmartCardPanel::chkSCHexInput_CheckedChanged() {
    txtMaskedSCInput->clear();
    std::u16string mask;
    if (chkSCHexInput->isChecked()) {
        // Builds 16 groups with a space before each but the first: 32 digit places and 15 spaces,
        // 47 characters.
        for (int i = 0; i < 16; ++i)
            mask += i ? u" AA" : u"AA";
    }
    txtMaskedSCInput->setInputMask(mask.empty() ? QString() : TranslateMask(mask));
    txtMaskedSCInput->clear();
}

// Returning true swallows the key. Keys without text, such as Shift, go through, and so does
// everything while Hex is off, in the PIN box as well.
bool SmartCardPanel::eventFilter(QObject* watched, QEvent* event) {
    if ((watched == txtMaskedSCInput || watched == txtMaskedSCPIN) &&
        event->type() == QEvent::KeyPress && chkSCHexInput->isChecked()) {
        const QString text = static_cast<QKeyEvent*>(event)->text();
        if (!text.isEmpty() && !sc::HexKeyPasses(text.at(0).unicode()))
            return true;  // nothing is inserted
    }
    return QObject::eventFilter(watched, event);
}

// Gate for reading and writing. A missing bridge function, a failed query and state 6 all show the
// same message and stop the action before the card is touched.
bool SmartCardPanel::Ready() {
    const BridgeApi& api = Bridge();
    std::uint32_t state = 0;
    QVGeneralStatus general{};
    bool parsed = false;
    if (!api.QVWGetPrinterStatus ||
        !api.QVWGetPrinterStatus(form_->printerName.c_str(), &state, &general, &parsed) ||
        state == 6) {
        form_->KWXMessageBox(170, MB_ICONINFORMATION);
        return false;
    }
    return true;
}

void SmartCardPanel::btnSCFeedCard_Click() {
    if (IsFelica())
        FeedFelica();
    else
        FeedPcsc();
}

// Sends a smart card job, waits until it is the printer's current job, waits for the card at the
// station, then connects. Before the job is accepted an error just shows a message; after that a
// card may be on its way, so failures leave the eject button enabled and the timer running.
void SmartCardPanel::FeedPcsc() {
    const BridgeApi& api = Bridge();
    const WCHAR* printer = form_->printerName.c_str();
    std::uint32_t state = 0;
    QVGeneralStatus general{};
    bool parsed = false;
    if (!api.QVWGetPrinterStatus || !api.QVWGetPrinterStatus(printer, &state, &general, &parsed) ||
        state == 6) {
        form_->KWXMessageBox(207, MB_ICONINFORMATION);
        return;
    }
    char type[512];
    sc::GetXMLCardType(U(cmbCardTypes->currentText()), type);
    const bool contact = radbtnContact->isChecked();
    // Job ids are positive, so a call that reports success but leaves 0 here still counts as
    // failed.
    std::int32_t job = 0;
    if (!api.QVWSendSmartCardJob || !api.QVWSendSmartCardJob(printer, 0, &job, contact) ||
        job <= 0) {
        form_->KWXMessageBox(38, MB_OK);
        return;
    }
    // Shared exit of the two waits. Reader, type and feed are enabled for another try, and the
    // timer ejects the card if the user does nothing.
    auto failed = [this] {
        Append(u"Connection failed");
        cmbCardReaders->setEnabled(true);
        cmbCardTypes->setEnabled(true);
        btnSCFeedCard->setEnabled(true);
        Inputs(false);
        btnSCEjectCard->setEnabled(true);
        StartScaled(tmrToolboxTimer, kAutoEjectMs);
    };
    // The printer's current job becomes this one.
    std::int32_t current = 0;
    int zeros = 0;
    for (int waited = 0;; waited += kJobIdPeriodMs) {
        // Reset before each question, so a call that writes nothing counts as a zero reply and not
        // as the previous id.
        current = 0;
        api.QVWGetIDs(printer, u"Get JobID", &current);
        if (current == job)
            break;
        // Counts zeros in a row. The id of another job resets the count, so waiting behind that
        // job can last the full minute, while an idle printer ends the wait much sooner.
        zeros = current == 0 ? zeros + 1 : 0;
        if (zeros >= kZeroIdLimit || waited >= kWaitLimitMs) {
            failed();
            return;
        }
        WaitMs(kJobIdPeriodMs);
    }
    // The card at its station.
    const char16_t* request = contact ? u"GetContactStatus" : u"GetContactlessStatus";
    // Starts at a value other than 26, so a first call that writes nothing isn't taken for a card
    // in place.
    std::int32_t station = -1;
    for (int waited = 0;; waited += kStationPeriodMs) {
        api.QVWGetIDs(printer, request, &station);
        if (station == kAtStation)
            break;
        // Not at the station yet: waiting goes on while our job is still the current one. If it
        // has ended or been replaced, the card won't arrive for this feed and the wait stops
        // early.
        current = 0;
        api.QVWGetIDs(printer, u"Get JobID", &current);
        if (current != job || waited >= kWaitLimitMs) {
            if (station != kAtStation) {
                failed();
                return;
            }
            break;
        }
        WaitMs(kStationPeriodMs);
    }
    // Polling stays off while the card is in use. btnSCEjectCard_Click turns it on again, so a
    // feed that gets this far needs an eject, by button or by timer.
    api.QVWDisablePolling(printer, true);
    const std::u16string reader = U(cmbCardReaders->currentText()).substr(0, 255);
    bool connected = false;
    // Tries at most twice, with 100 ms between the attempts.
    for (int attempt = 0; attempt < 2 && !connected; ++attempt) {
        if (attempt)
            WaitMs(100);
        connected = api.QVWSCConnect(reader.c_str(), contact ? 1 : 0, type);
    }
    // Started before the result is looked at, so the card is ejected in the end in either case.
    StartScaled(tmrToolboxTimer, kAutoEjectMs);
    if (connected) {
        // Reader and type are locked because the open connection was made with them. Idle unlocks
        // them after the eject.
        cmbCardReaders->setEnabled(false);
        cmbCardTypes->setEnabled(false);
        btnSCFeedCard->setEnabled(false);
        Inputs(true);
        Append(u"Connected");
    } else {
        Append(u"Connection failed");
        cmbCardReaders->setEnabled(true);
        cmbCardTypes->setEnabled(true);
        btnSCFeedCard->setEnabled(true);
        Inputs(false);
    }
    btnSCEjectCard->setEnabled(true);
}

// Moves the card by a direct device command, without a print job. False means that the bridge
// lacks the function or the command failed; the code it returns isn't passed on.
bool SmartCardPanel::Transport(const char16_t* move) {
    std::int32_t code = 0;
    const BridgeApi& api = Bridge();
    return api.QVWDeviceControlCmdOthers &&
           api.QVWDeviceControlCmdOthers(form_->printerName.c_str(), u"transport", move, "", false,
                                         &code);
}

// Moves the card, then tests it by a full initialization with authentication. No timer is started
// on this route, so the card stays until the user ejects it.
void SmartCardPanel::FeedFelica() {
    const BridgeApi& api = Bridge();
    Transport(u"hopper_to_contactless");
    // Wait while the printer is busy with the move.
    for (int waited = 0; waited < kWaitLimitMs; waited += kStationPeriodMs) {
        std::uint32_t state = 0;
        QVGeneralStatus general{};
        bool parsed = false;
        if (!api.QVWGetPrinterStatus ||
            !api.QVWGetPrinterStatus(form_->printerName.c_str(), &state, &general, &parsed) ||
            state == 1 || state == 3 || state == 4016)
            break;
        WaitMs(kStationPeriodMs);
    }
    // A card that fails the test is sent straight to the output. That is why the eject button is
    // disabled here, unlike after a failed connection on the bridge route.
    if (!InitializeReaderAndWriter()) {
        SetMessages(u"Card not positioned or invalid felica card");
        Transport(u"center_to_output");
        Append(u"Card ejected");
        cmbCardReaders->setEnabled(true);
        btnSCFeedCard->setEnabled(true);
        Inputs(false);
        btnSCEjectCard->setEnabled(false);
        cmbCardReaders->setFocus();
        return;
    }
    // The initialization served as a test. The library is released while the user types, and a
    // read or write loads it again.
    DisposeFelica();
    // These controls have no use on the FeliCa route. A widget disabled by itself stays so when
    // its parent is enabled, so switching on groupSCInputs below doesn't bring them back.
    for (QWidget* w : std::initializer_list<QWidget*>{cmbCardReaders, cmbCardTypes, btnSCFeedCard,
                                                      btnSCGetAtr, btnSCPIN, txtMaskedSCPIN,
                                                      nmSCAddress, nmSCLength, btnSmartCrdWriteRaw})
        w->setEnabled(false);
    groupSCInputs->setEnabled(true);
    btnSCEjectCard->setEnabled(true);
    chkbtnShowAsHex->setEnabled(true);
    // Fixes the input to 16 hex groups, matching the 16 bytes that a FeliCa write takes at most.
    // If Hex was off, the change also clears the box.
    chkSCHexInput->setChecked(true);
    chkSCHexInput->setEnabled(false);
    SetMessages(u"Card positioned");
}

// The library's own cleanup must run before FreeLibrary, since its code lies in the module being
// unloaded. Clearing the pointers makes a second call do nothing.
void SmartCardPanel::DisposeFelica() {
    if (g_dispose_library)
        g_dispose_library();
    if (g_felica)
        FreeLibrary(g_felica);
    g_felica = nullptr;
    g_dispose_library = nullptr;
    g_read_block = nullptr;
    g_write_block = nullptr;
}

// Lists the ports and speeds that the library may try when it looks for the reader. out must point
// to a structure_reader_writer_mode_list.
void SmartCardPanel::SetReaderWriterModeList(void* out) {
    auto* modes = static_cast<structure_reader_writer_mode_list*>(out);
    std::memset(modes, 0, sizeof *modes);
    DWORD need = 0, count = 0;
    // The first call passes no buffer and just yields the size needed; the second fetches the
    // data. A size of 0 leaves the port list empty.
    EnumPortsW(nullptr, 2, nullptr, 0, &need, &count);
    std::vector<BYTE> buffer(need);
    if (need && EnumPortsW(nullptr, 2, buffer.data(), need, &need, &count)) {
        // The name pointers in these entries point into buffer, so it must stay alive and
        // unchanged during the loop.
        const auto* ports = reinterpret_cast<const PORT_INFO_2W*>(buffer.data());
        // Stops after 16 ports; ports skipped by the checks below don't count.
        for (DWORD i = 0; i < count && modes->port_count < 16; ++i) {
            if (!ports[i].pPortName)
                continue;
            const std::u16string name(ports[i].pPortName);
            if (name.find(u"COM") == std::u16string::npos)
                continue;
            // Cut to 7 characters so that a name takes at most 8 bytes with its zero. "COM12"
            // copies 6 bytes.
            const std::string narrow = corvix::Utf16ToAnsi(name).substr(0, 7);
            std::memcpy(modes->port_names[modes->port_count++], narrow.c_str(), narrow.size() + 1);
        }
    }
    modes->speed_count = 2;
    modes->speeds[0] = 57600;
    modes->speeds[1] = 115200;
    std::memset(modes->list_a, 0x00, sizeof modes->list_a);
    std::memset(modes->list_b, 0xFF, sizeof modes->list_b);
}

// Returns 1 with the library loaded and the card authenticated, and the caller must then call
// DisposeFelica. On 0 everything has been released already. The first line drops a library left
// from before, whose handle would otherwise be overwritten.
int SmartCardPanel::InitializeReaderAndWriter() {
    DisposeFelica();
    // Only from the toolbox's install folder, never the current folder.
    const std::filesystem::path folder = corvix::ToolboxFolder();
    const std::u16string dll = corvix::ToWindowsPath(folder / "felica.dll");
    g_felica = LoadLibraryW(dll.c_str());
    if (!g_felica)
        return 0;
    auto bind = [](const char* name) { return GetProcAddress(g_felica, name); };
    // The entry points are looked up first and checked together below, so no library function runs
    // unless the whole set was found.
    auto setRw = reinterpret_cast<decltype(&::set_reader_writer_control_library)>(
        bind("set_reader_writer_control_library"));
    auto init = reinterpret_cast<decltype(&::initialize_library)>(bind("initialize_library"));
    auto plugins = reinterpret_cast<decltype(&::rw_set_plugins_home_directory)>(
        bind("rw_set_plugins_home_directory"));
    auto modeList = reinterpret_cast<decltype(&::set_reader_writer_mode_list)>(
        bind("set_reader_writer_mode_list"));
    auto open =
        reinterpret_cast<decltype(&::open_reader_writer_auto)>(bind("open_reader_writer_auto"));
    auto isOpen =
        reinterpret_cast<decltype(&::reader_writer_is_open)>(bind("reader_writer_is_open"));
    auto attention = reinterpret_cast<decltype(&::rw_attention)>(bind("rw_attention"));
    auto keys = reinterpret_cast<decltype(&::make_access_keys)>(bind("make_access_keys"));
    auto auth = reinterpret_cast<decltype(&::polling_and_mutual_authentication)>(
        bind("polling_and_mutual_authentication"));
    bind("polling_and_get_card_information");  // looked up, never called
    g_read_block = reinterpret_cast<decltype(&::read_block)>(bind("read_block"));
    g_write_block = reinterpret_cast<decltype(&::write_block)>(bind("write_block"));
    g_dispose_library = reinterpret_cast<decltype(&::dispose_library)>(bind("dispose_library"));
    // Releases the library and yields the 0 to return, so an exit written as return fail() can't
    // leave it loaded.
    auto fail = [this] {
        DisposeFelica();
        return 0;
    };
    if (!setRw || !init || !plugins || !modeList || !open || !isOpen || !attention || !keys ||
        !auth || !g_read_block || !g_write_block || !g_dispose_library)
        return fail();
    // The || chain runs the calls from left to right and stops at the first failure, so the order
    // written here is the order of the setup.
    if (!setRw(Ansi(folder / "rw.dll").c_str()) || !init() ||
        !plugins(Ansi(folder / "plugins").c_str()))
        return fail();
    structure_reader_writer_mode_list modes{};
    SetReaderWriterModeList(&modes);
    if (!modeList(&modes))
        return fail();
    std::uint8_t opened = 0;
    std::uint8_t idm[8], pmm[8], reserved[8];
    // isOpen reports in two ways: the call itself must succeed and opened must be nonzero.
    if (!open() || !isOpen(&opened) || !opened || !attention(idm, pmm, reserved))
        return fail();
    std::uint8_t system[8], area[8], service[8], areaCode[2], serviceCode[2];
    // The && stops at the first setting that can't be read, which leaves the later arrays unset.
    // have therefore guards the call that uses them.
    const bool have =
        SettingBytes(kFelicaSystemKey, 8, system) && SettingBytes(kFelicaAreaKey, 8, area) &&
        SettingBytes(kFelicaServiceKey, 8, service) && SettingBytes(kFelicaAreaCode, 2, areaCode) &&
        SettingBytes(kFelicaServiceCode, 2, serviceCode);
    structure_mutual_authentication_input input{};
    const bool keyed = have && keys(system, area, 0, 1, service, input.key1, input.key2);
    // The raw keys are cleared before the result is checked, so this happens on success and on
    // failure alike.
    std::memset(system, 0, sizeof system);
    std::memset(area, 0, sizeof area);
    std::memset(service, 0, sizeof service);
    if (!keyed)
        return fail();
    structure_polling polling{0xFFFF, 0};
    input.area_count = 1;
    // Joins the two bytes with the high one first: 0x12 and 0x34 give 0x1234.
    input.area_codes[0] = static_cast<std::uint16_t>(areaCode[0] << 8 | areaCode[1]);
    input.service_count = 1;
    input.service_codes[0] = static_cast<std::uint16_t>(serviceCode[0] << 8 | serviceCode[1]);
    structure_card_information card{};
    structure_identification id{};
    const bool ok = auth(&polling, &input, &card, &id);
    std::memset(&input, 0, sizeof input);
    // On success the library stays loaded, because g_read_block and g_write_block are needed next.
    return ok ? 1 : fail();
}

// Appends the bridge's text and gives its memory back, so the caller must not use the pointer
// afterwards. A null text adds no line.
void SmartCardPanel::ShowText(char16_t** text) {
    if (*text)
        Append(std::u16string(*text));
    if (Bridge().QVWSCDeleteMemory)
        Bridge().QVWSCDeleteMemory(text, 0);
}

void SmartCardPanel::btnSCGetAtr_Click() {
    WCHAR* text = nullptr;
    std::int32_t length = 0;
    const BridgeApi& api = Bridge();
    if (api.QVWSCGetATR && api.QVWSCGetATR(&text, &length)) {
        ShowText(&text);
    } else {
        // Text that comes with a failure is freed without being shown.
        if (text && api.QVWSCDeleteMemory)
            api.QVWSCDeleteMemory(&text, 0);
        Append(u"Get ATR failed");
    }
}

// On the FeliCa route one block is read and the library released again. On the bridge route the
// result is logged once the last piece has been read.
void SmartCardPanel::btnSmartCrdRead_Click() {
    if (!Ready())
        return;
    const BridgeApi& api = Bridge();
    if (IsFelica()) {
        if (!InitializeReaderAndWriter()) {
            Append(u"Felica initialize failed");
            return;
        }
        // Names the same single block as the write does, so a read shows what a write has stored.
        structure_block_input in{1, {0x80, 0x00}};
        structure_block_output out{};
        if (g_read_block(&in, &out)) {
            Append(u"Read successful");
            // Shown as decimal numbers whatever the hex output box says; that box affects the
            // bridge route.
            Append(sc::DecimalBytes(out.block_data, sizeof out.block_data));
        } else {
            Append(u"Read failed");
        }
        Append(u"");
        DisposeFelica();
        return;
    }
    // A length above 255 is read in pieces at consecutive addresses, the texts joined.
    std::u16string joined;
    for (const auto& [address, length] :
         sc::ReadPieces(nmSCAddress->value(), nmSCLength->value())) {
        WCHAR* text = nullptr;
        std::int32_t textLength = 0;
        // The length goes to the bridge as one byte, which is why it has to be split: 256 passed
        // in one go would turn into 0.
        const bool ok = api.QVWSCReadData(address, static_cast<std::uint8_t>(length), &text,
                                          &textLength, chkbtnShowAsHex->isChecked());
        // Copied before the memory is returned, since part is needed later on both the good and
        // the failed path.
        const std::u16string part = text ? std::u16string(text) : std::u16string();
        if (text)
            api.QVWSCDeleteMemory(&text, 0);
        // One failed piece ends the read. The pieces read so far are dropped, and the text that
        // came with the failure is logged.
        if (!ok) {
            Append(u"Read failed");
            Append(part);
            return;
        }
        joined += part;
    }
    Append(u"Read successful");
    Append(joined);
}

void SmartCardPanel::btnSmartCrdWrite_Click() {
    if (!Ready())
        return;
    const std::u16string input = MaskedText(txtMaskedSCInput);
    if (QString(Q(input)).trimmed().isEmpty()) {
        form_->KWXMessageBox(228, MB_ICONINFORMATION);
        return;
    }
    const BridgeApi& api = Bridge();
    if (IsFelica()) {
        // A leading space means that the first byte group was left empty. The index is valid
        // because blank input has been refused above.
        if (input[0] == u' ') {
            form_->KWXMessageBox(228, MB_ICONINFORMATION);
            return;
        }
        // At most 16 bytes are taken. With fewer, the rest of block_data stays zero, so typing
        // three groups writes those three bytes followed by zeros.
        const std::vector<std::uint8_t> bytes = sc::ParseGroups(input, 16);
        if (!InitializeReaderAndWriter()) {
            Append(u"Felica initialize failed");
            return;
        }
        structure_block_write_input in{1, {0x80, 0x00}, {}};
        std::memcpy(in.block_data, bytes.data(), bytes.size());
        structure_block_status status{};
        Append(g_write_block(&in, &status) ? u"Write successful" : u"Write failed");
        DisposeFelica();
        return;
    }
    std::vector<WCHAR> units(kWriteUnits, 0);
    std::int32_t count = 0;
    // In hex mode a byte takes a whole 16-bit unit: "0A FF" becomes 0x000A and 0x00FF with a count
    // of 2. In text mode the count is the number of characters.
    if (chkSCHexInput->isChecked()) {
        const std::vector<std::uint8_t> bytes = sc::ParseGroups(input, kWriteUnits - 1);
        for (std::size_t i = 0; i < bytes.size(); ++i)
            units[i] = bytes[i];
        count = static_cast<std::int32_t>(bytes.size());
    } else {
        const std::u16string text = U(txtMaskedSCInput->text()).substr(0, kWriteUnits - 1);
        std::copy(text.begin(), text.end(), units.begin());
        count = static_cast<std::int32_t>(text.size());
    }
    WCHAR* text = nullptr;
    std::int32_t textLength = 0;
    const bool ok =
        api.QVWSCWriteData(nmSCAddress->value(), units.data(), count, &text, &textLength, false);
    // The result line comes first and then the bridge's own text, which ShowText also frees when
    // the write failed.
    Append(ok ? u"Write successful" : u"Write failed");
    ShowText(&text);
}

void SmartCardPanel::btnSmartCrdWriteRaw_Click() {
    const std::u16string input = MaskedText(txtMaskedSCInput);
    // The blanks that the mask leaves at the end are removed for the length test; the bytes
    // themselves are parsed from input.
    std::u16string trimmed = input;
    while (!trimmed.empty() && trimmed.back() == u' ')
        trimmed.pop_back();
    // At least five characters are needed, which means two groups: "00 A4" has five and passes,
    // while "00" is refused.
    if (trimmed.size() <= 4) {
        form_->KWXMessageBox(230, MB_ICONINFORMATION);
        return;
    }
    const std::vector<std::uint8_t> bytes = sc::ParseGroups(input, 1024);
    const BridgeApi& api = Bridge();
    WCHAR* text = nullptr;
    std::int32_t textLength = 0;
    if (api.QVWSCWriteRawData(bytes.data(), static_cast<std::int32_t>(bytes.size()), &text,
                              &textLength, chkbtnShowAsHex->isChecked())) {
        // The three cases free the text once at most: ShowText does it after showing, an empty
        // text is freed without a success line, and a null one needs nothing.
        if (text && text[0]) {
            Append(u"Sent command successfully");
            ShowText(&text);
        } else if (text) {
            api.QVWSCDeleteMemory(&text, 0);
        }
        Append(u"");
    } else {
        Append(u"Failed to send command");
        ShowText(&text);
    }
}

void SmartCardPanel::btnSCPIN_Click() {
    // The parsed byte count goes as the length, not the text's character count.
    const std::vector<std::uint8_t> bytes = sc::ParseGroups(MaskedText(txtMaskedSCPIN), 64);
    const BridgeApi& api = Bridge();
    // A bridge without this function is reported like a refused PIN. Success shows no message.
    if (!api.QVWSetPIN || !api.QVWSetPIN(bytes.data(), static_cast<std::int32_t>(bytes.size())))
        MessageBoxW(corvix::ui::HwndFor(form_), u"Failed", u"SC", MB_OK);
}

// Ends a session on either route. The FeliCa branch has no connection, timer or polling to undo,
// so it just moves the card out.
void SmartCardPanel::btnSCEjectCard_Click() {
    if (IsFelica()) {
        Transport(u"center_to_output");
        Append(u"Card ejected");
        Idle();
        return;
    }
    // Stopped first, so the timer can't start a second eject after one made by the button.
    tmrToolboxTimer->stop();
    const BridgeApi& api = Bridge();
    // The reader is disconnected before the job is dealt with, and polling comes back on after
    // both.
    api.QVWSCDisconnect();
    api.QVWJobControl(form_->printerName.c_str(), 1);
    SetMessages(u"Disconnected");
    api.QVWDisablePolling(form_->printerName.c_str(), false);
    Idle();
}

// Runs the same path as the button, so a timed eject leaves the panel in the same state as a
// manual one.
void SmartCardPanel::tmrToolboxTimer_Tick() {
    btnSCEjectCard_Click();
}

// The form owns the panel as its QObject parent, so the bare pointer in the callback stays valid
// while the form lives. The menu text must be the one used in the constructor, or the callback
// would belong to another panel.
void InstallSmartCardPanel(Form1* form) {
    auto* panel = new SmartCardPanel(form);
    form->SetFill(MenuIndex(u"Smart Card"), [panel] { panel->Fill_SmartCard(); });
}

}  // namespace toolbox
