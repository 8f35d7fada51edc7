// Service control over the services' registry keys.
#include "devices/winsvc.h"

#include <memory>
#include <string>

#include "base/objecthandle.h"
#include "base/winerror.h"
#include "base/wstr.h"
#include "registry/winreg.h"

namespace {

const char kManagerKind = 0;
const char kServiceKind = 0;

struct Manager {};
struct Service {
    std::u16string name;
};

SC_HANDLE AsSc(HANDLE h) {
    return static_cast<SC_HANDLE>(h);
}

std::u16string KeyOf(const std::u16string& name) {
    return std::u16string(kServicesKey) + u"\\" + name;
}

}  // namespace

extern "C" SC_HANDLE OpenSCManagerW(LPCWSTR machine, LPCWSTR, DWORD) {
    if (machine != nullptr && *machine != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return AsSc(corvix::NewObjectHandle(std::make_shared<Manager>(), &kManagerKind));
}

extern "C" SC_HANDLE OpenServiceW(SC_HANDLE manager, LPCWSTR name, DWORD) {
    if (!corvix::ObjectOfHandle(manager, &kManagerKind)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    const std::u16string n = corvix::FromWide(name);
    // A name is one key, never a path of keys.
    if (n.empty() || n.find(u'\\') != std::u16string::npos || n.size() > 256) {
        SetLastError(ERROR_INVALID_NAME);
        return nullptr;
    }
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, KeyOf(n).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
        SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
        return nullptr;
    }
    RegCloseKey(key);
    auto s = std::make_shared<Service>();
    s->name = n;
    return AsSc(corvix::NewObjectHandle(s, &kServiceKind));
}

extern "C" BOOL DeleteService(SC_HANDLE service) {
    auto s = std::static_pointer_cast<Service>(corvix::ObjectOfHandle(service, &kServiceKind));
    if (!s) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    const std::u16string key = KeyOf(s->name);
    HKEY k = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) {
        SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
        return FALSE;
    }
    DWORD refused = 0, type = 0, size = sizeof refused;
    const bool refuses =
        RegQueryValueExW(k, u"DeleteRefused", nullptr, &type, reinterpret_cast<LPBYTE>(&refused),
                         &size) == ERROR_SUCCESS &&
        type == REG_DWORD && refused == 1;
    RegCloseKey(k);
    if (refuses) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    // The tree call takes the key itself with its subkeys.
    const LSTATUS rc = RegDeleteTreeW(HKEY_LOCAL_MACHINE, key.c_str());
    if (rc != ERROR_SUCCESS) {
        SetLastError(static_cast<DWORD>(rc));
        return FALSE;
    }
    return TRUE;
}

extern "C" BOOL CloseServiceHandle(SC_HANDLE h) {
    if (corvix::CloseObjectHandle(h, &kServiceKind) || corvix::CloseObjectHandle(h, &kManagerKind))
        return TRUE;
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
}
