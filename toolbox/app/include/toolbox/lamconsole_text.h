// The laminator console's texts without windows: the mode and command elements, the answer
// element and the lines of a command file.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace toolbox::lamconsole {

inline constexpr std::size_t kMaxCommandElement = 10240;
inline constexpr std::size_t kMaxModeText = 260;
inline constexpr std::size_t kMaxAnswer = 260;

// "<?xml ...?><device_control><lam_ndc_mode>on|off</lam_ndc_mode></device_control>".
std::string ModeText(bool on);
// "<lam_ndc_cmd>command</lam_ndc_cmd>" with "&", "<" and ">" escaped; false when the element
// would pass 10240 bytes (nothing is then sent).
bool CommandElement(std::string_view command, std::string* element);
// The text inside a "<lam_ndc_rsp>" answer; empty without the closing tag.
std::string AnswerText(std::string_view answer);
// The lines of a command file (at most its first 10240 bytes), split at line feeds; a carriage
// return before a line feed stays; empty lines are left out.
std::vector<std::string> CommandLines(std::string_view bytes);

}  // namespace toolbox::lamconsole
