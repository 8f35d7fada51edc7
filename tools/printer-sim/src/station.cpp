#include "station.h"

#include <regex>

#include "printer_sim/printer.h"
#include "printer_util.h"

namespace printer_sim {

namespace {

// The feeder has no card for a move to a station.
constexpr std::uint16_t kPrinterErrFeederEmpty = 4016;

std::string attribute(const std::string& attrs, const std::string& name) {
    const std::regex re("\\b" + name + "\\s*=\\s*\"([^\"]*)\"");
    std::smatch m;
    return std::regex_search(attrs, m, re) ? m[1].str() : std::string();
}

std::string unescape(const std::string& text) {
    static const std::pair<const char*, char> kEntities[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        bool done = false;
        if (text[i] == '&') {
            for (const auto& [entity, c] : kEntities) {
                if (text.compare(i, std::char_traits<char>::length(entity), entity) == 0) {
                    out += c;
                    i += std::char_traits<char>::length(entity);
                    done = true;
                    break;
                }
            }
        }
        if (!done)
            out += text[i++];
    }
    return out;
}

}  // namespace

StationStop station_request(const std::string& job_xml) {
    StationStop s;
    const std::regex smart_re("<smart\\b([^>]*)>");
    std::smatch m;
    if (!std::regex_search(job_xml, m, smart_re))
        return s;
    const std::string attrs = m[1].str();
    s.contact = attribute(attrs, "program_contact") == "yes";
    s.contactless = attribute(attrs, "program_contactless") == "yes";
    return s;
}

bool encoded_tracks(const std::string& job_xml, std::array<std::string, 3>* tracks) {
    // A read card carries no data to encode.
    const std::regex card_re("<card\\b([^>]*)>");
    std::smatch card;
    if (std::regex_search(job_xml, card, card_re) && attribute(card[1].str(), "read") == "mag")
        return false;
    const std::regex mag_re("<magdata\\b[^>]*>([\\s\\S]*?)</magdata>");
    const std::regex track_re("<track\\b([^>]*?)(?:/>|>([^<]*)</track>)");
    std::smatch mag;
    if (!std::regex_search(job_xml, mag, mag_re))
        return false;
    const std::string body = mag[1].str();
    std::array<std::string, 3> found;
    bool any = false;
    for (auto t = std::sregex_iterator(body.begin(), body.end(), track_re);
         t != std::sregex_iterator(); ++t) {
        const std::string number = attribute((*t)[1].str(), "number");
        if (number.size() != 1 || number[0] < '1' || number[0] > '3')
            continue;
        found[number[0] - '1'] = unescape((*t)[2].str());
        any = true;
    }
    if (any)
        *tracks = found;
    return any;
}

std::string xml_text(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// ---- the printer's side ---------------------------------------------------------------------

void Printer::station_note_job(Card& card, const std::string& job_xml) {
    card.station = station_request(job_xml);
    std::array<std::string, 3> tracks;
    if (encoded_tracks(job_xml, &tracks)) {
        station_.ein_tracks = tracks;
        ein_encoded_ = true;
        log_locked("card " + std::to_string(card.ordinal) + " tracks kept for Get EIN");
    }
}

bool Printer::station_holds(Card& card) {
    if (card.stage != Stage::kFeed || !card.station.wants_station() || card.station.released)
        return false;
    if (!card.station.arrived) {
        card.station.arrived = true;
        log_locked("card " + std::to_string(card.ordinal) + " action " +
                   std::to_string(card.action_id) + " at the " +
                   (card.station.contact ? "contact" : "contactless") + " station");
    }
    return true;
}

Printer::Card* Printer::station_card() {
    for (auto& c : cards_) {
        if (c.stage == Stage::kFeed && c.station.arrived && !c.station.released)
            return &c;
    }
    return nullptr;
}

Outcome Printer::job_control(const QVCHdr& h) {
    log_locked("Job Control " + std::to_string(h.selector));
    station_.job_controls.push_back(h.selector);
    Card* at = station_card();
    if (h.selector == 1) {
        // The card goes on to its destination ("hold" keeps it in the printer).
        if (at == nullptr) {
            log_locked("Job Control 1: no card at the station");
        } else {
            at->station.released = true;
            at->since = Clock::now();
            log_locked("card " + std::to_string(at->ordinal) + " leaves the station");
        }
    } else if (h.selector == 5) {
        // This printer's choice: the card at the station, else a held card, is ejected and its
        // job ends.
        Card* held = at;
        if (held == nullptr) {
            for (auto& c : cards_) {
                if (c.destination == "hold" &&
                    (c.stage == Stage::kEject || c.stage == Stage::kDone))
                    held = &c;
            }
        }
        if (held == nullptr) {
            log_locked("Job Control 5: no card held");
        } else {
            held->station.released = true;
            held->destination.clear();
            if (held->stage < Stage::kEject) {
                held->stage = Stage::kEject;
                held->since = Clock::now();
            }
            log_locked("card " + std::to_string(held->ordinal) + " ejected by Job Control 5");
        }
    }
    return reply(kJobControl, 0, "");
}

void Printer::station_job_status(const Card& card, std::map<std::string, std::string>* vars) {
    const StationStop& s = card.station;
    if (!s.wants_station())
        return;
    const bool waiting = card.stage == Stage::kFeed && s.arrived && !s.released;
    const char* word = waiting ? "at_station" : s.released ? "done_ok" : "";
    (*vars)[s.contact ? "contact_state" : "contactless_state"] = word;
    if (waiting)
        (*vars)["position_in_transport"] = "in_process";
}

void Printer::station_device_control(const std::string& payload) {
    const std::regex re("<transport\\b[^>]*>\\s*([a-z_]+)\\s*</transport>");
    std::smatch m;
    if (!std::regex_search(payload, m, re))
        return;
    const std::string move = m[1].str();
    if (move == "hopper_to_contactless" || move == "hopper_to_contact") {
        if (cards_in_feeder_ == 0) {
            media_error_ = true;
            raise_error(kPrinterErrFeederEmpty, -1, "no card for " + move);
            return;
        }
        if (cards_in_feeder_ > 0)
            --cards_in_feeder_;
        station_.transported = true;
        const long long ms = profile_.setting_int("transport_ms", 4 * step_.count());
        transport_until_ = Clock::now() + std::chrono::milliseconds(ms < 0 ? 0 : ms);
        log_locked("transport: a card to the " +
                   std::string(move == "hopper_to_contact" ? "contact" : "contactless") +
                   " station");
    } else if (move == "center_to_output") {
        log_locked(station_.transported ? "transport: the station's card ejected"
                                        : "transport: no card to eject");
        station_.transported = false;
        transport_until_ = Clock::now() + step_;
    }
}

bool Printer::station_moving() const {
    return transport_until_ && Clock::now() < *transport_until_;
}

std::string Printer::ein_text(std::uint8_t argument) {
    std::array<std::string, 3> tracks = station_.ein_tracks;
    for (int i = 0; i < 3 && !ein_encoded_; ++i)
        tracks[i] = profile_.setting("ein_track" + std::to_string(i + 1));
    return render("ein", {{"argument", std::to_string(argument)},
                          {"track1", xml_text(tracks[0])},
                          {"track2", xml_text(tracks[1])},
                          {"track3", xml_text(tracks[2])}});
}

StationState Printer::station_state() const {
    StationState s = station_;
    for (int i = 0; i < 3 && !ein_encoded_; ++i)
        s.ein_tracks[i] = profile_.setting("ein_track" + std::to_string(i + 1));
    for (const auto& c : cards_) {
        if (c.stage == Stage::kFeed && c.station.arrived && !c.station.released) {
            s.action_id = c.action_id;
            s.contact = c.station.contact;
            s.contactless = c.station.contactless;
        }
    }
    return s;
}

}  // namespace printer_sim
