// The everyday settings of the configuration (operator panel contrast, transfer temperature
// offsets, film print position, print-head resistance), each with the range the printer
// reports, taken from the profile's settings.
#pragma once

#include <string>

namespace printer_sim {

// "key = value" lines of the default values and ranges.
const char* settings_fields_defaults();
// The configuration template with the settings' sections put before its root's end tag.
std::string with_settings_fields(const std::string& configuration);

}  // namespace printer_sim
