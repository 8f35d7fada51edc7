// The monitor's own string table, compiled in until the resource library carries it.
#include <algorithm>

#include "base/wstr.h"
#include "internal.h"

namespace corvix::portmon {

namespace {
// Looks up fixed texts by numeric id and copies them into a caller's buffer.
struct Text {
    UINT id;
    const WCHAR* text;
};
constexpr Text kStrings[] = {
    {500, u"Tarsen KWX Series Q Card Printer Network Port"},
    {507, u"Tarsen Corvix Port Monitor"},
};
}  // namespace

// Returns the characters copied without the terminator. A long text is cut to cchBufferMax - 1; an
// unknown id gives an empty string and 0.
int LoadModuleString(UINT id, LPWSTR buffer, int cchBufferMax) {
    if (buffer == nullptr || cchBufferMax <= 0)
        return 0;
    for (const Text& t : kStrings) {
        if (t.id != id)
            continue;
        std::u16string_view s(t.text);
        std::size_t n = std::min<std::size_t>(s.size(), static_cast<std::size_t>(cchBufferMax - 1));
        std::copy_n(s.data(), n, buffer);
        buffer[n] = 0;
        return static_cast<int>(n);
    }
    buffer[0] = 0;
    return 0;
}

}  // namespace corvix::portmon
