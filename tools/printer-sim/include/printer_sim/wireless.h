// The printer's wireless radio as the host sees it: a scan that finds the profile's access
// points after a number of access-point requests, and a join that follows the wireless section
// a host sets (associating, then connected when SSID and key are those of a known access
// point, else disconnected).
#pragma once

#include <map>
#include <string>
#include <vector>

namespace printer_sim {

class Profile;

// One access point of the profile: setting "access_point_N = SSID|BSSID|CHANNEL|PRIVACY|
// SIGNAL|SECURITY|ENCRYPTION|KEY" (N from 1, in the order the printer reports them; KEY is the
// key text a joining host must send, for WPA the pre-shared key in hexadecimal).
struct AccessPointSpec {
    std::string ssid, bssid;
    int channel = 0, privacy = 0, signal = 0;
    std::string security, encryption, key;
};

std::vector<AccessPointSpec> ProfileAccessPoints(const Profile& profile);
// The access-point reply listing `points` (no text between the entries: the host counts
// every child node).
std::string AccessPointsXml(const std::vector<AccessPointSpec>& points);

// The text of the first <name> element in `xml` (empty when there is none).
std::string ElementText(const std::string& xml, const std::string& name);
// `xml` with the text of its first <name> element replaced (unchanged without one).
std::string ReplaceElementText(const std::string& xml, const std::string& name,
                               const std::string& text);

struct WirelessState {
    bool scanned = false;            // "radio" "scan" received
    int ap_requests = 0;             // access-point requests since the scan
    bool joining = false;            // a wireless section was set
    bool joins = false;              // its SSID and key match an access point
    std::string ssid;                // the SSID set
    int status_queries = 0;          // wireless status requests since the section was set
    std::vector<std::string> radio;  // the "radio" words received, oldest first
    // The state word selector 12 reports now (empty: the template's).
    std::string state_word(int connect_queries) const;
};

}  // namespace printer_sim
