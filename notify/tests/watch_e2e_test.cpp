// The job watch end to end: a job of a simulated printer runs into a printer error under the
// language monitor of a spooler (this process plays it); the monitor's own popup stays up in
// the job owner's session agent while KWXNotify.exe, started as the driver UI starts it for a
// printer connection, follows the job through the printer-data channel and answers.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/codepage.h"
#include "base/module.h"
#include "base/sysinfo.h"
#include "jobflow_fixture.h"
#include "spooler/winspool.h"

namespace {

namespace fs = std::filesystem;
using lmtest::CardBlockOf;
using lmtest::JobFlowFixture;
using lmtest::Link;
using namespace std::chrono_literals;

std::string ReadFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

template <class F>
bool Eventually(F f, std::chrono::milliseconds limit = 30s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (f())
            return true;
        std::this_thread::sleep_for(20ms);
    }
    return f();
}

// A child program stopped however the test ends.
class Child {
public:
    Child(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
        pid_ = ::fork();
        if (pid_ == 0) {
            for (const auto& e : env)
                ::putenv(const_cast<char*>(e.c_str()));
            std::vector<char*> args;
            for (const auto& a : argv)
                args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            ::execv(args[0], args.data());
            ::_exit(127);
        }
    }
    ~Child() {
        if (pid_ > 0 && !done_) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    // The exit status once it has ended within `limit`; -1 while it runs.
    int Wait(std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!done_ && std::chrono::steady_clock::now() < end) {
            int st = 0;
            if (::waitpid(pid_, &st, WNOHANG) == pid_) {
                done_ = true;
                status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            } else {
                std::this_thread::sleep_for(20ms);
            }
        }
        return done_ ? status_ : -1;
    }

private:
    pid_t pid_ = -1;
    bool done_ = false;
    int status_ = -1;
};

class WatchE2E : public ::testing::Test {
protected:
    void SetUp() override {
        // The fixture's spooler plays the spooler process: the monitor's popups take the companion.
        corvix::SetMainModuleFileName(u"C:\\Windows\\System32\\spoolsv.exe");
        f_ = std::make_unique<JobFlowFixture>(Link::kUsb, 20);
        ASSERT_NE(f_->Port(), nullptr);
        drivers_ = f_->Root() / "drive_c/Windows/System32/spool/drivers/x64/3";
        fs::copy_file(COMPANION_MODULE, drivers_ / "KWXNotify.dll");
        fs::copy_file(CORVIX_RES_MODULE, drivers_ / "CorvixRes.dll");
        // The monitor's own popup stays until it is closed.
        std::ofstream(f_->Root() / "popup-answers.txt") << "* stay\n";
        agent_ = std::make_unique<Child>(
            std::vector<std::string>{AGENT_PROGRAM, "--root", f_->Root().string()},
            std::vector<std::string>{
                "CORVIX_POPUP_ANSWERS=" + (f_->Root() / "popup-answers.txt").string(),
                "QT_QPA_PLATFORM=offscreen"});
        ASSERT_TRUE(Eventually([&] {
            return fs::exists(f_->Root() / "run/session" / (std::to_string(::getuid()) + ".sock"));
        }));
    }
    void TearDown() override {
        watch_.reset();
        if (f_) {
            DWORD needed = 0, count = 0;
            EnumJobsW(f_->Printer(), 0, 100, 1, nullptr, 0, &needed, &count);
            std::vector<BYTE> jobs(needed);
            if (needed && EnumJobsW(f_->Printer(), 0, 100, 1, jobs.data(), needed, &needed, &count))
                for (DWORD i = 0; i < count; ++i)
                    f_->DeleteJob(reinterpret_cast<const JOB_INFO_1W*>(jobs.data())[i].JobId);
            f_->WaitQueueEmpty(10s);
        }
        f_.reset();
        agent_.reset();
        corvix::SetMainModuleFileName(u"");
    }
    // KWXNotify.exe with the three words of a printer connection's document: this spooler's
    // queue by its server name, a port word with a blank, the job id.
    void StartWatch(DWORD job, const std::string& script) {
        char host[256] = {};
        ::gethostname(host, sizeof host - 1);
        std::string server(host);
        server = server.substr(0, server.find('.'));
        const std::string queue = corvix::Utf16ToUtf8(f_->Queue());
        std::ofstream(f_->Root() / "watch-script.txt") << script;
        watch_ = std::make_unique<Child>(
            std::vector<std::string>{KWXNOTIFY_PROGRAM, "\\\\" + server + "\\" + queue,
                                     "KWX Port 1", std::to_string(job)},
            std::vector<std::string>{
                "CORVIX_ROOT=" + f_->Root().string(), "QT_QPA_PLATFORM=offscreen",
                "CORVIX_UI_SCRIPT=" + (f_->Root() / "watch-script.txt").string(),
                "CORVIX_UI_TRACE=" + (f_->Root() / "watch-trace.txt").string()});
    }
    int Shown(int templateId) {
        const std::string text = ReadFile(f_->Root() / "watch-trace.txt");
        const std::string what = "dialog " + std::to_string(templateId) + " WM_INITDIALOG";
        int n = 0;
        for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++n;
        return n;
    }
    std::string CardJob(int cards) {
        std::string stream;
        for (int n = 1; n <= cards; ++n)
            stream += CardBlockOf(
                "<?xml version=\"1.0\" encoding=\"UTF-8\" ?><job><card "
                "destination=\"eject\"/></job>",
                std::string(600, 'c'));
        return stream;
    }
    DWORD Print(int cards) {
        const _tagCorvixDevMode dm = JobFlowFixture::DevModeWith(1);
        return f_->Print(CardJob(cards), 0, &dm);
    }

    std::unique_ptr<JobFlowFixture> f_;
    std::unique_ptr<Child> agent_, watch_;
    fs::path drivers_;
};

TEST_F(WatchE2E, TheWatchShowsTheJobsErrorOnceAndItsCancelEndsTheJob) {
    std::string error;
    ASSERT_TRUE(f_->Sim().add_faults("error code=4003 card=1 stage=print", &error)) << error;
    const DWORD job = Print(2);
    ASSERT_NE(job, 0u);
    // The jam's message, answered Cancel after a few polls have seen the same error again.
    StartWatch(job, "dialog 1068: wait 3500; press 2\n");
    ASSERT_TRUE(Eventually([&] { return Shown(1068) == 1; })) << "no popup of the watch";
    // The job waits for an answer: the monitor's own popup stays for a minute, the watch's
    // Cancel comes first.
    EXPECT_FALSE(f_->WaitQueueEmpty(1500ms));
    ASSERT_TRUE(f_->WaitQueueEmpty(40s));
    EXPECT_GE(f_->CountLog("Cancel Action: action"), 1);
    EXPECT_EQ(Shown(1068), 1);
    // The job has left the queue: the watch ends with 2.
    EXPECT_EQ(watch_->Wait(20s), 2);
}

TEST_F(WatchE2E, AClearedErrorClosesTheWatchsPopup) {
    std::string error;
    ASSERT_TRUE(f_->Sim().add_faults("error code=4003 card=1 stage=feed clear_after=8000", &error))
        << error;
    const DWORD job = Print(1);
    ASSERT_NE(job, 0u);
    StartWatch(job, "dialog 1068: wait 60000; press 1\n");
    ASSERT_TRUE(Eventually([&] { return Shown(1068) == 1; })) << "no popup of the watch";
    // The printer clears the jam: the monitor reports no error, the popup ends, the job prints.
    ASSERT_TRUE(Eventually(
        [&] {
            return ReadFile(f_->Root() / "watch-trace.txt").find("dialog 1068 WM_DESTROY") !=
                   std::string::npos;
        },
        40s));
    ASSERT_TRUE(f_->WaitQueueEmpty(40s));
    EXPECT_EQ(watch_->Wait(20s), 2);
}

}  // namespace
