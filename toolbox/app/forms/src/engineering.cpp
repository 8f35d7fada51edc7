/*
 * Runs the advanced settings window, from the warning and password check that precede it to the
 * configuration read that follows it. The window builds six empty pages, lets MountEngineeringTabs
 * equip them, and on first show drops the laminator pages if none is present. Each tab change then
 * switches off a running native debug, reads the configuration afresh and calls the fill function
 * registered for that tab. Tabs are matched by caption because removal shifts their indices. A
 * live smart-card thread blocks tab input, and closing runs the registered steps before it stops
 * that thread.
 */
#include "toolbox/engineering.h"

#include <QCloseEvent>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>
#include <QVBoxLayout>
#include <cstring>

#include "base/codepage.h"
#include "base/module.h"
#include "help/htmlhelp.h"
#include "toolbox/form1.h"
#include "toolbox/infotexts.h"
#include "toolbox/messages.h"
#include "toolbox/widgets.h"
#include "ui/forms.h"

namespace toolbox {

namespace {

// One tab's visible caption, the object name of its page and its topic inside the help file.
struct TabInfo {
    const char16_t* caption;
    const char* page;
    const char16_t* topic;
};

// The order must follow EngTab, whose values index this table as well as pages_ and fills_.
// Captions also serve as lookup keys for fills and help, so they must stay distinct and equal to
// the text on the tabs.
constexpr std::array<TabInfo, kEngTabCount> kTabs = {{
    {u"Diagnostics", "tabDiagnostics", u"::/Diagnostics_Tab.htm"},
    {u"Mechanical and Power Adjustment", "tabMechAndPower",
     u"::/Mechanical_and_Power_Adjustment_Tab.htm"},
    {u"Laminator Adjustments", "tabLaminatorSetting", u"::/Laminator_Adjustments_Tab1.htm"},
    {u"Native Debug", "tabNativeDebug", u"::/Native_Debug_Tab1.htm"},
    {u"Advanced Configuration Request", "tabAdvancedConfigurationRequest",
     u"::/Advanced_Configuration_Request_Tab.htm"},
    {u"Smart Card", "tabSmartCard", u"::/Smart_Card_Tab.htm"},
}};

constexpr char kNativeDebugFormat[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><device_control><lam_ndc_mode>%s</lam_ndc_mode>"
    "</device_control>";

// The built-in lock-key question, in the form of the security panel's "Printer Lock Key".
class LockKeyForm : public QDialog {
public:
    explicit LockKeyForm(QWidget* owner) : QDialog(owner) {
        setObjectName("PrinterLockKey");
        setWindowTitle("Printer Lock Key");
        setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint);
        resize(330, 150);
        auto* group = new QGroupBox("Printer Lock Key", this);
        group->setGeometry(8, 8, 314, 96);
        auto* label =
            new QLabel("Enter the printer lock key configured by your administrator.", group);
        label->setWordWrap(true);
        label->setGeometry(10, 20, 294, 34);
        txtPassword = MakePasswordEdit(group, "txtPassword");
        txtPassword->setMaxLength(64);
        txtPassword->setGeometry(10, 60, 294, 22);
        auto* ok = new QPushButton("Ok", this);
        ok->setObjectName("btnOk");
        ok->setDefault(true);
        ok->setGeometry(160, 114, 76, 26);
        auto* cancel = new QPushButton("Cancel", this);
        cancel->setObjectName("btnCancel");
        cancel->setGeometry(244, 114, 76, 26);
        connect(ok, &QPushButton::clicked, this, [this] {
            ok_ = true;
            accept();
        });
        connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    }
    QLineEdit* txtPassword;
    // Becomes true only through the Ok button; Cancel leaves it false.
    bool ok_ = false;
};

// Holds the replaceable question function. Being a local static, it is constructed on first use,
// so it can be set or read during the start-up of other units. While it is empty, UnlockPrinter
// falls back to AskBuiltIn.
LockKeyAsker& Asker() {
    static LockKeyAsker asker;
    return asker;
}

// Copies the typed text out even after Cancel; the return value alone says whether it was
// confirmed. The form is still alive after the modal loop, so its edit field can be read here.
bool AskBuiltIn(QWidget* owner, std::u16string* key) {
    LockKeyForm form(owner);
    RunModal(&form);
    *key = U(form.txtPassword->text());
    return form.ok_;
}

}  // namespace

const char16_t* EngTabCaption(EngTab tab) {
    return kTabs[static_cast<std::size_t>(tab)].caption;
}
const char* EngTabPageName(EngTab tab) {
    return kTabs[static_cast<std::size_t>(tab)].page;
}
const char16_t* EngTabHelpTopic(EngTab tab) {
    return kTabs[static_cast<std::size_t>(tab)].topic;
}

// Passing an empty function brings the built-in form back.
void SetLockKeyAsker(LockKeyAsker asker) {
    Asker() = std::move(asker);
}

// The window works on its own copy of the configuration. Pages are created and stored before
// MountEngineeringTabs runs, and the change signal is connected last, so adding the first tab does
// not trigger a fill.
AdvancedSetting::AdvancedSetting(const _QVConfiguration& configuration,
                                 const std::u16string& printer, int laminatorType, bool present,
                                 bool printerLock, QWidget* owner)
    : QDialog(owner), smartCard_(this) {
    setObjectName("AdvancedSetting");
    setWindowTitle("Advanced Settings");
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                   Qt::WindowContextHelpButtonHint);
    config = configuration;
    // Names longer than 255 characters are cut, and the cut name is the one used in all later
    // bridge calls from this window.
    printerName = printer.substr(0, 255);
    _laminatorType = laminatorType;
    laminatorPresent = present;
    bPrinterLock = printerLock;
    resize(720, 600);
    setFixedSize(size());

    tabControl = new QTabWidget(this);
    tabControl->setObjectName("tabControl");
    tabControl->setGeometry(6, 6, 708, 588);
    for (int i = 0; i < kEngTabCount; ++i) {
        auto* page = new QWidget();
        page->setObjectName(kTabs[static_cast<std::size_t>(i)].page);
        pages_[static_cast<std::size_t>(i)] = page;
        tabControl->addTab(page, Q(kTabs[static_cast<std::size_t>(i)].caption));
    }
    // Both objects are watched because clicks and wheel turns reach the bar, while keys may reach
    // the tab widget itself.
    tabControl->tabBar()->installEventFilter(this);
    tabControl->installEventFilter(this);
    MountEngineeringTabs(*this);
    connect(tabControl, &QTabWidget::currentChanged, this,
            &AdvancedSetting::tabControl_SelectedIndexChanged);
}

// Runs before Qt deletes the child widgets, so tabControl can still be asked which pages it holds.
AdvancedSetting::~AdvancedSetting() {
    // Tabs removed from the bar are no longer the tab widget's children.
    for (QWidget* page : pages_) {
        if (page && tabControl->indexOf(page) < 0)
            delete page;
    }
    if (caps && Bridge().QVWFreeCaps)
        Bridge().QVWFreeCaps(caps);
    caps = nullptr;
}

// Keeps one function per tab; a second call for the same tab replaces the first. A tab without one
// is simply shown as it is.
void AdvancedSetting::SetFill(EngTab tab, std::function<void()> fill) {
    fills_[static_cast<std::size_t>(tab)] = std::move(fill);
}

// Steps run in the order they were added, once, when the window closes.
void AdvancedSetting::AddClosingStep(std::function<void()> step) {
    closing_.push_back(std::move(step));
}

// Both flags are set before the thread starts, so an old abort request cannot end the new run and
// tab input is blocked from the outset. The body must poll the abort flag to stop early. The alive
// flag is cleared by a posted call after the body returns.
void AdvancedSetting::StartSmartCardThread(
    std::function<void(const std::atomic<bool>& abort)> body) {
    bAbort = false;
    bSmartCardThreadAlive = true;
    smartCard_.Start([this, body = std::move(body)](const FormWorker::Run& run) {
        body(bAbort);
        run.Post([this] { bSmartCardThreadAlive = false; });
    });
}

void AdvancedSetting::AdvancedSetting_Load() {
    if (loaded_)
        return;
    // Set before the explicit call at the end, which would otherwise return at once in
    // tabControl_SelectedIndexChanged.
    loaded_ = true;
    if (!laminatorPresent) {
        // Both calls use index 2: once the first page is gone, the one from index 3 has moved
        // down. Afterwards index 2 is "Advanced Configuration Request", which is entry 4 of kTabs.
        tabControl->removeTab(2);  // "Laminator Adjustments"
        tabControl->removeTab(2);  // "Native Debug", moved to its place
    }
    // The first tab is filled as it is shown.
    tabControl_SelectedIndexChanged(tabControl->currentIndex());
}

// The finished text is 103 characters with "off", well within the buffer. Nothing is sent if the
// bridge lacks the laminator call, and the result of the command is not looked at.
void AdvancedSetting::SendNativeDebugOff() {
    char text[261];
    std::snprintf(text, sizeof text, kNativeDebugFormat, "off");
    if (Bridge().QVWDeviceControlCmdLaminator)
        Bridge().QVWDeviceControlCmdLaminator(printerName.c_str(), text);
}

void AdvancedSetting::tabControl_SelectedIndexChanged(int index) {
    if (!loaded_ || index < 0)
        return;
    // The debug mode belongs to the tab being left, so it is switched off before the printer is
    // queried for the new one.
    if (bNativeDebugStarted) {
        SendNativeDebugOff();
        bNativeDebugStarted = false;
    }
    const BridgeApi& api = Bridge();
    // Cleared first so that no values from the previous tab carry over, then read before the fill
    // function runs, which can rely on config being current.
    config = {};
    api.QVWRefreshPrinterName(printerName.c_str());
    api.QVWGetConfig(printerName.c_str(), &config);
    const std::u16string caption = U(tabControl->tabText(index));
    // The index from the signal cannot be used in kTabs directly, since it counts only the tabs
    // still on the bar.
    for (int i = 0; i < kEngTabCount; ++i) {
        if (caption == kTabs[static_cast<std::size_t>(i)].caption) {
            if (fills_[static_cast<std::size_t>(i)])
                fills_[static_cast<std::size_t>(i)]();
            return;
        }
    }
}

bool AdvancedSetting::eventFilter(QObject* watched, QEvent* event) {
    // While the smart-card thread lives the selection stays: no fill may run.
    if (bSmartCardThreadAlive && (watched == tabControl->tabBar() || watched == tabControl)) {
        switch (event->type()) {
            case QEvent::MouseButtonPress:
            case QEvent::MouseButtonDblClick:
            case QEvent::MouseButtonRelease:
            case QEvent::Wheel:
            case QEvent::KeyPress:
            case QEvent::ShortcutOverride:
                // Returning true swallows the event, so neither mouse nor keyboard can change the
                // tab. Other events, such as painting, still pass.
                return true;
            default:
                break;
        }
    }
    return QDialog::eventFilter(watched, event);
}

bool AdvancedSetting::event(QEvent* event) {
    // The question mark in the title bar opens the help topic instead of Qt's own pointer mode.
    if (event->type() == QEvent::EnterWhatsThisMode) {
        HelpRequested();
        return true;
    }
    // The base class handles the first show before the tabs are loaded. Later shows skip this
    // branch because loaded_ is set.
    if (event->type() == QEvent::Show && !loaded_) {
        const bool r = QDialog::event(event);
        AdvancedSetting_Load();
        return r;
    }
    return QDialog::event(event);
}

void AdvancedSetting::HelpRequested() {
    // Loaded once and kept for the life of the process. A failed load is remembered too, and help
    // requests then do nothing.
    static HMODULE help = LoadLibraryW(u"hhctrl.ocx");
    auto html = help ? reinterpret_cast<PFN_HtmlHelpW>(GetProcAddress(help, "HtmlHelpW")) : nullptr;
    if (!html)
        return;
    const std::u16string caption = U(tabControl->tabText(tabControl->currentIndex()));
    for (const TabInfo& t : kTabs) {
        if (caption == t.caption) {
            // For the first tab this gives "KWX_Toolbox.chm::/Diagnostics_Tab.htm".
            const std::u16string path = std::u16string(u"KWX_Toolbox.chm") + t.topic;
            html(nullptr, path.c_str(), HH_DISPLAY_TOPIC, 0);
            return;
        }
    }
}

// The cleanup runs once even if several close events arrive, and the close is accepted in every
// case. Registered steps come first, while native debug and the thread are still in their running
// state.
void AdvancedSetting::closeEvent(QCloseEvent* event) {
    if (!closingDone_) {
        closingDone_ = true;
        for (auto& step : closing_)
            step();
        if (bNativeDebugStarted) {
            bNativeDebugStarted = false;
            bCommandFile = false;
            SendNativeDebugOff();
        }
        if (bSmartCardThreadAlive) {
            // Set before the wait, so that a body polling the flag can finish within it.
            bAbort = true;
            smartCard_.RequestStop();
            // The thread gets its second; one still inside a call is joined when it ends.
            smartCard_.WaitEnded(1000);
        }
    }
    event->accept();
}

int AdvancedSetting::KWXMessageBox(UINT id, UINT style) {
    const std::u16string text = LoadText(id);
    const std::u16string caption = LoadText(133);
    return MessageBoxW(corvix::ui::HwndFor(this), text.c_str(), caption.c_str(), style);
}

// Puts both limits into the message text. The maximum is passed on as int, so it must not exceed
// the int range.
int AdvancedSetting::KWXMessageBoxRange(UINT id, int minimum, unsigned maximum) {
    const std::u16string text = FormatRange(id, minimum, static_cast<int>(maximum));
    const std::u16string caption = LoadText(133);
    return MessageBoxW(corvix::ui::HwndFor(this), text.c_str(), caption.c_str(),
                       MB_ICONERROR | MB_OK);
}

// The caller's buffer must hold at least 256 characters. ofn is a member and keeps pointing to
// that buffer after the return, so its file pointer is valid only as long as the buffer is.
// bDialogOK tells whether a name was chosen.
void AdvancedSetting::OpenKWXDialog(WCHAR* fileName) {
    ofn = {};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = corvix::ui::HwndFor(this);
    // Windows takes existing content as the initial file name, so the buffer has to start out
    // empty.
    fileName[0] = 0;
    ofn.lpstrFile = fileName;
    ofn.nMaxFile = 256;
    ofn.nFilterIndex = 1;
    ofn.Flags = OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST;
    bDialogOK = GetOpenFileNameW(&ofn) != FALSE;
}

// Needs the same 256-character buffer as OpenKWXDialog and reports through the same members,
// overwriting what an earlier dialog left there.
void AdvancedSetting::SaveKWXDialog(WCHAR* fileName) {
    ofn = {};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = corvix::ui::HwndFor(this);
    fileName[0] = 0;
    ofn.lpstrFile = fileName;
    ofn.nMaxFile = 256;
    ofn.nFilterIndex = 1;
    // A save names a new file: the file need not exist yet.
    ofn.Flags = OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST;
    bDialogOK = GetSaveFileNameW(&ofn) != FALSE;
}

// The printer's answer decides the result. Whether the question was confirmed matters only on
// failure: text 327 is shown after Ok, while a cancelled question returns false quietly.
bool AdvancedSetting::UnlockPrinter() {
    std::u16string key;
    const bool ok = Asker() ? Asker()(this, &key) : AskBuiltIn(this, &key);
    std::string ansi = corvix::Utf16ToAnsi(key);
    const std::int32_t result =
        Bridge().QVWLockPrinter(printerName.c_str(), ansi.c_str(), 15, false);
    // Both local copies of the key are overwritten as soon as the call is over, before a message
    // box can keep this function waiting.
    std::fill(ansi.begin(), ansi.end(), '\0');
    std::fill(key.begin(), key.end(), u'\0');
    if (result)
        return true;
    if (ok) {
        const std::u16string text = LoadText(327);
        MessageBoxW(corvix::ui::HwndFor(this), text.c_str(), u"Diagnostics", MB_ICONERROR);
    }
    return false;
}

void OpenAdvancedSettings(Form1& form) {
    TraceEvent("btnAdvancedSetting_Click");
    std::u16string warning = LoadText(303, 2048) + LoadText(306, 2048);
    // Keeps the joined warning to 2047 characters, whatever the two texts add up to.
    if (warning.size() > 2047)
        warning.resize(2047);
    const std::u16string caption = LoadText(133);
    MessageBoxW(corvix::ui::HwndFor(&form), warning.c_str(), caption.c_str(),
                MB_ICONINFORMATION | MB_OK);
    const int login = form.CheckAdvPassword();
    // Three outcomes are told apart: 0 shows message 136, 1 continues, and anything else returns
    // without a message.
    if (login == 0) {
        form.KWXMessageBox(136, MB_ICONERROR);
        return;
    }
    if (login != 1)
        return;
    const bool lock = IsOemLockVariant(form.identity.oem_country);
    // Without capabilities the type is 0 and the laminator counts as absent, so the window opens
    // without its two laminator tabs.
    const int type = form.caps ? static_cast<int>(form.caps->laminator_type) : 0;
    const bool present = form.caps && form.caps->laminator == 1;
    {
        AdvancedSetting window(form.config, form.printerName, type, present, lock, &form);
        RunModal(&window);
    }
    // The window changed at most its own copy, so the main form fetches the printer's current
    // settings itself.
    form.config = {};
    Bridge().QVWGetConfig(form.printerName.c_str(), &form.config);
}

}  // namespace toolbox
