// The machine root and the Windows path mapping.
#include <gtest/gtest.h>

#include <fstream>

#include "base/codepage.h"
#include "base/paths.h"
#include "base/sysinfo.h"
#include "base/winerror.h"
#include "test_root.h"

namespace fs = std::filesystem;

namespace {

class Paths : public ::testing::Test {
protected:
    TestRoot root;
    fs::path C() const { return root.path() / "drive_c"; }
};

TEST(MachineRootTest, DefaultAndOverride) {
    unsetenv("CORVIX_ROOT");
    EXPECT_EQ(corvix::MachineRoot(), fs::path("/var/lib/corvix"));
    setenv("CORVIX_ROOT", "/tmp/some/root/", 1);
    EXPECT_EQ(corvix::MachineRoot(), fs::path("/tmp/some/root"));
    unsetenv("CORVIX_ROOT");
}

TEST_F(Paths, DrivesAndSeparators) {
    struct Case {
        std::u16string in;
        fs::path out;
    };
    const Case cases[] = {
        {u"C:\\x\\y", C() / "x/y"},
        {u"c:/x/y", C() / "x/y"},
        {u"C:\\", C()},
        {u"C:", C()},
        {u"D:\\data", root.path() / "drive_d/data"},
        {u"\\Windows", C() / "Windows"},
        {u"C:\\a\\.\\b\\..\\c", C() / "a/c"},
        {u"C:\\..\\..\\etc\\passwd", C() / "etc/passwd"},  // never above the drive
        {u"Z:\\usr\\lib", fs::path("/usr/lib")},
        {u"C:\\dir\\", fs::path((C() / "dir").string() + "/")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.in.begin(), c.in.end()));
        EXPECT_EQ(corvix::MapWindowsPath(c.in), c.out);
    }
}

TEST_F(Paths, ExistingComponentsAreFoundWithoutCase) {
    fs::create_directories(C() / "Windows/System32/spool/DRIVERS/x64/3");
    std::ofstream(C() / "Windows/System32/spool/DRIVERS/x64/3/CorvixQVJ.dll") << "x";
    EXPECT_EQ(
        corvix::MapWindowsPath(u"C:\\WINDOWS\\system32\\Spool\\drivers\\X64\\3\\corvixqvj.DLL"),
        C() / "Windows/System32/spool/DRIVERS/x64/3/CorvixQVJ.dll");
    // A missing component keeps the case given, and so does everything below it.
    EXPECT_EQ(corvix::MapWindowsPath(u"C:\\windows\\NewDir\\File.TXT"),
              C() / "Windows/NewDir/File.TXT");
    // An exact match wins over other spellings.
    fs::create_directories(C() / "Data");
    fs::create_directories(C() / "data");
    EXPECT_EQ(corvix::MapWindowsPath(u"C:\\data"), C() / "data");
    EXPECT_EQ(corvix::MapWindowsPath(u"C:\\DATA"), C() / "Data");
}

TEST_F(Paths, NonFilePathsAreRefused) {
    struct Case {
        std::u16string in;
        DWORD error;
    };
    const Case cases[] = {
        {u"\\\\.\\USB001", ERROR_BAD_PATHNAME},
        {u"\\\\?\\C:\\x", ERROR_BAD_PATHNAME},
        {u"\\\\server\\share\\x", ERROR_BAD_NETPATH},
        {u"1:\\x", ERROR_INVALID_NAME},
        {std::u16string(u"C:\\a\0b", 6), ERROR_INVALID_NAME},
        {u"C:\\" + std::u16string(256, u'n'), ERROR_FILENAME_EXCED_RANGE},
        {u"C:\\" + std::u16string(40000, u'n'), ERROR_FILENAME_EXCED_RANGE},
    };
    for (const auto& c : cases) {
        SetLastError(0);
        EXPECT_TRUE(corvix::MapWindowsPath(c.in).empty());
        EXPECT_EQ(GetLastError(), c.error);
    }
    EXPECT_TRUE(corvix::IsDevicePath(u"\\\\.\\COM1"));
    EXPECT_FALSE(corvix::IsDevicePath(u"C:\\x"));
}

TEST_F(Paths, NativePathsReadBackAsWindowsPaths) {
    EXPECT_EQ(corvix::ToWindowsPath(C() / "x/y.txt"), u"C:\\x\\y.txt");
    EXPECT_EQ(corvix::ToWindowsPath(C()), u"C:\\");
    EXPECT_EQ(corvix::ToWindowsPath(root.path() / "drive_d/q"), u"D:\\q");
    EXPECT_EQ(corvix::ToWindowsPath("/usr/lib/x.so"), u"Z:\\usr\\lib\\x.so");
    // The root's own folders lie outside every drive.
    std::u16string kobj = u"Z:" + corvix::Utf8ToUtf16((root.path() / "run/kobj").string());
    for (auto& c : kobj)
        if (c == u'/')
            c = u'\\';
    EXPECT_EQ(corvix::ToWindowsPath(root.path() / "run/kobj"), kobj);
    for (const std::u16string p : {u"C:\\a\\b", u"D:\\x", u"Z:\\opt\\q"})
        EXPECT_EQ(corvix::ToWindowsPath(corvix::MapWindowsPath(p)), p);
}

TEST_F(Paths, SystemFolders) {
    EXPECT_EQ(corvix::SpoolerDriverDirectory(), u"C:\\Windows\\System32\\spool\\drivers\\x64\\3\\");
    EXPECT_EQ(corvix::SpoolerDriverFolder(), C() / "Windows/System32/spool/drivers/x64/3");
    WCHAR buf[MAX_PATH];
    EXPECT_EQ(GetSystemDirectoryW(buf, MAX_PATH), 19u);
    EXPECT_EQ(std::u16string(buf), u"C:\\Windows\\System32");
    WCHAR small[5] = {u'#', u'#', u'#', u'#', u'#'};
    EXPECT_EQ(GetSystemDirectoryW(small, 5), 20u);  // the size needed, with the NUL
    EXPECT_EQ(small[0], u'#');
    EXPECT_EQ(GetSystemDirectoryW(buf, 20), 19u);
    EXPECT_EQ(GetSystemDirectoryW(buf, 19), 20u);
}

TEST_F(Paths, EnvironmentNamesTheWindowsFolders) {
    struct Case {
        const WCHAR* name;
        std::u16string value;
    };
    const Case cases[] = {
        {u"ALLUSERSPROFILE", u"C:\\ProgramData"}, {u"allusersprofile", u"C:\\ProgramData"},
        {u"TEMP", u"C:\\Windows\\Temp"},          {u"TMP", u"C:\\Windows\\Temp"},
        {u"SystemRoot", u"C:\\Windows"},
    };
    for (const auto& c : cases) {
        WCHAR buf[64];
        EXPECT_EQ(GetEnvironmentVariableW(c.name, buf, 64), c.value.size());
        EXPECT_EQ(std::u16string(buf), c.value);
    }
    WCHAR buf[8];
    EXPECT_EQ(GetEnvironmentVariableW(u"TEMP", buf, 8), 16u);
    SetLastError(0);
    EXPECT_EQ(GetEnvironmentVariableW(u"CORVIX_NO_SUCH_VARIABLE", buf, 8), 0u);
    EXPECT_EQ(GetLastError(), ERROR_ENVVAR_NOT_FOUND);

    EXPECT_EQ(corvix::ExpandEnvironmentStrings(u"%ALLUSERSPROFILE%\\Tarsen\\x.log"),
              u"C:\\ProgramData\\Tarsen\\x.log");
    EXPECT_EQ(corvix::ExpandEnvironmentStrings(u"%NO_SUCH_X%%TEMP%\\a%"),
              u"%NO_SUCH_X%C:\\Windows\\Temp\\a%");
    WCHAR out[8];
    EXPECT_EQ(ExpandEnvironmentStringsW(u"%TEMP%", out, 8), 16u);
    SetEnvironmentVariableW(u"CORVIX_TEST_VAR", u"v1");
    EXPECT_EQ(corvix::GetEnvironmentVariable(u"corvix_test_var"), u"v1");
    WCHAR tmp[MAX_PATH];
    EXPECT_EQ(GetTempPathW(MAX_PATH, tmp), 16u);
    EXPECT_EQ(std::u16string(tmp), u"C:\\Windows\\Temp\\");
    EXPECT_TRUE(fs::is_directory(C() / "Windows/Temp"));
}

TEST(ToolboxFolder, IsTheProgramsFolderUnlessNamed) {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    EXPECT_EQ(corvix::ToolboxFolder(), exe.parent_path());
    corvix::SetToolboxFolder("/opt/elsewhere");
    EXPECT_EQ(corvix::ToolboxFolder(), fs::path("/opt/elsewhere"));
    corvix::SetToolboxFolder({});
    EXPECT_EQ(corvix::ToolboxFolder(), exe.parent_path());
}

}  // namespace
