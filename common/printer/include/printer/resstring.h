// Strings of the resource library CorvixRes, loaded from the spooler's driver folder once per
// process (tried again on the next call while it cannot be loaded).
#pragma once

#include "base/wintypes.h"

namespace corvix::printer {

// 1 when a non-empty string was copied into `buffer` (capacity in characters), else 0 (the
// buffer then holds an empty string).
int LoadResString(WCHAR* buffer, int capacity, UINT id);

}  // namespace corvix::printer
