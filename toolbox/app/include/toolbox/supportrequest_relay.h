// The support mail relay exchange and the settings it runs on.
#pragma once

#include <string>

namespace toolbox::support {

// HKLM "Software\Tarsen\KWX Series Q Card Printer": the relay's address (empty: no relay),
// the fixed physical-address prefix and the OEM code of the example.
struct RelaySettings {
    std::u16string relayAddress;
    std::u16string addressPrefix = u"00-1f-e6-03";
    std::u16string oemExample = u"TRSN";
};
RelaySettings ReadRelaySettings();

// One exchange with the relay: the challenge, then the mail request with its answer. True when
// the mail request was sent and answered with a 2xx status.
bool SendMailThoughInet(const std::u16string& recipient, const std::u16string& sender,
                        const std::string& subject, const std::string& data,
                        const std::u16string& fileName);

}  // namespace toolbox::support
