// Service control over a test root's services table, and the reader's unit-number request.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/fileapi.h"
#include "base/winerror.h"
#include "devices/ioctl.h"
#include "devices/winsvc.h"
#include "registry/regkey.h"

namespace {
namespace fs = std::filesystem;

// Each test starts with an empty root, so service states, the log and registry values written by
// one test do not reach the next.
class ServicesTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/services-test-XXXXXX";
        root_ = mkdtemp(tmpl);
        setenv("CORVIX_ROOT", root_.c_str(), 1);
    }
    void TearDown() override {
        unsetenv("CORVIX_ROOT");
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    // The whole log, or an empty string when the file is not there.
    std::string Log() {
        std::ifstream in(root_ / "services.log");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    fs::path root_;
};

TEST_F(ServicesTest, StopAndStartChangeTheStateAndAreLogged) {
    SC_HANDLE m = OpenSCManagerW(nullptr, SERVICES_ACTIVE_DATABASEW, SC_MANAGER_ALL_ACCESS);
    ASSERT_NE(m, nullptr) << GetLastError();
    // The name is matched without case, and the log below still uses the spelling SCardSvr. The
    // generic rights cover query, start and stop here.
    SC_HANDLE s = OpenServiceW(m, u"scardsvr", GENERIC_READ | GENERIC_EXECUTE);
    ASSERT_NE(s, nullptr) << GetLastError();
    SERVICE_STATUS st{};
    ASSERT_TRUE(QueryServiceStatus(s, &st));
    // Nothing was set up in the root, so a running SCardSvr is the default.
    EXPECT_EQ(st.dwCurrentState, SERVICE_RUNNING);
    EXPECT_FALSE(StartServiceW(s, 0, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_ALREADY_RUNNING);

    ASSERT_TRUE(ControlService(s, SERVICE_CONTROL_STOP, &st));
    EXPECT_EQ(st.dwCurrentState, SERVICE_STOPPED);
    EXPECT_FALSE(ControlService(s, SERVICE_CONTROL_STOP, &st));
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_NOT_ACTIVE);
    // The state lives in the root: a second handle sees it.
    SC_HANDLE again = OpenServiceW(m, u"SCardSvr", SERVICE_QUERY_STATUS);
    ASSERT_TRUE(QueryServiceStatus(again, &st));
    EXPECT_EQ(st.dwCurrentState, SERVICE_STOPPED);
    EXPECT_FALSE(StartServiceW(again, 0, nullptr));  // no start right
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    ASSERT_TRUE(StartServiceW(s, 0, nullptr));
    ASSERT_TRUE(QueryServiceStatus(s, &st));
    EXPECT_EQ(st.dwCurrentState, SERVICE_RUNNING);
    // Only real changes of state are logged: the start while running, the stop while stopped and
    // the start without the right left no line.
    EXPECT_EQ(Log(), "SCardSvr stop\nSCardSvr start\n");

    EXPECT_EQ(OpenServiceW(m, u"NoSuchService", SERVICE_ALL_ACCESS), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_DOES_NOT_EXIST);
    EXPECT_TRUE(CloseServiceHandle(again));
    EXPECT_TRUE(CloseServiceHandle(s));
    EXPECT_FALSE(QueryServiceStatus(s, &st));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_TRUE(CloseServiceHandle(m));
    EXPECT_FALSE(CloseServiceHandle(m));

    // Another machine and a database other than the active one are refused; the error checked is
    // that of the second call.
    EXPECT_EQ(OpenSCManagerW(u"\\\\other", nullptr, SC_MANAGER_ALL_ACCESS), nullptr);
    EXPECT_EQ(OpenSCManagerW(nullptr, u"ServicesFailed", SC_MANAGER_ALL_ACCESS), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_DATABASE_DOES_NOT_EXIST);
}

TEST_F(ServicesTest, ARefusedStopKeepsTheServiceRunning) {
    corvix::registry::Key k;
    ASSERT_EQ(k.Create(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Services\\SCardSvr",
                       KEY_ALL_ACCESS),
              ERROR_SUCCESS);
    // ControlService takes this value of the service's own registry key as an order to refuse a
    // stop.
    ASSERT_EQ(k.SetDword(u"RefuseStop", 1), ERROR_SUCCESS);
    SC_HANDLE m = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    SC_HANDLE s = OpenServiceW(m, u"SCardSvr", SERVICE_ALL_ACCESS);
    ASSERT_NE(s, nullptr);
    SERVICE_STATUS st{};
    EXPECT_FALSE(ControlService(s, SERVICE_CONTROL_STOP, &st));
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_CANNOT_ACCEPT_CTRL);
    // st began zeroed, so the running state here was filled in by the failed call.
    EXPECT_EQ(st.dwCurrentState, SERVICE_RUNNING);
    // Unlike a stop of a stopped service, a refused one is logged.
    EXPECT_EQ(Log(), "SCardSvr stop refused\n");
    CloseServiceHandle(s);
    CloseServiceHandle(m);
}

TEST_F(ServicesTest, OnlyAdministratorsReachTheManager) {
    // The rights are dropped in a child, since a process that gave up root could not take it back
    // for the later tests.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The group goes first because after setuid the process may no longer change it. Code 2
        // marks a failed change, as when the tests do not run as root, apart from 1 for a wrong
        // answer.
        if (setgid(1000) != 0 || setuid(1000) != 0)
            _exit(2);
        SC_HANDLE m = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
        // _exit leaves without running the exit handlers or flushing the buffered output copied
        // from the parent.
        _exit(m == nullptr && GetLastError() == ERROR_ACCESS_DENIED ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A reader answers its unit number on the interface classes its tree folder lists.
TEST_F(ServicesTest, ReaderUnitNumberThroughItsInterfaces) {
    const fs::path dir = root_ / "sys/devices/usb3/3-2";
    fs::create_directories(dir);
    std::ofstream(dir / "instance_id") << "USB\\VID_04E6&PID_512A\\77\n";
    std::ofstream(dir / "interfaces") << "{077e2f20-e171-4dc6-8a24-ecea3035c257}\n";
    // Hexadecimal: 2 * 16 + 10 = 42, the number expected below.
    std::ofstream(dir / "unit_number") << "0x2A\n";
    const char16_t* second =
        u"\\\\.\\USB#VID_04E6&PID_512A#77#{077E2F20-E171-4DC6-8A24-ECEA3035C257}";
    const char16_t* first =
        u"\\\\.\\USB#VID_04E6&PID_512A#77#{a5dcbf10-6530-11d2-901f-00c04fb951ed}";
    // The interfaces file lists only the other class, so this path opens nothing although the
    // device exists.
    EXPECT_EQ(CreateFileW(first, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    HANDLE h = CreateFileW(second, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
    DWORD attr = SCARD_ATTR_VENDOR_UNIT_NUMBER, unit = 0, got = 0;
    ASSERT_TRUE(
        DeviceIoControl(h, IOCTL_SMARTCARD_GET_ATTRIBUTE, &attr, 4, &unit, 4, &got, nullptr));
    EXPECT_EQ(unit, 42u);
    EXPECT_EQ(got, 4u);
    // Cases that fail: another attribute, a short output, no input, a printer control.
    struct Case {
        DWORD code, attr, outSize;
        bool withInput;
        DWORD error;
    } cases[] = {
        {IOCTL_SMARTCARD_GET_ATTRIBUTE, 0x7FFF0002, 4, true, ERROR_NOT_SUPPORTED},
        {IOCTL_SMARTCARD_GET_ATTRIBUTE, SCARD_ATTR_VENDOR_UNIT_NUMBER, 2, true,
         ERROR_INSUFFICIENT_BUFFER},
        {IOCTL_SMARTCARD_GET_ATTRIBUTE, SCARD_ATTR_VENDOR_UNIT_NUMBER, 4, false,
         ERROR_INVALID_PARAMETER},
        {IOCTL_USBPRINT_GET_LPT_STATUS, 0, 4, false, ERROR_INVALID_FUNCTION},
    };
    for (const Case& c : cases) {
        // The filler must survive, which shows that a failing request writes no output.
        DWORD out = 0xEEEEEEEE;
        attr = c.attr;
        // The input size stays 4 even for a null pointer, so the pointer itself has to be checked.
        EXPECT_FALSE(DeviceIoControl(h, c.code, c.withInput ? &attr : nullptr, 4, &out, c.outSize,
                                     &got, nullptr));
        EXPECT_EQ(GetLastError(), c.error) << std::hex << c.attr;
        EXPECT_EQ(out, 0xEEEEEEEE);
    }
    CloseHandle(h);
    // A reader without a unit number in the tree.
    fs::remove(dir / "unit_number");
    // The open still succeeds: a missing unit number shows only when it is asked for, with the
    // same error as an unknown attribute. The 3 is FILE_SHARE_READ | FILE_SHARE_WRITE.
    h = CreateFileW(second, GENERIC_READ, 3, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    attr = SCARD_ATTR_VENDOR_UNIT_NUMBER;
    EXPECT_FALSE(
        DeviceIoControl(h, IOCTL_SMARTCARD_GET_ATTRIBUTE, &attr, 4, &unit, 4, &got, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
    CloseHandle(h);
}

}  // namespace
