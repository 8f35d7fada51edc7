// A stand-in for the network port monitor's user interface, placed in a test root as
// "CorvixPMUI.dll": deleting a port sends the monitor's "DeletePort" command, as the real one
// does, without a window.
#include <string>

#include "spooler/winsplp.h"

namespace {

BOOL Send(PCWSTR server, PCWSTR port) {
    std::u16string object =
        (server && *server ? std::u16string(server) + u"\\," : std::u16string(u",")) + u"XcvPort " +
        port;
    PRINTER_DEFAULTSW d{nullptr, nullptr, SERVER_ACCESS_ADMINISTER};
    HANDLE h = nullptr;
    if (!OpenPrinterW(object.data(), &h, &d))
        return FALSE;
    std::u16string in = port;
    DWORD needed = 0, status = 0;
    BOOL ok = XcvDataW(h, u"DeletePort", reinterpret_cast<PBYTE>(in.data()),
                       static_cast<DWORD>((in.size() + 1) * 2), nullptr, 0, &needed, &status);
    const DWORD err = GetLastError();
    ClosePrinter(h);
    if (!ok || status != 0) {
        SetLastError(ok ? status : err);
        return FALSE;
    }
    return TRUE;
}

BOOL AddPortUI(PCWSTR, HWND, PCWSTR, PWSTR*) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
}
BOOL ConfigurePortUI(PCWSTR, HWND, PCWSTR) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
}
BOOL DeletePortUI(PCWSTR server, HWND, PCWSTR port) {
    return Send(server, port);
}

MONITORUI g_table{sizeof(MONITORUI), AddPortUI, ConfigurePortUI, DeletePortUI};

}  // namespace

extern "C" __attribute__((visibility("default"))) PMONITORUI InitializePrintMonitorUI() {
    return &g_table;
}
