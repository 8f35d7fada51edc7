// The job record from the job XML, read through the system DOM.
#include <cstring>
#include <string>

#include "base/codepage.h"
#include "base/crt.h"
#include "com/com.h"
#include "preview/previewjob.h"
#include "rpc/rpc.h"
#include "xml/dom.h"

namespace corvix::preview {

namespace {

// COM for this thread while a parse runs; every success is balanced, whichever way the parse
// ends. A thread already in the other model keeps it and is left alone.
class ComScope {
public:
    // S_FALSE, given when the thread is already in this model, counts as success and needs its own
    // CoUninitialize; a refused change of model fails and must not be balanced.
    ComScope() : hr_(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
    ~ComScope() {
        if (SUCCEEDED(hr_)) {
            CoUninitialize();
        }
    }
    ComScope(const ComScope&) = delete;
    ComScope& operator=(const ComScope&) = delete;

private:
    HRESULT hr_;
};

std::u16string Widen(std::string_view text) {
    std::u16string wide;
    if (text.empty()) {
        return wide;
    }
    const int n = MultiByteToWideChar(CP_ACP, 0, text.data(), int(text.size()), nullptr, 0);
    if (n <= 0) {
        return wide;
    }
    wide.resize(std::size_t(n));
    MultiByteToWideChar(CP_ACP, 0, text.data(), int(text.size()), wide.data(), n);
    return wide;
}

std::string Narrow(const WCHAR* text) {
    std::string narrow;
    if (!text || !*text) {
        return narrow;
    }
    // With length -1 the count includes the NUL: "abc" gives 4, the buffer takes all 4, and the
    // last resize cuts it to 3. A count of 1 is therefore an empty text.
    const int n = WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 1) {
        return narrow;
    }
    narrow.resize(std::size_t(n));
    WideCharToMultiByte(CP_ACP, 0, text, -1, narrow.data(), n, nullptr, nullptr);
    narrow.resize(std::size_t(n - 1));
    return narrow;
}

// Cut at the field, always terminated.
template <std::size_t N>
void CopyField(char (&field)[N], const std::string& text) {
    const std::size_t n = text.size() < N - 1 ? text.size() : N - 1;
    std::memcpy(field, text.data(), n);
    field[n] = '\0';
}

bool NameIs(IXMLDOMNode* node, const char16_t* name) {
    BSTR raw = nullptr;
    if (FAILED(node->get_nodeName(&raw))) {
        return false;
    }
    // `false` takes over the BSTR the call handed out without another copy, so it is freed once,
    // here.
    const _bstr_t owned(raw, false);
    return owned == name;
}

// The attribute's value in the ANSI code page; false when the element lacks it.
bool GetText(IXMLDOMElement* element, const char16_t* name, std::string& out) {
    VARIANT value;
    VariantInit(&value);
    const _bstr_t key(name);
    const HRESULT hr = element->raw_getAttribute(key, &value);
    // A missing attribute answers S_FALSE, which SUCCEEDED would let through, so the test is for
    // S_OK itself. An attribute that is there but empty counts as present; without one, `out`
    // keeps its value.
    const bool present = hr == S_OK && value.vt == VT_BSTR;
    if (present) {
        out = Narrow(value.bstrVal);
    }
    VariantClear(&value);
    return present;
}

template <std::size_t N>
bool ReadText(IXMLDOMElement* element, const char16_t* name, char (&field)[N]) {
    std::string text;
    if (!GetText(element, name, text)) {
        return false;
    }
    CopyField(field, text);
    return true;
}

// Text that does not start with a number reads as 0 and still counts as present, which matters to
// the callers that test the result. A missing attribute leaves `out` alone.
bool ReadNumber(IXMLDOMElement* element, const char16_t* name, int& out) {
    std::string text;
    if (!GetText(element, name, text)) {
        return false;
    }
    out = int(ms_strtol(text.c_str(), nullptr, 10));
    return true;
}

// Calls fn(element) for each element child of `node`, in document order.
template <class Fn>
void ForEachChildElement(IXMLDOMNode* node, Fn&& fn) {
    // `fn` returns true to go on and false to stop. The list and each child are adopted by smart
    // pointers without an extra reference, so early returns release them.
    IXMLDOMNodeList* rawList = nullptr;
    if (FAILED(node->get_childNodes(&rawList)) || !rawList) {
        return;
    }
    const IXMLDOMNodeListPtr list(rawList, false);
    long count = 0;
    if (FAILED(list->get_length(&count))) {
        return;
    }
    for (long i = 0; i < count; ++i) {
        IXMLDOMNode* rawNode = nullptr;
        if (FAILED(list->get_item(i, &rawNode)) || !rawNode) {
            continue;
        }
        const IXMLDOMNodePtr child(rawNode, false);
        DOMNodeType type = NODE_INVALID;
        // Text and comments between elements are nodes too and are passed over, so they do not use
        // up a caller's slot.
        if (FAILED(child->get_nodeType(&type)) || type != NODE_ELEMENT) {
            continue;
        }
        const IXMLDOMElementPtr element = child;
        if (element && !fn(static_cast<IXMLDOMElement*>(element))) {
            return;
        }
    }
}

// Attributes of the element itself are read first, then its children, and a later value replaces
// an earlier one: width 300 on the graphic and 400 on its `size` child ends as 400. A child
// without the attribute changes nothing.
void ReadGraphic(IXMLDOMElement* element, Graphic& g) {
    const bool typed = ReadText(element, u"type", g.type);
    const bool sourced = ReadText(element, u"source", g.source);
    const bool opaque = ReadNumber(element, u"opacity", g.opacity);
    ReadNumber(element, u"height", g.height);
    ReadNumber(element, u"width", g.width);
    ReadNumber(element, u"x", g.x);
    ReadNumber(element, u"y", g.y);
    BSTR rawText = nullptr;
    // The element's own text serves as the reference until a `data` child with a `reference`
    // attribute replaces it.
    if (SUCCEEDED(element->get_text(&rawText))) {
        const _bstr_t text(rawText, false);
        CopyField(g.reference, Narrow(static_cast<const WCHAR*>(text)));
    }
    if (!typed && !sourced && !opaque) {
        return;
    }
    ForEachChildElement(element, [&](IXMLDOMElement* child) {
        if (NameIs(child, u"data")) {
            ReadText(child, u"reference", g.reference);
        } else if (NameIs(child, u"size")) {
            ReadNumber(child, u"height", g.height);
            ReadNumber(child, u"width", g.width);
        } else if (NameIs(child, u"location")) {
            ReadNumber(child, u"x", g.x);
            ReadNumber(child, u"y", g.y);
        }
        return true;
    });
}

// Without a type attribute the slot stays at -1 and its graphics are not read. An unknown type
// text also gives -1, but the graphics are read then.
void ReadPrint(IXMLDOMElement* element, PrintSlot& slot) {
    std::string type;
    if (!GetText(element, u"type", type)) {
        return;
    }
    slot.type = PrintTypeOf(type);
    int next = 0;
    ForEachChildElement(element, [&](IXMLDOMElement* child) {
        if (NameIs(child, u"graphic")) {
            if (next < kMaxGraphics) {
                ReadGraphic(child, slot.graphics[next]);
            }
            ++next;
        }
        return true;
    });
}

void ReadSide(IXMLDOMElement* element, JobSide& side) {
    const bool named = ReadText(element, u"name", side.name);
    std::string orientation;
    const bool oriented = GetText(element, u"orientation", orientation);
    // Any other text, or none, leaves the side portrait.
    if (orientation == "landscape") {
        side.orientation = 1;
    }
    ReadText(element, u"rotation", side.rotation);
    ReadText(element, u"sharpness", side.sharpness);
    if (!named && !oriented) {
        return;
    }
    // Prints and magnetic data share one position counter.
    int position = 0;
    // The sequence `print`, `magdata`, `print` fills prints[0] and prints[2] and leaves prints[1]
    // empty. A later `magdata` overwrites the fields it names.
    ForEachChildElement(element, [&](IXMLDOMElement* child) {
        if (NameIs(child, u"print")) {
            if (position < kMaxPrints) {
                ReadPrint(child, side.prints[position]);
            }
            ++position;
        } else if (NameIs(child, u"magdata")) {
            ReadText(child, u"format", side.magdata.format);
            ReadText(child, u"coercivity", side.magdata.coercivity);
            ReadText(child, u"verify", side.magdata.verify);
            ++position;
        }
        return true;
    });
}

bool ReadCard(IXMLDOMElement* element, JobRecord& job) {
    JobCard& card = job.card;
    // The later reads stand left of `||` so that they run even when an earlier attribute was
    // found; the other order would skip the rest after the first hit.
    bool any = ReadNumber(element, u"source", card.source);
    any = ReadNumber(element, u"type", card.type) || any;
    any = ReadNumber(element, u"copies", card.copies) || any;
    any = ReadNumber(element, u"thickness", card.thickness) || any;
    any = ReadText(element, u"read", card.read) || any;
    any = ReadText(element, u"delete", card.deleteText) || any;
    any = ReadText(element, u"destination", card.destination) || any;
    if (!any) {
        return false;
    }
    int next = 0;
    ForEachChildElement(element, [&](IXMLDOMElement* child) {
        if (NameIs(child, u"side")) {
            if (next < kMaxSides) {
                ReadSide(child, job.sides[next]);
            }
            ++next;
        }
        return true;
    });
    return true;
}

int ParseDocument(IXMLDOMDocument* doc, const std::u16string& text, JobRecord& job) {
    VARIANT_BOOL loaded = VARIANT_FALSE;
    const _bstr_t xml(text.c_str());
    // A text that is not well-formed can answer S_FALSE, a success code, so `loaded` is tested as
    // well.
    if (FAILED(doc->raw_loadXML(xml, &loaded)) || loaded != VARIANT_TRUE) {
        return 0;
    }
    IXMLDOMElementPtr root;
    ForEachChildElement(doc, [&](IXMLDOMElement* element) {
        if (NameIs(element, u"qvj_job")) {
            // Assigning to the outer smart pointer takes a reference, which keeps the element
            // alive after the walk lets go of it.
            root = element;
            return false;
        }
        return true;
    });
    if (!root) {
        return 0;
    }
    VARIANT number;
    VariantInit(&number);
    const _bstr_t key(u"number");
    // The job number must be a GUID text; the chain stops before the conversion when the attribute
    // is missing or its BSTR is null. The variant is cleared only afterwards because the
    // conversion reads its string.
    const bool numbered =
        root->raw_getAttribute(key, &number) == S_OK && number.vt == VT_BSTR &&
        number.bstrVal != nullptr &&
        UuidFromStringW(reinterpret_cast<RPC_WSTR>(number.bstrVal), &job.number) == RPC_S_OK;
    VariantClear(&number);
    if (!numbered) {
        return 0;
    }
    IXMLDOMElementPtr card;
    ForEachChildElement(root, [&](IXMLDOMElement* element) {
        if (NameIs(element, u"card")) {
            card = element;
            return false;
        }
        return true;
    });
    return card && ReadCard(card, job) ? 1 : 0;
}

}  // namespace

int ParseJobXml(PreviewJob& job) {
    job.job = JobRecord{};
    // Declared before the document pointer, so destroyed after it: the interfaces are released
    // before CoUninitialize runs.
    const ComScope com;
    IXMLDOMDocument* raw = nullptr;
    if (FAILED(CoCreateInstance(CLSID_DOMDocument30, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IXMLDOMDocument, reinterpret_cast<void**>(&raw))) ||
        !raw) {
        return 0;
    }
    const IXMLDOMDocumentPtr doc(raw, false);
    // The text ends at its first NUL, as the reader's buffer makes it.
    const std::string_view text(job.xmlText.c_str());
    JobRecord parsed;
    int result = 0;
    // The smart pointers report a failure by throwing _com_error; caught here, it reads as an
    // unsuccessful parse instead of leaving through the library's exports.
    try {
        result = ParseDocument(doc, Widen(text), parsed);
    } catch (const _com_error&) {
        result = 0;
    }
    // A job that fails part-way reads as clear, so no side of it is walked.
    if (result == 1) {
        job.job = parsed;
    }
    return result;
}

}  // namespace corvix::preview
