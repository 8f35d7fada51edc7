#include <string>

#include "base/crt.h"
#include "base/format.h"
#include "base/sysinfo.h"
#include "base/wstr.h"
#include "notify/kwxnotify.h"
#include "printer/jobwatch.h"
#include "printer/passphrase.h"
#include "printer/popups.h"

namespace corvix::notify {
namespace {

// Decimal, as the starters write them; a word that is no number reads 0.
DWORD Number(LPCWSTR word) {
    return static_cast<DWORD>(wcstol(word, nullptr, 10));
}

}  // namespace

LPCWSTR SkipProgramWord(LPCWSTR line) {
    if (line == nullptr)
        return u"";
    if (*line == u'"') {
        ++line;
        while (*line && *line != u'"')
            ++line;
        if (*line == u'"')
            ++line;
    } else {
        while (*line && *line != u' ' && *line != u'\t')
            ++line;
    }
    while (*line == u' ' || *line == u'\t')
        ++line;
    return line;
}

int RunWords(int count, LPWSTR* words) {
    switch (count) {
        case 2: {
            int answer;
            if (_wcsicmp(words[1], u"passkeyfail") == 0)
                answer = printer::ShowPassKeyFailWindow(words[0], 0);
            else if (_wcsicmp(words[1], u"invalidpasskey") == 0)
                answer = printer::ShowPassKeyFailWindow(words[0], 1);
            else
                answer = printer::ShowPassKeyWindow(words[0], Number(words[1]));
            // The phrase went to the starter through the section; none stays in this process.
            WCHAR none[1];
            printer::TakePassPhrase(none, 1);
            return answer;
        }
        case 3: {
            // The port word is not needed: the watch takes the queue's own port.
            const LONG job = wcstol(words[2], nullptr, 10);
            OutputDebugStringW(corvix::FormatW(u"NotifyErrorToClient called for %d", job).c_str());
            return static_cast<int>(printer::MonitorJobErrors(words[0], job));
        }
        case 7:
            return printer::ShowErrorWindow(words[0], words[1], Number(words[2]), Number(words[3]),
                                            Number(words[4]), Number(words[5]), Number(words[6]));
        default:
            return 1;
    }
}

}  // namespace corvix::notify
