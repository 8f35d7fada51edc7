#include "base/codepage.h"

namespace {

int Base64Value(unsigned char c) {
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

}  // namespace

namespace corvix {

std::u16string Utf7ToUtf16(std::string_view s) {
    std::u16string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c != '+') {
            out.push_back(static_cast<char16_t>(c));
            ++i;
            continue;
        }
        if (i + 1 < s.size() && s[i + 1] == '-') {  // "+-" is a plus sign
            out.push_back(u'+');
            i += 2;
            continue;
        }
        if (i + 1 >= s.size() || Base64Value(static_cast<unsigned char>(s[i + 1])) < 0) {
            out.push_back(u'+');  // a shift that carries nothing keeps its byte
            ++i;
            continue;
        }
        ++i;
        std::uint32_t bits = 0;
        int count = 0;
        while (i < s.size()) {
            const int v = Base64Value(static_cast<unsigned char>(s[i]));
            if (v < 0)
                break;
            bits = (bits << 6) | static_cast<std::uint32_t>(v);
            count += 6;
            if (count >= 16) {
                count -= 16;
                out.push_back(static_cast<char16_t>((bits >> count) & 0xFFFF));
            }
            ++i;
        }
        if (i < s.size() && s[i] == '-')
            ++i;  // the run's end mark is absorbed
    }
    return out;
}

}  // namespace corvix
