// The driver settings file editor.
#include "qvj/ddm.h"

#include <cstring>

#include "qvj/numbers.h"
#include "qvj/pattern.h"

namespace {

using qvj::TextEquals;

constexpr const WCHAR* kRoot = u"CorvixPrinterSettings";

// The first child of node named name, or null.
IXMLDOMNodePtr FirstChild(IXMLDOMNode* node, const WCHAR* name) {
    IXMLDOMNodePtr found;
    qvj::ForEachChild(node, [&](IXMLDOMNode* child, const WCHAR* childName) {
        if (!found && TextEquals(childName, name)) {
            found = child;
        }
    });
    return found;
}

// What a member does on the settings root once it is found; save asks for the document to be
// written to the object's file afterwards.
template <class Step>
int WithSettings(const WCHAR* text, const WCHAR* path, bool save, Step&& step) {
    // Only a thread on which this call sets up COM itself is served.
    qvj::ComScope com;
    if (com.Result() != S_OK) {
        return 0;
    }
    IXMLDOMDocumentPtr doc;
    if (FAILED(CoCreateInstance(CLSID_DOMDocument30, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IXMLDOMDocument, reinterpret_cast<void**>(&doc))) ||
        !doc) {
        return 0;
    }
    // The file belongs to another component and may come from anywhere: no DTD, no external
    // entity, no validation against outside resources.
    doc->put_resolveExternals(VARIANT_FALSE);
    doc->put_validateOnParse(VARIANT_FALSE);
    VARIANT_BOOL loaded = VARIANT_FALSE;
    const HRESULT hr = doc->raw_loadXML(_bstr_t(text), &loaded);
    if (FAILED(hr)) {
        _com_issue_error(hr);
    }
    if (loaded == VARIANT_FALSE) {
        return 0;
    }
    IXMLDOMNodePtr root = FirstChild(doc, kRoot);
    if (!root) {
        return 1;
    }
    if (step(root.GetInterfacePtr()) == 0) {
        return 0;
    }
    if (save) {
        // The DOM writes beside the file and renames over it: a failed save leaves the old
        // file as it was, and its error goes to the caller.
        const HRESULT saved = doc->raw_save(_variant_t(path));
        if (FAILED(saved)) {
            _com_issue_error(saved);
        }
    }
    return 1;
}

// Replaces the element's text; its attributes stay.
void SetText(IXMLDOMNode* node, const WCHAR* text) {
    node->Puttext(_bstr_t(text));
}

}  // namespace

namespace Corvix {

QVJDDMParser::QVJDDMParser(const WCHAR* path) {
    std::memset(path_, 0, sizeof path_);
    if (path != nullptr) {
        std::size_t n = 0;
        while (n < kPathUnits - 1 && path[n] != 0) {
            ++n;
        }
        std::memcpy(path_, path, n * sizeof(WCHAR));
    }
}

int QVJDDMParser::ParseXML(const WCHAR& text, int, int& magEncodeOnly, int& magEncodeEnabled) {
    return WithSettings(&text, path_, false, [&](IXMLDOMNode* root) {
        return parseXML(root, magEncodeOnly, magEncodeEnabled);
    });
}

int QVJDDMParser::SetSide(const WCHAR& text, int, int side) {
    return WithSettings(&text, path_, true, [&](IXMLDOMNode* root) { return setSide(root, side); });
}

int QVJDDMParser::SetEIN(const WCHAR& text, int, int ein) {
    return WithSettings(&text, path_, true, [&](IXMLDOMNode* root) { return setEIN(root, ein); });
}

int QVJDDMParser::parseXML(IXMLDOMNode* root, int& magEncodeOnly, int& magEncodeEnabled) {
    IXMLDOMNodePtr magData = FirstChild(root, u"MagData");
    if (!magData) {
        return 1;
    }
    int seen = 0;
    return qvj::ForEachChild(magData, [&](IXMLDOMNode* child, const WCHAR* name) {
        if (seen >= 2) {
            return;
        }
        const bool enabled = TextEquals(name, u"MagEncodeEnabled");
        if (!enabled && !TextEquals(name, u"MagEncodeOnly")) {
            return;
        }
        _bstr_t value;
        const int yes =
            qvj::NodeText(child, value) && TextEquals(static_cast<const WCHAR*>(value), u"yes") ? 1
                                                                                                : 0;
        (enabled ? magEncodeEnabled : magEncodeOnly) = yes;
        ++seen;
    });
}

int QVJDDMParser::setSide(IXMLDOMNode* root, int side) {
    IXMLDOMNodePtr printSide = FirstChild(root, u"PrintSide");
    if (!printSide) {
        return 1;
    }
    static constexpr const WCHAR* kWords[] = {u"front", u"back", u"both"};
    if (side >= kFront && side <= kBoth) {
        SetText(printSide, kWords[side - kFront]);
    }
    return 1;
}

int QVJDDMParser::setEIN(IXMLDOMNode* root, int ein) {
    IXMLDOMNodePtr magData = FirstChild(root, u"MagData");
    IXMLDOMNodePtr required = magData ? FirstChild(magData, u"EinRequired") : nullptr;
    if (!required) {
        return 1;
    }
    static constexpr const WCHAR* kWords[] = {u"none", u"magnetic", u"barcode"};
    if (ein >= kEinNone && ein <= kEinBarcode) {
        SetText(required, kWords[ein - kEinNone]);
    }
    return 1;
}

}  // namespace Corvix
