// Door and ribbon errors of a printing card against the simulated printer: the monitor names the
// card's job with the right kind of question, and the card prints once after the printer goes on.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "base/paths.h"
#include "jobflow_fixture.h"
#include "kwxlm/module.h"
#include "kwxlm/port.h"
#include "printer/errcatalog.h"

namespace {

using lmtest::CardBlockOf;
using lmtest::JobFlowFixture;
using lmtest::Link;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::string kXml =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" ?><job><card destination=\"hold\"/></job>";

// The monitor's log is opened once a process, in the root of the first test that writes to
// it; with all tests in one process that root is gone by now and the records still go to the
// file the log holds open. Read that file through its descriptor.
fs::path TracePath() {
    const fs::path mapped = corvix::MapWindowsPath(kwxlm::Log().Path());
    std::error_code ec;
    for (const auto& fd : fs::directory_iterator("/proc/self/fd", ec)) {
        std::error_code link;
        const std::string target = fs::read_symlink(fd.path(), link).string();
        if (!link && target.rfind(mapped.string(), 0) != 0 &&
            target.find("/KWX Series Q/KWX.log") != std::string::npos)
            return fd.path();
    }
    return mapped;
}

std::size_t TraceSize() {
    std::error_code ec;
    const auto n = fs::file_size(TracePath(), ec);
    return ec ? 0 : static_cast<std::size_t>(n);
}

// The monitor's trace records written since `from` bytes, as ASCII.
std::string TraceSince(std::size_t from) {
    std::ifstream in(TracePath(), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    const std::string raw = s.str();
    std::string out;
    for (std::size_t i = from & ~std::size_t{1}; i + 1 < raw.size(); i += 2)
        out.push_back(raw[i]);
    return out;
}

std::size_t StoredCards(printer_sim::Simulator& sim) {
    std::size_t n = 0;
    for (const auto& c : sim.state().cards)
        n += c.folder.empty() ? 0 : 1;
    return n;
}

std::string ShownLine(DWORD code, bool choice) {
    const auto ids = corvix::printer::LookupErrorMessage(code, choice);
    return "No popup outside the spooler: title " + std::to_string(ids.titleId) + " text " +
           std::to_string(ids.textId);
}

TEST(RecoveryFlow, DoorOpenedWhileCard1PrintsAsksAboutTheDoorForItsJob) {
    JobFlowFixture f(Link::kUsb, 20);
    ASSERT_NE(f.Port(), nullptr);
    const std::size_t mark = TraceSize();
    std::string error;
    ASSERT_TRUE(f.Sim().add_faults("door card=1 stage=print close_after=1200", &error)) << error;
    const auto full = JobFlowFixture::DevModeWith(2);
    const DWORD job = f.Print(CardBlockOf(kXml, "img"), 0, &full);
    ASSERT_NE(job, 0u);
    ASSERT_TRUE(f.WaitQueueEmpty(60s));
    EXPECT_TRUE(f.WaitLog("door closed after its time"));
    const std::string trace = TraceSince(mark);
    EXPECT_NE(trace.find("DoorOpenFull:job 1 done_error."), std::string::npos) << trace;
    EXPECT_NE(trace.find(ShownLine(7008, true)), std::string::npos) << trace;
    EXPECT_EQ(f.Port()->m_dwErrorJobId.load(), job);
    // The card went on once the door was shut, and printed once.
    EXPECT_EQ(f.CountLog("card 1 action 1 done"), 1);
    EXPECT_EQ(f.CountLog("Start Action: card"), 1);
    EXPECT_EQ(StoredCards(f.Sim()), 1u);
    EXPECT_TRUE(f.Port()->m_vCards.empty());
}

TEST(RecoveryFlow, RibbonJamOfThePrintingCardTellsItsJob) {
    JobFlowFixture f(Link::kUsb, 20);
    ASSERT_NE(f.Port(), nullptr);
    const std::size_t mark = TraceSize();
    std::string error;
    ASSERT_TRUE(f.Sim().add_faults("error code=5003 card=1 stage=print clear_after=1200", &error))
        << error;
    const auto standard = JobFlowFixture::DevModeWith(1);
    const DWORD job = f.Print(CardBlockOf(kXml, "img"), 0, &standard);
    ASSERT_NE(job, 0u);
    ASSERT_TRUE(f.WaitQueueEmpty(60s));
    const std::string trace = TraceSince(mark);
    EXPECT_NE(trace.find("RibbonJamFull:card reports the error."), std::string::npos) << trace;
    EXPECT_NE(trace.find(ShownLine(5003, false)), std::string::npos) << trace;
    EXPECT_EQ(f.Port()->m_dwErrorJobId.load(), job);
    EXPECT_EQ(f.CountLog("card 1 action 1 done"), 1);
    EXPECT_EQ(StoredCards(f.Sim()), 1u);
    EXPECT_TRUE(f.Port()->m_vCards.empty());
}

}  // namespace

namespace {

TEST(RecoveryFlow, LaminatorDoorOpenedWhileTheCardLaminatesTellsItsJob) {
    JobFlowFixture f(Link::kUsb, 20);
    ASSERT_NE(f.Port(), nullptr);
    ASSERT_EQ(f.Sim().control("set laminator 1"), "ok");
    ASSERT_EQ(f.Sim().control("set laminator_state ready"), "ok");
    const std::size_t mark = TraceSize();
    std::string error;
    ASSERT_TRUE(f.Sim().add_faults("lam_door card=1 stage=laminate close_after=1200", &error))
        << error;
    const std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" ?><job><card destination=\"lam_any\"/></job>";
    const auto full = JobFlowFixture::DevModeWith(2);
    const DWORD job = f.Print(CardBlockOf(xml, "img"), 0, &full);
    ASSERT_NE(job, 0u);
    ASSERT_TRUE(f.WaitQueueEmpty(60s));
    const std::string trace = TraceSince(mark);
    EXPECT_NE(trace.find("LamDoorOpenFull:job 1 printing"), std::string::npos) << trace;
    EXPECT_NE(trace.find(ShownLine(17038, false)), std::string::npos) << trace;
    EXPECT_EQ(f.Port()->m_dwErrorJobId.load(), job);
    EXPECT_TRUE(f.WaitLog("laminator door closed after its time"));
    EXPECT_EQ(f.CountLog("card 1 action 1 done"), 1);
    EXPECT_EQ(StoredCards(f.Sim()), 1u);
    EXPECT_TRUE(f.Port()->m_vCards.empty());
}

}  // namespace
