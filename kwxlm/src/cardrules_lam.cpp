// The laminator errors: card feed failure (17008), early card jam (17009-17011) and the top
// laminate's feed failure, end of roll and registration. The top laminate rules look only at the
// reported code.
#include "kwxlm/module.h"
#include "kwxlm/port.h"
#include "kwxlm/recovery.h"

namespace kwxlm {

namespace {

// Chooses a card for the laminator's card feed, card jam and top laminate errors and runs the
// matching rule set. Each member passes its set and the reported code to RunCardRules; the sets
// differ in the selectors they try, their order and the kind of request. A Standard set holds only
// the list for several cards and links to the Full set for one card, while a None set carries both
// lists itself. LaminatorEarlyCardJamNone is the one member that tries its rules before running
// them.
constexpr RequestKind kPlain = RequestKind::kPlain;
constexpr RequestKind kChoice = RequestKind::kChoice;

// With a failed card: the first card but the last that is at or past the laminator or has
// failed, else the last card.
std::optional<std::size_t> FeedFailFallback(const CardScene& scene) {
    // A failed card is only the trigger, and the card chosen may be another one. If card 1 is in
    // none of the states tested below, card 2 is laminated and card 3 has failed, the loop returns
    // index 1.
    if (!FirstFailed(scene))
        return std::nullopt;
    const std::size_t n = scene.cards.size();
    // Comparing i + 1 with n leaves out the last card without subtracting from an unsigned size.
    for (std::size_t i = 0; i + 1 < n; ++i) {
        const ActiveCard& c = scene.cards[i];
        if (c.laminated || c.laminateInsert || CardHasFailed(c))
            return i;
    }
    return n - 1;
}

// Two cards: the first that has failed or reports the code; three: the first failed card of
// any job, else the first that reports it.
std::optional<std::size_t> EarlyJamNoneSeveral(const CardScene& scene) {
    // The two counts differ when one card reports and a later one has failed. If card 1 only
    // reports the code and card 2 has failed, two cards give index 0, but three give index 1
    // because failure is searched first there.
    if (scene.cards.size() == 2)
        return FirstFailedOrReporting(scene);
    if (const auto failed = FirstFailed(scene))
        return failed;
    return FirstReporting(scene);
}

constexpr CardRule kReportsPlain[] = {
    {FirstReporting, kPlain, u"card reports the error."},
};
constexpr CardRule kReportsChoice[] = {
    {FirstReporting, kChoice, u"card reports the error."},
};
constexpr CardRule kFailedOrReportsChoice[] = {
    {FirstFailedOrReporting, kChoice, u"card has failed or reports the error."},
};
// The reported code outranks failure here, so FeedFailFallback is tried only when no card reports
// the error.
constexpr CardRule kFeedFailStandardSeveral[] = {
    {FirstReporting, kChoice, u"a card reports the error."},
    {FeedFailFallback, kChoice, u"a card has failed."},
};
// Failure outranks the reported code, the opposite of the feed failure list, and the failed card
// is sought with FailedCardOfJob rather than FirstFailed.
constexpr CardRule kEarlyJamStandardSeveral[] = {
    {FailedCardOfJob, kChoice, u"a card has failed."},
    {FirstReporting, kChoice, u"a card reports the error."},
};
constexpr CardRule kEarlyJamNoneSeveralRules[] = {
    {EarlyJamNoneSeveral, kChoice, u"a card has failed or reports the error."},
};

const HandlerRules kFeedFailFullRules{
    u"LaminatorCardFeedFailFull", kReportsPlain, {}, true, false, nullptr};
const HandlerRules kFeedFailStandardRules{u"LaminatorCardFeedFailStandard",
                                          {},
                                          kFeedFailStandardSeveral,
                                          false,
                                          false,
                                          &kFeedFailFullRules};
// One list serves both counts and gives a choice, whereas a single card under the Full set gets a
// plain request.
const HandlerRules kFeedFailNoneRules{u"LaminatorCardFeedFailNone",
                                      kFailedOrReportsChoice,
                                      kFailedOrReportsChoice,
                                      false,
                                      false,
                                      nullptr};
const HandlerRules kEarlyJamFullRules{
    u"LaminatorEarlyCardJamFull", kReportsPlain, {}, true, false, nullptr};
const HandlerRules kEarlyJamStandardRules{u"LaminatorEarlyCardJamStandard",
                                          {},
                                          kEarlyJamStandardSeveral,
                                          false,
                                          false,
                                          &kEarlyJamFullRules};
const HandlerRules kEarlyJamNoneRules{u"LaminatorEarlyCardJamNone",
                                      kFailedOrReportsChoice,
                                      kEarlyJamNoneSeveralRules,
                                      false,
                                      false,
                                      nullptr};
const HandlerRules kTopFeedFullRules{
    u"TopLaminateFeedFailFull", kReportsPlain, {}, true, false, nullptr};
const HandlerRules kTopFeedStandardRules{
    u"TopLaminateFeedFailStandard", {}, kReportsPlain, false, false, &kTopFeedFullRules};
const HandlerRules kTopOutFullRules{u"TopLaminateOutFull", kReportsPlain, {}, true, false, nullptr};
const HandlerRules kTopOutStandardRules{u"TopLaminateOutStandard", {}, kReportsPlain, false, false,
                                        &kTopOutFullRules};
// Registration is the one top laminate error whose single card gets a choice. In Standard mode one
// card follows the link to this set and gets the choice as well, while two or three get the plain
// request.
const HandlerRules kTopRegFullRules{
    u"TopLaminateRegistrationFull", kReportsChoice, {}, true, false, nullptr};
const HandlerRules kTopRegStandardRules{
    u"TopLaminateRegistrationStandard", {}, kReportsPlain, false, false, &kTopRegFullRules};

}  // namespace

}  // namespace kwxlm

void CQVCPort::LaminatorCardFeedFailFull(DWORD code) {
    RunCardRules(kwxlm::kFeedFailFullRules, code);
}
void CQVCPort::LaminatorCardFeedFailStandard(DWORD code) {
    RunCardRules(kwxlm::kFeedFailStandardRules, code);
}
void CQVCPort::LaminatorCardFeedFailNone(DWORD code) {
    RunCardRules(kwxlm::kFeedFailNoneRules, code);
}
void CQVCPort::LaminatorEarlyCardJamFull(DWORD code) {
    RunCardRules(kwxlm::kEarlyJamFullRules, code);
}
void CQVCPort::LaminatorEarlyCardJamStandard(DWORD code) {
    RunCardRules(kwxlm::kEarlyJamStandardRules, code);
}
void CQVCPort::LaminatorEarlyCardJamNone(DWORD code) {
    // A single card that neither failed nor reports the jam keeps the error for the next poll.
    if (m_vCards.size() == 1) {
        // A trial with the same cards and code as the real run below. It has to use the same rule
        // set too, or the check and the run could disagree about whether the card is handled.
        const kwxlm::CardScene scene{m_vCards, code, m_dwjobid};
        if (!kwxlm::ApplyCardRules(kwxlm::kEarlyJamNoneRules, scene).request) {
            LMLOG(8, u"LaminatorEarlyCardJamNone:Unhandled case.");
            return;
        }
    }
    // Counts other than one arrive here without the trial, so a case in which no rule matches is
    // left to RunCardRules.
    RunCardRules(kwxlm::kEarlyJamNoneRules, code);
}
void CQVCPort::TopLaminateFeedFailFull(DWORD code) {
    RunCardRules(kwxlm::kTopFeedFullRules, code);
}
void CQVCPort::TopLaminateFeedFailStandard(DWORD code) {
    RunCardRules(kwxlm::kTopFeedStandardRules, code);
}
void CQVCPort::TopLaminateOutFull(DWORD code) {
    RunCardRules(kwxlm::kTopOutFullRules, code);
}
void CQVCPort::TopLaminateOutStandard(DWORD code) {
    RunCardRules(kwxlm::kTopOutStandardRules, code);
}
void CQVCPort::TopLaminateRegistrationFull(DWORD code) {
    RunCardRules(kwxlm::kTopRegFullRules, code);
}
void CQVCPort::TopLaminateRegistrationStandard(DWORD code) {
    RunCardRules(kwxlm::kTopRegStandardRules, code);
}
