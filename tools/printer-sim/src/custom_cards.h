// The printer's two custom card kinds live in its configuration (`cards`, one `card` per type 0
// and 1) and show in its media catalogue as the entries of the same types; a Set Config
// `cards` section replaces only the cards it carries, by type.
#pragma once

#include <string>
#include <string_view>

namespace printer_sim {

// The `information`/`type` of a `card` element; 0 when it has none that reads as a number, as
// the host's configuration reader takes such a card.
int card_type(std::string_view card);

// The `cards` section `current` with each card of `update` put in place of the card of the same
// type (appended when current has none); cards of other types in current stay as they were.
// False when update is not one `cards` element.
bool merge_cards(std::string_view current, std::string_view update, std::string* merged);

// The media reply with each catalogue card of type 0 or 1 replaced by the configuration's card of
// that type; media without a `cards` section, or a configuration without custom cards, is
// returned as it is.
std::string media_with_custom_cards(const std::string& media, std::string_view config_cards);

}  // namespace printer_sim
