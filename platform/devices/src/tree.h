// The device tree as read from a sysfs-like folder.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/wintypes.h"

namespace corvix::devices {

struct Node {
    DWORD devInst = 0;
    std::u16string instanceId;
    GUID classGuid{};
    std::filesystem::path folder;
    DWORD parent = 0;  // 0: the tree's root
    std::vector<DWORD> children;
};

struct Tree {
    std::map<DWORD, Node> nodes;
    std::vector<DWORD> order;  // tree order (parents before children, siblings by folder name)
    DWORD root = 0;            // the root device node
};

// Reads the tree now. DEVINST numbers stay the same for a folder within the process.
std::shared_ptr<const Tree> ReadTree();
// The tree of the last read (read once when there was none).
std::shared_ptr<const Tree> CurrentTree();

std::filesystem::path TreeFolder();

}  // namespace corvix::devices
