/*
 * Holds the shared steps for reading XML replies and for composing XML documents through the DOM.
 * For reading, a reply is loaded into a fresh document and one top-level node is handed to the
 * caller's step, which can walk children and copy their text with the helpers. For composing, a
 * document is created, given its declaration first, filled with elements and then copied out or
 * saved. The thread needs COM initialised, which ComScope can do. Many failures come back as 0,
 * false or null, but some raise a COM error.
 */
#include "qvj/pattern.h"

#include <cstring>
#include <filesystem>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/paths.h"
#include "qvj/numbers.h"

namespace qvj {

// A disabled scope leaves COM alone and keeps S_FALSE. own_ is true only for S_OK, the first
// initialisation on this thread, whereas succeeded_ also takes S_FALSE; RPC_E_CHANGED_MODE is a
// failure, so the destructor does not balance it.
ComScope::ComScope(bool enabled) : hr_(S_FALSE), own_(false), succeeded_(false) {
    if (enabled) {
        hr_ = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        own_ = hr_ == S_OK;
        succeeded_ = SUCCEEDED(hr_);
    }
}

ComScope::~ComScope() {
    // S_FALSE is a success that COM counts as well; leaving it unbalanced would grow the
    // thread's count with every call on a thread that already uses COM.
    if (succeeded_) {
        CoUninitialize();
    }
}

// The first top-level node whose name equals one of roots exactly goes to step, and its result is
// returned. With no match the rule decides: kLoadedReply gives 1 for a reply that merely parsed,
// any other rule 0.
int ReadReplyRoot(const WCHAR* reply, std::initializer_list<const WCHAR*> roots, ResultRule rule,
                  RootStep step, void* context) {
    if (reply == nullptr) {
        return 0;
    }
    // The reply's own BSTR copy, as the DOM takes it.
    OwnedText text;
    *text.Out() = SysAllocString(reply);
    if (text.Get() == nullptr) {
        _com_issue_error(E_OUTOFMEMORY);
    }
    IXMLDOMDocumentPtr doc;
    if (FAILED(CoCreateInstance(CLSID_DOMDocument30, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IXMLDOMDocument, reinterpret_cast<void**>(&doc))) ||
        !doc) {
        return 0;
    }
    VARIANT_BOOL loaded = VARIANT_FALSE;
    HRESULT hr = doc->raw_loadXML(text.Get(), &loaded);
    if (FAILED(hr)) {
        _com_issue_error(hr);
    }
    if (loaded == VARIANT_FALSE) {
        return 0;
    }
    IXMLDOMNodeListPtr top;
    if (FAILED(doc->get_childNodes(&top)) || !top) {
        return 0;
    }
    long count = 0;
    if (FAILED(top->get_length(&count))) {
        return 0;
    }
    for (long i = 0; i < count; ++i) {
        IXMLDOMNodePtr node;
        if (FAILED(top->get_item(i, &node)) || !node) {
            return 0;
        }
        OwnedText name;
        if (FAILED(node->get_nodeName(name.Out()))) {
            continue;
        }
        for (const WCHAR* root : roots) {
            if (TextEquals(name.Chars(), root)) {
                return step(node, context);
            }
        }
    }
    return rule == ResultRule::kLoadedReply ? 1 : 0;
}

int ReadAnsiReplyRoot(const char* reply, RootStep step, void* context, bool preserveWhiteSpace) {
    if (reply == nullptr) {
        return 0;
    }
    _bstr_t text(reply);
    IXMLDOMDocumentPtr doc;
    if (FAILED(CoCreateInstance(CLSID_DOMDocument30, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IXMLDOMDocument, reinterpret_cast<void**>(&doc))) ||
        !doc) {
        return 0;
    }
    // The parser applies this setting while it loads, so it has to be set before loadXML.
    if (preserveWhiteSpace && FAILED(doc->put_preserveWhiteSpace(VARIANT_TRUE))) {
        return 0;
    }
    if (doc->loadXML(text) == VARIANT_FALSE) {
        return 0;
    }
    IXMLDOMNodeListPtr top;
    if (FAILED(doc->get_childNodes(&top)) || !top) {
        return 0;
    }
    long count = 0;
    // The second top-level node is taken without checking its name, which fits a reply that begins
    // with an XML declaration; a bare root has a count of 1 and gives 0.
    if (FAILED(top->get_length(&count)) || count < 2) {
        return 0;
    }
    IXMLDOMNodePtr root;
    if (FAILED(top->get_item(1, &root)) || !root) {
        return 0;
    }
    return step(root, context);
}

// 1 means that the walk began, even for a node with no children or when a later sibling step
// fails. The visitor must leave child in place, as the next sibling is asked of it after the
// visit.
int ForEachChildRaw(IXMLDOMNode* node, ChildVisitor visit, void* context) {
    if (node == nullptr) {
        return 0;
    }
    // Sibling steps visit the same children in the same order as the child list, without
    // indexing into it.
    IXMLDOMNodePtr child;
    if (FAILED(node->get_firstChild(&child))) {
        return 0;
    }
    while (child) {
        OwnedText name;
        if (SUCCEEDED(child->get_nodeName(name.Out()))) {
            visit(child, name.Chars(), context);
        }
        IXMLDOMNodePtr next;
        if (FAILED(child->get_nextSibling(&next))) {
            break;
        }
        child = std::move(next);
    }
    return 1;
}

bool NodeText(IXMLDOMNode* node, _bstr_t& text) {
    if (node == nullptr) {
        return false;
    }
    BSTR raw = nullptr;
    if (FAILED(node->get_text(&raw))) {
        return false;
    }
    // false hands the BSTR over without a copy, so text now frees it. On failure text keeps its
    // old value.
    text = _bstr_t(raw, false);
    return true;
}

bool NodeText(IXMLDOMNode* node, OwnedText& text) {
    return node != nullptr && SUCCEEDED(node->get_text(text.Out()));
}

bool NodeTextToField(IXMLDOMNode* node, char* field, int capacity) {
    _bstr_t text;
    if (!NodeText(node, text)) {
        return false;
    }
    // Too long a text leaves field as it was and still returns true, because true means only that
    // the text was fetched.
    StoreText(static_cast<const char*>(text), field, capacity);
    return true;
}

int CreateComposerDocument(IXMLDOMDocumentPtr& doc) {
    static constexpr struct {
        const WCHAR* progId;
        int version;
    } kVersions[] = {
        {u"MSXML2.DOMDocument.4.0", 40},
        {u"MSXML2.DOMDocument.3.0", 30},
        {u"MSXML2.DOMDocument.2.0", 20},
    };
    doc = nullptr;
    // The newest version is tried first and the number of the one that worked is returned: if 4.0
    // cannot be created but 3.0 can, the result is 30. A result of 0 leaves doc null.
    for (const auto& v : kVersions) {
        if (SUCCEEDED(doc.CreateInstance(v.progId, nullptr, CLSCTX_ALL)) && doc) {
            return v.version;
        }
    }
    return 0;
}

// Call this before the root element is appended: the node goes in last, and XML allows a
// declaration only at the very start.
bool AppendXmlDeclaration(IXMLDOMDocument* doc) {
    if (doc == nullptr) {
        _com_issue_error(E_POINTER);
    }
    _bstr_t target(u"xml");
    _bstr_t data(u"version=\"1.0\" encoding=\"UTF-8\"");
    IXMLDOMProcessingInstructionPtr pi;
    if (FAILED(doc->raw_createProcessingInstruction(target, data, &pi)) || !pi) {
        return false;
    }
    IXMLDOMNodePtr appended;
    return SUCCEEDED(doc->raw_appendChild(pi, &appended));
}

int CopyComposedText(const _bstr_t& text, WCHAR* out, int size) {
    if (out == nullptr || size < 1) {
        return 0;
    }
    unsigned int length = text.length();
    // Widened so that adding the terminator cannot wrap. Size 5 takes four characters; five give
    // an empty out and 0, never a cut text.
    if (static_cast<long long>(length) + 1 > size) {
        out[0] = 0;
        return 0;
    }
    const WCHAR* chars = static_cast<const WCHAR*>(text);
    if (length > 0) {
        std::memcpy(out, chars, length * sizeof(WCHAR));
    }
    out[length] = 0;
    return 1;
}

int CopyDocumentXml(IXMLDOMDocument* doc, WCHAR* out, int size) {
    if (doc == nullptr) {
        _com_issue_error(E_POINTER);
    }
    return CopyComposedText(doc->Getxml(), out, size);
}

HRESULT SaveDocumentOwnerOnly(IXMLDOMDocument* doc, const WCHAR* windowsPath) {
    if (doc == nullptr || windowsPath == nullptr) {
        return E_POINTER;
    }
    // The save keeps the mode of a file that is there, so the file is made owner-only first and
    // the new text never shows with wider rights.
    std::filesystem::path native = corvix::MapWindowsPath(windowsPath);
    if (!native.empty()) {
        // The mode passed to open counts only for a new file; fchmod sets it on an existing one as
        // well. Without O_TRUNC the old content stays until the save writes.
        int fd = ::open(native.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0) {
            ::fchmod(fd, 0600);
            ::close(fd);
        }
    }
    _variant_t path(windowsPath);
    return doc->raw_save(path);
}

IXMLDOMElementPtr CreateElementWithValue(IXMLDOMDocument* doc, IXMLDOMNode* parent,
                                         const _bstr_t& name, const _bstr_t& value) {
    if (doc == nullptr) {
        _com_issue_error(E_POINTER);
    }
    IXMLDOMElementPtr element;
    if (FAILED(doc->raw_createElement(name, &element)) || !element) {
        return nullptr;
    }
    element->put_text(value);
    // With a null parent the element comes back detached and the caller has to append it. The
    // reference that raw_appendChild hands back is counted, hence the Release.
    if (parent != nullptr) {
        IXMLDOMNode* appended = nullptr;
        if (SUCCEEDED(parent->raw_appendChild(element, &appended)) && appended) {
            appended->Release();
        }
    }
    return element;
}

// value is the first character of a null-terminated text, not a single character: its address is
// read as a string.
IXMLDOMElementPtr CreateElementWithValue(IXMLDOMDocument* doc, IXMLDOMNode* parent,
                                         const WCHAR* name, const WCHAR& value) {
    return CreateElementWithValue(doc, parent, _bstr_t(name), _bstr_t(&value));
}

IXMLDOMElementPtr CreateElementWithValue(IXMLDOMDocument* doc, IXMLDOMNode* parent,
                                         const WCHAR* name, const char& value) {
    return CreateElementWithValue(doc, parent, _bstr_t(name), _bstr_t(&value));
}

IXMLDOMElementPtr CreateElementWithValue(IXMLDOMDocument* doc, IXMLDOMNode* parent,
                                         const WCHAR* name, const int& value) {
    WCHAR text[kNumberTextSize];
    FormatInt(value, text);
    return CreateElementWithValue(doc, parent, _bstr_t(name), _bstr_t(text));
}

IXMLDOMElementPtr CreateElementWithValue(IXMLDOMDocument* doc, IXMLDOMNode* parent,
                                         const WCHAR* name, const float& value) {
    WCHAR text[kNumberTextSize];
    FormatFloat4(value, text);
    return CreateElementWithValue(doc, parent, _bstr_t(name), _bstr_t(text));
}

IXMLDOMElementPtr CreateBoolElement(IXMLDOMDocument* doc, IXMLDOMNode* parent, const WCHAR* name,
                                    bool value) {
    return CreateElementWithValue(doc, parent, _bstr_t(name), _bstr_t(value ? u"yes" : u"no"));
}

void FormatInt(int value, WCHAR (&out)[kNumberTextSize]) {
    char text[kNumberTextSize];
    FormatAnsiC(text, sizeof text, "%d", value);
    WidenAscii(text, out, kNumberTextSize);
}

// 12.34 gives "12.3400", with a point in any locale because FormatAnsiC uses the C one;
// FormatFloat1 gives "12.3".
void FormatFloat4(float value, WCHAR (&out)[kNumberTextSize]) {
    char text[kNumberTextSize];
    FormatAnsiC(text, sizeof text, "%.4f", static_cast<double>(value));
    WidenAscii(text, out, kNumberTextSize);
}

void FormatFloat1(float value, WCHAR (&out)[kNumberTextSize]) {
    char text[kNumberTextSize];
    FormatAnsiC(text, sizeof text, "%.1f", static_cast<double>(value));
    WidenAscii(text, out, kNumberTextSize);
}

}  // namespace qvj
