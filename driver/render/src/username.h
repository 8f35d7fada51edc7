#pragma once

#include "base/wintypes.h"

namespace corvix::render {

// The name of the user the driver runs for; false when it does not fit `capacity` characters
// with its terminator.
bool CurrentUserName(WCHAR* out, DWORD capacity);

}  // namespace corvix::render
