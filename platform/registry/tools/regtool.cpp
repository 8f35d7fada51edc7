// regtool: lists, reads, writes, deletes, exports and imports registry keys for set-up scripts,
// tests and diagnosis. Text goes in and out as UTF-8.
//
//   regtool [--root DIR] [--32] list   KEY
//   regtool [--root DIR] [--32] get    KEY [VALUE]
//   regtool [--root DIR] [--32] set    KEY VALUE TYPE [DATA...]
//   regtool [--root DIR] [--32] delete KEY [VALUE]
//   regtool [--root DIR] [--32] export KEY
//   regtool [--root DIR] [--32] import FILE    (FILE "-" is the standard input)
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
#include "regfile.h"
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
        "       regtool [--root DIR] [--32] export KEY\n"
        "       regtool [--root DIR] [--32] import FILE\n",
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

void PrintListed(const Key::Entry& v) {
    std::printf("  %s  %s  %s\n", Utf16ToUtf8(Name(v.name)).c_str(), TypeName(v.type).c_str(),
                Show(v.type, Bytes(v.data)).c_str());
}

LSTATUS ExportKey(const Key& key, const std::string& path, std::string& out) {
    std::vector<Key::Entry> values;
    LSTATUS rc = key.Values(values);
    if (rc != ERROR_SUCCESS)
        return rc;
    if (path.find_first_of("\r\n") != std::string::npos) {
        std::fprintf(stderr, "regtool: a key name with a line break cannot be exported\n");
        return ERROR_INVALID_DATA;
    }
    out += "[" + path + "]\n";
    for (const auto& v : values) {
        std::string line = corvix::regfile::FormatValue(Utf16ToUtf8(v.name), v.type, Bytes(v.data));
        if (line.empty()) {
            std::fprintf(stderr, "regtool: %s: a value name with a line break cannot be exported\n",
                         path.c_str());
            return ERROR_INVALID_DATA;
        }
        out += line + "\n";
    }
    out += "\n";
    std::vector<std::u16string> subs;
    if ((rc = key.SubKeyNames(subs)) != ERROR_SUCCESS)
        return rc;
    for (const auto& sub : subs) {
        Key child;
        if ((rc = child.Open(key.Get(), sub, KEY_READ)) != ERROR_SUCCESS)
            return rc;
        if ((rc = ExportKey(child, path + "\\" + Utf16ToUtf8(sub), out)) != ERROR_SUCCESS)
            return rc;
    }
    return ERROR_SUCCESS;
}

// A key tree as it was before an import changed it, to put back when a later step fails.
struct SavedTree {
    std::u16string name;
    std::vector<Key::Entry> values;
    std::vector<SavedTree> subs;
};

LSTATUS Save(const Key& key, bool deep, SavedTree& out) {
    LSTATUS rc = key.Values(out.values);
    if (rc != ERROR_SUCCESS || !deep)
        return rc;
    std::vector<std::u16string> names;
    if ((rc = key.SubKeyNames(names)) != ERROR_SUCCESS)
        return rc;
    for (const auto& n : names) {
        Key child;
        SavedTree t;
        t.name = n;
        if ((rc = child.Open(key.Get(), n, KEY_READ)) != ERROR_SUCCESS ||
            (rc = Save(child, true, t)) != ERROR_SUCCESS)
            return rc;
        out.subs.push_back(std::move(t));
    }
    return ERROR_SUCCESS;
}

LSTATUS Restore(HKEY parent, const std::u16string& path, const SavedTree& t, bool deep,
                REGSAM view) {
    Key k;
    LSTATUS rc = k.Create(parent, path, KEY_READ | KEY_SET_VALUE | KEY_CREATE_SUB_KEY | view);
    std::vector<std::u16string> now;
    if (rc == ERROR_SUCCESS)
        rc = k.ValueNames(now);
    for (std::size_t i = 0; rc == ERROR_SUCCESS && i < now.size(); ++i)
        rc = k.DeleteValue(now[i]);
    for (std::size_t i = 0; rc == ERROR_SUCCESS && i < t.values.size(); ++i)
        rc = k.Set(t.values[i].name, t.values[i].type, t.values[i].data.data(),
                   DWORD(t.values[i].data.size()));
    for (std::size_t i = 0; deep && rc == ERROR_SUCCESS && i < t.subs.size(); ++i)
        rc = Restore(k.Get(), t.subs[i].name, t.subs[i], true, 0);
    return rc;
}

LSTATUS DeleteKeyTree(HKEY hive, const std::u16string& sub, REGSAM view) {
    std::size_t cut = sub.rfind(u'\\');
    Key parent;
    LSTATUS rc =
        parent.Open(hive, cut == std::u16string::npos ? u"" : sub.substr(0, cut), KEY_READ | view);
    if (rc == ERROR_SUCCESS)
        rc = parent.DeleteTree(cut == std::u16string::npos ? sub : sub.substr(cut + 1));
    return rc == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : rc;
}

// How to undo one section: the first key it made, or the key as it was.
struct Undo {
    HKEY hive = nullptr;
    std::u16string sub, created;
    bool existed = false, deep = false;
    SavedTree saved;
};

LSTATUS Prepare(HKEY hive, const std::u16string& sub, bool deep, REGSAM view, Undo& u) {
    u.hive = hive;
    u.sub = sub;
    u.deep = deep;
    Key key;
    LSTATUS rc = key.Open(hive, sub, KEY_READ | view);
    if (rc == ERROR_SUCCESS) {
        u.existed = true;
        return Save(key, deep, u.saved);
    }
    if (rc != ERROR_FILE_NOT_FOUND || deep)
        return rc == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : rc;
    // The shortest missing part of the path is what the section makes.
    for (std::size_t end = 0; end != std::u16string::npos;) {
        end = sub.find(u'\\', end + 1);
        std::u16string prefix = sub.substr(0, end);
        Key probe;
        if (probe.Open(hive, prefix, KEY_READ | view) != ERROR_SUCCESS) {
            u.created = prefix;
            break;
        }
    }
    return ERROR_SUCCESS;
}

LSTATUS Revert(const Undo& u, REGSAM view) {
    if (!u.created.empty())
        return DeleteKeyTree(u.hive, u.created, view);
    if (!u.existed)
        return ERROR_SUCCESS;
    return Restore(u.hive, u.sub, u.saved, u.deep, view);
}

// The whole file is read and checked first; only then does the registry change. A step that
// fails then puts back what the steps before it changed.
int Import(const std::string& file, REGSAM view) {
    std::string text;
    if (file == "-") {
        char buf[4096];
        while (std::size_t n = std::fread(buf, 1, sizeof buf, stdin))
            text.append(buf, n);
    } else {
        FILE* f = std::fopen(file.c_str(), "rb");
        if (!f) {
            std::fprintf(stderr, "regtool: %s: %s\n", file.c_str(), std::strerror(errno));
            return 1;
        }
        char buf[4096];
        while (std::size_t n = std::fread(buf, 1, sizeof buf, f))
            text.append(buf, n);
        const bool bad = std::ferror(f);
        std::fclose(f);
        if (bad) {
            std::fprintf(stderr, "regtool: %s: read error\n", file.c_str());
            return 1;
        }
    }
    std::vector<corvix::regfile::Section> sections;
    corvix::regfile::ParseError error;
    if (!corvix::regfile::Parse(text, sections, error)) {
        std::fprintf(stderr, "regtool: %s:%zu: %s; nothing imported\n", file.c_str(), error.line,
                     error.message.c_str());
        return 2;
    }
    struct Target {
        HKEY hive;
        std::u16string sub;
    };
    std::vector<Target> targets;
    for (const auto& s : sections) {
        Target t{};
        std::string hiveName;
        if (!SplitKey(s.path, t.hive, t.sub, hiveName) || (s.remove && t.sub.empty())) {
            std::fprintf(stderr, "regtool: %s:%zu: %s; nothing imported\n", file.c_str(), s.line,
                         s.remove ? "name a key under HKEY_LOCAL_MACHINE or HKEY_CURRENT_USER"
                                  : "the key must start with HKEY_LOCAL_MACHINE or "
                                    "HKEY_CURRENT_USER");
            return 2;
        }
        targets.push_back(std::move(t));
    }
    std::vector<Undo> done;
    for (std::size_t i = 0; i < sections.size(); ++i) {
        const auto& s = sections[i];
        const Target& t = targets[i];
        Undo undo;
        LSTATUS rc = Prepare(t.hive, t.sub, s.remove, view, undo);
        const bool prepared = rc == ERROR_SUCCESS;
        if (prepared && s.remove) {
            rc = DeleteKeyTree(t.hive, t.sub, view);
        } else if (rc == ERROR_SUCCESS) {
            Key key;
            rc = key.Create(t.hive, t.sub, KEY_SET_VALUE | view);
            for (std::size_t j = 0; rc == ERROR_SUCCESS && j < s.values.size(); ++j) {
                const auto& v = s.values[j];
                const std::u16string name = Utf8ToUtf16(v.name);
                if (v.remove) {
                    rc = key.DeleteValue(name);
                    if (rc == ERROR_FILE_NOT_FOUND)
                        rc = ERROR_SUCCESS;
                } else {
                    rc = key.Set(name, v.type, v.data.data(), DWORD(v.data.size()));
                }
            }
            if (rc == ERROR_SUCCESS)
                rc = key.Close();
        }
        if (prepared)
            done.push_back(std::move(undo));  // a failed step may have changed part of its key
        if (rc != ERROR_SUCCESS) {
            Fail(file + ":" + std::to_string(s.line) + " " + s.path, rc);
            for (auto it = done.rbegin(); it != done.rend(); ++it) {
                if (LSTATUS back = Revert(*it, view)) {
                    std::fprintf(stderr, "regtool: %s: could not be put back: error %ld\n",
                                 Utf16ToUtf8(it->sub).c_str(), long(back));
                    return 1;
                }
            }
            std::fprintf(stderr, "regtool: nothing imported\n");
            return 1;
        }
    }
    return 0;
}

int Run(const Args& a) {
    if (a.rest.size() < 2)
        return Usage();
    const std::string& cmd = a.rest[0];
    if (cmd == "import")
        return a.rest.size() == 2 ? Import(a.rest[1], a.view) : Usage();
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
            std::string out = std::string(corvix::regfile::kHeader) + "\n\n";
            rc = ExportKey(key, path, out);
            if (rc != ERROR_SUCCESS)
                return Fail(keyText, rc);
            std::fwrite(out.data(), 1, out.size(), stdout);
            return std::fflush(stdout) == 0 ? 0 : 1;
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
