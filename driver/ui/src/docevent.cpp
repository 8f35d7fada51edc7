/*
 * Watches for a document that has just started on a server-based print queue and starts a separate
 * notifier process for that job. DocumentEvent filters the spooler's events, takes the job id from
 * the input and the queue name from the printer handle, then reopens the queue by name to see
 * whether it has a server. If it does, LaunchClientNotify looks up the port, builds a quoted
 * command line and creates the process. Failures on this path are at most logged, and the event
 * still reports success.
 */
#include "driverui/docevent.h"

#include <vector>

#include "base/format.h"
#include "base/handle.h"
#include "base/paths.h"
#include "base/process.h"
#include "base/sysinfo.h"
#include "base/winerror.h"
#include "printer/printerdata.h"
#include "spooler/driverui.h"
#include "spooler/winspool.h"

namespace corvix::driverui {
namespace {

using corvix::printer::OpenPrinterAnyAccess;

// Asks twice: the call without a buffer only yields the size, the next one fills it. The
// structure's string pointers point into the returned buffer, so it must outlive them.
std::vector<BYTE> GetInfo(HANDLE h, DWORD level) {
    DWORD needed = 0;
    GetPrinterW(h, level, nullptr, 0, &needed);
    if (needed == 0)
        return {};
    std::vector<BYTE> buf(needed);
    if (!GetPrinterW(h, level, buf.data(), needed, &needed))
        return {};
    return buf;
}

// The queue's PRINTER_INFO_2 by name; empty when it cannot be read.
std::vector<BYTE> Info2(const WCHAR* name) {
    HANDLE h = OpenPrinterAnyAccess(name);
    if (h == nullptr)
        return {};
    std::vector<BYTE> info = GetInfo(h, 2);
    ClosePrinter(h);
    if (info.size() < sizeof(PRINTER_INFO_2W))
        return {};
    return info;
}

// One argument in quotes, backslashes doubled where they precede a quote.
std::u16string Quoted(const std::u16string& text) {
    std::u16string out = u"\"";
    // Backslashes are held back until the next character shows whether they precede a quote.
    std::size_t slashes = 0;
    for (char16_t c : text) {
        if (c == u'\\') {
            ++slashes;
            continue;
        }
        if (c == u'"') {
            // One backslash before a quote becomes three: two for the backslash, one to escape the
            // quote.
            out.append(slashes * 2 + 1, u'\\');
        } else {
            out.append(slashes, u'\\');
        }
        slashes = 0;
        out += c;
    }
    out.append(slashes * 2, u'\\');
    out += u'"';
    return out;
}

}  // namespace

std::u16string ClientNotifyCommandLine(const std::u16string& program, const std::u16string& printer,
                                       const std::u16string& port, DWORD jobId) {
    return Quoted(program) + u" " + Quoted(printer) + u" " + Quoted(port) + u" " +
           corvix::FormatW(u"%d", static_cast<int>(jobId));
}

int LaunchClientNotify(const WCHAR* printerName, DWORD jobId) {
    if (printerName == nullptr) {
        OutputDebugStringW(u"LaunchClientNotify: printer name is NULL");
        return 0;
    }
    if (printerName[0] == 0) {
        OutputDebugStringW(u"LaunchClientNotify: printer name is empty");
        return 0;
    }
    std::u16string folder = SpoolerDriverDirectory();
    if (!folder.empty() && folder.back() == u'\\')
        folder.pop_back();
    const std::u16string program = corvix::FormatW(u"%s\\KWXNotify.exe", folder.c_str());
    // Stays empty if the queue cannot be read; Quoted still emits "" for it, so the job id keeps
    // its position.
    std::u16string port;
    const std::vector<BYTE> info = Info2(printerName);
    if (!info.empty()) {
        const auto* p2 = reinterpret_cast<const PRINTER_INFO_2W*>(info.data());
        if (p2->pPortName != nullptr)
            port = std::u16string(p2->pPortName).substr(0, 1024);
    }
    std::u16string line = ClientNotifyCommandLine(program, printerName, port, jobId);
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi{};
    // CreateProcessW may write to the command line, hence the mutable buffer.
    if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        folder.c_str(), &si, &pi)) {
        OutputDebugStringW(corvix::FormatW(u"LaunchClientNotify: CreateProcess failed. Error:%d",
                                           static_cast<int>(GetLastError()))
                               .c_str());
        return 0;
    }
    // The watch runs on its own: nothing waits for it.
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    return 1;
}

int DocumentEvent(HANDLE printer, HDC__* hdc, int event, ULONG cbIn, PVOID in, ULONG cbOut,
                  PVOID out) {
    (void)hdc;
    (void)cbOut;
    (void)out;
    if (event != DOCUMENTEVENT_STARTDOCPOST || printer == nullptr)
        return DOCUMENTEVENT_SUCCESS;
    // The job id is read from the first DWORD of the input, so shorter input is ignored.
    if (in == nullptr || cbIn < sizeof(DWORD))
        return DOCUMENTEVENT_SUCCESS;
    const DWORD jobId = *static_cast<const DWORD*>(in);
    const std::vector<BYTE> info4 = GetInfo(printer, 4);
    if (info4.size() < sizeof(PRINTER_INFO_4W))
        return DOCUMENTEVENT_SUCCESS;
    const auto* p4 = reinterpret_cast<const PRINTER_INFO_4W*>(info4.data());
    if (p4->pPrinterName == nullptr || p4->pPrinterName[0] == 0)
        return DOCUMENTEVENT_SUCCESS;
    const std::u16string name = std::u16string(p4->pPrinterName).substr(0, 1040);
    corvix::printer::RefreshPrinterName(name.c_str());
    const std::vector<BYTE> info2 = Info2(name.c_str());
    if (info2.empty())
        return DOCUMENTEVENT_SUCCESS;
    const auto* p2 = reinterpret_cast<const PRINTER_INFO_2W*>(info2.data());
    // A local queue has no server name and gets no notifier.
    const bool connection = p2->pServerName != nullptr && p2->pServerName[0] != 0;
    if (connection && !LaunchClientNotify(name.c_str(), jobId))
        OutputDebugStringW(u"LaunchClientNotify() failed.");
    return DOCUMENTEVENT_SUCCESS;
}

}  // namespace corvix::driverui
