/*
 * Switches one printer motor on, off or to warm-up from a small dialog and shows the printer's
 * status meanwhile. Each of these buttons stores its state in the caller's parameters, presets the
 * buttons and sends the command. An accepted start or warm-up launches a worker that asks for the
 * status every second until the printer is ready, the query fails or it is told to stop. The
 * worker touches no widget itself but posts each change to the window's thread. The strings it
 * needs sit in a shared block filled by the constructor, so MotorStatus_Load can send at once.
 */
#include "toolbox/motorstatus.h"

#include <QCloseEvent>
#include <QKeyEvent>

#include "toolbox/bridgeapi.h"
#include "toolbox/messages.h"
#include "toolbox/widgets.h"

namespace toolbox {

// What the dialog and its thread share; the thread may outlive the dialog inside a reply.
struct MotorState {
    // Written only in the constructor, before a worker exists, and just read afterwards, so no
    // lock is needed.
    std::u16string printer, word, name;
    bool ribbonTakeup = false;
};

MotorStatus::MotorStatus(MotorDiagnostics* params, QWidget* owner)
    : ButtonClosedDialog(owner),
      params_(params),
      state_(std::make_shared<MotorState>()),
      worker_(this) {
    setObjectName("MotorStatus");
    setWindowTitle("Motor Diagnostic Status");
    // Without a system menu or close button hint the title bar offers no way out, which leaves
    // btnClose as the visible exit.
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::CustomizeWindowHint);
    // Turns a null pointer into an empty string and copies the text, so the worker does not depend
    // on the caller's buffers.
    auto text = [](const WCHAR* t) { return t ? std::u16string(t) : std::u16string(); };
    state_->printer = text(params->wszPrinterName);
    state_->word = text(params->wszSubCommand);
    state_->name = text(params->wszDisplayName);
    state_->ribbonTakeup = state_->word == u"ribbon_takeup";
    resize(400, 170);
    lblCommand = new QLabel(
        "To turn off the motor, choose 'Off' button and to turn on the motor choose the 'On' "
        "button.",
        this);
    lblCommand->setObjectName("lblCommand");
    lblCommand->setWordWrap(true);
    lblCommand->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    lblCommand->setGeometry(10, 10, 380, 70);
    pbStatus = new QProgressBar(this);
    pbStatus->setObjectName("pbStatus");
    pbStatus->setRange(0, 100);
    pbStatus->setValue(0);
    pbStatus->setTextVisible(true);
    pbStatus->setFormat("");
    pbStatus->setAlignment(Qt::AlignCenter);
    pbStatus->setGeometry(10, 88, 380, 22);
    struct B {
        QPushButton** slot;
        const char* name;
        const char* text;
        int x;
    };
    for (const B& b :
         {B{&btnOn, "btnOn", "On", 10}, B{&btnOff, "btnOff", "Off", 105},
          B{&btnWarmUp, "btnWarmUp", "Warm up", 200}, B{&btnClose, "btnClose", "Close", 295}}) {
        *b.slot = new QPushButton(b.text, this);
        (*b.slot)->setObjectName(b.name);
        (*b.slot)->setGeometry(b.x, 126, 90, 28);
    }
    connect(btnOn, &QPushButton::clicked, this, &MotorStatus::btnOn_Click);
    connect(btnOff, &QPushButton::clicked, this, &MotorStatus::btnOff_Click);
    connect(btnWarmUp, &QPushButton::clicked, this, &MotorStatus::btnWarmUp_Click);
    connect(btnClose, &QPushButton::clicked, this, &MotorStatus::btnClose_Click);
}

MotorStatus::~MotorStatus() = default;

// Sets the buttons for the time before the printer's answer; Send and the worker release them
// later. On is disabled in every state, and the default branch, used for warm-up, leaves Close as
// it was.
void MotorStatus::ButtonStates() {
    switch (params_->nState) {
        case 0:
            btnOn->setEnabled(false);
            btnOff->setEnabled(false);
            btnClose->setEnabled(true);
            break;
        case 1:
            btnOn->setEnabled(false);
            btnOff->setEnabled(true);
            btnClose->setEnabled(false);
            break;
        default:
            btnOn->setEnabled(false);
            btnOff->setEnabled(true);
            break;
    }
}

void MotorStatus::MotorStatus_Load() {
    btnWarmUp->setEnabled(false);
    ButtonStates();
    // Overrides the state 1 case, which disables Close, so the dialog can be left if the first
    // command is refused.
    btnClose->setEnabled(true);
    const std::u16string& w = state_->word;
    // These three motors wait for the user to press On. For other words the command goes out at
    // once, with the state the caller put into the parameters.
    if (w == u"film_takeup" || w == u"film_payout" || w == u"card_feed") {
        btnOn->setEnabled(true);
        btnOff->setEnabled(false);
        btnWarmUp->setEnabled(false);
        lblCommand->setText(Q(LoadText(w == u"card_feed" ? 67 : 64)));
        return;
    }
    lblCommand->setText(Q(u"Turning on the " + state_->name + u" motor...\n"));
    Send();
}

// Success needs both a true return and a zero code. A nonzero state then starts the polling, while
// state 0 stops it and shows the finished result directly.
void MotorStatus::Send() {
    pbStatus->setFormat("");
    std::int32_t code = 0;
    const bool ok = Bridge().QVWDeviceControlCmdMotor(
        state_->printer.c_str(), state_->word.c_str(), params_->fRpm, params_->nPeriod,
        params_->bForward != 0, params_->nState, params_->nSpeed, &code);
    // A refused command leaves the buttons as they were set before it.
    if (!ok || code != 0)
        return;
    if (params_->nState != 0) {
        btnClose->setEnabled(false);
        pbStatus->setValue(0);
        StartPolling();
        return;
    }
    // Asked to stop, the worker leaves at its next wait without posting its closing changes, so
    // the buttons set below stand.
    worker_.RequestStop();
    pbStatus->setFormat(Q(state_->word + u" motor switched off"));
    btnClose->setEnabled(true);
    btnOff->setEnabled(true);
    btnOn->setEnabled(true);
    pbStatus->setValue(100);
    btnWarmUp->setEnabled(state_->ribbonTakeup);
}

void MotorStatus::StartPolling() {
    std::shared_ptr<MotorState> s = state_;
    MotorStatus* self = this;
    worker_.Start([s, self](const FormWorker::Run& run) {
        // Wraps a widget change for the window's thread. The worker only passes the dialog pointer
        // along; it is used inside the posted function.
        auto ui = [&run, self](auto f) { run.Post([self, f] { f(self); }); };
        ui([](MotorStatus* d) { d->pbStatus->setValue(10); });
        int progress = 10;
        bool end = false;
        while (!end) {
            // Waiting comes first, so the first query is made a second after the command, not
            // straight after it.
            if (!run.Wait(1000))
                return;  // ended by Off or Close: their own buttons stand
            std::uint32_t code = 0;
            QVGeneralStatus general{};
            bool parsed = false;
            // A failed query ends the polling. The closing post below changes no caption, so
            // "Offline" stays visible.
            if (!Bridge().QVWGetPrinterStatus(s->printer.c_str(), &code, &general, &parsed)) {
                ui([](MotorStatus* d) {
                    d->pbStatus->setFormat("Offline");
                    d->btnClose->setEnabled(true);
                    d->pbStatus->setValue(100);
                });
                break;
            }
            QString caption;
            switch (code) {
                case 0:
                    caption = "Printer initializing";
                    break;
                case 1:
                    caption = "Ready";
                    end = true;
                    break;
                case 2:
                    caption = "Printer warming up";
                    break;
                case 3:
                    caption = "standby";
                    break;
                case 4:
                    caption = "printing progress";
                    break;
                case 6:
                    caption = "Offline";
                    break;
                case 7:
                    caption = "Canceling";
                    break;
                case 8:
                    caption = "Temperature out of range";
                    break;
                case 9:
                    caption = "Mag operation";
                    break;
                case 10:
                    caption = "Contact operation";
                    break;
                case 11:
                    caption = "Contactless operation";
                    break;
                case 14:
                    caption = "Diagnostic progress";
                    // Creeps from 10 in steps of 5 and stops at 90, reached after 16 such reports;
                    // 100 is kept for the end.
                    if (progress < 90)
                        progress += 5;
                    break;
                case 15:
                    caption = "Cooling";
                    break;
                case 16:
                    caption = "Insert card";
                    break;
                case 17:
                    caption = "Laminating";
                    break;
                case 18:
                    caption = "Laminator heating";
                    break;
                case 19:
                    caption = "Unknown Error";
                    // Empties the bar but keeps polling; a following diagnostic report would count
                    // up from 0 to 5.
                    progress = 0;
                    break;
                case 20:
                    // Applies to the while loop, not the switch: caption and bar stay as they are
                    // and the next query follows after another wait.
                    continue;  // busy: no change
                // Other codes show their error text and allow closing, but the polling goes on, so
                // a later code 1 can still end it normally.
                default: {
                    const QString text = Q(GetErrorString(static_cast<int>(code)));
                    ui([text](MotorStatus* d) {
                        d->pbStatus->setFormat(text);
                        d->btnClose->setEnabled(true);
                    });
                    continue;
                }
            }
            // Copied by value, because progress may have changed again by the time the posted
            // function runs.
            const int p = end ? 100 : progress;
            ui([caption, p](MotorStatus* d) {
                d->pbStatus->setFormat(caption);
                d->pbStatus->setValue(p);
            });
        }
        // Reached after "Ready" or a failed query, not after a requested stop, which returns from
        // inside the loop.
        const bool takeup = s->ribbonTakeup;
        ui([takeup](MotorStatus* d) {
            d->pbStatus->setValue(100);
            d->btnWarmUp->setEnabled(takeup);
            d->btnOff->setEnabled(true);
            d->btnOn->setEnabled(true);
        });
    });
}

void MotorStatus::btnOn_Click() {
    // This writes to the caller's structure, not a copy, so it must outlive the dialog and keeps
    // the last state chosen.
    params_->nState = 1;
    lblCommand->setText(Q(u"Turning on the " + state_->name + u" motor...\n"));
    ButtonStates();
    Send();
    lblCommand->setText(Q(u"Turned on the " + state_->name + u" motor...\n"));
}

void MotorStatus::btnOff_Click() {
    params_->nState = 0;
    lblCommand->setText(Q(u"Turning off the " + state_->name + u" motor...\n"));
    ButtonStates();
    Send();
    lblCommand->setText(Q(u"Turned off the " + state_->name + u" motor...\n"));
}

void MotorStatus::btnWarmUp_Click() {
    // State 2 takes the default branch in ButtonStates and, being nonzero, is polled by Send just
    // like a start.
    params_->nState = 2;
    lblCommand->setText(Q(u"Warming up the " + state_->name + u" motor...\n"));
    ButtonStates();
    Send();
}

void MotorStatus::btnClose_Click() {
    // Not waited for: a thread inside a reply ends on its own and is joined then.
    worker_.RequestStop();
    AllowClose();
    // The result is Accepted however the motor was left; the last chosen state can be read from
    // the parameters.
    done(QDialog::Accepted);
}

}  // namespace toolbox
