/*
 * Turns fault descriptions such as "error code=5 card=2 stage=print" into Fault values.
 * parse_fault_script cuts a script into lines and hands each one that isn't blank to
 * parse_fault_line, which reads the kind, then the key=value words, and then checks that the
 * combination makes sense for that kind. Both give results only on success, and otherwise return
 * false with a message that quotes the offending text or names the line.
 */
#include "printer_sim/faults.h"

#include <cerrno>
#include <cstdlib>
#include <map>

namespace printer_sim {

namespace {

// Carriage return counts as a blank, so lines with CRLF endings give the same words. Runs of
// blanks never produce empty words.
std::vector<std::string> split_words(std::string_view s) {
    std::vector<std::string> words;
    size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\r'))
            ++i;
        size_t b = i;
        while (i < s.size() && s[i] != ' ' && s[i] != '\t' && s[i] != '\r')
            ++i;
        if (i > b)
            words.emplace_back(s.substr(b, i - b));
    }
    return words;
}

// Accepts a whole decimal number from lo to hi, both included, and leaves out untouched on
// failure. "12x" fails because parsing stops at the x.
bool to_int(const std::string& s, int lo, int hi, int* out) {
    if (s.empty())
        return false;
    // strtol sets errno on overflow but doesn't reset it on success, so an old value would reject
    // a good number.
    errno = 0;
    char* end = nullptr;
    long v = std::strtol(s.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || v < lo || v > hi)
        return false;
    *out = static_cast<int>(v);
    return true;
}

bool valid_stage(const std::string& s) {
    return s == "receive" || s == "feed" || s == "encode" || s == "print" || s == "transfer" ||
           s == "laminate" || s == "eject";
}

}  // namespace

bool parse_fault_line(std::string_view line, Fault* out, std::string* error) {
    auto hash = line.find('#');
    if (hash != std::string_view::npos)
        line = line.substr(0, hash);
    auto words = split_words(line);
    if (words.empty()) {
        *error = "empty fault";
        return false;
    }
    static const std::map<std::string, FaultKind> kinds = {
        {"error", FaultKind::kError},
        {"door", FaultKind::kDoor},
        {"lam_door", FaultKind::kLamDoor},
        {"panel_cancel", FaultKind::kPanelCancel},
        {"drop", FaultKind::kDrop},
        {"slow", FaultKind::kSlow},
        {"no_reply", FaultKind::kNoReply},
        {"refuse", FaultKind::kRefuse},
        {"media_out", FaultKind::kMediaOut},
        {"udp_split", FaultKind::kUdpSplit},
        {"udp_other_port", FaultKind::kUdpOtherPort},
        {"offline", FaultKind::kOffline},
    };
    auto k = kinds.find(words[0]);
    if (k == kinds.end()) {
        *error = "unknown fault kind \"" + words[0] + "\"";
        return false;
    }
    // Filled locally and moved to out at the very end, so a rejected line leaves the caller's
    // Fault as it was.
    Fault f;
    f.kind = k->second;
    f.text.clear();
    // Rebuilds the line with single blanks and no comment. It is done before the keys are read
    // because their error messages quote it.
    for (size_t i = 0; i < words.size(); ++i)
        f.text += (i ? " " : "") + words[i];
    bool have_code = false, have_delay = false;
    for (size_t i = 1; i < words.size(); ++i) {
        const std::string& w = words[i];
        auto eq = w.find('=');
        if (eq == std::string::npos) {
            // "door open" is the one form with a bare word; the word stays in the text but sets
            // nothing.
            if (f.kind == FaultKind::kDoor && w == "open")
                continue;
            *error = "expected key=value, got \"" + w + "\"";
            return false;
        }
        // Splits at the first equals sign. When a key is repeated, the later value wins.
        std::string key = w.substr(0, eq), value = w.substr(eq + 1);
        bool ok = true;
        if (key == "code" || key == "error") {
            ok = to_int(value, 0, 65535, &f.code);
            have_code = ok;
        } else if (key == "card") {
            ok = to_int(value, 0, 1 << 30, &f.card);
        } else if (key == "stage") {
            f.stage = value;
            ok = valid_stage(value);
        } else if (key == "clear_after" || key == "close_after" ||
                   (key == "for" && f.kind == FaultKind::kOffline)) {
            // The three spellings fill the same field, but "for" is taken only by an offline fault
            // and is an unknown key for other kinds.
            ok = to_int(value, 0, 1 << 30, &f.clear_after_ms);
        } else if (key == "command") {
            ok = to_int(value, 0, 255, &f.command);
        } else if (key == "selector") {
            ok = to_int(value, 0, 255, &f.selector);
        } else if (key == "skip") {
            ok = to_int(value, 0, 1 << 30, &f.skip);
        } else if (key == "count") {
            ok = to_int(value, 0, 1 << 30, &f.count);
        } else if (key == "delay") {
            ok = to_int(value, 0, 600000, &f.delay_ms);
            have_delay = ok;
        } else if (key == "state") {
            f.state = value;
            ok = value == "done_error" || value == "cancelled_by_error";
        } else if (key == "media") {
            f.media = value;
            ok = value == "cards" || value == "ribbon";
        } else if (key == "after") {
            ok = to_int(value, 0, 1 << 30, &f.after);
        } else if (key == "parts") {
            ok = to_int(value, 2, 64, &f.parts);
        } else {
            *error = "unknown key \"" + key + "\" in fault \"" + f.text + "\"";
            return false;
        }
        if (!ok) {
            *error = "bad value \"" + value + "\" for " + key + " in fault \"" + f.text + "\"";
            return false;
        }
    }
    // Zero is a legal code, so the value alone can't show whether code= was given; have_code
    // records that. have_delay does the same for a slow fault.
    if ((f.kind == FaultKind::kError || f.kind == FaultKind::kRefuse) && !have_code) {
        *error = "fault \"" + f.text + "\" needs code=";
        return false;
    }
    // "error code=0" is rejected, while "error code=0 state=done_error" passes.
    if (f.kind == FaultKind::kError && f.code == 0 && f.state.empty()) {
        *error = "fault \"" + f.text + "\": code 0 only ends a card failed (state=)";
        return false;
    }
    if (!f.state.empty() && f.kind != FaultKind::kError) {
        *error = "fault \"" + f.text + "\": state= belongs to an error";
        return false;
    }
    if (f.kind == FaultKind::kSlow && !have_delay) {
        *error = "fault \"" + f.text + "\" needs delay=";
        return false;
    }
    if (f.kind == FaultKind::kMediaOut && f.media.empty()) {
        *error = "fault \"" + f.text + "\" needs media=cards or media=ribbon";
        return false;
    }
    // Here card=0 counts as no card, so a panel cancel needs a card number of at least 1 as well
    // as a stage.
    if (f.kind == FaultKind::kPanelCancel && (f.card == 0 || f.stage.empty())) {
        *error = "fault \"" + f.text + "\" needs card= and stage=";
        return false;
    }
    // True when just one of the two is present: card=2 alone gives true != false and is rejected,
    // as is stage=print with card=0. Both together, or neither, pass.
    if ((f.card > 0) != !f.stage.empty() &&
        (f.kind == FaultKind::kError || f.kind == FaultKind::kDoor ||
         f.kind == FaultKind::kLamDoor)) {
        *error = "fault \"" + f.text + "\": card= and stage= go together";
        return false;
    }
    *out = std::move(f);
    return true;
}

// Adds the script's faults after those already in out. They are collected in a separate list
// first, so one bad line means none of the script is added.
bool parse_fault_script(std::string_view script, std::vector<Fault>* out, std::string* error) {
    std::vector<Fault> parsed;
    size_t pos = 0, line_no = 0;
    // The last line needs no newline: pos is then set to size + 1, which ends the loop. A script
    // ending in a newline gets one more pass over an empty line, which is skipped.
    while (pos <= script.size()) {
        size_t nl = script.find('\n', pos);
        std::string_view line =
            script.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
        pos = nl == std::string_view::npos ? script.size() + 1 : nl + 1;
        ++line_no;
        // Blank and comment lines are filtered out here because parse_fault_line treats them as an
        // error. They still count in line_no, so messages match the script's own numbering.
        auto words = split_words(line.substr(0, line.find('#')));
        if (words.empty())
            continue;
        Fault f;
        std::string e;
        if (!parse_fault_line(line, &f, &e)) {
            *error = "line " + std::to_string(line_no) + ": " + e;
            return false;
        }
        parsed.push_back(std::move(f));
    }
    out->insert(out->end(), parsed.begin(), parsed.end());
    return true;
}

}  // namespace printer_sim
