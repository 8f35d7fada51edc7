// Text inside the printer's XML: the five predefined entities, both ways.
#pragma once

#include <string>

namespace printer_sim {

// '&', '<' and '>' as entities, so the text reads back as itself inside an element.
std::string xml_escape(const std::string& text);
// The five predefined entities replaced by their characters; anything else is kept as it is.
std::string xml_unescape(const std::string& text);

}  // namespace printer_sim
