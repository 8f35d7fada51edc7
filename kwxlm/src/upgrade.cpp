// Firmware and calibration-table downloads: one printer action of their own on the port.
#include <cstring>
#include <vector>

#include "base/sync.h"
#include "base/time.h"
#include "base/winerror.h"
#include "kwxlm/bindings.h"
#include "kwxlm/module.h"
#include "kwxlm/port.h"
#include "kwxlm/protocol.h"
#include "kwxlm/upgrade.h"
#include "qvj/status.h"
#include "spooler/winspool.h"

namespace {

// Returned by ClearPrinterErrors when the exchange fails and the reply carries no error code of
// its own.
constexpr DWORD kExchangeFailed = 1167;

bool InRange(DWORD code, DWORD low, DWORD high) {
    return code >= low && code <= high;
}

struct FatalRow {
    BYTE command;
    std::initializer_list<DWORD> codes;
    bool printerRange;  // 6009 to 6014
};

// The codes that end a download, by the command that met them. 3013 is fatal for kWriteData and
// kEndAction but not for kStartAction. RunDownload logs a code that is not in its command's row
// and carries on.
const FatalRow kFatal[] = {
    {kStartAction, {3018, 3022, 3023, 13001, 13002, 13004, 13008, 16003}, true},
    {kWriteData, {3013, 3017}, true},
    {kEndAction, {7, 3012, 3013, 3017, 3019, 13003}, true},
};

// The texts of one sequence; the firmware and LUT sequences differ only in them.
struct SequenceTexts {
    // These texts are passed to LMLOG as format strings. The failed, ignored and startOk texts
    // that take a number must keep exactly one %d, and the others none. The initializers below are
    // positional, so a new member needs its text at the same place in both sets.
    const WCHAR* clearFailed;
    const WCHAR* statusOk;
    const WCHAR* hostAuth;
    const WCHAR* authFailed;
    const WCHAR* starting;
    const WCHAR* startFailed;
    const WCHAR* startIgnored;
    const WCHAR* startOk;
    const WCHAR* writeFailed;
    const WCHAR* writeIgnored;
    const WCHAR* sent;
    const WCHAR* endFailed;
    const WCHAR* endIgnored;
    const WCHAR* done;
};

const SequenceTexts kFirmwareTexts{
    u"UpgradeFirmware:ClearPrinterErrors() returned:%d. Upgrade aborted",
    u"UpgradeFirmware:GetStatus success",
    u"UpgradeFirmware:Host Authentication enabled",
    u"UpgradeFirmware:GetAuthenticationCode() failed",
    u"UpgradeFirmware:starting upgrade...",
    u"UpgradeFirmware:StartAction() failed:%d",
    u"UpgradeFirmware:Ignoring error code %d during StartAction()",
    u"UpgradeFirmware:StartAction() success:%d",
    u"UpgradeFirmware:WriteData() failed to write Firmware Data:%d",
    u"UpgradeFirmware:WriteData() ignoring error:%d",
    u"UpgradeFirmware sent firmware file data",
    u"UpgradeFirmware:EndAction() failed:%d",
    u"UpgradeFirmware:Ignoring error code %d for EndAction() since it is not relevant.",
    u"UpgradeFirmware success",
};

const SequenceTexts kLutTexts{
    u"UploadLUT:ClearPrinterErrors() returned:%d. Upload aborted",
    u"UploadLUT:GetStatus success",
    u"UploadLUT:Host Authentication enabled",
    u"UploadLUT:GetAuthenticationCode() failed",
    u"UploadLUT:starting upgrade...",
    u"UploadLUT:StartAction() failed:%d",
    u"UploadLUT:Ignoring error code %d during StartAction()",
    u"UploadLUT:StartAction() success:%d",
    u"UploadLUT:WriteData() failed to write LUT Data:%d",
    u"UploadLUT:WriteData() ignoring error:%d",
    u"UploadLUT sent LUT",
    u"UploadLUT:EndAction() failed:%d",
    u"UploadLUT:Ignoring error code %d for EndAction() since it is not relevant.",
    u"UploadLUT success",
};

}  // namespace

// A command without a row has no fatal codes. The printer range includes both ends, 6009 and 6014.
bool IsFatalError(DWORD code, BYTE command) {
    for (const FatalRow& row : kFatal) {
        if (row.command != command)
            continue;
        if (row.printerRange && InRange(code, 6009, 6014))
            return true;
        for (DWORD c : row.codes)
            if (c == code)
                return true;
    }
    return false;
}

// Asks the printer to clear its errors, then checks twice that none is left: in the status reply
// header and in the general status text. Returns 0 or the first error or alarm value found.
int CQVCPort::ClearPrinterErrors() {
    QVCResponseHdr reply{};
    if (!m_pCmds->TransceiveNoData(&reply, kClearError, 0, 0, 0))
        return GetResponseError(reply) != 0 ? static_cast<int>(GetResponseError(reply))
                                            : static_cast<int>(kExchangeFailed);
    if (DWORD e = GetResponseError(reply))
        return static_cast<int>(e);
    // The reply is zeroed before each exchange, so an error read afterwards cannot be left over
    // from the one before.
    reply = QVCResponseHdr{};
    m_pCmds->TransceiveStatus(&reply, 0);
    if (DWORD e = GetResponseError(reply))
        return static_cast<int>(e);
    std::vector<BYTE> buffer(8192, 0);
    reply = QVCResponseHdr{};
    m_pCmds->TransceiveRead(&reply, kGetStatus, buffer.data(), 8192, 10, 0);
    // The text is parsed as a C string, so the last of the 8192 bytes is forced to zero in case
    // the answer fills the buffer.
    buffer.back() = 0;
    Corvix::QVGeneralStatus status{};
    kwxlm::BindGetStatusGeneral(&status, reinterpret_cast<const char*>(buffer.data()));
    if (status.error != 0)
        return status.error;
    // Only the exact value 0x10000 is let through; 0x10001 is still returned.
    if (status.alarms != 0 && status.alarms != 0x10000)
        return static_cast<int>(status.alarms);
    return 0;
}

int CQVCPort::UpgradeFirmware(const BYTE* data, DWORD length) {
    return RunDownload(data, length, true);
}

int CQVCPort::UploadLUT(const BYTE* data, DWORD length) {
    return RunDownload(data, length, false);
}

// Runs one download as a single printer action: start, write all the data, end. Firmware and LUT
// differ only in the log texts and in the kSetNewBackup command, which is sent for firmware alone
// and whose failure is only logged.
int CQVCPort::RunDownload(const BYTE* data, DWORD length, bool firmware) {
    const SequenceTexts& t = firmware ? kFirmwareTexts : kLutTexts;
    // Nothing later depends on the printer's old errors; the download is still tried.
    if (int r = ClearPrinterErrors())
        LMLOG(8, t.clearFailed, r);
    QVCResponseHdr reply{};
    if (firmware && !m_pCmds->TransceiveNoData(&reply, kSetNewBackup, 0, 1, 0))
        LMLOG(8, u"UpgradeFirmware:SetNewBackup() failed:%d", GetResponseError(reply));

    bool auth = false;
    BYTE code[20] = {};
    DWORD nonce = 0;
    reply = QVCResponseHdr{};
    if (m_pCmds->TransceiveStatus(&reply, 0)) {
        LMLOG(2, t.statusOk);
        // The status reply tells whether the printer wants host authentication. That decides the
        // size of the start payload below.
        if (reply.flags & kReplyHostAuth) {
            LMLOG(2, t.hostAuth);
            auth = true;
            m_bHostAuth = 1;
            if (GetAuthenticationCode(code, &nonce) == 0)
                LMLOG(8, t.authFailed);
        }
    }
    LMLOG(2, t.starting);
    Sleep(1000);

    static const WCHAR kDocName[] = u"Test";
    static const WCHAR kRaw[] = u"RAW";
    DOC_INFO_1W doc{const_cast<LPWSTR>(kDocName), nullptr, const_cast<LPWSTR>(kRaw)};
    // Nothing has been set on the port yet, so a failure here can return without any cleanup.
    if (!m_pCmds->AcquirePort(m_szPrinterName, 0, 1, reinterpret_cast<LPBYTE>(&doc)))
        return static_cast<int>(GetLastError());
    m_bActionOpen = 1;
    // This stays on only for the length of the action. Each way out from here on must turn it off
    // again and clear m_bActionOpen.
    m_pCmds->SetAbortOnFatalWrite(TRUE);

    // Four bytes of length, then the 20-byte code when authentication is on, so 4 or 24 bytes are
    // sent. The nonce is not part of the payload but goes as its own argument.
    BYTE payload[24] = {};
    std::memcpy(payload, &length, 4);
    if (auth)
        std::memcpy(payload + 4, code, 20);
    reply = QVCResponseHdr{};
    if (!m_pCmds->TransceiveWrite(&reply, kStartAction, payload, auth ? 24 : 4, nonce, 0, 0)) {
        // No action id has come back for this download yet, so this exit cleans up without
        // CancelCurrentAction.
        m_pCmds->SetAbortOnFatalWrite(FALSE);
        m_bActionOpen = 0;
        m_pCmds->ReleasePort();
        ReleaseMutexes();
        LMLOG(8, t.startFailed, GetResponseError(reply));
        return static_cast<int>(GetResponseError(reply));
    }
    // The shared way out once the printer has replied to the start. m_dwActionId still holds this
    // action's id while CancelCurrentAction runs and is zeroed only after it.
    auto endFatal = [&](const WCHAR* text, DWORD error) {
        m_pCmds->ReleasePort();
        ReleaseMutexes();
        LMLOG(8, text, error);
        m_pCmds->SetAbortOnFatalWrite(FALSE);
        m_bActionOpen = 0;
        CancelCurrentAction();
        m_dwActionId = 0;
        return static_cast<int>(error);
    };
    DWORD error = GetResponseError(reply);
    // Stored before the error is looked at, so that endFatal has the id even when the start reply
    // reports a fatal code.
    m_dwActionId = reply.value;
    if (error != 0) {
        // Error 3018 is in the start row and ends the download; 3013 is not, so it is logged and
        // the data is still sent.
        if (IsFatalError(error, kStartAction))
            return endFatal(t.startFailed, error);
        LMLOG(2, t.startIgnored, error);
    }
    LMLOG(2, t.startOk, m_dwActionId);

    reply = QVCResponseHdr{};
    if (!m_pCmds->TransceiveWriteData(&reply, data, length))
        return endFatal(t.writeFailed, GetResponseError(reply));
    error = GetResponseError(reply);
    // The exchange itself worked here, so the code in the reply is weighed against the row for
    // kWriteData.
    if (error != 0) {
        if (IsFatalError(error, kWriteData))
            return endFatal(t.writeFailed, error);
        LMLOG(2, t.writeIgnored, error);
    }
    LMLOG(2, t.sent);

    reply = QVCResponseHdr{};
    if (!m_pCmds->TransceiveNoData(&reply, kEndAction, 0, 0, 0))
        return endFatal(t.endFailed, GetResponseError(reply));
    error = GetResponseError(reply);
    // An error that is not fatal for kEndAction is logged and the download still counts as done,
    // with 0 returned.
    if (error != 0) {
        if (IsFatalError(error, kEndAction))
            return endFatal(t.endFailed, error);
        LMLOG(2, t.endIgnored, error);
    }
    // The status thread may look at the port again once the download is in.
    m_bActionOpen = 0;
    m_pCmds->ReleasePort();
    LMLOG(2, t.done);
    m_dwActionId = 0;
    m_pCmds->SetAbortOnFatalWrite(FALSE);
    return 0;
}
