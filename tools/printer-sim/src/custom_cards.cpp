#include "custom_cards.h"

#include <charconv>
#include <vector>

#include "sections.h"

namespace printer_sim {

namespace {

// The text between <name> and </name> at or after from, or npos.
std::string_view element_text(std::string_view xml, std::string_view name, std::size_t from = 0) {
    const std::string open = "<" + std::string(name) + ">";
    const std::string close = "</" + std::string(name) + ">";
    const std::size_t at = xml.find(open, from);
    if (at == std::string_view::npos)
        return {};
    const std::size_t begin = at + open.size();
    const std::size_t end = xml.find(close, begin);
    if (end == std::string_view::npos)
        return {};
    return xml.substr(begin, end - begin);
}

// The `card` children of a `cards` element, in order.
bool cards_of(std::string_view cards, XmlSections* out) {
    XmlSections children;
    if (!root_sections(cards, &children))
        return false;
    out->clear();
    for (auto& c : children)
        if (c.first == "card")
            out->push_back(std::move(c));
    return true;
}

std::string cards_element(const XmlSections& cards) {
    std::string text = "<cards>\n";
    for (const auto& c : cards)
        text += c.second + "\n";
    return text + "</cards>";
}

}  // namespace

int card_type(std::string_view card) {
    const std::string_view info = element_text(card, "information");
    std::string_view type = element_text(info, "type");
    while (!type.empty() && (type.front() == ' ' || type.front() == '\n'))
        type.remove_prefix(1);
    int value = 0;
    if (std::from_chars(type.data(), type.data() + type.size(), value).ec != std::errc())
        return 0;
    return value;
}

bool merge_cards(std::string_view current, std::string_view update, std::string* merged) {
    XmlSections now, incoming;
    if (!cards_of(update, &incoming))
        return false;
    if (!cards_of(current, &now))
        now.clear();
    for (auto& card : incoming) {
        const int type = card_type(card.second);
        bool placed = false;
        for (auto& old : now)
            if (!placed && card_type(old.second) == type) {
                old = card;
                placed = true;
            }
        if (!placed)
            now.push_back(std::move(card));
    }
    *merged = cards_element(now);
    return true;
}

std::string media_with_custom_cards(const std::string& media, std::string_view config_cards) {
    XmlSections custom;
    if (config_cards.empty() || !cards_of(config_cards, &custom) || custom.empty())
        return media;
    XmlSections sections;
    if (!root_sections(media, &sections))
        return media;
    for (const auto& s : sections) {
        if (s.first != "cards")
            continue;
        XmlSections catalogue;
        if (!cards_of(s.second, &catalogue))
            return media;
        for (auto& entry : catalogue) {
            const int type = card_type(entry.second);
            if (type != 0 && type != 1)
                continue;
            for (const auto& c : custom)
                if (card_type(c.second) == type) {
                    entry.second = c.second;
                    break;
                }
        }
        return apply_sections(media, {{"cards", cards_element(catalogue)}});
    }
    return media;
}

}  // namespace printer_sim
