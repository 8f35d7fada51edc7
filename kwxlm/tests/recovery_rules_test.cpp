// The door, ribbon, laminator, magnetic write and reject bin rules without a printer: for one
// to three cards inside the printer, which card's job an error names and whether the user is
// told or asked. Popup threads are recorded instead of started.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "kwxlm/cardstate.h"
#include "kwxlm/port.h"
#include "kwxlm/recovery.h"
#include "printer/errcatalog.h"
#include "qvj/status.h"

namespace {

using kwxlm::ErrorHandler;

// Stands in for the port in these tests: DispatchError runs its real rules, while the popup
// request that would have gone to a thread ends up in `requests`. Without these overrides a case
// would start popup threads and its result could not be compared.
class RecordingPort : public CQVCPort {
public:
    // Takes ownership of the request, so it must come from `new`. The contents are copied before
    // the delete because the pointer is dead afterwards. Returning true tells the caller that the
    // popup was started, so the tests do not cover a failed start.
    bool StartPopupThread(PopupThread, ErrorPopupRequest* request) override {
        requests.push_back(*request);
        delete request;
        return true;
    }
    // Empty because no popup is opened here that would have to be closed.
    void CloseErrorMessages() override {}
    // Requests in the order they were raised; the tests use the size to tell "no question" from
    // "exactly one".
    std::vector<ErrorPopupRequest> requests;
};

// kJob is the job every port in this file has as its current one; kOlder marks a card left from a
// different job. Some rules look only at failed cards of the current job and others at any failed
// card, and the rows with kOlder separate the two.
constexpr DWORD kJob = 7, kOlder = 5;
// Values for print_state. A card with kDoneError or kCancelledByError counts as failed; kAfterXfer
// is used for cards that are past printing, so that position and flags decide where they are.
constexpr LONG kInProgress = 2, kDoneError = 8, kCancelledByError = 10, kAfterXfer = 18;

// A card as the printer last reported it and the flags the dispatch derived.
struct Card {
    std::uint16_t error = 0;
    // The default makes a Card{} one that is still printing, not one that is empty or finished.
    LONG printState = kInProgress;
    LONG position = 0;
    // These flags are set independently of the position, so a test can build combinations in which
    // flag and position disagree and see which of them a rule follows.
    DWORD transferred = 0, laminateInsert = 0, laminated = 0;
    LONG magState = 0;
    DWORD job = kJob;
};

// A card that reports `error` and is otherwise still printing for kJob, so a request for it comes
// from the code and not from a failed state.
Card Rec(std::uint16_t error, LONG printState = kInProgress) {
    return Card{error, printState};
}
// A card in the done-error state. With the default error 0 it is failed but reports no code, which
// tests the failed-state rules alone; Failed(kJob, 4003) is failed and also reports a code. The
// zeros fill position, the three flags and the mag state, so they must follow the order of the
// fields in Card.
Card Failed(DWORD job = kJob, std::uint16_t error = 0) {
    return Card{error, kDoneError, 0, 0, 0, 0, 0, job};
}
// Despite its name this is a card in progress: print state 2, no error, position 0. CardIsPrinting
// is true for it, which is why a laminator door error names it.
const Card kIdle{};
// The four cards from here on share print state 18 and the transferred flag, and differ in
// position and laminator flags. This one is at 41 with the laminated flag set and the insert flag
// clear.
const Card kLaminated{0, kAfterXfer, 41, 1, 0, 1};
// At position 40 with the insert flag set and laminated still clear, so it is no longer before the
// laminator but not yet laminated.
const Card kAtLaminator{0, kAfterXfer, 40, 1, 1, 0};
// Position 50 with both laminator flags clear: it counts as transferring and as after transfer,
// and still as before the laminator.
const Card kAfterTransfer{0, kAfterXfer, 50, 1, 0, 0};
// Position 38: it counts as transferring but not yet as after transfer. The laminator door rule
// names this card ahead of a printing one, but passes over kAfterTransfer in favour of the
// printing one.
const Card kTransferring{0, kAfterXfer, 38, 1, 0, 0};

// Builds the port's entry for a card. The action id identifies the card in a request; the job id
// decides whether the card belongs to the current job. Fields of the status that are not set here
// stay zero through the empty braces.
ActiveCard Make(DWORD action, const Card& s) {
    ActiveCard c{};
    c.actionId = action;
    c.jobId = s.job;
    Corvix::QVJobStatus st{};
    st.error_code = s.error;
    // The cast goes to whatever type the status field has, so the helper keeps compiling for plain
    // integers of any width as well as for enums. A value that does not fit a narrow field would
    // be cut without notice.
    st.print_state = static_cast<decltype(st.print_state)>(s.printState);
    st.position_in_transport = static_cast<decltype(st.position_in_transport)>(s.position);
    st.mag_state = static_cast<decltype(st.mag_state)>(s.magState);
    // The entry keeps the status as raw bytes, so it is filled by copying the structure. The size
    // is that of the destination, which therefore must not be larger than QVJobStatus, or the copy
    // would read past `st`.
    std::memcpy(c.status, &st, sizeof c.status);
    c.transferred = s.transferred;
    c.laminateInsert = s.laminateInsert;
    c.laminated = s.laminated;
    return c;
}

// One row of a rule table. Rows are written as positional initializers, so a new field belongs at
// the end with a default; otherwise the numbers in the existing rows would shift to other fields
// without an error.
struct Case {
    const char* label;
    DWORD code;
    DWORD mode;
    std::vector<Card> cards;
    int card;         // chosen card from 1; 0: no request
    DWORD raised;     // the request's code (0: the error itself)
    int choice;       // for a request
    DWORD after = 0;  // m_dwLastError after an unhandled outcome
    BOOL oem = 0;
};

// Runs each row on a port of its own, so no error or request carries over to the next. A row
// either expects no request and a given last error, or exactly one request that names the chosen
// card while the last error stays as it was.
void RunCases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        RecordingPort p;
        p.m_dwjobid = kJob;
        p.m_dwErrorRecoveryMode = c.mode;
        // Preset to the dispatched code so that the two outcomes without a request can be told
        // apart: 0 means the handler cleared the error, the code itself means it was kept.
        p.m_dwLastError = c.code;
        p.m_bOemPrinter = c.oem;
        // Incremented before each use, so the cards get ids 11, 12, 13 and card n of the row has
        // id 10 + n. The check of the request's actionId below relies on this.
        DWORD action = 10;
        for (const Card& s : c.cards)
            p.m_vCards.push_back(Make(++action, s));
        p.DispatchError(c.code, kJob);
        // Naming a card must not remove it or any other from the list, whatever the outcome.
        EXPECT_EQ(p.m_vCards.size(), c.cards.size());
        // Must be settled before the chosen card is looked up: card 0 would give index -1, which
        // turns into a huge unsigned index.
        if (c.card == 0) {
            EXPECT_TRUE(p.requests.empty());
            EXPECT_EQ(p.m_dwLastError.load(), c.after);
            continue;
        }
        // A failure here returns from RunCases, so the remaining rows are not run; the EXPECT
        // checks let the loop go on. The request is read only after this, since element 0 would
        // not exist.
        ASSERT_EQ(p.requests.size(), 1u);
        const ErrorPopupRequest& q = p.requests[0];
        const Card& chosen = c.cards[static_cast<std::size_t>(c.card - 1)];
        // A handler may raise another code than the one dispatched. For the door with recovery
        // mode 0 and one card reporting 4001, the request carries 4001 and its texts, while the
        // last error is still 7008.
        const DWORD raised = c.raised ? c.raised : c.code;
        EXPECT_EQ(q.actionId, 10 + c.card);
        EXPECT_EQ(q.jobId, static_cast<int>(chosen.job));
        EXPECT_EQ(q.errorCode, static_cast<int>(raised));
        EXPECT_EQ(q.choice, c.choice);
        EXPECT_EQ(q.plain, 0);
        // The ids are looked up with the raised code and the expected choice, so this checks that
        // the request matches the catalog, not that the catalog is right.
        // QuestionsCarryTheirOwnIds compares fixed numbers for that.
        const auto ids = corvix::printer::LookupErrorMessage(raised, c.choice != 0);
        EXPECT_EQ(q.titleId, static_cast<int>(ids.titleId));
        EXPECT_EQ(q.textId, static_cast<int>(ids.textId));
        EXPECT_EQ(p.m_dwLastError.load(), c.code);
    }
}

constexpr DWORD kDoor = 7008, kLamDoor = 17038, kHcb = 14003;

// Mode 2 is full, 1 standard, 0 none, and 3 takes the standard path for the door. The card's
// recorded code decides first: [4012, 5003] names card 2. A failed card is named only if it is of
// the current job; with [printing, failed for job 5, printing] the choice falls on card 1 instead.
// If nothing fits, the error is cleared, except with more than three cards in the standard and
// none modes, where it is kept.
TEST(DoorRules, DispatchersAndMembersNameTheInterruptedCard) {
    RunCases({
        {"full, 9004, oem: choice", kDoor, 2, {Rec(9004)}, 1, kDoor, 1, 0, 1},
        {"full, 9002, oem: plain", kDoor, 2, {Rec(9002)}, 1, kDoor, 0, 0, 1},
        {"full, 9004, not oem: plain", kDoor, 2, {Rec(9004)}, 1, kDoor, 0},
        {"full, recorded 7008", kDoor, 2, {Rec(7008)}, 1, kDoor, 1},
        {"full, done_error", kDoor, 2, {Failed()}, 1, kDoor, 1},
        {"full, printing, nothing recorded", kDoor, 2, {kIdle}, 0, 0, 0, 0},
        {"full, two cards, jam first", kDoor, 2, {Rec(4003), kIdle}, 0, 0, 0, 0},
        {"full, ribbon jam", kDoor, 2, {Rec(5003)}, 1, kDoor, 0},
        {"full, out of ribbon", kDoor, 2, {Rec(4010)}, 1, kDoor, 0},
        {"full, registration asks", kDoor, 2, {Rec(17031)}, 1, kDoor, 1},
        {"full, laminator jam tells", kDoor, 2, {Rec(17010)}, 1, kDoor, 0},
        {"full, insert card", kDoor, 2, {Rec(4015)}, 1, kDoor, 0},
        {"full, staging", kDoor, 2, {Rec(17008)}, 1, kDoor, 0},
        {"standard, 4003 and 4014: not detected first",
         kDoor,
         1,
         {Rec(4003), Rec(4014)},
         2,
         kDoor,
         0},
        {"other mode as standard", kDoor, 3, {Rec(4003), Rec(4014)}, 2, kDoor, 0},
        {"standard, one card as full", kDoor, 1, {Rec(9004)}, 1, kDoor, 1, 0, 1},
        {"standard, registration with a printing card tells",
         kDoor,
         1,
         {Rec(17031), kIdle},
         1,
         kDoor,
         0},
        {"standard, laminator jam asks", kDoor, 1, {kIdle, Rec(17009)}, 2, kDoor, 1},
        {"standard, 5003 before 4012", kDoor, 1, {Rec(4012), Rec(5003)}, 2, kDoor, 0},
        {"standard, mag write 9004 oem", kDoor, 1, {kIdle, kIdle, Rec(9004)}, 3, kDoor, 1, 0, 1},
        {"standard, out of cards, card 2", kDoor, 1, {kIdle, Rec(4001)}, 2, kDoor, 0},
        {"standard, older job's done_error: card 1",
         kDoor,
         1,
         {kIdle, Failed(kOlder), kIdle},
         1,
         kDoor,
         1},
        {"standard, current done_error card 2", kDoor, 1, {kIdle, Failed()}, 2, kDoor, 1},
        {"standard, current done_error card 3", kDoor, 1, {kIdle, kIdle, Failed()}, 3, kDoor, 1},
        {"standard, first recorded 7008", kDoor, 1, {kIdle, Rec(7008), Rec(7008)}, 2, kDoor, 1},
        {"standard, nothing to go by", kDoor, 1, {kIdle, kIdle}, 0, 0, 0, 0},
        {"standard, four cards: kept",
         kDoor,
         1,
         {Rec(7008), Rec(7008), Rec(7008), Rec(7008)},
         0,
         0,
         0,
         kDoor},
        {"none, one card 4001: out of cards", kDoor, 0, {Rec(4001)}, 1, 4001, 0},
        {"none, one card 5001", kDoor, 0, {Rec(5001)}, 1, kDoor, 0},
        {"none, one card 4003 as generic", kDoor, 0, {Rec(4003)}, 0, 0, 0, 0},
        {"none, one card done", kDoor, 0, {Failed()}, 1, kDoor, 1},
        {"none, 5001 before 4010", kDoor, 0, {Rec(4010), Rec(5001)}, 2, kDoor, 0},
        {"none, 4001 among three", kDoor, 0, {kIdle, kIdle, Rec(4001)}, 3, kDoor, 0},
        {"none, current done card 2", kDoor, 0, {kIdle, Failed()}, 2, kDoor, 1},
        {"none, four cards: kept", kDoor, 0, {kIdle, kIdle, kIdle, kIdle}, 0, 0, 0, kDoor},
        {"none, five cards: kept",
         kDoor,
         0,
         {kIdle, kIdle, kIdle, Rec(4001), kIdle},
         0,
         0,
         0,
         kDoor},
    });
}

// Calls the handler directly, since the count of cards decides what happens to the error. With no
// card 7008 stays; with two printing cards that report nothing it becomes 0. The second call
// reuses the port and shows a change only because the first one left the error alone.
TEST(DoorRules, OutOfCardsDuringTheDoorKeepsTheErrorForOtherCounts) {
    RecordingPort p;
    p.m_dwjobid = kJob;
    p.m_dwLastError = kDoor;
    p.DoorOpenDuringOutOfCardsStandard();
    EXPECT_TRUE(p.requests.empty());
    EXPECT_EQ(p.m_dwLastError.load(), kDoor);
    p.m_vCards.push_back(Make(1, kIdle));
    p.m_vCards.push_back(Make(2, kIdle));
    p.DoorOpenDuringOutOfCardsStandard();
    EXPECT_EQ(p.m_dwLastError.load(), 0u);
}

// The laminator door only tells, and names the card the open door may have disturbed: [after
// transfer, printing] gives card 2, [laminated, at laminator, printing] also card 2. Two cards at
// the laminator give no request. The HCB rule asks if a card of the current job has failed and
// otherwise tells, falling back to the last card: three printing cards give card 3. Both clear the
// error for four cards, unlike the door rule.
TEST(DoorRules, LaminatorDoorAndHcbSensor) {
    // Only the laminate-insert flag set, past printing, no listed mag state or position.
    const Card insertOnly{0, kAfterXfer, 0, 0, 1, 0};
    // Differs from insertOnly in the mag state alone. As insertOnly raises no request, the one
    // raised for this card can come only from that value; readAt21 does the same for the position.
    Card magOnly = insertOnly;
    magOnly.magState = 19;
    Card readAt21 = insertOnly;
    readAt21.position = 21;
    RunCases({
        {"lam door, full, printing", kLamDoor, 2, {kIdle}, 1, 0, 0},
        {"lam door, full, only at the insert", kLamDoor, 2, {insertOnly}, 0, 0, 0, 0},
        {"lam door, full, encoding", kLamDoor, 2, {magOnly}, 1, 0, 0},
        {"lam door, full, reading position", kLamDoor, 2, {readAt21}, 1, 0, 0},
        {"lam door, full, laminated", kLamDoor, 2, {kLaminated}, 1, 0, 0},
        {"lam door, full, two cards", kLamDoor, 2, {kIdle, kIdle}, 0, 0, 0, 0},
        {"lam door, standard, after transfer and printing",
         kLamDoor,
         1,
         {kAfterTransfer, kIdle},
         2,
         0,
         0},
        {"lam door, standard, printing and at laminator",
         kLamDoor,
         1,
         {kIdle, kAtLaminator},
         1,
         0,
         0},
        {"lam door, standard, transferring and printing",
         kLamDoor,
         1,
         {kTransferring, kIdle},
         1,
         0,
         0},
        {"lam door, standard, two at laminator",
         kLamDoor,
         1,
         {kAtLaminator, kAtLaminator},
         0,
         0,
         0,
         0},
        {"lam door, three, at laminator second",
         kLamDoor,
         0,
         {kLaminated, kAtLaminator, kIdle},
         2,
         0,
         0},
        {"lam door, three, transferring second",
         kLamDoor,
         1,
         {kLaminated, kTransferring, kIdle},
         2,
         0,
         0},
        {"lam door, three printing", kLamDoor, 1, {kIdle, kIdle, kIdle}, 0, 0, 0, 0},
        {"lam door, four", kLamDoor, 1, {kIdle, kIdle, kIdle, kIdle}, 0, 0, 0, 0},
        {"hcb, full, done", kHcb, 2, {Failed()}, 1, 0, 1},
        {"hcb, full, may continue", kHcb, 2, {kIdle}, 1, 0, 0},
        {"hcb, full, two", kHcb, 2, {kIdle, kIdle}, 0, 0, 0, 0},
        {"hcb, standard, jammed card", kHcb, 1, {kIdle, Rec(4003)}, 2, 0, 0},
        {"hcb, standard, else the last", kHcb, 0, {kIdle, kIdle, kIdle}, 3, 0, 0},
        {"hcb, standard, older job's done", kHcb, 1, {kIdle, Failed(kOlder)}, 1, 0, 1},
        {"hcb, standard, current done", kHcb, 3, {Rec(4003), kIdle, Failed()}, 3, 0, 1},
        {"hcb, standard, four", kHcb, 1, {kIdle, kIdle, kIdle, kIdle}, 0, 0, 0, 0},
    });
}

// Compares with literal ids, so a changed catalog entry shows up here even though RunCases would
// still agree with it. The same title can go with two texts: HCB uses title 117 with text 118 for
// a card in progress and with text 13 for a failed one.
TEST(DoorRules, QuestionsCarryTheirOwnIds) {
    struct Row {
        DWORD code, mode;
        Card card;
        int title, text;
    } rows[] = {
        {kDoor, 2, Rec(7008), 69, 596}, {kDoor, 2, Rec(4003), 69, 70},
        {kLamDoor, 2, kIdle, 540, 541}, {kHcb, 2, kIdle, 117, 118},
        {kHcb, 2, Failed(), 117, 13},
    };
    // One card and a new port for each row; the action id 3 has no meaning here.
    for (const Row& r : rows) {
        RecordingPort p;
        p.m_dwjobid = kJob;
        p.m_dwErrorRecoveryMode = r.mode;
        p.m_vCards.push_back(Make(3, r.card));
        p.DispatchError(r.code, kJob);
        ASSERT_EQ(p.requests.size(), 1u) << r.code;
        EXPECT_EQ(p.requests[0].titleId, r.title) << r.code;
        EXPECT_EQ(p.requests[0].textId, r.text) << r.code;
    }
}

// A reporting card goes before a failed one: [failed, 4012] names card 2. In full mode a failed
// card that reports 5003 itself is only told about, while one that reports 4003 leads to a
// question. Unlike the door rule, 4012 also accepts a failed card of another job. 5001 and 4010
// never ask in these rows, and 4010 needs a card that reports it.
TEST(RibbonRules, CodeBeforeFailedState) {
    RunCases({
        {"5001 full", 5001, 2, {Rec(5001)}, 1, 0, 0},
        {"5001 standard", 5001, 1, {Rec(5001)}, 1, 0, 0},
        {"5001 none", 5001, 0, {Rec(5001)}, 1, 0, 0},
        {"4010 carries its code", 4010, 0, {Rec(4010)}, 1, 0, 0},
        {"4010 three, card 2", 4010, 1, {kIdle, Rec(4010), kIdle}, 2, 0, 0},
        {"out of ribbon, none reports", 4010, 2, {Failed()}, 0, 0, 0, 0},
        {"5003 full, failed other code", 5003, 2, {Failed(kJob, 4003)}, 1, 0, 1},
        {"5003 full, failed reporting", 5003, 2, {Failed(kJob, 5003)}, 1, 0, 0},
        {"5003 full, two", 5003, 2, {Rec(5003), Rec(5003)}, 0, 0, 0, 0},
        {"4012 standard, reporting wins", 4012, 1, {Failed(), Rec(4012)}, 2, 0, 0},
        {"4012 standard, failed of another job", 4012, 1, {kIdle, Failed(kOlder)}, 2, 0, 1},
        {"4012 mode 3 as standard", 4012, 3, {kIdle, Failed(kOlder)}, 2, 0, 1},
        {"5007 none, failed other code", 5007, 0, {Failed()}, 0, 0, 0, 0},
        {"5007 none, reports", 5007, 0, {Rec(5007)}, 1, 0, 1},
        {"4012 none, two", 4012, 0, {Failed(), Rec(4012)}, 2, 0, 1},
        {"4012 none, failed", 4012, 0, {kIdle, Failed(kOlder), kIdle}, 2, 0, 1},
        {"4012 four, full", 4012, 2, {kIdle, kIdle, kIdle, Rec(4012)}, 0, 0, 0, 0},
        {"4012 four, standard", 4012, 1, {kIdle, kIdle, kIdle, Rec(4012)}, 0, 0, 0, 0},
        {"4012 four, none", 4012, 0, {kIdle, kIdle, kIdle, Rec(4012)}, 0, 0, 0, 0},
    });
}

// In standard mode a failed card is what makes 17008 raise a request when no card reports it, but
// a card at or past the laminator is the one named: [laminated, failed] gives card 1, [printing,
// printing, failed] card 3, and [laminated, printing] none. Mode 3 follows the none path here, not
// the standard one as for the door. 17011 in none mode keeps the error for a single card that does
// not fit but clears it for two.
TEST(LaminatorRules, FeedFailuresJamsAndTopLaminate) {
    Card lamNotFailed = kLaminated;
    RunCases({
        {"17008 full", 17008, 2, {Rec(17008)}, 1, 0, 0},
        {"17008 standard, card 2 asks", 17008, 1, {kIdle, Rec(17008)}, 2, 0, 1},
        {"17008 standard, [laminated, failed]", 17008, 1, {lamNotFailed, Failed()}, 1, 0, 1},
        {"17008 standard, only card 3 failed", 17008, 1, {kIdle, kIdle, Failed()}, 3, 0, 1},
        {"17008 standard, at laminator card 2", 17008, 1, {kIdle, kAtLaminator, Failed()}, 2, 0, 1},
        {"17008 standard, none failed", 17008, 1, {kLaminated, kIdle}, 0, 0, 0, 0},
        {"17008 mode 3 as none", 17008, 3, {Failed()}, 1, 0, 1},
        {"17008 none, two", 17008, 0, {kIdle, Failed(kOlder)}, 2, 0, 1},
        {"17010 standard, failed of another job", 17010, 1, {Rec(17010), Failed(kOlder)}, 1, 0, 1},
        {"17010 standard, reports", 17010, 1, {kIdle, Rec(17010)}, 2, 0, 1},
        {"17009 full", 17009, 2, {Rec(17009)}, 1, 0, 0},
        {"17009 full, failed only", 17009, 2, {Failed()}, 0, 0, 0, 0},
        {"17011 none, one neither: kept", 17011, 0, {kIdle}, 0, 0, 0, 17011},
        {"17011 none, two neither", 17011, 0, {kIdle, kIdle}, 0, 0, 0, 0},
        {"17011 none, one failed", 17011, 0, {Failed()}, 1, 0, 1},
        {"17009 none, three, first failed", 17009, 0, {Rec(17009), kIdle, Failed(kOlder)}, 3, 0, 1},
        {"17009 none, two, first either", 17009, 0, {Rec(17009), Failed(kOlder)}, 1, 0, 1},
        {"17031 full asks", 17031, 2, {Rec(17031)}, 1, 0, 1},
        {"17031 standard one asks", 17031, 1, {Rec(17031)}, 1, 0, 1},
        {"17031 standard two tells", 17031, 1, {Rec(17031), kIdle}, 1, 0, 0},
        {"17007 none as standard", 17007, 0, {kIdle, Rec(17007)}, 2, 0, 0},
        {"17027 none, failed only", 17027, 0, {kIdle, Failed()}, 0, 0, 0, 0},
        {"17026 standard one", 17026, 1, {Rec(17026)}, 1, 0, 0},
        {"17028 standard three", 17028, 1, {kIdle, kIdle, Rec(17028)}, 3, 0, 0},
        {"17006 full, two", 17006, 2, {Rec(17006), Rec(17006)}, 0, 0, 0, 0},
        {"17005 standard, card 2", 17005, 1, {kIdle, Rec(17005)}, 2, 0, 0},
        {"17005 standard, four", 17005, 1, {kIdle, kIdle, kIdle, Rec(17005)}, 0, 0, 0, 0},
    });
}

// The OEM flag matters in the full and standard rows: there 9004 asks on an OEM printer and tells
// on another, and 9002 tells on both. In modes 0 and 3 the request asks even without the flag, as
// for 9002 in mode 3 with one reporting card. In standard mode two failed cards that report
// nothing raise no request.
TEST(MagWriteRules, OemAsksOnlyFor9004) {
    RunCases({
        {"9004 full oem", 9004, 2, {Rec(9004)}, 1, 0, 1, 0, 1},
        {"9004 full", 9004, 2, {Rec(9004)}, 1, 0, 0},
        {"9002 full oem", 9002, 2, {Rec(9002)}, 1, 0, 0, 0, 1},
        {"9002 full, two", 9002, 2, {Rec(9002), kIdle}, 0, 0, 0, 0},
        {"9002 standard, card 3", 9002, 1, {kIdle, kIdle, Rec(9002)}, 3, 0, 0},
        {"9004 standard oem, card 2", 9004, 1, {kIdle, Rec(9004)}, 2, 0, 1, 0, 1},
        {"9002 standard, failed only", 9002, 1, {Failed(), Failed()}, 0, 0, 0, 0},
        {"9004 none, [not failed, failed]", 9004, 0, {kIdle, Failed()}, 2, 0, 1},
        {"9002 none, neither", 9002, 0, {kIdle}, 0, 0, 0, 0},
        {"9002 mode 3, neither", 9002, 3, {kIdle}, 0, 0, 0, 0},
        {"9002 mode 3, reports", 9002, 3, {Rec(9002)}, 1, 0, 1},
    });
}

// With several cards the rule tries a failed card of any job first, which asks, then one that
// reports 7034, then one still before the laminator; the last two only tell. [laminated, 7034]
// gives card 2 and [at laminator, printing] also card 2. A single card is named whatever it
// reports, even a laminated one. Two laminated cards leave nothing to name, and the error is
// cleared.
TEST(RejectBinRules, FailedThenReportingThenBeforeTheLaminator) {
    // Print state 10 must count as failed just like 8, so the request for this card asks.
    Card cancelled = Rec(0, kCancelledByError);
    RunCases({
        {"one card, other code", 7034, 2, {Rec(4003)}, 1, 0, 0},
        {"one card, none mode", 7034, 0, {kLaminated}, 1, 0, 0},
        {"one card cancelled_by_error", 7034, 1, {cancelled}, 1, 0, 1},
        {"two, first failed", 7034, 1, {kIdle, Failed(kOlder)}, 2, 0, 1},
        {"two, reporting", 7034, 3, {kLaminated, Rec(7034)}, 2, 0, 0},
        {"two, [at laminator, before]", 7034, 1, {kAtLaminator, kIdle}, 2, 0, 0},
        {"two, [before, laminated]", 7034, 1, {kIdle, kLaminated}, 1, 0, 0},
        {"three, [laminated, before, before]", 7034, 1, {kLaminated, kIdle, kIdle}, 2, 0, 0},
        {"three, [laminated, before, laminated]",
         7034,
         1,
         {kLaminated, kIdle, kLaminated},
         3,
         0,
         0},
        {"three, [laminated, laminated, before]",
         7034,
         1,
         {kLaminated, kLaminated, kIdle},
         2,
         0,
         0},
        {"two laminated", 7034, 2, {kLaminated, kLaminated}, 0, 0, 0, 0},
        {"four", 7034, 2, {kIdle, kIdle, kIdle, kIdle}, 0, 0, 0, 0},
    });
}

// Checks the predicates the rules are built from on the same cards as the tables, so a wrong
// choice of card can be traced to a predicate or to the order of the rules. The action ids are
// arbitrary.
TEST(CardPredicates, WhereACardIs) {
    const ActiveCard idle = Make(1, kIdle), lam = Make(2, kLaminated), at = Make(3, kAtLaminator),
                     after = Make(4, kAfterTransfer), xfer = Make(5, kTransferring);
    EXPECT_TRUE(kwxlm::CardIsPrinting(idle));
    EXPECT_FALSE(kwxlm::CardIsPrinting(lam));
    // Position 31 is enough to count as printing, even with a print state past printing and all
    // three flags set.
    EXPECT_TRUE(kwxlm::CardIsPrinting(Make(6, Card{0, kAfterXfer, 31, 1, 1, 1})));
    EXPECT_TRUE(kwxlm::CardIsTransferring(xfer));
    EXPECT_TRUE(kwxlm::CardIsTransferring(after));
    EXPECT_FALSE(kwxlm::CardIsTransferring(lam));
    // The narrower of the two: position 50 satisfies both this and CardIsTransferring, position 38
    // only the latter.
    EXPECT_TRUE(kwxlm::CardIsAfterTransfer(after));
    EXPECT_FALSE(kwxlm::CardIsAfterTransfer(xfer));
    EXPECT_TRUE(kwxlm::CardIsAtLaminator(at));
    EXPECT_TRUE(kwxlm::CardIsLaminated(lam));
    EXPECT_TRUE(kwxlm::CardIsBeforeLaminator(after));
    EXPECT_FALSE(kwxlm::CardIsBeforeLaminator(at));
    EXPECT_TRUE(kwxlm::CardInDoneState(Make(7, Failed())));
    EXPECT_TRUE(kwxlm::CardIsCurrent(idle, kJob));
    // Whether a card is current depends on its job, here 5 against 7; the card with job 7 above
    // passes.
    EXPECT_FALSE(kwxlm::CardIsCurrent(Make(8, Failed(kOlder)), kJob));
}

// Every row of the dispatch table reaches a handler of its own: one card inside that reports the
// code is named by the request, which the default handler never does.
TEST(ErrorDispatchTable, EveryRowReachesItsOwnHandler) {
    // Includes the default handler and stops before kCount, so it relies on the enumerators being
    // consecutive. A handler added before kCount is covered without a change here.
    for (auto h = static_cast<int>(ErrorHandler::kDefault);
         h < static_cast<int>(ErrorHandler::kCount); ++h)
        EXPECT_TRUE(kwxlm::IsErrorHandlerBuilt(static_cast<ErrorHandler>(h)))
            << kwxlm::ErrorHandlerName(static_cast<ErrorHandler>(h));
    // A code added to the dispatch table has to be added here by hand, as the list is not taken
    // from the table.
    const DWORD codes[] = {4001,  4003,  4010,  5001,  4012,  5003,  5007,  4014,  4015,
                           7008,  7034,  9002,  9004,  13006, 14003, 17005, 17006, 17007,
                           17031, 17008, 17009, 17010, 17011, 17026, 17027, 17028, 17038};
    for (DWORD code : codes) {
        // Mode 3 stands for a value outside the three named modes, which must still find a
        // handler. With 27 codes and 4 modes this makes 108 dispatches.
        for (DWORD mode : {0u, 1u, 2u, 3u}) {
            EXPECT_NE(kwxlm::DispatchErrorHandler(code, mode), ErrorHandler::kDefault);
            RecordingPort p;
            p.m_dwjobid = kJob;
            p.m_dwErrorRecoveryMode = mode;
            p.m_dwLastError = code;
            // The single card reports the dispatched code, which is the simplest situation a
            // handler can act on. The id 42 in the request proves that this card was named and not
            // a default value.
            p.m_vCards.push_back(Make(42, Rec(static_cast<std::uint16_t>(code))));
            p.DispatchError(code, kJob);
            // Ends the whole test at the first code and mode without a request, since requests[0]
            // is read next.
            ASSERT_EQ(p.requests.size(), 1u) << code << " mode " << mode;
            EXPECT_EQ(p.requests[0].actionId, 42) << code << " mode " << mode;
            EXPECT_EQ(p.requests[0].jobId, static_cast<int>(kJob));
        }
    }
}

}  // namespace
