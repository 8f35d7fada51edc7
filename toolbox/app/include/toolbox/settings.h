// The toolbox's own values: REG_SZ under the current user's key, and the toolbox folders.
#pragma once

#include <filesystem>
#include <string>

#include "base/wintypes.h"

namespace toolbox {

inline constexpr char16_t kToolboxKey[] = u"Software\\Tarsen\\KWX Series Q Card Printer";

// Reads a REG_SZ value into `buffer` (size in bytes). Found only when the value with its
// terminator fits; the text is always terminated. A missing key is created.
bool ReadRegistry(const WCHAR* name, WCHAR* buffer, DWORD sizeBytes);
bool WriteRegistry(const WCHAR* name, const WCHAR* text, DWORD sizeBytes);

// "<all-users profile>\KWX Series Q" as a Windows path; empty without the variable.
std::u16string ToolboxDataFolder();

}  // namespace toolbox
