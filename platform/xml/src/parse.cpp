// Loading: the checks pugixml leaves out, the parse, and the decoding of files.
#include <cstring>

#include "base/codepage.h"
#include "dom_internal.h"

namespace corvix::xml::internal {
namespace {

bool StartsAt(std::u16string_view s, size_t i, std::u16string_view what) {
    return s.compare(i, what.size(), what) == 0;
}

// Length of a valid reference at s[i] == '&', or 0.
size_t ReferenceLength(std::u16string_view s, size_t i) {
    static constexpr std::u16string_view kNamed[] = {u"&lt;", u"&gt;", u"&amp;", u"&apos;",
                                                     u"&quot;"};
    for (std::u16string_view name : kNamed) {
        if (StartsAt(s, i, name)) {
            return name.size();
        }
    }
    size_t j = i + 1;
    if (j >= s.size() || s[j] != u'#') {
        return 0;
    }
    ++j;
    bool hex = j < s.size() && s[j] == u'x';
    if (hex) {
        ++j;
    }
    char32_t value = 0;
    size_t digits = 0;
    for (; j < s.size(); ++j, ++digits) {
        char16_t c = s[j];
        int d;
        if (c >= u'0' && c <= u'9') {
            d = c - u'0';
        } else if (hex && c >= u'a' && c <= u'f') {
            d = c - u'a' + 10;
        } else if (hex && c >= u'A' && c <= u'F') {
            d = c - u'A' + 10;
        } else {
            break;
        }
        value = value * (hex ? 16 : 10) + static_cast<char32_t>(d);
        if (value > 0x10FFFF) {
            return 0;
        }
    }
    if (digits == 0 || j >= s.size() || s[j] != u';' || !IsXmlChar(value)) {
        return 0;
    }
    return j + 1 - i;
}

// Classes of the ASCII characters for the scan below.
enum : unsigned char { kPlain = 0, kMarkup = 1, kInvalid = 2 };
struct AsciiClasses {
    unsigned char of[128];
    constexpr AsciiClasses() : of() {
        for (int c = 0; c < 0x20; ++c) {
            of[c] = kInvalid;
        }
        of[0x9] = of[0xA] = of[0xD] = kPlain;
        for (char c : {'<', '&', '>', '"', '\''}) {
            of[static_cast<int>(c)] = kMarkup;
        }
    }
};
constexpr AsciiClasses kAscii;

// The UTF-8 that pugixml parses, made in one pass that also refuses what pugixml would accept
// but a conforming parser does not: characters outside the XML set, references to undeclared
// entities, and document type declarations (never read here). `out` has room for 3 bytes per
// UTF-16 unit; returns the length written, or -1.
long CheckedUtf8(std::u16string_view s, char* out) {
    enum class In { kText, kTag, kValue, kComment, kCdata, kInstruction };
    In in = In::kText;
    char16_t quote = 0;      // of the attribute value being read
    size_t regionStart = 0;  // first character inside the comment, section or instruction
    const size_t n = s.size();
    const char16_t* p = s.data();
    char* o = out;
    for (size_t i = 0; i < n; ++i) {
        const char16_t c = p[i];
        if (c < 0x80) {
            const unsigned char k = kAscii.of[c];
            if (k == kInvalid) {
                return -1;
            }
            *o++ = static_cast<char>(c);
            if (k == kPlain) {
                continue;
            }
            switch (in) {
                case In::kText:
                    if (c == u'&') {
                        if (ReferenceLength(s, i) == 0) {
                            return -1;
                        }
                    } else if (c == u'<') {
                        const char16_t d = i + 1 < n ? p[i + 1] : 0;
                        if (d == u'?') {
                            in = In::kInstruction;
                            regionStart = i + 2;
                        } else if (d != u'!') {
                            in = In::kTag;
                        } else if (StartsAt(s, i, u"<!--")) {
                            in = In::kComment;
                            regionStart = i + 4;
                        } else if (StartsAt(s, i, u"<![CDATA[")) {
                            in = In::kCdata;
                            regionStart = i + 9;
                        } else {
                            return -1;  // a document type declaration, or nothing well-formed
                        }
                    }
                    break;
                case In::kTag:
                    if (c == u'"' || c == u'\'') {
                        in = In::kValue;
                        quote = c;
                    } else if (c == u'>') {
                        in = In::kText;
                    } else if (c == u'<' || c == u'&') {
                        return -1;
                    }
                    break;
                case In::kValue:
                    if (c == quote) {
                        in = In::kTag;
                    } else if (c == u'<') {
                        return -1;  // not allowed in an attribute value
                    } else if (c == u'&' && ReferenceLength(s, i) == 0) {
                        return -1;
                    }
                    break;
                case In::kComment:
                    if (c == u'>' && i >= regionStart + 2 && p[i - 1] == u'-' && p[i - 2] == u'-') {
                        in = In::kText;
                    }
                    break;
                case In::kCdata:
                    if (c == u'>' && i >= regionStart + 2 && p[i - 1] == u']' && p[i - 2] == u']') {
                        in = In::kText;
                    }
                    break;
                case In::kInstruction:
                    if (c == u'>' && i >= regionStart + 1 && p[i - 1] == u'?') {
                        in = In::kText;
                    }
                    break;
            }
            continue;
        }
        if (c < 0x800) {
            *o++ = static_cast<char>(0xC0 | (c >> 6));
            *o++ = static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0xD800 || (c >= 0xE000 && c < 0xFFFE)) {
            *o++ = static_cast<char>(0xE0 | (c >> 12));
            *o++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            *o++ = static_cast<char>(0x80 | (c & 0x3F));
        } else if (c <= 0xDBFF && i + 1 < n && p[i + 1] >= 0xDC00 && p[i + 1] <= 0xDFFF) {
            char32_t cp = 0x10000 + ((char32_t(c) - 0xD800) << 10) + (p[i + 1] - 0xDC00);
            ++i;
            *o++ = static_cast<char>(0xF0 | (cp >> 18));
            *o++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            *o++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            *o++ = static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            return -1;  // a lone surrogate, U+FFFE or U+FFFF
        }
    }
    if (in != In::kText) {
        return -1;  // unterminated
    }
    return static_cast<long>(o - out);
}

bool IsBlank(const char* s) {
    for (; *s; ++s) {
        if (*s != ' ' && *s != '\t' && *s != '\n' && *s != '\r') {
            return false;
        }
    }
    return true;
}

char AsciiLower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}

std::string Lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        c = AsciiLower(c);
    }
    return out;
}

// The encoding named by a declaration at the start of 8-bit bytes, or empty.
std::string DeclaredEncoding(std::string_view bytes) {
    if (bytes.substr(0, 5) != "<?xml" || bytes.size() < 6 ||
        std::strchr(" \t\r\n", bytes[5]) == nullptr) {
        return {};
    }
    size_t end = bytes.find("?>");
    if (end == std::string_view::npos) {
        return {};
    }
    std::string_view decl = bytes.substr(0, end);
    size_t at = decl.find("encoding");
    if (at == std::string_view::npos) {
        return {};
    }
    size_t i = at + 8;
    while (i < decl.size() && std::strchr(" \t\r\n", decl[i])) {
        ++i;
    }
    if (i >= decl.size() || decl[i] != '=') {
        return {};
    }
    ++i;
    while (i < decl.size() && std::strchr(" \t\r\n", decl[i])) {
        ++i;
    }
    if (i >= decl.size() || (decl[i] != '"' && decl[i] != '\'')) {
        return {};
    }
    char quote = decl[i++];
    size_t close = decl.find(quote, i);
    if (close == std::string_view::npos) {
        return {};
    }
    return std::string(decl.substr(i, close - i));
}

bool DecodeUtf16(std::string_view bytes, bool bigEndian, std::u16string& text) {
    if (bytes.size() % 2 != 0) {
        return false;
    }
    text.resize(bytes.size() / 2);
    for (size_t i = 0; i < text.size(); ++i) {
        auto hi = static_cast<unsigned char>(bytes[2 * i + (bigEndian ? 0 : 1)]);
        auto lo = static_cast<unsigned char>(bytes[2 * i + (bigEndian ? 1 : 0)]);
        text[i] = static_cast<char16_t>((hi << 8) | lo);
    }
    return true;
}

bool DecodeUtf8(std::string_view bytes, std::u16string& text) {
    if (!corvix::IsValidUtf8(bytes)) {
        return false;
    }
    text = corvix::Utf8ToUtf16(bytes);
    return true;
}

// The declaration's pseudo-attributes: version, then optionally encoding and standalone, with
// the values the XML grammar allows.
bool IsValidDeclaration(pugi::xml_node decl) {
    int stage = 0;  // 1 after version, 2 after encoding, 3 after standalone
    for (pugi::xml_attribute a = decl.first_attribute(); a; a = a.next_attribute()) {
        std::string_view name = a.name();
        std::string_view value = a.value();
        if (name == "version" && stage == 0) {
            if (value.size() < 3 || value.substr(0, 2) != "1.") {
                return false;
            }
            for (char c : value.substr(2)) {
                if (c < '0' || c > '9') {
                    return false;
                }
            }
            stage = 1;
        } else if (name == "encoding" && stage == 1) {
            if (value.empty() || !((value[0] | 0x20) >= 'a' && (value[0] | 0x20) <= 'z')) {
                return false;
            }
            for (char c : value) {
                bool ok = ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') || (c >= '0' && c <= '9') ||
                          c == '.' || c == '_' || c == '-';
                if (!ok) {
                    return false;
                }
            }
            stage = 2;
        } else if (name == "standalone" && (stage == 1 || stage == 2)) {
            if (value != "yes" && value != "no") {
                return false;
            }
            stage = 3;
        } else {
            return false;
        }
    }
    return stage >= 1;
}

}  // namespace

bool ParseDocument(Arena& arena, std::u16string_view text, bool preserveWhiteSpace) {
    if (!text.empty() && text[0] == 0xFEFF) {
        text.remove_prefix(1);
    }
    if (text.empty() || text.size() > (size_t(1) << 28)) {
        return false;
    }
    // The buffer goes to pugixml, which frees it with its own deallocation function.
    auto* utf8 = static_cast<char*>(pugi::get_memory_allocation_function()(text.size() * 3 + 1));
    if (utf8 == nullptr) {
        return false;
    }
    const long length = CheckedUtf8(text, utf8);
    if (length < 0) {
        pugi::get_memory_deallocation_function()(utf8);
        return false;
    }
    unsigned options = pugi::parse_cdata | pugi::parse_escapes | pugi::parse_wconv_attribute |
                       pugi::parse_eol | pugi::parse_declaration | pugi::parse_comments |
                       pugi::parse_pi | pugi::parse_doctype | pugi::parse_fragment;
    // As a fragment, pugixml keeps text outside the document element, so it can be refused.
    if (preserveWhiteSpace) {
        options |= pugi::parse_ws_pcdata;
    }
    // With its terminator: pugixml sets the last byte of the buffer aside, which would lose a
    // last character of text outside the element (text that must be refused).
    utf8[length] = 0;
    pugi::xml_parse_result result = arena.tree.load_buffer_inplace_own(
        utf8, static_cast<size_t>(length) + 1, options, pugi::encoding_utf8);
    if (!result) {
        return false;
    }
    // One document element; the declaration, if any, first; no text outside the element.
    int elements = 0;
    bool first = true;
    for (pugi::xml_node c = arena.tree.first_child(); c;) {
        pugi::xml_node next = c.next_sibling();
        switch (c.type()) {
            case pugi::node_element:
                ++elements;
                break;
            case pugi::node_declaration:
                if (!first || !IsValidDeclaration(c)) {
                    return false;
                }
                break;
            case pugi::node_pcdata:
                if (!IsBlank(c.value())) {
                    return false;
                }
                arena.tree.remove_child(c);
                break;
            case pugi::node_comment:
            case pugi::node_pi:
                break;
            default:
                return false;
        }
        first = false;
        c = next;
    }
    return elements == 1;
}

bool DecodeFile(std::string_view bytes, std::u16string& text) {
    auto at = [&](size_t i) {
        return i < bytes.size() ? static_cast<unsigned char>(bytes[i]) : -1;
    };
    if (at(0) == 0xEF && at(1) == 0xBB && at(2) == 0xBF) {
        return DecodeUtf8(bytes.substr(3), text);
    }
    if (at(0) == 0xFF && at(1) == 0xFE) {
        return DecodeUtf16(bytes.substr(2), false, text);
    }
    if (at(0) == 0xFE && at(1) == 0xFF) {
        return DecodeUtf16(bytes.substr(2), true, text);
    }
    if (at(0) == '<' && at(1) == 0) {
        return DecodeUtf16(bytes, false, text);
    }
    if (at(0) == 0 && at(1) == '<') {
        return DecodeUtf16(bytes, true, text);
    }
    std::string declared = Lower(DeclaredEncoding(bytes));
    if (declared.empty()) {
        // The driver's settings file is written in the ANSI code page and declares nothing.
        if (corvix::IsValidUtf8(bytes)) {
            text = corvix::Utf8ToUtf16(bytes);
        } else {
            text = corvix::AnsiToUtf16(bytes);
        }
        return true;
    }
    if (declared == "utf-8" || declared == "utf8") {
        return DecodeUtf8(bytes, text);
    }
    if (declared == "windows-1252" || declared == "cp1252" || declared == "us-ascii" ||
        declared == "ascii") {
        text = corvix::AnsiToUtf16(bytes);
        return true;
    }
    if (declared == "iso-8859-1" || declared == "latin1" || declared == "iso8859-1") {
        text.resize(bytes.size());
        for (size_t i = 0; i < bytes.size(); ++i) {
            text[i] = static_cast<unsigned char>(bytes[i]);
        }
        return true;
    }
    return false;  // UTF-16 without its byte-order mark, or an encoding not known here
}

}  // namespace corvix::xml::internal
