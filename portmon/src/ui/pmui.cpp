// CorvixPMUI.dll: adding, configuring and deleting the monitor's network ports in the caller's
// process, through the monitor's Xcv commands.
#include "pmui.h"

#include <cstring>
#include <memory>
#include <string>

#include "base/heap.h"
#include "base/module.h"
#include "base/winerror.h"
#include "base/wstr.h"
#include "portmon/portconfig.h"
#include "registry/winreg.h"
#include "spooler/winsplp.h"
#include "spooler/winspool.h"
#include "ui/commctrl.h"

namespace corvix::portmon::ui {

namespace {

// Runs the dialogs and command sequences behind adding, configuring and deleting a port, and
// exports them as a MONITORUI table. Each function opens an Xcv handle, which carries named
// commands to the monitor, and reports failure through FALSE and the last error. Adding takes the
// address from a registry preset or else from a dialog, gets a port name for it, creates the port
// and then sets its address; a failure after creation deletes the port again. A global Library
// object sets up the module handle, the common controls and the discovery object at load.
constexpr WCHAR kPresetKey[] = u"Software\\Tarsen\\KWX Series Q Card Printer";
constexpr WCHAR kPresetValue[] = u"IpAddress";
// A size in bytes: it gives 123 characters including the terminator.
constexpr DWORD kNameBytes = 246;

HINSTANCE g_module = nullptr;
CPrinterDiscovery* g_discovery = nullptr;

// The library's one discovery object, from its load to its unload.
struct Library {
    Library();
    ~Library() {
        delete g_discovery;
        g_discovery = nullptr;
    }
};

// The Xcv object name: "\\server\," or ",", then the kind and the name.
std::u16string XcvName(PCWSTR server, const char16_t* kind, PCWSTR name) {
    // For server \\srv, kind XcvPort and name TPRT001: the result is \\srv\,XcvPort TPRT001:, and
    // without a server it is ,XcvPort TPRT001:.
    std::u16string out;
    if (server != nullptr && *server != 0)
        out = std::u16string(server) + u"\\";
    out += u",";
    out += kind;
    out += u" ";
    if (name != nullptr)
        out += name;
    return out;
}

// An open Xcv handle that closes itself; the last error survives the close.
class Xcv {
public:
    bool Open(const std::u16string& object) {
        // Releases an earlier handle first, so one object can be opened again without leaking.
        Close();
        PRINTER_DEFAULTSW defaults{nullptr, nullptr, SERVER_ACCESS_ADMINISTER};
        // A local copy, because OpenPrinterW takes a pointer to writable text.
        std::u16string name = object;
        return OpenPrinterW(name.data(), &h_, &defaults) != FALSE;
    }
    void Close() {
        if (h_ != nullptr) {
            // The destructor runs after a function has set its error and chosen its result, so
            // ClosePrinter must not replace that error.
            const DWORD keep = GetLastError();
            ClosePrinter(h_);
            SetLastError(keep);
        }
        h_ = nullptr;
    }
    HANDLE get() const { return h_; }
    ~Xcv() { Close(); }

private:
    HANDLE h_ = nullptr;
};

BOOL Fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

// A window handle that is given must be a window.
bool BadParent(HWND parent) {
    return parent != nullptr && !IsWindow(parent);
}

DWORD TextBytes(const std::u16string& s) {
    return static_cast<DWORD>((s.size() + 1) * sizeof(WCHAR));
}

// The installer's preset address: at most 122 characters, terminated; false when there is none.
bool ReadPreset(std::u16string* address) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kPresetKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return false;
    WCHAR buffer[256] = {};
    // Offers one character less than the buffer has, so the last one stays zero.
    DWORD type = 0, size = sizeof buffer - sizeof(WCHAR);
    const LSTATUS rc =
        RegQueryValueExW(key, kPresetValue, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ))
        return false;
    // Registry text need not end in a terminator, so one is placed after the characters read or at
    // kAddressChars, whichever comes first.
    buffer[std::min<std::size_t>(size / sizeof(WCHAR), kAddressChars)] = 0;
    *address = buffer;
    return !address->empty();
}

PortConfigRecord Record(const std::u16string& port, const std::u16string& address) {
    PortConfigRecord r{};
    corvix::CopyTo(r.PortName, kAddressChars + 1, port);
    corvix::CopyTo(r.IPAddress, kAddressChars + 1, address);
    return r;
}

// Takes back a port whose address could not be set, so no port is left without one.
void TakeBack(HANDLE xcv, const std::u16string& port) {
    // Saved and restored so that the caller still reports why the address failed, whatever becomes
    // of the deletion.
    const DWORD keep = GetLastError();
    DWORD status = 0;
    Exchange(xcv, u"DeletePort", port.c_str(), TextBytes(port), nullptr, 0, &status);
    SetLastError(keep);
}

}  // namespace

HINSTANCE Module() {
    return g_module;
}

CPrinterDiscovery& Discovery() {
    return *g_discovery;
}

// Two results must be checked: the return value says whether the command was carried out to the
// monitor and back, and status holds the command's own outcome. The const_cast is there because
// XcvDataW declares its input as writable.
bool Exchange(HANDLE xcv, const WCHAR* command, const void* in, DWORD cbIn, void* out, DWORD cbOut,
              DWORD* status) {
    DWORD needed = 0;
    *status = ERROR_SUCCESS;
    return XcvDataW(xcv, command, static_cast<PBYTE>(const_cast<void*>(in)), cbIn,
                    static_cast<PBYTE>(out), cbOut, &needed, status) != FALSE;
}

}  // namespace corvix::portmon::ui

using namespace corvix::portmon::ui;

namespace {

BOOL AddPortUI(PCWSTR pszServer, HWND hWnd, PCWSTR pszMonitorNameIn, PWSTR* ppszPortNameOut) {
    if (BadParent(hWnd)) {
        // Cleared so that a caller does not take an old pointer for a port name.
        if (ppszPortNameOut != nullptr)
            *ppszPortNameOut = nullptr;
        return Fail(ERROR_INVALID_WINDOW_HANDLE);
    }
    const std::u16string object = XcvName(pszServer, u"XcvMonitor", pszMonitorNameIn);
    Xcv xcv;
    std::u16string address;
    DWORD status = 0;
    if (ReadPreset(&address)) {
        if (!xcv.Open(object))
            return FALSE;
        Exchange(xcv.get(), u"PortIsValid", address.c_str(), TextBytes(address), nullptr, 0,
                 &status);
        xcv.Close();
    } else {
        if (!xcv.Open(object))
            return FALSE;
        DialogParam param;
        // The dialog borrows the handle, so xcv has to stay open until RunPortNameDialog returns.
        param.xcv = xcv.get();
        if (DWORD rc = RunPortNameDialog(hWnd, &param))
            return Fail(rc);
        address = param.address;
    }
    // The preset branch has closed its handle and needs a new one; after the dialog the handle is
    // still open and is used again.
    if (xcv.get() == nullptr && !xcv.Open(object))
        return FALSE;

    WCHAR name[kNameBytes / sizeof(WCHAR)] = {};
    // Sends the address and receives the name for the new port. An address that already has a port
    // comes back as ERROR_ALREADY_EXISTS, before anything has been created.
    if (!Exchange(xcv.get(), u"GetPortName", address.c_str(), TextBytes(address), name, sizeof name,
                  &status))
        return FALSE;
    if (status == ERROR_ALREADY_EXISTS) {
        ShowStringMessage(hWnd, kPortExistsText, address);
        return Fail(status);
    }
    if (status != ERROR_SUCCESS)
        return Fail(status);
    name[std::size(name) - 1] = 0;
    const std::u16string port = name;

    // The port has to exist before its address can be set. From here on, each failure goes through
    // TakeBack.
    if (!Exchange(xcv.get(), u"AddPort", port.c_str(), TextBytes(port), nullptr, 0, &status))
        return FALSE;
    if (status != ERROR_SUCCESS)
        return Fail(status);

    PortConfigRecord record = Record(port, address);
    if (!Exchange(xcv.get(), u"SetENETConfig", &record, sizeof record, nullptr, 0, &status)) {
        TakeBack(xcv.get(), port);
        return FALSE;
    }
    if (status != ERROR_SUCCESS) {
        // A port left at no address would be worse than none: it goes again.
        if (status == ERROR_ALREADY_EXISTS)
            ShowStringMessage(hWnd, kPortExistsText, address);
        // Set before TakeBack, which keeps the last error it finds.
        SetLastError(status);
        TakeBack(xcv.get(), port);
        return FALSE;
    }
    if (ppszPortNameOut != nullptr) {
        const SIZE_T bytes = TextBytes(port);
        // The copy passes to the caller and must outlive this call, so it comes from the process
        // heap and not from a local string.
        auto* copy = static_cast<PWSTR>(HeapAlloc(GetProcessHeap(), 0, bytes));
        if (copy == nullptr) {
            TakeBack(xcv.get(), port);
            return Fail(ERROR_NOT_ENOUGH_MEMORY);
        }
        std::memcpy(copy, port.c_str(), bytes);
        *ppszPortNameOut = copy;
    }
    // Clears codes left by earlier calls, so a caller that looks at the last error after TRUE sees
    // success.
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL ConfigurePortUI(PCWSTR pszServer, HWND hWnd, PCWSTR pszPortName) {
    if (BadParent(hWnd))
        return Fail(ERROR_INVALID_WINDOW_HANDLE);
    Xcv xcv;
    if (!xcv.Open(XcvName(pszServer, u"XcvPort", pszPortName)))
        return FALSE;
    const std::u16string port = pszPortName ? pszPortName : u"";
    // The request record names the port and leaves the address empty; the reply comes back in a
    // separate record.
    PortConfigRecord sent = Record(port, u"");
    PortConfigRecord record{};
    DWORD status = 0, needed = 0;
    if (!XcvDataW(xcv.get(), u"GetENETConfig", reinterpret_cast<PBYTE>(&sent), sizeof sent,
                  reinterpret_cast<PBYTE>(&record), sizeof record, &needed, &status))
        return FALSE;
    if (status != ERROR_SUCCESS)
        return Fail(status);
    // Makes sure the text from the monitor ends inside its field before it is read as a string.
    record.IPAddress[PORTCONFIG_TEXT_MAX - 1] = 0;
    const std::u16string current = record.IPAddress;

    DialogParam param;
    param.xcv = xcv.get();
    param.address = current;
    if (DWORD rc = RunPortNameDialog(hWnd, &param))
        return Fail(rc);
    // An unchanged address ends here without a command to the monitor.
    if (param.address == current) {
        SetLastError(ERROR_SUCCESS);
        return TRUE;
    }
    // Clears the field first, so no tail of a longer old address is sent behind the new one. The
    // record's other fields go back as they were received.
    std::memset(record.IPAddress, 0, sizeof record.IPAddress);
    corvix::CopyTo(record.IPAddress, kAddressChars + 1, param.address);
    if (!Exchange(xcv.get(), u"SetENETConfig", &record, sizeof record, nullptr, 0, &status))
        return FALSE;
    if (status == ERROR_ALREADY_EXISTS)
        ShowStringMessage(hWnd, kPortExistsText, param.address);
    if (status != ERROR_SUCCESS)
        return Fail(status);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL DeletePortUI(PCWSTR pszServer, HWND hWnd, PCWSTR pszPortName) {
    if (BadParent(hWnd))
        return Fail(ERROR_INVALID_WINDOW_HANDLE);
    Xcv xcv;
    if (!xcv.Open(XcvName(pszServer, u"XcvPort", pszPortName))) {
        // The spooler knows no monitor with such a port: the monitor has none by that name.
        return GetLastError() == ERROR_INVALID_PRINTER_NAME ? Fail(ERROR_FILE_NOT_FOUND) : FALSE;
    }
    const std::u16string port = pszPortName ? pszPortName : u"";
    DWORD status = 0;
    if (!Exchange(xcv.get(), u"DeletePort", port.c_str(), TextBytes(port), nullptr, 0, &status)) {
        // The user has been told by the message, so the caller gets ERROR_CANCELLED in place of
        // ERROR_BUSY.
        if (GetLastError() == ERROR_BUSY || status == ERROR_BUSY) {
            ShowSystemMessage(hWnd, ERROR_BUSY);
            return Fail(ERROR_CANCELLED);
        }
        return FALSE;
    }
    if (status != ERROR_SUCCESS)
        return Fail(status);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

// The order is fixed by MONITORUI: size, add, configure, delete.
MONITORUI g_table{sizeof(MONITORUI), AddPortUI, ConfigurePortUI, DeletePortUI};

}  // namespace

namespace corvix::portmon::ui {
namespace {

Library::Library() {
    // Uses the address of the table, which lies in this library, to find the library's own module.
    g_module = corvix::ModuleOfAddress(reinterpret_cast<const void*>(&g_table));
    InitCommonControls();
    INITCOMMONCONTROLSEX icc{sizeof(INITCOMMONCONTROLSEX), ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&icc);
    g_discovery = new CPrinterDiscovery();
}

// Its constructor runs at load and its destructor at unload, so Discovery can dereference
// g_discovery in between.
Library g_library;

}  // namespace
}  // namespace corvix::portmon::ui

extern "C" __attribute__((visibility("default"))) PMONITORUI InitializePrintMonitorUI() {
    // The table is static and stays the library's; the caller must not free it.
    return &g_table;
}
