// The job error watch of the error display program.
#include "printer/jobwatch.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/format.h"
#include "base/sysinfo.h"
#include "base/thread.h"
#include "base/time.h"
#include "base/winerror.h"
#include "base/wstr.h"
#include "printer/errcatalog.h"
#include "printer/popups.h"
#include "printer/printerdata.h"
#include "registry/winreg.h"
#include "spooler/winspool.h"

namespace corvix::printer {
namespace {

// The monitor's answer for a job it does not know; it may come as the call's result or in the
// record's first four bytes.
constexpr DWORD kJobUnknown = 13003;

void Debug(const std::u16string& line) {
    OutputDebugStringW(line.c_str());
}

// Writes the request as an empty REG_SZ value and reads the monitor's answer back.
DWORD Ask(HANDLE printer, const std::u16string& name, BYTE* out, DWORD size, DWORD* needed) {
    std::u16string value = name;
    const WCHAR empty[1] = {0};
    // The request travels as the value name, not as data, so the write must come before the read
    // under the same name. Its own result is not used; the read's is returned.
    SetPrinterDataW(printer, value.data(), REG_SZ,
                    reinterpret_cast<LPBYTE>(const_cast<WCHAR*>(empty)), sizeof empty);
    DWORD type = 0;
    *needed = 0;
    return GetPrinterDataW(printer, value.data(), &type, out, size, needed);
}

// Queue Q1 and job 12 give "GetStatusNError,Q1,12".
std::u16string StatusRequest(LPCWSTR printer, LONG jobId) {
    std::u16string name = corvix::FormatW(u"%s,%s,%d", u"GetStatusNError", printer, jobId);
    if (name.size() > 259)
        name.resize(259);
    return name;
}

// The queue's port name: the key its popups are listed under.
std::u16string PortOf(HANDLE printer) {
    DWORD need = 0;
    GetPrinterW(printer, 2, nullptr, 0, &need);
    // A size below the fixed structure means the query failed; the empty port then makes
    // ClosePopupsOf do nothing.
    if (need < sizeof(PRINTER_INFO_2W))
        return {};
    std::vector<BYTE> buffer(need);
    if (!GetPrinterW(printer, 2, buffer.data(), need, &need))
        return {};
    const auto* info = reinterpret_cast<const PRINTER_INFO_2W*>(buffer.data());
    std::u16string port = info->pPortName ? info->pPortName : u"";
    if (port.size() > 255)
        port.resize(255);
    return port;
}

// Tells a finished job from one not yet started. The second call can fail too, when the job leaves
// the queue between the two.
bool JobInQueue(HANDLE printer, LONG jobId) {
    DWORD need = 0;
    GetJobW(printer, static_cast<DWORD>(jobId), 2, nullptr, 0, &need);
    if (need == 0)
        return false;
    std::vector<BYTE> buffer(need);
    return GetJobW(printer, static_cast<DWORD>(jobId), 2, buffer.data(), need, &need) != FALSE;
}

void ClosePopupsOf(const std::u16string& key) {
    if (key.empty())
        return;
    Debug(u"Close MessageBox called");
    ClosePopupWindows(key.c_str());
}

// Popup threads still running. The watch waits for them before it returns, since the program
// ends right after it and a popup thread must not outlive the window layer it uses.
std::atomic<int> g_popupThreads{0};

// Hands the routine and its request to the new thread. The trampoline frees this struct, the
// routine frees the request.
struct PopupStart {
    LPTHREAD_START_ROUTINE routine;
    JobPopupRequest* request;
};

DWORD WINAPI PopupTrampoline(LPVOID param) {
    std::unique_ptr<PopupStart> start(static_cast<PopupStart*>(param));
    const DWORD rc = start->routine(start->request);
    // Counted down after the routine has returned. Threads the routine started are already counted
    // by then, so the count does not touch 0 in between.
    --g_popupThreads;
    return rc;
}

void StartThread(LPTHREAD_START_ROUTINE routine, JobPopupRequest* request) {
    auto* start = new PopupStart{routine, request};
    // Counted before the thread exists, so EndPopupThreads cannot see 0 while one is about to run.
    ++g_popupThreads;
    HANDLE t = CreateThread(nullptr, 0, &PopupTrampoline, start, 0, nullptr);
    // The request belongs to this function from the call on, so a failed start frees it and undoes
    // the count.
    if (t == nullptr) {
        --g_popupThreads;
        delete start;
        delete request;
        return;
    }
    CloseHandle(t);
}

// Closes the watch's popups and waits (at most 10 s) until their threads have ended.
void EndPopupThreads(const std::u16string& key) {
    // At most 500 rounds of 20 ms. Closing is repeated in each round because a popup thread may
    // open its window after an earlier close.
    for (int waited = 0; g_popupThreads.load() > 0 && waited < 10000; waited += 20) {
        ClosePopupsOf(key);
        Sleep(20);
    }
}

// For Q1 the caption is "  Q1.  " with period and "  Q1  " without.
std::u16string Caption(const WCHAR* printer, bool period) {
    std::u16string c = corvix::FormatW(period ? u"  %s.  " : u"  %s  ", printer);
    if (c.size() > 1023)
        c.resize(1023);
    return c;
}

}  // namespace

// Asks the monitor about one job roughly once a second and shows its errors until the job has left
// the queue or the channel stays down. Every way out returns 2, a bad argument included.
DWORD MonitorJobErrors(LPCWSTR printer, LONG jobId) {
    if (printer == nullptr || printer[0] == 0 || jobId <= 0)
        return 2;
    HANDLE h = OpenPrinterAnyAccess(printer);
    if (h == nullptr)
        return 2;
    const std::u16string key = PortOf(h);
    // Code of the popup last started, 0 after a clear; keeps an unchanged error from opening a new
    // window each round.
    DWORD lastShown = 0;
    // Exits after the open go through here, so the popup threads are waited for and the handle is
    // closed.
    auto finish = [&] {
        Debug(corvix::FormatW(u"KWXNotify.exe - exit for job %d", jobId));
        EndPopupThreads(key);
        ClosePrinter(h);
        return DWORD{2};
    };
    JobErrorRecord record;
    for (;;) {
        Sleep(1000);
        SetLastError(0);
        const std::u16string request = StatusRequest(printer, jobId);
        Debug(request);
        // Cleared so that a short or failed answer cannot be mixed with fields of the previous
        // round.
        std::memset(&record, 0, sizeof record);
        DWORD needed = 0;
        const DWORD result =
            Ask(h, request, reinterpret_cast<BYTE*>(&record), sizeof record, &needed);
        Debug(
            corvix::FormatW(u"GetPrinterData() returned %d %d for job %d", result, needed, jobId));
        std::uint32_t first = 0;
        std::memcpy(&first, &record, sizeof first);
        if (result == 0 && needed >= sizeof record) {
            Debug(corvix::FormatW(u"Job %d GetPrinterData success", jobId));
        } else if (result == kJobUnknown || first == kJobUnknown) {
            if (!JobInQueue(h, jobId)) {
                Debug(corvix::FormatW(u"GetPrinterData Job %d has completed", jobId));
                ClosePopupsOf(key);
                return finish();
            }
            Debug(corvix::FormatW(u"GetPrinterData Job %d not yet started", jobId));
        } else if (result != 0 && result != ERROR_INSUFFICIENT_BUFFER) {
            Debug(corvix::FormatW(u"GetPrinterData Job %d has communication error", jobId));
            bool back = false;
            // Each failed try waits kChannelRetryMs. A success just proves the channel is back:
            // the answer is dropped and the outer loop asks again.
            for (int i = 0; i < kChannelRetries && !back; ++i) {
                std::memset(&record, 0, sizeof record);
                if (Ask(h, StatusRequest(printer, jobId), reinterpret_cast<BYTE*>(&record),
                        sizeof record, &needed) == 0) {
                    corvix::CopyTo(record.PrinterName, 1024, printer);
                    back = true;
                } else {
                    Sleep(kChannelRetryMs);
                }
            }
            if (!back)
                return finish();
            continue;
        }
        const DWORD code = static_cast<DWORD>(record.ErrorCode);
        Debug(corvix::FormatW(u"JobID = %d Error = %d titleid = %d", jobId, record.ErrorCode,
                              record.TitleId));
        // The media warning skips this check because MessageBoxProc picks its title per supply.
        if (code != kMediaWarningCode) {
            Debug(corvix::FormatW(u"Job %d We have error to display", jobId));
            // Title 263 is accepted without the catalogue. Otherwise the offset of a choice code
            // is taken off, since the catalogue holds plain codes. A cleared record passes: code 0
            // has no title, so 0 equals 0.
            DWORD expected = 0;
            if (record.TitleId == 263 || record.TextId == 264)
                expected = 263;
            else
                GetErrorTitle(code >= kChoiceCode ? code - kChoiceCode : code, &expected);
            Debug(corvix::FormatW(u"After call GetErrorTitle JobID = %d Error = %d titleid = %d",
                                  jobId, record.ErrorCode, expected));
            if (static_cast<DWORD>(record.TitleId) != expected)
                continue;  // a stale or partly written record: read it again
        }
        // MessageBoxProc sends the user's answer to the queue named in the record, so it must be
        // the one watched.
        corvix::CopyTo(record.PrinterName, 1024, printer);
        if (code == 0) {
            // Resetting lastShown lets the same error open a popup again when it returns later.
            if (record.TitleId == 0 && lastShown != 0) {
                ClosePopupsOf(key);
                lastShown = 0;
            }
            continue;
        }
        // A popup the user has closed is not reopened while the same code keeps coming.
        if (record.TitleId == 0 || code == lastShown)
            continue;
        const DWORD title = static_cast<DWORD>(record.TitleId),
                    text = static_cast<DWORD>(record.TextId);
        Debug(corvix::FormatW(u"CP1 title %d text %d err %d", title, text, code));
        ClosePopupsOf(key);
        Debug(corvix::FormatW(u"CP2 title %d text %d err %d", title, text, code));
        Sleep(1000);
        Debug(corvix::FormatW(u"CP3 title %d text %d err %d", title, text, code));
        Debug(corvix::FormatW(u"CP4 title %d text %d err %d", title, text, code));
        // The thread gets its own copy, since the loop clears record in the next round; answer
        // makes MessageBoxProc report the window's result to the monitor.
        auto* popup = new JobPopupRequest;
        popup->record = record;
        popup->answer = true;
        StartThread(&MessageBoxProc, popup);
        lastShown = code;
    }
}

// Thread routine that owns its request. Returns 1 when the answer could not be delivered,
// otherwise 0.
DWORD MessageBoxProc(LPVOID param) {
    std::unique_ptr<JobPopupRequest> request(static_cast<JobPopupRequest*>(param));
    const JobErrorRecord& r = request->record;
    if (static_cast<DWORD>(r.ErrorCode) == kMediaWarningCode) {
        struct Warning {
            std::int16_t count;
            int titleId, textId;
        };
        // One popup per supply with a non-zero count: ribbon 20 and the others 0 open just
        // 124/165. The text id is what ShowMediaWarningPopup selects by.
        const Warning warnings[] = {{r.RibbonRemaining, 124, 165},
                                    {r.FilmRemaining, 164, 179},
                                    {r.TopLaminateRemaining, 665, 666},
                                    {r.BottomLaminateRemaining, 667, 668}};
        for (const Warning& w : warnings) {
            if (w.count == 0)
                continue;
            // Each thread frees its request, so each needs its own copy.
            auto* copy = new JobPopupRequest(*request);
            copy->record.TitleId = w.titleId;
            copy->record.TextId = w.textId;
            StartThread(&ShowMediaWarningPopup, copy);
        }
        return 0;
    }
    const bool period = r.TextId == 186 || r.TextId == 352 || r.TextId == 354;
    WCHAR printer[1024];
    // wcsnlen stops after 1023 characters, so a name that arrives without a NUL is read no
    // further.
    corvix::CopyTo(printer, 1024, std::u16string_view(r.PrinterName, wcsnlen(r.PrinterName, 1023)));
    WCHAR port[1024];
    corvix::CopyTo(port, 1024, std::u16string_view(r.PortName, wcsnlen(r.PortName, 1023)));
    const int answer =
        ShowErrorWindow(Caption(printer, period).c_str(), port, static_cast<DWORD>(r.TitleId),
                        static_cast<DWORD>(r.TextId), static_cast<DWORD>(r.ErrorCode),
                        static_cast<DWORD>(r.OemPrinter), static_cast<DWORD>(r.PrinterLocked));
    if (!request->answer)
        return 0;
    // For queue Q1, job 12 and answer 1 this is "ClearErrorMsg,Q1,12,1". The cast to 16 unsigned
    // bits sends a negative id as positive: -1 goes out as 65535.
    const std::u16string name =
        corvix::FormatW(u"%s,%s,%d,%d", u"ClearErrorMsg", printer,
                        static_cast<int>(static_cast<std::uint16_t>(r.JobId)), answer);
    Debug(corvix::FormatW(u"MessageBoxProc job %d %s",
                          static_cast<int>(static_cast<std::uint16_t>(r.JobId)), name.c_str()));
    HANDLE h = OpenPrinterAnyAccess(printer);
    if (h == nullptr)
        return 1;
    DWORD needed = 0;
    // Has room for a full record, but the content is not used; the call's result decides.
    std::vector<BYTE> reply(sizeof(JobErrorRecord));
    const DWORD rc = Ask(h, name, reply.data(), static_cast<DWORD>(reply.size()), &needed);
    ClosePrinter(h);
    return rc != 0 ? 1 : 0;
}

// Owns its request too. The count takes the place of the error code in the window call, and the
// window's answer is not sent to the monitor.
DWORD ShowMediaWarningPopup(LPVOID param) {
    std::unique_ptr<JobPopupRequest> request(static_cast<JobPopupRequest*>(param));
    const JobErrorRecord& r = request->record;
    DWORD title = 0, count = 0;
    switch (r.TextId) {
        case 165:
            title = 124;
            count = static_cast<std::uint16_t>(r.RibbonRemaining);
            break;
        case 179:
            title = 164;
            count = static_cast<std::uint16_t>(r.FilmRemaining);
            break;
        case 666:
            title = 665;
            count = static_cast<std::uint16_t>(r.TopLaminateRemaining);
            break;
        case 668:
            title = 667;
            count = static_cast<std::uint16_t>(r.BottomLaminateRemaining);
            break;
        // A text id that is none of the four opens no window.
        default:
            return 0;
    }
    WCHAR printer[1024];
    corvix::CopyTo(printer, 1024, std::u16string_view(r.PrinterName, wcsnlen(r.PrinterName, 1023)));
    WCHAR port[1024];
    corvix::CopyTo(port, 1024, std::u16string_view(r.PortName, wcsnlen(r.PortName, 1023)));
    ShowErrorWindow(Caption(printer, true).c_str(), port, title, static_cast<DWORD>(r.TextId),
                    count, 0, 0);
    return 0;
}

}  // namespace corvix::printer
