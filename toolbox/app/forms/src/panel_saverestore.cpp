// The "Save/Restore" panel.
#include "toolbox/panel_saverestore.h"

#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "toolbox/files.h"
#include "toolbox/form1.h"
#include "toolbox/messages.h"
#include "toolbox/panel_joblog_files.h"
#include "toolbox/panel_saverestore_parts.h"
#include "toolbox/settings.h"
#include "toolbox/widgets.h"
#include "ui/forms.h"
#include "ui/winuser.h"

namespace toolbox {

namespace {

// No as the default button (the Windows value; the message box stand-in does not name it).
constexpr UINT kDefaultButton2 = 0x100;
// The list alternates label and pattern, each closed by a zero. The literal's own terminator adds
// the second zero that ends the list, so the trailing \0 must stay. The pattern also matches names
// that go on after .xml.
constexpr char16_t kXmlFilter[] = u"XML\0*.xml*\0";
// A settings file is a few tens of kilobytes; anything far larger is no such file.
constexpr std::uintmax_t kMaxReadBytes = 4u << 20;

// Returns false for anything but a regular file of at most 4194304 bytes, checked before opening
// so that no large file is pulled into memory. If the size can't be read, file_size reports the
// largest value and the limit refuses it too. An empty file succeeds with empty bytes.
bool ReadWhole(const std::u16string& windowsPath, std::string* bytes) {
    const std::filesystem::path path = NativePath(windowsPath);
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec) ||
        std::filesystem::file_size(path, ec) > kMaxReadBytes || ec)
        return false;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

QPushButton* Button(QWidget* parent, const char* name, const char* text, int x, int y) {
    auto* b = new QPushButton(text, parent);
    b->setObjectName(name);
    b->setGeometry(x, y, 100, 26);
    return b;
}

}  // namespace

// The form is the QObject parent, so it owns this object, while the widgets belong to the form's
// own panel for this menu entry. The group boxes are created first because the button positions
// are relative to them.
SaveRestorePanel::SaveRestorePanel(Form1* form)
    : QObject(form), form_(form), panel_(form->Panel(MenuIndex(u"Save/Restore"))) {
    auto* driver = new QGroupBox("Driver Settings", panel_);
    driver->setObjectName("grpDriverSettings");
    driver->setGeometry(8, 24, 240, 64);
    btnSaveSDriver = Button(driver, "btnSaveSDriver", "Save", 12, 26);
    btnRestoreRDriver = Button(driver, "btnRestoreRDriver", "Restore", 124, 26);
    auto* printer = new QGroupBox("Printer Settings", panel_);
    printer->setObjectName("grpPrinterSettings");
    printer->setGeometry(262, 24, 240, 64);
    btnSaveSPrinter = Button(printer, "btnSaveSPrinter", "Save", 12, 26);
    btnPrinterRestore = Button(printer, "btnPrinterRestore", "Restore", 124, 26);
    lblSaveRestorePath = new QLabel(panel_);
    lblSaveRestorePath->setObjectName("lblSaveRestorePath");
    lblSaveRestorePath->setWordWrap(true);
    lblSaveRestorePath->setGeometry(8, 96, 494, 40);
    txtXML = new QPlainTextEdit(panel_);
    txtXML->setObjectName("txtXML");
    txtXML->setReadOnly(true);
    txtXML->setGeometry(8, 142, 494, 420);
    connect(btnSaveSDriver, &QPushButton::clicked, this, &SaveRestorePanel::btnSaveSDriver_Click);
    connect(btnRestoreRDriver, &QPushButton::clicked, this,
            &SaveRestorePanel::btnRestoreRDriver_Click);
    connect(btnSaveSPrinter, &QPushButton::clicked, this, &SaveRestorePanel::btnSaveSPrinter_Click);
    connect(btnPrinterRestore, &QPushButton::clicked, this,
            &SaveRestorePanel::btnPrinterRestore_Click);
}

// Runs as the fill callback set in InstallSaveRestorePanel. The folder is read from the form each
// time, so a changed configFolder shows up at the next fill.
void SaveRestorePanel::Fill_SaveRestore() {
    panel_->setVisible(true);
    lblSaveRestorePath->setText(
        Q(u"The default location where the configuration files are saved is \n" +
          form_->configFolder + u"."));
    txtXML->clear();
}

// An unreadable file empties the box, so the text of an earlier file is never left standing under
// a new path.
void SaveRestorePanel::ShowXML(const std::u16string& path) {
    std::string bytes;
    if (!ReadWhole(path, &bytes)) {
        txtXML->clear();
        return;
    }
    // Each byte one character (the text box's own line ends stand for LF and CR LF alike).
    txtXML->setPlainText(QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size())));
}

// Returns an empty string when the user cancels, the path is invalid or an overwrite is declined.
// Any message has been shown by then, so callers just return on empty.
std::u16string SaveRestorePanel::ChooseSavePath(std::u16string_view prefix) {
    // The whole structure is reset so that nothing from an earlier open or save dialog carries
    // over. It then borrows the buffer of configFolder, which must not change while the dialog is
    // up.
    form_->ofn = {};
    form_->ofn.lpstrFilter = kXmlFilter;
    form_->ofn.lpstrInitialDir = form_->configFolder.c_str();
    form_->ofn.lpstrDefExt = u"xml";
    form_->SaveKWXDialog();
    if (!form_->bDialogOK)
        return {};
    // The prefix is added after the dialog closes, so the dialog has only dealt with the name
    // without it. Validity and overwriting therefore have to be checked here, on the name that is
    // really written.
    const std::u16string path = PrefixFileName(form_->szSaveFile, prefix);
    if (!IsValidPath(path)) {
        form_->KWXMessageBox(212, MB_ICONERROR);
        return {};
    }
    std::error_code ec;
    if (std::filesystem::exists(NativePath(path), ec) &&
        form_->KWXMessageBox(33, MB_YESNO | MB_ICONINFORMATION) != IDYES)
        return {};
    return path;
}

// Shares form_->ofn with ChooseSavePath but sets no default extension. An empty result means the
// dialog was not confirmed.
std::u16string SaveRestorePanel::ChooseOpenPath() {
    form_->ofn = {};
    form_->ofn.lpstrFilter = kXmlFilter;
    form_->ofn.lpstrInitialDir = form_->configFolder.c_str();
    form_->OpenKWXDialog();
    return form_->bDialogOK ? std::u16string(form_->szOpenFile) : std::u16string();
}

// The length is in bytes, not characters: a path of 20 characters is passed as 40.
void SaveRestorePanel::Remember(const char16_t* value, const std::u16string& path) {
    // The text's characters without a terminator.
    WriteRegistry(value, path.c_str(), static_cast<DWORD>(path.size() * sizeof(char16_t)));
}

void SaveRestorePanel::btnSaveSDriver_Click() {
    txtXML->clear();
    const std::u16string path = ChooseSavePath(u"D_");
    if (path.empty())
        return;
    // The bridge writes the file itself. ShowXML then reads it back from disk, so the box shows
    // what was actually stored, and the path is remembered only after success.
    if (!Bridge().QVWSaveDEVMODEToXML(form_->printerName.c_str(), path.c_str())) {
        form_->KWXMessageBox(214, MB_ICONERROR);
        return;
    }
    ShowXML(path);
    form_->KWXMessageBox(213, MB_ICONINFORMATION);
    Remember(u"KWXSaveConfig", path);
}

void SaveRestorePanel::btnRestoreRDriver_Click() {
    const std::u16string path = ChooseOpenPath();
    if (path.empty())
        return;
    // These bytes serve only as a check that the file can be read and is within the size limit;
    // the bridge is given the path and not the content.
    std::string bytes;
    if (!ReadWhole(path, &bytes)) {
        form_->KWXMessageBox(212, MB_ICONERROR);
        return;
    }
    if (!Bridge().QVWRestoreDEVMODEFromXML(form_->printerName.c_str(), path.c_str())) {
        form_->KWXMessageBox(216, MB_ICONERROR);
        return;
    }
    ShowXML(path);
    form_->KWXMessageBox(215, MB_ICONINFORMATION);
    Remember(u"KWXRestoreConfig", path);
}

void SaveRestorePanel::btnSaveSPrinter_Click() {
    const std::u16string path = ChooseSavePath(u"P_");
    if (path.empty())
        return;
    // The replies into a buffer of their own, behind the file's head: the whole file stays
    // within its limit.
    const std::string head = PrinterSettingsHead();
    // One byte more than the bridge is told about, so the last byte stays zero and ends the text.
    // With a limit of 1000 and a head of 100, the buffer has 901 bytes and the bridge may fill
    // 900. The head must not be longer than the limit, or the unsigned subtraction wraps.
    std::vector<char> buffer(kPrinterSettingsMax - head.size() + 1, 0);
    if (!Bridge().QVWGetPrinterSetting(form_->printerName.c_str(), buffer.data(),
                                       static_cast<std::int32_t>(buffer.size() - 1))) {
        form_->KWXMessageBox(195, MB_ICONERROR);
        return;
    }
    std::string text = head + std::string(buffer.data(), strnlen(buffer.data(), buffer.size()));
    // The buffer size left no room for the tail, so the total is checked again below. With a limit
    // of 1000, a head of 100, a reply of 890 and a tail of 20 make 1010, and the save is refused.
    text += PrinterSettingsTail(form_->serial);
    // A file cut short could not be restored: nothing is written instead.
    if (text.size() > kPrinterSettingsMax ||
        !WriteBufferToFile(NativePath(path), text.data(), text.size())) {
        form_->KWXMessageBox(195, MB_ICONERROR);
        return;
    }
    ShowXML(path);
    form_->KWXMessageBox(218, MB_ICONINFORMATION);
    Remember(u"KWXSavePrinterSetting", path);
}

void SaveRestorePanel::btnPrinterRestore_Click() {
    const std::u16string path = ChooseOpenPath();
    if (path.empty())
        return;
    std::string text;
    if (!ReadWhole(path, &text)) {
        form_->KWXMessageBox(212, MB_ICONERROR);
        return;
    }
    // Cuts the text at its first zero byte. A file that is empty or starts with a zero ends up
    // empty and is refused before anything is sent.
    text.resize(strnlen(text.c_str(), text.size()));
    if (text.empty()) {
        form_->KWXMessageBox(220, MB_ICONERROR);
        return;
    }
    // Settings saved from a printer with another serial go on only after an explicit Yes; closing
    // the question any other way leaves the printer untouched.
    if (SavedPrinterSerial(text) != form_->serial &&
        form_->KWXMessageBox(37, MB_YESNO | MB_ICONWARNING | kDefaultButton2) != IDYES)
        return;
    if (!SendprinterSettings(form_->printerName.c_str(), text)) {
        form_->KWXMessageBox(220, MB_ICONERROR);
        return;
    }
    Remember(u"KWXRestorePrinterSetting", path);
    form_->KWXMessageBox(219, MB_ICONINFORMATION);
    // The printer's facts changed: read them again and rebuild the menu where it was.
    form_->m_bCatchedPrinterInfo = false;
    form_->dwCnfChg = 0;
    // These three only satisfy the call's parameters and are dropped afterwards; the call is made
    // for what it refreshes in the form.
    QVGeneralStatus status{};
    std::uint32_t state = static_cast<std::uint32_t>(-1);
    bool valid = false;
    form_->GetPrinterLatestValues(&status, &state, &valid);
    form_->UpdateMenu(form_->strLastMenu);
    // Shown last because Fill_SaveRestore empties the box: a refill during the menu rebuild would
    // wipe text set earlier.
    ShowXML(path);
}

// The callback keeps a raw pointer, which holds because the panel object is a child of the same
// form.
void InstallSaveRestorePanel(Form1* form) {
    auto* panel = new SaveRestorePanel(form);
    form->SetFill(MenuIndex(u"Save/Restore"), [panel] { panel->Fill_SaveRestore(); });
}

}  // namespace toolbox
