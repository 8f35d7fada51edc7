// A stand-in for the network port monitor's user interface, placed in a test root as
// "CorvixPMUI.dll", without a window: adding a port takes the preset address ("IpAddress") and
// sends the monitor's "AddPort" with it; deleting one sends "DeletePort".
#include <string>

#include "registry/winreg.h"
#include "spooler/winsplp.h"

namespace {

// One command on the object of `kind` ("XcvMonitor", "XcvPort") named `name`; the status of a
// refused command becomes the last error.
BOOL Send(PCWSTR server, const char16_t* kind, PCWSTR name, const char16_t* command, PCWSTR port) {
    std::u16string object =
        (server && *server ? std::u16string(server) + u"\\," : std::u16string(u",")) + kind + u" " +
        name;
    PRINTER_DEFAULTSW d{nullptr, nullptr, SERVER_ACCESS_ADMINISTER};
    HANDLE h = nullptr;
    if (!OpenPrinterW(object.data(), &h, &d))
        return FALSE;
    std::u16string in = port;
    DWORD needed = 0, status = 0;
    BOOL ok = XcvDataW(h, command, reinterpret_cast<PBYTE>(in.data()),
                       static_cast<DWORD>((in.size() + 1) * 2), nullptr, 0, &needed, &status);
    const DWORD err = GetLastError();
    ClosePrinter(h);
    if (!ok || status != 0) {
        SetLastError(ok ? status : err);
        return FALSE;
    }
    return TRUE;
}

BOOL AddPortUI(PCWSTR server, HWND, PCWSTR monitor, PWSTR* out) {
    if (out)
        *out = nullptr;
    HKEY key = nullptr;
    WCHAR address[124] = {};
    DWORD type = 0, size = sizeof address - sizeof(WCHAR);
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Tarsen\\KWX Series Q Card Printer", 0,
                      KEY_READ, &key) != ERROR_SUCCESS) {
        SetLastError(ERROR_CANCELLED);
        return FALSE;
    }
    const LSTATUS rc = RegQueryValueExW(key, u"IpAddress", nullptr, &type,
                                        reinterpret_cast<LPBYTE>(address), &size);
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS || type != REG_SZ) {
        SetLastError(ERROR_CANCELLED);  // no dialog here: as if it was cancelled
        return FALSE;
    }
    return Send(server, u"XcvMonitor", monitor, u"AddPort", address);
}
BOOL ConfigurePortUI(PCWSTR, HWND, PCWSTR) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
}
BOOL DeletePortUI(PCWSTR server, HWND, PCWSTR port) {
    return Send(server, u"XcvPort", port, u"DeletePort", port);
}

MONITORUI g_table{sizeof(MONITORUI), AddPortUI, ConfigurePortUI, DeletePortUI};

}  // namespace

extern "C" __attribute__((visibility("default"))) PMONITORUI InitializePrintMonitorUI() {
    return &g_table;
}
