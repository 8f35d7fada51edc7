// The "Firmware and Lookup Tables" panel and the FTP login dialog.
#include "toolbox/panel_firmware.h"

#include <cstring>
#include <fstream>
#include <iterator>

#include "base/codepage.h"
#include "secrets/secrets.h"
#include "toolbox/files.h"
#include "toolbox/form1.h"
#include "toolbox/messages.h"
#include "toolbox/panel_firmware_names.h"
#include "toolbox/panel_joblog_files.h"
#include "toolbox/panel_luts.h"
#include "toolbox/panel_saverestore_parts.h"
#include "toolbox/panel_security_rules.h"
#include "toolbox/security_dialogs.h"
#include "toolbox/settings.h"
#include "ui/forms.h"
#include "ui/winuser.h"

namespace toolbox {

namespace {

// Ends in a slash because the chosen file name is appended to it directly.
constexpr char kFirmwareFolderOnServer[] = "Corvix/Firmware/";
// Size told to the bridge when it returns the installed tables; the buffer itself is one byte
// larger.
constexpr std::size_t kLutReplySize = 65000;
// A LUT file is a few kilobytes; an XML one may be larger, but not without bound.
constexpr std::uintmax_t kMaxLutFile = 1u << 20;

// A null name is allowed and leaves the object name unset, as for the fixed captions.
QLabel* Label(QWidget* parent, const char* name, const char* text, const QRect& at) {
    auto* l = new QLabel(QString::fromUtf8(text), parent);
    if (name)
        l->setObjectName(name);
    l->setGeometry(at);
    return l;
}

QPushButton* Button(QWidget* parent, const char* name, const char* text, const QRect& at) {
    auto* b = new QPushButton(QString::fromUtf8(text), parent);
    b->setObjectName(name);
    b->setGeometry(at);
    return b;
}

// Returns a stored secret as UTF-16, or an empty text when it cannot be read, so a login field
// just starts empty. The narrow copy is wiped here; wiping the returned text is up to the caller.
std::u16string Secret(const char16_t* name) {
    std::string value;
    if (!corvix::secrets::Read(name, &value))
        return {};
    std::u16string text = corvix::AnsiToUtf16(value);
    WipeString(&value);
    return text;
}

void MakeFolder(const std::u16string& windowsPath) {
    // The folder and its parents, each with the toolbox's descriptor.
    std::size_t at = windowsPath.find(u'\\', 3);
    // Parents have to exist before their children. The search starts at 3 to step over a drive
    // root: for "C:\Data\Firmware" the first pass makes "C:\Data", then no further separator is
    // found, substr() returns the whole path, and the loop ends after making it.
    while (true) {
        const std::u16string part = windowsPath.substr(0, at);
        CreateToolboxFolder(NativePath(part), ToolboxDescriptor().descriptor());
        if (at == std::u16string::npos)
            break;
        at = windowsPath.find(u'\\', at + 1);
    }
}

// For fixed-size fields that may be filled to the last byte without a terminator; the length never
// goes beyond capacity.
std::u16string Text(const char* bytes, std::size_t capacity) {
    return corvix::AnsiToUtf16(std::string_view(bytes, strnlen(bytes, capacity)));
}

}  // namespace

// The fields are filled in from the secret store and can be changed by the user. What was entered
// lands in strServer, strUsername and strPassword, which are set only when OK succeeds.
FtpLogin::FtpLogin(QWidget* owner) : QDialog(owner) {
    setObjectName("FtpLogin");
    setWindowTitle("Ftp Login");
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    Label(this, nullptr, "Server name:", {16, 18, 90, 20});
    Label(this, nullptr, "User name:", {16, 48, 90, 20});
    Label(this, nullptr, "Password:", {16, 78, 90, 20});
    txtServerName = new QLineEdit(this);
    txtServerName->setObjectName("txtServerName");
    txtServerName->setGeometry(110, 16, 200, 22);
    txtUserName = new QLineEdit(this);
    txtUserName->setObjectName("txtUserName");
    txtUserName->setGeometry(110, 46, 200, 22);
    txtPassword = MakePasswordEdit(this, "txtPassword");
    txtPassword->setGeometry(110, 76, 200, 22);
    btnOK = Button(this, "btnOK", "OK", {150, 112, 76, 26});
    btnCancel = Button(this, "btnCancel", "Cancel", {234, 112, 76, 26});
    btnOK->setAutoDefault(false);
    txtServerName->setText(Q(Secret(corvix::secrets::kFirmwareFtpServer)));
    txtUserName->setText(Q(Secret(corvix::secrets::kFirmwareFtpUser)));
    std::u16string password = Secret(corvix::secrets::kFirmwareFtpPassword);
    txtPassword->setText(Q(password));
    WipeString(&password);
    connect(btnOK, &QPushButton::clicked, this, &FtpLogin::btnOK_Click);
    connect(btnCancel, &QPushButton::clicked, this, &FtpLogin::btnCancel_Click);
    resize(328, 152);
    // Centres the dialog over its owner. It has to follow resize(), since the offset is half the
    // final size: 328 by 152 gives 164 and 76.
    if (owner) {
        const QRect o = owner->geometry();
        move(o.center() - QPoint(width() / 2, height() / 2));
    }
}

// Wipes the password however the dialog ended, in case the caller has not done so.
FtpLogin::~FtpLogin() {
    WipeString(&strPassword);
}

// Stops at the first empty field with its own message and leaves the dialog open, so the results
// are copied only when all three are filled. The password box is emptied before the dialog closes.
void FtpLogin::btnOK_Click() {
    const std::u16string caption = LoadText(133);
    const struct {
        QLineEdit* box;
        UINT id;
    } checks[] = {{txtServerName, 544}, {txtUserName, 545}, {txtPassword, 546}};
    for (const auto& c : checks) {
        if (c.box->text().isEmpty()) {
            const std::u16string text = LoadText(c.id);
            MessageBoxW(corvix::ui::HwndFor(this), text.c_str(), caption.c_str(), MB_ICONERROR);
            return;
        }
    }
    strServer = U(txtServerName->text());
    strUsername = U(txtUserName->text());
    strPassword = U(txtPassword->text());
    txtPassword->clear();
    accept();
}

void FtpLogin::btnCancel_Click() {
    txtPassword->clear();
    reject();
}

// Builds and connects the widgets only. Paths, table names and button states are set by
// Fill_FirmwareSettings().
FirmwarePanel::FirmwarePanel(Form1* form)
    : QObject(form), form_(form), panel_(form->Panel(MenuIndex(u"Firmware and Lookup Tables"))) {
    auto* select = new QGroupBox("Select Firmware to Download", panel_);
    select->setObjectName("groupSelectFirmware");
    select->setGeometry(8, 24, 500, 84);
    Label(select, nullptr, "Firmware source path", {10, 24, 150, 20});
    txtFirmwarePath = new QLineEdit(select);
    txtFirmwarePath->setObjectName("txtFirmwarePath");
    txtFirmwarePath->setReadOnly(true);
    txtFirmwarePath->setGeometry(10, 48, 370, 22);
    btnDownloadFirmware = Button(select, "btnDownloadFirmware", "Download...", {388, 46, 100, 26});

    groupSCheckUpdates =
        new QGroupBox("Check Firmware Updates  ( Internet connection required )", panel_);
    groupSCheckUpdates->setObjectName("groupSCheckUpdates");
    groupSCheckUpdates->setGeometry(8, 114, 500, 130);
    btnCheckUpdates =
        Button(groupSCheckUpdates, "btnCheckUpdates", "Check Updates...", {10, 24, 130, 26});
    btnDownloadFTPFiles =
        Button(groupSCheckUpdates, "btnDownloadFTPFiles", "Download File", {148, 24, 120, 26});
    pbStatus = new QProgressBar(groupSCheckUpdates);
    pbStatus->setObjectName("pbStatus");
    pbStatus->setRange(0, 100);
    pbStatus->setValue(0);
    pbStatus->setGeometry(276, 26, 212, 22);
    btnKeepFiles = new QCheckBox("Keep downloaded file locally", groupSCheckUpdates);
    btnKeepFiles->setObjectName("btnKeepFiles");
    btnKeepFiles->setChecked(true);
    btnKeepFiles->setGeometry(10, 60, 240, 20);
    lblDownloadedFilePath = Label(groupSCheckUpdates, "lblDownloadedFilePath",
                                  "Downloaded file path:", {10, 88, 480, 32});
    lblDownloadedFilePath->setWordWrap(true);

    auto* luts = new QGroupBox("Lookup Tables", panel_);
    luts->setObjectName("groupLookupTables");
    luts->setGeometry(8, 250, 500, 210);
    Label(luts, nullptr, "Currently applied LUT:", {10, 24, 160, 20});
    lblCurrentLUT = Label(luts, "lblCurrentLUT", "", {174, 24, 300, 20});
    auto* choose = new QGroupBox("Select LUT to download to printer", luts);
    choose->setObjectName("groupSelectLUT");
    choose->setGeometry(10, 50, 480, 112);
    btnDefaultLUT = new QRadioButton("Default LUT", choose);
    btnDefaultLUT->setObjectName("btnDefaultLUT");
    btnDefaultLUT->setGeometry(10, 24, 120, 20);
    lblDefaultLUT = Label(choose, "lblDefaultLUT", "", {136, 24, 320, 20});
    btnCustomLUT = new QRadioButton("Custom LUT", choose);
    btnCustomLUT->setObjectName("btnCustomLUT");
    btnCustomLUT->setGeometry(10, 50, 120, 20);
    lblCustomLUT = Label(choose, "lblCustomLUT", "", {136, 50, 320, 20});
    btnDownloadLUT = Button(choose, "btnDownloadLUT", "Download selected LUT ", {10, 78, 180, 26});
    btnSaveLUT = Button(luts, "btnSaveLUT", "Save installed LUT to Host", {10, 172, 200, 26});

    connect(btnDownloadFirmware, &QPushButton::clicked, this,
            &FirmwarePanel::btnDownloadFirmware_Click);
    connect(btnCheckUpdates, &QPushButton::clicked, this, &FirmwarePanel::btnCheckUpdates_Click);
    connect(btnDownloadFTPFiles, &QPushButton::clicked, this,
            &FirmwarePanel::btnDownloadFTPFiles_Click);
    // One signal covers both choices: radio buttons in the same group box exclude each other, so
    // choosing Custom unchecks Default and fires this too.
    connect(btnDefaultLUT, &QRadioButton::toggled, this,
            &FirmwarePanel::btnDefaultLUT_CheckedChanged);
    connect(btnDownloadLUT, &QPushButton::clicked, this, &FirmwarePanel::btnDownloadLUT_Click);
    connect(btnSaveLUT, &QPushButton::clicked, this, &FirmwarePanel::btnSaveLUT_Click);
}

// The worker's function holds this pointer, so the thread must be finished before the members it
// uses go away. The secrets are wiped after that.
FirmwarePanel::~FirmwarePanel() {
    worker_.Join();
    ForgetLogin();
    WipeString(&passPhrase_);
}

std::u16string FirmwarePanel::FirmwareFolder() const {
    return ToolboxDataFolder() + u"\\Firmware";
}

std::u16string FirmwarePanel::LutFolder() const {
    return ToolboxDataFolder() + u"\\LUTs";
}

// The password bytes are overwritten first, because assigning an empty login would just release
// the memory with its contents.
void FirmwarePanel::ForgetLogin() {
    WipeString(&login_.password);
    login_ = {};
}

int FirmwarePanel::AppBox(const std::u16string& text, UINT style) {
    const std::u16string caption = LoadText(133);
    return MessageBoxW(corvix::ui::HwndFor(form_), text.c_str(), caption.c_str(), style);
}

// Shows the names cached in the form's config and does not ask the printer. After a change on the
// printer, the config has to be read again before this call.
void FirmwarePanel::ShowLutNames() {
    const auto& names = form_->config.cal_luts[0];
    lblCurrentLUT->setText(Q(Text(names.current_name, sizeof names.current_name)));
    lblDefaultLUT->setText(Q(Text(names.default_name, sizeof names.default_name)));
}

void FirmwarePanel::Fill_FirmwareSettings() {
    lblDownloadedFilePath->setText(Q(u"Downloaded file path: " + FirmwareFolder()));
    MakeFolder(FirmwareFolder());
    MakeFolder(LutFolder());
    ShowLutNames();
    btnDefaultLUT->setChecked(true);
    // Set directly because the toggled signal does not fire when Default was already checked.
    btnDownloadLUT->setEnabled(false);
    ForgetLogin();
    btnDownloadFTPFiles->setEnabled(false);
    // The update group is shipped disabled.
    groupSCheckUpdates->setEnabled(false);
}

// Shows its own message when the printer is not ready, so callers simply return. State 6 counts as
// not ready even when the status call itself succeeds.
bool FirmwarePanel::PrinterReady() {
    std::uint32_t state = 0;
    QVGeneralStatus general{};
    bool parsed = false;
    if (!Bridge().QVWGetPrinterStatus(form_->printerName.c_str(), &state, &general, &parsed) ||
        state == 6) {
        form_->KWXMessageBox(207, MB_ICONINFORMATION);
        return false;
    }
    return true;
}

// Joins four message texts into one warning. Only OK returns true; Cancel and closing the box both
// count as a refusal.
bool FirmwarePanel::ConfirmUpgrade() {
    const std::u16string text =
        LoadText(26, 1024) + LoadText(28, 1024) + LoadText(29, 1024) + LoadText(30, 1024);
    return AppBox(text, MB_OKCANCEL | MB_ICONWARNING) == IDOK;
}

// A path that cannot be converted and a failed bridge call both come back as false, and callers
// answer them with one message.
bool FirmwarePanel::Upgrade(const std::u16string& path) {
    bool lossy = false;
    const std::string ansi = corvix::Utf16ToAnsi(path, &lossy);
    // A path the code page cannot spell would name another file.
    return !lossy && Bridge().QVWUpgradeFirmware(form_->printerName.c_str(), ansi.c_str(), 1);
}

// Takes a local file through the whole upgrade: printer check, file choice, key handling if the
// printer has a pass phrase, confirmation, transfer. Each step that fails or is cancelled ends the
// handler.
void FirmwarePanel::btnDownloadFirmware_Click() {
    if (!PrinterReady())
        return;
    // The form's dialog structure is shared. The table handlers below store a folder pointer or a
    // default extension in it, and those must not carry over into this dialog.
    form_->ofn = {};
    // Pairs of caption and pattern, each closed by a zero. The literal's own terminator supplies
    // the second zero that ends the list.
    form_->ofn.lpstrFilter = u"BIN\0*.bin*\0";
    form_->OpenKWXDialog();
    if (!form_->bDialogOK)
        return;
    const std::u16string path = form_->szOpenFile;
    const WCHAR* queue = form_->printerName.c_str();
    std::int32_t hasPhrase = 0;
    if (!Bridge().QVWGetPrinterPassPhrase(queue, &hasPhrase)) {
        form_->KWXMessageBox(207, MB_ICONINFORMATION);
        return;
    }
    if (hasPhrase != 0) {
        // Asked for once and then kept in passPhrase_ for later upgrades, until it is refused, the
        // printer reports no pass phrase, or the panel is destroyed.
        if (passPhrase_.empty()) {
            ConfirmPassPhrase ask(form_);
            RunModal(&ask);
            if (!ask.WasOKClicked())
                return;
            passPhrase_ = PassPhraseAnsi(ask.strPassphrase);
            WipeString(&ask.strPassphrase);
        }
        char host[128] = {}, data[128] = {}, lock[128] = {};
        bool hostSet = false, dataSet = false, lockSet = false;
        if (!Bridge().QVWGetHostAndEncryptionKey(queue, passPhrase_.c_str(), host, data, lock,
                                                 &hostSet, &dataSet, &lockSet)) {
            // A refused phrase has to be dropped. If it stayed, the test for an empty phrase above
            // would skip the question next time and send the same one again.
            WipeString(&passPhrase_);
            passPhrase_.clear();
            const std::u16string text = LoadText(276), caption = LoadText(279);
            MessageBoxW(corvix::ui::HwndFor(form_), text.c_str(), caption.c_str(), MB_ICONERROR);
            return;
        }
        // The getter delivers narrow buffers and the setter takes wide strings, hence these
        // copies. They hold key text and are wiped right after use.
        std::u16string h = Text(host, sizeof host), d = Text(data, sizeof data),
                       l = Text(lock, sizeof lock);
        // Hands back the keys just read, each with its own "is set" flag, so a key that was not
        // set stays marked that way.
        Bridge().QVWSetPrinterKeys(queue, h.c_str(), hostSet ? 1 : 0, d.c_str(), dataSet ? 1 : 0,
                                   l.c_str(), lockSet ? 1 : 0);
        WipeString(&h);
        WipeString(&d);
        WipeString(&l);
        // The size is written out because b is a pointer here and sizeof b would not give the
        // array's 128 bytes.
        for (char* b : {host, data, lock})
            std::memset(b, 0, 128);
    } else {
        // This printer has no pass phrase, so one kept from an earlier upgrade is dropped.
        WipeString(&passPhrase_);
        passPhrase_.clear();
    }
    // Shown before the question, so the user can see which file is about to be sent.
    txtFirmwarePath->setText(Q(path));
    if (!ConfirmUpgrade())
        return;
    if (!Upgrade(path)) {
        form_->KWXMessageBox(27, MB_ICONERROR);
        return;
    }
    AppBox(LoadText(31, 1024) + LoadText(32, 1024) + LoadText(73, 1024), MB_OK);
}

// Asks for a login and lists the server's firmware folder on the worker thread. The answer comes
// back to the window thread in CheckDone(), which is where widgets and message boxes are used.
void FirmwarePanel::btnCheckUpdates_Click() {
    if (Busy())
        return;
    FtpLogin dialog(form_);
    if (RunModal(&dialog) != QDialog::Accepted)
        return;
    ForgetLogin();
    login_.server = corvix::Utf16ToUtf8(dialog.strServer);
    login_.user = corvix::Utf16ToUtf8(dialog.strUsername);
    login_.password = corvix::Utf16ToUtf8(dialog.strPassword);
    WipeString(&dialog.strPassword);
    // A name found with an earlier login must not be downloaded with this one. While it is empty,
    // btnDownloadFTPFiles_Click() does nothing.
    selected_.clear();
    // The earlier thread is joined before the worker is started again. workerDone_ stays false
    // until CheckDone() runs.
    worker_.Join();
    workerDone_ = false;
    // The worker gets its own copy, so ForgetLogin() on the window thread cannot change the login
    // during a transfer.
    const corvix::inet::FtpLogin login = login_;
    worker_.Start([this, login](const std::atomic<bool>& stop) {
        std::vector<std::string> names;
        corvix::inet::FtpResult result = corvix::inet::FtpListNames(
            login, kFirmwareFolderOnServer, &names,
            [&stop](std::uint64_t, std::uint64_t) { return !stop.load(); });
        // Result and names are captured by value, because the worker's locals may be gone when the
        // window thread gets to this call.
        OnWindowThread(this, [this, result, names] { CheckDone(result, names); });
    });
}

void FirmwarePanel::CheckDone(const corvix::inet::FtpResult& result,
                              const std::vector<std::string>& names) {
    workerDone_ = true;
    if (!result.ok) {
        AppBox(corvix::Utf8ToUtf16(result.error), MB_ICONERROR);
        return;
    }
    QVPrinterInfo info{};
    std::uint32_t serial = 0;
    // The printer is asked again so that the comparison uses the version installed now. A
    // successful answer also refreshes the identity the form keeps.
    if (Bridge().QVWGetPrinterID(form_->printerName.c_str(), &info, &serial)) {
        form_->identity = info;
        form_->identityKnown = true;
    }
    const std::string version(info.firmware_version,
                              strnlen(info.firmware_version, sizeof info.firmware_version));
    // An empty result means nothing newer was found. It decides both the button state and which of
    // the two messages appears.
    selected_ = SelectNewerFirmware(names, version);
    btnDownloadFTPFiles->setEnabled(!selected_.empty());
    AppBox(LoadText(selected_.empty() ? 553 : 554, 1024), MB_ICONINFORMATION);
}

void FirmwarePanel::btnDownloadFTPFiles_Click() {
    if (Busy() || selected_.empty())
        return;
    // Off as soon as a download is tried; CheckDone() switches it on again after a check that
    // finds newer firmware.
    btnDownloadFTPFiles->setEnabled(false);
    // The selected name passed the firmware pattern: a plain file name, no folder in it.
    const std::u16string path = FirmwareFolder() + u"\\" + corvix::AnsiToUtf16(selected_);
    MakeFolder(FirmwareFolder());
    std::error_code ec;
    // MakeFolder() reports nothing back, so its success is tested here. The error_code overload
    // turns a file system error into false instead of an exception.
    if (!std::filesystem::is_directory(NativePath(FirmwareFolder()), ec)) {
        const std::u16string caption = u"KWXToolbox";
        const std::u16string text = u"Cannot create " + FirmwareFolder();
        MessageBoxW(corvix::ui::HwndFor(form_), text.c_str(), caption.c_str(), MB_ICONERROR);
        return;
    }
    worker_.Join();
    workerDone_ = false;
    pbStatus->setValue(0);
    const corvix::inet::FtpLogin login = login_;
    const std::string remote = std::string(kFirmwareFolderOnServer) + selected_;
    const std::filesystem::path local = NativePath(path);
    worker_.Start([this, login, remote, local, path](const std::atomic<bool>& stop) {
        // Starts at -1 so that the first report is posted even when it is 0 percent.
        int last = -1;
        const corvix::inet::FtpResult result = corvix::inet::FtpDownload(
            login, remote, local, [this, &stop, &last](std::uint64_t done, std::uint64_t total) {
                // 300 of 1200 bytes gives 25. A total of 0 means the size is not known yet and
                // would divide by zero, so it counts as 0 percent.
                const int percent = total == 0 ? 0 : static_cast<int>(done * 100 / total);
                // Posts to the window thread only when the whole number changes, so many small
                // blocks do not flood it with calls.
                if (percent != last) {
                    last = percent;
                    OnWindowThread(this, [this, percent] { _DownloadProgressChanged(percent); });
                }
                // Answering false once a stop is requested is how the request reaches the running
                // transfer.
                return !stop.load();
            });
        OnWindowThread(this, [this, result, path] { _DownloadFileCompleted(result, path); });
    });
}

void FirmwarePanel::_DownloadProgressChanged(int percent) {
    pbStatus->setValue(percent);
}

// Runs on the window thread when the transfer ends, and offers the upgrade if the whole file
// arrived.
void FirmwarePanel::_DownloadFileCompleted(const corvix::inet::FtpResult& result,
                                           const std::u16string& path) {
    workerDone_ = true;
    pbStatus->setValue(0);
    if (!result.ok) {
        // A cancelled transfer was stopped on request, so it ends without a message.
        if (!result.cancelled)
            AppBox(corvix::Utf8ToUtf16(result.error), MB_ICONERROR);
        return;
    }
    if (!PrinterReady())
        return;  // the downloaded file stays
    const std::filesystem::path local = NativePath(path);
    if (ConfirmUpgrade()) {
        // Only a whole firmware image reaches the printer.
        if (!IsFirmwareImage(local) || !Upgrade(path))
            form_->KWXMessageBox(27, MB_ICONERROR);
        else
            AppBox(LoadText(31, 1024) + LoadText(32, 1024), MB_OK);
    }
    // Reached whether the upgrade was done, refused or failed, so an unchecked box removes the
    // file in all three cases. A failed delete is ignored and leaves the file where it is.
    if (!btnKeepFiles->isChecked()) {
        std::error_code ec;
        std::filesystem::remove(local, ec);
    }
}

void FirmwarePanel::btnDefaultLUT_CheckedChanged() {
    btnDownloadLUT->setEnabled(!btnDefaultLUT->isChecked());
}

// Sends a chosen table file to the printer and then reads the config again to show the new names.
// A file that cannot be read, is too large or is refused leaves through the same fail step.
void FirmwarePanel::btnDownloadLUT_Click() {
    if (!PrinterReady())
        return;
    form_->ofn = {};
    form_->ofn.lpstrFilter = u"Text files\0*.txt*\0XML files\0*.xml\0";
    // Kept in a named variable because the dialog structure stores just the pointer; the text must
    // live until the dialog has closed.
    const std::u16string folder = LutFolder();
    form_->ofn.lpstrInitialDir = folder.c_str();
    form_->OpenKWXDialog();
    if (!form_->bDialogOK)
        return;
    const std::u16string path = form_->szOpenFile;
    // Empties the custom name as well, so the label does not go on naming a table that was not
    // sent.
    auto fail = [this] {
        lblCustomLUT->clear();
        form_->KWXMessageBox(647, MB_ICONERROR);
    };
    const std::filesystem::path native = NativePath(path);
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(native, ec);
    std::ifstream in(native, std::ios::binary);
    // The size is tested before the content is loaded. Exactly 1048576 bytes still passes; one
    // byte more is refused.
    if (ec || size > kMaxLutFile || !in) {
        fail();
        return;
    }
    const std::string content{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    auto lut = std::make_unique<stLutParams>();
    std::memset(lut.get(), 0, sizeof *lut);
    // The same zeroed structure goes through the name check first and then into
    // PrepareLutUpload(), so keep this order.
    lblCustomLUT->setText(Q(VerifyBinFileName(lut.get(), path)));
    std::string xml;
    bool sent = false;
    const WCHAR* queue = form_->printerName.c_str();
    // The content decides the route: XML goes to the bridge from memory with an empty path,
    // another accepted file goes by its path, and a refused one leaves sent false.
    switch (PrepareLutUpload(content, lut.get(), &xml)) {
        case LutUpload::Xml:
            sent =
                Bridge().QVWUploadLUT(queue, "", reinterpret_cast<const std::uint8_t*>(xml.data()),
                                      static_cast<std::uint32_t>(xml.size()));
            break;
        case LutUpload::AsFile: {
            bool lossy = false;
            const std::string ansi = corvix::Utf16ToAnsi(path, &lossy);
            sent = !lossy && Bridge().QVWUploadLUT(queue, ansi.c_str(), nullptr, 0);
            break;
        }
        case LutUpload::Refused:
            break;
    }
    if (!sent) {
        fail();
        return;
    }
    form_->KWXMessageBox(646, MB_ICONINFORMATION);
    // Emptied before the new read, so names from before the upload cannot linger in the cached
    // config.
    form_->config = {};
    Bridge().QVWGetConfig(queue, &form_->config);
    ShowLutNames();
}

// Asks all its questions first: file choice, path check and overwrite. The printer is contacted
// only after these.
void FirmwarePanel::btnSaveLUT_Click() {
    form_->ofn = {};
    form_->ofn.lpstrFilter = u"XML\0*.xml*\0";
    const std::u16string folder = LutFolder();
    form_->ofn.lpstrInitialDir = folder.c_str();
    form_->ofn.lpstrDefExt = u"xml";
    form_->SaveKWXDialog();
    if (!form_->bDialogOK)
        return;
    const std::u16string path = form_->szSaveFile;
    if (!IsValidPath(path)) {
        form_->KWXMessageBox(212, MB_ICONERROR);
        return;
    }
    std::error_code ec;
    // The question appears only for an existing file. If the lookup itself fails, exists() returns
    // false and the save goes on without asking.
    if (std::filesystem::exists(NativePath(path), ec) &&
        form_->KWXMessageBox(33, MB_YESNO | MB_ICONINFORMATION) != IDYES)
        return;
    // One zeroed byte more than the bridge is told about, so even a full reply of 65000 bytes
    // still ends in a zero.
    std::vector<char> reply(kLutReplySize + 1, 0);
    // The file is opened only after the bridge has delivered, so a failed read leaves an existing
    // file untouched. strnlen() keeps the unused zero bytes of the buffer out of the file.
    if (!Bridge().QVWGetLUTs(form_->printerName.c_str(), 3, reply.data(),
                             static_cast<std::uint32_t>(kLutReplySize)) ||
        !WriteBufferToFile(NativePath(path), reply.data(), strnlen(reply.data(), kLutReplySize))) {
        form_->KWXMessageBox(648, MB_ICONERROR);
        return;
    }
    form_->KWXMessageBox(649, MB_ICONINFORMATION);
}

void InstallFirmwarePanel(Form1* form) {
    // Parented to the form, which keeps the pointer in the callback valid; the callback refreshes
    // the panel each time the form calls for a fill.
    auto* panel = new FirmwarePanel(form);
    form->SetFill(MenuIndex(u"Firmware and Lookup Tables"),
                  [panel] { panel->Fill_FirmwareSettings(); });
}

}  // namespace toolbox
