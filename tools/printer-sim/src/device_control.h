// The printer's "Device Control" commands: the one element of a device_control document, and
// the states the commands leave (calibration results, the cleaning log, sensors, fans, motors,
// the clutch, antennas, the radio, the laminator's cooling) that later replies show.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace printer_sim {

// One command: <name attr="v" ...>text</name> or <name .../>.
struct DcElement {
    std::string name;
    std::map<std::string, std::string> attributes;
    std::string text;
    std::string attribute(const std::string& key) const {
        auto it = attributes.find(key);
        return it == attributes.end() ? std::string() : it->second;
    }
};

// Reads the single command element inside <device_control>; an XML declaration and blanks
// around are allowed. False with `error` for anything else (no root, more than one command,
// unbalanced tags, bad entities), never reading past `xml`.
bool parse_device_control(std::string_view xml, DcElement* out, std::string* error);

struct CleaningEntry {
    int type = 0;   // 1 side card path .. 6 laminator rollers
    int cards = 0;  // the counter at the cleaning
};

class DeviceControl {
public:
    struct Counters {
        int total_cards_done = 0;
    };
    // Applies a command. False with `error` for an unknown element or word; `log` says what
    // happened.
    bool apply(const DcElement& e, const Counters& counters, std::string* log, std::string* error);
    // One clock step: work ends, fans cool, the laminator cools after "laminator_prep".
    void tick();

    // The printer state word while a command works or the rollers cool; empty otherwise.
    std::string state_word() const;
    // The reply placeholders this state fills (temperatures, counters, calibration results).
    void add_vars(std::map<std::string, std::string>* vars) const;
    // The configuration sections the calibrations changed, given the configuration as it is.
    std::vector<std::pair<std::string, std::string>> config_sections(
        std::string_view configuration) const;
    // Cleaning-log entries numbered from `first`.
    std::string cleaning_entries(int first) const;
    // A value from the control socket; false when the name is not one of these.
    bool set(const std::string& name, const std::string& value, std::string* error, bool* known);
    // The commands in order and the states, one line each.
    std::vector<std::string> state_lines() const;
    const std::vector<std::string>& commands() const { return commands_; }

    // The wireless module's radio words, when it is there.
    std::function<bool(const std::string& word, std::string* log)> radio;

private:
    void start_work();

    std::vector<std::string> commands_;
    int diag_ticks_ = 3;
    int work_left_ = 0;
    int cool_step_ = 5;
    int top_transfer_ = 175, bot_transfer_ = 170;
    int lam_top_ = 0, lam_bottom_ = 0;
    bool lam_prep_ = false, lam_fed_since_prep_ = false;
    int lam_cards_laminated_ = 0, lam_cards_processed_ = 0;
    bool calibrated_damping_ = false, calibrated_torque_ = false, calibrated_mag_ = false;
    bool calibrated_tricolor_ = false;
    std::vector<CleaningEntry> cleanings_;
    std::map<std::string, std::string> sensors_, fans_, motors_, engaged_;
    std::string clutch_ = "off", radio_ = "off", ndc_mode_ = "off";
    std::map<int, std::string> rfid_;
    std::string contactless_ = "off";
};

}  // namespace printer_sim
