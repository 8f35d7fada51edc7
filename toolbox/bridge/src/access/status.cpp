// The status exports and the plain request export.
#include <cstring>
#include <vector>

#include "access.h"
#include "base/winerror.h"
#include "bridge/toolbridge.h"

namespace corvix::bridge {
namespace {

constexpr DWORD kStatusBuffer = 10240;
constexpr std::uint32_t kStatusPrinting = 4;
constexpr std::uint32_t kStatusNotParsed = 19;
constexpr std::uint32_t kStatusBusy = 20;

// The general status text: triggered and read without the busy rule; empty when the read
// failed (2, no such value, still counts as read) or gave no text.
std::string GeneralStatusText(HANDLE printer) {
    // Zero filling matters: the conversion below scans the whole buffer and ignores the reported
    // length, so untouched zeros end the text. After a "no such value" result the zeros give an
    // empty text.
    std::vector<BYTE> buffer(kStatusBuffer, 0);
    TriggerRequest(printer, u"GetStatusGeneral");
    DWORD length = 0;
    const DWORD rc =
        ReadPrinterData(printer, u"GetStatusGeneral", buffer.data(), kStatusBuffer, &length);
    if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND)
        return {};
    // The buffer's own bound holds whatever length is reported.
    const std::u16string wide = WideReply(buffer.data(), kStatusBuffer, kStatusBuffer);
    return wide.empty() ? std::string() : AnsiText(wide);
}

// Job state is asked first, and the general status only when no listed job state answers. The
// parsed flag tells whether the record was filled: a status of 4 with it false comes from the job
// check, while 4 with it true was read from the record.
bool PrinterStatus(const WCHAR* queue, std::uint32_t* status, QVGeneralStatus* general,
                   bool* parsed) {
    if (status == nullptr || general == nullptr || parsed == nullptr)
        return false;
    *parsed = false;
    Queue q(queue);
    if (!q)
        return false;
    // Starts at 7, outside the values tested below, so a reply that leaves it unchanged does not
    // count as printing.
    DWORD job = 7, length = 0;
    if (!QueryPrinterData(q.handle(), u"GetJobStatus", &job, sizeof job, &length))
        return false;
    if (job == 1 || job == 2 || job == 5 || job == 6) {
        *status = kStatusPrinting;
        return true;
    }
    const std::string text = GeneralStatusText(q.handle());
    if (text.empty())
        return false;
    if (text == "busy") {
        *status = kStatusBusy;
        return true;
    }
    // Cleared first, so fields the reader does not set are zero and not the caller's old contents.
    // When state 5 is read, the error field becomes the status: state 5 with error 12 gives 12,
    // state 3 gives 3.
    std::memset(general, 0, sizeof *general);
    if (LoadGetStatusGeneral(general, text)) {
        *status = general->printer_state == Corvix::PRINTER_STATE(5)
                      ? static_cast<std::uint32_t>(general->error)
                      : static_cast<std::uint32_t>(general->printer_state);
        *parsed = true;
    } else {
        *status = kStatusNotParsed;
    }
    return true;
}

// Skips the job check and has no special case for the text "busy", which goes to the reader like
// any other.
bool PrinterStatusG(const WCHAR* queue, QVGeneralStatus* general) {
    if (general == nullptr)
        return false;
    Queue q(queue);
    if (!q)
        return false;
    const std::string text = GeneralStatusText(q.handle());
    if (text.empty())
        return false;
    std::memset(general, 0, sizeof *general);
    return LoadGetStatusGeneral(general, text) != 0;
}

}  // namespace
}  // namespace corvix::bridge

using corvix::bridge::Guarded;

extern "C" bool QVWGetPrinterStatus(const WCHAR* queue, std::uint32_t* status,
                                    QVGeneralStatus* general, bool* parsed) {
    return Guarded(false,
                   [&] { return corvix::bridge::PrinterStatus(queue, status, general, parsed); });
}

extern "C" bool QVWGetPrinterStatusG(const WCHAR* queue, QVGeneralStatus* general) {
    return Guarded(false, [&] { return corvix::bridge::PrinterStatusG(queue, general); });
}

extern "C" bool QVWGetIDs(const WCHAR* queue, const WCHAR* request, std::int32_t* value) {
    return Guarded(false, [&] {
        if (request == nullptr || value == nullptr)
            return false;
        corvix::bridge::Queue q(queue);
        if (!q)
            return false;
        DWORD length = 0;
        // The reply lands directly in the caller's four bytes, so a longer one is a failure. The
        // busy rule applies here, and the value may come from the cache.
        return corvix::bridge::QueryPrinterData(q.handle(), request, value, sizeof *value,
                                                &length) == 1;
    });
}
