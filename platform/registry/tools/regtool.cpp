// regtool: lists, reads, writes, deletes and exports registry keys for set-up scripts, tests and
// diagnosis. Text goes in and out as UTF-8.
//
//   regtool [--root DIR] [--32] list   KEY
//   regtool [--root DIR] [--32] get    KEY [VALUE]
//   regtool [--root DIR] [--32] set    KEY VALUE TYPE [DATA...]
//   regtool [--root DIR] [--32] delete KEY [VALUE]
//   regtool [--root DIR] [--32] export KEY
//
// KEY starts with HKLM or HKCU (or HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER). VALUE "@" is the
// default value. TYPE is REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ (one DATA per string), REG_DWORD,
// REG_QWORD (decimal or 0x hex), REG_BINARY (hex bytes), REG_NONE; "hex:N" stores the hex bytes
// of DATA with type N exactly, e.g. a REG_SZ without its terminator as "hex:1 41004200".
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/codepage.h"
#include "registry/regkey.h"

namespace {

using corvix::Utf16ToUtf8;
using corvix::Utf8ToUtf16;
using corvix::registry::Key;

struct Args {
    REGSAM view = 0;
    std::vector<std::string> rest;
};

int Usage() {
    std::fputs(
        "usage: regtool [--root DIR] [--32] list KEY\n"
        "       regtool [--root DIR] [--32] get KEY [VALUE]\n"
        "       regtool [--root DIR] [--32] set KEY VALUE TYPE [DATA...]\n"
        "       regtool [--root DIR] [--32] delete KEY [VALUE]\n"
        "       regtool [--root DIR] [--32] export KEY\n",
        stderr);
    return 2;
}

int Fail(const std::string& what, LSTATUS rc) {
    std::fprintf(stderr, "regtool: %s: error %ld\n", what.c_str(), long(rc));
    return 1;
}

bool SplitKey(const std::string& text, HKEY& hive, std::u16string& sub, std::string& hiveName) {
    std::string head = text.substr(0, text.find('\\'));
    std::string upper;
    for (char c : head)
        upper.push_back(char(c >= 'a' && c <= 'z' ? c - 32 : c));
    if (upper == "HKLM" || upper == "HKEY_LOCAL_MACHINE") {
        hive = HKEY_LOCAL_MACHINE;
        hiveName = "HKEY_LOCAL_MACHINE";
    } else if (upper == "HKCU" || upper == "HKEY_CURRENT_USER") {
        hive = HKEY_CURRENT_USER;
        hiveName = "HKEY_CURRENT_USER";
    } else {
        return false;
    }
    sub = head.size() < text.size() ? Utf8ToUtf16(text.substr(head.size() + 1)) : std::u16string();
    return true;
}

std::u16string ValueArg(const std::string& s) {
    return s == "@" ? std::u16string() : Utf8ToUtf16(s);
}

std::string TypeName(DWORD type) {
    switch (type) {
        case REG_NONE:
            return "REG_NONE";
        case REG_SZ:
            return "REG_SZ";
        case REG_EXPAND_SZ:
            return "REG_EXPAND_SZ";
        case REG_BINARY:
            return "REG_BINARY";
        case REG_DWORD:
            return "REG_DWORD";
        case REG_MULTI_SZ:
            return "REG_MULTI_SZ";
        case REG_QWORD:
            return "REG_QWORD";
        default:
            return "hex:" + std::to_string(type);
    }
}

std::string Hex(const std::string& data) {
    std::string out;
    char buf[4];
    for (unsigned char b : data) {
        std::snprintf(buf, sizeof buf, "%02x", b);
        out += buf;
    }
    return out;
}

std::u16string Units(const std::string& data) {
    std::u16string s;
    for (std::size_t i = 0; i + 1 < data.size(); i += 2)
        s.push_back(char16_t((unsigned char)data[i] | (unsigned char)data[i + 1] << 8));
    return s;
}

// A readable form of a value: strings as text, numbers in decimal and hex, the rest as hex.
// Data that does not fit its type (an odd length, a short number) shows as hex.
std::string Show(DWORD type, const std::string& data) {
    if ((type == REG_SZ || type == REG_EXPAND_SZ) && data.size() % 2 == 0) {
        std::u16string s = Units(data);
        if (!s.empty() && s.back() == 0)
            s.pop_back();
        return Utf16ToUtf8(s);
    }
    if (type == REG_MULTI_SZ && data.size() % 2 == 0) {
        std::u16string s = Units(data);
        std::string out;
        std::size_t start = 0;
        while (start < s.size() && s[start]) {
            std::size_t end = s.find(u'\0', start);
            if (end == std::u16string::npos)
                end = s.size();
            if (!out.empty())
                out += "\\0";
            out += Utf16ToUtf8(s.substr(start, end - start));
            start = end + 1;
        }
        return out;
    }
    if (type == REG_DWORD && data.size() == 4) {
        std::uint32_t v = 0;
        std::memcpy(&v, data.data(), 4);
        char buf[32];
        std::snprintf(buf, sizeof buf, "%u (0x%08x)", v, v);
        return buf;
    }
    if (type == REG_QWORD && data.size() == 8) {
        std::uint64_t v = 0;
        std::memcpy(&v, data.data(), 8);
        char buf[48];
        std::snprintf(buf, sizeof buf, "%llu (0x%016llx)", (unsigned long long)v,
                      (unsigned long long)v);
        return buf;
    }
    return Hex(data);
}

bool ParseHex(const std::string& text, std::string& out) {
    std::string digits;
    for (char c : text)
        if (c != ' ' && c != ',' && c != ':')
            digits.push_back(c);
    if (digits.size() % 2)
        return false;
    out.clear();
    for (std::size_t i = 0; i < digits.size(); i += 2) {
        char pair[3] = {digits[i], digits[i + 1], 0};
        char* end = nullptr;
        unsigned long v = std::strtoul(pair, &end, 16);
        if (*end || !std::isxdigit((unsigned char)pair[0]))
            return false;
        out.push_back(char(v));
    }
    return true;
}

bool ParseNumber(const std::string& text, std::uint64_t max, std::uint64_t& out) {
    if (text.empty() || text[0] == '-' || text[0] == '+' || text[0] == ' ')
        return false;
    errno = 0;
    char* end = nullptr;
    unsigned long long v = std::strtoull(text.c_str(), &end, 0);
    if (errno || *end || v > max)
        return false;
    out = v;
    return true;
}

bool Encode(const std::string& typeText, const std::vector<std::string>& items, DWORD& type,
            std::string& data) {
    auto text = [&](const std::u16string& s, bool terminate) {
        data.assign(reinterpret_cast<const char*>(s.data()), s.size() * 2);
        if (terminate)
            data.append(2, '\0');
    };
    if (typeText.rfind("hex:", 0) == 0) {
        std::uint64_t t = 0;
        if (!ParseNumber(typeText.substr(4), 0xFFFFFFFFu, t) || items.size() > 1)
            return false;
        type = DWORD(t);
        return ParseHex(items.empty() ? "" : items[0], data);
    }
    if (typeText == "REG_SZ" || typeText == "REG_EXPAND_SZ") {
        if (items.size() > 1)
            return false;
        type = typeText == "REG_SZ" ? REG_SZ : REG_EXPAND_SZ;
        text(Utf8ToUtf16(items.empty() ? "" : items[0]), true);
        return true;
    }
    if (typeText == "REG_MULTI_SZ") {
        type = REG_MULTI_SZ;
        std::u16string all;
        for (const auto& item : items) {
            if (item.empty())
                return false;  // an empty string would end the list
            all += Utf8ToUtf16(item);
            all.push_back(0);
        }
        if (items.empty())
            all.push_back(0);
        all.push_back(0);
        text(all, false);
        return true;
    }
    if (typeText == "REG_DWORD" || typeText == "REG_QWORD") {
        const bool dword = typeText == "REG_DWORD";
        std::uint64_t v = 0;
        if (items.size() != 1 || !ParseNumber(items[0], dword ? 0xFFFFFFFFu : ~0ull, v))
            return false;
        type = dword ? REG_DWORD : REG_QWORD;
        data.clear();
        for (int i = 0; i < (dword ? 4 : 8); ++i)
            data.push_back(char((v >> (8 * i)) & 0xFF));
        return true;
    }
    if (typeText == "REG_BINARY" || typeText == "REG_NONE") {
        type = typeText == "REG_BINARY" ? REG_BINARY : REG_NONE;
        std::string joined;
        for (const auto& item : items)
            joined += item;
        return ParseHex(joined, data);
    }
    return false;
}

std::u16string Name(const std::u16string& s) {
    return s.empty() ? u"@" : s;
}

std::string Bytes(const std::vector<BYTE>& data) {
    return std::string(data.begin(), data.end());
}

std::string Quote(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\')
            out.push_back('\\');
        out.push_back(c);
    }
    return out + "\"";
}

void PrintListed(const Key::Entry& v) {
    std::printf("  %s  %s  %s\n", Utf16ToUtf8(Name(v.name)).c_str(), TypeName(v.type).c_str(),
                Show(v.type, Bytes(v.data)).c_str());
}

void PrintExported(const Key::Entry& v) {
    const std::string data = Bytes(v.data);
    const DWORD type = v.type;
    const std::string left = v.name.empty() ? "@" : Quote(Utf16ToUtf8(v.name));
    if (type == REG_SZ && data.size() >= 2 && data.size() % 2 == 0 && data[data.size() - 1] == 0 &&
        data[data.size() - 2] == 0 && Units(data).find(u'\0') == data.size() / 2 - 1) {
        std::printf("%s=%s\n", left.c_str(), Quote(Show(type, data)).c_str());
    } else if (type == REG_DWORD && data.size() == 4) {
        std::uint32_t n = 0;
        std::memcpy(&n, data.data(), 4);
        std::printf("%s=dword:%08x\n", left.c_str(), n);
    } else {
        std::printf("%s=hex(%x):%s\n", left.c_str(), type, Hex(data).c_str());
    }
}

LSTATUS Export(const Key& key, const std::string& path) {
    std::vector<Key::Entry> values;
    LSTATUS rc = key.Values(values);
    if (rc != ERROR_SUCCESS)
        return rc;
    std::printf("[%s]\n", path.c_str());
    for (const auto& v : values)
        PrintExported(v);
    std::printf("\n");
    std::vector<std::u16string> subs;
    if ((rc = key.SubKeyNames(subs)) != ERROR_SUCCESS)
        return rc;
    for (const auto& sub : subs) {
        Key child;
        if ((rc = child.Open(key.Get(), sub, KEY_READ)) != ERROR_SUCCESS)
            return rc;
        if ((rc = Export(child, path + "\\" + Utf16ToUtf8(sub))) != ERROR_SUCCESS)
            return rc;
    }
    return ERROR_SUCCESS;
}

int Run(const Args& a) {
    if (a.rest.size() < 2)
        return Usage();
    const std::string& cmd = a.rest[0];
    HKEY hive = nullptr;
    std::u16string sub;
    std::string hiveName;
    if (!SplitKey(a.rest[1], hive, sub, hiveName)) {
        std::fprintf(stderr, "regtool: %s: the key must start with HKLM or HKCU\n",
                     a.rest[1].c_str());
        return 2;
    }
    const std::string keyText = a.rest[1];
    if (cmd == "list" || cmd == "get" || cmd == "export") {
        if (a.rest.size() > (cmd == "get" ? 3u : 2u))
            return Usage();
        Key key;
        LSTATUS rc = key.Open(hive, sub, KEY_READ | a.view);
        if (rc != ERROR_SUCCESS)
            return Fail(keyText, rc);
        if (cmd == "export") {
            std::string path = hiveName + (sub.empty() ? "" : "\\" + Utf16ToUtf8(sub));
            rc = Export(key, path);
            return rc == ERROR_SUCCESS ? 0 : Fail(keyText, rc);
        }
        if (cmd == "get" && a.rest.size() == 3) {
            DWORD type = 0;
            std::vector<BYTE> data;
            rc = key.Query(ValueArg(a.rest[2]), type, data);
            if (rc != ERROR_SUCCESS)
                return Fail(keyText + " " + a.rest[2], rc);
            std::printf("%s\t%s\n", TypeName(type).c_str(), Show(type, Bytes(data)).c_str());
            return 0;
        }
        std::vector<std::u16string> subs;
        std::vector<Key::Entry> values;
        if ((rc = key.SubKeyNames(subs)) != ERROR_SUCCESS || (rc = key.Values(values)) != 0)
            return Fail(keyText, rc);
        for (const auto& s : subs)
            std::printf("%s\\\n", Utf16ToUtf8(s).c_str());
        for (const auto& v : values)
            PrintListed(v);
        return 0;
    }
    if (cmd == "set") {
        if (a.rest.size() < 4)
            return Usage();
        DWORD type = 0;
        std::string data;
        if (!Encode(a.rest[3], {a.rest.begin() + 4, a.rest.end()}, type, data)) {
            std::fprintf(stderr, "regtool: bad data for %s\n", a.rest[3].c_str());
            return 2;
        }
        Key key;
        LSTATUS rc = key.Create(hive, sub, KEY_SET_VALUE | a.view);
        if (rc != ERROR_SUCCESS)
            return Fail(keyText, rc);
        rc = key.Set(ValueArg(a.rest[2]), type, data.data(), DWORD(data.size()));
        if (rc == ERROR_SUCCESS)
            rc = key.Close();
        return rc == ERROR_SUCCESS ? 0 : Fail(keyText + " " + a.rest[2], rc);
    }
    if (cmd == "delete") {
        if (a.rest.size() > 3)
            return Usage();
        if (a.rest.size() == 3) {
            Key key;
            LSTATUS rc = key.Open(hive, sub, KEY_SET_VALUE | a.view);
            if (rc == ERROR_SUCCESS)
                rc = key.DeleteValue(ValueArg(a.rest[2]));
            return rc == ERROR_SUCCESS ? 0 : Fail(keyText + " " + a.rest[2], rc);
        }
        if (sub.empty() || sub.back() == u'\\') {
            std::fprintf(stderr, "regtool: name the key to delete (a hive cannot be deleted)\n");
            return 2;
        }
        // Open the key's parent in the view asked for, then delete the key with its contents.
        std::size_t cut = sub.rfind(u'\\');
        std::u16string parentPath = cut == std::u16string::npos ? u"" : sub.substr(0, cut);
        std::u16string leaf = cut == std::u16string::npos ? sub : sub.substr(cut + 1);
        Key parent;
        LSTATUS rc = parent.Open(hive, parentPath, KEY_READ | a.view);
        if (rc == ERROR_SUCCESS)
            rc = parent.DeleteTree(leaf);
        return rc == ERROR_SUCCESS ? 0 : Fail(keyText, rc);
    }
    return Usage();
}

}  // namespace

int main(int argc, char** argv) {
    Args a;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (a.rest.empty() && arg == "--root" && i + 1 < argc) {
            setenv("CORVIX_ROOT", argv[++i], 1);
        } else if (a.rest.empty() && arg == "--32") {
            a.view = KEY_WOW64_32KEY;
        } else if (a.rest.empty() && (arg == "-h" || arg == "--help")) {
            Usage();
            return 0;
        } else {
            a.rest.push_back(arg);
        }
    }
    return Run(a);
}
