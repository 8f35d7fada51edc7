// A fresh machine root with the spooler in process and a queue "Card" whose language monitor
// answers printer-data requests from a script, as the bridge's access tests need it.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/codepage.h"
#include "base/format.h"
#include "base/paths.h"
#include "base/winerror.h"
#include "base/wstr.h"
#include "bridge_loader.h"
#include "printer/printerdata.h"
#include "registry/winreg.h"
#include "spooler/service.h"
#include "spooler/testing.h"
#include "spooler/winspool.h"
#include "test_monitors.h"

namespace bridgetest {

// Counts the terminator and gives bytes, not characters: a two-character text becomes 6 bytes.
inline std::string Utf16Bytes(const std::u16string& text) {
    return std::string(reinterpret_cast<const char*>(text.c_str()),
                       (text.size() + 1) * sizeof(char16_t));
}

// Copies the number in the machine's own byte order, so 1 becomes 01 00 00 00 on a little-endian
// machine.
inline std::string DwordBytes(DWORD v) {
    return std::string(reinterpret_cast<const char*>(&v), 4);
}

// SetUp builds the root, the spooler, the monitors and the queue, then opens the handle that the
// value helpers share. Tests script the monitor with Answer and Forget and look at what reached it
// with Asked; both sides use one global state, so the helpers hold its mutex while they touch it.
class ScriptedQueue : public ::testing::Test {
protected:
    // A failed ASSERT ends SetUp early and skips the test body, but TearDown still runs, so it
    // must cope with a half-built state.
    void SetUp() override {
        ASSERT_NE(TheBridge().handle(), nullptr) << dlerror();
        // mkdtemp replaces the six X characters in place, so the template has to be a writable
        // array.
        char tmpl[] = "/tmp/bridge-test-XXXXXX";
        root_ = mkdtemp(tmpl);
        // Must come before the first use of SpoolerDriverFolder, so that the folder is made inside
        // this test's root.
        setenv("CORVIX_ROOT", root_.c_str(), 1);
        std::filesystem::create_directories(corvix::SpoolerDriverFolder());
        const char* bin = std::getenv("CORVIX_BIN_DIR");
        ASSERT_NE(bin, nullptr);
        bin_ = bin;
        std::filesystem::copy_file(bin_ / "CorvixQVJ.dll",
                                   corvix::SpoolerDriverFolder() / "CorvixQVJ.dll");
        // The monitor state is global to the process, so answers and calls left by an earlier test
        // are cleared before the monitors are registered.
        testmon::Get().Reset();
        testmon::Register();
        std::string err;
        service_ = corvix::spooler::Service::Start({}, &err);
        ASSERT_NE(service_, nullptr) << err;
        // The structures take writable pointers, hence named strings instead of literals. They
        // must live until both AddMonitorW calls are done.
        std::u16string pm = u"Test PM", lm = u"Test LM", env = u"Windows x64",
                       pmDll = u"testpm.dll", lmDll = u"testlm.dll";
        MONITOR_INFO_2W m1{pm.data(), env.data(), pmDll.data()};
        ASSERT_TRUE(AddMonitorW(nullptr, 2, reinterpret_cast<LPBYTE>(&m1)));
        MONITOR_INFO_2W m2{lm.data(), env.data(), lmDll.data()};
        ASSERT_TRUE(AddMonitorW(nullptr, 2, reinterpret_cast<LPBYTE>(&m2)));
        // Comes after both monitors, because the queue's port and its driver refer to them.
        ASSERT_TRUE(AddQueue(name_, u"TEST1:", u"Tarsen KWX Series Q USB Card Printer"));
        printer_ = corvix::printer::OpenPrinterAnyAccess(name_.c_str());
        ASSERT_NE(printer_, nullptr);
    }
    // Works in reverse order: the handle is closed while the spooler still runs, then the spooler
    // stops, and the files go last. Both members are tested because SetUp may have stopped before
    // setting them.
    void TearDown() override {
        if (printer_)
            ClosePrinter(printer_);
        testmon::Get().Reset();
        if (service_)
            service_->Stop();
        unsetenv("CORVIX_ROOT");
        std::error_code ec;
        // The error code overload is used so that a file that cannot be removed does not throw out
        // of TearDown.
        std::filesystem::remove_all(root_, ec);
    }
    // A queue of the test monitors with a driver of that name (added once).
    bool AddQueue(const std::u16string& name, const std::u16string& port,
                  const std::u16string& driver) {
        // The driver comes first, since the queue is created with its name.
        corvix::spooler::test_support::AddTestDriver(driver, u"Test LM");
        HANDLE h = corvix::spooler::test_support::AddTestQueue(name, port, driver);
        if (h == nullptr)
            return false;
        // Only the handle is given up; the queue stays and can be opened by name.
        ClosePrinter(h);
        return true;
    }
    // Sets the reply for one request name, replacing an earlier one. A FALSE result goes with
    // ERROR_NOT_READY, and the count is the data's size in bytes, so texts should come from
    // Utf16Bytes to include their terminator.
    void Answer(const std::u16string& request, const std::string& data, BOOL result = TRUE) {
        std::lock_guard lock(testmon::Get().mu);
        testmon::DataAnswer a;
        a.result = result;
        a.lastError = result ? 0 : ERROR_NOT_READY;
        a.count = static_cast<DWORD>(data.size());
        a.data = data;
        testmon::Get().answers[request] = a;
    }
    // Does nothing if the request has no answer.
    void Forget(const std::u16string& request) {
        std::lock_guard lock(testmon::Get().mu);
        testmon::Get().answers.erase(request);
    }
    // Requests that reached the monitor, "Busy" and "ClientUid" left out.
    std::vector<std::u16string> Asked() {
        // Gives a copy in the order of the calls, repeats included, so a test can check both order
        // and number.
        std::lock_guard lock(testmon::Get().mu);
        std::vector<std::u16string> out;
        for (auto& c : testmon::Get().calls)
            if (c.what == "GetData" && c.name != u"Busy" && c.name != u"ClientUid")
                out.push_back(c.name);
        return out;
    }
    // Clears the record of calls and leaves the scripted answers in place.
    void ClearCalls() {
        std::lock_guard lock(testmon::Get().mu);
        testmon::Get().calls.clear();
    }
    // The const_cast is there because the API takes a writable pointer for data it is given.
    void SetValue(const WCHAR* key, const WCHAR* value, DWORD type, const void* data, DWORD size) {
        ASSERT_EQ(SetPrinterDataExW(printer_, key, value, type,
                                    static_cast<LPBYTE>(const_cast<void*>(data)), size),
                  static_cast<DWORD>(ERROR_SUCCESS));
    }
    // A value of a key; empty and false when absent.
    bool Value(const WCHAR* key, const WCHAR* value, std::vector<BYTE>* out) {
        // A value above 64 KiB does not fit and gives false, just like an absent one. The type is
        // read but not passed on.
        std::vector<BYTE> buf(65536);
        DWORD type = 0, got = 0;
        if (GetPrinterDataExW(printer_, key, value, &type, buf.data(),
                              static_cast<DWORD>(buf.size()), &got) != ERROR_SUCCESS) {
            out->clear();
            return false;
        }
        // Cut to the size reported, so callers can check the length of what was stored.
        buf.resize(got);
        *out = buf;
        return true;
    }

    std::filesystem::path root_, bin_;
    std::unique_ptr<corvix::spooler::Service> service_;
    std::u16string name_ = u"Card";
    // Stays null until SetUp has opened the queue, which TearDown relies on.
    HANDLE printer_ = nullptr;
};

}  // namespace bridgetest
