// The job flow end to end: a card-block stream spooled to a queue of the language monitor prints
// card by card on a simulated printer, by USB and by the network port monitor.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <sys/stat.h>

#include "jobflow_fixture.h"
#include "kwxlm/module.h"
#include "kwxlm/port.h"
#include "printer/cardblock.h"
#include "spooler/winspool.h"

namespace {

using lmtest::CardBlockOf;
using lmtest::JobFlowFixture;
using lmtest::JobLogRecordOf;
using lmtest::Link;
using namespace std::chrono_literals;

const std::string kXml1 =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" ?><job><card destination=\"hold\"/></job>";
const std::string kXml2 =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" ?><job><card destination=\"reject\"/></job>";

std::string ReadFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The bytes the printer stored for each card, oldest first.
std::vector<std::string> StoredBlocks(printer_sim::Simulator& sim) {
    std::vector<std::string> out;
    for (const auto& c : sim.state().cards)
        if (!c.folder.empty())
            out.push_back(ReadFile(c.folder / "block.bin"));
    return out;
}

// The card block as the printer receives it: the chunk magic in place of the masked length.
std::string AsSent(std::string block) {
    std::memcpy(block.data(), "TRS1", 4);
    return block;
}

class JobFlowLinks : public ::testing::TestWithParam<Link> {};

TEST_P(JobFlowLinks, AnyPieceSizeGivesTheSameCards) {
    JobFlowFixture f(GetParam());
    ASSERT_NE(f.Port(), nullptr);
    const std::string card1 = CardBlockOf(kXml1, std::string(700, 'a'));
    const std::string card2 = CardBlockOf(kXml2, std::string(1300, 'b'));
    const std::string stream = card1 + JobLogRecordOf("first") + card2 + JobLogRecordOf("second");
    std::size_t printed = 0;
    for (std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{4096},
                              std::size_t{1048576}, std::size_t{0}}) {
        SCOPED_TRACE("pieces of " + std::to_string(piece));
        const DWORD job = f.Print(stream, piece);
        ASSERT_NE(job, 0u);
        ASSERT_TRUE(f.WaitQueueEmpty()) << "the finished job leaves the queue";
        printed += 2;
        const auto blocks = StoredBlocks(f.Sim());
        ASSERT_EQ(blocks.size(), printed);
        EXPECT_EQ(blocks[printed - 2], AsSent(card1));
        EXPECT_EQ(blocks[printed - 1], AsSent(card2));
        EXPECT_EQ(f.CountLog("Start Action: card"), static_cast<int>(printed));
        EXPECT_EQ(f.CountLog(" done"), static_cast<int>(printed));
    }
    // Each card was started, written and ended once; nothing else reached the printer.
    EXPECT_EQ(f.CountLog("Write Data without"), 0);
    EXPECT_EQ(f.CountLog("given more than"), 0);
    EXPECT_EQ(f.CountLog("Cancel Action"), 0);
    EXPECT_TRUE(f.Port()->m_vCards.empty());
}

TEST_P(JobFlowLinks, UnsoundBlockLengthSendsNothingAndEndsTheJob) {
    JobFlowFixture f(GetParam());
    ASSERT_NE(f.Port(), nullptr);
    for (std::uint32_t length : {0u, 31u, 8388609u}) {
        SCOPED_TRACE(length);
        std::string block = CardBlockOf(kXml1, std::string(64, 'x'));
        const std::uint32_t masked = length ^ corvix::printer::kBlockLengthMask;
        std::memcpy(block.data(), &masked, 4);
        ASSERT_NE(f.Print(block), 0u);
        EXPECT_TRUE(f.WaitQueueEmpty(10s)) << "the job is cancelled";
    }
    EXPECT_EQ(f.CountLog("Start Action"), 0);
    EXPECT_TRUE(f.Sim().state().cards.empty());
}

INSTANTIATE_TEST_SUITE_P(Links, JobFlowLinks, ::testing::Values(Link::kUsb, Link::kNetwork),
                         [](const auto& info) {
                             return info.param == Link::kUsb ? "Usb" : "Network";
                         });

// The log position of the first line holding `text`, or -1.
int LineOf(const std::vector<std::string>& log, const std::string& text) {
    for (std::size_t i = 0; i < log.size(); ++i)
        if (log[i].find(text) != std::string::npos)
            return static_cast<int>(i);
    return -1;
}

TEST(JobFlowModes, StandardGoesOnAtReadyFullWaitsForEveryCard) {
    struct Case {
        int errorControl;
        bool nextStartsBeforeDone;
    };
    for (const Case c : {Case{1, true}, Case{0, true}, Case{2, false}}) {
        SCOPED_TRACE(c.errorControl);
        // Slow mechanics: a card is ready for the next one while it still ejects.
        JobFlowFixture f(Link::kUsb, 120);
        ASSERT_NE(f.Port(), nullptr);
        const auto dm = JobFlowFixture::DevModeWith(c.errorControl);
        const std::string card = CardBlockOf(kXml2, std::string(100, 'c'));
        ASSERT_NE(f.Print(card + card + card, 0, &dm), 0u);
        ASSERT_TRUE(f.WaitQueueEmpty(60s));
        const auto log = f.Sim().log();
        const int done1 = LineOf(log, "card 1 action 1 done");
        const int start2 = LineOf(log, "Start Action: card 2");
        const int done3 = LineOf(log, "card 3 action 3 done");
        ASSERT_GE(done1, 0);
        ASSERT_GE(start2, 0);
        EXPECT_EQ(start2 < done1, c.nextStartsBeforeDone);
        // The end of the last job waits until its cards have left the printer.
        EXPECT_GE(done3, 0) << "the job left the queue with a card inside";
        EXPECT_TRUE(f.Port()->m_vCards.empty());
    }
}

TEST(JobFlowStart, BusyPrinterIsWaitedForWithoutUsingAnAttempt) {
    JobFlowFixture f(Link::kUsb);
    ASSERT_NE(f.Port(), nullptr);
    std::string error;
    // Busy for four tries, then free: more than the five attempts would allow if each counted.
    ASSERT_TRUE(f.Sim().add_faults("refuse error=13008 command=160 count=6", &error)) << error;
    ASSERT_NE(f.Print(CardBlockOf(kXml1, "img")), 0u);
    ASSERT_TRUE(f.WaitQueueEmpty());
    const auto sleeps = f.Sleeps();
    EXPECT_EQ(std::count(sleeps.begin(), sleeps.end(), 5000u), 6);
    EXPECT_EQ(f.CountLog("Start Action: card 1"), 1);
    EXPECT_EQ(f.CountLog(" done"), 1);
}

TEST(JobFlowStart, DeletingTheJobEndsTheBusyWait) {
    JobFlowFixture f(Link::kUsb);
    ASSERT_NE(f.Port(), nullptr);
    std::string error;
    ASSERT_TRUE(f.Sim().add_faults("refuse error=13008 command=160 count=0", &error)) << error;
    const DWORD job = f.Print(CardBlockOf(kXml1, "img"));
    ASSERT_NE(job, 0u);
    for (int i = 0; i < 2000; ++i) {
        auto s = f.Sleeps();
        if (std::count(s.begin(), s.end(), 5000u) >= 2)
            break;
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_TRUE(f.DeleteJob(job));
    ASSERT_TRUE(f.WaitQueueEmpty(10s));
    EXPECT_EQ(f.CountLog("Start Action: card"), 0);
}

TEST(JobFlowStatus, JobDeletedWhilePrintingIsCancelledAtThePrinter) {
    JobFlowFixture f(Link::kUsb);
    ASSERT_NE(f.Port(), nullptr);
    std::string error;
    // The card stops in the printer until the error is cleared.
    ASSERT_TRUE(f.Sim().add_faults("error code=4003 card=1 stage=print", &error)) << error;
    const DWORD job = f.Print(CardBlockOf(kXml1, "img"));
    ASSERT_TRUE(f.WaitLog("error 4003 raised"));
    std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(f.DeleteJob(job));
    ASSERT_TRUE(f.WaitQueueEmpty(10s));
    EXPECT_TRUE(f.WaitLog("Cancel Action: action 1"));
    EXPECT_TRUE(f.Port()->m_vCards.empty());
}

TEST(JobFlowStatus, UnknownOlderCardLeavesTheListQuietly) {
    JobFlowFixture f(Link::kUsb);
    ASSERT_NE(f.Port(), nullptr);
    // A card of an earlier job that the printer no longer knows.
    ActiveCard old{};
    old.actionId = 777;
    old.jobId = 4242;
    f.Port()->m_vCards.push_back(old);
    ASSERT_NE(f.Print(CardBlockOf(kXml1, "img")), 0u);
    ASSERT_TRUE(f.WaitQueueEmpty());
    // The printer reported it unknown (13003): it left the list without a command or popup.
    EXPECT_TRUE(f.Port()->m_vCards.empty());
    EXPECT_EQ(f.CountLog("Cancel Action"), 0);
    EXPECT_GE(f.CountLog("Get Status (168/2) -> error 13003"), 1);
    EXPECT_EQ(f.CountLog(" done"), 1);
}

TEST(JobFlowStatus, LaminatorDoorOpenCountsAsError17038) {
    JobFlowFixture f(Link::kUsb, 40);
    ASSERT_NE(f.Port(), nullptr);
    ASSERT_EQ(f.Sim().control("set laminator_state door_open"), "ok");
    ASSERT_NE(f.Print(CardBlockOf(kXml1, "img")), 0u);
    ASSERT_TRUE(f.WaitQueueEmpty());
    // The error reached error recovery, and the printed card still left the list.
    EXPECT_EQ(f.Port()->m_dwLastError, 17038u);
    EXPECT_TRUE(f.Port()->m_vCards.empty());
}

TEST(JobFlowStart, LowPrinterMemoryIsWaitedFor) {
    JobFlowFixture f(Link::kUsb);
    ASSERT_NE(f.Port(), nullptr);
    ASSERT_EQ(f.Sim().control("set free_memory 9437184 300"), "ok");
    ASSERT_NE(f.Print(CardBlockOf(kXml1, "img")), 0u);
    ASSERT_TRUE(f.WaitQueueEmpty());
    EXPECT_TRUE(f.WaitLog("free memory back to the profile's value"));
    const auto log = f.Sim().log();
    EXPECT_LT(LineOf(log, "free memory back"), LineOf(log, "Start Action: card 1"));
    const auto sleeps = f.Sleeps();
    // The waits poll at the USB port's interval plus jitter.
    EXPECT_TRUE(
        std::any_of(sleeps.begin(), sleeps.end(), [](DWORD ms) { return ms >= 250 && ms < 350; }));
}

TEST(JobFlowStatus, NetworkPortToleratesFourFailedStatusReplies) {
    for (const int drops : {4, 5}) {
        SCOPED_TRACE(drops);
        JobFlowFixture f(Link::kNetwork, 100);
        ASSERT_NE(f.Port(), nullptr);
        std::string error;
        ASSERT_TRUE(f.Sim().add_faults("drop command=168 selector=2 count=" + std::to_string(drops),
                                       &error))
            << error;
        ASSERT_NE(f.Print(CardBlockOf(kXml1, "img")), 0u);
        ASSERT_TRUE(f.WaitQueueEmpty(60s));
        // The fifth failure in a row is a communication failure: once the printer answers
        // again the card is cancelled and starts again, so it prints once.
        EXPECT_EQ(f.CountLog("Start Action: card"), drops == 5 ? 2 : 1);
        EXPECT_EQ(f.CountLog(" done"), 1);
        EXPECT_EQ(f.CountLog("Cancel Action: action"), drops == 5 ? 1 : 0);
    }
}

TEST(JobFlowStatus, CommunicationFailureRestartsTheJob) {
    JobFlowFixture f(Link::kUsb);
    ASSERT_NE(f.Port(), nullptr);
    std::string error;
    ASSERT_TRUE(f.Sim().add_faults("drop command=162 count=1", &error)) << error;
    ASSERT_NE(f.Print(CardBlockOf(kXml1, "img")), 0u);
    ASSERT_TRUE(f.WaitQueueEmpty(60s));
    // The job ran again from its first byte and its card printed the second time.
    EXPECT_EQ(f.CountLog("Start Action: card"), 2);
    EXPECT_EQ(f.CountLog(" done"), 1);
    // The job's document was released once: nothing is held, and the next job prints whole.
    EXPECT_EQ(f.Port()->Cmds()->PortRefs(), 0);
    ASSERT_NE(f.Print(CardBlockOf(kXml1, "img") + CardBlockOf(kXml1, "img")), 0u);
    ASSERT_TRUE(f.WaitQueueEmpty(60s));
    EXPECT_EQ(f.CountLog(" done"), 3);
    EXPECT_EQ(f.Port()->Cmds()->PortRefs(), 0);
}

TEST(JobFlowDevMode, CachedErrorControlWinsOverTheJobs) {
    JobFlowFixture f(Link::kUsb, 120);
    ASSERT_NE(f.Port(), nullptr);
    std::vector<BYTE> config(2204, 0);
    const std::int32_t full = 2;
    std::memcpy(config.data() + 332, &full, 4);  // error_control
    ASSERT_EQ(SetPrinterDataExW(f.Printer(), u"CachedPrinterData", u"Configuration", REG_BINARY,
                                config.data(), static_cast<DWORD>(config.size())),
              ERROR_SUCCESS);
    const auto dm = JobFlowFixture::DevModeWith(1);
    const std::string card = CardBlockOf(kXml2, "img");
    ASSERT_NE(f.Print(card + card, 0, &dm), 0u);
    ASSERT_TRUE(f.WaitQueueEmpty(60s));
    EXPECT_EQ(f.Port()->m_dwErrorRecoveryMode, 2u);
    // Full recovery: the second card starts only after the first has left the printer.
    const auto log = f.Sim().log();
    EXPECT_LT(LineOf(log, "card 1 action 1 done"), LineOf(log, "Start Action: card 2"));
}

TEST(JobFlowXml, JobXmlWordsSetTheJobOptions) {
    struct Case {
        const char* attributes;
        int destination, singleFeed, magRead, erase;  // -1: unchanged
    };
    const Case cases[] = {
        {"destination=\"lam_top\" read=\"mag\"", 4, -1, 1, -1},
        {"destination=\"hold\" source=\"0\" delete=\"YES\"", 2, 1, -1, 1},
        {"destination=\"Hold\" source=\"2\" delete=\"No\"", -1, 0, -1, 0},
        {"destination=\"lam_any\" source=\"abc\" read=\"magnetic\" delete=\"maybe\"", 8, 1, 0, -1},
        {"destination = \"reject\"", -1, -1, -1, -1},  // no "destination=" in the text
        {"destination=\"feeder", -1, -1, -1, -1},      // no closing quote
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attributes);
        const std::string xml = std::string("<job><card ") + c.attributes + "/></job>";
        std::string block = CardBlockOf(xml, "");
        std::memcpy(block.data(), "TRS1", 4);
        CQVCPort port;
        port.m_byDestination = 9;
        port.m_bSingleCardFeed = 0;
        port.m_bMagRead = 0;
        port.m_bEraseImmediately = 7;
        const BYTE* b = reinterpret_cast<const BYTE*>(block.data());
        EXPECT_EQ(port.ParseJobXml(b, block.size()), 0);
        EXPECT_EQ(port.m_byDestination, c.destination < 0 ? 9 : c.destination);
        EXPECT_EQ(port.m_bSingleCardFeed, c.singleFeed < 0 ? 0 : c.singleFeed);
        EXPECT_EQ(port.m_bMagRead, c.magRead < 0 ? 0 : c.magRead);
        EXPECT_EQ(port.m_bEraseImmediately, c.erase < 0 ? 7 : c.erase);
        // With the XML cut short nothing is looked at.
        CQVCPort cut;
        cut.m_byDestination = 9;
        EXPECT_EQ(cut.ParseJobXml(b, 16 + xml.size() - 1), 0);
        EXPECT_EQ(cut.ParseJobXml(b, 15), 0);
        EXPECT_EQ(cut.m_byDestination, 9);
    }
    // An encrypted job XML is not inspected.
    std::string block = CardBlockOf("<job><card destination=\"reject\"/></job>", "");
    block[8] = 1;
    CQVCPort port;
    EXPECT_EQ(port.ParseJobXml(reinterpret_cast<const BYTE*>(block.data()), block.size()), -1);
    EXPECT_EQ(port.m_byDestination, 0);
}

TEST(JobFlowDiagnostics, DebugLevel16KeepsAnOwnerOnlyCopyOfTheStream) {
    JobFlowFixture f(Link::kUsb);
    ASSERT_NE(f.Port(), nullptr);
    const DWORD level = kwxlm::DebugLevel();
    kwxlm::SetDebugLevel(16);
    const std::string stream = CardBlockOf(kXml1, "img") + JobLogRecordOf("copy");
    ASSERT_NE(f.Print(stream), 0u);
    ASSERT_TRUE(f.WaitQueueEmpty());
    kwxlm::SetDebugLevel(level);
    const auto copy = f.Root() / "drive_c/out.prn";
    EXPECT_EQ(ReadFile(copy), stream);
    struct stat st {};
    ASSERT_EQ(::stat(copy.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(JobFlowStatus, CardCancelledAtThePanelCancelsTheJob) {
    JobFlowFixture f(Link::kUsb, 20);
    ASSERT_NE(f.Port(), nullptr);
    std::string error;
    ASSERT_TRUE(f.Sim().add_faults("panel_cancel card=1 stage=print", &error)) << error;
    const std::string card = CardBlockOf(kXml1, "img");
    ASSERT_NE(f.Print(card + card), 0u);
    ASSERT_TRUE(f.WaitQueueEmpty());
    EXPECT_TRUE(f.WaitLog("cancelled at the panel"));
    // The second card of the cancelled job is not started.
    EXPECT_EQ(f.CountLog("Start Action: card"), 1);
    EXPECT_TRUE(f.Port()->m_vCards.empty());
}

TEST(JobFlowModes, EndOfAJobWithAnotherWaitingDoesNotWait) {
    JobFlowFixture f(Link::kUsb, 120);
    ASSERT_NE(f.Port(), nullptr);
    const auto dm = JobFlowFixture::DevModeWith(1);
    ASSERT_NE(f.Print(CardBlockOf(kXml2, "one"), 0, &dm), 0u);
    ASSERT_NE(f.Print(CardBlockOf(kXml2, "two"), 0, &dm), 0u);
    ASSERT_TRUE(f.WaitQueueEmpty(60s));
    const auto log = f.Sim().log();
    // The second job starts while the first one's card is still inside; its status loop then
    // follows both cards until they have left the printer.
    EXPECT_LT(LineOf(log, "Start Action: card 2"), LineOf(log, "card 1 action 1 done"));
    EXPECT_GE(LineOf(log, "card 2 action 2 done"), 0);
    EXPECT_TRUE(f.Port()->m_vCards.empty());
}

TEST(JobFlowStatus, PendingCommunicationErrorOfACancelledJobDeletesIt) {
    JobFlowFixture f(Link::kUsb);
    ASSERT_NE(f.Port(), nullptr);
    // A job held before it reaches the port; the port's document state is set by hand.
    std::u16string doc = u"held", dt = u"RAW";
    DOC_INFO_1W di{doc.data(), nullptr, dt.data()};
    const DWORD job = StartDocPrinterW(f.Printer(), 1, reinterpret_cast<LPBYTE>(&di));
    ASSERT_NE(job, 0u);
    ASSERT_TRUE(SetJobW(f.Printer(), job, 0, nullptr, JOB_CONTROL_PAUSE));
    std::string card = CardBlockOf(kXml1, "img");
    DWORD written = 0;
    ASSERT_TRUE(WritePrinter(f.Printer(), card.data(), static_cast<DWORD>(card.size()), &written));
    ASSERT_TRUE(EndDocPrinter(f.Printer()));
    f.Port()->m_dwjobid = job;
    f.Port()->m_bCommError = 1;
    f.Port()->m_bCancelJob = 1;
    written = 0;
    EXPECT_FALSE(f.Port()->WritePort(reinterpret_cast<LPBYTE>(card.data()),
                                     static_cast<DWORD>(card.size()), &written));
    EXPECT_EQ(written, 0u);
    EXPECT_TRUE(f.WaitQueueEmpty(10s)) << "the cancelled job was deleted";
    EXPECT_EQ(f.CountLog("Start Action"), 0);
}

}  // namespace
