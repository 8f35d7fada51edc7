// The calling thread's user name, kept apart from the spooler's header, whose error names
// overlap the account header's.
#pragma once

#include "base/wintypes.h"

namespace corvix::bridge {

// At most capacity - 1 characters and a terminator; false when the name cannot be read.
bool CurrentUserName(WCHAR* out, DWORD capacity);

}  // namespace corvix::bridge
