// Error recovery without a printer: the dispatch table, the card rules of the card feed
// handlers, the answer word, the error popup's answer handling, the catalogue's variants on the
// port and the error display program's answers. Popups are answered from a script and popup
// threads are recorded instead of started.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "base/time.h"
#include "kwxlm/port.h"
#include "kwxlm/recovery.h"
#include "qvj/status.h"

namespace {

using kwxlm::ErrorHandler;

// A port whose popups are answered from a script and whose popup threads are recorded.
class ScriptedPort : public CQVCPort {
public:
    // Keeps what tests compare of a popup call: the title id, the text id and the error code. The
    // string and the last two numbers handed to ShowJobPopup are dropped.
    struct Shown {
        DWORD title, text, code;
    };
    // Returning true means the request has been taken over. Returning false leaves it untouched
    // and still owned by the caller, and nothing is recorded, so a refused start shows up as empty
    // lists in the tests.
    bool StartPopupThread(PopupThread kind, ErrorPopupRequest* request) override {
        if (refuseThreads)
            return false;
        kinds.push_back(kind);
        // The copy must be made before the request is handed on or deleted, since the tests read
        // its fields afterwards.
        requests.push_back(*request);
        // Running the job-end thread body on the caller's stack means its answer is already
        // recorded when StartPopupThread returns, so a handler that waits for the answer can be
        // tested on one thread. Other popup kinds are still just recorded and freed. This branch
        // returns without the delete below because the request was passed on.
        if (runJobEnd && kind == PopupThread::kJobEnd) {
            JobEndErrorThread(request);  // as its thread would, at once
            return true;
        }
        delete request;
        return true;
    }
    // Takes over the warning as StartPopupThread does a request, but ignores refuseThreads and so
    // cannot fail.
    bool StartMediaWarning(MediaWarning* warning) override {
        warnings.push_back(*warning);
        delete warning;
        return true;
    }
    // Answers come from the front of the script, one for each popup. An exhausted script answers
    // 1, which the answer tests treat as OK, so a test that doesn't care about the answer can
    // leave the script empty.
    int ShowJobPopup(DWORD title, DWORD text, LPCWSTR, DWORD code, DWORD, DWORD) override {
        shown.push_back({title, text, code});
        if (answers.empty())
            return 1;
        const int a = answers.front();
        answers.pop_front();
        return a;
    }
    // Counts the calls so that a test can tell that popups were closed exactly once or not at all.
    void CloseErrorMessages() override { ++closes; }

    // A card as the printer last reported it.
    void AddCard(DWORD action, DWORD job, std::uint16_t error, LONG printState, LONG position = 0) {
        // Value initialisation zeroes the fields not set here, so a card differs from the next
        // just in what the test passed.
        ActiveCard c{};
        c.actionId = action;
        c.jobId = job;
        Corvix::QVJobStatus st{};
        st.error_code = error;
        // The cast goes to whatever type the field has, so that tests can pass plain LONG numbers
        // for print states.
        st.print_state = static_cast<decltype(st.print_state)>(printState);
        st.position_in_transport = static_cast<decltype(st.position_in_transport)>(position);
        // The card holds the printer's status as raw bytes, so the structure is copied in byte by
        // byte. The length is that of the card's buffer, so the structure must be at least as
        // large.
        std::memcpy(c.status, &st, sizeof c.status);
        m_vCards.push_back(c);
    }
    // Finds the marked jobs by probing HasJobId for ids 1 to 99, so the result is in ascending
    // order and a marked job with a higher id would be missed. Test job ids have to stay below
    // 100.
    std::vector<DWORD> Aborted() {
        std::vector<DWORD> out;
        for (DWORD j = 1; j < 100; ++j)
            if (HasJobId(j))
                out.push_back(j);
        return out;
    }

    // While set, StartPopupThread fails as if the thread could not be created.
    bool refuseThreads = false;
    bool runJobEnd = false;
    std::vector<MediaWarning> warnings;
    std::vector<PopupThread> kinds;
    std::vector<ErrorPopupRequest> requests;
    std::vector<Shown> shown;
    // Popup results still to be given, first one next. Tests fill it before the call that shows
    // the popup.
    std::deque<int> answers;
    int closes = 0;
};

// kJob is the job the tests make current on the port, and kOther plays a job that isn't. They
// differ from the card action ids used below, so a mix-up of the two kinds of id fails a test.
constexpr DWORD kJob = 7, kOther = 5;
constexpr LONG kInProgress = 2, kDoneError = 8, kCancelledByError = 10, kPrinting = 43;

// ---- Dispatch -------------------------------------------------------------------------------

TEST(ErrorDispatch, EveryRowByCodeAndMode) {
    // The columns are the handler names expected for recovery modes 2, 1, 0 and 3, in that order.
    // Mode 3 stands for a value outside the three known modes.
    struct Row {
        DWORD code;
        const char* full;
        const char* standard;
        const char* none;
        const char* other;
    };
    // An unknown mode mostly gets the same handler as mode 1. The exceptions are 9002, 9004 and
    // 17008, where it gets the None handler instead. For example, 4003 in mode 3 gives
    // CardJamStandard, but 9002 in mode 3 gives MagWriteNone. Codes with one name in all four
    // columns don't depend on the mode.
    const Row rows[] = {
        {4001, "OutOfCardsFull", "OutOfCardsStandard", "OutOfCardsStandard", "OutOfCardsStandard"},
        {4003, "CardJamFull", "CardJamStandard", "CardJamNone", "CardJamStandard"},
        {4010, "OutOfRibbon", "OutOfRibbon", "OutOfRibbon", "OutOfRibbon"},
        {5001, "OutOfRibbon", "OutOfRibbon", "OutOfRibbon", "OutOfRibbon"},
        {4012, "RibbonJamFull", "RibbonJamStandard", "RibbonJamNone", "RibbonJamStandard"},
        {5003, "RibbonJamFull", "RibbonJamStandard", "RibbonJamNone", "RibbonJamStandard"},
        {5007, "RibbonJamFull", "RibbonJamStandard", "RibbonJamNone", "RibbonJamStandard"},
        {4014, "CardNotDetectedFull", "CardNotDetectedStandard", "CardNotDetectedNone",
         "CardNotDetectedStandard"},
        {4015, "CardNotInserted", "CardNotInserted", "CardNotInserted", "CardNotInserted"},
        {7008, "DoorOpenFullPre", "DoorOpenStandardPre", "DoorOpenNonePre", "DoorOpenStandardPre"},
        {7034, "RejectBinFullStandard", "RejectBinFullStandard", "RejectBinFullStandard",
         "RejectBinFullStandard"},
        {9002, "MagWriteFull", "MagWriteStandard", "MagWriteNone", "MagWriteNone"},
        {9004, "MagWriteFull", "MagWriteStandard", "MagWriteNone", "MagWriteNone"},
        {13006, "CancelFromOCPFull", "CancelFromOCPStandard", "CancelFromOCPStandard",
         "CancelFromOCPStandard"},
        {14003, "HCBSensorFull", "HCBSensorErrorStandard", "HCBSensorErrorStandard",
         "HCBSensorErrorStandard"},
        {17005, "TopLaminateFeedFailFull", "TopLaminateFeedFailStandard",
         "TopLaminateFeedFailStandard", "TopLaminateFeedFailStandard"},
        {17006, "TopLaminateFeedFailFull", "TopLaminateFeedFailStandard",
         "TopLaminateFeedFailStandard", "TopLaminateFeedFailStandard"},
        {17007, "TopLaminateRegistrationFull", "TopLaminateRegistrationStandard",
         "TopLaminateRegistrationStandard", "TopLaminateRegistrationStandard"},
        {17031, "TopLaminateRegistrationFull", "TopLaminateRegistrationStandard",
         "TopLaminateRegistrationStandard", "TopLaminateRegistrationStandard"},
        {17008, "LaminatorCardFeedFailFull", "LaminatorCardFeedFailStandard",
         "LaminatorCardFeedFailNone", "LaminatorCardFeedFailNone"},
        {17009, "LaminatorEarlyCardJamFull", "LaminatorEarlyCardJamStandard",
         "LaminatorEarlyCardJamNone", "LaminatorEarlyCardJamStandard"},
        {17010, "LaminatorEarlyCardJamFull", "LaminatorEarlyCardJamStandard",
         "LaminatorEarlyCardJamNone", "LaminatorEarlyCardJamStandard"},
        {17011, "LaminatorEarlyCardJamFull", "LaminatorEarlyCardJamStandard",
         "LaminatorEarlyCardJamNone", "LaminatorEarlyCardJamStandard"},
        {17026, "TopLaminateOutFull", "TopLaminateOutStandard", "TopLaminateOutStandard",
         "TopLaminateOutStandard"},
        {17027, "TopLaminateOutFull", "TopLaminateOutStandard", "TopLaminateOutStandard",
         "TopLaminateOutStandard"},
        {17028, "TopLaminateOutFull", "TopLaminateOutStandard", "TopLaminateOutStandard",
         "TopLaminateOutStandard"},
        {17038, "LamDoorOpenFull", "LamDoorOpenStandard", "LamDoorOpenStandard",
         "LamDoorOpenStandard"},
    };
    for (const Row& r : rows) {
        // The names are C strings, so they are compared by content; comparing the pointers would
        // depend on how the literals are stored.
        EXPECT_STREQ(ErrorHandlerName(kwxlm::DispatchErrorHandler(r.code, 2)), r.full) << r.code;
        EXPECT_STREQ(ErrorHandlerName(kwxlm::DispatchErrorHandler(r.code, 1)), r.standard)
            << r.code;
        EXPECT_STREQ(ErrorHandlerName(kwxlm::DispatchErrorHandler(r.code, 0)), r.none) << r.code;
        EXPECT_STREQ(ErrorHandlerName(kwxlm::DispatchErrorHandler(r.code, 3)), r.other) << r.code;
    }
    // These codes lie in the gaps between rows of the table or just beside them, such as 4002
    // between 4001 and 4003, and 4016 after 4015. They catch a range test in the dispatch that
    // reaches one code too far.
    std::vector<DWORD> defaults = {17029, 17030, 4002, 19003, 0, 4016};
    // 17011 and 17026 on either side have handlers, so both ends of this gap are checked.
    for (DWORD c = 17012; c <= 17025; ++c)
        defaults.push_back(c);
    // This gap lies between 17031 and 17038, which also have handlers.
    for (DWORD c = 17032; c <= 17037; ++c)
        defaults.push_back(c);
    for (DWORD code : defaults)
        for (DWORD mode : {0u, 1u, 2u, 3u})
            EXPECT_EQ(kwxlm::DispatchErrorHandler(code, mode), ErrorHandler::kDefault)
                << code << " mode " << mode;
}

TEST(ErrorDispatch, BuiltHandlersRunAndTheOthersFallToTheDefault) {
    // 4001 in mode None reaches OutOfCardsStandard: card 2 reports it, a plain request.
    ScriptedPort p;
    // The card rules tell the port's own job from others, so the current job is set before any
    // card is added.
    p.m_dwjobid = kJob;
    p.m_dwErrorRecoveryMode = 0;
    p.AddCard(1, kJob, 0, kPrinting);
    // Card 1 reports no error, so the request has to carry action id 2. A handler that simply took
    // the first card would fail here.
    p.AddCard(2, kJob, 4001, kInProgress);
    p.DispatchError(4001, kJob);
    ASSERT_EQ(p.requests.size(), 1u);
    EXPECT_EQ(p.requests[0].actionId, 2);
    EXPECT_EQ(p.requests[0].choice, 0);
    EXPECT_EQ(p.requests[0].titleId, 148);
    EXPECT_EQ(p.requests[0].textId, 149);
    // A laminator error without a handler of its own goes to the default, which asks in mode None.
    p.requests.clear();
    // The same two cards are still on the list, yet the request has action id 0: the default
    // handler ties its message to the job and not to a card.
    p.DispatchError(17020, kJob);
    ASSERT_EQ(p.requests.size(), 1u);
    EXPECT_EQ(p.requests[0].errorCode, 17020);
    EXPECT_EQ(p.requests[0].actionId, 0);
    EXPECT_EQ(p.requests[0].choice, 1);
    EXPECT_TRUE(kwxlm::IsErrorHandlerBuilt(ErrorHandler::kDoorOpenNonePre));
    EXPECT_TRUE(kwxlm::IsErrorHandlerBuilt(ErrorHandler::kCardJamNone));
}

// Mode 0 asks and the other modes tell, with one exception: 19001, 19003 and 19999 are told even
// in mode 0 while m_bAddressMatch is 0. With the flag set, 19003 is asked again. 18999 and 20000
// sit just outside that group and are asked without the flag.
TEST(ErrorDispatch, DefaultHandlerAsksOnlyInModeNone) {
    struct Row {
        DWORD code, mode;
        BOOL addressMatch;
        int choice;
    } rows[] = {
        {17020, 0, 0, 1}, {17020, 1, 0, 0}, {17020, 2, 0, 0}, {17020, 3, 0, 0}, {19003, 0, 0, 0},
        {19003, 0, 1, 1}, {19001, 0, 0, 0}, {19999, 0, 0, 0}, {20000, 0, 0, 1}, {18999, 0, 0, 1},
    };
    for (const Row& r : rows) {
        ScriptedPort p;
        p.m_dwErrorRecoveryMode = r.mode;
        p.m_bAddressMatch = r.addressMatch;
        // The return value is 1 whether the user is asked or told, so the difference shows just in
        // the recorded request.
        EXPECT_EQ(p.HandleDefaultError(r.code, kJob), 1);
        ASSERT_EQ(p.requests.size(), 1u);
        const ErrorPopupRequest& q = p.requests[0];
        EXPECT_EQ(q.choice, r.choice) << r.code << " mode " << r.mode;
        EXPECT_EQ(q.plain, 0);
        EXPECT_EQ(q.errorCode, static_cast<int>(r.code));
        EXPECT_EQ(q.jobId, static_cast<int>(kJob));
        // The default handler leaves the text id at 0, while the card handlers fill in the ids of
        // their message.
        EXPECT_EQ(q.textId, 0);
        // The port also remembers which job the error belongs to, besides the id in the request.
        EXPECT_EQ(p.m_dwErrorJobId.load(), kJob);
    }
}

TEST(ErrorDispatch, HandleError1DropsWhileJobAbortedIsPendingAndReportsAFailedThread) {
    ScriptedPort p;
    p.m_bDisplayAborted = 1;
    // The initialiser is positional: port, error code, job id, action id, text id, title id,
    // plain, choice. A dropped request returns 1 just as a started one does, so only the empty
    // list below proves that nothing was shown.
    EXPECT_EQ(p.HandleError1(new ErrorPopupRequest{&p, 4003, 7, 1, 0, 0, 0, 1}), 1);
    EXPECT_TRUE(p.requests.empty());
    p.m_bDisplayAborted = 0;
    p.refuseThreads = true;
    EXPECT_EQ(p.HandleError1(new ErrorPopupRequest{&p, 4003, 7, 1, 0, 0, 0, 1}), -1);
    p.refuseThreads = false;
    // Leaves an old answer behind. The popup thread is recorded and doesn't run, so the 1 read
    // below can come from nowhere but HandleError1 itself. Without that reset, a waiting caller
    // would take the last popup's answer for the new one.
    p.m_dwErrorWndStatus = 4;
    EXPECT_EQ(p.HandleError1(new ErrorPopupRequest{&p, 4003, 7, 1, 0, 0, 0, 1}), 1);
    // One entry for three calls: neither the dropped request nor the refused thread was recorded.
    ASSERT_EQ(p.kinds.size(), 1u);
    EXPECT_EQ(p.kinds[0], CQVCPort::PopupThread::kError);
    EXPECT_EQ(p.GetPopupResult(), 1);  // reset before the popup
}

TEST(ErrorDispatch, NoCardShowsThePlainMessageOfTheReplysError) {
    ScriptedPort p;
    p.m_dwjobid = kJob;
    // The error code comes from the reply header alone here, because the port has no cards and no
    // card is passed.
    QVCResponseHdr reply{};
    reply.printerError = 4001;
    EXPECT_EQ(p.HandleError(reply, kJob, nullptr), 0);
    ASSERT_EQ(p.requests.size(), 1u);
    EXPECT_EQ(p.requests[0].errorCode, 4001);
    EXPECT_EQ(p.requests[0].plain, 1);
    EXPECT_EQ(p.requests[0].choice, 0);
    EXPECT_EQ(p.requests[0].jobId, static_cast<int>(kJob));
    p.m_bDisplayAborted = 1;
    // The return value changes from 0 to 1 when a pending job-aborted display drops the message,
    // and the request count stays at one.
    EXPECT_EQ(p.HandleError(reply, kJob, nullptr), 1);
    EXPECT_EQ(p.requests.size(), 1u);
}

// ---- Card rules -----------------------------------------------------------------------------

struct CardSpec {
    DWORD job;
    std::uint16_t error;
    LONG printState;
};

// One list of cards and the outcome expected from it. When card is 0, after is what counts and
// choice is not read; otherwise the last error must still be the code.
struct RuleCase {
    const char* label;
    DWORD code;
    DWORD mode;
    std::vector<CardSpec> cards;
    int card;     // chosen card from 1; 0: no request
    int choice;   // for a request
    DWORD after;  // m_dwLastError after an unhandled outcome
};

// For a jam, a failed card leads to a question (choice 1) and a card that merely reports the error
// leads to a message (choice 0), except that mode 0 asks in both cases. Each row starts with a new
// port, so no answer or error carries over from the row before.
TEST(CardFeedRules, ChooseTheCardAndTheKindOfQuestion) {
    // Reports the jam itself but has not failed, whereas idle below has neither an error nor a
    // failed state.
    const CardSpec jam{kJob, 4003, kInProgress};
    const CardSpec idle{kJob, 0, kPrinting};
    // Full mode takes a single card; two jams give no request. Standard takes up to three, and
    // four give none. A failed card of another job puts the question on card 1: {idle, failed card
    // of job 5} asks with action 11 and job 7, while a failed second card of job 7 asks with
    // action 12. Out of cards in standard mode keeps 4001 as last error for no card or four, where
    // the other unhandled rows clear it to 0.
    const RuleCase cases[] = {
        {"full, cancelled_by_error", 4003, 2, {{kJob, 0, kCancelledByError}}, 1, 1, 0},
        {"full, reports", 4003, 2, {jam}, 1, 0, 0},
        {"full, neither", 4003, 2, {idle}, 0, 0, 0},
        {"full, two cards", 4003, 2, {jam, jam}, 0, 0, 0},
        {"standard, failed of another job", 4003, 1, {idle, {kOther, 0, kDoneError}}, 1, 1, 0},
        {"standard, failed of this job", 4003, 1, {idle, {kJob, 0, kDoneError}}, 2, 1, 0},
        {"standard, failed first", 4003, 1, {{kOther, 0, kDoneError}, jam}, 1, 1, 0},
        {"standard, only card 3 reports", 4003, 1, {idle, idle, jam}, 3, 0, 0},
        {"standard, one card as full", 4003, 1, {{kJob, 0, kDoneError}}, 1, 1, 0},
        {"standard, four cards", 4003, 1, {jam, jam, jam, jam}, 0, 0, 0},
        {"other mode as standard", 4003, 3, {idle, jam}, 2, 0, 0},
        {"none, one reporting", 4003, 0, {jam}, 1, 1, 0},
        {"none, two reporting", 4003, 0, {idle, jam}, 2, 1, 0},
        {"none, failed of another job", 4003, 0, {idle, idle, {kOther, 0, kDoneError}}, 1, 1, 0},
        {"out of cards, none, card 2", 4001, 0, {idle, {kJob, 4001, kInProgress}}, 2, 0, 0},
        {"out of cards, standard, no card", 4001, 1, {}, 0, 0, 4001},
        {"out of cards, standard, four", 4001, 1, {idle, idle, idle, idle}, 0, 0, 4001},
        {"out of cards, full, no card", 4001, 2, {}, 0, 0, 0},
        {"out of cards, full, four", 4001, 2, {idle, idle, idle, idle}, 0, 0, 0},
        {"out of cards, standard, none reports", 4001, 1, {idle, idle}, 0, 0, 0},
        {"panel cancel, standard, card 2", 13006, 1, {idle, {kJob, 13006, kInProgress}}, 2, 0, 0},
        {"panel cancel, full, two", 13006, 2, {idle, {kJob, 13006, kInProgress}}, 0, 0, 0},
        {"not detected, standard, none reports", 4014, 1, {idle, {kJob, 0, kDoneError}}, 0, 0, 0},
        {"not detected, none, failed", 4014, 0, {{kJob, 0, kCancelledByError}}, 1, 1, 0},
        {"not detected, none, three", 4014, 0, {idle, idle, {kJob, 4014, 2}}, 3, 1, 0},
        {"not detected, full", 4014, 2, {{kJob, 4014, kInProgress}}, 1, 0, 0},
        {"not inserted, other code", 4015, 0, {{kJob, 4003, kInProgress}}, 0, 0, 0},
        {"not inserted, full, one", 4015, 2, {{kJob, 4015, kInProgress}}, 1, 0, 0},
        {"not inserted, two", 4015, 2, {idle, {kJob, 4015, kInProgress}}, 2, 0, 0},
    };
    for (const RuleCase& c : cases) {
        SCOPED_TRACE(c.label);
        ScriptedPort p;
        p.m_dwjobid = kJob;
        p.m_dwErrorRecoveryMode = c.mode;
        // Set to the code beforehand, as if the error had just been noticed. This is what lets the
        // test tell a last error that was kept from one that was cleared to 0.
        p.m_dwLastError = c.code;
        // Action ids start at 11, so card 2 has action 12. They can't be mistaken for a list
        // position or for job 5 or 7.
        DWORD action = 10;
        for (const CardSpec& s : c.cards)
            p.AddCard(++action, s.job, s.error, s.printState);
        p.DispatchError(c.code, kJob);
        EXPECT_EQ(p.m_vCards.size(), c.cards.size());  // the list is never changed
        if (c.card == 0) {
            EXPECT_TRUE(p.requests.empty());
            // An unhandled error is usually cleared to 0, but some out-of-cards rows expect it to
            // be kept, so the value comes from the row.
            EXPECT_EQ(p.m_dwLastError.load(), c.after);
            continue;
        }
        ASSERT_EQ(p.requests.size(), 1u);
        const ErrorPopupRequest& q = p.requests[0];
        // Cards are numbered from 1 in the table. The index can't go below zero, because card 0
        // has already left through the continue above.
        const CardSpec& chosen = c.cards[static_cast<std::size_t>(c.card - 1)];
        EXPECT_EQ(q.actionId, 10 + c.card);
        EXPECT_EQ(q.jobId, static_cast<int>(chosen.job));
        EXPECT_EQ(q.errorCode, static_cast<int>(c.code));
        EXPECT_EQ(q.choice, c.choice);
        EXPECT_EQ(q.plain, 0);
        EXPECT_EQ(p.m_dwLastError.load(), c.code);  // kept until the user answers
    }
}

TEST(CardFeedRules, RequestsCarryTheCataloguesIdsOfTheirVariant) {
    ScriptedPort p;
    p.m_dwjobid = kJob;
    p.m_dwErrorRecoveryMode = 2;
    p.AddCard(3, kJob, 0, kDoneError);
    // Called directly, so the dispatch table plays no part in this test. The failed card gets the
    // question text 222.
    p.CardJamFull();
    ASSERT_EQ(p.requests.size(), 1u);
    EXPECT_EQ(p.requests[0].titleId, 241);
    EXPECT_EQ(p.requests[0].textId, 222);
    // The list must be emptied first, because the full-mode handler makes no request when there
    // are two cards.
    p.m_vCards.clear();
    p.AddCard(4, kJob, 4003, kInProgress);
    p.CardJamFull();
    ASSERT_EQ(p.requests.size(), 2u);
    EXPECT_EQ(p.requests[1].titleId, 241);
    // The title stays 241 while the text changes from 222 to 242, since this card reports the jam
    // without having failed. The same pairs appear for 4003 in the catalogue test below.
    EXPECT_EQ(p.requests[1].textId, 242);
}

// ---- Answers --------------------------------------------------------------------------------

TEST(ErrorAnswers, SetErrorWndStatusMapsResultsAndMarksOldJobs) {
    // The inputs are the popup's result, whether it belongs to the current job, and the two flags
    // that affect an old job's answer.
    struct Row {
        int status;
        bool current, pending, commError;
        int answer;
        bool aborted;  // the job is marked and the error cleared
    };
    // Results 2 and 3 give 2, result 4 stays 4 and the rest give 1. With 2 or 3 for an old job,
    // that job is marked as aborted and the answer becomes 1, so the current job isn't cancelled
    // for it. The answer stays 2 when a communication error is set and no done error is pending,
    // though the old job is still marked. Result 4 marks no job.
    const Row rows[] = {
        {0, true, false, false, 1, false},   {1, false, true, true, 1, false},
        {-1, false, false, false, 1, false}, {2, true, true, true, 2, false},
        {3, true, false, false, 2, false},   {2, false, true, false, 1, true},
        {2, false, true, true, 1, true},     {3, false, false, false, 1, true},
        {2, false, false, true, 2, true},    {4, true, false, false, 4, false},
        {4, false, true, true, 4, false},    {5, true, false, false, 1, false},
        {6, false, false, true, 1, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(::testing::Message() << "status " << r.status << " current " << r.current
                                          << " pending " << r.pending << " comm " << r.commError);
        ScriptedPort p;
        p.m_dwjobid = kJob;
        p.m_bDoneErrorPending = r.pending;
        p.m_bCommError = r.commError;
        p.m_dwLastError = 4003;
        // m_dwjobid stays at job 7 either way; an old job is simulated by passing 5 instead.
        const DWORD job = r.current ? kJob : kOther;
        EXPECT_EQ(p.SetErrorWndStatus(r.status, job, TRUE), r.answer);
        EXPECT_EQ(p.GetPopupResult(), r.answer);
        EXPECT_EQ(p.Aborted(), r.aborted ? std::vector<DWORD>{kOther} : std::vector<DWORD>{});
        // Marking the old job also clears the last error. An answer that marks nothing must leave
        // both it and the pending flag as they were.
        EXPECT_EQ(p.m_dwLastError.load(), r.aborted ? 0u : 4003u);
        EXPECT_EQ(p.m_bDoneErrorPending.load(), r.aborted ? FALSE : BOOL(r.pending));
    }
}

TEST(ErrorAnswers, ErrorPopupActsOnItsResult) {
    // Inputs are the code, the kind of request and the popup's result; the rest is the state
    // expected on the port once the popup thread has finished.
    struct Row {
        DWORD code;
        int choice, plain;
        int result;
        BOOL displayAborted, eraseCards, clearOnCancel;
        DWORD lastError;  // before: 4001
        int answer;
        DWORD shownCode;  // what the popup service was handed
    };
    // A question is shown with 65536 added to its code, so 4003 becomes 69539; plain requests and
    // codes without a question text stay unmarked. Results 1 and 6 to a 4003 question abort the
    // job, but 0 and -1 do not, although the answer word is 1 for all four. 13007 erases the cards
    // instead of setting the aborted display. The clear-on-cancel flag follows the code and not
    // the answer: 4001 sets it with result 1, 4015 with result 2.
    const Row rows[] = {
        {4001, 1, 0, 1, 1, 0, 1, 4001, 1, 4001},          // no question text: unmarked
        {4003, 1, 0, 1, 1, 0, 0, 4001, 1, 65536 + 4003},  // asked, OK: job aborted
        {4003, 1, 1, 1, 1, 0, 0, 4001, 1, 4003},          // plain shown, choice handling
        {4003, 0, 0, 1, 0, 0, 0, 0, 1, 4003},             // told, OK: raised again next poll
        {13007, 0, 0, 1, 0, 1, 0, 4001, 1, 13007},
        {13007, 1, 0, 6, 0, 1, 0, 4001, 1, 13007},
        {4003, 1, 0, 6, 1, 0, 0, 4001, 1, 65536 + 4003},
        {4003, 0, 0, 6, 0, 0, 0, 4001, 1, 4003},
        {4015, 0, 0, 2, 0, 0, 1, 4001, 2, 4015},
        {17012, 1, 0, 2, 0, 0, 0, 4001, 2, 65536 + 17012},
        {4003, 1, 0, 4, 0, 0, 0, 4001, 4, 65536 + 4003},
        {4003, 1, 0, 0, 0, 0, 0, 4001, 1, 65536 + 4003},
        {4003, 1, 0, -1, 0, 0, 0, 4001, 1, 65536 + 4003},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(::testing::Message()
                     << r.code << " choice " << r.choice << " result " << r.result);
        ScriptedPort p;
        p.m_dwjobid = kJob;
        // Differs from most codes in the table, so that the one row expecting 0 shows a real
        // clearing. That row needs result 1; the same message closed with 6 leaves 4001 in place.
        p.m_dwLastError = 4001;
        p.answers = {r.result};
        p.ErrorPopupThread(new ErrorPopupRequest{&p, static_cast<std::int32_t>(r.code),
                                                 static_cast<std::int32_t>(kJob), 3, 0, 0, r.plain,
                                                 r.choice});
        ASSERT_EQ(p.shown.size(), 1u);
        EXPECT_EQ(p.shown[0].code, r.shownCode);
        EXPECT_EQ(p.m_bDisplayAborted.load(), r.displayAborted);
        EXPECT_EQ(p.m_bEraseCards.load(), r.eraseCards);
        // The job id is recorded along with either flag, so later code knows which job the
        // aborting or erasing applies to.
        EXPECT_EQ(p.m_dwaboted.load(), r.displayAborted || r.eraseCards ? kJob : 0u);
        EXPECT_EQ(p.m_bClearErrorOnCancel.load(), r.clearOnCancel);
        EXPECT_EQ(p.m_dwLastError.load(), r.lastError);
        EXPECT_EQ(p.GetPopupResult(), r.answer);
        // Both marks of a visible popup have to be taken back whatever the result was, including 0
        // and -1.
        EXPECT_EQ(p.m_bErrorWndShown.load(), FALSE);
        EXPECT_EQ(p.m_dwShownError.load(), 0u);
    }
    // Code 0 shows nothing and leaves the answer word alone.
    ScriptedPort p;
    // Preloaded with 4 so that a reset to 1 would be noticed. A request with code 0 must return
    // before it touches the answer.
    p.m_dwErrorWndStatus = 4;
    p.ErrorPopupThread(new ErrorPopupRequest{&p, 0, 7, 0, 0, 0, 0, 1});
    EXPECT_TRUE(p.shown.empty());
    EXPECT_EQ(p.GetPopupResult(), 4);
}

TEST(ErrorAnswers, JobEndPopupCancelsExceptAbortedByError) {
    // erase is expected for 13007 alone, the one code whose answer is also passed through
    // unchanged.
    struct Row {
        DWORD code;
        int result;
        int answer;
        BOOL erase;
    } rows[] = {
        {186, 1, 2, 0}, {352, 4, 2, 0}, {13005, 1, 2, 0}, {13007, 1, 1, 1}, {13007, 2, 2, 1}};
    for (const Row& r : rows) {
        ScriptedPort p;
        p.m_dwjobid = kJob;
        p.m_bDoneErrorPending = 1;
        // Set before the popup so that both outcomes can be seen: 13007 takes the flag back, and
        // the other codes leave it set.
        p.m_bDisplayAborted = 1;
        // For the other codes the user's choice has no influence: 352 is answered with 4 here and
        // still ends as 2, which cancels the job.
        p.answers = {r.result};
        p.JobEndErrorThread(new ErrorPopupRequest{&p, static_cast<std::int32_t>(r.code),
                                                  static_cast<std::int32_t>(kJob), 0, 354, 355, 0,
                                                  0});
        ASSERT_EQ(p.shown.size(), 1u) << r.code;
        // The request lists the text id before the title id, so 354, 355 must arrive as text 354
        // and title 355. Swapped ids would show up here.
        EXPECT_EQ(p.shown[0].title, 355u);
        EXPECT_EQ(p.shown[0].text, 354u);
        // The popup gets code 0 instead of the request's code, unlike in ErrorPopupThread.
        EXPECT_EQ(p.shown[0].code, 0u);
        EXPECT_EQ(p.GetPopupResult(), r.answer) << r.code;
        EXPECT_EQ(p.m_bEraseCards.load(), r.erase) << r.code;
        EXPECT_EQ(p.m_bDisplayAborted.load(), r.erase ? FALSE : TRUE) << r.code;
        EXPECT_EQ(p.m_bDoneErrorPending.load(), FALSE);
    }
}

TEST(ErrorAnswers, TheOtherPopupsShowTheirIdsAndRecordTheAnswer) {
    ScriptedPort p;
    p.m_dwjobid = kJob;
    // The three popups below share one port and take these answers in order, so their calls can't
    // be reordered without changing the expectations.
    p.answers = {2, 1, 4};
    // The request's code doubles as the text id: 381 is shown as the text, with 380 as both title
    // and code. Fields left out of the initialiser keep their defaults.
    p.LamModeErrorWndThread(new ErrorPopupRequest{&p, 381, static_cast<std::int32_t>(kJob)});
    EXPECT_EQ(p.GetPopupResult(), 2);
    EXPECT_EQ(p.m_dwErrorTitleId.load(), 380u);
    EXPECT_EQ(p.m_dwErrorTextId.load(), 381u);
    p.m_bAddressMatch = 1;
    p.CommFailWndThread(new ErrorPopupRequest{&p, 0, static_cast<std::int32_t>(kJob)});
    EXPECT_EQ(p.GetPopupResult(), 1);
    // This popup has a shown flag of its own, apart from m_bErrorWndShown, and it too must be down
    // again after the answer.
    EXPECT_EQ(p.m_bCommFailWndShown.load(), FALSE);
    p.InsertCardWndThread(new ErrorPopupRequest{&p, 0, static_cast<std::int32_t>(kJob)});
    EXPECT_EQ(p.GetPopupResult(), 4);
    ASSERT_EQ(p.shown.size(), 3u);
    EXPECT_EQ(p.shown[0].title, 380u);
    EXPECT_EQ(p.shown[0].text, 381u);
    EXPECT_EQ(p.shown[0].code, 380u);
    EXPECT_EQ(p.shown[1].title, 335u);
    EXPECT_EQ(p.shown[1].text, 799u);
    EXPECT_EQ(p.shown[1].code, 799u);
    EXPECT_EQ(p.shown[2].title, 220u);
    EXPECT_EQ(p.shown[2].text, 223u);
    EXPECT_EQ(p.m_bErrorWndShown.load(), FALSE);
}

TEST(ErrorMessages, VariantsStoreTheirIdsAndFixTheirResults) {
    // popup is what the user answers and result is what the caller gets; the two differ for codes
    // whose outcome is fixed.
    struct Row {
        DWORD code;
        bool question;
        int popup;   // the service's answer
        int result;  // what the variant returns
        DWORD title, text, buttons, shownCode;
        bool shown;
    };
    // 13003 returns 2 whatever is answered, and 12005 turns an OK into -1 when told and 2 when
    // asked. For 4003 the answer is passed on unchanged. Question marking and buttons are
    // separate: 4015 is shown as 69551, that is 65536 + 4015, but has buttons 0. Code 0 and the
    // uncatalogued 4016 show nothing, yet their results differ: -1 or 2 for code 0, and 1 for
    // 4016.
    const Row rows[] = {
        {4003, true, 1, 1, 241, 222, 1, 69539, true},
        {4003, false, 1, 1, 241, 242, 0, 4003, true},
        {4015, true, 1, 1, 365, 377, 0, 69551, true},
        {4014, true, 2, 2, 2, 361, 1, 65536 + 4014, true},
        {17020, true, 4, 4, 522, 523, 0, 17020, true},
        {12005, false, 1, -1, 440, 441, 0, 12005, true},
        {12005, true, 1, 2, 440, 441, 0, 12005, true},
        {13002, false, 1, -1, 450, 451, 0, 13002, true},
        {13003, false, 1, 2, 452, 453, 0, 13003, true},
        {13003, true, 4, 2, 452, 453, 0, 13003, true},
        {17025, false, 0, 0, 263, 264, 0, 17025, true},  // suppressed: fields still written
        {0, false, 1, -1, 9, 9, 9, 0, false},
        {0, true, 1, 2, 9, 9, 9, 0, false},
        {4016, false, 1, 1, 9, 9, 9, 0, false},
        {4016, true, 1, 1, 9, 9, 9, 0, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(::testing::Message() << r.code << " question " << r.question);
        ScriptedPort p;
        // None of the catalogue rows uses 9 for an id or for the buttons, so a 9 left over proves
        // that the variant stored nothing.
        p.m_dwErrorTextId = p.m_dwErrorTitleId = p.m_dwErrorButtons = 9;
        p.answers = {r.popup};
        const int result = r.question ? p.ShowPrinterErrorChoice(r.code, u"Q", 0, 0)
                                      : p.ShowPrinterError(r.code, u"Q", 0, 0);
        EXPECT_EQ(result, r.result);
        EXPECT_EQ(p.m_dwErrorTitleId.load(), r.title);
        EXPECT_EQ(p.m_dwErrorTextId.load(), r.text);
        EXPECT_EQ(p.m_dwErrorButtons.load(), r.buttons);
        ASSERT_EQ(p.shown.size(), r.shown ? 1u : 0u);
        if (r.shown) {
            EXPECT_EQ(p.shown[0].code, r.shownCode);
            EXPECT_EQ(p.shown[0].title, r.title);
            EXPECT_EQ(p.shown[0].text, r.text);
        }
    }
    ScriptedPort p;
    // 17011 and 17012 lie on either side of a limit: the first sets the flag and the second
    // doesn't. Code 4003 doesn't set it either, which makes it a fair check that the flag stays
    // set.
    p.SetClearErrorOnCancel(17012);
    EXPECT_FALSE(p.m_bClearErrorOnCancel.load());
    p.SetClearErrorOnCancel(17011);
    EXPECT_TRUE(p.m_bClearErrorOnCancel.load());
    p.SetClearErrorOnCancel(4003);
    EXPECT_TRUE(p.m_bClearErrorOnCancel.load());  // never cleared here
}

TEST(ErrorAnswers, ClearErrorMsgActsOnlyOnTheServersText) {
    // An empty hook takes the place of sleeping, so waits that go through it cost the test no
    // time.
    corvix::SetSleepHook([](DWORD) {});
    struct Row {
        const char16_t* text;
        int rc;
        int answer;  // the answer word after
        std::vector<DWORD> aborted;
    };
    // The accepted form is the keyword, a job id and an optional result. A missing result or -1
    // counts as 1. "5,2" names an old job, so by the rule of SetErrorWndStatus job 5 is marked and
    // the answer is 1. Anything malformed gives 87: a missing job, letters, a trailing comma, or
    // 99999999999, which doesn't fit in 32 bits. A different keyword gives 1.
    const Row rows[] = {
        {u"ClearErrorMsg,7,4", 0, 4, {}},       {u"ClearErrorMsg,7,2", 0, 2, {}},
        {u"ClearErrorMsg,5,2", 0, 1, {kOther}}, {u"ClearErrorMsg,7", 0, 1, {}},
        {u"ClearErrorMsg,7,-1", 0, 1, {}},      {u"ClearErrorMsg", 87, 3, {}},
        {u"ClearErrorMsg,abc,2", 87, 3, {}},    {u"ClearErrorMsgX5,2", 87, 3, {}},
        {u"ClearErrorMsg,5,2,", 87, 3, {}},     {u"ClearErrorMsg,5,2x", 87, 3, {}},
        {u"ClearErrorMsg,,2", 87, 3, {}},       {u"ClearErrorMsg,99999999999,2", 87, 3, {}},
        {u"Something else", 1, 3, {}},
    };
    for (const Row& r : rows) {
        // The text is ASCII, so narrowing it one character at a time loses nothing. It serves as
        // the trace label alone.
        SCOPED_TRACE(std::string(r.text, r.text + std::char_traits<char16_t>::length(r.text)));
        ScriptedPort p;
        p.m_dwjobid = kJob;
        // No accepted row yields 3, so a 3 afterwards shows that a rejected text left the answer
        // word alone.
        p.m_dwErrorWndStatus = 3;
        // 4015 is a code that sets the clear-on-cancel flag; with 4003 the last check of this loop
        // could not see it being set.
        p.m_dwLastError = 4015;
        EXPECT_EQ(p.ClearErrorMsg(r.text), r.rc);
        EXPECT_EQ(p.GetPopupResult(), r.answer);
        EXPECT_EQ(p.Aborted(), r.aborted);
        EXPECT_EQ(p.closes, r.rc == 0 ? 1 : 0);
        // The current job's error follows with Clear Error should it be cancelled.
        EXPECT_EQ(p.m_bClearErrorOnCancel.load(), r.rc == 0 && r.aborted.empty() ? TRUE : FALSE);
    }
    // The hook is shared by the whole process, so it is taken out again before other tests run.
    corvix::SetSleepHook(nullptr);
}

// ---- Job-flow handlers and media checks -------------------------------------------------------

TEST(JobEndErrors, ReasonsChooseTheirMessageAndCancel) {
    corvix::SetSleepHook([](DWORD) {});
    // reason is what the caller passes in, and code is what the request must carry after the
    // reason has been mapped.
    struct Row {
        DWORD reason;
        int code;
        DWORD text, title;
    } rows[] = {{352, 352, 352, 353},
                {186, 186, 186, 183},
                {13005, 13005, 356, 357},
                {4003, 13007, 354, 355}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.reason);
        ScriptedPort p;
        p.m_dwjobid = kJob;
        // HandleDoneError uses the popup's answer for its own return value, so the thread body has
        // to run before the call returns.
        p.runJobEnd = true;
        p.answers = {1};
        // The user answers 1 in all four rows. The job-end thread turns that into 2 except for
        // 13007, so the return value shows the mapping: reason 4003 becomes code 13007 and returns
        // 0.
        EXPECT_EQ(p.HandleDoneError(r.reason, kJob), r.code == 13007 ? 0 : 2);
        ASSERT_EQ(p.requests.size(), 1u);
        EXPECT_EQ(p.requests[0].errorCode, r.code);
        EXPECT_EQ(p.requests[0].textId, static_cast<int>(r.text));
        EXPECT_EQ(p.requests[0].titleId, static_cast<int>(r.title));
        // The ids are stored on the port as well as in the request, and both have to agree.
        EXPECT_EQ(p.m_dwErrorTextId.load(), r.text);
        EXPECT_EQ(p.m_dwErrorTitleId.load(), r.title);
        EXPECT_EQ(p.m_dwErrorJobId.load(), kJob);
        EXPECT_EQ(p.m_bDoneErrorPending.load(), FALSE);
        // Only the aborted-by-error message erases the job's cards; the others cancel the job.
        EXPECT_EQ(p.m_bEraseCards.load(), r.code == 13007 ? TRUE : FALSE);
        EXPECT_EQ(p.m_bCancelJob.load(), r.code == 13007 ? FALSE : TRUE);
    }
    // This reason keeps its own code instead of becoming 13007, though it uses the same texts 354
    // and 355. Its ids are marked as not going into the request.
    const kwxlm::DoneErrorMessage decrypt = kwxlm::DoneErrorFor(1012);
    EXPECT_EQ(decrypt.code, 1012u);
    EXPECT_FALSE(decrypt.idsInRequest);
    EXPECT_EQ(decrypt.textId, 354u);
    EXPECT_EQ(decrypt.titleId, 355u);
    // Nothing to show for a reason or code 0.
    ScriptedPort p;
    // This port has no script and does not run job-end threads, so a return of 0 comes from the
    // early exit and not from an answer.
    EXPECT_EQ(p.HandleDoneError(0, kJob), 0);
    EXPECT_EQ(p.HandleAbortedByError(0, kJob), 0);
    EXPECT_TRUE(p.requests.empty());
    // Aborted by error, closed with OK: the cards of the job are erased, the job goes on.
    p.m_dwjobid = kJob;
    p.runJobEnd = true;
    p.answers = {1};
    // The printer's code 4003 is replaced by 13007 in the request, just as HandleDoneError does
    // with a reason it has no message for.
    EXPECT_EQ(p.HandleAbortedByError(4003, kJob), 0);
    ASSERT_EQ(p.requests.size(), 1u);
    EXPECT_EQ(p.requests[0].errorCode, 13007);
    EXPECT_EQ(p.m_bEraseCards.load(), TRUE);
    EXPECT_EQ(p.m_dwaboted.load(), kJob);
    corvix::SetSleepHook(nullptr);
}

TEST(JobEndErrors, OwnHandlersStepAsideForAPendingJobAborted) {
    ScriptedPort p;
    p.m_dwjobid = kJob;
    p.m_bDisplayAborted = 1;
    // These three handlers answer -1 when they step aside, whereas HandleError1 answers 1 in the
    // same situation, so callers can't share one check.
    EXPECT_EQ(p.HandleLamModeError(215), -1);
    EXPECT_EQ(p.HandleInsertCard(kJob), -1);
    EXPECT_EQ(p.HandleCommError(kJob), -1);
    EXPECT_TRUE(p.requests.empty());
    // The handler must leave before it raises the communication error flag, because that flag
    // changes how SetErrorWndStatus treats an old job's answer.
    EXPECT_EQ(p.m_bCommError.load(), FALSE);
}

TEST(MediaChecks, LaminateRollsFitTheDestination) {
    // Destinations 0-9 x (top loaded, bottom loaded): fits.
    struct Row {
        // Each column is one combination of loaded rolls. Destinations 1 and 8 fit none of them.
        BYTE destination;
        bool both, topOnly, bottomOnly, none;
    } rows[] = {
        {0, false, false, false, true},  {1, false, false, false, false},
        {2, false, false, false, true},  {3, false, false, false, true},
        {4, false, true, false, false},  {5, false, false, true, false},
        {6, true, false, false, false},  {7, false, false, false, true},
        {8, false, false, false, false}, {9, false, false, false, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(int{r.destination});
        // The arguments are the top roll and then the bottom roll; 100 stands for a loaded roll
        // and 0 for an absent one. Destination 4 wants the top roll alone, so both loaded doesn't
        // fit.
        EXPECT_EQ(kwxlm::LaminateFits(r.destination, 100, 100), r.both);
        EXPECT_EQ(kwxlm::LaminateFits(r.destination, 100, 0), r.topOnly);
        EXPECT_EQ(kwxlm::LaminateFits(r.destination, 0, 100), r.bottomOnly);
        EXPECT_EQ(kwxlm::LaminateFits(r.destination, 0, 0), r.none);
    }
}

TEST(MediaChecks, LaminatorCheckAsksOrChecksTheRolls) {
    // Per destination: (both, top only, bottom only, none) -> question, or -1 top low check,
    // -2 bottom low check, -3 both checks.
    struct Row {
        // The first number is the destination; the others fold the whole verdict into one value
        // for each combination of rolls.
        BYTE destination;
        int both, top, bottom, none;
    } rows[] = {
        {4, 215, -1, 218, 221}, {5, 224, 227, -2, 230}, {6, -3, 230, 221, 360},
        {0, 376, 224, 215, 0},  {3, 376, 224, 215, 0},  {7, 376, 224, 215, 0},
        {9, 376, 224, 215, 0},  {1, 0, 0, 0, 0},        {2, 0, 0, 0, 0},
        {8, 0, 0, 0, 0},
    };
    // A question takes precedence over the low checks, so a verdict carrying both would be
    // reported by its question number.
    auto code = [](const kwxlm::LaminatorVerdict& v) {
        if (v.question)
            return static_cast<int>(v.question);
        return v.topLowCheck && v.bottomLowCheck ? -3
               : v.topLowCheck                   ? -1
               : v.bottomLowCheck                ? -2
                                                 : 0;
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(int{r.destination});
        EXPECT_EQ(code(kwxlm::CheckLaminator(r.destination, 5, 5)), r.both);
        EXPECT_EQ(code(kwxlm::CheckLaminator(r.destination, 5, 0)), r.top);
        EXPECT_EQ(code(kwxlm::CheckLaminator(r.destination, 0, 5)), r.bottom);
        EXPECT_EQ(code(kwxlm::CheckLaminator(r.destination, 0, 0)), r.none);
        // A negative size on either side gives neither a question nor a low check, even for
        // destinations that would ask about any other combination.
        EXPECT_EQ(code(kwxlm::CheckLaminator(r.destination, -1, 5)), 0);
        EXPECT_EQ(code(kwxlm::CheckLaminator(r.destination, 5, -1)), 0);
    }
}

TEST(MediaChecks, LowMediaWarnsWithoutStoppingTheJob) {
    // Builds a status with no bottom roll, since the fields not set stay zero. For the top roll,
    // the initial size tells whether one is loaded and the remaining panels tell how low it is.
    auto media = [](LONG ribbon, LONG film, LONG topSize, LONG topLeft) {
        MediaStatus m{};
        m.ribbon.panels_remaining = ribbon;
        m.film.panels_remaining = film;
        m.top_laminate.initial_size = topSize;
        m.top_laminate.panels_remaining = topLeft;
        return m;
    };
    {
        ScriptedPort p;
        // Both counts are low enough to warn. The warning word collects one bit per kind, 1 for
        // ribbon and 2 for film, giving 3. The return value is the laminator question, and it
        // stays 0 because a warning doesn't hold up the job.
        EXPECT_EQ(p.ApplyMediaStatus(media(20, 15, 0, 0), 0, true), 0u);
        EXPECT_EQ(p.m_dwMediaWarnings, 3u);
        ASSERT_EQ(p.warnings.size(), 2u);
        EXPECT_EQ(p.warnings[0].kind, 1);
        EXPECT_EQ(p.warnings[0].remaining, 20);
        EXPECT_EQ(p.warnings[1].kind, 2);
        EXPECT_EQ(p.warnings[1].remaining, 15);
        EXPECT_EQ(p.m_dwRibbonRemaining, 20u);
        EXPECT_EQ(p.m_dwFilmRemaining, 15u);
        EXPECT_EQ(p.m_dwErrorTitleId.load(), 164u);
        EXPECT_EQ(p.m_dwErrorTextId.load(), 179u);
    }
    {
        ScriptedPort p;  // nothing left is no warning for ribbon and film
        // The film count of 21 is just above the ribbon count of 20 that warned in the block
        // above, so neither value here leads to a warning.
        EXPECT_EQ(p.ApplyMediaStatus(media(0, 21, 0, 0), 0, true), 0u);
        EXPECT_TRUE(p.warnings.empty());
    }
    {
        ScriptedPort p;  // an empty loaded top roll does warn
        // Destination 4 with the top roll alone passes the laminator check and asks for the top
        // low check, which then finds 0 panels left. Its warning bit is 4.
        p.m_byDestination = 4;
        EXPECT_EQ(p.ApplyMediaStatus(media(100, 100, 300, 0), 0, true), 0u);
        ASSERT_EQ(p.warnings.size(), 1u);
        EXPECT_EQ(p.warnings[0].kind, 3);
        EXPECT_EQ(p.m_dwMediaWarnings, 4u);
    }
    {
        ScriptedPort p;  // a media reply in error: no warning, the question still
        // Destination 0 wants no roll, so the loaded top roll of size 300 leads to question 224.
        // Ribbon and film at 5 would warn if the reply had no error.
        p.m_byDestination = 0;
        EXPECT_EQ(p.ApplyMediaStatus(media(5, 5, 300, 3), 4003, true), 224u);
        EXPECT_TRUE(p.warnings.empty());
    }
    {
        ScriptedPort p;  // a magnetic read job gets no warning
        p.m_bMagRead = 1;
        // The counts of 5 are low enough to warn in an ordinary job, so the flag alone accounts
        // for the silence.
        EXPECT_EQ(p.ApplyMediaStatus(media(5, 5, 0, 0), 0, true), 0u);
        EXPECT_TRUE(p.warnings.empty());
    }
    {
        ScriptedPort p;  // the laminator check alone leaves ribbon and film aside
        // The false argument is what differs from the ordinary call. With no roll loaded there is
        // no question either, so the result is 0.
        EXPECT_EQ(p.ApplyMediaStatus(media(5, 5, 0, 0), 0, false), 0u);
        EXPECT_TRUE(p.warnings.empty());
    }
}

}  // namespace
