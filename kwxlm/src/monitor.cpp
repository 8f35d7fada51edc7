// The monitor's entries and module state.
#include <cstring>
#include <mutex>

#include "base/crt.h"
#include "base/winerror.h"
#include "kwxlm/module.h"
#include "kwxlm/portlist.h"
#include "printer/notify.h"
#include "printer/queries.h"
#include "printer/usbident.h"
#include "rpc/rpc.h"

namespace kwxlm {
namespace {

constexpr const char* kVersion = "1.0.0.0";

PMONITORINIT g_init = nullptr;
DWORD g_debugLevel = 8;
// The spooler is given this table's address, so it must live as long as the module.
MONITOR2 g_table{};
std::once_flag g_crashFilter;

// The handle is the port object's own address and is cast unchecked, so only handles that came
// from opening a port here may be passed.
CQVCPort* PortOf(HANDLE h) {
    return static_cast<CQVCPort*>(h);
}

// pMonitor2 is the table of the port monitor underneath, which the port uses for its real input
// and output. Its needed entries are checked here, before the port is listed.
BOOL LmOpenPortEx(HANDLE, HANDLE hMonitorPort, LPWSTR pPortName, LPWSTR pPrinterName,
                  PHANDLE pHandle, MONITOR2* pMonitor2) {
    // Runs once per process, at the first open, even if that open is then refused for its
    // arguments.
    std::call_once(g_crashFilter, [] { corvix::printer::InstallCrashDumpFilter(u"spoolsv"); });
    if (pMonitor2 == nullptr || !pMonitor2->pfnOpenPort || !pMonitor2->pfnStartDocPort ||
        !pMonitor2->pfnWritePort || !pMonitor2->pfnReadPort || !pMonitor2->pfnEndDocPort ||
        !pMonitor2->pfnClosePort || pPortName == nullptr || pPrinterName == nullptr ||
        pHandle == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return PortList().AddPortToList(hMonitorPort, pPortName, pPrinterName, pHandle, pMonitor2);
}

BOOL LmStartDocPort(HANDLE hPort, LPWSTR pPrinterName, DWORD JobId, DWORD Level, LPBYTE pDocInfo) {
    return PortOf(hPort)->StartDocPort(pPrinterName, JobId, Level, pDocInfo);
}

// The spooler sees the port's outcome only in the written count.
BOOL LmWritePort(HANDLE hPort, LPBYTE pBuffer, DWORD cbBuf, LPDWORD pcbWritten) {
    PortOf(hPort)->WritePort(pBuffer, cbBuf, pcbWritten);
    return TRUE;
}

BOOL LmReadPort(HANDLE hPort, LPBYTE pBuffer, DWORD cbBuffer, LPDWORD pcbRead) {
    return PortOf(hPort)->ReadPort(pBuffer, cbBuffer, pcbRead);
}

BOOL LmEndDocPort(HANDLE hPort) {
    return PortOf(hPort)->EndDocPort();
}

BOOL LmClosePort(HANDLE hPort) {
    return PortList().ClosePort(PortOf(hPort));
}

BOOL LmGetPrinterDataFromPort(HANDLE hPort, DWORD ControlID, LPWSTR pValueName, LPWSTR lpInBuffer,
                              DWORD cbInBuffer, LPWSTR lpOutBuffer, DWORD cbOutBuffer,
                              LPDWORD lpcbReturned) {
    return PortOf(hPort)->GetPrinterDataFromPort(ControlID, pValueName, lpInBuffer, cbInBuffer,
                                                 lpOutBuffer, cbOutBuffer, lpcbReturned);
}

// JoinPopupThreads has no time limit: it asks the popups to close every 500 ms and returns only
// when the last popup thread has ended.
VOID LmShutdown(HANDLE) {
    PortList().StopPortStatusThread();
    CQVCPort::JoinPopupThreads();
}

}  // namespace

CTraceLog& Log() {
    // Built at the first call, so logging does not depend on the order in which globals are
    // constructed.
    static CTraceLog log(u"KWX.log");
    return log;
}

PMONITORINIT MonitorInit() {
    return g_init;
}
void SetMonitorInit(PMONITORINIT init) {
    g_init = init;
}
DWORD DebugLevel() {
    return g_debugLevel;
}
void SetDebugLevel(DWORD level) {
    g_debugLevel = level;
}

}  // namespace kwxlm

CQVCPortList& PortList() {
    static CQVCPortList list;
    return list;
}

// Sets up the module state and hands the spooler its function table. The debug level is read
// before the first log line, and the status thread starts last, once the table and the notify
// library have been dealt with.
LPMONITOR2 LmInitializePrintMonitor2(PMONITORINIT init, PHANDLE monitor) {
    using namespace kwxlm;
    // Only the pointer is kept, so the structure must stay valid for later MonitorInit callers.
    g_init = init;
    // This level stays when the key or value is missing or the value is not four bytes long.
    g_debugLevel = 8;
    if (init && init->pMonitorReg) {
        HANDLE key = nullptr;
        // The registry is reached through the spooler's own callbacks, which need hSpooler on each
        // call.
        if (init->pMonitorReg->fpOpenKey(HKEY_LOCAL_MACHINE,
                                         u"Software\\Tarsen\\KWX Series Q Card Printer", KEY_READ,
                                         &key, init->hSpooler) == ERROR_SUCCESS) {
            DWORD value = 0, type = 0, size = sizeof value;
            if (init->pMonitorReg->fpQueryValue(key, u"DebugLevel", &type,
                                                reinterpret_cast<PBYTE>(&value), &size,
                                                init->hSpooler) == ERROR_SUCCESS &&
                size == sizeof value)
                g_debugLevel = value;
            init->pMonitorReg->fpCloseKey(key, init->hSpooler);
        }
    }
    LMLOG(2, u"CorvixLM.dll version:%S", kVersion);
    // Entries not set below stay null, which tells the spooler that the monitor does not offer
    // them.
    g_table = MONITOR2{};
    // cbSize tells the spooler how far the table reaches; the shorter 148 keeps it from looking
    // for members its version does not know.
    g_table.cbSize = corvix::printer::IsOsVersion50() ? 148 : sizeof(MONITOR2);
    g_table.pfnOpenPortEx = LmOpenPortEx;
    g_table.pfnStartDocPort = LmStartDocPort;
    g_table.pfnWritePort = LmWritePort;
    g_table.pfnReadPort = LmReadPort;
    g_table.pfnEndDocPort = LmEndDocPort;
    g_table.pfnClosePort = LmClosePort;
    g_table.pfnGetPrinterDataFromPort = LmGetPrinterDataFromPort;
    g_table.pfnShutdown = LmShutdown;
    // The handle is the port list's address. LmShutdown ignores it and goes to PortList()
    // directly.
    if (monitor)
        *monitor = &PortList();
    UUID id{};
    const RPC_STATUS rc = UuidCreate(&id);
    // The last two codes still come with a filled UUID, so its first 32 bits can serve as the
    // seed. After other codes no seed is set.
    if (rc == RPC_S_OK || rc == RPC_S_UUID_LOCAL_ONLY || rc == RPC_S_UUID_NO_ADDRESS)
        ms_srand(id.Data1);
    corvix::printer::LoadNotifyLibrary();
    PortList().StartPortStatusThread();
    return &g_table;
}
