/*
 * Turns pcsc-lite reader names into numbered Windows names. WindowsReaderNames strips each name
 * with BaseName, swaps a known driver prefix for its spelling in kNames, and appends a count kept
 * per resulting name. The output keeps the input's length and order, so a caller can pair the two
 * lists by position.
 */
#include "scard/reader_names.h"

#include <cctype>
#include <map>

namespace corvix::scard {

namespace {

// pcsc-lite's driver names of the readers the system knows, and their Windows spellings.
struct NameRow {
    const char* pcsc;
    const char* windows;
};
constexpr NameRow kNames[] = {
    {"ACS ACR 38U-CCID", "ACS ACR38U-CCID"},
    {"ACS ACR38U-CCID", "ACS ACR38U-CCID"},
    {"ACS ACR 38U", "ACS ACR38U"},
    {"ACS ACR38U", "ACS ACR38U"},
    {"SCM Microsystems Inc. SDI010 Smart Card Reader",
     "SCM Microsystems Inc. SDI010 Smart Card Reader"},
    {"SCM Microsystems Inc. SDI010 Contactless Reader",
     "SCM Microsystems Inc. SDI010 Contactless Reader"},
    {"SCM Microsystems Inc. SDI 010 Smart Card Reader",
     "SCM Microsystems Inc. SDI010 Smart Card Reader"},
    {"SCM Microsystems Inc. SDI 010 Contactless Reader",
     "SCM Microsystems Inc. SDI010 Contactless Reader"},
};

bool IsHexPair(const std::string& s, std::size_t at) {
    return at + 2 <= s.size() && std::isxdigit(static_cast<unsigned char>(s[at])) &&
           std::isxdigit(static_cast<unsigned char>(s[at + 1]));
}

// The name without pcsc-lite's " [interface]", " (serial)" and " NN MM" parts.
std::string BaseName(std::string name) {
    // The size test must come first, since the subtractions would wrap on a shorter name. "Virtual
    // PCD 00 01" loses its last six characters and becomes "Virtual PCD".
    if (name.size() >= 6 && name[name.size() - 6] == ' ' && IsHexPair(name, name.size() - 5) &&
        name[name.size() - 3] == ' ' && IsHexPair(name, name.size() - 2))
        name.resize(name.size() - 6);
    for (const char* pair : {"[]", "()"}) {
        for (;;) {
            const auto open = name.find(std::string(" ") + pair[0]);
            if (open == std::string::npos)
                break;
            const auto close = name.find(pair[1], open);
            // An opening bracket without a closing one stays in the name; going on would find it
            // again forever.
            if (close == std::string::npos)
                break;
            name.erase(open, close + 1 - open);
        }
    }
    while (!name.empty() && name.back() == ' ')
        name.pop_back();
    return name;
}

}  // namespace

std::vector<std::string> WindowsReaderNames(const std::vector<std::string>& pcscNames) {
    std::vector<std::string> out;
    std::map<std::string, int> seen;
    for (const auto& pcsc : pcscNames) {
        std::string name = BaseName(pcsc);
        for (const NameRow& row : kNames) {
            // Only the prefix is replaced, so text after the driver name survives.
            if (name.rfind(row.pcsc, 0) == 0) {
                name = row.windows + name.substr(std::string(row.pcsc).size());
                break;
            }
        }
        // Counting after the mapping lets "ACS ACR 38U" and "ACS ACR38U" share one sequence.
        const int index = seen[name]++;
        out.push_back(name + " " + std::to_string(index));
    }
    return out;
}

}  // namespace corvix::scard
