#include "device_control.h"

#include <algorithm>
#include <cstdlib>
#include <set>

#include "printer_sim/printer.h"
#include "printer_util.h"
#include "sections.h"

namespace printer_sim {

namespace {

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool is_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-' || c == '.' || c == ':';
}

void skip_space(std::string_view s, std::size_t* i) {
    while (*i < s.size() && is_space(s[*i]))
        ++*i;
}

// The text with its five predefined entities and numeric references below 128 replaced.
bool unescape(std::string_view s, std::string* out) {
    out->clear();
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '&') {
            if (s[i] == '<')
                return false;
            out->push_back(s[i]);
            continue;
        }
        const std::size_t end = s.find(';', i);
        if (end == std::string_view::npos || end - i > 8)
            return false;
        const std::string_view name = s.substr(i + 1, end - i - 1);
        if (name == "amp")
            out->push_back('&');
        else if (name == "lt")
            out->push_back('<');
        else if (name == "gt")
            out->push_back('>');
        else if (name == "quot")
            out->push_back('"');
        else if (name == "apos")
            out->push_back('\'');
        else if (name.size() >= 2 && name[0] == '#') {
            int v = 0;
            for (std::size_t k = 1; k < name.size(); ++k) {
                if (name[k] < '0' || name[k] > '9')
                    return false;
                v = v * 10 + (name[k] - '0');
                if (v > 127)
                    return false;
            }
            if (v == 0)
                return false;
            out->push_back(static_cast<char>(v));
        } else {
            return false;
        }
        i = end;
    }
    return true;
}

std::string_view read_name(std::string_view s, std::size_t* i) {
    const std::size_t start = *i;
    while (*i < s.size() && is_name_char(s[*i]))
        ++*i;
    return s.substr(start, *i - start);
}

// An opening tag at s[*i] == '<': its name and attributes; `empty` for "<x/>".
bool read_open_tag(std::string_view s, std::size_t* i, DcElement* e, bool* empty,
                   std::string* error) {
    ++*i;
    const std::string_view name = read_name(s, i);
    if (name.empty()) {
        *error = "an element without a name";
        return false;
    }
    e->name = std::string(name);
    for (;;) {
        skip_space(s, i);
        if (*i >= s.size()) {
            *error = "the tag of " + e->name + " does not end";
            return false;
        }
        if (s[*i] == '>') {
            ++*i;
            *empty = false;
            return true;
        }
        if (s[*i] == '/') {
            if (*i + 1 >= s.size() || s[*i + 1] != '>') {
                *error = "a stray '/' in the tag of " + e->name;
                return false;
            }
            *i += 2;
            *empty = true;
            return true;
        }
        const std::string_view key = read_name(s, i);
        if (key.empty()) {
            *error = "a bad attribute in " + e->name;
            return false;
        }
        skip_space(s, i);
        if (*i >= s.size() || s[*i] != '=') {
            *error = "attribute " + std::string(key) + " has no value";
            return false;
        }
        ++*i;
        skip_space(s, i);
        if (*i >= s.size() || (s[*i] != '"' && s[*i] != '\'')) {
            *error = "attribute " + std::string(key) + " is not quoted";
            return false;
        }
        const char quote = s[*i];
        const std::size_t end = s.find(quote, *i + 1);
        if (end == std::string_view::npos) {
            *error = "attribute " + std::string(key) + " does not end";
            return false;
        }
        std::string value;
        if (!unescape(s.substr(*i + 1, end - *i - 1), &value)) {
            *error = "a bad entity in attribute " + std::string(key);
            return false;
        }
        if (!e->attributes.emplace(std::string(key), value).second) {
            *error = "attribute " + std::string(key) + " given twice";
            return false;
        }
        *i = end + 1;
    }
}

bool expect_close(std::string_view s, std::size_t* i, std::string_view name, std::string* error) {
    const std::string close = "</" + std::string(name);
    if (s.substr(*i, close.size()) != close) {
        *error = "missing " + close + ">";
        return false;
    }
    *i += close.size();
    skip_space(s, i);
    if (*i >= s.size() || s[*i] != '>') {
        *error = "missing " + close + ">";
        return false;
    }
    ++*i;
    return true;
}

const std::set<std::string>& words(const std::string& element) {
    static const std::map<std::string, std::set<std::string>> kWords = {
        {"calibrate",
         {"ribbon_damping", "ribbon_torque", "tricolor", "mag_position", "auto_set_defaults"}},
        {"clean",
         {"x_path", "y_path", "transfer_roller", "laminator", "laminator_prep", "laminator_end",
          "lam_top_feed", "lam_bot_feed"}},
        {"transport",
         {"hopper_to_center", "hopper_to_contact", "hopper_to_contactless", "center_to_reject",
          "center_to_output", "center_to_transfer", "atm_to_center", "cam_to_x", "cam_to_y"}},
        {"advance", {"ribbon"}},
        {"initialize", {"mechanism", "film", "card_transport"}},
        {"engage", {"contact", "transfer_roller", "printhead"}},
        {"disengage", {"contact", "transfer_roller", "printhead"}},
        {"clutch", {"film_takeup"}},
        {"motor",
         {"film_takeup", "film_payout", "card_feed", "head_lift", "card_x", "card_y", "card_z",
          "transfer_roller", "smart_card", "ribbon", "ribbon_takeup"}},
        {"sensor", {"door", "card_feed", "printer_lock", "contactless"}},
        {"fan", {"printhead", "transfer_roller", "transfer_card"}},
        {"rfid", {"on", "off", "modulate"}},
        {"contactless", {"on", "off", "modulate", "discover"}},
        {"radio", {"on", "off", "scan"}},
        {"laminator", {"save", "read", "default", "scal"}},
        {"lam_ndc_mode", {"on", "off"}},
    };
    static const std::set<std::string> none;
    auto it = kWords.find(element);
    return it == kWords.end() ? none : it->second;
}

bool on_off(const std::string& state, std::string* error) {
    if (state == "on" || state == "off")
        return true;
    *error = "state must be on or off, not \"" + state + "\"";
    return false;
}

// Replaces the text of <tag ...>text</tag> inside `section`; false when it has none.
bool replace_value(std::string* section, const std::string& tag, const std::string& value) {
    const std::size_t open = section->find("<" + tag);
    if (open == std::string::npos)
        return false;
    const std::size_t gt = section->find('>', open);
    const std::size_t close = section->find("</" + tag + ">", open);
    if (gt == std::string::npos || close == std::string::npos || close < gt)
        return false;
    section->replace(gt + 1, close - gt - 1, value);
    return true;
}

bool parse_int(const std::string& v, int lo, int hi, int* out) {
    char* end = nullptr;
    const long n = std::strtol(v.c_str(), &end, 10);
    if (v.empty() || *end != '\0' || n < lo || n > hi)
        return false;
    *out = static_cast<int>(n);
    return true;
}

}  // namespace

bool parse_device_control(std::string_view xml, DcElement* out, std::string* error) {
    *out = {};
    std::size_t i = 0;
    skip_space(xml, &i);
    if (xml.substr(i, 5) == "<?xml") {
        const std::size_t end = xml.find("?>", i);
        if (end == std::string_view::npos) {
            *error = "the XML declaration does not end";
            return false;
        }
        i = end + 2;
    }
    skip_space(xml, &i);
    constexpr std::string_view kRoot = "<device_control>";
    if (xml.substr(i, kRoot.size()) != kRoot) {
        *error = "no device_control element";
        return false;
    }
    i += kRoot.size();
    skip_space(xml, &i);
    if (i >= xml.size() || xml[i] != '<' || (i + 1 < xml.size() && xml[i + 1] == '/')) {
        *error = "device_control holds no command";
        return false;
    }
    bool empty = false;
    if (!read_open_tag(xml, &i, out, &empty, error))
        return false;
    if (!empty) {
        const std::size_t end = xml.find('<', i);
        if (end == std::string_view::npos) {
            *error = out->name + " does not end";
            return false;
        }
        std::string text;
        if (!unescape(xml.substr(i, end - i), &text)) {
            *error = "a bad entity in " + out->name;
            return false;
        }
        out->text = text;
        i = end;
        if (!expect_close(xml, &i, out->name, error))
            return false;
    }
    skip_space(xml, &i);
    if (!expect_close(xml, &i, "device_control", error)) {
        if (i < xml.size() && xml[i] == '<')
            *error = "device_control holds more than one command";
        return false;
    }
    skip_space(xml, &i);
    if (i != xml.size()) {
        *error = "text after device_control";
        return false;
    }
    return true;
}

void DeviceControl::start_work() {
    work_left_ = diag_ticks_;
}

bool DeviceControl::apply(const DcElement& e, const Counters& counters, std::string* log,
                          std::string* error) {
    std::string word = e.text;
    const std::string state = e.attribute("state");
    std::string line = "<" + e.name;
    for (const auto& [k, v] : e.attributes)
        line += " " + k + "=\"" + v + "\"";
    line += ">" + word;
    const auto& allowed = words(e.name);
    if (allowed.empty()) {
        *error = "unknown device control element \"" + e.name + "\"";
        return false;
    }
    // "scal 1" and "scal 2" arrive as "scal" with a spool.
    if (!allowed.count(word)) {
        *error = "unknown word \"" + word + "\" for " + e.name;
        return false;
    }
    if (e.name == "calibrate") {
        const std::string type = e.attribute("type");
        if (word == "ribbon_damping")
            calibrated_damping_ = true;
        else if (word == "tricolor")
            calibrated_tricolor_ = true;
        else if (word == "mag_position")
            calibrated_mag_ = true;
        else if (word == "ribbon_torque" && type == "calc")
            calibrated_torque_ = true;
        start_work();
        *log = "calibrate " + word + (type.empty() ? "" : " " + type);
    } else if (e.name == "clean") {
        int type = 0, cards = counters.total_cards_done;
        if (word == "x_path")
            type = 1;
        else if (word == "y_path")
            type = 2;
        else if (word == "transfer_roller")
            type = 3;
        else if (word == "laminator") {
            type = 4;
            cards = lam_cards_processed_;
        } else if (word == "laminator_prep") {
            lam_prep_ = true;
            lam_fed_since_prep_ = false;
        } else if (word == "lam_top_feed" || word == "lam_bot_feed") {
            if (lam_prep_)
                lam_fed_since_prep_ = true;
        } else if (word == "laminator_end") {
            type = lam_prep_ && lam_fed_since_prep_ ? 6 : 5;
            cards = type == 6 ? lam_cards_processed_ : lam_cards_laminated_;
            lam_prep_ = lam_fed_since_prep_ = false;
        }
        if (type != 0 && cleanings_.size() < 1000)
            cleanings_.push_back({type, cards});
        if (word != "laminator_end" && word != "laminator_prep")
            start_work();
        *log = "clean " + word + (type ? " (log type " + std::to_string(type) + ")" : "");
    } else if (e.name == "transport" || e.name == "initialize") {
        start_work();
        *log = e.name + " " + word;
    } else if (e.name == "advance") {
        start_work();
        *log = "advance ribbon to " + e.attribute("panel");
    } else if (e.name == "engage" || e.name == "disengage") {
        engaged_[word] = e.name == "engage" ? "engaged" : "disengaged";
        start_work();
        *log = e.name + " " + word;
    } else if (e.name == "clutch") {
        if (!on_off(state, error))
            return false;
        clutch_ = state;
        *log = "clutch " + word + " " + state;
    } else if (e.name == "motor") {
        const std::string s = state.empty() ? "off" : state;
        if (s != "on" && s != "off" && s != "warm_up") {
            *error = "motor state must be on, off or warm_up";
            return false;
        }
        std::string m = s;
        for (const char* a : {"direction", "speed", "rpm", "period"})
            if (!e.attribute(a).empty())
                m += std::string(" ") + a + "=" + e.attribute(a);
        motors_[word] = m;
        if (s != "off")
            start_work();
        *log = "motor " + word + " " + m;
    } else if (e.name == "sensor") {
        if (!on_off(state, error))
            return false;
        sensors_[word] = state;
        *log = "sensor " + word + " " + state;
    } else if (e.name == "fan") {
        if (!on_off(state, error))
            return false;
        fans_[word] = state;
        *log = "fan " + word + " " + state;
    } else if (e.name == "rfid") {
        int antenna = 0;
        if (!parse_int(e.attribute("antenna").empty() ? "0" : e.attribute("antenna"), 0, 15,
                       &antenna)) {
            *error = "a bad antenna";
            return false;
        }
        rfid_[antenna] = word;
        *log = "rfid antenna " + std::to_string(antenna) + " " + word;
    } else if (e.name == "contactless") {
        contactless_ = word;
        *log = "contactless " + word;
    } else if (e.name == "radio") {
        if (radio && (word == "scan" || word == "on")) {
            if (!radio(word, log)) {
                *error = "radio " + word + " refused";
                return false;
            }
        } else {
            *log = "radio " + word;
        }
        radio_ = word == "scan" ? radio_ : word;
    } else if (e.name == "laminator") {
        start_work();
        const std::string spool = e.attribute("spool");
        *log = "laminator " + word + (spool.empty() ? "" : " spool " + spool);
    } else if (e.name == "lam_ndc_mode") {
        ndc_mode_ = word;
        *log = "native debug " + word;
    }
    commands_.push_back(line);
    if (commands_.size() > 10000)
        commands_.erase(commands_.begin());
    return true;
}

void DeviceControl::tick() {
    if (work_left_ > 0)
        --work_left_;
    if (fans_["transfer_roller"] == "on") {
        top_transfer_ = std::max(25, top_transfer_ - cool_step_);
        bot_transfer_ = std::max(25, bot_transfer_ - cool_step_);
    }
    if (lam_prep_) {
        if (lam_top_ > 25)
            lam_top_ = std::max(25, lam_top_ - cool_step_);
        if (lam_bottom_ > 25)
            lam_bottom_ = std::max(25, lam_bottom_ - cool_step_);
    }
}

std::string DeviceControl::state_word() const {
    if (work_left_ > 0)
        return "diagnostic_mode";
    auto fan = fans_.find("transfer_roller");
    if (fan != fans_.end() && fan->second == "on" && (top_transfer_ > 70 || bot_transfer_ > 70))
        return "xfer_rollers_cooling";
    return {};
}

void DeviceControl::add_vars(std::map<std::string, std::string>* v) const {
    (*v)["top_transfer_temp"] = std::to_string(top_transfer_);
    (*v)["bot_transfer_temp"] = std::to_string(bot_transfer_);
    (*v)["laminator_top_temp"] = std::to_string(lam_top_);
    (*v)["laminator_bottom_temp"] = std::to_string(lam_bottom_);
    (*v)["laminator_cards_laminated"] = std::to_string(lam_cards_laminated_);
    (*v)["laminator_cards_processed"] = std::to_string(lam_cards_processed_);
    (*v)["tricolor_red"] = calibrated_tricolor_ ? "101" : "0";
    (*v)["tricolor_green"] = calibrated_tricolor_ ? "102" : "0";
    (*v)["tricolor_blue"] = calibrated_tricolor_ ? "103" : "0";
}

std::vector<std::pair<std::string, std::string>> DeviceControl::config_sections(
    std::string_view configuration) const {
    XmlSections now;
    root_sections(configuration, &now);
    auto current = [&](const std::string& name) -> std::string {
        for (const auto& [n, text] : now)
            if (n == name)
                return text;
        return {};
    };
    XmlSections out;
    if (calibrated_damping_)
        out.push_back({"bemf_potentiometer", "<bemf_potentiometer>117</bemf_potentiometer>"});
    if (calibrated_torque_) {
        std::string s = current("ribbon_motor_parameters");
        if (!replace_value(&s, "M0", "1.5") || !replace_value(&s, "K0", "2.25"))
            s = "<ribbon_motor_parameters><takeup_motor><K0 min=\"0\" max=\"100\">2.25</K0>"
                "<M0 min=\"0\" max=\"100\">1.5</M0></takeup_motor></ribbon_motor_parameters>";
        out.push_back({"ribbon_motor_parameters", s});
    }
    if (calibrated_mag_) {
        std::string s = current("mech_adjustments");
        if (!replace_value(&s, "card_mag_x_offset", "12"))
            s = "<mech_adjustments><card_mag_x_offset min=\"-100\" max=\"100\">12"
                "</card_mag_x_offset></mech_adjustments>";
        out.push_back({"mech_adjustments", s});
    }
    return out;
}

std::string DeviceControl::cleaning_entries(int first) const {
    std::string x;
    for (const CleaningEntry& c : cleanings_) {
        x += "<cleaning><number>" + std::to_string(first++) + "</number><cards>" +
             std::to_string(c.cards) + "</cards><type>" + std::to_string(c.type) +
             "</type></cleaning>";
    }
    return x;
}

bool DeviceControl::set(const std::string& name, const std::string& value, std::string* error,
                        bool* known) {
    struct Item {
        const char* name;
        int* target;
        int lo, hi;
    };
    const Item items[] = {
        {"top_transfer_temp", &top_transfer_, -50, 400},
        {"bot_transfer_temp", &bot_transfer_, -50, 400},
        {"laminator_top_temp", &lam_top_, -50, 400},
        {"laminator_bottom_temp", &lam_bottom_, -50, 400},
        {"laminator_cards_laminated", &lam_cards_laminated_, 0, 100000000},
        {"laminator_cards_processed", &lam_cards_processed_, 0, 100000000},
        {"diag_ticks", &diag_ticks_, 0, 100000},
        {"cool_step", &cool_step_, 0, 400},
    };
    for (const Item& it : items) {
        if (name != it.name)
            continue;
        *known = true;
        if (!parse_int(value, it.lo, it.hi, it.target)) {
            *error = name + " needs a whole number from " + std::to_string(it.lo) + " to " +
                     std::to_string(it.hi);
            return false;
        }
        return true;
    }
    *known = false;
    return false;
}

std::vector<std::string> DeviceControl::state_lines() const {
    std::vector<std::string> out;
    for (const std::string& c : commands_)
        out.push_back("device_control " + c);
    auto group = [&](const char* what, const std::map<std::string, std::string>& m) {
        for (const auto& [k, v] : m)
            out.push_back(std::string(what) + " " + k + " " + v);
    };
    group("sensor", sensors_);
    group("fan", fans_);
    group("motor", motors_);
    group("mechanism", engaged_);
    for (const auto& [a, w] : rfid_)
        out.push_back("rfid " + std::to_string(a) + " " + w);
    out.push_back("contactless " + contactless_);
    out.push_back("clutch " + clutch_);
    out.push_back("radio " + radio_);
    out.push_back("native_debug " + ndc_mode_);
    out.push_back("transfer_temps " + std::to_string(top_transfer_) + " " +
                  std::to_string(bot_transfer_));
    out.push_back("laminator_temps " + std::to_string(lam_top_) + " " +
                  std::to_string(lam_bottom_));
    out.push_back(std::string("laminator_prep ") + (lam_prep_ ? "yes" : "no"));
    for (const CleaningEntry& c : cleanings_)
        out.push_back("cleaning type " + std::to_string(c.type) + " cards " +
                      std::to_string(c.cards));
    return out;
}

std::shared_ptr<DeviceControl> make_device_control() {
    return std::make_shared<DeviceControl>();
}

// ---- the printer's side ---------------------------------------------------------------------

Outcome Printer::device_control(const QVCHdr& h, const std::string& payload) {
    last_device_control_ = payload;
    log_locked("Device Control: " + payload.substr(0, 200));
    DcElement e;
    std::string error, line;
    const bool parsed = parse_device_control(payload, &e, &error);
    // The laminator's commands read the laminator's answer; a payload that is no command
    // still gets it, as the laminator's debug reading.
    if (h.value != 0 && !parsed)
        return read_reply(h, render("laminator_debug", general_vars()));
    if (!parsed) {
        log_locked("device control refused: " + error);
        return reply(h.command, kErrInvalidParameter, "");
    }
    if (h.value != 0) {
        if (!dc_->apply(e, {total_cards_done_}, &line, &error)) {
            log_locked("device control refused: " + error);
            return reply(h.command, kErrInvalidSubCommand, "");
        }
        log_locked("device control: " + line);
        station_device_control(payload);
        return read_reply(h, render("laminator_debug", general_vars()));
    }
    if (open_action_ != 0 || mechanics_busy()) {
        log_locked("device control refused: busy with a card");
        return reply(h.command, kErrBusy, "");
    }
    if (!dc_->apply(e, {total_cards_done_}, &line, &error)) {
        log_locked("device control refused: " + error);
        return reply(h.command, kErrInvalidSubCommand, "");
    }
    log_locked("device control: " + line);
    station_device_control(payload);
    const auto changed =
        dc_->config_sections(apply_sections(render("configuration", general_vars()), config_set_));
    if (!changed.empty()) {
        overlay_sections(&config_set_, changed);
        ++param_chg_counter_;
    }
    return reply(h.command, 0, "");
}

bool Printer::device_control_set(const std::string& name, const std::string& value,
                                 std::string* error, bool* known) {
    return dc_->set(name, value, error, known);
}

}  // namespace printer_sim
