// The driver UI library's process state: its resource library and log switch, set up once at
// the first entry into the library and released when it unloads.
#pragma once

#include "base/wintypes.h"

namespace corvix::driverui {

// Runs the attach work once per process (every export calls it first).
void EnsureAttached();
// Frees what the attach work loaded.
void Detach();

// The resource library CorvixRes of the driver folder; null when it could not be loaded.
HMODULE ResModule();
// For tests that run the pages without a driver folder: the resource library to use.
void SetResModuleForTest(HMODULE res);
// For tests: the log switch as if read at attach.
void SetDebugLevelForTest(DWORD level);
// HKLM "DebugLevel" as read at attach (0 without the key).
DWORD DebugLevel();

}  // namespace corvix::driverui
