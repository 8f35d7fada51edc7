/*
 * Makes and checks hex key texts, rates typed keys, checks a password change and overwrites
 * secrets in memory. The functions keep no state between calls; apart from the random bytes for a
 * new key, results depend only on the arguments.
 */
#include "toolbox/panel_security_rules.h"

#include <sys/random.h>

#include <cstring>

#include "base/codepage.h"
#include "toolbox/messages.h"

namespace toolbox {

bool IsKeyText(const std::string& text) {
    // The length test also refuses empty text, which IsHex would pass. Longer hex texts are
    // accepted.
    return text.size() >= 32 && IsHex(text.c_str());
}

std::string NewKeyText() {
    unsigned char bytes[16] = {};
    std::size_t got = 0;
    // getrandom may deliver fewer bytes than asked for. Any failure returns an empty text, never a
    // partly random key, so callers must test for it.
    while (got < sizeof bytes) {
        const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n <= 0)
            return {};
        got += static_cast<std::size_t>(n);
    }
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for (unsigned char b : bytes) {
        // High half first: 0x3f gives "3f". Sixteen bytes make 32 digits, which satisfies
        // IsKeyText.
        text += kDigits[b >> 4];
        text += kDigits[b & 0xf];
    }
    std::memset(bytes, 0, sizeof bytes);
    return text;
}

KeyStrength RateKey(const std::u16string& key) {
    if (key.size() < 8)
        return {u"Very weak", kLightGrey};
    int upper = 0, lower = 0, digits = 0, others = 0;
    for (char16_t c : key) {
        if (c >= u'A' && c <= u'Z')
            ++upper;
        else if (c >= u'a' && c <= u'z')
            ++lower;
        else if (c >= u'0' && c <= u'9')
            ++digits;
        else
            ++others;
    }
    // One point for each kind of character present and two for several others, so 1 to 5.
    // "abcdef12" scores 2 and rates "Better"; with 14 or more characters the same score rates
    // "Medium".
    const int score = (upper > 0) + (lower > 0) + (digits > 0) +
                      (others == 1  ? 1
                       : others > 1 ? 2
                                    : 0);
    if (key.size() < 14) {
        switch (score) {
            case 1:
                return {u"Weak", kGrey};
            case 2:
                return {u"Better", kLightBlue};
            case 3:
                return {u"Medium", kBlue};
            default:
                return {u"Strong", kLightGreen};
        }
    }
    switch (score) {
        case 1:
            return {u"Better", kLightBlue};
        case 2:
            return {u"Medium", kBlue};
        case 3:
            return {u"Strong", kLightGreen};
        default:
            return {u"Very strong", kGreen};
    }
}

// Returns 0 when the change is acceptable, otherwise the number of the first test that fails. An
// empty new password passes the length test.
int CheckToolboxPassword(const std::u16string& oldText, const std::u16string& newText,
                         const std::u16string& confirmText, const std::u16string& stored,
                         bool storedEnabled) {
    if (!newText.empty() && newText.size() < 8)
        return 162;
    if (newText != confirmText)
        return 163;
    if (storedEnabled && oldText != stored)
        return 136;
    return 0;
}

std::string PassPhraseAnsi(const std::u16string& text) {
    std::string out = corvix::Utf16ToAnsi(text);
    if (out.size() > 127) {
        // The tail is zeroed first because resize only shortens the string and could leave those
        // bytes in its buffer.
        std::memset(out.data() + 127, 0, out.size() - 127);
        out.resize(127);
    }
    return out;
}

void WipeString(std::string* text) {
    // Writing through volatile keeps the compiler from dropping the zeroing as useless. It must
    // come before clear, which sets the size to 0.
    volatile char* p = text->data();
    for (std::size_t i = 0; i < text->size(); ++i)
        p[i] = 0;
    text->clear();
}

void WipeString(std::u16string* text) {
    volatile char16_t* p = text->data();
    for (std::size_t i = 0; i < text->size(); ++i)
        p[i] = 0;
    text->clear();
}

}  // namespace toolbox
