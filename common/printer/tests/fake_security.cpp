// A security library whose LockPrinter records its last call: a key starting with '0' is
// refused, one starting with 'e' makes the export throw, any other succeeds.
#include <stdexcept>
#include <string>

#include "base/wintypes.h"

namespace {
std::u16string g_last;
int g_calls = 0;
}  // namespace

extern "C" __attribute__((visibility("default"))) int LockPrinter(const WCHAR* queue,
                                                                  const char* key, int timeout,
                                                                  int flag) {
    ++g_calls;
    const std::string k(key);
    const std::string rest = "|" + k + "|" + std::to_string(timeout) + "|" + std::to_string(flag);
    g_last = std::u16string(queue) + std::u16string(rest.begin(), rest.end());
    if (!k.empty() && k[0] == 'e')
        throw std::runtime_error("fake failure");
    return !k.empty() && k[0] == '0' ? 0 : 1;
}

extern "C" __attribute__((visibility("default"))) const char16_t* FakeLockLastCall() {
    return g_last.c_str();
}

extern "C" __attribute__((visibility("default"))) int FakeLockCalls() {
    return g_calls;
}
