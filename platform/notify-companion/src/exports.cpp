// "KWXNotify.dll": the popup companion that the language monitor loads inside the spooler.
// It finds the job's owner through the spooler and shows the popup in that user's session.
#include <vector>

#include "notifycomp/companion.h"
#include "spooler/winsplp.h"
#include "spooler/winspool.h"

namespace {

using namespace corvix::notify;

// The owner of the job, or for job 0 of the queue's printing job (else its first job); a notice
// about no job at all (a printer found not ready while a driver call ran in the service) goes to
// the client that call serves.
std::optional<std::uint32_t> JobOwner(LPCWSTR printer, DWORD jobId) {
    HANDLE h = nullptr;
    if (!printer || !OpenPrinterW(const_cast<LPWSTR>(printer), &h, nullptr))
        return std::nullopt;
    std::optional<std::uint32_t> uid;
    DWORD needed = 0, count = 0;
    std::vector<BYTE> buffer;
    if (jobId != 0) {
        GetJobW(h, jobId, 1, nullptr, 0, &needed);
        buffer.resize(needed);
        if (needed && GetJobW(h, jobId, 1, buffer.data(), needed, &needed)) {
            const auto* job = reinterpret_cast<const JOB_INFO_1W*>(buffer.data());
            if (job->pUserName)
                uid = UidOfAccount(job->pUserName);
        }
    } else {
        EnumJobsW(h, 0, 1000, 1, nullptr, 0, &needed, &count);
        buffer.resize(needed);
        if (needed && EnumJobsW(h, 0, 1000, 1, buffer.data(), needed, &needed, &count) && count) {
            const auto* jobs = reinterpret_cast<const JOB_INFO_1W*>(buffer.data());
            const JOB_INFO_1W* pick = &jobs[0];
            for (DWORD i = 0; i < count; ++i)
                if (jobs[i].Status & JOB_STATUS_PRINTING) {
                    pick = &jobs[i];
                    break;
                }
            if (pick->pUserName)
                uid = UidOfAccount(pick->pUserName);
        } else {
            uid = SplThreadClientUid();
        }
    }
    ClosePrinter(h);
    return uid;
}

}  // namespace

extern "C" DWORD DoShowErrorMessage(LPCWSTR printer, LPCWSTR port, DWORD jobId, DWORD titleId,
                                    DWORD textId, DWORD errorCode, DWORD oem, DWORD lock) {
    const auto uid = JobOwner(printer, jobId);
    return uid ? ShowErrorMessageFor(*uid, printer, port, titleId, textId, errorCode, oem, lock)
               : 0;
}

extern "C" DWORD DoCloseErrorMessages(LPCWSTR, LPCWSTR port, DWORD) {
    return CloseErrorMessagesFor(port);
}

extern "C" DWORD DoShowPassKeyWindow(LPCWSTR printer, LPWSTR phrase, DWORD capacity, DWORD jobId,
                                     DWORD errorCode) {
    if (phrase && capacity > 0)
        phrase[0] = 0;
    const auto uid = JobOwner(printer, jobId);
    return uid ? ShowPassKeyWindowFor(*uid, printer, phrase, capacity, errorCode) : 0;
}

extern "C" DWORD DoShowPassKeyFailWindow(LPCWSTR printer, DWORD kind, DWORD) {
    const auto uid = JobOwner(printer, 0);
    return uid ? ShowPassKeyFailWindowFor(*uid, printer, kind) : 0;
}
