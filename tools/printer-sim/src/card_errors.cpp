// The errors a card runs into and how each card ends: the card a fault hits records its code
// (the others keep theirs), a failing fault ends the card there (with the printer in error for a
// code other than 0), and every card that has ended says so in its state and, once stored, in
// its folder.
#include <fstream>

#include "printer_sim/printer.h"

namespace printer_sim {

Printer::Card* Printer::working_card() {
    // The oldest card in the mechanism that has not reached its eject stage.
    for (auto& c : cards_)
        if (c.stage >= Stage::kFeed && c.stage < Stage::kEject)
            return &c;
    return nullptr;
}

void Printer::record_error(Card& card, const Fault& fault) {
    const auto code = static_cast<std::uint16_t>(fault.code);
    card.error_code = code;
    if (fault.state.empty()) {
        raise_error(code, fault.clear_after_ms, fault.text);
        return;
    }
    // A code of its own is the printer's error too; 0 fails the card alone.
    if (code != 0)
        raise_error(code, fault.clear_after_ms, fault.text);
    card.stage = Stage::kFailed;
    card.cancelled_by_error = fault.state == "cancelled_by_error";
    card.since = Clock::now();
    card.data.clear();
    card.data.shrink_to_fit();
    ++done_error_;
    log_locked("card " + std::to_string(card.ordinal) + " action " +
               std::to_string(card.action_id) + " ended " + fault.state + " with error " +
               std::to_string(code));
}

void Printer::forget_cleared_error(std::uint16_t code) {
    if (code == 0)
        return;
    // A card that ran into the error goes on without it; a failed card keeps its code.
    for (auto& c : cards_)
        if (c.error_code == code && c.stage != Stage::kFailed)
            c.error_code = 0;
}

std::string Printer::outcome_of(const Card& card) {
    switch (card.stage) {
        case Stage::kDone:
            return card.download ? "downloaded" : "printed";
        case Stage::kCancelled:
            return "cancelled";
        case Stage::kFailed:
            return "failed " + std::to_string(card.error_code);
        default:
            return {};
    }
}

void Printer::write_outcomes() {
    for (auto& c : cards_) {
        if (c.outcome_written || c.folder.empty())
            continue;
        const std::string outcome = outcome_of(c);
        if (outcome.empty())
            continue;
        std::ofstream(c.folder / "outcome") << outcome << "\n";
        c.outcome_written = true;
    }
}

bool Printer::ready_to_feed(Card& card) {
    if (!card.hand_fed || card.inserted)
        return true;
    const auto now = Clock::now();
    if (!card.insert_wait_since) {
        card.insert_wait_since = now;
        log_locked("card " + std::to_string(card.ordinal) + " waits to be inserted by hand");
    }
    const auto limit = std::chrono::milliseconds(profile_.setting_int("insert_timeout_ms", 30000));
    if (now - *card.insert_wait_since >= limit) {
        // Nobody inserted the card: it ends in error and the printer says why.
        card.error_code = kPrinterErrCardNotInserted;
        card.stage = Stage::kFailed;
        card.since = now;
        ++done_error_;
        raise_error(kPrinterErrCardNotInserted, -1, "no card inserted");
    }
    return false;
}

bool Printer::waiting_for_insert() const {
    for (const auto& c : cards_)
        if (c.hand_fed && !c.inserted && c.insert_wait_since && c.stage == Stage::kQueued)
            return true;
    return false;
}

bool Printer::insert_card() {
    std::lock_guard lock(mu_);
    for (auto& c : cards_) {
        if (c.hand_fed && !c.inserted && c.insert_wait_since && c.stage == Stage::kQueued) {
            c.inserted = true;
            log_locked("card " + std::to_string(c.ordinal) + " inserted by hand");
            return true;
        }
    }
    return false;
}

bool Printer::offline_locked() {
    if (offline_ && online_at_ && Clock::now() >= *online_at_) {
        offline_ = false;
        online_at_.reset();
        log_locked("online after its time");
    }
    return offline_;
}

bool Printer::offline() {
    std::lock_guard lock(mu_);
    return offline_locked();
}

void Printer::set_online() {
    std::lock_guard lock(mu_);
    if (offline_)
        log_locked("online");
    offline_ = false;
    online_at_.reset();
}

}  // namespace printer_sim
