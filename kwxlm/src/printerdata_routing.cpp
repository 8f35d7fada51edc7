// Requests that name their printer and job: parsed here, served on the port that prints the job,
// and only for the job's owner or an administrator.
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "access/identity.h"
#include "base/format.h"
#include "base/sync.h"
#include "base/winerror.h"
#include "base/wstr.h"
#include "kwxlm/module.h"
#include "kwxlm/portlist.h"
#include "kwxlm/printerdata.h"
#include "spooler/winsplp.h"
#include "spooler/winspool.h"

namespace kwxlm {

namespace {

// The result when ports of the named printer exist but none of them holds the job, and when the
// spooler cannot show the job to CheckJobOwner.
constexpr DWORD kUnknownJob = 13003;
constexpr std::size_t kMaxName = 1024;
constexpr std::size_t kMaxPrinter = 512;

// A decimal number that fills its whole part.
bool ParseNumber(std::u16string_view text, DWORD* out) {
    // Ten digits is the length of 4294967295, the largest DWORD. Longer text is refused before the
    // loop, leading zeros included, so v cannot overflow its 64 bits.
    if (text.empty() || text.size() > 10)
        return false;
    unsigned long long v = 0;
    for (char16_t c : text) {
        if (c < u'0' || c > u'9')
            return false;
        v = v * 10 + (c - u'0');
    }
    // Ten digits can still be too large: 4294967295 passes and 4294967296 is refused, with *out
    // left untouched.
    if (v > 0xFFFFFFFFull)
        return false;
    *out = static_cast<DWORD>(v);
    return true;
}

}  // namespace

// Takes what follows the first backslash found from index 2 on, past the two that open a
// connection name. In \\host\Queue1 that backslash is at index 6, which gives Queue1. A name under
// three characters, or one without such a backslash, gives an empty string, and GetPrinterDataPort
// matches no port to that.
std::u16string QueueOfConnectionName(std::u16string_view name) {
    if (name.size() < 3)
        return {};
    const std::size_t slash = name.find(u'\\', 2);
    if (slash == std::u16string_view::npos)
        return {};
    return std::u16string(name.substr(slash + 1));
}

// Splits the name at its commas: ClearErrorMsg,\\host\Queue1,12,1 gives job 12, answer 1 and
// lookFor Queue1. GetStatusNError takes no answer and has three parts. A comma inside the printer
// name adds a part, so the count check refuses it. The caller's request is written only on
// success, and out may be null.
DWORD ParsePrefixedRequest(std::u16string_view name, PrefixedRequest* out) {
    if (name.size() > kMaxName)
        return ERROR_INVALID_PARAMETER;
    std::vector<std::u16string_view> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t comma = name.find(u',', start);
        // The parts are views into name and copy nothing. Empty parts are kept, so a trailing
        // comma counts as one more part.
        parts.push_back(name.substr(
            start, comma == std::u16string_view::npos ? std::u16string_view::npos : comma - start));
        if (comma == std::u16string_view::npos)
            break;
        start = comma + 1;
    }
    PrefixedRequest r;
    if (parts[0] == u"GetStatusNError")
        r.kind = PrefixedRequest::kGetStatusNError;
    else if (parts[0] == u"ClearErrorMsg")
        r.kind = PrefixedRequest::kClearErrorMsg;
    else
        return ERROR_INVALID_PARAMETER;
    const std::size_t want = r.kind == PrefixedRequest::kClearErrorMsg ? 4 : 3;
    // The count is tested first, so parts[1] to parts[3] are read only when they exist. parts[0]
    // is there even for an empty name, because the loop pushes before it can stop.
    if (parts.size() != want || parts[1].empty() || parts[1].size() > kMaxPrinter)
        return ERROR_INVALID_PARAMETER;
    if (!ParseNumber(parts[2], &r.jobId))
        return ERROR_INVALID_PARAMETER;
    if (want == 4 && !ParseNumber(parts[3], &r.answer))
        return ERROR_INVALID_PARAMETER;
    r.printer = std::u16string(parts[1]);
    r.lookFor = QueueOfConnectionName(r.printer);
    if (out)
        *out = std::move(r);
    return 0;
}

namespace {

// Writes the result as four bytes. With no buffer, or one under four bytes, nothing is written and
// *returned keeps the 0 that GetPrinterDataPort stored.
void PutResult(BYTE* out, DWORD size, DWORD* returned, DWORD result) {
    if (out && size >= 4) {
        std::memcpy(out, &result, 4);
        if (returned)
            *returned = 4;
    }
}

// As the service: whether the spooler still has the job and the client owns it or administers
// the machine. 0, 5 or 13003.
DWORD CheckJobOwner(CQVCPort& port, DWORD jobId) {
    // The client's uid is taken before the revert, while the thread still acts for the client. The
    // spooler calls below then run as the service.
    const DWORD client = SplThreadClientUid();
    HANDLE token = RevertToPrinterSelf();
    DWORD result = kUnknownJob;
    if (HANDLE printer = port.OpenPortPrinter()) {
        DWORD need = 0;
        // The first call only asks for the size. If need stays 0, or the second call fails, the
        // result remains kUnknownJob.
        GetJobW(printer, jobId, 1, nullptr, 0, &need);
        if (need > 0) {
            std::vector<BYTE> buf(need);
            if (GetJobW(printer, jobId, 1, buf.data(), need, &need)) {
                const auto* job = reinterpret_cast<const JOB_INFO_1W*>(buf.data());
                // When the uid has no name or the job has no user name, isOwner is false, and only
                // uid 0 or an administrator gets through.
                const auto owner = corvix::access::NameOfUid(client);
                const bool isOwner = owner && job->pUserName &&
                                     corvix::IEquals(std::u16string_view(job->pUserName),
                                                     corvix::WidenAscii(*owner));
                result = isOwner || client == 0 || corvix::access::IsAdministrator(client)
                             ? 0
                             : ERROR_ACCESS_DENIED;
            }
        }
        ClosePrinter(printer);
    }
    // Every path reaches this point, so a thread that came in impersonating its client leaves the
    // same way.
    if (token)
        ImpersonatePrinterClient(token);
    return result;
}

// The request's value is answered once; it does not stay in the queue's printer data.
void ForgetRequest(CQVCPort& port, LPCWSTR name) {
    HANDLE token = RevertToPrinterSelf();
    if (HANDLE printer = port.OpenPortPrinter()) {
        DeletePrinterDataW(printer, const_cast<LPWSTR>(name));
        ClosePrinter(printer);
    }
    if (token)
        ImpersonatePrinterClient(token);
}

// Holds a port for one routed request.
class PortRef {
public:
    PortRef() = default;
    // p must not be null here; Reset is the one that accepts null.
    explicit PortRef(CQVCPort* p) : p_(p) { p_->AddRef(); }
    ~PortRef() {
        if (p_)
            p_->Release();
    }
    // A copy would release the same reference twice.
    PortRef(const PortRef&) = delete;
    PortRef& operator=(const PortRef&) = delete;
    void Reset(CQVCPort* p) {
        if (p_)
            p_->Release();
        p_ = p;
        if (p_)
            p_->AddRef();
    }
    CQVCPort* get() const { return p_; }

private:
    CQVCPort* p_ = nullptr;
};

}  // namespace

}  // namespace kwxlm

// Splits requests into two kinds. Names with neither prefix go straight to the receiving port and
// their value is not removed. The others are parsed, matched to a port by queue name and job id,
// checked for ownership, carried out, and then removed from the receiving port's printer data
// whatever the result.
DWORD CQVCPortList::GetPrinterDataPort(CQVCPort* receiving, LPCWSTR name, BYTE* out, DWORD size,
                                       DWORD* returned) {
    using namespace kwxlm;
    // The receiving port too stays until the request is answered and its value removed.
    PortRef holdReceiving(receiving);
    // Every routed request is answered here, with nothing when no row writes.
    if (returned)
        *returned = 0;
    const std::u16string_view text(name);
    const bool status = text.starts_with(u"GetStatusNError,");
    const bool clear = text.starts_with(u"ClearErrorMsg,");
    if (!status && !clear)
        return static_cast<DWORD>(receiving->ClearErrorMsg(name));
    PrefixedRequest req;
    DWORD result = ParsePrefixedRequest(text, &req);
    if (result == 0) {
        PortRef chosen;
        // This result stands if no port has the named printer. Once one matches by name but lacks
        // the job, it becomes kUnknownJob, and the search goes on because several ports can serve
        // one printer name.
        result = ERROR_INVALID_PARAMETER;
        WaitForSingleObject(m_hMutex, INFINITE);
        for (CQVCPort* p : m_ports) {
            if (req.lookFor.empty() || !p->IsPrinterNamed(req.lookFor))
                continue;
            // A job counts as the port's own while one of its cards is active or while it is the
            // port's current job.
            if (p->HasActiveCardOfJob(req.jobId) || p->m_dwjobid == req.jobId) {
                // The reference is taken while the list mutex is still held, so the port outlives
                // the ReleaseMutex below and the spooler calls run without the list locked.
                chosen.Reset(p);
                break;
            }
            result = kUnknownJob;
        }
        ReleaseMutex(m_hMutex);
        if (chosen.get())
            result = CheckJobOwner(*chosen.get(), req.jobId);
        // A result of 0 can only come from CheckJobOwner here, so chosen holds a port in each
        // branch that tests for it.
        if (result == 0 && req.kind == PrefixedRequest::kGetStatusNError) {
            result = GetPrintDataPort(*chosen.get(), kCmdGetStatusNError, out, size, returned,
                                      req.jobId);
        } else if (result == 0 && req.answer == 6) {
            LMLOG(1, u"CQVCPortList::GetPrinterDataPort returned for command value 6");
            result = ERROR_INVALID_HANDLE;
            // Answer 6 never reaches the port: the caller gets ERROR_INVALID_HANDLE both as the
            // return value and in its buffer.
            PutResult(out, size, returned, result);
        } else if (result == 0) {
            // The printer name is dropped for the port's handler, so
            // ClearErrorMsg,\\host\Queue1,12,1 becomes ClearErrorMsg,12,1. A client that sends
            // this short form itself fails the four-part check above.
            const std::u16string handlerText =
                corvix::FormatW(u"ClearErrorMsg,%d,%d", req.jobId, req.answer);
            result = static_cast<DWORD>(chosen.get()->ClearErrorMsg(handlerText.c_str()));
        } else {
            PutResult(out, size, returned, result);
        }
    } else {
        PutResult(out, size, returned, result);
    }
    // This comes last because name is still needed, and it also runs for refused and malformed
    // requests.
    ForgetRequest(*receiving, name);
    return result;
}

namespace {

// A queue of this spooler whose port is `port`.
bool IsQueueOnPort(const std::u16string& queue, const WCHAR* port) {
    if (queue.empty())
        return false;
    PRINTER_DEFAULTSW d{nullptr, nullptr, PRINTER_ACCESS_USE};
    HANDLE h = nullptr;
    if (!OpenPrinterW(const_cast<LPWSTR>(queue.c_str()), &h, &d))
        return false;
    bool same = false;
    DWORD need = 0;
    GetPrinterW(h, 2, nullptr, 0, &need);
    if (need > 0) {
        std::vector<BYTE> buf(need);
        if (GetPrinterW(h, 2, buf.data(), need, &need)) {
            const auto* info = reinterpret_cast<const PRINTER_INFO_2W*>(buf.data());
            same = info->pPortName &&
                   corvix::IEquals(std::u16string_view(info->pPortName), std::u16string_view(port));
        }
    }
    ClosePrinter(h);
    return same;
}

// "ClearErrorMsg,<job>,<answer>" (answer 0 when it is missing): decimal numbers only.
bool ParseClearErrorAnswer(std::u16string_view t, DWORD* job, LONG* answer) {
    // The comma belongs to the prefix, so a bare ClearErrorMsg is refused.
    constexpr std::u16string_view kPrefix = u"ClearErrorMsg,";
    if (!t.starts_with(kPrefix))
        return false;
    t.remove_prefix(kPrefix.size());
    // Consumes digits from the front of t, so each call goes on where the last one stopped. The
    // limit is tested after each digit, which keeps v far from overflowing 64 bits. No digits at
    // all is a failure.
    auto number = [&](bool sign, std::int64_t limit, std::int64_t* out) {
        bool negative = false;
        if (sign && !t.empty() && t.front() == u'-') {
            negative = true;
            t.remove_prefix(1);
        }
        std::int64_t v = 0;
        std::size_t digits = 0;
        while (!t.empty() && t.front() >= u'0' && t.front() <= u'9') {
            v = v * 10 + (t.front() - u'0');
            if (v > limit)
                return false;
            t.remove_prefix(1);
            ++digits;
        }
        *out = negative ? -v : v;
        return digits > 0;
    };
    std::int64_t j = 0, a = 0;
    if (!number(false, 0xFFFFFFFFll, &j))
        return false;
    // "12" gives job 12 and answer 0, and "12,-1" gives answer -1. "12," fails for lack of a
    // digit, and "12,1x" fails because text is left over.
    if (!t.empty()) {
        if (t.front() != u',')
            return false;
        t.remove_prefix(1);
        if (!number(true, 0x7FFFFFFFll, &a) || !t.empty())
            return false;
    }
    *job = static_cast<DWORD>(j);
    *answer = static_cast<LONG>(a);
    return true;
}

}  // namespace

// Handles two kinds of text and returns 1 for anything else, null included. A refresh returns 0
// even when the name is turned down; a malformed answer returns ERROR_INVALID_PARAMETER.
int CQVCPort::ClearErrorMsg(const WCHAR* text) {
    const std::u16string_view t(text ? text : u"");
    if (t.starts_with(u"Refresh PrinterName")) {
        // 19 is the length of "Refresh PrinterName"; the queue name follows it directly.
        std::u16string name(t.substr(19));
        if (name.starts_with(u"\\\\")) {
            const std::size_t slash = name.find(u'\\', 2);
            name = slash == std::u16string::npos ? std::u16string() : name.substr(slash + 1);
        }
        // The name is cut before the check, so the name that is checked is the one stored, with
        // room for the terminator.
        if (name.size() >= kNameChars)
            name.resize(kNameChars - 1);
        // Only a queue of this spooler on this port names the port's printer.
        HANDLE token = RevertToPrinterSelf();
        const bool ours = IsQueueOnPort(name, m_szPortName);
        if (token)
            ImpersonatePrinterClient(token);
        if (ours) {
            // The lock covers only the copy; the spooler lookup is done by then.
            corvix::CriticalSectionLock hold(m_cardsLock);
            corvix::CopyTo(m_szPrinterName, kNameChars, name);
        } else {
            LMLOG(8, u"Refresh PrinterName: %s is no queue of port %s", name.c_str(), m_szPortName);
        }
        return 0;
    }
    if (t.starts_with(u"ClearErrorMsg")) {
        LMLOG(1, u"pValueName %s", text);
        DWORD job = 0;
        LONG answer = 0;
        // Only the text the command server makes once the job's owner is checked.
        if (!ParseClearErrorAnswer(t, &job, &answer)) {
            LMLOG(8, u"ClearErrorMsg: %s is not a job's answer", text);
            return ERROR_INVALID_PARAMETER;
        }
        AnswerErrorPopup(job, answer);
        return 0;
    }
    return 1;
}

void CQVCPort::Release() {
    // fetch_sub returns the count before the subtraction, so 1 means this was the last reference.
    // The caller must not touch the port afterwards.
    if (m_lRefs.fetch_sub(1) == 1) {
        ClosePortStep();
        delete this;
    }
}
