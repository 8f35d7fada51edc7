/*
 * Takes a card from its job XML to a stop at an encoding station and on again. station_note_job
 * stores what the job asks for, station_holds keeps the card in the feed stage, and job_control
 * releases or ejects it; station_job_status and station_state report the stop meanwhile.
 * station_device_control moves a card without a job and uses a deadline that station_moving
 * compares with the clock. ein_encoded_ decides whether the track texts come from an encode job or
 * from the profile.
 */
#include "station.h"

#include <string>

#include "printer_sim/printer.h"
#include "printer_util.h"
#include "xml_text.h"

namespace printer_sim {

namespace {

// The feeder has no card for a move to a station.
constexpr std::uint16_t kPrinterErrFeederEmpty = 4016;

// The double-quoted value of `name`, or an empty string when it is missing or its closing quote
// is. A false match only moves the search on by one character.
std::string attribute(const std::string& attrs, const std::string& name) {
    for (std::size_t at = attrs.find(name); at != std::string::npos;
         at = attrs.find(name, at + 1)) {
        // A name counts only at the start or after white space, so looking for "contact" doesn't
        // stop inside "program_contact".
        if (at > 0 && attrs[at - 1] != ' ' && attrs[at - 1] != '\t' && attrs[at - 1] != '\r' &&
            attrs[at - 1] != '\n')
            continue;
        std::size_t i = at + name.size();
        while (i < attrs.size() && attrs[i] == ' ')
            ++i;
        if (i >= attrs.size() || attrs[i] != '=')
            continue;
        ++i;
        while (i < attrs.size() && attrs[i] == ' ')
            ++i;
        if (i >= attrs.size() || attrs[i] != '"')
            continue;
        const std::size_t close = attrs.find('"', i + 1);
        if (close == std::string::npos)
            return {};
        return attrs.substr(i + 1, close - i - 1);
    }
    return {};
}

}  // namespace

namespace {

// The first start tag `name` at or after `from`: its attribute text, and where its content
// starts (npos when it closes itself). False when there is none. Plain scanning keeps the
// work linear in the job's size.
bool start_tag(const std::string& xml, const std::string& name, std::size_t from,
               std::string* attrs, std::size_t* content, std::size_t* after) {
    for (std::size_t at = xml.find("<" + name, from); at != std::string::npos;
         at = xml.find("<" + name, at + 1)) {
        const std::size_t n = at + 1 + name.size();
        // The name must end here, otherwise a search for "card" would take a tag such as "cards".
        if (n < xml.size() && xml[n] != '>' && xml[n] != '/' && xml[n] != ' ' && xml[n] != '\t' &&
            xml[n] != '\r' && xml[n] != '\n')
            continue;
        const std::size_t close = xml.find('>', n);
        if (close == std::string::npos)
            return false;
        // The closing slash is kept out of the attribute text. In "<card/>" n is 5 and close is 6,
        // so the text is empty and there is no content.
        const bool empty = close > n && xml[close - 1] == '/';
        *attrs = xml.substr(n, close - n - (empty ? 1 : 0));
        *content = empty ? std::string::npos : close + 1;
        *after = close + 1;
        return true;
    }
    return false;
}

}  // namespace

// Only the first smart element is read, and only the exact value "yes" sets a flag. Without the
// element the stop keeps its default values.
StationStop station_request(const std::string& job_xml) {
    StationStop s;
    std::string attrs;
    std::size_t content = 0, after = 0;
    if (!start_tag(job_xml, "smart", 0, &attrs, &content, &after))
        return s;
    s.contact = attribute(attrs, "program_contact") == "yes";
    s.contactless = attribute(attrs, "program_contactless") == "yes";
    return s;
}

// `tracks` is written only on success, so on false the caller's texts stay as they were.
bool encoded_tracks(const std::string& job_xml, std::array<std::string, 3>* tracks) {
    std::string attrs;
    std::size_t content = 0, after = 0;
    // A read card carries no data to encode.
    if (start_tag(job_xml, "card", 0, &attrs, &content, &after) &&
        attribute(attrs, "read") == "mag")
        return false;
    // A magdata element that closes itself has no content to search.
    if (!start_tag(job_xml, "magdata", 0, &attrs, &content, &after) || content == std::string::npos)
        return false;
    const std::size_t end = job_xml.find("</magdata>", content);
    if (end == std::string::npos)
        return false;
    const std::string body = job_xml.substr(content, end - content);
    std::array<std::string, 3> found;
    bool any = false;
    // Each round resumes behind the last start tag, also after a `continue`, so the loop moves
    // forward and ends.
    for (std::size_t from = 0; start_tag(body, "track", from, &attrs, &content, &after);
         from = after) {
        std::string text;
        if (content != std::string::npos) {
            const std::size_t stop = body.find('<', content);
            text = body.substr(content, (stop == std::string::npos ? body.size() : stop) - content);
        }
        const std::string number = attribute(attrs, "number");
        // Exactly one digit from 1 to 3 is accepted, which keeps the index below in range: '3' -
        // '1' is 2. When a number comes twice the later text wins, and a track that closes itself
        // counts as an empty text.
        if (number.size() != 1 || number[0] < '1' || number[0] > '3')
            continue;
        found[number[0] - '1'] = xml_unescape(text);
        any = true;
    }
    if (any)
        *tracks = found;
    return any;
}

// ---- the printer's side ---------------------------------------------------------------------

void Printer::station_note_job(Card& card, const std::string& job_xml) {
    card.station = station_request(job_xml);
    std::array<std::string, 3> tracks;
    // A job without tracks changes nothing here, so the texts of the last encoded card stay for
    // later Get EIN requests.
    if (encoded_tracks(job_xml, &tracks)) {
        station_.ein_tracks = tracks;
        ein_encoded_ = true;
        log_locked("card " + std::to_string(card.ordinal) + " tracks kept for Get EIN");
    }
}

// True as long as the card has to stay at its station. The first such call marks the arrival,
// which station_card looks for, so the arrival is logged once however often this is asked.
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

// The first card in cards_ that has arrived and isn't released, or null. A card that wants a
// station but hasn't been through station_holds yet is not found.
Printer::Card* Printer::station_card() {
    for (auto& c : cards_) {
        if (c.stage == Stage::kFeed && c.station.arrived && !c.station.released)
            return &c;
    }
    return nullptr;
}

// Records the selector before acting on it, so ones without an effect show up in the state too.
// The reply is the same whether or not a card was found.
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
            // The card's time starts again at the release, so its wait at the station isn't
            // counted in it.
            at->since = Clock::now();
            log_locked("card " + std::to_string(at->ordinal) + " leaves the station");
        }
    } else if (h.selector == 5) {
        // This printer's choice: the card at the station, else a held card, is ejected and its
        // job ends.
        Card* held = at;
        // The loop runs to the end of cards_, so with several held cards the last one is taken.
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
            // With "hold" gone the search above no longer matches this card, so a second selector
            // 5 doesn't eject it again.
            held->destination.clear();
            // A card already ejecting or done keeps its stage and its time; only an earlier stage
            // is moved forward.
            if (held->stage < Stage::kEject) {
                held->stage = Stage::kEject;
                held->since = Clock::now();
            }
            log_locked("card " + std::to_string(held->ordinal) + " ejected by Job Control 5");
        }
    }
    return reply(kJobControl, 0, "");
}

// Adds the station's variables to a job status, and nothing for a card without a station. When
// both stations are asked for, only contact_state is set.
void Printer::station_job_status(const Card& card, std::map<std::string, std::string>* vars) {
    const StationStop& s = card.station;
    if (!s.wants_station())
        return;
    const bool waiting = card.stage == Stage::kFeed && s.arrived && !s.released;
    // The word is empty before the arrival, at_station during the wait and done_ok after the
    // release.
    const char* word = waiting ? "at_station" : s.released ? "done_ok" : "";
    (*vars)[s.contact ? "contact_state" : "contactless_state"] = word;
    if (waiting)
        (*vars)["position_in_transport"] = "in_process";
}

void Printer::station_device_control(const std::string& payload) {
    std::string attrs;
    std::size_t content = 0, after = 0;
    if (!start_tag(payload, "transport", 0, &attrs, &content, &after) ||
        content == std::string::npos)
        return;
    const std::size_t stop = payload.find('<', content);
    std::string word =
        payload.substr(content, (stop == std::string::npos ? payload.size() : stop) - content);
    // Blanks are trimmed from both ends because the moves below are compared as whole words.
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!word.empty() && blank(word.back()))
        word.pop_back();
    while (!word.empty() && blank(word.front()))
        word.erase(word.begin());
    const std::string move = word;
    if (move == "hopper_to_contactless" || move == "hopper_to_contact") {
        // Only a count of exactly 0 is an empty feeder. A negative count passes this test and
        // isn't lowered below, so it never runs out.
        if (cards_in_feeder_ == 0) {
            media_error_ = true;
            raise_error(kPrinterErrFeederEmpty, -1, "no card for " + move);
            return;
        }
        if (cards_in_feeder_ > 0)
            --cards_in_feeder_;
        station_.transported = true;
        // The default is four steps, so a step_ count of 50 gives 200 ms. A negative setting ends
        // the move at once.
        const long long ms = profile_.setting_int("transport_ms", 4 * step_.count());
        transport_until_ = Clock::now() + std::chrono::milliseconds(ms < 0 ? 0 : ms);
        log_locked("transport: a card to the " +
                   std::string(move == "hopper_to_contact" ? "contact" : "contactless") +
                   " station");
    } else if (move == "center_to_output") {
        // The message depends on the flag, so it has to be logged before the flag is cleared.
        log_locked(station_.transported ? "transport: the station's card ejected"
                                        : "transport: no card to eject");
        station_.transported = false;
        // The output move lasts one step, even when there was no card to eject.
        transport_until_ = Clock::now() + step_;
    }
}

// False when no move was ever started. A deadline that has passed needs no reset.
bool Printer::station_moving() const {
    return transport_until_ && Clock::now() < *transport_until_;
}

// Once a job has encoded tracks, the loop doesn't run and the profile's ein_track1 to ein_track3
// are ignored. The texts are escaped here because they are kept unescaped.
std::string Printer::ein_text(std::uint8_t argument) {
    std::array<std::string, 3> tracks = station_.ein_tracks;
    for (int i = 0; i < 3 && !ein_encoded_; ++i)
        tracks[i] = profile_.setting("ein_track" + std::to_string(i + 1));
    return render("ein", {{"argument", std::to_string(argument)},
                          {"track1", xml_escape(tracks[0])},
                          {"track2", xml_escape(tracks[1])},
                          {"track3", xml_escape(tracks[2])}});
}

// Fills in a copy, so the profile's tracks and the waiting card's details are worked out afresh on
// each call and never stored in station_.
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
