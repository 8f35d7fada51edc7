// Plain exports of the security messages. Each call uses a temporary object and keeps nothing,
// so the library may be unloaded between calls.
#include <cstring>
#include <string>

#include "base/codepage.h"
#include "qvj/secmessages.h"
#include "secinternal.h"

namespace {

constexpr int kNonceChars = 32;

// "%x": optional white space, an optional 0x, hexadecimal digits; false without a digit.
bool ScanHex32(const char* text, DWORD& value) {
    while (*text == ' ' || (*text >= '\t' && *text <= '\r'))
        ++text;
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        const char c = text[2];
        if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')) {
            text += 2;
        }
    }
    DWORD v = 0;
    bool any = false;
    for (;; ++text) {
        const char c = *text;
        int d;
        if (c >= '0' && c <= '9') {
            d = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            d = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
            d = c - 'A' + 10;
        } else {
            break;
        }
        v = (v << 4) | static_cast<DWORD>(d);  // more than eight digits keep the low 32 bits
        any = true;
    }
    if (any)
        value = v;
    return any;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int GetNOnce(DWORD* nonce, const WCHAR* reply) {
    if (reply == nullptr)
        return 0;
    WCHAR wide[kNonceChars] = {};
    Corvix::QVJSecAction reader;
    std::size_t length = 0;
    while (reply[length] != 0)
        ++length;
    reader.GetNonceValue(*reply, static_cast<int>(length), wide, kNonceChars);
    const std::string narrow = corvix::Utf16ToAnsi(std::u16string_view(wide));
    DWORD value = 0;
    // Found means a nonce was read: no nonce text (or none that is a number) is 0.
    if (!ScanHex32(narrow.c_str(), value))
        return 0;
    if (nonce != nullptr)
        *nonce = value;
    return 1;
}

__attribute__((visibility("default"))) int GetKeyExchangeXML(WCHAR* out, const WCHAR* modulus,
                                                             const WCHAR* base,
                                                             const WCHAR* hostInterimKey,
                                                             int size) {
    Corvix::QVJSetSecActions composer;
    const int result = composer.HostDHKeyExchangeXML(out, modulus, base, hostInterimKey, size);
    composer.Release();
    return result;
}

__attribute__((visibility("default"))) int GetPrinterDHKeyValues(const WCHAR* reply,
                                                                 LONGLONG* printerInterimKey) {
    if (reply == nullptr || printerInterimKey == nullptr)
        return 0;
    return Corvix::ReadPrinterInterimKey(reply, *printerInterimKey);
}

__attribute__((visibility("default"))) int GetSecurityKeys(const WCHAR* reply, ULONG,
                                                           Corvix::_tagSecKeys* keys) {
    if (reply == nullptr || keys == nullptr)
        return 0;
    return Corvix::ReadSecurityKeys(reply, *keys);
}

__attribute__((visibility("default"))) int SecureActionDirectiveXML(
    WCHAR* out, Corvix::_tagSecActionXMLValues* values, int size, int timeout) {
    if (values == nullptr)
        return 0;
    Corvix::QVJSetSecActions composer;
    const int result = composer.SecureActionDirectiveXML(out, *values, size, timeout);
    composer.Release();
    return result;
}

}  // extern "C"
