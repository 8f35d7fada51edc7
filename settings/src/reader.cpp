// The reader: walks the same table into an import result. Elements are found by name among the
// children of their parent, the first where a name repeats; each parent's children are indexed
// once, so a file is read in time linear in its size.
#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "base/codepage.h"
#include "fields.h"
#include "registry/winreg.h"
#include "settings/settingsfile.h"
#include "values.h"
#include "xml/dom.h"

namespace corvix::settings {
namespace {

// Index of a node's element children by name. It holds counted references to the children, so a
// pointer from Find stays valid while this object lives.
class Children {
public:
    explicit Children(IXMLDOMNode* parent) {
        IXMLDOMNodePtr child;
        if (FAILED(parent->get_firstChild(&child)))
            return;
        while (child) {
            DOMNodeType type = NODE_INVALID;
            BSTR name = nullptr;
            if (SUCCEEDED(child->get_nodeType(&type)) && type == NODE_ELEMENT &&
                SUCCEEDED(child->get_nodeName(&name))) {
                // Passing false hands the BSTR over without a copy, and the wrapper frees it.
                _bstr_t n(name, false);
                std::u16string key(static_cast<const WCHAR*>(n), n.length());
                // try_emplace leaves an existing entry alone, so of two children with one name the
                // earlier stays.
                byName_.try_emplace(std::move(key), child);
            }
            IXMLDOMNodePtr next;
            if (FAILED(child->get_nextSibling(&next)))
                break;
            child = next;
        }
    }
    // Null means there is no such child. The caller gets a borrowed pointer and must not release
    // it.
    IXMLDOMNode* Find(std::u16string_view name) const {
        auto it = byName_.find(std::u16string(name));
        return it == byName_.end() ? nullptr : it->second.GetInterfacePtr();
    }

private:
    std::unordered_map<std::u16string, IXMLDOMNodePtr> byName_;
};

std::u16string TextOf(IXMLDOMNode* node) {
    BSTR raw = nullptr;
    if (FAILED(node->get_text(&raw)))
        return {};
    _bstr_t t(raw, false);
    return std::u16string(static_cast<const WCHAR*>(t), t.length());
}

// The limit counts UTF-16 units. A cut that lands inside a surrogate pair gives one unit less than
// the limit.
std::u16string Cut(std::u16string s, std::size_t max) {
    if (s.size() > max) {
        s.resize(max);
        if (!s.empty() && s.back() >= 0xD800 && s.back() <= 0xDBFF)
            s.pop_back();  // no half of a pair
    }
    return s;
}

// The extra unit stays zero and serves as the terminator, so "ab" gives 6 bytes.
std::vector<BYTE> RegSz(const std::u16string& s) {
    std::vector<BYTE> b((s.size() + 1) * 2, 0);
    std::memcpy(b.data(), s.data(), s.size() * 2);
    return b;
}

// Applies the field table to a document, storing into the devmode bytes and queuing store writes
// in the result. Fields and One call each other down the tree; base is the absolute offset of the
// current block, and side is 0 for front and 1 for back, handed on through groups.
class Reader {
public:
    // The data pointer is taken once, so the devmode must have its full size beforehand and must
    // not be resized while this object is in use.
    explicit Reader(ImportResult& r) : r_(r), dm_(r.devmode.data()) {}

    // Sides whose reading depends on a colour field come after every other field.
    void Fields(IXMLDOMNode* parent, std::span<const Field> fields, std::size_t base, int side) {
        Children kids(parent);
        // Pass 0 stores the ungated fields, pass 1 takes the gated Sides. The gates then see the
        // colours from the file instead of those the buffer held before.
        for (int pass = 0; pass < 2; ++pass)
            for (const Field& f : fields) {
                if (f.dir == Dir::WriteOnly ||
                    (f.form == Form::Sides && f.gateOnRead) != (pass == 1))
                    continue;
                One(kids, f, base, side);
            }
    }

private:
    std::uint32_t Color(int side) const {
        return static_cast<std::uint32_t>(LoadField(dm_ + (side ? 254 : 250), 4));
    }

    void One(const Children& kids, const Field& f, std::size_t base, int side) {
        IXMLDOMNode* node = kids.Find(f.name);
        if (f.form == Form::Sides) {
            if (!node)
                return;
            Children sides(node);
            for (int s = 0; s < 2; ++s) {
                // Side blocks sit at absolute offsets, so base is not added here.
                std::size_t block = s == 0 ? f.pos : f.pos2;
                IXMLDOMNode* e = sides.Find(s == 0 ? u"front" : u"back");
                // With gateOnRead, a side whose colour has none of the gate bits is passed over
                // even if the file holds it.
                if (e && !(f.gateOnRead && !(Color(s) & f.gate)))
                    Fields(e, f.children, block, s);
                // This runs after the children, and also for a side that is absent or gated out,
                // so the byte ends as 0 whatever was stored there.
                if (f.clearFirstByte)
                    dm_[block] = 0;
            }
            return;
        }
        // An absent element leaves the field's bytes as they were.
        if (!node)
            return;
        BYTE* p = dm_ + base + f.pos;
        if (f.form == Form::Group) {
            Fields(node, f.children, base + f.pos, side);
            return;
        }
        std::u16string text = TextOf(node);
        switch (f.form) {
            case Form::Group:
            case Form::Sides:
                return;
            case Form::Text: {
                // One unit is kept back for the terminator, which the memset below supplies while
                // wiping the old tail. A field of 32 units takes 31 characters.
                std::u16string s = Cut(text, static_cast<std::size_t>(f.width - 1));
                std::memset(p, 0, static_cast<std::size_t>(f.width) * 2);
                std::memcpy(p, s.data(), s.size() * 2);
                return;
            }
            case Form::Number:
                StoreField(p, f.width, ParseNumber(EightBit(text)));
                return;
            case Form::AreaCount: {
                std::int32_t n = static_cast<std::int32_t>(ParseNumber(EightBit(text)));
                // Clamped to 0..6: "9" stores 6, while 4294967295 turns into -1 as a signed number
                // and stores 0.
                StoreField(p, 4, static_cast<std::uint32_t>(n < 0 ? 0 : n > 6 ? 6 : n));
                return;
            }
            case Form::Flag: {
                // Text other than yes, an empty element included, counts as off.
                bool set = Lower(Trim(EightBit(text))) == "yes";
                if (f.mask == 0) {
                    StoreField(p, f.width, set ? 1 : 0);
                } else {
                    // Other bits of the same field must survive, hence the load before the store.
                    std::uint32_t v = static_cast<std::uint32_t>(LoadField(p, f.width));
                    StoreField(p, f.width, set ? (v | f.mask) : (v & ~f.mask));
                }
                return;
            }
            case Form::Keyword: {
                std::uint32_t k = KeywordValue(*f.keywords, Lower(Trim(EightBit(text))));
                if (f.mask == 0) {
                    StoreField(p, f.width, k);
                } else {
                    std::uint32_t v = static_cast<std::uint32_t>(LoadField(p, f.width));
                    // The keyword's value is moved up to the mask's lowest bit. With mask 0x0C a
                    // value of 1 becomes 0x04; bits that fall outside the mask are dropped.
                    v = (v & ~f.mask) | ((k << MaskShift(f.mask)) & f.mask);
                    StoreField(p, f.width, v);
                }
                return;
            }
            case Form::Char: {
                // Not trimmed, since a blank can be the character itself.
                std::string s = EightBit(text);
                p[0] = s.empty() ? 0 : static_cast<BYTE>(s[0]);
                return;
            }
            case Form::Panels:
                StoreField(p, 4, PanelsValue(Lower(Trim(EightBit(text)))));
                return;
            case Form::MonoExtraction:
                StoreField(p, 4, MonoExtractionValue(Lower(Trim(EightBit(text)))));
                return;
            case Form::ColorExtraction:
                StoreField(p, 4, ColorExtractionValue(Lower(Trim(EightBit(text)))));
                return;
            case Form::UvOptions:
                p[0] = static_cast<BYTE>(UvOptionsValue(Lower(Trim(EightBit(text)))));
                return;
            case Form::UvOrientation:
                StoreField(p, 4, Lower(Trim(EightBit(text))) == "portrait" ? 1 : 2);
                return;
            case Form::Intensity:
                Intensity(EightBit(text), p);
                return;
            case Form::Areas:
                Areas(node, f.store[side]);
                return;
            case Form::FileName: {
                // One cut name goes to both destinations, so the queue's copy and the registry's
                // agree. The writer looks at the queue's copy first.
                std::u16string name = Cut(text, kMaxFileName);
                r_.printerData.push_back({f.store[side], REG_SZ, RegSz(name)});
                r_.fileNames.push_back({f.kind, side == 0, name});
                return;
            }
            case Form::CustomText:
                r_.printerData.push_back({f.store[side], REG_SZ, RegSz(Cut(text, kMaxCustomText))});
                return;
        }
    }

    // "{%d,%d,%d}" into the bytes at 2, 1, 0; as far as the text matches the pattern.
    static void Intensity(std::string_view s, BYTE* p) {
        std::size_t i = 0;
        auto blanks = [&] {
            while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\r' || s[i] == '\n'))
                ++i;
        };
        blanks();
        if (i >= s.size() || s[i] != '{')
            return;
        ++i;
        for (int k = 0; k < 3; ++k) {
            if (k > 0) {
                // Blanks are skipped after a comma but not before it, so "{3 ,2,1}" ends after the
                // first number.
                if (i >= s.size() || s[i] != ',')
                    return;
                ++i;
            }
            blanks();
            std::size_t start = i;
            if (i < s.size() && (s[i] == '+' || s[i] == '-'))
                ++i;
            std::size_t digits = i;
            while (i < s.size() && s[i] >= '0' && s[i] <= '9')
                ++i;
            if (i == digits)
                return;
            // Bytes are stored as parsing goes on: "{3,2" sets p[2] to 3 and p[1] to 2 and leaves
            // p[0] alone. Only the low 8 bits are kept, so 300 stores 44.
            p[2 - k] = static_cast<BYTE>(ParseNumber(s.substr(start, i - start)));
        }
    }

    void Areas(IXMLDOMNode* list, const char16_t* store) {
        Children areas(list);
        std::vector<BYTE> bytes;
        static constexpr const char16_t* kEdges[] = {u"Left", u"Top", u"Right", u"Bottom"};
        // Numbering must run from 0 without a gap. With Area_0 and Area_2 in the file, the loop
        // ends at 1 and Area_2 is ignored.
        for (std::size_t i = 0;; ++i) {
            std::u16string name = u"Area_" + AnsiToUtf16(std::to_string(i));
            IXMLDOMNode* a = areas.Find(name);
            if (!a)
                break;
            Children edges(a);
            for (const char16_t* edge : kEdges) {
                IXMLDOMNode* e = edges.Find(edge);
                // An absent edge counts as 0, which keeps each area at 16 bytes, the record size
                // the writer divides by.
                std::int32_t v = e ? ParseCoordinate(EightBit(TextOf(e))) : 0;
                BYTE b[4];
                StoreField(b, 4, static_cast<std::uint32_t>(v));
                bytes.insert(bytes.end(), b, b + 4);
            }
        }
        if (!bytes.empty())
            r_.printerData.push_back({store, REG_BINARY, std::move(bytes)});
    }

    ImportResult& r_;
    BYTE* dm_;
};

}  // namespace

// Returns false, with the result untouched, when there is no root or it has no dmDeviceName child.
// The root's own name is not checked. The devmode buffer must already be large enough for the
// table's offsets.
bool ReadSettingsDocument(IXMLDOMDocument* doc, ImportResult& result) {
    IXMLDOMElementPtr root;
    if (FAILED(doc->get_documentElement(&root)) || !root)
        return false;
    {
        Children top(root);
        if (!top.Find(u"dmDeviceName"))
            return false;
    }
    BYTE* dm = result.devmode.data();
    auto* pub = reinterpret_cast<DEVMODEW*>(dm);
    pub->dmSpecVersion = printer::kDevModeSpecVersion;
    pub->dmDriverVersion = printer::kDevModeDriverVersion;
    pub->dmSize = printer::kDevModePublicSize;
    pub->dmDriverExtra = printer::kDevModeDriverExtra;
    std::fill_n(pub->dmFormName, 16, u'\0');
    pub->dmFields = kImportedFields;
    // This has to precede the field pass, or it could wipe values just read from the file.
    for (const Region& r : ClearedRegions())
        std::memset(dm + r.pos, 0, r.size);
    Reader reader(result);
    reader.Fields(root, RootFields(), 0, 0);
    return true;
}

}  // namespace corvix::settings
