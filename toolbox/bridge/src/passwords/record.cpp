/*
 * Decodes a password record held in memory, checking header and lengths before the data is used
 * and leaving decryption to the caller's function. RecordText in passwords.cpp applies the same
 * checks in the same order, so a change to the format has to reach both.
 */
#include "record.h"

#include <cstdint>
#include <cstring>

namespace corvix::bridge {

std::optional<std::string> PasswordRecordText(const BYTE* record, std::size_t size,
                                              const Unprotect& unprotect) {
    if (record == nullptr || size < kRecordHeaderSize)
        return std::nullopt;
    std::int32_t header[2] = {0, 0};
    std::memcpy(header, record, sizeof header);
    if (header[0] == 0 || header[1] < 0)
        return std::nullopt;
    const std::size_t length = static_cast<std::size_t>(header[1]);
    // Tested before the exact-length rule, which an earlier record with a short password would
    // fail.
    if (size == kEarlierRecordSize) {
        if (length > kMaxPasswordBytes)
            return std::nullopt;
        return std::string(reinterpret_cast<const char*>(record + kRecordHeaderSize), length);
    }
    if (length != size - kRecordHeaderSize)
        return std::nullopt;
    if (length == 0)
        return std::string();
    std::string text;
    if (!unprotect(record + kRecordHeaderSize, length, &text))
        return std::nullopt;
    return text;
}

}  // namespace corvix::bridge
