/*
 * Runs step-by-step printer procedures, such as cleanings and calibrations, in a dialog. A table
 * of rows says what to do: a dialog event or a polling pass looks up the row for the command, word
 * and step, and Runner carries out its actions, which send device commands, change the controls
 * and move the step on. Once polling starts, a worker thread repeats this about once a second and
 * turns the printer's status into captions until the procedure ends or is stopped. Both threads
 * share WizardState, and the worker posts its changes to the controls instead of touching them.
 */
#include "toolbox/diagnostic.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QShowEvent>
#include <charconv>
#include <cstdio>
#include <mutex>

#include "base/codepage.h"
#include "diagnostic_table.h"
#include "toolbox/bridgeapi.h"
#include "toolbox/messages.h"
#include "toolbox/widgets.h"
#include "ui/forms.h"

namespace toolbox {

using namespace wizard;

// What the wizard and its polling thread share; it outlives the dialog while a thread runs, so
// the thread's end steps (restoring what the procedure changed) still have what they need.
struct WizardState {
    // These strings, like the numbers and the two lock flags below, are set in the dialog's
    // constructor before any thread runs and do not change afterwards, so both threads read them
    // without the mutex.
    std::u16string printer, command, word, display;
    std::string data;
    // Both this and cleaning can be changed by a row on either thread, hence atomic. ToggleOn
    // flips it; the table also uses it to tell two-sided from one-sided work.
    std::atomic<bool> on{false};
    std::atomic<bool> cleaning{false};
    float rpm = 0, low = 0, high = 0;
    int calType = 0;
    bool lock = false;    // bPrinterLock
    bool locked = false;  // the locked-printer form
    // Part of the key for finding a row. It starts at 0 and becomes -1 when an action has failed,
    // so that rows for a normal step no longer match.
    std::atomic<int> step{0};
    // aborted tells the worker to stop, close says the user wants the dialog gone, and
    // doorDisabled is true only while this wizard has the door sensor switched off.
    std::atomic<bool> aborted{false}, close{false}, doorDisabled{false};
    // The worker's view of the bar. Dispatch adds to this value, as it must not read the widget
    // from its own thread.
    std::atomic<int> progress{0};
    std::mutex m;
    // Under m: the transfer temperatures and type that SaveCool found in the printer, kept for
    // Restore. Four zero temperatures mean that nothing was saved.
    int TopSingle = 0, BottomSingle = 0, TopDouble = 0, BotDouble = 0, nSide = 0;
    // Under m: the whole text on show, so that AppendText can extend it without reading the label.
    std::u16string text;
    bool threadEnded = true;  // under m: no polling thread runs
};

// Where the changes of a row go: straight to the dialog on its thread, posted from the worker.
struct WizardUi {
    WizardState& s;
    Diagnostic* dlg;
    const FormWorker::Run* run;  // null on the dialog's thread

    // Runs a change at once on the dialog's thread, or posts it from the worker. The function must
    // carry its own copies of what it needs, because a posted one may run after the caller's
    // locals are gone.
    template <class F>
    void Ui(F f) const {
        if (!run) {
            f(dlg);
            return;
        }
        // Copies the pointer so that the posted function does not capture this object, which is a
        // local of the polling thread.
        Diagnostic* d = dlg;
        run->Post([d, f] { f(d); });
    }
    void SetText(const std::u16string& t) const {
        {
            std::lock_guard lock(s.m);
            s.text = t;
        }
        Ui([t](Diagnostic* d) { d->lblCommand->setText(Q(t)); });
    }
    void AppendText(const std::u16string& t) const {
        std::u16string all;
        {
            std::lock_guard lock(s.m);
            s.text += t;
            all = s.text;
        }
        Ui([all](Diagnostic* d) { d->lblCommand->setText(Q(all)); });
    }
    void Progress(int v) const {
        s.progress = v;
        Ui([v](Diagnostic* d) { d->barStatus->setValue(v); });
    }
    // The caption is the bar's format string, in which Qt replaces %p, %v and %m, so a caption
    // must not contain these by accident.
    void Caption(const std::u16string& c) const {
        Ui([c](Diagnostic* d) { d->barStatus->setFormat(Q(c)); });
    }
    void OkEnable(bool e) const {
        Ui([e](Diagnostic* d) { d->btnOK->setEnabled(e); });
    }
    void CloseEnable(bool e) const {
        Ui([e](Diagnostic* d) { d->btnClose->setEnabled(e); });
    }
};

namespace {

// Widens byte by byte, which is right for ASCII text only.
std::u16string A(const std::string& s) {
    return std::u16string(s.begin(), s.end());
}

// A 32-bit float in its shortest round-trip text.
std::u16string FloatText(float v) {
    char b[32];
    auto r = std::to_chars(b, b + sizeof b, v);
    return A(std::string(b, r.ptr));
}

std::u16string IntText(int v) {
    return A(std::to_string(v));
}

// Compares the word with a row's pattern. No pattern matches every word, and stars at both ends
// ask for a part of the word: "*roller*" is cut to "roller" and so matches both "transfer_roller"
// and "laminator_heater_roller". Otherwise the two must be equal.
bool WordMatches(const char16_t* pattern, const std::u16string& word) {
    if (!pattern)
        return true;
    std::u16string p(pattern);
    if (p.size() > 2 && p.front() == u'*' && p.back() == u'*')
        return word.find(p.substr(1, p.size() - 2)) != std::u16string::npos;
    return p == word;
}

// The first matching row wins, so in the table a row for a certain step or word has to stand
// before a more general one. Returns null when no row fits, which RunRow treats as nothing to do.
// The step is read once, so that a change by the other thread cannot affect half of the search.
const Row* FindRow(const WizardState& s, Event e) {
    const int step = s.step;
    for (const Row& r : Procedures()) {
        if (r.event != e || s.command != r.command || !WordMatches(r.word, s.word))
            continue;
        if (r.step != kAnyStep && r.step != step)
            continue;
        if ((r.form == Form::Standard && s.locked) || (r.form == Form::Locked && !s.locked))
            continue;
        return &r;
    }
    return nullptr;
}

// Tests an action's condition at the moment the action is reached. A ToggleOn earlier in the same
// row therefore decides which of the later On and Off actions run.
bool Applies(const WizardState& s, If when) {
    switch (when) {
        case If::Always:
            return true;
        case If::Lock:
            return s.lock;
        case If::NoLock:
            return !s.lock;
        case If::On:
        case If::TwoSided:
            return s.on;
        case If::Off:
        case If::OneSided:
            return !s.on;
    }
    return true;
}

// Puts the wizard's values into a row's text: %n the display name, %w the word, %p the data, %o
// "on" or "off". With the word "x_path", "Clean %w" becomes "Clean x_path". A percent sign before
// another letter or at the end is copied as it stands.
std::u16string Fill(const WizardState& s, const char16_t* text) {
    std::u16string out;
    for (const char16_t* p = text; *p; ++p) {
        if (*p == u'%' && p[1]) {
            switch (p[1]) {
                case u'n':
                    out += s.display;
                    ++p;
                    continue;
                case u'w':
                    out += s.word;
                    ++p;
                    continue;
                case u'p':
                    out += A(s.data);
                    ++p;
                    continue;
                case u'o':
                    out += s.on ? u"on" : u"off";
                    ++p;
                    continue;
                default:
                    break;
            }
        }
        out += *p;
    }
    return out;
}

// Sends one device command. The printer's code is passed on after a failure as well, since the
// door sensor actions look for code 5 there; callers that do not care pass null.
bool SendOthers(const WizardState& s, const std::u16string& element, const std::u16string& word,
                const char* data, bool on, int* code) {
    std::int32_t c = 0;
    const bool ok = Bridge().QVWDeviceControlCmdOthers(s.printer.c_str(), element.c_str(),
                                                       word.c_str(), data, on, &c);
    if (code)
        *code = c;
    return ok;
}

// The code is written only on success. The status is unsigned, so one with all bits set arrives as
// -1, which Dispatch has a case for.
bool ReadStatus(const WizardState& s, int* code) {
    std::uint32_t status = 0;
    QVGeneralStatus general{};
    bool parsed = false;
    if (!Bridge().QVWGetPrinterStatus(s.printer.c_str(), &status, &general, &parsed))
        return false;
    *code = static_cast<int>(status);
    return true;
}

// Looser than the caption "Ready": 14, which Dispatch shows as diagnostic progress, and 4016 also
// let a cooling step go on.
bool IsReadyCode(int code) {
    return code == 1 || code == 14 || code == 3 || code == 4016;
}

// The number formatting works on bytes, so the text is taken to UTF-8 and back. The buffer size is
// passed along, and a longer result is cut instead of overrunning it.
std::u16string CoolingText(UINT id, int top, int bottom) {
    const std::u16string format = LoadText(id, 512);
    // The string table's format holds two "%3d" conversions.
    std::string f8 = corvix::Utf16ToUtf8(format);
    char buf[600];
    std::snprintf(buf, sizeof buf, f8.c_str(), top, bottom);
    return corvix::Utf8ToUtf16(buf);
}

// The outcome of a row.
struct Outcome {
    bool stopped = false;  // a failure ended the row
    // endPass ends the polling thread after the current pass; skipStatus keeps Dispatch from
    // running in this pass and changing the caption the row has set.
    bool endPass = false;
    bool skipStatus = false;
};

class Runner {
public:
    // Only a reference to the WizardUi is kept, so that object must outlive the runner. The
    // callers declare both as locals, in that order.
    explicit Runner(const WizardUi& ui) : ui_(ui), s_(ui.s) {}

    Outcome RunRow(const Row* row) {
        Outcome o;
        if (!row)
            return o;
        // Actions run in table order, and the first one that returns false drops the rest of the
        // row, so later actions may rely on the earlier ones having worked.
        for (const Action& a : row->actions) {
            if (!Applies(s_, a.when))
                continue;
            if (!Do(a, &o)) {
                o.stopped = true;
                break;
            }
        }
        return o;
    }
    Outcome RunEvent(Event e) { return RunRow(FindRow(s_, e)); }

    // The row's own text goes before the message number in m; with neither, the shown text stays.
    // Calibrate uses m for flags, so its rows need a text of their own, or the flags would be
    // loaded as a message number.
    void Fail(const Action& a) {
        if (a.text)
            ui_.SetText(Fill(s_, a.text));
        else if (a.m)
            ui_.SetText(LoadText(static_cast<UINT>(a.m)));
        s_.step = -1;
    }

    // Switches the door sensor back on if this wizard switched it off; otherwise nothing is sent
    // and the result is true. The mode decides what a failure shows: 1 adds a line, 2 replaces the
    // text with message 170 but only for code 5, and 0 shows nothing. After a failure doorDisabled
    // stays true, so a later call tries again.
    bool DoorOn(int mode) {
        if (!s_.doorDisabled)
            return true;
        int code = 0;
        if (SendOthers(s_, u"sensor", u"door", "", true, &code)) {
            s_.doorDisabled = false;
            return true;
        }
        if (mode == 1)
            ui_.AppendText(u"\nFailed to enable door sensor.");
        else if (mode == 2 && code == 5)
            ui_.SetText(LoadText(170));
        return false;
    }

    // Writes back what SaveCool saved. The config is read afresh and only the transfer values are
    // replaced, so other settings keep their present values. The saved values are not cleared, so
    // a second call writes the same ones again.
    void Restore() {
        // The Close button and the ending worker can both get here, and one must finish its read
        // and write of the config before the other starts.
        std::lock_guard lock(restoreMutex());
        int ts, bs, td, bd, side;
        {
            std::lock_guard l(s_.m);
            ts = s_.TopSingle, bs = s_.BottomSingle, td = s_.TopDouble, bd = s_.BotDouble;
            side = s_.nSide;
        }
        if (!ts && !bs && !td && !bd)
            return;
        _QVConfiguration c{};
        const BridgeApi& api = Bridge();
        bool ok = api.QVWGetConfig(s_.printer.c_str(), &c);
        if (ok) {
            auto& t = c.transfer_settings.transfer_temps;
            t.top_single.value = ts;
            t.bot_single.value = bs;
            t.top_double.value = td;
            t.bot_double.value = bd;
            c.transfer_settings.transfer_type = side;
            ok = api.QVWSetConfig(s_.printer.c_str(), &c, 0x8000);
        }
        if (!ok) {
            ui_.AppendText(u"\nFailed to restore temperature.");
            s_.step = -1;
        }
    }

    // The status dispatch of a polling pass; true when the thread ends after it.
    bool Dispatch() {
        // An unreadable status does not end the polling: it shows Offline, lets the user close,
        // and the next pass tries again. When the wizard was aborted, the loop itself ends at its
        // next check.
        int code = 0;
        if (!ReadStatus(s_, &code) || s_.aborted) {
            ui_.Caption(u"Offline");
            ui_.CloseEnable(true);
            ui_.Progress(100);
            return false;
        }
        const int step = s_.step;
        const bool torque = s_.command == u"calibrate" && s_.word == u"ribbon_torque";
        // In the locked form 3 does not mean ready: as 6 it shows Offline and ends the thread only
        // at step 3.
        if (s_.locked && code == 3)
            code = 6;
        // Moves -1 past the case it shares with 6, so the locked form shows its error text instead
        // of Offline. After the switch the number is turned back into -1 for the lookup.
        if (s_.locked && code == -1)
            code = 100000;  // as any other code
        switch (code) {
            case 0:
                ui_.Caption(u"Printer initializing");
                ui_.CloseEnable(true);
                return false;
            case 1:
            case 3:
                // A procedure with its own Ready row decides there whether the thread ends.
                // Without one, a ready printer means the work is done and the thread ends.
                if (const Row* r = FindRow(s_, Event::Ready))
                    return RunRow(r).endPass;
                ui_.Caption(u"Ready");
                ui_.Progress(100);
                ui_.CloseEnable(true);
                return true;
            case 2:
                ui_.Caption(u"Printer warming up");
                ui_.CloseEnable(true);
                if (s_.locked && s_.word == u"transfer_roller" && step == 4) {
                    ui_.OkEnable(true);
                    return true;
                }
                return step == 3;
            case 4:
                ui_.Caption(u"printing progress");
                return false;
            case 6:
            case -1:
                // For the torque calibration an offline printer at step 3 is the expected result:
                // step 4 is set and the thread ends, which leads to the completion row for that
                // step.
                if (torque && step == 3) {
                    ui_.Caption(u"Ready");
                    s_.step = 4;
                    return true;
                }
                ui_.Caption(u"Offline");
                return step == 3;
            case 7:
                ui_.Caption(u"Canceling");
                return false;
            case 8:
                ui_.Caption(u"Temperature out of range");
                return false;
            case 9:
                ui_.Caption(u"Mag operation");
                return false;
            case 10:
                ui_.Caption(u"Contact operation");
                return false;
            case 11:
                ui_.Caption(u"Contactless operation");
                return false;
            case 14:
                ui_.Caption(u"Diagnostic progress");
                // The printer gives no percentage here, so the bar creeps by 5 a pass: 40 becomes
                // 45, and from 90 on it stands still until the state changes.
                if (s_.progress < 90)
                    ui_.Progress(s_.progress + 5);
                return false;
            case 15:
                ui_.Caption(u"Cooling");
                ui_.CloseEnable(true);
                if (s_.word == u"transfer_roller" && step == 4) {
                    ui_.OkEnable(true);
                    return true;
                }
                return false;
            case 16:
                ui_.Caption(u"Insert card");
                return false;
            case 17:
                ui_.Caption(u"Laminating");
                return false;
            case 18:
                ui_.Caption(u"Laminator heating");
                return false;
            case 19:
                ui_.Caption(u"Unknown Error");
                ui_.Progress(0);
                ui_.CloseEnable(true);
                return false;
            case 20:
                ui_.Caption(u"Busy");
                return false;
            case 4016:
                // During a cleaning this code counts as finished; otherwise it leaves the switch
                // and is shown as an error.
                if (s_.cleaning) {
                    ui_.Caption(u"Ready");
                    ui_.Progress(100);
                    ui_.CloseEnable(true);
                    return true;
                }
                break;
            default:
                break;
        }
        if (code == 100000)
            code = -1;
        ui_.Caption(GetErrorString(code));
        ui_.CloseEnable(true);
        return false;
    }

    bool Special(int n, Outcome* o);

    // Runs in the dialog's thread only.
    std::function<void()> startPolling;

private:
    static std::mutex& restoreMutex() {
        static std::mutex m;
        return m;
    }
    bool Do(const Action& a, Outcome* o);

    const WizardUi& ui_;
    WizardState& s_;
};

bool Runner::Do(const Action& a, Outcome* o) {
    const BridgeApi& api = Bridge();
    switch (a.act) {
        // Where the row names no element or word, the wizard's own command and word are sent, so
        // one row can serve several procedures. A nonzero n sends "on".
        case Act::Send: {
            const std::u16string element = a.a ? a.a : s_.command;
            const std::u16string word = a.b ? a.b : s_.word;
            if (!SendOthers(s_, element, word, "", a.n != 0, nullptr)) {
                Fail(a);
                return false;
            }
            return true;
        }
        // Has no such fallback, so the row must give both names. The row goes on whatever the
        // printer answers.
        case Act::SendIgnore:
            SendOthers(s_, a.a, a.b, "", a.n != 0, nullptr);
            return true;
        case Act::SendData:
            if (!SendOthers(s_, a.a, a.b, s_.data.c_str(), false, nullptr)) {
                Fail(a);
                return false;
            }
            return true;
        // Here m is a set of flags: 8 takes the type from the caller's parameters instead of n, 1
        // picks the high torque instead of the low one, and after a failure 2 switches the door
        // sensor back on and 4 shows Ready and ends the pass. So m = 9 runs the caller's type with
        // the high torque, while m = 6 runs type n with the low one and does both steps on
        // failure.
        case Act::Calibrate: {
            const int type = (a.m & 8) ? s_.calType : a.n;
            const float torque = (a.m & 1) ? s_.high : s_.low;
            std::int32_t code = 0;
            if (api.QVWDeviceControlCmdCalibrate(s_.printer.c_str(), s_.word.c_str(), type, s_.rpm,
                                                 torque, &code))
                return true;
            Fail(a);
            if (a.m & 2)
                DoorOn(1);
            if (a.m & 4) {
                ui_.Caption(u"Ready");
                ui_.Progress(100);
                ui_.CloseEnable(true);
                o->endPass = true;
            }
            return false;
        }
        case Act::WarmUpTorque: {
            std::int32_t code = 0;
            if (api.QVWDeviceControlCmdMotor(s_.printer.c_str(), u"ribbon_takeup", 33.3f, 3, true,
                                             2, 0, &code))
                return true;
            Fail(a);
            return false;
        }
        case Act::Clutch:
            if (!SendOthers(s_, u"clutch", s_.word, "", s_.on, nullptr)) {
                Fail(a);
                return false;
            }
            return true;
        case Act::Text:
            ui_.SetText(a.text ? Fill(s_, a.text) : LoadText(static_cast<UINT>(a.n), 1024));
            return true;
        case Act::Append:
            ui_.AppendText(Fill(s_, a.text));
            return true;
        case Act::OkCaption: {
            const QString t = Q(a.text);
            ui_.Ui([t](Diagnostic* d) { d->btnOK->setText(t); });
            return true;
        }
        case Act::CloseCaption: {
            const QString t = Q(a.text);
            ui_.Ui([t](Diagnostic* d) { d->btnClose->setText(t); });
            return true;
        }
        case Act::OkEnable:
            ui_.OkEnable(a.n != 0);
            return true;
        case Act::OkShow: {
            const bool v = a.n != 0;
            ui_.Ui([v](Diagnostic* d) { d->btnOK->setVisible(v); });
            return true;
        }
        case Act::CloseEnable:
            ui_.CloseEnable(a.n != 0);
            return true;
        case Act::TopShow: {
            const bool v = a.n != 0;
            ui_.Ui([v](Diagnostic* d) { d->btnTop->setVisible(v); });
            return true;
        }
        case Act::TopEnable: {
            const bool v = a.n != 0;
            ui_.Ui([v](Diagnostic* d) { d->btnTop->setEnabled(v); });
            return true;
        }
        case Act::Progress:
            ui_.Progress(a.n);
            return true;
        case Act::Caption:
            ui_.Caption(a.text);
            return true;
        case Act::Step:
            s_.step = a.n;
            return true;
        // startPolling is set only by the dialog's handlers. In a row run by the worker it is
        // empty and this does nothing, which keeps the thread from joining itself.
        case Act::Poll:
            if (startPolling)
                startPolling();
            return true;
        // The worker waits through its run object, the dialog's thread through WaitMs, which goes
        // on serving events. Clicks can therefore arrive in the middle of a row that waits.
        case Act::Wait:
            if (ui_.run)
                ui_.run->Wait(a.n);
            else
                WaitMs(a.n);
            return true;
        // doorDisabled is set only when the command worked, so DoorOn later undoes just what was
        // done here. With n = 1, code 5 fails the row; other failures let it go on, and n = 2 adds
        // a line about it.
        case Act::DoorOff: {
            int code = 0;
            if (SendOthers(s_, u"sensor", u"door", "", false, &code)) {
                s_.doorDisabled = true;
                return true;
            }
            if (a.n == 1 && code == 5) {
                ui_.SetText(LoadText(170));
                s_.step = -1;
                return false;
            }
            if (a.n == 2)
                ui_.AppendText(u"\nFailed to disable door sensor.");
            return true;
        }
        case Act::DoorOn:
            DoorOn(a.n);
            return true;
        // Lowers the transfer temperatures so that the rollers cool down. The old values are saved
        // before the write, so Restore has them even if that write fails. The target of 70 is also
        // the limit that kTransferCooling waits for, so the two have to change together.
        case Act::SaveCool: {
            _QVConfiguration c{};
            bool ok = api.QVWGetConfig(s_.printer.c_str(), &c);
            if (ok) {
                auto& t = c.transfer_settings.transfer_temps;
                {
                    std::lock_guard lock(s_.m);
                    s_.TopSingle = t.top_single.value;
                    s_.TopDouble = t.top_double.value;
                    s_.BotDouble = t.bot_double.value;
                    s_.BottomSingle = t.bot_single.value;
                    s_.nSide = c.transfer_settings.transfer_type;
                }
                t.top_single.value = t.top_double.value = 70;
                t.bot_double.value = t.bot_single.value = 70;
                c.transfer_settings.transfer_type = 2;
                ok = api.QVWSetConfig(s_.printer.c_str(), &c, 0x8000);
            }
            if (!ok) {
                ui_.SetText(LoadText(170));
                // Mode 0 is silent, so the failure message set just above stays on show.
                DoorOn(0);
                s_.step = -1;
                return false;
            }
            return true;
        }
        case Act::Restore:
            Restore();
            return true;
        case Act::SetCleaning:
            // Set at once for Dispatch, which reads it on this thread, and passed to the dialog so
            // that the caller's parameters follow.
            s_.cleaning = true;
            ui_.Ui([](Diagnostic* d) { d->SetCleaningFlag(); });
            return true;
        case Act::ToggleOn:
            s_.on = !s_.on;
            ui_.Ui([](Diagnostic* d) { d->SetOnFlag(); });
            return true;
        case Act::CloseDialog:
            ui_.Ui([](Diagnostic* d) { d->CloseNow(); });
            return true;
        case Act::EndPass:
            o->endPass = true;
            return true;
        case Act::SkipStatus:
            o->skipStatus = true;
            return true;
        case Act::Special:
            return Special(a.n, o);
    }
    return true;
}

bool Runner::Special(int n, Outcome* o) {
    const BridgeApi& api = Bridge();
    switch (n) {
        case kDampingDone: {
            _QVConfiguration c{};
            api.QVWGetConfig(s_.printer.c_str(), &c);
            ui_.SetText(
                u"Ribbon damping calibration has been completed successfully.\n    BEMF "
                u"Potentiometer is " +
                IntText(c.bemf_potentiometer));
            // Comes after the success text because a failure with code 5 replaces that text with
            // message 170.
            DoorOn(2);
            return true;
        }
        case kTriColorDone: {
            _SENSOR sn{};
            api.QVWGetSensorStatus(s_.printer.c_str(), &sn);
            ui_.SetText(u"Tri color calibration has been completed successfully.\n    Red " +
                        IntText(sn.tricolor_red) + u"    Green " + IntText(sn.tricolor_green) +
                        u"\n    Blue " + IntText(sn.tricolor_blue) + u".");
            DoorOn(2);
            return true;
        }
        // The second half of the torque calibration: after a pause for the motor it runs type 3
        // with the low torque, and only then are M0 and K0 read from the config. A failure sets
        // step -1 and drops the rest of the row.
        case kTorqueDone: {
            if (ui_.run)
                ui_.run->Wait(5000);
            ui_.SetText(u"Running ribbon torque calibration to calculate the values...");
            ui_.OkEnable(false);
            std::int32_t code = 0;
            if (!api.QVWDeviceControlCmdCalibrate(s_.printer.c_str(), s_.word.c_str(), 3, s_.rpm,
                                                  s_.low, &code)) {
                ui_.SetText(u"Ribbon Torque calibration failed.");
                s_.step = -1;
                return false;
            }
            if (ui_.run)
                ui_.run->Wait(2000);
            ui_.Ui([](Diagnostic* d) { d->btnClose->setText("Close"); });
            _QVConfiguration c{};
            api.QVWGetConfig(s_.printer.c_str(), &c);
            ui_.SetText(
                u"Ribbon torque calibration has been completed successfully.\n\nTakeup motor "
                u"slope M0 " +
                FloatText(c.takeup_motor.M0.value) + u"\nTakeup motor offset K0 " +
                FloatText(c.takeup_motor.K0.value) + u"\n\n" +
                u"Remove the fixture. Insert the ribbon back and close the door.\r\n");
            return true;
        }
        case kMagDone: {
            _QVConfiguration c{};
            api.QVWGetConfig(s_.printer.c_str(), &c);
            ui_.SetText(
                u"Magnetic position calibration has been completed successfully.\n    card offset "
                u"is " +
                IntText(c.mech_adjustments.card_mag_x_offset.value) + u".");
            return true;
        }
        // One pass of waiting for the transfer rollers. Both must be at 70 or below, and only then
        // is the status read and checked. For example, 70 and 71 keep waiting, and 70 and 65 with
        // status 1 go on. Then the fan is switched off, the button becomes "Clean", and the thread
        // ends so that the user's click starts step 3.
        case kTransferCooling: {
            _SENSOR sn{};
            api.QVWGetSensorStatus(s_.printer.c_str(), &sn);
            const int top = sn.top_transfer_temp, bot = sn.bot_transfer_temp;
            ui_.SetText(CoolingText(52, top, bot));
            ui_.Progress(CoolingProgress(top));
            ui_.Caption(u"Cooling");
            ui_.OkEnable(false);
            int code = 0;
            const bool ready = top <= 70 && bot <= 70 && ReadStatus(s_, &code) && IsReadyCode(code);
            if (!ready) {
                // In the locked form Dispatch would replace the "Cooling" caption and could end
                // the thread, so it is left out until the rollers are cool.
                if (s_.locked)
                    o->skipStatus = true;
                return true;
            }
            SendOthers(s_, u"fan", u"transfer_roller", "", false, nullptr);
            ui_.OkEnable(true);
            ui_.SetText(LoadText(53));
            s_.step = 3;
            ui_.Ui([](Diagnostic* d) { d->btnOK->setText("Clean"); });
            o->endPass = true;
            return true;
        }
        case kLamMediaCheck: {
            MediaStatus m{};
            api.QVWGetMediaStatus(s_.printer.c_str(), &m);
            // Both laminates must be out before cleaning. If either has panels left, step 1 asks
            // the user to remove them; with both counts at 0 that request is skipped and step 2
            // follows.
            if (m.top_laminate.panels_remaining == 0 && m.bottom_laminate.panels_remaining == 0) {
                s_.step = 2;
            } else {
                ui_.SetText(u"Open laminator cover,remove both laminates. Close laminator cover.");
                s_.step = 1;
            }
            return true;
        }
        case kLamCooling: {
            _SENSOR sn{};
            api.QVWGetSensorStatus(s_.printer.c_str(), &sn);
            const int top = sn.laminator_top_temp, bot = sn.laminator_bottom_temp;
            ui_.SetText(CoolingText(563, top, bot));
            ui_.Progress(CoolingProgress(top));
            ui_.Caption(u"Cooling");
            ui_.OkEnable(false);
            // The laminator limit is 60, not 70, and the printer's status is not checked here. The
            // sensors are switched off before the text asks the user to act, and the bar goes back
            // to 0 for the next stage. The thread goes on, unlike after the transfer rollers.
            if (top <= 60 && bot <= 60) {
                if (s_.lock)
                    SendOthers(s_, u"sensor", u"printer_lock", "", false, nullptr);
                SendOthers(s_, u"sensor", u"card_feed", "", false, nullptr);
                ui_.SetText(LoadText(s_.lock ? 66 : 43));
                s_.step = 3;
                ui_.OkEnable(true);
                ui_.Progress(0);
            }
            return true;
        }
        case kLamReady: {
            int code = 0;
            // Until the printer is ready nothing changes, and the next pass looks again.
            if (ReadStatus(s_, &code) && IsReadyCode(code)) {
                ui_.Progress(0);
                ui_.OkEnable(true);
                ui_.Ui([](Diagnostic* d) { d->btnOK->setText("Clean"); });
                ui_.SetText(
                    u"Insert felt cleaning card in side slot where card hopper was located, then "
                    u"click 'Clean'.");
                s_.step = 4;
            }
            return true;
        }
        case kOvenCooling: {
            _SENSOR sn{};
            api.QVWGetSensorStatus(s_.printer.c_str(), &sn);
            const int top = sn.laminator_top_temp, bot = sn.laminator_bottom_temp;
            ui_.SetText(CoolingText(563, top, bot));
            ui_.Progress(CoolingProgress(top));
            ui_.Caption(u"Cooling");
            ui_.OkEnable(false);
            int code = 0;
            // Besides both temperatures at 60 or below, this needs a ready printer. It ends the
            // thread, since the user now has to take out the oven and click.
            if (top <= 60 && bot <= 60 && ReadStatus(s_, &code) && IsReadyCode(code)) {
                ui_.OkEnable(true);
                ui_.Progress(0);
                ui_.SetText(
                    u"Open the laminator cover. Remove the oven assembly and click 'Next'.");
                ui_.Caption(u"Ready");
                s_.step = 2;
                o->endPass = true;
            }
            return true;
        }
        case kScalOk: {
            _SENSOR sn{};
            // While the sensor reports an open door the step stays as it is and no polling starts,
            // so the user can close the door and click OK again.
            if (api.QVWGetSensorStatus(s_.printer.c_str(), &sn) && sn.door_open)
                return true;
            s_.step = 2;
            if (startPolling)
                startPolling();
            ui_.OkEnable(false);
            return true;
        }
        case kScalThread: {
            MediaStatus m{};
            api.QVWGetMediaStatus(s_.printer.c_str(), &m);
            const bool topEmpty = m.top_laminate.panels_remaining == 0;
            const bool bottomEmpty = m.bottom_laminate.panels_remaining == 0;
            // Laminate is needed on top in any case. If it is missing, the text asks for it, step
            // 1 is set and the thread ends, so OK leads back to this check. The bottom is
            // mentioned only for two-sided work with the bottom empty as well.
            if (topEmpty) {
                if (s_.on && bottomEmpty)
                    ui_.SetText(
                        u"Install full clear laminate in both top and bottom then close the "
                        u"laminator door and wait for laminator initialization to be completed. "
                        u"Then click OK to continue.");
                else
                    ui_.SetText(
                        u"Install full clear laminate in top then close the laminator door wait "
                        u"for laminator initialization to be  completed. Then click OK to "
                        u"continue.");
                s_.step = 1;
                ui_.OkEnable(true);
                o->endPass = true;
                return true;
            }
            s_.step = 3;
            if (ui_.run)
                ui_.run->Wait(1000);
            // Two-sided work with laminate on both sides sends "scal"; two-sided work with an
            // empty bottom, and one-sided work, send "scal 1".
            if (s_.on) {
                ui_.Progress(40);
                SendOthers(s_, u"laminator", bottomEmpty ? u"scal 1" : u"scal", "", false, nullptr);
            } else {
                SendOthers(s_, u"laminator", u"scal 1", "", false, nullptr);
            }
            ui_.OkEnable(false);
            // Close is disabled now that the command is out; a later status pass enables it again,
            // for example when the printer is ready.
            ui_.Ui([](Diagnostic* d) {
                d->btnClose->setText("Close");
                d->btnClose->setEnabled(false);
            });
            ui_.SetText(u"laminator media calibration command sent to printer.");
            ui_.Progress(90);
            return true;
        }
        case kLockedUnlock:
            // The key is read from a text box, so the step has to run on the dialog's thread.
            ui_.Ui([](Diagnostic* d) { d->UnlockStep(); });
            return true;
        default:
            return true;
    }
}

}  // namespace

// Turns a cooling temperature into a bar value, from 165 (0) down to 70 (100). At 120 it is 45 *
// 100 / 95 = 47 in whole numbers. The laminator goes on to 60, where the sum gives 110, so the
// result is held between 0 and 100.
int CoolingProgress(int temperature) {
    const int p = (165 - temperature) * 100 / 95;
    return p < 0 ? 0 : (p > 100 ? 100 : p);
}

Diagnostic::Diagnostic(DiagnosticParams* params, QWidget* owner)
    : Diagnostic(params, false, owner) {}

// The strings are copied into the shared state, so the polling thread does not depend on the
// caller's buffers. The parameter block itself is kept by pointer and written to later, so it must
// outlive the dialog. Null strings become empty ones.
Diagnostic::Diagnostic(DiagnosticParams* params, bool locked, QWidget* owner)
    : ButtonClosedDialog(owner),
      params_(params),
      locked_(locked),
      state_(std::make_shared<WizardState>()),
      worker_(this) {
    WizardState& s = *state_;
    auto text = [](const WCHAR* t) { return t ? std::u16string(t) : std::u16string(); };
    s.printer = text(params->wszPrinterName);
    s.command = text(params->wszCommand);
    s.word = text(params->wszSubCommand);
    s.display = text(params->wszDisplayName);
    s.data = params->szData ? params->szData : "";
    s.on = params->bOn != 0;
    s.cleaning = params->bCleaning != 0;
    s.rpm = params->fRpm;
    s.low = params->fLowTorque;
    s.high = params->fHighTorque;
    s.calType = params->nCalType;
    s.lock = params->bPrinterLock != 0;
    s.locked = locked;
    Build();
}

Diagnostic::~Diagnostic() {
    // The thread keeps the shared state; its queued changes to this form are dropped.
    state_->aborted = true;
}

void Diagnostic::Build() {
    setObjectName(locked_ ? "Diagnostic_N" : "Diagnostic");
    setWindowTitle("Diagnostic");
    // The custom title bar has no close button, which leaves btnClose as the way out, with its
    // clean-up.
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::CustomizeWindowHint);
    // The locked form has the unlock group on top and everything else 70 lower, so the buttons at
    // 158 move to 228.
    const int top = locked_ ? 70 : 0;
    resize(420, 200 + top);
    if (locked_) {
        grpUnlock = new QGroupBox("Unlock", this);
        grpUnlock->setObjectName("grpUnlock");
        grpUnlock->setGeometry(10, 6, 400, 58);
        auto* label = new QLabel("Enter lock key", grpUnlock);
        label->setGeometry(10, 24, 100, 22);
        txtLockKey = MakePasswordEdit(grpUnlock, "txtLockKey");
        txtLockKey->setMaxLength(32);
        txtLockKey->setGeometry(112, 24, 276, 22);
    }
    lblCommand = new QLabel(this);
    lblCommand->setObjectName("lblCommand");
    lblCommand->setWordWrap(true);
    lblCommand->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    lblCommand->setGeometry(10, 10 + top, 400, 104);
    barStatus = new QProgressBar(this);
    barStatus->setObjectName("barStatus");
    barStatus->setRange(0, 100);
    barStatus->setValue(0);
    barStatus->setTextVisible(true);
    barStatus->setFormat("progress");
    barStatus->setAlignment(Qt::AlignCenter);
    barStatus->setGeometry(10, 120 + top, 400, 22);
    btnTop = new QPushButton("Top", this);
    btnTop->setObjectName("btnTop");
    btnTop->setGeometry(150, 158 + top, 80, 28);
    btnOK = new QPushButton("OK", this);
    btnOK->setObjectName("btnOK");
    btnOK->setGeometry(240, 158 + top, 80, 28);
    btnClose = new QPushButton("Close", this);
    btnClose->setObjectName("btnClose");
    btnClose->setGeometry(330, 158 + top, 80, 28);
    connect(btnOK, &QPushButton::clicked, this, &Diagnostic::btnOK_Click);
    connect(btnClose, &QPushButton::clicked, this, &Diagnostic::btnClose_Click);
    connect(btnTop, &QPushButton::clicked, this, &Diagnostic::btnTop_Click);
}

int Diagnostic::Step() const {
    return state_->step;
}

// Reports back through the caller's parameter block, as SetOnFlag does, so the caller can read
// both flags after the dialog has closed.
void Diagnostic::SetCleaningFlag() {
    params_->bCleaning = 1;
}

void Diagnostic::SetOnFlag() {
    params_->bOn = state_->on ? 1 : 0;
}

// Closing has to be allowed first, because the base class turns an ordinary close into a click on
// the close button. The result is Accepted however the procedure went, so it does not tell success
// from failure.
void Diagnostic::CloseNow() {
    AllowClose();
    done(QDialog::Accepted);
}

void Diagnostic::StartPolling() {
    // Join the previous thread: it ends on the stop request; its queued changes stay queued.
    if (worker_.Started()) {
        // If the old thread is still in its loop, this ends it by its abort path, which restores
        // the settings and the door sensor. The flag is cleared only after the join; left set, it
        // would stop the new thread in its first check.
        state_->aborted = true;
        worker_.Join();
        state_->aborted = false;
    }
    // The thread holds its own shared pointer, so the state outlives the dialog if the dialog goes
    // first.
    std::shared_ptr<WizardState> s = state_;
    Diagnostic* self = this;
    {
        // Marked as running before the start, so that a click on Close in between leaves the
        // closing to the thread.
        std::lock_guard lock(s->m);
        s->threadEnded = false;
    }
    worker_.Start([s, self](const FormWorker::Run& run) {
        WizardUi ui{*s, self, &run};
        Runner r(ui);
        bool end = false;
        while (!end) {
            if (s->aborted || run.Stopped())
                break;
            // The wait comes first, so the first pass is a second after the start, and stopping
            // during the wait skips the pass.
            if (!run.Wait(1000) || s->aborted)
                break;
            const Outcome o = r.RunEvent(Event::Thread);
            // Dispatch runs even when the row has already ended the pass, so the caption still
            // shows the printer's last state.
            if (!o.skipStatus)
                end = r.Dispatch() || o.endPass;
            else
                end = o.endPass;
        }
        // The end of the thread.
        const bool torque = s->command == u"calibrate" && s->word == u"ribbon_torque";
        // Laminator procedures leave the bar to their own rows, which set it back to 0 between
        // stages.
        if (s->command != u"laminator") {
            ui.Progress(100);
            if (torque && s->step == 1)
                ui.OkEnable(true);
        }
        // A stopped procedure puts back the temperatures and the door sensor; one that came to its
        // end runs the completion row for its last step instead.
        if (s->aborted || run.Stopped()) {
            r.Restore();
            r.DoorOn(2);
        } else {
            r.RunEvent(Event::Completion);
        }
        bool close = false;
        {
            // btnClose_Click sets close and reads threadEnded under this same mutex. Whoever comes
            // second sees the other's flag, so exactly one of the two closes the dialog: the
            // thread if Close was clicked first, the button if the thread had already ended.
            std::lock_guard lock(s->m);
            s->threadEnded = true;
            close = s->close;
        }
        if (close)
            run.Post([self] { self->CloseNow(); });
    });
}

void Diagnostic::Diagnostic_Load() {
    // Hidden unless the load row shows it. The row must be run after that, or its TopShow would be
    // undone.
    btnTop->hide();
    WizardUi ui{*state_, this, nullptr};
    Runner r(ui);
    r.startPolling = [this] { StartPolling(); };
    r.RunEvent(Event::Load);
}

void Diagnostic::btnOK_Click() {
    // The key can still be entered at step 0, so a wrong one can be corrected; from the next step
    // on the group is switched off.
    if (locked_ && state_->step != 0)
        grpUnlock->setEnabled(false);
    WizardUi ui{*state_, this, nullptr};
    Runner r(ui);
    r.startPolling = [this] { StartPolling(); };
    r.RunEvent(Event::Ok);
}

void Diagnostic::btnTop_Click() {
    WizardUi ui{*state_, this, nullptr};
    Runner r(ui);
    r.startPolling = [this] { StartPolling(); };
    r.RunEvent(Event::Top);
}

// Sends the typed key, converted to the ANSI code page, to the printer. If it is accepted, step 1
// follows with the instruction for the part: the card hopper for x_path, the film for the others.
// If not, a message appears and the step stays 0, so the next click on OK tries again.
void Diagnostic::UnlockStep() {
    const std::string key = corvix::Utf16ToAnsi(U(txtLockKey->text()));
    if (Bridge().QVWLockPrinter(state_->printer.c_str(), key.c_str(), 15, false)) {
        grpUnlock->setEnabled(false);
        WizardUi ui{*state_, this, nullptr};
        ui.SetText(state_->word == u"x_path"
                       ? u"Remove card hopper and click Next."
                       : u"Open cover, remove film and close cover.  Then, click Next.");
        state_->step = 1;
        return;
    }
    const std::u16string text = LoadText(602);
    MessageBoxW(corvix::ui::HwndFor(this), text.c_str(), u"Diagnostics", MB_ICONERROR);
}

// Undoes what the procedure changed, in a fixed order: temperatures, door sensor, then the
// commands of the procedure itself. The dialog closes here only if no polling thread runs;
// otherwise the thread closes it after its own end steps.
void Diagnostic::btnClose_Click() {
    WizardState& s = *state_;
    WizardUi ui{s, this, nullptr};
    Runner r(ui);
    r.Restore();
    WaitMs(1000);
    // Past step 1 of the torque calibration the user is reminded to take out the fixture. This
    // comes before DoorOn, whose failure line is added below this text.
    if (s.command == u"calibrate" && s.word == u"ribbon_torque" && s.step > 1) {
        ui.SetText(u"Remove the fixture. Insert the ribbon back and close the door.\r\n");
        s.step = -1;
        btnClose->setText("Close");
    }
    r.DoorOn(1);
    bool closeHere = false;
    {
        std::lock_guard lock(s.m);
        s.close = true;
        closeHere = s.threadEnded;
    }
    s.aborted = true;
    worker_.RequestStop();
    // Taken once, so that all the decisions below use the same step even if the ending thread
    // changes it meanwhile.
    const int step = s.step;
    // The results are ignored: closing goes on whether or not the printer accepts a command.
    auto tell = [&](const char16_t* element, const char16_t* word, bool on) {
        SendOthers(s, element, word, "", on, nullptr);
    };
    if (s.command == u"clean") {
        if (!locked_) {
            // kTransferCooling switches the fan off itself when it moves to step 3, so here only
            // step 2 needs it. The lock sensor goes back on before the mechanism is initialized.
            if (s.word == u"transfer_roller" && step == 2) {
                tell(u"fan", u"transfer_roller", false);
                if (s.lock) {
                    tell(u"sensor", u"printer_lock", true);
                    tell(u"initialize", u"mechanism", true);
                }
            } else if (s.word == u"x_path") {
                tell(u"sensor", u"card_feed", true);
                if (s.lock) {
                    tell(u"sensor", u"printer_lock", true);
                    WaitMs(500);
                    tell(u"initialize", u"mechanism", true);
                }
            }
        } else if (s.word == u"x_path") {
            tell(u"sensor", u"card_feed", true);
            WaitMs(100);
            tell(u"sensor", u"door", true);
            tell(u"sensor", u"printer_lock", true);
            WaitMs(500);
            tell(u"initialize", u"mechanism", true);
        } else if (s.word == u"transfer_roller") {
            if (step == 2)
                tell(u"fan", u"transfer_roller", false);
            tell(u"sensor", u"printer_lock", true);
            tell(u"initialize", u"mechanism", true);
        }
        // Decides whether the laminator must be told that cleaning is over. The laminator path
        // sends it at step 3 but not at 1, 5 or -1; the oven sends it for any step below 4, so
        // also after a failure at -1; the heater roller sends it at every step.
        if ((s.word == u"laminator" && step > 1 && step != 5) ||
            (s.word == u"laminator_oven" && step < 4) || s.word == u"laminator_heater_roller") {
            tell(u"clean", u"laminator_end", false);
            if (s.word == u"laminator_heater_roller")
                btnTop->hide();
        }
    }
    if (closeHere)
        CloseNow();
}

// Differs from Diagnostic only in the flag passed on, which adds the unlock group, selects the
// table's locked rows and changes how Dispatch reads codes 3 and -1.
Diagnostic_N::Diagnostic_N(DiagnosticParams_N* params, QWidget* owner)
    : Diagnostic(params, true, owner) {}

}  // namespace toolbox
