// The Wireless Settings rules without windows: address and MAC tests, finding an access point,
// the security lists and rules, and each check of the wireless record builder.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "toolbox/panel_wireless_rules.h"

namespace toolbox {
namespace {

// Accepted text is exactly four decimal numbers from 0 to 255 joined by single dots. The rows
// probe each way to miss that: a number out of range, too many or too few numbers, an empty field,
// and a number of twenty digits, which must not wrap round into the valid range.
TEST(WirelessRules, ValidateIp) {
    const struct {
        const char* text;
        bool valid;
    } cases[] = {
        {"1.2.3.4", true},
        {"0.0.0.0", true},
        {"255.255.255.255", true},
        {"256.1.1.1", false},
        {"-1.1.1.1", false},
        {"1.2.3.4.5", false},
        {"1.2.3", false},
        {"1.2.3.4x", false},
        {"", false},
        {"1..3.4", false},
        {"1.2.3.99999999999999999999", false},
        {"1.2.3.4 ", true},  // blanks after the fourth number are no text
    };
    // The quotes in the failure text make the empty string and the trailing blank visible.
    for (const auto& c : cases)
        EXPECT_EQ(ValidateIp(c.text), c.valid) << '"' << c.text << '"';
    EXPECT_FALSE(ValidateIp(nullptr));
    // Stored in network byte order: the first number in the lowest byte.
    EXPECT_EQ(IpFromText("192.168.1.20"), 0x1401A8C0u);
}

// A field may have one or two hexadecimal digits in either case, and the separator must be a
// colon. Reading stops after the sixth field, so a seventh does no harm, while a trailing colon
// after the fifth still leaves one field missing.
TEST(WirelessRules, ValidateMacReadsSixFieldsFromTheStart) {
    const struct {
        const char* text;
        bool valid;
    } cases[] = {
        {"00:1A:2B:3C:4D:5E", true},  {"0:1:2:3:4:5", true},
        {"aa:bb:cc:dd:ee:ff", true},  {"00:1A:2B:3C:4D:5E:77", true},  // more after six fields
        {"00:1A:2B:3C:4D", false},    {"00-1A-2B-3C-4D-5E", false},
        {"zz:1A:2B:3C:4D:5E", false}, {"", false},
        {"00:1A:2B:3C:4D:", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ValidateMAC(c.text), c.valid) << '"' << c.text << '"';
    unsigned char mac[6];
    // The input mixes cases on purpose: the fields are read into bytes, and WirelessMacText writes
    // them back as two capital digits each.
    ReadMacFields("00:1a:2B:3c:4D:5e", mac);
    EXPECT_EQ(WirelessMacText(mac), u"00:1A:2B:3C:4D:5E");
    // The array still holds 2B 3C 4D 5E in its last four bytes from the call before, so the zeros
    // expected below prove that they are overwritten and not just left alone.
    ReadMacFields("00:1A:zz:3C:4D:5E", mac);  // an unreadable field: it and the rest are 0
    const unsigned char partial[6] = {0x00, 0x1A, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(mac, partial, 6), 0);
}

// The result is an index into the scanned list, or -1. BSSID and channel must both match, so one
// network seen on another channel does not count.
TEST(WirelessRules, FindApMatchesBssidAndChannelInScanOrder) {
    // Each entry starts zeroed, which gives the last one its all-zero BSSID without a copy.
    std::vector<_tagAccessPoint> entries(4, _tagAccessPoint{});
    const unsigned char a[6] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x01};
    const unsigned char b[6] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x02};
    std::memcpy(entries[0].BSSID, a, 6);
    entries[0].Channel = 6;
    std::memcpy(entries[1].BSSID, b, 6);
    entries[1].Channel = 11;
    std::memcpy(entries[2].BSSID, b, 6);
    entries[2].Channel = 11;  // a second entry alike: the first one is found
    entries[3].Channel = 0;   // all-zero BSSID
    const _tagAccessPoints points{entries.data(), 4};
    EXPECT_EQ(FindAP(points, "00:1A:2B:3C:4D:01", 6), 0);
    // Lower-case text still matches because the comparison is made on the six bytes and not on the
    // characters. Entries 1 and 2 both fit, and the lower index is returned.
    EXPECT_EQ(FindAP(points, "00:1a:2b:3c:4d:02", 11), 1);
    EXPECT_EQ(FindAP(points, "00:1A:2B:3C:4D:01", 11), -1);  // channel differs
    EXPECT_EQ(FindAP(points, "00:1A:2B:3C:4D:03", 6), -1);
    // The first character is already no hexadecimal digit, so all six fields read as 0. Together
    // with channel 0 that equals entry 3: unreadable text is a search for zeros, not a refusal.
    EXPECT_EQ(FindAP(points, "not a mac", 0), 3);  // unreadable fields are 0
    // With a count of 0 the null pointer must not be followed.
    EXPECT_EQ(FindAP(_tagAccessPoints{nullptr, 0}, "00:1A:2B:3C:4D:01", 6), -1);
}

TEST(WirelessRules, TextsOfSecurityAndCrypto) {
    const char16_t* security[] = {u"none", u"wep40", u"wep104", u"wpa", u"wpa2", u"wpa_wpa2"};
    // The position in the array is the stored number, so the order of these texts is part of the
    // record format: wpa2 is 4, for example.
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(GetSecurity(i), security[i]);
    // Numbers past either end fall back to "none" instead of reading outside the table.
    EXPECT_EQ(GetSecurity(6), u"none");
    EXPECT_EQ(GetSecurity(-1), u"none");
    const char16_t* crypto[] = {u"none", u"rc4", u"tkip", u"ccmp", u"tkip_ccmp"};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(GetEncryptionValue(i), crypto[i]);
    EXPECT_EQ(GetEncryptionValue(5), u"none");
}

// The entries are what the user may choose for an access point that reports this security number.
// Both WEP numbers offer both key sizes, and the mixed mode 5 is split into wpa and wpa2. An
// unknown number gives no entries and no label.
TEST(WirelessRules, ListsOfAnAccessPoint) {
    using L = std::vector<std::u16string>;
    const struct {
        std::uint32_t security;
        L entries;
        std::u16string label;
    } security[] = {{0, {u"none"}, u"Key"},
                    {1, {u"wep40", u"wep104"}, u"Key"},
                    {2, {u"wep40", u"wep104"}, u"Key"},
                    {3, {u"wpa"}, u"Pass Phrase"},
                    {4, {u"wpa2"}, u"Pass Phrase"},
                    {5, {u"wpa", u"wpa2"}, u"Pass Phrase"},
                    {6, {}, u""}};
    for (const auto& c : security) {
        const SecurityChoice s = SecurityEntriesFor(c.security);
        EXPECT_EQ(s.entries, c.entries) << c.security;
        EXPECT_EQ(s.keyLabel, c.label) << c.security;
    }
    EXPECT_EQ(EncryptionEntriesFor(0), L{u"none"});
    EXPECT_EQ(EncryptionEntriesFor(1), L{u"rc4"});
    EXPECT_EQ(EncryptionEntriesFor(2), L{u"tkip"});
    EXPECT_EQ(EncryptionEntriesFor(3), L{u"ccmp"});
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ((EncryptionEntriesFor(4)), (L{u"tkip", u"ccmp"}));
    // Unlike GetEncryptionValue, which answers "none" for an unknown number, the list stays empty.
    EXPECT_TRUE(EncryptionEntriesFor(9).empty());
}

// The rule depends on the chosen entry and on whether an access point is selected. With one
// selected, label and encryption list come back empty, while the key limit and the enabled states
// are the same as without one.
TEST(WirelessRules, SecurityRules) {
    using L = std::vector<std::u16string>;
    const struct {
        const char16_t* entry;
        bool ap;
        bool apply, keyEnabled;
        const char16_t* label;
        L encryption;
        // The limit counts typed characters. WEP keys are hexadecimal, so 10 digits make 40 bits
        // and 26 make 104. The 64 leaves room for a whole pre-shared key in hexadecimal.
        int limit;
        bool dontSave;
    } cases[] = {
        {u"none", false, true, false, u"", {u"none"}, 64, false},
        {u"wep40", false, true, true, u"Key", {u"rc4"}, 10, true},
        {u"wep104", false, true, true, u"Key", {u"rc4"}, 26, true},
        {u"wpa", false, true, true, u"Pass Phrase", {u"tkip", u"ccmp"}, 64, true},
        {u"wpa2", false, true, true, u"Pass Phrase", {u"tkip", u"ccmp"}, 64, true},
        {u"", false, false, false, u"", {}, 64, false},
        // An access point chosen: the encryption list stays.
        {u"none", true, true, false, u"", {}, 64, false},
        {u"wep40", true, true, true, u"", {}, 10, true},
        {u"wep104", true, true, true, u"", {}, 26, true},
        {u"wpa2", true, true, true, u"", {}, 64, true},
    };
    for (const auto& c : cases) {
        const SecurityRule r = SecurityRuleFor(c.entry, c.ap);
        // Narrowing each char16_t to char loses nothing here, because the entries are plain ASCII.
        SCOPED_TRACE(std::string(c.entry, c.entry + std::char_traits<char16_t>::length(c.entry)) +
                     (c.ap ? " with an access point" : ""));
        EXPECT_EQ(r.apply, c.apply);
        // Where the rule does not apply, its other members carry no promise and are not compared.
        if (!c.apply)
            continue;
        EXPECT_EQ(r.keyEnabled, c.keyEnabled);
        EXPECT_EQ(r.keyLabel, c.label);
        EXPECT_EQ(r.encryption, c.encryption);
        EXPECT_EQ(r.keyLimit, c.limit);
        EXPECT_EQ(r.dontSaveEnabled, c.dontSave);
    }
}

// Backspace arrives as a character like the digits and must pass, or a typed address could not be
// corrected. Letters, signs, blanks and the comma are stopped.
TEST(WirelessRules, AddressKeyFilter) {
    for (char16_t c : std::u16string(u"0123456789.\b"))
        EXPECT_TRUE(AddressKeyPasses(c)) << int(c);
    for (char16_t c : std::u16string(u"a-+ ,x"))
        EXPECT_FALSE(AddressKeyPasses(c)) << int(c);
}

// Fields that pass every check.
WirelessFields Valid() {
    WirelessFields f;
    f.snmp = true;
    f.ipAddress = "192.168.1.20";
    f.subnetMask = "255.255.255.0";
    f.gateway = "192.168.1.1";
    f.ssid = "IEEE";
    f.bssid = "00:1A:2B:3C:4D:01";
    f.security = u"wpa2";
    f.encryption = u"ccmp";
    // No access point is chosen here, so this index supplies the channel of the record.
    f.channelIndex = 6;
    // Eight characters, the shortest pass phrase that wpa2 accepts.
    f.key = "password";
    return f;
}

// Writes phrase and SSID in readable form instead of a real key, so a test can see that the
// derivation ran and that both arguments arrived in the right order. The extra byte copied is the
// terminator.
bool FakeDerive(const std::string& phrase, const std::string& ssid, char out[128]) {
    const std::string k = "PSK(" + phrase + "," + ssid + ")";
    std::memcpy(out, k.c_str(), k.size() + 1);
    return true;
}

// Each row spoils one field of a valid set, so the returned number can only come from that field's
// check. A return of 0 means the record was built.
TEST(WirelessRules, EachCheckFailingAlone) {
    const struct {
        unsigned message;
        // Lambdas without captures convert to this plain function pointer, which keeps the table
        // simple.
        void (*spoil)(WirelessFields&);
    } cases[] = {
        {191, [](WirelessFields& f) { f.ipAddress = "256.1.1.1"; }},
        {191, [](WirelessFields& f) { f.ipAddress.clear(); }},
        {192, [](WirelessFields& f) { f.subnetMask = "1.2.3"; }},
        {193, [](WirelessFields& f) { f.gateway = "1.2.3.4x"; }},
        {618, [](WirelessFields& f) { f.ssid.clear(); }},
        {619, [](WirelessFields& f) { f.bssid = "00:1A:2B"; }},
        {619, [](WirelessFields& f) { f.bssid.clear(); }},
        {624, [](WirelessFields& f) { f.security.clear(); }},
        {625, [](WirelessFields& f) { f.encryption.clear(); }},
        {620,
         [](WirelessFields& f) {
             // The encryption stays ccmp, yet the key message comes back. The security alone
             // decides which key rule holds: an empty key gives 620 for WEP and 635 for WPA.
             f.security = u"wep40";
             f.key.clear();
         }},
        {635, [](WirelessFields& f) { f.key.clear(); }},
    };
    for (const auto& c : cases) {
        WirelessFields f = Valid();
        c.spoil(f);
        _QVConfiguration out{};
        EXPECT_EQ(BuildWirelessRecord(f, KeyUse::Save, FakeDerive, &out), c.message);
    }
    // Checks run in order: the first that fails speaks.
    WirelessFields f = Valid();
    // Gateway and SSID are both bad, and 193 for the gateway wins over 618 for the SSID.
    f.gateway.clear();
    f.ssid.clear();
    _QVConfiguration out{};
    EXPECT_EQ(BuildWirelessRecord(f, KeyUse::Save, FakeDerive, &out), 193u);
    // With DHCP the address boxes are not read.
    f = Valid();
    f.dhcp = true;
    // This text would give 191 without DHCP. With it the build succeeds and the stored address is
    // 0.
    f.ipAddress = "nonsense";
    EXPECT_EQ(BuildWirelessRecord(f, KeyUse::Save, FakeDerive, &out), 0u);
    EXPECT_EQ(out.wireless.dhcp, 1);
    EXPECT_EQ(out.wireless.ip_address, 0u);
    // A stored security of 5 shows a text that is no entry.
    f = Valid();
    // The text is "wpa_wpa2", which can be displayed but not chosen, so the builder refuses it
    // like an empty security.
    f.security = GetSecurity(5);
    EXPECT_EQ(BuildWirelessRecord(f, KeyUse::Connect, FakeDerive, &out), 624u);
}

TEST(WirelessRules, TheRecordBuilt) {
    WirelessFields f = Valid();
    _QVConfiguration out{};
    ASSERT_EQ(BuildWirelessRecord(f, KeyUse::Save, FakeDerive, &out), 0u);
    const _WirelessParams& w = out.wireless;
    EXPECT_EQ(w.snmp, 1);
    EXPECT_EQ(w.dhcp, 0);
    EXPECT_EQ(w.ip_address, IpFromText("192.168.1.20"));
    EXPECT_EQ(w.subnet_mask, IpFromText("255.255.255.0"));
    EXPECT_EQ(w.gateway, IpFromText("192.168.1.1"));
    EXPECT_STREQ(w.ssid, "IEEE");
    const unsigned char bssid[6] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x01};
    EXPECT_EQ(std::memcmp(w.bssid, bssid, 6), 0);
    // Security and crypto are stored as positions in the text lists: wpa2 is number 4 and ccmp is
    // number 3.
    EXPECT_EQ(w.security, 4);
    EXPECT_EQ(w.crypto, 3);
    EXPECT_EQ(w.channel, 6);
    // The test sets no radio value; the builder itself puts the radio on.
    EXPECT_EQ(w.radio, 1);
    EXPECT_STREQ(w.key, "password");  // Save keeps the pass phrase as typed
    EXPECT_EQ(w.country[0], 0);
    // A chosen access point gives its channel.
    f.chosenChannel = 11;
    ASSERT_EQ(BuildWirelessRecord(f, KeyUse::Connect, FakeDerive, &out), 0u);
    EXPECT_EQ(out.wireless.channel, 11);
    EXPECT_STREQ(out.wireless.key, "PSK(password,IEEE)");  // Connect sends the derived key
    // Security "none": the key is empty whatever the box holds.
    f.security = u"none";
    f.encryption = u"none";
    // Eight characters would pass as a pass phrase, so only the security "none" can be what
    // empties the key. The record is reused, which means the key of the build before must be
    // cleared too.
    f.key = "leftover";
    ASSERT_EQ(BuildWirelessRecord(f, KeyUse::Connect, FakeDerive, &out), 0u);
    EXPECT_STREQ(out.wireless.key, "");
    // "Don't save": empty and unchecked.
    f = Valid();
    // Five characters would fail with 635 under KeyUse::Save. When the key is not kept, its length
    // is not checked.
    f.key = "short";
    ASSERT_EQ(BuildWirelessRecord(f, KeyUse::SaveNoKey, FakeDerive, &out), 0u);
    EXPECT_STREQ(out.wireless.key, "");
}

// WEP takes exactly 10 or 26 characters, and WPA takes from 8 to 64. The rows sit on both sides of
// these limits.
TEST(WirelessRules, KeyLengths) {
    const struct {
        const char16_t* security;
        std::size_t length;
        unsigned message;
    } cases[] = {
        {u"wep40", 9, 620},   {u"wep40", 10, 0},  {u"wep40", 11, 620}, {u"wep104", 26, 0},
        {u"wep104", 25, 620}, {u"wpa", 7, 635},   {u"wpa", 8, 0},      {u"wpa2", 63, 0},
        {u"wpa2", 64, 0},     {u"wpa2", 65, 635},
    };
    for (const auto& c : cases) {
        WirelessFields f = Valid();
        f.security = c.security;
        // The same encryption is used for all rows, even with wpa: the builder does not check that
        // security and encryption go together.
        f.encryption = u"rc4";
        f.key = std::string(c.length, 'a');
        _QVConfiguration out{};
        EXPECT_EQ(BuildWirelessRecord(f, KeyUse::Save, FakeDerive, &out), c.message) << c.length;
        if (c.message == 0) {
            // Save derives nothing, so the stored key must have the typed length, up to the full
            // 64 characters.
            EXPECT_EQ(std::strlen(out.wireless.key), c.length);
        }
    }
}

TEST(WirelessRules, ConnectWithoutAPreSharedKeySendsNothing) {
    WirelessFields f = Valid();
    _QVConfiguration out{};
    int calls = 0;
    // Counts its calls and refuses without writing a key. The count separates a refused derivation
    // from one that was never asked for.
    const DeriveKey failing = [&](const std::string&, const std::string&, char*) {
        ++calls;
        return false;
    };
    EXPECT_EQ(BuildWirelessRecord(f, KeyUse::Connect, failing, &out), 629u);
    EXPECT_EQ(calls, 1);
    // 64 hexadecimal digits are the key itself; the derivation is not asked.
    f.key = "F42C6FC52DF0EBEF9EBB4B90B38A5F902E83FE1B135A70E23AED762E9710A12E";
    // Success with a derivation that can only fail proves that the digits were taken as they are.
    ASSERT_EQ(BuildWirelessRecord(f, KeyUse::Connect, failing, &out), 0u);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(std::string(out.wireless.key), f.key);
    // 64 other characters are a pass phrase, which the derivation refuses.
    f.key = std::string(64, 'g');
    EXPECT_EQ(BuildWirelessRecord(f, KeyUse::Connect, failing, &out), 629u);
    EXPECT_EQ(calls, 2);
    // Save is no connection: it keeps the phrase.
    EXPECT_EQ(BuildWirelessRecord(f, KeyUse::Save, failing, &out), 0u);
    EXPECT_EQ(calls, 2);
}

}  // namespace
}  // namespace toolbox
