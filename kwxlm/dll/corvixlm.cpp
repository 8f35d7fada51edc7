// CorvixLM.dll: the language monitor library the spooler loads.
#include "kwxlm/portlist.h"

extern "C" __attribute__((visibility("default"))) LPMONITOR2 InitializePrintMonitor2(
    PMONITORINIT pMonitorInit, PHANDLE phMonitor) {
    return LmInitializePrintMonitor2(pMonitorInit, phMonitor);
}

namespace {
// Process detach: the port-status thread is stopped before the library goes.
__attribute__((destructor)) void OnUnload() {
    PortList().StopPortStatusThread();
}
}  // namespace
