// The spooler service hosted in the test process, with the test monitors of test_monitors.cpp
// stacked as a queue's language monitor on a port monitor; the fixtures the spooler tests share.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "access/identity.h"
#include "access/security.h"
#include "base/paths.h"
#include "spooler/service.h"
#include "spooler/service_path.h"
#include "spooler/testing.h"
#include "test_monitors.h"
#include "wire.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using corvix::spooler::Service;
using corvix::spooler::ServiceOptions;

// Widens each char by a plain cast, so it suits ASCII text: "Req" becomes u"Req", while a UTF-8
// sequence would come out as one unit per byte.
inline std::u16string U(const char* s) {
    std::u16string out;
    while (*s)
        out.push_back(static_cast<char16_t>(*s++));
    return out;
}

// Waits (generously) for a condition that the service reaches on its own threads.
template <class F>
bool Eventually(F f) {
    // f is polled about every 5 ms, so it must be cheap and repeatable. The last call after the 20
    // s deadline catches a condition that came true during the final sleep.
    auto end = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < end) {
        if (f())
            return true;
        std::this_thread::sleep_for(5ms);
    }
    return f();
}

class SpoolerTest : public ::testing::Test {
protected:
    void SetUp() override { StartAll(true); }
    // Hooks set by a test capture its locals by reference, and those are gone by now, so testmon
    // is reset before the service stops. service_ is null when StartService failed.
    void TearDown() override {
        testmon::Get().Reset();
        if (service_)
            service_->Stop();
        service_.reset();
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    // The order matters: CORVIX_ROOT and the test monitors are in place before the service starts,
    // the port monitor exists before a queue names TEST1:, the language monitor before its driver,
    // and the driver before its queue.
    void StartAll(bool inProcess) {
        // mkdtemp writes the final name into its argument, so the template is a local array rather
        // than a literal.
        char tmpl[] = "/tmp/spooler-test-XXXXXX";
        root_ = mkdtemp(tmpl);
        ::chmod(root_.c_str(), 0755);
        setenv("CORVIX_ROOT", root_.c_str(), 1);
        testmon::Get().Reset();
        testmon::Register();
        StartService(inProcess);
        std::u16string pm = u"Test PM", lm = u"Test LM", env = u"Windows x64",
                       pmDll = u"testpm.dll", lmDll = u"testlm.dll";
        MONITOR_INFO_2W m1{pm.data(), env.data(), pmDll.data()};
        ASSERT_TRUE(AddMonitorW(nullptr, 2, reinterpret_cast<LPBYTE>(&m1))) << GetLastError();
        MONITOR_INFO_2W m2{lm.data(), env.data(), lmDll.data()};
        ASSERT_TRUE(AddMonitorW(nullptr, 2, reinterpret_cast<LPBYTE>(&m2))) << GetLastError();
        AddDriver(u"Card Driver", u"Test LM");
        AddQueue(u"Card", u"TEST1:", u"Card Driver");
    }

    void StartService(bool inProcess) {
        ServiceOptions o;
        o.inProcessApi = inProcess;
        o.frameTimeoutMs = frameTimeoutMs_;
        std::string err;
        service_ = Service::Start(o, &err);
        ASSERT_NE(service_, nullptr) << err;
    }

    // Keeps the root directory and testmon's records, so what the next service knows of queues and
    // jobs was read from disk, and calls from before and after can be compared.
    void Restart() {
        service_->Stop();
        service_.reset();
        StartService(true);
    }

    // ASSERT_ leaves just this function: a failure is recorded, but the caller carries on.
    static void AddDriver(std::u16string name, std::u16string monitor) {
        ASSERT_TRUE(corvix::spooler::test_support::AddTestDriver(name, monitor)) << GetLastError();
    }

    static void AddQueue(std::u16string name, std::u16string port, std::u16string driver) {
        HANDLE h = corvix::spooler::test_support::AddTestQueue(name, port, driver);
        ASSERT_NE(h, nullptr) << GetLastError();
        ClosePrinter(h);
    }

    static HANDLE Open(const char16_t* name = u"Card", ACCESS_MASK access = PRINTER_ACCESS_USE) {
        std::u16string n(name);
        PRINTER_DEFAULTSW d{nullptr, nullptr, access};
        HANDLE h = nullptr;
        if (!OpenPrinterW(n.data(), &h, &d))
            return nullptr;
        return h;
    }

    // Returns the job's id, or 0 as soon as a step fails. With end false the document stays open
    // on h, and the caller has to end it.
    static DWORD Print(HANDLE h, const std::string& data, bool end = true) {
        std::u16string doc = u"doc", raw = u"RAW";
        DOC_INFO_1W di{doc.data(), nullptr, raw.data()};
        DWORD job = StartDocPrinterW(h, 1, reinterpret_cast<LPBYTE>(&di));
        if (job == 0)
            return 0;
        DWORD written = 0;
        if (!WritePrinter(h, const_cast<char*>(data.data()), static_cast<DWORD>(data.size()),
                          &written))
            return 0;
        if (end && !EndDocPrinter(h))
            return 0;
        return job;
    }

    static bool JobExists(HANDLE h, DWORD job, DWORD* status = nullptr) {
        std::vector<BYTE> buf(4096);
        DWORD need = 0;
        if (!GetJobW(h, job, 1, buf.data(), static_cast<DWORD>(buf.size()), &need))
            return false;
        if (status)
            *status = reinterpret_cast<JOB_INFO_1W*>(buf.data())->Status;
        return true;
    }

    // The 8 spare bytes keep the buffer from being empty when no job is listed. A failed call
    // gives 999, which a test waiting for 0 cannot mistake for an empty queue.
    static DWORD JobCount(HANDLE h) {
        DWORD need = 0, count = 0;
        EnumJobsW(h, 0, 1000, 1, nullptr, 0, &need, &count);
        std::vector<BYTE> buf(need + 8);
        if (!EnumJobsW(h, 0, 1000, 1, buf.data(), static_cast<DWORD>(buf.size()), &need, &count))
            return 999;
        return count;
    }

    // Takes s.mu itself, so a caller must not hold it. The result is a copy, and a job without
    // data gives an empty string.
    static std::string Received(DWORD job) {
        auto& s = testmon::Get();
        std::lock_guard lock(s.mu);
        return s.received[job];
    }

    // A listening socket in the root that stands for the printer of USB port `port`, which the
    // USB port monitor is told to use; -1 when it cannot be made.
    int UsbPrinterSocket(const std::u16string& port) {
        std::string sock = root_ + "/printer.sock";
        int ls = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path, sock.c_str(), sock.size() + 1);
        if (bind(ls, (sockaddr*)&addr, sizeof addr) != 0 || listen(ls, 4) != 0)
            return -1;
        HKEY k = nullptr;
        std::u16string key =
            u"SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\USB Monitor\\Ports\\" + port;
        if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            &k, nullptr) != ERROR_SUCCESS)
            return -1;
        std::u16string sv(sock.begin(), sock.end());
        // The size is in bytes and includes the terminator: a path of 37 characters gives (37 + 1)
        // * 2 = 76.
        RegSetValueExW(k, u"Socket", 0, REG_SZ, (const BYTE*)sv.c_str(),
                       (DWORD)(sv.size() + 1) * 2);
        RegCloseKey(k);
        return ls;
    }

    std::string root_;
    std::unique_ptr<Service> service_;
    int frameTimeoutMs_ = 10000;
};

// i * 7 alone would repeat every 256 bytes. The i / 251 term shifts later blocks (byte 0 is 0,
// byte 256 is 1), so a lost, doubled or swapped block shows in a comparison.
inline std::string Pattern(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    return s;
}

// Clients that reach the service over its socket, as other processes do.
class SocketTest : public SpoolerTest {
protected:
    void SetUp() override { StartAll(false); }

    // Runs `body` in a child process (as `uid` when given) and returns its exit status.
    static int InChild(std::function<int()> body, int uid = -1) {
        return corvix::spooler::test_support::RunInChild(
            [&] {
                // The switch comes before body, so that the child's first spooler call already
                // goes over the socket.
                corvix::spooler::UseSocketTransport();
                return body();
            },
            uid);
    }
};

}  // namespace
