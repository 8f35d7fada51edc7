// The pattern every message class follows: COM for the call, the reply reader that finds the
// expected root, the composer's document and its text in the caller's buffer, and the element
// writers with typed values.
//
//   int QVFoo::ParseFoo(const WCHAR& xml, int, Foo& foo) {
//       return qvj::ReadReply(&xml, {u"get_foo"}, qvj::ResultRule::kFoundRoot,
//                             [&](IXMLDOMNode* root) { return parseFoo(root, foo); });
//   }
//
// The COM error exception (_com_error) of the wrappers leaves these helpers unchanged; callers
// of the library guard their calls.
#pragma once

#include <concepts>
#include <cstddef>
#include <initializer_list>
#include <type_traits>

#include "base/wintypes.h"
#include "com/com.h"
#include "com/comutil.h"
#include "qvj/numbers.h"
#include "xml/dom.h"

namespace qvj {

// CoInitializeEx(nullptr, COINIT_MULTITHREADED) for one call, balanced at the end when it
// succeeded (S_OK, or S_FALSE on a thread already in the multithreaded apartment, which leaves
// the caller's COM in place); a thread in another apartment (RPC_E_CHANGED_MODE) is used as it
// is. A disabled scope touches nothing.
class ComScope {
public:
    explicit ComScope(bool enabled = true);
    ~ComScope();
    ComScope(const ComScope&) = delete;
    ComScope& operator=(const ComScope&) = delete;

    HRESULT Result() const { return hr_; }
    bool Own() const { return own_; }

private:
    HRESULT hr_;
    bool own_;
    bool succeeded_;
};

// Loaded-reply: 1 whenever the reply parsed and its top-level nodes could be listed (the step's
// result when the root is there). Found-root: the step's result when the root is there, else 0.
enum class ResultRule { kLoadedReply, kFoundRoot };

using RootStep = int (*)(IXMLDOMNode* root, void* context);

// Loads a NUL-terminated UTF-16 reply into a version 3.0 document and hands the first top-level
// node named like one of roots to step. COM must already be set up by the caller; a null reply
// or a missing document gives 0.
int ReadReplyRoot(const WCHAR* reply, std::initializer_list<const WCHAR*> roots, ResultRule rule,
                  RootStep step, void* context);

// The whole reader: COM for the call (unless initCom is false), then ReadReplyRoot.
template <class Step>
int ReadReply(const WCHAR* reply, std::initializer_list<const WCHAR*> roots, ResultRule rule,
              Step&& step, bool initCom = true) {
    ComScope com(initCom);
    using StepT = std::remove_reference_t<Step>;
    return ReadReplyRoot(
        reply, roots, rule,
        [](IXMLDOMNode* root, void* context) { return (*static_cast<StepT*>(context))(root); },
        const_cast<void*>(static_cast<const void*>(&step)));
}

// Readers of 8-bit replies: the ANSI text is loaded and its second top-level node (the first is
// the XML declaration) is handed to step, without a name test. 0 for a null text, no document,
// a text that does not parse, or fewer than two top-level nodes. COM as the caller arranges.
// preserveWhiteSpace keeps blank text as the reply has it.
int ReadAnsiReplyRoot(const char* reply, RootStep step, void* context,
                      bool preserveWhiteSpace = false);

template <class Step>
int ReadAnsiReply(const char* reply, Step&& step, bool preserveWhiteSpace = false) {
    using StepT = std::remove_reference_t<Step>;
    return ReadAnsiReplyRoot(
        reply,
        [](IXMLDOMNode* root, void* context) { return (*static_cast<StepT*>(context))(root); },
        const_cast<void*>(static_cast<const void*>(&step)), preserveWhiteSpace);
}

// Calls visit(child, name) for each child node of node that can be fetched, in document order.
// Returns 0 when the child list or its length cannot be had, else 1.
using ChildVisitor = void (*)(IXMLDOMNode* child, const WCHAR* name, void* context);
int ForEachChildRaw(IXMLDOMNode* node, ChildVisitor visit, void* context);

template <class Visit>
int ForEachChild(IXMLDOMNode* node, Visit&& visit) {
    using VisitT = std::remove_reference_t<Visit>;
    return ForEachChildRaw(
        node,
        [](IXMLDOMNode* child, const WCHAR* name, void* context) {
            (*static_cast<VisitT*>(context))(child, name);
        },
        const_cast<void*>(static_cast<const void*>(&visit)));
}

// Field tables: an array of entries, each with a `name` member and what its reader needs. The
// first entry named exactly like name, or null.
template <class Entry, std::size_t N>
const Entry* FindField(const Entry (&table)[N], const WCHAR* name) {
    for (const Entry& entry : table) {
        if (TextEquals(name, entry.name)) {
            return &entry;
        }
    }
    return nullptr;
}

// Calls read(child, entry) for each child of node named like an entry of table (the first
// match), and other(child, name) for every other child. ForEachChild's result.
template <class Entry, std::size_t N, class Read, class Other>
int ForEachField(IXMLDOMNode* node, const Entry (&table)[N], Read&& read, Other&& other) {
    return ForEachChild(node, [&](IXMLDOMNode* child, const WCHAR* name) {
        if (const Entry* entry = FindField(table, name)) {
            read(child, *entry);
        } else {
            other(child, name);
        }
    });
}

template <class Entry, std::size_t N, class Read>
int ForEachField(IXMLDOMNode* node, const Entry (&table)[N], Read&& read) {
    return ForEachField(node, table, read, [](IXMLDOMNode*, const WCHAR*) {});
}

// A BSTR owned for one step (no shared wrapper behind it).
class OwnedText {
public:
    OwnedText() = default;
    ~OwnedText() { SysFreeString(text_); }
    OwnedText(const OwnedText&) = delete;
    OwnedText& operator=(const OwnedText&) = delete;

    // Where a call puts its new string; frees the one held.
    BSTR* Out() {
        SysFreeString(text_);
        text_ = nullptr;
        return &text_;
    }
    // Never null.
    const WCHAR* Chars() const { return text_ ? text_ : u""; }
    // The string itself (null when none was given).
    BSTR Get() const { return text_; }

private:
    BSTR text_ = nullptr;
};

// The node's text (the DOM's text property); false when it cannot be fetched.
bool NodeText(IXMLDOMNode* node, _bstr_t& text);
bool NodeText(IXMLDOMNode* node, OwnedText& text);

// Stores the node's text, converted through the ANSI code page, into a fixed field by the text
// rule (only when shorter than capacity). Returns false when the text cannot be fetched.
bool NodeTextToField(IXMLDOMNode* node, char* field, int capacity);

// ---- Composers ---------------------------------------------------------------------------------

// Replaces doc by a new document created by ProgID, "MSXML2.DOMDocument.4.0", then 3.0, then
// 2.0 (any server kind). The former document is released even when every creation fails.
// Returns the version created (40, 30 or 20), or 0.
int CreateComposerDocument(IXMLDOMDocumentPtr& doc);

// Appends the processing instruction <?xml version="1.0" encoding="UTF-8"?>; false when the DOM
// refuses it. A null document raises the COM error.
bool AppendXmlDeclaration(IXMLDOMDocument* doc);

// Copies the document's xml text, with its NUL, into out of size characters. A text that does
// not fit is refused: 0, with out holding the empty text when size > 0.
int CopyDocumentXml(IXMLDOMDocument* doc, WCHAR* out, int size);

// Copies a composed text into the caller's buffer by the same rule.
int CopyComposedText(const _bstr_t& text, WCHAR* out, int size);

// Saves the document to a fixed Windows path ("C:\\motor.xml") as the machine root maps it, the
// file readable and writable by its owner only (it holds diagnostic data). The save's result.
HRESULT SaveDocumentOwnerOnly(IXMLDOMDocument* doc, const WCHAR* windowsPath);

// ---- Element writers ---------------------------------------------------------------------------
// Creates element name on doc, sets its text, appends it to parent and returns it; a null
// element (nothing appended) when the creation fails. A null document raises the COM error.

IXMLDOMElementPtr CreateElementWithValue(IXMLDOMDocument* doc, IXMLDOMNode* parent,
                                         const _bstr_t& name, const _bstr_t& value);
// A UTF-16 text.
IXMLDOMElementPtr CreateElementWithValue(IXMLDOMDocument* doc, IXMLDOMNode* parent,
                                         const WCHAR* name, const WCHAR& value);
// An 8-bit text, through the ANSI code page.
IXMLDOMElementPtr CreateElementWithValue(IXMLDOMDocument* doc, IXMLDOMNode* parent,
                                         const WCHAR* name, const char& value);
// "%d".
IXMLDOMElementPtr CreateElementWithValue(IXMLDOMDocument* doc, IXMLDOMNode* parent,
                                         const WCHAR* name, const int& value);
// "%.4f" of the float widened to double.
IXMLDOMElementPtr CreateElementWithValue(IXMLDOMDocument* doc, IXMLDOMNode* parent,
                                         const WCHAR* name, const float& value);
// "yes" or "no"; only a real bool selects it (a pointer must never turn into "yes").
IXMLDOMElementPtr CreateBoolElement(IXMLDOMDocument* doc, IXMLDOMNode* parent, const WCHAR* name,
                                    bool value);
template <class B>
requires std::same_as<B, bool> IXMLDOMElementPtr CreateElementWithValue(IXMLDOMDocument* doc,
                                                                        IXMLDOMNode* parent,
                                                                        const WCHAR* name,
                                                                        B value) {
    return CreateBoolElement(doc, parent, name, value);
}

// ---- Building documents ----------------------------------------------------------------------

// Sets a string attribute; a null value writes the empty text. The DOM's result.
HRESULT SetAttributeText(IXMLDOMElement* element, const WCHAR* name, const WCHAR* value);
// An 8-bit value, through the ANSI code page.
HRESULT SetAttributeText(IXMLDOMElement* element, const WCHAR* name, const char* value);

// Creates an empty element and appends it to parent; null (nothing appended) when the element
// cannot be created, there is no parent, or the DOM refuses the append.
IXMLDOMElementPtr AddContainer(IXMLDOMDocument* doc, IXMLDOMNode* parent, const WCHAR* name);

// Builds elements on one document without raising the COM error; ok turns false at the first
// step that fails, and the steps after it still run (a writer tells its caller once, at the end).
class Builder {
public:
    explicit Builder(IXMLDOMDocument* doc) : doc_(doc) {}

    // A new element, not yet appended.
    IXMLDOMElementPtr Element(const WCHAR* name);
    // A child with a text, appended to parent.
    IXMLDOMElementPtr Add(IXMLDOMNode* parent, const WCHAR* name, const _bstr_t& text);
    // An empty container appended to parent.
    IXMLDOMElementPtr Container(IXMLDOMNode* parent, const WCHAR* name);
    void Append(IXMLDOMNode* parent, IXMLDOMNode* child);
    void Attribute(IXMLDOMElement* element, const WCHAR* name, const WCHAR* value);

    bool ok = true;

private:
    IXMLDOMDocument* doc_;
};

// The texts of the typed forms. The buffer holds every float printed with four decimals (the
// largest is 46 characters), so no number is ever cut short.
inline constexpr int kNumberTextSize = 64;
void FormatInt(int value, WCHAR (&out)[kNumberTextSize]);
// "%.4f" of the float widened to double.
void FormatFloat4(float value, WCHAR (&out)[kNumberTextSize]);
// "%.1f".
void FormatFloat1(float value, WCHAR (&out)[kNumberTextSize]);

}  // namespace qvj
