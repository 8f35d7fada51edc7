// The monitor object and the operations its entry points share.
#pragma once

#include <string>

#include "base/sync.h"
#include "portmon/netport.h"
#include "spooler/winsplp.h"

// One open Xcv handle; it stays in the monitor's list from XcvOpenPort to XcvClosePort.
struct NetXcvHandle {
    NetXcvHandle* next;
    std::u16string object;
    ACCESS_MASK granted;
    struct NetPortMonitor* monitor;
};

extern "C" LPMONITOR2 InitializePrintMonitor2(PMONITORINIT pMonitorInit, PHANDLE phMonitor);

struct NetPortMonitor {
    PMONITORINIT init;
    NetPort* ports;
    NetXcvHandle* xcvHandles;
    WCHAR currentPortName[123];
};

namespace corvix::portmon {

// The one lock of the module: port list, Xcv list, the document flag of StartDocPort.
extern CRITICAL_SECTION g_lock;

struct Lock : corvix::CriticalSectionLock {
    Lock() : corvix::CriticalSectionLock(g_lock) {}
};

// Registry and socket work runs as the spooler itself, then returns to the client.
class AsSpooler {
public:
    AsSpooler() : token_(RevertToPrinterSelf()) {}
    ~AsSpooler() {
        if (token_)
            ImpersonatePrinterClient(token_);
    }
    AsSpooler(const AsSpooler&) = delete;
    AsSpooler& operator=(const AsSpooler&) = delete;

private:
    HANDLE token_;
};

// Connection and receive/send time-outs (20000 ms); tests shorten them.
DWORD TimeoutMs();
void SetTimeoutMsForTest(DWORD milliseconds);

// Port list (callers hold the lock). Adding fails with ERROR_INVALID_NAME for a NULL, empty
// or too long name or one with "\", and with ERROR_ALREADY_EXISTS for a name in the list.
NetPort* AddPortObject(NetPortMonitor* monitor, LPCWSTR name);
void RemovePortObject(NetPortMonitor* monitor, LPCWSTR name);
NetPort* FindPort(NetPortMonitor* monitor, LPCWSTR name);
void FreePort(NetPort* port);

// Names under "Ports" that are not ports: "Ne", an optional "-", digits, ":".
bool IsSkippedName(const WCHAR* name);
// The port name check of every add: ERROR_SUCCESS or ERROR_INVALID_NAME.
DWORD CheckPortName(LPCWSTR name);

// The registry store.
bool StorePortAddress(NetPortMonitor* monitor, LPCWSTR portName, LPCWSTR address);
DWORD ReadPortAddress(NetPortMonitor* monitor, LPCWSTR portName, WCHAR text[123]);
bool IsAddressInUse(LPWSTR serverName, LPCWSTR address, DWORD* error, NetPortMonitor* monitor);
DWORD MakeNextPortName(NetPortMonitor* monitor);
// "Ports\<name>" deleted (a key already gone counts as deleted); the registry's error.
DWORD DeletePortKey(NetPortMonitor* monitor, LPCWSTR portName);
// "LastPort" on the monitor's own key; the registry's error.
DWORD StoreLastPort(NetPortMonitor* monitor, LPCWSTR portName);

// The Xcv entries of the table.
BOOL XcvOpenPort(HANDLE hMonitor, LPCWSTR pszObject, ACCESS_MASK GrantedAccess, PHANDLE phXcv);
DWORD XcvDataPort(HANDLE hXcv, LPCWSTR pszDataName, PBYTE pInputData, DWORD cbInputData,
                  PBYTE pOutputData, DWORD cbOutputData, PDWORD pcbOutputNeeded);
BOOL XcvClosePort(HANDLE hXcv);

// The port's stored address, parsed (INADDR_NONE when it has none).
ULONG LoadPortAddress(NetPort* port);

// Document entry points.
BOOL StartDocPort(HANDLE hPort, LPWSTR pPrinterName, DWORD JobId, DWORD Level, LPBYTE pDocInfo);
BOOL WritePort(HANDLE hPort, LPBYTE pBuffer, DWORD cbBuf, LPDWORD pcbWritten);
BOOL ReadPort(HANDLE hPort, LPBYTE pBuffer, DWORD cbBuffer, LPDWORD pcbRead);
BOOL EndDocPort(HANDLE hPort);
// Shuts the connection down and closes it; `drain` first lets everything sent reach the
// printer and reads its last answers.
void CloseConnection(NetPort* port, bool drain);

// The module's string table (500 port description, 507 monitor name), as LoadStringW.
int LoadModuleString(UINT id, LPWSTR buffer, int cchBufferMax);

}  // namespace corvix::portmon
