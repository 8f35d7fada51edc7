// A stored password record: {enabled, length, data}, the data protected; a record of exactly
// 40 bytes is of the earlier form with up to 32 bytes of plain text.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "base/wintypes.h"

namespace corvix::bridge {

inline constexpr std::size_t kMaxPasswordBytes = 32;
inline constexpr std::size_t kEarlierRecordSize = 40;
inline constexpr std::size_t kRecordHeaderSize = 8;

using Unprotect = std::function<bool(const BYTE* blob, std::size_t size, std::string* text)>;

// The record's text when it reads as an enabled password; nullopt otherwise (disabled, a
// length that does not fit, a blob that does not unprotect).
std::optional<std::string> PasswordRecordText(const BYTE* record, std::size_t size,
                                              const Unprotect& unprotect);

}  // namespace corvix::bridge
