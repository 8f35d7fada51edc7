// The laminator's own command interpreter behind "Device Control": native-debug mode on and off,
// single commands (sent bare, without device_control), their answers handed out once by
// "Laminator Response", and the laminator words "save", "read" and "default".
#include <regex>

#include "printer_sim/printer.h"
#include "sections.h"
#include "xml_text.h"

namespace printer_sim {

namespace {

// The text of the first element `name` (no attributes expected), or nullopt.
std::optional<std::string> element(const std::string& xml, const std::string& name) {
    // The tags must match exactly, and the first closing tag after the opening one ends the
    // element. The text comes back still escaped; an element with nothing in it gives an empty
    // string, which callers can tell from nullopt.
    const std::string open = "<" + name + ">", close = "</" + name + ">";
    const std::size_t a = xml.find(open);
    if (a == std::string::npos)
        return std::nullopt;
    const std::size_t b = xml.find(close, a + open.size());
    if (b == std::string::npos)
        return std::nullopt;
    return xml.substr(a + open.size(), b - a - open.size());
}

// The five predefined entities and numeric references; false on anything else after "&".
bool decode_xml(const std::string& text, std::string* out) {
    out->clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '&') {
            out->push_back(text[i]);
            continue;
        }
        const std::size_t end = text.find(';', i);
        if (end == std::string::npos)
            return false;
        // For "&#x41;" the name is "#x41": the x selects base 16, parsing starts two characters
        // in, and 0x41 is appended as 'A'. "&#65;" gives the same through base 10.
        const std::string name = text.substr(i + 1, end - i - 1);
        static const std::pair<const char*, char> kNamed[] = {
            {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
        bool done = false;
        for (const auto& [n, c] : kNamed) {
            if (name == n) {
                out->push_back(c);
                done = true;
            }
        }
        if (!done && name.size() > 1 && name[0] == '#') {
            const bool hex = name[1] == 'x';
            char* stop = nullptr;
            const unsigned long v =
                std::strtoul(name.c_str() + (hex ? 2 : 1), &stop, hex ? 16 : 10);
            // One reference yields one byte, so values above 0xff are refused. The test for 0 also
            // catches a reference without digits, such as "&#;x" cut to "#x", and *stop catches
            // trailing junk.
            if (*stop != '\0' || v == 0 || v > 0xff)
                return false;
            out->push_back(static_cast<char>(v));
            done = true;
        }
        if (!done)
            return false;
        // Jumps to the semicolon; the loop's own increment then steps past it.
        i = end;
    }
    return true;
}

// The fields that zero_lamination() sets to 0. They go into a regular expression unescaped, so a
// name added here must hold no pattern characters.
constexpr const char* kAdjustments[] = {
    "patch_length_adj",      "coarse_x_offset",       "speed_adjust",    "passthru_speed_adj",
    "top_x_adj_fine_offset", "bot_x_adj_fine_offset", "top_temp_adjust", "bot_temp_adjust"};

}  // namespace

// Returns true when the payload was a laminator matter and *o holds its reply; on false *o is
// untouched and the caller may try another handler. Console commands are taken only bare, mode
// changes and laminator words only inside device_control. The caller holds the printer's lock.
bool Printer::lamination_device_control(const QVCHdr& h, const std::string& payload, Outcome* o) {
    const bool bare = payload.find("<device_control>") == std::string::npos;
    if (bare && payload.find("<lam_ndc_cmd>") != std::string::npos) {
        std::string command;
        const auto raw = element(payload, "lam_ndc_cmd");
        // The search above saw only the opening tag, so a missing closing tag ends up here too.
        // This check comes before the mode check, so unreadable text gets the parameter error even
        // while native debug is off.
        if (!raw || !decode_xml(*raw, &command)) {
            log_locked("laminator console: unreadable command refused");
            *o = reply(h.command, kErrInvalidParameter, "");
            return true;
        }
        if (!lam_console_.on) {
            log_locked("laminator console: command while native debug is off refused");
            *o = reply(h.command, kErrInvalidCommand, "");
            return true;
        }
        lam_console_.commands.push_back(command);
        // The answer is looked up in the profile under the decoded command: "ver" reads the
        // setting "ndc_answer.ver", and without one the answer is "OK". Each accepted command
        // queues exactly one answer for laminator_response().
        const std::string answer = profile_.setting("ndc_answer." + command);
        lam_console_.answers.push_back(answer.empty() ? "OK" : answer);
        log_locked("laminator console: " + command.substr(0, 200));
        *o = h.value != 0 ? read_reply(h, render("laminator_debug", general_vars()))
                          : reply(h.command, 0, "");
        return true;
    }
    if (bare)
        return false;
    if (const auto mode = element(payload, "lam_ndc_mode")) {
        if (*mode != "on" && *mode != "off") {
            *o = reply(h.command, kErrInvalidParameter, "");
            return true;
        }
        lam_console_.on = *mode == "on";
        // Switching off drops the answers not yet fetched, while the list of commands stays for
        // state().
        if (!lam_console_.on)
            lam_console_.answers.clear();
        log_locked("laminator console: native debug " + *mode);
        *o = h.value != 0 ? read_reply(h, render("laminator_debug", general_vars()))
                          : reply(h.command, 0, "");
        return true;
    }
    if (const auto word = element(payload, "laminator")) {
        if (*word != "save" && *word != "read" && *word != "default")
            return false;  // "scal" and the rest: the device-control parser's
        lam_console_.words.push_back(*word);
        if (*word == "default")
            zero_lamination();
        log_locked("laminator: " + *word);
        *o = h.value != 0 ? read_reply(h, render("laminator_debug", general_vars()))
                          : reply(h.command, 0, "");
        return true;
    }
    return false;
}

// Hands out the oldest queued answer and removes it, so answers come in the order of their
// commands and each is given once. An empty queue gives an empty element, not an error. The answer
// is escaped because a profile text may hold markup characters.
Outcome Printer::laminator_response(const QVCHdr& h) {
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    if (lam_console_.answers.empty()) {
        text += "<laminator_response></laminator_response>\n";
    } else {
        text += "<laminator_response><lam_ndc_rsp>" + xml_escape(lam_console_.answers.front()) +
                "</lam_ndc_rsp></laminator_response>\n";
        lam_console_.answers.pop_front();
    }
    return read_reply(h, text);
}

// The laminator's factory values: every adjustment of the lamination section 0.
void Printer::zero_lamination() {
    XmlSections current;
    // Starts from the configuration with earlier writes already laid over it, so the other
    // lamination values a host has set survive the reset.
    root_sections(apply_sections(render("configuration", general_vars()), config_set_), &current);
    for (const auto& [name, xml] : current) {
        if (name != "lamination")
            continue;
        std::string zeroed = xml;
        for (const char* a : kAdjustments) {
            // Group 1 is the opening tag with any attributes and group 3 the closing tag. In the
            // replacement, "$01" is group 1 in two-digit form followed by a literal 0; "$10" would
            // mean group 10. So "<speed_adjust>12</speed_adjust>" becomes
            // "<speed_adjust>0</speed_adjust>", and a field that is absent is not added.
            const std::regex field(std::string("(<") + a + "(\\s[^>]*)?>)[^<]*(</" + a + ">)");
            zeroed = std::regex_replace(zeroed, field, "$010$3");
        }
        // The result is stored as an overlay, as a host's own write would be, and the change
        // counter rises once for each lamination section found.
        overlay_sections(&config_set_, {{name, zeroed}});
        ++param_chg_counter_;
    }
}

}  // namespace printer_sim
