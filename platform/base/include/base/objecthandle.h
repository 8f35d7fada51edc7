// Handles for objects that another platform library keeps (devices, device information sets):
// they live in the process's one handle table, so CloseHandle and stale-handle checks work on
// them as on every other handle.
#pragma once

#include <memory>

#include "base/wintypes.h"

namespace corvix {

// `kind` is any address the owner uses as its tag; a lookup with another tag finds nothing.
HANDLE NewObjectHandle(std::shared_ptr<void> object, const void* kind);
std::shared_ptr<void> ObjectOfHandle(HANDLE h, const void* kind);
// Removes the entry (as CloseHandle does); false when the handle is not of that kind.
bool CloseObjectHandle(HANDLE h, const void* kind);

}  // namespace corvix
