/*
 * Derives a system-wide mutex name for a USB printer from the name of its port. GetUsbMutexName
 * walks the present printer-class devices, picks the first USBPRINT one whose registry key names
 * the port, and has PathOf find the matching USB device near it in the device tree. The match uses
 * a vendor and product prefix whose numbers come from the registry or from built-in defaults. The
 * resulting path, less its first four characters, becomes part of the mutex name.
 */
#include "printer/usbident.h"

#include <vector>

#include "base/format.h"
#include "base/winerror.h"
#include "base/wstr.h"
#include "devices/setupapi.h"
#include "registry/winreg.h"

namespace corvix::printer {
namespace {

constexpr const WCHAR* kProductKey = u"Software\\Tarsen\\KWX Series Q Card Printer";
constexpr const WCHAR* kInterfaceClass = u"#{28d78fad-5a12-11d1-ae5b-0000f803a8c2}";
constexpr DWORD kIdChars = 8192;

// Looks through every value of the device's registry key for a string equal to the port name,
// whatever the value is called. The comparison is case-sensitive.
bool DeviceNamesPort(HDEVINFO set, SP_DEVINFO_DATA& dev, const WCHAR* port) {
    HKEY key = SetupDiOpenDevRegKey(set, &dev, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
    if (key == static_cast<HKEY>(INVALID_HANDLE_VALUE) || key == nullptr)
        return false;
    bool found = false;
    for (DWORD i = 0; !found; ++i) {
        WCHAR name[256];
        DWORD cchName = 256, type = 0;
        BYTE data[2048];
        // Holds back room for one WCHAR, because a registry string may be stored without its NUL;
        // the two zero bytes set below then always fit.
        DWORD cb = sizeof data - sizeof(WCHAR);
        LSTATUS rc = RegEnumValueW(key, i, name, &cchName, nullptr, &type, data, &cb);
        // A value too large for the buffers is skipped, and the loop still moves on to the next
        // index.
        if (rc == ERROR_MORE_DATA)
            continue;
        if (rc != ERROR_SUCCESS)
            break;
        if (type != REG_SZ)
            continue;
        data[cb] = 0;
        data[cb + 1] = 0;
        found = wcscmp(reinterpret_cast<const WCHAR*>(data), port) == 0;
    }
    RegCloseKey(key);
    return found;
}

std::u16string DeviceId(DEVINST d) {
    std::vector<WCHAR> id(kIdChars);
    if (CM_Get_Device_IDW(d, id.data(), kIdChars, 0) != CR_SUCCESS)
        return {};
    return id.data();
}

// The interface path of the printer behind the USBPRINT device `d`, or empty.
std::u16string PathOf(DEVINST d) {
    // Goes up two levels from the USBPRINT device, then looks at the first child there and that
    // child's next sibling. If both match the prefix, the sibling's path replaces the child's.
    DEVINST parent = 0, grand = 0, child = 0, sibling = 0;
    if (CM_Get_Parent(&parent, d, 0) != CR_SUCCESS ||
        CM_Get_Parent(&grand, parent, 0) != CR_SUCCESS)
        return {};
    const std::u16string prefix = UsbIdPrefix();
    std::u16string path;
    if (CM_Get_Child(&child, grand, 0) != CR_SUCCESS)
        return {};
    std::u16string id = DeviceId(child);
    if (id.find(prefix) != std::u16string::npos) {
        std::u16string p = id + kInterfaceClass;
        // With four-digit ids, "USB\VID_1234&PID_5678\" has its backslashes at positions 3 and 21,
        // and these two become '#'.
        if (p.size() > 21) {
            p[3] = u'#';
            p[21] = u'#';
        }
        path = ToLowerAscii(p.substr(0, 256));
    }
    if (CM_Get_Sibling(&sibling, child, 0) == CR_SUCCESS) {
        std::u16string sid = DeviceId(sibling);
        if (sid.find(prefix) != std::u16string::npos) {
            std::u16string p = u"\\\\.\\" + sid + kInterfaceClass;
            // A kernel object name may not hold a backslash after its namespace prefix, so all of
            // them are replaced, those of the leading "\\.\" included.
            for (auto& c : p)
                if (c == u'\\')
                    c = u'#';
            path = ToLowerAscii(p.substr(0, 256));
        }
    }
    return path;
}

}  // namespace

void GetPrinterUsbIds(DWORD* vendor, DWORD* product) {
    *vendor = kDefaultUsbVendorId;
    *product = kDefaultUsbProductId;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kProductKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return;
    // Each value is taken on its own, so one missing or unusable value leaves just that default in
    // place. The 0xFFFF limit keeps each id at four hex digits, which the fixed positions in
    // PathOf rely on.
    for (auto [name, out] :
         {std::pair{u"UsbVendorId", vendor}, std::pair{u"UsbProductId", product}}) {
        DWORD v = 0, type = 0, cb = sizeof v;
        if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(&v), &cb) ==
                ERROR_SUCCESS &&
            type == REG_DWORD && cb == sizeof v && v <= 0xFFFF)
            *out = v;
    }
    RegCloseKey(key);
}

std::u16string UsbIdPrefix() {
    DWORD vendor = 0, product = 0;
    GetPrinterUsbIds(&vendor, &product);
    return FormatW(u"USB\\VID_%04X&PID_%04X\\", vendor, product);
}

// The caller's buffer must hold 4096 WCHARs; longer names are cut. The "Global\" prefix makes the
// mutex visible across sessions.
void FormatDeviceMutexName(const WCHAR* identity, WCHAR* out) {
    _snwprintf_s(out, 4096, _TRUNCATE, u"Global\\<<<KWX-Mutex-%s>>>", identity ? identity : u"");
}

bool GetUsbMutexName(const WCHAR* portName, WCHAR* out) {
    if (portName == nullptr || out == nullptr)
        return false;
    HDEVINFO set = SetupDiGetClassDevsW(&GUID_DEVCLASS_PRINTER, nullptr, nullptr, DIGCF_PRESENT);
    if (set == INVALID_HANDLE_VALUE)
        return false;
    std::u16string path;
    SP_DEVINFO_DATA dev{};
    dev.cbSize = sizeof dev;
    for (DWORD i = 0; SetupDiEnumDeviceInfo(set, i, &dev); ++i) {
        std::vector<WCHAR> id(kIdChars);
        if (!SetupDiGetDeviceInstanceIdW(set, &dev, id.data(), kIdChars, nullptr))
            continue;
        if (wcsstr(id.data(), u"USBPRINT") == nullptr)
            continue;
        if (!DeviceNamesPort(set, dev, portName))
            continue;
        // The first device that names the port settles the search, even if no path is found for
        // it.
        path = PathOf(dev.DevInst);
        break;
    }
    SetupDiDestroyDeviceInfoList(set);
    // Also covers the empty path left when no device matched. On every false return, out is left
    // as it was.
    if (path.size() <= 4)
        return false;
    FormatDeviceMutexName(path.c_str() + 4, out);
    return true;
}

}  // namespace corvix::printer
