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
#include "recovery_e2e.h"
#include "spooler/winspool.h"

namespace {

namespace fs = std::filesystem;
using lmtest::CardBlockOf;
using lmtest::JobFlowFixture;
using lmtest::Link;
using recoverytest::Eventually;
using recoverytest::Outcomes;
using recoverytest::RecoveryE2E;
using namespace std::chrono_literals;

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

class RecoveryNetE2E : public RecoveryE2E {};

TEST_P(RecoveryNetE2E, APrinterThatAnswersAgainRestartsTheCardOnce) {
    StartAgent("* stay\n");
    ASSERT_TRUE(Arm("drop command=161 count=1"));
    ASSERT_NE(Print(1, 1), 0u);
    ASSERT_TRUE(f_->WaitQueueEmpty());
    EXPECT_TRUE(agent_->Shown("335", "336", "336"));
    ASSERT_TRUE(Finished(1));
    EXPECT_EQ(f_->CountLog("Start Action: card"), 2);
    EXPECT_EQ(Outcomes(f_->Sim()).at("printed"), (std::vector<int>{1}));
}

TEST_P(RecoveryNetE2E, AJobDeletedDuringAFailureEnds) {
    StartAgent("* stay\n");
    ASSERT_TRUE(Arm("drop command=161 count=0"));
    const DWORD job = Print(1, 1);
    ASSERT_NE(job, 0u);
    ASSERT_TRUE(Eventually([&] { return agent_->Shown("335", "336", "336"); }));
    ASSERT_TRUE(f_->DeleteJob(job));
    ASSERT_TRUE(f_->WaitQueueEmpty());
    // The deleted job's popup is dismissed and its thread ends with the job.
    EXPECT_TRUE(Eventually([&] { return f_->Port()->PopupThreadsRunning() == 0; }));
    f_->Sim().clear_faults();
    EXPECT_TRUE(Outcomes(f_->Sim()).empty());
}

TEST_P(RecoveryNetE2E, AnOfflinePrinterIsWaitedForAndThenPrints) {
    StartAgent("* stay\n");
    ASSERT_TRUE(Arm("offline for=1500"));
    ASSERT_NE(Print(1, 1), 0u);
    ASSERT_TRUE(Eventually([&] { return agent_->Shown("335", "336", "336"); }));
    // Unanswered exchanges each wait out their time-out.
    ASSERT_TRUE(f_->WaitQueueEmpty(90s));
    EXPECT_GE(f_->CountLog("online after its time"), 1);
    ASSERT_TRUE(Finished(1));
    EXPECT_EQ(Outcomes(f_->Sim()).at("printed"), (std::vector<int>{1}));
}

INSTANTIATE_TEST_SUITE_P(Network, RecoveryNetE2E, ::testing::Values(Link::kNetwork),
                         [](const auto&) { return std::string("Network"); });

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

TEST_P(RecoveryUsbE2E, JobsEndingInErrorAtThePrinter) {
    struct Case {
        const char* fault;
        const char* title;
        const char* text;
        int cancels;  // Cancel Actions sent for the card
    } cases[] = {
        // Printing failed: the job is cancelled, its failed card with it.
        {"error code=0 card=1 stage=print state=done_error", "183", "186", 1},
        // Aborted by error, OK: the card leaves the list with no command sent for it.
        {"error code=0 card=2 stage=print state=cancelled_by_error", "355", "354", 0},
        // Cancelled at the panel: the printer ended the card itself.
        {"panel_cancel card=3 stage=print", "353", "352", 0},
    };
    StartAgent("* 1 50\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        ASSERT_TRUE(Arm(c.fault));
        const int before = f_->CountLog("Cancel Action: action");
        ASSERT_NE(Print(1, 1), 0u);
        ASSERT_TRUE(f_->WaitQueueEmpty());
        EXPECT_TRUE(Eventually([&] { return agent_->Shown(c.title, c.text, "0"); }));
        EXPECT_EQ(f_->CountLog("Cancel Action: action"), before + c.cancels);
    }
    EXPECT_EQ(Outcomes(f_->Sim()).count("printed"), 0u);
}

TEST_P(RecoveryUsbE2E, AJamThatAbortsTheCardInModeNoneAsksFirst) {
    StartAgent("69539 1 50\n* 1 50\n");
    ASSERT_TRUE(Arm("error code=4003 card=1 stage=print clear_after=500 state=cancelled_by_error"));
    ASSERT_NE(Print(1, 0), 0u);
    ASSERT_TRUE(f_->WaitQueueEmpty());
    // The question first; its OK leads to the job-aborted message.
    EXPECT_TRUE(agent_->Shown("241", "222", std::to_string(65536 + 4003)));
    EXPECT_TRUE(Eventually([&] { return agent_->Shown("355", "354", "0"); }));
    const auto popups = agent_->Popups();
    ASSERT_GE(popups.size(), 2u);
    EXPECT_EQ(popups[0][4], std::to_string(65536 + 4003));
    EXPECT_EQ(Outcomes(f_->Sim()).count("printed"), 0u);
}

TEST_P(RecoveryUsbE2E, ACardToInsertByHandIsAskedForUntilInserted) {
    StartAgent("* stay\n");
    const std::string handFed =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" ?><job><card destination=\"eject\" "
        "source=\"0\"/><!-- card 1 --></job>";
    const _tagCorvixDevMode dm = JobFlowFixture::DevModeWith(1);
    ASSERT_NE(f_->Print(CardBlockOf(handFed, std::string(600, 'h')), 0, &dm), 0u);
    ASSERT_TRUE(Eventually([&] { return agent_->Shown("220", "223", "223"); }));
    EXPECT_FALSE(f_->WaitQueueEmpty(300ms));
    ASSERT_EQ(f_->Sim().control("insert"), "ok");
    ASSERT_TRUE(f_->WaitQueueEmpty());
    ASSERT_TRUE(Finished(1));
    EXPECT_EQ(Outcomes(f_->Sim()).at("printed"), (std::vector<int>{1}));
}

TEST_P(RecoveryUsbE2E, LowMediaWarnsAndTheJobGoesOn) {
    StartAgent("* 1 50\n");
    ASSERT_EQ(f_->Sim().control("media ribbon=20 film=15"), "ok");
    ASSERT_NE(Print(1, 1), 0u);
    ASSERT_TRUE(f_->WaitQueueEmpty());
    EXPECT_TRUE(Eventually(
        [&] { return agent_->Shown("124", "165", "20") && agent_->Shown("164", "179", "15"); }));
    ASSERT_TRUE(Finished(1));
    EXPECT_EQ(Outcomes(f_->Sim()).at("printed"), (std::vector<int>{1}));
    // The queue's "KillPopup" 1 keeps the warnings away; the job still prints.
    DWORD one = 1;
    ASSERT_EQ(SetPrinterDataExW(f_->Printer(), u"CORVIX_SETTING", u"KillPopup", REG_DWORD,
                                reinterpret_cast<BYTE*>(&one), 4),
              ERROR_SUCCESS);
    const std::size_t shown = agent_->Popups().size();
    ASSERT_NE(Print(1, 1), 0u);
    ASSERT_TRUE(f_->WaitQueueEmpty());
    ASSERT_TRUE(Finished(2));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(agent_->Popups().size(), shown);
}

TEST_P(RecoveryUsbE2E, AnUnpluggedPrinterTakesTheQueueOfflineAndTheJobStartsAgain) {
    StartAgent("* stay\n");
    auto offline = [&] {
        std::vector<BYTE> buf(8192);
        DWORD need = 0;
        return GetPrinterW(f_->Printer(), 2, buf.data(), static_cast<DWORD>(buf.size()), &need) &&
               (reinterpret_cast<PRINTER_INFO_2W*>(buf.data())->Attributes &
                PRINTER_ATTRIBUTE_WORK_OFFLINE) != 0;
    };
    // Unplugged once the first of two cards has started.
    ASSERT_NE(Print(2, 1), 0u);
    ASSERT_TRUE(f_->WaitLog("Start Action: card"));
    ASSERT_TRUE(Arm("offline for=8000"));
    ASSERT_TRUE(Eventually([&] { return offline(); })) << "the queue did not go offline";
    ASSERT_TRUE(Eventually([&] { return agent_->Shown("335", "336", "336"); }));
    ASSERT_TRUE(f_->WaitQueueEmpty(90s));
    EXPECT_FALSE(offline());
    EXPECT_GE(f_->CountLog("usb: device gone"), 1);
    EXPECT_GE(f_->CountLog("usb: device back"), 1);
    EXPECT_EQ(f_->CountLog("Start Action: card"), 3);
    // The spooler ran the job again from its first card: both cards printed after the return.
    const auto out = Outcomes(f_->Sim());
    ASSERT_TRUE(out.count("printed"));
    const auto printed = out.at("printed");
    ASSERT_GE(printed.size(), 2u);
    EXPECT_EQ(std::vector<int>(printed.end() - 2, printed.end()), (std::vector<int>{1, 2}));
    // A later job prints as usual: the job's document was released once.
    const std::size_t before = printed.size();
    ASSERT_NE(Print(1, 1), 0u);
    ASSERT_TRUE(f_->WaitQueueEmpty());
    EXPECT_TRUE(Eventually([&] {
        const auto now = Outcomes(f_->Sim());
        return now.count("printed") && now.at("printed").size() == before + 1;
    }));
}

INSTANTIATE_TEST_SUITE_P(Usb, RecoveryUsbE2E, ::testing::Values(Link::kUsb),
                         [](const auto&) { return std::string("Usb"); });

}  // namespace
