// The DOM objects: document, nodes, node lists and attribute maps over a pugixml tree.
#include <cstdlib>
#include <cstring>
#include <new>

#include "base/codepage.h"
#include "dom_internal.h"

namespace corvix::xml::internal {
namespace {

// Declared ahead because lists, maps and node objects keep a pointer to it, while its own body can
// only follow NodeBase, from which it derives. Until then the code reaches it through the small
// free functions declared below.
class DocumentImpl;

bool IsXmlSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Moves both ends inward and returns a view into the caller's buffer, so the result lives only as
// long as s does. For "  a b\n" b stops at 2 and e at 5, giving substr(2, 3), "a b"; inner space
// stays. Text made only of space ends with b == e and gives an empty view.
std::string_view Trim(std::string_view s) {
    size_t b = 0;
    size_t e = s.size();
    while (b < e && IsXmlSpace(s[b])) {
        ++b;
    }
    while (e > b && IsXmlSpace(s[e - 1])) {
        --e;
    }
    return s.substr(b, e - b);
}

HRESULT PutString(std::string_view utf8, BSTR* out) {
    *out = BstrFromUtf8(utf8);
    return *out ? S_OK : E_OUTOFMEMORY;
}

// The type tag is set last: if the allocation fails, the VARIANT still reads as VT_EMPTY from
// VariantInit, and a caller who clears it does not free a null string as a BSTR.
HRESULT PutVariantString(std::string_view utf8, VARIANT* out) {
    VariantInit(out);
    out->bstrVal = BstrFromUtf8(utf8);
    if (out->bstrVal == nullptr) {
        return E_OUTOFMEMORY;
    }
    out->vt = VT_BSTR;
    return S_OK;
}

// A VARIANT as UTF-8 text: strings as they are, integers in decimal.
HRESULT VariantText(const VARIANT& v, std::string& out) {
    if (v.vt == VT_BSTR) {
        // Checked before conversion, so characters that XML cannot carry never reach the tree by
        // way of a string value. The callers convert first and change the node afterwards, so a
        // refusal here leaves the old value in place.
        if (!IsXmlText(View(v.bstrVal))) {
            return E_FAIL;
        }
        out = Utf8FromBstr(v.bstrVal);
        return S_OK;
    }
    // The conversion goes into a temporary VARIANT that owns its string, which has to be cleared
    // once the UTF-8 copy is made. A type that cannot be turned into a string hands its conversion
    // error on to the caller.
    VARIANT s;
    VariantInit(&s);
    HRESULT hr = VariantChangeType(&s, &v, 0, VT_BSTR);
    if (FAILED(hr)) {
        return hr;
    }
    out = Utf8FromBstr(s.bstrVal);
    VariantClear(&s);
    return S_OK;
}

// The text of every descendant in document order, walked without recursion: the depth of a
// document is the input's choice.
void AppendText(const Arena& arena, pugi::xml_node root, std::string& out) {
    // Goes down into an element that has children, otherwise on to the next sibling, climbing
    // first when there is none. For <a>x<b>y</b>z</a> with root a: take "x", enter b, take "y",
    // climb to b, step to "z", climb to a and stop, giving "xyz". Comments and instructions add
    // nothing.
    pugi::xml_node c = root.first_child();
    while (c) {
        if (arena.IsLimbo(c)) {
            // nodes of no parent are no text of the document
        } else if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) {
            out += c.value();
        } else if (c.type() == pugi::node_element && c.first_child()) {
            c = c.first_child();
            continue;
        }
        // Climbing stops at root itself, before its siblings are looked at; without that test the
        // walk would run on into whatever follows root in the document.
        while (c != root && !c.next_sibling()) {
            c = c.parent();
        }
        if (c == root) {
            break;
        }
        c = c.next_sibling();
    }
}

// Common state of every object that refers to nodes of a tree.
struct NodeCore {
    DocumentImpl* doc = nullptr;  // one reference, except for the document itself
    std::shared_ptr<Arena> arena;
    pugi::xml_node node;  // for an attribute: its element
    pugi::xml_attribute attr;

    // Virtual so that the type is polymorphic, as the dynamic_cast in CoreOf needs, and so that
    // deleting through a base class runs the derived destructor.
    virtual ~NodeCore() = default;
};

// A cast across from the interface to its sibling base. It gives null for a null pointer and also
// for an IXMLDOMNode implemented by someone else, which the callers turn into E_INVALIDARG.
NodeCore* CoreOf(IXMLDOMNode* n) {
    return n ? dynamic_cast<NodeCore*>(n) : nullptr;
}

HRESULT MakeNode(DocumentImpl* doc, const std::shared_ptr<Arena>& arena, pugi::xml_node n,
                 IXMLDOMNode** out);
HRESULT MakeAttribute(DocumentImpl* doc, const std::shared_ptr<Arena>& arena,
                      pugi::xml_node element, pugi::xml_attribute a, IXMLDOMNode** out);
HRESULT MakeChildList(DocumentImpl* doc, const std::shared_ptr<Arena>& arena, pugi::xml_node parent,
                      IXMLDOMNodeList** out);
bool Preserving(const DocumentImpl* doc);
void AddRefDoc(DocumentImpl* doc);
void ReleaseDoc(DocumentImpl* doc);
bool IsCurrentArena(const DocumentImpl* doc, const Arena* arena);
IXMLDOMDocument* AsDocument(DocumentImpl* doc);

template <class Out>
HRESULT NullResult(Out** out) {
    if (out == nullptr) {
        return E_POINTER;
    }
    *out = nullptr;
    return S_FALSE;
}

// ---- Reference counting shared by the objects ------------------------------------------------
template <class Iface>
class ComObject : public Iface {
public:
    ULONG AddRef() override { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
    ULONG Release() override {
        // The new count is kept in a local because Destroy frees the object, and refs_ with it,
        // before the return. The acquire-release order makes writes done by other threads before
        // their Release visible to the thread that destroys.
        ULONG n = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (n == 0) {
            Destroy();
        }
        return n;
    }

protected:
    // Each concrete class deletes itself through its own type, so this base needs no virtual
    // destructor of its own.
    virtual void Destroy() = 0;
    // Starts at 1: the creator owns the first reference. That is why the factory code stores a new
    // object in the out parameter without calling AddRef.
    std::atomic<ULONG> refs_{1};
};

// Holds a reference to the document and counts itself on the tree.
struct Holder {
    Holder(DocumentImpl* d, std::shared_ptr<Arena> a) : doc(d), arena(std::move(a)) {
        AddRefDoc(doc);
        arena->holders.fetch_add(1, std::memory_order_relaxed);
    }
    ~Holder() {
        arena->holders.fetch_sub(1, std::memory_order_relaxed);
        // This may destroy the document. The arena member is released only after this body has
        // run, so the tree outlives the call even when this was the last user of both.
        ReleaseDoc(doc);
    }
    DocumentImpl* doc;
    std::shared_ptr<Arena> arena;
};

// ---- Node list ---------------------------------------------------------------------------------
// Live list of the children of a node (hiding the limbo of the tree); an empty parent gives an
// empty list. Sequential access is constant time.
class ChildList final : public ComObject<IXMLDOMNodeList> {
public:
    ChildList(DocumentImpl* doc, std::shared_ptr<Arena> arena, pugi::xml_node parent)
        : hold_(doc, std::move(arena)), parent_(parent) {}

    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (ppv == nullptr) {
            return E_POINTER;
        }
        if (riid == IID_IUnknown || riid == IID_IXMLDOMNodeList) {
            *ppv = static_cast<IXMLDOMNodeList*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }

    HRESULT get_item(long index, IXMLDOMNode** item) override {
        if (item == nullptr) {
            return E_POINTER;
        }
        *item = nullptr;
        pugi::xml_node n = Find(index);
        if (!n) {
            return S_FALSE;
        }
        return MakeNode(hold_.doc, hold_.arena, n, item);
    }
    HRESULT get_length(long* length) override {
        if (length == nullptr) {
            return E_POINTER;
        }
        // Drops a count taken before the last structural change; the count is then made again on
        // demand and kept until the version moves.
        Sync();
        if (length_ < 0) {
            long n = 0;
            for (pugi::xml_node c = First(); c; c = c.next_sibling()) {
                ++n;
            }
            length_ = n;
        }
        *length = length_;
        return S_OK;
    }
    HRESULT raw_nextNode(IXMLDOMNode** next) override {
        if (next == nullptr) {
            return E_POINTER;
        }
        *next = nullptr;
        // The position is an index, not a node, and is looked up afresh in the live list. With
        // iter_ at 1, removing the first child makes the next call return whatever now stands at
        // index 1. At the end iter_ stays put, so a child appended later is still found.
        pugi::xml_node n = Find(iter_);
        if (!n) {
            return S_FALSE;
        }
        ++iter_;
        return MakeNode(hold_.doc, hold_.arena, n, next);
    }
    HRESULT raw_reset() override {
        iter_ = 0;
        return S_OK;
    }

private:
    void Destroy() override { delete this; }

    // The limbo is a hidden child of the document node that holds nodes without a parent. It is
    // expected ahead of the real children, so one step past it is enough. A null parent_, as
    // attributes pass, gives no first child and so an empty list.
    pugi::xml_node First() const {
        if (!parent_) {
            return {};
        }
        pugi::xml_node c = parent_.first_child();
        if (hold_.arena->IsLimbo(c)) {
            c = c.next_sibling();
        }
        return c;
    }
    // The tree does not know its lists; each list compares versions before use instead. Code that
    // moves or removes children has to raise arena->version, or cursor_ could go on pointing at a
    // node that has moved away or been freed.
    void Sync() {
        if (version_ != hold_.arena->version) {
            version_ = hold_.arena->version;
            length_ = -1;
            cursorIndex_ = -1;
            cursor_ = {};
        }
    }
    pugi::xml_node Find(long index) {
        Sync();
        if (index < 0) {
            return {};
        }
        // The cursor only moves forward. After index 4, asking for 5 costs one step; asking for 2
        // starts again from the first child and takes two.
        if (cursorIndex_ < 0 || index < cursorIndex_) {
            cursor_ = First();
            cursorIndex_ = 0;
        }
        while (cursor_ && cursorIndex_ < index) {
            cursor_ = cursor_.next_sibling();
            ++cursorIndex_;
        }
        // Running off the end loses the place, so the cursor is marked unset and the next lookup
        // starts from the front. With three children, Find(3) ends here, and a following Find(0)
        // calls First again.
        if (!cursor_) {
            cursorIndex_ = -1;
            return {};
        }
        return cursor_;
    }

    Holder hold_;
    pugi::xml_node parent_;
    std::uint64_t version_ = 0;
    long length_ = -1;
    // Index of the child in cursor_, or -1 when there is no valid cursor; length_ uses -1 in the
    // same way for "not counted yet".
    long cursorIndex_ = -1;
    pugi::xml_node cursor_;
    long iter_ = 0;
};

// ---- Attribute map -----------------------------------------------------------------------------
class AttributeMap final : public ComObject<IXMLDOMNamedNodeMap> {
public:
    AttributeMap(DocumentImpl* doc, std::shared_ptr<Arena> arena, pugi::xml_node element)
        : hold_(doc, std::move(arena)), element_(element) {}

    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (ppv == nullptr) {
            return E_POINTER;
        }
        if (riid == IID_IUnknown || riid == IID_IXMLDOMNamedNodeMap) {
            *ppv = static_cast<IXMLDOMNamedNodeMap*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    HRESULT raw_getNamedItem(BSTR name, IXMLDOMNode** item) override {
        if (item == nullptr) {
            return E_POINTER;
        }
        *item = nullptr;
        std::string key = Utf8FromBstr(name);
        for (pugi::xml_attribute a = element_.first_attribute(); a; a = a.next_attribute()) {
            // The whole qualified name is compared byte by byte, so case matters and a prefix is
            // part of the name.
            if (key == a.name()) {
                return MakeAttribute(hold_.doc, hold_.arena, element_, a, item);
            }
        }
        return S_FALSE;
    }
    HRESULT get_item(long index, IXMLDOMNode** item) override {
        if (item == nullptr) {
            return E_POINTER;
        }
        *item = nullptr;
        pugi::xml_attribute a = Find(index);
        if (!a) {
            return S_FALSE;
        }
        return MakeAttribute(hold_.doc, hold_.arena, element_, a, item);
    }
    HRESULT get_length(long* length) override {
        if (length == nullptr) {
            return E_POINTER;
        }
        long n = 0;
        for (pugi::xml_attribute a = element_.first_attribute(); a; a = a.next_attribute()) {
            ++n;
        }
        *length = n;
        return S_OK;
    }
    HRESULT raw_nextNode(IXMLDOMNode** next) override {
        if (next == nullptr) {
            return E_POINTER;
        }
        *next = nullptr;
        pugi::xml_attribute a = Find(iter_);
        if (!a) {
            return S_FALSE;
        }
        ++iter_;
        return MakeAttribute(hold_.doc, hold_.arena, element_, a, next);
    }
    HRESULT raw_reset() override {
        iter_ = 0;
        return S_OK;
    }

private:
    void Destroy() override { delete this; }
    // Gives a null attribute for a negative index or one past the end, which the callers report as
    // S_FALSE.
    pugi::xml_attribute Find(long index) const {
        if (index < 0) {
            return {};
        }
        pugi::xml_attribute a = element_.first_attribute();
        for (long i = 0; a && i < index; ++i) {
            a = a.next_attribute();
        }
        return a;
    }

    Holder hold_;
    pugi::xml_node element_;
    long iter_ = 0;
};

// ---- Nodes -------------------------------------------------------------------------------------
// The IXMLDOMNode part of elements, texts, comments, instructions and the document.
template <class Iface>
class NodeBase : public ComObject<Iface>, public NodeCore {
public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (ppv == nullptr) {
            return E_POINTER;
        }
        if (riid == IID_IUnknown || riid == IID_IXMLDOMNode || riid == Iface::kIid) {
            *ppv = static_cast<Iface*>(this);
            this->AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }

    HRESULT get_nodeName(BSTR* name) override {
        if (name == nullptr) {
            return E_POINTER;
        }
        switch (node.type()) {
            case pugi::node_document:
                return PutString("#document", name);
            case pugi::node_pcdata:
                return PutString("#text", name);
            case pugi::node_cdata:
                return PutString("#cdata-section", name);
            case pugi::node_comment:
                return PutString("#comment", name);
            // pugixml keeps the XML declaration as a node type of its own; here it is shown to
            // callers as a processing instruction with the target "xml".
            case pugi::node_declaration:
                return PutString("xml", name);
            default:
                return PutString(node.name(), name);
        }
    }
    HRESULT get_nodeValue(VARIANT* value) override {
        if (value == nullptr) {
            return E_POINTER;
        }
        VariantInit(value);
        switch (node.type()) {
            case pugi::node_element:
            case pugi::node_document:
                value->vt = VT_NULL;
                return S_FALSE;
            // pugixml stores version, encoding and the like as attributes of the declaration, not
            // as its value, so the text has to be put together from them.
            case pugi::node_declaration:
                return PutVariantString(DeclarationData(node), value);
            default:
                return PutVariantString(node.value(), value);
        }
    }
    HRESULT put_nodeValue(VARIANT value) override {
        // Only nodes that carry their own character data can be written. Elements, the document
        // and the declaration end in E_FAIL.
        switch (node.type()) {
            case pugi::node_pcdata:
            case pugi::node_cdata:
            case pugi::node_comment:
            case pugi::node_pi: {
                std::string text;
                HRESULT hr = VariantText(value, text);
                if (FAILED(hr)) {
                    return hr;
                }
                return SetValue(text);
            }
            default:
                return E_FAIL;
        }
    }
    HRESULT get_nodeType(DOMNodeType* type) override {
        if (type == nullptr) {
            return E_POINTER;
        }
        switch (node.type()) {
            case pugi::node_element:
                *type = NODE_ELEMENT;
                break;
            case pugi::node_pcdata:
                *type = NODE_TEXT;
                break;
            case pugi::node_cdata:
                *type = NODE_CDATA_SECTION;
                break;
            case pugi::node_comment:
                *type = NODE_COMMENT;
                break;
            case pugi::node_pi:
            case pugi::node_declaration:
                *type = NODE_PROCESSING_INSTRUCTION;
                break;
            case pugi::node_document:
                *type = NODE_DOCUMENT;
                break;
            default:
                *type = NODE_INVALID;
                break;
        }
        return S_OK;
    }
    HRESULT get_parentNode(IXMLDOMNode** parent) override {
        if (parent == nullptr) {
            return E_POINTER;
        }
        *parent = nullptr;
        pugi::xml_node p = node.parent();
        // A node that was created but not inserted, or was removed, sits under the limbo. To the
        // caller it has no parent, and the container must not become visible.
        if (!p || arena->IsLimbo(p)) {
            return S_FALSE;
        }
        if (p.type() == pugi::node_document) {
            // After a reload the document object shows another tree. A node kept from the old one
            // gets no parent here, as otherwise it would name a document whose children do not
            // include it.
            if (!IsCurrentArena(doc, arena.get())) {
                return S_FALSE;
            }
            IXMLDOMDocument* d = AsDocument(doc);
            d->AddRef();
            *parent = d;
            return S_OK;
        }
        return MakeNode(doc, arena, p, parent);
    }
    HRESULT get_childNodes(IXMLDOMNodeList** children) override {
        if (children == nullptr) {
            return E_POINTER;
        }
        return MakeChildList(doc, arena, node, children);
    }
    HRESULT get_firstChild(IXMLDOMNode** child) override {
        if (child == nullptr) {
            return E_POINTER;
        }
        *child = nullptr;
        pugi::xml_node c = node.first_child();
        if (arena->IsLimbo(c)) {
            c = c.next_sibling();
        }
        return c ? MakeNode(doc, arena, c, child) : S_FALSE;
    }
    HRESULT get_lastChild(IXMLDOMNode** child) override {
        if (child == nullptr) {
            return E_POINTER;
        }
        *child = nullptr;
        pugi::xml_node c = node.last_child();
        // The limbo comes first among the document's children, so finding it last means that there
        // are no real ones.
        if (arena->IsLimbo(c)) {
            c = {};
        }
        return c ? MakeNode(doc, arena, c, child) : S_FALSE;
    }
    HRESULT get_previousSibling(IXMLDOMNode** sibling) override {
        if (sibling == nullptr) {
            return E_POINTER;
        }
        *sibling = nullptr;
        // Detached nodes are neighbours inside the limbo only by accident of storage; without this
        // test unrelated nodes would appear as each other's siblings.
        if (Detached()) {
            return S_FALSE;
        }
        pugi::xml_node s = node.previous_sibling();
        if (arena->IsLimbo(s)) {
            s = {};
        }
        return s ? MakeNode(doc, arena, s, sibling) : S_FALSE;
    }
    HRESULT get_nextSibling(IXMLDOMNode** sibling) override {
        if (sibling == nullptr) {
            return E_POINTER;
        }
        *sibling = nullptr;
        if (Detached()) {
            return S_FALSE;
        }
        // No limbo test is needed here, unlike in get_previousSibling: the limbo stands before the
        // real children and so is never the next sibling of one.
        pugi::xml_node s = node.next_sibling();
        return s ? MakeNode(doc, arena, s, sibling) : S_FALSE;
    }
    HRESULT get_attributes(IXMLDOMNamedNodeMap** attributes) override {
        if (attributes == nullptr) {
            return E_POINTER;
        }
        *attributes = nullptr;
        if (node.type() != pugi::node_element) {
            return S_FALSE;
        }
        auto* map = new (std::nothrow) AttributeMap(doc, arena, node);
        if (map == nullptr) {
            return E_OUTOFMEMORY;
        }
        *attributes = map;
        return S_OK;
    }
    HRESULT raw_appendChild(IXMLDOMNode* newChild, IXMLDOMNode** outNewChild) override {
        if (outNewChild) {
            *outNewChild = nullptr;
        }
        NodeCore* child = CoreOf(newChild);
        if (child == nullptr) {
            return E_INVALIDARG;
        }
        // The arena is compared, not the document object. A node kept from before a reload also
        // fails, because Reset starts a new arena while any node object still holds the old one.
        if (child->arena != arena) {
            return E_INVALIDARG;  // a node of another document
        }
        const pugi::xml_node_type parentType = node.type();
        if (parentType != pugi::node_element && parentType != pugi::node_document) {
            return E_FAIL;
        }
        // An attribute object keeps its owning element in node. Without the attr test, appending
        // an attribute would silently move that whole element.
        if (child->attr || !child->node || child->node.type() == pugi::node_document) {
            return E_FAIL;
        }
        // Walks from the new parent up to the root. If the child is met on the way, the move would
        // cut the branch off from the tree and close it into a loop.
        for (pugi::xml_node a = node; a; a = a.parent()) {
            if (a == child->node) {
                return E_FAIL;  // a node into itself or its own descendant
            }
        }
        const pugi::xml_node_type childType = child->node.type();
        if (parentType == pugi::node_document) {
            if (childType == pugi::node_pcdata || childType == pugi::node_cdata) {
                return E_FAIL;
            }
            if (childType == pugi::node_element) {
                for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling()) {
                    // The child itself is left out of the check, so the present document element
                    // may be appended again, which moves it behind any trailing comments or
                    // instructions. The limbo is skipped as it is no element of the document.
                    if (c.type() == pugi::node_element && !arena->IsLimbo(c) && c != child->node) {
                        return E_FAIL;  // one document element only
                    }
                }
            }
        }
        // The move unlinks the node from its old parent, be that another element or the limbo, so
        // the caller need not remove it first. Handles to the node and its descendants stay valid,
        // as nothing is copied.
        if (!node.append_move(child->node)) {
            return E_FAIL;
        }
        // Makes every child list over this tree drop its cached count and cursor, including lists
        // of the old parent.
        ++arena->version;
        if (outNewChild) {
            // The same object is handed back, not a second one for the same node, so it needs a
            // reference for the new holder.
            newChild->AddRef();
            *outNewChild = newChild;
        }
        return S_OK;
    }
    HRESULT raw_removeChild(IXMLDOMNode* oldChild, IXMLDOMNode** outOldChild) override {
        if (outOldChild) {
            *outOldChild = nullptr;
        }
        NodeCore* child = CoreOf(oldChild);
        // As in raw_appendChild, an attribute has to be refused explicitly, because its node field
        // names the element and the parent test alone could let that element be removed.
        if (child == nullptr || child->arena != arena || child->attr ||
            child->node.parent() != node) {
            return E_INVALIDARG;
        }
        // The node is moved into the limbo rather than deleted, since oldChild and perhaps objects
        // for its descendants still point at it. It can be inserted again later with
        // raw_appendChild.
        if (!arena->Limbo().append_move(child->node)) {
            return E_FAIL;
        }
        ++arena->version;
        if (outOldChild) {
            oldChild->AddRef();
            *outOldChild = oldChild;
        }
        return S_OK;
    }
    HRESULT raw_hasChildNodes(VARIANT_BOOL* has) override {
        if (has == nullptr) {
            return E_POINTER;
        }
        pugi::xml_node c = node.first_child();
        if (arena->IsLimbo(c)) {
            c = c.next_sibling();
        }
        *has = c ? VARIANT_TRUE : VARIANT_FALSE;
        return c ? S_OK : S_FALSE;
    }
    HRESULT get_ownerDocument(IXMLDOMDocument** document) override {
        if (document == nullptr) {
            return E_POINTER;
        }
        if (node.type() == pugi::node_document) {
            *document = nullptr;
            return S_FALSE;
        }
        IXMLDOMDocument* d = AsDocument(doc);
        d->AddRef();
        *document = d;
        return S_OK;
    }
    HRESULT get_text(BSTR* text) override {
        if (text == nullptr) {
            return E_POINTER;
        }
        const bool preserve = Preserving(doc);
        switch (node.type()) {
            case pugi::node_element:
            case pugi::node_document: {
                // Shortcut for the common case of one plain text child: its value is used
                // directly, without collecting into a string first.
                pugi::xml_node only = node.first_child();
                if (only && !only.next_sibling() && only.type() == pugi::node_pcdata) {
                    std::string_view v = only.value();
                    return PutString(preserve ? v : Trim(v), text);
                }
                std::string all;
                AppendText(*arena, node, all);
                // Trimming applies to the joined text and not to each piece: " x " and " y " join
                // to " x  y " and give "x  y". With preserveWhiteSpace set the text is returned
                // untouched.
                return PutString(preserve ? std::string_view(all) : Trim(all), text);
            }
            case pugi::node_declaration:
                return PutString(DeclarationData(node), text);
            default: {
                std::string_view v = node.value();
                return PutString(preserve ? v : Trim(v), text);
            }
        }
    }
    HRESULT put_text(BSTR text) override {
        // Tested before anything is changed, so refused text leaves the old children in place.
        if (!IsXmlText(View(text))) {
            return E_FAIL;
        }
        std::string value = Utf8FromBstr(text);
        switch (node.type()) {
            case pugi::node_element: {
                // This object counts itself, so 1 means that it is the only node, list, map or
                // attribute object on the tree, and the old children can be freed at once instead
                // of piling up in the limbo.
                if (arena->holders.load(std::memory_order_relaxed) <= 1) {
                    // No other object can refer to the old children.
                    while (pugi::xml_node c = node.first_child()) {
                        node.remove_child(c);
                    }
                } else {
                    // Some other object may point at a child or deeper, so the children are parked
                    // in the limbo and their handles stay valid. Each move takes the child out of
                    // this element, which is what ends the loop.
                    pugi::xml_node limbo = arena->Limbo();
                    while (pugi::xml_node c = node.first_child()) {
                        if (!limbo.append_move(c)) {
                            return E_FAIL;
                        }
                    }
                }
                // Raised before the new text is added: the old children are already gone, and
                // lists must notice that even if the allocation below fails.
                ++arena->version;
                // Empty text leaves the element with no children at all, rather than with an empty
                // text node.
                if (!value.empty()) {
                    pugi::xml_node t = node.append_child(pugi::node_pcdata);
                    if (!t || !t.set_value(value.c_str())) {
                        return E_OUTOFMEMORY;
                    }
                }
                return S_OK;
            }
            case pugi::node_pcdata:
            case pugi::node_cdata:
            case pugi::node_comment:
            case pugi::node_pi:
                return SetValue(value);
            default:
                return E_FAIL;
        }
    }
    HRESULT get_xml(BSTR* xml) override {
        if (xml == nullptr) {
            return E_POINTER;
        }
        *xml = nullptr;
        std::string out;
        if (!Serialize(*arena, node, OutputMode::kText, nullptr, out)) {
            return E_FAIL;
        }
        return PutString(out, xml);
    }

protected:
    NodeBase() = default;

    // True for a node parked in the limbo, and also for the document node, which has no parent.
    bool Detached() const {
        pugi::xml_node p = node.parent();
        return !p || arena->IsLimbo(p);
    }
    HRESULT SetValue(const std::string& value) {
        // "?>" would end the instruction early when written out and turn the rest of the value
        // into markup, so it is refused here for both put_nodeValue and put_text as well as
        // put_data.
        if (node.type() == pugi::node_pi && value.find("?>") != std::string::npos) {
            return E_FAIL;
        }
        // The version is not raised, because child lists cache positions and counts but no values.
        return node.set_value(value.c_str()) ? S_OK : E_OUTOFMEMORY;
    }
};

// A node object other than the document: holds the document and counts itself on the tree.
template <class Iface>
class TreeNode : public NodeBase<Iface> {
public:
    TreeNode(DocumentImpl* d, std::shared_ptr<Arena> a, pugi::xml_node n) {
        // The this-> prefix is required: the members come from a base that depends on a template
        // parameter, and plain names would not be looked up there.
        this->doc = d;
        this->arena = std::move(a);
        this->node = n;
        AddRefDoc(d);
        this->arena->holders.fetch_add(1, std::memory_order_relaxed);
    }
    // The same order as in Holder: leave the tree count first, then give up the document, which
    // may be destroyed by that call. The arena member still keeps the tree alive until the base
    // destructor has run.
    ~TreeNode() override {
        this->arena->holders.fetch_sub(1, std::memory_order_relaxed);
        ReleaseDoc(this->doc);
    }

private:
    void Destroy() override { delete this; }
};

class PlainNode final : public TreeNode<IXMLDOMNode> {
public:
    using TreeNode::TreeNode;
};

class ElementImpl final : public TreeNode<IXMLDOMElement> {
public:
    using TreeNode::TreeNode;

    HRESULT get_tagName(BSTR* name) override {
        if (name == nullptr) {
            return E_POINTER;
        }
        return PutString(node.name(), name);
    }
    HRESULT raw_getAttribute(BSTR name, VARIANT* value) override {
        if (value == nullptr) {
            return E_POINTER;
        }
        VariantInit(value);
        pugi::xml_attribute a = node.attribute(Utf8FromBstr(name).c_str());
        if (!a) {
            // A missing attribute is told apart from one that is present by VT_NULL together with
            // S_FALSE.
            value->vt = VT_NULL;
            return S_FALSE;
        }
        return PutVariantString(a.value(), value);
    }
    HRESULT raw_setAttribute(BSTR name, VARIANT value) override {
        // The name and then the value are checked before the element is touched, so bad input
        // cannot leave a new attribute without its value.
        if (!IsXmlName(View(name))) {
            return E_FAIL;
        }
        std::string text;
        HRESULT hr = VariantText(value, text);
        if (FAILED(hr)) {
            return hr;
        }
        std::string key = Utf8FromBstr(name);
        pugi::xml_attribute a = node.attribute(key.c_str());
        if (!a) {
            a = node.append_attribute(key.c_str());
            if (!a) {
                return E_OUTOFMEMORY;
            }
            // Only a newly added attribute counts as a change of structure; overwriting a value
            // leaves the version alone.
            ++arena->version;
        }
        return a.set_value(text.c_str()) ? S_OK : E_OUTOFMEMORY;
    }
};

// Serves both real processing instructions and the XML declaration. The declaration can be read
// through this interface but not written.
class PiImpl final : public TreeNode<IXMLDOMProcessingInstruction> {
public:
    using TreeNode::TreeNode;

    HRESULT get_target(BSTR* target) override { return get_nodeName(target); }
    HRESULT get_data(BSTR* data) override {
        if (data == nullptr) {
            return E_POINTER;
        }
        if (node.type() == pugi::node_declaration) {
            return PutString(DeclarationData(node), data);
        }
        return PutString(node.value(), data);
    }
    HRESULT put_data(BSTR data) override {
        if (node.type() == pugi::node_declaration) {
            return E_FAIL;  // the declaration of a loaded document keeps its form
        }
        if (!IsXmlText(View(data))) {
            return E_FAIL;
        }
        return SetValue(Utf8FromBstr(data));
    }
};

// ---- Attribute ---------------------------------------------------------------------------------
class AttributeImpl final : public ComObject<IXMLDOMAttribute>, public NodeCore {
public:
    // The element is kept beside the attribute because the object needs a place in the tree: it
    // identifies the owner for a caller that gets at NodeCore, where a non-null attr marks the
    // object as an attribute.
    AttributeImpl(DocumentImpl* d, std::shared_ptr<Arena> a, pugi::xml_node element,
                  pugi::xml_attribute at) {
        doc = d;
        arena = std::move(a);
        node = element;
        attr = at;
        AddRefDoc(d);
        arena->holders.fetch_add(1, std::memory_order_relaxed);
    }
    ~AttributeImpl() override {
        arena->holders.fetch_sub(1, std::memory_order_relaxed);
        ReleaseDoc(doc);
    }

    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (ppv == nullptr) {
            return E_POINTER;
        }
        if (riid == IID_IUnknown || riid == IID_IXMLDOMNode || riid == IID_IXMLDOMAttribute) {
            *ppv = static_cast<IXMLDOMAttribute*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    HRESULT get_nodeName(BSTR* name) override {
        if (name == nullptr) {
            return E_POINTER;
        }
        return PutString(attr.name(), name);
    }
    HRESULT get_nodeValue(VARIANT* value) override {
        if (value == nullptr) {
            return E_POINTER;
        }
        return PutVariantString(attr.value(), value);
    }
    HRESULT put_nodeValue(VARIANT value) override {
        std::string text;
        HRESULT hr = VariantText(value, text);
        if (FAILED(hr)) {
            return hr;
        }
        return attr.set_value(text.c_str()) ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT get_nodeType(DOMNodeType* type) override {
        if (type == nullptr) {
            return E_POINTER;
        }
        *type = NODE_ATTRIBUTE;
        return S_OK;
    }
    // In the DOM an attribute is not a child of its element, so parent, siblings and children are
    // all answered with null and S_FALSE.
    HRESULT get_parentNode(IXMLDOMNode** parent) override { return NullResult(parent); }
    HRESULT get_childNodes(IXMLDOMNodeList** children) override {
        if (children == nullptr) {
            return E_POINTER;
        }
        // A null parent gives a valid list object of length 0, so callers can loop over it without
        // a special case.
        return MakeChildList(doc, arena, pugi::xml_node(), children);
    }
    HRESULT get_firstChild(IXMLDOMNode** child) override { return NullResult(child); }
    HRESULT get_lastChild(IXMLDOMNode** child) override { return NullResult(child); }
    HRESULT get_previousSibling(IXMLDOMNode** sibling) override { return NullResult(sibling); }
    HRESULT get_nextSibling(IXMLDOMNode** sibling) override { return NullResult(sibling); }
    HRESULT get_attributes(IXMLDOMNamedNodeMap** attributes) override {
        return NullResult(attributes);
    }
    // The out parameter is cleared even though the call always fails, so the caller is not left
    // with a stale pointer.
    HRESULT raw_appendChild(IXMLDOMNode*, IXMLDOMNode** out) override {
        if (out) {
            *out = nullptr;
        }
        return E_FAIL;
    }
    HRESULT raw_removeChild(IXMLDOMNode*, IXMLDOMNode** out) override {
        if (out) {
            *out = nullptr;
        }
        return E_INVALIDARG;
    }
    HRESULT raw_hasChildNodes(VARIANT_BOOL* has) override {
        if (has == nullptr) {
            return E_POINTER;
        }
        *has = VARIANT_FALSE;
        return S_FALSE;
    }
    HRESULT get_ownerDocument(IXMLDOMDocument** document) override {
        if (document == nullptr) {
            return E_POINTER;
        }
        IXMLDOMDocument* d = AsDocument(doc);
        d->AddRef();
        *document = d;
        return S_OK;
    }
    HRESULT get_text(BSTR* text) override {
        if (text == nullptr) {
            return E_POINTER;
        }
        return PutString(attr.value(), text);
    }
    HRESULT put_text(BSTR text) override {
        if (!IsXmlText(View(text))) {
            return E_FAIL;
        }
        return attr.set_value(Utf8FromBstr(text).c_str()) ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT get_xml(BSTR* xml) override {
        if (xml == nullptr) {
            return E_POINTER;
        }
        // name="value", escaped as in an element.
        std::string out;
        // The attribute is copied onto an element "a" in a scratch document and serialized there,
        // so escaping follows the same code as for whole elements. The real element would bring
        // its other attributes and children along.
        pugi::xml_document scratch;
        pugi::xml_node e = scratch.append_child("a");
        pugi::xml_attribute copy = e.append_attribute(attr.name());
        if (!e || !copy || !copy.set_value(attr.value())) {
            return E_OUTOFMEMORY;
        }
        Arena none;
        std::string element;
        // Five is the length of the fixed parts cut away below, "<a " and "/>"; a shorter result
        // would make the subtraction wrap around. For <a x="1"/>, ten characters, substr(3, 5)
        // gives x="1".
        if (!Serialize(none, e, OutputMode::kText, nullptr, element) || element.size() < 5) {
            return E_FAIL;
        }
        // "<a " ... "/>"
        out = element.substr(3, element.size() - 5);
        return PutString(out, xml);
    }
    HRESULT get_name(BSTR* name) override { return get_nodeName(name); }
    HRESULT get_value(VARIANT* value) override { return get_nodeValue(value); }
    HRESULT put_value(VARIANT value) override { return put_nodeValue(value); }

private:
    void Destroy() override { delete this; }
};

// ---- Document ----------------------------------------------------------------------------------
class DocumentImpl final : public NodeBase<IXMLDOMDocument> {
public:
    DocumentImpl() {
        // Set without taking a reference: a document that counted itself would never reach zero.
        // For the same reason it is not counted in arena->holders, so zero there means that no
        // other object is on the tree.
        doc = this;
        arena = std::make_shared<Arena>();
        node = arena->tree;
    }

    HRESULT get_documentElement(IXMLDOMElement** element) override {
        if (element == nullptr) {
            return E_POINTER;
        }
        *element = nullptr;
        for (pugi::xml_node c = arena->tree.first_child(); c; c = c.next_sibling()) {
            // Comments, instructions and the declaration may come before the element, so all
            // top-level nodes are looked through. An empty document ends in S_FALSE with a null
            // pointer.
            if (c.type() == pugi::node_element && !arena->IsLimbo(c)) {
                auto* e = new (std::nothrow) ElementImpl(this, arena, c);
                if (e == nullptr) {
                    return E_OUTOFMEMORY;
                }
                *element = e;
                return S_OK;
            }
        }
        return S_FALSE;
    }
    HRESULT raw_createElement(BSTR tagName, IXMLDOMElement** element) override {
        if (element == nullptr) {
            return E_POINTER;
        }
        *element = nullptr;
        if (!IsXmlName(View(tagName))) {
            return E_FAIL;
        }
        // A new node needs a home in the tree before it has a parent, and the limbo gives it one;
        // raw_appendChild moves it out later. The version stays as it is, because child lists
        // never show the limbo.
        pugi::xml_node n = arena->Limbo().append_child(pugi::node_element);
        if (!n || !n.set_name(Utf8FromBstr(tagName).c_str())) {
            return E_OUTOFMEMORY;
        }
        auto* e = new (std::nothrow) ElementImpl(this, arena, n);
        if (e == nullptr) {
            return E_OUTOFMEMORY;
        }
        *element = e;
        return S_OK;
    }
    HRESULT raw_createProcessingInstruction(BSTR target, BSTR data,
                                            IXMLDOMProcessingInstruction** pi) override {
        if (pi == nullptr) {
            return E_POINTER;
        }
        *pi = nullptr;
        if (!IsXmlName(View(target)) || !IsXmlText(View(data))) {
            return E_FAIL;
        }
        std::string value = Utf8FromBstr(data);
        // The same rule as in SetValue, repeated here because the value is set directly on the
        // pugixml node. It comes before the node is made, so refused data leaves nothing in the
        // limbo.
        if (value.find("?>") != std::string::npos) {
            return E_FAIL;
        }
        pugi::xml_node n = arena->Limbo().append_child(pugi::node_pi);
        if (!n || !n.set_name(Utf8FromBstr(target).c_str()) || !n.set_value(value.c_str())) {
            return E_OUTOFMEMORY;
        }
        auto* p = new (std::nothrow) PiImpl(this, arena, n);
        if (p == nullptr) {
            return E_OUTOFMEMORY;
        }
        *pi = p;
        return S_OK;
    }
    HRESULT raw_loadXML(BSTR text, VARIANT_BOOL* isSuccessful) override {
        if (isSuccessful == nullptr) {
            return E_INVALIDARG;
        }
        return Load(View(text), isSuccessful);
    }
    HRESULT raw_load(VARIANT path, VARIANT_BOOL* isSuccessful) override {
        if (isSuccessful == nullptr) {
            return E_INVALIDARG;
        }
        *isSuccessful = VARIANT_FALSE;
        // Wrong arguments are turned away before the present tree is touched. From here on, a
        // failed load does discard the old content.
        if (path.vt != VT_BSTR || SysStringLen(path.bstrVal) == 0) {
            return E_INVALIDARG;
        }
        std::string bytes;
        std::u16string text;
        if (!ReadFileBytes(View(path.bstrVal), bytes) || !DecodeFile(bytes, text)) {
            // A file that cannot be read or decoded leaves an empty document, just as a parse
            // error does in Load. The result is S_FALSE with isSuccessful already set to false,
            // not an error code.
            Reset();
            return S_FALSE;
        }
        return Load(text, isSuccessful);
    }
    HRESULT raw_save(VARIANT path) override {
        if (path.vt != VT_BSTR || SysStringLen(path.bstrVal) == 0) {
            return E_INVALIDARG;
        }
        return SaveToFile(*arena, View(path.bstrVal));
    }
    HRESULT get_preserveWhiteSpace(VARIANT_BOOL* v) override { return GetFlag(preserve_, v); }
    HRESULT put_preserveWhiteSpace(VARIANT_BOOL v) override { return SetFlag(preserve_, v); }
    HRESULT get_async(VARIANT_BOOL* v) override { return GetFlag(async_, v); }
    HRESULT put_async(VARIANT_BOOL v) override { return SetFlag(async_, v); }
    HRESULT get_resolveExternals(VARIANT_BOOL* v) override { return GetFlag(resolve_, v); }
    HRESULT put_resolveExternals(VARIANT_BOOL v) override { return SetFlag(resolve_, v); }
    HRESULT get_validateOnParse(VARIANT_BOOL* v) override { return GetFlag(validate_, v); }
    HRESULT put_validateOnParse(VARIANT_BOOL v) override { return SetFlag(validate_, v); }

    // Used at two moments: Load hands it to the parser, and get_text reads it through Preserving
    // at each call. Changing it after a load therefore alters the trimming of text but not the
    // tree already built. It is public for the sake of Preserving.
    bool preserve_ = false;

private:
    bool async_ = true;
    bool resolve_ = false;
    bool validate_ = true;

    void Destroy() override { delete this; }

    static HRESULT GetFlag(bool flag, VARIANT_BOOL* v) {
        if (v == nullptr) {
            return E_POINTER;
        }
        *v = flag ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    }
    static HRESULT SetFlag(bool& flag, VARIANT_BOOL v) {
        // Any non-zero value counts as true, so a caller passing 1 is understood as well as one
        // passing VARIANT_TRUE, which is -1; GetFlag always gives back VARIANT_TRUE.
        flag = v != VARIANT_FALSE;
        return S_OK;
    }

    // A fresh tree, unless nothing refers to the present one.
    void Reset() {
        // Both tests guard against freeing nodes under an object still in use: the document must
        // be the sole owner of the arena, and no node, list, map or attribute object may be
        // counted on it.
        if (arena.use_count() == 1 && arena->holders.load() == 0) {
            arena->tree.reset();
            // The old limbo handle pointed into the tree just freed, so it has to be cleared along
            // with it.
            arena->limbo = {};
        } else {
            // Objects from before keep the old arena through their own shared pointers and go on
            // working on the old tree, which is freed when the last of them goes.
            arena = std::make_shared<Arena>();
        }
        ++arena->version;
        // The node handle must follow the tree; otherwise the inherited IXMLDOMNode methods would
        // keep working on the former root.
        node = arena->tree;
    }

    HRESULT Load(std::u16string_view text, VARIANT_BOOL* ok) {
        // Old content goes before parsing starts, so a failed load does not bring it back.
        Reset();
        if (!ParseDocument(*arena, text, preserve_)) {
            // Parsing may have stopped halfway; the second reset throws away the partial tree so
            // that callers see an empty document.
            Reset();
            *ok = VARIANT_FALSE;
            return S_FALSE;
        }
        ++arena->version;
        *ok = VARIANT_TRUE;
        return S_OK;
    }
};

bool Preserving(const DocumentImpl* doc) {
    return doc->preserve_;
}
void AddRefDoc(DocumentImpl* doc) {
    doc->AddRef();
}
void ReleaseDoc(DocumentImpl* doc) {
    doc->Release();
}
bool IsCurrentArena(const DocumentImpl* doc, const Arena* arena) {
    return doc->arena.get() == arena;
}
IXMLDOMDocument* AsDocument(DocumentImpl* doc) {
    return doc;
}

// Makes a new object on every call, so asking twice for the same child gives two different
// pointers over one pugixml node; comparing pointers does not tell whether nodes are the same.
// Callers have already set *out to null, which is what they return if allocation fails.
HRESULT MakeNode(DocumentImpl* doc, const std::shared_ptr<Arena>& arena, pugi::xml_node n,
                 IXMLDOMNode** out) {
    IXMLDOMNode* obj = nullptr;
    switch (n.type()) {
        case pugi::node_element:
            obj = new (std::nothrow) ElementImpl(doc, arena, n);
            break;
        case pugi::node_pi:
        case pugi::node_declaration:
            obj = new (std::nothrow) PiImpl(doc, arena, n);
            break;
        // The document is already an object with its own identity, so it is returned itself with
        // one more reference instead of being wrapped.
        case pugi::node_document:
            doc->AddRef();
            *out = doc;
            return S_OK;
        // Text, CDATA and comments need nothing beyond the IXMLDOMNode methods, which tell them
        // apart by node type.
        default:
            obj = new (std::nothrow) PlainNode(doc, arena, n);
            break;
    }
    if (obj == nullptr) {
        return E_OUTOFMEMORY;
    }
    *out = obj;
    return S_OK;
}

HRESULT MakeAttribute(DocumentImpl* doc, const std::shared_ptr<Arena>& arena,
                      pugi::xml_node element, pugi::xml_attribute a, IXMLDOMNode** out) {
    auto* obj = new (std::nothrow) AttributeImpl(doc, arena, element, a);
    if (obj == nullptr) {
        return E_OUTOFMEMORY;
    }
    *out = obj;
    return S_OK;
}

HRESULT MakeChildList(DocumentImpl* doc, const std::shared_ptr<Arena>& arena, pugi::xml_node parent,
                      IXMLDOMNodeList** out) {
    *out = nullptr;
    auto* list = new (std::nothrow) ChildList(doc, arena, parent);
    if (list == nullptr) {
        return E_OUTOFMEMORY;
    }
    *out = list;
    return S_OK;
}

}  // namespace

HRESULT CreateDocument(REFIID riid, void** ppv) {
    if (ppv == nullptr) {
        return E_POINTER;
    }
    *ppv = nullptr;
    auto* d = new (std::nothrow) DocumentImpl;
    if (d == nullptr) {
        return E_OUTOFMEMORY;
    }
    HRESULT hr = d->QueryInterface(riid, ppv);
    // Gives up the creator's reference. On success the count goes from 1 to 2 in QueryInterface
    // and back to 1, owned by the caller; for an unsupported interface it drops from 1 to 0 and
    // the document is destroyed here.
    d->Release();
    return hr;
}

}  // namespace corvix::xml::internal
