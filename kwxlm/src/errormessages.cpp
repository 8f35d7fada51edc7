// The port's side of the error catalogue: the ids of the message shown are kept on the port,
// where the command server reports them, and the popup is shown for the port's job.
#include "kwxlm/module.h"
#include "kwxlm/port.h"
#include "printer/errcatalog.h"

namespace {

constexpr DWORD kNoError = 4016;
// The popup service shows the question of a code marked with this.
constexpr DWORD kChoiceMark = 65536;

bool IsSessionError(DWORD code) {
    return code >= 12001 && code <= 12008;
}

}  // namespace

int CQVCPort::ShowPrinterError(DWORD code, LPCWSTR printer, DWORD oem, DWORD lock) {
    if (code == 0)
        return -1;
    if (code == kNoError)
        return 1;
    const auto ids = corvix::printer::LookupErrorMessage(code, false);
    m_dwErrorTextId = ids.textId;
    m_dwErrorTitleId = ids.titleId;
    m_dwErrorButtons = 0;
    const int result = ShowJobPopup(ids.titleId, ids.textId, printer, code, oem, lock);
    if (IsSessionError(code) || code == 13002)
        return -1;
    if (code == 13003)
        return 2;
    return result;
}

int CQVCPort::ShowPrinterErrorChoice(DWORD code, LPCWSTR printer, DWORD oem, DWORD lock) {
    if (code == 0)
        return 2;
    if (code == kNoError)
        return 1;
    const auto ids = corvix::printer::LookupErrorMessage(code, true);
    m_dwErrorTextId = ids.textId;
    m_dwErrorTitleId = ids.titleId;
    // 4015 asks its question without the choice buttons.
    m_dwErrorButtons = ids.choice && code != 4015 ? 1 : 0;
    const DWORD shown = ids.choice ? code + kChoiceMark : code;
    const int result = ShowJobPopup(ids.titleId, ids.textId, printer, shown, oem, lock);
    if (IsSessionError(code) || code == 13002 || code == 13003)
        return 2;
    return result;
}

void CQVCPort::SetClearErrorOnCancel(DWORD code) {
    if (corvix::printer::ClearsErrorOnCancel(code))
        m_bClearErrorOnCancel = 1;
}
