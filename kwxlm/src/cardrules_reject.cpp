// The full reject bin (7034): a failed card asks, else the card that reports it, else the card
// still before the laminator is told.
#include "kwxlm/cardstate.h"
#include "kwxlm/port.h"
#include "kwxlm/recovery.h"

namespace kwxlm {

namespace {

constexpr RequestKind kPlain = RequestKind::kPlain;
constexpr RequestKind kChoice = RequestKind::kChoice;

// Two cards: card 1 when it is before the laminator, else card 2. Three: card 1 when it is
// before the laminator, else card 3 when it is not, else card 2.
std::optional<std::size_t> BeforeLaminatorCard(const CardScene& scene) {
    const auto& c = scene.cards;
    bool any = false;
    for (const ActiveCard& k : c)
        any = any || CardIsBeforeLaminator(k);
    if (!any)
        return std::nullopt;
    if (CardIsBeforeLaminator(c[0]))
        return 0;
    if (c.size() == 2)
        return 1;
    return CardIsBeforeLaminator(c[2]) ? 1 : 2;
}

constexpr CardRule kOne[] = {
    {FirstFailed, kChoice, u"job has done_error."},
    {FirstCard, kPlain, u"job may continue."},
};
constexpr CardRule kSeveral[] = {
    {FirstFailed, kChoice, u"a card has failed."},
    {FirstReporting, kPlain, u"a card reports the error."},
    {BeforeLaminatorCard, kPlain, u"a card is before the laminator."},
};

const HandlerRules kRejectBinFullRules{u"RejectBinFull", kOne, {}, true, false, nullptr};
const HandlerRules kRejectBinStandardRules{u"RejectBinFullStandard", {}, kSeveral, false, false,
                                           &kRejectBinFullRules};

}  // namespace

}  // namespace kwxlm

void CQVCPort::RejectBinFull() {
    RunCardRules(kwxlm::kRejectBinFullRules, 7034);
}
void CQVCPort::RejectBinFullStandard() {
    RunCardRules(kwxlm::kRejectBinStandardRules, 7034);
}
