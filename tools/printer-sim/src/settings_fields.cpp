#include "settings_fields.h"

namespace printer_sim {

namespace {

struct Field {
    const char* name;
    const char* defaults;  // minimum, maximum, value
};

constexpr Field kFields[] = {
    {"printhead_resistance", "2500 3500 3150"}, {"film_print_x_offset", "-50 50 12"},
    {"film_print_y_offset", "-30 30 -7"},       {"top_single_offset", "-10 10 3"},
    {"top_double_offset", "-10 10 -2"},         {"bot_single_offset", "-10 10 4"},
    {"bot_double_offset", "-10 10 -5"},         {"lcd_contrast", "20 50 42"},
};

std::string Element(const char* name) {
    const std::string n = name;
    return "<" + n + " min=\"{{" + n + "_min}}\" max=\"{{" + n + "_max}}\">{{" + n + "}}</" + n +
           ">";
}

}  // namespace

const char* settings_fields_defaults() {
    static const std::string text = [] {
        std::string t = "# The everyday settings: NAME_min, NAME_max and NAME.\n";
        for (const Field& f : kFields) {
            const std::string d = f.defaults;
            const auto a = d.find(' '), b = d.rfind(' ');
            t += std::string(f.name) + "_min = " + d.substr(0, a) + "\n";
            t += std::string(f.name) + "_max = " + d.substr(a + 1, b - a - 1) + "\n";
            t += std::string(f.name) + " = " + d.substr(b + 1) + "\n";
        }
        return t;
    }();
    return text.c_str();
}

std::string with_settings_fields(const std::string& configuration) {
    const std::string sections =
        "<imaging_parameters>" + Element("printhead_resistance") +
        "</imaging_parameters>\n<mech_adjustments>" + Element("film_print_x_offset") +
        Element("film_print_y_offset") +
        "</mech_adjustments>\n<transfer_settings><transfer_temps>" + Element("top_single_offset") +
        Element("top_double_offset") + Element("bot_single_offset") + Element("bot_double_offset") +
        "</transfer_temps></transfer_settings>\n" + Element("lcd_contrast") + "\n";
    const std::string end = "</configuration>";
    const auto at = configuration.rfind(end);
    if (at == std::string::npos)
        return configuration;
    return configuration.substr(0, at) + sections + configuration.substr(at);
}

}  // namespace printer_sim
