// The INF store calls, hardware ids and device removal of the set-up calls in a root of their own.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/codepage.h"
#include "base/paths.h"
#include "devices/infstore.h"
#include "devices/setupapi.h"
#include "devices/setupinf.h"
#include "devices/winsvc.h"
#include "registry/winreg.h"

namespace {
namespace fs = std::filesystem;

void Write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

std::string Read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Gives each test a root with an empty INF store. Paths on C: map to drive_c below that root, so
// C:\media is drive_c/media.
class SetupInfTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/setupinf-test-XXXXXX";
        root_ = ::mkdtemp(tmpl);
        ::setenv("CORVIX_ROOT", root_.c_str(), 1);
        fs::create_directories(root_ / "drive_c/Windows/inf");
    }
    void TearDown() override {
        ::unsetenv("CORVIX_ROOT");
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    // Stages `text` from "C:\media\<name>"; the store's name of it.
    std::string Stage(const std::string& name, const std::string& text) {
        Write(root_ / "drive_c/media" / name, text);
        const std::u16string source = u"C:\\media\\" + corvix::Utf8ToUtf16(name);
        WCHAR dest[260] = {};
        WCHAR* part = nullptr;
        DWORD need = 0;
        // EXPECT rather than ASSERT, since ASSERT returns without a value and this method has one
        // to return.
        EXPECT_TRUE(
            SetupCopyOEMInfW(source.c_str(), u"C:\\media", SPOST_PATH, 0, dest, 260, &need, &part));
        EXPECT_EQ(need, std::char_traits<char16_t>::length(dest) + 1);
        // part points to the file name inside dest, so it is converted before dest goes away; if
        // it stays null the name is empty.
        return part ? corvix::Utf16ToUtf8(part) : std::string();
    }
    static std::u16string Record(const std::string& name, const char16_t* value) {
        const std::u16string key =
            std::u16string(kOemInfRecords) + u"\\" + corvix::Utf8ToUtf16(name);
        HKEY k = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS)
            return u"<none>";
        WCHAR buf[260] = {};
        DWORD type = 0, size = sizeof buf;
        RegQueryValueExW(k, value, nullptr, &type, reinterpret_cast<LPBYTE>(buf), &size);
        RegCloseKey(k);
        return buf;
    }

    fs::path root_;
};

// DriverVer is written with a %Date% name and blanks around the comma, so reading it back shows
// both the replacement and the trimming.
const char kReader[] =
    "[Version]\r\nSignature=\"$Windows NT$\"\r\nDriverVer = %Date% , 4.1.0.0\r\n"
    "[Strings]\r\nDate=\"05/10/2012\"\r\n";

TEST_F(SetupInfTest, StagedFilesAreNumberedRecordedAndRemoved) {
    EXPECT_EQ(Stage("reader.inf", kReader), "oem0.inf");
    EXPECT_EQ(Stage("other.inf", "[Version]\r\n"), "oem1.inf");
    // A text already in the store is found by its content, not its source name, so no oem2 is
    // made.
    EXPECT_EQ(Stage("again.inf", kReader), "oem0.inf") << "the same text keeps its name";
    EXPECT_EQ(Read(root_ / "drive_c/Windows/inf/oem0.inf"), kReader);
    EXPECT_EQ(Record("oem0.inf", u"OriginalInfName"), u"reader.inf");
    EXPECT_EQ(Record("oem0.inf", u"SourcePath"), u"C:\\media");

    // The companion .PNF, here with capitals, has to go along with its INF.
    Write(root_ / "drive_c/Windows/inf/oem0.PNF", "precompiled");
    EXPECT_TRUE(SetupUninstallOEMInfA("oem0.inf", SUOI_FORCEDELETE, nullptr));
    EXPECT_FALSE(fs::exists(root_ / "drive_c/Windows/inf/oem0.inf"));
    EXPECT_FALSE(fs::exists(root_ / "drive_c/Windows/inf/oem0.PNF"));
    EXPECT_EQ(Record("oem0.inf", u"OriginalInfName"), u"<none>");
    EXPECT_TRUE(fs::exists(root_ / "drive_c/Windows/inf/oem1.inf"));
    EXPECT_FALSE(SetupUninstallOEMInfA("oem0.inf", SUOI_FORCEDELETE, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(SetupInfTest, NamesOutsideTheStoreAreRefused) {
    // keep.inf lies one folder above the store, just where ..\keep.inf would lead, so it would
    // vanish if such a name were followed.
    Write(root_ / "drive_c/Windows/keep.inf", "[Version]\r\n");
    for (const char* name : {"..\\keep.inf", "../keep.inf", "C:\\Windows\\keep.inf", "..", ""}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(SetupUninstallOEMInfA(name, SUOI_FORCEDELETE, nullptr));
    }
    EXPECT_TRUE(fs::exists(root_ / "drive_c/Windows/keep.inf"));
    // The name is plain here, but the entry leads out of the store; neither form may cost
    // keep.inf.
    fs::create_symlink(root_ / "drive_c/Windows/keep.inf", root_ / "drive_c/Windows/inf/link.inf");
    EXPECT_FALSE(SetupUninstallOEMInfA("link.inf", SUOI_FORCEDELETE, nullptr)) << "not a link";
    EXPECT_TRUE(fs::exists(root_ / "drive_c/Windows/keep.inf"));
}

TEST_F(SetupInfTest, VersionInformationOfAStagedFile) {
    const std::string name = Stage("reader.inf", kReader);
    UINT line = 0;
    HINF inf = SetupOpenInfFileA(name.c_str(), nullptr, INF_STYLE_WIN4, &line);
    ASSERT_NE(inf, INVALID_HANDLE_VALUE);
    DWORD need = 0;
    // A first call with no buffer fails and gives the size in bytes, which the second call then
    // has to supply in full.
    EXPECT_FALSE(SetupGetInfInformationA(inf, INFINFO_INF_SPEC_IS_HINF, nullptr, 0, &need));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    std::vector<BYTE> buf(need);
    auto* info = reinterpret_cast<PSP_INF_INFORMATION>(buf.data());
    ASSERT_TRUE(SetupGetInfInformationA(inf, INFINFO_INF_SPEC_IS_HINF, info, need, &need));
    char value[64] = {};
    // The key is found without case. %Date% becomes 05/10/2012 and the blanks around the comma are
    // gone.
    ASSERT_TRUE(SetupQueryInfVersionInformationA(info, 0, "driverver", value, sizeof value, &need));
    EXPECT_STREQ(value, "05/10/2012,4.1.0.0");
    char small[4] = {};
    EXPECT_FALSE(
        SetupQueryInfVersionInformationA(info, 0, "DriverVer", small, sizeof small, &need));
    // 10 characters of date, the comma and 7 of version are 18, plus the terminator 19.
    EXPECT_EQ(need, 19u);
    EXPECT_FALSE(SetupQueryInfVersionInformationA(info, 0, "Missing", value, sizeof value, &need));
    SetupCloseInfFile(inf);
    EXPECT_EQ(SetupOpenInfFileA("absent.inf", nullptr, INF_STYLE_WIN4, &line),
              INVALID_HANDLE_VALUE);
}

class DeviceRemovalTest : public SetupInfTest {
protected:
    // Makes a device folder in the root's tree; with empty ids no hardware_ids file is written, so
    // the ids have to come from the instance id.
    fs::path Device(const std::string& folder, const std::string& id, const std::string& ids) {
        const fs::path dir = root_ / "sys/devices" / folder;
        Write(dir / "instance_id", id + "\n");
        if (!ids.empty())
            Write(dir / "hardware_ids", ids);
        return dir;
    }
};

// The folders form a hub with two children, one of which has a child of its own. Removing that one
// must take its subtree and leave the hub and the other child.
TEST_F(DeviceRemovalTest, HardwareIdsAndRemovalFromTheRootsTree) {
    const fs::path hub = Device("usb1", "USB\\ROOT_HUB30\\1", "");
    const fs::path printer = Device("usb1/1-1", "USB\\VID_3C5E&PID_0A01\\5", "");
    const fs::path child = Device("usb1/1-1/1-1:1.0", "USBPRINT\\MODEL\\1", "");
    const fs::path listed = Device("usb1/1-2", "SWD\\X\\1", "First\nSecond\n");
    HDEVINFO set = SetupDiGetClassDevsW(nullptr, nullptr, nullptr, DIGCF_ALLCLASSES);
    ASSERT_NE(set, INVALID_HANDLE_VALUE);
    std::map<std::u16string, std::u16string> ids;  // instance id -> ids joined by '|'
    SP_DEVINFO_DATA printerData{};
    for (DWORD i = 0;; ++i) {
        SP_DEVINFO_DATA d{};
        d.cbSize = sizeof d;
        if (!SetupDiEnumDeviceInfo(set, i, &d))
            break;
        WCHAR instance[200] = {};
        SetupDiGetDeviceInstanceIdW(set, &d, instance, 200, nullptr);
        DWORD type = 0, need = 0;
        BYTE tiny[4];
        // Four bytes are too few for the ids of each device here, so the call reports the needed
        // size.
        ASSERT_FALSE(SetupDiGetDeviceRegistryPropertyW(set, &d, SPDRP_HARDWAREID, &type, tiny,
                                                       sizeof tiny, &need));
        ASSERT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
        std::vector<BYTE> buf(need);
        ASSERT_TRUE(SetupDiGetDeviceRegistryPropertyW(set, &d, SPDRP_HARDWAREID, &type, buf.data(),
                                                      need, &need));
        EXPECT_EQ(type, static_cast<DWORD>(REG_MULTI_SZ));
        // need is in bytes and a character takes two.
        std::u16string multi(reinterpret_cast<const char16_t*>(buf.data()), need / 2);
        ASSERT_GE(multi.size(), 2u);
        // A REG_MULTI_SZ ends with the terminator of its last string and one more null.
        EXPECT_EQ(multi.substr(multi.size() - 2), std::u16string(2, u'\0'));
        // Makes the nulls visible for the comparison: First\0Second\0\0 becomes First|Second||.
        for (auto& c : multi)
            if (c == u'\0')
                c = u'|';
        ids[instance] = multi;
        if (std::u16string(instance) == u"USB\\VID_3C5E&PID_0A01\\5")
            printerData = d;
    }
    // Without a hardware_ids file the id is the instance id less its last part.
    EXPECT_EQ(ids[u"USB\\VID_3C5E&PID_0A01\\5"], u"USB\\VID_3C5E&PID_0A01||");
    EXPECT_EQ(ids[u"SWD\\X\\1"], u"First|Second||");
    // Still zero if the loop never met the printer, as the structure began zeroed.
    ASSERT_NE(printerData.cbSize, 0u);
    EXPECT_TRUE(SetupDiCallClassInstaller(DIF_REMOVE, set, &printerData));
    EXPECT_FALSE(fs::exists(printer));
    EXPECT_FALSE(fs::exists(child));
    EXPECT_TRUE(fs::exists(listed));
    EXPECT_TRUE(fs::exists(hub));
    EXPECT_NE(Read(root_ / "run/devices-removed.log").find("USB\\VID_3C5E&PID_0A01\\5"),
              std::string::npos);
    SetupDiDestroyDeviceInfoList(set);

    // A device whose id has no parts has no hardware ids.
    Device("usb2", "LONE", "");
    set = SetupDiGetClassDevsW(nullptr, nullptr, nullptr, DIGCF_ALLCLASSES);
    // Without this flag a list that lacks LONE would skip the checks and pass.
    bool lone = false;
    for (DWORD i = 0;; ++i) {
        SP_DEVINFO_DATA d{};
        d.cbSize = sizeof d;
        if (!SetupDiEnumDeviceInfo(set, i, &d))
            break;
        WCHAR instance[200] = {};
        SetupDiGetDeviceInstanceIdW(set, &d, instance, 200, nullptr);
        if (std::u16string(instance) != u"LONE")
            continue;
        lone = true;
        DWORD need = 0;
        // LONE has no backslash to cut at, so the answer is ERROR_INVALID_DATA even for a size
        // request, not ERROR_INSUFFICIENT_BUFFER.
        EXPECT_FALSE(SetupDiGetDeviceRegistryPropertyW(set, &d, SPDRP_HARDWAREID, nullptr, nullptr,
                                                       0, &need));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_DATA);
    }
    EXPECT_TRUE(lone);
    SetupDiDestroyDeviceInfoList(set);
}

TEST_F(SetupInfTest, ServicesAreDeletedUnlessTheyRefuse) {
    // Creating Parameters makes the service key above it as well, and gives the deletion a key
    // with a subkey to remove.
    for (const char16_t* name : {u"s331dicl", u"sdi0102k"}) {
        HKEY k = nullptr;
        ASSERT_EQ(
            RegCreateKeyExW(HKEY_LOCAL_MACHINE,
                            (std::u16string(kServicesKey) + u"\\" + name + u"\\Parameters").c_str(),
                            0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
            ERROR_SUCCESS);
        RegCloseKey(k);
    }
    HKEY k = nullptr;
    ASSERT_EQ(
        RegOpenKeyExW(HKEY_LOCAL_MACHINE, (std::u16string(kServicesKey) + u"\\sdi0102k").c_str(), 0,
                      KEY_ALL_ACCESS, &k),
        ERROR_SUCCESS);
    DWORD one = 1;
    // This value in the service's key makes DeleteService refuse; the other service goes without
    // it.
    RegSetValueExW(k, u"DeleteRefused", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4);
    RegCloseKey(k);

    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    ASSERT_NE(manager, nullptr);
    EXPECT_EQ(OpenServiceW(manager, u"absent", SERVICE_ALL_ACCESS), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_DOES_NOT_EXIST);
    // The Parameters key exists, but a name with a backslash must not reach into a service's
    // subkeys.
    EXPECT_EQ(OpenServiceW(manager, u"s331dicl\\Parameters", SERVICE_ALL_ACCESS), nullptr);
    SC_HANDLE s = OpenServiceW(manager, u"s331dicl", SERVICE_ALL_ACCESS);
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(DeleteService(s));
    EXPECT_TRUE(CloseServiceHandle(s));
    EXPECT_EQ(OpenServiceW(manager, u"s331dicl", SERVICE_ALL_ACCESS), nullptr);
    s = OpenServiceW(manager, u"sdi0102k", SERVICE_ALL_ACCESS);
    ASSERT_NE(s, nullptr);
    EXPECT_FALSE(DeleteService(s));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    CloseServiceHandle(s);
    EXPECT_TRUE(CloseServiceHandle(manager));
    EXPECT_FALSE(CloseServiceHandle(manager));
}

}  // namespace
