// Reading what a card's job asks of the encoding stations; the station's state itself lives in
// the printer (station.cpp).
#pragma once

#include <array>
#include <string>

#include "printer_sim/station.h"

namespace printer_sim {

// The smart element of a plain job XML: which station the card must stop at.
StationStop station_request(const std::string& job_xml);
// The track texts of an encode card's magdata (track number 1..3), unescaped; false when the
// job encodes no track (no magdata, or a read card).
bool encoded_tracks(const std::string& job_xml, std::array<std::string, 3>* tracks);
// Text made safe for an element's content.
std::string xml_text(const std::string& text);

}  // namespace printer_sim
