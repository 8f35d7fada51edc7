// The device tree of a test root: enumeration, relations, ids, hardware keys, device handles.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "base/fileapi.h"
#include "base/sync.h"
#include "base/winerror.h"
#include "devices/ioctl.h"
#include "devices/setupapi.h"
#include "devices/usbprint.h"
#include "registry/regkey.h"

namespace {
namespace fs = std::filesystem;

// Each test runs on a private root under /tmp, which CORVIX_ROOT points the device calls to. The
// nesting of folders below sys is the family tree the calls report, so a device's parent is the
// folder around it.
class DevicesTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/devices-test-XXXXXX";
        // mkdtemp fills in the XXXXXX in place, so the template has to be a writable array rather
        // than a pointer to a literal.
        root_ = mkdtemp(tmpl);
        setenv("CORVIX_ROOT", root_.c_str(), 1);
        // A hub with a printer (and its USBPRINT child) and a card reader.
        Device("devices/usb1", "USB\\ROOT_HUB30\\4&1");
        Device("devices/usb1/1-1", "USB\\VID_3C5E&PID_0A01\\104233");
        Device("devices/usb1/1-1/1-1:1.0", "USBPRINT\\KWXSERIESQ\\7&2", "PortName=USB001\n");
        Device("devices/usb1/1-2", "USB\\VID_0B0B&PID_0001\\R1");
    }
    void TearDown() override {
        unsetenv("CORVIX_ROOT");
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    // Gives a folder its identity through instance_id. The optional key text holds Name=value
    // lines that come back through SetupDiOpenDevRegKey, such as PortName=USB001 for the printer.
    void Device(const std::string& dir, const std::string& id, const std::string& key = "") {
        fs::path d = root_ / "sys" / dir;
        fs::create_directories(d);
        std::ofstream(d / "instance_id") << id << "\n";
        if (!key.empty())
            std::ofstream(d / "hardware_key") << key;
    }
    fs::path root_;
};

// A failed lookup gives an empty string, which matches none of the expected ids, and the unset
// buffer is not read.
std::u16string IdOf(DEVINST d) {
    WCHAR buf[256];
    if (CM_Get_Device_IDW(d, buf, 256, 0) != CR_SUCCESS)
        return u"";
    return buf;
}

// Starts at the single printer, climbs two parents to the hub, then goes down by first child and
// sibling, so both directions of the tree are checked against each other.
TEST_F(DevicesTest, PrinterClassListsTheUsbPrintDeviceWithItsFamily) {
    HDEVINFO set = SetupDiGetClassDevsW(&GUID_DEVCLASS_PRINTER, nullptr, nullptr, DIGCF_PRESENT);
    ASSERT_NE(set, INVALID_HANDLE_VALUE);
    SP_DEVINFO_DATA dev{};
    dev.cbSize = sizeof dev;
    ASSERT_TRUE(SetupDiEnumDeviceInfo(set, 0, &dev));
    SP_DEVINFO_DATA none{};
    none.cbSize = sizeof none;
    // Index 1 is already past the end: the hub, the USB device and the reader are not of the
    // printer class.
    EXPECT_FALSE(SetupDiEnumDeviceInfo(set, 1, &none));
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_ITEMS);

    WCHAR id[64];
    DWORD need = 0;
    ASSERT_TRUE(SetupDiGetDeviceInstanceIdW(set, &dev, id, 64, &need));
    EXPECT_EQ(std::u16string(id), u"USBPRINT\\KWXSERIESQ\\7&2");
    // Four characters are too few, and need then tells the full size: 8 + 1 + 10 + 1 + 3 = 23
    // characters plus the terminator make 24.
    EXPECT_FALSE(SetupDiGetDeviceInstanceIdW(set, &dev, id, 4, &need));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(need, 24u);

    DEVINST parent = 0, grand = 0, child = 0, sibling = 0, last = 0;
    ASSERT_EQ(CM_Get_Parent(&parent, dev.DevInst, 0), CR_SUCCESS);
    ASSERT_EQ(CM_Get_Parent(&grand, parent, 0), CR_SUCCESS);
    EXPECT_EQ(IdOf(grand), u"USB\\ROOT_HUB30\\4&1");
    // Siblings are ordered by folder name, so 1-1 comes first and 1-2 follows it.
    ASSERT_EQ(CM_Get_Child(&child, grand, 0), CR_SUCCESS);
    EXPECT_EQ(IdOf(child), u"USB\\VID_3C5E&PID_0A01\\104233");
    ASSERT_EQ(CM_Get_Sibling(&sibling, child, 0), CR_SUCCESS);
    EXPECT_EQ(IdOf(sibling), u"USB\\VID_0B0B&PID_0001\\R1");
    // The last sibling and a leaf's missing child both answer CR_NO_SUCH_DEVNODE, which is how a
    // walk over the tree knows to stop.
    EXPECT_EQ(CM_Get_Sibling(&last, sibling, 0), CR_NO_SUCH_DEVNODE);
    EXPECT_EQ(CM_Get_Child(&last, dev.DevInst, 0), CR_NO_SUCH_DEVNODE);

    // A cut id is still terminated.
    WCHAR small[5];
    EXPECT_EQ(CM_Get_Device_IDW(child, small, 5, 0), CR_BUFFER_SMALL);
    EXPECT_EQ(std::u16string(small), u"USB\\");

    HKEY key = SetupDiOpenDevRegKey(set, &dev, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
    // This call reports failure as INVALID_HANDLE_VALUE, not as a null key, hence the cast.
    ASSERT_NE(key, static_cast<HKEY>(INVALID_HANDLE_VALUE));
    corvix::registry::Key k(key);
    std::u16string port;
    ASSERT_EQ(k.QueryString(u"PortName", port), ERROR_SUCCESS);
    EXPECT_EQ(port, u"USB001");
    EXPECT_TRUE(SetupDiDestroyDeviceInfoList(set));
    EXPECT_FALSE(SetupDiDestroyDeviceInfoList(set));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(DevicesTest, DeviceControlNeedsADeviceHandle) {
    // The path is the instance id with # in place of each backslash, followed by the interface
    // class in braces. It is in lower case while the tree holds upper case, so the match has to
    // ignore case.
    HANDLE dev =
        CreateFileW(u"\\\\.\\usb#vid_3c5e&pid_0a01#104233#{28d78fad-5a12-11d1-ae5b-0000f803a8c2}",
                    GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(dev, INVALID_HANDLE_VALUE) << GetLastError();
    BYTE status = 0;
    DWORD got = 0;
    EXPECT_TRUE(
        DeviceIoControl(dev, IOCTL_USBPRINT_GET_LPT_STATUS, nullptr, 0, &status, 1, &got, nullptr));
    EXPECT_EQ(got, 1u);
    EXPECT_EQ(status, 0x18);
    EXPECT_FALSE(DeviceIoControl(dev, 0x12345, nullptr, 0, &status, 1, &got, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_FUNCTION);
    CloseHandle(dev);

    // Handles that are no device: a file, a mutex, a closed handle.
    fs::create_directories(root_ / "drive_c");
    HANDLE file =
        CreateFileW(u"C:\\plain.bin", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    HANDLE mutex = CreateMutexW(nullptr, FALSE, nullptr);
    // dev was closed above. Even if its value were given out again to the file or the mutex, it
    // would still name no device.
    for (HANDLE h : {file, mutex, dev}) {
        EXPECT_FALSE(DeviceIoControl(h, IOCTL_USBPRINT_GET_LPT_STATUS, nullptr, 0, &status, 1, &got,
                                     nullptr));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    }
    CloseHandle(file);
    CloseHandle(mutex);
    EXPECT_EQ(CreateFileW(u"\\\\.\\usb#vid_0000&pid_0000#1#{28d78fad-5a12-11d1-ae5b-0000f803a8c2}",
                          GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

}  // namespace

namespace {

// A tree in the kernel's own layout: devices found through bus/usb/devices.
TEST(SysfsTreeTest, UsbDevicesAndPrinterInterfaces) {
    char tmpl[] = "/tmp/devices-sysfs-XXXXXX";
    fs::path root = mkdtemp(tmpl);
    setenv("CORVIX_ROOT", root.c_str(), 1);
    // The folders with the data lie here; bus/usb/devices gets only links to them.
    const fs::path hub = root / "sys/devices/pci0000:00/0000:00:14.0/usb3";
    auto put = [](const fs::path& dir, const char* file, const char* text) {
        fs::create_directories(dir);
        std::ofstream(dir / file) << text << "\n";
    };
    put(hub, "idVendor", "1d6b");
    put(hub, "idProduct", "0003");
    put(hub / "3-1", "idVendor", "3c5e");
    put(hub / "3-1", "idProduct", "0a01");
    put(hub / "3-1", "serial", "104233");
    put(hub / "3-1", "product", "KWX Series Q");
    put(hub / "3-1/3-1:1.0", "bInterfaceClass", "07");
    put(hub / "3-1/3-1:1.1", "bInterfaceClass", "03");  // not a printer interface
    // Without a serial file the folder name stands in as the last part of the id, hence
    // USB\VID_3C5E&PID_0A02\3-2 below.
    put(hub / "3-2", "idVendor", "3c5e");
    put(hub / "3-2", "idProduct", "0a02");
    const fs::path list = root / "sys/bus/usb/devices";
    fs::create_directories(list);
    for (const char* d : {"usb3", "3-1", "3-1:1.0", "3-1:1.1", "3-2"}) {
        // Interfaces, known by the colon, lie inside their device: 3-1:1.0 links to
        // usb3/3-1/3-1:1.0, while 3-2 links to usb3/3-2.
        fs::path target = std::string(d) == "usb3"                        ? hub
                          : std::string(d).find(':') != std::string::npos ? hub / "3-1" / d
                                                                          : hub / d;
        fs::create_directory_symlink(target, list / d);
    }

    HDEVINFO set = SetupDiGetClassDevsW(&GUID_DEVCLASS_PRINTER, nullptr, nullptr, DIGCF_PRESENT);
    ASSERT_NE(set, INVALID_HANDLE_VALUE);
    SP_DEVINFO_DATA dev{};
    dev.cbSize = sizeof dev;
    ASSERT_TRUE(SetupDiEnumDeviceInfo(set, 0, &dev));
    SP_DEVINFO_DATA more{};
    more.cbSize = sizeof more;
    EXPECT_FALSE(SetupDiEnumDeviceInfo(set, 1, &more));
    WCHAR id[128];
    ASSERT_TRUE(SetupDiGetDeviceInstanceIdW(set, &dev, id, 128, nullptr));
    // The product text KWX Series Q gives the middle part, in upper case with underscores for
    // blanks, and the interface's folder name the last.
    EXPECT_EQ(std::u16string(id), u"USBPRINT\\KWX_SERIES_Q\\3-1:1.0");
    DEVINST parent = 0, grand = 0, child = 0, sibling = 0;
    ASSERT_EQ(CM_Get_Parent(&parent, dev.DevInst, 0), CR_SUCCESS);
    EXPECT_EQ(IdOf(parent), u"USB\\VID_3C5E&PID_0A01\\104233");
    ASSERT_EQ(CM_Get_Parent(&grand, parent, 0), CR_SUCCESS);
    EXPECT_EQ(IdOf(grand), u"USB\\ROOT_HUB30\\usb3");
    ASSERT_EQ(CM_Get_Child(&child, grand, 0), CR_SUCCESS);
    // Climbing and descending give the same number, as a folder keeps its DEVINST within the
    // process.
    EXPECT_EQ(child, parent);
    ASSERT_EQ(CM_Get_Sibling(&sibling, child, 0), CR_SUCCESS);
    EXPECT_EQ(IdOf(sibling), u"USB\\VID_3C5E&PID_0A02\\3-2");
    SetupDiDestroyDeviceInfoList(set);
    unsetenv("CORVIX_ROOT");
    fs::remove_all(root);
}

// A USB printer is listed once something carries its data: the kernel's printer device, or a
// simulated printer's socket.
TEST_F(DevicesTest, UsbPrintersWithTheirDeviceOrSocket) {
    Device("devices/usb2", "USB\\ROOT_HUB30\\4&2");
    Device("devices/usb2/2-1", "USB\\VID_3C5E&PID_0A01\\7");
    Device("devices/usb2/2-1/2-1:1.0", "USBPRINT\\TARSENKWX_SERIES_Q\\7&2A61&0&HUB2");
    // The scan looks only at the entry's name, so an empty folder does for the device node.
    fs::create_directories(root_ / "sys/devices/usb2/2-1/2-1:1.0/usbmisc/lp3");
    Device("devices/usb4/4-1/4-1:1.0", "USBPRINT\\OTHER\\1");
    // The trailing blank has to be trimmed from the path.
    std::ofstream(root_ / "sys/devices/usb4/4-1/4-1:1.0/usb_socket") << "/run/printer.sock \n";
    auto found = corvix::devices::PresentUsbPrinters();
    ASSERT_EQ(found.size(), 2u);  // usb1's printer has neither
    // Results follow tree order, so usb2 comes before usb4.
    EXPECT_EQ(found[0].instanceId, u"USBPRINT\\TARSENKWX_SERIES_Q\\7&2A61&0&HUB2");
    EXPECT_EQ(found[0].hardwareId, u"USBPRINT\\TARSENKWX_SERIES_Q");
    EXPECT_EQ(found[0].devicePath, "/dev/usb/lp3");
    EXPECT_EQ(found[0].socketPath, "");
    EXPECT_EQ(found[1].hardwareId, u"USBPRINT\\OTHER");
    EXPECT_EQ(found[1].socketPath, "/run/printer.sock");
}

}  // namespace
