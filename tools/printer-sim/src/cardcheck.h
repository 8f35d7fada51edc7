// What the printer finds wrong with a card it is given, beyond the framing: panel images whose
// depth does not suit their print type, graphics naming no image, and magnetic tracks the
// stripe cannot hold. Each finding is one line; none means the card is sound.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace printer_sim {

// `panels`: the image chunks of the card by slot, each a BMP file image.
std::vector<std::string> check_card(const std::string& job_xml,
                                    const std::map<int, std::vector<std::uint8_t>>& panels);

}  // namespace printer_sim
