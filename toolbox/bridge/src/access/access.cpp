/*
 * Sends requests to a printer queue through its printer data: a value name is written to start a
 * request and read back for the reply. A Queue holds the handle for one call and supplies the lock
 * that the argument-carrying patterns keep from writing the argument until the reply is read.
 * QueryPrinterData takes no lock itself; it looks at the Busy value first and may answer from the
 * cache key instead of the printer. The functions at the end turn reply bytes into text, numbers
 * or a header check without touching the queue.
 */
#include "access.h"

#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "base/codepage.h"
#include "base/module.h"
#include "base/paths.h"
#include "base/winerror.h"
#include "base/wstr.h"
#include "printer/printerdata.h"
#include "qvj/exports.h"
#include "qvj/status.h"
#include "registry/winreg.h"
#include "spooler/winspool.h"

namespace corvix::bridge {
namespace {

// A request listed here goes to the printer even while Busy reads 1. Spelling and spaces count, so
// "GetJobStatus" matches and "Get JobStatus" would not.
const WCHAR* const kExempt[] = {
    u"Get Printer ID", u"GetNONCE",     u"DisablePolling",   u"GetJobStatus",
    u"Get JobID",      u"Get ActionID", u"GetContactStatus", u"GetContactlessStatus"};

LPWSTR W(const WCHAR* s) {
    return const_cast<LPWSTR>(s);
}

}  // namespace

Queue::Queue(const WCHAR* name) : handle_(OpenPrinterQueue(name)), name_(FromWide(name)) {}

// The lock is not recursive: a thread that holds it and calls another locking pattern on the same
// queue waits forever.
std::unique_lock<std::mutex> Queue::LockRequests() const {
    static std::mutex tableMutex;
    static std::map<std::u16string, std::unique_ptr<std::mutex>> locks;
    std::mutex* m = nullptr;
    {
        std::lock_guard lock(tableMutex);
        auto& slot = locks[ToUpperAscii(name_)];  // queue names compare without case
        if (!slot)
            slot = std::make_unique<std::mutex>();
        // Entries are never removed, so the pointer stays valid after the table lock is released.
        // The wait below then happens outside that lock, and a slow queue does not hold up the
        // others.
        m = slot.get();
    }
    return std::unique_lock<std::mutex>(*m);
}

Queue::~Queue() {
    if (handle_)
        ClosePrinter(handle_);
}

HANDLE OpenPrinterQueue(const WCHAR* name) {
    if (name == nullptr)
        return nullptr;
    return printer::OpenPrinterAnyAccess(name);
}

DWORD TriggerRequest(HANDLE printer, const WCHAR* name) {
    BYTE zero = 0;
    return SetPrinterDataW(printer, W(name), REG_SZ, &zero, 1);
}

// The value type is dropped, so callers judge a reply by its count alone. The count is stored on
// failure too and may then exceed what the buffer holds.
DWORD ReadPrinterData(HANDLE printer, const WCHAR* name, void* buffer, DWORD size, DWORD* length) {
    DWORD type = 0, got = 0;
    const DWORD rc =
        GetPrinterDataW(printer, W(name), &type, static_cast<LPBYTE>(buffer), size, &got);
    if (length)
        *length = got;
    return rc;
}

bool IsBridgeBusyExempt(const WCHAR* request) {
    for (const WCHAR* name : kExempt)
        if (wcscmp(name, request) == 0)
            return true;
    return false;
}

int QueryPrinterData(HANDLE printer, const WCHAR* request, void* buffer, DWORD size,
                     DWORD* length) {
    DWORD got = 0;
    TriggerRequest(printer, u"Busy");
    DWORD busy = 0, busyLength = 0;
    // A Busy value that cannot be read, or is shorter than four bytes, counts as not busy, and the
    // request goes to the printer.
    if (ReadPrinterData(printer, u"Busy", &busy, sizeof busy, &busyLength) == ERROR_SUCCESS &&
        busyLength >= sizeof busy && busy == 1 && !IsBridgeBusyExempt(request))
        return ReadCachedPrinterData(printer, request, buffer, size, length);
    // The trigger's result is ignored; the read decides. A count of 2 is a lone UTF-16 terminator,
    // so it is treated as no reply.
    TriggerRequest(printer, request);
    // A reply longer than the buffer did not arrive in it.
    if (ReadPrinterData(printer, request, buffer, size, &got) == ERROR_SUCCESS && got != 2 &&
        got <= size) {
        *length = got;
        return 1;
    }
    *length = 0;
    return 0;
}

int ReadCachedPrinterData(HANDLE printer, const WCHAR* request, void* buffer, DWORD size,
                          DWORD* length) {
    DWORD type = 0, got = 0;
    if (GetPrinterDataExW(printer, printer::kCacheKey, request, &type, static_cast<LPBYTE>(buffer),
                          size, &got) == ERROR_SUCCESS) {
        *length = got;
        return 1;
    }
    *length = 0;
    return 0;
}

bool CachePrinterConfiguration(HANDLE printer, const WCHAR* value, const void* data, DWORD size) {
    return SetPrinterDataExW(printer, printer::kCacheKey, value, REG_BINARY,
                             static_cast<LPBYTE>(const_cast<void*>(data)), size) == ERROR_SUCCESS;
}

DWORD WriteArgument(HANDLE printer, const WCHAR* name, DWORD value) {
    return SetPrinterDataExW(printer, printer::kSettingsKey, name, REG_DWORD,
                             reinterpret_cast<LPBYTE>(&value), sizeof value);
}

DWORD WriteArgument(HANDLE printer, const WCHAR* name, const void* bytes, DWORD size) {
    return SetPrinterDataExW(printer, printer::kSettingsKey, name, REG_BINARY,
                             static_cast<LPBYTE>(const_cast<void*>(bytes)), size);
}

int RequestWithDword(const Queue& q, const WCHAR* request, DWORD argument, void* buffer, DWORD size,
                     DWORD* length) {
    auto lock = q.LockRequests();
    if (WriteArgument(q.handle(), request, argument) != ERROR_SUCCESS) {
        *length = 0;
        return 0;
    }
    // QueryPrinterData runs under the lock taken above, so no other thread of this process using
    // these patterns can replace the argument before the reply is read.
    return QueryPrinterData(q.handle(), request, buffer, size, length);
}

bool ArgumentThenRead(const Queue& q, const WCHAR* request, const void* argument,
                      DWORD argumentSize, void* buffer, DWORD size, DWORD* length) {
    auto lock = q.LockRequests();
    *length = 0;
    if (WriteArgument(q.handle(), request, argument, argumentSize) != ERROR_SUCCESS)
        return false;
    return ReadPrinterData(q.handle(), request, buffer, size, length) == ERROR_SUCCESS &&
           *length <= size;
}

bool DwordThenRead(const Queue& q, const WCHAR* request, DWORD argument, void* buffer, DWORD size,
                   DWORD* length) {
    auto lock = q.LockRequests();
    *length = 0;
    if (WriteArgument(q.handle(), request, argument) != ERROR_SUCCESS)
        return false;
    return ReadPrinterData(q.handle(), request, buffer, size, length) == ERROR_SUCCESS &&
           *length <= size;
}

bool ArgumentTriggerRead(const Queue& q, const WCHAR* request, const void* argument,
                         DWORD argumentSize, void* buffer, DWORD size, DWORD* length) {
    auto lock = q.LockRequests();
    *length = 0;
    // The argument must be in place before the trigger starts the request. Either failure returns
    // with the length still 0.
    if (WriteArgument(q.handle(), request, argument, argumentSize) != ERROR_SUCCESS ||
        TriggerRequest(q.handle(), request) != ERROR_SUCCESS)
        return false;
    return ReadPrinterData(q.handle(), request, buffer, size, length) == ERROR_SUCCESS &&
           *length <= size;
}

bool DirectRead(HANDLE printer, const WCHAR* request, void* buffer, DWORD size, DWORD* length) {
    if (ReadPrinterData(printer, request, buffer, size, length) == ERROR_SUCCESS && *length <= size)
        return true;
    *length = 0;
    return false;
}

bool ReplyHeaderOk(const void* reply, DWORD length) {
    // Byte 14 is the last one examined, so 15 bytes are the least that can be judged.
    if (reply == nullptr || length < 15)
        return false;
    const BYTE* b = static_cast<const BYTE*>(reply);
    return (b[13] | b[14] << 8) == 0;
}

std::u16string WideReply(const void* buffer, DWORD size, DWORD length) {
    // The smaller bound wins: with a 32-byte buffer and a reported length of 40, 32 bytes or 16
    // units are copied.
    const std::size_t bytes = std::min(size, length);
    std::u16string text(bytes / 2, u'\0');
    std::memcpy(text.data(), buffer, text.size() * 2);
    if (auto nul = text.find(u'\0'); nul != std::u16string::npos)
        text.resize(nul);
    return text;
}

std::string AnsiText(std::u16string_view text) {
    return Utf16ToAnsi(text);
}

bool DwordReply(const void* buffer, DWORD length, std::int32_t* value) {
    if (length < 4)
        return false;
    std::memcpy(value, buffer, 4);
    return true;
}

int LoadGetStatusGeneral(Corvix::QVGeneralStatus* record, const std::string& text) {
    // "%S" widening: each byte its own code unit.
    const std::u16string wide = WidenAscii(text);
    const std::u16string path = SpoolerDriverDirectory() + u"CorvixQVJ.dll";
    HMODULE lib = LoadLibraryW(path.c_str());
    if (lib == nullptr)
        return 0;
    int result = 0;
    if (auto fn = reinterpret_cast<PFN_GetStatusGeneral>(GetProcAddress(lib, "GetStatusGeneral")))
        result = fn(record, wide.c_str());
    // The library may be unloaded only after the call has returned; the result is kept in a local
    // first.
    FreeLibrary(lib);
    return result;
}

}  // namespace corvix::bridge
