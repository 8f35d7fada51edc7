#include "tree.h"

#include <algorithm>
#include <fstream>
#include <mutex>

#include "base/codepage.h"
#include "base/paths.h"
#include "base/wstr.h"
#include "devices/setupapi.h"

namespace fs = std::filesystem;

namespace corvix::devices {
namespace {

std::mutex g_mu;
std::map<std::string, DWORD> g_numbers;  // folder -> DEVINST, stable within the process
DWORD g_next = 2;                        // 1 is the root
std::shared_ptr<const Tree> g_current;

std::string FirstLine(const fs::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
        line.pop_back();
    return line;
}

bool ParseGuid(const std::string& s, GUID* out) {
    unsigned a, b, c, d[8];
    if (std::sscanf(s.c_str(), "{%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x}", &a, &b, &c, &d[0], &d[1],
                    &d[2], &d[3], &d[4], &d[5], &d[6], &d[7]) != 11)
        return false;
    out->Data1 = a;
    out->Data2 = static_cast<WORD>(b);
    out->Data3 = static_cast<WORD>(c);
    for (int i = 0; i < 8; ++i)
        out->Data4[i] = static_cast<BYTE>(d[i]);
    return true;
}

DWORD NumberOf(const std::string& folder) {
    auto it = g_numbers.find(folder);
    if (it != g_numbers.end())
        return it->second;
    DWORD n = g_next++;
    g_numbers.emplace(folder, n);
    return n;
}

void Walk(Tree& tree, const fs::path& dir, DWORD parent, int depth) {
    if (depth > 32)
        return;
    std::vector<fs::path> subs;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->is_directory(ec) && !it->is_symlink(ec))
            subs.push_back(it->path());
    }
    std::sort(subs.begin(), subs.end());
    for (const fs::path& sub : subs) {
        DWORD here = parent;
        if (fs::exists(sub / "instance_id", ec)) {
            std::string id = FirstLine(sub / "instance_id");
            if (!id.empty()) {
                Node n;
                n.devInst = NumberOf(sub.string());
                n.instanceId = AnsiToUtf16(id);
                n.folder = sub;
                n.parent = parent;
                std::string cls = FirstLine(sub / "class_guid");
                if (cls.empty() || !ParseGuid(cls, &n.classGuid)) {
                    std::u16string upper = ToUpperAscii(n.instanceId);
                    n.classGuid = upper.rfind(u"USBPRINT\\", 0) == 0 ? GUID_DEVCLASS_PRINTER
                                  : upper.rfind(u"USB\\", 0) == 0    ? GUID_DEVCLASS_USB
                                                                     : GUID{};
                }
                here = n.devInst;
                tree.nodes[parent].children.push_back(here);
                tree.order.push_back(here);
                tree.nodes.emplace(here, std::move(n));
            }
        }
        Walk(tree, sub, here, depth + 1);
    }
}

}  // namespace

fs::path TreeFolder() {
    fs::path own = MachineRoot() / "sys";
    std::error_code ec;
    return fs::is_directory(own, ec) ? own : fs::path("/sys");
}

std::shared_ptr<const Tree> ReadTree() {
    std::lock_guard lock(g_mu);
    auto tree = std::make_shared<Tree>();
    tree->root = 1;
    Node root;
    root.devInst = 1;
    root.instanceId = u"HTREE\\ROOT\\0";
    tree->nodes.emplace(1, std::move(root));
    Walk(*tree, TreeFolder() / "devices", 1, 0);
    g_current = tree;
    return tree;
}

std::shared_ptr<const Tree> CurrentTree() {
    {
        std::lock_guard lock(g_mu);
        if (g_current)
            return g_current;
    }
    return ReadTree();
}

}  // namespace corvix::devices
