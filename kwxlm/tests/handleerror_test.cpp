// HandleError's walk over the cards against a simulated printer: a card of an aborted job is
// cancelled at the printer and nothing is dispatched, a card the printer reports printed leaves
// the list, and a card whose status cannot be read keeps its last status.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "jobflow_fixture.h"
#include "kwxlm/port.h"
#include "kwxlm/recovery.h"

namespace {

using lmtest::CardBlockOf;
using lmtest::JobFlowFixture;
using lmtest::Link;

const std::string kXml =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" ?><job><card destination=\"eject\"/></job>";

ActiveCard CardOf(DWORD action, DWORD job, LONG printState, std::uint16_t error = 0) {
    ActiveCard c{};
    c.actionId = action;
    c.jobId = job;
    std::memcpy(c.status + 32, &error, sizeof error);
    std::memcpy(c.status + 36, &printState, sizeof printState);
    return c;
}

TEST(HandleErrorWalk, AbortedPrintedAndUnreadableCards) {
    JobFlowFixture f(Link::kNetwork);
    ASSERT_NE(f.Port(), nullptr);
    // One printed card gives an action id the printer knows.
    ASSERT_NE(f.Print(CardBlockOf(kXml, std::string(300, 'x'))), 0u);
    ASSERT_TRUE(f.WaitQueueEmpty());
    const auto cards = f.Sim().state().cards;
    ASSERT_EQ(cards.size(), 1u);
    const DWORD action = cards[0].action_id;
    CQVCPort& p = *f.Port();
    constexpr DWORD kJob = 41, kAborted = 40, kNotDispatched = 777;
    p.m_dwjobid = kJob;
    QVCResponseHdr reply{};
    reply.printerError = 4003;

    // A card of a job marked aborted: one Cancel Action, the card leaves, nothing is dispatched.
    p.SetErrorWndStatus(2, kAborted, TRUE);
    p.m_vCards = {CardOf(action, kAborted, 2)};
    p.m_dwLastError = 4003;
    p.m_dwErrorJobId = kNotDispatched;
    const int cancelsBefore = f.CountLog("Cancel Action: action " + std::to_string(action));
    int erased = 0;
    EXPECT_EQ(p.HandleError(reply, kJob, &erased), 0);
    EXPECT_EQ(erased, 1);
    EXPECT_TRUE(p.m_vCards.empty());
    EXPECT_EQ(p.m_dwLastError.load(), 0u);
    EXPECT_EQ(p.m_dwErrorJobId.load(), kNotDispatched);
    EXPECT_EQ(f.CountLog("Cancel Action: action " + std::to_string(action)), cancelsBefore + 1);

    // A card the printer reports done_ok leaves; the error waits for the next poll.
    p.m_vCards = {CardOf(action, kJob, 2)};
    p.m_dwLastError = 4003;
    erased = 0;
    EXPECT_EQ(p.HandleError(reply, kJob, &erased), 0);
    EXPECT_EQ(erased, 1);
    EXPECT_TRUE(p.m_vCards.empty());
    EXPECT_EQ(p.m_dwErrorJobId.load(), kNotDispatched);

    // A status that cannot be read keeps the card as it was (jammed), and the error is
    // dispatched: the jam is told for that card.
    std::string error;
    ASSERT_TRUE(f.Sim().add_faults("drop command=168 selector=2", &error)) << error;
    p.m_dwErrorRecoveryMode = 1;
    p.m_vCards = {CardOf(action, kJob, 2, 4003)};
    erased = 0;
    EXPECT_EQ(p.HandleError(reply, kJob, &erased), 0);
    EXPECT_EQ(erased, 0);
    ASSERT_EQ(p.m_vCards.size(), 1u);
    EXPECT_EQ(kwxlm::CardPrintState(p.m_vCards[0]), 2);
    EXPECT_EQ(kwxlm::CardErrorCode(p.m_vCards[0]), 4003);
    EXPECT_EQ(p.m_dwErrorJobId.load(), kJob);
    p.CloseRunningPopup();
    p.m_vCards.clear();
}

}  // namespace
