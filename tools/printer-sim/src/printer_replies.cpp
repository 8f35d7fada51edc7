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
#include "device_control.h"
#include "printer_sim/host_auth.h"
#include "printer_sim/secure.h"
#include "printer_util.h"
#include "sections.h"

namespace printer_sim {

// ---- replies ------------------------------------------------------------------------------

QVCResponseHdr Printer::base_header(std::uint8_t reply_type) const {
    QVCResponseHdr r{};
    r.reply_type = reply_type;
    std::uint8_t flags = 0;
    if (open_action_ != 0 || mechanics_busy())
        flags |= kFlagBusy;
    if (profile_.setting_int("pass_phrase", 0) != 0)
        flags |= kFlagPassPhrase;
    if (current_error() != 0)
        flags |= kFlagErrorPresent;
    if (profile_.setting_int("encryption", 0) != 0)
        flags |= kFlagEncryption;
    if (profile_.setting_int("host_auth", 0) != 0)
        flags |= kFlagHostAuth;
    r.flags = flags;
    r.printer_error = current_error();
    r.value = free_memory();
    return r;
}

Outcome Printer::reply(std::uint8_t reply_type, std::uint16_t cmd_error,
                       const std::string& payload) {
    QVCResponseHdr r = base_header(reply_type);
    // A Start Action reply's value is the new action id: none when it was refused.
    if (reply_type == kStartAction)
        r.value = 0;
    set_command_error(r, cmd_error);
    Outcome o;
    o.bytes = encode_reply(r, payload);
    return o;
}

std::string Printer::render(const std::string& name,
                            const std::map<std::string, std::string>& vars) {
    return profile_.render(name, vars);
}

std::map<std::string, std::string> Printer::general_vars() const {
    int receiving = 0, in_progress = 0;
    for (const auto& c : cards_) {
        if (c.stage == Stage::kReceiving || c.stage == Stage::kQueued)
            ++receiving;
        if (c.stage >= Stage::kFeed && c.stage <= Stage::kEject)
            ++in_progress;
    }
    const std::uint16_t err = current_error();
    std::string printer_state = err != 0               ? "alarm_handling"
                                : waiting_for_insert() ? "insert_card"
                                : in_progress          ? "printing"
                                                       : "idle";
    if (printer_state == "idle") {
        if (std::string w = dc_->state_word(); !w.empty())
            printer_state = w;
    }
    // A test may fix the state word ("set state_word standby").
    if (station_moving())
        printer_state = "contactless_ops";
    if (const std::string word = profile_.setting("state_word"); !word.empty())
        printer_state = word;
    char alarms[16];
    std::snprintf(alarms, sizeof alarms, "0x%x", 0u);
    std::map<std::string, std::string> vars = {
        {"printer_state", printer_state},
        {"alarms", alarms},
        {"error", std::to_string(err)},
        {"printer_lock", secure_.locked_now(Clock::now()) ? "locked" : "unlocked"},
        {"num_jobs_receiving_or_pending", std::to_string(receiving)},
        {"num_jobs_inprogress", std::to_string(in_progress)},
        {"num_jobs_done_ok", std::to_string(done_ok_)},
        {"num_jobs_done_error", std::to_string(done_error_)},
        {"num_jobs_total", std::to_string(card_counter_)},
        {"action_id_next", std::to_string(next_action_id_)},
        {"param_chg_counter", std::to_string(param_chg_counter_)},
        {"total_cards_done", std::to_string(total_cards_done_)},
        {"lines_printed", std::to_string(lines_printed_)},
        {"free_memory_now", std::to_string(free_memory())},
        {"door_open", door_open_ ? "yes" : "no"},
        {"card_feeder_blocked", "no"},
        {"ribbon_type", "1"},
        {"ribbon_initial", std::to_string(ribbon_initial_)},
        {"ribbon_panels_remaining", std::to_string(ribbon_panels_ < 0 ? 0 : ribbon_panels_)},
        {"film_panels_remaining", std::to_string(film_panels_)},
        {"top_laminate_initial", std::to_string(top_initial_)},
        {"top_laminate_remaining", std::to_string(top_remaining_)},
        {"bottom_laminate_initial", std::to_string(bottom_initial_)},
        {"bottom_laminate_remaining", std::to_string(bottom_remaining_)},
    };
    dc_->add_vars(&vars);
    return vars;
}

std::string Printer::job_status_text(std::uint32_t action_id) {
    auto vars = general_vars();
    vars["action_id"] = std::to_string(action_id);
    vars["copies_total_specified"] = "1";
    vars["mag_state"] = "";
    vars["contact_state"] = "";
    vars["contactless_state"] = "";
    const Card* c = find_card(action_id);
    if (c == nullptr) {
        vars["uuid"] = "";
        vars["ready_for_next_job"] = "no";
        vars["copies_done"] = "0";
        vars["error_code"] = std::to_string(kErrJobNotFound);
        vars["print_state"] = "";
        vars["position_in_transport"] = "";
        return render("job_status", vars);
    }
    const bool in_mechanism = c->stage >= Stage::kFeed && c->stage <= Stage::kEject;
    // The card carries the error it ran into; the printer's error is in the reply's header, and
    // the other cards keep theirs.
    const std::uint16_t err = c->error_code;
    // A card held by an error is not ready, whatever its position.
    // Nor is a card whose job was cancelled at the panel: the host is to end that job.
    const bool ready =
        c->stage >= Stage::kEject && !(in_mechanism && current_error() != 0) && !c->panel_cancelled;
    vars["uuid"] = c->uuid;
    vars["ready_for_next_job"] = ready ? "yes" : "no";
    vars["copies_done"] = c->stage == Stage::kDone ? "1" : "0";
    vars["error_code"] = std::to_string(err);
    vars["print_state"] = print_state_word(*c);
    vars["position_in_transport"] = position_word(*c);
    station_job_status(*c, &vars);
    return render("job_status", vars);
}

std::string Printer::job_list_text() {
    std::string jobs;
    for (const auto& c : cards_) {
        jobs += render("job_list_entry", {{"action_id", std::to_string(c.action_id)},
                                          {"uuid", c.uuid},
                                          {"print_state", print_state_word(c)}});
    }
    return render("job_list", {{"jobs", jobs}});
}

std::string Printer::status_text(std::uint8_t selector, bool* known) {
    *known = true;
    auto vars = general_vars();
    switch (selector) {
        case 3:
            return job_list_text();
        case 4:
            return render("memory", vars);
        case 5:
            // The second memory: its own free space ("set free_flash BYTES").
            vars["free_memory_now"] = profile_.setting("free_flash", "8388608");
            return render("memory", vars);
        case 6:
            return render("media_status", vars);
        case 7:
            return render("sensors", vars);
        case 8:
            return render("counts", vars);
        case 10:
            return render("general_status", vars);
        case 11:
            return render("up_times", vars);
        case 12:
            return wireless_status_text(vars);
        case 13:
            return render("wireless_radio", vars);
        case 14:
            return access_points_text(vars);
        default:
            *known = false;
            return "";
    }
}

// The reading forms: the header's value is the largest payload the host accepts.
// The maintenance logs: the cleaning history (kind 4) and the service history (kind 5, one
// entry of the factory service and one per service code set since); other kinds have a list of
// their own. A log longer than the capacity asked gets 3009, as every reply does.
std::string Printer::log_text(int kind) {
    std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    if (kind == 4) {
        x += "<get_log_cleaning_history>";
        x += "<cleaning><number>1</number><cards>1000</cards><type>1</type></cleaning>";
        x += "<cleaning><number>2</number><cards>" + std::to_string(1000 + total_cards_done_) +
             "</cards><type>2</type></cleaning>";
        x += dc_->cleaning_entries(3);
        return x + "</get_log_cleaning_history>";
    }
    if (kind == 5) {
        x += "<get_log_service_history>";
        auto entry = [&](std::size_t n, std::uint32_t code, int cards) {
            x += "<service><number>" + std::to_string(n) + "</number><code>" +
                 std::to_string(code) + "</code><year>2026</year><month>1</month><card_count>" +
                 std::to_string(cards) + "</card_count></service>";
        };
        entry(1, 0, 0);
        for (std::size_t i = 0; i < service_codes_.size(); ++i)
            entry(i + 2, service_codes_[i], total_cards_done_);
        return x + "</get_log_service_history>";
    }
    if (kind == 1 || kind == 6)
        return log_list(kind);
    return render("log", {{"selector", std::to_string(kind)}});
}

Outcome Printer::read_reply(const QVCHdr& h, const std::string& payload) {
    if (payload.size() > h.value) {
        log_locked(std::string(command_name(h.command)) + ": reply of " +
                   std::to_string(payload.size()) + " bytes exceeds the capacity " +
                   std::to_string(h.value));
        return reply(h.command, kErrResponseTooLarge, "");
    }
    return reply(h.command, 0, payload);
}

Outcome Printer::reject(const QVCHdr& header, std::uint16_t error, const std::string& why,
                        Link link) {
    std::lock_guard lock(mu_);
    log_locked(std::string("rejected request on ") + link_name(link) + ": " + why + " (error " +
               std::to_string(error) + ")");
    Outcome o = reply(header.command, error, "");
    o.close = link != Link::kUdp;
    return o;
}

// The set commands change the sections they carry; the others keep their values.
Outcome Printer::set_sections(const QVCHdr& h, const std::string& payload, Sections* target) {
    Sections sections;
    if (payload.empty() || !root_sections(payload, &sections)) {
        log_locked(std::string(command_name(h.command)) + ": " + std::to_string(payload.size()) +
                   " bytes that are not one XML element refused");
        return reply(h.command, kErrInvalidParameter, "");
    }
    if (target == &config_set_)
        merge_config_cards(&sections);
    Sections merged = *target;
    overlay_sections(&merged, sections);
    std::size_t bytes = 0;
    for (const auto& m : merged)
        bytes += m.first.size() + m.second.size();
    if (bytes > kMaxSetBytes) {
        log_locked(std::string(command_name(h.command)) + ": sections of " + std::to_string(bytes) +
                   " bytes in all do not fit the printer's store");
        return reply(h.command, kErrNoMemory, "");
    }
    *target = std::move(merged);
    ++param_chg_counter_;
    std::string names;
    for (const auto& s : sections)
        names += (names.empty() ? "" : " ") + s.first;
    log_locked(std::string(command_name(h.command)) + ": " + std::to_string(payload.size()) +
               " bytes, sections: " + (names.empty() ? "none" : names));
    return reply(h.command, 0, "");
}

}  // namespace printer_sim
