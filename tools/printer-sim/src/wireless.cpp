/*
 * Plays the printer's wireless side: a scan that shows its access points after some requests, and
 * a join that settles after some status queries. radio_control starts the count that
 * access_points_text goes by. wireless_section_set decides at once whether a join will succeed,
 * but wireless_status_text lets the host see it only as it keeps asking. The counts and the
 * outcome live in wireless_, while the access points are read from the profile each time they are
 * needed.
 */
#include "printer_sim/wireless.h"

#include <strings.h>

#include <cstdlib>
#include <sstream>

#include "printer_sim/printer.h"
#include "printer_sim/profile.h"
#include "sections.h"
#include "xml_text.h"

namespace printer_sim {

namespace {

// Empty fields are kept, so that positions stay fixed. std::getline drops an empty last field,
// which is why it is added below: "a|b|" gives "a", "b" and "". An empty text gives no fields.
std::vector<std::string> Split(const std::string& text, char sep) {
    std::vector<std::string> out;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, sep))
        out.push_back(part);
    if (!text.empty() && text.back() == sep)
        out.emplace_back();
    return out;
}

// Where the text of the first <name> element starts and ends; false without one.
bool ElementSpan(const std::string& xml, const std::string& name, std::size_t* begin,
                 std::size_t* end) {
    std::size_t at = 0;
    while ((at = xml.find("<" + name, at)) != std::string::npos) {
        const std::size_t after = at + 1 + name.size();
        // The name must be complete, otherwise a search for "key" would also take "keys".
        if (after < xml.size() && (xml[after] == '>' || xml[after] == ' ')) {
            const std::size_t open = xml.find('>', after);
            if (open == std::string::npos)
                return false;
            // An empty span behind the tag: the element exists but has no text.
            if (xml[open - 1] == '/') {  // <name/>
                *begin = *end = open + 1;
                return true;
            }
            const std::size_t close = xml.find("</" + name + ">", open);
            if (close == std::string::npos)
                return false;
            *begin = open + 1;
            *end = close;
            return true;
        }
        at = after;
    }
    return false;
}

}  // namespace

// Reads access_point_1, access_point_2 and so on up to the first that is empty, so a gap hides
// whatever follows it. The fields are separated by '|' in the order they are read below.
std::vector<AccessPointSpec> ProfileAccessPoints(const Profile& profile) {
    std::vector<AccessPointSpec> out;
    for (int n = 1;; ++n) {
        const std::string line = profile.setting("access_point_" + std::to_string(n));
        if (line.empty())
            break;
        const auto f = Split(line, '|');
        AccessPointSpec ap;
        // A line may be cut short: a missing field reads as empty, which makes a number 0 and the
        // security or encryption "none".
        auto field = [&](std::size_t i) { return i < f.size() ? f[i] : std::string(); };
        ap.ssid = field(0);
        ap.bssid = field(1);
        ap.channel = std::atoi(field(2).c_str());
        ap.privacy = std::atoi(field(3).c_str());
        ap.signal = std::atoi(field(4).c_str());
        ap.security = field(5).empty() ? "none" : field(5);
        ap.encryption = field(6).empty() ? "none" : field(6);
        ap.key = field(7);
        out.push_back(std::move(ap));
    }
    return out;
}

// The key is left out of the list on purpose of the format: only wireless_section_set compares it.
std::string AccessPointsXml(const std::vector<AccessPointSpec>& points) {
    std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<AccessPoints>";
    for (const auto& p : points) {
        x += "<AccessPoint><SSID>" + xml_escape(p.ssid) + "</SSID><BSSID>" + xml_escape(p.bssid) +
             "</BSSID><Selected>false</Selected><Channel>" + std::to_string(p.channel) +
             "</Channel><Privacy>" + std::to_string(p.privacy) + "</Privacy><SignalStrength>" +
             std::to_string(p.signal) +
             "</SignalStrength><Infrastructure>true</Infrastructure><Security>" +
             xml_escape(p.security) + "</Security><Encryption>" + xml_escape(p.encryption) +
             "</Encryption><MaxDataRate>54</MaxDataRate></AccessPoint>";
    }
    return x + "</AccessPoints>\n";
}

// An empty result means either no such element or one without text; callers can't tell them apart.
std::string ElementText(const std::string& xml, const std::string& name) {
    std::size_t begin = 0, end = 0;
    if (!ElementSpan(xml, name, &begin, &end))
        return {};
    return xml_unescape(xml.substr(begin, end - begin));
}

std::string ReplaceElementText(const std::string& xml, const std::string& name,
                               const std::string& text) {
    std::size_t begin = 0, end = 0;
    // An element without text is left as it is, the same as a missing one, so a template needs
    // some text in each element that is to be replaced.
    if (!ElementSpan(xml, name, &begin, &end) || begin == end)
        return xml;
    return xml.substr(0, begin) + xml_escape(text) + xml.substr(end);
}

// With connect_queries 3, queries 1 and 2 say "associating" and the third gives the result. With 0
// or less the result shows at once. The word is empty when no join was asked for.
std::string WirelessState::state_word(int connect_queries) const {
    if (!joining)
        return {};
    if (connect_queries > 0 && status_queries < connect_queries)
        return "associating";
    return joins ? "connected" : "disconnected";
}

// ---- the printer's side -------------------------------------------------------------------

void Printer::radio_control(const std::string& payload) {
    const std::string word = ElementText(payload, "radio");
    wireless_.radio.push_back(word);
    log_locked("radio " + word);
    // A new scan starts the rounds again, so the list is empty once more until enough requests
    // came in.
    if (word == "scan") {
        wireless_.scanned = true;
        wireless_.ap_requests = 0;
    }
}

std::string Printer::access_points_text(const std::map<std::string, std::string>& vars) {
    // Before the first scan the profile's own document is served and no request is counted.
    if (!wireless_.scanned)
        return render("access_points", vars);
    ++wireless_.ap_requests;
    const long long rounds = profile_.setting_int("scan_rounds", 1);
    // With scan_rounds 2 the first request gets an empty list and the second the full one. The
    // default of 1 answers in full at once, and 0 or less never does.
    if (rounds <= 0 || wireless_.ap_requests < rounds)
        return AccessPointsXml({});
    return AccessPointsXml(ProfileAccessPoints(profile_));
}

void Printer::wireless_section_set(const std::string& payload) {
    std::size_t begin = 0, end = 0;
    if (!ElementSpan(payload, "wireless", &begin, &end))
        return;
    const std::string section = payload.substr(begin, end - begin);
    wireless_.joining = true;
    // Each join counts its queries from 0, so an earlier join can't make this one settle sooner.
    wireless_.status_queries = 0;
    wireless_.ssid = ElementText(section, "ssid");
    const std::string key = ElementText(section, "key");
    wireless_.joins = false;
    for (const auto& ap : ProfileAccessPoints(profile_)) {
        // The SSID must match exactly, the key in any letter case. An access point listed without
        // a key is joined with an empty one.
        if (ap.ssid == wireless_.ssid && strcasecmp(ap.key.c_str(), key.c_str()) == 0) {
            wireless_.joins = true;
            break;
        }
    }
    // The key never reaches the log.
    log_locked("wireless join of \"" + wireless_.ssid + "\": " +
               (wireless_.joins ? "known access point and key" : "no access point with that key"));
}

std::string Printer::wireless_status_text(const std::map<std::string, std::string>& vars) {
    std::string text = render("wireless_status", vars);
    if (!wireless_.joining)
        return text;
    // Counted before the word is chosen, so the first query after a join is number 1.
    ++wireless_.status_queries;
    const std::string word =
        wireless_.state_word(static_cast<int>(profile_.setting_int("connect_queries", 3)));
    text = ReplaceElementText(text, "state", word);
    // Until the join has succeeded, the SSID stays as the template gives it.
    if (word == "connected")
        text = ReplaceElementText(text, "ssid", wireless_.ssid);
    return text;
}

// The wireless section with the host's changes laid over the profile's. The tags are written anew,
// so attributes on the original one are lost; without a section the result is empty.
std::string Printer::wireless_section_now() const {
    const std::string config =
        apply_sections(profile_.render("configuration", general_vars()), config_set_);
    std::size_t begin = 0, end = 0;
    if (!ElementSpan(config, "wireless", &begin, &end))
        return {};
    return "<wireless>" + config.substr(begin, end - begin) + "</wireless>";
}

}  // namespace printer_sim
