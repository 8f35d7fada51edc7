// The situations the job flow hands to error recovery directly: a printer that stops answering,
// laminate rolls that do not fit the job, a card to insert by hand, and a job that ends in error
// at the printer. Each starts its popup thread and waits in a loop of its own.
#include <memory>
#include <vector>

#include "base/crt.h"
#include "base/time.h"
#include "kwxlm/bindings.h"
#include "kwxlm/module.h"
#include "kwxlm/port.h"
#include "kwxlm/recovery.h"
#include "qvj/status.h"

namespace {

// Same bit as the spooler's PRINTER_ATTRIBUTE_WORK_OFFLINE, so it can be tested directly against
// GetPrinterAttributes().
constexpr DWORD kWorkOffline = 0x400;
constexpr DWORD kStatusBuffer = 8192;
constexpr DWORD kReplyHeader = 32;

// Adds 0 to 99 ms to a wait, so loops that start together do not keep polling in step.
DWORD Jitter() {
    return static_cast<DWORD>(ms_rand() % 100);
}

// Ids that are not passed stay 0 in the request. The port's own m_dwErrorTextId and
// m_dwErrorTitleId are separate and are set by the caller.
std::unique_ptr<ErrorPopupRequest> NewRequest(CQVCPort* port, DWORD code, DWORD jobId,
                                              DWORD textId = 0, DWORD titleId = 0) {
    auto r = std::make_unique<ErrorPopupRequest>();
    r->port = port;
    r->errorCode = static_cast<std::int32_t>(code);
    r->jobId = static_cast<std::int32_t>(jobId);
    r->textId = static_cast<std::int32_t>(textId);
    r->titleId = static_cast<std::int32_t>(titleId);
    return r;
}

}  // namespace

namespace kwxlm {

// A roll counts as loaded when its initial size is above 0. Destination 4 with top 500 and bottom
// 0 fits; with bottom 200 it does not, because the roll that is not asked for must be absent. A
// negative size satisfies no case.
bool LaminateFits(BYTE destination, LONG top, LONG bottom) {
    switch (destination) {
        case 4:
            return top > 0 && bottom == 0;
        case 5:
            return top == 0 && bottom > 0;
        case 6:
            return top > 0 && bottom > 0;
        // No pair of rolls satisfies 1 or 8, whatever their sizes.
        case 1:
        case 8:
            return false;
        default:
            return top == 0 && bottom == 0;
    }
}

// Maps the reason a job ended to the popup's code, its text and title ids and the log line. A
// reason without a case of its own, say 999, becomes 13007 with ids 354 and 355, the same message
// HandleAbortedByError shows.
DoneErrorMessage DoneErrorFor(DWORD reason) {
    switch (reason) {
        case 352:
            return {352, 352, 353, true, u"CANCEL by user id SET"};
        case 186:
            return {186, 186, 183, true, u"Printing failed"};
        case 13005:
            return {13005, 356, 357, true, u"EP processing error"};
        // The false keeps ids 354 and 355 out of the popup request, which then carries 0 for both,
        // while the port's fields still receive them.
        case 1012:
            return {1012, 354, 355, false, u"Job decrypt error"};
        default:
            return {13007, 354, 355, true, u"Aborted by error"};
    }
}

}  // namespace kwxlm

// Clears the way for a new popup. With abortedStops false the result is always true, which is why
// the two job-end handlers ignore it; the others return -1 on false.
bool CQVCPort::BeginOwnPopup(bool abortedStops) {
    if (abortedStops && m_bDisplayAborted)
        return false;
    if (m_bErrorWndShown)
        CloseRunningPopup();
    // Read a second time because the flag may have been set while the running popup was being
    // closed.
    return !(abortedStops && m_bDisplayAborted);
}

// Ownership of the request passes to the thread only when the thread starts; on failure the
// unique_ptr still holds it and frees it. The job id is stored first, so the new thread finds it
// in place.
bool CQVCPort::LaunchPopup(PopupThread kind, std::unique_ptr<ErrorPopupRequest> request) {
    m_dwErrorJobId = static_cast<DWORD>(request->jobId);
    if (!StartPopupThread(kind, request.get())) {
        LMLOG(8, u"The popup thread cannot be created");
        return false;
    }
    request.release();
    return true;
}

// Waits until the printer can be reached again, the user cancels or the job is deleted. Returns -1
// when no popup may be shown, 2 for a cancelled job, 1 for a network port that answers and 5 for a
// USB port that is back online. In HandleStepResult's terms, 1 sends the card again and 5 gives
// up.
int CQVCPort::HandleCommError(DWORD jobId) {
    LMLOG(8, u"HandleCommError() called for job %d", jobId);
    // The job's document is released once; EndDocPort then has nothing left to release.
    if (!m_bNetworkPort && m_bJobDocHeld && m_pCmds) {
        m_pCmds->ReleasePort();
        m_bJobDocHeld = 0;
    }
    if (!BeginOwnPopup(true))
        return -1;
    // While this is set, WritePort refuses data and asks the spooler to restart or delete the job,
    // and EndDocPort skips its wait for the cards. HandleStepResult resets it on results 0 and 1.
    m_bCommError = 1;
    SetErrorWndStatus(1, jobId, TRUE);
    LaunchPopup(PopupThread::kCommFail, NewRequest(this, 0, jobId));
    Sleep(5000 + Jitter());
    // Shared way out for a cancelled job. `close` is false when the popup itself gave the answer,
    // and true when the job vanished from the queue while the popup was still up.
    auto cancel = [&](const char16_t* line, bool close) {
        // The popup of a deleted job is dismissed, and its thread has ended when the job does.
        if (close) {
            CloseErrorMessages();
            WaitForPopupFlag(m_bCommFailWndShown, 100);
        }
        LMLOG(8, u"%s", line);
        m_bCancelJob = 1;
        return 2;
    };
    if (m_bNetworkPort) {
        for (;;) {
            // A missing command object counts as no answer, so the loop keeps waiting and can
            // still be cancelled.
            QVCResponseHdr reply{};
            const int ok = m_pCmds ? m_pCmds->TransceiveStatus(&reply, 0) : 0;
            EndWrappedDoc();
            if (ok)
                break;
            // The flag was set elsewhere, so the job is already marked cancelled and the lambda is
            // not needed.
            if (m_bCancelJob) {
                LMLOG(8, u"HandleCommError job aborted");
                return 2;
            }
            if (GetPopupResult() == 2)
                return cancel(u"HandleCommError::CANCEL_PRINT_JOB", false);
            if (IsJobDeleted() == 2)
                return cancel(u"HandleCommError::CANCEL_PRINT_JOB", true);
            Sleep(m_dwPollInterval + Jitter());
        }
    } else {
        // A queue whose attributes cannot be read counts as offline.
        while (GetPrinterAttributes() & kWorkOffline) {
            if (GetPopupResult() == 2)
                return cancel(u"HandleCommError::CANCEL_PRINT_JOB", false);
            if (IsJobDeleted() == 2)
                return cancel(u"HandleCommError::CANCEL_PRINT_JOB", true);
            Sleep(m_dwPollInterval + Jitter());
        }
    }
    // The loops test for success before they look at the user's answer, so a first successful
    // probe leaves without any check. Asking once more keeps a job cancelled or deleted in the
    // meantime from going on.
    if (GetPopupResult() == 2)
        return cancel(u"HandleCommError:User clicked Cancel", false);
    if (IsJobDeleted() == 2)
        return cancel(u"HandleCommError:User Deleted the print job", true);
    LMLOG(8, u"HandleCommError:closing the error message");
    CloseErrorMessages();
    WaitForPopupFlag(m_bCommFailWndShown, 100);
    LMLOG(8, u"HandleCommError:returning");
    // A USB port's job document was released at the top if it was held, so that port does not
    // return the code that sends the card again.
    return m_bNetworkPort ? 1 : 5;
}

// Polls the printer until the loaded rolls suit m_byDestination. Returns 0 when they fit, 2 when
// the job is cancelled or deleted and -1 when no popup may be shown. A failed status read does not
// end the wait.
int CQVCPort::HandleLamModeError(DWORD textId) {
    LMLOG(8, u"HandleLamModeError() called for job %d", m_dwjobid.load());
    if (!BeginOwnPopup(true))
        return -1;
    SetErrorWndStatus(1, m_dwjobid, TRUE);
    m_dwLastError = 380;
    m_dwErrorTitleId = 380;
    m_dwErrorTextId = textId;
    m_dwErrorButtons = 0;
    LMLOG(8, u"HandleLamModeError::Launch Message");
    // The text id travels as the request's error code; the request's own text and title ids stay
    // 0.
    LaunchPopup(PopupThread::kLamMode, NewRequest(this, textId, m_dwjobid));
    std::vector<BYTE> buffer(kStatusBuffer);
    int result = 0;
    for (;;) {
        // Cleared on each pass so a short reply is not followed by the tail of a longer earlier
        // one. The read is offered 8192 - 32 = 8160 bytes, which leaves zeros behind the text for
        // the parser.
        std::fill(buffer.begin(), buffer.end(), 0);
        QVCResponseHdr reply{};
        const int ok = m_pCmds && m_pCmds->TransceiveRead(&reply, kGetStatus, buffer.data(),
                                                          kStatusBuffer - kReplyHeader, 6, 0);
        if (m_bNetworkPort)
            EndWrappedDoc();
        if (ok) {
            LMLOG(1, u"HandleLamModeError::loop");
            MediaStatus media{};
            if (kwxlm::BindGetMediaStatus(&media, reinterpret_cast<const char*>(buffer.data())) &&
                kwxlm::LaminateFits(m_byDestination, media.top_laminate.initial_size,
                                    media.bottom_laminate.initial_size)) {
                LMLOG(8, u"HandleLamModeError::Settings ok...");
                result = 0;
                break;
            }
        }
        // Tested after the rolls, so rolls that fit win over a cancel that arrives in the same
        // pass.
        if (GetPopupResult() == 2 || m_bCancelJob) {
            LMLOG(8, u"HandleLamModeError::CANCEL_PRINT_JOB");
            result = 2;
            break;
        }
        if (IsJobDeleted() == 2) {
            LMLOG(8, u"HandleLamModeError::Deleted - CANCEL_PRINT_JOB");
            result = 2;
            break;
        }
        Sleep(500 + Jitter());
    }
    // Each way out of the loop comes through here, so the ids kept on the port do not outlive the
    // popup.
    m_dwLastError = 0;
    m_dwErrorTextId = m_dwErrorTitleId = m_dwErrorButtons = 0;
    CloseErrorMessages();
    LMLOG(8, u"HandleLamModeError::End");
    return result;
}

// Waits while the printer reports state 16. Unlike the laminate wait, a failed transfer ends it,
// with 5; cancel or deletion gives 2, and a changed state or a reported printer error gives 0.
int CQVCPort::HandleInsertCard(DWORD jobId) {
    if (!BeginOwnPopup(true))
        return -1;
    LMLOG(8, u"HandleInsertCard() called for job %d", jobId);
    SetErrorWndStatus(1, jobId, TRUE);
    m_dwLastError = 223;
    m_dwErrorTextId = 223;
    m_dwErrorTitleId = 220;
    m_dwErrorButtons = 0;
    LMLOG(8, u"HandleInsertCard::Launch Message");
    LaunchPopup(PopupThread::kInsertCard, NewRequest(this, 0, jobId));
    std::vector<BYTE> buffer(kStatusBuffer);
    int result = 0;
    for (;;) {
        if (GetPopupResult() == 2 || m_bCancelJob) {
            LMLOG(8, u"HandleInsertCard::CANCEL_PRINT_JOB");
            result = 2;
            break;
        }
        QVCResponseHdr reply{};
        const int probed = m_pCmds ? m_pCmds->TransceiveStatus(&reply, 0) : 0;
        if (m_bNetworkPort)
            EndWrappedDoc();
        if (!probed) {
            LMLOG(8, u"HandleInsertCard::ERROR_ACCESS_DENIED");
            result = 5;
            break;
        }
        // The error is not dealt with here: the wait just ends with 0 and the popup is closed.
        if (reply.printerError != 0) {
            LMLOG(8, u"HandleInsertCard::ERROR_SUCCESS");
            result = 0;
            break;
        }
        if (IsJobDeleted() == 2) {
            LMLOG(8, u"HandleInsertCard::Deleted - CANCEL_PRINT_JOB");
            result = 2;
            break;
        }
        Sleep(500 + Jitter());
        // The read may fill 8191 bytes, so the last byte stays zero and the reply can be logged
        // and parsed as a string.
        std::fill(buffer.begin(), buffer.end(), 0);
        const int ok =
            m_pCmds->TransceiveRead(&reply, kGetStatus, buffer.data(), kStatusBuffer - 1, 10, 0);
        if (m_bNetworkPort)
            EndWrappedDoc();
        if (!ok) {
            LMLOG(8, u"HandleInsertCard::ERROR_ACCESS_DENIED1");
            result = 5;
            break;
        }
        const char* text = reinterpret_cast<const char*>(buffer.data());
        LMLOG(1, u"HandleInsertCard::XML\r\n %S", text);
        Corvix::QVGeneralStatus general{};
        kwxlm::BindGetStatusGeneral(&general, text);
        // With the sleep before the read, a full pass takes at least one second.
        Sleep(500 + Jitter());
        if (static_cast<int>(general.printer_state) != 16) {
            result = 0;
            break;
        }
    }
    m_dwLastError = 0;
    m_dwErrorTextId = m_dwErrorTitleId = m_dwErrorButtons = 0;
    CloseErrorMessages();
    LMLOG(8, u"HandleInsertCard::End");
    return result;
}

// The code only decides whether anything is shown: 0 returns at once, and any other value brings
// up the general message 13007.
int CQVCPort::HandleAbortedByError(DWORD code, DWORD jobId) {
    LMLOG(8, u"HandleAbortedByError() called for job %d", jobId);
    if (code == 0)
        return 0;
    BeginOwnPopup(false);
    m_dwLastError = 0;
    SetErrorWndStatus(1, jobId, TRUE);
    // Must be set before the popup starts: WaitForJobEndPopup takes a zero here as the user's OK,
    // and setting it later could overwrite a quick answer.
    m_bDoneErrorPending = 1;
    m_dwErrorTextId = 354;
    m_dwErrorTitleId = 355;
    m_dwErrorButtons = 0;
    LaunchPopup(PopupThread::kJobEnd, NewRequest(this, 13007, jobId, 354, 355));
    return WaitForJobEndPopup();
}

// Like HandleAbortedByError, but the message depends on the reason. Reason 186 shows text 186
// under title 183; reason 0 shows nothing and returns 0.
int CQVCPort::HandleDoneError(DWORD reason, DWORD jobId) {
    LMLOG(8, u"HandleDoneError() called for job %d", jobId);
    if (reason == 0)
        return 0;
    BeginOwnPopup(false);
    m_dwLastError = 0;
    SetErrorWndStatus(1, jobId, TRUE);
    m_bDoneErrorPending = 1;
    const kwxlm::DoneErrorMessage m = kwxlm::DoneErrorFor(reason);
    LMLOG(8, u"%s", m.log);
    m_dwErrorTextId = m.textId;
    m_dwErrorTitleId = m.titleId;
    m_dwErrorButtons = 0;
    LaunchPopup(PopupThread::kJobEnd, m.idsInRequest
                                          ? NewRequest(this, m.code, jobId, m.textId, m.titleId)
                                          : NewRequest(this, m.code, jobId));
    return WaitForJobEndPopup();
}

// Waits for the end of a job-end popup. A nonzero popup result is returned as it is, an OK gives
// 0, and a cancelled or deleted job gives 2. Of these ways out, only deletion closes the popup
// from here.
int CQVCPort::WaitForJobEndPopup() {
    int result = 0;
    for (;;) {
        LMLOG(1, u"HandleDoneError - loop");
        if (const int answer = CheckPopupResult()) {
            LMLOG(8, u"HandleDoneError - OnCommandErrorWnd");
            result = answer;
            break;
        }
        if (!m_bDoneErrorPending) {
            LMLOG(8, u"HandleDoneError - user clicked ok in done error message");
            result = 0;
            break;
        }
        if (m_bCancelJob) {
            LMLOG(8, u"HandleDoneError - CANCEL_PRINT_JOB");
            result = 2;
            break;
        }
        if (IsJobDeleted() == 2) {
            LMLOG(8, u"HandleDoneError - deleted from spooler");
            CloseErrorMessages();
            result = 2;
            break;
        }
        Sleep(m_dwPollInterval + Jitter());
    }
    // Reset on every way out, since a cancel or deletion leaves the loop with the flag still set.
    m_bDoneErrorPending = 0;
    return result;
}
