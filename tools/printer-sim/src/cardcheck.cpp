#include "cardcheck.h"

#include <cstdlib>
#include <regex>

#include "xml_text.h"

namespace printer_sim {

namespace {

// The attribute `name` of an element's start tag, or empty.
std::string attribute(const std::string& tag, const std::string& name) {
    const std::regex re("\\b" + name + "=\"([^\"]*)\"");
    std::smatch m;
    return std::regex_search(tag, m, re) ? m[1].str() : std::string();
}

int bmp_depth(const std::vector<std::uint8_t>& bmp) {
    if (bmp.size() < 54 || bmp[0] != 'B' || bmp[1] != 'M')
        return -1;
    return bmp[28] | bmp[29] << 8;
}

// Depths a print type takes: colour 24 bits, grey dye and grey UV 8, the other planes 1 (a
// monochrome K panel may also come as grey dye).
bool depth_suits(const std::string& type, int depth) {
    if (type == "color")
        return depth == 24;
    if (type == "graydye" || type == "grayuv")
        return depth == 8;
    if (type == "monok" || type == "monouv" || type == "inhibit")
        return depth == 1;
    return true;
}

bool in_set(const std::string& text, bool (*ok)(unsigned char)) {
    for (unsigned char c : text)
        if (!ok(c))
            return false;
    return true;
}

bool seven_bit(unsigned char c) {
    return c >= 0x20 && c <= 0x5F && c != '?';
}
bool digits(unsigned char c) {
    return c >= 0x30 && c <= 0x3E;
}
bool hex_digit(unsigned char c) {
    return std::isxdigit(c) != 0;
}

}  // namespace

std::vector<std::string> check_card(const std::string& xml,
                                    const std::map<int, std::vector<std::uint8_t>>& panels) {
    std::vector<std::string> out;
    // Each print element and the graphic inside it.
    const std::regex print_re("<print\\b([^>]*)>\\s*<graphic\\b([^>]*)>\\s*(\\d+)\\s*</graphic>");
    for (auto it = std::sregex_iterator(xml.begin(), xml.end(), print_re);
         it != std::sregex_iterator(); ++it) {
        const std::string type = attribute((*it)[1].str(), "type");
        const int slot = std::atoi((*it)[3].str().c_str());
        const auto panel = panels.find(slot);
        if (panel == panels.end()) {
            // An overlay laid by the ribbon alone needs no image.
            if (type != "overlay")
                out.push_back("print " + type + ": graphic " + std::to_string(slot) +
                              " has no image");
            continue;
        }
        const int depth = bmp_depth(panel->second);
        if (depth < 0)
            out.push_back("image " + std::to_string(slot) + " is no BMP file image");
        else if (!depth_suits(type, depth))
            out.push_back("print " + type + ": image " + std::to_string(slot) + " has " +
                          std::to_string(depth) + " bits a pixel");
    }
    // The magnetic tracks, by the stripe's format.
    const std::regex mag_re("<magdata\\b([^>]*)>([\\s\\S]*?)</magdata>");
    const std::regex track_re("<track\\b([^>]*?)(?:/>|>([^<]*)</track>)");
    for (auto it = std::sregex_iterator(xml.begin(), xml.end(), mag_re);
         it != std::sregex_iterator(); ++it) {
        const std::string format = attribute((*it)[1].str(), "format");
        const std::string body = (*it)[2].str();
        if (attribute((*it)[1].str(), "coercivity").empty())
            out.push_back("magdata without a coercivity");
        for (auto t = std::sregex_iterator(body.begin(), body.end(), track_re);
             t != std::sregex_iterator(); ++t) {
            const int number = std::atoi(attribute((*t)[1].str(), "number").c_str());
            const std::string data = xml_unescape((*t)[2].str());
            if (data.empty() || data == "0x")
                continue;
            const std::string name = "track " + std::to_string(number);
            if (data.rfind("0x", 0) == 0) {
                const std::string hex = data.substr(2);
                if (hex.size() % 2 != 0 || !in_set(hex, hex_digit))
                    out.push_back(name + ": not hexadecimal bytes");
                continue;
            }
            if (format != "iso" && format != "aamva")
                continue;
            const bool alpha = number == 1 || (number == 3 && format == "aamva");
            const std::size_t most = number == 2 ? 37 : alpha ? (format == "aamva" ? 79 : 76) : 104;
            if (data.size() > most)
                out.push_back(name + ": " + std::to_string(data.size()) + " characters, at most " +
                              std::to_string(most) + " fit");
            if (!in_set(data, alpha ? seven_bit : digits))
                out.push_back(name + ": characters the stripe cannot hold");
        }
    }
    return out;
}

}  // namespace printer_sim
