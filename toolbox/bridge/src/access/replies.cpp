// The reply conversions: every copy bounded by the reply length and the buffer.
#include <algorithm>
#include <cstring>

#include "access.h"
#include "base/codepage.h"

namespace corvix::bridge {

bool ReplyHeaderOk(const void* reply, DWORD length) {
    if (reply == nullptr || length < 15)
        return false;
    const BYTE* b = static_cast<const BYTE*>(reply);
    // The low byte comes first: bytes 13 and 14 holding 0x05 and 0x01 give 0x0105, or 261, and the
    // reply is refused.
    return (b[13] | b[14] << 8) == 0;
}

std::u16string WideReply(const void* buffer, DWORD size, DWORD length) {
    const std::size_t bytes = std::min(size, length);
    // Halving drops an odd last byte: a length of 7 gives three units. A length of 0 gives an
    // empty text.
    std::u16string text(bytes / 2, u'\0');
    std::memcpy(text.data(), buffer, text.size() * 2);
    if (auto nul = text.find(u'\0'); nul != std::u16string::npos)
        text.resize(nul);
    return text;
}

std::string AnsiText(std::u16string_view text) {
    return Utf16ToAnsi(text);
}

bool DwordReply(const void* buffer, DWORD length, std::int32_t* value) {
    // Nothing is written for a short reply, so the caller's value stays.
    if (length < 4)
        return false;
    std::memcpy(value, buffer, 4);
    return true;
}

}  // namespace corvix::bridge
