// A built-in port monitor that cannot open its device marks the queues of the port as used
// offline (PRINTER_ATTRIBUTE_WORK_OFFLINE), as a removed USB printer's queue is, and clears the
// mark when the device opens again. A queue the user set offline stays offline.
#pragma once

#include <string>

#include "base/wintypes.h"

namespace corvix::spooler {

// `spooler` is the hSpooler of the monitor's MONITORINIT.
void MarkPortOffline(HANDLE spooler, const std::u16string& port, bool offline);

}  // namespace corvix::spooler
