// The custom card settings dialog's rules that need no window: the name rules, the thickness
// check and the copying between the two card records.
#pragma once

#include <string>

#include "qvj/configuration.h"
#include "qvj/media.h"

namespace corvix::driverui {

// Space to 0x7F without '"', '&', '\'', '<' and '>'; false for an empty name.
bool IsAllowedCardName(const std::string& name);
// Whether `name` is free for the custom card of `slotType`: no catalogue card of another type
// has it, and it is not (in any case) the other custom card's default name `otherDefault`.
bool IsCardNameFree(const std::string& name, std::int32_t slotType,
                    const Corvix::_QVMediaInfo* media, const std::string& otherDefault);
// The thickness text in thousandths of an inch: thousandths an integer 1..255, inches a number
// above 0 and at most 0.255. False when out of range or no number.
bool ParseThickness(const std::u16string& text, bool inches, float* thousandths);

void CardToCustom(const Corvix::_CardInfo& card, Corvix::_CustomCardInfo& custom);
void CustomToCard(const Corvix::_CustomCardInfo& custom, Corvix::_CardInfo& card);

}  // namespace corvix::driverui
