// Per-call cost of the registry: the spooler reads printer data on every printer-data request,
// and a printer-data command writes its arguments first.
// Goals: a DWORD read under 20 microseconds and within 2 times a plain SQLite read of the same
// row (BM_SqliteRow); a changed 2 KB value written in under 100 microseconds; enumeration by
// index of a key with 100,000 sub keys or values costing about the same per index as of a key
// with 100 (O(log n), not O(n)); RegQueryInfoKeyW of such a key and `regtool list` of a key with
// 20,000 sub keys in milliseconds.
#include <limits.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>

#include <benchmark/benchmark.h>

#include "registry/winreg.h"

namespace {

const char16_t* const kKey =
    u"SYSTEM\\CurrentControlSet\\Control\\Print\\Printers\\KWX Q\\PrinterDriverData";

struct Root {
    Root() {
        char tmpl[] = "/tmp/corvix-regbench-XXXXXX";
        path = mkdtemp(tmpl);
        setenv("CORVIX_ROOT", path.c_str(), 1);
        RegCreateKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                        nullptr);
        DWORD v = 16;
        RegSetValueExW(key, u"DebugLevel", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v),
                       sizeof v);
        for (int i = 0; i < 50; ++i) {  // a key with a realistic number of neighbours
            std::u16string name = u"Setting" + std::u16string(1, char16_t(u'A' + i % 26)) +
                                  std::u16string(1, char16_t(u'a' + i / 26));
            RegSetValueExW(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v),
                           sizeof v);
        }
    }
    ~Root() {
        RegCloseKey(key);
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    std::string path;
    HKEY key = nullptr;
};

Root& TheRoot() {
    static Root root;
    return root;
}

void BM_QueryDword(benchmark::State& state) {
    HKEY key = TheRoot().key;
    for (auto _ : state) {
        DWORD v = 0, size = sizeof v, type = 0;
        LSTATUS rc = RegQueryValueExW(key, u"DebugLevel", nullptr, &type,
                                      reinterpret_cast<BYTE*>(&v), &size);
        if (rc != ERROR_SUCCESS)
            state.SkipWithError("query failed");
        benchmark::DoNotOptimize(v);
    }
}
BENCHMARK(BM_QueryDword);

// Open, read and close, as most callers do.
void BM_OpenQueryClose(benchmark::State& state) {
    TheRoot();
    for (auto _ : state) {
        HKEY key = nullptr;
        DWORD v = 0, size = sizeof v;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, KEY_READ, &key) != ERROR_SUCCESS ||
            RegQueryValueExW(key, u"DebugLevel", nullptr, nullptr, reinterpret_cast<BYTE*>(&v),
                             &size) != ERROR_SUCCESS)
            state.SkipWithError("open or query failed");
        RegCloseKey(key);
        benchmark::DoNotOptimize(v);
    }
}
BENCHMARK(BM_OpenQueryClose);

void BM_SetBinary2K(benchmark::State& state) {
    HKEY key = TheRoot().key;
    std::string data(2048, '\x5A');
    for (auto _ : state) {
        data[0] = char(data[0] + 1);
        if (RegSetValueExW(key, u"Panel", 0, REG_BINARY, reinterpret_cast<const BYTE*>(data.data()),
                           DWORD(data.size())) != ERROR_SUCCESS)
            state.SkipWithError("set failed");
    }
}
BENCHMARK(BM_SetBinary2K);

// The same row as BM_QueryDword, read with SQLite alone: one prepared statement on the file.
void BM_SqliteRow(benchmark::State& state) {
    const std::string db = TheRoot().path + "/registry/HKLM.db";
    auto folded = [](std::u16string_view n) {
        std::string out;
        for (char16_t c : n) {
            c = c >= u'a' && c <= u'z' ? char16_t(c - 32) : c;
            out.push_back(char(c >> 8));
            out.push_back(char(c & 0xFF));
        }
        return out;
    };
    const std::string keyFold = folded(u"PrinterDriverData");
    const std::string valueFold = folded(u"DebugLevel");
    sqlite3* d = nullptr;
    sqlite3_stmt* s = nullptr;
    sqlite3_int64 key = 0;
    // The key's row is found once, as a handle holds it.
    if (sqlite3_open_v2(db.c_str(), &d, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
        sqlite3_prepare_v2(d, "SELECT id FROM keys WHERE fold=?1", -1, &s, nullptr) == SQLITE_OK) {
        sqlite3_bind_blob(s, 1, keyFold.data(), int(keyFold.size()), SQLITE_STATIC);
        if (sqlite3_step(s) == SQLITE_ROW)
            key = sqlite3_column_int64(s, 0);
    }
    sqlite3_finalize(s);
    s = nullptr;
    if (!key || sqlite3_prepare_v3(d, "SELECT type, data FROM vals WHERE key=?1 AND fold=?2", -1,
                                   SQLITE_PREPARE_PERSISTENT, &s, nullptr) != SQLITE_OK) {
        state.SkipWithError("open failed");
        sqlite3_close(d);
        return;
    }
    for (auto _ : state) {
        sqlite3_bind_int64(s, 1, key);
        sqlite3_bind_blob(s, 2, valueFold.data(), int(valueFold.size()), SQLITE_STATIC);
        if (sqlite3_step(s) != SQLITE_ROW)
            state.SkipWithError("read failed");
        DWORD v = 0;
        std::memcpy(&v, sqlite3_column_blob(s, 1), sizeof v);  // the row is a REG_DWORD
        benchmark::DoNotOptimize(v);
        sqlite3_reset(s);
    }
    sqlite3_finalize(s);
    sqlite3_close(d);
}
BENCHMARK(BM_SqliteRow);

// A key with n sub keys and a key with n values, made once per size.
struct Wide {
    HKEY keys = nullptr;
    HKEY values = nullptr;
    std::u16string path;
};

Wide& WideKey(int n) {
    static std::map<int, Wide> made;
    auto it = made.find(n);
    if (it != made.end())
        return it->second;
    TheRoot();
    Wide& w = made[n];
    w.path = u"Software\\Wide" + std::u16string(1, char16_t(u'0' + made.size()));
    RegCreateKeyExW(HKEY_LOCAL_MACHINE, w.path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                    &w.keys, nullptr);
    RegCreateKeyExW(w.keys, u"Values", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &w.values, nullptr);
    DWORD v = 1;
    for (int i = 0; i < n; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "Key%07d", i);
        std::u16string wide(name, name + std::strlen(name));
        HKEY sub = nullptr;
        RegCreateKeyExW(w.keys, wide.c_str(), 0, nullptr, 0, KEY_READ, nullptr, &sub, nullptr);
        RegCloseKey(sub);
        RegSetValueExW(w.values, wide.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v),
                       sizeof v);
    }
    return w;
}

// One index after another over the whole key; the time is per index.
void BM_EnumSubKeys(benchmark::State& state) {
    HKEY key = WideKey(int(state.range(0))).keys;
    DWORD i = 0;
    for (auto _ : state) {
        WCHAR name[256];
        DWORD n = 256;
        LSTATUS rc = RegEnumKeyExW(key, i, name, &n, nullptr, nullptr, nullptr, nullptr);
        if (rc == ERROR_NO_MORE_ITEMS)
            i = 0;
        else if (rc != ERROR_SUCCESS)
            state.SkipWithError("enum failed");
        else
            ++i;
    }
}
BENCHMARK(BM_EnumSubKeys)->Arg(100)->Arg(100000);

void BM_EnumValues(benchmark::State& state) {
    HKEY key = WideKey(int(state.range(0))).values;
    DWORD i = 0;
    for (auto _ : state) {
        WCHAR name[256];
        DWORD n = 256, type = 0, v = 0, size = sizeof v;
        LSTATUS rc =
            RegEnumValueW(key, i, name, &n, nullptr, &type, reinterpret_cast<BYTE*>(&v), &size);
        if (rc == ERROR_NO_MORE_ITEMS)
            i = 0;
        else if (rc != ERROR_SUCCESS)
            state.SkipWithError("enum failed");
        else
            ++i;
    }
}
BENCHMARK(BM_EnumValues)->Arg(100)->Arg(100000);

void BM_QueryInfoKey(benchmark::State& state) {
    HKEY key = WideKey(int(state.range(0))).keys;
    for (auto _ : state) {
        DWORD subKeys = 0, maxName = 0;
        if (RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subKeys, &maxName, nullptr, nullptr,
                             nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS ||
            subKeys != DWORD(state.range(0)) + 1)  // and "Values"
            state.SkipWithError("query info failed");
        benchmark::DoNotOptimize(maxName);
    }
}
BENCHMARK(BM_QueryInfoKey)->Arg(100)->Arg(100000);

// `regtool list` of a key with 20,000 sub keys, the whole program run.
void BM_RegtoolList(benchmark::State& state) {
    Wide& w = WideKey(20000);
    char self[PATH_MAX] = {};
    if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0) {
        state.SkipWithError("no path");
        return;
    }
    const auto tool = std::filesystem::path(self).parent_path().parent_path() / "bin" / "regtool";
    std::string key = "HKLM\\";
    for (char16_t c : w.path)
        key.push_back(char(c));
    const std::string cmd = "'" + tool.string() + "' list '" + key + "' >/dev/null";
    for (auto _ : state) {
        if (std::system(cmd.c_str()) != 0)
            state.SkipWithError("regtool list failed");
    }
}
BENCHMARK(BM_RegtoolList)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
