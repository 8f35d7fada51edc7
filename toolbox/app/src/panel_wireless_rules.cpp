/*
 * Checks and converts the wireless settings a user enters and builds the configuration record from
 * them. The scan helpers read addresses the way scanf would, and the public validators and
 * converters are built on them. The entry lists and SecurityRuleFor decide which choices and key
 * lengths a form offers. BuildWirelessRecord brings the parts together, testing the fields in a
 * fixed order and stopping at the first one that fails. The order of the two full entry lists
 * matters, because positions in them become stored enum values.
 */
#include "toolbox/panel_wireless_rules.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>

#include "toolbox/infotexts.h"

namespace toolbox {

std::u16string GetSecurity(std::int32_t security) {
    return WirelessSecurityText(security);
}

std::u16string GetEncryptionValue(std::int32_t crypto) {
    return WirelessCryptoText(crypto);
}

namespace {

// A number as the C library's scanf reads "%d" (base 10) or "%x" (base 16): blanks, a sign,
// for base 16 an optional "0x", then at least one digit; saturates instead of overflowing.
bool ScanNumber(const char** p, int base, long long* value) {
    // Works on a copy, so the caller's pointer and value change only on success.
    const char* s = *p;
    while (std::isspace(static_cast<unsigned char>(*s)))
        ++s;
    bool negative = false;
    if (*s == '+' || *s == '-')
        negative = *s++ == '-';
    // The prefix is skipped only when a hex digit follows it. For "0xg" the number is therefore 0,
    // and scanning stops at the "x".
    if (base == 16 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X') &&
        std::isxdigit(static_cast<unsigned char>(s[2])))
        s += 2;
    auto digit = [base](char c) {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (base == 16 && std::isxdigit(static_cast<unsigned char>(c)))
            return std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
        return -1;
    };
    if (digit(*s) < 0)
        return false;
    long long v = 0;
    // The limit is tested before multiplying, because signed overflow is undefined. Once v reaches
    // LLONG_MAX it stays there while the remaining digits are consumed.
    for (int d; (d = digit(*s)) >= 0; ++s)
        v = v > (LLONG_MAX - d) / base ? LLONG_MAX : v * base + d;
    *value = negative ? -v : v;
    *p = s;
    return true;
}

// Two-digit hexadecimal field as "%2x" reads it.
bool ScanHex2(const char** p, unsigned char* out) {
    const char* s = *p;
    while (std::isspace(static_cast<unsigned char>(*s)))
        ++s;
    int v = 0, n = 0;
    // Stops after two digits, so "ABC" yields 0xAB and leaves "C" for the caller. The terminator
    // is not a hex digit, so the loop cannot run past the end.
    for (; n < 2 && std::isxdigit(static_cast<unsigned char>(s[n])); ++n) {
        const int c = std::tolower(static_cast<unsigned char>(s[n]));
        v = v * 16 + (c <= '9' ? c - '0' : c - 'a' + 10);
    }
    if (n == 0)
        return false;
    *out = static_cast<unsigned char>(v);
    *p = s + n;
    return true;
}

// Blanks are accepted before each number and after the last, but other trailing text fails. On
// failure the leading bytes may already be overwritten, so callers must use them only when this
// returns true.
bool ReadIp(const char* text, std::uint8_t bytes[4]) {
    if (!text)
        return false;
    const char* p = text;
    for (int i = 0; i < 4; ++i) {
        if (i > 0 && *p++ != '.')
            return false;
        long long v = 0;
        // The range is tested on the wide value, before narrowing could turn 256 into 0.
        if (!ScanNumber(&p, 10, &v) || v < 0 || v > 255)
            return false;
        bytes[i] = static_cast<std::uint8_t>(v);
    }
    while (std::isspace(static_cast<unsigned char>(*p)))
        ++p;
    return *p == 0;
}

// Going through unsigned char keeps bytes above 127 from being sign-extended into wrong code
// units.
std::u16string Widen(const char* text) {
    std::u16string out;
    for (const char* p = text; *p; ++p)
        out += static_cast<char16_t>(static_cast<unsigned char>(*p));
    return out;
}

int IndexOf(const std::vector<std::u16string>& entries, const std::u16string& text) {
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entries[i] == text)
            return static_cast<int>(i);
    }
    return -1;
}

bool IsHex64(const std::string& text) {
    if (text.size() != 64)
        return false;
    for (char c : text) {
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return false;
    }
    return true;
}

// Cuts the text to capacity - 1 characters and always terminates it. The capacity must be at least
// 1, since 0 would wrap around in the subtraction.
void CopyText(char* field, std::size_t capacity, const std::string& text) {
    const std::size_t n = text.size() < capacity ? text.size() : capacity - 1;
    std::memcpy(field, text.data(), n);
    field[n] = 0;
}

}  // namespace

bool ValidateIp(const char* text) {
    std::uint8_t bytes[4];
    return ReadIp(text, bytes);
}

std::uint32_t IpFromText(const char* text) {
    std::uint8_t b[4] = {0, 0, 0, 0};
    if (!ReadIp(text, b))
        return 0;
    // Each byte is widened before shifting; otherwise it would be promoted to signed int, and a
    // last number of 128 or more would reach the sign bit.
    return static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
           static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
}

bool ValidateMAC(const char* text) {
    if (!text)
        return false;
    const char* p = text;
    for (int i = 0; i < 6; ++i) {
        if (i > 0 && *p++ != ':')
            return false;
        long long v = 0;
        if (!ScanNumber(&p, 16, &v))
            return false;
    }
    return true;
}

// Reading stops at the first missing colon or digit, and the bytes not reached stay zero. "AB:CD"
// gives AB CD 00 00 00 00, and null text gives six zeros.
void ReadMacFields(const char* text, unsigned char mac[6]) {
    std::memset(mac, 0, 6);
    const char* p = text ? text : "";
    for (int i = 0; i < 6; ++i) {
        if (i > 0 && *p++ != ':')
            return;
        if (!ScanHex2(&p, &mac[i])) {
            mac[i] = 0;
            return;
        }
    }
}

// Both the BSSID and the channel must match, so the same address on another channel is a different
// entry. Returns the first matching index, or -1 when there is none or the list is null.
int FindAP(const _tagAccessPoints& points, const char* bssid, std::int32_t channel) {
    unsigned char mac[6];
    ReadMacFields(bssid, mac);
    if (!points.entries)
        return -1;
    for (std::int32_t i = 0; i < points.count; ++i) {
        const _tagAccessPoint& ap = points.entries[i];
        if (std::memcmp(ap.BSSID, mac, 6) == 0 && ap.Channel == channel)
            return i;
    }
    return -1;
}

// Reads six bytes from mac, which must not be null.
std::u16string WirelessMacText(const unsigned char* mac) {
    char out[32];
    std::snprintf(out, sizeof out, "%02X:%02X:%02X:%02X:%02X:%02X", mac[0], mac[1], mac[2], mac[3],
                  mac[4], mac[5]);
    return Widen(out);
}

bool AddressKeyPasses(char16_t c) {
    return c == u'\b' || c == u'.' || (c >= u'0' && c <= u'9');
}

// Codes 1 and 2 offer the same two WEP entries, and code 5 offers both WPA versions. An unknown
// code gives a default-constructed choice.
SecurityChoice SecurityEntriesFor(std::uint32_t security) {
    switch (security) {
        case 0:
            return {{u"none"}, u"Key"};
        case 1:
        case 2:
            return {{u"wep40", u"wep104"}, u"Key"};
        case 3:
            return {{u"wpa"}, u"Pass Phrase"};
        case 4:
            return {{u"wpa2"}, u"Pass Phrase"};
        case 5:
            return {{u"wpa", u"wpa2"}, u"Pass Phrase"};
        default:
            return {};
    }
}

// Code 4 stands for either cipher and so offers two entries; an unknown code offers none.
std::vector<std::u16string> EncryptionEntriesFor(std::uint32_t encryption) {
    switch (encryption) {
        case 0:
            return {u"none"};
        case 1:
            return {u"rc4"};
        case 2:
            return {u"tkip"};
        case 3:
            return {u"ccmp"};
        case 4:
            return {u"tkip", u"ccmp"};
        default:
            return {};
    }
}

// BuildWirelessRecord casts the position in this list to Corvix::WirelessSecurity and also tests
// it as 0 for none and 1 or 2 for WEP. Reordering or inserting entries changes what is stored.
const std::vector<std::u16string>& AllSecurityEntries() {
    static const std::vector<std::u16string> k = {u"none", u"wep40", u"wep104", u"wpa", u"wpa2"};
    return k;
}

// The position here is likewise cast, to Corvix::WirelessCrypto, so the order must stay in step
// with that enum.
const std::vector<std::u16string>& AllEncryptionEntries() {
    static const std::vector<std::u16string> k = {u"none", u"rc4", u"tkip", u"ccmp"};
    return k;
}

// With an access point chosen, only the limits and enabled states are set here. Otherwise the
// entry also determines the key label and the encryption choices. Without an access point, an
// entry that is not recognised returns the default rule.
SecurityRule SecurityRuleFor(const std::u16string& entry, bool accessPointChosen) {
    SecurityRule r;
    if (accessPointChosen) {
        r.apply = true;
        // A hex digit carries 4 bits, so wep40 needs 10 digits and wep104 needs 26. Other entries
        // get 64, the length of a 256-bit key in hex.
        r.keyLimit = entry == u"wep40" ? 10 : entry == u"wep104" ? 26 : 64;
        r.keyEnabled = r.dontSaveEnabled = entry != u"none";
        return r;
    }
    if (entry == u"none") {
        r = {true, false, {}, {u"none"}, 64, false};
    } else if (entry == u"wep40" || entry == u"wep104") {
        r = {true, true, u"Key", {u"rc4"}, entry == u"wep40" ? 10 : 26, true};
    } else if (entry == u"wpa" || entry == u"wpa2") {
        r = {true, true, u"Pass Phrase", {u"tkip", u"ccmp"}, 64, true};
    }
    return r;
}

// Returns 0 on success, or the message number of the first check that fails. The record is cleared
// at the start and filled along the way, so after a failure it is only partly set.
unsigned BuildWirelessRecord(const WirelessFields& f, KeyUse use, const DeriveKey& derive,
                             _QVConfiguration* out) {
    *out = {};
    _WirelessParams& w = out->wireless;
    // 1, 2: SNMP, then DHCP or the three addresses.
    w.snmp = f.snmp ? 1 : 0;
    if (f.dhcp) {
        w.dhcp = 1;
    } else {
        w.dhcp = 0;
        // The order of the rows decides which message appears when several addresses are bad:
        // address, then mask, then gateway.
        const struct {
            const std::string& text;
            ULONG* field;
            unsigned message;
        } addresses[] = {{f.ipAddress, &w.ip_address, 191},
                         {f.subnetMask, &w.subnet_mask, 192},
                         {f.gateway, &w.gateway, 193}};
        for (const auto& a : addresses) {
            if (a.text.empty() || !ValidateIp(a.text.c_str()))
                return a.message;
            *a.field = IpFromText(a.text.c_str());
        }
    }
    // 3, 4: SSID and BSSID.
    if (f.ssid.empty())
        return 618;
    CopyText(w.ssid, sizeof w.ssid, f.ssid);
    if (f.bssid.empty() || !ValidateMAC(f.bssid.c_str()))
        return 619;
    ReadMacFields(f.bssid.c_str(), w.bssid);
    // 5, 6: a chosen security and encryption entry.
    const int security = IndexOf(AllSecurityEntries(), f.security);
    if (security < 0)
        return 624;
    w.security = static_cast<Corvix::WirelessSecurity>(security);
    const int crypto = IndexOf(AllEncryptionEntries(), f.encryption);
    if (crypto < 0)
        return 625;
    w.crypto = static_cast<Corvix::WirelessCrypto>(crypto);
    // 7, 8: channel and radio.
    w.channel = f.chosenChannel != -1 ? f.chosenChannel : f.channelIndex;
    w.radio = 1;
    // 9: the key.
    if (security == 0 || use == KeyUse::SaveNoKey)
        return 0;
    // A WEP key is copied as entered; no derivation takes place.
    if (security == 1 || security == 2) {
        if (f.key.size() != 10 && f.key.size() != 26)
            return 620;
        CopyText(w.key, sizeof w.key, f.key);
        return 0;
    }
    if (f.key.size() < 8 || f.key.size() > 64)
        return 635;
    // When saving, the phrase itself is stored, so derive is not called.
    if (use == KeyUse::Save) {
        CopyText(w.key, sizeof w.key, f.key);
        return 0;
    }
    // A pass phrase of 64 hexadecimal digits is the pre-shared key itself; a failed
    // derivation sends nothing, so the printer keeps the key it has.
    if (IsHex64(f.key)) {
        CopyText(w.key, sizeof w.key, f.key);
        return 0;
    }
    char psk[128] = {};
    // A missing function, a failed call and an empty result all end in the same message, before
    // w.key is touched.
    if (!derive || !derive(f.key, f.ssid, psk) || psk[0] == 0) {
        std::memset(psk, 0, sizeof psk);
        return 629;
    }
    // Guarantees an end for CopyText even if the derivation filled the whole buffer.
    psk[sizeof psk - 1] = 0;
    CopyText(w.key, sizeof w.key, psk);
    std::memset(psk, 0, sizeof psk);
    return 0;
}

}  // namespace toolbox
