// Typed address, MAC and key texts as any bytes: the tests and the record builder never read
// past the text, and what they accept fits the record.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "toolbox/panel_wireless_rules.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const char* c = text.c_str();  // up to the first zero byte, as a text box would give
    toolbox::ValidateIp(c);
    toolbox::IpFromText(c);
    toolbox::ValidateMAC(c);
    unsigned char mac[6];
    toolbox::ReadMacFields(c, mac);
    toolbox::_tagAccessPoint entry{};
    std::memcpy(entry.BSSID, mac, 6);
    const _tagAccessPoints points{&entry, 1};
    if (toolbox::FindAP(points, c, 0) != 0)
        __builtin_trap();
    toolbox::WirelessFields f;
    f.ipAddress = f.subnetMask = f.gateway = c;
    f.ssid = f.bssid = c;
    f.security = u"wpa2";
    f.encryption = u"ccmp";
    f.key = c;
    const toolbox::DeriveKey derive = [](const std::string&, const std::string&, char out[128]) {
        std::memset(out, 'A', 64);
        out[64] = 0;
        return true;
    };
    _QVConfiguration out{};
    for (auto use : {toolbox::KeyUse::Save, toolbox::KeyUse::SaveNoKey, toolbox::KeyUse::Connect}) {
        if (toolbox::BuildWirelessRecord(f, use, derive, &out) == 0 &&
            (out.wireless.ssid[sizeof out.wireless.ssid - 1] != 0 ||
             out.wireless.key[sizeof out.wireless.key - 1] != 0))
            __builtin_trap();
    }
    return 0;
}
