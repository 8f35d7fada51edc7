#include "printer/resstring.h"

#include <atomic>
#include <mutex>

#include "base/module.h"
#include "base/paths.h"

namespace corvix::printer {
namespace {

// The resource library offers its string table through the same call Windows programs use on
// a module handle.
using LoadStringFn = int (*)(HMODULE, UINT, LPWSTR, int);

std::mutex g_mu;
HMODULE g_res = nullptr;

}  // namespace

int LoadResString(WCHAR* buffer, int capacity, UINT id) {
    if (buffer == nullptr || capacity <= 0)
        return 0;
    buffer[0] = 0;
    HMODULE res = nullptr;
    {
        std::lock_guard lock(g_mu);
        if (g_res == nullptr) {
            const std::u16string path = SpoolerDriverDirectory() + u"CorvixRes.dll";
            g_res = LoadLibraryW(path.c_str());
        }
        res = g_res;
    }
    if (res == nullptr)
        return 0;
    auto load = reinterpret_cast<LoadStringFn>(GetProcAddress(res, "LoadStringW"));
    if (load == nullptr)
        return 0;
    const int n = load(res, id, buffer, capacity);
    if (n <= 0) {
        buffer[0] = 0;
        return 0;
    }
    return 1;
}

}  // namespace corvix::printer
