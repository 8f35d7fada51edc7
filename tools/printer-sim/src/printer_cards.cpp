// The custom cards of the configuration, kept by type across Set Config.
#include "custom_cards.h"
#include "printer_sim/printer.h"
#include "sections.h"

namespace printer_sim {

// A cards section held in config_set_ wins over the one in the rendered configuration template.
// With neither, the result is empty.
std::string Printer::config_cards() {
    for (const auto& s : config_set_)
        if (s.first == "cards")
            return s.second;
    Sections base;
    if (root_sections(render("configuration", general_vars()), &base))
        for (const auto& s : base)
            if (s.first == "cards")
                return s.second;
    return "";
}

// Replaces each cards section by its merge with the current cards; if merging fails, the section
// stays as it came.
void Printer::merge_config_cards(Sections* sections) {
    for (auto& s : *sections) {
        if (s.first != "cards")
            continue;
        std::string merged;
        if (merge_cards(config_cards(), s.second, &merged))
            s.second = std::move(merged);
    }
}

}  // namespace printer_sim
