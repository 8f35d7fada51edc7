/*
 * Arms scripted faults and lets them fire. Some take effect as soon as they are added, while the
 * rest wait in faults_ until a matching command arrives or a given card reaches a given stage. An
 * entry's done flag keeps a spent fault from firing again. Effects with a time limit only note a
 * deadline here, and for errors and the door it is tick() that ends them. The public calls lock
 * mu_, and the matching functions expect it to be held already.
 */
#include "printer_sim/printer.h"

#include <openssl/crypto.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>

#include "bitmap.h"
#include "cardcheck.h"
#include "chunks.h"
#include "decrypt.h"
#include "printer_sim/host_auth.h"
#include "printer_sim/secure.h"
#include "printer_util.h"
#include "sections.h"

namespace printer_sim {

// ---- faults -------------------------------------------------------------------------------

bool Printer::add_faults(std::string_view script, std::string* error) {
    // The whole script is parsed before anything is armed, so a mistake in it arms nothing. The
    // lock is taken anew for each fault in add_fault(), so a tick() can run between two of them.
    std::vector<Fault> parsed;
    if (!parse_fault_script(script, &parsed, error))
        return false;
    for (const auto& f : parsed)
        add_fault(f);
    return true;
}

void Printer::add_fault(const Fault& fault) {
    std::lock_guard lock(mu_);
    log_locked("fault armed: " + fault.text);
    if (fault.kind == FaultKind::kOffline) {
        offline_ = true;
        // An older deadline is dropped first, or it would end this offline period too early. A
        // negative clear_after_ms means no set end.
        online_at_.reset();
        if (fault.clear_after_ms >= 0)
            online_at_ = Clock::now() + std::chrono::milliseconds(fault.clear_after_ms);
        log_locked("offline (" + fault.text + ")");
        return;
    }
    // The count is given in cards but the ribbon is kept in panels: with 4 panels a card, 2 cards
    // left become 8 panels. A count of 0 stops the next card that needs the supply.
    if (fault.kind == FaultKind::kMediaOut) {
        if (fault.media == "cards") {
            cards_in_feeder_ = fault.after;
        } else {
            ribbon_panels_ = fault.after * ribbon_per_card_;
        }
        log_locked("media: " + fault.media + " left for " + std::to_string(fault.after) +
                   " card(s)");
        return;
    }
    if (fault.kind == FaultKind::kLamDoor && fault.card == 0) {
        open_lam_door(fault);
        return;
    }
    // Card 0 means the fault is bound to no card and acts now. An error goes to the card being
    // worked on; with none there, it becomes a printer error, unless the fault names a state,
    // which only a card could take.
    if ((fault.kind == FaultKind::kError || fault.kind == FaultKind::kDoor) && fault.card == 0) {
        if (fault.kind == FaultKind::kError) {
            if (Card* c = working_card()) {
                record_error(*c, fault);
            } else if (fault.state.empty()) {
                raise_error(static_cast<std::uint16_t>(fault.code), fault.clear_after_ms,
                            "fault: " + fault.text);
            } else {
                log_locked("no card to fail: " + fault.text);
            }
        } else {
            door_open_ = true;
            if (fault.clear_after_ms >= 0)
                door_close_at_ = Clock::now() + std::chrono::milliseconds(fault.clear_after_ms);
            log_locked("door opened (" + fault.text + ")");
        }
        return;
    }
    faults_.push_back(ActiveFault{fault});
}

void Printer::clear_faults() {
    std::lock_guard lock(mu_);
    faults_.clear();
    log_locked("faults cleared");
}

// A call that changes nothing returns early and leaves a pending timed closing in place. A real
// change drops that deadline, so it cannot act on the new state.
void Printer::set_door_open(bool open) {
    std::lock_guard lock(mu_);
    if (door_open_ == open)
        return;
    door_open_ = open;
    door_close_at_.reset();
    if (!open)
        forget_cleared_error(kPrinterErrDoorOpen);
    log_locked(open ? "door opened" : "door closed");
}

void Printer::clear_error() {
    std::lock_guard lock(mu_);
    clear_error_locked();
}

// For callers that already hold mu_. The cards are told first because forget_cleared_error() needs
// the old code, which the next step sets to 0. A feeder count of -1 means that cards are not
// counted.
void Printer::clear_error_locked() {
    if (printer_error_ != 0)
        log_locked("error " + std::to_string(printer_error_) + " cleared");
    forget_cleared_error(printer_error_);
    printer_error_ = 0;
    error_clear_at_.reset();
    if (media_error_) {
        // The operator refilled what had run out before clearing the error.
        cards_in_feeder_ = static_cast<int>(profile_.setting_int("cards_in_feeder", -1));
        ribbon_panels_ = ribbon_initial_;
        media_error_ = false;
        log_locked("media refilled");
    }
}

// The new error replaces the current one together with its deadline. With a negative
// clear_after_ms it stays until it is cleared by a call.
void Printer::raise_error(std::uint16_t code, int clear_after_ms, const std::string& why) {
    printer_error_ = code;
    if (clear_after_ms >= 0) {
        error_clear_at_ = Clock::now() + std::chrono::milliseconds(clear_after_ms);
    } else {
        error_clear_at_.reset();
    }
    log_locked("error " + std::to_string(code) + " raised: " + why);
}

// Returns the first armed fault that fires for this command, or null. A negative command or
// selector matches any value. Only matching commands count towards skip: with skip 2 and count 1,
// the first two pass, the third fires and the fault is done. A count of 0 never runs out. The
// result points into faults_, so it must not outlive the entry.
Printer::ActiveFault* Printer::match_command_fault(FaultKind kind, const QVCHdr& h) {
    for (auto& af : faults_) {
        const Fault& f = af.fault;
        if (af.done || f.kind != kind)
            continue;
        if (f.command >= 0 && f.command != h.command)
            continue;
        if (f.selector >= 0 && f.selector != h.selector)
            continue;
        if (af.seen++ < f.skip)
            continue;
        ++af.used;
        if (f.count > 0 && af.used >= f.count)
            af.done = true;
        log_locked("fault fired: " + f.text + " (command " + std::to_string(h.command) + ")");
        return &af;
    }
    return nullptr;
}

// Fires the faults set for this card and stage, and returns true if one stopped the card. A
// laminator door fault does not stop it, so the search goes on and an error or door fault for the
// same stage can still fire.
bool Printer::stage_fault(Card& card, const char* stage) {
    for (auto& af : faults_) {
        const Fault& f = af.fault;
        if (af.done || (f.kind != FaultKind::kError && f.kind != FaultKind::kDoor &&
                        f.kind != FaultKind::kLamDoor))
            continue;
        if (f.card != card.ordinal || f.stage != stage)
            continue;
        if (f.kind == FaultKind::kLamDoor) {
            // Not a printer error: the card goes on to the laminator and waits there.
            af.done = true;
            open_lam_door(f);
            continue;
        }
        af.done = true;
        log_locked("fault fired: " + f.text + " (card " + std::to_string(card.ordinal) +
                   ", action " + std::to_string(card.action_id) + ")");
        if (f.kind == FaultKind::kError) {
            record_error(card, f);
        } else {
            // The card the door stopped carries the door's code; the others keep theirs.
            card.error_code = kPrinterErrDoorOpen;
            door_open_ = true;
            if (f.clear_after_ms >= 0)
                door_close_at_ = Clock::now() + std::chrono::milliseconds(f.clear_after_ms);
            log_locked("door opened");
        }
        return true;
    }
    return false;
}

}  // namespace printer_sim
