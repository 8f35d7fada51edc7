// Compiles a resource folder into a C++ source holding the module's resource table.
//   rescomp DIR OUT.cpp
// DIR holds strings.txt and strings-*.txt (lines "id<TAB>text", UTF-8, \n \t \\ escapes, '#'
// starts a comment line), dialog/<id>.ui, bitmap/<id>.bmp, icon/<id>.png and <TYPE>/<id>[.ext] for
// any other type. Ids are decimal numbers 1..65535.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

[[noreturn]] void Fail(const std::string& what) {
    throw std::runtime_error(what);
}

std::string ReadFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in)
        Fail("cannot read " + p.string());
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::uint16_t ParseId(const std::string& text, const std::string& where) {
    if (text.empty() || text.size() > 5 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        Fail(where + ": id '" + text + "' is not a number");
    const unsigned long v = std::stoul(text);
    if (v == 0 || v > 65535)
        Fail(where + ": id " + text + " out of range 1..65535");
    return static_cast<std::uint16_t>(v);
}

std::u16string Utf8ToUtf16(const std::string& s, const std::string& where) {
    std::u16string out;
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::uint32_t cp = 0;
        int extra = 0;
        if (c < 0x80) {
            cp = c;
        } else if ((c & 0xE0) == 0xC0) {
            cp = c & 0x1F;
            extra = 1;
        } else if ((c & 0xF0) == 0xE0) {
            cp = c & 0x0F;
            extra = 2;
        } else if ((c & 0xF8) == 0xF0) {
            cp = c & 0x07;
            extra = 3;
        } else {
            Fail(where + ": not UTF-8");
        }
        if (i + extra >= s.size() && extra > 0)
            Fail(where + ": cut UTF-8 sequence");
        for (int k = 1; k <= extra; ++k) {
            const auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80)
                Fail(where + ": not UTF-8");
            cp = (cp << 6) | (cc & 0x3F);
        }
        static const std::uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
        if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            Fail(where + ": not UTF-8");
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
        i += 1 + extra;
    }
    return out;
}

std::string Unescape(const std::string& s, const std::string& where) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\\') {
            out += s[i];
            continue;
        }
        if (++i == s.size())
            Fail(where + ": lone backslash at the end");
        switch (s[i]) {
            case 'n':
                out += '\n';
                break;
            case 't':
                out += '\t';
                break;
            case 'r':
                out += '\r';
                break;
            case '\\':
                out += '\\';
                break;
            default:
                Fail(where + ": unknown escape \\" + std::string(1, s[i]));
        }
    }
    return out;
}

void EmitBytes(std::ostream& out, const std::string& bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        out << static_cast<unsigned>(static_cast<unsigned char>(bytes[i])) << ',';
        if (i % 24 == 23)
            out << '\n';
    }
}

void EmitText(std::ostream& out, const std::u16string& text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        out << static_cast<unsigned>(text[i]) << ',';
        if (i % 24 == 23)
            out << '\n';
    }
    out << '0';
}

struct Resource {
    std::uint16_t typeId = 0;
    std::string typeName;
    std::uint16_t nameId = 0;
    std::string data;
    std::string source;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: rescomp DIR OUT.cpp\n";
        return 2;
    }
    try {
        const fs::path dir = argv[1];
        std::map<std::uint16_t, std::u16string> strings;
        // strings.txt and any strings-<part>.txt beside it form one table, so separate
        // windows can keep their texts apart; one id may repeat only with the same text.
        std::vector<fs::path> stringFiles;
        if (fs::exists(dir))
            for (const auto& e : fs::directory_iterator(dir)) {
                const std::string name = e.path().filename().string();
                if (e.is_regular_file() && name.starts_with("strings") && name.ends_with(".txt"))
                    stringFiles.push_back(e.path());
            }
        std::sort(stringFiles.begin(), stringFiles.end());
        for (const auto& stringsFile : stringFiles) {
            std::istringstream in(ReadFile(stringsFile));
            std::string line;
            int number = 0;
            while (std::getline(in, line)) {
                ++number;
                const std::string where = stringsFile.string() + ":" + std::to_string(number);
                if (!line.empty() && line.back() == '\r')
                    line.pop_back();
                if (line.empty() || line[0] == '#')
                    continue;
                const auto tab = line.find('\t');
                if (tab == std::string::npos)
                    Fail(where + ": no tab after the id");
                const std::uint16_t id = ParseId(line.substr(0, tab), where);
                std::u16string text = Utf8ToUtf16(Unescape(line.substr(tab + 1), where), where);
                if (text.size() > 65535)
                    Fail(where + ": string too long");
                const auto [at, added] = strings.emplace(id, text);
                if (!added && at->second != text)
                    Fail(where + ": id " + std::to_string(id) +
                         " given twice with different texts");
            }
        }
        std::vector<Resource> resources;
        if (fs::exists(dir)) {
            std::vector<fs::path> folders;
            for (const auto& e : fs::directory_iterator(dir))
                if (e.is_directory())
                    folders.push_back(e.path());
            std::sort(folders.begin(), folders.end());
            for (const auto& folder : folders) {
                std::string type = folder.filename().string();
                std::vector<fs::path> files;
                for (const auto& e : fs::directory_iterator(folder))
                    if (e.is_regular_file())
                        files.push_back(e.path());
                std::sort(files.begin(), files.end());
                for (const auto& file : files) {
                    Resource r;
                    r.source = file.string();
                    r.nameId = ParseId(file.stem().string(), r.source);
                    r.data = ReadFile(file);
                    if (type == "dialog") {
                        r.typeId = 5;
                    } else if (type == "bitmap") {
                        // Bitmap resources are packed DIBs: the file header is not kept.
                        if (r.data.size() < 14 + 40 || r.data[0] != 'B' || r.data[1] != 'M')
                            Fail(r.source + ": not a BMP file");
                        r.data.erase(0, 14);
                        r.typeId = 2;
                    } else if (type == "icon") {
                        if (r.data.size() < 8 || r.data.compare(1, 3, "PNG") != 0)
                            Fail(r.source + ": not a PNG file");
                        r.typeId = 14;
                    } else {
                        for (auto& c : type)
                            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
                        r.typeName = type;
                    }
                    for (const auto& other : resources)
                        if (other.typeId == r.typeId && other.typeName == r.typeName &&
                            other.nameId == r.nameId)
                            Fail(r.source + ": id given twice (" + other.source + ")");
                    resources.push_back(std::move(r));
                }
            }
        }

        std::ostringstream out;
        out << "// Generated by rescomp from " << dir.string() << "; do not edit.\n"
            << "#include \"res/table.h\"\n\nnamespace {\n";
        for (std::size_t i = 0; i < resources.size(); ++i) {
            out << "const unsigned char kData" << i << "[] = {";
            EmitBytes(out, resources[i].data);
            out << "0};\n";
            if (!resources[i].typeName.empty()) {
                out << "const char16_t kType" << i << "[] = {";
                EmitText(out, Utf8ToUtf16(resources[i].typeName, resources[i].source));
                out << "};\n";
            }
        }
        std::size_t n = 0;
        for (const auto& [id, text] : strings) {
            out << "const char16_t kString" << n++ << "[] = {";
            EmitText(out, text);
            out << "};\n";
        }
        out << "const corvix::res::Entry kEntries[] = {\n";
        for (std::size_t i = 0; i < resources.size(); ++i) {
            const auto& r = resources[i];
            out << "    {" << r.typeId << ", "
                << (r.typeName.empty() ? std::string("nullptr") : "kType" + std::to_string(i))
                << ", " << r.nameId << ", kData" << i << ", " << r.data.size() << "},\n";
        }
        out << "    {0, nullptr, 0, nullptr, 0}};\n";
        out << "const corvix::res::String kStrings[] = {\n";
        n = 0;
        for (const auto& [id, text] : strings)
            out << "    {" << id << ", " << text.size() << ", kString" << n++ << "},\n";
        // Protected: a module's own table never yields to a loaded twin of the same name (the
        // resource DLL loaded globally), which would also be an ODR fault under the sanitizer.
        out << "    {0, 0, nullptr}};\n}  // namespace\n\n"
            << "extern \"C\" __attribute__((visibility(\"protected\"))) const corvix::res::Table "
            << "CorvixResourceTable = {corvix::res::kTableMagic, corvix::res::kTableVersion, "
            << "kEntries, " << resources.size() << ", kStrings, " << strings.size() << "};\n";

        // Written only when changed, so a rebuild does not recompile an unchanged table.
        const std::string text = out.str();
        const fs::path target = argv[2];
        if (!fs::exists(target) || ReadFile(target) != text) {
            std::ofstream o(target, std::ios::binary | std::ios::trunc);
            o << text;
            if (!o)
                Fail("cannot write " + target.string());
        }
    } catch (const std::exception& e) {
        std::cerr << "rescomp: " << e.what() << '\n';
        return 1;
    }
    return 0;
}
