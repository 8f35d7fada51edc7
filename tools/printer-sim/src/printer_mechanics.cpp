/*
 * Moves cards through the printer by the clock. Each tick() first lets timed conditions run out,
 * then advances cards that have stayed step_ in their stage, and last feeds the oldest queued card
 * if the mechanism is free. enter_stage() guards each move into a further stage, where an armed
 * fault, an empty feeder or a spent ribbon can stop the card. The state and position words are
 * worked out from the card's stage and change nothing. tick() and set_value() lock mu_ themselves,
 * so they must not be called with it held.
 */
#include "printer_sim/printer.h"

#include "device_control.h"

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

// ---- mechanics ----------------------------------------------------------------------------

bool Printer::enter_stage(Card& card, Stage next) {
    if (card.stage == Stage::kPrint)
        card.panel = 17;  // every panel printed
    // From here on, true is returned only if the card entered the stage unhindered. Supplies are
    // counted down after every test has passed, so a card stopped here uses none.
    const char* name = stage_fault_name(static_cast<int>(next));
    for (auto& af : faults_) {
        if (af.done || af.fault.kind != FaultKind::kPanelCancel || af.fault.card != card.ordinal ||
            af.fault.stage != name)
            continue;
        af.done = true;
        log_locked("fault fired: " + af.fault.text);
        card.stage = Stage::kCancelled;
        card.panel_cancelled = true;
        card.since = Clock::now();
        log_locked("card " + std::to_string(card.ordinal) + " action " +
                   std::to_string(card.action_id) + " cancelled at the panel");
        return false;
    }
    // A card stopped by a door still takes the new stage and goes on from there later; a failed
    // one keeps kFailed.
    if (stage_fault(card, name)) {
        if (card.stage != Stage::kFailed)
            card.stage = next;
        card.since = Clock::now();
        return false;
    }
    // The card stays queued with its old since, so the next tick() asks again.
    if (next == Stage::kFeed && !ready_to_feed(card))
        return false;
    // media_error_ makes clear_error_locked() refill the supplies. Setting since is not needed,
    // because tick() restarts the wait of cards in the mechanism while the printer is in error.
    if (next == Stage::kFeed && cards_in_feeder_ == 0) {
        card.stage = next;
        media_error_ = true;
        card.error_code = kPrinterErrOutOfCards;
        raise_error(kPrinterErrOutOfCards, -1, "card feeder empty");
        return false;
    }
    // A negative count means the ribbon is not counted. Anything less than a full card's worth is
    // too little: 3 panels left with 4 a card stops here. This also keeps the subtraction below
    // from going under 0.
    if (next == Stage::kPrint && ribbon_panels_ >= 0 && ribbon_panels_ < ribbon_per_card_) {
        card.stage = next;
        media_error_ = true;
        card.error_code = kPrinterErrOutOfRibbon;
        raise_error(kPrinterErrOutOfRibbon, -1, "ribbon used up");
        return false;
    }
    if (next == Stage::kFeed && cards_in_feeder_ > 0)
        --cards_in_feeder_;
    if (next == Stage::kPrint && ribbon_panels_ > 0)
        ribbon_panels_ -= ribbon_per_card_;
    card.stage = next;
    card.since = Clock::now();
    return true;
}

// Called by tick() when a card's time in the eject stage is over; a card that fails or is
// cancelled does not come here.
void Printer::finish_card(Card& card) {
    card.stage = Stage::kDone;
    card.since = Clock::now();
    ++done_ok_;
    ++total_cards_done_;
    lines_printed_ += 1036;
    log_locked("card " + std::to_string(card.ordinal) + " action " +
               std::to_string(card.action_id) + " done");
}

// Deadlines are handled before the error test, so an error that runs out now no longer holds the
// cards back in this same call. Each card advances by one stage at most per call, however late the
// call comes.
void Printer::tick() {
    std::lock_guard lock(mu_);
    const auto now = Clock::now();
    if (free_memory_until_ && now >= *free_memory_until_) {
        free_memory_override_.reset();
        free_memory_until_.reset();
        log_locked("free memory back to the profile's value");
    }
    write_outcomes();
    if (error_clear_at_ && now >= *error_clear_at_) {
        log_locked("error " + std::to_string(printer_error_) + " cleared after its time");
        forget_cleared_error(printer_error_);
        printer_error_ = 0;
        error_clear_at_.reset();
    }
    if (door_close_at_ && now >= *door_close_at_) {
        door_open_ = false;
        door_close_at_.reset();
        forget_cleared_error(kPrinterErrDoorOpen);
        log_locked("door closed after its time");
    }
    tick_lam_door(now);
    dc_->tick();
    // An open laminator door holds back only the cards in the laminating stages, by restarting
    // their wait; the others go on.
    if (lam_door_open()) {
        for (auto& c : cards_)
            if (c.stage >= Stage::kLaminate && c.stage <= Stage::kLaminating)
                c.since = now;
    }
    if (current_error() != 0) {
        // Nothing moves while the printer is in error; the wait starts again once cleared.
        for (auto& c : cards_) {
            if (c.stage >= Stage::kFeed && c.stage <= Stage::kEject)
                c.since = now;
        }
        return;
    }
    // One card in the mechanism at a time; the next feeds while the previous one ejects.
    bool mechanism_busy = false;
    for (auto& c : cards_) {
        if (c.stage < Stage::kFeed || c.stage > Stage::kEject)
            continue;
        // A card still waiting occupies the mechanism, except while it ejects.
        if (now - c.since < step_) {
            if (c.stage != Stage::kEject)
                mechanism_busy = true;
            continue;
        }
        if (station_holds(c)) {  // waits at the smart-card station for "Job Control"
            mechanism_busy = true;
            continue;
        }
        if (c.stage == Stage::kEject) {
            finish_card(c);
            continue;
        }
        // If the card was neither cancelled nor failed, it is stuck in the mechanism, so nothing
        // behind it may move in this call.
        if (!enter_stage(c, next_stage(c))) {
            if (c.stage == Stage::kCancelled || c.stage == Stage::kFailed)
                continue;  // cancelled at the panel or failed: the mechanism is free again
            return;
        }
        // A card that has just begun to eject frees the mechanism, so the next one can feed in
        // this same call.
        if (c.stage != Stage::kEject)
            mechanism_busy = true;
    }
    if (mechanism_busy)
        return;
    for (auto& c : cards_) {
        if (c.stage != Stage::kQueued)
            continue;
        // Stops at the oldest queued card instead of trying a later one, which keeps the cards in
        // order. The same holds if enter_stage() does not let it feed.
        if (now - c.since < step_)
            break;
        enter_stage(c, Stage::kFeed);
        break;
    }
}

// The stages are declared in the order a card passes them, so adding 1 gives the next. The
// exceptions are a card that skips the laminator and the end of laminating. A new stage must be
// placed to fit this.
Printer::Stage Printer::next_stage(const Card& card) const {
    if (card.stage == Stage::kTransfer)
        return laminates(card) ? Stage::kLaminate : Stage::kEject;
    if (card.stage == Stage::kLaminating)
        return Stage::kEject;
    return static_cast<Stage>(static_cast<int>(card.stage) + 1);
}

// Needs both a laminator in the profile and one of the four laminating destinations.
bool Printer::laminates(const Card& card) const {
    if (profile_.setting_int("laminator", 0) == 0)
        return false;
    const std::string& d = card.destination;
    return d == "lam_top" || d == "lam_bottom" || d == "lam_both" || d == "lam_any";
}

int Printer::panel_now(const Card& card) const {
    // Nothing moves while the printer is in error.
    if (card.stage != Stage::kPrint || current_error() != 0)
        return card.panel;
    const auto elapsed = Clock::now() - card.since;
    // Guards the division below against a step of zero.
    if (step_.count() == 0)
        return 17;
    // Splits the print step into five equal parts for panels 13 to 17. With a step of 1000 ms, 450
    // ms gives 2 and so panel 15; 1200 ms gives 6, which is capped at 4 and stays at 17.
    const long long fifth = static_cast<long long>(elapsed * 5 / step_);
    return 13 + static_cast<int>(fifth < 4 ? fifth : 4);
}

// From the print stage on a card reports the panel it prints, and keeps the last one until it
// is done.
std::string Printer::print_state_word(const Card& card) const {
    switch (card.stage) {
        case Stage::kReceiving:
            return "receiving";
        case Stage::kQueued:
            return "parsed";
        case Stage::kFeed:
            return "in_progress";
        case Stage::kDone:
            return "done_ok";
        case Stage::kCancelled:
            return "cancelled_by_user";
        case Stage::kFailed:
            return card.cancelled_by_error ? "cancelled_by_error" : "done_error";
        default:
            return panel_word(panel_now(card));
    }
}

// Ejecting and done share their cases because a card with destination hold is reported as held in
// both. Cards not yet fed, cancelled or failed are not in the printer.
std::string Printer::position_word(const Card& card) const {
    switch (card.stage) {
        case Stage::kFeed:
            return "feeding";
        case Stage::kPrint:
            return "in_process";
        case Stage::kTransferWait:
            return "transfer_wait";
        case Stage::kTransfer:
            return "transferring";
        case Stage::kLaminate:
            return "laminate";
        case Stage::kLaminateInsert:
            return "laminate_insert";
        case Stage::kLaminating:
            return "laminating";
        case Stage::kEject:
        case Stage::kDone:
            if (card.destination == "hold")
                return "held";
            if (card.stage == Stage::kDone)
                return "not_in_printer";
            if (card.destination == "reject")
                return "ejecting_reject";
            if (card.destination == "feeder")
                return "ejecting_feeder";
            return "ejecting_eject";
        default:
            return "not_in_printer";
    }
}

// The error pointer must not be null, since it is both written and read. Names known to the device
// control are settled there and never reach the profile; for those, success is judged by the error
// text being empty.
bool Printer::set_value(const std::string& name, const std::string& value, int for_ms,
                        std::string* error) {
    std::lock_guard lock(mu_);
    if (name.empty() || value.empty()) {
        *error = "set needs a name and a value";
        return false;
    }
    if (bool known = false; device_control_set(name, value, error, &known) || known) {
        if (error->empty())
            log_locked("set " + name + " " + value);
        return error->empty();
    }
    if (name == "free_memory") {
        char* end = nullptr;
        const unsigned long long v = std::strtoull(value.c_str(), &end, 10);
        // The whole text must be a number that fits 32 bits, so an empty parse, a trailing letter
        // as in 64k, or 4294967296 is refused.
        if (end == value.c_str() || *end != '\0' || v > 0xffffffffull) {
            *error = "free_memory needs a number of bytes";
            return false;
        }
        // A timed value is only an override that tick() removes again; the profile and
        // base_free_memory_ stay as they are, so the limit for kErrNoMemory does not move.
        if (for_ms >= 0) {
            free_memory_override_ = static_cast<std::uint32_t>(v);
            free_memory_until_ = Clock::now() + std::chrono::milliseconds(for_ms);
            log_locked("free memory " + value + " for " + std::to_string(for_ms) + " ms");
            return true;
        }
        base_free_memory_ = static_cast<std::uint32_t>(v);
    } else if (for_ms >= 0) {
        *error = "only free_memory is set for a time";
        return false;
    }
    // Settings such as host_auth, encryption and laminator are read from the profile at each use,
    // so a change counts from the next command or move.
    profile_.set(name, value);
    // A changed error recovery mode is a configuration change the host is told of.
    if (name == "error_control")
        ++param_chg_counter_;
    // Keys never reach the log, whoever sets them.
    const bool secret = name.find("_key") != std::string::npos;
    log_locked("set " + name + " " + (secret ? std::string("(a key)") : value));
    return true;
}

}  // namespace printer_sim
