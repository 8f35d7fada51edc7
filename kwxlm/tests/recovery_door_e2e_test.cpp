// Door, laminator door and ribbon errors end to end: the question or message reaches the job
// owner's scripted session agent for the job of the card the error stopped, and after the answer
// and the printer going on, every card is printed once.
#include <gtest/gtest.h>

#include <string>
#include <vector>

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

}  // namespace
