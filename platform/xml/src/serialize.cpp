// Serialisation of a tree: the `xml` text and the bytes of a saved file.
#include <string>
#include <utility>
#include <vector>

#include "base/codepage.h"
#include "dom_internal.h"

namespace corvix::xml::internal {
namespace {

using PseudoAttributes = std::vector<std::pair<std::string, std::string>>;

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The pseudo-attributes of a declaration's data (name="value" ...); false when the data has
// another form.
bool ParsePseudoAttributes(std::string_view data, PseudoAttributes& out) {
    size_t i = 0;
    while (true) {
        while (i < data.size() && IsSpace(data[i])) {
            ++i;
        }
        if (i == data.size()) {
            return true;
        }
        size_t nameStart = i;
        while (i < data.size() && !IsSpace(data[i]) && data[i] != '=') {
            ++i;
        }
        std::string name(data.substr(nameStart, i - nameStart));
        while (i < data.size() && IsSpace(data[i])) {
            ++i;
        }
        if (name.empty() || i == data.size() || data[i] != '=') {
            return false;
        }
        ++i;
        while (i < data.size() && IsSpace(data[i])) {
            ++i;
        }
        if (i == data.size() || (data[i] != '"' && data[i] != '\'')) {
            return false;
        }
        char quote = data[i++];
        size_t close = data.find(quote, i);
        if (close == std::string_view::npos) {
            return false;
        }
        out.emplace_back(std::move(name), std::string(data.substr(i, close - i)));
        i = close + 1;
    }
}

bool IsXmlDeclaration(pugi::xml_node n) {
    return n.type() == pugi::node_declaration ||
           (n.type() == pugi::node_pi && std::string_view(n.name()) == "xml");
}

// Decodes one UTF-8 sequence at s[i] (the tree holds valid UTF-8) and steps over it.
char32_t NextCodePoint(std::string_view s, size_t& i) {
    auto b = static_cast<unsigned char>(s[i]);
    int extra = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : 0;
    char32_t c = extra == 3 ? (b & 0x07) : extra == 2 ? (b & 0x0F) : extra == 1 ? (b & 0x1F) : b;
    ++i;
    for (int k = 0; k < extra && i < s.size(); ++k, ++i) {
        c = (c << 6) | (static_cast<unsigned char>(s[i]) & 0x3F);
    }
    return c;
}

class Writer {
public:
    Writer(const Arena& arena, OutputMode mode, Representable limit, std::string& out)
        : arena_(arena), mode_(mode), limit_(limit), out_(out) {}

    bool ok() const { return ok_; }

    void Node(pugi::xml_node n) {
        switch (n.type()) {
            case pugi::node_document:
                for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling()) {
                    if (!arena_.IsLimbo(c)) {
                        Node(c);
                        out_ += "\r\n";
                    }
                }
                break;
            case pugi::node_element:
                Element(n);
                break;
            case pugi::node_pcdata:
                Escaped(n.value(), false);
                break;
            case pugi::node_cdata:
                Cdata(n.value());
                break;
            case pugi::node_comment:
                Comment(n.value());
                break;
            case pugi::node_declaration:
            case pugi::node_pi:
                if (IsXmlDeclaration(n)) {
                    Declaration(n);
                } else {
                    out_ += "<?";
                    Raw(n.name());
                    if (*n.value()) {
                        out_ += ' ';
                        Raw(n.value());
                    }
                    out_ += "?>";
                }
                break;
            default:
                break;
        }
    }

private:
    // An element and its descendants, walked without recursion: the depth of a document is the
    // input's choice.
    void Element(pugi::xml_node root) {
        pugi::xml_node n = root;
        for (;;) {
            if (n.type() == pugi::node_element) {
                StartTag(n);
                if (n.first_child()) {
                    out_ += '>';
                    n = n.first_child();
                    continue;
                }
                out_ += "/>";
            } else {
                Node(n);  // a leaf: text, comment or instruction
            }
            for (;;) {
                if (n == root) {
                    return;
                }
                if (pugi::xml_node next = n.next_sibling()) {
                    n = next;
                    break;
                }
                n = n.parent();
                EndTag(n);
            }
        }
    }

    void StartTag(pugi::xml_node n) {
        out_ += '<';
        Raw(n.name());
        for (pugi::xml_attribute a = n.first_attribute(); a; a = a.next_attribute()) {
            out_ += ' ';
            Raw(a.name());
            out_ += "=\"";
            Escaped(a.value(), true);
            out_ += '"';
        }
    }

    void EndTag(pugi::xml_node n) {
        out_ += "</";
        Raw(n.name());
        out_ += '>';
    }

    void Declaration(pugi::xml_node n) {
        PseudoAttributes attrs;
        if (n.type() == pugi::node_declaration) {
            for (pugi::xml_attribute a = n.first_attribute(); a; a = a.next_attribute()) {
                attrs.emplace_back(a.name(), a.value());
            }
        } else if (mode_ == OutputMode::kSave || !ParsePseudoAttributes(n.value(), attrs)) {
            // Kept as it stands.
            out_ += "<?xml";
            if (*n.value()) {
                out_ += ' ';
                Raw(n.value());
            }
            out_ += "?>";
            return;
        }
        out_ += "<?xml";
        for (const auto& [name, value] : attrs) {
            // The text form leaves the encoding out: it is UTF-16, whatever was declared.
            if (mode_ == OutputMode::kText && name == "encoding") {
                continue;
            }
            // No references here: the quote is the one the value lacks.
            const char quote = value.find('"') == std::string::npos ? '"' : '\'';
            out_ += ' ';
            Raw(name);
            out_ += '=';
            out_ += quote;
            Raw(value);
            out_ += quote;
        }
        out_ += "?>";
    }

    void Cdata(std::string_view v) {
        out_ += "<![CDATA[";
        size_t at;
        while ((at = v.find("]]>")) != std::string_view::npos) {
            Raw(v.substr(0, at + 2));
            out_ += "]]><![CDATA[";
            v.remove_prefix(at + 2);
        }
        Raw(v);
        out_ += "]]>";
    }

    void Comment(std::string_view v) {
        // "--" cannot stand inside a comment, nor "-" at its end.
        std::string fixed;
        fixed.reserve(v.size());
        for (size_t i = 0; i < v.size(); ++i) {
            fixed += v[i];
            if (v[i] == '-' && (i + 1 == v.size() || v[i + 1] == '-')) {
                fixed += ' ';
            }
        }
        out_ += "<!--";
        Raw(fixed);
        out_ += "-->";
    }

    // Names, comments and instructions: characters the encoding lacks cannot be written.
    void Raw(std::string_view s) {
        if (limit_ == nullptr) {
            out_ += s;
            return;
        }
        for (size_t i = 0; i < s.size();) {
            size_t start = i;
            char32_t c = NextCodePoint(s, i);
            if (c >= 0x80 && !limit_(c)) {
                ok_ = false;
            }
            out_.append(s.substr(start, i - start));
        }
    }

    void Escaped(std::string_view s, bool attribute) {
        for (size_t i = 0; i < s.size();) {
            char c = s[i];
            switch (c) {
                case '&':
                    out_ += "&amp;";
                    ++i;
                    continue;
                case '<':
                    out_ += "&lt;";
                    ++i;
                    continue;
                case '>':
                    out_ += "&gt;";
                    ++i;
                    continue;
                case '"':
                    out_ += attribute ? "&quot;" : "\"";
                    ++i;
                    continue;
                case '\t':
                case '\n':
                    // Raw in an attribute they would read back as blanks.
                    if (attribute) {
                        out_ += c == '\t' ? "&#9;" : "&#10;";
                    } else {
                        out_ += c;
                    }
                    ++i;
                    continue;
                case '\r':
                    // Raw, a reader would turn it into a line feed.
                    out_ += "&#13;";
                    ++i;
                    continue;
                default:
                    break;
            }
            if (limit_ != nullptr && static_cast<unsigned char>(c) >= 0x80) {
                size_t start = i;
                char32_t cp = NextCodePoint(s, i);
                if (limit_(cp)) {
                    out_.append(s.substr(start, i - start));
                } else {
                    out_ += "&#" + std::to_string(static_cast<unsigned long>(cp)) + ";";
                }
                continue;
            }
            out_ += c;
            ++i;
        }
    }

    const Arena& arena_;
    OutputMode mode_;
    Representable limit_;
    std::string& out_;
    bool ok_ = true;
};

}  // namespace

bool Serialize(const Arena& arena, pugi::xml_node node, OutputMode mode, Representable limit,
               std::string& out) {
    Writer w(arena, mode, limit, out);
    w.Node(node);
    return w.ok();
}

std::string DeclarationData(pugi::xml_node declaration) {
    std::string out;
    for (pugi::xml_attribute a = declaration.first_attribute(); a; a = a.next_attribute()) {
        if (!out.empty()) {
            out += ' ';
        }
        out += a.name();
        out += "=\"";
        out += a.value();
        out += '"';
    }
    return out;
}

// The encoding that the declaration of a document names, lower case; empty when none.
std::string DeclaredEncodingOf(const Arena& arena) {
    pugi::xml_node first = arena.tree.first_child();
    if (arena.IsLimbo(first)) {
        first = first.next_sibling();
    }
    if (!first || !IsXmlDeclaration(first)) {
        return {};
    }
    std::string encoding;
    if (first.type() == pugi::node_declaration) {
        encoding = first.attribute("encoding").value();
    } else {
        PseudoAttributes attrs;
        if (ParsePseudoAttributes(first.value(), attrs)) {
            for (const auto& [name, value] : attrs) {
                if (name == "encoding") {
                    encoding = value;
                }
            }
        }
    }
    for (char& c : encoding) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c + 32);
        }
    }
    return encoding;
}

namespace {
bool InAnsi(char32_t c) {
    if (c > 0xFFFF) {
        return false;
    }
    bool usedDefault = false;
    char16_t one = static_cast<char16_t>(c);
    corvix::Utf16ToAnsi(std::u16string_view(&one, 1), &usedDefault);
    return !usedDefault;
}
bool InLatin1(char32_t c) {
    return c <= 0xFF;
}
bool InAscii(char32_t c) {
    return c < 0x80;
}
}  // namespace

// The bytes of a saved document, in the encoding its declaration names.
HRESULT EncodeDocument(const Arena& arena, std::string& bytes) {
    const std::string encoding = DeclaredEncodingOf(arena);
    Representable limit = nullptr;
    enum { kUtf8, kUtf16, kAnsi, kLatin1 } target;
    if (encoding.empty() || encoding == "utf-8" || encoding == "utf8") {
        target = kUtf8;
    } else if (encoding == "utf-16") {
        target = kUtf16;
    } else if (encoding == "windows-1252" || encoding == "cp1252") {
        target = kAnsi;
        limit = InAnsi;
    } else if (encoding == "iso-8859-1" || encoding == "latin1" || encoding == "iso8859-1") {
        target = kLatin1;
        limit = InLatin1;
    } else if (encoding == "us-ascii" || encoding == "ascii") {
        target = kLatin1;
        limit = InAscii;
    } else {
        return E_FAIL;  // an encoding not known here: nothing is written
    }
    std::string utf8;
    if (!Serialize(arena, arena.tree, OutputMode::kSave, limit, utf8)) {
        return E_FAIL;
    }
    switch (target) {
        case kUtf8:
            bytes = std::move(utf8);
            break;
        case kUtf16: {
            std::u16string wide = corvix::Utf8ToUtf16(utf8);
            bytes.assign("\xFF\xFE");
            for (char16_t c : wide) {
                bytes += static_cast<char>(c & 0xFF);
                bytes += static_cast<char>(c >> 8);
            }
            break;
        }
        case kAnsi:
            bytes = corvix::Utf16ToAnsi(corvix::Utf8ToUtf16(utf8));
            break;
        case kLatin1: {
            std::u16string wide = corvix::Utf8ToUtf16(utf8);
            bytes.clear();
            bytes.reserve(wide.size());
            for (char16_t c : wide) {
                bytes += static_cast<char>(c);
            }
            break;
        }
    }
    return S_OK;
}

}  // namespace corvix::xml::internal
