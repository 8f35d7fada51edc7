// The printer actions of one card (Start Action, Write Data, End Action), the status loop that
// follows the cards inside the printer, and the printer queries these steps share.
#include <cstring>
#include <string>
#include <vector>

#include "base/crt.h"
#include "base/time.h"
#include "base/winerror.h"
#include "kwxlm/bindings.h"
#include "kwxlm/module.h"
#include "kwxlm/port.h"
#include "printer/printerdata.h"
#include "qvj/configuration.h"
#include "qvj/identity.h"
#include "qvj/status.h"
#include "spooler/winspool.h"

namespace {

using corvix::printer::kCacheKey;
using corvix::printer::kSettingsKey;

// 10 MB (10 * 1024 * 1024), compared with the free memory the printer reports before a card is
// started.
constexpr DWORD kNeededMemory = 10485760;
constexpr DWORD kStatusPeriod = 1000;
constexpr DWORD kBusyRetryWait = 5000;
// The spooler's PRINTER_ATTRIBUTE_WORK_OFFLINE bit.
constexpr DWORD kWorkOffline = 0x400;

// 4016 passes as no error beside 0, so a card reporting it raises no popup through HandleError.
bool IsNoError(DWORD e) {
    return e == 0 || e == 4016;
}
// Before a card starts, 19001 to 19006 do not hold it back either; once a card is inside,
// CheckStatus treats the same codes as errors.
bool IsNoErrorBeforeStart(DWORD e) {
    return IsNoError(e) || (e >= 19001 && e <= 19006);
}

// The reply's 8-bit text as UTF-16, as the message library reads it.
std::u16string Widen(const BYTE* text, std::size_t n) {
    // Each byte becomes one UTF-16 unit of the same value, so 0xE9 gives U+00E9; multi-byte
    // sequences are not decoded.
    std::u16string w(n, u'\0');
    for (std::size_t i = 0; i < n; ++i)
        w[i] = static_cast<char16_t>(text[i]);
    return w;
}

}  // namespace

// The reply is not looked at, so callers go on in the same way whether or not the printer accepted
// the cancel.
void CQVCPort::SendCancelAction(DWORD actionId, BYTE selector) {
    QVCResponseHdr reply{};
    m_pCmds->TransceiveNoData(&reply, kCancelAction, actionId, selector, 0);
    if (m_bNetworkPort)
        EndWrappedDoc();
}

void CQVCPort::SendClearError() {
    QVCResponseHdr reply{};
    m_pCmds->TransceiveNoData(&reply, kClearError, 0, 0, 0);
    if (m_bNetworkPort)
        EndWrappedDoc();
}

bool CQVCPort::IsCurrentAction(const ActiveCard& card) const {
    return card.actionId == m_dwActionId;
}

// Starts one card in the printer. Returns 0 once the card has an action id, 2 when the job is to
// end, 5 when one of the checks gave 5, or else what HandleCommError returned. The status check
// has to come before the authentication step, because it sets m_bHostAuth, which decides whether
// the command carries a code.
int CQVCPort::CheckNStartAction() {
    // Forgets the previous card's error, so that one still standing is raised again for this card.
    m_dwLastError = 0;
    int r = CheckMediaStatus();
    if (r == 2) {
        m_bCancelJob = 1;
        LMLOG(8, u"CheckNStartAction::SetJobCompleteStatus");
        return 2;
    }
    if (r == 5)
        return 5;
    r = CheckStatusB4StartAction();
    LMLOG(1, u"After CheckStatusB4Startaction");
    if (r == 2) {
        m_bCancelJob = 1;
        LMLOG(8, u"CheckNStartAction::SetJobCompleteStatus");
        return 2;
    }
    if (r == 5)
        return 5;
    // The handle only tests that the queue can be opened; nothing is read through it.
    HANDLE printer = OpenPortPrinter();
    if (printer == nullptr) {
        m_bCancelJob = 1;
        LMLOG(8, u"CheckNStartAction::Unable to open printer");
        return 2;
    }
    ClosePrinter(printer);

    // The two belong together, as the code is computed from the nonce. Both stay zero without host
    // authentication.
    DWORD nonce = 0;
    BYTE code[20] = {};
    if (m_bHostAuth)
        GetAuthenticationCode(code, &nonce);
    // Shared by the authentication and the network retries. Five failures on a network port that
    // is ready again count down to 4, 3, 2, 1 and 0, and the last one returns 2. Waiting out error
    // 13008 and retries granted by HandleCommError use up no attempt.
    int attempts = 5;
    for (;;) {
        const DWORD length = static_cast<DWORD>(m_reader.BlockLength());
        LMLOG(1, u"%s:%s:StartAction: JobSize:%08x", m_szPrinterName, m_szPortName, length);
        m_bBusy = 1;
        m_bActionOpen = 1;
        BYTE payload[24] = {};
        // The block length fills bytes 0 to 3 and the code bytes 4 to 23, so the payload is 4
        // bytes long without host authentication and 24 with it.
        std::memcpy(payload, &length, 4);
        DWORD payloadLength = 4;
        if (m_bHostAuth) {
            std::memcpy(payload + 4, code, 20);
            payloadLength = 24;
        }
        // A network port sends inside a document of the wrapped monitor; the flag keeps a second
        // one from being opened over the first.
        if (m_bNetworkPort && !m_bWrappedDocOpen) {
            static const WCHAR kDocName[] = u"Test";
            static const WCHAR kRaw[] = u"RAW";
            DOC_INFO_1W doc{const_cast<LPWSTR>(kDocName), nullptr, const_cast<LPWSTR>(kRaw)};
            if (m_pCmds->AcquirePort(m_szPrinterName, m_dwjobid, 1, reinterpret_cast<LPBYTE>(&doc)))
                m_bWrappedDocOpen = 1;
        }
        QVCResponseHdr reply{};
        const int ok =
            m_pCmds->TransceiveWrite(&reply, kStartAction, payload, payloadLength, nonce, 0, 0);
        // An action id alone is not enough: with a command error beside it the start has failed
        // and the id is cancelled further down. On success m_bActionOpen and m_bBusy stay set
        // until CheckNEndAction.
        if (ok && reply.value != 0 && reply.commandError == 0) {
            m_dwActionId = reply.value;
            AddCardForAction(m_dwActionId);
            LMLOG(1, u"%s:%s:CheckNStartAction::Start Action success?. ActionID:%d",
                  m_szPrinterName, m_szPortName, m_dwActionId);
            return 0;
        }
        // A failed try gives back the mutexes and the document before any wait or retry, so they
        // are not held while nothing is being sent.
        m_bActionOpen = 0;
        ReleaseMutexes();
        if (m_bNetworkPort)
            EndWrappedDoc();
        // The command error goes first here, where GetResponseError would prefer a fault (3001) or
        // the printer error. 0 stands for no reply or a reply without an error.
        const DWORD error =
            ok ? (reply.commandError != 0 ? reply.commandError : GetResponseError(reply)) : 0;
        // The printer gave out an id although it refused the start. This action is not in
        // m_vCards, so no later step would cancel it.
        if (ok && reply.value != 0 && error != 0) {
            LMLOG(8,
                  u"StartAction() returned error code:%d and action ID:%d. Hence issuing cancel "
                  u"action",
                  error, reply.value);
            SendCancelAction(reply.value, 1);
        }
        if (ok && reply.value == 0 && error != 0) {
            LMLOG(8, u"StartAction() failed with error code:%d", error);
            if (error == 13008) {
                Sleep(kBusyRetryWait);
                // The wait ends with the job: a deleted or cancelled job starts no card.
                if (m_bCancelJob || IsJobDeleted() == 2)
                    return 2;
                continue;
            }
            // HandleAuthFail decides: FALSE ends with 2 at once, whatever attempts are left, while
            // TRUE allows another try until the attempts run out. A retry needs a new nonce and a
            // code computed from it.
            if (error == 16003 || error == 3023) {
                --attempts;
                if (attempts <= 0) {
                    LMLOG(8,
                          u"StartAction() host authentication failed on all retries. Bailing "
                          u"out...");
                    r = 2;
                } else {
                    LMLOG(8, u"StartAction() host authentication failed.");
                    r = 1;
                }
                m_dwErrorTextId = 675;
                m_dwErrorTitleId = 676;
                m_dwErrorButtons = 0;
                if (!HandleAuthFail(16003)) {
                    LMLOG(8, u"StartAction() HandleAuthFail() failed. Cancelling print job...");
                    r = 2;
                } else if (m_bHostAuth) {
                    GetAuthenticationCode(code, &nonce);
                }
                if (r == 1)
                    continue;
                return r;
            }
        }
        // Reached without a reply and after errors not settled above. A -1 from
        // WaitForPrinterReady goes to HandleCommError, whose result 1 means to try again.
        if (m_bNetworkPort) {
            if (WaitForPrinterReady() == -1) {
                r = HandleCommError(m_dwjobid);
                if (r == 1)
                    continue;
                return r;
            }
            if (--attempts > 0)
                continue;
            LMLOG(8, u"StartAction() all retries on start action failed. Bailing out...");
            return 2;
        }
        // A local port has neither the ready wait nor the attempt count; HandleCommError alone
        // decides whether the command is repeated.
        LMLOG(8, u"CheckNStartAction::StartAction failed");
        r = HandleCommError(m_dwjobid);
        if (r == 1)
            continue;
        return r;
    }
}

// Polls the general status until it shows no error that holds a card back, then waits for memory.
// Returns 0 when a card may start, 2 for a cancelled or deleted job, or a nonzero result of the
// ready wait or HandleCommError. Errors go to HandleError, and the popup's answer is picked up by
// GetPopupResult in the same or a later round.
int CQVCPort::CheckStatusB4StartAction() {
    SetErrorWndStatus(1, m_dwjobid, TRUE);
    LMLOG(1, u"Out of loop");
    std::vector<BYTE> buffer(8192);
    for (;;) {
        // Removes the previous round's text. The exchange is offered one byte less than the buffer
        // holds, so the text stays zero-terminated.
        std::fill(buffer.begin(), buffer.end(), 0);
        QVCResponseHdr reply{};
        const int ok = m_pCmds->TransceiveRead(&reply, kGetStatus, buffer.data(),
                                               static_cast<DWORD>(buffer.size() - 1), 10, 0);
        if (m_bNetworkPort)
            EndWrappedDoc();
        if (!ok) {
            LMLOG(8, u"Status on job cmds: no response received");
            // Once the printer is ready again, only its memory is checked; the encryption and host
            // authentication flags keep their earlier values.
            int r = WaitForPrinterReady();
            if (r == -1)
                r = HandleCommError(m_dwjobid);
            if (r != 0)
                return r;
            return WaitForPrinterMemory();
        }
        m_bEncryption = (reply.flags & kReplyEncryption) ? 1 : 0;
        LMLOG(1, m_bEncryption ? u"Encryption enabled" : u"Encryption not enabled");
        m_bHostAuth = (reply.flags & kReplyHostAuth) ? 1 : 0;
        LMLOG(1, m_bHostAuth ? u"Host authentication enabled" : u"Host authentication not enabled");
        Corvix::QVGeneralStatus status{};
        // CheckConfigChange can load a new error recovery mode, so it runs before an error of this
        // reply is handled.
        if (kwxlm::BindGetStatusGeneral(&status, reinterpret_cast<const char*>(buffer.data()))) {
            m_dwPrinterLock = status.printer_lock ? 1 : 0;
            CheckConfigChange(static_cast<DWORD>(status.param_chg_counter));
        }
        if (reply.replyType == kGetStatus) {
            const DWORD error = GetResponseError(reply);
            if (IsNoErrorBeforeStart(error)) {
                m_dwLastError = 0;
                SetErrorWndStatus(1, m_dwjobid, TRUE);
                LMLOG(1, u"CheckStatusB4StartAction::CloseErrorMessages");
                CloseErrorMessages();
                const int r = WaitForPrinterMemory();
                LMLOG(1, u"CheckStatusB4Startaction returning...");
                return r;
            }
            LMLOG(8, u"%s:%s:Status Error Code: %d ; Last Error %d", m_szPrinterName, m_szPortName,
                  error, m_dwLastError.load());
            // A standing error reaches HandleError once: its code is stored first, and the next
            // round finds the same code and merely polls. With single card feed, 4001 is passed
            // over altogether.
            if (error != m_dwLastError && !(error == 4001 && m_bSingleCardFeed)) {
                m_dwLastError = error;
                HandleError(reply, m_dwjobid, nullptr);
            }
        }
        if (GetPopupResult() == 2 || m_bCancelJob) {
            LMLOG(8, u"Canceled by user");
            return 2;
        }
        if (IsJobDeleted() == 2)
            return 2;
        // Adds a random 0 to 99 ms, so a poll interval of 1000 gives a pause of 1000 to 1099 ms.
        Sleep(static_cast<DWORD>(ms_rand() % 100) + m_dwPollInterval);
    }
}

// Ends the action and follows the cards until the job may finish. An answered End Action closes
// the action even if the reply carries an error: the error is handled first, and CheckStatus(1)
// still runs. Without an answer the cards are not followed and the caller gets HandleCommError's
// result.
int CQVCPort::CheckNEndAction() {
    QVCResponseHdr reply{};
    if (m_pCmds->TransceiveNoData(&reply, kEndAction, 0, 0, 0)) {
        LMLOG(1, u"CheckNEndAction::EndAction success?");
        m_bActionOpen = 0;
        m_bBusy = 0;
        const DWORD error = GetResponseError(reply);
        if (!IsNoError(error) && !(error == 4001 && m_bSingleCardFeed)) {
            LMLOG(8, u"CheckNEndAction::EndAction received error. Error:%d %d", error,
                  m_dwActionId);
            SetErrorWndStatus(1, m_dwjobid, TRUE);
            // Stored before CheckStatus(1), which passes over a card reporting the stored code, so
            // the same error does not bring a second popup.
            m_dwLastError = error;
            UpdatePrinterLockStatus();
            HandleError(reply, m_dwjobid, nullptr);
        }
        if (m_bNetworkPort)
            EndWrappedDoc();
        const int r = CheckStatus(1);
        LMLOG(1, u"CheckNEndAction::CheckStatus() returned:%d", r);
        return r;
    }
    m_bActionOpen = 0;
    if (m_bNetworkPort)
        EndWrappedDoc();
    ReleaseMutexes();
    LMLOG(8, u"CheckNEndAction::EndAction failed");
    return HandleCommError(m_dwjobid);
}

// Follows the cards in m_vCards by asking the printer for one card's status at a time, until the
// next card or job may go ahead. CheckNEndAction passes 1 for lastCard. Returns 0 to go on, 2 for
// a cancelled or deleted job, and other values as the handlers or a failed port give them.
// m_csJobState is held except during the sleep and in short gaps, where other threads can get at
// the state it guards.
int CQVCPort::CheckStatus(int lastCard) {
    // While polling is disabled, up to 60 periods of one second are skipped; after that the cards
    // are polled anyway. The count is not refilled during the call.
    int idle = 60;
    const int kFailures = m_bNetworkPort ? 5 : 0;
    // Shared by the cards and refilled by a good status. On a network port four failures (down to
    // 4, 3, 2, 1) repeat the query and the fifth goes to HandleCommError; a local port reports the
    // first.
    int failures = kFailures;
    if (m_bSingleCardFeed)
        LMLOG(1, u"%s:%s StatusThread: Single Card Feed ", m_szPrinterName, m_szPortName);
    int result = 0;
    std::vector<BYTE> buffer(4064 + 1);
    EnterCriticalSection(&m_csJobState);
    auto eraseAbortedCards = [&](const WCHAR* intro, const WCHAR* each, const WCHAR* erased) {
        LMLOG(8, intro);
        // Erasing a card moves the next one to index i, so i grows only past cards that stay.
        for (std::size_t i = 0; i < m_vCards.size();) {
            LMLOG(1, each, m_vCards[i].jobId, m_dwjobid.load(), m_dwaboted.load());
            if (m_vCards[i].jobId == m_dwaboted) {
                LMLOG(8, erased, m_vCards[i].actionId);
                // Losing its cards ends the current job, while the abort of another job leaves it
                // running.
                if (m_vCards[i].jobId == m_dwjobid)
                    m_bCancelJob = 1;
                EraseCardAt(i);
            } else {
                ++i;
            }
        }
        m_bEraseCards = 0;
        m_dwaboted = 0;
    };
    for (;;) {
        // The message waits while a done error is pending. Afterwards the lock is opened for a
        // moment, so that waiting threads can change the flags before they are tested again.
        while (m_bDisplayAborted && !m_bDoneErrorPending) {
            LMLOG(8, u"CheckStatus::Displaying Aborted by error due to done_error");
            HandleAbortedByError(13007, m_dwaboted);
            m_bDisplayAborted = 0;
            LeaveCriticalSection(&m_csJobState);
            EnterCriticalSection(&m_csJobState);
        }
        // Has to come before the cancel test, because erasing cards of the current job sets
        // m_bCancelJob.
        if (m_bEraseCards)
            eraseAbortedCards(u"CheckStatus::erasing cards since ABORTED BY ERROR was closed",
                              u"card.job id:%d m_dwjobid:%d m_dwaboted:%d", u"Erasing card %d");
        if (m_bCancelJob) {
            LMLOG(8, u"CheckStatus::Job Aborted before sleep");
            result = 2;
            break;
        }
        LeaveCriticalSection(&m_csJobState);
        Sleep(kStatusPeriod);
        EnterCriticalSection(&m_csJobState);
        if (m_bPollingDisabled && idle > 0) {
            --idle;
            continue;
        }
        // Things may have changed during the sleep, so the reasons to stop are tested again. The
        // popup goes first because its own value is returned, where a cancel gives a fixed 2.
        if (int popup = CheckPopupResult()) {
            LMLOG(8, u"CheckStatus::Job Aborted since OnCommandandErrorWnd() failed");
            result = popup;
            break;
        }
        if (m_bCancelJob) {
            LMLOG(8, u"CheckStatus::Job Aborted after sleep");
            result = 2;
            break;
        }
        // When the queue is offline, a local port ends with 5 whatever HandleCommError returns; a
        // network port passes its result on.
        if (GetPrinterAttributes() & kWorkOffline) {
            int r = HandleCommError(m_dwjobid);
            if (!m_bNetworkPort)
                r = 5;
            LMLOG(8, u"%s:%s:HandleCommError() returned : %d", m_szPrinterName, m_szPortName, r);
            result = r;
            break;
        }
        if (IsJobDeleted() == 2) {
            LMLOG(8, u"CheckStatus:: user deleted the job from spooler");
            m_bCancelJob = 1;
            result = 2;
            break;
        }
        if (m_vCards.empty()) {
            result = 0;
            break;
        }

        // The card pass, oldest card first.
        enum class Next { kAdvance, kSame, kRemoved };
        // The number of steps is fixed here, while pos moves separately. With cards A, B and C,
        // removing A brings B to position 0 as the next card. A card to be asked again keeps its
        // position but uses up a step, so a failing A can take all three steps and B waits for the
        // next pass.
        const std::size_t steps = m_vCards.size();
        std::size_t pos = 0;
        // endLoop leaves with stepResult straight after the pass. endPass skips the remaining
        // cards but still goes through the erase and cancel tests, and a stepResult of 0 then
        // leads to another pass. endWhenComplete lets the pass finish before the loop ends.
        bool endPass = false, endLoop = false, endWhenComplete = false;
        int stepResult = 0;
        for (std::size_t step = 0; step < steps && pos < m_vCards.size() && !endPass && !endLoop;
             ++step) {
            // Copied out of the card, because handlers and log lines below still need the values
            // after it has been erased.
            const DWORD action = m_vCards[pos].actionId;
            const DWORD cardJob = m_vCards[pos].jobId;
            const bool currentJob = cardJob == m_dwjobid;
            const bool currentAction = action == m_dwActionId;
            Next next = Next::kAdvance;
            // For a card the printer may still be working on: its action is cancelled before the
            // entry goes. removeCard is for cards that are printed, cancelled at the printer or no
            // longer known to it.
            auto dropCard = [&] {
                SendCancelAction(action, 1);
                LMLOG(8, u"Erasing card %d from job list", action);
                EraseCardAt(pos);
                next = Next::kRemoved;
            };
            auto removeCard = [&] {
                EraseCardAt(pos);
                next = Next::kRemoved;
            };
            // A communication failure on the card's status: a network port tolerates a few.
            auto failure = [&] {
                // A local port gets no retry. The current job ends with 5, while a card of another
                // job is given up so that the current job can go on.
                if (!m_bNetworkPort) {
                    HandleCommError(cardJob);
                    if (currentJob) {
                        stepResult = 5;
                        endLoop = true;
                    } else {
                        dropCard();
                    }
                    return;
                }
                if (--failures > 0) {
                    next = Next::kSame;
                    return;
                }
                failures = 5;
                const int r = HandleCommError(cardJob);
                // A card of another job is given up, and so is an older card of this job when
                // HandleCommError asks for a retry. Otherwise the result ends the pass, and 1, 2
                // or 5 then ends the loop.
                if (!currentJob || (r == 1 && !currentAction)) {
                    dropCard();
                } else {
                    stepResult = r;
                    endPass = true;
                }
            };

            if (HasJobId(cardJob)) {
                dropCard();
            } else {
                LMLOG(1, u"%s:%s:Get Status:trying to get Action ID:%d", m_szPrinterName,
                      m_szPortName, action);
                std::fill(buffer.begin(), buffer.end(), 0);
                QVCResponseHdr reply{};
                // The action id travels as the payload and names the card whose status is wanted.
                const int ok = m_pCmds->TransceiveWriteRead(
                    &reply, kGetStatus, reinterpret_cast<const BYTE*>(&action), 4, buffer.data(),
                    static_cast<DWORD>(buffer.size() - 1), 2, 0);
                if (m_bNetworkPort)
                    EndWrappedDoc();
                if (!ok) {
                    LMLOG(8, u"CheckStatus:: no response received");
                    failure();
                } else {
                    DWORD err = GetResponseError(reply);
                    LMLOG(1, u"StatusThread: Received Get Status response");
                    LMLOG(1, u"%s:%s:StatusThread:dwErrorCode:%d", m_szPrinterName, m_szPortName,
                          err);
                    const std::size_t textLength =
                        strnlen(reinterpret_cast<const char*>(buffer.data()), buffer.size() - 1);
                    Corvix::QVJobStatus st{};
                    // -1 marks a print state the parser has not set. If the binding fails
                    // altogether, action_id stays 0, which no started card has, so a reply without
                    // an error ends up as a communication failure below.
                    st.print_state = static_cast<decltype(st.print_state)>(-1);
                    const std::u16string text = Widen(buffer.data(), textLength);
                    if (textLength == 0) {
                        LMLOG(8, u"CheckStatus:: GetStatus(2) received empty XML");
                        failure();
                    } else {
                        kwxlm::BindGetJobStatus(&st, text.c_str());
                        LMLOG(8, u"CheckStatus::Parsed action id :%d", st.action_id);
                        const LONG printState = static_cast<LONG>(st.print_state);
                        const LONG position = static_cast<LONG>(st.position_in_transport);
                        m_dwLastPrintState = printState;
                        ActiveCard& c = m_vCards[pos];
                        // This copies sizeof c.status bytes, so QVJobStatus must be at least that
                        // large. c refers into m_vCards and must not be used once a card has been
                        // erased.
                        std::memcpy(c.status, &st, sizeof c.status);
                        // The three flags last from pass to pass: position 40 sets transferred and
                        // laminateInsert, and 41 later adds laminated. The reset comes last, so
                        // print state 6 at position 40 leaves them all 0.
                        if (position > 36) {
                            LMLOG(1, u"Setting card xferred to TRUE");
                            c.transferred = 1;
                        }
                        if (position == 41) {
                            LMLOG(1, u"Setting card laminated to TRUE");
                            c.laminated = 1;
                        }
                        if (position == 39 || position == 40) {
                            LMLOG(1, u"Setting card laminate insert to TRUE");
                            c.laminateInsert = 1;
                        }
                        if (position == 31 || position == 32 || printState == 6) {
                            LMLOG(1,
                                  u"resetting card transferred, card laminate insert and card "
                                  u"laminated to FALSE");
                            c.transferred = c.laminateInsert = c.laminated = 0;
                        }
                        LMLOG(1, u"%s:%s:StatusThread:dwErrorCode:%d", m_szPrinterName,
                              m_szPortName, err);
                        // Turns two conditions found in the parsed status into error codes.
                        // Laminator state 11 gives 17038 if the header shows 0 and the print state
                        // is not 8, 9 or 10; print state 8 with error 4015 gives 4015 if the
                        // header shows 0 or 4016.
                        if (err == 0 && st.laminator_state == 11 && printState != 8 &&
                            printState != 9 && printState != 10)
                            err = 17038;
                        else if (IsNoError(err) && printState == 8 && st.error_code == 4015)
                            err = 4015;
                        // HandleError receives the reply, not err, so the adjusted code is written
                        // into it. The printer error is cleared for error-free cards and for state
                        // 9, since GetResponseError would prefer it to the command error.
                        reply.commandError = static_cast<WORD>(err);
                        if (IsNoError(err) || printState == 9)
                            reply.printerError = 0;

                        bool handled = false;
                        if (printState == 7) {
                            LMLOG(1, u"Erasing card %d since it has been printed.", action);
                            removeCard();
                            m_bCardHeld = position == 36;
                            // The laminator is checked again only while other cards remain. A 2
                            // from it cancels the job, and the test after the pass returns 2.
                            if (!m_vCards.empty() && CheckLaminatorMediaStatus() == 2) {
                                LMLOG(8,
                                      u"CheckLaminatorMediaStatus: User canceled in laminator "
                                      u"mode mismatch dialog...");
                                m_bCancelJob = 1;
                                endPass = true;
                            }
                            handled = true;
                        }
                        // In recovery modes 0 and 1 the next card or job need not wait for this
                        // card to finish: the loop ends with 0 and the card stays in m_vCards.
                        // Before the last card this also needs more jobs in the queue. Mode 2
                        // keeps following the card.
                        if (!handled && st.ready_for_next_job == 1 && IsNoError(err) &&
                            m_dwErrorRecoveryMode <= 1) {
                            if (lastCard == 1 && currentAction) {
                                LMLOG(8,
                                      u"CheckStatus: ready_for_next_job = yes, we can move to "
                                      u"next card or next job...");
                                stepResult = 0;
                                endLoop = true;
                                handled = true;
                            } else if (lastCard == 0 && currentAction && HasMoreJobsInQueue()) {
                                LMLOG(8,
                                      u"CheckStatus: ready_for_next_job = yes, we can move to "
                                      u"since some more jobs left to process...");
                                stepResult = 0;
                                endLoop = true;
                                handled = true;
                            } else {
                                m_bCardHeld = position == 36;
                            }
                        }
                        // Print state 9 is left to the switch below even when it comes with an
                        // error, because a cancel at the printer has its own handling.
                        if (!handled && printState != 9 && !IsNoError(err)) {
                            handled = true;
                            LMLOG(2, u"we may have some error");
                            if (err >= 19001 && err <= 19006 && currentAction && currentJob)
                                m_dwContactState = static_cast<LONG>(st.contact_state);
                            if (err == m_dwLastError) {
                            } else if (err == 13003) {
                                // For 13003 the entry goes without a cancel, as the printer no
                                // longer knows the action. If it was the current card, the loop
                                // also ends with 0. On the last card without m_bEraseImmediately
                                // the code is treated like other errors.
                                if (currentAction && lastCard == 0) {
                                    LMLOG(8,
                                          u"Probably received JOB_NOT_FOUND error for already "
                                          u"printed card. Action ID:%d",
                                          action);
                                    LMLOG(8, u"Erasing card %d from job list", action);
                                    removeCard();
                                    m_dwActionId = 0;
                                    stepResult = 0;
                                    endLoop = true;
                                } else if (currentAction && lastCard == 1 && m_bEraseImmediately) {
                                    LMLOG(8, u"Erasing card %d from job list", action);
                                    removeCard();
                                    stepResult = 0;
                                    endLoop = true;
                                } else if (!currentAction) {
                                    LMLOG(8,
                                          u"Probably received JOB_NOT_FOUND error for very old "
                                          u"card. Action ID:%d",
                                          m_dwActionId);
                                    LMLOG(8, u"Erasing card %d from job list", action);
                                    removeCard();
                                } else {
                                    handled = false;
                                }
                            } else if (err == 4001 && m_bSingleCardFeed) {
                            } else {
                                handled = false;
                            }
                            if (!handled) {
                                handled = true;
                                if (int popup = CheckPopupResult()) {
                                    stepResult = popup;
                                    endPass = true;
                                } else if (m_bCancelJob) {
                                    LMLOG(8, u"CheckStatus::Job Aborted");
                                    if (!currentJob) {
                                        dropCard();
                                    } else {
                                        stepResult = 2;
                                        endPass = true;
                                    }
                                } else {
                                    // The code is stored and the lock state refreshed before the
                                    // handler runs, so the next query reporting the same code does
                                    // not call it again.
                                    m_dwLastError = err;
                                    UpdatePrinterLockStatus();
                                    int erased = 0;
                                    // A nonzero result stops the pass with stepResult 0, so
                                    // polling starts over from the first card. If the handler
                                    // erased the card itself, pos must stay, as the next card has
                                    // moved there.
                                    if (HandleError(reply, cardJob, &erased) != 0) {
                                        stepResult = 0;
                                        endPass = true;
                                    } else if (erased) {
                                        next = Next::kRemoved;
                                    }
                                }
                            }
                        } else if (!handled) {
                            LMLOG(1, u"No Error code or error condition");
                            LMLOG(1, u"CheckStatus::CloseErrorMessages");
                            // Resetting the stored code lets the same error be raised anew when it
                            // comes back later.
                            m_dwLastError = 0;
                            CloseErrorMessages();
                            // The text describes another action, so the reply counts as a failure
                            // and its print state is not acted on.
                            if (static_cast<DWORD>(st.action_id) != action) {
                                LMLOG(8,
                                      u"CheckStatus::Action IDs doesnot match. Expected:%d "
                                      u"Received:%d",
                                      action, st.action_id);
                                failure();
                            } else {
                                // Kept for the current card alone, so that older cards still
                                // inside the printer do not overwrite these values.
                                if (currentAction && currentJob) {
                                    m_dwCardPrintState = static_cast<DWORD>(printState);
                                    m_dwContactState = static_cast<LONG>(st.contact_state);
                                    m_dwContactlessState = static_cast<LONG>(st.contactless_state);
                                }
                                LMLOG(1, u"%s:%s:CheckStatus::job Status:%d", m_szPrinterName,
                                      m_szPortName, printState);
                                failures = kFailures;
                                switch (printState) {
                                    case 8:
                                    case 10:
                                        // Nothing is reported while an erase is pending, as the
                                        // aborted cards are about to go. State 8 is reported as
                                        // 186 when its error is 0 and as 1012 when it is 1012.
                                        // Other errors of state 8, and state 10, go to
                                        // HandleAbortedByError unless that message is already due.
                                        if (!m_bEraseCards) {
                                            m_dwLastError = err;
                                            if (printState == 8 && st.error_code == 0)
                                                stepResult = HandleDoneError(186, cardJob);
                                            else if (printState == 8 && st.error_code == 1012)
                                                stepResult = HandleDoneError(1012, cardJob);
                                            else if (!m_bDisplayAborted)
                                                stepResult = HandleAbortedByError(13007, cardJob);
                                        }
                                        break;
                                    case 9:
                                        stepResult = HandleDoneError(352, cardJob);
                                        // The printer has already cancelled the card, so the entry
                                        // goes without a cancel command. The job ends with 2 only
                                        // if the card belongs to it.
                                        if (!currentJob) {
                                            LMLOG(8,
                                                  u"Ignoring the cancel error as it belongs to "
                                                  u"last job");
                                            removeCard();
                                        } else {
                                            m_bCancelJob = 1;
                                            LMLOG(8, u"CheckStatus::Job Aborted by user from OCP");
                                            LMLOG(8,
                                                  u"Erasing card %d since it has been cancelled "
                                                  u"at OCP.",
                                                  action);
                                            removeCard();
                                            stepResult = 2;
                                            endLoop = true;
                                        }
                                        break;
                                    case 18:
                                        m_bCardHeld = position == 36;
                                        // The last card need not leave the printer in modes 0 and
                                        // 1. Setting endWhenComplete instead of endLoop gives the
                                        // remaining cards their turn in this pass.
                                        if (lastCard == 1 && currentAction &&
                                            m_dwErrorRecoveryMode <= 1)
                                            endWhenComplete = true;
                                        break;
                                    case -1:
                                        endLoop = true;
                                        break;
                                    default:
                                        break;
                                }
                            }
                        }
                    }
                }
            }
            // Asked after each card, since the exchanges and handlers above can take long enough
            // for the user to delete the job meanwhile.
            if (!endPass && !endLoop && IsJobDeleted() == 2) {
                LMLOG(8, u"CheckStatus:: user deleted the job from spooler");
                m_bCancelJob = 1;
                stepResult = 2;
                endLoop = true;
            }
            if (next == Next::kAdvance)
                ++pos;
        }
        if (endLoop) {
            result = stepResult;
            break;
        }
        // An erase requested during the pass is done before the cancel test, which it can trigger.
        if (m_bEraseCards)
            eraseAbortedCards(u"1_CheckStatus::erasing cards since ABORTED BY ERROR was closed",
                              u"1_card.job id:%d m_dwjobid:%d m_dwaboted:%d", u"1_Erasing card %d");
        if (m_bCancelJob) {
            LMLOG(8, u"CheckStatus::Job Aborted by user");
            result = 2;
            break;
        }
        // 1, 2 and 5 are final, while a stepResult of 0 without endWhenComplete means another
        // pass.
        if (endWhenComplete || stepResult == 1 || stepResult == 2 || stepResult == 5) {
            result = stepResult;
            break;
        }
        // Error 4001 was passed over above for single card feed, so the need for a card is
        // recognised here instead, by printer state 16 in the general status.
        if (m_bSingleCardFeed) {
            std::vector<BYTE> general(8192);
            QVCResponseHdr reply{};
            const int ok = m_pCmds->TransceiveRead(&reply, kGetStatus, general.data(),
                                                   static_cast<DWORD>(general.size() - 1), 10, 0);
            if (m_bNetworkPort)
                EndWrappedDoc();
            if (!ok) {
                LMLOG(8, u"GetStatus::Single card feed - ERROR_ACCESS_DENIED");
            } else {
                const char* text = reinterpret_cast<const char*>(general.data());
                LMLOG(1, u"GetStatus::Single card feed\r\n %S", text);
                Corvix::QVGeneralStatus status{};
                if (kwxlm::BindGetStatusGeneral(&status, text) && status.printer_state == 16) {
                    LMLOG(1, u"GetStatus::GetGeneralStatus success");
                    HandleInsertCard(m_dwjobid);
                }
            }
        }
        LeaveCriticalSection(&m_csJobState);
        EnterCriticalSection(&m_csJobState);
    }
    LeaveCriticalSection(&m_csJobState);
    LMLOG(1, u"Check Status returning %d", result);
    return result;
}

// Cancels the current job's cards in the printer and drops them from the list; cards of other jobs
// stay. The result is 0 whatever the printer answers.
int CQVCPort::CancelPrintJob() {
    for (std::size_t i = 0; i < m_vCards.size();) {
        if (m_vCards[i].jobId == m_dwjobid) {
            const DWORD action = m_vCards[i].actionId;
            SendCancelAction(action, 1);
            LMLOG(8, u"CancelPrintJob - Canceling card : %d", action);
            EraseCardAt(i);
        } else {
            ++i;
        }
    }
    return 0;
}

// Returns 1 when m_dwPrinterLock was refreshed, and -1 when the printer did not answer or the text
// could not be parsed; the old value then stays.
int CQVCPort::UpdatePrinterLockStatus() {
    std::vector<BYTE> buffer(8192);
    QVCResponseHdr reply{};
    const int ok = m_pCmds->TransceiveRead(&reply, kGetStatus, buffer.data(),
                                           static_cast<DWORD>(buffer.size() - 1), 10, 0);
    if (m_bNetworkPort)
        EndWrappedDoc();
    if (!ok) {
        LMLOG(1, u"UpdatePrinterLockStatus::ERROR_ACCESS_DENIED1");
        return -1;
    }
    const char* text = reinterpret_cast<const char*>(buffer.data());
    LMLOG(1, u"UpdatePrinterLockStatus::XML\r\n %S", text);
    Corvix::QVGeneralStatus status{};
    if (!kwxlm::BindGetStatusGeneral(&status, text)) {
        LMLOG(1, u"UpdatePrinterLockStatus::ERROR_ACCESS_DENIED2");
        return -1;
    }
    m_dwPrinterLock = status.printer_lock ? 1 : 0;
    return 1;
}

// Adds the jobs still arriving or pending to those in progress, so 2 and 1 give 3. Without a reply
// the result is -1, which callers must keep apart from a count of 0.
int CQVCPort::GetJobsCount() {
    std::vector<BYTE> buffer(8192);
    QVCResponseHdr reply{};
    const int ok = m_pCmds->TransceiveRead(&reply, kGetStatus, buffer.data(),
                                           static_cast<DWORD>(buffer.size() - 1), 10, 0);
    if (m_bNetworkPort)
        EndWrappedDoc();
    if (!ok) {
        LMLOG(8, u"%s GetPrinterState::ERROR_ACCESS_DENIED1", m_szPortName);
        return -1;
    }
    const char* text = reinterpret_cast<const char*>(buffer.data());
    LMLOG(1, u"GetPrinterState::XML\r\n %S", text);
    Corvix::QVGeneralStatus status{};
    kwxlm::BindGetStatusGeneral(&status, text);
    LMLOG(1, u"GetJobsCount: No of jobs in printer : %d + %d", status.num_jobs_receiving_or_pending,
          status.num_jobs_inprogress);
    return status.num_jobs_receiving_or_pending + status.num_jobs_inprogress;
}

// Returns 0 at once when 10 MB or more are free, without looking at the job. Otherwise it polls,
// with no time limit, until the memory suffices or the job is cancelled or deleted, which gives 2.
int CQVCPort::WaitForPrinterMemory() {
    while (m_pCmds->GetFreeMemory() < kNeededMemory) {
        LMLOG(8, u"Printer available memory is %d. Waiting until 10MB is available",
              m_pCmds->GetFreeMemory());
        Sleep(static_cast<DWORD>(ms_rand() % 100) + m_dwPollInterval);
        QVCResponseHdr reply{};
        // The loop relies on this exchange to renew the value of GetFreeMemory; nothing else here
        // would change it.
        m_pCmds->TransceiveStatus(&reply, 0);
        if (m_bNetworkPort)
            EndWrappedDoc();
        if (IsJobDeleted() == 2 || m_bCancelJob)
            return 2;
    }
    return 0;
}

// Computes the code for Start Action from a nonce fetched from the printer, the queue's key and
// the printer's serial number and model. Returns 1 on success and 0 as soon as one step fails.
// CheckNStartAction provides 20 bytes for the code. nonce may be null and is written on success
// alone.
int CQVCPort::GetAuthenticationCode(BYTE* code, DWORD* nonce) {
    if (code == nullptr)
        return 0;
    // One byte more than is requested, so that a zero ends the text; the printer id buffer below
    // does the same.
    std::vector<BYTE> buffer(261);
    QVCResponseHdr reply{};
    int ok = m_pCmds->TransceiveRead(&reply, kGetNonce, buffer.data(), 260, 0, 0);
    if (m_bNetworkPort)
        EndWrappedDoc();
    if (!ok) {
        LMLOG(8, u"GetAuthenticationCode: GetNONCE failed");
        return 0;
    }
    DWORD n = 0;
    std::u16string text =
        Widen(buffer.data(), strnlen(reinterpret_cast<const char*>(buffer.data()), 260));
    if (!kwxlm::BindGetNOnce(&n, text.c_str())) {
        LMLOG(8, u"GetAuthenticationCode: GetNONCE parse failed");
        return 0;
    }
    LMLOG(1, u"GetAuthenticationCode: NOnce random number: %d", n);
    BYTE key[128] = {};
    DWORD keyLength = sizeof key;
    if (!kwxlm::BindGetAuthenticationKey(m_szPrinterName, key, &keyLength, 1)) {
        LMLOG(8, u"GetAuthenticationCode: GetAuthenticationKey failed");
        return 0;
    }
    std::vector<BYTE> id(4097);
    ok = m_pCmds->TransceiveRead(&reply, kGetPrinterId, id.data(), 4096, 0, 0);
    if (m_bNetworkPort)
        EndWrappedDoc();
    if (!ok) {
        LMLOG(8, u"GetAuthenticationCode: GetPrinterID failed");
        return 0;
    }
    Corvix::QVPrinterInfo info{};
    text = Widen(id.data(), strnlen(reinterpret_cast<const char*>(id.data()), 4096));
    if (!kwxlm::BindGetPrinterInfo(&info, text.c_str())) {
        LMLOG(8, u"GetAuthenticationCode: parse GetPrinterID failed");
        return 0;
    }
    char model[33] = {};
    // At most 32 characters go into 33 zeroed bytes, so the model stays terminated even when it
    // fills its field.
    std::memcpy(model, info.printer_model, std::min<std::size_t>(sizeof info.printer_model, 32));
    if (kwxlm::BindGetAuthCode(static_cast<LONG>(n), static_cast<LONG>(info.printer_serial), model,
                               key, code)) {
        if (nonce)
            *nonce = n;
        LMLOG(1, u"GetAuthenticationCode: success");
        return 1;
    }
    LMLOG(8, u"GetAuthenticationCode: failed");
    return 0;
}

// Reloads the configuration when the printer's change counter differs from the one stored with the
// queue. Returns 1 when a configuration was read, even if it could not be parsed, and 0 when
// nothing changed or the queue could not be opened or the printer did not answer.
int CQVCPort::CheckConfigChange(DWORD counter) {
    HANDLE printer = nullptr;
    // Full access is requested because the same handle writes the new values further down.
    PRINTER_DEFAULTSW d{nullptr, nullptr, PRINTER_ALL_ACCESS};
    if (!OpenPrinterW(m_szPrinterName, &printer, &d))
        return 0;
    DWORD stored = 0, type = 0, needed = 0;
    // A value that cannot be read counts as 0: a printer at counter 0 then looks unchanged, while
    // one at 3 triggers the reload.
    if (GetPrinterDataExW(printer, kSettingsKey, u"CfgChange", &type,
                          reinterpret_cast<LPBYTE>(&stored), sizeof stored,
                          &needed) != ERROR_SUCCESS)
        stored = 0;
    if (stored == counter) {
        ClosePrinter(printer);
        return 0;
    }
    LMLOG(1, u"Configuration change detected. old:%d new:%d. Trying to reload configuration",
          stored, counter);
    std::vector<BYTE> buffer(65537);
    QVCResponseHdr reply{};
    const int ok = m_pCmds->TransceiveRead(&reply, kGetConfig, buffer.data(), 65536, 0, 0);
    if (m_bNetworkPort)
        EndWrappedDoc();
    if (!ok) {
        ClosePrinter(printer);
        return 0;
    }
    Corvix::_QVConfiguration config{};
    if (kwxlm::BindParseConfiguration(&config, reinterpret_cast<const char*>(buffer.data()))) {
        // Takes effect at once: CheckStatus compares this mode with 1 to decide whether it may
        // move on while a card is still inside the printer.
        m_dwErrorRecoveryMode = static_cast<DWORD>(config.error_control);
        LMLOG(1, u"Printer configuration change detected. Changing error control value to:%d",
              m_dwErrorRecoveryMode);
        // The counter is written last and only after a successful parse. If the parse fails, the
        // old counter stays and the next status tries the reload again.
        SetPrinterDataExW(printer, kCacheKey, u"Configuration", REG_BINARY,
                          reinterpret_cast<LPBYTE>(&config), sizeof config);
        SetPrinterDataExW(printer, kSettingsKey, u"CfgChange", REG_DWORD,
                          reinterpret_cast<LPBYTE>(&counter), sizeof counter);
    }
    ClosePrinter(printer);
    return 1;
}
