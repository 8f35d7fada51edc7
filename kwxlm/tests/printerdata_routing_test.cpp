// Requests that name their printer and job, and the port's handler of renames: routed to the
// port that prints the job, honoured only for the job's owner or an administrator, and never
// left behind in the queue's printer data. The null port answers nothing.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "base/winerror.h"
#include "kwxlm/printerdata.h"
#include "lm_queue.h"
#include "spooler/service.h"
#include "spooler/winspool.h"

namespace {

using lmtest::Answer;
using lmtest::Link;
using lmtest::LmQueue;
using namespace std::chrono_literals;

// Checks how a request whose name carries a printer and a job reaches the port that prints the
// job, who is answered, and how a port takes a new queue name. The fixture starts a queue over
// USB, pauses it and leaves one job waiting, so the job id stays valid during a test. Some tests
// ask through the spooler, which brings the routing and the job check into play; others call the
// port's handler or the name parser directly, with port fields set by hand.
class RoutingTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(q_.Start(Link::kUsb, &error)) << error;
        // A job that waits in the paused queue, as the port's current job.
        ASSERT_TRUE(SetPrinterW(q_.printer, 0, nullptr, PRINTER_CONTROL_PAUSE));
        std::u16string doc = u"card", dt = u"RAW";
        DOC_INFO_1W di{doc.data(), nullptr, dt.data()};
        job_ = StartDocPrinterW(q_.printer, 1, reinterpret_cast<LPBYTE>(&di));
        ASSERT_NE(job_, 0u);
        DWORD written = 0;
        ASSERT_TRUE(WritePrinter(q_.printer, const_cast<char*>("x"), 1, &written));
        ASSERT_TRUE(EndDocPrinter(q_.printer));
        q_.port->m_dwjobid = job_;
    }
    // Joins the parts with commas and no escaping, for example "GetStatusNError,\\srv\KWX USB,5".
    // The last part may hold a comma itself and so carry both the job id and the answer.
    std::u16string Name(const std::u16string& prefix, const std::u16string& printer,
                        const std::u16string& rest) {
        return prefix + u"," + printer + u"," + rest;
    }
    // The value of a request name as stored in the queue's printer data (no monitor asked).
    bool Stored(const std::u16string& name) {
        DWORD type = 0, need = 0;
        return GetPrinterDataExW(q_.printer, u"PrinterDriverData", name.c_str(), &type, nullptr, 0,
                                 &need) == ERROR_SUCCESS;
    }

    LmQueue q_;
    DWORD job_ = 0;
};

// Sets error fields for job_ on the port and asks through the spooler, so a record with those
// fields shows that the name led to this port. A malformed name or a wrong printer gives 87, a job
// the queue does not hold gives 13003, and the failing rows report a count of 4.
TEST_F(RoutingTest, PrefixedRequestsFindTheJobsPort) {
    const auto id = [&](DWORD j) {
        std::string s = std::to_string(j);
        return std::u16string(s.begin(), s.end());
    };
    q_.port->m_dwErrorJobId = job_;
    q_.port->m_dwErrorTextId = 352;
    q_.port->m_dwErrorTitleId = 380 + 1;
    struct Case {
        const char* label;
        std::u16string name;
        DWORD size, rc, count;
    } cases[] = {
        {"record", Name(u"GetStatusNError", u"\\\\srv\\KWX USB", id(job_)), 4130, 0, 4130},
        {"queue name in other case", Name(u"GetStatusNError", u"\\\\srv\\kwx usb", id(job_)), 4130,
         0, 4130},
        {"no server part", Name(u"GetStatusNError", u"KWX USB", id(job_)), 4130, 87, 4},
        {"no such printer", Name(u"GetStatusNError", u"\\\\srv\\Other", id(job_)), 4130, 87, 4},
        {"unknown job", Name(u"GetStatusNError", u"\\\\srv\\KWX USB", id(job_ + 50)), 4130, 13003,
         4},
        {"missing job id", u"GetStatusNError,\\\\srv\\KWX USB", 4130, 87, 4},
        {"job id not a number", Name(u"GetStatusNError", u"\\\\srv\\KWX USB", u"7x"), 4130, 87, 4},
        {"answer 6", Name(u"ClearErrorMsg", u"\\\\srv\\KWX USB", id(job_) + u",6"), 64, 6, 4},
        {"answer missing", Name(u"ClearErrorMsg", u"\\\\srv\\KWX USB", id(job_)), 64, 87, 4},
        {"answer 4", Name(u"ClearErrorMsg", u"\\\\srv\\KWX USB", id(job_) + u",4"), 64, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const Answer a = q_.Ask(c.name, c.size);
        EXPECT_EQ(a.rc, c.rc);
        EXPECT_EQ(a.count, c.count);
        if (c.rc == 0 && c.size == 4130) {
            kwxlm::JobErrorRecord r;
            ASSERT_EQ(a.bytes.size(), sizeof r);
            std::memcpy(&r, a.bytes.data(), sizeof r);
            EXPECT_EQ(r.ErrorCode, 352);
            EXPECT_EQ(r.TextId, 352);
            EXPECT_EQ(r.TitleId, 381);
            // The record holds the job id in 16 bits, so the expected id is cut the same way.
            EXPECT_EQ(r.JobId, static_cast<std::int16_t>(job_));
        }
        // Each request value goes once answered, so the queue's data does not grow by job.
        EXPECT_FALSE(Stored(c.name));
    }
    // The same record by the receiving port's own table entry (job 0) shows nothing.
    const Answer plain = q_.Ask(u"GetStatusNError", 4130);
    ASSERT_EQ(plain.rc, 0u);
    kwxlm::JobErrorRecord r;
    std::memcpy(&r, plain.bytes.data(), sizeof r);
    EXPECT_EQ(r.ErrorCode, 0);
}

// Calls the handler for job 3 and changes the port's fields between three calls, so the order
// matters. The first call has no job error to show and reports the media warning; it also writes
// 165 to the port's text id, which the later steps overwrite.
TEST_F(RoutingTest, MediaWarningsAnswerAnyJobUntilAnErrorIsShown) {
    CQVCPort& p = *q_.port;
    p.m_dwMediaWarnings = 1;
    // The record keeps the low 16 bits of the ribbon count, so 0x10020 comes back as 0x20.
    p.m_dwRibbonRemaining = 0x10020;
    p.m_dwFilmRemaining = 7;
    BYTE out[sizeof(kwxlm::JobErrorRecord)];
    DWORD count = 0;
    ASSERT_EQ(kwxlm::GetPrintDataPort(p, kwxlm::kCmdGetStatusNError, out, sizeof out, &count, 3),
              0u);
    kwxlm::JobErrorRecord r;
    std::memcpy(&r, out, sizeof r);
    EXPECT_EQ(r.ErrorCode, 165);
    EXPECT_EQ(r.TitleId, 124);
    EXPECT_EQ(r.RibbonRemaining, 0x20);
    EXPECT_EQ(r.FilmRemaining, 7);
    EXPECT_EQ(p.m_dwErrorTextId, 165u);
    // A shown popup of the job wins and clears the warnings; a choice adds 0x10000.
    p.m_dwErrorJobId = 3;
    p.m_dwErrorTextId = 500;
    p.m_dwShownError = 4006;
    p.m_bErrorWndShown = 1;
    p.m_dwErrorButtons = 2;
    ASSERT_EQ(kwxlm::GetPrintDataPort(p, kwxlm::kCmdGetStatusNError, out, sizeof out, &count, 3),
              0u);
    std::memcpy(&r, out, sizeof r);
    EXPECT_EQ(r.ErrorCode, 4006 + 0x10000);
    EXPECT_EQ(r.TextId, 500);
    EXPECT_EQ(p.m_dwMediaWarnings, 0u);
    // The address match turns the two network messages into their wireless forms.
    p.m_dwErrorTextId = 336;
    p.m_bAddressMatch = 1;
    ASSERT_EQ(kwxlm::GetPrintDataPort(p, kwxlm::kCmdGetStatusNError, out, sizeof out, &count, 3),
              0u);
    std::memcpy(&r, out, sizeof r);
    EXPECT_EQ(r.ErrorCode, 799);
}

TEST_F(RoutingTest, OnlyTheJobsOwnerOrAnAdministratorIsAnswered) {
    const std::string jobText = std::to_string(job_);
    const std::u16string name =
        u"ClearErrorMsg,\\\\srv\\KWX USB," + std::u16string(jobText.begin(), jobText.end()) + u",2";
    ::chmod(q_.root.path().c_str(), 0755);  // other accounts reach the spooler's socket
    const pid_t pid = fork();
    // The account is changed in a child process so that the parent stays the job's owner. The
    // group goes first, since an account without rights can no longer change it. The child leaves
    // by _exit on each path, so it runs none of the parent's test cleanup.
    if (pid == 0) {
        corvix::spooler::UseSocketTransport();
        // A local account that neither owns the job nor administers.
        if (setgid(65533) != 0 || setuid(65533) != 0)
            _exit(100);
        PRINTER_DEFAULTSW d{nullptr, nullptr, PRINTER_ACCESS_USE};
        HANDLE h = nullptr;
        if (!OpenPrinterW(const_cast<LPWSTR>(u"KWX USB"), &h, &d))
            _exit(101);
        BYTE zero = 0, out[64];
        SetPrinterDataW(h, const_cast<LPWSTR>(name.c_str()), REG_SZ, &zero, 1);
        DWORD type = 0, need = 0;
        const DWORD rc =
            GetPrinterDataW(h, const_cast<LPWSTR>(name.c_str()), &type, out, sizeof out, &need);
        ClosePrinter(h);
        // An exit status carries 8 bits, so the error code is mapped: 0 for the expected refusal,
        // 102 for an answer, 103 for another failure.
        _exit(rc == ERROR_ACCESS_DENIED ? 0 : rc == 0 ? 102 : 103);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    // A refusal to open the queue comes before the job check and says nothing about it, so the
    // test is skipped rather than passed.
    if (WEXITSTATUS(status) == 101)
        GTEST_SKIP() << "this account may not open the queue";
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(q_.port->m_dwjobid, job_);  // the job is untouched
}

// The rows share one port, and each starts from the name the last one left. The refused names come
// first and leave "KWX USB"; then the port moves to "KWX USB 2", and the connection name, cut to
// its queue part, moves it back. The request through the queue can therefore show a change again.
TEST_F(RoutingTest, RefreshPrinterNameTakesOnlyAQueueOnThisPort) {
    // A second queue on the same port, and one on another.
    std::u16string driver = u"KWX Series Q Card Printer", pp = u"winprint", dt = u"RAW";
    auto add = [&](std::u16string queue, std::u16string port) {
        PRINTER_INFO_2W p{};
        p.pPrinterName = queue.data();
        p.pPortName = port.data();
        p.pDriverName = driver.data();
        p.pPrintProcessor = pp.data();
        p.pDatatype = dt.data();
        HANDLE h = AddPrinterW(nullptr, 2, reinterpret_cast<LPBYTE>(&p));
        if (h)
            ClosePrinter(h);
        return h != nullptr;
    };
    ASSERT_TRUE(add(u"KWX USB 2", u"USB001"));
    ASSERT_TRUE(add(u"KWX File", u"FILE:"));
    struct {
        const char* label;
        std::u16string text;
        std::u16string after;
    } rows[] = {
        {"other port", u"Refresh PrinterNameKWX File", u"KWX USB"},
        {"no such queue", u"Refresh PrinterNameNone", u"KWX USB"},
        {"empty", u"Refresh PrinterName", u"KWX USB"},
        {"same port", u"Refresh PrinterNameKWX USB 2", u"KWX USB 2"},
        {"connection name", u"Refresh PrinterName\\\\srv\\KWX USB", u"KWX USB"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        // The result is 0 even when the name is refused, so the port's name has to be read to tell
        // whether it was taken. Text without the prefix gives 1.
        EXPECT_EQ(q_.port->ClearErrorMsg(row.text.c_str()), 0);
        EXPECT_EQ(std::u16string(q_.port->PrinterName()), row.after);
    }
    EXPECT_EQ(q_.port->ClearErrorMsg(u"Something else"), 1);
    // Through the queue, as the printer-data client's rename asks.
    const Answer a = q_.Ask(u"Refresh PrinterNameKWX USB 2", 1024);
    EXPECT_EQ(a.rc, 0u);
    EXPECT_EQ(std::u16string(q_.port->PrinterName()), u"KWX USB 2");
}

// A routed request holds its port: a port closed while the request waits behind a slow reply
// is freed after the answer.
TEST_F(RoutingTest, APortClosedDuringASlowReplyIsFreedAfterTheAnswer) {
    std::string error;
    ASSERT_TRUE(q_.sim->add_faults("slow command=166 delay=400", &error)) << error;
    CQVCPort* port = q_.port;
    port->AddRef();  // the slow request holds the port as a routed one does
    std::thread slow([port] {
        std::vector<BYTE> out(65536);
        DWORD count = 0;
        kwxlm::GetPrintDataPort(*port, 1, out.data(), 65536, &count, 0);
        port->Release();
    });
    // The two sleeps set the order: the routed request starts once the slow one is under way, and
    // the port is closed while both still use it.
    std::this_thread::sleep_for(50ms);
    const std::string jobText = std::to_string(job_);
    const std::u16string name =
        u"GetStatusNError,\\\\srv\\KWX USB," + std::u16string(jobText.begin(), jobText.end());
    std::vector<BYTE> record(4130);
    DWORD count = 0, rc = 1;
    std::thread routed([&] {
        rc = PortList().GetPrinterDataPort(port, name.c_str(), record.data(), 4130, &count);
    });
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(PortList().ClosePort(port));
    // The port now lives on the references of the two requests, so the fixture must not keep its
    // pointer.
    q_.port = nullptr;
    slow.join();
    routed.join();
    EXPECT_EQ(rc, 0u);
    EXPECT_EQ(count, 4130u);
}

// The count starts at 77, so a handler that left it untouched would fail here. The despooling
// setting answers its 4 bytes through GetPrinterDataFromPort, although GetPrintDataPort gives
// nothing for the null port.
TEST(NullPort, AnswersNothingButTheDespoolingSetting) {
    CQVCPort port;
    port.InitPort(u"NulPort", u"Q", nullptr);
    for (int i = 0; i < kwxlm::kPrinterDataCommandCount; ++i) {
        SCOPED_TRACE(i);
        BYTE out[8192] = {};
        DWORD count = 77;
        EXPECT_EQ(kwxlm::GetPrintDataPort(port, i, out, sizeof out, &count, 0), 0u);
        EXPECT_EQ(count, 0u);
    }
    WCHAR out[4] = {};
    DWORD count = 0;
    EXPECT_TRUE(port.GetPrinterDataFromPort(0, const_cast<LPWSTR>(u"EMFDespoolingSetting"), nullptr,
                                            0, out, 4, &count));
    EXPECT_EQ(count, 4u);
    EXPECT_EQ(kwxlm::FindPrinterDataCommand(u"get config"), -1);
    EXPECT_EQ(kwxlm::FindPrinterDataCommand(u"Get Config"), 1);
    EXPECT_EQ(kwxlm::FindPrinterDataCommand(u"EMFDespoolingSetting"), 46);
}

TEST(PrefixedRequest, SplitsWithBounds) {
    kwxlm::PrefixedRequest r;
    ASSERT_EQ(kwxlm::ParsePrefixedRequest(u"ClearErrorMsg,\\\\s\\Q,12,4", &r), 0u);
    EXPECT_EQ(r.kind, kwxlm::PrefixedRequest::kClearErrorMsg);
    EXPECT_EQ(r.lookFor, u"Q");
    EXPECT_EQ(r.jobId, 12u);
    EXPECT_EQ(r.answer, 4u);
    // In order: no job id, an empty one, a surplus field, no answer, an empty answer, no printer,
    // a job id beyond 32 bits, and a prefix that does not start the name.
    const char16_t* bad[] = {
        u"GetStatusNError,\\\\s\\Q",
        u"GetStatusNError,\\\\s\\Q,",
        u"GetStatusNError,\\\\s\\Q,1,2",
        u"ClearErrorMsg,\\\\s\\Q,1",
        u"ClearErrorMsg,\\\\s\\Q,1,",
        u"GetStatusNError,,1",
        u"GetStatusNError,\\\\s\\Q,99999999999",
        u"XGetStatusNError,\\\\s\\Q,1",
    };
    for (const char16_t* b : bad)
        EXPECT_EQ(kwxlm::ParsePrefixedRequest(b, nullptr), 87u) << std::string(b, b + 1);
    EXPECT_EQ(kwxlm::ParsePrefixedRequest(u"GetStatusNError," + std::u16string(513, u'a') + u",1",
                                          nullptr),
              87u);
    // The results fit a search for the first backslash from the third character on: "ab\Q" has it
    // there and gives "Q", "a\Q" has it too early and gives nothing, and later backslashes stay in
    // the queue name.
    EXPECT_EQ(kwxlm::QueueOfConnectionName(u"\\\\srv"), u"");
    EXPECT_EQ(kwxlm::QueueOfConnectionName(u"ab\\Q"), u"Q");
    EXPECT_EQ(kwxlm::QueueOfConnectionName(u"a\\Q"), u"");
    EXPECT_EQ(kwxlm::QueueOfConnectionName(u"\\\\srv\\Q\\x"), u"Q\\x");
}

}  // namespace
