/*
 * Parses INF text and answers which printer model it offers a hardware id and what its version
 * section holds. FindDriverPackage lists the store's files in name order and gives each text to
 * MatchInfText, which decodes it, has Read split it into sections, then walks from maker to models
 * section to install section. Strings are expanded at the time of use and not while reading, so
 * the Strings section may stand anywhere in the text. Nothing is kept between calls: each one
 * parses its text anew.
 */
#include "devices/infstore.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <vector>

#include "base/codepage.h"
#include "base/paths.h"
#include "base/wstr.h"

namespace fs = std::filesystem;

namespace corvix::devices {
namespace {

using Fields = std::vector<std::u16string>;

// Read gives every line at least one field, empty for "key =", so fields[0] exists there.
struct Line {
    std::u16string key;  // empty for a line without '='
    Fields fields;
};

// Sections by upper-case name; each line's key and comma-separated fields, quotes taken off.
using Sections = std::map<std::u16string, std::vector<Line>>;

// Takes off spaces and tabs only; a carriage return stays, and Read removes it itself.
std::u16string Trim(std::u16string_view s) {
    std::size_t b = s.find_first_not_of(u" \t");
    if (b == std::u16string_view::npos)
        return {};
    std::size_t e = s.find_last_not_of(u" \t");
    return std::u16string(s.substr(b, e - b + 1));
}

// One field: quoted parts lose their quotes ("" inside stands for one quote).
std::u16string Unquote(std::u16string_view raw) {
    std::u16string out;
    bool quoted = false;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        char16_t c = raw[i];
        if (c == u'"') {
            // Inside quotes a doubled quote is one character: "a""b" in quotes gives a"b. Outside
            // quotes the same pair just opens and closes.
            if (quoted && i + 1 < raw.size() && raw[i + 1] == u'"') {
                out.push_back(u'"');
                ++i;
            } else {
                quoted = !quoted;
            }
            continue;
        }
        out.push_back(c);
    }
    // Trimming comes after the quotes are gone, so blanks at the edges of a quoted text are lost
    // too.
    return Trim(out);
}

Sections Read(const std::u16string& text) {
    Sections out;
    std::vector<Line>* current = nullptr;
    std::u16string pending;
    std::size_t start = 0;
    // The "<=" gives the last line a round when no newline ends it. After a final newline it adds
    // one empty round, which also finishes a line still held in pending.
    while (start <= text.size()) {
        std::size_t end = text.find(u'\n', start);
        if (end == std::u16string::npos)
            end = text.size();
        std::u16string raw = text.substr(start, end - start);
        start = end + 1;
        // A comment starts at a ';' outside quotes.
        bool quoted = false;
        // The quote state starts afresh on each physical line, so an unclosed quote cannot hide
        // the comments of later lines.
        for (std::size_t i = 0; i < raw.size(); ++i) {
            if (raw[i] == u'"')
                quoted = !quoted;
            else if (raw[i] == u';' && !quoted) {
                raw.resize(i);
                break;
            }
        }
        std::u16string line = Trim(raw);
        if (!line.empty() && line.back() == u'\r')
            line = Trim(line.substr(0, line.size() - 1));
        // Tested after the comment is cut, so a backslash followed by a comment still continues
        // the line. "a, \" and then "  b" join to "a, b".
        if (!line.empty() && line.back() == u'\\') {  // continued on the next line
            pending += line.substr(0, line.size() - 1);
            continue;
        }
        line = Trim(pending + line);
        pending.clear();
        if (line.empty())
            continue;
        // A section named twice collects its lines in one entry. A header without "]" sets current
        // to null, and the lines below it are dropped until the next complete header. The pointer
        // stays valid because a std::map does not move its elements on insertion.
        if (line.front() == u'[') {
            std::size_t close = line.find(u']');
            current = close == std::u16string::npos
                          ? nullptr
                          : &out[ToUpperAscii(Trim(line.substr(1, close - 1)))];
            continue;
        }
        if (current == nullptr)
            continue;
        Line l;
        std::u16string rest = line;
        quoted = false;
        // The first "=" outside quotes ends the key; later ones belong to the value.
        for (std::size_t i = 0; i < line.size(); ++i) {
            if (line[i] == u'"')
                quoted = !quoted;
            else if (line[i] == u'=' && !quoted) {
                l.key = Unquote(line.substr(0, i));
                rest = line.substr(i + 1);
                break;
            }
        }
        quoted = false;
        std::size_t from = 0;
        // Runs one step past the end so that the last field is closed the same way as one before a
        // comma. An empty rest thus gives one empty field.
        for (std::size_t i = 0; i <= rest.size(); ++i) {
            if (i < rest.size() && rest[i] == u'"')
                quoted = !quoted;
            else if (i == rest.size() || (rest[i] == u',' && !quoted)) {
                l.fields.push_back(Unquote(std::u16string_view(rest).substr(from, i - from)));
                from = i + 1;
            }
        }
        current->push_back(std::move(l));
    }
    return out;
}

// %name% from the Strings section (%% is a percent sign).
std::u16string Expand(const std::u16string& s, const Sections& sections) {
    auto strings = sections.find(u"STRINGS");
    std::u16string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // A percent sign without a partner is copied as it is. With A = Foo, "%A% 5%" becomes "Foo
        // 5%".
        std::size_t close = s[i] == u'%' ? s.find(u'%', i + 1) : std::u16string::npos;
        if (close == std::u16string::npos) {
            out.push_back(s[i]);
            continue;
        }
        std::u16string name = s.substr(i + 1, close - i - 1);
        i = close;
        if (name.empty()) {
            out.push_back(u'%');
            continue;
        }
        bool found = false;
        // The first entry of that name wins, and its text is not expanded again, so strings that
        // name each other cannot loop. An unknown name is put back with its percent signs.
        if (strings != sections.end())
            for (const Line& l : strings->second)
                if (!found && IEquals(l.key, name) && !l.fields.empty()) {
                    out += l.fields[0];
                    found = true;
                }
        if (!found)
            out += u"%" + name + u"%";
    }
    return out;
}

// A section for 64-bit systems first ("name.NTamd64..."), else the plain one.
const std::vector<Line>* Decorated(const Sections& sections, const std::u16string& name) {
    const std::u16string upper = ToUpperAscii(name);
    // The map is ordered by name, so of several matches the shortest comes first: "ACME.NTAMD64"
    // before "ACME.NTAMD64.10.0". Version suffixes are not compared with the running system. The
    // pointer returned lives only as long as sections.
    for (const auto& [key, lines] : sections)
        if (key.rfind(upper + u".NTAMD64", 0) == 0)
            return &lines;
    auto it = sections.find(upper);
    return it == sections.end() ? nullptr : &it->second;
}

std::u16string Decode(const std::string& text) {
    // The casts matter where char is signed: 0xFF would otherwise compare as -1. The low byte
    // comes first, and an odd last byte is dropped.
    if (text.size() >= 2 && (unsigned char)text[0] == 0xFF && (unsigned char)text[1] == 0xFE) {
        std::u16string s;
        for (std::size_t i = 2; i + 1 < text.size(); i += 2)
            s.push_back(char16_t((unsigned char)text[i] | (unsigned char)text[i + 1] << 8));
        return s;
    }
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0)
        return Utf8ToUtf16(text.substr(3));
    return AnsiToUtf16(text);
}

}  // namespace

fs::path InfFolder() {
    return MapWindowsPath(WindowsDirectory() + u"\\inf");
}

bool MatchInfText(const std::string& text, std::u16string_view hardwareId, DriverPackage* out) {
    const Sections sections = Read(Decode(text));
    auto makers = sections.find(u"MANUFACTURER");
    // An empty id is refused because it would equal an empty id field in a models line.
    if (makers == sections.end() || hardwareId.empty())
        return false;
    for (const Line& maker : makers->second) {
        if (maker.fields.empty() || maker.fields[0].empty())
            continue;
        const std::vector<Line>* models = Decorated(sections, maker.fields[0]);
        if (models == nullptr)
            continue;
        for (const Line& model : *models) {
            // "name" = install section, hardware id, compatible ids...
            bool match = false;
            // Field 0 is the install section, so ids start at 1. Hardware and compatible ids count
            // alike, without ranking. A match means there are at least two fields, which makes the
            // fields[0] test below valid.
            for (std::size_t i = 1; i < model.fields.size() && !match; ++i)
                match = IEquals(Expand(model.fields[i], sections), hardwareId);
            if (!match || model.key.empty() || model.fields[0].empty())
                continue;
            DriverPackage p;
            p.model = Expand(model.key, sections);
            if (const std::vector<Line>* install = Decorated(sections, model.fields[0])) {
                // When a key is repeated, the last line wins.
                for (const Line& l : *install) {
                    if (l.fields.empty())
                        continue;
                    const std::u16string v = Expand(l.fields[0], sections);
                    if (IEquals(l.key, u"DriverFile"))
                        p.driverFile = v;
                    else if (IEquals(l.key, u"DataFile"))
                        p.dataFile = v;
                    else if (IEquals(l.key, u"ConfigFile"))
                        p.configFile = v;
                    else if (IEquals(l.key, u"HelpFile"))
                        p.helpFile = v;
                    else if (IEquals(l.key, u"LanguageMonitor")) {
                        p.monitorName = v;
                        if (l.fields.size() > 1)
                            p.monitorFile = Expand(l.fields[1], sections);
                    }
                }
            }
            // Also reached when the install section does not exist. The search goes on, so a later
            // line for the same id can still answer.
            if (p.model.empty() || p.driverFile.empty())
                continue;  // nothing a queue could use
            // Written only on success, and then replaced whole; inf is empty here, and
            // FindDriverPackage fills it in.
            if (out)
                *out = std::move(p);
            return true;
        }
    }
    return false;
}

std::vector<std::pair<std::u16string, std::u16string>> InfVersionEntries(const std::string& text) {
    std::vector<std::pair<std::u16string, std::u16string>> out;
    const Sections sections = Read(Decode(text));
    auto version = sections.find(u"VERSION");
    if (version == sections.end())
        return out;
    for (const Line& l : version->second) {
        if (l.key.empty())
            continue;
        std::u16string value;
        // Fields are joined without the blanks around them: "Key = a , b" gives "a,b".
        for (std::size_t i = 0; i < l.fields.size(); ++i) {
            if (i)
                value += u',';
            value += Expand(l.fields[i], sections);
        }
        out.emplace_back(l.key, std::move(value));
    }
    return out;
}

bool FindDriverPackage(std::u16string_view hardwareId, DriverPackage* out) {
    std::vector<fs::path> files;
    std::error_code ec;
    // With the error code form, a store folder that is missing or unreadable gives an empty list
    // and so false, not an exception.
    for (fs::directory_iterator it(InfFolder(), ec), end; !ec && it != end; it.increment(ec)) {
        std::u16string ext = ToUpperAscii(Utf8ToUtf16(it->path().extension().string()));
        if (ext == u".INF" && it->is_regular_file(ec))
            files.push_back(it->path());
    }
    // Directory order is unspecified; sorting makes the choice repeatable. Names compare as text,
    // so "oem10.inf" comes before "oem2.inf".
    std::sort(files.begin(), files.end());
    for (const fs::path& f : files) {
        // The limit is 4 MiB. On failure file_size returns the largest value and sets ec, so a
        // file that has vanished since the listing is skipped as well.
        if (fs::file_size(f, ec) > (4u << 20) || ec)
            continue;  // no setup information file is this large
        std::ifstream in(f, std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        DriverPackage p;
        if (MatchInfText(text, hardwareId, &p)) {
            p.inf = f;
            if (out)
                *out = std::move(p);
            return true;
        }
    }
    return false;
}

}  // namespace corvix::devices
