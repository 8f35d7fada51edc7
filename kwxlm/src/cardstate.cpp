// The card predicates of the error rules.
#include "kwxlm/cardstate.h"

namespace kwxlm {

namespace {

constexpr LONG kDoneOk = 7;
constexpr LONG kAfterTransfer = 18;
constexpr LONG kFeeding = 31, kInProcess = 32, kTransferWait = 37, kTransferring = 38;

}  // namespace

// True only for print states 8 and 10, the two that CardHasFailed tests; state 7 does not count
// here.
bool CardInDoneState(const ActiveCard& card) {
    return CardHasFailed(card);
}

bool CardIsCurrent(const ActiveCard& card, DWORD jobId) {
    return card.jobId == jobId;
}

// One clause is enough. State 6 answers true whatever the flags say, and a card in state 8 at
// position 33 still answers true while its three flags are clear.
bool CardIsPrinting(const ActiveCard& card) {
    const LONG pos = CardPosition(card);
    return CardPrintState(card) < kDoneOk || pos == kFeeding || pos == kInProcess ||
           (!card.transferred && !card.laminateInsert && !card.laminated);
}

bool CardIsTransferring(const ActiveCard& card) {
    const LONG pos = CardPosition(card);
    return pos == kTransferWait || pos == kTransferring || (card.transferred && !card.laminated);
}

// Here every condition must hold: state 18 with the transferred flag set still answers false at
// position 37 or 38.
bool CardIsAfterTransfer(const ActiveCard& card) {
    const LONG pos = CardPosition(card);
    return CardPrintState(card) == kAfterTransfer && !card.laminated && card.transferred &&
           pos != kTransferWait && pos != kTransferring;
}

bool CardIsAtLaminator(const ActiveCard& card) {
    return card.laminateInsert != 0;
}

bool CardIsLaminated(const ActiveCard& card) {
    return card.laminated != 0;
}

bool CardIsBeforeLaminator(const ActiveCard& card) {
    return !card.laminated && !card.laminateInsert;
}

std::optional<std::size_t> FirstCard(const CardScene& scene) {
    if (scene.cards.empty())
        return std::nullopt;
    return 0;
}

// Card 0 wins if it failed itself; cards 1 and 2 must also belong to the scene's job. With job 12
// and failed cards 1 (job 11) and 2 (job 12) the result is 2. If neither fits, it is 0.
std::optional<std::size_t> DoneStateCard(const CardScene& scene) {
    if (!FirstFailed(scene))
        return std::nullopt;
    const auto& c = scene.cards;
    if (CardInDoneState(c[0]))
        return 0;
    for (std::size_t i = 1; i < c.size() && i < 3; ++i)
        if (CardInDoneState(c[i]) && CardIsCurrent(c[i], scene.jobId))
            return i;
    return 0;
}

}  // namespace kwxlm
