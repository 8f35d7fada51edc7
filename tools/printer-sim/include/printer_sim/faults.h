// Scripted faults: one per line, "kind key=value ...", '#' starts a comment.
//   error code=4003 [card=N stage=feed|print|transfer|eject|receive] [clear_after=MS]
//         [state=done_error|cancelled_by_error]   the card ends failed with the code (0 too)
//   door [card=N stage=S] [close_after=MS]
//   lam_door [card=N stage=S] [close_after=MS]   the laminator's door: laminator_state
//         door_open, no printer error; cards in the laminator wait until it closes
//   panel_cancel card=N stage=S         the card is cancelled at the printer's panel
// Stages: receive, feed, print, transfer, laminate, eject.
//   drop [command=C] [selector=S] [skip=N] [count=N]
//   slow delay=MS [command=C] [selector=S] [skip=N] [count=N]
//   no_reply [command=C] [selector=S] [skip=N] [count=N]
//   refuse error=E [command=C] [selector=S] [skip=N] [count=N]
//   media_out media=cards|ribbon [after=N]
//   udp_split [parts=N] [skip=N] [count=N]
//   udp_other_port [skip=N] [count=N]   a status reply sent first from another port
//   offline [for=MS]                    no answer on any link until MS pass or "online"
// count=0 repeats without end; card counts the cards since the printer started, from 1.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace printer_sim {

enum class FaultKind {
    kError,
    kDoor,
    kLamDoor,
    kPanelCancel,
    kDrop,
    kSlow,
    kNoReply,
    kRefuse,
    kMediaOut,
    kUdpSplit,
    kUdpOtherPort,
    kOffline,
};

struct Fault {
    FaultKind kind = FaultKind::kError;
    int code = 0;
    int card = 0;  // 0: at once
    std::string stage;
    int clear_after_ms = -1;  // -1: until cleared
    int command = -1;         // -1: any command
    int selector = -1;
    int skip = 0;
    int count = 1;
    int delay_ms = 0;
    std::string media;
    std::string state;  // "done_error" or "cancelled_by_error": the card ends failed
    int after = 0;
    int parts = 3;
    std::string text;  // the line as written, for the log
};

bool parse_fault_line(std::string_view line, Fault* out, std::string* error);
// Appends the faults of a script; on an error nothing is appended.
bool parse_fault_script(std::string_view script, std::vector<Fault>* out, std::string* error);

}  // namespace printer_sim
