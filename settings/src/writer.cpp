// The writer: one element per table entry, each leaf made as element, Type, text.
#include <cstdio>
#include <cstring>
#include <vector>

#include "base/codepage.h"
#include "fields.h"
#include "settings/settingsfile.h"
#include "values.h"
#include "xml/dom.h"

namespace corvix::settings {
namespace {

std::u16string Widen(const std::string& ansi) {
    return AnsiToUtf16(ansi);
}

// The format must consume exactly one long long, as "%lld" does.
std::u16string Format(const char* fmt, long long v) {
    char buf[512];
    std::snprintf(buf, sizeof buf, fmt, v);
    return Widen(buf);
}

// A REG_SZ's text up to its terminator.
std::u16string RegText(const std::vector<BYTE>& bytes) {
    // An odd last byte is dropped by the division, and a value without a terminator is taken
    // whole.
    std::u16string s(bytes.size() / 2, u'\0');
    std::memcpy(s.data(), bytes.data(), s.size() * 2);
    auto nul = s.find(u'\0');
    if (nul != std::u16string::npos)
        s.resize(nul);
    return s;
}

// Walks the field table and builds the element tree from the devmode bytes and the stores. Fields
// and One recurse through groups and sides, passing a pointer to the current block and the side, 0
// for front. The DOM wrappers raise _com_error on failure, and that is how an error leaves these
// methods.
class Writer {
public:
    // The document, devmode and stores are kept by pointer or reference and must outlive this
    // object. The zero block stands in for a side's bytes, so its 2048 bytes must cover the
    // largest side block.
    Writer(IXMLDOMDocument* doc, const BYTE* dm, StoreSource& stores)
        : doc_(doc), dm_(dm), stores_(stores), zeros_(2048, 0) {}

    void Fields(IXMLDOMNode* parent, std::span<const Field> fields, const BYTE* block, int side) {
        for (const Field& f : fields) {
            if (f.dir == Dir::ReadOnly)
                continue;
            One(parent, f, block, side);
        }
    }

private:
    IXMLDOMElementPtr Leaf(IXMLDOMNode* parent, const Field& f, const std::u16string& text) {
        IXMLDOMElementPtr e = doc_->createElement(_bstr_t(f.name));
        if (f.type)
            e->setAttribute(u"Type", _variant_t(f.type));
        std::u16string safe = XmlSafe(text);
        // Empty text leaves the element without a text node, yet the element is still written.
        if (!safe.empty())
            e->Puttext(_bstr_t(safe.c_str()));
        // Appending comes last, so an exception before this point leaves no half-made leaf in the
        // tree.
        parent->appendChild(e);
        return e;
    }

    IXMLDOMElementPtr Container(IXMLDOMNode* parent, const char16_t* name) {
        IXMLDOMElementPtr e = doc_->createElement(_bstr_t(name));
        // Appended at once, so children written before a later failure stay in the document.
        parent->appendChild(e);
        return e;
    }

    void One(IXMLDOMNode* parent, const Field& f, const BYTE* block, int side) {
        const BYTE* p = block + f.pos;
        switch (f.form) {
            case Form::Group: {
                IXMLDOMElementPtr g = Container(parent, f.name);
                Fields(g, f.children, p, side);
                return;
            }
            case Form::Sides: {
                IXMLDOMElementPtr c = Container(parent, f.name);
                for (int s = 0; s < 2; ++s) {
                    // Side blocks are addressed from the start of the devmode, not from the
                    // current block.
                    const BYTE* b = dm_ + (s == 0 ? f.pos : f.pos2);
                    std::uint32_t color =
                        static_cast<std::uint32_t>(LoadField(dm_ + (s ? 254 : 250), 4));
                    // A side with none of its gate bits set is still written, with its fields
                    // taken from zeros. Areas and names come from the stores by side and are not
                    // affected by this.
                    if (f.gate && !(color & f.gate))
                        b = zeros_.data();
                    IXMLDOMElementPtr e = Container(c, s == 0 ? u"front" : u"back");
                    try {
                        Fields(e, f.children, b, s);
                    } catch (const _com_error&) {
                        // A failure ends only this side.
                    }
                }
                return;
            }
            case Form::Text: {
                const WCHAR* t = reinterpret_cast<const WCHAR*>(p);
                std::u16string s;
                for (int i = 0; i < f.width; ++i) {
                    WCHAR c;
                    // Text can start at an odd offset, where reading a WCHAR through the pointer
                    // would be misaligned, so it is copied out. A field without a terminator ends
                    // at its width.
                    std::memcpy(&c, t + i, 2);
                    if (c == 0)
                        break;
                    s += c;
                }
                Leaf(parent, f, s);
                return;
            }
            case Form::Number: {
                // LoadField applies the field's own sign and fmt then picks how the 32 bits are
                // shown. A signed 16-bit 0xFFFC loads as -4 and prints as 4294967292 with 'u', as
                // -4 otherwise.
                std::int64_t v = LoadField(p, f.width);
                Leaf(parent, f,
                     f.fmt == 'u' ? Format("%lld", static_cast<std::uint32_t>(v))
                                  : Format("%lld", static_cast<std::int32_t>(v)));
                return;
            }
            case Form::Flag: {
                std::uint32_t v = static_cast<std::uint32_t>(LoadField(p, f.width));
                bool set = f.mask ? (v & f.mask) != 0 : v != 0;
                Leaf(parent, f, set ? u"yes" : u"no");
                return;
            }
            case Form::Keyword: {
                // Loaded without sign, so a set top bit does not spread and miss the table's
                // value.
                std::uint32_t v =
                    static_cast<std::uint32_t>(LoadField(p, f.width < 0 ? -f.width : f.width));
                if (f.mask)
                    v = (v & f.mask) >> MaskShift(f.mask);
                Leaf(parent, f, Widen(KeywordText(*f.keywords, v)));
                return;
            }
            case Form::Char: {
                BYTE b = p[0];
                std::u16string s;
                // A byte that XML 1.0 cannot hold gives an empty element, which the reader turns
                // into 0.
                if (b >= 0x20 || b == 0x09 || b == 0x0A || b == 0x0D)
                    s += AnsiByteToUnicode(b);
                Leaf(parent, f, s);
                return;
            }
            case Form::Panels:
                Leaf(parent, f, Widen(PanelsText(static_cast<std::uint32_t>(LoadField(p, 4)))));
                return;
            case Form::MonoExtraction:
                Leaf(parent, f,
                     Widen(MonoExtractionText(static_cast<std::uint32_t>(LoadField(p, 4)))));
                return;
            case Form::ColorExtraction:
                Leaf(parent, f,
                     Widen(ColorExtractionText(static_cast<std::uint32_t>(LoadField(p, 4)))));
                return;
            case Form::UvOptions:
                Leaf(parent, f, Widen(UvOptionsText(p[0])));
                return;
            case Form::UvOrientation:
                // The low 16 bits decide: 0x00010001 is portrait. The reader stores the full four
                // bytes, 1 or 2.
                Leaf(parent, f, LoadField(p, 2) == 1 ? u"portrait" : u"landscape");
                return;
            case Form::Intensity: {
                char buf[64];
                // Highest byte first, the same order in which the reader stores the three numbers.
                std::snprintf(buf, sizeof buf, "{%d,%d,%d}", p[2], p[1], p[0]);
                Leaf(parent, f, Widen(buf));
                return;
            }
            case Form::AreaCount:
                return;
            case Form::Areas: {
                auto data = stores_.PrinterData(f.store[side]);
                // Without a stored value there is no element at all, whereas an empty value gives
                // an empty list.
                if (!data)
                    return;
                IXMLDOMElementPtr list = Container(parent, f.name);
                static constexpr const char16_t* kEdges[] = {u"Left", u"Top", u"Right", u"Bottom"};
                // A record is 16 bytes, four signed 32-bit edges. A partial record at the end is
                // left out, so 40 bytes give 2 areas.
                std::size_t n = data->size() / 16;
                for (std::size_t i = 0; i < n; ++i) {
                    std::u16string name = u"Area_" + Widen(std::to_string(i));
                    IXMLDOMElementPtr a = Container(list, name.c_str());
                    for (int k = 0; k < 4; ++k) {
                        std::int32_t v =
                            static_cast<std::int32_t>(LoadField(data->data() + i * 16 + k * 4, -4));
                        // A temporary entry that lends Leaf its name and Type, the two members
                        // Leaf reads.
                        Field edge{.name = kEdges[k], .type = u"STRING", .form = Form::Number};
                        Leaf(a, edge, Format("%lld", v));
                    }
                }
                return;
            }
            case Form::FileName: {
                // The queue's own copy first, the registry's when the queue has none.
                std::u16string name;
                if (auto data = stores_.PrinterData(f.store[side]))
                    name = RegText(*data);
                else if (auto reg = stores_.RegistryFileName(f.kind, side == 0))
                    name = *reg;
                // An over-long name is dropped whole here, while the reader cuts one to the limit.
                if (name.size() > kMaxFileName)
                    name.clear();
                Leaf(parent, f, name);
                return;
            }
            case Form::CustomText: {
                std::u16string text;
                // There is no registry fallback for this text; without a value the element is
                // written empty.
                if (auto data = stores_.PrinterData(f.store[side]))
                    text = RegText(*data);
                if (text.size() > kMaxCustomText)
                    text.clear();
                Leaf(parent, f, text);
                return;
            }
        }
    }

    IXMLDOMDocument* doc_;
    const BYTE* dm_;
    StoreSource& stores_;
    std::vector<BYTE> zeros_;
};

}  // namespace

// Fills the document and returns false on a COM error, in which case part of the tree may already
// be there. A failure among the fields of one side is caught lower down and does not reach this
// handler.
bool BuildSettingsDocument(IXMLDOMDocument* doc, const BYTE* devmode, StoreSource& stores) {
    try {
        // The declaration has to be the first node of the document, so it goes in before the root.
        doc->appendChild(
            doc->createProcessingInstruction(u"xml", u"version=\"1.0\" encoding=\"windows-1252\""));
        IXMLDOMElementPtr root = doc->createElement(u"CorvixPrinterSettings");
        doc->appendChild(root);
        Writer w(doc, devmode, stores);
        w.Fields(root, RootFields(), devmode, 0);
        return true;
    } catch (const _com_error&) {
        return false;
    }
}

}  // namespace corvix::settings
