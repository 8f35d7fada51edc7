// The INF store and device tree of a root as the clean-up tests fill them: the system's INF, two
// reader INFs and an unrelated one staged through the set-up calls, the printer's USB twin and
// the two readers as devices.
#pragma once

#include "devices/setupinf.h"
#include "installer_fixture.h"
#include "printer_sim/devicetree.h"

namespace install_test {

inline fs::path TestData(const char* name) {
    return fs::path(KWXINSTALL_TEST_DATA) / name;
}

// The staged name ("oemN.inf") of a test INF.
inline std::string Stage(const char* name) {
    const std::u16string source = corvix::ToWindowsPath(TestData(name));
    const std::u16string location = corvix::ToWindowsPath(TestData(name).parent_path());
    WCHAR dest[260] = {};
    WCHAR* part = nullptr;
    DWORD need = 0;
    EXPECT_TRUE(
        SetupCopyOEMInfW(source.c_str(), location.c_str(), SPOST_PATH, 0, dest, 260, &need, &part))
        << GetLastError();
    return part ? corvix::Utf16ToUtf8(part) : std::string();
}

// A device folder of the root's tree; `ids` go to its hardware id list when given.
inline fs::path AddDevice(const fs::path& root, const std::string& folder,
                          const std::string& instanceId, const std::string& ids = "") {
    const fs::path dir = root / "sys" / "devices" / folder;
    fs::create_directories(dir);
    WriteAll(dir / "instance_id", instanceId + "\n");
    if (!ids.empty())
        WriteAll(dir / "hardware_ids", ids);
    return dir;
}

struct StagedStore {
    std::string system, usbReader, contactless, unrelated;
};

inline StagedStore StageAll() {
    StagedStore s;
    s.system = Stage("KWXSQ.inf");
    s.usbReader = Stage("usbreader.inf");
    s.contactless = Stage("contactless.inf");
    s.unrelated = Stage("unrelated.inf");
    return s;
}

struct Devices {
    fs::path printer, twinReader, usbReader, contactless, upperCase;
};

// The printer's twin (its USB device and USBPRINT child), the reader devices, and a device that
// names the printer only in upper case.
inline Devices AddDevices(const fs::path& root) {
    printer_sim::UsbTwin twin;
    twin.serial = 4711;
    std::string error;
    EXPECT_TRUE(printer_sim::write_usb_twin(root / "sys", twin, &error)) << error;
    Devices d;
    d.printer = root / "sys/devices/usb3/3-1";
    d.twinReader = root / "sys/devices/usb3/3-2";
    d.usbReader = AddDevice(root, "usb5/5-1", "USB\\VID_04E6&PID_512A\\77");
    d.contactless = AddDevice(root, "usb5/5-2", "SWD\\SDI010\\1",
                              "Contactless\\SDI010_Contactless_Reader\nSDI010\n");
    d.upperCase = AddDevice(root, "usb6/6-1", "USB\\VID_1234&PID_0001\\9",
                            "USB\\VID_1234&PID_0001\nTARSEN_DIGITAL_CARD_PRINTERKWX_SERIES_Q\n");
    return d;
}

}  // namespace install_test
