// A popup companion that records the arguments of its last call and answers 4.
#include <string>

#include "base/wintypes.h"

namespace {
std::u16string g_last;
}

extern "C" __attribute__((visibility("default"))) DWORD DoShowErrorMessage(LPCWSTR printer,
                                                                           LPCWSTR port, DWORD job,
                                                                           DWORD title, DWORD text,
                                                                           DWORD code, DWORD oem,
                                                                           DWORD lock) {
    auto n = [](DWORD v) {
        const std::string s = std::to_string(v);
        return std::u16string(s.begin(), s.end());
    };
    g_last = std::u16string(printer) + u"|" + port + u"|" + n(job) + u"|" + n(title) + u"|" +
             n(text) + u"|" + n(code) + u"|" + n(oem) + u"|" + n(lock);
    return 4;
}

extern "C" __attribute__((visibility("default"))) const char16_t* FakeCompanionLastCall() {
    return g_last.c_str();
}
