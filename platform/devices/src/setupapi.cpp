// SetupAPI and configuration-manager calls over the device tree.
#include "devices/setupapi.h"

#include <cstring>
#include <fstream>

#include "base/codepage.h"
#include "base/objecthandle.h"
#include "base/paths.h"
#include "base/winerror.h"
#include "base/wstr.h"
#include "tree.h"

namespace corvix::devices {
namespace {

// Its address is the tag that tells device sets from other object handles.
const char kInfoSetKind = 0;

// A set holds on to the snapshot it was built from, so its indexes and nodes stay the same while
// newer trees are read elsewhere.
struct InfoSet {
    std::shared_ptr<const Tree> tree;
    std::vector<DWORD> members;
};

// The returned shared pointer keeps the set alive for the whole call, even if another thread
// destroys the handle meanwhile.
std::shared_ptr<InfoSet> SetOf(HDEVINFO h) {
    auto p = std::static_pointer_cast<InfoSet>(ObjectOfHandle(h, &kInfoSetKind));
    if (!p)
        SetLastError(ERROR_INVALID_HANDLE);
    return p;
}

// The caller must have filled in cbSize. The node is looked up in the set's own snapshot, and the
// pointer is valid only while the set is held.
const Node* MemberOf(const InfoSet& set, PSP_DEVINFO_DATA data) {
    if (data == nullptr || data->cbSize != sizeof(SP_DEVINFO_DATA)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto it = set.tree->nodes.find(data->DevInst);
    if (it == set.tree->nodes.end()) {
        SetLastError(ERROR_NO_SUCH_DEVINST);
        return nullptr;
    }
    return &it->second;
}

// Returns a pointer into the tree, so the caller must keep the tree alive for as long as it uses
// the node.
const Node* Find(DEVINST d, const std::shared_ptr<const Tree>& tree) {
    auto it = tree->nodes.find(d);
    return it == tree->nodes.end() ? nullptr : &it->second;
}

// "name=value" lines of a device folder's hardware_key file.
std::vector<std::pair<std::u16string, std::u16string>> HardwareValues(const Node& n) {
    std::vector<std::pair<std::u16string, std::u16string>> out;
    // A missing or unreadable file just yields no lines, and so an empty list.
    std::ifstream in(n.folder / "hardware_key");
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // Splits at the first equals sign: "a=b=c" gives name "a" and value "b=c". Lines without a
        // sign or with an empty name are skipped.
        auto eq = line.find('=');
        if (eq == std::string::npos || eq == 0)
            continue;
        out.emplace_back(Utf8ToUtf16(line.substr(0, eq)), Utf8ToUtf16(line.substr(eq + 1)));
    }
    return out;
}

}  // namespace
}  // namespace corvix::devices

using namespace corvix::devices;

extern "C" HDEVINFO SetupDiGetClassDevsW(const GUID* ClassGuid, LPCWSTR, HWND, DWORD Flags) {
    if (Flags & DIGCF_DEVICEINTERFACE) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return INVALID_HANDLE_VALUE;
    }
    // Without a class there is nothing to compare against, so the caller must then ask for all
    // classes.
    if (ClassGuid == nullptr && !(Flags & DIGCF_ALLCLASSES)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    auto set = std::make_shared<InfoSet>();
    // Reads the folders afresh and also replaces the snapshot that the CM_ calls use. Device
    // numbers stay tied to their folders, so numbers from this set work there too.
    set->tree = ReadTree();
    for (DWORD d : set->tree->order) {
        const Node& n = set->tree->nodes.at(d);
        // DIGCF_ALLCLASSES wins over a given class, and its being tested first keeps memcmp from
        // seeing a null ClassGuid.
        if ((Flags & DIGCF_ALLCLASSES) || std::memcmp(&n.classGuid, ClassGuid, sizeof(GUID)) == 0)
            set->members.push_back(d);
    }
    SetLastError(ERROR_SUCCESS);
    return corvix::NewObjectHandle(set, &kInfoSetKind);
}

// Callers count index up from 0 until ERROR_NO_MORE_ITEMS. The root is not in the tree's order
// list, so it does not turn up here.
extern "C" BOOL SetupDiEnumDeviceInfo(HDEVINFO h, DWORD index, PSP_DEVINFO_DATA data) {
    auto set = SetOf(h);
    if (!set)
        return FALSE;
    if (data == nullptr || data->cbSize != sizeof(SP_DEVINFO_DATA)) {
        SetLastError(1784);  // ERROR_INVALID_USER_BUFFER
        return FALSE;
    }
    if (index >= set->members.size()) {
        SetLastError(ERROR_NO_MORE_ITEMS);
        return FALSE;
    }
    const Node& n = set->tree->nodes.at(set->members[index]);
    data->ClassGuid = n.classGuid;
    data->DevInst = n.devInst;
    data->Reserved = 0;
    return TRUE;
}

extern "C" BOOL SetupDiGetDeviceInstanceIdW(HDEVINFO h, PSP_DEVINFO_DATA data, LPWSTR out,
                                            DWORD size, LPDWORD required) {
    auto set = SetOf(h);
    if (!set)
        return FALSE;
    const Node* n = MemberOf(*set, data);
    if (n == nullptr)
        return FALSE;
    // Counted in UTF-16 units with the terminator, not in bytes.
    const DWORD need = static_cast<DWORD>(n->instanceId.size() + 1);
    // Stored before the size test, so a caller can pass a null buffer to learn the length and then
    // call again.
    if (required)
        *required = need;
    if (out == nullptr || size < need) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    corvix::CopyTo(out, size, n->instanceId);
    return TRUE;
}

extern "C" HKEY SetupDiOpenDevRegKey(HDEVINFO h, PSP_DEVINFO_DATA data, DWORD scope, DWORD,
                                     DWORD keyType, REGSAM sam) {
    // Failure is INVALID_HANDLE_VALUE here and not a null key, so callers have to compare with
    // that.
    HKEY bad = static_cast<HKEY>(INVALID_HANDLE_VALUE);
    auto set = SetOf(h);
    if (!set)
        return bad;
    const Node* n = MemberOf(*set, data);
    if (n == nullptr)
        return bad;
    if (scope != DICS_FLAG_GLOBAL || keyType != DIREG_DEV) {
        SetLastError(ERROR_INVALID_FLAGS);
        return bad;
    }
    std::u16string path =
        u"SYSTEM\\CurrentControlSet\\Enum\\" + n->instanceId + u"\\Device Parameters";
    auto values = HardwareValues(*n);
    // Values from the device folder are written over those in the registry on each call, before
    // the key is opened for the caller. With no such values the key is not created, so the open
    // below fails unless it exists already.
    if (!values.empty()) {
        // The tree's values reach the key when this process may write it.
        HKEY w = nullptr;
        // A failure here is passed over: a process without write access can still open a key that
        // exists.
        if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &w,
                            nullptr) == ERROR_SUCCESS) {
            for (auto& [name, value] : values)
                RegSetValueExW(w, name.c_str(), 0, REG_SZ,
                               reinterpret_cast<const BYTE*>(value.c_str()),
                               static_cast<DWORD>((value.size() + 1) * 2));
            RegCloseKey(w);
        }
    }
    // Opened separately so that the caller's handle carries just the rights asked for in sam, not
    // the write access used above.
    HKEY key = nullptr;
    LSTATUS rc = RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, sam, &key);
    if (rc != ERROR_SUCCESS) {
        SetLastError(static_cast<DWORD>(rc));
        return bad;
    }
    return key;
}

extern "C" BOOL SetupDiDestroyDeviceInfoList(HDEVINFO h) {
    if (!corvix::CloseObjectHandle(h, &kInfoSetKind)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

namespace {

// The relative of d that pick names (0: none), by the configuration manager's checks.
template <class Pick>
CONFIGRET Relative(PDEVINST out, DEVINST d, ULONG flags, Pick pick) {
    if (out == nullptr)
        return CR_INVALID_POINTER;
    if (flags != 0)
        return CR_INVALID_FLAG;
    // The local pointer keeps the snapshot alive while n points into it.
    auto tree = CurrentTree();
    const Node* n = Find(d, tree);
    if (n == nullptr)
        return CR_INVALID_DEVNODE;
    // Zero can stand for "none" because the root is numbered 1 and the devices count up from 2.
    const DEVINST r = pick(*n);
    if (r == 0)
        return CR_NO_SUCH_DEVNODE;
    *out = r;
    return CR_SUCCESS;
}

}  // namespace

// A top-level device gives 1, the root, which is a node like the others.
extern "C" CONFIGRET CM_Get_Parent(PDEVINST out, DEVINST d, ULONG flags) {
    return Relative(out, d, flags, [](const Node& n) -> DEVINST { return n.parent; });
}

// Gives the first child only; the rest are reached by repeated CM_Get_Sibling calls.
extern "C" CONFIGRET CM_Get_Child(PDEVINST out, DEVINST d, ULONG flags) {
    return Relative(out, d, flags, [](const Node& n) -> DEVINST {
        return n.children.empty() ? 0 : n.children.front();
    });
}

extern "C" CONFIGRET CM_Get_Sibling(PDEVINST out, DEVINST d, ULONG flags) {
    if (out == nullptr)
        return CR_INVALID_POINTER;
    if (flags != 0)
        return CR_INVALID_FLAG;
    auto tree = CurrentTree();
    const Node* n = Find(d, tree);
    if (n == nullptr)
        return CR_INVALID_DEVNODE;
    // Siblings are known only through the parent's child list, so a node whose parent is not in
    // the tree has none.
    const Node* p = Find(n->parent, tree);
    if (p == nullptr)
        return CR_NO_SUCH_DEVNODE;
    // The bound leaves out the last child, which has no successor. With children 5, 7, 9, asking
    // for 7 gives 9, and asking for 9 falls through to CR_NO_SUCH_DEVNODE. Writing i + 1 also
    // keeps an empty list from wrapping below zero.
    for (std::size_t i = 0; i + 1 < p->children.size(); ++i) {
        if (p->children[i] == d) {
            *out = p->children[i + 1];
            return CR_SUCCESS;
        }
    }
    return CR_NO_SUCH_DEVNODE;
}

// The length leaves out the terminator, so a caller needs a buffer one unit larger for
// CM_Get_Device_IDW.
extern "C" CONFIGRET CM_Get_Device_ID_Size(ULONG* len, DEVINST d, ULONG flags) {
    if (len == nullptr)
        return CR_INVALID_POINTER;
    if (flags != 0)
        return CR_INVALID_FLAG;
    const Node* n = Find(d, CurrentTree());
    if (n == nullptr)
        return CR_INVALID_DEVNODE;
    *len = static_cast<ULONG>(n->instanceId.size());
    return CR_SUCCESS;
}

extern "C" CONFIGRET CM_Get_Device_IDW(DEVINST d, LPWSTR buffer, ULONG len, ULONG flags) {
    if (buffer == nullptr || len == 0)
        return CR_INVALID_POINTER;
    if (flags != 0)
        return CR_INVALID_FLAG;
    auto tree = CurrentTree();
    const Node* n = Find(d, tree);
    if (n == nullptr)
        return CR_INVALID_DEVNODE;
    const std::u16string& id = n->instanceId;
    // Always terminated: an id that does not fit is cut.
    std::size_t take = std::min<std::size_t>(id.size(), len - 1);
    std::memcpy(buffer, id.data(), take * sizeof(WCHAR));
    buffer[take] = 0;
    // An id as long as the buffer is already too long because of the terminator. With len 5, an id
    // of 4 units fits whole, while one of 5 is cut to 4 and reported as CR_BUFFER_SMALL.
    return id.size() >= len ? CR_BUFFER_SMALL : CR_SUCCESS;
}

namespace corvix::devices {
namespace {

// One id per line of the hardware_ids file, in file order, with blank lines dropped.
std::vector<std::u16string> HardwareIds(const Node& n) {
    std::vector<std::u16string> ids;
    std::ifstream in(n.folder / "hardware_ids");
    std::string line;
    while (std::getline(in, line)) {
        while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
            line.pop_back();
        if (!line.empty())
            ids.push_back(AnsiToUtf16(line));
    }
    if (ids.empty()) {
        // With no listed ids, the instance id without its last part serves:
        // "USB\VID_1234&PID_5678\9" gives "USB\VID_1234&PID_5678". An id with no backslash past
        // its first character gives nothing, and the list stays empty.
        const std::size_t cut = n.instanceId.rfind(u'\\');
        if (cut != std::u16string::npos && cut > 0)
            ids.push_back(n.instanceId.substr(0, cut));
    }
    return ids;
}

// Best effort: neither a failed folder creation nor a failed write reaches the caller.
void RecordRemoval(const std::u16string& instanceId) {
    std::error_code ec;
    const std::filesystem::path run = MachineRoot() / "run";
    std::filesystem::create_directories(run, ec);
    std::ofstream(run / "devices-removed.log", std::ios::app) << Utf16ToUtf8(instanceId) << "\n";
}

}  // namespace
}  // namespace corvix::devices

extern "C" BOOL SetupDiGetDeviceRegistryPropertyW(HDEVINFO h, PSP_DEVINFO_DATA data, DWORD property,
                                                  PDWORD type, PBYTE buffer, DWORD size,
                                                  PDWORD required) {
    auto set = SetOf(h);
    if (!set)
        return FALSE;
    const Node* n = MemberOf(*set, data);
    if (n == nullptr)
        return FALSE;
    // The hardware ids are the one property served.
    if (property != SPDRP_HARDWAREID) {
        SetLastError(ERROR_INVALID_REG_PROPERTY);
        return FALSE;
    }
    const std::vector<std::u16string> ids = HardwareIds(*n);
    if (ids.empty()) {
        SetLastError(ERROR_INVALID_DATA);
        return FALSE;
    }
    std::u16string multi;
    for (const std::u16string& id : ids)
        multi += id + u'\0';
    // REG_MULTI_SZ ends with an extra null after the last string: ids "A" and "BC" make 2 + 3 + 1
    // = 6 units, so need is 12 bytes.
    multi += u'\0';
    const DWORD need = static_cast<DWORD>(multi.size() * sizeof(WCHAR));
    // Size and type are both reported before the buffer is tested, so a probe with a null buffer
    // gets them. Sizes are in bytes here, unlike in SetupDiGetDeviceInstanceIdW.
    if (required)
        *required = need;
    if (type)
        *type = REG_MULTI_SZ;
    if (buffer == nullptr || size < need) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::memcpy(buffer, multi.data(), need);
    return TRUE;
}

extern "C" BOOL SetupDiCallClassInstaller(DI_FUNCTION function, HDEVINFO h, PSP_DEVINFO_DATA data) {
    auto set = SetOf(h);
    if (!set)
        return FALSE;
    const Node* n = MemberOf(*set, data);
    if (n == nullptr)
        return FALSE;
    // Removal is the one installer function carried out.
    if (function != DIF_REMOVE) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    const std::filesystem::path own = corvix::MachineRoot() / "sys";
    std::error_code ec;
    const std::filesystem::path folder = std::filesystem::weakly_canonical(n->folder, ec);
    const std::filesystem::path top = std::filesystem::weakly_canonical(own, ec);
    // Only a root's own tree is changed, and only inside it.
    const auto rel = folder.lexically_relative(top);
    if (!ec && !rel.empty() && *rel.begin() != ".." && TreeFolder() == own) {
        // Devices nested below this one go with it, since their folders lie inside its folder.
        std::filesystem::remove_all(folder, ec);
        if (ec) {
            SetLastError(corvix::ErrnoToWin32Error(ec.value()));
            return FALSE;
        }
        // Publishes a tree without the device for the CM_ calls. The caller's set keeps its old
        // snapshot, so n is still valid below.
        ReadTree();
    }
    // Reached also when the tree was left alone, as for devices under /sys; those are only logged.
    // A failed deletion returns before this.
    RecordRemoval(n->instanceId);
    return TRUE;
}
