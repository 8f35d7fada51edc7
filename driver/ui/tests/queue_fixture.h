// A fresh machine root with the spooler in process, the test monitors and one queue "Card"
// whose language monitor answers printer-data requests from a script.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/format.h"
#include "base/paths.h"
#include "base/winerror.h"
#include "printer/printerdata.h"
#include "registry/winreg.h"
#include "spooler/service.h"
#include "spooler/testing.h"
#include "spooler/winspool.h"
#include "test_monitors.h"

namespace driverui_test {

using corvix::printer::OpenPrinterAnyAccess;
using corvix::printer::SetCachedPrinterData;

// Gives each test a working print queue in its own temporary directory, and builds the reply texts
// the printer sends. SetUp points CORVIX_ROOT at the directory, starts the service, adds monitors,
// driver and printer through the ordinary spooler calls and leaves an open handle in printer_.
// Scripted replies and recorded calls sit in the test monitor's shared state and are touched under
// its mutex, while settings travel through the spooler under the key CORVIX_SETTING. Replies must
// be scripted before the call that asks for them.
inline std::string Utf16Bytes(const std::u16string& text) {
    // The extra unit keeps the terminating zero in the reply: "idle" becomes 5 units, 10 bytes.
    return std::string(reinterpret_cast<const char*>(text.c_str()),
                       (text.size() + 1) * sizeof(char16_t));
}

inline std::u16string GeneralStatus(const char16_t* state, int counter) {
    return u"<?xml version=\"1.0\"?><get_general_status><printer_state>" + std::u16string(state) +
           u"</printer_state><param_chg_counter>" +
           std::u16string(corvix::FormatW(u"%d", counter)) +
           u"</param_chg_counter></get_general_status>";
}

inline std::u16string PrinterId(const char16_t* firmware) {
    return u"<?xml version=\"1.0\"?><printer_id><printer_model>Q8</printer_model>"
           u"<firmware_version>" +
           std::u16string(firmware) + u"</firmware_version></printer_id>";
}

class QueueFixture : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/driverui-queries-XXXXXX";
        // mkdtemp writes the final name into its argument, so the template must be a writable
        // array.
        root_ = mkdtemp(tmpl);
        setenv("CORVIX_ROOT", root_.c_str(), 1);
        testmon::Get().Reset();
        testmon::Register();
        std::string err;
        service_ = corvix::spooler::Service::Start({}, &err);
        ASSERT_NE(service_, nullptr) << err;
        std::u16string pm = u"Test PM", lm = u"Test LM", env = u"Windows x64",
                       pmDll = u"testpm.dll", lmDll = u"testlm.dll";
        // The record holds only pointers into the strings above, which therefore must outlive the
        // AddMonitorW call.
        MONITOR_INFO_2W m1{pm.data(), env.data(), pmDll.data()};
        ASSERT_TRUE(AddMonitorW(nullptr, 2, reinterpret_cast<LPBYTE>(&m1)));
        MONITOR_INFO_2W m2{lm.data(), env.data(), lmDll.data()};
        ASSERT_TRUE(AddMonitorW(nullptr, 2, reinterpret_cast<LPBYTE>(&m2)));
        std::u16string driver = u"Card Driver";
        // The driver names the language monitor and the printer names the driver and port, so
        // monitors, driver and printer are added in this order.
        ASSERT_TRUE(corvix::spooler::test_support::AddTestDriver(driver, lm)) << GetLastError();
        std::u16string port = u"TEST1:";
        PRINTER_INFO_2W p{};
        p.pPrinterName = name_.data();
        p.pPortName = port.data();
        p.pDriverName = driver.data();
        HANDLE h = AddPrinterW(nullptr, 2, reinterpret_cast<LPBYTE>(&p));
        ASSERT_NE(h, nullptr) << GetLastError();
        ClosePrinter(h);
        printer_ = OpenPrinterAnyAccess(name_.c_str());
        ASSERT_NE(printer_, nullptr);
        // The printer answers pings by default, so a test scripts Ping only to change that.
        Answer(u"Ping", std::string("\x01\0\0\0", 4));
    }
    // The handle is closed while the service still runs, and the directory goes last, after the
    // service has stopped.
    void TearDown() override {
        if (printer_)
            ClosePrinter(printer_);
        testmon::Get().Reset();
        if (service_)
            service_->Stop();
        unsetenv("CORVIX_ROOT");
        std::error_code ec;
        // The error_code overload reports a failed removal without throwing.
        std::filesystem::remove_all(root_, ec);
    }
    // Replaces any earlier reply to the same request name. A refused request carries
    // ERROR_NOT_READY, and count follows the size of data.
    void Answer(const std::u16string& request, const std::string& data, BOOL result = TRUE) {
        std::lock_guard lock(testmon::Get().mu);
        testmon::DataAnswer a;
        a.result = result;
        a.lastError = result ? 0 : ERROR_NOT_READY;
        a.count = static_cast<DWORD>(data.size());
        a.data = data;
        testmon::Get().answers[request] = a;
    }
    int Asked(const std::u16string& request) {
        std::lock_guard lock(testmon::Get().mu);
        int n = 0;
        for (auto& c : testmon::Get().calls)
            n += c.what == "GetData" && c.name == request;
        return n;
    }
    // A failed ASSERT here ends only this helper; the calling test records the failure and goes
    // on.
    void SetSetting(const WCHAR* value, DWORD type, const void* data, DWORD size) {
        ASSERT_EQ(SetPrinterDataExW(printer_, const_cast<LPWSTR>(u"CORVIX_SETTING"),
                                    const_cast<LPWSTR>(value), type,
                                    static_cast<LPBYTE>(const_cast<void*>(data)), size),
                  static_cast<DWORD>(ERROR_SUCCESS));
    }
    // Returns an empty vector on any read error, including a missing value or one that does not
    // fit in 1024 bytes.
    std::vector<BYTE> Setting(const WCHAR* value) {
        std::vector<BYTE> buf(1024);
        DWORD type = 0, got = 0;
        if (GetPrinterDataExW(printer_, const_cast<LPWSTR>(u"CORVIX_SETTING"),
                              const_cast<LPWSTR>(value), &type, buf.data(),
                              static_cast<DWORD>(buf.size()), &got) != ERROR_SUCCESS)
            return {};
        buf.resize(got);
        return buf;
    }
    // 0xFFFFFFFF stands for a missing value or one that is not four bytes long. A stored
    // 0xFFFFFFFF looks the same, so a test that must tell them apart checks the size from Setting.
    DWORD SettingDword(const WCHAR* value) {
        auto b = Setting(value);
        DWORD v = 0xFFFFFFFF;
        if (b.size() == 4)
            std::memcpy(&v, b.data(), 4);
        return v;
    }
    void CacheConfiguration(std::size_t size) {
        std::vector<BYTE> bytes(size, 0);
        ASSERT_TRUE(SetCachedPrinterData(printer_, u"Configuration", bytes.data(),
                                         static_cast<DWORD>(size), FALSE));
    }

    std::filesystem::path root_;
    std::unique_ptr<corvix::spooler::Service> service_;
    std::u16string name_ = u"Card";
    HANDLE printer_ = nullptr;
};

}  // namespace driverui_test
