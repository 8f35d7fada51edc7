/*
 * Finds the unit number of the card reader that belongs to a printer, given the printer's port
 * name. The search picks the present printer device whose hardware key holds that name, climbs two
 * levels in the device tree and checks the first child there and its sibling for the reader's USB
 * id. That id is turned into a device path, which is opened to ask the driver for the number.
 * DetectReaderUnitNumber does all this between a stop and a start of the smart card service. A
 * failure on the way ends in kNoReaderUnit.
 */
#include "printer/readersearch.h"

#include <cstring>
#include <string>
#include <vector>

#include "base/fileapi.h"
#include "base/format.h"
#include "base/sysinfo.h"
#include "base/time.h"
#include "base/winerror.h"
#include "devices/ioctl.h"
#include "devices/setupapi.h"
#include "devices/winsvc.h"
#include "registry/winreg.h"

namespace corvix::printer {
namespace {

constexpr const WCHAR* kSmartCardService = u"SCardSvr";
constexpr std::u16string_view kReaderIdentity = u"USB\\VID_04E6&PID_512A\\";
// The first class is the usual one; the second is tried only for the child and only when the
// options ask for it.
constexpr const WCHAR* kReaderClasses[] = {u"#{a5dcbf10-6530-11d2-901f-00c04fb951ed}",
                                           u"#{077e2f20-e171-4dc6-8a24-ecea3035c257}"};
constexpr DWORD kInstanceIdChars = 8192;
constexpr DWORD kDeviceIdChars = 4096;
// With a pause of 50 ms after each poll, a wait lasts about 2.5 seconds at most.
constexpr int kStatePolls = 51;
constexpr DWORD kPollMs = 50;

// "\\.\" + id + class, the two backslashes after "USB" and the product number made '#'.
std::u16string ReaderPath(const std::u16string& id, const WCHAR* cls) {
    std::u16string path = u"\\\\.\\" + id + cls;
    // The prefix has 4 characters and the backslashes stand at 3 and 21 in the id, which gives 7
    // and 25. The result begins \\.\USB#VID_04E6&PID_512A#. The test keeps any other character,
    // and a short path, unchanged.
    for (std::size_t i : {std::size_t{7}, std::size_t{25}})
        if (i < path.size() && path[i] == u'\\')
            path[i] = u'#';
    return path;
}

bool DeviceId(DEVINST d, std::u16string* out) {
    std::vector<WCHAR> buf(kDeviceIdChars, 0);
    if (CM_Get_Device_IDW(d, buf.data(), kDeviceIdChars, 0) != CR_SUCCESS)
        return false;
    *out = buf.data();
    return true;
}

bool IsReader(const std::u16string& id) {
    return id.find(kReaderIdentity) != std::u16string::npos;
}

// Whether a REG_SZ value of the device's hardware key equals the port name exactly.
bool NamesPort(HDEVINFO set, SP_DEVINFO_DATA* dev, const WCHAR* portName) {
    HKEY key = SetupDiOpenDevRegKey(set, dev, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
    // SetupDiOpenDevRegKey reports failure with INVALID_HANDLE_VALUE rather than null.
    if (key == static_cast<HKEY>(INVALID_HANDLE_VALUE) || key == nullptr)
        return false;
    const std::u16string_view want(portName);
    bool match = false;
    for (DWORD i = 0; !match; ++i) {
        WCHAR name[256];
        // RegEnumValueW overwrites both sizes, so they are set anew for each value.
        DWORD nameChars = 256, type = 0, size = 0;
        std::vector<BYTE> data(2048);
        size = static_cast<DWORD>(data.size());
        LSTATUS rc = RegEnumValueW(key, i, name, &nameChars, nullptr, &type, data.data(), &size);
        if (rc == ERROR_MORE_DATA)
            continue;  // longer than any port name
        if (rc != ERROR_SUCCESS)
            break;
        if (type != REG_SZ)
            continue;
        // The size is in bytes, two to a character. Registry strings may carry a terminator or
        // lack one; cutting at the first null makes both compare equal to the port name.
        std::u16string text(size / 2, u'\0');
        std::memcpy(text.data(), data.data(), text.size() * 2);
        if (auto nul = text.find(u'\0'); nul != std::u16string::npos)
            text.resize(nul);
        match = text == want;
    }
    RegCloseKey(key);
    return match;
}

// Looks at two devices only, the first child and the one after it. If the sibling is a reader its
// answer is returned, even when the child has already given a number.
LONG FromChild(DEVINST composite, const ReaderSearchOptions& options) {
    DEVINST child = 0;
    if (CM_Get_Child(&child, composite, 0) != CR_SUCCESS)
        return kNoReaderUnit;
    LONG number = kNoReaderUnit;
    std::u16string id;
    if (DeviceId(child, &id) && IsReader(id)) {
        number =
            ReadReaderUnitNumber(ReaderPath(id, kReaderClasses[0]).c_str(), options.reportFailures);
        // A second attempt at the same device through its other interface path.
        if (number == kNoReaderUnit && options.secondInterfaceClass)
            number = ReadReaderUnitNumber(ReaderPath(id, kReaderClasses[1]).c_str(),
                                          options.reportFailures);
    }
    DEVINST sibling = 0;
    std::u16string siblingId;
    if (CM_Get_Sibling(&sibling, child, 0) == CR_SUCCESS && DeviceId(sibling, &siblingId) &&
        IsReader(siblingId))
        return ReadReaderUnitNumber(ReaderPath(siblingId, kReaderClasses[0]).c_str(),
                                    options.reportFailures);
    return number;
}

// Polls until the service reaches the wanted state; a failed query or the end of the polls gives
// false.
bool WaitFor(SC_HANDLE service, DWORD want) {
    SERVICE_STATUS st{};
    for (int i = 0; i < kStatePolls; ++i) {
        if (!QueryServiceStatus(service, &st))
            return false;
        if (st.dwCurrentState == want)
            return true;
        // When starting, stopped means that the start has failed, so waiting on would be useless.
        if (want == SERVICE_RUNNING && st.dwCurrentState == SERVICE_STOPPED)
            return false;  // it fell back
        Sleep(kPollMs);
    }
    return false;
}

bool ChangeService(const WCHAR* name, bool start) {
    SC_HANDLE manager = OpenSCManagerW(nullptr, SERVICES_ACTIVE_DATABASEW, SC_MANAGER_ALL_ACCESS);
    if (manager == nullptr)
        return false;
    bool ok = false;
    SC_HANDLE service = OpenServiceW(manager, name, GENERIC_READ | GENERIC_EXECUTE);
    if (service != nullptr) {
        SERVICE_STATUS st{};
        const DWORD want = start ? SERVICE_RUNNING : SERVICE_STOPPED;
        if (QueryServiceStatus(service, &st)) {
            // A service already in the wanted state is a success and receives no request.
            if (st.dwCurrentState == want)
                ok = true;
            else if (start ? StartServiceW(service, 0, nullptr)
                           : ControlService(service, SERVICE_CONTROL_STOP, &st))
                ok = WaitFor(service, want);
        }
        CloseServiceHandle(service);
    }
    CloseServiceHandle(manager);
    return ok;
}

}  // namespace

LONG ReadReaderUnitNumber(const WCHAR* devicePath, bool reportFailures) {
    HANDLE h = CreateFileW(devicePath, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        if (reportFailures)
            OutputDebugStringW(FormatW(u"Failed:%d", static_cast<int>(GetLastError())).c_str());
        return kNoReaderUnit;
    }
    DWORD attribute = SCARD_ATTR_VENDOR_UNIT_NUMBER;
    // Preset, so a call that succeeds without writing a number still yields kNoReaderUnit.
    DWORD unit = static_cast<DWORD>(kNoReaderUnit), got = 0;
    if (!DeviceIoControl(h, IOCTL_SMARTCARD_GET_ATTRIBUTE, &attribute, sizeof attribute, &unit,
                         sizeof unit, &got, nullptr)) {
        // The error code has to be fetched before CloseHandle, which could replace it.
        if (reportFailures)
            OutputDebugStringW(
                FormatW(u"Failed to get device unit number:%d", static_cast<int>(GetLastError()))
                    .c_str());
        // Discards whatever a failed call may have left in the variable.
        unit = static_cast<DWORD>(kNoReaderUnit);
    }
    CloseHandle(h);
    return static_cast<LONG>(unit);
}

// The name must match a registry value of the device exactly, including case. Null gives
// kNoReaderUnit.
LONG SearchReaderUnitNumber(const WCHAR* portName, const ReaderSearchOptions& options) {
    if (portName == nullptr)
        return kNoReaderUnit;
    HDEVINFO set = SetupDiGetClassDevsW(&GUID_DEVCLASS_PRINTER, nullptr, nullptr, DIGCF_PRESENT);
    if (set == INVALID_HANDLE_VALUE)
        return kNoReaderUnit;
    LONG result = kNoReaderUnit;
    std::vector<WCHAR> id(kInstanceIdChars, 0);
    for (DWORD i = 0;; ++i) {
        SP_DEVINFO_DATA dev{};
        dev.cbSize = sizeof dev;
        if (!SetupDiEnumDeviceInfo(set, i, &dev))
            break;
        // Other printer devices, those not attached through USB printing, are passed over before
        // their registry key is opened.
        if (!SetupDiGetDeviceInstanceIdW(set, &dev, id.data(), kInstanceIdChars, nullptr) ||
            std::u16string_view(id.data()).find(u"USBPRINT") == std::u16string_view::npos)
            continue;
        if (!NamesPort(set, &dev, portName))
            continue;
        DEVINST parent = 0, composite = 0;
        // Up from the printer to its parent and on to the device above, whose children include the
        // reader.
        if (CM_Get_Parent(&parent, dev.DevInst, 0) == CR_SUCCESS &&
            CM_Get_Parent(&composite, parent, 0) == CR_SUCCESS)
            result = FromChild(composite, options);
        // The first device with this port ends the search, even if no reader was found beside it.
        break;
    }
    SetupDiDestroyDeviceInfoList(set);
    return result;
}

// The results of the stop and the start are not looked at: the search runs even if the service did
// not stop, and the service is started afterwards even if it was not running before.
LONG DetectReaderUnitNumber(const WCHAR* portName, const ReaderSearchOptions& options) {
    StopServiceAndWait(kSmartCardService);
    const LONG number = SearchReaderUnitNumber(portName, options);
    StartServiceAndWait(kSmartCardService);
    return number;
}

// True also when the service was already stopped; otherwise this blocks until it has stopped or
// the polls run out.
bool StopServiceAndWait(const WCHAR* serviceName) {
    return ChangeService(serviceName, false);
}

// True only once the service is seen running, not when the start was merely accepted.
bool StartServiceAndWait(const WCHAR* serviceName) {
    return ChangeService(serviceName, true);
}

}  // namespace corvix::printer
