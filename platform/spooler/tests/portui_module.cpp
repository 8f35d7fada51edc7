// The user-interface library of the Xcv test monitor: each entry records its arguments and
// drives the monitor's Xcv commands the way a real one does, without a window.
#include <cstring>

#include "base/heap.h"
#include "spooler/winsplp.h"
#include "ui_recorder.h"

namespace {

// Shared by the entries below, which write it under its own mutex. TestRecorder hands out the
// address of this same object, so a reader outside has to take that mutex too.
testui::Recorder g_rec;

// A null or empty server gives ",XcvPort UIPORT1:", which names the local machine. A server \\srv
// gives "\\srv\,XcvPort UIPORT1:", the backslash and comma coming from the escaped literal.
std::u16string Object(PCWSTR server, const char16_t* kind, PCWSTR name) {
    std::u16string o = server && *server ? std::u16string(server) + u"\\," : std::u16string(u",");
    return o + kind + u" " + name;
}

void Note(const char* what, PCWSTR server, HWND hWnd, const std::u16string& object) {
    std::lock_guard lock(g_rec.mu);
    g_rec.calls.push_back(what);
    g_rec.server = server ? server : u"";
    g_rec.hadHwnd = hWnd != nullptr;
    g_rec.object = object;
}

// One command on a channel opened for administering; FALSE with the status as the last error.
BOOL Send(const std::u16string& object, const char16_t* command, const std::u16string& arg) {
    std::u16string o = object;
    PRINTER_DEFAULTSW d{nullptr, nullptr, SERVER_ACCESS_ADMINISTER};
    HANDLE h = nullptr;
    if (!OpenPrinterW(o.data(), &h, &d))
        return FALSE;
    // A copy of its own, because XcvDataW takes a pointer to non-const bytes.
    std::u16string in = arg;
    DWORD needed = 0, status = 0;
    // The size is in bytes and counts the terminator: "UIPORT1:" has 8 characters, so 18 bytes go
    // out.
    BOOL ok = XcvDataW(h, command, reinterpret_cast<PBYTE>(in.data()),
                       static_cast<DWORD>((in.size() + 1) * 2), nullptr, 0, &needed, &status);
    // Read before ClosePrinter, which may set a last error of its own.
    DWORD err = GetLastError();
    ClosePrinter(h);
    {
        std::lock_guard lock(g_rec.mu);
        g_rec.xcvStatus = status;
    }
    // Two results are kept apart: ok tells whether the command was delivered, status what the
    // monitor made of it. Either failure ends up as the last error.
    if (!ok) {
        SetLastError(err);
        return FALSE;
    }
    if (status != 0) {
        SetLastError(status);
        return FALSE;
    }
    return TRUE;
}

BOOL AddPortUI(PCWSTR server, HWND hWnd, PCWSTR monitor, PWSTR* out) {
    std::u16string object = Object(server, u"XcvMonitor", monitor);
    Note("AddPortUI", server, hWnd, object);
    const std::u16string port = u"UIPORT1:";
    if (!Send(object, u"AddPort", port))
        return FALSE;
    if (out) {
        // The name goes to the caller on the process heap and nothing here frees it. Its address
        // is recorded as well, so that the pointer a caller receives can be compared with the one
        // handed out.
        auto* copy = static_cast<PWSTR>(HeapAlloc(GetProcessHeap(), 0, (port.size() + 1) * 2));
        std::memcpy(copy, port.c_str(), (port.size() + 1) * 2);
        *out = copy;
        std::lock_guard lock(g_rec.mu);
        g_rec.handedName = copy;
    }
    return TRUE;
}

// Records the call and succeeds without opening a channel, so xcvStatus keeps the value of an
// earlier command.
BOOL ConfigurePortUI(PCWSTR server, HWND hWnd, PCWSTR port) {
    Note("ConfigurePortUI", server, hWnd, Object(server, u"XcvPort", port));
    return TRUE;
}

BOOL DeletePortUI(PCWSTR server, HWND hWnd, PCWSTR port) {
    std::u16string object = Object(server, u"XcvPort", port);
    Note("DeletePortUI", server, hWnd, object);
    return Send(object, u"DeletePort", port);
}

MONITORUI g_table{sizeof(MONITORUI), AddPortUI, ConfigurePortUI, DeletePortUI};

}  // namespace

// The table has static storage, so the pointer holds as long as the library stays loaded and must
// not be freed.
extern "C" __attribute__((visibility("default"))) PMONITORUI InitializePrintMonitorUI() {
    return &g_table;
}

extern "C" __attribute__((visibility("default"))) testui::Recorder* TestRecorder() {
    return &g_rec;
}
