/*
 * Runs the panel that encodes and reads the three magnetic tracks of a card and edits the format
 * stored for each of them. The form's devmode buffer is the shared state: a fill brings printer
 * settings into it and into the controls, the click handlers read it back, and Apply updates its
 * track data once the bridge has accepted the values. While filling_ is set, change handlers know
 * that code and not the user moves a control. Encode and Read both send a job through the bridge
 * and wait in the modal status dialog; Read then fetches the track texts.
 */
#include "toolbox/panel_encoding.h"

#include <QLabel>
#include <cstddef>
#include <cstring>

#include "printer/devmode.h"
#include "toolbox/form1.h"
#include "toolbox/menu.h"
#include "toolbox/panel_encoding_tables.h"
#include "toolbox/preferences.h"
#include "toolbox/roles.h"
#include "toolbox/status_dialog.h"
#include "toolbox/widgets.h"
#include "ui/winuser.h"

namespace toolbox {

namespace enc = encoding;
using namespace corvix::printer;

namespace {

// Longest text handed to the bridge for one track, in UTF-16 units. Longer input is cut to this
// length, not refused.
constexpr int kMaxTrackText = 511;

// Views the form's byte buffer as the driver structure without copying it, so a write through the
// pointer changes the form's devmode, and the pointer holds only until the buffer is resized. A
// buffer shorter than the structure gives null. MagEnabled() is false in that case, so code that
// has passed that test may use the pointer directly.
_tagCorvixDevMode* DevModeOf(Form1* form) {
    if (form->devmode.size() < sizeof(_tagCorvixDevMode))
        return nullptr;
    return reinterpret_cast<_tagCorvixDevMode*>(form->devmode.data());
}

std::u16string Number(int n) {
    const std::string s = std::to_string(n);
    return std::u16string(s.begin(), s.end());
}

// Zero stands for "no character" and gives an empty text, so an unset sentinel shows as an empty
// box instead of one holding a NUL.
std::u16string OneChar(char16_t c) {
    return c == 0 ? std::u16string() : std::u16string(1, c);
}

// A whole decimal number of the text; false when it is none.
bool ParseInt(const QString& text, int* out) {
    bool ok = false;
    const int v = text.trimmed().toInt(&ok, 10);
    // On failure the target keeps its old value, so a caller must look at the result before using
    // it.
    if (ok)
        *out = v;
    return ok;
}

QLabel* Caption(QWidget* parent, const char* text, int x, int y, int w = 150) {
    auto* l = new QLabel(text, parent);
    l->setGeometry(x, y, w, 20);
    return l;
}

}  // namespace

// Builds the controls once and leaves their contents to Fill_MagneticEncode(). The panel object is
// a child of the form and each widget hangs below panel_, so Qt frees them all. Row indexes run
// from 0, while captions, object names and the enc:: calls count tracks from 1.
MagneticEncodePanel::MagneticEncodePanel(Form1* form)
    : QObject(form), form_(form), panel_(form->Panel(MenuIndex(u"Magnetic Encoding"))) {
    grpEncodeRead = new QGroupBox("Encode/Read Data", panel_);
    grpEncodeRead->setObjectName("grpEncodeRead");
    grpEncodeRead->setGeometry(8, 22, 505, 200);
    for (int i = 0; i < 3; ++i) {
        const std::string n = std::to_string(i + 1);
        const int y = 24 + i * 32;
        btnTrack[i] = new QCheckBox(QString::fromStdString("Track " + n), grpEncodeRead);
        btnTrack[i]->setObjectName(QString::fromStdString("btnTrack" + n));
        btnTrack[i]->setGeometry(10, y, 70, 22);
        btnTrack[i]->setChecked(true);
        txtTrack[i] = new QLineEdit(grpEncodeRead);
        txtTrack[i]->setObjectName(QString::fromStdString("txtTrack" + n));
        txtTrack[i]->setGeometry(84, y, 320, 22);
        cmbTrack[i] = new QComboBox(grpEncodeRead);
        cmbTrack[i]->setObjectName(QString::fromStdString("cmbTrack" + n));
        cmbTrack[i]->setGeometry(412, y, 80, 22);
        cmbTrack[i]->addItems({"ISO1", "ISO2", "ISO3"});
        // Each row starts with its own number, ISO1 on track 1 and so on. This and the check mark
        // above are set before the signals are connected, so building the panel runs no handler.
        cmbTrack[i]->setCurrentIndex(i);
        // One handler serves all three rows; the lambda keeps its own copy of i, which is gone
        // once the loop ends.
        connect(btnTrack[i], &QCheckBox::toggled, this, [this, i] { btnTrack_CheckedChanged(i); });
        connect(cmbTrack[i], &QComboBox::currentIndexChanged, this,
                [this, i] { cmbTrack_SelectionChanged(i); });
        connect(txtTrack[i], &QLineEdit::textChanged, this,
                [this, i] { txtTrack_ValueChanged(i); });
    }
    btnMagHex = new QCheckBox("Hex", grpEncodeRead);
    btnMagHex->setObjectName("btnMagHex");
    btnMagHex->setGeometry(10, 124, 60, 22);
    Caption(grpEncodeRead, "Coercivity", 84, 124, 70);
    cmbCoercivity = new QComboBox(grpEncodeRead);
    cmbCoercivity->setObjectName("cmbCoercivity");
    cmbCoercivity->setGeometry(156, 124, 80, 22);
    cmbCoercivity->addItems({"Low", "High"});
    cmbCoercivity->setCurrentIndex(1);
    btnEncode = new QPushButton("Encode", grpEncodeRead);
    btnEncode->setObjectName("btnEncode");
    btnEncode->setGeometry(84, 160, 100, 26);
    btnMagEncRead = new QPushButton("Read", grpEncodeRead);
    btnMagEncRead->setObjectName("btnMagEncRead");
    btnMagEncRead->setGeometry(196, 160, 100, 26);
    btnGetEIN = new QPushButton("Get EIN", grpEncodeRead);
    btnGetEIN->setObjectName("btnGetEIN");
    btnGetEIN->setGeometry(308, 160, 100, 26);
    btnGetEIN->setEnabled(false);
    connect(btnMagHex, &QCheckBox::toggled, this, &MagneticEncodePanel::btnMagHex_CheckedChanged);
    connect(btnEncode, &QPushButton::clicked, this, &MagneticEncodePanel::btnEncode_Click);
    connect(btnMagEncRead, &QPushButton::clicked, this, &MagneticEncodePanel::btnMagEncRead_Click);
    connect(btnGetEIN, &QPushButton::clicked, this, &MagneticEncodePanel::btnGetEIN_Click);

    grpSettings = new QGroupBox("Settings", panel_);
    grpSettings->setObjectName("grpSettings");
    grpSettings->setGeometry(8, 228, 505, 380);
    chkEnableEINreq = new QCheckBox(
        "Enable EIN required (inventory number pre-encoded on magnetic stripe)", grpSettings);
    chkEnableEINreq->setObjectName("chkEnableEINreq");
    chkEnableEINreq->setGeometry(10, 22, 480, 22);
    chkEnableEINReadbk = new QCheckBox("Enable EIN readback from magnetic stripe", grpSettings);
    chkEnableEINReadbk->setObjectName("chkEnableEINReadbk");
    chkEnableEINReadbk->setGeometry(10, 46, 480, 22);
    chkDisablePolling = new QCheckBox("Disable error polling when EIN required", grpSettings);
    chkDisablePolling->setObjectName("chkDisablePolling");
    chkDisablePolling->setGeometry(10, 70, 480, 22);
    // These boxes cannot be clicked; they mirror the printer's state. Apply still sends whatever
    // check marks they carry.
    for (QCheckBox* c : {chkEnableEINreq, chkEnableEINReadbk, chkDisablePolling})
        c->setEnabled(false);
    tabTracks = new QTabWidget(grpSettings);
    tabTracks->setObjectName("tabTracks");
    tabTracks->setGeometry(10, 100, 485, 230);
    for (int i = 0; i < 3; ++i) {
        const std::string n = std::to_string(i + 1);
        // Made without a parent because addTab() below hands the page over to the tab widget.
        auto* page = new QWidget;
        page->setObjectName(QString::fromStdString("tabTrack" + n));
        tabTracks->addTab(page, QString::fromStdString("Track " + n));
        Caption(page, "Bit density (bpi)", 10, 12);
        cmbBitDensi[i] = new QComboBox(page);
        cmbBitDensi[i]->setObjectName(QString::fromStdString("cmbBitDensiTrack" + n));
        // The item texts are also the values: ShowFormat() searches for the number as text and
        // Apply parses the chosen text back. Changing a text here changes what can be shown and
        // stored.
        cmbBitDensi[i]->addItems({"75", "210"});
        cmbBitDensi[i]->setGeometry(250, 12, 100, 22);
        Caption(page, "Character size", 10, 42);
        cmbCharSize[i] = new QComboBox(page);
        cmbCharSize[i]->setObjectName(QString::fromStdString("cmbCharSizeTrack" + n));
        cmbCharSize[i]->addItems({"5", "7"});
        // Size 8 exists on the first track only. A stored 8 on another track matches no entry, and
        // its combo shows blank.
        if (i == 0)
            cmbCharSize[i]->addItem("8");
        cmbCharSize[i]->setGeometry(250, 42, 100, 22);
        Caption(page, "Parity", 10, 72);
        cmbLRC[i] = new QComboBox(page);
        cmbLRC[i]->setObjectName(QString::fromStdString("cmbLRCTrack" + n));
        cmbLRC[i]->addItems({"Odd", "Even"});
        cmbLRC[i]->setGeometry(250, 72, 100, 22);
        Caption(page, "Start sentinel", 10, 102);
        txtStartSentinel[i] = new QLineEdit(page);
        txtStartSentinel[i]->setObjectName(QString::fromStdString("txtStartSentinelTrack" + n));
        // One character at most, since Apply stores the first character as a single byte.
        txtStartSentinel[i]->setMaxLength(1);
        txtStartSentinel[i]->setGeometry(250, 102, 40, 22);
        Caption(page, "End sentinel", 10, 132);
        txtEndSentinel[i] = new QLineEdit(page);
        txtEndSentinel[i]->setObjectName(QString::fromStdString("txtEndSentinelTrack" + n));
        txtEndSentinel[i]->setMaxLength(1);
        txtEndSentinel[i]->setGeometry(250, 132, 40, 22);
        Caption(page, "Start sentinel offset (x0.001\")", 10, 162, 220);
        txtOffset[i] = new QLineEdit(page);
        txtOffset[i]->setObjectName(QString::fromStdString("txtOffsetTrack" + n));
        txtOffset[i]->setMaxLength(15);
        txtOffset[i]->setGeometry(250, 162, 100, 22);
    }
    btnMagPreferences = new QPushButton("Printing Preferences", grpSettings);
    btnMagPreferences->setObjectName("btnMagPreferences");
    btnMagPreferences->setGeometry(10, 340, 150, 26);
    btnSaveMagEncStngs = new QPushButton("Apply", grpSettings);
    btnSaveMagEncStngs->setObjectName("btnSaveMagEncStngs");
    btnSaveMagEncStngs->setGeometry(232, 340, 100, 26);
    btnMagRestoreDefaults = new QPushButton("Restore Defaults", grpSettings);
    btnMagRestoreDefaults->setObjectName("btnMagRestoreDefaults");
    btnMagRestoreDefaults->setGeometry(340, 340, 150, 26);
    connect(btnMagPreferences, &QPushButton::clicked, this,
            &MagneticEncodePanel::btnMagPreferences_Click);
    connect(btnSaveMagEncStngs, &QPushButton::clicked, this,
            &MagneticEncodePanel::btnSaveMagEncStngs_Click);
    connect(btnMagRestoreDefaults, &QPushButton::clicked, this,
            &MagneticEncodePanel::btnMagRestoreDefaults_Click);
}

// The encoding type now held in the devmode, or 0 when the buffer is too short to hold one.
int MagneticEncodePanel::MagType() const {
    const _tagCorvixDevMode* dm = DevModeOf(form_);
    return dm ? dm->MagData.MagEncodeType : 0;
}

// True needs both a usable devmode and the feature bit, so a true result also promises that
// DevModeOf() is not null.
bool MagneticEncodePanel::MagEnabled() const {
    const _tagCorvixDevMode* dm = DevModeOf(form_);
    return dm && (dm->FeatureBits & kFeatureMagEncodeEnabled) != 0;
}

// The limit depends on encoding type, track number and hex mode, so it must be set again when one
// of them changes. QLineEdit cuts text that no longer fits; the callers therefore empty the boxes
// as well.
void MagneticEncodePanel::SetLimits() {
    const bool hex = btnMagHex->isChecked();
    for (int i = 0; i < 3; ++i)
        txtTrack[i]->setMaxLength(enc::TrackLimit(MagType(), i + 1, hex));
}

// Puts one format on the tab of row i. Zero for density, size or offset means "unknown" and leaves
// that field blank, but parity 0 is a real value, Odd, so blank parity needs a number outside 0 to
// 1. A density of 210 selects index 1; a density of 100 is not in the list, so findText() returns
// -1 and nothing is selected.
void MagneticEncodePanel::ShowFormat(int i, int density, int charSize, int parity, int offset,
                                     char16_t start, char16_t end) {
    cmbBitDensi[i]->setCurrentIndex(density ? cmbBitDensi[i]->findText(QString::number(density))
                                            : -1);
    cmbCharSize[i]->setCurrentIndex(charSize ? cmbCharSize[i]->findText(QString::number(charSize))
                                             : -1);
    cmbLRC[i]->setCurrentIndex(parity >= 0 && parity <= 1 ? parity : -1);
    txtOffset[i]->setText(offset ? Q(Number(offset)) : QString());
    txtStartSentinel[i]->setText(Q(OneChar(start)));
    txtEndSentinel[i]->setText(Q(OneChar(end)));
}

// Loads the panel from the printer if it answers, otherwise from the fixed formats for an unread
// printer. With afterPreferences set, the devmode has just been edited in the driver's dialog and
// is newer than the printer's block, so it is shown and not overwritten. The role check comes last
// because earlier steps switch whole groups on.
void MagneticEncodePanel::Fill_MagneticEncode(bool afterPreferences) {
    digits_ = enc::NativeDigits();
    filling_ = true;
    const bool enabled = MagEnabled();
    for (QWidget* w : std::initializer_list<QWidget*>{grpEncodeRead, grpSettings, btnMagPreferences,
                                                      btnSaveMagEncStngs, btnMagRestoreDefaults})
        w->setEnabled(enabled);
    if (!enabled) {
        // The flag has to be dropped on this early exit too, or the change handlers would stay
        // silent from then on.
        filling_ = false;
        return;
    }
    _tagCorvixDevMode* dm = DevModeOf(form_);
    cmbCoercivity->setEnabled(true);
    cmbCoercivity->setCurrentIndex(1);
    for (int i = 0; i < 3; ++i) {
        txtTrack[i]->clear();
        txtTrack[i]->setEnabled(true);
        btnTrack[i]->setEnabled(true);
        btnTrack[i]->setChecked(true);
        cmbTrack[i]->setEnabled(true);
    }
    SetLimits();

    bool ein = false, polling = false;
    _MagData mag{};
    const BridgeApi& api = Bridge();
    // The true argument asks the bridge to read; Apply makes the same call with false to write. A
    // bridge without this entry is treated like a failed read.
    const bool read = api.QVWMagData &&
                      api.QVWMagData(form_->printerName.c_str(), &ein, &polling, &mag, true, false);
    // Which block decides the type: the printer's after a plain read, the devmode's after the
    // preferences dialog or when the read failed.
    const int type =
        read ? (afterPreferences ? dm->MagData.MagEncodeType : mag.MagEncodeType) : MagType();
    if (!read) {
        for (QCheckBox* c : {chkEnableEINreq, chkEnableEINReadbk, chkDisablePolling})
            c->setChecked(false);
        for (int i = 0; i < 3; ++i) {
            const enc::TrackFormat f = enc::UnreadFormat(i + 1);
            ShowFormat(i, f.density, f.charSize, f.parity, f.offset, f.start, f.end);
        }
    } else {
        chkEnableEINreq->setChecked(EinRequiredOf(*dm) != 0);
        chkEnableEINReadbk->setChecked(dm->MagData.EINReadBack != 0);
        chkDisablePolling->setChecked((dm->JobBits & kJobDisableErrorPolling) != 0);
        // The whole block is copied, type included, so from here on MagType() agrees with the
        // local type.
        if (!afterPreferences)
            std::memcpy(&dm->MagData, &mag, sizeof mag);
        // A custom layout in which no track has a start sentinel is treated as not set up, and
        // default formats are shown. One non-zero start sentinel is enough to show the stored
        // values of all three tracks.
        bool anySentinel = false;
        for (const TrackSettings& t : dm->MagData.Tracks)
            anySentinel = anySentinel || t.SentinelStart != 0;
        for (int i = 0; i < 3; ++i) {
            const TrackSettings& t = dm->MagData.Tracks[i];
            if (type == enc::kCustom && anySentinel) {
                ShowFormat(i, t.TrackDensity, t.CharSize, t.Parity, t.SentinelStartOffset,
                           t.SentinelStart, t.SentinelEnd);
            } else {
                const enc::TrackFormat f = enc::DefaultFormat(type, i + 1);
                ShowFormat(i, f.density, f.charSize, f.parity, f.offset, f.start, f.end);
            }
            cmbTrack[i]->setEnabled(type == enc::kIso);
        }
        btnMagRestoreDefaults->setEnabled(type == enc::kIso);
        // This type uses the first track only, at low coercivity, so the combo is locked at index
        // 0 and rows 2 and 3 are switched off. Unchecking a row runs btnTrack_CheckedChanged(),
        // which stops early because filling_ is still set and so leaves the Encode and Read
        // buttons alone.
        if (type == enc::kJis2) {
            cmbCoercivity->setCurrentIndex(0);
            cmbCoercivity->setEnabled(false);
            for (int i = 1; i < 3; ++i) {
                btnTrack[i]->setChecked(false);
                btnTrack[i]->setEnabled(false);
                txtTrack[i]->setEnabled(false);
                txtStartSentinel[i]->clear();
                txtEndSentinel[i]->clear();
                txtOffset[i]->clear();
            }
            txtTrack[0]->setEnabled(btnTrack[0]->isChecked());
        }
        // Format fields can be edited for the custom type only; for the other types they just show
        // what follows from the type.
        for (int i = 0; i < 3; ++i) {
            for (QWidget* w : std::initializer_list<QWidget*>{cmbBitDensi[i], cmbCharSize[i],
                                                              cmbLRC[i], txtStartSentinel[i],
                                                              txtEndSentinel[i], txtOffset[i]})
                w->setEnabled(type == enc::kCustom);
        }
    }
    btnGetEIN->setEnabled(false);
    for (QCheckBox* c : {chkEnableEINreq, chkEnableEINReadbk, chkDisablePolling})
        c->setEnabled(false);
    // Cleared before the ISO step on purpose. cmbTrack_SelectionChanged() does nothing while the
    // flag is set, and the index changes below must get through to ApplyChooser().
    filling_ = false;
    if (type == enc::kIso) {
        for (int i = 0; i < 3; ++i) {
            cmbTrack[i]->setEnabled(btnTrack[i]->isChecked());
            const int stored = dm->MagData.Tracks[i].TrackNum;
            // Stored numbers run from 1 to 3, combo indexes from 0 to 2. A stored 3 on the first
            // track gives index 2, so that row moves to ISO3 and its tab takes that format. A
            // stored 0 is out of range and falls back to the row's own number.
            const int index = stored >= 1 && stored <= 3 ? stored - 1 : i;
            if (cmbTrack[i]->currentIndex() != index)
                cmbTrack[i]->setCurrentIndex(index);  // applies that format to the tab
        }
    }
    // Role rights.
    const bool write = form_->CheckSecurity(kFeatureMagWrite);
    const bool readRight = form_->CheckSecurity(kFeatureMagRead);
    btnEncode->setEnabled(write);
    btnMagEncRead->setEnabled(readRight);
    // With neither right the whole group is greyed out, which also locks the text boxes and check
    // marks.
    if (!write && !readRight)
        grpEncodeRead->setEnabled(false);
}

// The row's own controls follow its check mark at once. The two buttons need at least one checked
// track as well as the matching role right; during a fill they are left to the role check at its
// end.
void MagneticEncodePanel::btnTrack_CheckedChanged(int i) {
    const bool on = btnTrack[i]->isChecked();
    txtTrack[i]->setEnabled(on);
    if (MagType() == enc::kIso)
        cmbTrack[i]->setEnabled(on);
    if (filling_)
        return;
    const bool any =
        btnTrack[0]->isChecked() || btnTrack[1]->isChecked() || btnTrack[2]->isChecked();
    btnEncode->setEnabled(any && form_->CheckSecurity(kFeatureMagWrite));
    btnMagEncRead->setEnabled(any && form_->CheckSecurity(kFeatureMagRead));
}

void MagneticEncodePanel::ApplyChooser(int i) {
    const int chooser = cmbTrack[i]->currentIndex();
    if (chooser < 0)
        return;
    // Emptied before the new limit applies, because the old text was typed for another character
    // set. The resulting change signal ends early on the empty text.
    txtTrack[i]->clear();
    txtTrack[i]->setMaxLength(enc::ChooserLimit(chooser, btnMagHex->isChecked()));
    const enc::TrackFormat& f = enc::IsoFormat(chooser);
    // Density, size and start sentinel come from the table; the rest is the same for all three
    // choices: parity index 0, which is Odd, offset 293, which is 0.293 inch in the unit of the
    // caption, and the end sentinel '?'.
    ShowFormat(i, f.density, f.charSize, 0, 293, f.start, u'?');
}

void MagneticEncodePanel::cmbTrack_SelectionChanged(int i) {
    if (filling_ || MagType() != enc::kIso)
        return;
    ApplyChooser(i);
}

// Runs on each change, so pasted text is tested like typed text. One refused character empties the
// whole box, and clear() then re-enters this handler, which stops on the empty text. Hex input is
// left out here and tested as a whole when Encode is pressed.
void MagneticEncodePanel::txtTrack_ValueChanged(int i) {
    if (filling_ || btnMagHex->isChecked())
        return;
    const std::u16string text = U(txtTrack[i]->text());
    if (text.empty())
        return;
    if (enc::FirstRefused(MagType(), i + 1, cmbTrack[i]->currentIndex(), text, digits_) !=
        std::u16string::npos) {
        form_->KWXMessageBox(172, MB_ICONERROR);
        txtTrack[i]->clear();
    }
}

// Text typed in one mode means something else in the other, so the boxes are emptied along with
// the change of limits.
void MagneticEncodePanel::btnMagHex_CheckedChanged() {
    SetLimits();
    for (QLineEdit* t : txtTrack)
        t->clear();
}

// All the checks come before the first write to the devmode, so a refused attempt leaves it as it
// was.
void MagneticEncodePanel::btnEncode_Click() {
    if (!MagEnabled()) {
        form_->KWXMessageBox(174, MB_ICONERROR);
        return;
    }
    if (!form_->PrinterTakesJobs())
        return;
    const BridgeApi& api = Bridge();
    const int type = MagType();
    if (type == enc::kJis2 && cmbCoercivity->currentIndex() != 0) {
        form_->KWXMessageBox(638, MB_ICONERROR);
        return;
    }
    if (txtTrack[0]->text().isEmpty() && txtTrack[1]->text().isEmpty() &&
        txtTrack[2]->text().isEmpty()) {
        form_->KWXMessageBox(379, MB_ICONINFORMATION);
        return;
    }
    _tagCorvixDevMode* dm = DevModeOf(form_);
    const bool hex = btnMagHex->isChecked();
    if (hex) {
        const bool custom = dm->CustomTrackLayout != 0;
        for (int i = 0; i < 3; ++i) {
            int size = dm->MagData.Tracks[i].CharSize;
            // For this type the third track is tested with character size 7, whatever size the
            // devmode holds.
            if (i == 2 && type == enc::kAamva)
                size = 7;
            // The limit depends on CustomTrackLayout, which Apply sets when the rows are not in
            // plain ISO1, ISO2, ISO3 order.
            const int limit = enc::EncodeHexLimit(custom, i + 1, cmbTrack[i]->currentIndex());
            if (!enc::ValidateHex(U(txtTrack[i]->text()), limit, size)) {
                form_->KWXMessageBox(172, MB_ICONERROR);
                txtTrack[i]->clear();
                return;
            }
        }
    }
    // Marks all three tracks as hex or plain text. The mark reaches the bridge inside the devmode,
    // the last argument of the send call, so it must be set before that call.
    for (TrackSettings& t : dm->MagData.Tracks)
        t.TrackDataFormat = hex ? 1 : 0;
    std::u16string texts[3];
    for (int i = 0; i < 3; ++i) {
        // An unchecked track is sent as an empty string, even if text is left in its box.
        if (!btnTrack[i]->isChecked())
            continue;
        texts[i] = U(txtTrack[i]->text()).substr(0, kMaxTrackText);
        // Converts in place, using the digits fetched at the last fill, the same set the typing
        // check uses.
        enc::ConvertToAsciiValue(texts[i], digits_);
    }
    std::int16_t source = 0;
    // The paper source sits in the standard DEVMODEW part at the front of the buffer. It is copied
    // out by offset, which needs no aligned pointer into the bytes.
    std::memcpy(&source, form_->devmode.data() + offsetof(DEVMODEW, dmDefaultSource),
                sizeof source);
    std::int32_t job = 0;
    const bool erase = (dm->FeatureBits & kFeatureEraseCardImmediately) != 0;
    // The source goes out counted from 256, so a stored 257 is passed as 1. A missing bridge entry
    // and a failed call end in the same message.
    if (!api.QVWSendMagData ||
        !api.QVWSendMagData(form_->printerName.c_str(), cmbCoercivity->currentIndex(),
                            texts[0].c_str(), texts[1].c_str(), texts[2].c_str(), &job, false,
                            source - 256, static_cast<std::uint8_t>(type), erase, dm->Thickness,
                            dm->Destination, dm)) {
        form_->KWXMessageBox(174, MB_ICONERROR);
        return;
    }
    // Follows the job number the bridge has just written and blocks until the dialog closes.
    Status status(form_, form_->printerName, job, true, false, false, 0, false, false);
    RunModal(&status);
}

// Fetches the track texts and shows them. The mask has one bit per track, 1, 2 and 4, and goes to
// the bridge only; all three boxes are rewritten. The structure starts zeroed, so a track the
// bridge leaves alone shows as empty.
void MagneticEncodePanel::TracksIntoBoxes(int mask) {
    __GETTRACK tracks{};
    const BridgeApi& api = Bridge();
    if (!api.QVWGetEIN || !api.QVWGetEIN(form_->printerName.c_str(), mask, &tracks)) {
        form_->KWXMessageBox(217, MB_ICONERROR);
        return;
    }
    const WCHAR* texts[3] = {tracks.track1, tracks.track2, tracks.track3};
    // The earlier value is put back at the end instead of plain false, so a call made during a
    // fill would not end that fill's silence.
    const bool was = filling_;
    filling_ = true;  // the printer's tracks are shown as they are
    for (int i = 0; i < 3; ++i) {
        // Shows at most 255 units: a text of 40 is taken whole, one of 300 is cut to 255.
        std::u16string t(texts[i], std::char_traits<char16_t>::length(texts[i]) < 256
                                       ? std::char_traits<char16_t>::length(texts[i])
                                       : 255);
        txtTrack[i]->setText(Q(t));
    }
    filling_ = was;
}

// Reading takes three steps in fixed order: send a read job, wait for it in the status dialog,
// then fetch the tracks. The boxes are emptied first, so that after a failure old text cannot pass
// for a result.
void MagneticEncodePanel::btnMagEncRead_Click() {
    if (!MagEnabled()) {
        form_->KWXMessageBox(174, MB_ICONERROR);
        return;
    }
    for (QLineEdit* t : txtTrack)
        t->clear();
    // Tracks 1 and 3 checked give 1 | 4 = 5.
    const int mask = (btnTrack[0]->isChecked() ? 1 : 0) | (btnTrack[1]->isChecked() ? 2 : 0) |
                     (btnTrack[2]->isChecked() ? 4 : 0);
    _tagCorvixDevMode* dm = DevModeOf(form_);
    std::int16_t source = 0;
    std::memcpy(&source, form_->devmode.data() + offsetof(DEVMODEW, dmDefaultSource),
                sizeof source);
    std::int32_t job = 0;
    const BridgeApi& api = Bridge();
    const bool erase = (dm->FeatureBits & kFeatureEraseCardImmediately) != 0;
    // The same bridge call as in Encode, but with empty texts and the flag after the job number
    // set to true, which makes it a read.
    if (!api.QVWSendMagData ||
        !api.QVWSendMagData(form_->printerName.c_str(), cmbCoercivity->currentIndex(), u"", u"",
                            u"", &job, true, source - 256, dm->MagData.MagEncodeType, erase,
                            dm->Thickness, dm->Destination, dm)) {
        form_->KWXMessageBox(174, MB_ICONERROR);
        return;
    }
    Status status(form_, form_->printerName, job, false, true, true, 0, true, true);
    RunModal(&status);
    const int result = status.GetStatus();
    // Two results let the read go on, 0 and 4016. Any other one ends here without fetching tracks.
    if (result != 0 && result != 4016) {
        form_->KWXMessageBox(217, MB_ICONERROR);
        return;
    }
    TracksIntoBoxes(mask);
}

void MagneticEncodePanel::btnGetEIN_Click() {
    // Sends no job; 7 is 1 | 2 | 4 and asks for all three tracks.
    TracksIntoBoxes(7);
}

// Starts from a copy of the stored block, lays the controls' values over it and sends it to the
// printer. The devmode's MagData and JobBits change only after the bridge reports success.
void MagneticEncodePanel::btnSaveMagEncStngs_Click() {
    _tagCorvixDevMode* dm = DevModeOf(form_);
    if (!dm)
        return;
    _MagData mag{};
    std::memcpy(&mag, &dm->MagData, sizeof mag);
    mag.EINReadBack = chkEnableEINReadbk->isChecked() ? 1 : 0;
    bool ein = chkEnableEINreq->isChecked();
    bool polling = chkDisablePolling->isChecked();
    for (int i = 0; i < 3; ++i) {
        TrackSettings t{};
        std::memcpy(&t, &mag.Tracks[i], sizeof t);
        // Fields that are blank or hold no number leave the stored value in place, because each
        // assignment depends on a successful parse. A blank density combo thus keeps the old
        // TrackDensity.
        int v = 0;
        if (ParseInt(cmbBitDensi[i]->currentText(), &v))
            t.TrackDensity = v;
        if (ParseInt(cmbCharSize[i]->currentText(), &v))
            t.CharSize = static_cast<BYTE>(v);
        if (cmbLRC[i]->currentIndex() >= 0)
            t.Parity = cmbLRC[i]->currentIndex();
        if (ParseInt(txtOffset[i]->text(), &v))
            t.SentinelStartOffset = static_cast<std::int16_t>(v);
        // Keeps the low byte of the character: '%' is U+0025 and is stored as 0x25. Emptying the
        // box does not erase a stored sentinel.
        if (!txtStartSentinel[i]->text().isEmpty())
            t.SentinelStart = static_cast<BYTE>(txtStartSentinel[i]->text().at(0).unicode() & 0xFF);
        if (!txtEndSentinel[i]->text().isEmpty())
            t.SentinelEnd = static_cast<BYTE>(txtEndSentinel[i]->text().at(0).unicode() & 0xFF);
        // Reverses the step in the fill: index 0 is stored as 1, index 2 as 3.
        t.TrackNum = cmbTrack[i]->currentIndex() + 1;
        std::memcpy(&mag.Tracks[i], &t, sizeof t);
    }
    // False only for the plain order ISO1, ISO2, ISO3. Choosing ISO2 on the first track is enough
    // to make it true.
    const bool custom = !(cmbTrack[0]->currentIndex() == 0 && cmbTrack[1]->currentIndex() == 1 &&
                          cmbTrack[2]->currentIndex() == 2);
    dm->CustomTrackLayout = custom ? 1 : 0;
    const BridgeApi& api = Bridge();
    if (!api.QVWMagData ||
        !api.QVWMagData(form_->printerName.c_str(), &ein, &polling, &mag, false, custom)) {
        form_->KWXMessageBox(235, MB_ICONERROR);
        return;
    }
    form_->KWXMessageBox(234, MB_ICONINFORMATION);
    // The type is not edited on this panel. It is saved and put back, so the copy of the block
    // that was passed to the bridge cannot change it.
    const BYTE type = dm->MagData.MagEncodeType;
    std::memcpy(&dm->MagData, &mag, sizeof mag);
    dm->MagData.MagEncodeType = type;
    // The field is cleared first and then set to 1 or left at 0, so the neighbouring job bits
    // survive. The polling bit below is handled the same way.
    dm->JobBits = static_cast<BYTE>((dm->JobBits & ~kJobEinRequiredMask) |
                                    (ein ? 1 << kJobEinRequiredShift : 0));
    dm->JobBits = static_cast<BYTE>((dm->JobBits & ~kJobDisableErrorPolling) |
                                    (polling ? kJobDisableErrorPolling : 0));
}

// Changes controls only; nothing reaches the printer until Apply. Each row that really moves fires
// its signal and gets its ISO format back on the tab, while a row already in place gives no
// signal.
void MagneticEncodePanel::btnMagRestoreDefaults_Click() {
    for (int i = 0; i < 3; ++i)
        cmbTrack[i]->setCurrentIndex(i);
    btnMagHex->setChecked(false);
    cmbCoercivity->setCurrentIndex(1);
}

void MagneticEncodePanel::btnMagPreferences_Click() {
    // The true argument makes the fill keep the devmode the user has just edited instead of
    // replacing it with the printer's block.
    if (OpenPrintingPreferences(form_) == 1)
        Fill_MagneticEncode(true);
}

}  // namespace toolbox

namespace toolbox {
void InstallMagneticEncodePanel(Form1* form) {
    // The form owns the panel through the QObject parent, so the raw pointer kept by the fill
    // callback lives as long as the form's children do.
    auto* panel = new MagneticEncodePanel(form);
    form->SetFill(MenuIndex(u"Magnetic Encoding"), [panel] { panel->Fill_MagneticEncode(); });
}
}  // namespace toolbox
