// Error recovery end to end: a job of numbered cards on a simulated printer runs into a printer
// error, the monitor's popup reaches the job owner's session agent through the popup companion,
// the agent's scripted window answers, and the answer resumes, restarts or cancels the job. The
// cards the printer stored show that none is lost or printed twice.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/module.h"
#include "jobflow_fixture.h"
#include "kwxlm/port.h"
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

std::string CardXml(int number) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" ?><job><card destination=\"eject\"/><!-- "
           "card " +
           std::to_string(number) + " --></job>";
}

std::string Job(int cards) {
    std::string stream;
    for (int n = 1; n <= cards; ++n)
        stream += CardBlockOf(CardXml(n), std::string(600, static_cast<char>('a' + n)));
    return stream;
}

// The card number of a stored card, from its job XML.
int NumberOf(const printer_sim::CardState& c) {
    const std::string block = ReadFile(c.folder / "block.bin");
    const auto at = block.find("<!-- card ");
    return at == std::string::npos ? 0 : std::atoi(block.c_str() + at + 10);
}

// How often each card number ended in each way ("printed", "cancelled", ...).
std::map<std::string, std::vector<int>> Outcomes(printer_sim::Simulator& sim) {
    std::map<std::string, std::vector<int>> out;
    for (const auto& c : sim.state().cards)
        if (!c.folder.empty())
            out[c.outcome].push_back(NumberOf(c));
    return out;
}

template <class F>
bool Eventually(F f, std::chrono::milliseconds limit = 30s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (f())
            return true;
        std::this_thread::sleep_for(10ms);
    }
    return f();
}

// The job owner's session agent, its windows answered by code ("CODE ANSWER [AFTER_MS]", "*"
// for any, "stay" until closed); stopped however the test ends.
class SessionAgent {
public:
    SessionAgent(const fs::path& root, const std::string& script) : root_(root) {
        script_ = root / "popup-answers.txt";
        log_ = root / "popups.log";
        SetScript(script);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::setenv("CORVIX_POPUP_ANSWERS", script_.c_str(), 1);
            ::setenv("CORVIX_POPUP_LOG", log_.c_str(), 1);
            ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
            const std::string rootText = root.string();
            ::execl(AGENT_PROGRAM, AGENT_PROGRAM, "--root", rootText.c_str(),
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        const fs::path socket = root / "run" / "session" / (std::to_string(::getuid()) + ".sock");
        Eventually([&] { return fs::exists(socket); }, 10s);
    }
    ~SessionAgent() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    SessionAgent(const SessionAgent&) = delete;
    SessionAgent& operator=(const SessionAgent&) = delete;

    // Each window reads its answer when it opens.
    void SetScript(const std::string& script) { std::ofstream(script_) << script; }
    // Each window shown: printer, port, title id, text id, code, OEM flag, lock state.
    std::vector<std::vector<std::string>> Popups() const {
        std::vector<std::vector<std::string>> out;
        std::istringstream in(ReadFile(log_));
        std::string line;
        while (std::getline(in, line)) {
            std::vector<std::string> words;
            std::istringstream w(line);
            std::string word;
            while (std::getline(w, word, '\t'))
                words.push_back(word);
            out.push_back(words);
        }
        return out;
    }
    bool Shown(const std::string& title, const std::string& text, const std::string& code) const {
        for (const auto& p : Popups())
            if (p.size() == 7 && p[2] == title && p[3] == text && p[4] == code)
                return true;
        return false;
    }

private:
    fs::path root_, script_, log_;
    pid_t pid_ = -1;
};

// The fixture's spooler plays the spooler process, so the monitor's popups take the companion.
class RecoveryE2E : public ::testing::TestWithParam<Link> {
protected:
    void SetUp() override {
        corvix::SetMainModuleFileName(u"C:\\Windows\\System32\\spoolsv.exe");
        f_ = std::make_unique<JobFlowFixture>(GetParam(), 20);
        ASSERT_NE(f_->Port(), nullptr);
        const fs::path drivers = f_->Root() / "drive_c/Windows/System32/spool/drivers/x64/3";
        fs::copy_file(COMPANION_MODULE, drivers / "KWXNotify.dll");
        fs::copy_file(CORVIX_RES_MODULE, drivers / "CorvixRes.dll");
    }
    void TearDown() override {
        if (HasFailure() && f_) {
            for (const auto& l : f_->Sim().log())
                if (l.find("Get Status") == std::string::npos)
                    std::cerr << "  sim: " << l << "\n";
            if (agent_)
                for (const auto& p : agent_->Popups())
                    std::cerr << "  popup: " << (p.size() > 4 ? p[2] + " " + p[3] + " " + p[4] : "")
                              << "\n";
        }
        // A job still waiting for an answer ends, then the port closes its popups and the agent
        // goes before its root does.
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
    void StartAgent(const std::string& script) {
        agent_ = std::make_unique<SessionAgent>(f_->Root(), script);
    }
    DWORD Print(int cards, int mode) {
        const _tagCorvixDevMode dm = JobFlowFixture::DevModeWith(mode);
        return f_->Print(Job(cards), 0, &dm);
    }
    bool Arm(const std::string& fault) {
        std::string error;
        const bool ok = f_->Sim().add_faults(fault, &error);
        EXPECT_TRUE(ok) << error;
        return ok;
    }
    bool Finished(std::size_t cards) {
        return Eventually([&] {
            std::size_t ended = 0;
            for (const auto& c : f_->Sim().state().cards)
                ended +=
                    !c.outcome.empty() && !c.folder.empty() && fs::exists(c.folder / "outcome");
            return ended >= cards;
        });
    }

    std::unique_ptr<JobFlowFixture> f_;
    std::unique_ptr<SessionAgent> agent_;
};

TEST_P(RecoveryE2E, OutOfCardsAnsweredOkThenRefilledPrintsEveryCard) {
    StartAgent("4001 1 50\n");
    ASSERT_TRUE(Arm("media_out media=cards after=1"));
    const DWORD job = Print(3, 1);
    ASSERT_NE(job, 0u);
    ASSERT_TRUE(Eventually([&] { return agent_->Shown("148", "149", "4001"); }))
        << "no out-of-cards popup";
    f_->Sim().printer().clear_error();  // the operator refills the feeder
    ASSERT_TRUE(f_->WaitQueueEmpty());
    ASSERT_TRUE(Finished(3));
    const auto out = Outcomes(f_->Sim());
    EXPECT_EQ(out.at("printed"), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(out.size(), 1u);
}

TEST_P(RecoveryE2E, OutOfCardsCancelledEndsTheJobAndClearsThePrinter) {
    StartAgent("4001 2 50\n");
    ASSERT_TRUE(Arm("media_out media=cards after=1"));
    ASSERT_NE(Print(3, 1), 0u);
    ASSERT_TRUE(f_->WaitQueueEmpty());
    EXPECT_TRUE(agent_->Shown("148", "149", "4001"));
    EXPECT_GE(f_->CountLog("Cancel Action: action"), 1);
    EXPECT_GE(f_->CountLog("error 4001 cleared"), 1);  // Clear Error followed the cancel
    ASSERT_TRUE(Finished(2));
    const auto out = Outcomes(f_->Sim());
    EXPECT_EQ(out.at("printed"), (std::vector<int>{1}));
    EXPECT_EQ(out.at("cancelled"), (std::vector<int>{2}));
    EXPECT_EQ(out.size(), 2u);  // card 3 never reached the printer
}

INSTANTIATE_TEST_SUITE_P(Links, RecoveryE2E, ::testing::Values(Link::kUsb, Link::kNetwork),
                         [](const auto& info) {
                             return info.param == Link::kUsb ? std::string("Usb")
                                                             : std::string("Network");
                         });

class RecoveryUsbE2E : public RecoveryE2E {};

TEST_P(RecoveryUsbE2E, JamOfTheSecondCardIsToldForItAndClearsByTime) {
    // The message stays until the printer clears the jam, which closes it.
    StartAgent("* stay\n");
    ASSERT_TRUE(Arm("error code=4003 card=2 stage=feed clear_after=1500"));
    ASSERT_NE(Print(3, 1), 0u);
    ASSERT_TRUE(f_->WaitQueueEmpty());
    EXPECT_TRUE(agent_->Shown("241", "242", "4003"));
    ASSERT_TRUE(Finished(3));
    const auto out = Outcomes(f_->Sim());
    EXPECT_EQ(out.at("printed"), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(out.size(), 1u);
}

TEST_P(RecoveryUsbE2E, JamInModeNoneResumedRestartsTheCardOnce) {
    // The question is answered with its third button; the plain message while the jam is still
    // on stays until the printer clears it.
    StartAgent("69539 4 100\n* stay\n");
    ASSERT_TRUE(Arm("error code=4003 card=1 stage=print clear_after=2000"));
    ASSERT_NE(Print(1, 0), 0u);
    ASSERT_TRUE(f_->WaitQueueEmpty());
    EXPECT_TRUE(agent_->Shown("241", "222", std::to_string(65536 + 4003)));
    ASSERT_TRUE(Finished(2));
    const auto out = Outcomes(f_->Sim());
    EXPECT_EQ(out.at("printed"), (std::vector<int>{1}));
    EXPECT_EQ(out.at("cancelled"), (std::vector<int>{1}));
}

TEST_P(RecoveryUsbE2E, TheOwnersAnswerCancelsAMalformedOneChangesNothing) {
    StartAgent("* stay\n");
    ASSERT_TRUE(Arm("error code=4003 card=1 stage=print"));
    const DWORD job = Print(2, 1);
    ASSERT_NE(job, 0u);
    ASSERT_TRUE(Eventually([&] { return agent_->Shown("241", "242", "4003"); }));
    auto ask = [&](const std::u16string& name) {
        BYTE zero[2] = {};
        SetPrinterDataW(f_->Printer(), const_cast<LPWSTR>(name.c_str()), REG_SZ, zero, 2);
        BYTE out[64];
        DWORD type = 0, need = 0;
        return GetPrinterDataW(f_->Printer(), const_cast<LPWSTR>(name.c_str()), &type, out,
                               sizeof out, &need);
    };
    const std::string id = std::to_string(job);
    const std::u16string jobText(id.begin(), id.end());
    EXPECT_EQ(ask(u"ClearErrorMsgX" + jobText + u",2"),
              static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(f_->WaitQueueEmpty(200ms));  // the job still waits for its answer
    EXPECT_EQ(ask(u"ClearErrorMsg,\\\\srv\\" + f_->Queue() + u"," + jobText + u",2"), 0u);
    ASSERT_TRUE(f_->WaitQueueEmpty());
    EXPECT_GE(f_->CountLog("Cancel Action: action"), 1);
    ASSERT_TRUE(Finished(1));
    EXPECT_EQ(Outcomes(f_->Sim()).count("printed"), 0u);
}

TEST_P(RecoveryUsbE2E, LaminateRollsThatDoNotFitAreAskedAboutUntilTheyDo) {
    StartAgent("* stay\n");
    ASSERT_EQ(f_->Sim().control("set laminator 1"), "ok");
    ASSERT_EQ(f_->Sim().control("media top=200,150 bottom=200,150"), "ok");
    const std::string lamTop =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" ?><job><card destination=\"lam_top\"/><!-- "
        "card 1 --></job>";
    const _tagCorvixDevMode dm = JobFlowFixture::DevModeWith(1);
    ASSERT_NE(f_->Print(CardBlockOf(lamTop, std::string(600, 'l')), 0, &dm), 0u);
    // Laminating the top only with both rolls loaded: the question, until the bottom goes.
    ASSERT_TRUE(Eventually([&] { return agent_->Shown("380", "215", "380"); }));
    EXPECT_FALSE(f_->WaitQueueEmpty(300ms));
    EXPECT_EQ(f_->CountLog("Start Action: card"), 0);
    ASSERT_EQ(f_->Sim().control("media bottom=0,0"), "ok");
    ASSERT_TRUE(f_->WaitQueueEmpty());
    ASSERT_TRUE(Finished(1));
    EXPECT_EQ(Outcomes(f_->Sim()).at("printed"), (std::vector<int>{1}));
    // Any laminate will do: no question.
    const std::size_t shown = agent_->Popups().size();
    const std::string lamAny =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" ?><job><card destination=\"lam_any\"/><!-- "
        "card 2 --></job>";
    ASSERT_EQ(f_->Sim().control("media bottom=200,150"), "ok");
    ASSERT_NE(f_->Print(CardBlockOf(lamAny, std::string(600, 'm')), 0, &dm), 0u);
    ASSERT_TRUE(f_->WaitQueueEmpty());
    EXPECT_EQ(agent_->Popups().size(), shown);
}

INSTANTIATE_TEST_SUITE_P(Usb, RecoveryUsbE2E, ::testing::Values(Link::kUsb),
                         [](const auto&) { return std::string("Usb"); });

}  // namespace
