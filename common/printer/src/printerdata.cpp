/*
 * Exchanges data with print queues through the spooler's printer-data calls. On a local queue a
 * request name is first written with a one-byte value and then read under the same name for the
 * answer. GetMonitorData asks for Busy beforehand and, while that is 1, answers from the values
 * under kCacheKey, except for a few exempt names. The remaining functions store values or open
 * printers with the highest access they can get; handles returned by them belong to the caller.
 */
#include "printer/printerdata.h"

#include <string>
#include <vector>

#include "base/format.h"
#include "base/module.h"
#include "base/winerror.h"
#include "base/wstr.h"
#include "printer/queries.h"
#include "registry/winreg.h"
#include "spooler/winspool.h"

namespace corvix::printer {
namespace {

// These requests go to the queue even while it is busy.
const WCHAR* const kExempt[] = {
    u"DisablePolling",   u"GetJobStatus",         u"Get JobID", u"Get ActionID",
    u"GetContactStatus", u"GetContactlessStatus", u"CardHeld",  u"Ping"};

// A one-byte REG_SZ value: the data of every request name the client writes.
DWORD WriteRequest(HANDLE printer, const WCHAR* name) {
    BYTE zero = 0;
    return SetPrinterDataW(printer, const_cast<LPWSTR>(name), REG_SZ, &zero, 1);
}

HANDLE OpenWithAccess(const WCHAR* name, ACCESS_MASK access) {
    PRINTER_DEFAULTSW d{nullptr, nullptr, access};
    HANDLE h = nullptr;
    if (OpenPrinterW(const_cast<LPWSTR>(name), &h, &d))
        return h;
    return nullptr;
}

}  // namespace

// Without a server name the queue is local. A failed query also gives false, so such a queue is
// treated like a remote one.
bool IsLocalQueue(HANDLE printer) {
    DWORD need = 0;
    GetPrinterW(printer, 4, nullptr, 0, &need);
    if (need == 0)
        return false;
    // The strings lie in the same buffer behind the structure, so its size must come from the
    // first call, not from sizeof.
    std::vector<BYTE> buf(need);
    if (!GetPrinterW(printer, 4, buf.data(), need, &need))
        return false;
    const auto* info = reinterpret_cast<const PRINTER_INFO_4W*>(buf.data());
    return info->pServerName == nullptr || info->pServerName[0] == 0;
}

// The comparison is exact, including upper and lower case; "ping" is not exempt.
bool IsBusyExempt(const WCHAR* request) {
    for (const WCHAR* name : kExempt)
        if (wcscmp(name, request) == 0)
            return true;
    return false;
}

// Only a successful read of exactly 1 means busy; a queue that does not answer counts as not busy.
bool IsPrinterBusy(HANDLE printer) {
    if (IsLocalQueue(printer))
        WriteRequest(printer, u"Busy");
    DWORD value = 0, type = 0, needed = 0;
    DWORD rc = GetPrinterDataW(printer, const_cast<LPWSTR>(u"Busy"), &type,
                               reinterpret_cast<LPBYTE>(&value), sizeof value, &needed);
    return rc == ERROR_SUCCESS && value == 1;
}

// The busy question is asked for exempt requests too, as it stands first in the condition.
bool GetMonitorData(HANDLE printer, const WCHAR* request, BYTE* buffer, DWORD size, DWORD* needed) {
    if (IsPrinterBusy(printer) && !IsBusyExempt(request))
        return GetCachedPrinterData(printer, request, buffer, size, needed);
    if (IsLocalQueue(printer))
        WriteRequest(printer, request);
    DWORD type = 0, got = 0;
    DWORD rc = GetPrinterDataW(printer, const_cast<LPWSTR>(request), &type, buffer, size, &got);
    if (rc != ERROR_SUCCESS) {
        // Any failure gives 0, even a buffer that is too small, so the caller cannot learn the
        // required size here.
        if (needed)
            *needed = 0;
        return false;
    }
    if (needed)
        *needed = got;
    return true;
}

// Reads what SetCachedPrinterData stored, with the same rules for needed as GetMonitorData.
bool GetCachedPrinterData(HANDLE printer, const WCHAR* value, BYTE* buffer, DWORD size,
                          DWORD* needed) {
    DWORD type = 0, got = 0;
    DWORD rc = GetPrinterDataExW(printer, kCacheKey, value, &type, buffer, size, &got);
    if (rc != ERROR_SUCCESS) {
        if (needed)
            *needed = 0;
        return false;
    }
    if (needed)
        *needed = got;
    return true;
}

bool SetCachedPrinterData(HANDLE printer, const WCHAR* value, const BYTE* data, DWORD size,
                          BOOL force) {
    // Skipping a remote queue counts as success; true therefore does not prove that the value was
    // stored.
    if (!IsLocalQueue(printer) && !force)
        return true;
    return SetPrinterDataExW(printer, kCacheKey, value, REG_BINARY, const_cast<LPBYTE>(data),
                             size) == ERROR_SUCCESS;
}

// Returns 1 when stored, 0 when the write failed and ERROR_ACCESS_DENIED, which is 5, for a queue
// that is not local. Callers must compare with 1, not with nonzero.
DWORD SetPrinterDataDword(HANDLE printer, const WCHAR* value, DWORD data) {
    if (!IsLocalQueue(printer))
        return ERROR_ACCESS_DENIED;
    return SetPrinterDataW(printer, const_cast<LPWSTR>(value), REG_DWORD,
                           reinterpret_cast<LPBYTE>(&data), sizeof data) == ERROR_SUCCESS
               ? 1
               : 0;
}

bool RefreshPrinterName(const WCHAR* printerName) {
    WCHAR request[1024];
    // A result that had to be cut is negative and ends the call. The fixed part has 19 characters,
    // so names of up to 1004 fit.
    if (_snwprintf_s(request, 1024, _TRUNCATE, u"Refresh PrinterName%s",
                     printerName ? printerName : u"") < 0)
        return false;
    HANDLE h = nullptr;
    PRINTER_DEFAULTSW d{nullptr, nullptr, PRINTER_ALL_ACCESS};
    if (!OpenPrinterW(const_cast<LPWSTR>(printerName), &h, &d))
        return false;
    bool ok = false;
    if (IsLocalQueue(h) && WriteRequest(h, request) == ERROR_SUCCESS) {
        BYTE scratch[1024];
        DWORD type = 0, got = 0;
        // Only the success of the read counts; the data itself is dropped.
        ok = GetPrinterDataW(h, request, &type, scratch, sizeof scratch, &got) == ERROR_SUCCESS;
    }
    ClosePrinter(h);
    return ok;
}

HANDLE OpenPrinterAnyAccess(const WCHAR* printerName) {
    if (IsOsVersion6())
        return OpenPrinterNoCache(printerName);
    // From the highest access to the lowest, so the first success gives the most the user may
    // have.
    for (ACCESS_MASK a : {PRINTER_ALL_ACCESS, PRINTER_ACCESS_ADMINISTER, PRINTER_ACCESS_USE})
        if (HANDLE h = OpenWithAccess(printerName, a))
            return h;
    return nullptr;
}

// Tries the same three access levels as OpenPrinterAnyAccess, but with an option that bypasses the
// spooler's client-side cache.
HANDLE OpenPrinterNoCache(const WCHAR* printerName) {
    HMODULE lib = LoadLibraryW(u"WINSPOOL.DRV");
    if (lib == nullptr)
        return nullptr;
    using OpenPrinter2Fn = BOOL (*)(LPCWSTR, PHANDLE, PPRINTER_DEFAULTSW, PPRINTER_OPTIONSW);
    // Looked up at run time; if the function is missing the result is null, with no fallback to
    // OpenPrinterW.
    auto open2 = reinterpret_cast<OpenPrinter2Fn>(GetProcAddress(lib, "OpenPrinter2W"));
    HANDLE result = nullptr;
    if (open2) {
        for (ACCESS_MASK a : {PRINTER_ALL_ACCESS, PRINTER_ACCESS_ADMINISTER, PRINTER_ACCESS_USE}) {
            PRINTER_DEFAULTSW d{nullptr, nullptr, a};
            PRINTER_OPTIONSW o{sizeof(PRINTER_OPTIONSW), PRINTER_OPTION_NO_CACHE};
            HANDLE h = nullptr;
            if (open2(printerName, &h, &d, &o)) {
                result = h;
                break;
            }
        }
    }
    FreeLibrary(lib);
    return result;
}

}  // namespace corvix::printer
