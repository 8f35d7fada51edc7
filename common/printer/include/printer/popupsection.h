// The shared section "Global\KWXQ_%x" of a popup program: made by the process that started the
// program, 260 bytes of UTF-16 text. The starter writes "close" into it to end the program's error
// windows; a confirmed pass phrase goes back through it.
#pragma once

#include <string>
#include <string_view>

#include "base/wintypes.h"

namespace corvix::printer {

inline constexpr DWORD kPopupSectionBytes = 260;

// "Global\KWXQ_<pid in lower-case hexadecimal>".
std::u16string PopupSectionName(DWORD pid);

// This process's section, opened (never created) for reading or writing, and only when it can
// be trusted with what passes through it: its owner is this program's account, the spooler's
// account or an administrator, and no other account may read it. Null otherwise, as if it were
// missing.
HANDLE OpenPopupSection(bool write);
// Whether an open section's file passes that test; exposed for the tests.
bool PopupSectionTrusted(HANDLE section);

// The section holds exactly "close" and its terminator.
bool PopupSectionSaysClose();
// Clears all 260 bytes, then writes `text` (cut to 129 characters) and its terminator; false
// when there is no trusted section.
bool WritePopupSection(std::u16string_view text);

}  // namespace corvix::printer
