// CorvixLM.dll: the language monitor library the spooler loads.
#include "kwxlm/portlist.h"

extern "C" __attribute__((visibility("default"))) LPMONITOR2 InitializePrintMonitor2(
    PMONITORINIT pMonitorInit, PHANDLE phMonitor) {
    return LmInitializePrintMonitor2(pMonitorInit, phMonitor);
}

// Unload stops the port-status thread: the port list's destructor does it, with its bound.
