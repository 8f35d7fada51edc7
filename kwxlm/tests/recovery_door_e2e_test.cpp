// Door, laminator door and ribbon errors end to end: the question or message reaches the job
// owner's scripted session agent for the job of the card the error stopped, and after the answer
// and the printer going on, every card is printed once.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/module.h"
#include "printer/errcatalog.h"
#include "recovery_e2e.h"

namespace {

using lmtest::CardBlockOf;
using lmtest::JobFlowFixture;
using lmtest::Link;
using recoverytest::Eventually;
using recoverytest::Outcomes;
using namespace std::chrono_literals;

class DoorE2E : public recoverytest::RecoveryE2E {
protected:
    // The title, text and code the agent's window shows for a code in one variant.
    bool ShownFor(DWORD code, bool choice) const {
        const auto ids = corvix::printer::LookupErrorMessage(code, choice);
        return agent_->Shown(std::to_string(ids.titleId), std::to_string(ids.textId),
                             std::to_string(ids.choice ? code + 65536 : code));
    }
    // Each card number printed exactly once, and none more than once in any way.
    void ExpectPrintedOnce(std::vector<int> cards) {
        const auto out = Outcomes(f_->Sim());
        ASSERT_EQ(out.count("printed"), 1u);
        EXPECT_EQ(out.at("printed"), cards);
    }
};

TEST_P(DoorE2E, DoorOpenedWhileCard1PrintsIsAskedForItsJobAndTheCardPrintsOnce) {
    // The door question is answered with its third button; what follows stays until closed.
    StartAgent(std::to_string(65536 + 7008) + " 4 100\n* stay\n");
    ASSERT_TRUE(Arm("door card=1 stage=print close_after=1500"));
    const DWORD job = Print(1, 2);
    ASSERT_NE(job, 0u);
    ASSERT_TRUE(Eventually([&] { return ShownFor(7008, true); })) << "no door question";
    EXPECT_EQ(f_->Port()->m_dwErrorJobId.load(), job);
    ASSERT_TRUE(f_->WaitQueueEmpty());
    EXPECT_TRUE(f_->WaitLog("door closed after its time"));
    ASSERT_TRUE(Finished(1));
    ExpectPrintedOnce({1});
}

TEST_P(DoorE2E, LaminatorDoorOpenedWhileTheCardLaminatesIsToldAndTheCardFinishes) {
    StartAgent("17038 1 100\n* stay\n");
    ASSERT_EQ(f_->Sim().control("set laminator 1"), "ok");
    ASSERT_EQ(f_->Sim().control("set laminator_state ready"), "ok");
    ASSERT_TRUE(Arm("lam_door card=1 stage=laminate close_after=1500"));
    const std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" ?><job><card destination=\"lam_any\"/><!-- "
        "card 1 --></job>";
    const _tagCorvixDevMode full = JobFlowFixture::DevModeWith(2);
    const DWORD job = f_->Print(CardBlockOf(xml, std::string(600, 'l')), 0, &full);
    ASSERT_NE(job, 0u);
    ASSERT_TRUE(Eventually([&] { return ShownFor(17038, false); })) << "no laminator door message";
    EXPECT_EQ(f_->Port()->m_dwErrorJobId.load(), job);
    ASSERT_TRUE(f_->WaitQueueEmpty());
    ASSERT_TRUE(Finished(1));
    ExpectPrintedOnce({1});
}

TEST_P(DoorE2E, RibbonJamOfThePrintingCardIsToldForItsJob) {
    StartAgent("* stay\n");
    ASSERT_TRUE(Arm("error code=5003 card=2 stage=print clear_after=1500"));
    const DWORD job = Print(2, 1);
    ASSERT_NE(job, 0u);
    ASSERT_TRUE(Eventually([&] { return ShownFor(5003, false); })) << "no ribbon jam message";
    EXPECT_EQ(f_->Port()->m_dwErrorJobId.load(), job);
    ASSERT_TRUE(f_->WaitQueueEmpty());
    ASSERT_TRUE(Finished(2));
    ExpectPrintedOnce({1, 2});
}

INSTANTIATE_TEST_SUITE_P(Usb, DoorE2E, ::testing::Values(Link::kUsb),
                         [](const auto&) { return std::string("Usb"); });

// A laminator that takes several cards at once, each stage slow enough that the monitor starts
// the next card while the previous one is still inside (error recovery mode Standard goes on at
// ready_for_next_job).
class SeveralCardsE2E : public DoorE2E {
protected:
    void SetUp() override {
        corvix::SetMainModuleFileName(u"C:\\Windows\\System32\\spoolsv.exe");
        f_ = std::make_unique<JobFlowFixture>(GetParam(), 250);
        ASSERT_NE(f_->Port(), nullptr);
        const std::filesystem::path drivers =
            f_->Root() / "drive_c/Windows/System32/spool/drivers/x64/3";
        std::filesystem::copy_file(COMPANION_MODULE, drivers / "KWXNotify.dll");
        std::filesystem::copy_file(CORVIX_RES_MODULE, drivers / "CorvixRes.dll");
        for (const char* line : {"set laminator 1", "set laminator_state ready",
                                 "set cards_in_mechanism 3", "media top=200,200 bottom=0,0"})
            ASSERT_EQ(f_->Sim().control(line), "ok") << line;
    }
    // A job of laminated cards, each carrying its number.
    DWORD PrintLaminated(int cards, int mode) {
        std::string stream;
        for (int n = 1; n <= cards; ++n)
            stream += CardBlockOf(
                "<?xml version=\"1.0\" encoding=\"UTF-8\" ?><job><card destination=\"lam_top\"/>"
                "<!-- card " +
                    std::to_string(n) + " --></job>",
                std::string(600, static_cast<char>('a' + n)));
        const _tagCorvixDevMode dm = JobFlowFixture::DevModeWith(mode);
        return f_->Print(stream, 0, &dm);
    }
    // The most cards the printer held at once, by what it stored of its state.
    std::size_t MostInside() const { return most_; }
    void WatchInside() {
        std::size_t inside = 0;
        for (const auto& c : f_->Sim().state().cards)
            inside += c.outcome.empty() && c.position != "not_in_printer" ? 1 : 0;
        most_ = std::max(most_, inside);
    }
    std::size_t most_ = 0;
};

TEST_P(SeveralCardsE2E, LaminatorFeedFailureWithTwoCardsInsideCancelledClearsThePrinter) {
    // The question for the card that reports 17008 is answered Cancel.
    StartAgent(std::to_string(65536 + 17008) + " 2 100\n* stay\n");
    ASSERT_TRUE(Arm("error code=17008 card=1 stage=laminate"));
    const DWORD job = PrintLaminated(2, 1);
    ASSERT_NE(job, 0u);
    ASSERT_TRUE(Eventually([&] {
        WatchInside();
        return ShownFor(17008, true);
    })) << "no laminator feed question";
    EXPECT_EQ(MostInside(), 2u) << "the second card was not inside with the first";
    EXPECT_EQ(f_->Port()->m_dwErrorJobId.load(), job);
    ASSERT_TRUE(f_->WaitQueueEmpty());
    // Both cards of the job are cancelled at the printer, then its error is cleared.
    EXPECT_GE(f_->CountLog("Cancel Action: action 1"), 1);
    EXPECT_GE(f_->CountLog("Cancel Action: action 2"), 1);
    EXPECT_TRUE(f_->WaitLog("error 17008 cleared"));
    const auto out = Outcomes(f_->Sim());
    EXPECT_EQ(out.count("printed"), 0u);
    EXPECT_EQ(out.at("cancelled"), (std::vector<int>{1, 2}));
}

TEST_P(SeveralCardsE2E, LaminatorJamWithThreeCardsInsideCancelledEndsEveryCardOfTheJob) {
    // The first card jams as it leaves the laminator, with the other two behind it.
    StartAgent(std::to_string(65536 + 17009) + " 2 100\n* stay\n");
    ASSERT_TRUE(Arm("error code=17009 card=1 stage=eject"));
    const DWORD job = PrintLaminated(3, 1);
    ASSERT_NE(job, 0u);
    ASSERT_TRUE(Eventually([&] {
        WatchInside();
        return ShownFor(17009, true);
    })) << "no laminator jam question";
    EXPECT_EQ(MostInside(), 3u) << "the three cards were not inside together";
    EXPECT_EQ(f_->Port()->m_dwErrorJobId.load(), job);
    ASSERT_TRUE(f_->WaitQueueEmpty());
    for (int action = 1; action <= 3; ++action)
        EXPECT_GE(f_->CountLog("Cancel Action: action " + std::to_string(action)), 1) << action;
    EXPECT_TRUE(f_->WaitLog("error 17009 cleared"));
    const auto out = Outcomes(f_->Sim());
    EXPECT_EQ(out.count("printed"), 0u);
    EXPECT_EQ(out.at("cancelled"), (std::vector<int>{1, 2, 3}));
}

INSTANTIATE_TEST_SUITE_P(Usb, SeveralCardsE2E, ::testing::Values(Link::kUsb),
                         [](const auto&) { return std::string("Usb"); });

}  // namespace
