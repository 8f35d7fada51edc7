// Results and size rules of the registry entry points, within one process.
#include <sqlite3.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "fixture.h"
#include "registry/regkey.h"

using namespace regtest;

namespace {

std::string Bytes(const void* p, std::size_t n) {
    return std::string(static_cast<const char*>(p), n);
}

class RegistryApi : public RootTest {
protected:
    void SetUp() override {
        RootTest::SetUp();
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE,
                                  u"Software\\Tarsen\\KWX Series Q Card Printer", 0, nullptr,
                                  REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key_, nullptr),
                  ERROR_SUCCESS);
    }
    void TearDown() override {
        if (key_)
            RegCloseKey(key_);
        RootTest::TearDown();
    }
    void Set(const char16_t* name, DWORD type, const std::string& data) {
        ASSERT_EQ(RegSetValueExW(key_, name, 0, type, reinterpret_cast<const BYTE*>(data.data()),
                                 DWORD(data.size())),
                  ERROR_SUCCESS);
    }
    HKEY key_ = nullptr;
};

const std::string kDword = Bytes("\x10\0\0\0", 4);
const std::string kText = Bytes(u"abc", 8);         // with its terminator
const std::string kUnterminated = Bytes(u"AB", 4);  // as a caller stored it, no terminator
const std::string kLarge(2048, '\x5A');
const std::string kOneByte(1, '\0');  // a printer-data request trigger: REG_SZ of one zero byte

struct QueryCase {
    const char* label;
    const char16_t* name;
    int buffer;  // -1: no buffer, only the size
    LSTATUS rc;
    DWORD size;  // what *lpcbData reads afterwards
    DWORD type;
    const std::string* data;  // expected bytes on success with a buffer
};

TEST_F(RegistryApi, QueryValueFollowsTheSizeRules) {
    Set(u"DebugLevel", REG_DWORD, kDword);
    Set(u"Text", REG_SZ, kText);
    Set(u"Raw", REG_SZ, kUnterminated);
    Set(u"Large", REG_BINARY, kLarge);
    Set(u"Empty", REG_BINARY, "");
    Set(u"Trigger", REG_SZ, kOneByte);
    const QueryCase cases[] = {
        {"odd-sized text kept as stored", u"Trigger", 8, ERROR_SUCCESS, 1, REG_SZ, &kOneByte},
        {"size only", u"DebugLevel", -1, ERROR_SUCCESS, 4, REG_DWORD, nullptr},
        {"exact buffer", u"DebugLevel", 4, ERROR_SUCCESS, 4, REG_DWORD, &kDword},
        {"larger buffer", u"DebugLevel", 64, ERROR_SUCCESS, 4, REG_DWORD, &kDword},
        {"buffer one short", u"DebugLevel", 3, ERROR_MORE_DATA, 4, REG_DWORD, nullptr},
        {"zero-sized buffer", u"Text", 0, ERROR_MORE_DATA, 8, REG_SZ, nullptr},
        {"text with terminator", u"Text", 8, ERROR_SUCCESS, 8, REG_SZ, &kText},
        {"text without terminator reads back so", u"Raw", 64, ERROR_SUCCESS, 4, REG_SZ,
         &kUnterminated},
        {"2 KB binary", u"Large", 4096, ERROR_SUCCESS, 2048, REG_BINARY, &kLarge},
        {"2 KB binary, short buffer", u"Large", 2047, ERROR_MORE_DATA, 2048, REG_BINARY, nullptr},
        {"empty value", u"Empty", 16, ERROR_SUCCESS, 0, REG_BINARY, nullptr},
        {"missing value", u"Missing", 16, ERROR_FILE_NOT_FOUND, 16, 0xEEEE, nullptr},
        {"name without case", u"debuglevel", 4, ERROR_SUCCESS, 4, REG_DWORD, &kDword},
        {"missing default value", nullptr, 16, ERROR_FILE_NOT_FOUND, 16, 0xEEEE, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<BYTE> buf(std::size_t(c.buffer < 0 ? 1 : c.buffer + 1), 0xCC);
        DWORD size = c.buffer < 0 ? 0 : DWORD(c.buffer);
        DWORD type = 0xEEEE;
        LSTATUS rc = RegQueryValueExW(key_, c.name, nullptr, &type,
                                      c.buffer < 0 ? nullptr : buf.data(), &size);
        EXPECT_EQ(rc, c.rc);
        EXPECT_EQ(size, c.size);
        EXPECT_EQ(type, c.type);
        if (c.data) {
            EXPECT_EQ(Bytes(buf.data(), size), *c.data);
        }
        if (c.buffer >= 0 && rc == ERROR_SUCCESS) {
            EXPECT_EQ(buf[size], 0xCC) << "wrote past the data";
        }
        if (rc == ERROR_MORE_DATA) {
            EXPECT_EQ(buf[0], 0xCC) << "a short buffer was written";
        }
    }
}

TEST_F(RegistryApi, BadArgumentsAndHandles) {
    Set(u"V", REG_DWORD, kDword);
    BYTE buf[8];
    DWORD size = sizeof buf, reserved = 0;
    EXPECT_EQ(RegQueryValueExW(key_, u"V", nullptr, nullptr, buf, nullptr),
              ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegQueryValueExW(key_, u"V", &reserved, nullptr, buf, &size),
              ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegSetValueExW(key_, u"V", 0, REG_BINARY, nullptr, 4), ERROR_NOACCESS);
    EXPECT_EQ(RegQueryValueExW(nullptr, u"V", nullptr, nullptr, buf, &size), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegOpenKeyExW(key_, u"x", 0, KEY_READ, nullptr), ERROR_INVALID_PARAMETER);

    HKEY other = nullptr;
    ASSERT_EQ(RegOpenKeyExW(key_, nullptr, 0, KEY_READ, &other), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(other), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(other), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegQueryValueExW(other, u"V", nullptr, nullptr, buf, &size), ERROR_INVALID_HANDLE);
    int notAHandle = 0;
    EXPECT_EQ(RegCloseKey(reinterpret_cast<HKEY>(&notAHandle)), ERROR_INVALID_HANDLE);
    std::u16string longName(16384, u'v');
    EXPECT_EQ(RegSetValueExW(key_, longName.c_str(), 0, REG_DWORD, buf, 4),
              ERROR_INVALID_PARAMETER);
}

TEST_F(RegistryApi, PathsAreCheckedAndComparedWithoutCase) {
    struct Case {
        const char16_t* path;
        LSTATUS rc;
    };
    std::u16string tooLong = u"Software\\" + std::u16string(256, u'k');
    std::u16string longest = u"Software\\" + std::u16string(255, u'k');
    HKEY h = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, longest.c_str(), 0, nullptr, 0, KEY_READ, nullptr,
                              &h, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(h);
    const Case cases[] = {
        {u"SOFTWARE\\tarsen\\kwx series q card printer", ERROR_SUCCESS},
        {u"Software\\Tarsen\\KWX Series Q Card Printer\\", ERROR_SUCCESS},
        {u"\\Software\\Tarsen", ERROR_BAD_PATHNAME},
        {u"Software\\\\Tarsen", ERROR_BAD_PATHNAME},
        {u"Software\\Tarsen\\Nothing", ERROR_FILE_NOT_FOUND},
        {tooLong.c_str(), ERROR_INVALID_PARAMETER},
        {longest.c_str(), ERROR_SUCCESS},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(
            std::string(c.path, c.path + std::char_traits<char16_t>::length(c.path)).substr(0, 60));
        h = reinterpret_cast<HKEY>(1);
        EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, c.path, 0, KEY_READ, &h), c.rc);
        if (c.rc == ERROR_SUCCESS) {
            RegCloseKey(h);
        } else {
            EXPECT_EQ(h, nullptr);
        }
    }
    // Non-ASCII letters fold too; the name keeps the case it was created with.
    HKEY a = nullptr, b = nullptr;
    DWORD disposition = 0;
    ASSERT_EQ(RegCreateKeyExW(key_, u"Ärger", 0, nullptr, 0, KEY_READ, nullptr, &a, &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, DWORD(REG_CREATED_NEW_KEY));
    ASSERT_EQ(RegCreateKeyExW(key_, u"äRGER", 0, nullptr, 0, KEY_READ, nullptr, &b, &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, DWORD(REG_OPENED_EXISTING_KEY));
    RegCloseKey(a);
    RegCloseKey(b);
    WCHAR name[32];
    DWORD n = 32;
    ASSERT_EQ(RegEnumKeyExW(key_, 0, name, &n, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(std::u16string(name, n), u"Ärger");
}

TEST_F(RegistryApi, ValueNamesIgnoreCaseAndKeepTheirFirstSpelling) {
    Set(u"DebugLevel", REG_DWORD, kDword);
    Set(u"DEBUGLEVEL", REG_BINARY, "xy");
    DWORD values = 0;
    ASSERT_EQ(RegQueryInfoKeyW(key_, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values,
                               nullptr, nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(values, 1u);
    WCHAR name[32];
    DWORD n = 32, type = 0, size = 0;
    ASSERT_EQ(RegEnumValueW(key_, 0, name, &n, nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(std::u16string(name, n), u"DebugLevel");
    EXPECT_EQ(type, DWORD(REG_BINARY));
    EXPECT_EQ(size, 2u);
}

TEST_F(RegistryApi, HandleRightsDecideWhatItMayDo) {
    Set(u"V", REG_DWORD, kDword);
    HKEY sub = nullptr;
    ASSERT_EQ(RegCreateKeyExW(key_, u"Sub", 0, nullptr, 0, KEY_WRITE, nullptr, &sub, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(sub);
    struct Case {
        const char* label;
        REGSAM access;
        bool query, set, enumKeys;
    };
    const Case cases[] = {
        {"KEY_READ", KEY_READ, true, false, true},
        {"KEY_QUERY_VALUE", KEY_QUERY_VALUE, true, false, false},
        {"KEY_SET_VALUE", KEY_SET_VALUE, false, true, false},
        {"KEY_WRITE", KEY_WRITE, false, true, false},
        {"KEY_ALL_ACCESS", KEY_ALL_ACCESS, true, true, true},
        {"none", 0, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        HKEY h = nullptr;
        ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Tarsen\\KWX Series Q Card Printer",
                                0, c.access, &h),
                  ERROR_SUCCESS);
        DWORD v = 0;
        EXPECT_EQ(GetDword(h, u"V", v), c.query ? ERROR_SUCCESS : ERROR_ACCESS_DENIED);
        EXPECT_EQ(SetDword(h, u"V", 16), c.set ? ERROR_SUCCESS : ERROR_ACCESS_DENIED);
        WCHAR name[8];
        DWORD n = 8;
        EXPECT_EQ(RegEnumKeyExW(h, 0, name, &n, nullptr, nullptr, nullptr, nullptr),
                  c.enumKeys ? ERROR_SUCCESS : ERROR_ACCESS_DENIED);
        RegCloseKey(h);
    }
}

TEST_F(RegistryApi, EnumerationRunsToTheEnd) {
    for (const char16_t* name : {u"beta", u"Alpha", u"gamma"}) {
        HKEY h = nullptr;
        ASSERT_EQ(RegCreateKeyExW(key_, name, 0, const_cast<LPWSTR>(u"cls"), 0, KEY_READ, nullptr,
                                  &h, nullptr),
                  ERROR_SUCCESS);
        RegCloseKey(h);
    }
    Set(u"zeta", REG_DWORD, kDword);
    Set(u"Alpha", REG_SZ, kText);
    Set(u"", REG_BINARY, kLarge);

    std::vector<std::u16string> keys;
    WCHAR name[16];
    DWORD i = 0;
    for (;; ++i) {
        DWORD n = 16;
        LSTATUS rc = RegEnumKeyExW(key_, i, name, &n, nullptr, nullptr, nullptr, nullptr);
        if (rc == ERROR_NO_MORE_ITEMS)
            break;
        ASSERT_EQ(rc, ERROR_SUCCESS);
        keys.emplace_back(name, n);
    }
    EXPECT_EQ(keys,
              (std::vector<std::u16string>{u"Alpha", u"beta", u"gamma"}));  // sorted without case
    DWORD n = 5;  // "Alpha" needs 6 with its terminator
    EXPECT_EQ(RegEnumKeyExW(key_, 0, name, &n, nullptr, nullptr, nullptr, nullptr),
              ERROR_MORE_DATA);
    WCHAR cls[4];
    DWORD cn = 4;
    n = 16;
    ASSERT_EQ(RegEnumKeyExW(key_, 1, name, &n, nullptr, cls, &cn, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(std::u16string(cls, cn), u"cls");

    // Values come in the order they were made, the default value as an empty name.
    struct Expected {
        std::u16string name;
        DWORD type, size;
    };
    const Expected want[] = {
        {u"zeta", REG_DWORD, 4}, {u"Alpha", REG_SZ, 8}, {u"", REG_BINARY, 2048}};
    for (i = 0; i < 3; ++i) {
        DWORD nn = 16, type = 0, size = 0;
        ASSERT_EQ(RegEnumValueW(key_, i, name, &nn, nullptr, &type, nullptr, &size), ERROR_SUCCESS);
        EXPECT_EQ(std::u16string(name, nn), want[i].name);
        EXPECT_EQ(type, want[i].type);
        EXPECT_EQ(size, want[i].size);
    }
    DWORD nn = 16;
    EXPECT_EQ(RegEnumValueW(key_, 3, name, &nn, nullptr, nullptr, nullptr, nullptr),
              ERROR_NO_MORE_ITEMS);
    BYTE small[4];
    DWORD size = sizeof small;
    nn = 16;
    EXPECT_EQ(RegEnumValueW(key_, 2, name, &nn, nullptr, nullptr, small, &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, 2048u);

    DWORD subKeys = 0, maxSub = 0, maxClass = 0, values = 0, maxName = 0, maxData = 0;
    ASSERT_EQ(RegQueryInfoKeyW(key_, nullptr, nullptr, nullptr, &subKeys, &maxSub, &maxClass,
                               &values, &maxName, &maxData, nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(subKeys, 3u);
    EXPECT_EQ(maxSub, 5u);
    EXPECT_EQ(maxClass, 3u);
    EXPECT_EQ(values, 3u);
    EXPECT_EQ(maxName, 5u);
    EXPECT_EQ(maxData, 2048u);
}

// Enumeration goes on from where the last index stood; a change between two calls, by this
// process or another, is seen at the next index as a fresh walk would see it.
TEST_F(RegistryApi, EnumerationByIndexSeesChangesBetweenCalls) {
    auto subKey = [&](DWORD i, std::u16string& out) {
        WCHAR name[32];
        DWORD n = 32;
        LSTATUS rc = RegEnumKeyExW(key_, i, name, &n, nullptr, nullptr, nullptr, nullptr);
        out.assign(name, rc == ERROR_SUCCESS ? n : 0);
        return rc;
    };
    auto value = [&](DWORD i, std::u16string& out) {
        WCHAR name[32];
        DWORD n = 32;
        LSTATUS rc = RegEnumValueW(key_, i, name, &n, nullptr, nullptr, nullptr, nullptr);
        out.assign(name, rc == ERROR_SUCCESS ? n : 0);
        return rc;
    };
    auto counts = [&] {
        DWORD keys = 0, values = 0;
        RegQueryInfoKeyW(key_, nullptr, nullptr, nullptr, &keys, nullptr, nullptr, &values, nullptr,
                         nullptr, nullptr, nullptr);
        return std::to_string(keys) + "/" + std::to_string(values);
    };
    for (const char16_t* name : {u"b", u"d", u"f", u"h"}) {
        HKEY h = nullptr;
        ASSERT_EQ(RegCreateKeyExW(key_, name, 0, nullptr, 0, KEY_READ, nullptr, &h, nullptr),
                  ERROR_SUCCESS);
        RegCloseKey(h);
        Set(name, REG_DWORD, kDword);
    }
    EXPECT_EQ(counts(), "4/4");
    struct Case {
        const char* label;
        std::function<void()> change;
        const char16_t* keyAt2;    // index 2 after index 1, once changed
        const char16_t* valueAt2;  // null: no more values
        const char* counts;
    };
    const Case cases[] = {
        {"nothing changed", [] {}, u"f", u"f", "4/4"},
        {"this process adds before the cursor",
         [&] {
             HKEY h = nullptr;
             RegCreateKeyExW(key_, u"a", 0, nullptr, 0, KEY_READ, nullptr, &h, nullptr);
             RegCloseKey(h);
             RegDeleteValueW(key_, u"b");
         },
         u"d", u"h", "5/3"},
        {"another process deletes at the cursor",
         [] {
             ASSERT_EQ(InChild([] {
                           HKEY k = nullptr;
                           RegOpenKeyExW(HKEY_LOCAL_MACHINE,
                                         u"Software\\Tarsen\\KWX Series Q Card Printer", 0,
                                         KEY_ALL_ACCESS, &k);
                           LSTATUS a = RegDeleteKeyW(k, u"b");
                           LSTATUS b = RegDeleteValueW(k, u"d");
                           RegCloseKey(k);
                           return a == ERROR_SUCCESS && b == ERROR_SUCCESS ? std::string()
                                                                           : std::string("delete");
                       }),
                       "");
         },
         u"f", nullptr, "4/2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::u16string got;
        ASSERT_EQ(subKey(0, got), ERROR_SUCCESS);
        ASSERT_EQ(subKey(1, got), ERROR_SUCCESS);
        ASSERT_EQ(value(0, got), ERROR_SUCCESS);
        ASSERT_EQ(value(1, got), ERROR_SUCCESS);
        c.change();
        EXPECT_EQ(subKey(2, got), ERROR_SUCCESS);
        EXPECT_EQ(got, c.keyAt2);
        EXPECT_EQ(value(2, got), c.valueAt2 ? ERROR_SUCCESS : ERROR_NO_MORE_ITEMS);
        EXPECT_EQ(got, c.valueAt2 ? c.valueAt2 : u"");
        EXPECT_EQ(counts(), c.counts);
    }
    // Walking back from the end gives the same names in reverse.
    std::vector<std::u16string> forward, backward;
    std::u16string got;
    for (DWORD i = 0; subKey(i, got) == ERROR_SUCCESS; ++i)
        forward.push_back(got);
    for (DWORD i = DWORD(forward.size()); i-- > 0;) {
        ASSERT_EQ(subKey(i, got), ERROR_SUCCESS);
        backward.insert(backward.begin(), got);
    }
    EXPECT_EQ(forward, (std::vector<std::u16string>{u"a", u"d", u"f", u"h"}));
    EXPECT_EQ(backward, forward);
}

TEST_F(RegistryApi, DeleteKeyRefusesSubKeysDeleteTreeDoesNot) {
    HKEY h = nullptr;
    ASSERT_EQ(RegCreateKeyExW(key_, u"Ports\\USB001\\Deep", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &h, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(SetDword(h, u"IPADDRESS", 1), ERROR_SUCCESS);
    HKEY ports = nullptr;
    ASSERT_EQ(RegOpenKeyExW(key_, u"Ports", 0, KEY_ALL_ACCESS, &ports), ERROR_SUCCESS);

    EXPECT_EQ(RegDeleteKeyW(key_, u"Ports"), ERROR_ACCESS_DENIED);
    HKEY probe = nullptr;
    ASSERT_EQ(RegOpenKeyExW(key_, u"Ports\\USB001\\Deep", 0, KEY_READ, &probe), ERROR_SUCCESS);
    RegCloseKey(probe);
    EXPECT_EQ(RegDeleteKeyW(key_, u"Ports\\Missing"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegDeleteKeyW(key_, u"Ports\\USB001\\Deep"), ERROR_SUCCESS);
    DWORD v = 0;
    EXPECT_EQ(GetDword(h, u"IPADDRESS", v), ERROR_KEY_DELETED);  // the handle outlives its key
    RegCloseKey(h);

    ASSERT_EQ(RegCreateKeyExW(key_, u"Ports\\USB001\\Deep", 0, nullptr, 0, KEY_READ, nullptr, &h,
                              nullptr),
              ERROR_SUCCESS);
    RegCloseKey(h);
    ASSERT_EQ(SetDword(ports, u"LastPort", 3), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteTreeW(ports, nullptr), ERROR_SUCCESS);  // empties the key, keeps it
    DWORD subKeys = 9, values = 9;
    ASSERT_EQ(RegQueryInfoKeyW(ports, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr,
                               &values, nullptr, nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(subKeys, 0u);
    EXPECT_EQ(values, 0u);
    ASSERT_EQ(RegCreateKeyExW(ports, u"A\\B\\C", 0, nullptr, 0, KEY_READ, nullptr, &h, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(h);
    EXPECT_EQ(RegDeleteTreeW(key_, u"Ports"), ERROR_SUCCESS);
    EXPECT_EQ(RegOpenKeyExW(key_, u"Ports", 0, KEY_READ, &probe), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegDeleteTreeW(key_, u"Ports"), ERROR_FILE_NOT_FOUND);
    // A key made again under the old name is a new key.
    ASSERT_EQ(RegCreateKeyExW(key_, u"Ports", 0, nullptr, 0, KEY_READ, nullptr, &h, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(h);
    EXPECT_EQ(SetDword(ports, u"LastPort", 3), ERROR_KEY_DELETED);
    RegCloseKey(ports);
    EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u""),
              ERROR_ACCESS_DENIED);  // the hive's root stays
}

TEST_F(RegistryApi, ThirtyTwoBitViewIsItsOwnKey) {
    const char16_t* path = u"Software\\Tarsen\\KWX Series Q Card Printer";
    HKEY k32 = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0,
                              KEY_ALL_ACCESS | KEY_WOW64_32KEY, nullptr, &k32, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(SetDword(key_, u"KWXDir", 64), ERROR_SUCCESS);
    ASSERT_EQ(SetDword(k32, u"KWXDir", 32), ERROR_SUCCESS);
    RegCloseKey(k32);

    struct Case {
        const char* label;
        HKEY base;
        const char16_t* sub;
        REGSAM view;
        LSTATUS rc;
        DWORD value;
    };
    HKEY software = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software", 0, KEY_READ, &software),
              ERROR_SUCCESS);
    const Case cases[] = {
        {"64-bit by default", HKEY_LOCAL_MACHINE, path, 0, ERROR_SUCCESS, 64},
        {"64-bit asked for", HKEY_LOCAL_MACHINE, path, KEY_WOW64_64KEY, ERROR_SUCCESS, 64},
        {"32-bit view", HKEY_LOCAL_MACHINE, path, KEY_WOW64_32KEY, ERROR_SUCCESS, 32},
        {"32-bit view, other case", HKEY_LOCAL_MACHINE,
         u"SOFTWARE\\tarsen\\KWX Series Q Card Printer", KEY_WOW64_32KEY, ERROR_SUCCESS, 32},
        {"ordinary key in the 64-bit view", HKEY_LOCAL_MACHINE,
         u"Software\\Wow6432Node\\Tarsen\\KWX Series Q Card Printer", 0, ERROR_SUCCESS, 32},
        {"named node is not doubled", HKEY_LOCAL_MACHINE,
         u"Software\\Wow6432Node\\Tarsen\\KWX Series Q Card Printer", KEY_WOW64_32KEY,
         ERROR_SUCCESS, 32},
        {"relative to Software", software, u"Tarsen\\KWX Series Q Card Printer", KEY_WOW64_32KEY,
         ERROR_SUCCESS, 32},
        {"relative to Software, 64-bit", software, u"Tarsen\\KWX Series Q Card Printer", 0,
         ERROR_SUCCESS, 64},
        {"both views", HKEY_LOCAL_MACHINE, path, KEY_WOW64_32KEY | KEY_WOW64_64KEY,
         ERROR_INVALID_PARAMETER, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        HKEY h = nullptr;
        ASSERT_EQ(RegOpenKeyExW(c.base, c.sub, 0, KEY_READ | c.view, &h), c.rc);
        if (c.rc != ERROR_SUCCESS)
            continue;
        DWORD v = 0;
        EXPECT_EQ(GetDword(h, u"KWXDir", v), ERROR_SUCCESS);
        EXPECT_EQ(v, c.value);
        RegCloseKey(h);
    }
    RegCloseKey(software);

    // The current user's hive has no second view.
    HKEY user = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Tarsen", 0, nullptr, 0,
                              KEY_ALL_ACCESS | KEY_WOW64_32KEY, nullptr, &user, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(user);
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Tarsen", 0, KEY_READ, &user),
              ERROR_SUCCESS);
    RegCloseKey(user);

    // Deleting in one view leaves the other.
    EXPECT_EQ(RegDeleteKeyExW(HKEY_LOCAL_MACHINE, path, KEY_WOW64_32KEY, 0), ERROR_SUCCESS);
    HKEY h = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_READ | KEY_WOW64_32KEY, &h),
              ERROR_FILE_NOT_FOUND);
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &h), ERROR_SUCCESS);
    RegCloseKey(h);
}

TEST_F(RegistryApi, GetValueTerminatesStringsAndFiltersTypes) {
    Set(u"Raw", REG_SZ, kUnterminated);
    Set(u"DebugLevel", REG_DWORD, kDword);
    Set(u"Short", REG_DWORD, "\x01\x02");
    Set(u"List", REG_MULTI_SZ, Bytes(u"a\0b", 6));  // neither string nor list terminated
    struct Case {
        const char* label;
        const char16_t* sub;
        const char16_t* name;
        DWORD flags;
        DWORD buffer;
        LSTATUS rc;
        DWORD size;
        std::string data;
    };
    const char16_t* path = u"Software\\Tarsen\\KWX Series Q Card Printer";
    const Case cases[] = {
        {"terminator added", nullptr, u"Raw", RRF_RT_REG_SZ, 64, ERROR_SUCCESS, 6, Bytes(u"AB", 6)},
        {"room for the terminator counted", nullptr, u"Raw", RRF_RT_REG_SZ, 4, ERROR_MORE_DATA, 6,
         ""},
        {"list gets both terminators", nullptr, u"List", RRF_RT_REG_MULTI_SZ, 64, ERROR_SUCCESS, 10,
         Bytes(u"a\0b\0", 10)},
        {"through a sub key", path, u"DebugLevel", RRF_RT_DWORD, 4, ERROR_SUCCESS, 4, kDword},
        {"any type", nullptr, u"DebugLevel", RRF_RT_ANY, 4, ERROR_SUCCESS, 4, kDword},
        {"type filtered out", nullptr, u"Raw", RRF_RT_DWORD, 64, 1630, 64, ""},
        {"DWORD of the wrong size", nullptr, u"Short", RRF_RT_DWORD, 64, 1629, 64, ""},
        {"missing", nullptr, u"Nope", RRF_RT_ANY, 64, ERROR_FILE_NOT_FOUND, 64, ""},
        {"missing sub key", u"Software\\None", u"Raw", RRF_RT_ANY, 64, ERROR_FILE_NOT_FOUND, 64,
         ""},
        {"no type asked for", nullptr, u"Raw", 0, 64, ERROR_INVALID_PARAMETER, 64, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        HKEY base = c.sub ? HKEY_LOCAL_MACHINE : key_;
        std::vector<BYTE> buf(c.buffer, 0xCC);
        DWORD size = c.buffer;
        EXPECT_EQ(RegGetValueW(base, c.sub, c.name, c.flags, nullptr, buf.data(), &size), c.rc);
        EXPECT_EQ(size, c.size);
        if (c.rc == ERROR_SUCCESS) {
            EXPECT_EQ(Bytes(buf.data(), size), c.data);
        }
    }
    BYTE buf[4] = {1, 2, 3, 4};
    DWORD size = sizeof buf;
    EXPECT_EQ(
        RegGetValueW(key_, nullptr, u"Raw", RRF_RT_REG_SZ | RRF_ZEROONFAILURE, nullptr, buf, &size),
        ERROR_MORE_DATA);
    EXPECT_EQ(std::vector<BYTE>(buf, buf + 4), std::vector<BYTE>(4, 0));
}

TEST_F(RegistryApi, FilesGetTheModesThatEnforceAccess) {
    HKEY user = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software", 0, nullptr, 0, KEY_READ, nullptr,
                              &user, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(user);
    auto mode = [](const std::filesystem::path& p) {
        struct stat st {};
        stat(p.c_str(), &st);
        return st.st_mode & 07777;
    };
    EXPECT_EQ(mode(root_ / "registry"), 0755u);
    EXPECT_EQ(mode(MachineDb()), 0644u);
    // The log and its index are read by everyone; the writers' locks only by the writers.
    EXPECT_EQ(mode(MachineDb().string() + "-wal"), 0644u);
    EXPECT_EQ(mode(MachineDb().string() + "-shm"), 0644u);
    EXPECT_EQ(mode(MachineDb().string() + "-writers"), 0600u);
    EXPECT_EQ(mode(root_ / "drive_c" / "Users"), 01777u);
    EXPECT_EQ(mode(root_ / "drive_c" / "Users" / "root"), 0700u);
    EXPECT_EQ(mode(root_ / "drive_c" / "Users" / "root" / "NTUSER.db"), 0600u);
}

TEST_F(RegistryApi, KeyViewRoundTripsAndCloses) {
    corvix::registry::Key k;
    ASSERT_EQ(
        k.Create(HKEY_CURRENT_USER, u"Software\\Tarsen\\KWX Series Q Card Printer", KEY_ALL_ACCESS),
        ERROR_SUCCESS);
    ASSERT_EQ(k.SetString(u"FrontSide", u"card.bmp"), ERROR_SUCCESS);
    ASSERT_EQ(k.SetDword(u"Count", 7), ERROR_SUCCESS);
    ASSERT_EQ(k.SetMultiString(u"List", {u"one", u"two"}), ERROR_SUCCESS);
    std::u16string s;
    DWORD d = 0;
    std::vector<std::u16string> list, names;
    EXPECT_EQ(k.QueryString(u"frontside", s), ERROR_SUCCESS);
    EXPECT_EQ(s, u"card.bmp");
    EXPECT_EQ(k.QueryDword(u"Count", d), ERROR_SUCCESS);
    EXPECT_EQ(d, 7u);
    EXPECT_EQ(k.QueryDword(u"FrontSide", d), ERROR_INVALID_DATA);
    EXPECT_EQ(k.QueryMultiString(u"List", list), ERROR_SUCCESS);
    EXPECT_EQ(list, (std::vector<std::u16string>{u"one", u"two"}));
    EXPECT_EQ(k.ValueNames(names), ERROR_SUCCESS);
    EXPECT_EQ(names, (std::vector<std::u16string>{u"FrontSide", u"Count", u"List"}));
    std::vector<corvix::registry::Key::Entry> values;
    ASSERT_EQ(k.Values(values), ERROR_SUCCESS);
    ASSERT_EQ(values.size(), 3u);
    EXPECT_EQ(values[1].name, u"Count");
    EXPECT_EQ(values[1].type, DWORD(REG_DWORD));
    EXPECT_EQ(values[1].data, (std::vector<BYTE>{7, 0, 0, 0}));
    EXPECT_EQ(values[0].data.size(), sizeof(u"card.bmp"));
    const std::vector<BYTE> big(5000, 0x42);  // larger than a first guess
    ASSERT_EQ(k.Set(u"Big", REG_BINARY, big.data(), DWORD(big.size())), ERROR_SUCCESS);
    ASSERT_EQ(k.Values(values), ERROR_SUCCESS);
    EXPECT_EQ(values.back().data, big);
    EXPECT_EQ(k.Flush(), ERROR_SUCCESS);

    // Every failure reaches the caller, and outputs stay as they were.
    corvix::registry::Key sub, readOnly;
    ASSERT_EQ(sub.Create(k.Get(), u"Sub\\Leaf", KEY_ALL_ACCESS), ERROR_SUCCESS);
    EXPECT_EQ(k.DeleteSubKey(u"Sub"), ERROR_ACCESS_DENIED);  // it has a sub key
    ASSERT_EQ(readOnly.Open(k.Get(), u"Sub", KEY_READ), ERROR_SUCCESS);
    EXPECT_EQ(readOnly.SetDword(u"X", 1), ERROR_ACCESS_DENIED);
    EXPECT_EQ(readOnly.DeleteValue(u"X"), ERROR_ACCESS_DENIED);
    s = u"kept";
    EXPECT_EQ(readOnly.QueryString(u"Missing", s), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(s, u"kept");
    EXPECT_EQ(k.DeleteTree(u"Sub"), ERROR_SUCCESS);
    EXPECT_EQ(sub.SetDword(u"X", 1), ERROR_KEY_DELETED);
    EXPECT_EQ(sub.Close(), ERROR_SUCCESS);
    EXPECT_EQ(sub.Close(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(sub.SetDword(u"X", 1), ERROR_INVALID_HANDLE);

    HKEY raw = k.Get();
    k.Reset();
    EXPECT_EQ(RegCloseKey(raw), ERROR_INVALID_HANDLE);
}

// Files that are not the registry's give an error and stay as they are.
TEST_F(RegistryApi, UnusableDatabaseIsReportedAndLeftAlone) {
    struct Case {
        const char* label;
        std::string content;  // empty: a database of a newer layout
    };
    const Case cases[] = {{"garbage", std::string(5000, '\x77')},
                          {"truncated header", "SQLite format 3"},
                          {"newer layout", ""}};
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto root = root_ / ("other" + std::to_string(n++));
        std::filesystem::create_directories(root / "registry");
        const auto db = root / "registry" / "HKLM.db";
        if (c.content.empty()) {
            setenv("CORVIX_ROOT", root.c_str(), 1);
            HKEY h = nullptr;
            ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software", 0, nullptr, 0, KEY_READ,
                                      nullptr, &h, nullptr),
                      ERROR_SUCCESS);
            RegCloseKey(h);
            // Another process of a later layout rewrote it: this one must not take it for its own.
            std::string report = InChild([&] {
                sqlite3* db3 = nullptr;
                bool ok = sqlite3_open(db.c_str(), &db3) == SQLITE_OK &&
                          sqlite3_exec(db3, "PRAGMA user_version=7; PRAGMA wal_checkpoint(FULL)",
                                       nullptr, nullptr, nullptr) == SQLITE_OK;
                sqlite3_close(db3);
                return ok ? std::string() : std::string("could not rewrite the layout");
            });
            ASSERT_EQ(report, "");
            const auto other = root_ / ("other" + std::to_string(n++));
            std::filesystem::create_directories(other / "registry");
            std::filesystem::copy_file(db, other / "registry" / "HKLM.db");
            setenv("CORVIX_ROOT", other.c_str(), 1);
        } else {
            std::ofstream(db, std::ios::binary) << c.content;
            setenv("CORVIX_ROOT", root.c_str(), 1);
        }
        const auto used = std::filesystem::path(getenv("CORVIX_ROOT")) / "registry" / "HKLM.db";
        std::ifstream in(used, std::ios::binary);
        const std::string before((std::istreambuf_iterator<char>(in)), {});
        HKEY h = nullptr;
        LSTATUS rc = RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\X", 0, nullptr, 0,
                                     KEY_ALL_ACCESS, nullptr, &h, nullptr);
        EXPECT_NE(rc, ERROR_SUCCESS);
        EXPECT_EQ(h, nullptr);
        DWORD v = 1;
        EXPECT_NE(SetDword(HKEY_LOCAL_MACHINE, u"V", v), ERROR_SUCCESS);
        std::ifstream again(used, std::ios::binary);
        EXPECT_EQ(std::string((std::istreambuf_iterator<char>(again)), {}), before);
    }
}

}  // namespace
