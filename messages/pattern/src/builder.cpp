// Element and attribute writers that report failure instead of raising the COM error.
#include "qvj/pattern.h"

namespace qvj {

// A null value is written as empty text, so the attribute is still present. A null element gives
// E_POINTER, and any other result is the DOM's own.
HRESULT SetAttributeText(IXMLDOMElement* element, const WCHAR* name, const WCHAR* value) {
    if (element == nullptr) {
        return E_POINTER;
    }
    _variant_t text(value != nullptr ? value : u"");
    return element->raw_setAttribute(_bstr_t(name), text);
}

HRESULT SetAttributeText(IXMLDOMElement* element, const WCHAR* name, const char* value) {
    if (element == nullptr) {
        return E_POINTER;
    }
    _variant_t text(value != nullptr ? value : "");
    return element->raw_setAttribute(_bstr_t(name), text);
}

// Container hands back its element even when the append failed, so the result is chosen by ok: a
// null parent gives null here, not a detached element.
IXMLDOMElementPtr AddContainer(IXMLDOMDocument* doc, IXMLDOMNode* parent, const WCHAR* name) {
    Builder builder(doc);
    IXMLDOMElementPtr element = builder.Container(parent, name);
    return builder.ok ? element : nullptr;
}

// The methods here clear ok on failure and none sets it again, so a caller can build a whole tree
// and test ok once at the end.
IXMLDOMElementPtr Builder::Element(const WCHAR* name) {
    IXMLDOMElementPtr element;
    if (doc_ == nullptr || FAILED(doc_->raw_createElement(_bstr_t(name), &element)) || !element) {
        ok = false;
        return nullptr;
    }
    return element;
}

IXMLDOMElementPtr Builder::Add(IXMLDOMNode* parent, const WCHAR* name, const _bstr_t& text) {
    IXMLDOMElementPtr element = Element(name);
    if (!element) {
        return nullptr;
    }
    // A failed text still leaves the element appended and returned; only ok tells of it.
    if (FAILED(element->put_text(text))) {
        ok = false;
    }
    Append(parent, element);
    return element;
}

IXMLDOMElementPtr Builder::Container(IXMLDOMNode* parent, const WCHAR* name) {
    IXMLDOMElementPtr element = Element(name);
    if (element) {
        Append(parent, element);
    }
    return element;
}

void Builder::Append(IXMLDOMNode* parent, IXMLDOMNode* child) {
    if (parent == nullptr || child == nullptr) {
        ok = false;
        return;
    }
    IXMLDOMNodePtr appended;
    if (FAILED(parent->raw_appendChild(child, &appended))) {
        ok = false;
    }
}

void Builder::Attribute(IXMLDOMElement* element, const WCHAR* name, const WCHAR* value) {
    if (FAILED(SetAttributeText(element, name, value))) {
        ok = false;
    }
}

}  // namespace qvj
