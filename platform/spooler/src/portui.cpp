// Adding, configuring and deleting ports in the caller's process: the port monitor names its
// user-interface library through its Xcv channel ("MonitorUI"), which is loaded from the
// system folder only and asked through its MONITORUI table. A monitor without one is asked
// through its own entry in the service.
#include <string>

#include "base/codepage.h"
#include "base/heap.h"
#include "base/module.h"
#include "base/paths.h"
#include "clientcore.h"
#include "spooler/winsplp.h"
#include "wire.h"

namespace corvix::spooler {
namespace {

BOOL Fail(DWORD err) {
    SetLastError(err);
    return FALSE;
}

enum class Ui { Found, None, Failed };

// The monitor's user interface, loaded; `err` when it cannot be had for another reason than
// the monitor having none.
struct MonitorUi {
    HMODULE module = nullptr;
    PMONITORUI table = nullptr;
    ~MonitorUi() {
        if (module)
            FreeLibrary(module);
    }
};

// A library name that stays in the system folder.
bool PlainName(const std::u16string& n) {
    return !n.empty() && n.size() < 256 && n.find_first_of(u"\\/:") == std::u16string::npos &&
           n != u"." && n != u"..";
}

Ui FindUi(LPCWSTR server, const std::u16string& object, MonitorUi* ui, DWORD* err) {
    std::u16string name = server && *server ? std::u16string(server) + u"\\" : std::u16string();
    name += object;
    HANDLE h = nullptr;
    if (!OpenPrinterW(name.data(), &h, nullptr)) {
        *err = GetLastError();
        return *err == ERROR_NOT_SUPPORTED ? Ui::None : Ui::Failed;
    }
    WCHAR file[260] = {};
    DWORD needed = 0, status = 0;
    BOOL ok = XcvDataW(h, u"MonitorUI", nullptr, 0, reinterpret_cast<PBYTE>(file), sizeof file,
                       &needed, &status);
    DWORD why = GetLastError();
    ClosePrinter(h);
    if (!ok) {
        *err = why;
        return Ui::Failed;
    }
    if (status != 0)
        return Ui::None;
    file[259] = 0;
    std::u16string dll(file);
    if (!PlainName(dll)) {
        *err = ERROR_INVALID_NAME;
        return Ui::Failed;
    }
    ui->module = LoadLibraryW((corvix::SystemDirectory() + u"\\" + dll).c_str());
    if (ui->module == nullptr) {
        *err = GetLastError() ? GetLastError() : ERROR_MOD_NOT_FOUND;
        return Ui::Failed;
    }
    auto init = reinterpret_cast<PFN_InitializePrintMonitorUI>(
        GetProcAddress(ui->module, "InitializePrintMonitorUI"));
    ui->table = init ? init() : nullptr;
    if (ui->table == nullptr || ui->table->dwMonitorUISize < sizeof(MONITORUI)) {
        *err = ERROR_INVALID_PRINT_MONITOR;
        return Ui::Failed;
    }
    return Ui::Found;
}

// The monitor's own entry in the service, for a monitor without a user interface.
BOOL AskService(Op op, LPCWSTR name) {
    Writer w;
    w.U32(static_cast<std::uint32_t>(op));
    w.Ptr(name);
    std::string answer;
    DWORD err = CallServerRequest(w.Data(), &answer);
    return err == 0 ? TRUE : Fail(err);
}

std::u16string Wide(LPCSTR s) {
    if (s == nullptr)
        return {};
    int n = MultiByteToWideChar(CP_ACP, 0, s, -1, nullptr, 0);
    std::u16string out(n > 0 ? static_cast<std::size_t>(n) : 1, u'\0');
    if (n > 0)
        MultiByteToWideChar(CP_ACP, 0, s, -1, out.data(), n);
    out.resize(std::char_traits<char16_t>::length(out.c_str()));
    return out;
}

}  // namespace
}  // namespace corvix::spooler

using namespace corvix::spooler;

extern "C" {

BOOL AddPortW(LPWSTR pName, HWND hWnd, LPWSTR pMonitorName) {
    if (pMonitorName == nullptr || *pMonitorName == 0)
        return Fail(ERROR_INVALID_PARAMETER);
    MonitorUi ui;
    DWORD err = 0;
    switch (FindUi(pName, u",XcvMonitor " + std::u16string(pMonitorName), &ui, &err)) {
        case Ui::Failed:
            return Fail(err == ERROR_INVALID_PRINTER_NAME ? ERROR_UNKNOWN_PRINT_MONITOR : err);
        case Ui::None:
            return AskService(Op::AddPort, pMonitorName);
        case Ui::Found:
            break;
    }
    if (ui.table->pfnAddPortUI == nullptr)
        return Fail(ERROR_NOT_SUPPORTED);
    PWSTR added = nullptr;
    SetLastError(0);
    BOOL ok = ui.table->pfnAddPortUI(pName, hWnd, pMonitorName, &added);
    DWORD why = GetLastError();
    // The library hands the new port's name over on the process heap; nobody here keeps it.
    if (added)
        HeapFree(GetProcessHeap(), 0, added);
    SetLastError(why);
    return ok;
}

BOOL ConfigurePortW(LPWSTR pName, HWND hWnd, LPWSTR pPortName) {
    if (pPortName == nullptr || *pPortName == 0)
        return Fail(ERROR_INVALID_PARAMETER);
    MonitorUi ui;
    DWORD err = 0;
    switch (FindUi(pName, u",XcvPort " + std::u16string(pPortName), &ui, &err)) {
        case Ui::Failed:
            return Fail(err);
        case Ui::None:
            return AskService(Op::ConfigurePort, pPortName);
        case Ui::Found:
            break;
    }
    if (ui.table->pfnConfigurePortUI == nullptr)
        return Fail(ERROR_NOT_SUPPORTED);
    SetLastError(0);  // the UI's own error is the caller's
    return ui.table->pfnConfigurePortUI(pName, hWnd, pPortName);
}

BOOL DeletePortW(LPWSTR pName, HWND hWnd, LPWSTR pPortName) {
    if (pPortName == nullptr || *pPortName == 0)
        return Fail(ERROR_INVALID_PARAMETER);
    MonitorUi ui;
    DWORD err = 0;
    switch (FindUi(pName, u",XcvPort " + std::u16string(pPortName), &ui, &err)) {
        case Ui::Failed:
            // A port no monitor has: the service says which.
            if (err != ERROR_INVALID_PRINTER_NAME)
                return Fail(err);
            [[fallthrough]];
        case Ui::None:
            return AskService(Op::DeletePort, pPortName);
        case Ui::Found:
            break;
    }
    if (ui.table->pfnDeletePortUI == nullptr)
        return Fail(ERROR_NOT_SUPPORTED);
    SetLastError(0);  // the UI's own error is the caller's
    return ui.table->pfnDeletePortUI(pName, hWnd, pPortName);
}

BOOL AddPortA(LPSTR pName, HWND hWnd, LPSTR pMonitorName) {
    std::u16string server = Wide(pName), monitor = Wide(pMonitorName);
    return AddPortW(pName ? server.data() : nullptr, hWnd, pMonitorName ? monitor.data() : nullptr);
}

BOOL DeletePortA(LPSTR pName, HWND hWnd, LPSTR pPortName) {
    std::u16string server = Wide(pName), port = Wide(pPortName);
    return DeletePortW(pName ? server.data() : nullptr, hWnd, pPortName ? port.data() : nullptr);
}

}  // extern "C"
