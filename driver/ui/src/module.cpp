/*
 * Loads the driver's resource library and reads a debug level from the registry, once per process,
 * and hands both to the rest of the UI. EnsureAttached has to run first: until then ResModule
 * returns null and DebugLevel returns 0. Detach frees the library but does not reset the once
 * flag, so a later EnsureAttached does not load it again.
 */
#include "driverui/module.h"

#include <mutex>

#include "base/module.h"
#include "base/paths.h"
#include "registry/winreg.h"

namespace corvix::driverui {
namespace {

std::once_flag g_once;
HMODULE g_res = nullptr;
DWORD g_debugLevel = 0;

void Attach() {
    const std::u16string path = SpoolerDriverDirectory() + u"CorvixRes.dll";
    g_res = LoadLibraryW(path.c_str());
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Tarsen\\KWX Series Q Card Printer", 0,
                      KEY_READ, &key) != ERROR_SUCCESS)
        return;
    DWORD value = 0, size = sizeof(value), type = 0;
    // The level stays 0 unless the value exists and is exactly four bytes long.
    if (RegQueryValueExW(key, u"DebugLevel", nullptr, &type, reinterpret_cast<LPBYTE>(&value),
                         &size) == ERROR_SUCCESS &&
        size == sizeof(value))
        g_debugLevel = value;
    RegCloseKey(key);
}

}  // namespace

void EnsureAttached() {
    std::call_once(g_once, Attach);
}

void Detach() {
    if (g_res != nullptr) {
        FreeLibrary(g_res);
        g_res = nullptr;
    }
}

void SetResModuleForTest(HMODULE res) {
    // Using up the once flag with an empty call keeps a later EnsureAttached from replacing the
    // test's module.
    std::call_once(g_once, [] {});
    g_res = res;
}

void SetDebugLevelForTest(DWORD level) {
    std::call_once(g_once, [] {});
    g_debugLevel = level;
}

HMODULE ResModule() {
    return g_res;
}

DWORD DebugLevel() {
    return g_debugLevel;
}

}  // namespace corvix::driverui
