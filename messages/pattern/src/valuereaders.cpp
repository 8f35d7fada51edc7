/*
 * Reads typed values out of XML nodes and turns words into numbers, keeping no state between
 * calls. A read by attribute name goes through one lookup that finds the attribute and passes it
 * to a lambda; flags, 16-bit numbers and addresses then pass through a small buffer, while other
 * numbers and strings use the full text. Conversion is left to the qvj number functions or, for
 * words, to constant tables searched in order. A result of 1 does not tell that the text was well
 * formed, so odd text still yields a value.
 */
#include "qvj/valuereaders.h"

#include <arpa/inet.h>

#include <cstring>

#include "qvj/numbers.h"
#include "qvj/pattern.h"

namespace {

// The boolean, 16-bit and IPv4 readers see the text through a cleared 32-byte buffer, so a text
// of 32 or more characters reads as empty.
constexpr int kSmallBuffer = 32;

bool SmallText(IXMLDOMNode* node, char (&buffer)[kSmallBuffer]) {
    std::memset(buffer, 0, sizeof buffer);
    _bstr_t text;
    if (!qvj::NodeText(node, text)) {
        return false;
    }
    // StoreText writes nothing when the text does not fit, so the memset above is what makes the
    // buffer read as empty.
    qvj::StoreText(static_cast<const char*>(text), buffer, kSmallBuffer);
    return true;
}

bool IsTrueWord(const char* text) {
    return std::strcmp(text, "enabled") == 0 || std::strcmp(text, "yes") == 0;
}

// The attribute of node named name (exact, case included), first in document order; calls
// found(attribute) on it. When found returns a negative value the lookup goes on with the next
// attributes. Returns found's result, or 0 when there is no such attribute.
template <class Found>
int WithAttribute(IXMLDOMNode* node, const char* name, Found&& found) {
    if (node == nullptr || name == nullptr) {
        return 0;
    }
    IXMLDOMNamedNodeMapPtr attributes;
    if (FAILED(node->get_attributes(&attributes)) || !attributes) {
        return 0;
    }
    long count = 0;
    if (FAILED(attributes->get_length(&count))) {
        return 0;
    }
    for (long i = 0; i < count; ++i) {
        IXMLDOMNodePtr attribute;
        if (FAILED(attributes->get_item(i, &attribute)) || !attribute) {
            continue;
        }
        BSTR raw = nullptr;
        if (FAILED(attribute->get_nodeName(&raw))) {
            continue;
        }
        _bstr_t attributeName(raw, false);
        if (!qvj::TextEquals(static_cast<const char*>(attributeName), name)) {
            continue;
        }
        int result = found(attribute.GetInterfacePtr());
        if (result >= 0) {
            return result;
        }
    }
    return 0;
}

// The node's value (a string for an attribute) or its text.
bool ValueOrText(IXMLDOMNode* node, bool useValue, _bstr_t& text) {
    if (node == nullptr) {
        return false;
    }
    if (!useValue) {
        return qvj::NodeText(node, text);
    }
    VARIANT value;
    VariantInit(&value);
    if (FAILED(node->get_nodeValue(&value))) {
        VariantClear(&value);
        return false;
    }
    _variant_t held;
    // Attach moves the BSTR into held without copying, and held then clears it on every return.
    // That is why text takes its own copy below.
    held.Attach(value);
    if (held.vt != VT_BSTR) {
        // An element has no string value.
        return false;
    }
    text = _bstr_t(held.bstrVal, true);
    return true;
}

struct WordNumber {
    const char* word;
    int number;
};

// Exact match, case included. A null word compares as empty text, so it needs no test of its own
// here.
template <std::size_t N>
int WholeWord(const char* word, const WordNumber (&table)[N], int fallback) {
    for (const auto& entry : table) {
        if (qvj::TextEquals(word, entry.word)) {
            return entry.number;
        }
    }
    return fallback;
}

template <std::size_t N>
int ContainsWord(const char* word, const WordNumber (&table)[N], int fallback) {
    if (word == nullptr) {
        return fallback;
    }
    // Table order decides, not the place in the text: with pvc before composite, "composite_pvc"
    // gives the pvc number.
    for (const auto& entry : table) {
        if (std::strstr(word, entry.word) != nullptr) {
            return entry.number;
        }
    }
    return fallback;
}

}  // namespace

// A text of size characters or more leaves out unchanged and still returns 1, so a caller that
// needs a known value sets it first. A size of 8 takes 7 characters.
int QVJValueReaders::GetString(IXMLDOMNode* node, char& out, int size) {
    return qvj::NodeTextToField(node, &out, size) ? 1 : 0;
}

int QVJValueReaders::GetString(IXMLDOMNode* node, const char* name, char* out, int size) {
    return WithAttribute(node, name, [&](IXMLDOMNode* attribute) {
        // The inner call gives 0 or 1, never a negative, so the first attribute of that name
        // settles the result.
        return out == nullptr ? 0 : GetString(attribute, *out, size);
    });
}

// value is left alone when the text cannot be fetched, whereas the bool form below sets it to
// false.
int QVJValueReaders::GetBool(IXMLDOMNode* node, int& value) {
    char buffer[kSmallBuffer];
    if (!SmallText(node, buffer)) {
        return 0;
    }
    value = IsTrueWord(buffer) ? 1 : 0;
    return 1;
}

int QVJValueReaders::GetBool(IXMLDOMNode* node, bool& value) {
    char buffer[kSmallBuffer];
    if (!SmallText(node, buffer)) {
        value = false;
        return 0;
    }
    value = IsTrueWord(buffer);
    return 1;
}

int QVJValueReaders::GetBool(IXMLDOMNode* node, const char* name, int& value) {
    return WithAttribute(node, name, [&](IXMLDOMNode* attribute) {
        char buffer[kSmallBuffer];
        if (!SmallText(attribute, buffer)) {
            // Negative, so the lookup moves on; if no later attribute matches, the caller gets 0
            // and value is untouched.
            return -1;
        }
        value = IsTrueWord(buffer) ? 1 : 0;
        return 1;
    });
}

int QVJValueReaders::GetShort(IXMLDOMNode* node, const char* name, unsigned short& value) {
    return WithAttribute(node, name, [&](IXMLDOMNode* attribute) {
        char buffer[kSmallBuffer];
        if (!SmallText(attribute, buffer)) {
            // A failed fetch counts as a read of 0 and returns 1; a missing attribute returns 0
            // and leaves value alone.
            value = 0;
            return 1;
        }
        // Saturates to the LONG range first, then keeps the low 16 bits: "70000" gives 4464 and
        // "-1" gives 65535.
        value = static_cast<unsigned short>(static_cast<ULONG>(qvj::AnsiToLong(buffer)) & 0xFFFFu);
        return 1;
    });
}

int QVJValueReaders::GetIP(IXMLDOMNode* node, const char* name, ULONG& value) {
    return WithAttribute(node, name, [&](IXMLDOMNode* attribute) {
        char buffer[kSmallBuffer];
        if (!SmallText(attribute, buffer)) {
            value = 0;
            return 1;
        }
        value = static_cast<ULONG>(inet_addr(buffer));
        return 1;
    });
}

// Returns 1 whenever a text was fetched: "12 mm" gives 12, "abc" gives 0 and "3000000000"
// saturates to 2147483647. On a result of 0 value is unchanged.
int QVJValueReaders::GetNumber(IXMLDOMNode* node, int& value, bool useValue) {
    _bstr_t text;
    if (!ValueOrText(node, useValue, text)) {
        return 0;
    }
    value = qvj::AnsiToLong(static_cast<const char*>(text));
    return 1;
}

int QVJValueReaders::GetNumber(IXMLDOMNode* node, LONGLONG& value, bool useValue) {
    _bstr_t text;
    if (!ValueOrText(node, useValue, text)) {
        return 0;
    }
    value = qvj::AnsiToInt64(static_cast<const char*>(text));
    return 1;
}

int QVJValueReaders::GetNumber(IXMLDOMNode* node, float& value, bool useValue) {
    _bstr_t text;
    if (!ValueOrText(node, useValue, text)) {
        return 0;
    }
    value = static_cast<float>(qvj::AnsiToDouble(static_cast<const char*>(text)));
    return 1;
}

int QVJValueReaders::GetNumberFromAttr(IXMLDOMNode* node, const char* name, int& value) {
    return WithAttribute(node, name,
                         [&](IXMLDOMNode* attribute) { return GetNumber(attribute, value, true); });
}

int QVJValueReaders::GetNumberFromAttr(IXMLDOMNode* node, const char* name, float& value) {
    return WithAttribute(node, name,
                         [&](IXMLDOMNode* attribute) { return GetNumber(attribute, value, true); });
}

int QVJValueReaders::GetInt(IXMLDOMNode* node, const char* name, int& value) {
    return GetNumberFromAttr(node, name, value);
}

// Case is ignored here, unlike in the converters below, but the whole name must match: "1/2 YMCKO"
// gives 10. The numbers are those of RIBBON_NAME and must stay in step with it; "black" and "black
// mono" share 8. A null or unknown name gives RIBBON_UNKNOWN, 22.
int QVJValueReaders::RibbonNameToInt(const char* word) {
    static constexpr WordNumber kWords[] = {
        {"ymc", 0},     {"ymck", 1},       {"ymckk", 2},      {"ymcuvk", 3},     {"ymckh", 4},
        {"ymcki", 5},   {"ymckki", 6},     {"ymcuvkh", 7},    {"black mono", 8}, {"black", 8},
        {"ymcko", 9},   {"1/2 ymcko", 10}, {"1/3 ymcko", 11}, {"1/4 ymcko", 12}, {"1/8 ymcko", 13},
        {"ymckok", 14}, {"kdo", 15},       {"kro", 16},       {"white", 17},     {"red", 18},
        {"blue", 19},   {"gold", 20},      {"silver", 21},
    };
    for (const auto& entry : kWords) {
        if (qvj::TextEqualsNoCase(word, entry.word)) {
            return entry.number;
        }
    }
    return RIBBON_UNKNOWN;
}

// -1 marks an unknown word, since 0 is a real result.
int QVJValueReaders::RibbonTypeToInt(const char* word) {
    static constexpr WordNumber kWords[] = {{"dye_sub", 0}};
    return WholeWord(word, kWords, -1);
}

// Searches inside the text, case included: "uhf_reader" gives 4, "UHF" gives -1.
int QVJValueReaders::FeederSmartToInt(const char* word) {
    static constexpr WordNumber kWords[] = {{"contact", 0}, {"iclass", 1}, {"mifare", 2},
                                            {"prox", 3},    {"uhf", 4},    {"legic", 5}};
    return ContainsWord(word, kWords, -1);
}

int QVJValueReaders::FeederTypeToInt(const char* word) {
    static constexpr WordNumber kWords[] = {{"pvc", 1}, {"composite", 0}};
    return ContainsWord(word, kWords, -1);
}

// The numbers begin at 1, so 0 is free to mean an unknown or null word; the same holds for the
// three converters that follow.
int QVJValueReaders::CoercivityToInt(const char* word) {
    static constexpr WordNumber kWords[] = {{"low", 1}, {"high", 2}};
    return WholeWord(word, kWords, 0);
}

int QVJValueReaders::LaminationTypeToInt(const char* word) {
    static constexpr WordNumber kWords[] = {{"2_side", 2}, {"1_side", 1}};
    return WholeWord(word, kWords, 0);
}

int QVJValueReaders::CommsChannelToInt(const char* word) {
    static constexpr WordNumber kWords[] = {{"serial", 1}, {"usb", 2}};
    return WholeWord(word, kWords, 0);
}

// mifare is 1 here but 2 in FeederSmartToInt, so results of the two must not be mixed.
int QVJValueReaders::ContactlessEncToInt(const char* word) {
    static constexpr WordNumber kWords[] = {{"mifare", 1}, {"felica", 2}};
    return WholeWord(word, kWords, 0);
}

int QVJValueReaders::LaminatorWidthToInt(const char* word) {
    static constexpr WordNumber kWords[] = {{"full", 0}, {"mag", 1}, {"signature", 2}};
    return WholeWord(word, kWords, -1);
}

int QVJValueReaders::LaminatorRegistrationToInt(const char* word) {
    static constexpr WordNumber kWords[] = {{"none", 0}, {"hologram", 1}, {"contact", 2}};
    return WholeWord(word, kWords, -1);
}

// Has its own table because the text is UTF-16 and WordNumber holds 8-bit words. Exact match only:
// "cyan_panel" gives 2, "cyan" gives -1.
int QVJValueReaders::PanelToInt(const WCHAR* word) {
    static constexpr struct {
        const WCHAR* word;
        int number;
    } kWords[] = {{u"yellow_panel", 0}, {u"magenta_panel", 1}, {u"cyan_panel", 2}};
    for (const auto& entry : kWords) {
        if (qvj::TextEquals(word, entry.word)) {
            return entry.number;
        }
    }
    return -1;
}
