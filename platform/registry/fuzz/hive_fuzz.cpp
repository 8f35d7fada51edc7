// A machine hive file of any content: every call gives a result, none reads or writes out of
// bounds.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "registry/winreg.h"
#include "store.h"

namespace {

const std::filesystem::path& Root() {
    // Never destroyed: the clean-up at exit still needs it.
    static const auto* root = [] {
        char tmpl[] = "/tmp/corvix-regfuzz-XXXXXX";
        auto* p = new std::filesystem::path(mkdtemp(tmpl));
        std::filesystem::create_directories(*p / "registry");
        setenv("CORVIX_ROOT", p->c_str(), 1);
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(Root(), ec);
        });
        return p;
    }();
    return *root;
}

void Walk(HKEY key, int depth) {
    WCHAR name[256];
    BYTE data[64];
    for (DWORD i = 0; i < 8; ++i) {
        DWORD n = 256, size = sizeof data, type = 0;
        if (RegEnumValueW(key, i, name, &n, nullptr, &type, data, &size) == ERROR_NO_MORE_ITEMS)
            break;
        n = 256;
        if (RegEnumValueW(key, i, name, &n, nullptr, &type, nullptr, &size) == ERROR_SUCCESS) {
            DWORD got = sizeof data;
            RegQueryValueExW(key, name, nullptr, &type, data, &got);
            got = sizeof data;
            RegGetValueW(key, nullptr, name, RRF_RT_ANY, &type, data, &got);
        }
    }
    DWORD counts[6];
    RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &counts[0], &counts[1], &counts[2], &counts[3],
                     &counts[4], &counts[5], nullptr, nullptr);
    // A damaged file can make a key its own child; the walk stays small so that every input
    // finishes quickly (each write is a synced transaction).
    for (DWORD i = 0; depth < 3 && i < 4; ++i) {
        DWORD n = 256;
        if (RegEnumKeyExW(key, i, name, &n, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        HKEY child = nullptr;
        if (RegOpenKeyExW(key, name, 0, KEY_ALL_ACCESS, &child) == ERROR_SUCCESS) {
            DWORD v = 1;
            RegSetValueExW(child, u"Fuzz", 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), sizeof v);
            Walk(child, depth + 1);
            RegCloseKey(child);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto db = Root() / "registry" / "HKLM.db";
    corvix::registry::detail::Store::CloseAll();
    for (const char* left : {"-journal", "-wal", "-shm"})  // of the last input
        std::filesystem::remove(db.string() + left);
    std::ofstream(db, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), long(size));
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software", 0, KEY_READ, &key) == ERROR_SUCCESS) {
        Walk(key, 0);
        RegCloseKey(key);
    }
    Walk(HKEY_LOCAL_MACHINE, 0);
    HKEY created = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Tarsen\\New", 0, nullptr, 0, KEY_ALL_ACCESS,
                        nullptr, &created, nullptr) == ERROR_SUCCESS)
        RegCloseKey(created);
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"Software\\Tarsen");
    return 0;
}
