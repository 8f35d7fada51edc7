// The XML DOM: document, node, element, attribute, processing instruction, node list and
// attribute map, created by COM and used through smart pointers.
//
//   CoInitializeEx(nullptr, COINIT_MULTITHREADED);
//   IXMLDOMDocumentPtr doc;
//   if (FAILED(doc.CreateInstance(u"MSXML2.DOMDocument.4.0"))) ...      // composers, by ProgID
//   // readers: CoCreateInstance(CLSID_DOMDocument30, nullptr, CLSCTX_INPROC_SERVER,
//   //                           IID_IXMLDOMDocument, reinterpret_cast<void**>(&doc));
//
//   // Composing (wrapper calls throw _com_error when the call fails):
//   doc->appendChild(
//       doc->createProcessingInstruction(u"xml", u"version=\"1.0\" encoding=\"UTF-8\""));
//   IXMLDOMElementPtr root = doc->createElement(u"keys");
//   root->setAttribute(u"kind", _variant_t(u"set"));
//   IXMLDOMElementPtr child = doc->createElement(u"passkey");
//   child->Puttext(u"1234");
//   root->appendChild(child);
//   doc->appendChild(root);
//   _bstr_t text = doc->Getxml();  // <?xml version="1.0"?>\r\n<keys kind="set"><passkey>...
//
//   // Reading (raw calls such as get_childNodes return the HRESULT and never throw):
//   VARIANT_BOOL ok = doc->loadXML(_bstr_t(reply));   // false: not well-formed
//   IXMLDOMNodeListPtr top;
//   if (FAILED(doc->get_childNodes(&top))) ...
//   long n = top->Getlength();
//   for (long i = 0; i < n; ++i) {
//       IXMLDOMNodePtr node;
//       if (FAILED(top->get_item(i, &node)) || !node) ...
//       if (node->GetnodeName() == u"get_general_status") ...
//   }
//
// Each interface has the raw calls (`get_x`/`put_x` for properties, `raw_x` for methods), which
// return the HRESULT, and wrappers (`Getx`/`Putx` for properties, `x` for methods), which return
// the value and raise _com_error on a failing result. A call that finds nothing (an attribute that
// is absent, the next sibling of the last child, an item past the end) gives S_FALSE and null.
//
// Behaviour:
// - The XML declaration, comments and processing instructions are top-level nodes ("xml",
//   "#comment", the target). Text nodes are "#text", CDATA sections "#cdata-section".
// - Loading drops whitespace-only text nodes unless preserveWhiteSpace is set before the load;
//   `text` is the concatenated text of the node and its descendants, trimmed at both ends
//   unless preserveWhiteSpace is set. An element's `nodeValue` is VT_NULL.
// - `xml`: no indentation, attributes in the order set, the declaration as
//   `<?xml version="1.0"?>` (the encoding dropped), CRLF after each top-level node; `& < >` are
//   escaped in text, `& < > "` in attribute values; a carriage return is written as "&#13;"
//   (and tab and line feed in attribute values as references), so the text reads back as set.
// - `loadXML` takes UTF-16 text whatever encoding its declaration names; empty or malformed text
//   gives false. A document type declaration is refused (false); no DTD or external entity is
//   ever read.
// - `load(path)` reads a file: a byte-order mark decides its encoding, else its declared encoding
//   (UTF-8, UTF-16, Windows-1252, ISO-8859-1, US-ASCII), else UTF-8 when the bytes are valid
//   UTF-8, else Windows-1252. Paths are Windows paths ("C:\x.xml"), mapped into the machine root.
// - `save(path)` writes the declared encoding (UTF-8 when nothing is declared), with the
//   declaration as it stands; the file is replaced whole or left as it was. A new file is
//   readable by its owner only; a replaced one keeps its mode.
// - `createElement` and `setAttribute` fail (E_FAIL) on a name that is not an XML name;
//   `appendChild` fails (E_FAIL) on a second document element or text at the top level.
// - Text, values and instruction data that XML 1.0 cannot carry (control characters other than
//   tab, line feed and carriage return, U+FFFE, U+FFFF, a lone surrogate) are refused (E_FAIL)
//   where they are set, so a composed document always loads again.
// - `text` and `xml` walk a document of any depth (no recursion per level).
// - A failed load leaves the document empty.
// - Nodes keep their document alive. A document and its nodes belong to one thread at a time.
#pragma once

#include "com/com.h"
#include "com/comutil.h"

// ---- Class ids ---------------------------------------------------------------------------------
// ProgIDs: "MSXML2.DOMDocument.4.0", "MSXML2.DOMDocument.3.0", "MSXML2.DOMDocument.2.0".
inline constexpr CLSID CLSID_DOMDocument40 = {
    0x5c0e41a1, 0x6d1b, 0x4f3e, {0x9a, 0x51, 0x3e, 0x2d, 0x40, 0x00, 0x00, 0x40}};
inline constexpr CLSID CLSID_DOMDocument30 = {
    0xf5078f32, 0xc551, 0x11d3, {0x89, 0xb9, 0x00, 0x00, 0xf8, 0x1f, 0xe2, 0x21}};
inline constexpr CLSID CLSID_DOMDocument20 = {
    0x5c0e41a1, 0x6d1b, 0x4f3e, {0x9a, 0x51, 0x3e, 0x2d, 0x40, 0x00, 0x00, 0x20}};

enum DOMNodeType {
    NODE_INVALID = 0,
    NODE_ELEMENT = 1,
    NODE_ATTRIBUTE = 2,
    NODE_TEXT = 3,
    NODE_CDATA_SECTION = 4,
    NODE_PROCESSING_INSTRUCTION = 7,
    NODE_COMMENT = 8,
    NODE_DOCUMENT = 9,
};

struct IXMLDOMNode;
struct IXMLDOMNodeList;
struct IXMLDOMNamedNodeMap;
struct IXMLDOMElement;
struct IXMLDOMAttribute;
struct IXMLDOMProcessingInstruction;
struct IXMLDOMDocument;

using IXMLDOMNodePtr = _com_ptr_t<IXMLDOMNode>;
using IXMLDOMNodeListPtr = _com_ptr_t<IXMLDOMNodeList>;
using IXMLDOMNamedNodeMapPtr = _com_ptr_t<IXMLDOMNamedNodeMap>;
using IXMLDOMElementPtr = _com_ptr_t<IXMLDOMElement>;
using IXMLDOMAttributePtr = _com_ptr_t<IXMLDOMAttribute>;
using IXMLDOMProcessingInstructionPtr = _com_ptr_t<IXMLDOMProcessingInstruction>;
using IXMLDOMDocumentPtr = _com_ptr_t<IXMLDOMDocument>;

// ---- Node --------------------------------------------------------------------------------------
struct IXMLDOMNode : IUnknown {
    static constexpr IID kIid = {
        0x5c0e41a2, 0x6d1b, 0x4f3e, {0x9a, 0x51, 0x3e, 0x2d, 0x40, 0x00, 0x01, 0x01}};

    virtual HRESULT get_nodeName(BSTR* name) = 0;
    virtual HRESULT get_nodeValue(VARIANT* value) = 0;  // VT_NULL for elements and documents
    virtual HRESULT put_nodeValue(VARIANT value) = 0;   // E_FAIL for elements and documents
    virtual HRESULT get_nodeType(DOMNodeType* type) = 0;
    virtual HRESULT get_parentNode(IXMLDOMNode** parent) = 0;
    virtual HRESULT get_childNodes(IXMLDOMNodeList** children) = 0;
    virtual HRESULT get_firstChild(IXMLDOMNode** child) = 0;
    virtual HRESULT get_lastChild(IXMLDOMNode** child) = 0;
    virtual HRESULT get_previousSibling(IXMLDOMNode** sibling) = 0;
    virtual HRESULT get_nextSibling(IXMLDOMNode** sibling) = 0;
    virtual HRESULT get_attributes(IXMLDOMNamedNodeMap** attributes) = 0;  // null: no attributes
    virtual HRESULT raw_appendChild(IXMLDOMNode* newChild, IXMLDOMNode** outNewChild) = 0;
    virtual HRESULT raw_removeChild(IXMLDOMNode* child, IXMLDOMNode** outOldChild) = 0;
    virtual HRESULT raw_hasChildNodes(VARIANT_BOOL* has) = 0;
    virtual HRESULT get_ownerDocument(IXMLDOMDocument** document) = 0;
    virtual HRESULT get_text(BSTR* text) = 0;
    virtual HRESULT put_text(BSTR text) = 0;  // replaces the children by one text node
    virtual HRESULT get_xml(BSTR* xml) = 0;

    // Wrappers; they raise _com_error on a failing result.
    _bstr_t GetnodeName();
    _variant_t GetnodeValue();
    void PutnodeValue(const _variant_t& value);
    DOMNodeType GetnodeType();
    IXMLDOMNodePtr GetparentNode();
    IXMLDOMNodeListPtr GetchildNodes();
    IXMLDOMNodePtr GetfirstChild();
    IXMLDOMNodePtr GetlastChild();
    IXMLDOMNodePtr GetpreviousSibling();
    IXMLDOMNodePtr GetnextSibling();
    IXMLDOMNamedNodeMapPtr Getattributes();
    IXMLDOMNodePtr appendChild(IXMLDOMNode* newChild);
    IXMLDOMNodePtr removeChild(IXMLDOMNode* child);
    VARIANT_BOOL hasChildNodes();
    IXMLDOMDocumentPtr GetownerDocument();
    _bstr_t Gettext();
    void Puttext(const _bstr_t& text);
    _bstr_t Getxml();

protected:
    ~IXMLDOMNode() = default;
};

// ---- Node list (live: it follows later changes of the parent's children) -----------------------
struct IXMLDOMNodeList : IUnknown {
    static constexpr IID kIid = {
        0x5c0e41a2, 0x6d1b, 0x4f3e, {0x9a, 0x51, 0x3e, 0x2d, 0x40, 0x00, 0x01, 0x02}};

    virtual HRESULT get_item(long index, IXMLDOMNode** item) = 0;  // S_FALSE, null: out of range
    virtual HRESULT get_length(long* length) = 0;
    virtual HRESULT raw_nextNode(IXMLDOMNode** next) = 0;
    virtual HRESULT raw_reset() = 0;

    IXMLDOMNodePtr Getitem(long index);
    long Getlength();
    IXMLDOMNodePtr nextNode();
    void reset();

protected:
    ~IXMLDOMNodeList() = default;
};

// ---- Attribute map of an element (attributes in the order set) ---------------------------------
struct IXMLDOMNamedNodeMap : IUnknown {
    static constexpr IID kIid = {
        0x5c0e41a2, 0x6d1b, 0x4f3e, {0x9a, 0x51, 0x3e, 0x2d, 0x40, 0x00, 0x01, 0x03}};

    virtual HRESULT raw_getNamedItem(BSTR name, IXMLDOMNode** item) = 0;  // S_FALSE, null: none
    virtual HRESULT get_item(long index, IXMLDOMNode** item) = 0;
    virtual HRESULT get_length(long* length) = 0;
    virtual HRESULT raw_nextNode(IXMLDOMNode** next) = 0;
    virtual HRESULT raw_reset() = 0;

    IXMLDOMNodePtr getNamedItem(const _bstr_t& name);
    IXMLDOMNodePtr Getitem(long index);
    long Getlength();
    IXMLDOMNodePtr nextNode();
    void reset();

protected:
    ~IXMLDOMNamedNodeMap() = default;
};

// ---- Element -----------------------------------------------------------------------------------
struct IXMLDOMElement : IXMLDOMNode {
    static constexpr IID kIid = {
        0x5c0e41a2, 0x6d1b, 0x4f3e, {0x9a, 0x51, 0x3e, 0x2d, 0x40, 0x00, 0x01, 0x04}};

    virtual HRESULT get_tagName(BSTR* name) = 0;
    virtual HRESULT raw_getAttribute(BSTR name, VARIANT* value) = 0;  // S_FALSE, VT_NULL: none
    // The value is a string VARIANT, or an integer (written in decimal).
    virtual HRESULT raw_setAttribute(BSTR name, VARIANT value) = 0;

    _bstr_t GettagName();
    _variant_t getAttribute(const _bstr_t& name);
    HRESULT setAttribute(const _bstr_t& name, const _variant_t& value);

protected:
    ~IXMLDOMElement() = default;
};

// ---- Attribute ---------------------------------------------------------------------------------
struct IXMLDOMAttribute : IXMLDOMNode {
    static constexpr IID kIid = {
        0x5c0e41a2, 0x6d1b, 0x4f3e, {0x9a, 0x51, 0x3e, 0x2d, 0x40, 0x00, 0x01, 0x05}};

    virtual HRESULT get_name(BSTR* name) = 0;
    virtual HRESULT get_value(VARIANT* value) = 0;  // VT_BSTR
    virtual HRESULT put_value(VARIANT value) = 0;

    _bstr_t Getname();
    _variant_t Getvalue();
    void Putvalue(const _variant_t& value);

protected:
    ~IXMLDOMAttribute() = default;
};

// ---- Processing instruction (the XML declaration is one, target "xml") -------------------------
struct IXMLDOMProcessingInstruction : IXMLDOMNode {
    static constexpr IID kIid = {
        0x5c0e41a2, 0x6d1b, 0x4f3e, {0x9a, 0x51, 0x3e, 0x2d, 0x40, 0x00, 0x01, 0x06}};

    virtual HRESULT get_target(BSTR* target) = 0;
    virtual HRESULT get_data(BSTR* data) = 0;
    virtual HRESULT put_data(BSTR data) = 0;

    _bstr_t Gettarget();
    _bstr_t Getdata();
    void Putdata(const _bstr_t& data);

protected:
    ~IXMLDOMProcessingInstruction() = default;
};

// ---- Document ----------------------------------------------------------------------------------
struct IXMLDOMDocument : IXMLDOMNode {
    static constexpr IID kIid = {
        0x5c0e41a2, 0x6d1b, 0x4f3e, {0x9a, 0x51, 0x3e, 0x2d, 0x40, 0x00, 0x01, 0x07}};

    virtual HRESULT get_documentElement(IXMLDOMElement** element) = 0;  // S_FALSE, null: none
    virtual HRESULT raw_createElement(BSTR tagName, IXMLDOMElement** element) = 0;
    virtual HRESULT raw_createProcessingInstruction(BSTR target, BSTR data,
                                                    IXMLDOMProcessingInstruction** pi) = 0;
    // S_OK and true when loaded, S_FALSE and false when the text or file does not load.
    virtual HRESULT raw_loadXML(BSTR text, VARIANT_BOOL* isSuccessful) = 0;
    virtual HRESULT raw_load(VARIANT path, VARIANT_BOOL* isSuccessful) = 0;  // VT_BSTR path
    virtual HRESULT raw_save(VARIANT path) = 0;                              // VT_BSTR path
    virtual HRESULT get_preserveWhiteSpace(VARIANT_BOOL* preserve) = 0;
    virtual HRESULT put_preserveWhiteSpace(VARIANT_BOOL preserve) = 0;
    // Loads are always synchronous, and external resources are never resolved; these settings
    // are kept for callers that set them.
    virtual HRESULT get_async(VARIANT_BOOL* async) = 0;
    virtual HRESULT put_async(VARIANT_BOOL async) = 0;
    virtual HRESULT get_resolveExternals(VARIANT_BOOL* resolve) = 0;
    virtual HRESULT put_resolveExternals(VARIANT_BOOL resolve) = 0;
    virtual HRESULT get_validateOnParse(VARIANT_BOOL* validate) = 0;
    virtual HRESULT put_validateOnParse(VARIANT_BOOL validate) = 0;

    IXMLDOMElementPtr GetdocumentElement();
    IXMLDOMElementPtr createElement(const _bstr_t& tagName);
    IXMLDOMProcessingInstructionPtr createProcessingInstruction(const _bstr_t& target,
                                                                const _bstr_t& data);
    VARIANT_BOOL loadXML(const _bstr_t& text);
    VARIANT_BOOL load(const _variant_t& path);
    HRESULT save(const _variant_t& path);
    VARIANT_BOOL GetpreserveWhiteSpace();
    void PutpreserveWhiteSpace(VARIANT_BOOL preserve);
    VARIANT_BOOL Getasync();
    void Putasync(VARIANT_BOOL async);
    VARIANT_BOOL GetresolveExternals();
    void PutresolveExternals(VARIANT_BOOL resolve);
    VARIANT_BOOL GetvalidateOnParse();
    void PutvalidateOnParse(VARIANT_BOOL validate);

protected:
    ~IXMLDOMDocument() = default;
};

inline constexpr IID IID_IXMLDOMNode = IXMLDOMNode::kIid;
inline constexpr IID IID_IXMLDOMNodeList = IXMLDOMNodeList::kIid;
inline constexpr IID IID_IXMLDOMNamedNodeMap = IXMLDOMNamedNodeMap::kIid;
inline constexpr IID IID_IXMLDOMElement = IXMLDOMElement::kIid;
inline constexpr IID IID_IXMLDOMAttribute = IXMLDOMAttribute::kIid;
inline constexpr IID IID_IXMLDOMProcessingInstruction = IXMLDOMProcessingInstruction::kIid;
inline constexpr IID IID_IXMLDOMDocument = IXMLDOMDocument::kIid;

namespace corvix::xml {

// Registers the document classes with COM; runs once per process (every user of this header
// triggers it before main).
bool RegisterDomClasses();
inline const bool kDomClassesRegistered = RegisterDomClasses();

// Test switch: makes the document versions unavailable one by one. 0: all available; 1: 4.0
// unavailable; 2: 4.0 and 3.0; 3: 4.0, 3.0 and 2.0. The environment variable
// CORVIX_DOM_UNAVAILABLE (0 to 3) sets the starting value of a process.
void SetUnavailableDomVersions(int count);

}  // namespace corvix::xml

// ---- Wrapper bodies ----------------------------------------------------------------------------
namespace corvix::xml::detail {
inline void Check(HRESULT hr) {
    if (FAILED(hr)) {
        _com_issue_error(hr);
    }
}
template <class T, class Getter>
_com_ptr_t<T> GetPtr(Getter&& get) {
    T* raw = nullptr;
    Check(get(&raw));
    return _com_ptr_t<T>(raw, false);
}
inline _bstr_t GetString(HRESULT hr, BSTR raw) {
    Check(hr);
    return _bstr_t(raw, false);
}
inline _variant_t GetVariant(HRESULT hr, VARIANT& raw) {
    if (FAILED(hr)) {
        VariantClear(&raw);
        _com_issue_error(hr);
    }
    _variant_t v;
    v.Attach(raw);
    return v;
}
}  // namespace corvix::xml::detail

inline _bstr_t IXMLDOMNode::GetnodeName() {
    BSTR s = nullptr;
    HRESULT hr = get_nodeName(&s);
    return corvix::xml::detail::GetString(hr, s);
}
inline _variant_t IXMLDOMNode::GetnodeValue() {
    VARIANT v;
    VariantInit(&v);
    HRESULT hr = get_nodeValue(&v);
    return corvix::xml::detail::GetVariant(hr, v);
}
inline void IXMLDOMNode::PutnodeValue(const _variant_t& value) {
    corvix::xml::detail::Check(put_nodeValue(value));
}
inline DOMNodeType IXMLDOMNode::GetnodeType() {
    DOMNodeType t = NODE_INVALID;
    corvix::xml::detail::Check(get_nodeType(&t));
    return t;
}
inline IXMLDOMNodePtr IXMLDOMNode::GetparentNode() {
    return corvix::xml::detail::GetPtr<IXMLDOMNode>(
        [&](IXMLDOMNode** p) { return get_parentNode(p); });
}
inline IXMLDOMNodeListPtr IXMLDOMNode::GetchildNodes() {
    return corvix::xml::detail::GetPtr<IXMLDOMNodeList>(
        [&](IXMLDOMNodeList** p) { return get_childNodes(p); });
}
inline IXMLDOMNodePtr IXMLDOMNode::GetfirstChild() {
    return corvix::xml::detail::GetPtr<IXMLDOMNode>(
        [&](IXMLDOMNode** p) { return get_firstChild(p); });
}
inline IXMLDOMNodePtr IXMLDOMNode::GetlastChild() {
    return corvix::xml::detail::GetPtr<IXMLDOMNode>(
        [&](IXMLDOMNode** p) { return get_lastChild(p); });
}
inline IXMLDOMNodePtr IXMLDOMNode::GetpreviousSibling() {
    return corvix::xml::detail::GetPtr<IXMLDOMNode>(
        [&](IXMLDOMNode** p) { return get_previousSibling(p); });
}
inline IXMLDOMNodePtr IXMLDOMNode::GetnextSibling() {
    return corvix::xml::detail::GetPtr<IXMLDOMNode>(
        [&](IXMLDOMNode** p) { return get_nextSibling(p); });
}
inline IXMLDOMNamedNodeMapPtr IXMLDOMNode::Getattributes() {
    return corvix::xml::detail::GetPtr<IXMLDOMNamedNodeMap>(
        [&](IXMLDOMNamedNodeMap** p) { return get_attributes(p); });
}
inline IXMLDOMNodePtr IXMLDOMNode::appendChild(IXMLDOMNode* newChild) {
    return corvix::xml::detail::GetPtr<IXMLDOMNode>(
        [&](IXMLDOMNode** p) { return raw_appendChild(newChild, p); });
}
inline IXMLDOMNodePtr IXMLDOMNode::removeChild(IXMLDOMNode* child) {
    return corvix::xml::detail::GetPtr<IXMLDOMNode>(
        [&](IXMLDOMNode** p) { return raw_removeChild(child, p); });
}
inline VARIANT_BOOL IXMLDOMNode::hasChildNodes() {
    VARIANT_BOOL b = VARIANT_FALSE;
    corvix::xml::detail::Check(raw_hasChildNodes(&b));
    return b;
}
inline IXMLDOMDocumentPtr IXMLDOMNode::GetownerDocument() {
    return corvix::xml::detail::GetPtr<IXMLDOMDocument>(
        [&](IXMLDOMDocument** p) { return get_ownerDocument(p); });
}
inline _bstr_t IXMLDOMNode::Gettext() {
    BSTR s = nullptr;
    HRESULT hr = get_text(&s);
    return corvix::xml::detail::GetString(hr, s);
}
inline void IXMLDOMNode::Puttext(const _bstr_t& text) {
    corvix::xml::detail::Check(put_text(text));
}
inline _bstr_t IXMLDOMNode::Getxml() {
    BSTR s = nullptr;
    HRESULT hr = get_xml(&s);
    return corvix::xml::detail::GetString(hr, s);
}

inline IXMLDOMNodePtr IXMLDOMNodeList::Getitem(long index) {
    return corvix::xml::detail::GetPtr<IXMLDOMNode>(
        [&](IXMLDOMNode** p) { return get_item(index, p); });
}
inline long IXMLDOMNodeList::Getlength() {
    long n = 0;
    corvix::xml::detail::Check(get_length(&n));
    return n;
}
inline IXMLDOMNodePtr IXMLDOMNodeList::nextNode() {
    return corvix::xml::detail::GetPtr<IXMLDOMNode>(
        [&](IXMLDOMNode** p) { return raw_nextNode(p); });
}
inline void IXMLDOMNodeList::reset() {
    corvix::xml::detail::Check(raw_reset());
}

inline IXMLDOMNodePtr IXMLDOMNamedNodeMap::getNamedItem(const _bstr_t& name) {
    return corvix::xml::detail::GetPtr<IXMLDOMNode>(
        [&](IXMLDOMNode** p) { return raw_getNamedItem(name, p); });
}
inline IXMLDOMNodePtr IXMLDOMNamedNodeMap::Getitem(long index) {
    return corvix::xml::detail::GetPtr<IXMLDOMNode>(
        [&](IXMLDOMNode** p) { return get_item(index, p); });
}
inline long IXMLDOMNamedNodeMap::Getlength() {
    long n = 0;
    corvix::xml::detail::Check(get_length(&n));
    return n;
}
inline IXMLDOMNodePtr IXMLDOMNamedNodeMap::nextNode() {
    return corvix::xml::detail::GetPtr<IXMLDOMNode>(
        [&](IXMLDOMNode** p) { return raw_nextNode(p); });
}
inline void IXMLDOMNamedNodeMap::reset() {
    corvix::xml::detail::Check(raw_reset());
}

inline _bstr_t IXMLDOMElement::GettagName() {
    BSTR s = nullptr;
    HRESULT hr = get_tagName(&s);
    return corvix::xml::detail::GetString(hr, s);
}
inline _variant_t IXMLDOMElement::getAttribute(const _bstr_t& name) {
    VARIANT v;
    VariantInit(&v);
    HRESULT hr = raw_getAttribute(name, &v);
    return corvix::xml::detail::GetVariant(hr, v);
}
inline HRESULT IXMLDOMElement::setAttribute(const _bstr_t& name, const _variant_t& value) {
    HRESULT hr = raw_setAttribute(name, value);
    corvix::xml::detail::Check(hr);
    return hr;
}

inline _bstr_t IXMLDOMAttribute::Getname() {
    BSTR s = nullptr;
    HRESULT hr = get_name(&s);
    return corvix::xml::detail::GetString(hr, s);
}
inline _variant_t IXMLDOMAttribute::Getvalue() {
    VARIANT v;
    VariantInit(&v);
    HRESULT hr = get_value(&v);
    return corvix::xml::detail::GetVariant(hr, v);
}
inline void IXMLDOMAttribute::Putvalue(const _variant_t& value) {
    corvix::xml::detail::Check(put_value(value));
}

inline _bstr_t IXMLDOMProcessingInstruction::Gettarget() {
    BSTR s = nullptr;
    HRESULT hr = get_target(&s);
    return corvix::xml::detail::GetString(hr, s);
}
inline _bstr_t IXMLDOMProcessingInstruction::Getdata() {
    BSTR s = nullptr;
    HRESULT hr = get_data(&s);
    return corvix::xml::detail::GetString(hr, s);
}
inline void IXMLDOMProcessingInstruction::Putdata(const _bstr_t& data) {
    corvix::xml::detail::Check(put_data(data));
}

inline IXMLDOMElementPtr IXMLDOMDocument::GetdocumentElement() {
    return corvix::xml::detail::GetPtr<IXMLDOMElement>(
        [&](IXMLDOMElement** p) { return get_documentElement(p); });
}
inline IXMLDOMElementPtr IXMLDOMDocument::createElement(const _bstr_t& tagName) {
    return corvix::xml::detail::GetPtr<IXMLDOMElement>(
        [&](IXMLDOMElement** p) { return raw_createElement(tagName, p); });
}
inline IXMLDOMProcessingInstructionPtr IXMLDOMDocument::createProcessingInstruction(
    const _bstr_t& target, const _bstr_t& data) {
    return corvix::xml::detail::GetPtr<IXMLDOMProcessingInstruction>(
        [&](IXMLDOMProcessingInstruction** p) {
            return raw_createProcessingInstruction(target, data, p);
        });
}
inline VARIANT_BOOL IXMLDOMDocument::loadXML(const _bstr_t& text) {
    VARIANT_BOOL ok = VARIANT_FALSE;
    corvix::xml::detail::Check(raw_loadXML(text, &ok));
    return ok;
}
inline VARIANT_BOOL IXMLDOMDocument::load(const _variant_t& path) {
    VARIANT_BOOL ok = VARIANT_FALSE;
    corvix::xml::detail::Check(raw_load(path, &ok));
    return ok;
}
inline HRESULT IXMLDOMDocument::save(const _variant_t& path) {
    HRESULT hr = raw_save(path);
    corvix::xml::detail::Check(hr);
    return hr;
}
inline VARIANT_BOOL IXMLDOMDocument::GetpreserveWhiteSpace() {
    VARIANT_BOOL b = VARIANT_FALSE;
    corvix::xml::detail::Check(get_preserveWhiteSpace(&b));
    return b;
}
inline void IXMLDOMDocument::PutpreserveWhiteSpace(VARIANT_BOOL preserve) {
    corvix::xml::detail::Check(put_preserveWhiteSpace(preserve));
}
inline VARIANT_BOOL IXMLDOMDocument::Getasync() {
    VARIANT_BOOL b = VARIANT_FALSE;
    corvix::xml::detail::Check(get_async(&b));
    return b;
}
inline void IXMLDOMDocument::Putasync(VARIANT_BOOL async) {
    corvix::xml::detail::Check(put_async(async));
}
inline VARIANT_BOOL IXMLDOMDocument::GetresolveExternals() {
    VARIANT_BOOL b = VARIANT_FALSE;
    corvix::xml::detail::Check(get_resolveExternals(&b));
    return b;
}
inline void IXMLDOMDocument::PutresolveExternals(VARIANT_BOOL resolve) {
    corvix::xml::detail::Check(put_resolveExternals(resolve));
}
inline VARIANT_BOOL IXMLDOMDocument::GetvalidateOnParse() {
    VARIANT_BOOL b = VARIANT_FALSE;
    corvix::xml::detail::Check(get_validateOnParse(&b));
    return b;
}
inline void IXMLDOMDocument::PutvalidateOnParse(VARIANT_BOOL validate) {
    corvix::xml::detail::Check(put_validateOnParse(validate));
}
