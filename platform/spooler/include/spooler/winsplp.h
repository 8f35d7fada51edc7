// The monitor side of the spooler: what a port or language monitor library exports and the
// callbacks the spooler hands it. Records keep the 64-bit Windows layouts.
#pragma once

#include "registry/winreg.h"
#include "spooler/winspool.h"

#pragma pack(push, 8)

struct COMMTIMEOUTS {
    DWORD ReadIntervalTimeout;
    DWORD ReadTotalTimeoutMultiplier;
    DWORD ReadTotalTimeoutConstant;
    DWORD WriteTotalTimeoutMultiplier;
    DWORD WriteTotalTimeoutConstant;
};
using LPCOMMTIMEOUTS = COMMTIMEOUTS*;
static_assert(sizeof(COMMTIMEOUTS) == 20);

struct BIDI_REQUEST_CONTAINER;
struct BIDI_RESPONSE_CONTAINER;
using PBIDI_REQUEST_CONTAINER = BIDI_REQUEST_CONTAINER*;
using PBIDI_RESPONSE_CONTAINER = BIDI_RESPONSE_CONTAINER*;

// Registry callbacks of MONITORINIT. A key handle is a registry key (HKEY): the monitor's own
// root from MONITORINIT, a key opened through these callbacks, or HKEY_LOCAL_MACHINE.
struct MONITORREG {
    DWORD cbSize;
    LONG(*fpCreateKey)
    (HANDLE hcKey, LPCWSTR pszSubKey, DWORD dwOptions, REGSAM samDesired,
     LPSECURITY_ATTRIBUTES pSecurityAttributes, PHANDLE phckResult, PDWORD pdwDisposition,
     HANDLE hSpooler);
    LONG(*fpOpenKey)
    (HANDLE hcKey, LPCWSTR pszSubKey, REGSAM samDesired, PHANDLE phkResult, HANDLE hSpooler);
    LONG (*fpCloseKey)(HANDLE hcKey, HANDLE hSpooler);
    LONG (*fpDeleteKey)(HANDLE hcKey, LPCWSTR pszSubKey, HANDLE hSpooler);
    LONG(*fpEnumKey)
    (HANDLE hcKey, DWORD dwIndex, LPWSTR pszName, PDWORD pcchName, FILETIME* pftLastWriteTime,
     HANDLE hSpooler);
    LONG(*fpQueryInfoKey)
    (HANDLE hcKey, PDWORD pcSubKeys, PDWORD pcbKey, PDWORD pcValues, PDWORD pcbValue,
     PDWORD pcbData, PDWORD pcbSecurityDescriptor, FILETIME* pftLastWriteTime, HANDLE hSpooler);
    LONG(*fpSetValue)
    (HANDLE hcKey, LPCWSTR pszValue, DWORD dwType, const BYTE* pData, DWORD cbData,
     HANDLE hSpooler);
    LONG (*fpDeleteValue)(HANDLE hcKey, LPCWSTR pszValue, HANDLE hSpooler);
    LONG(*fpEnumValue)
    (HANDLE hcKey, DWORD dwIndex, LPWSTR pszValue, PDWORD pcbValue, PDWORD pType, PBYTE pData,
     PDWORD pcbData, HANDLE hSpooler);
    LONG(*fpQueryValue)
    (HANDLE hcKey, LPCWSTR pszValue, PDWORD pType, PBYTE pData, PDWORD pcbData, HANDLE hSpooler);
};
using PMONITORREG = MONITORREG*;
static_assert(sizeof(MONITORREG) == 88);

struct MONITORINIT {
    DWORD cbSize;
    HANDLE hSpooler;
    HANDLE hckRegistryRoot;
    PMONITORREG pMonitorReg;
    BOOL bLocal;
    LPCWSTR pszServerName;
};
using PMONITORINIT = MONITORINIT*;
static_assert(sizeof(MONITORINIT) == 48);
static_assert(offsetof(MONITORINIT, hckRegistryRoot) == 16);
static_assert(offsetof(MONITORINIT, pMonitorReg) == 24);

struct MONITOR2 {
    DWORD cbSize;
    BOOL(*pfnEnumPorts)
    (HANDLE hMonitor, LPWSTR pName, DWORD Level, LPBYTE pPorts, DWORD cbBuf, LPDWORD pcbNeeded,
     LPDWORD pcReturned);
    BOOL (*pfnOpenPort)(HANDLE hMonitor, LPWSTR pName, PHANDLE pHandle);
    BOOL(*pfnOpenPortEx)
    (HANDLE hMonitor, HANDLE hMonitorPort, LPWSTR pPortName, LPWSTR pPrinterName, PHANDLE pHandle,
     MONITOR2* pMonitor2);
    BOOL(*pfnStartDocPort)
    (HANDLE hPort, LPWSTR pPrinterName, DWORD JobId, DWORD Level, LPBYTE pDocInfo);
    BOOL (*pfnWritePort)(HANDLE hPort, LPBYTE pBuffer, DWORD cbBuf, LPDWORD pcbWritten);
    BOOL (*pfnReadPort)(HANDLE hPort, LPBYTE pBuffer, DWORD cbBuffer, LPDWORD pcbRead);
    BOOL (*pfnEndDocPort)(HANDLE hPort);
    BOOL (*pfnClosePort)(HANDLE hPort);
    BOOL (*pfnAddPort)(HANDLE hMonitor, LPWSTR pName, HWND hWnd, LPWSTR pMonitorName);
    BOOL(*pfnAddPortEx)
    (HANDLE hMonitor, LPWSTR pName, DWORD Level, LPBYTE lpBuffer, LPWSTR lpMonitorName);
    BOOL (*pfnConfigurePort)(HANDLE hMonitor, LPWSTR pName, HWND hWnd, LPWSTR pPortName);
    BOOL (*pfnDeletePort)(HANDLE hMonitor, LPWSTR pName, HWND hWnd, LPWSTR pPortName);
    BOOL(*pfnGetPrinterDataFromPort)
    (HANDLE hPort, DWORD ControlID, LPWSTR pValueName, LPWSTR lpInBuffer, DWORD cbInBuffer,
     LPWSTR lpOutBuffer, DWORD cbOutBuffer, LPDWORD lpcbReturned);
    BOOL (*pfnSetPortTimeOuts)(HANDLE hPort, LPCOMMTIMEOUTS lpCTO, DWORD reserved);
    BOOL(*pfnXcvOpenPort)
    (HANDLE hMonitor, LPCWSTR pszObject, ACCESS_MASK GrantedAccess, PHANDLE phXcv);
    DWORD(*pfnXcvDataPort)
    (HANDLE hXcv, LPCWSTR pszDataName, PBYTE pInputData, DWORD cbInputData, PBYTE pOutputData,
     DWORD cbOutputData, PDWORD pcbOutputNeeded);
    BOOL (*pfnXcvClosePort)(HANDLE hXcv);
    VOID (*pfnShutdown)(HANDLE hMonitor);
    DWORD(*pfnSendRecvBidiDataFromPort)
    (HANDLE hPort, DWORD dwAccessBit, LPCWSTR pAction, PBIDI_REQUEST_CONTAINER pReqData,
     PBIDI_RESPONSE_CONTAINER* ppResData);
    DWORD (*pfnNotifyUsedPorts)(HANDLE hMonitor, DWORD cPorts, PCWSTR* ppszPorts);
    DWORD (*pfnNotifyUnusedPorts)(HANDLE hMonitor, DWORD cPorts, PCWSTR* ppszPorts);
};
using PMONITOR2 = MONITOR2*;
using LPMONITOR2 = MONITOR2*;
static_assert(sizeof(MONITOR2) == 176);
static_assert(offsetof(MONITOR2, pfnEnumPorts) == 8);
static_assert(offsetof(MONITOR2, pfnOpenPortEx) == 24);
static_assert(offsetof(MONITOR2, pfnGetPrinterDataFromPort) == 104);
static_assert(offsetof(MONITOR2, pfnShutdown) == 144);

// What a port monitor's user-interface library gives the spooler's client
// (InitializePrintMonitorUI). A port name handed back by AddPortUI comes from the process heap.
struct MONITORUI {
    DWORD dwMonitorUISize;
    BOOL (*pfnAddPortUI)(PCWSTR pszServer, HWND hWnd, PCWSTR pszPortNameIn, PWSTR* ppszPortNameOut);
    BOOL (*pfnConfigurePortUI)(PCWSTR pName, HWND hWnd, PCWSTR pPortName);
    BOOL (*pfnDeletePortUI)(PCWSTR pszServer, HWND hWnd, PCWSTR pszPortName);
};
using PMONITORUI = MONITORUI*;
static_assert(sizeof(MONITORUI) == 32);
static_assert(offsetof(MONITORUI, pfnDeletePortUI) == 24);

#pragma pack(pop)

using PFN_InitializePrintMonitorUI = PMONITORUI (*)();

// The entry point every monitor library exports by name.
using PFN_InitializePrintMonitor2 = LPMONITOR2 (*)(PMONITORINIT pMonitorInit, PHANDLE phMonitor);

extern "C" {

// A monitor's view of who it serves. Inside the service every request of a client runs with
// that client's identity on the serving thread; RevertToPrinterSelf switches the thread to the
// service's own identity and returns a token of the client's, which ImpersonatePrinterClient
// puts back (and releases).
HANDLE RevertToPrinterSelf();
BOOL ImpersonatePrinterClient(HANDLE hToken);

// The identity the calling thread acts for: the impersonated client inside the service, the
// process's own user elsewhere. The platform stand-ins' access checks use it.
DWORD SplThreadClientUid();
DWORD SplThreadClientGid();

}  // extern "C"
