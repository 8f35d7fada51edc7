/*
 * Turns text of "key:value" lines into an XML document of lookup tables held as text in
 * stLutParams. PrepareLutUpload walks the lines, FillLUTParams stores each known one, and
 * ConvertLUTValues2XML writes the filled tables. The structure is not cleared on the way, so the
 * caller must hand it in with its starting values. The name comes from VerifyBinFileName, which
 * must run before the conversion for the XML to carry it.
 */
#include "toolbox/panel_luts.h"

#include <charconv>
#include <cstring>

#include "base/codepage.h"

namespace toolbox {

namespace {

// Keys must match exactly, in lower case. The pointer leads into the caller's structure, and null
// means an unknown key.
char* TableField(stLutParams* lut, std::string_view key) {
    if (key == "cyan")
        return lut->cyan;
    if (key == "magenta")
        return lut->magenta;
    if (key == "yellow")
        return lut->yellow;
    if (key == "k-resin")
        return lut->kresin;
    if (key == "inhibit")
        return lut->inhibit;
    if (key == "helper")
        return lut->helper;
    if (key == "uv")
        return lut->uv;
    return nullptr;
}

std::string Escape(std::string_view text, bool attribute) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                // A quote would end an attribute value but is harmless in element text.
                out += attribute ? "&quot;" : "\"";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// The bounded length keeps the read inside the array even when no terminator is found.
std::string_view Field(const char (&text)[kLutTableSize]) {
    return {text, strnlen(text, kLutTableSize)};
}

}  // namespace

// Stores and returns the file name without folder and last extension: "C:\luts\a.b.bin" gives
// "a.b".
std::u16string VerifyBinFileName(stLutParams* lut, const std::u16string& path) {
    std::size_t start = path.find_last_of(u"\\/");
    start = start == std::u16string::npos ? 0 : start + 1;
    std::u16string name = path.substr(start);
    // Searched after the folder is cut off, so a dot in a folder name is not taken for the
    // extension.
    const std::size_t dot = name.rfind(u'.');
    if (dot != std::u16string::npos)
        name.resize(dot);
    if (name.size() > kLutNameMax)
        name.resize(kLutNameMax);
    std::memset(lut->name, 0, sizeof lut->name);
    const std::string utf8 = corvix::Utf16ToUtf8(name);
    // UTF-8 can take more bytes than the name has UTF-16 units, so the size is bounded again here;
    // the last byte keeps its zero from the memset.
    std::memcpy(lut->name, utf8.data(), std::min(utf8.size(), sizeof lut->name - 1));
    return name;
}

bool FillLUTParams(stLutParams* lut, std::string_view line) {
    const std::size_t colon = line.find(':');
    if (line.empty() || colon == std::string_view::npos || colon == 0)
        return false;
    // The first colon splits the line; later ones belong to the value.
    const std::string_view key = line.substr(0, colon);
    const std::string_view value = line.substr(colon + 1);
    if (key == "type") {
        std::int32_t type = 0;
        const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), type);
        // The number must fill the whole value: "3" passes, while "3x", " 3" and an empty value
        // are refused.
        if (ec != std::errc() || end != value.data() + value.size() || value.empty())
            return false;
        lut->type = type;
        return true;
    }
    char* field = TableField(lut, key);
    if (field == nullptr || value.size() > kLutTableMax)
        return false;
    // Cleared first so that a shorter value leaves no tail of an earlier one.
    std::memset(field, 0, kLutTableSize);
    std::memcpy(field, value.data(), value.size());
    return true;
}

std::string ConvertLUTValues2XML(const stLutParams& lut) {
    const std::pair<const char*, std::string_view> tables[] = {
        {"yellow", Field(lut.yellow)},   {"cyan", Field(lut.cyan)},
        {"magenta", Field(lut.magenta)}, {"k-resin", Field(lut.kresin)},
        {"inhibit", Field(lut.inhibit)}, {"helper", Field(lut.helper)},
        {"uv", Field(lut.uv)},
    };
    std::string body;
    for (const auto& [element, text] : tables) {
        // An empty table gets no element at all.
        if (!text.empty())
            body += std::string("<") + element + ">" + Escape(text, false) + "</" + element + ">\n";
    }
    // A type or name without any filled table is not worth a document; PrepareLutUpload takes the
    // empty result as a refusal.
    if (body.empty())
        return {};
    const std::string_view name(lut.name, strnlen(lut.name, sizeof lut.name));
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<cal_luts>\n<cal_lut type=\"" +
           std::to_string(lut.type) + "\" name=\"" + Escape(name, true) + "\">\n" + body +
           "</cal_lut>\n</cal_luts>\n";
}

LutUpload PrepareLutUpload(std::string_view content, stLutParams* lut, std::string* xml) {
    xml->clear();
    std::size_t at = 0;
    // Gives the next line without its "\n" or "\r\n". A last line without a line end still counts,
    // and a final line end adds no empty line.
    auto next_line = [&](std::string_view* line) {
        if (at >= content.size())
            return false;
        std::size_t end = content.find('\n', at);
        if (end == std::string_view::npos)
            end = content.size();
        *line = content.substr(at, end - at);
        if (!line->empty() && line->back() == '\r')
            line->remove_suffix(1);
        at = end + 1;
        return true;
    };
    auto too_long = [](std::string_view line) {
        const std::size_t colon = line.find(':');
        // The value is measured without key and colon: "cyan:12345" has 10 - 4 - 1 = 5 characters.
        return line.size() > kLutLineMax ||
               (colon != std::string_view::npos && line.size() - colon - 1 > kLutTableMax);
    };
    std::string_view line;
    if (!next_line(&line))
        return LutUpload::Refused;
    // The first line decides the route: a storable one starts a table text, an XML declaration
    // means the content goes out unchanged, and anything else is refused.
    if (too_long(line) || !FillLUTParams(lut, line))
        return line.substr(0, 5) == "<?xml" ? LutUpload::AsFile : LutUpload::Refused;
    while (next_line(&line)) {
        // An overlong later line refuses the whole upload, though the lines before it are already
        // stored in lut.
        if (too_long(line))
            return LutUpload::Refused;
        FillLUTParams(lut, line);  // lines of other keys are skipped
    }
    *xml = ConvertLUTValues2XML(*lut);
    return xml->empty() ? LutUpload::Refused : LutUpload::Xml;
}

}  // namespace toolbox
