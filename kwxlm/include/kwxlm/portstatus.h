// One pass of the port-status thread: keeps the spooler's status of each port and the
// transport's offline flag in line with what the printer answers.
#pragma once

#include <vector>

#include "base/wintypes.h"
#include "kwxlm/port.h"

// How a pass learns whether a printer answers and whether its queue prints to several ports;
// tests replace them.
struct PortStatusProbes {
    bool (*reachable)(DWORD address);
    bool (*pooled)(const WCHAR* printerName);
};
PortStatusProbes DefaultPortStatusProbes();

// The pass over `ports`; the caller holds the list mutex for all of it.
void PortStatusPass(const std::vector<CQVCPort*>& ports, const PortStatusProbes& probes);
