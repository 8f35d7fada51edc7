// The registry entry points over the hive stores: handles, the 32-bit view, access rights and
// the Windows size rules.
#include <pthread.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <unordered_set>

#include "base/paths.h"
#include "errors.h"
#include "names.h"
#include "registry/winreg.h"
#include "store.h"

using namespace corvix::registry::detail;

struct HKEY__ {
    StoreId store;
    KeyId key = kRootKey;
    REGSAM access = 0;
    std::size_t depth = 0;       // components below the hive's root
    bool underSoftware = false;  // the first of them is "Software"
};

namespace {

constexpr REGSAM kDelete = 0x00010000;
constexpr REGSAM kReadControl = 0x00020000;
constexpr REGSAM kWriteDac = 0x00040000;
constexpr REGSAM kWriteOwner = 0x00080000;
constexpr REGSAM kMaximumAllowed = 0x02000000;
constexpr REGSAM kGenericAll = 0x10000000;
constexpr REGSAM kGenericExecute = 0x20000000;
constexpr REGSAM kGenericWrite = 0x40000000;
constexpr REGSAM kGenericRead = 0x80000000;
constexpr REGSAM kWriteRights =
    KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_CREATE_LINK | kDelete | kWriteDac | kWriteOwner;
constexpr REGSAM kAllRights = KEY_ALL_ACCESS | kWriteDac | kWriteOwner | kReadControl;

const std::u16string kSoftware = u"SOFTWARE";
const std::u16string kWow6432Node = u"Wow6432Node";

struct Handles {
    std::mutex mu;
    std::unordered_set<HKEY__*> live;
};

Handles& LiveHandles() {
    static auto* h = [] {
        auto* handles = new Handles();
        // A fork while another thread holds the lock must not leave the child's copy locked.
        pthread_atfork([] { LiveHandles().mu.lock(); }, [] { LiveHandles().mu.unlock(); },
                       [] { LiveHandles().mu.unlock(); });
        return handles;
    }();
    return *h;
}

bool IsMachine(HKEY h) {
    return h == HKEY_LOCAL_MACHINE;
}
bool IsUser(HKEY h) {
    return h == HKEY_CURRENT_USER;
}

// A copy of what a handle names, taken under the lock so that a concurrent close cannot pull it
// away mid-call.
LONG Resolve(HKEY h, HKEY__& out) {
    if (IsMachine(h) || IsUser(h)) {
        out = HKEY__{};
        out.store = StoreId{corvix::MachineRoot().string(),
                            IsMachine(h) ? Hive::LocalMachine : Hive::CurrentUser, geteuid()};
        out.access = kAllRights;
        return ERROR_SUCCESS;
    }
    auto& handles = LiveHandles();
    std::lock_guard lock(handles.mu);
    if (!h || !handles.live.count(h))
        return ERROR_INVALID_HANDLE;
    out = *h;
    return ERROR_SUCCESS;
}

HKEY NewHandle(const HKEY__& value) {
    auto* h = new HKEY__(value);
    auto& handles = LiveHandles();
    std::lock_guard lock(handles.mu);
    handles.live.insert(h);
    return h;
}

REGSAM Granted(REGSAM sam, bool writable) {
    REGSAM g = sam & ~(KEY_WOW64_RES | kMaximumAllowed | kGenericAll | kGenericExecute |
                       kGenericWrite | kGenericRead);
    if (sam & kGenericRead)
        g |= KEY_READ;
    if (sam & kGenericExecute)
        g |= KEY_EXECUTE;
    if (sam & kGenericWrite)
        g |= KEY_WRITE;
    if (sam & kGenericAll)
        g |= KEY_ALL_ACCESS;
    if (sam & kMaximumAllowed)
        g |= writable ? kAllRights : KEY_READ;
    return g;
}

// The 32-bit view of HKLM keeps "Software\..." under "Software\Wow6432Node\...".
LONG ApplyView(const HKEY__& base, REGSAM sam, std::vector<std::u16string>& names) {
    if ((sam & KEY_WOW64_RES) == KEY_WOW64_RES)
        return ERROR_INVALID_PARAMETER;
    if (!(sam & KEY_WOW64_32KEY) || base.store.hive != Hive::LocalMachine)
        return ERROR_SUCCESS;
    auto isWow = [&](std::size_t i) {
        return i < names.size() && Fold(names[i]) == Fold(kWow6432Node);
    };
    if (base.depth == 0 && !names.empty() && Fold(names[0]) == kSoftware && !isWow(1))
        names.insert(names.begin() + 1, kWow6432Node);
    else if (base.depth == 1 && base.underSoftware && !isWow(0))
        names.insert(names.begin(), kWow6432Node);
    return names.size() > kMaxKeyDepth ? LONG(ERROR_INVALID_PARAMETER) : LONG(ERROR_SUCCESS);
}

HKEY__ Child(const HKEY__& base, const std::vector<std::u16string>& names, KeyId key,
             REGSAM access) {
    HKEY__ child = base;
    child.key = key;
    child.access = access;
    child.depth = base.depth + names.size();
    if (base.depth == 0 && !names.empty())
        child.underSoftware = Fold(names[0]) == kSoftware;
    return child;
}

LONG ValueName(const WCHAR* name, std::u16string& out) {
    std::u16string_view v = View(name);
    if (v.size() > kMaxValueNameChars)
        return ERROR_INVALID_PARAMETER;
    out.assign(v);
    return ERROR_SUCCESS;
}

// The data part of the size rules: no buffer gives the size; a short buffer gives the size and
// ERROR_MORE_DATA; otherwise the bytes.
LONG CopyData(const std::string& data, LPBYTE buffer, LPDWORD size) {
    if (!size)
        return ERROR_SUCCESS;
    const DWORD need = DWORD(data.size());
    if (buffer && *size < need) {
        *size = need;
        return ERROR_MORE_DATA;
    }
    if (buffer && need)
        std::memcpy(buffer, data.data(), need);
    *size = need;
    return ERROR_SUCCESS;
}

void ToFileTime(std::int64_t ticks, PFILETIME ft) {
    if (!ft)
        return;
    ft->dwLowDateTime = DWORD(std::uint64_t(ticks) & 0xFFFFFFFFu);
    ft->dwHighDateTime = DWORD(std::uint64_t(ticks) >> 32);
}

// What a call addresses: the hive and key of its handle (opened with the rights `need`), the
// sub key's names (in the view sam asks for, when applyView) and the hive's store.
struct Target {
    HKEY__ base;
    std::vector<std::u16string> names;
    std::shared_ptr<Store> store;
};

LONG ResolveTarget(HKEY hKey, const WCHAR* subKey, REGSAM sam, bool applyView, REGSAM need,
                   Target& t) {
    LONG rc = Resolve(hKey, t.base);
    if (rc != ERROR_SUCCESS)
        return rc;
    if ((t.base.access & need) != need)
        return ERROR_ACCESS_DENIED;
    if ((rc = SplitPath(subKey, t.names)) != ERROR_SUCCESS)
        return rc;
    if (applyView && (rc = ApplyView(t.base, sam, t.names)) != ERROR_SUCCESS)
        return rc;
    return Store::Get(t.base.store, t.store);
}

// The key of the handle itself.
LONG ResolveKey(HKEY hKey, REGSAM need, Target& t) {
    return ResolveTarget(hKey, nullptr, 0, false, need, t);
}

LONG OpenKey(HKEY hKey, const WCHAR* subKey, REGSAM sam, PHKEY result) {
    if (!result)
        return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    Target t;
    LONG rc = ResolveTarget(hKey, subKey, sam, true, 0, t);
    if (rc != ERROR_SUCCESS)
        return rc;
    const REGSAM access = Granted(sam, t.store->Writable());
    KeyId key = 0;
    if ((rc = t.store->OpenPath(t.base.key, t.names, key)) != ERROR_SUCCESS)
        return rc;
    if ((access & kWriteRights) && !t.store->Writable())
        return ERROR_ACCESS_DENIED;
    *result = NewHandle(Child(t.base, t.names, key, access));
    return ERROR_SUCCESS;
}

}  // namespace

extern "C" {

LSTATUS RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD /*ulOptions*/, REGSAM samDesired,
                      PHKEY phkResult) {
    return OpenKey(hKey, lpSubKey, samDesired, phkResult);
}

LSTATUS RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD /*Reserved*/, LPWSTR lpClass,
                        DWORD /*dwOptions*/, REGSAM samDesired,
                        LPSECURITY_ATTRIBUTES /*lpSecurityAttributes*/, PHKEY phkResult,
                        LPDWORD lpdwDisposition) {
    // Volatile keys are kept like the others; no caller relies on their loss at restart.
    if (!phkResult)
        return ERROR_INVALID_PARAMETER;
    *phkResult = nullptr;
    Target t;
    LONG rc = ResolveTarget(hKey, lpSubKey, samDesired, true, 0, t);
    if (rc != ERROR_SUCCESS)
        return rc;
    std::u16string keyClass(View(lpClass));
    if (keyClass.size() > kMaxValueNameChars)
        return ERROR_INVALID_PARAMETER;
    const REGSAM access = Granted(samDesired, t.store->Writable());
    if ((access & kWriteRights) && !t.store->Writable())
        return ERROR_ACCESS_DENIED;
    KeyId key = 0;
    bool created = false;
    if ((rc = t.store->CreatePath(t.base.key, t.names, keyClass, key, created)) != ERROR_SUCCESS)
        return rc;
    if (lpdwDisposition)
        *lpdwDisposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    *phkResult = NewHandle(Child(t.base, t.names, key, access));
    return ERROR_SUCCESS;
}

LSTATUS RegCloseKey(HKEY hKey) {
    if (IsMachine(hKey) || IsUser(hKey))
        return ERROR_SUCCESS;
    auto& handles = LiveHandles();
    {
        std::lock_guard lock(handles.mu);
        if (!hKey || !handles.live.erase(hKey))
            return ERROR_INVALID_HANDLE;
    }
    delete hKey;
    return ERROR_SUCCESS;
}

LSTATUS RegFlushKey(HKEY hKey) {
    Target t;
    LONG rc = ResolveKey(hKey, 0, t);
    if (rc != ERROR_SUCCESS)
        return rc;
    return t.store->Flush();
}

LSTATUS RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType,
                         LPBYTE lpData, LPDWORD lpcbData) {
    if (lpReserved || (lpData && !lpcbData))
        return ERROR_INVALID_PARAMETER;
    Target t;
    LONG rc = ResolveKey(hKey, KEY_QUERY_VALUE, t);
    if (rc != ERROR_SUCCESS)
        return rc;
    std::u16string name;
    if ((rc = ValueName(lpValueName, name)) != ERROR_SUCCESS)
        return rc;
    DWORD type = 0;
    std::string data;
    if ((rc = t.store->QueryValue(t.base.key, name, type, data)) != ERROR_SUCCESS)
        return rc;
    if (lpType)
        *lpType = type;
    return CopyData(data, lpData, lpcbData);
}

LSTATUS RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD /*Reserved*/, DWORD dwType,
                       const BYTE* lpData, DWORD cbData) {
    if (!lpData && cbData)
        return ERROR_NOACCESS;
    Target t;
    LONG rc = ResolveKey(hKey, KEY_SET_VALUE, t);
    if (rc != ERROR_SUCCESS)
        return rc;
    std::u16string name;
    if ((rc = ValueName(lpValueName, name)) != ERROR_SUCCESS)
        return rc;
    return t.store->SetValue(t.base.key, name, dwType, lpData, cbData);
}

LSTATUS RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName) {
    Target t;
    LONG rc = ResolveKey(hKey, KEY_SET_VALUE, t);
    if (rc != ERROR_SUCCESS)
        return rc;
    std::u16string name;
    if ((rc = ValueName(lpValueName, name)) != ERROR_SUCCESS)
        return rc;
    return t.store->DeleteValue(t.base.key, name);
}

LSTATUS RegDeleteKeyExW(HKEY hKey, LPCWSTR lpSubKey, REGSAM samDesired, DWORD /*Reserved*/) {
    if (!lpSubKey)
        return ERROR_INVALID_PARAMETER;
    Target t;
    LONG rc = ResolveTarget(hKey, lpSubKey, samDesired, true, 0, t);
    if (rc != ERROR_SUCCESS)
        return rc;
    return t.store->DeleteKey(t.base.key, t.names, false);
}

LSTATUS RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey) {
    return RegDeleteKeyExW(hKey, lpSubKey, 0, 0);
}

LSTATUS RegDeleteTreeW(HKEY hKey, LPCWSTR lpSubKey) {
    Target t;
    LONG rc = ResolveTarget(hKey, lpSubKey, 0, false, 0, t);
    if (rc != ERROR_SUCCESS)
        return rc;
    if (!lpSubKey)
        return t.store->DeleteContents(t.base.key);
    return t.store->DeleteKey(t.base.key, t.names, true);
}

LSTATUS RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName,
                      LPDWORD lpReserved, LPWSTR lpClass, LPDWORD lpcchClass,
                      PFILETIME lpftLastWriteTime) {
    if (!lpName || !lpcchName || lpReserved || (lpClass && !lpcchClass))
        return ERROR_INVALID_PARAMETER;
    Target t;
    LONG rc = ResolveKey(hKey, KEY_ENUMERATE_SUB_KEYS, t);
    if (rc != ERROR_SUCCESS)
        return rc;
    KeyEntry e;
    if ((rc = t.store->EnumKey(t.base.key, dwIndex, e)) != ERROR_SUCCESS)
        return rc;
    // Counts are in characters and include the terminator going in, exclude it coming out.
    if (*lpcchName <= e.name.size())
        return ERROR_MORE_DATA;
    if (lpClass && *lpcchClass <= e.keyClass.size())
        return ERROR_MORE_DATA;
    std::memcpy(lpName, e.name.data(), e.name.size() * 2);
    lpName[e.name.size()] = 0;
    *lpcchName = DWORD(e.name.size());
    if (lpClass) {
        std::memcpy(lpClass, e.keyClass.data(), e.keyClass.size() * 2);
        lpClass[e.keyClass.size()] = 0;
    }
    if (lpcchClass)
        *lpcchClass = DWORD(e.keyClass.size());
    ToFileTime(e.written, lpftLastWriteTime);
    return ERROR_SUCCESS;
}

LSTATUS RegEnumValueW(HKEY hKey, DWORD dwIndex, LPWSTR lpValueName, LPDWORD lpcchValueName,
                      LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
    if (!lpValueName || !lpcchValueName || lpReserved || (lpData && !lpcbData))
        return ERROR_INVALID_PARAMETER;
    Target t;
    LONG rc = ResolveKey(hKey, KEY_QUERY_VALUE, t);
    if (rc != ERROR_SUCCESS)
        return rc;
    Value v;
    if ((rc = t.store->EnumValue(t.base.key, dwIndex, v)) != ERROR_SUCCESS)
        return rc;
    if (*lpcchValueName <= v.name.size()) {
        if (lpcbData)
            *lpcbData = DWORD(v.data.size());
        return ERROR_MORE_DATA;
    }
    if (lpType)
        *lpType = v.type;
    rc = CopyData(v.data, lpData, lpcbData);
    if (rc != ERROR_SUCCESS)
        return rc;
    std::memcpy(lpValueName, v.name.data(), v.name.size() * 2);
    lpValueName[v.name.size()] = 0;
    *lpcchValueName = DWORD(v.name.size());
    return ERROR_SUCCESS;
}

LSTATUS RegQueryInfoKeyW(HKEY hKey, LPWSTR lpClass, LPDWORD lpcchClass, LPDWORD lpReserved,
                         LPDWORD lpcSubKeys, LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen,
                         LPDWORD lpcValues, LPDWORD lpcbMaxValueNameLen, LPDWORD lpcbMaxValueLen,
                         LPDWORD lpcbSecurityDescriptor, PFILETIME lpftLastWriteTime) {
    if (lpReserved || (lpClass && !lpcchClass))
        return ERROR_INVALID_PARAMETER;
    Target t;
    LONG rc = ResolveKey(hKey, KEY_QUERY_VALUE, t);
    if (rc != ERROR_SUCCESS)
        return rc;
    KeyInfo info;
    if ((rc = t.store->QueryInfo(t.base.key, info)) != ERROR_SUCCESS)
        return rc;
    if (lpClass) {
        if (*lpcchClass <= info.keyClass.size()) {
            *lpcchClass = DWORD(info.keyClass.size());
            return ERROR_MORE_DATA;
        }
        std::memcpy(lpClass, info.keyClass.data(), info.keyClass.size() * 2);
        lpClass[info.keyClass.size()] = 0;
    }
    if (lpcchClass)
        *lpcchClass = DWORD(info.keyClass.size());
    if (lpcSubKeys)
        *lpcSubKeys = info.subKeys;
    if (lpcbMaxSubKeyLen)
        *lpcbMaxSubKeyLen = info.maxSubKeyChars;
    if (lpcbMaxClassLen)
        *lpcbMaxClassLen = info.maxClassChars;
    if (lpcValues)
        *lpcValues = info.values;
    if (lpcbMaxValueNameLen)
        *lpcbMaxValueNameLen = info.maxValueNameChars;
    if (lpcbMaxValueLen)
        *lpcbMaxValueLen = info.maxValueBytes;
    if (lpcbSecurityDescriptor)
        *lpcbSecurityDescriptor = 0;  // rights live in the files' modes
    ToFileTime(info.written, lpftLastWriteTime);
    return ERROR_SUCCESS;
}

}  // extern "C"
