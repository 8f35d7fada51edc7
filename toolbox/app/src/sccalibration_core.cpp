/*
 * Turns a card PIN written as hexadecimal pairs into bytes and hands out the fixed, read-only
 * table of card types.
 */
#include "toolbox/sccalibration_core.h"

#include "secrets/secrets.h"

namespace toolbox::sccal {

namespace {

int HexDigit(char16_t c) {
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    return -1;
}

// Types may share the second text and still differ in transport code. The last row holds a null
// code, so test it before use.
const std::array<CardType, kCardTypeCount> kTypes = {{
    {u"SLE 4442", "SLE4442", 6, corvix::secrets::kTransportCodeSLE4442},
    {u"SLE 4428", "SLE4428", 3, corvix::secrets::kTransportCodeSLE4428},
    {u"SLE 5528", "SLE4428", -1, corvix::secrets::kTransportCodeSLE5528},
    {u"SLE 5542", "SLE4442", -1, corvix::secrets::kTransportCodeSLE5542},
    {u"Others", "", -1, nullptr},
}};

}  // namespace

bool ParsePin(std::u16string_view text, std::vector<std::uint8_t>* bytes) {
    bytes->clear();
    // Only lengths 2, 5 and 8 pass, that is one to three pairs split by single spaces, so text[i +
    // 1] below stays in range. "A0 1F" gives the bytes A0 and 1F.
    if (text.empty() || text.size() > 8 || (text.size() + 1) % 3 != 0)
        return false;
    for (std::size_t i = 0; i < text.size(); i += 3) {
        const int hi = HexDigit(text[i]);
        const int lo = HexDigit(text[i + 1]);
        if (hi < 0 || lo < 0 || (i + 2 < text.size() && text[i + 2] != u' ')) {
            // A refused text leaves no half-read bytes behind.
            bytes->clear();
            return false;
        }
        bytes->push_back(static_cast<std::uint8_t>(hi << 4 | lo));
    }
    return true;
}

const std::array<CardType, kCardTypeCount>& CardTypes() {
    return kTypes;
}

}  // namespace toolbox::sccal
