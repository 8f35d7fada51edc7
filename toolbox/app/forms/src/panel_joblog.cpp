// The "Job Log" panel.
#include "toolbox/panel_joblog.h"

#include <cstring>

#include "base/codepage.h"
#include "base/sysinfo.h"
#include "toolbox/files.h"
#include "toolbox/form1.h"
#include "toolbox/messages.h"
#include "toolbox/panel_joblog_files.h"
#include "toolbox/trace.h"
#include "toolbox/widgets.h"
#include "ui/forms.h"
#include "ui/winuser.h"

namespace toolbox {

namespace {

// Lets the user view and change a printer's job log settings, delete the log files and save the
// printer's own logs to disk. Fill_JobLog reads the settings through the bridge and splits the
// format string into ticked fields; btnSaveJoblog_Click composes that string again, stores it and
// then mirrors it in the form's DEVMODE copy. Enable decides which controls are usable from the
// current ticks, so it has to run after they are set. A row's position in this table is the field
// index shared by the check boxes and LogFields::checked.
constexpr const char* kFieldBoxes[kLogFieldCount][2] = {
    {"chkbtnTime", "Time"},
    {"chkbtnDate", "Date"},
    {"chkbtnSerialNo", "Printer serial number"},
    {"chkbtnStaticText", "Static text"},
    {"chkbtnIPAddress", "IP address"},
    {"chkbtnMagData1", "Magnetic Track 1 Data"},
    {"chkbtnMagData2", "Magnetic Track 2 Data"},
    {"chkbtnMagData3", "Magnetic Track 3 Data"},
    {"chkbtnEinData", "EIN data from Mag Track 2"},
    {"chkbtnAppData", "Application will send data with \"~L=xxx\" TextOut"},
    {"chkbtnSpJobNo", "Spooler job number"},
    {"chkbtnUsername", "User name"},
    {"chkbtnQVJJobID", "QVJ Job ID"},
};

// Puts a text into a fixed UTF-16 field of DEVMODE bytes, cut to leave its terminator. The
// fields of the packed record may stand at odd addresses: bytes only.
void PutField(std::vector<std::uint8_t>* dm, std::size_t offset, std::size_t chars,
              const std::u16string& text) {
    // Clearing the whole field first removes the rest of a longer old text and supplies the
    // terminator. A field of 2 takes one character and a zero. The caller must have checked that
    // the record is large enough, and chars must be at least 1, or chars - 1 wraps around.
    std::memset(dm->data() + offset, 0, chars * sizeof(WCHAR));
    std::memcpy(dm->data() + offset, text.data(), std::min(text.size(), chars - 1) * sizeof(WCHAR));
}

QCheckBox* Box(QWidget* parent, const char* name, const char* caption, int x, int y, int w) {
    auto* box = new QCheckBox(QString::fromUtf8(caption), parent);
    box->setObjectName(name);
    box->setGeometry(x, y, w, 20);
    return box;
}

}  // namespace

// Each widget gets a Qt parent that deletes it. The signals are connected last, so the set-up
// above triggers no handler.
JobLogPanel::JobLogPanel(Form1* form)
    : QObject(form), form_(form), panel_(form->Panel(MenuIndex(u"Job Log"))) {
    chkbtnEnableLog = Box(panel_, "chkbtnEnableLog", "Enable logging", 12, 24, 200);

    auto* def = new QGroupBox("Log File Definition", panel_);
    def->setObjectName("grpLogFileDefinition");
    def->setGeometry(8, 50, 500, 110);
    chkbtnNewLogFile = Box(def, "chkbtnNewLogFile", "Create new log file each day", 10, 22, 240);
    auto* nameCap = new QLabel("Filename", def);
    nameCap->setGeometry(10, 50, 70, 20);
    txtLogFilename = new QLineEdit(def);
    txtLogFilename->setObjectName("txtLogFilename");
    txtLogFilename->setMaxLength(kLogFileNameMax);
    txtLogFilename->setGeometry(84, 48, 200, 22);
    auto* sepCap = new QLabel("Separator", def);
    sepCap->setGeometry(300, 50, 70, 20);
    txtSeperator = new QLineEdit("|", def);
    txtSeperator->setObjectName("txtSeperator");
    txtSeperator->setMaxLength(1);
    txtSeperator->setGeometry(372, 48, 30, 22);
    btnDeleteLog = new QPushButton("Delete Log Files", def);
    btnDeleteLog->setObjectName("btnDeleteLog");
    btnDeleteLog->setGeometry(10, 78, 130, 24);

    auto* contents = new QGroupBox("Log File Contents", panel_);
    contents->setObjectName("grpLogFileContents");
    contents->setGeometry(8, 166, 500, 300);
    for (std::size_t i = 0; i < kLogFieldCount; ++i) {
        // Fields 0 to 6 fill the left column and the others the right one, 26 pixels apart. Index
        // 8, for example, becomes row 1 on the right, at x 170 and y 48.
        const bool right = i >= 7;
        const int row = static_cast<int>(right ? i - 7 : i);
        fields[i] = Box(contents, kFieldBoxes[i][0], kFieldBoxes[i][1], right ? 170 : 10,
                        22 + row * 26, right ? 320 : 150);
    }
    // The application-data caption is long: its own full row at the bottom.
    Field(LogField::AppData)->setGeometry(10, 22 + 7 * 26 + 8, 480, 20);
    txtStaticText = new QLineEdit(contents);
    txtStaticText->setObjectName("txtStaticText");
    txtStaticText->setMaxLength(static_cast<int>(kComposedStaticTextMax));
    txtStaticText->setGeometry(10, 22 + 7 * 26 + 36, 150, 22);

    btnSaveJoblog = new QPushButton("Save Job Log Settings", panel_);
    btnSaveJoblog->setObjectName("btnSaveJoblog");
    btnSaveJoblog->setGeometry(8, 474, 170, 26);
    btnSavePrinterLog = new QPushButton("Save Printer Log Files", panel_);
    btnSavePrinterLog->setObjectName("btnSavePrinterLog");
    btnSavePrinterLog->setGeometry(186, 474, 170, 26);
    lblNote = new QLabel(panel_);
    lblNote->setObjectName("lblNote");
    lblNote->setWordWrap(true);
    lblNote->setGeometry(8, 508, 500, 40);

    connect(chkbtnEnableLog, &QCheckBox::toggled, this,
            &JobLogPanel::chkbtnEnableLog_CheckedChanged);
    connect(chkbtnNewLogFile, &QCheckBox::toggled, this,
            &JobLogPanel::chkbtnNewLogFile_CheckedChanged);
    connect(Field(LogField::StaticText), &QCheckBox::toggled, this,
            &JobLogPanel::chkbtnStaticText_CheckedChanged);
    connect(Field(LogField::MagTrack2), &QCheckBox::toggled, this,
            &JobLogPanel::chkbtnMagData2_CheckedChanged);
    connect(btnSaveJoblog, &QPushButton::clicked, this, &JobLogPanel::btnSaveJoblog_Click);
    connect(btnDeleteLog, &QPushButton::clicked, this, &JobLogPanel::btnDeleteLog_Click);
    connect(btnSavePrinterLog, &QPushButton::clicked, this, &JobLogPanel::btnSavePrinterLog_Click);
}

// Text 511 supplies the name of the environment variable, not the folder itself. The result keeps
// Windows separators, so file operations pass it through NativePath first.
std::u16string JobLogPanel::LogFolder() const {
    bool found = false;
    const std::u16string all = corvix::GetEnvironmentVariable(LoadText(511), &found);
    return all + u"\\KWX Series Q";
}

// The size test comes before the read, so an empty or short DEVMODE counts as having no magnetic
// encoding.
bool JobLogPanel::MagEncodeEnabled() const {
    const std::vector<std::uint8_t>& dm = form_->devmode;
    constexpr std::size_t at = offsetof(_tagCorvixDevMode, FeatureBits);
    return dm.size() >= sizeof(_tagCorvixDevMode) &&
           (dm[at] & corvix::printer::kFeatureMagEncodeEnabled) != 0;
}

// The loop sets all field boxes alike, then the exceptions override it; in the other order they
// would be lost. Magnetic tracks also need encoding switched on in the DEVMODE, and the file name
// can be edited only while daily files are off.
void JobLogPanel::Enable(bool on) {
    chkbtnNewLogFile->setEnabled(on);
    txtLogFilename->setEnabled(on && !chkbtnNewLogFile->isChecked());
    txtSeperator->setEnabled(on);
    btnDeleteLog->setEnabled(on);
    const bool mag = on && MagEncodeEnabled();
    for (std::size_t i = 0; i < kLogFieldCount; ++i)
        fields[i]->setEnabled(on);
    Field(LogField::MagTrack1)->setEnabled(mag);
    Field(LogField::MagTrack2)->setEnabled(mag);
    Field(LogField::MagTrack3)->setEnabled(mag);
    // The EIN box only shows what is stored.
    Field(LogField::EinData)->setEnabled(false);
    QCheckBox* st = Field(LogField::StaticText);
    // Reads the box's state after the loop has set it, so the text is open only with logging on
    // and the box ticked.
    txtStaticText->setEnabled(st->isEnabled() && st->isChecked());
}

void JobLogPanel::Fill_JobLog() {
    // While blocked, these two boxes don't run their handlers, which would call Enable on
    // half-filled controls or replace the file name. The static text box isn't blocked, so its
    // handler can open the text field during the fill; the closing Enable corrects that.
    const QSignalBlocker blockEnable(chkbtnEnableLog);
    const QSignalBlocker blockDaily(chkbtnNewLogFile);
    chkbtnEnableLog->setChecked(false);
    chkbtnNewLogFile->setChecked(false);
    for (QCheckBox* box : fields)
        box->setChecked(false);
    txtLogFilename->clear();
    txtStaticText->clear();
    bool found = false;
    const std::u16string all = corvix::GetEnvironmentVariable(LoadText(511), &found);
    lblNote->setText(Q(LoadText(512) + all + u"\\KWX Series Q\\ directory."));

    bool enabled = false, daily = false;
    WCHAR name[1024] = {}, separator[2] = {}, format[128] = {};
    if (!Bridge().QVWGetLog(form_->printerName.c_str(), &enabled, &daily, name, separator,
                            format)) {
        // The boxes and texts cleared above stay empty, so a failed read doesn't show the settings
        // of an earlier fill.
        Enable(false);
        return;
    }
    // Forces a terminator into each buffer, since the code below reads them as strings up to the
    // first zero.
    name[1023] = 0;
    separator[1] = 0;
    format[127] = 0;
    chkbtnEnableLog->setChecked(enabled);
    chkbtnNewLogFile->setChecked(enabled && daily);
    txtLogFilename->setText(Q(name));
    txtSeperator->setText(separator[0] != 0 ? Q(std::u16string(1, separator[0])) : "|");

    // The format must be split with the same separator it was composed with; a missing one counts
    // as "|", which is also what the text box shows.
    const LogWalk walk = WalkLogFormat(format, separator[0] != 0 ? separator[0] : u'|');
    for (std::size_t i = 0; i < kLogFieldCount; ++i)
        fields[i]->setChecked(walk.fields.checked[i]);
    txtStaticText->setText(Q(walk.fields.staticText.substr(0, kComposedStaticTextMax)));
    // Comes last because it reads the daily and static text ticks just restored.
    Enable(enabled);
}

void JobLogPanel::chkbtnEnableLog_CheckedChanged() {
    Enable(chkbtnEnableLog->isChecked());
}

// Ticking the box puts in the fixed daily name and locks it. Unticking clears the name, so the
// user must enter one before saving with logging on.
void JobLogPanel::chkbtnNewLogFile_CheckedChanged() {
    if (chkbtnNewLogFile->isChecked()) {
        txtLogFilename->setText(Q(kDailyLogName));
        txtLogFilename->setEnabled(false);
    } else {
        txtLogFilename->clear();
        txtLogFilename->setEnabled(true);
    }
}

void JobLogPanel::chkbtnStaticText_CheckedChanged() {
    txtStaticText->setEnabled(Field(LogField::StaticText)->isChecked());
}

void JobLogPanel::btnSaveJoblog_Click() {
    const bool on = chkbtnEnableLog->isChecked();
    const bool daily = chkbtnNewLogFile->isChecked();
    const std::u16string fileName = U(txtLogFilename->text().trimmed());
    // The name is checked only with logging on; switching logging off works with an empty name.
    if (on && (fileName.empty() || HasInvalidLogNameChars(fileName))) {
        form_->KWXMessageBox(176, MB_ICONERROR);
        return;
    }
    LogFields f;
    // isChecked ignores whether a box is enabled, so the EIN box, greyed out by Enable, still
    // passes on its tick.
    for (std::size_t i = 0; i < kLogFieldCount; ++i)
        f.checked[i] = fields[i]->isChecked();
    f.staticText = U(txtStaticText->text());
    const std::u16string sepText = U(txtSeperator->text());
    const char16_t sep = sepText.empty() ? u'|' : sepText[0];
    std::u16string name, separator, format;
    // With logging off all three strings stay empty, and both the bridge call and the DEVMODE copy
    // receive them that way.
    if (on) {
        name = fileName;
        separator = std::u16string(1, sep);
        format = ComposeLogFormat(f, sep);
    }
    if (!Bridge().QVWSaveLog(form_->printerName.c_str(), on ? 1 : 0, daily ? 1 : 0, name.c_str(),
                             separator.c_str(), format.c_str())) {
        form_->KWXMessageBox(179, MB_ICONERROR);
        return;
    }
    // Reached only after the bridge has accepted the settings, so a failed save leaves the form's
    // copy unchanged. A copy too short for the record is skipped.
    std::vector<std::uint8_t>& copy = form_->devmode;
    if (copy.size() >= sizeof(_tagCorvixDevMode)) {
        constexpr std::size_t bitsAt = offsetof(_tagCorvixDevMode, LogBits);
        std::uint32_t bits = 0;
        // The bits are copied out and back because the packed field may be unaligned. Only the two
        // log flags are replaced; the other bits keep their values.
        std::memcpy(&bits, copy.data() + bitsAt, sizeof bits);
        bits = (bits & ~(corvix::printer::kLogEnabled | corvix::printer::kLogCreateEachDay)) |
               (on ? corvix::printer::kLogEnabled : 0u) |
               (daily ? corvix::printer::kLogCreateEachDay : 0u);
        std::memcpy(copy.data() + bitsAt, &bits, sizeof bits);
        PutField(&copy, offsetof(_tagCorvixDevMode, Seperator), 2, separator);
        PutField(&copy, offsetof(_tagCorvixDevMode, LogFormat), 128, format);
        PutField(&copy, offsetof(_tagCorvixDevMode, LogFileName), 260, name);
    }
    form_->KWXMessageBox(178, MB_ICONINFORMATION);
}

void JobLogPanel::btnDeleteLog_Click() {
    if (form_->KWXMessageBox(56, MB_YESNO | MB_ICONQUESTION) != IDYES)
        return;
    std::vector<std::string> failed;
    if (!DeleteLogFiles(NativePath(LogFolder()), &failed))
        return;
    if (!failed.empty()) {
        // Files of other accounts in the shared folder stay; the user learns which.
        std::string names;
        // The separator goes before each name but the first, so two files give "a.log, b.log".
        for (const auto& n : failed)
            names += (names.empty() ? "" : ", ") + n;
        const std::u16string text = LoadText(5201) + corvix::AnsiToUtf16(names);
        MessageBoxW(corvix::ui::HwndFor(form_), text.c_str(), form_->wszAppName.c_str(),
                    MB_ICONERROR);
        return;
    }
    form_->KWXMessageBox(175, MB_ICONINFORMATION);
}

void JobLogPanel::btnSavePrinterLog_Click() {
    const std::filesystem::path folder = NativePath(LogFolder());
    std::vector<char> buffer(kPrinterLogSize);
    for (const PrinterLogFile& log : kPrinterLogs) {
        // The buffer is reused for each log, so it is cleared first to keep the tail of a longer
        // log out of the next file.
        std::fill(buffer.begin(), buffer.end(), 0);
        // The first failed read ends the run; files written in earlier rounds stay in the folder.
        if (!Bridge().QVWGetPrinterLog(form_->printerName.c_str(), log.kind, buffer.data())) {
            form_->KWXMessageBox(239, MB_ICONERROR);
            return;
        }
        // Writes up to the first zero byte, or the whole buffer if there is none; strnlen never
        // reads past its end.
        WriteBufferToFile(folder / log.file, buffer.data(), strnlen(buffer.data(), buffer.size()));
    }
    form_->KWXMessageBox(238, MB_ICONINFORMATION);
}

// The callback keeps a plain pointer to the panel, which the form owns as its QObject parent.
void InstallJobLogPanel(Form1* form) {
    auto* panel = new JobLogPanel(form);
    form->SetFill(MenuIndex(u"Job Log"), [panel] { panel->Fill_JobLog(); });
}

}  // namespace toolbox
