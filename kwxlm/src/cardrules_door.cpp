// The door family: the printer's door (7008), the laminator's door (17038) and the HCB sensor
// (14003). The door question belongs to the card whose earlier error the open door interrupted;
// the dispatchers pick the member from the cards' recorded errors.
#include <initializer_list>

#include "kwxlm/cardstate.h"
#include "kwxlm/module.h"
#include "kwxlm/port.h"
#include "kwxlm/recovery.h"

namespace kwxlm {

namespace {

// Answers an open printer door, an open laminator door and the HCB sensor by choosing one card and
// the kind of request made for it. The Pre dispatchers read the errors recorded on the cards in
// m_vCards and call the member for that earlier error. The member hands its texts to
// RunDoorMember, which builds rule sets and runs them with two codes: the earlier error to find
// the card and 7008 to ask about. When the cards handled have no listed error, the generic door
// rules run with 7008 alone. The laminator door and sensor members run constant rule sets.
constexpr DWORD kDoorOpen = 7008, kLamDoorOpen = 17038, kHcbSensor = 14003;
constexpr RequestKind kPlain = RequestKind::kPlain;
constexpr RequestKind kChoice = RequestKind::kChoice;

// A door-opened-during member: its Full form handles one card, its Standard form one to three
// (one card as the Full form); a single form serves every mode for some errors.
struct DoorMember {
    // Also the name used by Form::kEveryMode, so it must be set even where there is no separate
    // one-card form.
    const char16_t* full;
    // Must not be null for a member run with Form::kStandard, which passes it on as the rule set's
    // name without a check.
    const char16_t* standard;  // null: one form for every mode (`full`)
    // Text of the one-card rule. It does not narrow the match: RunDoorMember pairs it with
    // FirstReporting, so the card is found by its recorded error and not by the position the text
    // describes.
    const char16_t* oneLine;
    const char16_t* severalLine;
};

constexpr DoorMember kMagWrite{u"DoorOpenDuringMagWriteFull", u"DoorOpenDuringMagWriteStandard",
                               u" job 1 encoding.", u"job 1 laminating, job 2 encoding."};
constexpr DoorMember kRibbonJam{u"DoorOpenDuringRibbonJamFull", u"DoorOpenDuringRibbonJamStandard",
                                u" job 1 printing.", u"job 1 laminating, job 2 printing."};
// The null second name ties this member to Form::kEveryMode, where one rule set under one name
// serves one card and several.
constexpr DoorMember kOutOfRibbon{
    u"DoorOpenDuringOutOfRibbon", nullptr, u"job 1 physical end of roll",
    u"job 1 laminating, job 2 xferring or job 1 xferring, job 2 processing"};
constexpr DoorMember kInsertCard{u"DoorOpenDuringInsertCardTimeout", nullptr,
                                 u"job 1 in insert_card position",
                                 u"card 1 in xferring and card 2 in insert_card"};
constexpr DoorMember kCardJam{u"DoorOpenDuringCardJamFull", u"DoorOpenDuringCardJamStandard",
                              u"job 1 printing, xfering or after the transfer station",
                              u"job 1 in laminator before or after staging, job 2 processing"};
constexpr DoorMember kNotDetected{u"DoorOpenDuringCardNotDetectedFull",
                                  u"DoorOpenDuringCardNotDetectedStandard", u"job 1 feeding",
                                  u"job 1 xferring, job 2 feeding"};
constexpr DoorMember kStaging{
    u"DoorOpenDuringStagingErrorFull", u"DoorOpenDuringStagingErrorStandard",
    u"job 1 in laminator before staging", u"job 1 laminating, job 2 xfering"};
constexpr DoorMember kOutOfCards{u"DoorOpenDuringOutOfCardsFull",
                                 u"DoorOpenDuringOutOfCardsStandard", u"job 1 processing",
                                 u"job 1 xferring and job 2 processing"};
constexpr DoorMember kLamFeed{u"DoorOpenDuringLaminateFeedFailFull",
                              u"DoorOpenDuringLaminateFeedFailStandard", u"job 1 laminating",
                              u"job 1 laminating, job 2 printing"};
constexpr DoorMember kLamJam{
    u"DoorOpenDuringLaminatorCardJamFull", u"DoorOpenDuringLaminatorCardJamStandard",
    u"job 1 in laminator before staging", u"job 1 in laminator, job 2 printing"};
constexpr DoorMember kLamOut{u"DoorOpenDuringLaminateOutFull", u"DoorOpenDuringLaminateOutStandard",
                             u"physical end of roll reached", u"job 1 laminating, job 2 printing"};
constexpr DoorMember kLamReg{u"DoorOpenDuringLaminateRegistrationFull",
                             u"DoorOpenDuringLaminateRegistrationStandard", u"job 1 laminating",
                             u"job 1 laminating, job 2 printing"};

// Selects what goes into the rule set that is run: kFull gives the one-card list alone, kStandard
// the list for several cards plus a link to the Full set, and kEveryMode both lists in one set.
enum class Form : std::uint8_t { kFull, kStandard, kEveryMode };

// Matches the card whose recorded error is `code` and asks about the open door.
void RunDoorMember(CQVCPort& port, const DoorMember& m, Form form, DWORD code, RequestKind oneKind,
                   RequestKind severalKind, bool keepOtherCount = false) {
    // Both rules look for the earlier error, while kDoorOpen goes to RunCardRules as a separate
    // argument. After a jam, 4003 finds the card and 7008 is the error the request is about.
    const CardRule one[] = {{FirstReporting, oneKind, m.oneLine}};
    const CardRule several[] = {{FirstReporting, severalKind, m.severalLine}};
    // Built for the Standard form too, since that set links to it for a single card. The set lives
    // on this stack frame, so a pointer to it must not be kept after RunCardRules returns.
    const HandlerRules full{m.full, one, {}, true, false, nullptr};
    if (form == Form::kFull) {
        port.RunCardRules(full, code, kDoorOpen);
        return;
    }
    if (form == Form::kEveryMode) {
        const HandlerRules every{m.full, one, several, false, false, nullptr};
        port.RunCardRules(every, code, kDoorOpen);
        return;
    }
    // The one-card list stays empty and the link to `full` takes its place, so oneKind still
    // decides the request for a single card and severalKind decides it for two or three.
    // keepOtherCount matters only here, as the other two forms pass false.
    const HandlerRules standard{m.standard, {}, several, false, keepOtherCount, &full};
    port.RunCardRules(standard, code, kDoorOpen);
}

// ---- Generic door, laminator door and HCB sensor rules --------------------------------------

constexpr CardRule kDoorFullOne[] = {
    {FirstFailedOrReporting, kChoice, u"job 1 done_error."},
};
// The order matters: a card in the done state is taken before one that reports 7008, so the second
// rule counts only when DoneStateCard finds nothing.
constexpr CardRule kDoorStandardSeveral[] = {
    {DoneStateCard, kChoice, u"One or more of the cards received done_error."},
    {FirstReporting, kChoice,
     u"or job 1 xfering job 2 processing or job 1 after xfer station and job 2 processing."},
};
constexpr CardRule kDoorNoneOne[] = {
    {FirstFailedOrReporting, kChoice, u" job 1 printing or in laminator or processing"},
};
constexpr CardRule kDoorNoneSeveral[] = {
    {DoneStateCard, kChoice, u" One of the cards has done_error."},
    {FirstReporting, kChoice,
     u"or job 1 xfering job 2 processing or job 1 after xfer station and job 2 processing."},
};

// Defined ahead of the Standard set because that set takes its address.
const HandlerRules kDoorOpenFullRules{u"DoorOpenFull", kDoorFullOne, {}, true, false, nullptr};
const HandlerRules kDoorOpenStandardRules{
    u"DoorOpenStandard", {}, kDoorStandardSeveral, false, false, &kDoorOpenFullRules};
// One card and several each have a list of their own here, so no Full set is linked.
const HandlerRules kDoorOpenNoneRules{u"DoorOpenNone", kDoorNoneOne, kDoorNoneSeveral,
                                      false,           false,        nullptr};

// Goes by the state of the card and returns no index when no test holds, which leaves the one-card
// laminator door rule unmatched. It reads cards[0] without a size check, so the scene must hold a
// card. A CardMagState of 20 is enough for a match even if the card is not printing, transferring
// or laminated.
std::optional<std::size_t> LamDoorOneCard(const CardScene& scene) {
    const ActiveCard& c = scene.cards[0];
    const LONG mag = CardMagState(c);
    if (CardIsPrinting(c) || CardIsTransferring(c) || CardIsLaminated(c) || mag == 19 ||
        mag == 20 || mag == 21 || CardPosition(c) == 21)
        return 0;
    return std::nullopt;
}

// Serves the two-card case only and accepts a laminated card, which the three-card test below
// rejects.
bool LaterThanTransfer(const ActiveCard& c) {
    return CardIsAfterTransfer(c) || CardIsAtLaminator(c) || CardIsLaminated(c);
}

// A card past the transfer station or at the laminator next to a printing card; among three,
// the first such card that is not laminated.
std::optional<std::size_t> LamDoorLaterCard(const CardScene& scene) {
    const auto& c = scene.cards;
    if (c.size() == 2) {
        // These flags mark printing cards, and the index returned is the printing card's, not the
        // later card's. With card 1 at the laminator and card 2 printing, a is false and b is
        // true, so the result is 1.
        const bool a = CardIsPrinting(c[0]), b = CardIsPrinting(c[1]);
        if ((LaterThanTransfer(c[0]) && b) || (LaterThanTransfer(c[1]) && a))
            return a ? 0 : 1;
        return std::nullopt;
    }
    // With three cards no printing neighbour is required; the state of each card is judged by
    // itself.
    auto test = [](const ActiveCard& k) {
        return (CardIsAfterTransfer(k) || CardIsAtLaminator(k)) && !CardIsLaminated(k);
    };
    bool any = false;
    for (const ActiveCard& k : c)
        any = any || CardIsAfterTransfer(k) || CardIsAtLaminator(k);
    if (!any)
        return std::nullopt;
    // Card 3 is the fallback and is not tested itself. If card 1 is after the transfer station but
    // laminated and card 2 is neither past the station nor at the laminator, the scan above
    // succeeds, `test` rejects both, and the result is 2.
    return test(c[0]) ? 0 : test(c[1]) ? 1 : 2;
}

// A transferring card next to a printing one; among three, the first transferring card that is
// neither laminated nor at the laminator.
std::optional<std::size_t> LamDoorTransferringCard(const CardScene& scene) {
    const auto& c = scene.cards;
    if (c.size() == 2) {
        // Here the flags mark transferring cards, so the result is the transferring card, unlike
        // in LamDoorLaterCard. Card 1 printing and card 2 transferring give 1; a pair without a
        // printing card gives no match.
        const bool a = CardIsTransferring(c[0]), b = CardIsTransferring(c[1]);
        if ((a && CardIsPrinting(c[1])) || (b && CardIsPrinting(c[0])))
            return a ? 0 : 1;
        return std::nullopt;
    }
    auto test = [](const ActiveCard& k) {
        return CardIsTransferring(k) && !CardIsLaminated(k) && !CardIsAtLaminator(k);
    };
    bool any = false;
    for (const ActiveCard& k : c)
        any = any || CardIsTransferring(k);
    if (!any)
        return std::nullopt;
    // The scan above asks only for a transferring card, while `test` also rejects laminated cards
    // and those at the laminator. If card 1 alone is transferring but is already at the laminator,
    // both tests fail and the result is 2.
    return test(c[0]) ? 0 : test(c[1]) ? 1 : 2;
}

constexpr CardRule kLamDoorOne[] = {
    {LamDoorOneCard, kPlain,
     u"job 1 printing, job 1 xfering, job 1 after xfer station, job 1 in laminator before/after "
     u"staging."},
};
// LamDoorLaterCard comes first, so a transferring card is considered only when that selector
// returns nothing.
constexpr CardRule kLamDoorSeveral[] = {
    {LamDoorLaterCard, kPlain,
     u"job 1 after xfer station, job 2 printing or job 1 in laminator before/after staging. job 2 "
     u"printing."},
    {LamDoorTransferringCard, kPlain, u"job 1 xfering, job 2 printing."},
};
const HandlerRules kLamDoorOpenFullRules{u"LamDoorOpenFull", kLamDoorOne, {}, true, false, nullptr};
const HandlerRules kLamDoorOpenStandardRules{
    u"LamDoorOpenStandard", {}, kLamDoorSeveral, false, false, &kLamDoorOpenFullRules};

// The first card that jammed, else the last card.
std::optional<std::size_t> JammedElseLast(const CardScene& scene) {
    // Scans in card order, so of two jammed cards the earlier one wins. The code compared is the
    // card jam 4003, not the sensor's own 14003.
    for (std::size_t i = 0; i < scene.cards.size(); ++i)
        if (CardErrorCode(scene.cards[i]) == 4003)
            return i;
    // Needs at least one card: with none, the unsigned size minus one would wrap to a huge index.
    return scene.cards.size() - 1;
}

// FirstFailed has to come before FirstCard, the fallback for a card that has not failed. In the
// other order a failed card would be told that its job may continue.
constexpr CardRule kHcbOne[] = {
    {FirstFailed, kChoice, u"job has done_error."},
    {FirstCard, kPlain, u"job may continue"},
};
// JammedElseLast yields an index for every scene that holds a card, so it must stay last; a rule
// placed after it would not be reached.
constexpr CardRule kHcbSeveral[] = {
    {DoneStateCard, kChoice, u" one of the jobs has done_error."},
    {JammedElseLast, kPlain, u" the jobs can resume"},
};
const HandlerRules kHcbSensorFullRules{u"HCBSensorFull", kHcbOne, {}, true, false, nullptr};
const HandlerRules kHcbSensorStandardRules{u"HCBSensorErrorStandard", {}, kHcbSeveral, false, false,
                                           &kHcbSensorFullRules};

}  // namespace

}  // namespace kwxlm

using kwxlm::Form;
using kwxlm::RequestKind;
namespace {
// Repeated at global scope because the constants above are local to kwxlm, and the using
// declarations bring in only Form and RequestKind.
constexpr RequestKind kPlain = RequestKind::kPlain;
constexpr RequestKind kChoice = RequestKind::kChoice;
}  // namespace

// ---- Dispatchers ----------------------------------------------------------------------------

void CQVCPort::DoorOpenFullPre() {
    // Must come before the call to front(), which is undefined on an empty vector.
    if (m_vCards.empty()) {
        DoorOpenFull();
        return;
    }
    // Only the first card is read, so errors recorded on further cards have no influence on this
    // choice.
    const DWORD code = kwxlm::CardErrorCode(m_vCards.front());
    switch (code) {
        case 4001:
            DoorOpenDuringOutOfCardsFull();
            return;
        case 4003:
            DoorOpenDuringCardJamFull();
            return;
        // Where codes share a member, the exact code is passed on because the member uses it to
        // find the card again. A card that recorded 5001 would not match a rule run for 4010.
        case 4010:
        case 5001:
            DoorOpenDuringOutOfRibbon(code);
            return;
        case 4012:
        case 5003:
        case 5007:
            DoorOpenDuringRibbonJamFull(code);
            return;
        case 4014:
            DoorOpenDuringCardNotDetectedFull();
            return;
        case 4015:
            DoorOpenDuringInsertCardTimeout();
            return;
        case 9002:
        case 9004:
            DoorOpenDuringMagWriteFull(code);
            return;
        case 17005:
        case 17006:
            DoorOpenDuringLaminateFeedFailFull(code);
            return;
        case 17007:
        case 17031:
            DoorOpenDuringLaminateRegistrationFull(code);
            return;
        case 17008:
            DoorOpenDuringStagingErrorFull();
            return;
        case 17009:
        case 17010:
        case 17011:
            DoorOpenDuringLaminatorCardJamFull(code);
            return;
        case 17026:
        case 17027:
        case 17028:
            DoorOpenDuringLaminateOutFull(code);
            return;
        default:
            DoorOpenFull();
    }
}

namespace {

bool AnyCardRecorded(const std::vector<ActiveCard>& cards, DWORD code) {
    for (const ActiveCard& c : cards)
        if (kwxlm::CardErrorCode(c) == code)
            return true;
    return false;
}

}  // namespace

// Goes by the priority of the error codes across all cards, whereas DoorOpenFullPre looks at one
// card. With a single card there is nothing to rank, so that dispatcher takes over.
void CQVCPort::DoorOpenStandardPre() {
    const std::size_t n = m_vCards.size();
    if (n == 1) {
        DoorOpenFullPre();
        return;
    }
    // Zero cards end here too and are only logged, unlike in DoorOpenFullPre, where an empty list
    // gets the generic door rules.
    if (n != 2 && n != 3) {
        LMLOG(8, u"DoorOpenStandardPre:Too many jobs %d", static_cast<int>(n));
        return;
    }
    using Member = void (CQVCPort::*)(DWORD);
    // Each row sets exactly one of the two pointers. The loop tests `member` and otherwise calls
    // `plain` without a check, so a new row with both null would call through a null pointer.
    struct Entry {
        DWORD code;
        Member member;  // a member that takes the code
        void (CQVCPort::*plain)();
    };
    // Tried in order: the first code any card has recorded picks the member.
    const Entry order[] = {
        {4014, nullptr, &CQVCPort::DoorOpenDuringCardNotDetectedStandard},
        {4003, nullptr, &CQVCPort::DoorOpenDuringCardJamStandard},
        {4015, nullptr, &CQVCPort::DoorOpenDuringInsertCardTimeout},
        {5001, &CQVCPort::DoorOpenDuringOutOfRibbon, nullptr},
        {4010, &CQVCPort::DoorOpenDuringOutOfRibbon, nullptr},
        {5003, &CQVCPort::DoorOpenDuringRibbonJamStandard, nullptr},
        {5007, &CQVCPort::DoorOpenDuringRibbonJamStandard, nullptr},
        {4012, &CQVCPort::DoorOpenDuringRibbonJamStandard, nullptr},
        {9002, &CQVCPort::DoorOpenDuringMagWriteStandard, nullptr},
        {9004, &CQVCPort::DoorOpenDuringMagWriteStandard, nullptr},
        {17008, nullptr, &CQVCPort::DoorOpenDuringStagingErrorStandard},
        {4001, nullptr, &CQVCPort::DoorOpenDuringOutOfCardsStandard},
        {17009, &CQVCPort::DoorOpenDuringLaminatorCardJamStandard, nullptr},
        {17010, &CQVCPort::DoorOpenDuringLaminatorCardJamStandard, nullptr},
        {17011, &CQVCPort::DoorOpenDuringLaminatorCardJamStandard, nullptr},
        {17005, &CQVCPort::DoorOpenDuringLaminateFeedFailStandard, nullptr},
        {17006, &CQVCPort::DoorOpenDuringLaminateFeedFailStandard, nullptr},
        {17007, &CQVCPort::DoorOpenDuringLaminateRegistrationStandard, nullptr},
        {17031, &CQVCPort::DoorOpenDuringLaminateRegistrationStandard, nullptr},
        {17027, &CQVCPort::DoorOpenDuringLaminateOutStandard, nullptr},
        {17028, &CQVCPort::DoorOpenDuringLaminateOutStandard, nullptr},
        {17026, &CQVCPort::DoorOpenDuringLaminateOutStandard, nullptr},
    };
    // The table's order decides, not the order of the cards. With 17009 on card 1 and 4001 on card
    // 2, the 4001 row is met first and DoorOpenDuringOutOfCardsStandard runs. Moving a row
    // therefore changes which error wins.
    for (const Entry& e : order) {
        if (!AnyCardRecorded(m_vCards, e.code))
            continue;
        if (e.member)
            (this->*e.member)(e.code);
        else
            (this->*e.plain)();
        return;
    }
    // Reached only when none of the two or three cards has recorded a listed code.
    DoorOpenStandard();
}

// Singles out only the out-of-ribbon and out-of-cards errors; another recorded error, such as the
// jam 4003, gets the generic None rules.
void CQVCPort::DoorOpenNonePre() {
    const std::size_t n = m_vCards.size();
    if (n == 1) {
        const DWORD code = kwxlm::CardErrorCode(m_vCards.front());
        // The Standard member is called with one card here and hands it to OutOfCardsFull, so no
        // door rule set runs in this case.
        if (code == 4001)
            DoorOpenDuringOutOfCardsStandard();
        else if (code == 4010 || code == 5001)
            DoorOpenDuringOutOfRibbon(code);
        else
            DoorOpenNone();
        return;
    }
    if (n != 2 && n != 3) {
        LMLOG(8, u"DoorOpenNonePre:Too many jobs %d", static_cast<int>(n));
        return;
    }
    // The fixed order 5001, 4010, 4001 settles mixed errors. Cards with 4001 and 4010 get the
    // ribbon member with 4010, whichever card comes first.
    if (AnyCardRecorded(m_vCards, 5001))
        DoorOpenDuringOutOfRibbon(5001);
    else if (AnyCardRecorded(m_vCards, 4010))
        DoorOpenDuringOutOfRibbon(4010);
    else if (AnyCardRecorded(m_vCards, 4001))
        DoorOpenDuringOutOfCardsStandard();
    else
        DoorOpenNone();
}

// ---- Door-opened-during members -------------------------------------------------------------

namespace {

// && binds tighter than ?:, so both conditions must hold for kChoice. 9004 with a nonzero oem
// gives kChoice, while 9002 gives kPlain on any printer.
RequestKind MagWriteKind(DWORD code, BOOL oem) {
    return code == 9004 && oem ? kChoice : kPlain;
}

}  // namespace

void CQVCPort::DoorOpenDuringMagWriteFull(DWORD code) {
    const RequestKind k = MagWriteKind(code, m_bOemPrinter);
    kwxlm::RunDoorMember(*this, kwxlm::kMagWrite, Form::kFull, code, k, k);
}
// Passing k for both counts gives a single card, which goes through the linked Full set, the same
// kind as two or three cards.
void CQVCPort::DoorOpenDuringMagWriteStandard(DWORD code) {
    const RequestKind k = MagWriteKind(code, m_bOemPrinter);
    kwxlm::RunDoorMember(*this, kwxlm::kMagWrite, Form::kStandard, code, k, k);
}
void CQVCPort::DoorOpenDuringRibbonJamFull(DWORD code) {
    kwxlm::RunDoorMember(*this, kwxlm::kRibbonJam, Form::kFull, code, kPlain, kPlain);
}
void CQVCPort::DoorOpenDuringRibbonJamStandard(DWORD code) {
    kwxlm::RunDoorMember(*this, kwxlm::kRibbonJam, Form::kStandard, code, kPlain, kPlain);
}
void CQVCPort::DoorOpenDuringOutOfRibbon(DWORD code) {
    kwxlm::RunDoorMember(*this, kwxlm::kOutOfRibbon, Form::kEveryMode, code, kPlain, kPlain);
}
void CQVCPort::DoorOpenDuringInsertCardTimeout() {
    kwxlm::RunDoorMember(*this, kwxlm::kInsertCard, Form::kEveryMode, 4015, kPlain, kPlain);
}
void CQVCPort::DoorOpenDuringCardJamFull() {
    kwxlm::RunDoorMember(*this, kwxlm::kCardJam, Form::kFull, 4003, kPlain, kPlain);
}
void CQVCPort::DoorOpenDuringCardJamStandard() {
    kwxlm::RunDoorMember(*this, kwxlm::kCardJam, Form::kStandard, 4003, kPlain, kPlain);
}
void CQVCPort::DoorOpenDuringCardNotDetectedFull() {
    kwxlm::RunDoorMember(*this, kwxlm::kNotDetected, Form::kFull, 4014, kPlain, kPlain);
}
void CQVCPort::DoorOpenDuringCardNotDetectedStandard() {
    kwxlm::RunDoorMember(*this, kwxlm::kNotDetected, Form::kStandard, 4014, kPlain, kPlain);
}
void CQVCPort::DoorOpenDuringStagingErrorFull() {
    kwxlm::RunDoorMember(*this, kwxlm::kStaging, Form::kFull, 17008, kPlain, kPlain);
}
void CQVCPort::DoorOpenDuringStagingErrorStandard() {
    kwxlm::RunDoorMember(*this, kwxlm::kStaging, Form::kStandard, 17008, kPlain, kPlain);
}
void CQVCPort::DoorOpenDuringOutOfCardsFull() {
    kwxlm::RunDoorMember(*this, kwxlm::kOutOfCards, Form::kFull, 4001, kPlain, kPlain);
}
void CQVCPort::DoorOpenDuringOutOfCardsStandard() {
    // One card is an out-of-cards error of its own; another count keeps the error.
    if (m_vCards.size() == 1) {
        OutOfCardsFull();
        return;
    }
    // The final true sets keepOtherCount, which no other door member does. A single card has
    // already returned, so this call is for the other counts.
    kwxlm::RunDoorMember(*this, kwxlm::kOutOfCards, Form::kStandard, 4001, kPlain, kPlain, true);
}
void CQVCPort::DoorOpenDuringLaminateFeedFailFull(DWORD code) {
    kwxlm::RunDoorMember(*this, kwxlm::kLamFeed, Form::kFull, code, kPlain, kPlain);
}
void CQVCPort::DoorOpenDuringLaminateFeedFailStandard(DWORD code) {
    kwxlm::RunDoorMember(*this, kwxlm::kLamFeed, Form::kStandard, code, kPlain, kPlain);
}
void CQVCPort::DoorOpenDuringLaminatorCardJamFull(DWORD code) {
    kwxlm::RunDoorMember(*this, kwxlm::kLamJam, Form::kFull, code, kPlain, kPlain);
}
// The only door member that is plain for one card but a choice for several.
void CQVCPort::DoorOpenDuringLaminatorCardJamStandard(DWORD code) {
    kwxlm::RunDoorMember(*this, kwxlm::kLamJam, Form::kStandard, code, kPlain, kChoice);
}
void CQVCPort::DoorOpenDuringLaminateOutFull(DWORD code) {
    kwxlm::RunDoorMember(*this, kwxlm::kLamOut, Form::kFull, code, kPlain, kPlain);
}
void CQVCPort::DoorOpenDuringLaminateOutStandard(DWORD code) {
    kwxlm::RunDoorMember(*this, kwxlm::kLamOut, Form::kStandard, code, kPlain, kPlain);
}
void CQVCPort::DoorOpenDuringLaminateRegistrationFull(DWORD code) {
    kwxlm::RunDoorMember(*this, kwxlm::kLamReg, Form::kFull, code, kChoice, kChoice);
}
// The reverse of the laminator jam: one card gets a choice, two or three a plain request.
// TopLaminateRegistrationStandard splits the kinds in the same way.
void CQVCPort::DoorOpenDuringLaminateRegistrationStandard(DWORD code) {
    kwxlm::RunDoorMember(*this, kwxlm::kLamReg, Form::kStandard, code, kChoice, kPlain);
}

// ---- Generic door, laminator door and HCB sensor --------------------------------------------

void CQVCPort::DoorOpenFull() {
    RunCardRules(kwxlm::kDoorOpenFullRules, kwxlm::kDoorOpen);
}
void CQVCPort::DoorOpenStandard() {
    RunCardRules(kwxlm::kDoorOpenStandardRules, kwxlm::kDoorOpen);
}
void CQVCPort::DoorOpenNone() {
    RunCardRules(kwxlm::kDoorOpenNoneRules, kwxlm::kDoorOpen);
}
void CQVCPort::LamDoorOpenFull() {
    RunCardRules(kwxlm::kLamDoorOpenFullRules, kwxlm::kLamDoorOpen);
}
void CQVCPort::LamDoorOpenStandard() {
    RunCardRules(kwxlm::kLamDoorOpenStandardRules, kwxlm::kLamDoorOpen);
}
void CQVCPort::HCBSensorFull() {
    RunCardRules(kwxlm::kHcbSensorFullRules, kwxlm::kHcbSensor);
}
void CQVCPort::HCBSensorErrorStandard() {
    RunCardRules(kwxlm::kHcbSensorStandardRules, kwxlm::kHcbSensor);
}
