// Printer access that every family of the bridge's exports shares: the queue opened for one
// call, printer-data requests with the busy fallback to cached replies, the request patterns
// and the reply conversions. Replies are outside input: every copy is bounded by the reply
// length and the buffer, and a text copy always ends at its buffer.
#pragma once

#include <cstdint>
#include <exception>
#include <mutex>
#include <string>
#include <string_view>

#include "base/wintypes.h"

namespace Corvix {
struct QVGeneralStatus;
}

namespace corvix::bridge {

// Any failure of an export, allocation included, gives its failure value; nothing leaves it.
template <class R, class F>
R Guarded(R failure, F&& f) noexcept {
    try {
        return f();
    } catch (...) {
        return failure;
    }
}

// A queue handle that lives for one export call.
class Queue {
public:
    explicit Queue(const WCHAR* name);
    ~Queue();
    Queue(const Queue&) = delete;
    Queue& operator=(const Queue&) = delete;
    explicit operator bool() const { return handle_ != nullptr; }
    HANDLE handle() const { return handle_; }
    // Holds an argument and the request that reads it together against the other threads of
    // the process that use the same queue.
    std::unique_lock<std::mutex> LockRequests() const;

private:
    HANDLE handle_ = nullptr;
    std::u16string name_;
};

HANDLE OpenPrinterQueue(const WCHAR* name);

// A request started: its name written as a one-byte REG_SZ value.
DWORD TriggerRequest(HANDLE printer, const WCHAR* name);
// GetPrinterDataW of `name` into the buffer; `length` gets the count it reports.
DWORD ReadPrinterData(HANDLE printer, const WCHAR* name, void* buffer, DWORD size, DWORD* length);

// The names the busy fallback leaves to the printer (compared exactly).
bool IsBridgeBusyExempt(const WCHAR* request);
// 1 when a reply was read (an empty text reply counts as none), 0 with `length` 0.
int QueryPrinterData(HANDLE printer, const WCHAR* request, void* buffer, DWORD size, DWORD* length);
int ReadCachedPrinterData(HANDLE printer, const WCHAR* request, void* buffer, DWORD size,
                          DWORD* length);
bool CachePrinterConfiguration(HANDLE printer, const WCHAR* value, const void* data, DWORD size);

// Arguments under "CORVIX_SETTING": DWORD values as REG_DWORD, texts and bytes as REG_BINARY.
DWORD WriteArgument(HANDLE printer, const WCHAR* name, DWORD value);
DWORD WriteArgument(HANDLE printer, const WCHAR* name, const void* bytes, DWORD size);

// The request patterns (R1 is QueryPrinterData itself). Each holds the queue's request lock;
// an argument that cannot be written ends it as a failure, the request not sent.
int RequestWithDword(const Queue& q, const WCHAR* request, DWORD argument, void* buffer, DWORD size,
                     DWORD* length);  // R2
bool ArgumentThenRead(const Queue& q, const WCHAR* request, const void* argument,
                      DWORD argumentSize, void* buffer, DWORD size, DWORD* length);  // R3
bool DwordThenRead(const Queue& q, const WCHAR* request, DWORD argument, void* buffer, DWORD size,
                   DWORD* length);  // R3 with a DWORD argument
bool ArgumentTriggerRead(const Queue& q, const WCHAR* request, const void* argument,
                         DWORD argumentSize, void* buffer, DWORD size, DWORD* length);  // R4
// R5: no argument, no trigger.
bool DirectRead(HANDLE printer, const WCHAR* request, void* buffer, DWORD size,
                DWORD* length);  // R5
// H: a reply header whose 16-bit command error (bytes 13-14) is 0.
bool ReplyHeaderOk(const void* reply, DWORD length);

// W: the UTF-16 text of a reply, up to its terminator, the reply length and the buffer.
std::u16string WideReply(const void* buffer, DWORD size, DWORD length);
// A: the text in the ANSI code page.
std::string AnsiText(std::u16string_view text);
// D: a 4-byte reply as a 32-bit value; false when the reply is shorter.
bool DwordReply(const void* buffer, DWORD length, std::int32_t* value);

// The message library's general-status reader, loaded from the driver folder for this call;
// nonzero when the 8-bit reply text was read into the record.
int LoadGetStatusGeneral(Corvix::QVGeneralStatus* record, const std::string& text);

}  // namespace corvix::bridge
