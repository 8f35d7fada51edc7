// The registry copy of a queue's six bitmap file names: HKLM "...\PrinterSettings\<printer>",
// values UVFileName*, OPFileName*, IBFileName* (kind 0, 1, 2) of the front or back.
#pragma once

#include <optional>
#include <string>

#include "base/wintypes.h"

namespace corvix::settings {

// The root key of the queue's edition: the OEM edition's when the name holds its USB identity
// as "#vid_vvvv&pid_pppp#" in lower case or "#VID_VVVV&PID_PPPP#" in upper case.
std::u16string FileNameRootKey(std::u16string_view printerName);
// The value name of a kind and side; null for another kind.
const char16_t* FileNameValue(int kind, bool front);

// Creates the keys when needed. True when stored; true and nothing stored for another kind.
bool StoreFileName(std::u16string_view printerName, std::u16string_view fileName, int kind,
                   bool front);
// The stored name, opened for reading only; absent when the key or value is missing, empty,
// not text or longer than 65,535 characters. Another kind reads the key's default value.
std::optional<std::u16string> LoadFileName(std::u16string_view printerName, int kind, bool front);

}  // namespace corvix::settings
