// Device handles: "\\.\" paths of the USB printer interfaces in the device tree, and their
// I/O controls.
#include "devices/ioctl.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

#include "base/codepage.h"

#include "base/objecthandle.h"
#include "base/winerror.h"
#include "base/wstr.h"
#include "devices/setupapi.h"
#include "tree.h"

namespace corvix::devices {
namespace {

// The address is the tag, not the value: OpenDevice makes handles with it and DeviceIoControl
// looks them up by it. The cast to Device there depends on both using this object.
const char kDeviceKind = 0;

enum class Kind { kPrinter, kInterface };

// For a printer, folder is that of the USBPRINT device, not of the parent whose name was opened.
// Only the path is kept, so each control reads the folder's files as they are then.
struct Device {
    Kind kind = Kind::kPrinter;
    std::filesystem::path folder;
};

// An instance id with '#' for '\\', the class appended, lower case: the part of a device path
// after "\\.\" or "\\?\".
std::u16string InterfaceName(const std::u16string& id, std::u16string_view cls) {
    // For example "USB\ABC\7" with class "{C}" gives "usb#abc#7#{c}".
    std::u16string s = id;
    for (auto& c : s)
        if (c == u'\\')
            c = u'#';
    return ToLowerAscii(s + u"#" + std::u16string(cls));
}

constexpr std::u16string_view kUsbPrintClass = u"{28d78fad-5a12-11d1-ae5b-0000f803a8c2}";

std::vector<std::u16string> ListedClasses(const std::filesystem::path& folder) {
    std::vector<std::u16string> out;
    std::ifstream in(folder / "interfaces");
    std::string line;
    while (std::getline(in, line)) {
        while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
            line.pop_back();
        // Only the braces and a length of 3 to 63 are checked, not the digits. A missing file
        // gives no classes.
        if (line.size() > 2 && line.size() < 64 && line.front() == '{' && line.back() == '}')
            out.push_back(AnsiToUtf16(line));
    }
    return out;
}

// The reader's unit number from its folder; false when it gives none.
bool UnitNumberOf(const std::filesystem::path& folder, DWORD* out) {
    std::ifstream in(folder / "unit_number");
    std::string text;
    if (!std::getline(in, text))
        return false;
    char* end = nullptr;
    // strtoull sets errno only on failure, so an old value must be cleared first. The range check
    // also turns away "-1", which wraps to the largest 64-bit number.
    errno = 0;
    const unsigned long long v = std::strtoull(text.c_str(), &end, 0);
    if (end == text.c_str() || errno != 0 || v > 0xFFFFFFFFull)
        return false;
    *out = static_cast<DWORD>(v);
    return true;
}

HANDLE OpenDevice(std::u16string_view path, DWORD, DWORD, DWORD disposition) {
    if (disposition != OPEN_EXISTING) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    // Cuts the four characters of the device prefix; the caller must pass at least that many,
    // since substr throws beyond the end.
    std::u16string want = ToLowerAscii(path.substr(4));
    auto tree = ReadTree();
    // The first match in tree order wins, and a device's listed interfaces are tried before its
    // printer interface.
    for (DWORD d : tree->order) {
        const Node& n = tree->nodes.at(d);
        for (const std::u16string& cls : ListedClasses(n.folder)) {
            if (InterfaceName(n.instanceId, cls) != want)
                continue;
            auto dev = std::make_shared<Device>();
            dev->kind = Kind::kInterface;
            dev->folder = n.folder;
            return NewObjectHandle(dev, &kDeviceKind);
        }
        if (ToUpperAscii(n.instanceId).rfind(u"USBPRINT\\", 0) != 0)
            continue;
        // A printer is opened under its parent's id: with "USBPRINT\M\1" below "USB\ABC\7", the
        // path names usb#abc#7 and the printing class. A printer whose parent is not in the tree
        // cannot be opened.
        auto p = tree->nodes.find(n.parent);
        if (p == tree->nodes.end() || InterfaceName(p->second.instanceId, kUsbPrintClass) != want)
            continue;
        auto dev = std::make_shared<Device>();
        dev->folder = n.folder;
        return NewObjectHandle(dev, &kDeviceKind);
    }
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
}

// The initializer registers OpenDevice during static initialization; the value itself carries
// nothing.
const bool g_installed = [] {
    SetDeviceOpener(OpenDevice);
    return true;
}();

}  // namespace
}  // namespace corvix::devices

extern "C" BOOL DeviceIoControl(HANDLE hDevice, DWORD code, LPVOID input, DWORD inSize, LPVOID out,
                                DWORD outSize, LPDWORD returned, LPOVERLAPPED overlapped) {
    (void)corvix::devices::g_installed;
    // Cleared before any check, so every failure reports zero bytes.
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
    // On a printer handle this control falls through to ERROR_INVALID_FUNCTION below.
    if (code == IOCTL_SMARTCARD_GET_ATTRIBUTE && dev->kind == corvix::devices::Kind::kInterface) {
        if (input == nullptr || inSize < 4) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        DWORD attribute = 0, unit = 0;
        std::memcpy(&attribute, input, 4);
        // Tested before the output buffer, so an unsupported attribute gives ERROR_NOT_SUPPORTED
        // even when no buffer is passed.
        if (attribute != SCARD_ATTR_VENDOR_UNIT_NUMBER ||
            !corvix::devices::UnitNumberOf(dev->folder, &unit)) {
            SetLastError(ERROR_NOT_SUPPORTED);
            return FALSE;
        }
        if (out == nullptr || outSize < 4) {
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return FALSE;
        }
        std::memcpy(out, &unit, 4);
        if (returned)
            *returned = 4;
        return TRUE;
    }
    if (code != IOCTL_USBPRINT_GET_LPT_STATUS || dev->kind != corvix::devices::Kind::kPrinter) {
        SetLastError(ERROR_INVALID_FUNCTION);
        return FALSE;
    }
    if (out == nullptr || outSize < 1) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    // A tree may give the status byte in "lpt_status"; else selected and no error.
    unsigned status = 0x18;
    // Without the file the stream has already failed and the read leaves status as it was. The
    // number is read as decimal, so 0x18 is written 24, and only its low byte is returned.
    std::ifstream in(dev->folder / "lpt_status");
    in >> status;
    *static_cast<BYTE*>(out) = static_cast<BYTE>(status);
    if (returned)
        *returned = 1;
    return TRUE;
}
