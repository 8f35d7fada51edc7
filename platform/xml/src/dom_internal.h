// Internals of the DOM shared by its source files.
#pragma once

#include <pugixml.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "xml/dom.h"

namespace corvix::xml::internal {

// One pugixml tree and what the node objects on it share. Nodes that belong to no parent (made
// but not yet appended, removed, or replaced by put_text while objects may still refer to them)
// live under `limbo`, a hidden first child of the tree's document node, so every node object
// keeps a valid handle for as long as it lives.
struct Arena {
    pugi::xml_document tree;
    pugi::xml_node limbo;
    std::atomic<long> holders{0};  // node, list and map objects on this tree
    std::uint64_t version = 0;     // bumped on every change of a child or attribute list

    pugi::xml_node Limbo() {
        if (!limbo) {
            limbo = tree.prepend_child(pugi::node_element);
        }
        return limbo;
    }
    bool IsLimbo(pugi::xml_node n) const { return limbo && n == limbo; }
};

// ---- Text conversion -----------------------------------------------------------------------
BSTR BstrFromUtf8(std::string_view utf8);  // nullptr when out of memory
std::string Utf8FromBstr(BSTR text);
std::u16string_view View(BSTR text);

// ---- Names and characters ------------------------------------------------------------------
bool IsXmlName(std::u16string_view name);
bool IsXmlChar(char32_t c);
// Text that an XML 1.0 document can carry: no control character other than tab, line feed and
// carriage return, no U+FFFE/U+FFFF, no lone surrogate. Such text is refused where it is set,
// as a bad name is, so that a document never says what its own loader refuses.
bool IsXmlText(std::u16string_view text);

// ---- Parsing -------------------------------------------------------------------------------
// Parses UTF-16 text into an empty arena; false when the text is not a well-formed document
// (or carries a document type declaration).
bool ParseDocument(Arena& arena, std::u16string_view text, bool preserveWhiteSpace);
// Decodes the bytes of a file by its byte-order mark, declared encoding or content; false when
// the bytes cannot be decoded.
bool DecodeFile(std::string_view bytes, std::u16string& text);

// ---- Serialisation -------------------------------------------------------------------------
enum class OutputMode {
    kText,  // the `xml` property: declaration without its encoding
    kSave,  // a file: the declaration as it stands
};
// One node and its descendants; a document also writes CRLF after each top-level node.
// `representable` limits the characters of a restricted file encoding (text and attribute values
// then carry character references); it returns false when a name, comment or instruction holds
// a character that the encoding lacks.
using Representable = bool (*)(char32_t);
bool Serialize(const Arena& arena, pugi::xml_node node, OutputMode mode, Representable limit,
               std::string& out);
// The data of a declaration node as the text of its pseudo-attributes.
std::string DeclarationData(pugi::xml_node declaration);
// The bytes of a saved document, in the encoding its declaration names (UTF-8 when none);
// E_FAIL for an encoding not known here or a character it cannot carry outside text.
HRESULT EncodeDocument(const Arena& arena, std::string& bytes);
// Writes the document to a file (a Windows path), replacing it whole or leaving it as it was.
HRESULT SaveToFile(const Arena& arena, std::u16string_view path);
// Reads a whole file (a Windows path); false when it cannot be read.
bool ReadFileBytes(std::u16string_view path, std::string& bytes);

// The document class factory.
HRESULT CreateDocument(REFIID riid, void** ppv);

}  // namespace corvix::xml::internal
