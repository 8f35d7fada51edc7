// The printer-data client against the spooler's test language monitor: requests are written
// before they are read, the busy rule with its cache fallback, and the writers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "base/paths.h"
#include "base/winerror.h"
#include "printer/printerdata.h"
#include "printer/queries.h"
#include "spooler/service.h"
#include "spooler/testing.h"
#include "spooler/winspool.h"
#include "test_monitors.h"

namespace {

using namespace corvix::printer;

// Each test gets its own temporary root, a running spooler service and a queue named Card whose
// driver names the test language monitor. Answer plants what the monitor replies, and AskedMonitor
// searches the calls it recorded, so a test can tell a live reply from a cached one.
class PrinterDataTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/printerdata-test-XXXXXX";
        root_ = mkdtemp(tmpl);
        // Set before the service starts, so that whatever is resolved under the root during the
        // test lands in this directory.
        setenv("CORVIX_ROOT", root_.c_str(), 1);
        // The monitor's state is reached through one global accessor and outlives a single test,
        // so it is reset here and again in TearDown.
        testmon::Get().Reset();
        testmon::Register();
        std::string err;
        service_ = corvix::spooler::Service::Start({}, &err);
        ASSERT_NE(service_, nullptr) << err;
        // The spooler structures take writable string pointers, so the texts are named, non-const
        // strings that live until the calls using them have returned.
        std::u16string pm = u"Test PM", lm = u"Test LM", env = u"Windows x64",
                       pmDll = u"testpm.dll", lmDll = u"testlm.dll";
        // The level argument of AddMonitorW must match the structure passed: 2 goes with
        // MONITOR_INFO_2W. The same holds for AddPrinterW and PRINTER_INFO_2W below.
        MONITOR_INFO_2W m1{pm.data(), env.data(), pmDll.data()};
        ASSERT_TRUE(AddMonitorW(nullptr, 2, reinterpret_cast<LPBYTE>(&m1)));
        MONITOR_INFO_2W m2{lm.data(), env.data(), lmDll.data()};
        ASSERT_TRUE(AddMonitorW(nullptr, 2, reinterpret_cast<LPBYTE>(&m2)));
        std::u16string driver = u"Card Driver";
        ASSERT_TRUE(corvix::spooler::test_support::AddTestDriver(driver, lm)) << GetLastError();
        std::u16string name = u"Card", port = u"TEST1:, TEST2:";
        // Zero-initialised, so the many fields not set here go in as null or 0.
        PRINTER_INFO_2W p{};
        p.pPrinterName = name.data();
        p.pPortName = port.data();
        p.pDriverName = driver.data();
        HANDLE h = AddPrinterW(nullptr, 2, reinterpret_cast<LPBYTE>(&p));
        if (h == nullptr) {  // a queue on one port when pooling is not offered
            std::u16string one = u"TEST1:";
            p.pPortName = one.data();
            h = AddPrinterW(nullptr, 2, reinterpret_cast<LPBYTE>(&p));
        }
        ASSERT_NE(h, nullptr) << GetLastError();
        // This handle only proves that the queue exists. The tests use one opened by name through
        // the client's own OpenPrinterAnyAccess.
        ClosePrinter(h);
        printer_ = OpenPrinterAnyAccess(u"Card");
        ASSERT_NE(printer_, nullptr);
    }
    void TearDown() override {
        // TearDown also runs when an ASSERT ended SetUp early, hence the null checks here and on
        // the service. The handle is closed while the service is still running.
        if (printer_)
            ClosePrinter(printer_);
        testmon::Get().Reset();
        if (service_)
            service_->Stop();
        unsetenv("CORVIX_ROOT");
        // With an error code argument a failed removal is ignored instead of thrown out of
        // TearDown.
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    // The count is in bytes and is taken from the string's size, so data may contain zero bytes. A
    // second answer under the same name replaces the first.
    void Answer(const std::u16string& name, const std::string& data) {
        std::lock_guard lock(testmon::Get().mu);
        testmon::DataAnswer a;
        a.count = static_cast<DWORD>(data.size());
        a.data = data;
        testmon::Get().answers[name] = a;
    }
    // Only GetData calls with exactly this name count, case included.
    bool AskedMonitor(const std::u16string& name) {
        std::lock_guard lock(testmon::Get().mu);
        for (auto& c : testmon::Get().calls)
            if (c.what == "GetData" && c.name == name)
                return true;
        return false;
    }
    // The stored value of a request name (written by the client before its read).
    DWORD StoredSize(const WCHAR* name) {
        // Gets at the spooler's stored value by taking the monitor's answers away for one read and
        // putting them back afterwards.
        DWORD type = 0, needed = 0;
        BYTE buf[16];
        std::lock_guard lock(testmon::Get().mu);
        auto saved = testmon::Get().answers;
        testmon::Get().answers.clear();
        // The monitor's lock is released for the call, because the read can reach the monitor,
        // which shares this lock. It is taken again before the answers are restored, and the guard
        // then unlocks it on return.
        testmon::Get().mu.unlock();
        DWORD rc =
            GetPrinterDataW(printer_, const_cast<LPWSTR>(name), &type, buf, sizeof buf, &needed);
        testmon::Get().mu.lock();
        testmon::Get().answers = saved;
        // The size is in bytes. A missing value, a failed read and a value of another type all
        // give 0.
        return rc == ERROR_SUCCESS && type == REG_SZ ? needed : 0;
    }

    std::filesystem::path root_;
    std::unique_ptr<corvix::spooler::Service> service_;
    HANDLE printer_ = nullptr;
};

TEST_F(PrinterDataTest, RequestIsWrittenThenAnsweredByTheMonitor) {
    EXPECT_TRUE(IsLocalQueue(printer_));
    Answer(u"Ping", std::string("pong", 4));
    BYTE buf[16] = {};
    DWORD needed = 0;
    ASSERT_TRUE(GetMonitorData(printer_, u"Ping", buf, sizeof buf, &needed));
    EXPECT_EQ(needed, 4u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 4), "pong");
    EXPECT_TRUE(AskedMonitor(u"Ping"));
    EXPECT_EQ(StoredSize(u"Ping"), 1u);  // the one-byte REG_SZ the client wrote
}

TEST_F(PrinterDataTest, BusyMonitorAnswersOnlyExemptNames) {
    // The explicit length keeps the three zero bytes, which a plain literal would lose after its
    // first byte.
    Answer(u"Busy", std::string("\x01\0\0\0", 4));
    Answer(u"GetJobStatus", "job");
    // The monitor has answers for the names that are not exempt as well, so a failed read below
    // shows that it was passed over, not that it had nothing to say.
    Answer(u"GetStatusGeneral", "live");
    Answer(u"getjobstatus", "live");
    ASSERT_TRUE(IsPrinterBusy(printer_));
    BYTE buf[16] = {};
    DWORD needed = 0;
    ASSERT_TRUE(GetMonitorData(printer_, u"GetJobStatus", buf, sizeof buf, &needed));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), needed), "job");
    // Not exempt: the cache answers, and without a cached value there is no answer.
    EXPECT_FALSE(GetMonitorData(printer_, u"GetStatusGeneral", buf, sizeof buf, &needed));
    // needed still held 3 from reading "job", so 0 shows that a read without an answer resets it.
    EXPECT_EQ(needed, 0u);
    EXPECT_FALSE(AskedMonitor(u"GetStatusGeneral"));
    ASSERT_TRUE(SetCachedPrinterData(printer_, u"GetStatusGeneral",
                                     reinterpret_cast<const BYTE*>("cached"), 6, FALSE));
    ASSERT_TRUE(GetMonitorData(printer_, u"GetStatusGeneral", buf, sizeof buf, &needed));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), needed), "cached");
    // The exempt names compare with case.
    EXPECT_FALSE(GetMonitorData(printer_, u"getjobstatus", buf, sizeof buf, &needed));
    // An answer was planted under the lower-case name too, so only the exemption test can have
    // kept the request from the monitor.
    EXPECT_FALSE(AskedMonitor(u"getjobstatus"));
    for (const char16_t* name :
         {u"DisablePolling", u"GetJobStatus", u"Get JobID", u"Get ActionID", u"GetContactStatus",
          u"GetContactlessStatus", u"CardHeld", u"Ping"})
        EXPECT_TRUE(IsBusyExempt(name));
    EXPECT_FALSE(IsBusyExempt(u"ping"));
}

TEST_F(PrinterDataTest, WritersAndQueueQueries) {
    // This writer reports success as 1, while SetPrinterDataExW further down returns
    // ERROR_SUCCESS, which is 0.
    EXPECT_EQ(SetPrinterDataDword(printer_, u"CfgChange", 9), 1u);
    DWORD type = 0, needed = 0, value = 0;
    ASSERT_EQ(GetPrinterDataW(printer_, const_cast<LPWSTR>(u"CfgChange"), &type,
                              reinterpret_cast<LPBYTE>(&value), 4, &needed),
              ERROR_SUCCESS);
    EXPECT_EQ(value, 9u);
    // No Init value has been written yet, which counts as needing initialisation. Writing 1 under
    // the settings key turns the answer round.
    EXPECT_TRUE(NeedsPrinterInit(printer_));
    DWORD one = 1;
    ASSERT_EQ(SetPrinterDataExW(printer_, kSettingsKey, u"Init", REG_DWORD,
                                reinterpret_cast<LPBYTE>(&one), 4),
              ERROR_SUCCESS);
    EXPECT_FALSE(NeedsPrinterInit(printer_));
    EXPECT_FALSE(IsRemotePrinter(u"Card"));
    // An empty name and an unknown queue both count as not remote, rather than as an error.
    EXPECT_FALSE(IsRemotePrinter(u""));
    EXPECT_FALSE(IsRemotePrinter(u"No Such Queue"));
    EXPECT_TRUE(IsLocalPrinter(printer_));
    EXPECT_TRUE(RefreshPrinterName(u"Card"));
    // The queue name is joined to the request text without a separator, so "Card" gives "Refresh
    // PrinterNameCard".
    EXPECT_TRUE(AskedMonitor(u"Refresh PrinterNameCard"));
    EXPECT_EQ(OpenPrinterNoCache(u"No Such Queue"), nullptr);
}

}  // namespace
