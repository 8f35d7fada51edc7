/*
 * Builds snapshots of the device tree from folders on disk and gives each device folder a number
 * that lasts as long as the process. ReadTree chooses between two layouts: a sysfs USB list, or
 * nested folders marked by instance_id files. Each read makes a new Tree, publishes it in
 * g_current and returns it, so holders of an older one are not disturbed. CurrentTree hands out
 * the published tree and reads only when there is none yet. One mutex guards the numbers and the
 * published pointer, and the helpers that assign numbers rely on ReadTree holding it.
 */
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
// Entries are not removed, so a device that goes away and returns in the same folder gets its old
// number back.
std::map<std::string, DWORD> g_numbers;  // folder -> DEVINST, stable within the process
DWORD g_next = 2;                        // 1 is the root
std::shared_ptr<const Tree> g_current;

// A missing file gives an empty string, which callers treat as "attribute not there".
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
    // All 11 fields must be read: three groups and eight single bytes. Otherwise out is left
    // untouched.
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

// Call with g_mu held; it changes both the map and the counter.
DWORD NumberOf(const std::string& folder) {
    auto it = g_numbers.find(folder);
    if (it != g_numbers.end())
        return it->second;
    DWORD n = g_next++;
    g_numbers.emplace(folder, n);
    return n;
}

void Walk(Tree& tree, const fs::path& dir, DWORD parent, int depth) {
    // The starting folder is depth 0, and folders deeper than 32 are not searched.
    if (depth > 32)
        return;
    std::vector<fs::path> subs;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        // is_directory follows links, so links are ruled out separately; otherwise one pointing
        // upwards would send the walk round in circles.
        if (it->is_directory(ec) && !it->is_symlink(ec))
            subs.push_back(it->path());
    }
    // Directory order is unspecified; sorting gives the same device order on each read of an
    // unchanged tree.
    std::sort(subs.begin(), subs.end());
    for (const fs::path& sub : subs) {
        // A folder that is not a device passes its own parent down, so devices below it attach to
        // the nearest device above.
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
                    // Without a usable class_guid the class follows from the id's prefix.
                    // "usbprint\x\1" counts as a printer, and an id with neither prefix gets a
                    // zero GUID.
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

std::string Upper(std::string s) {
    for (auto& c : s)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 32);
    return s;
}

// The USB part of a sysfs tree: every device under bus/usb/devices becomes a USB device node
// (vendor, product and serial; root hubs as ROOT_HUB30 nodes), and each printer-class interface
// a USBPRINT child of its device.
void ReadSysfs(Tree& tree, const fs::path& top) {
    std::error_code ec;
    const fs::path list = top / "bus/usb/devices";
    if (!fs::is_directory(list, ec))
        return;
    struct Found {
        fs::path path;
        std::string id;
        GUID cls;
    };
    std::vector<Found> found;
    for (fs::directory_iterator it(list, ec), end; !ec && it != end; it.increment(ec)) {
        // The entries are usually links; resolving them gives the nested real path from which
        // parents are found.
        const fs::path real = fs::weakly_canonical(it->path(), ec);
        if (ec)
            continue;
        const std::string name = real.filename().string();
        const std::string vid = FirstLine(real / "idVendor"), pid = FirstLine(real / "idProduct");
        if (!vid.empty() && !pid.empty()) {
            std::string serial = FirstLine(real / "serial");
            std::string id = name.rfind("usb", 0) == 0
                                 ? "USB\\ROOT_HUB30\\" + name
                                 : "USB\\VID_" + Upper(vid) + "&PID_" + Upper(pid) + "\\" +
                                       (serial.empty() ? name : serial);
            found.push_back({real, id, GUID_DEVCLASS_USB});
        } else if (FirstLine(real / "bInterfaceClass") == "07") {
            // An interface has no product text of its own, so it is taken from the device folder
            // above.
            std::string product = Upper(FirstLine(real.parent_path() / "product"));
            std::string model;
            // A backslash would split the id into more parts, so it becomes an underscore like a
            // space: "Label Printer" gives LABEL_PRINTER.
            for (char c : product)
                model += (c == ' ' || c == '\\') ? '_' : c;
            found.push_back({real, "USBPRINT\\" + (model.empty() ? "PRINTER" : model) + "\\" + name,
                             GUID_DEVCLASS_PRINTER});
        }
    }
    // A path sorts before the paths inside it, so each parent is in byPath before its children
    // look for it.
    std::sort(found.begin(), found.end(),
              [](const Found& a, const Found& b) { return a.path < b.path; });
    std::map<fs::path, DWORD> byPath;
    for (const Found& f : found) {
        DWORD parent = tree.root;
        // Climbs to the nearest folder already listed: interface "1-2:1.0" finds device "1-2".
        // Controllers in between are not listed, so a root hub ends up under the tree's root.
        for (fs::path up = f.path.parent_path(); up != up.root_path() && !up.empty();
             up = up.parent_path()) {
            auto p = byPath.find(up);
            if (p != byPath.end()) {
                parent = p->second;
                break;
            }
        }
        Node n;
        n.devInst = NumberOf(f.path.string());
        n.instanceId = AnsiToUtf16(f.id);
        n.classGuid = f.cls;
        n.folder = f.path;
        n.parent = parent;
        byPath[f.path] = n.devInst;
        tree.nodes[parent].children.push_back(n.devInst);
        tree.order.push_back(n.devInst);
        tree.nodes.emplace(n.devInst, std::move(n));
    }
}

}  // namespace

// A sys folder in the machine root replaces the host's /sys entirely; the two are not merged.
fs::path TreeFolder() {
    fs::path own = MachineRoot() / "sys";
    std::error_code ec;
    return fs::is_directory(own, ec) ? own : fs::path("/sys");
}

std::shared_ptr<const Tree> ReadTree() {
    // Held for the whole read, so concurrent reads run one after another and numbers are assigned
    // in turn.
    std::lock_guard lock(g_mu);
    auto tree = std::make_shared<Tree>();
    tree->root = 1;
    Node root;
    root.devInst = 1;
    root.instanceId = u"HTREE\\ROOT\\0";
    tree->nodes.emplace(1, std::move(root));
    const fs::path top = TreeFolder();
    std::error_code ec;
    if (fs::is_directory(top / "bus/usb/devices", ec))
        ReadSysfs(*tree, top);
    else
        Walk(*tree, top / "devices", 1, 0);
    // The tree is complete before it is published, and it is const from here on for those who
    // share it.
    g_current = tree;
    return tree;
}

std::shared_ptr<const Tree> CurrentTree() {
    {
        // The inner block releases the mutex before ReadTree takes it again; std::mutex is not
        // recursive, so holding it across that call would hang.
        std::lock_guard lock(g_mu);
        if (g_current)
            return g_current;
    }
    return ReadTree();
}

}  // namespace corvix::devices
