/*
 * Reads and writes text values under the toolbox key of the current user and derives the data
 * folder from the environment. Reading and writing each open and close the key themselves, so
 * nothing is kept between calls. Sizes passed in are bytes, not characters.
 */
#include "toolbox/settings.h"

#include <cstring>
#include <vector>

#include "base/sysinfo.h"
#include "registry/winreg.h"
#include "toolbox/files.h"

namespace toolbox {

bool ReadRegistry(const WCHAR* name, WCHAR* buffer, DWORD sizeBytes) {
    if (!buffer || sizeBytes < sizeof(WCHAR))
        return false;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, reinterpret_cast<LPCWSTR>(kToolboxKey), 0, KEY_QUERY_VALUE,
                      &key) != ERROR_SUCCESS) {
        HKEY created = nullptr;
        // When the key cannot be opened, creating it is tried for later calls, but this read still
        // fails. The temporary descriptor lives until the whole call expression ends, so its
        // attributes last through the call.
        if (RegCreateKeyExW(HKEY_CURRENT_USER, reinterpret_cast<LPCWSTR>(kToolboxKey), 0, nullptr,
                            0, KEY_ALL_ACCESS, ToolboxDescriptor().attributes(), &created,
                            nullptr) == ERROR_SUCCESS)
            RegCloseKey(created);
        return false;
    }
    // Values may be stored without their terminator: one is always put in, and a text that
    // leaves no room for it is not found.
    const DWORD chars = sizeBytes / sizeof(WCHAR);
    std::vector<WCHAR> temp(chars, 0);
    DWORD type = 0;
    DWORD size = chars * sizeof(WCHAR);
    const LSTATUS status =
        RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(temp.data()), &size);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ))
        return false;
    std::size_t n = size / sizeof(WCHAR);
    while (n > 0 && temp[n - 1] == 0)
        --n;
    // With sizeBytes 8 there are 4 characters: "abc" fits with its terminator, while an
    // unterminated "abcd" gives n = 4 and is refused. The caller's buffer is untouched until this
    // test has passed.
    if (n >= chars)
        return false;
    std::memcpy(buffer, temp.data(), n * sizeof(WCHAR));
    buffer[n] = 0;
    return true;
}

bool WriteRegistry(const WCHAR* name, const WCHAR* text, DWORD sizeBytes) {
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, reinterpret_cast<LPCWSTR>(kToolboxKey), 0, nullptr, 0,
                        KEY_SET_VALUE, ToolboxDescriptor().attributes(), &key,
                        nullptr) != ERROR_SUCCESS)
        return false;
    // The size is stored as given, so the terminator is saved only if sizeBytes counts it.
    const LSTATUS status =
        RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeBytes);
    RegCloseKey(key);
    return status == ERROR_SUCCESS;
}

std::u16string ToolboxDataFolder() {
    bool found = false;
    const std::u16string all = corvix::GetEnvironmentVariable(u"ALLUSERSPROFILE", &found);
    return found ? all + u"\\KWX Series Q" : std::u16string();
}

}  // namespace toolbox
