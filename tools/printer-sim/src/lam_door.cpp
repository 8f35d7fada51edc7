// The laminator's door: the laminator reports door_open while the printer itself stays out of
// error, and the cards inside the laminator wait until the door is shut again.
#include "printer_sim/printer.h"

namespace printer_sim {

void Printer::open_lam_door(const Fault& fault) {
    if (!lam_state_before_)
        lam_state_before_ = profile_.setting("laminator_state", "not_used");
    profile_.set("laminator_state", "door_open");
    lam_door_close_at_.reset();
    if (fault.clear_after_ms >= 0)
        lam_door_close_at_ = Clock::now() + std::chrono::milliseconds(fault.clear_after_ms);
    log_locked("laminator door opened (" + fault.text + ")");
}

void Printer::tick_lam_door(Clock::time_point now) {
    if (!lam_state_before_ || !lam_door_close_at_ || now < *lam_door_close_at_)
        return;
    profile_.set("laminator_state", *lam_state_before_);
    lam_state_before_.reset();
    lam_door_close_at_.reset();
    log_locked("laminator door closed after its time");
}

}  // namespace printer_sim
