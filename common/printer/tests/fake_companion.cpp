// A popup companion that records the arguments of its last call and answers 4.
#include <string>

#include "base/wintypes.h"

namespace {
// One record shared by the message, question and failure exports: each call overwrites the whole
// string, so a test reads it before making the next call. It is a global of this library and lasts
// only while the library stays loaded.
std::u16string g_last;
}

extern "C" __attribute__((visibility("default"))) DWORD DoShowErrorMessage(LPCWSTR printer,
                                                                           LPCWSTR port, DWORD job,
                                                                           DWORD title, DWORD text,
                                                                           DWORD code, DWORD oem,
                                                                           DWORD lock) {
    // Widening char by char is enough here, since std::to_string yields only ASCII digits.
    auto n = [](DWORD v) {
        const std::string s = std::to_string(v);
        return std::u16string(s.begin(), s.end());
    };
    // Fields keep the order of the parameters. Printer "KWX USB", port "USB001", job 7, title 380,
    // text 500, code 4001, oem 1 and lock 2 give "KWX USB|USB001|7|380|500|4001|1|2".
    g_last = std::u16string(printer) + u"|" + port + u"|" + n(job) + u"|" + n(title) + u"|" +
             n(text) + u"|" + n(code) + u"|" + n(oem) + u"|" + n(lock);
    return 4;
}

// The pointer leads into g_last, so callers copy the text before another export records or the
// library is unloaded.
extern "C" __attribute__((visibility("default"))) const char16_t* FakeCompanionLastCall() {
    return g_last.c_str();
}

// The pass-phrase question answers 1 with a phrase of its own; the failure notice records its
// arguments and answers 7.
extern "C" __attribute__((visibility("default"))) DWORD DoShowPassKeyWindow(LPCWSTR printer,
                                                                            LPWSTR phrase,
                                                                            DWORD capacity,
                                                                            DWORD job, DWORD code) {
    const std::u16string answer = u"companion pass phrase text";
    std::size_t n = 0;
    // Testing n + 1 keeps one place for the terminator: a capacity of 7 takes 6 characters. With a
    // capacity of 0 nothing is written at all.
    for (; n < answer.size() && n + 1 < capacity; ++n)
        phrase[n] = answer[n];
    if (capacity > 0)
        phrase[n] = 0;
    // The job becomes a single character, so only 0 to 9 read as digits. Job 4 with code 16003
    // records "|4|A" after the printer; any other code ends in B.
    g_last = std::u16string(printer) + u"|" + std::u16string(1, static_cast<char16_t>(u'0' + job)) +
             u"|" + std::u16string(1, code == 16003 ? u'A' : u'B');
    return 1;
}

extern "C" __attribute__((visibility("default"))) DWORD DoShowPassKeyFailWindow(LPCWSTR printer,
                                                                                DWORD one,
                                                                                DWORD zero) {
    g_last = std::u16string(printer) + u"|" + std::u16string(1, static_cast<char16_t>(u'0' + one)) +
             u"|" + std::u16string(1, static_cast<char16_t>(u'0' + zero));
    return 7;
}
