// Service control over the services table of the machine root.
#include "devices/winsvc.h"

#include <fstream>
#include <mutex>
#include <string>

#include "access/identity.h"
#include "base/codepage.h"
#include "base/objecthandle.h"
#include "base/paths.h"
#include "base/sysinfo.h"
#include "base/winerror.h"
#include "base/wstr.h"
#include "registry/regkey.h"
#include "registry/winreg.h"

namespace corvix::devices {
namespace {

// The address of this byte, not its value, is the tag that marks a handle as a manager;
// kServiceKind does the same for services, so a handle of one kind is not taken for the other.
const char kManagerKind = 0;
const char kServiceKind = 0;

struct Manager {};
// What a service handle stands for: the name, and the rights fixed at open time that later calls
// are checked against.
struct Service {
    std::u16string name;
    DWORD access = 0;
};

// Held from the state check through the registry write and the log line, so two threads cannot
// both find a service running and both stop it.
std::mutex g_mu;  // one state change at a time within the process

// The services every root has: "SCardSvr" stands for pcscd, which is never stopped for it.
constexpr const char16_t* kBuiltin[] = {u"SCardSvr"};

// The table's own spelling of a name (names compare without case).
const char16_t* BuiltinName(std::u16string_view name) {
    // A match returns the table's pointer, so "scardsvr" comes back as "SCardSvr" and one spelling
    // reaches the key path and the log.
    for (const char16_t* b : kBuiltin)
        if (IEquals(name, std::u16string_view(b)))
            return b;
    return nullptr;
}

// The name is appended unchecked; OpenServiceW has already refused names with a backslash.
std::u16string KeyOf(std::u16string_view name) {
    return std::u16string(kServicesKey) + u"\\" + std::u16string(name);
}

// A built-in service exists even with no key in the registry; any other needs a key that can be
// opened for reading.
bool Exists(std::u16string_view name) {
    if (BuiltinName(name))
        return true;
    registry::Key k;
    return k.Open(HKEY_LOCAL_MACHINE, KeyOf(name), KEY_READ) == ERROR_SUCCESS;
}

// A key that is missing, one that cannot be opened and a value that cannot be read as a DWORD all
// give absent, so callers cannot tell these cases apart.
DWORD ValueOf(std::u16string_view name, std::u16string_view value, DWORD absent) {
    registry::Key k;
    DWORD v = absent;
    if (k.Open(HKEY_LOCAL_MACHINE, KeyOf(name), KEY_READ) != ERROR_SUCCESS ||
        k.QueryDword(value, v) != ERROR_SUCCESS)
        return absent;
    return v;
}

// Just two states are reported. No State value means running, and so does any stored number other
// than SERVICE_STOPPED.
DWORD StateOf(std::u16string_view name) {
    DWORD s = ValueOf(name, u"State", SERVICE_RUNNING);
    return s == SERVICE_STOPPED ? SERVICE_STOPPED : SERVICE_RUNNING;
}

// Uses Create rather than Open because a built-in service may have no key until its state first
// changes.
DWORD SetState(std::u16string_view name, DWORD state) {
    registry::Key k;
    LSTATUS rc = k.Create(HKEY_LOCAL_MACHINE, KeyOf(name), KEY_ALL_ACCESS);
    if (rc == ERROR_SUCCESS)
        rc = k.SetDword(u"State", state);
    return static_cast<DWORD>(rc);
}

void Log(std::u16string_view name, const char* what) {
    std::ofstream out(MachineRoot() / "services.log", std::ios::app);
    out << Utf16ToUtf8(name) << ' ' << what << '\n';
}

// Accepts null, so ControlService can pass on its caller's optional status pointer without a test.
void Fill(std::u16string_view name, LPSERVICE_STATUS out) {
    if (out == nullptr)
        return;
    *out = {};
    out->dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    out->dwCurrentState = StateOf(name);
    // Taken from the state just stored above instead of a second registry read, so the two fields
    // agree.
    out->dwControlsAccepted = out->dwCurrentState == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP : 0;
}

// Common entry check of the calls on a service handle. On failure it has set the last error, so
// callers just return FALSE.
std::shared_ptr<Service> ServiceOf(SC_HANDLE h, DWORD need) {
    auto s = std::static_pointer_cast<Service>(ObjectOfHandle(h, &kServiceKind));
    if (!s) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    // All the needed bits must be present; with need 0 this passes for any service handle.
    if ((s->access & need) != need) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    return s;
}

}  // namespace
}  // namespace corvix::devices

using namespace corvix::devices;

// Opens the local machine only: a null or empty machine name is accepted and any other is refused.
// The requested access is ignored.
extern "C" SC_HANDLE OpenSCManagerW(LPCWSTR machine, LPCWSTR database, DWORD) {
    if (machine != nullptr && machine[0] != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (database != nullptr && database[0] != 0 &&
        !corvix::IEquals(std::u16string_view(database),
                         std::u16string_view(SERVICES_ACTIVE_DATABASEW))) {
        SetLastError(ERROR_DATABASE_DOES_NOT_EXIST);
        return nullptr;
    }
    // The one place where the user's identity is checked. OpenServiceW demands a manager handle,
    // so it depends on this test having passed.
    if (!corvix::access::IsAdministrator(corvix::access::ThreadUid())) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    SetLastError(ERROR_SUCCESS);
    return static_cast<SC_HANDLE>(
        corvix::NewObjectHandle(std::make_shared<Manager>(), &kManagerKind));
}

extern "C" SC_HANDLE OpenServiceW(SC_HANDLE manager, LPCWSTR name, DWORD access) {
    if (!corvix::ObjectOfHandle(manager, &kManagerKind)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (name == nullptr || name[0] == 0) {
        SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
        return nullptr;
    }
    // A name is one key, never a path of keys.
    const std::u16string_view n(name);
    // A backslash would make KeyOf reach a nested key; a name of 256 characters still passes, 257
    // does not.
    if (n.find(u'\\') != std::u16string_view::npos || n.size() > 256) {
        SetLastError(ERROR_INVALID_NAME);
        return nullptr;
    }
    if (!Exists(n)) {
        SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
        return nullptr;
    }
    auto s = std::make_shared<Service>();
    // Keeps the table's spelling for a built-in service and the caller's spelling for the others.
    s->name = BuiltinName(name) ? BuiltinName(name) : name;
    // Generic rights as the service object maps them.
    if (access & GENERIC_ALL)
        access |= SERVICE_ALL_ACCESS;
    // The specific bits are added because ServiceOf tests those and not the generic ones.
    // GENERIC_READ alone therefore allows query, start and stop, but not DeleteService.
    if (access & (GENERIC_READ | GENERIC_EXECUTE))
        access |= SERVICE_QUERY_STATUS | SERVICE_START | SERVICE_STOP;
    s->access = access;
    SetLastError(ERROR_SUCCESS);
    return static_cast<SC_HANDLE>(corvix::NewObjectHandle(s, &kServiceKind));
}

extern "C" BOOL QueryServiceStatus(SC_HANDLE h, LPSERVICE_STATUS status) {
    auto s = ServiceOf(h, SERVICE_QUERY_STATUS);
    if (!s)
        return FALSE;
    if (status == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    Fill(s->name, status);
    return TRUE;
}

// Stop is the one control carried out. Status is filled after a stop and also when the service is
// already stopped or refuses, but not when the state cannot be written.
extern "C" BOOL ControlService(SC_HANDLE h, DWORD control, LPSERVICE_STATUS status) {
    if (control != SERVICE_CONTROL_STOP) {
        // Need 0 checks the handle alone, so a bad handle is reported before the unsupported
        // control.
        if (!ServiceOf(h, 0))
            return FALSE;
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    auto s = ServiceOf(h, SERVICE_STOP);
    if (!s)
        return FALSE;
    std::lock_guard lock(g_mu);
    if (StateOf(s->name) == SERVICE_STOPPED) {
        Fill(s->name, status);
        SetLastError(ERROR_SERVICE_NOT_ACTIVE);
        return FALSE;
    }
    // A RefuseStop value of exactly 1 under the service's key makes it turn down the stop; the
    // refusal is logged and the state stays as it was.
    if (ValueOf(s->name, u"RefuseStop", 0) == 1) {
        Log(s->name, "stop refused");
        Fill(s->name, status);
        SetLastError(ERROR_SERVICE_CANNOT_ACCEPT_CTRL);
        return FALSE;
    }
    if (DWORD rc = SetState(s->name, SERVICE_STOPPED); rc != ERROR_SUCCESS) {
        SetLastError(rc);
        return FALSE;
    }
    Log(s->name, "stop");
    Fill(s->name, status);
    return TRUE;
}

// Starting only writes the state value; the start arguments are ignored.
extern "C" BOOL StartServiceW(SC_HANDLE h, DWORD, LPCWSTR*) {
    auto s = ServiceOf(h, SERVICE_START);
    if (!s)
        return FALSE;
    std::lock_guard lock(g_mu);
    if (StateOf(s->name) == SERVICE_RUNNING) {
        SetLastError(ERROR_SERVICE_ALREADY_RUNNING);
        return FALSE;
    }
    if (DWORD rc = SetState(s->name, SERVICE_RUNNING); rc != ERROR_SUCCESS) {
        SetLastError(rc);
        return FALSE;
    }
    Log(s->name, "start");
    return TRUE;
}

extern "C" BOOL DeleteService(SC_HANDLE h) {
    auto s = ServiceOf(h, SERVICE_DELETE);
    if (!s)
        return FALSE;
    std::lock_guard lock(g_mu);
    corvix::registry::Key k;
    // A built-in service that has no key ends here too, although OpenServiceW accepts its name.
    if (k.Open(HKEY_LOCAL_MACHINE, KeyOf(s->name), KEY_READ) != ERROR_SUCCESS) {
        SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
        return FALSE;
    }
    // The open was just an existence test, so the key is released before its tree is deleted.
    k.Close();
    if (ValueOf(s->name, u"DeleteRefused", 0) == 1) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    // The tree call takes the key itself with its subkeys.
    const LSTATUS rc = RegDeleteTreeW(HKEY_LOCAL_MACHINE, KeyOf(s->name).c_str());
    if (rc != ERROR_SUCCESS) {
        SetLastError(static_cast<DWORD>(rc));
        return FALSE;
    }
    Log(s->name, "delete");
    return TRUE;
}

// One call serves both handle kinds: the manager tag is tried when the service tag does not fit.
extern "C" BOOL CloseServiceHandle(SC_HANDLE h) {
    if (corvix::CloseObjectHandle(h, &kServiceKind) || corvix::CloseObjectHandle(h, &kManagerKind))
        return TRUE;
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
}
