/*
 * Checks and converts the data of a custom card type. The name has two separate tests, one for its
 * characters and one for clashes with other names, and a name is usable only if it passes both.
 * Thickness text becomes thousandths, and two mirrored functions copy a record between the card
 * and custom layouts. Nothing is kept between calls.
 */
#include "driverui/cardtype.h"

#include <cstdlib>
#include <cstring>

#include "base/codepage.h"

namespace corvix::driverui {

// Takes bytes 0x20 to 0x7F except the five characters that XML markup reserves. Any non-ASCII
// character fails, since all its UTF-8 bytes lie above 0x7F.
bool IsAllowedCardName(const std::string& name) {
    if (name.empty())
        return false;
    for (unsigned char c : name) {
        if (c < 0x20 || c > 0x7F || c == '"' || c == '&' || c == '\'' || c == '<' || c == '>')
            return false;
    }
    return true;
}

namespace {
// Folds only A to Z, so the result does not depend on the locale. The size test also keeps b[i] in
// range.
bool EqualsIgnoringCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; };
        if (lower(static_cast<unsigned char>(a[i])) != lower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}
}  // namespace

// The other default name is compared without regard to case, the cards' names exactly. With no
// card list, only the default can clash.
bool IsCardNameFree(const std::string& name, std::int32_t slotType,
                    const Corvix::_QVMediaInfo* media, const std::string& otherDefault) {
    if (!otherDefault.empty() && EqualsIgnoringCase(name, otherDefault))
        return false;
    if (media == nullptr || media->cards == nullptr)
        return true;
    for (const Corvix::_CardInfo* c : *media->cards) {
        // A card of the slot's own type is skipped, so a slot can keep its present name.
        if (c == nullptr || c->type == slotType)
            continue;
        if (std::string(c->description, strnlen(c->description, sizeof c->description)) == name)
            return false;
    }
    return true;
}

// Inches are scaled, 0.03 giving 30; otherwise the text is a whole number of thousandths from 1 to
// 255. On failure the output is left untouched.
bool ParseThickness(const std::u16string& text, bool inches, float* thousandths) {
    const std::string s = Utf16ToUtf8(text);
    char* end = nullptr;
    if (inches) {
        const double v = std::strtod(s.c_str(), &end);
        // Written as !(v > 0.0) so that a parsed NaN is refused too.
        if (end == s.c_str() || !(v > 0.0) || v > 0.255 + 1e-9)
            return false;
        *thousandths = static_cast<float>(v * 1000.0);
        return true;
    }
    const long v = std::strtol(s.c_str(), &end, 10);
    if (end == s.c_str() || v < 1 || v > 255)
        return false;
    *thousandths = static_cast<float>(v);
    return true;
}

// Each copy takes the size of its target array, so the text arrays of both structures must stay
// equally long for the two directions to work.
void CardToCustom(const Corvix::_CardInfo& card, Corvix::_CustomCardInfo& custom) {
    std::memcpy(custom.tarsen_part_number, card.tarsen_part_number,
                sizeof custom.tarsen_part_number);
    std::memcpy(custom.description, card.description, sizeof custom.description);
    custom.thickness = card.thickness;
    custom.coercivity = card.coercivity;
    custom.mag_stripe = (card.card_features & Corvix::CARD_FEATURE_MAG_STRIPE) ? 1 : 0;
    custom.contact_encode = (card.card_features & Corvix::CARD_FEATURE_CONTACT_ENCODE) ? 1 : 0;
    custom.non_contact_encode =
        (card.card_features & Corvix::CARD_FEATURE_NON_CONTACT_ENCODE) ? 1 : 0;
    custom.transfer_temps = card.transfer_temps;
    custom.transfer_speeds = card.transfer_speeds;
    custom.cal_table = card.cal_table;
    custom.laminator_adjustments = card.laminator_adjustments;
}

void CustomToCard(const Corvix::_CustomCardInfo& custom, Corvix::_CardInfo& card) {
    std::memcpy(card.tarsen_part_number, custom.tarsen_part_number, sizeof card.tarsen_part_number);
    std::memcpy(card.description, custom.description, sizeof card.description);
    card.thickness = custom.thickness;
    card.coercivity = custom.coercivity;
    // The byte is rebuilt from the three flags, so any other feature bit the card had is cleared.
    card.card_features = static_cast<std::uint8_t>(
        (custom.mag_stripe ? Corvix::CARD_FEATURE_MAG_STRIPE : 0) |
        (custom.contact_encode ? Corvix::CARD_FEATURE_CONTACT_ENCODE : 0) |
        (custom.non_contact_encode ? Corvix::CARD_FEATURE_NON_CONTACT_ENCODE : 0));
    card.transfer_temps = custom.transfer_temps;
    card.transfer_speeds = custom.transfer_speeds;
    card.cal_table = custom.cal_table;
    card.laminator_adjustments = custom.laminator_adjustments;
}

}  // namespace corvix::driverui
