// The printer's error and event log lists ("Get log" kinds 1 and 6) and its installed colour
// lookup tables ("Get LUTs" selector 3).
#include "printer_sim/printer.h"

namespace printer_sim {

namespace {

// What a printer answers when its profile holds no "cal_luts" reply.
constexpr const char* kDefaultCalLuts = R"(<?xml version="1.0" encoding="utf-8"?>
<cal_luts>
<cal_lut type="1" name="Factory">
<yellow>0 16 32 48 64 80 96 112 128 144 160 176 192 208 224 240 255</yellow>
<cyan>0 15 31 47 63 79 95 111 127 143 159 175 191 207 223 239 255</cyan>
<magenta>0 17 33 49 65 81 97 113 129 145 161 177 193 209 225 241 255</magenta>
</cal_lut>
</cal_luts>
)";

}  // namespace

std::string Printer::log_list(int kind) {
    std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    if (kind == 1) {
        x += "<get_log_errors>";
        x += "<error><number>1</number><code>4003</code><card_count>12</card_count></error>";
        if (const std::uint16_t err = current_error(); err != 0) {
            x += "<error><number>2</number><code>" + std::to_string(err) + "</code><card_count>" +
                 std::to_string(total_cards_done_) + "</card_count></error>";
        }
        return x + "</get_log_errors>";
    }
    x += "<get_log_event_history>";
    x += "<event><number>1</number><type>power_on</type><card_count>0</card_count></event>";
    x += "<event><number>2</number><type>cards_done</type><card_count>" +
         std::to_string(total_cards_done_) + "</card_count></event>";
    return x + "</get_log_event_history>";
}

std::string Printer::installed_luts() {
    return profile_.has_template("cal_luts") ? render("cal_luts", general_vars())
                                             : std::string(kDefaultCalLuts);
}

}  // namespace printer_sim
