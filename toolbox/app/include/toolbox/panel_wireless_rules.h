// The rules of the Wireless Settings panel without windows: the texts of the wireless security
// and crypto values, the address and MAC tests, finding a scanned access point, the lists and
// key limits that follow a security choice, and the builder of the wireless record that Save
// and Connect send.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "bridge/toolbridge.h"

namespace toolbox {

using Corvix::_tagAccessPoint;
using Corvix::_WirelessParams;

// "none", "wep40", "wep104", "wpa", "wpa2", "wpa_wpa2"; any other value "none".
std::u16string GetSecurity(std::int32_t security);
// "none", "rc4", "tkip", "ccmp", "tkip_ccmp"; any other value "none".
std::u16string GetEncryptionValue(std::int32_t crypto);

// Four decimal numbers in 0..255 separated by ".", nothing after the fourth.
bool ValidateIp(const char* text);
// Six hexadecimal numbers separated by ":" at the start of the text.
bool ValidateMAC(const char* text);
// The text as six two-digit hexadecimal fields separated by ":"; a field that cannot be read,
// and every one after it, is 0.
void ReadMacFields(const char* text, unsigned char mac[6]);
// The index of the first entry with these BSSID bytes and channel; -1 when none.
int FindAP(const _tagAccessPoints& points, const char* bssid, std::int32_t channel);
// The panel's MAC form: six upper-case pairs joined by ":".
std::u16string WirelessMacText(const unsigned char* mac);
// Dotted decimal of a network-byte-order address; ValidateIp's text as such an address.
std::uint32_t IpFromText(const char* text);

// The address boxes' key filter: backspace, "." and decimal digits pass.
bool AddressKeyPasses(char16_t c);

// The security box's entries for an access point's Security, and the key label it sets
// (empty: the label stays). Unknown values give no entries.
struct SecurityChoice {
    std::vector<std::u16string> entries;
    std::u16string keyLabel;
};
SecurityChoice SecurityEntriesFor(std::uint32_t security);
std::vector<std::u16string> EncryptionEntriesFor(std::uint32_t encryption);

// The five entries of the security box and four of the encryption box with no access point.
const std::vector<std::u16string>& AllSecurityEntries();
const std::vector<std::u16string>& AllEncryptionEntries();

// What a security choice does to the key box, its label, the encryption list and
// "Don't save Key/Pass Phrase".
struct SecurityRule {
    bool apply = false;  // false: nothing beyond emptying the key
    bool keyEnabled = false;
    std::u16string keyLabel;                 // empty: unchanged
    std::vector<std::u16string> encryption;  // set and first chosen; empty: unchanged
    int keyLimit = 64;
    bool dontSaveEnabled = false;
};
// `entry` is the chosen entry's text (empty: none chosen).
SecurityRule SecurityRuleFor(const std::u16string& entry, bool accessPointChosen);

// What the record builder reads of the panel. An empty security or encryption text means no
// entry is chosen.
struct WirelessFields {
    bool snmp = false;
    bool dhcp = false;
    std::string ipAddress, subnetMask, gateway;  // 8-bit texts
    std::string ssid, bssid;
    std::u16string security, encryption;
    int channelIndex = -1;
    int chosenChannel = -1;  // the chosen access point's Channel; -1: none chosen
    std::string key;
};

enum class KeyUse {
    Save,       // the WEP key or the pass phrase as typed
    SaveNoKey,  // "Don't save Key/Pass Phrase": empty, unchecked
    Connect,    // the WEP key, or the pre-shared key of the pass phrase
};

// The pre-shared key of a pass phrase and SSID as 64 hexadecimal digits (QVWGetHASValue).
using DeriveKey =
    std::function<bool(const std::string& passPhrase, const std::string& ssid, char out[128])>;

// Builds the wireless part into a zeroed record; 0, or the id of the first check's message
// that fails (191, 192, 193, 618, 619, 624, 625, 620, 635; 629 when a pass phrase gives no
// pre-shared key). 64 hexadecimal digits are taken as the pre-shared key itself.
unsigned BuildWirelessRecord(const WirelessFields& fields, KeyUse use, const DeriveKey& derive,
                             _QVConfiguration* out);

}  // namespace toolbox
