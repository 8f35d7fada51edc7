/*
 * Shows a small progress dialog while a worker thread polls the printer. The first show starts one
 * of two loops: without a job id it polls until the printer is ready, and with one it follows that
 * job through pickup, action and completion. The worker changes widgets by posting to the window
 * thread, while the stop flag, guarded by a mutex and a condition variable, ends its waits early.
 * Every way of closing stops and joins the worker first, and the flag is not cleared again, so a
 * dialog object serves for one run.
 */
#include "toolbox/status_dialog.h"

#include <QShowEvent>
#include <chrono>
#include <cstdio>

#include "toolbox/bridgeapi.h"
#include "toolbox/messages.h"
#include "toolbox/trace.h"
#include "toolbox/widgets.h"

namespace toolbox {

namespace {

// States in which the printer is working on the job.
bool ActiveState(int state) {
    // ThreadJob needs this because state 1 is reported both before a job starts and after it ends.
    // Only a ready state that follows one of these shows that the job has run.
    return state == 2 || state == 4 || state == 9 || state == 10 || state == 11 || state == 15;
}

}  // namespace

// Only builds the widgets and stores the options; polling waits for the first show. The printer
// name is cut to 127 UTF-16 units.
Status::Status(QWidget* owner, const std::u16string& printer, int jobId, bool multiJob,
               bool magnetic, bool autoClose, int hint, bool magRead, bool ignoreOutOfCards)
    : QDialog(owner),
      printer_(printer.substr(0, 127)),
      jobId_(jobId),
      multiJob_(multiJob),
      magnetic_(magnetic),
      autoClose_(autoClose),
      hint_(hint),
      magRead_(magRead),
      ignoreOutOfCards_(ignoreOutOfCards) {
    setObjectName("Status");
    setWindowTitle("Status");
    // No system menu, no minimize or maximize box.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    barStatus = new QProgressBar(this);
    barStatus->setObjectName("barStatus");
    barStatus->setGeometry(8, 10, 200, 24);
    barStatus->setRange(0, 100);
    barStatus->setValue(0);
    barStatus->setTextVisible(true);
    // The status text is drawn inside the bar through its format string, which Text replaces
    // later.
    barStatus->setFormat("progress");
    btnOK = new QPushButton("OK", this);
    btnOK->setObjectName("btnOK");
    btnOK->setGeometry(216, 9, 76, 26);
    btnOK->setAutoDefault(false);
    lblCommand = new QLabel(this);
    lblCommand->setObjectName("lblCommand");
    lblCommand->setGeometry(8, 44, 284, 20);
    lblCommand->hide();
    connect(btnOK, &QPushButton::clicked, this, &Status::btnOK_Click);
    setFixedSize(300, 71);
    if (owner)
        move(owner->geometry().center() - rect().center());
}

Status::~Status() {
    StopWorker();
}

void Status::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!loaded_)
        Status_Load();
}

void Status::Status_Load() {
    if (loaded_)
        return;
    loaded_ = true;
    // -1 stands for no outcome yet. Only ThreadJob changes it, to 0 on completion or to the state
    // number of a printer error.
    result_ = -1;
    if (jobId_ != 0) {
        // For a mag read, OK stays disabled until the worker enables it. Other jobs can be
        // dismissed at once.
        btnOK->setEnabled(!magRead_);
        worker_ = std::thread([this] {
            ThreadJob();
            ended_ = true;
        });
    } else {
        btnOK->setEnabled(true);
        worker_ = std::thread([this] {
            ThreadFn();
            ended_ = true;
        });
    }
}

void Status::btnOK_Click() {
    // accept leads to done, which stops the worker again; that second call finds nothing to join.
    StopWorker();
    accept();
}

void Status::done(int r) {
    // The worker never outlives the dialog's show.
    StopWorker();
    QDialog::done(r);
}

// May be called repeatedly, and also when no worker was started. Destroying a std::thread that is
// still joinable would terminate the program, so the destructor calls this too.
void Status::StopWorker() {
    {
        // Setting the flag under the mutex keeps the worker from checking it, missing the change
        // and then sleeping through the notification.
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    if (worker_.joinable())
        worker_.join();
}

// Sleeps for the scaled time and returns false as soon as a stop is requested, at once if it
// already was. The worker loops return on false, which bounds how long StopWorker has to wait
// between printer calls.
bool Status::Wait(int ms) {
    std::unique_lock lock(mutex_);
    wake_.wait_for(lock, std::chrono::milliseconds(ScaledMs(ms)), [this] { return stop_; });
    return !stop_;
}

bool Status::Stopped() {
    std::lock_guard lock(mutex_);
    return stop_;
}

void Status::UpdateStatus(int value) {
    barStatus->setValue(value);
}

void Status::Text(const std::u16string& text) {
    // Widgets may be touched only on the window thread, so the converted text is captured by value
    // and handed over.
    OnWindowThread(this, [this, t = Q(text)] {
        barStatus->setFormat(t);
        emit textShown(t);
    });
}

void Status::Value(int value) {
    // Stored on the calling thread before the bar is updated, so the next step computed by the
    // worker starts from the new value.
    value_ = value;
    OnWindowThread(this, [this, value] { UpdateStatus(value); });
}

void Status::Ok(bool enabled) {
    OnWindowThread(this, [this, enabled] { btnOK->setEnabled(enabled); });
}

void Status::AutoClose() {
    OnWindowThread(this, [this] {
        // The user may have closed the dialog before this runs.
        if (isVisible())
            done(QDialog::Accepted);
    });
}

// Returns false if the entry point is absent or the call fails, and then leaves the state
// untouched. Callers start with 0, which is itself a valid state, so they must check the return
// value.
bool Status::ReadStatus(int* state) {
    const BridgeApi& api = Bridge();
    std::uint32_t code = 0;
    QVGeneralStatus general{};
    bool parsed = false;
    if (!api.QVWGetPrinterStatus ||
        !api.QVWGetPrinterStatus(printer_.c_str(), &code, &general, &parsed))
        return false;
    *state = static_cast<int>(code);
    return true;
}

// A failed read gives 0, so callers cannot tell it from the printer reporting no id.
int Status::ReadId(const char16_t* request) {
    const BridgeApi& api = Bridge();
    std::int32_t id = 0;
    if (!api.QVWGetIDs || !api.QVWGetIDs(printer_.c_str(), request, &id))
        return 0;
    return id;
}

void Status::ThreadFn() {
    for (;;) {
        if (!Wait(1000))
            return;
        int state = 0;
        if (!ReadStatus(&state)) {
            Text(u"Offline");
            Value(100);
            Ok(true);
            // An unreachable printer does not end the loop; the next successful read replaces the
            // offline text.
            continue;
        }
        // Ready is the only state that ends this loop by itself; every other one is shown and
        // polled again.
        if (state == 1) {
            Text(u"Ready");
            Value(100);
            Ok(true);
            return;
        }
        Value(10);
        switch (state) {
            case 0:
                Text(u"Printer initializing");
                Ok(true);
                break;
            case 2:
                Text(u"Printer warming up");
                Ok(true);
                break;
            case 3:
                Text(u"standby");
                Ok(true);
                break;
            case 4:
                Text(u"printing progress");
                break;
            case 6:
                Text(u"Offline");
                break;
            case 7:
                Text(u"Canceling");
                break;
            case 8:
                Text(u"Temperature out of range");
                break;
            case 9:
                Text(u"Mag operation");
                break;
            case 10:
                Text(u"Contact operation");
                break;
            case 11:
                Text(u"Contactless operation");
                break;
            case 14:
                Text(u"Diagnostic progress");
                if (value_ < 90)
                    Value(value_ + 5);
                break;
            case 15:
                Text(u"Cooling");
                Ok(true);
                break;
            case 16:
                Text(u"Insert card");
                break;
            case 17:
                Text(u"Laminating");
                break;
            case 18:
                Text(u"Laminator heating");
                break;
            case 19:
                Text(u"Unknown Error");
                Value(0);
                Ok(true);
                break;
            case 20:
                if (value_ < 100)
                    Value(value_ + 1);
                Ok(true);
                break;
            default:
                Text(GetErrorString(state));
                Ok(true);
                break;
        }
    }
}

void Status::ThreadJob() {
    Text(u"Queued");
    Value(10);

    // The printer takes up the job.
    int id = 0;
    bool matched = false;
    // Makes up to ten reads, one per wait. A failed status read is shown but does not end the
    // attempt.
    for (int read = 0; read < 10; ++read) {
        if (!Wait(1000))
            return;
        id = ReadId(u"Get JobID");
        if (id == jobId_) {
            matched = true;
            break;
        }
        int state = 0;
        if (!ReadStatus(&state)) {
            Text(u"Communication error");
            Value(100);
            Ok(true);
        }
    }
    // Only the last id read counts here. A nonzero id that belongs to another job still goes on to
    // the action phase, while 0 gives up. This return skips the automatic close, so the message
    // stays on screen.
    if (!matched && id == 0) {
        Text(u"Failed to get JobID");
        Ok(true);
        Value(100);
        return;
    }

    // It starts an action for it.
    Value(20);
    bool acted = false;
    // Any positive action id is accepted; it is not compared with the job id. After twenty reads
    // without one the worker gives up, again leaving the dialog open.
    for (int read = 0; read < 20; ++read) {
        if (!Wait(1000))
            return;
        if (ReadId(u"Get ActionID") > 0) {
            acted = true;
            break;
        }
    }
    if (!acted) {
        Text(u"Failed to get ActionID");
        Ok(true);
        Value(100);
        return;
    }

    if (!Wait(1000))
        return;
    Value(40);
    bool seenActive = false, complete = false;
    const std::u16string magText = magRead_ ? u"Reading Mag Card" : u"Magnetic Encoding";
    // Steps stop once the bar reaches 90, keeping the end for completion. From 40 in steps of 3 it
    // climbs to 88, then 91, and stays there.
    auto progress = [this](int step) {
        if (value_ < 90)
            Value(value_ + step);
    };
    for (;;) {
        if (multiJob_) {
            // A multi-job run counts as complete only after twenty zero job ids in a row. Reads of
            // 0, 0, 5 leave the loop with zeros at 2, so the count starts afresh on the next pass.
            // Once set, complete stays set.
            int zeros = 0;
            for (; zeros < 20; ++zeros) {
                if (!Wait(1000))
                    return;
                const int current = ReadId(u"Get JobID");
                char line[96];
                std::snprintf(line, sizeof line, "Job id  is %d and End Job id is %d", current, 0);
                SaveErrorMsg(line);
                if (current != 0)
                    break;
            }
            if (zeros == 20 && !complete) {
                complete = true;
                SaveErrorMsg("Job Complete is true");
            }
        }
        int state = 0;
        if (!ReadStatus(&state)) {
            Text(u"Communication error");
            Ok(true);
            Value(100);
            // Leaves the polling loop rather than the function, so the automatic close still
            // applies.
            break;
        }
        bool finished = false;
        seenActive = seenActive || ActiveState(state);
        switch (state) {
            case 0:
                Text(u"Printer initializing");
                Ok(true);
                break;
            case 1:
                // A printer that is ready before the job begins must not count as done, hence the
                // need for an earlier active state. Magnetic jobs are exempt from that, and
                // multi-job runs must also be complete.
                if ((seenActive || magnetic_) && (!multiJob_ || complete))
                    finished = true;
                break;
            case 2:
                Text(u"Printer warming up");
                break;
            case 3:
                Text(u"standby");
                Ok(true);
                break;
            case 4:
                Text(magnetic_ ? magText : u"printing progress");
                progress(3);
                break;
            case 6:
                Text(u"Offline");
                break;
            case 7:
                Text(u"Canceling");
                break;
            case 8:
                Text(u"Temperature out of range");
                break;
            case 9:
                Text(magnetic_ ? magText : u"Mag operation");
                progress(3);
                break;
            case 10:
                Text(u"Contact operation");
                progress(3);
                break;
            case 11:
                Text(u"Contactless operation");
                progress(3);
                break;
            case 14:
                Text(u"Diagnostic progress");
                progress(5);
                break;
            case 15:
                Text(u"Cooling");
                break;
            case 16:
                Text(u"Insert card");
                break;
            case 17:
                Text(u"Laminating");
                break;
            case 18:
                Text(u"Laminator heating");
                break;
            case 19:
                Text(u"Unknown Error");
                Value(0);
                Ok(true);
                break;
            case 20:
                if (value_ < 100)
                    Value(value_ + 1);
                Ok(true);
                break;
            case 4016:
                // With this option, the state ends a finished mag read normally instead of as an
                // error. Because complete is set only in the multi-job branch, a single job always
                // falls through to the error case.
                if (ignoreOutOfCards_ && complete && magRead_) {
                    finished = true;
                    break;
                }
                [[fallthrough]];
            default:
                Text(GetErrorString(state));
                // Polling goes on after an error, so a printer that recovers and finishes
                // overwrites this with 0.
                result_ = state;
                Ok(true);
                break;
        }
        if (finished) {
            Text(u"Completed");
            result_ = 0;
            Ok(true);
            Value(100);
            break;
        }
        if (!Wait(2000))
            return;
    }
    if (autoClose_)
        AutoClose();
}

}  // namespace toolbox
