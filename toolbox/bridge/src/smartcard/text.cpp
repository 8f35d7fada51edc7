/*
 * Builds the UTF-16 texts that card operations return and sorts card replies by their status
 * bytes. Reply bytes or the numbers of a failure become a string first, and Hand then allocates
 * the copy that the caller owns. In the other direction, characters are cut to bytes and appended
 * to a command. The functions keep no state between calls.
 */
#include "text.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "base/codepage.h"

namespace corvix::bridge {

WCHAR* NewText(std::u16string_view s) {
    auto* out = new WCHAR[s.size() + 1];
    if (!s.empty())
        std::memcpy(out, s.data(), s.size() * sizeof(WCHAR));
    out[s.size()] = 0;
    return out;
}

void Hand(WCHAR** text, std::int32_t* textLength, std::u16string_view s) {
    if (text)
        *text = NewText(s);
    // The length leaves out the terminator that NewText adds.
    if (textLength)
        *textLength = static_cast<std::int32_t>(s.size());
}

std::u16string HexText(const std::uint8_t* bytes, std::size_t n) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::u16string out;
    out.reserve(n * 3);
    for (std::size_t i = 0; i < n; ++i) {
        out.push_back(static_cast<char16_t>(kDigits[bytes[i] >> 4]));
        out.push_back(static_cast<char16_t>(kDigits[bytes[i] & 0x0F]));
        out.push_back(u' ');
    }
    return out;
}

std::u16string DataText(const std::uint8_t* bytes, std::size_t n, bool hex) {
    if (hex)
        return HexText(bytes, n);
    return Utf7ToUtf16(std::string_view(reinterpret_cast<const char*>(bytes), n));
}

std::u16string ByteText(const std::uint8_t* bytes, std::size_t n, bool hex) {
    if (hex)
        return HexText(bytes, n);
    return std::u16string(bytes, bytes + n);
}

std::u16string Message(const char* format, ...) {
    char buffer[160];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(buffer, sizeof(buffer), format, args);
    va_end(args);
    if (n < 0)
        return {};
    // vsnprintf returns the length it wanted, not what it stored: for a wanted 200, the text is
    // cut to the 159 characters in the buffer.
    return std::u16string(buffer, buffer + std::min<std::size_t>(n, sizeof(buffer) - 1));
}

std::vector<std::uint8_t> LowBytes(const WCHAR* data, std::size_t n) {
    std::vector<std::uint8_t> out(n);
    for (std::size_t i = 0; i < n; ++i)
        out[i] = static_cast<std::uint8_t>(data[i] & 0xFF);
    return out;
}

void Append(std::vector<std::uint8_t>* command, const std::vector<std::uint8_t>& tail) {
    // Growing once up front means no old buffer with part of the tail, which may be a key, is left
    // behind by a reallocation.
    command->reserve(command->size() + tail.size());
    for (std::uint8_t b : tail)
        command->push_back(b);
}

Reply Judge(const std::vector<std::uint8_t>& response) {
    if (response.size() < 2)
        return Reply::Short;
    if (response.size() == 2 && !IsOk(response))
        return Reply::Status;
    // Longer replies land here without a look at their status, as does a bare 90 00, which holds
    // zero data bytes.
    return Reply::Data;
}

bool IsOk(const std::vector<std::uint8_t>& response) {
    return response.size() == 2 && response[0] == 0x90 && response[1] == 0x00;
}

}  // namespace corvix::bridge
