#include "regfile.h"

#include <cstdio>

#include "base/codepage.h"

namespace corvix::regfile {
namespace {

constexpr std::uint32_t kSz = 1, kBinary = 3, kDword = 4;
constexpr std::size_t kWidth = 78;  // a continued line ends with a backslash in column 79

std::string Quote(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\')
            out.push_back('\\');
        out.push_back(c);
    }
    return out + "\"";
}

std::u16string Units(const std::string& data) {
    std::u16string s;
    for (std::size_t i = 0; i + 1 < data.size(); i += 2)
        s.push_back(char16_t((unsigned char)data[i] | (unsigned char)data[i + 1] << 8));
    return s;
}

std::string Bytes(const std::u16string& s) {
    return std::string(reinterpret_cast<const char*>(s.data()), s.size() * 2);
}

// A string that reads back byte for byte from its quoted form: one terminator at the end, no
// other NUL, and no line break.
bool PlainString(const std::string& data, std::string& text) {
    if (data.size() < 2 || data.size() % 2)
        return false;
    std::u16string s = Units(data);
    if (s.back() != 0)
        return false;
    s.pop_back();
    for (char16_t c : s)
        if (c == 0 || c == u'\r' || c == u'\n')
            return false;
    text = Utf16ToUtf8(s);
    return Utf8ToUtf16(text) == s;  // lone surrogates would not come back
}

bool HasLineBreak(const std::string& s) {
    return s.find_first_of("\r\n") != std::string::npos;
}

std::string Trim(const std::string& s) {
    std::size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos)
        return "";
    std::size_t e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool HexNumber(const std::string& s, std::size_t maxDigits, std::uint32_t& out) {
    if (s.empty() || s.size() > maxDigits)
        return false;
    std::uint32_t v = 0;
    for (char c : s) {
        int d = HexDigit(c);
        if (d < 0)
            return false;
        v = v << 4 | std::uint32_t(d);
    }
    out = v;
    return true;
}

// "01,02,ff" (spaces allowed around the items, an empty list allowed).
bool HexBytes(const std::string& s, std::string& out) {
    out.clear();
    if (Trim(s).empty())
        return true;
    std::size_t start = 0;
    while (true) {
        std::size_t comma = s.find(',', start);
        std::string item =
            Trim(s.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        std::uint32_t v = 0;
        if (!HexNumber(item, 2, v))
            return false;
        out.push_back(char(v));
        if (comma == std::string::npos)
            return true;
        start = comma + 1;
    }
}

// A quoted string from s[pos] (which is '"'); pos ends after the closing quote.
bool Unquote(const std::string& s, std::size_t& pos, std::string& out) {
    out.clear();
    for (++pos; pos < s.size(); ++pos) {
        char c = s[pos];
        if (c == '"') {
            ++pos;
            return true;
        }
        if (c == '\\') {
            if (++pos >= s.size() || (s[pos] != '\\' && s[pos] != '"'))
                return false;
            c = s[pos];
        }
        out.push_back(c);
    }
    return false;
}

std::string Decode(const std::string& file) {
    if (file.size() >= 2 && (unsigned char)file[0] == 0xFF && (unsigned char)file[1] == 0xFE)
        return Utf16ToUtf8(Units(file.substr(2)));
    if (file.compare(0, 3, "\xEF\xBB\xBF") == 0)
        return file.substr(3);
    return file;
}

}  // namespace

std::string FormatValue(const std::string& name, std::uint32_t type, const std::string& data) {
    if (HasLineBreak(name))
        return "";
    std::string out = name.empty() ? "@" : Quote(name);
    std::string text;
    if (type == kSz && PlainString(data, text))
        return out + "=" + Quote(text);
    if (type == kDword && data.size() == 4) {
        std::uint32_t n = (unsigned char)data[0] | (unsigned char)data[1] << 8 |
                          (unsigned char)data[2] << 16 |
                          std::uint32_t((unsigned char)data[3]) << 24;
        char buf[16];
        std::snprintf(buf, sizeof buf, "%08x", n);
        return out + "=dword:" + buf;
    }
    if (type == kBinary) {
        out += "=hex:";
    } else {
        char buf[24];
        std::snprintf(buf, sizeof buf, "=hex(%x):", type);
        out += buf;
    }
    std::size_t column = out.size(), onLine = 0;
    for (std::size_t i = 0; i < data.size(); ++i) {
        char item[4];
        std::snprintf(item, sizeof item, "%02x%s", (unsigned char)data[i],
                      i + 1 < data.size() ? "," : "");
        const std::size_t len = i + 1 < data.size() ? 3 : 2;
        if (onLine && column + len > kWidth) {
            out += "\\\n  ";
            column = 2;
            onLine = 0;
        }
        out += item;
        column += len;
        ++onLine;
    }
    return out;
}

bool Parse(const std::string& file, std::vector<Section>& out, ParseError& error) {
    const std::string text = Decode(file);
    std::vector<std::string> lines;
    for (std::size_t start = 0; start <= text.size();) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
        start = end + 1;
    }
    auto fail = [&](std::size_t line, const std::string& message) {
        error.line = line + 1;
        error.message = message;
        return false;
    };
    std::vector<Section> sections;
    std::size_t i = 0;
    while (i < lines.size() && Trim(lines[i]).empty())
        ++i;
    if (i == lines.size() || Trim(lines[i]) != kHeader)
        return fail(i == lines.size() ? 0 : i,
                    std::string("not a registry file: the first line must be \"") + kHeader + "\"");
    for (++i; i < lines.size(); ++i) {
        const std::size_t first = i;
        std::string line = Trim(lines[i]);
        if (line.empty() || line[0] == ';')
            continue;
        if (line[0] == '[') {
            if (line.back() != ']')
                return fail(i, "a key line must end with ']'");
            Section s;
            s.line = i + 1;
            s.path = line.substr(1, line.size() - 2);
            if (!s.path.empty() && s.path[0] == '-') {
                s.remove = true;
                s.path.erase(0, 1);
            }
            if (Trim(s.path).empty())
                return fail(i, "the key line names no key");
            sections.push_back(std::move(s));
            continue;
        }
        if (sections.empty())
            return fail(i, "a value before the first key line");
        if (sections.back().remove)
            return fail(i, "a value under a key being deleted");
        Value v;
        std::size_t pos = 0;
        if (line[0] == '@') {
            pos = 1;
        } else if (line[0] == '"') {
            if (!Unquote(line, pos, v.name))
                return fail(i, "the value name has no closing quote or a bad escape");
            if (v.name.empty())
                return fail(i, "an empty value name is written @");
        } else {
            return fail(i, "expected a key line, a value line or a comment");
        }
        while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t'))
            ++pos;
        if (pos >= line.size() || line[pos] != '=')
            return fail(i, "expected '=' after the value name");
        std::string rest = Trim(line.substr(pos + 1));
        if (rest == "-") {
            v.remove = true;
        } else if (!rest.empty() && rest[0] == '"') {
            std::size_t p = 0;
            std::string s;
            if (!Unquote(rest, p, s) || p != rest.size())
                return fail(i, "the string has no closing quote, a bad escape or text after it");
            v.type = kSz;
            v.data = Bytes(Utf8ToUtf16(s) + u'\0');
        } else if (rest.compare(0, 6, "dword:") == 0) {
            std::uint32_t n = 0;
            if (!HexNumber(rest.substr(6), 8, n))
                return fail(i, "a dword takes one to eight hex digits");
            v.type = kDword;
            v.data = {char(n & 0xFF), char(n >> 8 & 0xFF), char(n >> 16 & 0xFF),
                      char(n >> 24 & 0xFF)};
        } else if (rest.compare(0, 3, "hex") == 0) {
            std::size_t colon = rest.find(':');
            if (colon == std::string::npos)
                return fail(i, "expected ':' after hex");
            const std::string tag = rest.substr(3, colon - 3);
            v.type = kBinary;
            if (!tag.empty() && (tag.size() < 3 || tag.front() != '(' || tag.back() != ')' ||
                                 !HexNumber(tag.substr(1, tag.size() - 2), 8, v.type)))
                return fail(i, "a value type is written hex(N) with N in hex");
            std::string list = rest.substr(colon + 1);
            while (!list.empty() && list.back() == '\\') {
                list.pop_back();
                if (++i >= lines.size())
                    return fail(first, "the value goes on past the end of the file");
                list += Trim(lines[i]);
            }
            if (!HexBytes(list, v.data))
                return fail(first, "hex data is a list of bytes like 01,02,ff");
        } else {
            return fail(i, "unknown value form (expected \"text\", dword:, hex: or -)");
        }
        sections.back().values.push_back(std::move(v));
    }
    out = std::move(sections);
    return true;
}

}  // namespace corvix::regfile
