// Relay replies and response files as any bytes: the challenge, the action and its kind.
#include <cstddef>
#include <cstdint>
#include <string>

#include "toolbox/lamconsole_text.h"
#include "toolbox/supportrequest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const std::string challenge = toolbox::support::ReadChallenge(bytes);
    toolbox::support::ChallengeAnswer(challenge, "0123456789");
    const std::string action = toolbox::support::ReadAction(toolbox::support::ResponseText(bytes));
    toolbox::support::KindOfAction(action);
    toolbox::lamconsole::AnswerText(bytes);
    toolbox::lamconsole::CommandLines(bytes);
    return 0;
}
