// The job error watch against the spooler's test language monitor, whose answers to
// "GetStatusNError,Card,<job>" the tests script; the popups are answered by the window script.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "base/format.h"
#include "base/paths.h"
#include "base/time.h"
#include "base/winerror.h"
#include "printer/errcatalog.h"
#include "printer/jobwatch.h"
#include "printer/popups.h"
#include "printer/printerdata.h"
#include "spooler/service.h"
#include "spooler/testing.h"
#include "spooler/winspool.h"
#include "test_monitors.h"
#include "ui/uihost.h"

namespace {

namespace fs = std::filesystem;
using namespace corvix::printer;
using namespace std::chrono_literals;

// The full data name the watch asks for on queue Card and job 5. It serves both as the key of the
// scripted answer and as the prefix by which Requests counts the polls.
const std::u16string kStatus = u"GetStatusNError,Card,5";

// Polls the condition every 10 ms until it holds or the limit passes. The last call after the
// deadline gives a condition that came true during the final sleep one more chance.
template <class F>
bool Eventually(F f, std::chrono::milliseconds limit = 15s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (f())
            return true;
        std::this_thread::sleep_for(10ms);
    }
    return f();
}

// Runs a spooler service with a queue named Card whose driver uses the test language monitor. A
// test scripts the monitor's answer, starts the watch on its own thread, and then follows it
// through three things: the requests the monitor recorded, the dialogs seen by the trace sink, and
// the value the watch returns.
class JobWatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so the template has to be a writable array.
        char tmpl[] = "/tmp/jobwatch-test-XXXXXX";
        root_ = mkdtemp(tmpl);
        // Set before the driver folder is asked for and before the service starts, so that both
        // work under the temporary root.
        setenv("CORVIX_ROOT", root_.c_str(), 1);
        fs::create_directories(corvix::SpoolerDriverFolder());
        fs::copy_file(CORVIX_RES_MODULE, corvix::SpoolerDriverFolder() / "CorvixRes.dll");
        // Drops the answers and recorded calls left by an earlier test; Requests counts from here.
        testmon::Get().Reset();
        testmon::Register();
        std::string err;
        service_ = corvix::spooler::Service::Start({}, &err);
        ASSERT_NE(service_, nullptr) << err;
        // MONITOR_INFO_2W takes pointers to writable characters, hence named strings rather than
        // literals.
        std::u16string pm = u"Test PM", lm = u"Test LM", env = u"Windows x64",
                       pmDll = u"testpm.dll", lmDll = u"testlm.dll";
        MONITOR_INFO_2W m1{pm.data(), env.data(), pmDll.data()};
        ASSERT_TRUE(AddMonitorW(nullptr, 2, reinterpret_cast<LPBYTE>(&m1)));
        MONITOR_INFO_2W m2{lm.data(), env.data(), lmDll.data()};
        ASSERT_TRUE(AddMonitorW(nullptr, 2, reinterpret_cast<LPBYTE>(&m2)));
        // The order matters: the driver names the language monitor added above, and the queue
        // below names the driver.
        ASSERT_TRUE(corvix::spooler::test_support::AddTestDriver(u"Card Driver", lm));
        HANDLE h = corvix::spooler::test_support::AddTestQueue(u"Card", u"TEST1:", u"Card Driver");
        ASSERT_NE(h, nullptr) << GetLastError();
        ClosePrinter(h);
        // Waits of the watch are short here; the long ones are counted.
        corvix::SetSleepHook([this](DWORD ms) {
            // Counted by the requested length, before the wait is shortened, so the retry test can
            // tell these waits from the ordinary ones.
            if (ms == kChannelRetryMs)
                ++retryWaits_;
            // At most 20 ms is really slept. The 90 retries of 2000 ms would last three minutes;
            // here they take about two seconds.
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min<DWORD>(ms, 20)));
        });
        corvix::ui::SetTraceSink([this](const std::string& line) {
            // One such trace line stands for one dialog created. The list is locked because the
            // test thread reads it while dialogs open on others.
            if (line.find("WM_INITDIALOG") != std::string::npos) {
                std::lock_guard lock(mu_);
                shown_.push_back(line);
            }
        });
    }
    void TearDown() override {
        // The watch is joined first, because it still uses the hooks, the scripted answers and the
        // service that the next lines take away. The trace and sleep hooks capture this fixture,
        // so they must be gone before it is destroyed.
        if (watch_.joinable())
            watch_.join();
        corvix::ui::SetTraceSink(nullptr);
        corvix::ui::SetScript("");
        corvix::SetSleepHook({});
        testmon::Get().Reset();
        if (service_)
            service_->Stop();
        unsetenv("CORVIX_ROOT");
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    // Fields not set here stay zero. The job is 5, the one named in kStatus, and the copied size
    // of the port name includes its terminator.
    static JobErrorRecord Record(DWORD code, DWORD title, DWORD text) {
        JobErrorRecord r{};
        r.ErrorCode = static_cast<std::int32_t>(code);
        r.TitleId = static_cast<std::int32_t>(title);
        r.TextId = static_cast<std::int32_t>(text);
        r.JobId = 5;
        std::memcpy(r.PortName, u"TEST1:", sizeof u"TEST1:");
        return r;
    }
    // Hands the monitor the raw bytes of the record. The answer stays in place for every later
    // poll until Answer or Fail replaces it, which is how a test shows the same error repeatedly.
    void Answer(const JobErrorRecord& r) {
        std::lock_guard lock(testmon::Get().mu);
        testmon::DataAnswer a;
        a.count = sizeof r;
        a.data.assign(reinterpret_cast<const char*>(&r), sizeof r);
        testmon::Get().answers[kStatus] = a;
    }
    // Makes the following status requests fail with this last error. Code 13003 ends the watch
    // once the job is no longer in the queue; RPC_S_SERVER_UNAVAILABLE sends it into its retries.
    void Fail(DWORD error) {
        std::lock_guard lock(testmon::Get().mu);
        testmon::DataAnswer a;
        a.result = FALSE;
        a.lastError = error;
        a.count = 4;
        testmon::Get().answers[kStatus] = a;
    }
    // Counts GetData calls whose name begins with the prefix; rfind with position 0 matches at the
    // start only. A prefix without job or answer, such as "ClearErrorMsg", covers all of that
    // kind.
    int Requests(const std::u16string& prefix) {
        std::lock_guard lock(testmon::Get().mu);
        int n = 0;
        for (auto& c : testmon::Get().calls)
            if (c.what == "GetData" && c.name.rfind(prefix, 0) == 0)
                ++n;
        return n;
    }
    int Shown(int templateId) {
        std::lock_guard lock(mu_);
        // The space after the number keeps one template id from matching a longer one that begins
        // with the same digits.
        const std::string what = "dialog " + std::to_string(templateId) + " ";
        int n = 0;
        for (auto& l : shown_)
            n += l.rfind(what, 0) == 0;
        return n;
    }
    void StartWatch(LONG job) {
        watch_ = std::thread([this, job] { result_ = MonitorJobErrors(u"Card", job); });
    }

    fs::path root_;
    std::unique_ptr<corvix::spooler::Service> service_;
    std::thread watch_;
    // Stays 0 until the watch returns, so 0 reads as still watching.
    std::atomic<DWORD> result_{0};
    std::atomic<int> retryWaits_{0};
    std::mutex mu_;
    std::vector<std::string> shown_;
};

TEST_F(JobWatchTest, EachNewErrorIsShownOnceAnsweredAndClosedWhenCleared) {
    // The first popup is answered with 2. The second would press 1 only after 30 seconds, so
    // within the test only the cleared error can end it.
    corvix::ui::SetScript(
        "dialog 1119: press 2\n"
        "dialog 1119: wait 30000; press 1\n");
    // The title comes from the catalogue because the watch compares it with the code; a fixed
    // number might be ignored as a mismatch.
    const DWORD title = GetErrorTitle(4001);
    Answer(Record(4001, title, 149));
    StartWatch(5);
    // The button pressed in the popup travels back to the monitor as the last field of the
    // request, here 2.
    ASSERT_TRUE(Eventually([&] { return Requests(u"ClearErrorMsg,Card,5,2") == 1; }));
    // The same error reported again shows nothing new.
    const int polls = Requests(kStatus);
    // Waiting for five more polls, not for a time, proves that the watch has read the unchanged
    // record again before the count is checked.
    ASSERT_TRUE(Eventually([&] { return Requests(kStatus) >= polls + 5; }));
    EXPECT_EQ(Shown(1119), 1);
    // A record whose title does not belong to its code is ignored.
    Answer(Record(4010, title, 149));
    // The count is taken after the new answer is in place, so the polls that follow have read the
    // mismatched record.
    const int later = Requests(kStatus);
    ASSERT_TRUE(Eventually([&] { return Requests(kStatus) >= later + 5; }));
    EXPECT_EQ(Shown(1119), 1);
    // A new error replaces it; once the monitor reports none, its popup ends with 6.
    Answer(Record(4010, GetErrorTitle(4010), 132));
    ASSERT_TRUE(Eventually([&] { return Shown(1119) == 2; }));
    Answer(Record(0, 0, 0));
    ASSERT_TRUE(Eventually([&] { return Requests(u"ClearErrorMsg,Card,5,6") == 1; }));
    // The job is gone: the watch ends with 2.
    Fail(13003);
    watch_.join();
    EXPECT_EQ(result_.load(), 2u);
}

TEST_F(JobWatchTest, MediaWarningsAreTimedNoticesWithoutAnAnswer) {
    corvix::ui::SetScript(
        "dialog 1101: press 1\n"
        "dialog 1101: press 1\n");
    JobErrorRecord r = Record(165, 124, 165);
    // Two of the four counts are above zero, film at 3 and bottom laminate at 1, and two notices
    // are expected.
    r.RibbonRemaining = 0;
    r.FilmRemaining = 3;
    r.TopLaminateRemaining = 0;
    r.BottomLaminateRemaining = 1;
    Answer(r);
    StartWatch(5);
    ASSERT_TRUE(Eventually([&] { return Shown(1101) == 2; }));
    // With waits cut to 20 ms this leaves room for many polls, so a repeated notice would show up
    // in the count.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(Shown(1101), 2);
    Fail(13003);
    watch_.join();
    EXPECT_EQ(Requests(u"ClearErrorMsg"), 0);
}

TEST_F(JobWatchTest, AChoiceIsShownWithItsOwnTemplates) {
    corvix::ui::SetScript("dialog 1119: press 1\n");
    // 65536 + 4001: the title of 4001, and the choice table's template.
    Answer(Record(kChoiceCode + 4001, GetErrorTitle(4001), 149));
    StartWatch(5);
    // The expected name is "ClearErrorMsg,Card,5,1": the 1 is the button pressed by the script.
    ASSERT_TRUE(Eventually(
        [&] { return Requests(corvix::FormatW(u"ClearErrorMsg,Card,5,%d", 1).c_str()) == 1; }));
    Fail(13003);
    watch_.join();
}

TEST_F(JobWatchTest, EndsAtOnceOrAfterTheChannelStaysDown) {
    // No job, or no printer: 2 with no request.
    EXPECT_EQ(MonitorJobErrors(u"Card", 0), 2u);
    EXPECT_EQ(MonitorJobErrors(u"", 5), 2u);
    EXPECT_EQ(MonitorJobErrors(u"No Such Printer", 5), 2u);
    // Holds for all three calls above: the status name was never asked for.
    EXPECT_EQ(Requests(u"GetStatusNError"), 0);
    // The monitor cannot be reached: 90 more reads, 2000 ms apart, then 2.
    Fail(RPC_S_SERVER_UNAVAILABLE);
    StartWatch(5);
    watch_.join();
    EXPECT_EQ(result_.load(), 2u);
    EXPECT_EQ(retryWaits_.load(), kChannelRetries);
    // The first read plus one after each retry wait: 90 retries make 91 requests.
    EXPECT_EQ(Requests(kStatus), kChannelRetries + 1);
}

TEST_F(JobWatchTest, AJobNotYetStartedIsWaitedFor) {
    HANDLE h = OpenPrinterAnyAccess(u"Card");
    ASSERT_NE(h, nullptr);
    std::u16string doc = u"card";
    DOC_INFO_1W di{doc.data(), nullptr, nullptr};
    // The document is started but not ended, so the job stays in the queue while the watch runs.
    const DWORD job = StartDocPrinterW(h, 1, reinterpret_cast<LPBYTE>(&di));
    ASSERT_NE(job, 0u);
    // The spooler assigns the job number, so the answer is stored under this name instead of
    // kStatus.
    const std::u16string name = corvix::FormatW(u"GetStatusNError,Card,%d", job);
    {
        std::lock_guard lock(testmon::Get().mu);
        testmon::DataAnswer a;
        a.result = FALSE;
        a.lastError = 13003;
        a.count = 4;
        testmon::Get().answers[name] = a;
    }
    watch_ = std::thread([&] { result_ = MonitorJobErrors(u"Card", static_cast<LONG>(job)); });
    // Error 13003 ends the watch in the other tests. Five polls with it show that the watch goes
    // on as long as the queue still holds the job.
    ASSERT_TRUE(Eventually([&] { return Requests(name) >= 5; }));
    EXPECT_EQ(result_.load(), 0u);  // still watching
    // Once printed, the job leaves the queue and the watch ends.
    char data[] = "card";
    DWORD written = 0;
    WritePrinter(h, data, 4, &written);
    // Ending the document lets the job finish. The scripted answer does not change; only the queue
    // does.
    EndDocPrinter(h);
    watch_.join();
    EXPECT_EQ(result_.load(), 2u);
    ClosePrinter(h);
}

}  // namespace
