// CQVCPortList: the monitor's open ports; its address is the monitor handle. The port-status
// thread runs from InitializePrintMonitor2 to Shutdown (or unload).
#pragma once

#include <atomic>
#include <thread>
#include <vector>

#include "base/wintypes.h"
#include "kwxlm/port.h"

class CQVCPortList {
public:
    CQVCPortList();
    ~CQVCPortList();
    CQVCPortList(const CQVCPortList&) = delete;
    CQVCPortList& operator=(const CQVCPortList&) = delete;

    BOOL AddPortToList(HANDLE wrappedMonitor, LPWSTR portName, LPWSTR printerName, PHANDLE out,
                       LPMONITOR2 wrapped);
    BOOL ClosePort(CQVCPort* port);
    // The port object of a handle the list handed out, or null.
    CQVCPort* Find(HANDLE handle);
    std::vector<CQVCPort*> Ports();

    // Serves a request that carries its printer and job in its name ("GetStatusNError,",
    // "ClearErrorMsg,") on the port that prints that job; "Refresh PrinterName" and other
    // "ClearErrorMsg" texts go to the receiving port's handler.
    DWORD GetPrinterDataPort(CQVCPort* receiving, LPCWSTR name, BYTE* out, DWORD size,
                             DWORD* returned);

    void StartPortStatusThread();
    // Sets the stop flag and waits for the thread, at most `boundMs` (it checks every step).
    void StopPortStatusThread(DWORD boundMs = 15000);
    // Tests shorten the thread's pause between passes.
    static void SetStatusInterval(DWORD ms);

private:
    void StatusThread();

    std::vector<CQVCPort*> m_ports;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_ended{true};
    HANDLE m_hMutex = nullptr;
    std::thread m_thread;
};

// The one port list of the module.
CQVCPortList& PortList();

// The monitor's entries, as the library exports them.
LPMONITOR2 LmInitializePrintMonitor2(PMONITORINIT init, PHANDLE monitor);
