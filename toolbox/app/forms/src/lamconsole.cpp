// "Native Debug": a terminal to the laminator's own command interpreter. One worker polls the
// laminator's answers, one plays a command file; both hand every control change to the window's
// thread and are joined before the tab goes.
#include <QKeyEvent>
#include <QLabel>
#include <QScrollBar>
#include <QThread>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "base/codepage.h"
#include "toolbox/engtabs.h"
#include "toolbox/files.h"
#include "toolbox/lamconsole_text.h"
#include "toolbox/settings.h"
#include "toolbox/widgets.h"
#include "ui/commdlg.h"
#include "ui/forms.h"
#include "ui/winuser.h"

namespace toolbox {

namespace {

QPushButton* Button(QWidget* parent, const char* name, const char* text, QRect at) {
    auto* b = new QPushButton(text, parent);
    b->setObjectName(name);
    b->setGeometry(at);
    return b;
}

// Printer states in which btnNDOn_Click lets the mode start; with any other code, such as 0 or 4,
// it shows message 207 and changes nothing.
constexpr std::uint32_t kIdle = 1, kHeating = 2, kStandby = 3, kCooling = 15;

}  // namespace

NativeDebugTab::NativeDebugTab(AdvancedSetting& window, QWidget* page)
    : QWidget(page), w_(window), poll_(this), file_(this) {
    setObjectName("NativeDebugTab");
    setGeometry(0, 0, 700, 560);
    txtCommands = new QPlainTextEdit(this);
    txtCommands->setObjectName("txtCommands");
    txtCommands->setReadOnly(true);
    txtCommands->setGeometry(8, 8, 684, 420);
    (new QLabel("Command", this))->setGeometry(8, 440, 70, 24);
    txtCommand = new QLineEdit(this);
    txtCommand->setObjectName("txtCommand");
    // Limits typed commands only. Lines from a command file never pass through this field, so
    // their length is checked by CommandElement in SendCommand.
    txtCommand->setMaxLength(32);
    txtCommand->setGeometry(80, 440, 420, 24);
    txtCommand->installEventFilter(this);
    btnSendNativeDebug = Button(this, "btnSendNativeDebug", "Send", {508, 438, 90, 28});
    btnNDOn = Button(this, "btnNDOn", "Start", {8, 480, 90, 28});
    btnNDOff = Button(this, "btnNDOff", "Stop", {104, 480, 90, 28});
    btnLoadCmd = Button(this, "btnLoadCmd", "Load", {200, 480, 90, 28});
    btnLogData = Button(this, "btnLogData", "Log Data", {296, 480, 90, 28});
    auto* exit = Button(this, "btnnativeDebugExit", "Exit", {582, 520, 110, 28});
    connect(btnNDOn, &QPushButton::clicked, this, &NativeDebugTab::btnNDOn_Click);
    connect(btnNDOff, &QPushButton::clicked, this, &NativeDebugTab::btnNDOff_Click);
    connect(btnSendNativeDebug, &QPushButton::clicked, this,
            &NativeDebugTab::btnSendNativeDebug_Click);
    connect(btnLoadCmd, &QPushButton::clicked, this, &NativeDebugTab::btnLoadCmd_Click);
    connect(btnLogData, &QPushButton::clicked, this, &NativeDebugTab::btnLogData_Click);
    connect(exit, &QPushButton::clicked, &w_, &QDialog::close);
    // The frame turns the mode off at a tab change (it sends "off" itself) and at closing.
    connect(w_.tabControl, &QTabWidget::currentChanged, this, [this] {
        if (started_ && !w_.bNativeDebugStarted)
            ModeOff();
    });
    w_.AddClosingStep([this] { ModeOff(); });
}

// Both flags drop before the joins so that the worker loops end at their next check. The joins
// must finish here, because the workers use this tab's flags, log path and lock through the
// captured pointer.
NativeDebugTab::~NativeDebugTab() {
    started_ = false;
    loading_ = false;
    file_.Join();
    poll_.Join();
}

// Sends nothing to the laminator and does not wait: it clears the flags, asks both workers to stop
// and resets the buttons. Whoever calls it must see to the "off" command, as btnNDOff_Click does
// just before.
void NativeDebugTab::ModeOff() {
    started_ = false;
    loading_ = false;
    w_.bCommandFile = false;
    poll_.RequestStop();
    file_.RequestStop();
    SetControls(false);
}

void NativeDebugTab::SetControls(bool on) {
    btnNDOn->setEnabled(!on);
    for (QPushButton* b : {btnNDOff, btnLoadCmd, btnLogData, btnSendNativeDebug})
        b->setEnabled(on);
    // The command line stays usable in both states; Return with the mode off therefore still
    // reaches SendCommand, which answers with message 576.
    txtCommand->setEnabled(true);
}

void NativeDebugTab::Fill_NativeDebug() {
    started_ = false;
    w_.bNativeDebugStarted = false;
    SetControls(false);
    btnLogData->setText("Log Data");
    txtCommands->clear();
    std::lock_guard lock(logLock_);
    // An empty path is enough to make SaveLogData return early, whatever logging_ holds, until a
    // new log file is chosen.
    logFile_.clear();
}

// Must run on the window's thread. The cursor is a copy, so the user's own selection is not moved,
// and no line end is added: the text has to bring its own, as the echo in SendCommand does.
void NativeDebugTab::Append(const QString& text) {
    QTextCursor cursor = txtCommands->textCursor();
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(text);
    txtCommands->verticalScrollBar()->setValue(txtCommands->verticalScrollBar()->maximum());
}

void NativeDebugTab::btnNDOn_Click() {
    if (started_)
        return;
    std::uint32_t state = 0;
    QVGeneralStatus general{};
    bool parsed = false;
    if (!Bridge().QVWGetPrinterStatus(w_.printerName.c_str(), &state, &general, &parsed) ||
        (state != kIdle && state != kHeating && state != kCooling && state != kStandby)) {
        w_.KWXMessageBox(207, MB_ICONINFORMATION);
        return;
    }
    Bridge().QVWDeviceControlCmdLaminator(w_.printerName.c_str(),
                                          lamconsole::ModeText(true).c_str());
    started_ = true;
    w_.bNativeDebugStarted = true;
    SetControls(true);
    const std::u16string printer = w_.printerName;
    // The worker gets its own copy of the printer name and asks for an answer about four times a
    // second. It writes the log itself but posts the display text, because widgets belong to the
    // window's thread.
    poll_.Start([this, printer](const FormWorker::Run& run) {
        while (started_ && !run.Stopped()) {
            char answer[lamconsole::kMaxAnswer + 1] = {};
            if (Bridge().QVWLaminatorCmdResponse(printer.c_str(), answer)) {
                // The buffer is one longer than kMaxAnswer, so an answer that fills it completely
                // still ends in a zero before AnswerText reads it as a string.
                answer[lamconsole::kMaxAnswer] = 0;
                const std::string text = lamconsole::AnswerText(answer);
                if (!text.empty()) {
                    SaveLogData(text);
                    run.Post([this, text] { Append(QString::fromLatin1(text.c_str())); });
                }
            }
            run.Wait(250);
        }
    });
}

void NativeDebugTab::btnNDOff_Click() {
    if (!started_)
        return;
    // The command goes out before the flags fall, since ModeOff only cleans up on this side.
    w_.SendNativeDebugOff();
    w_.bNativeDebugStarted = false;
    ModeOff();
}

// Called from the window's thread for typed commands and from the file worker for loaded ones.
// False means only that the mode is off and ends a command file; an oversized line or a refused
// send still returns true, so the file goes on with its next line.
bool NativeDebugTab::SendCommand(const std::string& command) {
    const bool onWindowThread = QThread::currentThread() == thread();
    if (!started_) {
        if (onWindowThread)
            w_.KWXMessageBox(576, MB_ICONERROR);
        else
            OnWindowThread(this, [this] { w_.KWXMessageBox(576, MB_ICONERROR); });
        return false;
    }
    std::string element;
    // A line whose element would pass the laminator's limit is not sent.
    if (!lamconsole::CommandElement(command, &element))
        return true;
    // Only a command the bridge accepted is echoed and logged, with "> " in front to tell it from
    // the laminator's answers.
    if (Bridge().QVWDeviceControlCmdLaminator(w_.printerName.c_str(), element.c_str())) {
        const QString echo = QString::fromLatin1(("> " + command + "\r\n").c_str());
        if (onWindowThread)
            Append(echo);
        else
            OnWindowThread(this, [this, echo] { Append(echo); });
        SaveLogData("> " + command + "\r\n");
    }
    return true;
}

void NativeDebugTab::SaveLogData(const std::string& text) {
    // One writer at a time: open, write, close per text.
    std::lock_guard lock(logLock_);
    if (!logging_ || logFile_.empty())
        return;
    const std::string name = corvix::Utf16ToAnsi(logFile_);
    const std::u16string wide = corvix::AnsiToUtf16(name);
    // Append mode creates the file when it is missing and keeps earlier texts, which matters
    // because the file is reopened for each one.
    std::FILE* f = std::fopen(NativePath(wide).c_str(), "a+");
    if (f == nullptr)
        return;
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
}

void NativeDebugTab::btnSendNativeDebug_Click() {
    const std::string command = corvix::Utf16ToAnsi(U(txtCommand->text()));
    SendCommand(command);
    txtCommand->clear();
}

// Return and keypad Enter are separate key codes and both send. Returning true consumes the key,
// so it does not travel on to the dialog, where it could press a default button.
bool NativeDebugTab::eventFilter(QObject* watched, QEvent* event) {
    if (watched == txtCommand && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            btnSendNativeDebug_Click();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void NativeDebugTab::btnLoadCmd_Click() {
    WCHAR file[260] = {};
    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = corvix::ui::HwndFor(&w_);
    ofn.lpstrFilter = u"Text File\0*.txt*\0";
    ofn.lpstrDefExt = u"txt";
    ofn.lpstrFile = file;
    ofn.nMaxFile = 260;
    ofn.Flags = OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST;
    if (!GetOpenFileNameW(&ofn) || file[0] == 0)
        return;
    commandFile_ = corvix::Utf16ToAnsi(file).substr(0, 259);
    std::string bytes;
    {
        std::ifstream in(NativePath(corvix::AnsiToUtf16(commandFile_)), std::ios::binary);
        if (in) {
            // At most kMaxCommandElement bytes are taken from the file, then the buffer shrinks to
            // what was really read. A file that cannot be opened leaves it empty.
            bytes.resize(lamconsole::kMaxCommandElement);
            in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
            bytes.resize(static_cast<std::size_t>(in.gcount()));
        }
    }
    // Keeps typed commands and a Stop click from mixing with the file while it plays; btnNDOn is
    // already disabled because the mode is on.
    for (QWidget* c : std::initializer_list<QWidget*>{btnLoadCmd, btnNDOff, btnLogData,
                                                      btnSendNativeDebug, txtCommand})
        c->setEnabled(false);
    loading_ = true;
    w_.bCommandFile = true;
    // The worker owns a copy of the bytes. It checks the flags before each line and pauses 500 ms
    // after it, so ten lines take about five seconds.
    file_.Start([this, bytes](const FormWorker::Run& run) {
        for (const std::string& line : lamconsole::CommandLines(bytes)) {
            if (!loading_ || !started_ || run.Stopped())
                break;
            if (!SendCommand(line))
                break;
            run.Wait(500);
        }
        loading_ = false;
        run.Post([this] {
            w_.bCommandFile = false;
            // The mode may have ended before this runs on the window's thread. ModeOff has then
            // set the buttons already, and enabling them here would undo that.
            if (!started_)
                return;
            for (QWidget* c : std::initializer_list<QWidget*>{txtCommand, btnLoadCmd, btnNDOff,
                                                              btnLogData, btnSendNativeDebug})
                c->setEnabled(true);
        });
    });
}

void NativeDebugTab::btnLogData_Click() {
    // The caption doubles as the switch between starting and stopping the log, so code that resets
    // logging must reset the caption too, as Fill_NativeDebug does.
    if (btnLogData->text() == "Log Data") {
        WCHAR file[260] = {};
        const std::u16string folder = ToolboxDataFolder().substr(0, 259);
        OPENFILENAMEW ofn{};
        ofn.lStructSize = sizeof ofn;
        ofn.hwndOwner = corvix::ui::HwndFor(&w_);
        ofn.lpstrFilter = u"Text File\0*.txt*\0";
        ofn.lpstrDefExt = u"txt";
        ofn.lpstrInitialDir = folder.c_str();
        ofn.lpstrFile = file;
        ofn.nMaxFile = 260;
        ofn.Flags = OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST;
        if (!GetSaveFileNameW(&ofn) || file[0] == 0)
            return;
        // Taken only after the file dialog has closed; held any earlier, it would block the
        // workers in SaveLogData while the user chooses.
        std::lock_guard lock(logLock_);
        logFile_ = file;
        std::error_code ec;
        // Starts the log afresh, as SaveLogData only appends. The error code form keeps a file
        // that does not exist yet from throwing.
        std::filesystem::remove(NativePath(logFile_), ec);
        logging_ = true;
        btnLogData->setText("Stop Log");
    } else {
        std::lock_guard lock(logLock_);
        logging_ = false;
        btnLogData->setText("Log Data");
    }
}

void MountNativeDebugTab(AdvancedSetting& window) {
    auto* tab = new NativeDebugTab(window, window.Page(EngTab::NativeDebug));
    // The page owns the tab as its Qt parent, while this function keeps a bare pointer, so it must
    // not be called once the page is gone.
    window.SetFill(EngTab::NativeDebug, [tab] { tab->Fill_NativeDebug(); });
}

}  // namespace toolbox
