/*
 * Main window of the toolbox: it settles on a printer, checks its password, reads its state and
 * shows one panel at a time beside a menu. After construction Form1_Load must run; it fills the
 * printer fields from which Facts() derives the menu. Panel changes go through UpdateMenu, which
 * stops polling, recomputes the menu, shows one panel and runs the fill registered with SetFill. A
 * fill may start polling again through AttachTick. dwCnfChg and m_bCatchedPrinterInfo decide how
 * much GetPrinterLatestValues reads anew, so a change of printer resets both.
 */
#include "toolbox/form1.h"
#include "toolbox/panel_firmware.h"
#include "toolbox/panel_joblog.h"
#include "toolbox/panel_saverestore.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QScreen>
#include <cstring>

#include "base/module.h"
#include "base/paths.h"
#include "base/sysinfo.h"
#include "help/htmlhelp.h"
#include "registry/winreg.h"
#include "secrets/secrets.h"
#include "spooler/winspool.h"
#include "toolbox/cleaning.h"
#include "toolbox/dialogs.h"
#include "toolbox/files.h"
#include "toolbox/infopanels.h"
#include "toolbox/messages.h"
#include "toolbox/panel_encoding.h"
#include "toolbox/panel_printersettings.h"
#include "toolbox/panel_printfile.h"
#include "toolbox/panel_samplecard.h"
#include "toolbox/panel_security.h"
#include "toolbox/panel_smartcard.h"
#include "toolbox/panel_wireless.h"
#include "toolbox/securityroles.h"
#include "toolbox/settings.h"
#include "toolbox/trace.h"
#include "toolbox/widgets.h"
#include "ui/forms.h"

namespace toolbox {

// Shared by the whole process: while it is set, CheckAdvPassword answers 1 without asking,
// whichever window or printer is concerned.
bool g_advancedLoginDone = false;

void TraceEvent(const char* text) {
    SaveErrorMsg(std::string("Duskwork - ") + text);
}

namespace {

// Trace texts of the role functions: events get the source prefix, names are written as
// they are.
void RoleTrace(const std::string& text) {
    if (text.find("::") != std::string::npos)
        TraceEvent(text.c_str());
    else
        SaveErrorMsg(text);
}

// False also covers a folder that already exists, so a caller who accepts that has to look at the
// error code.
bool CreateFolder(const std::u16string& path, DWORD* error) {
    *error = CreateToolboxFolder(NativePath(path), ToolboxDescriptor().descriptor());
    return *error == 0;
}

// The default advanced password: a setting; empty when it is missing (logged by name).
std::u16string DefaultAdvancedPassword() {
    std::string value;
    if (!corvix::secrets::Read(corvix::secrets::kDefaultAdvancedPassword, &value))
        return {};
    // Each byte becomes one UTF-16 unit, so the setting has to be plain ASCII.
    return std::u16string(value.begin(), value.end());
}

std::u16string Caption() {
    return LoadText(133, 25);
}

}  // namespace

Form1::Form1(const std::u16string& argument, QWidget* parent) : QWidget(parent) {
    setObjectName("Form1");
    argument_ = argument;
    // Cut to 259 characters, which with the terminator fit the 260-character buffers used for
    // names here. An empty argument leaves the choice to Form1_Load.
    if (!argument.empty())
        printerName = argument.substr(0, 259);
    menuVisible = InitialMenu();

    // Set before the title because the title uses it; the message boxes take it as their caption
    // too.
    wszAppName = Caption();
    setWindowTitle(Q(wszAppName + u" - " + argument));
    setFixedSize(759, 730);
    setWindowFlags(Qt::Window | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint);

    // Title area with its picture and the three flat buttons.
    auto* title = new QWidget(this);
    title->setObjectName("titleArea");
    title->setGeometry(0, 0, 759, 40);
    title->setAutoFillBackground(true);
    QPalette tp = title->palette();
    tp.setColor(QPalette::Window, QColor(32, 48, 96));
    title->setPalette(tp);
    auto* picture = new QLabel(Q(wszAppName), title);
    picture->setObjectName("titlePicture");
    picture->setStyleSheet("color: white; font-size: 18px; font-weight: bold;");
    picture->setGeometry(12, 6, 300, 28);
    ultraBtnSelectPrinter = MakeFlatButton(title, "ultraBtnSelectPrinter",
                                           u"Click here to select different KWX printer");
    ultraBtnHelp = MakeFlatButton(title, "ultraBtnHelp",
                                  u"Click here to access KWX Toolbox help documentation");
    ultraBtnRefresh =
        MakeFlatButton(title, "ultraBtnRefresh", u"Click here to refresh current page");
    for (QToolButton* b : {ultraBtnSelectPrinter, ultraBtnHelp, ultraBtnRefresh})
        b->setStyleSheet("QToolButton { color: white; } QToolButton:disabled { color: gray; }");
    ultraBtnSelectPrinter->setText("Select Printer");
    ultraBtnHelp->setText("Help");
    ultraBtnRefresh->setText("Refresh");
    ultraBtnSelectPrinter->setGeometry(520, 8, 100, 24);
    ultraBtnHelp->setGeometry(624, 8, 60, 24);
    ultraBtnRefresh->setGeometry(688, 8, 64, 24);
    connect(ultraBtnSelectPrinter, &QToolButton::clicked, this,
            &Form1::ultraBtnSelectPrinter_Click);
    connect(ultraBtnHelp, &QToolButton::clicked, this, &Form1::ultraBtnHelp_Click);
    connect(ultraBtnRefresh, &QToolButton::clicked, this, &Form1::ultraBtnRefresh_Click);

    // The explorer bar and its seven groups.
    Explorer = MakeExplorer(this);
    Explorer->setGeometry(0, 40, 228, 690);
    for (const char16_t* g : kMenuGroups) {
        QTreeWidgetItem* group = AddExplorerGroup(Explorer, g);
        for (const MenuItem& item : kMenu) {
            // Compared as strings; comparing the two pointers would depend on where the literals
            // are stored.
            if (std::u16string(item.group) == g)
                AddExplorerItem(group, item.text);
        }
    }
    Explorer->expandAll();
    CheckExplorerItem(Explorer, u"Printer");
    connect(Explorer, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item, int) {
        // Group headings have no parent, so a click on one changes no panel.
        if (item && item->parent())
            Explorer_ItemClick(item->text(0));
    });

    // Every panel in one fill area.
    auto* area = new QWidget(this);
    area->setObjectName("panelArea");
    area->setGeometry(232, 44, 523, 682);
    auto* grid = new QGridLayout(area);
    grid->setContentsMargins(0, 0, 0, 0);
    for (int i = 0; i < kMenuItemCount; ++i) {
        const MenuItem& item = kMenu[static_cast<std::size_t>(i)];
        // The index in kMenu is also the index in panels_, fills_ and menuVisible, so a new menu
        // entry shifts all of them together.
        panels_[static_cast<std::size_t>(i)] = new QGroupBox(Q(item.text), area);
        panels_[static_cast<std::size_t>(i)]->setObjectName(item.panel);
        // All boxes share one grid cell and lie on top of each other, which is why they start
        // hidden and UpdateMenu shows a single one.
        grid->addWidget(panels_[static_cast<std::size_t>(i)], 0, 0);
        panels_[static_cast<std::size_t>(i)]->hide();
    }

    new SecurityRolesPanel(this);
    InstallInformationPanels(this);
    InstallJobLogPanel(this);
    InstallSaveRestorePanel(this);
    InstallFirmwarePanel(this);
    InstallPrinterSettingsPanel(this);
    InstallSecurityPanel(this);
    InstallCleaningPanels(this);
    InstallWirelessSettingsPanel(this);
    InstallSampleCardPanel(this);
    InstallPrintFilePanel(this);
    InstallMagneticEncodePanel(this);
    InstallSmartCardPanel(this);

    // Created idle; it runs only after a panel calls AttachTick.
    tmrSensor = new QTimer(this);
    tmrSensor->setObjectName("tmrSensor");
    connect(tmrSensor, &QTimer::timeout, this, &Form1::tmrSensor_Tick);
}

Form1::~Form1() {
    // The window owns the last capabilities it read; a process that makes several windows
    // (tests, a printer change) would otherwise keep every one.
    if (caps && Bridge().QVWFreeCaps)
        Bridge().QVWFreeCaps(caps);
    caps = nullptr;
}

void Form1::SetTitle() {
    setWindowTitle(Q(wszAppName + u" - " + printerName));
}

int Form1::KWXMessageBox(UINT id, UINT style) {
    const std::u16string text = LoadText(id);
    return MessageBoxW(corvix::ui::HwndFor(this), text.c_str(), wszAppName.c_str(), style);
}

// Tells the user the reason itself, 207 when no status can be had and 170 for state 6, so a caller
// just stops on false.
bool Form1::PrinterTakesJobs() {
    const BridgeApi& api = Bridge();
    std::uint32_t state = 0;
    QVGeneralStatus general{};
    bool parsed = false;
    if (!api.QVWGetPrinterStatus ||
        !api.QVWGetPrinterStatus(printerName.c_str(), &state, &general, &parsed)) {
        KWXMessageBox(207, MB_ICONINFORMATION);
        return false;
    }
    if (state == 6) {
        KWXMessageBox(170, MB_ICONINFORMATION);
        return false;
    }
    return true;
}

int Form1::KWXMessageBoxRange(UINT id, int minimum, int maximum) {
    const std::u16string text = FormatRange(id, minimum, maximum);
    return MessageBoxW(corvix::ui::HwndFor(this), text.c_str(), wszAppName.c_str(), MB_ICONERROR);
}

// Fields not set here, such as the filter, keep what the caller put into ofn beforehand. The
// answer is left in bDialogOK and szOpenFile, and cancelling and failing both give false.
void Form1::OpenKWXDialog() {
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = corvix::ui::HwndFor(this);
    // The dialog takes the buffer's content as its first suggestion, so the previous choice is
    // wiped.
    szOpenFile[0] = 0;
    ofn.lpstrFile = szOpenFile;
    // Counts characters including the terminator; szOpenFile must be at least this long.
    ofn.nMaxFile = 256;
    ofn.nFilterIndex = 1;
    ofn.lpstrFileTitle = nullptr;
    ofn.nMaxFileTitle = 0;
    ofn.Flags = OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST;
    bDialogOK = GetOpenFileNameW(&ofn) != FALSE;
}

// Works on the same ofn as OpenKWXDialog, so fields left from an earlier open dialog carry over
// unless the caller sets them.
void Form1::SaveKWXDialog() {
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = corvix::ui::HwndFor(this);
    szSaveFile[0] = 0;
    ofn.lpstrFile = szSaveFile;
    ofn.nMaxFile = 256;
    ofn.nFilterIndex = 1;
    ofn.lpstrFileTitle = nullptr;
    ofn.nMaxFileTitle = 0;
    // The file need not exist, unlike when opening. No overwrite prompt is requested either, so an
    // existing name comes back without a question.
    ofn.Flags = OFN_PATHMUSTEXIST;
    bDialogOK = GetSaveFileNameW(&ofn) != FALSE;
}

bool Form1::CheckSecurity(int feature) const {
    // The qualifier is needed: the member hides the free function of the same name, and the call
    // would otherwise not find it.
    return toolbox::CheckSecurity(roles, who, feature, RoleTrace);
}

void Form1::SetFill(int menuIndex, std::function<void()> fill) {
    // An index outside the menu is ignored, and a second fill for the same entry replaces the
    // first.
    if (menuIndex >= 0 && menuIndex < kMenuItemCount)
        fills_[static_cast<std::size_t>(menuIndex)] = std::move(fill);
}

// Gives the timer to the panel now shown; there is one tick at a time. Refresh stays disabled
// until UpdateMenu stops the timer and enables it again, so a fill that polls has to call this on
// each run.
void Form1::AttachTick(std::function<void()> tick) {
    tmrSensor->stop();
    tick_ = std::move(tick);
    ultraBtnRefresh->setEnabled(false);
    StartScaled(tmrSensor, 5000);
}

void Form1::tmrSensor_Tick() {
    if (tick_)
        tick_();
}

// Works out the library folder and, for administrators only, creates it. Other users get true with
// the path merely recorded.
bool Form1::CreateLibrarypath() {
    bool found = false;
    std::u16string path = corvix::GetEnvironmentVariable(u"ALLUSERSPROFILE", &found);
    const bool admin = CurrentWho().isAdmin;
    if (!found) {
        std::error_code ec;
        path = corvix::ToWindowsPath(std::filesystem::current_path(ec));
    } else {
        // The parent folder is made first. Its result is ignored because the call for the Library
        // folder below shows whether the path can be used.
        path += u"\\KWX Series Q";
        DWORD error = 0;
        if (admin)
            CreateFolder(path, &error);
    }
    path += u"\\Library";
    // Stored before any return, since LoadUsersAndRoles looks for the role file there even when
    // the folder could not be made.
    libraryFolder = path;
    if (!admin)
        return true;
    DWORD error = 0;
    if (CreateFolder(path, &error)) {
        TraceEvent("CreateLibrarypath::Path created successfully");
        return true;
    }
    // The usual case from the second start on, and a success.
    if (error == ERROR_ALREADY_EXISTS) {
        TraceEvent("CreateLibrarypath::Path already exist");
        return true;
    }
    if (error == ERROR_PATH_NOT_FOUND)
        TraceEvent("CreateLibrarypath::File path not found");
    return false;
}

// Sets the default advanced password only where none is enabled. A failed read is handled like a
// disabled one, and without a default nothing is written.
void Form1::EnsureAdvancedPasswordDefault() {
    const BridgeApi& api = Bridge();
    WCHAR stored[128] = {};
    std::int32_t enabled = 0;
    if (api.QVWGetAdvPassword(printerName.c_str(), stored, 128, &enabled) && enabled)
        return;
    const std::u16string def = DefaultAdvancedPassword();
    if (def.empty()) {
        TraceEvent("Form1_Load::DefaultAdvancedPassword missing");
        return;
    }
    api.QVWSetAdvPassword(printerName.c_str(), def.c_str(), static_cast<std::uint32_t>(def.size()),
                          1);
}

// Checks the driver password of printerName, so that name must be set first. Without an enabled
// password, or when it cannot be read, the answer is true. With defaultCheck, a stored password
// equal to the default passes without a dialog.
bool Form1::CheckPassword(bool defaultCheck) {
    const BridgeApi& api = Bridge();
    WCHAR stored[128] = {};
    std::int32_t enabled = 0;
    if (!api.QVWGetDriverPassword(printerName.c_str(), stored, 128, &enabled))
        enabled = 0;
    const std::u16string password(stored);
    if (defaultCheck) {
        const std::u16string def = DefaultAdvancedPassword();
        if (!def.empty() && password == def)
            return true;
    }
    if (!enabled)
        return true;
    TraceEvent("CheckPassword::Password activated");
    MediaPassword dialog(false, this);
    RunModal(&dialog);
    // Cancelling counts the same as a wrong entry; CheckAdvPassword tells the two apart.
    if (dialog.WasOkClicked() && dialog.strPassword == password) {
        TraceEvent("CheckPassword::Normal admin user");
        return true;
    }
    TraceEvent("CheckPassword::Password deactivated");
    return false;
}

// Three answers: 1 for passed or not needed, 2 for a cancelled dialog, 0 for a wrong password. It
// cannot be used as a truth value, because cancelling is not zero either.
int Form1::CheckAdvPassword() {
    if (g_advancedLoginDone)
        return 1;
    const BridgeApi& api = Bridge();
    WCHAR stored[128] = {};
    std::int32_t enabled = 0;
    if (!api.QVWGetAdvPassword(printerName.c_str(), stored, 128, &enabled) || !enabled)
        return 1;
    TraceEvent("CheckPassword::Password activated");
    MediaPassword dialog(true, this);
    RunModal(&dialog);
    if (!dialog.WasOkClicked())
        return 2;
    if (dialog.strPassword == std::u16string(stored)) {
        g_advancedLoginDone = true;
        TraceEvent("CheckPassword::Normal admin user");
        return 1;
    }
    g_advancedLoginDone = false;
    TraceEvent("CheckPassword::Password deactivated");
    return 0;
}

// The order matters: who is needed by both later steps, and the roles built from the local
// accounts are then completed by LoadRoles with the role file. CreateLibrarypath must have set
// libraryFolder before.
void Form1::LoadUsersAndRoles() {
    who = CurrentWho();
    if (who.domainUser())
        TraceEvent("Form1_Load::Admin domain user");
    userList.clear();
    BuildUserRecords(LocalAccountList(), who, &roles, &userList, RoleTrace);
    const auto file = ReadRoleFile(RoleFilePath(NativePath(libraryFolder)), RoleTrace);
    LoadRoles(who, file, &roles, RoleTrace);
}

// Brings the window from constructed to usable. False means that it has already closed itself,
// after a cancelled printer choice or a failed password, and must not be used further.
bool Form1::Form1_Load() {
    if (!CreateLibrarypath())
        TraceEvent("Form1_Load::CreateLibrarypath failed");
    configFolder = ToolboxDataFolder() + u"\\Config";
    if (!ToolboxDataFolder().empty()) {
        DWORD error = 0;
        CreateFolder(configFolder, &error);
    }
    for (QGroupBox* p : panels_)
        p->hide();

    {
        // The inner block destroys the splash before a chooser or password dialog can open.
        Splash splash;
        splash.show();
        for (int i = 0; i < 10; ++i) {
            splash.progress->setValue(splash.progress->value() + 10);
            // Draws at once, without waiting for the event loop to get to it. The ten turns add 10
            // each, 100 in all.
            splash.progress->repaint();
            WaitMs(100);
        }
    }

    const BridgeApi& api = Bridge();
    if (printerName.empty()) {
        WCHAR only[260] = {};
        // With a single printer there is nothing to choose, so the dialog is skipped.
        if (api.QVWGetTheOnlyPrinter(only)) {
            printerName = only;
        } else {
            TraceEvent("Form1_Load::Show select printer dialog");
            SearchPrinter chooser(this);
            RunModal(&chooser);
            if (chooser.GetCloseAll()) {
                TraceEvent("Form1_Load::close the application");
                closed_ = true;
                close();
                return false;
            }
            printerName = chooser.strPrinter;
        }
    }
    SetTitle();
    EnsureAdvancedPasswordDefault();
    if (!CheckPassword(true)) {
        TraceEvent("Form1_Load::Incorrect password");
        KWXMessageBox(136, MB_ICONERROR);
        closed_ = true;
        close();
        return false;
    }
    config = {};
    identity = {};
    LoadUsersAndRoles();

    QVGeneralStatus status{};
    std::uint32_t state = static_cast<std::uint32_t>(-1);
    bool valid = false;
    // These two reads come before the menu: Facts() uses the capabilities, identity and network
    // flag from the first and the port name from the second.
    GetPrinterLatestValues(&status, &state, &valid);
    GetPrinterInformation();
    UpdateMenu(u"Printer");
    return true;
}

// Refreshes the cached printer data. On a failed status call or in state 4 or 6 it returns early
// and leaves configuration, capabilities and identity as they were.
void Form1::GetPrinterLatestValues(QVGeneralStatus* status, std::uint32_t* state, bool* valid) {
    *valid = false;
    *status = {};
    const BridgeApi& api = Bridge();
    if (!api.QVWGetPrinterStatus(printerName.c_str(), state, status, valid) || *state == 6 ||
        *state == 4)
        return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    WCHAR port[260] = {};
    if (api.QVWGetPrinterPort(printerName.c_str(), port)) {
        const std::u16string tprt = LoadText(455);
        // A search for an empty text succeeds in any port name, so a missing resource would turn
        // every printer into a network one without the first test.
        bEtherNet = !tprt.empty() && std::u16string(port).find(tprt) != std::u16string::npos;
    }
    // Second way to a status when the first call gave none that was valid.
    if (!*valid)
        *valid = api.QVWGetPrinterStatusG(printerName.c_str(), status);
    // A cleared counter (0) means "unknown": the configuration is read again.
    if (dwCnfChg == 0 || static_cast<std::uint32_t>(status->param_chg_counter) != dwCnfChg) {
        config = {};
        api.QVWGetConfig(printerName.c_str(), &config);
        // Remembered for the next call: with 7 stored and 8 reported the configuration is read and
        // 8 kept, and a further 8 skips the read.
        dwCnfChg = static_cast<std::uint32_t>(status->param_chg_counter);
    }
    if (!m_bCatchedPrinterInfo) {
        // The old block is freed before the pointer is replaced, so a pointer to it kept elsewhere
        // is void from here on.
        if (caps)
            api.QVWFreeCaps(caps);
        caps = api.QVWGetCap(printerName.c_str());
    }
    // Cleared so that a failed read cannot leave the identity of the previous printer behind.
    identity = {};
    identityKnown = api.QVWGetPrinterID(printerName.c_str(), &identity, &serial);
    QApplication::restoreOverrideCursor();
}

// Reads the spooler's view of the printer: its DEVMODE, its port and, on a USB port, the reader's
// serial number. An unknown name gives message 543 and leaves these fields unchanged.
void Form1::GetPrinterInformation() {
    HANDLE printer = nullptr;
    std::u16string name = printerName;
    if (!OpenPrinterW(name.data(), &printer, nullptr) || !printer) {
        KWXMessageBox(543, MB_ICONERROR);
        return;
    }
    try {
        // Mode 0 returns only the size, which includes the driver's private part and so can exceed
        // the plain structure. The second call fills the buffer, and devmode is replaced only if
        // that works.
        const LONG needed = DocumentPropertiesW(nullptr, printer, name.data(), nullptr, nullptr, 0);
        if (needed > 0) {
            std::vector<std::uint8_t> dm(static_cast<std::size_t>(needed), 0);
            if (DocumentPropertiesW(nullptr, printer, name.data(),
                                    reinterpret_cast<PDEVMODEW>(dm.data()), nullptr,
                                    DM_OUT_BUFFER) >= 0)
                devmode = std::move(dm);
        }
    } catch (...) {
        // A fault inside the driver leaves the copy as it was.
    }
    DWORD needed = 0;
    // Meant to fail: with no buffer it just reports the size needed.
    GetPrinterW(printer, 2, nullptr, 0, &needed);
    if (needed > 0) {
        std::vector<BYTE> buf(needed);
        if (GetPrinterW(printer, 2, buf.data(), needed, &needed)) {
            // The strings lie in the same buffer behind the structure, so the port name is copied
            // out before buf goes.
            const auto* info = reinterpret_cast<const PRINTER_INFO_2W*>(buf.data());
            if (info->pPortName)
                portName = std::u16string(info->pPortName).substr(0, 259);
        }
    }
    ClosePrinter(printer);
    if (portName.find(u"USB") != std::u16string::npos)
        nReaderSN = Bridge().GetReaderSN(printerName.c_str(), portName.c_str());
}

// Compares the address in the port name with the two in the configuration, so portName and config
// must be read before. The result of the ping is not used here.
bool Form1::IsWirelessPrinter() {
    const std::uint32_t address = PortIpAddress(portName);
    Bridge().QVWPing(address);
    return IsWirelessAddress(address, config.ethernet.ip_address, config.wireless.ip_address);
}

// Gathers what ComputeMenu needs to know about the printer from the cached fields; only the
// wireless test goes out to the network.
MenuFacts Form1::Facts() {
    MenuFacts f;
    f.capsKnown = caps != nullptr;
    f.laminator = caps && caps->laminator == 1;
    f.identityKnown = identityKnown;
    f.wirelessMac[0] = identity.wireless_physical_address[0];
    f.wirelessMac[1] = identity.wireless_physical_address[1];
    f.networkPort = bEtherNet;
    // The tests run from left to right, so the ping is sent only for a network printer whose
    // identity is known.
    f.wirelessReached = identityKnown && bEtherNet && IsWirelessPrinter();
    f.contactEncoding = config.internal_encoder.contact_encoding != 0;
    f.contactlessEncoder = config.internal_encoder.contactless_encoder;
    return f;
}

// Recomputes which entries are visible while the current panel stays. The last item stands for
// both the requested and the previous one, and the item and panel in the result are not used.
void Form1::ShowExplorerMenu() {
    TraceEvent("----------ShowExplorerMenu");
    const MenuView view = ComputeMenu(Facts(), roles, who, strLastMenu, strLastMenu, menuVisible);
    menuVisible = view.visible;
    for (int i = 0; i < kMenuItemCount; ++i) {
        if (QTreeWidgetItem* item =
                FindExplorerItem(Explorer, kMenu[static_cast<std::size_t>(i)].text))
            item->setHidden(!menuVisible[static_cast<std::size_t>(i)]);
    }
}

void Form1::UpdateMenu(const std::u16string& item) {
    // Before the fill, which may start the timer again for the new panel; stopping it afterwards
    // would end that polling.
    tmrSensor->stop();
    ultraBtnRefresh->setEnabled(true);
    const MenuView view = ComputeMenu(Facts(), roles, who, item, strLastMenu, menuVisible);
    menuVisible = view.visible;
    // ComputeMenu may settle on another item than the one asked for. Its choice is what gets
    // checked, shown and remembered for Refresh and Help.
    strLastMenu = view.item;
    for (int i = 0; i < kMenuItemCount; ++i) {
        if (QTreeWidgetItem* it =
                FindExplorerItem(Explorer, kMenu[static_cast<std::size_t>(i)].text))
            it->setHidden(!menuVisible[static_cast<std::size_t>(i)]);
    }
    for (QGroupBox* p : panels_)
        p->hide();
    CheckExplorerItem(Explorer, view.item);
    // No panel for this item: all boxes stay hidden and no fill runs.
    if (view.panel < 0)
        return;
    panels_[static_cast<std::size_t>(view.panel)]->show();
    if (fills_[static_cast<std::size_t>(view.panel)])
        fills_[static_cast<std::size_t>(view.panel)]();
}

void Form1::Explorer_ItemClick(const QString& text) {
    UpdateMenu(U(text));
}

void Form1::ultraBtnSelectPrinter_Click() {
    const std::u16string previous = printerName;
    const BridgeApi& api = Bridge();
    WCHAR only[260] = {};
    // Nothing to choose between, so the button does nothing.
    if (api.QVWGetTheOnlyPrinter(only))
        return;
    printerName = previous;
    {
        SearchPrinter chooser(this);
        RunModal(&chooser);
        // A chooser closed without a choice leaves the current printer, which is then checked and
        // read again.
        if (!chooser.strPrinter.empty())
            printerName = chooser.strPrinter;
    }
    EnsureAdvancedPasswordDefault();
    if (!CheckPassword(true)) {
        // Nothing cached has been touched yet, so putting the name back is enough to stay with the
        // old printer.
        printerName = previous;
        KWXMessageBox(136, MB_ICONERROR);
        return;
    }
    SetTitle();
    // Both caches belong to the old printer. If the two printers happened to report the same
    // counter, say 5, the old configuration would be kept without this reset.
    m_bCatchedPrinterInfo = false;
    dwCnfChg = 0;
    QVGeneralStatus status{};
    std::uint32_t state = static_cast<std::uint32_t>(-1);
    bool valid = false;
    GetPrinterLatestValues(&status, &state, &valid);
    GetPrinterInformation();
    UpdateMenu(strLastMenu);
}

void Form1::ultraBtnHelp_Click() {
    // Loaded once for the whole process. If that fails the handle stays null, and later clicks do
    // nothing.
    static HMODULE help = LoadLibraryW(u"hhctrl.ocx");
    auto html = help ? reinterpret_cast<PFN_HtmlHelpW>(GetProcAddress(help, "HtmlHelpW")) : nullptr;
    if (!html)
        return;
    const std::u16string path = u"KWX_Toolbox.chm" + HelpTopic(strLastMenu);
    html(nullptr, path.c_str(), HH_DISPLAY_TOPIC, 0);
}

// Forces the capabilities to be read again, while the configuration follows only if its counter
// moved. The port and DEVMODE are not read here. UpdateMenu then runs the fill of the current
// panel once more.
void Form1::ultraBtnRefresh_Click() {
    m_bCatchedPrinterInfo = false;
    QVGeneralStatus status{};
    std::uint32_t state = static_cast<std::uint32_t>(-1);
    bool valid = false;
    GetPrinterLatestValues(&status, &state, &valid);
    UpdateMenu(strLastMenu);
}

void Form1::closeEvent(QCloseEvent* event) {
    // Stopped before closed() goes out, so no timer tick reaches a panel once listeners have begun
    // to react.
    tmrSensor->stop();
    event->accept();
    emit closed();
}

}  // namespace toolbox
