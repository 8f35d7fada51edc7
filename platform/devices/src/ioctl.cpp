// Device handles: "\\.\" paths of the USB printer interfaces in the device tree, and their
// I/O controls.
#include "devices/ioctl.h"

#include <fstream>

#include "base/objecthandle.h"
#include "base/winerror.h"
#include "base/wstr.h"
#include "devices/setupapi.h"
#include "tree.h"

namespace corvix::devices {
namespace {

const char kDeviceKind = 0;

struct Device {
    std::filesystem::path folder;
};

// "\\.\" or "\\?\" followed by the parent's instance id with '#' for '\' and the USB printer
// interface class.
std::u16string InterfaceName(const std::u16string& parentId) {
    std::u16string s = parentId;
    for (auto& c : s)
        if (c == u'\\')
            c = u'#';
    return ToLowerAscii(s + u"#{28d78fad-5a12-11d1-ae5b-0000f803a8c2}");
}

HANDLE OpenDevice(std::u16string_view path, DWORD, DWORD, DWORD disposition) {
    if (disposition != OPEN_EXISTING) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    std::u16string want = ToLowerAscii(path.substr(4));
    auto tree = ReadTree();
    for (DWORD d : tree->order) {
        const Node& n = tree->nodes.at(d);
        if (ToUpperAscii(n.instanceId).rfind(u"USBPRINT\\", 0) != 0)
            continue;
        auto p = tree->nodes.find(n.parent);
        if (p == tree->nodes.end() || InterfaceName(p->second.instanceId) != want)
            continue;
        auto dev = std::make_shared<Device>();
        dev->folder = n.folder;
        return NewObjectHandle(dev, &kDeviceKind);
    }
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
}

const bool g_installed = [] {
    SetDeviceOpener(OpenDevice);
    return true;
}();

}  // namespace
}  // namespace corvix::devices

extern "C" BOOL DeviceIoControl(HANDLE hDevice, DWORD code, LPVOID, DWORD, LPVOID out,
                                DWORD outSize, LPDWORD returned, LPOVERLAPPED overlapped) {
    (void)corvix::devices::g_installed;
    if (returned)
        *returned = 0;
    auto dev = std::static_pointer_cast<corvix::devices::Device>(
        corvix::ObjectOfHandle(hDevice, &corvix::devices::kDeviceKind));
    if (!dev) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (overlapped) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    if (code != IOCTL_USBPRINT_GET_LPT_STATUS) {
        SetLastError(ERROR_INVALID_FUNCTION);
        return FALSE;
    }
    if (out == nullptr || outSize < 1) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    // A tree may give the status byte in "lpt_status"; else selected and no error.
    unsigned status = 0x18;
    std::ifstream in(dev->folder / "lpt_status");
    in >> status;
    *static_cast<BYTE*>(out) = static_cast<BYTE>(status);
    if (returned)
        *returned = 1;
    return TRUE;
}
