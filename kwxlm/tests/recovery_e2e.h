// Error recovery end to end: the job owner's scripted session agent, the numbered cards of a job
// and the fixture whose spooler plays the spooler process, so that the monitor's popups take the
// companion.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/module.h"
#include "jobflow_fixture.h"
#include "kwxlm/port.h"
#include "session_agent.h"
#include "spooler/winspool.h"

namespace recoverytest {

namespace fs = std::filesystem;
using lmtest::CardBlockOf;
using lmtest::JobFlowFixture;
using lmtest::Link;
using namespace std::chrono_literals;

inline std::string ReadFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline std::string CardXml(int number) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" ?><job><card destination=\"eject\"/><!-- "
           "card " +
           std::to_string(number) + " --></job>";
}

inline std::string Job(int cards) {
    std::string stream;
    for (int n = 1; n <= cards; ++n)
        stream += CardBlockOf(CardXml(n), std::string(600, static_cast<char>('a' + n)));
    return stream;
}

// The card number of a stored card, from its job XML.
inline int NumberOf(const printer_sim::CardState& c) {
    const std::string block = ReadFile(c.folder / "block.bin");
    const auto at = block.find("<!-- card ");
    return at == std::string::npos ? 0 : std::atoi(block.c_str() + at + 10);
}

// How often each card number ended in each way ("printed", "cancelled", ...).
inline std::map<std::string, std::vector<int>> Outcomes(printer_sim::Simulator& sim) {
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

using lmtest::SessionAgent;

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

}  // namespace recoverytest
