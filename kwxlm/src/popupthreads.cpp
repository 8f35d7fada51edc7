// The error popups of a port: each runs on a thread of its own that holds the port, shows its
// message through the popup service and turns the answer into the port's answer word, which
// the job thread polls.
#include <algorithm>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "base/thread.h"
#include "base/time.h"
#include "kwxlm/module.h"
#include "kwxlm/port.h"
#include "kwxlm/recovery.h"
#include "printer/jobpopups.h"
#include "printer/notify.h"

namespace {

constexpr DWORD kCloseStep = 500;
constexpr DWORD kWaitLogEvery = 10000;
constexpr DWORD kCloseAgainEvery = 2000;
constexpr DWORD kAbortedByError = 13007;
constexpr DWORD kJobDecryptError = 1012;

struct PopupLaunch {
    CQVCPort* port;
    CQVCPort::PopupThread kind;
    ErrorPopupRequest* request;
};

// Every popup thread the module started, with a reference to its port, until the thread has
// been seen to end: a port's close and the monitor's shutdown wait for them, so none is left
// running inside the popup service once the monitor is gone.
class PopupThreadList {
public:
    void Add(HANDLE thread, CQVCPort* port) {
        std::lock_guard lock(mu_);
        running_.emplace_back(thread, port);
    }
    // Forgets the threads that have ended (of `port`, or of every port when null) and releases
    // their references; true when none of them is left running.
    bool Reap(const CQVCPort* port) {
        std::vector<CQVCPort*> ended;
        bool left = false;
        {
            std::lock_guard lock(mu_);
            for (auto it = running_.begin(); it != running_.end();) {
                if (port != nullptr && it->second != port) {
                    ++it;
                    continue;
                }
                if (WaitForSingleObject(it->first, 0) != WAIT_OBJECT_0) {
                    left = true;
                    ++it;
                    continue;
                }
                CloseHandle(it->first);
                ended.push_back(it->second);
                it = running_.erase(it);
            }
        }
        for (CQVCPort* p : ended)
            p->Release();
        return !left;
    }
    // The ports with a thread still listed, each with a reference the caller releases.
    std::vector<CQVCPort*> Ports() {
        std::lock_guard lock(mu_);
        std::vector<CQVCPort*> out;
        for (const auto& [thread, port] : running_)
            if (std::find(out.begin(), out.end(), port) == out.end()) {
                port->AddRef();
                out.push_back(port);
            }
        return out;
    }

private:
    std::mutex mu_;
    std::vector<std::pair<HANDLE, CQVCPort*>> running_;
};

PopupThreadList& PopupThreads() {
    static PopupThreadList list;
    return list;
}

}  // namespace

void CQVCPort::TouchPopupThreadList() {
    PopupThreads();
}

void CQVCPort::JoinPopupThreads() {
    DWORD waited = 0;
    while (!PopupThreads().Reap(nullptr)) {
        // A close asked before a window was up finds nothing: it is asked again each round.
        for (CQVCPort* port : PopupThreads().Ports()) {
            port->CloseErrorMessages();
            port->Release();
        }
        Sleep(kCloseStep);
        waited += kCloseStep;
        if (waited % kWaitLogEvery == 0)
            LMLOG(8, u"Shutdown: waiting %d s for the popups to close", waited / 1000);
    }
}

DWORD CQVCPort::PopupThreadMain(LPVOID parameter) {
    std::unique_ptr<PopupLaunch> launch(static_cast<PopupLaunch*>(parameter));
    CQVCPort* port = launch->port;
    switch (launch->kind) {
        case PopupThread::kError:
            port->ErrorPopupThread(launch->request);
            break;
        case PopupThread::kJobEnd:
            port->JobEndErrorThread(launch->request);
            break;
        case PopupThread::kLamMode:
            port->LamModeErrorWndThread(launch->request);
            break;
        case PopupThread::kCommFail:
            port->CommFailWndThread(launch->request);
            break;
        case PopupThread::kInsertCard:
            port->InsertCardWndThread(launch->request);
            break;
    }
    // The port's reference is the thread list's, released once the thread is seen to end.
    port->m_lPopupThreads.fetch_sub(1);
    return 0;
}

bool CQVCPort::StartPopupThread(PopupThread kind, ErrorPopupRequest* request) {
    PopupThreads().Reap(nullptr);
    // The port stays alive until its thread has ended and has been reaped.
    AddRef();
    m_lPopupThreads.fetch_add(1);
    auto* launch = new PopupLaunch{this, kind, request};
    HANDLE thread = CreateThread(nullptr, 0, &CQVCPort::PopupThreadMain, launch, 0, nullptr);
    if (thread == nullptr) {
        delete launch;
        m_lPopupThreads.fetch_sub(1);
        Release();
        return false;
    }
    PopupThreads().Add(thread, this);
    return true;
}

int CQVCPort::ShowJobPopup(DWORD titleId, DWORD textId, LPCWSTR printer, DWORD code, DWORD oem,
                           DWORD lock) {
    // The monitor lives in the spooler, whose popups reach the user through the companion.
    if (!corvix::printer::UsesPopupCompanion()) {
        LMLOG(8, u"No popup outside the spooler: title %d text %d code %d", titleId, textId, code);
        return 0;
    }
    return corvix::printer::ShowCompanionPopup(titleId, textId, printer, m_szPortName, m_dwjobid,
                                               code, oem, lock,
                                               corvix::printer::LoadNotifyLibrary());
}

void CQVCPort::CloseErrorMessages() {
    if (!corvix::printer::UsesPopupCompanion())
        return;
    corvix::printer::CloseCompanionPopups(m_szPrinterName, m_szPortName, m_dwjobid,
                                          corvix::printer::LoadNotifyLibrary());
}

void CQVCPort::CloseRunningPopup() {
    CloseErrorMessages();
    WaitForPopupFlag(m_bErrorWndShown, kCloseStep);
}

void CQVCPort::WaitForPopupFlag(const std::atomic<BOOL>& flag, DWORD stepMs) {
    DWORD waited = 0;
    while (flag) {
        Sleep(stepMs);
        waited += stepMs;
        // A close asked before the window was up finds nothing to close: it is asked again.
        if (waited % kCloseAgainEvery == 0)
            CloseErrorMessages();
        if (waited % kWaitLogEvery == 0)
            LMLOG(8, u"Waiting %d s for the popup of %d to close", waited / 1000,
                  m_dwShownError.load());
    }
}

bool CQVCPort::ClosePopupThreads(DWORD boundMs) {
    if (PopupThreads().Reap(this))
        return true;
    CloseErrorMessages();
    DWORD waited = 0;
    while (!PopupThreads().Reap(this) && waited < boundMs) {
        Sleep(100);
        waited += 100;
        if (waited % kCloseAgainEvery == 0)
            CloseErrorMessages();
        if (waited % kWaitLogEvery == 0)
            LMLOG(8, u"ClosePort: waiting %d s for %d popups to close", waited / 1000,
                  m_lPopupThreads.load());
    }
    return PopupThreads().Reap(this);
}

int CQVCPort::SetErrorWndStatus(int status, DWORD jobId, BOOL) {
    LMLOG(1, u"SetErrorWndStatus() called for job %d status %d", jobId, status);
    if (WaitForSingleObject(m_hErrorWndEvent, INFINITE) == WAIT_FAILED)
        return 0;
    LONG answer = 1;
    if (status == 2 || status == 3) {
        if (jobId == m_dwjobid) {
            LMLOG(8, u"SetErrorWndStatus() marking new card as aborted:%d", jobId);
            answer = 2;
        } else {
            // A cancel for a job that has left the port: only its cards are cancelled, and
            // after a communication failure the current job goes too.
            if (!m_bDoneErrorPending)
                answer = m_bCommError ? 2 : 1;
            m_dwLastError = 0;
            m_bDoneErrorPending = 0;
            LMLOG(8, u"SetErrorWndStatus() clearing error and marking old card as aborted:%d",
                  jobId);
            corvix::CriticalSectionLock hold(m_abortedLock);
            m_vAbortedJobs.push_back(jobId);
        }
    } else if (status == 4) {
        answer = 4;
    }
    m_dwErrorWndStatus = answer;
    SetEvent(m_hErrorWndEvent);
    return answer;
}

void CQVCPort::ErrorPopupThread(ErrorPopupRequest* request) {
    std::unique_ptr<ErrorPopupRequest> owned(request);
    const DWORD oem = m_bOemPrinter, lock = m_dwPrinterLock;
    const DWORD code = static_cast<DWORD>(owned->errorCode);
    const DWORD jobId = static_cast<DWORD>(owned->jobId);
    const bool choice = owned->choice == 1;
    m_bErrorWndShown = 1;
    m_dwShownError = code;
    if (code != 0) {
        LMLOG(8, u"Error:%d", code);
        const int result = choice && owned->plain != 1
                               ? ShowPrinterErrorChoice(code, m_szPrinterName, oem, lock)
                               : ShowPrinterError(code, m_szPrinterName, oem, lock);
        SetErrorWndStatus(result, jobId, TRUE);
        auto eraseCards = [&] {
            LMLOG(8, u"Setting erase cards");
            m_dwaboted = jobId;
            m_bEraseCards = 1;
        };
        if (result == 1) {
            if (code == kAbortedByError) {
                eraseCards();
            } else if (choice) {
                LMLOG(8, u"Setting display aborted.");
                m_dwaboted = jobId;
                m_bDisplayAborted = 1;
                SetClearErrorOnCancel(code);
            } else {
                m_dwLastError = 0;
            }
        } else if (result == 6) {
            if (code == kAbortedByError) {
                eraseCards();
            } else if (choice) {
                LMLOG(8, u"Setting display aborted1.");
                m_dwaboted = jobId;
                m_bDisplayAborted = 1;
            }
        } else if (result == 2) {
            SetClearErrorOnCancel(code);
        }
    }
    m_dwShownError = 0;
    m_bErrorWndShown = 0;
}

void CQVCPort::JobEndErrorThread(ErrorPopupRequest* request) {
    std::unique_ptr<ErrorPopupRequest> owned(request);
    const DWORD code = static_cast<DWORD>(owned->errorCode);
    const DWORD jobId = static_cast<DWORD>(owned->jobId);
    m_bErrorWndShown = 1;
    m_dwShownError = code;
    if (code != 0) {
        LMLOG(8, u"Shown job end Error:%d", code);
        const DWORD title = static_cast<DWORD>(owned->titleId);
        const DWORD text = static_cast<DWORD>(owned->textId);
        if (code == kJobDecryptError) {
            // The printer could not decrypt the job: new keys from the user's pass phrase.
            HandleAuthFail(kJobDecryptError);
            SetErrorWndStatus(2, jobId, FALSE);
        } else if (code == kAbortedByError) {
            const int result = ShowJobPopup(title, text, m_szPrinterName, 0, 0, 0);
            m_dwaboted = jobId;
            m_bDisplayAborted = 0;
            m_bEraseCards = 1;
            SetErrorWndStatus(result, jobId, FALSE);
        } else {
            ShowJobPopup(title, text, m_szPrinterName, 0, 0, 0);
            SetErrorWndStatus(2, jobId, FALSE);
        }
        m_bDoneErrorPending = 0;
    }
    m_dwShownError = 0;
    m_bErrorWndShown = 0;
}

void CQVCPort::LamModeErrorWndThread(ErrorPopupRequest* request) {
    std::unique_ptr<ErrorPopupRequest> owned(request);
    const DWORD text = static_cast<DWORD>(owned->errorCode);  // the code carries the text id
    m_bErrorWndShown = 1;
    m_dwShownError = text;
    LMLOG(8, u"Lam mnode error Wnd: shown");
    m_dwErrorTitleId = 380;
    m_dwErrorButtons = 0;
    m_dwErrorTextId = text;
    const int result = ShowJobPopup(380, text, m_szPrinterName, 380, 0, 0);
    SetErrorWndStatus(result, static_cast<DWORD>(owned->jobId), TRUE);
    LMLOG(8, u"Lam mode error Wnd: User selected option: %d", result);
    m_dwShownError = 0;
    m_bErrorWndShown = 0;
}

void CQVCPort::CommFailWndThread(ErrorPopupRequest* request) {
    std::unique_ptr<ErrorPopupRequest> owned(request);
    const DWORD text = m_bAddressMatch ? 799 : 336;
    m_dwShownError = text;
    m_bCommFailWndShown = 1;
    m_bErrorWndShown = 1;
    LMLOG(8, u"Comm Fail Wnd: shown");
    m_dwErrorTitleId = 335;
    m_dwErrorButtons = 0;
    m_dwErrorTextId = text;
    const int result = ShowJobPopup(335, text, m_szPrinterName, text, 0, 0);
    SetErrorWndStatus(result, static_cast<DWORD>(owned->jobId), TRUE);
    LMLOG(8, u"Comm Fail Wnd: User selected option: %d", result);
    m_dwShownError = 0;
    m_bErrorWndShown = 0;
    m_bCommFailWndShown = 0;
}

void CQVCPort::InsertCardWndThread(ErrorPopupRequest* request) {
    std::unique_ptr<ErrorPopupRequest> owned(request);
    m_bErrorWndShown = 1;
    m_dwShownError = 223;
    LMLOG(8, u"Insert Card Wnd: shown");
    const int result = ShowJobPopup(220, 223, m_szPrinterName, 223, 0, 0);
    SetErrorWndStatus(result, static_cast<DWORD>(owned->jobId), TRUE);
    LMLOG(8, u"Insert Card Wnd: User selected option: %d", result);
    m_dwShownError = 0;
    m_bErrorWndShown = 0;
}

void CQVCPort::AnswerErrorPopup(DWORD jobId, LONG answer) {
    if (jobId == m_dwjobid) {
        const DWORD last = m_dwLastError;
        CloseErrorMessages();
        SetClearErrorOnCancel(last);
        Sleep(500);
        SetErrorWndStatus(answer, jobId, TRUE);
        LMLOG(8, u"ClearErrorMsg - Set job abort N close");
    } else {
        CloseErrorMessages();
        LMLOG(8, u"ClearErrorMsg - just close");
        Sleep(500);
        SetErrorWndStatus(answer, jobId, TRUE);
    }
}
