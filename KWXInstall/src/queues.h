// Spooler helpers the installer steps share.
#pragma once

#include <string>
#include <vector>

#include "base/wintypes.h"
#include "spooler/winspool.h"

namespace corvix::install {

struct QueueEntry {
    std::u16string name;
    std::u16string driver;
};

// The queues of an enumeration at level 2; empty when it finds nothing or fails (`ok` false
// for a failure other than an empty list).
std::vector<QueueEntry> EnumQueues(DWORD flags, bool* ok = nullptr);

// One level of GetPrinterW (a size query and a read); empty when the size query yields nothing.
std::vector<BYTE> GetPrinterLevel(HANDLE printer, DWORD level);

// A queue opened with full access, or null.
HANDLE OpenQueue(const std::u16string& name);

// The Windows path of a queue's temporary file "<Temp>\<queue><suffix>", or empty when the name
// would reach outside the Temp folder.
std::u16string TempFileOf(const std::u16string& queue, const char16_t* suffix);

}  // namespace corvix::install
