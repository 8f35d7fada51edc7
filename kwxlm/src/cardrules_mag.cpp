// The magnetic write errors (9002, 9004): on a printer of the OEM line a failed write of 9004
// asks the user, elsewhere it only tells.
#include "kwxlm/port.h"
#include "kwxlm/recovery.h"

namespace kwxlm {

namespace {

// Runs the rules for a failed magnetic write, with separate plain and asking versions of the Full
// and Standard sets. Those two members pick a version through AsksOnOem on each call. The None
// member has one set that asks for either code on any printer.
constexpr RequestKind kPlain = RequestKind::kPlain;
constexpr RequestKind kChoice = RequestKind::kChoice;

constexpr CardRule kReportsPlain[] = {
    {FirstReporting, kPlain, u"card reports the error."},
};
constexpr CardRule kReportsChoice[] = {
    {FirstReporting, kChoice, u"card reports the error."},
};
constexpr CardRule kFailedOrReportsChoice[] = {
    {FirstFailedOrReporting, kChoice, u"card has failed or reports the error."},
};

const HandlerRules kFullRules{u"MagWriteFull", kReportsPlain, {}, true, false, nullptr};
const HandlerRules kFullAskRules{u"MagWriteFull", kReportsChoice, {}, true, false, nullptr};
const HandlerRules kStandardRules{u"MagWriteStandard", {}, kReportsPlain, false, false,
                                  &kFullRules};
// Links to the asking Full set so that a single card in Standard mode gets a choice too; a link to
// kFullRules would make that request plain.
const HandlerRules kStandardAskRules{u"MagWriteStandard", {}, kReportsChoice, false, false,
                                     &kFullAskRules};
const HandlerRules kNoneRules{
    u"MagWriteNone", kFailedOrReportsChoice, kFailedOrReportsChoice, false, false, nullptr};

// 9002 gives false whatever the printer, and 9004 gives true only when oem is nonzero.
bool AsksOnOem(DWORD code, BOOL oem) {
    return code == 9004 && oem;
}

}  // namespace

}  // namespace kwxlm

void CQVCPort::MagWriteFull(DWORD code) {
    RunCardRules(kwxlm::AsksOnOem(code, m_bOemPrinter) ? kwxlm::kFullAskRules : kwxlm::kFullRules,
                 code);
}
void CQVCPort::MagWriteStandard(DWORD code) {
    RunCardRules(
        kwxlm::AsksOnOem(code, m_bOemPrinter) ? kwxlm::kStandardAskRules : kwxlm::kStandardRules,
        code);
}
void CQVCPort::MagWriteNone(DWORD code) {
    RunCardRules(kwxlm::kNoneRules, code);
}
