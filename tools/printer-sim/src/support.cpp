// The printer's side of the service exchanges that are not printing: the factory restore of
// "Set New backup", the contactless encoder's discovery, and the support desk's responses, which
// arrive as level-1 directives signed with the support key.
#include <array>
#include <regex>

#include "printer_sim/printer.h"
#include "sections.h"

namespace printer_sim {

namespace {

// The protected requests a support response may answer.
constexpr std::array<const char*, 15> kSupportActions = {
    "cancel_printer_passkey",
    "set_single_sided",
    "set_double_sided",
    "reset_physical_address",
    "reset_oem",
    "reset_printer_serial_number",
    "clear_error_log",
    "clear_card_cleaning_log",
    "clear_service_log",
    "reset_card_count",
    "reset_impression_count",
    "reset_print_head_serial_number",
    "reset_system_defaults",
    "reset_laminator_serial_number",
    "reset_cards_laminated",
};

}  // namespace

bool is_support_action(const std::string& action) {
    for (const char* a : kSupportActions) {
        if (action == a)
            return true;
    }
    return false;
}

void Printer::restore_profile_configuration() {
    // Everything the host set over the profile's configuration goes; the host is told of the
    // change by the counter.
    config_set_.clear();
    ++param_chg_counter_;
    log_locked("Set New backup: the profile's configuration restored");
}

bool Printer::contactless_device_control(const QVCHdr& h, const std::string& payload, Outcome* o) {
    if (payload.find("<device_control>") == std::string::npos ||
        !std::regex_search(payload, std::regex("<contactless>\\s*discover\\s*</contactless>")))
        return false;
    discover_reads_left_ = static_cast<int>(profile_.setting_int("felica_discover_reads", 2));
    log_locked("contactless: discovering (" + std::to_string(discover_reads_left_) +
               " capability reads)");
    *o = h.value != 0 ? read_reply(h, render("laminator_debug", general_vars()))
                      : reply(h.command, 0, "");
    return true;
}

std::string Printer::capabilities_reply() {
    if (discover_reads_left_ > 0) {
        --discover_reads_left_;
    } else if (discover_reads_left_ == 0) {
        // Found: the encoder section reports FeliCa from now on.
        XmlSections current;
        root_sections(apply_sections(render("capabilities", general_vars()), caps_set_), &current);
        for (const auto& [name, xml] : current) {
            if (name == "internal_encoder") {
                const std::string found = std::regex_replace(
                    xml, std::regex("<contactless_encoder>[^<]*</contactless_encoder>"),
                    "<contactless_encoder>felica</contactless_encoder>");
                overlay_sections(&caps_set_, {{name, found}});
            }
        }
        discover_reads_left_ = -1;
        log_locked("contactless: FeliCa encoder found");
    }
    return apply_sections(render("capabilities", general_vars()), caps_set_);
}

}  // namespace printer_sim
