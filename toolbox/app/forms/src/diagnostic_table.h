// The wizard's procedures as data: for a procedure (command, word), a step and an event, the
// actions in order. A failed send shows its failure text, sets step -1 and ends the row.
#pragma once

#include <cstdint>
#include <vector>

namespace toolbox::wizard {

enum class Event { Load, Ok, Thread, Ready, Completion, Top };

enum class Form { Both, Standard, Locked };

// When an action applies.
enum class If { Always, Lock, NoLock, On, Off, TwoSided, OneSided };

enum class Act {
    Send,          // (element, word, n = on); text = failure text
    SendIgnore,    // (element, word, n = on), result ignored
    SendData,      // ("advance", "ribbon", panel), failure text
    Calibrate,     // the procedure's word, n = type, torque: m 0 low, 1 high; failure text
    WarmUpTorque,  // the ribbon take-up warm-up; failure text
    Clutch,        // ("clutch", word, bOn); failure text
    Text,          // text, or n a string id
    Append,        // text appended
    OkCaption,     // text
    CloseCaption,  // text
    OkEnable,      // n
    OkShow,        // n
    CloseEnable,   // n
    TopShow,       // n
    TopEnable,     // n
    Progress,      // n
    Caption,       // the progress bar's caption
    Step,          // n
    Poll,          // start polling
    Wait,          // n ms
    DoorOff,       // n: 0 plain, 1 false -> 170 and step -1 (ends the row), 2 false -> append
    DoorOn,        // n: 1 append the failure text
    SaveCool,      // save and cool the transfer rollers (ends the row on failure)
    Restore,       // restore the transfer temperatures
    SetCleaning,   // bCleaning in the record
    ToggleOn,      // bOn in the record
    CloseDialog,
    EndPass,     // thread rows: end after this pass
    SkipStatus,  // thread rows: no status read in this pass
    Special,     // n: a named step in code (kSpecial*)
};

// Texts: "%n" display name, "%w" word, "%p" panel, "%o" "on"/"off" from bOn.
struct Action {
    Act act;
    const char16_t* a = nullptr;
    const char16_t* b = nullptr;
    int n = 0;
    const char16_t* text = nullptr;
    If when = If::Always;
    int m = 0;
};

inline constexpr int kAnyStep = -100;

struct Row {
    const char16_t* command;
    const char16_t* word;  // null: any; "*x*": contains x
    Event event;
    int step;  // kAnyStep: any
    std::vector<Action> actions;
    Form form = Form::Both;
};

// Named steps in code.
enum Special {
    kDampingDone = 1,
    kTriColorDone,
    kTorqueDone,
    kMagDone,
    kTransferCooling,
    kLamMediaCheck,
    kLamCooling,
    kLamReady,
    kOvenCooling,
    kScalOk,
    kScalThread,
    kLockedUnlock,
    kTriColorOk,
    kTransportOk,
};

const std::vector<Row>& Procedures();

}  // namespace toolbox::wizard
