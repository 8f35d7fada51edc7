/*
 * Builds the XML snippets for laminator console mode and commands, takes the text out of an answer
 * element, and splits raw input into command lines. Each function is a plain text conversion with
 * no shared state, and each one limits its input or its output by a constant.
 */
#include "toolbox/lamconsole_text.h"

namespace toolbox::lamconsole {

std::string ModeText(bool on) {
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><device_control><lam_ndc_mode>";
    text += on ? "on" : "off";
    text += "</lam_ndc_mode></device_control>";
    return text.substr(0, kMaxModeText - 1);
}

// The size limit applies to the finished element, tags and escapes included, so one '&' costs five
// characters. On false, *element is unchanged.
bool CommandElement(std::string_view command, std::string* element) {
    std::string text = "<lam_ndc_cmd>";
    for (char c : command) {
        switch (c) {
            case '&':
                text += "&amp;";
                break;
            case '<':
                text += "&lt;";
                break;
            case '>':
                text += "&gt;";
                break;
            default:
                text.push_back(c);
        }
    }
    text += "</lam_ndc_cmd>";
    if (text.size() > kMaxCommandElement)
        return false;
    *element = std::move(text);
    return true;
}

std::string AnswerText(std::string_view answer) {
    answer = answer.substr(0, answer.find('\0'));
    // 13 is the length of "<lam_ndc_rsp>", the part skipped before the answer. A closing tag found
    // earlier than that leaves no room for an opening one, and the result is empty.
    const std::size_t close = answer.find("</lam_ndc_rsp>");
    if (answer.empty() || close == std::string_view::npos || close < 13)
        return {};
    return std::string(answer.substr(13, close - 13)).substr(0, kMaxAnswer);
}

// Only a line feed ends a line. Empty lines are dropped and a last line without one still counts,
// so "a\n\nb" gives "a" and "b".
std::vector<std::string> CommandLines(std::string_view bytes) {
    bytes = bytes.substr(0, kMaxCommandElement);
    std::vector<std::string> lines;
    while (!bytes.empty()) {
        const std::size_t lf = bytes.find('\n');
        const std::string_view line = bytes.substr(0, lf);
        if (!line.empty())
            lines.emplace_back(line);
        if (lf == std::string_view::npos)
            break;
        bytes.remove_prefix(lf + 1);
    }
    return lines;
}

}  // namespace toolbox::lamconsole
