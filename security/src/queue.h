// The library's one rule for opening a queue by name, shared by the key readers and the lock.
#pragma once

#include "base/wintypes.h"

namespace security_internal {

// The widest access granted, tried in turn; null when none is.
HANDLE OpenQueue(const WCHAR* queue);

}  // namespace security_internal
