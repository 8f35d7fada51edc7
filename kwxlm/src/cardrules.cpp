// The card rules of the error handlers: for one, two or three cards inside the printer, the
// first condition that holds chooses the card the error belongs to and whether the user is told
// or asked; when none holds the error is left to the next status poll.
#include <memory>

#include "kwxlm/module.h"
#include "kwxlm/port.h"
#include "kwxlm/recovery.h"
#include "printer/errcatalog.h"

namespace kwxlm {

// Turns a printer error code into at most one popup request by running a table of conditions over
// the cards in the port. Each handler method at the end passes its table and code to RunCardRules,
// which builds a scene from the port's cards and job and lets ApplyCardRules pick a card index and
// request kind. RunCardRules then either logs the miss or fills in a request and passes it on. The
// condition functions return an index into the scene's cards, or nullopt when no card fits, so
// index 0 is a real match.
std::optional<std::size_t> FirstReporting(const CardScene& scene) {
    for (std::size_t i = 0; i < scene.cards.size(); ++i)
        if (CardErrorCode(scene.cards[i]) == scene.code)
            return i;
    return std::nullopt;
}

// Ignores the scene's error code, so a failed card matches whatever error is being handled.
std::optional<std::size_t> FirstFailed(const CardScene& scene) {
    for (std::size_t i = 0; i < scene.cards.size(); ++i)
        if (CardHasFailed(scene.cards[i]))
            return i;
    return std::nullopt;
}

// One pass tests both conditions, so position decides. If card 0 reports the error and card 1 has
// failed, this gives 0, while a FirstFailed rule placed before a FirstReporting rule gives 1.
std::optional<std::size_t> FirstFailedOrReporting(const CardScene& scene) {
    for (std::size_t i = 0; i < scene.cards.size(); ++i)
        if (CardHasFailed(scene.cards[i]) || CardErrorCode(scene.cards[i]) == scene.code)
            return i;
    return std::nullopt;
}

// Only the first failed card is compared with the port's job. With job 7 printing and the first
// failure at index 2 under job 5, the result is 0, even though card 0 has not failed.
std::optional<std::size_t> FailedCardOfJob(const CardScene& scene) {
    const auto failed = FirstFailed(scene);
    if (failed && *failed != 0 && scene.cards[*failed].jobId != scene.jobId)
        return 0;
    return failed;
}

// With one card, a table that names oneCardAs hands the whole decision to that other table, so the
// outcome's name and flags come from there too. No card, or more than three, leaves the rule list
// empty and no request is made.
RuleOutcome ApplyCardRules(const HandlerRules& rules, const CardScene& scene) {
    const std::size_t n = scene.cards.size();
    if (n == 1 && rules.oneCardAs != nullptr)
        return ApplyCardRules(*rules.oneCardAs, scene);
    RuleOutcome out;
    out.by = &rules;
    std::span<const CardRule> list;
    if (n == 1)
        list = rules.one;
    else if (n == 2 || n == 3)
        list = rules.several;
    else
        out.keepLastError = rules.keepLastErrorOtherCount;
    // Order in the table is priority: a later rule is tried only when no card meets the earlier
    // ones.
    for (const CardRule& rule : list) {
        if (const auto card = rule.condition(scene)) {
            out.request = true;
            out.card = *card;
            out.kind = rule.kind;
            // A null line silences only the log entry; the request is still made.
            out.line = rule.quietWithThree && n == 3 ? nullptr : rule.line;
            return out;
        }
    }
    return out;
}

namespace {

constexpr RequestKind kPlain = RequestKind::kPlain;
constexpr RequestKind kChoice = RequestKind::kChoice;

constexpr CardRule kReportsPlain[] = {
    {FirstReporting, kPlain, u"card reports the error."},
};
// The failed test comes first, so a card that has failed and also reports the error gets a choice,
// not a plain message.
constexpr CardRule kFailedChoiceElseReportsPlain[] = {
    {FirstFailed, kChoice, u"job has done_error."},
    {FirstReporting, kPlain, u"card reports the error."},
};
constexpr CardRule kFailedOrReportsChoice[] = {
    {FirstFailedOrReporting, kChoice, u"card has failed or reports the error."},
};
// Among several cards a failed one belongs to the job the port prints, else to card 1.
constexpr CardRule kSeveralJamStandard[] = {
    {FailedCardOfJob, kChoice, u"a card has failed.", true},
    {FirstReporting, kPlain, u"a card reports the error."},
};
constexpr CardRule kSeveralFailedOrReportsChoice[] = {
    {FailedCardOfJob, kChoice, u"a card has failed."},
    {FirstReporting, kChoice, u"a card reports the error."},
};
constexpr CardRule kSeveralFailedOrReportsChoiceQuiet[] = {
    {FailedCardOfJob, kChoice, u"a card has failed.", true},
    {FirstReporting, kChoice, u"a card reports the error."},
};
constexpr CardRule kSeveralReportsPlain[] = {
    {FirstReporting, kPlain, u"a card reports the error."},
};

}  // namespace

// The empty second list means two or three cards match nothing here and end in the Panic log line.
const HandlerRules kCancelFromOCPFullRules{
    u"CancelFromOCPFull", kReportsPlain, {}, true, false, nullptr};
// The one-card list can stay empty because the last field redirects that case to the Full table.
const HandlerRules kCancelFromOCPStandardRules{
    u"CancelFromOCPStandard", {}, kSeveralReportsPlain, false, false, &kCancelFromOCPFullRules};
const HandlerRules kOutOfCardsFullRules{u"OutOfCardsFull", kReportsPlain, {}, true, false, nullptr};
// With no card or more than three the out-of-cards error stays until the cards tell more.
const HandlerRules kOutOfCardsStandardRules{
    u"OutOfCardsStandard", {}, kSeveralReportsPlain, false, true, &kOutOfCardsFullRules};
const HandlerRules kCardJamFullRules{u"CardJamFull", kFailedChoiceElseReportsPlain, {}, true, false,
                                     nullptr};
const HandlerRules kCardJamStandardRules{u"CardJamStandard", {}, kSeveralJamStandard, false, false,
                                         &kCardJamFullRules};
// No redirect here: a single card is judged by this table's own list, and both lists offer a
// choice.
const HandlerRules kCardJamNoneRules{
    u"CardJamNone", kFailedOrReportsChoice, kSeveralFailedOrReportsChoice, false, false, nullptr};
const HandlerRules kCardNotDetectedFullRules{
    u"CardNotDetectedFull", kReportsPlain, {}, true, false, nullptr};
const HandlerRules kCardNotDetectedStandardRules{
    u"CardNotDetectedStandard", {}, kSeveralReportsPlain, false, false, &kCardNotDetectedFullRules};
const HandlerRules kCardNotDetectedNoneRules{u"CardNotDetectedNone",
                                             kFailedOrReportsChoice,
                                             kSeveralFailedOrReportsChoiceQuiet,
                                             false,
                                             false,
                                             nullptr};
const HandlerRules kCardNotInsertedRules{
    u"CardNotInserted", kReportsPlain, kSeveralReportsPlain, false, false, nullptr};

}  // namespace kwxlm

// The code selects the card, while raised selects the message and is what the request carries;
// zero means both are the same.
void CQVCPort::RunCardRules(const kwxlm::HandlerRules& rules, DWORD code, DWORD raised) {
    const kwxlm::CardScene scene{m_vCards, code, m_dwjobid};
    const kwxlm::RuleOutcome out = kwxlm::ApplyCardRules(rules, scene);
    const char16_t* name = out.by->name;
    const int count = static_cast<int>(m_vCards.size());
    if (!out.request) {
        // Uses the table that actually decided. A Standard handler with one card has switched to
        // the Full table, but its count is 1, so a miss logs "Unhandled case", not Panic.
        if (out.by->fullHandler && count != 1)
            LMLOG(8, u"%s:Panic! Error recovery mode is high and no of cards is %d", name, count);
        else if (count >= 1 && count <= 3)
            LMLOG(8, u"%s:Unhandled case.", name);
        else
            LMLOG(8, u"%s. Too many jobs %d", name, count);
        // Clearing happens only when no request is made; with a match this method leaves
        // m_dwLastError as it was.
        if (!out.keepLastError)
            m_dwLastError = 0;
        return;
    }
    if (out.line != nullptr)
        LMLOG(8, u"%s:%s", name, out.line);
    // The index refers to the scene built from m_vCards above, so the vector must not change
    // between the two.
    const ActiveCard& card = m_vCards[out.card];
    const bool choice = out.kind == kwxlm::RequestKind::kChoice;
    if (raised == 0)
        raised = code;
    const auto ids = corvix::printer::LookupErrorMessage(raised, choice);
    auto request = std::make_unique<ErrorPopupRequest>();
    request->port = this;
    request->errorCode = static_cast<std::int32_t>(raised);
    request->jobId = static_cast<std::int32_t>(card.jobId);
    request->actionId = static_cast<std::int32_t>(card.actionId);
    request->titleId = static_cast<std::int32_t>(ids.titleId);
    request->textId = static_cast<std::int32_t>(ids.textId);
    request->choice = choice ? 1 : 0;
    // release() gives up ownership, so the request must not be used or freed here after this call.
    HandleError1(request.release());
}

// The handlers differ only in table and code. The code must be the one the cards report, since
// FirstReporting compares for equality.
void CQVCPort::CancelFromOCPFull() {
    RunCardRules(kwxlm::kCancelFromOCPFullRules, 13006);
}
void CQVCPort::CancelFromOCPStandard() {
    RunCardRules(kwxlm::kCancelFromOCPStandardRules, 13006);
}
void CQVCPort::OutOfCardsFull() {
    RunCardRules(kwxlm::kOutOfCardsFullRules, 4001);
}
void CQVCPort::OutOfCardsStandard() {
    RunCardRules(kwxlm::kOutOfCardsStandardRules, 4001);
}
void CQVCPort::CardJamFull() {
    RunCardRules(kwxlm::kCardJamFullRules, 4003);
}
void CQVCPort::CardJamStandard() {
    RunCardRules(kwxlm::kCardJamStandardRules, 4003);
}
void CQVCPort::CardJamNone() {
    RunCardRules(kwxlm::kCardJamNoneRules, 4003);
}
void CQVCPort::CardNotDetectedFull() {
    RunCardRules(kwxlm::kCardNotDetectedFullRules, 4014);
}
void CQVCPort::CardNotDetectedStandard() {
    RunCardRules(kwxlm::kCardNotDetectedStandardRules, 4014);
}
void CQVCPort::CardNotDetectedNone() {
    RunCardRules(kwxlm::kCardNotDetectedNoneRules, 4014);
}
void CQVCPort::CardNotInserted() {
    RunCardRules(kwxlm::kCardNotInsertedRules, 4015);
}
