// The ribbon errors: out of ribbon (4010, 5001) and ribbon jam (4012, 5003, 5007). A ribbon jam
// looks at the reported code before the failed state, whatever job a failed card belongs to.
#include "kwxlm/port.h"
#include "kwxlm/recovery.h"

namespace kwxlm {

namespace {

// Runs the rules for an empty or jammed ribbon, passing the reported code on so that the card with
// exactly that code is found. Out of ribbon has one set for every mode, while a jam has a set for
// each of Full, Standard and None.
constexpr RequestKind kPlain = RequestKind::kPlain;
constexpr RequestKind kChoice = RequestKind::kChoice;

constexpr CardRule kReportsPlain[] = {
    {FirstReporting, kPlain, u"card reports the error."},
};
constexpr CardRule kJamFullOne[] = {
    {FirstReporting, kPlain, u"card reports the error."},
    {FirstFailed, kChoice, u"job has done_error."},
};
// Has no rule for failure, so a single failed card that does not report the code is not matched
// here, unlike in the Full list.
constexpr CardRule kJamNoneOne[] = {
    {FirstReporting, kChoice, u"card reports the error."},
};
constexpr CardRule kJamNoneSeveral[] = {
    {FirstReporting, kChoice, u"a card reports the error."},
    {FirstFailed, kChoice, u"a card has failed."},
};
// If card 1 has failed and card 2 reports the jam, card 2 is chosen with a plain request; the
// choice is left for when no card reports it.
constexpr CardRule kJamStandardSeveral[] = {
    {FirstReporting, kPlain, u"a card reports the error."},
    {FirstFailed, kChoice, u"a card has failed."},
};

const HandlerRules kOutOfRibbonRules{u"OutOfRibbon", kReportsPlain, kReportsPlain,
                                     false,          false,         nullptr};
const HandlerRules kRibbonJamFullRules{u"RibbonJamFull", kJamFullOne, {}, true, false, nullptr};
const HandlerRules kRibbonJamStandardRules{
    u"RibbonJamStandard", {}, kJamStandardSeveral, false, false, &kRibbonJamFullRules};
const HandlerRules kRibbonJamNoneRules{u"RibbonJamNone", kJamNoneOne, kJamNoneSeveral, false, false,
                                       nullptr};

}  // namespace

}  // namespace kwxlm

void CQVCPort::OutOfRibbon(DWORD code) {
    RunCardRules(kwxlm::kOutOfRibbonRules, code);
}
void CQVCPort::RibbonJamFull(DWORD code) {
    RunCardRules(kwxlm::kRibbonJamFullRules, code);
}
void CQVCPort::RibbonJamStandard(DWORD code) {
    RunCardRules(kwxlm::kRibbonJamStandardRules, code);
}
void CQVCPort::RibbonJamNone(DWORD code) {
    RunCardRules(kwxlm::kRibbonJamNoneRules, code);
}
