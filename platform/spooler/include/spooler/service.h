// The spooler service core, hosted by spoolerd or by a test in its own process. It serves the
// machine root that MachineRoot() names at start.
#pragma once

#include <memory>
#include <string>

#include "spooler/winsplp.h"

namespace corvix::spooler {

struct ServiceOptions {
    // Calls made in this process (monitors, the host itself) run directly; off, they go over
    // the socket like any other client's.
    bool inProcessApi = true;
    // Open every queue's port at start (printer data works between jobs).
    bool openPortsAtStart = true;
    // A client that stops in the middle of a frame (or leaves an answer untaken) this long
    // loses its connection.
    int frameTimeoutMs = 10000;
};

class Service {
public:
    // Loads the state of the root, its monitors and queued jobs, and starts listening.
    static std::unique_ptr<Service> Start(const ServiceOptions& options, std::string* error);
    virtual ~Service() = default;
    // Stops listening, ends the despooling threads and shuts the monitors down.
    virtual void Stop() = 0;
};

// A monitor that lives in this program rather than in a library of the system folder: the
// monitor key's "Driver" value `dllName` resolves to `entry`. The built-in port monitors are
// registered this way ("usbmon.dll", "localspl.dll").
void RegisterMonitorEntry(const std::u16string& dllName, PFN_InitializePrintMonitor2 entry);

// After fork() in a process that hosts the service: this process's calls go to the socket.
void UseSocketTransport();

// The built-in port monitors.
LPMONITOR2 InitializeUsbMonitor(PMONITORINIT init, PHANDLE monitor);
LPMONITOR2 InitializeLocalMonitor(PMONITORINIT init, PHANDLE monitor);

}  // namespace corvix::spooler
