/*
 * Describes the supported smart card types in one constant table and provides the text helpers
 * used with it. A display name is the key: it is looked up in the table, and the entry found
 * supplies the remaining values. The hex helpers turn grouped text into bytes and plain hex into
 * grouped text, and other helpers split long reads and print bytes as decimals. Nothing here talks
 * to a reader, and there is no changing state.
 */
#include "toolbox/panel_smartcard_tables.h"

#include <cstring>

#include "secrets/secrets.h"

namespace toolbox::smartcard {

namespace {

using corvix::secrets::kTransportCodeSLE4428;
using corvix::secrets::kTransportCodeSLE4442;
using corvix::secrets::kTransportKeyMifareA;

constexpr char16_t kMask2[] = u"AA AA";
constexpr char16_t kMask3[] = u"AA AA AA";
constexpr char16_t kMask6[] = u"AA AA AA AA AA AA";

constexpr CardType kTypes[] = {
    {u"SLE 4428", "SLE4428", false, 30, 1019, 30, 1, 990, 16, kMask2, 2, kTransportCodeSLE4428},
    {u"SLE 4442", "SLE4442", false, 32, 255, 32, 1, 224, 16, kMask3, 3, kTransportCodeSLE4442},
    {u"SLE 5528", "SLE4428", false, 30, 1019, 30, 1, 990, 16, kMask2, 2, kTransportCodeSLE4428},
    {u"SLE 5542", "SLE4442", false, 32, 255, 32, 1, 224, 16, kMask3, 3, kTransportCodeSLE4442},
    {u"Mifare 1K", "MIFARE1K", true, 0, 63, 10, 1, 16, 16, kMask6, 6, kTransportKeyMifareA},
    {u"Mifare 4K", "MIFARE4K", true, 0, 255, 10, 1, 16, 16, kMask6, 6, kTransportKeyMifareA},
    {u"Mifare Desfire", "", true, 0, 255, 10, 1, 16, 16, kMask6, 6, kTransportKeyMifareA},
    {u"Mifare Ultralight", "", true, 0, 15, 10, 1, 4, 4, kMask6, 6, kTransportKeyMifareA},
};

int HexValue(char16_t c) {
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    return -1;
}

}  // namespace

std::span<const CardType> CardTypes() {
    return kTypes;
}

std::vector<std::u16string> TypeNames(bool contactless) {
    std::vector<std::u16string> names;
    for (const CardType& t : kTypes) {
        if (t.contactless == contactless)
            names.emplace_back(t.name);
    }
    return names;
}

// The name must match exactly, including case. The result points into the constant table, so it
// stays valid and must not be freed; an unknown name gives nullptr.
const CardType* FindCardType(const std::u16string& name) {
    for (const CardType& t : kTypes) {
        if (name == t.name)
            return &t;
    }
    return nullptr;
}

// The caller must supply 512 writable bytes. All are zeroed first, so copying at most 511 leaves a
// terminator, and an unknown name yields an empty string.
void GetXMLCardType(const std::u16string& name, char* out512) {
    std::memset(out512, 0, 512);
    if (const CardType* t = FindCardType(name))
        std::strncpy(out512, t->typeWord, 511);
}

bool IsContactlessReader(const std::u16string& name) {
    return name.find(u"Contactless") != std::u16string::npos ||
           name.find(u"Felica") != std::u16string::npos;
}

// Lets through 0-9 and upper-case A-F only, while HexValue also reads lower case.
bool HexKeyPasses(char16_t c) {
    return !(c < 0x30 || (c >= 0x3A && c <= 0x40) || c > 0x46);
}

std::vector<std::uint8_t> ParseGroups(const std::u16string& text, std::size_t max) {
    std::vector<std::uint8_t> bytes;
    // Each group takes three positions: two digits and a separator, which is not checked. "FF 0A
    // 3" gives 255 and 10, and the lone last digit is dropped.
    for (std::size_t at = 0; at + 1 < text.size() && bytes.size() < max; at += 3) {
        if (text[at] == u' ')
            break;
        const int h = HexValue(text[at]), l = HexValue(text[at + 1]);
        if (h < 0 || l < 0)
            break;
        bytes.push_back(static_cast<std::uint8_t>(h * 16 + l));
    }
    return bytes;
}

// Keeps the case of the digits: "FF0a" becomes "FF 0a". An odd length or one bad digit empties the
// whole result.
std::u16string GroupHex(const std::string& hex) {
    if (hex.empty() || hex.size() % 2 != 0)
        return {};
    std::u16string out;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        if (HexValue(static_cast<char16_t>(hex[i])) < 0 ||
            HexValue(static_cast<char16_t>(hex[i + 1])) < 0)
            return {};
        if (!out.empty())
            out += u' ';
        out += static_cast<char16_t>(hex[i]);
        out += static_cast<char16_t>(hex[i + 1]);
    }
    return out;
}

// One piece covers at most 255 bytes. Address 32 with length 300 gives (32, 255) and (287, 45); a
// length of zero or less gives no pieces.
std::vector<std::pair<int, int>> ReadPieces(int address, int length) {
    std::vector<std::pair<int, int>> pieces;
    while (length > 0) {
        const int n = length > 255 ? 255 : length;
        pieces.emplace_back(address, n);
        address += n;
        length -= n;
    }
    return pieces;
}

// A blank follows each number, the last included: bytes 1 and 255 give "1 255 ".
std::u16string DecimalBytes(const std::uint8_t* data, std::size_t n) {
    std::u16string out;
    for (std::size_t i = 0; i < n; ++i) {
        const std::string d = std::to_string(data[i]);
        out.append(d.begin(), d.end());
        out += u' ';
    }
    return out;
}

}  // namespace toolbox::smartcard
