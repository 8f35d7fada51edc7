// Status, sensor, log and table queries: "Get Status" by selector, "Get EIN", "Get LUTs" and
// "Get log", their replies read into the message library's records.
#include <cstring>
#include <string>
#include <vector>

#include "../access/access.h"
#include "base/codepage.h"
#include "base/wstr.h"
#include "bridge/toolbridge.h"
#include "qvj/logs.h"

namespace corvix::bridge {
namespace {

constexpr DWORD kPassPhraseReply = 128;
constexpr DWORD kMemoryReply = 2048;
constexpr DWORD kMediaReply = 40240;
constexpr DWORD kSensorReply = 10240;
constexpr DWORD kCountReply = 65536;
constexpr DWORD kWirelessReply = 2048;
constexpr DWORD kAccessPointsReply = 20480;
constexpr DWORD kEinReply = 2048;
// The caller of Ein's parser sees at most 1023 characters of text, the last place being kept for
// the terminator.
constexpr std::size_t kEinText = 1024;
constexpr DWORD kLogReply = 66560;
// Size that the caller's raw-text buffer must have in the wireless queries; their exports take no
// capacity, so this is a contract with the caller.
constexpr std::size_t kCallerWirelessText = 10240;
constexpr BYTE kFlagPassPhrase = 0x10;

// One "Get Status" request of a selector (R2); the reply in `reply`, its length in `length`.
bool AskStatus(const Queue& q, DWORD selector, std::vector<BYTE>& reply, DWORD* length) {
    // The size stays and the bytes become zero. MemoryStatus uses one buffer for two requests, and
    // without this the tail of the first reply could follow a shorter second one.
    reply.assign(reply.size(), 0);
    return RequestWithDword(q, u"Get Status", selector, reply.data(),
                            static_cast<DWORD>(reply.size()), length) == 1;
}

// R2 of a selector and its reply as a wide text; false when the request fails or (with
// `needText`) the reply holds no more than one byte.
bool StatusText(const WCHAR* queue, DWORD selector, DWORD size, bool needText,
                std::u16string* text) {
    // The queue is opened for this one request. The text is assigned on success alone, so a
    // caller's string is unchanged after a false.
    Queue q(queue);
    if (!q)
        return false;
    std::vector<BYTE> reply(size);
    DWORD length = 0;
    if (!AskStatus(q, selector, reply, &length) || (needText && length <= 1))
        return false;
    *text = WideReply(reply.data(), size, length);
    return true;
}

// Tells through *out whether the flag is set, and through the return value whether the question
// could be put to the queue.
bool PassPhrase(const WCHAR* queue, std::int32_t* out) {
    if (out == nullptr)
        return false;
    Queue q(queue);
    if (!q)
        return false;
    BYTE reply[kPassPhraseReply] = {};
    DWORD length = 0;
    // The argument write and the read form one exchange: the selector written first decides what
    // the read brings, so the lock is held over both.
    auto lock = q.LockRequests();
    if (WriteArgument(q.handle(), u"Get Status", DWORD{0}) != ERROR_SUCCESS)
        return false;
    // Byte 12 exists from a length of 13 on. A value of 0x30 there gives 1 and 0x20 gives 0. A
    // failed read or a short reply also gives 0, with true as the return value.
    const bool read = DirectRead(q.handle(), u"Get Status", reply, sizeof reply, &length);
    *out = read && length > 12 && (reply[12] & kFlagPassPhrase) ? 1 : 0;
    return true;
}

bool MemoryStatus(const WCHAR* queue, std::int32_t* first, std::int32_t* second) {
    if (first == nullptr || second == nullptr)
        return false;
    Queue q(queue);
    if (!q)
        return false;
    std::vector<BYTE> reply(kMemoryReply);
    // Selector 4 fills first and selector 5 fills second. If the second request fails, the result
    // is false although *first has been written, so callers must use the values after true alone.
    for (DWORD selector : {4u, 5u}) {
        DWORD length = 0;
        if (!AskStatus(q, selector, reply, &length) || length <= 1)
            return false;
        const std::string text = AnsiText(WideReply(reply.data(), kMemoryReply, length));
        // Zeroed in each round, so a figure the reader does not set comes out as 0 and not as the
        // one from the round before.
        Corvix::__MEMORY memory{};
        Corvix::CMemoryStatus reader;
        reader.GetPrinterFreeSpace(text.c_str(), memory);
        *(selector == 4 ? first : second) = memory.bytes_free;
    }
    return true;
}

bool SensorStatus(const WCHAR* queue, _SENSOR* out) {
    if (out == nullptr)
        return false;
    Queue q(queue);
    if (!q)
        return false;
    std::vector<BYTE> reply(kSensorReply, 0);
    // The block ends the lock before the text is parsed; the parsing works on the local buffer and
    // needs no access to the queue.
    DWORD length = 0;
    {
        auto lock = q.LockRequests();
        if (WriteArgument(q.handle(), u"Get Status", DWORD{7}) != ERROR_SUCCESS ||
            !DirectRead(q.handle(), u"Get Status", reply.data(), kSensorReply, &length))
            return false;
    }
    // The whole buffer is converted, not just the reported length, so what follows the reply
    // matters: the buffer has to start out zeroed.
    const std::string text = AnsiText(WideReply(reply.data(), kSensorReply, kSensorReply));
    if (text.empty())
        return false;
    // Parsing goes into a local record, so the caller's one is unchanged on each false return.
    _SENSOR sensor{};
    Corvix::CQVSensorStatus reader;
    reader.GetSensorStatus(text.c_str(), sensor);
    std::memcpy(out, &sensor, sizeof sensor);
    return true;
}

// Shared path of the two wireless queries: ask, copy the raw text to out if given, then let parse
// fill the record. The parser's own result is not passed on, so true means that a reply came, not
// that its fields were found.
template <class F>
bool WithWireless(const WCHAR* queue, DWORD selector, char* out, F&& parse) {
    std::u16string text;
    if (!StatusText(queue, selector, kWirelessReply, true, &text))
        return false;
    if (out != nullptr)
        CopyTo(out, kCallerWirelessText, AnsiText(text));
    parse(text);
    return true;
}

// Reads the tracks chosen by the caller's number and lets the message library fill the record; its
// result of 1 is what makes this true.
bool Ein(const WCHAR* queue, std::int32_t tracks, __GETTRACK* out) {
    if (out == nullptr)
        return false;
    Queue q(queue);
    if (!q)
        return false;
    std::vector<BYTE> reply(kEinReply, 0);
    DWORD length = 0;
    if (!DwordThenRead(q, u"Get EIN", static_cast<DWORD>(tracks), reply.data(), kEinReply, &length))
        return false;
    std::string text = AnsiText(WideReply(reply.data(), kEinReply, length));
    // Cuts the text so that it fits 1024 bytes with its terminator: 1500 characters become 1023,
    // while 1023 stay as they are.
    if (text.size() >= kEinText)
        text.resize(kEinText - 1);
    Corvix::CQVJGetEIN reader;
    return reader.GetMagneticTracks(text.c_str(), out) == 1;
}

// The reply is read straight into the caller's buffer. A capacity of 0 is refused because not even
// a terminator would fit.
bool Luts(const WCHAR* queue, std::uint32_t selector, char* out, std::uint32_t capacity) {
    if (out == nullptr || capacity == 0)
        return false;
    std::memset(out, 0, capacity);
    Queue q(queue);
    if (!q)
        return false;
    // Held to the end of the function: argument, trigger and read are three calls on the same
    // queue, and another request between them could change what is read.
    auto lock = q.LockRequests();
    if (WriteArgument(q.handle(), u"Get LUTs", static_cast<DWORD>(selector)) != ERROR_SUCCESS ||
        TriggerRequest(q.handle(), u"Get LUTs") != ERROR_SUCCESS)
        return false;
    DWORD length = 0;
    const bool read = DirectRead(q.handle(), u"Get LUTs", out, capacity, &length);
    // The caller reads up to the terminator: one must lie inside its buffer.
    if (!read || std::memchr(out, 0, capacity) == nullptr || out[0] == 0) {
        // Clears a partial or unterminated reply, so the caller finds an empty text after a
        // failure. With capacity 4, a reply of "ABCD" has no room for its terminator and ends
        // here.
        std::memset(out, 0, capacity);
        return false;
    }
    return true;
}

// The 8-bit log text of a selector; false when the request fails or gives nothing.
bool LogText(const WCHAR* queue, std::int32_t selector, std::string* text) {
    Queue q(queue);
    if (!q)
        return false;
    std::vector<BYTE> reply(kLogReply, 0);
    DWORD length = 0;
    if (RequestWithDword(q, u"Get log", static_cast<DWORD>(selector), reply.data(), kLogReply,
                         &length) != 1 ||
        length == 0)
        return false;
    // Two limits apply: the reported length is held to the buffer size, and the text stops at the
    // first zero byte. A 5-byte reply of "ab", a zero and "cd" gives "ab".
    const std::size_t n = std::min<std::size_t>(length, kLogReply);
    text->assign(reinterpret_cast<const char*>(reply.data()),
                 strnlen(reinterpret_cast<const char*>(reply.data()), n));
    return true;
}

// The caller's buffer must hold kLogReply (66560) bytes. The export takes no capacity, so that
// figure is what bounds the copy.
bool PrinterLog(const WCHAR* queue, std::int32_t selector, char* out) {
    if (out == nullptr)
        return false;
    std::string text;
    if (!LogText(queue, selector, &text))
        return false;
    CopyTo(out, kLogReply, text);
    return true;
}

// Finds the newest cleaning entry of a kind, taking the highest number as the newest. The log is
// asked for with the fixed selector 4.
bool CleaningLog(const WCHAR* queue, std::int32_t kind, std::int32_t* cards) {
    if (cards == nullptr)
        return false;
    std::string text;
    if (!LogText(queue, 4, &text))
        return false;
    const std::u16string wide = WidenAscii(text);
    Corvix::_tagCleaningLogEntry entries[Corvix::kCleaningLogEntries] = {};
    Corvix::QVJLogParser parser;
    parser.ParseCleaningLog(*wide.c_str(), static_cast<ULONG>(wide.size()), entries);
    // Starting at -1 lets an entry numbered 0 win. With >=, the later of two equal numbers wins:
    // numbers 3, 7, 7 with 100, 200, 250 cards give 250.
    std::int32_t best = -1;
    for (const auto& e : entries) {
        if (e.type == kind && e.number >= best) {
            *cards = e.cards;
            best = e.number;
        }
    }
    // Also reached when no entry matches; *cards then keeps the caller's value, so it should be
    // set before the call.
    return true;
}

}  // namespace
}  // namespace corvix::bridge

using namespace corvix::bridge;

extern "C" bool QVWGetPrinterPassPhrase(const WCHAR* queue, std::int32_t* out) {
    return Guarded(false, [&] { return PassPhrase(queue, out); });
}

extern "C" bool QVWGetMemoryStatus(const WCHAR* queue, std::int32_t* first, std::int32_t* second) {
    return Guarded(false, [&] { return MemoryStatus(queue, first, second); });
}

extern "C" bool QVWGetMediaStatus(const WCHAR* queue, MediaStatus* status) {
    return Guarded(false, [&] {
        std::u16string text;
        // The null test comes first, so no request is sent without a record to fill. An empty
        // reply is let through here, and the parser's result decides.
        if (status == nullptr || !StatusText(queue, 6, kMediaReply, false, &text))
            return false;
        Corvix::QVStatusXML reader;
        return reader.ParseMediaStatus(*text.c_str(), static_cast<int>(text.size()), *status,
                                       true) != 0;
    });
}

extern "C" bool QVWGetSensorStatus(const WCHAR* queue, _SENSOR* sensors) {
    return Guarded(false, [&] { return SensorStatus(queue, sensors); });
}

extern "C" std::int32_t QVWGetCardCount(const WCHAR* queue, std::int32_t* a, std::int32_t* b,
                                        std::int32_t* c) {
    return Guarded<std::int32_t>(0, [&]() -> std::int32_t {
        std::u16string text;
        if (!a || !b || !c || !StatusText(queue, 8, kCountReply, false, &text))
            return 0;
        // Starts at zero, so a counter the parser does not set is reported as 0. The return value
        // of 1 says that the reply was read; on 0 the three outputs are unchanged.
        Corvix::QVCardCount count{};
        Corvix::QVStatusXML reader;
        reader.ParseCardCount(*text.c_str(), static_cast<int>(text.size()), count);
        *a = count.total_cards_done;
        *b = count.laminator_cards_laminated;
        *c = count.laminator_cards_processed;
        return 1;
    });
}

extern "C" std::int32_t QVWGetUpTimes(const WCHAR* queue, QVUpTimes* times) {
    return Guarded<std::int32_t>(0, [&]() -> std::int32_t {
        std::u16string text;
        if (times == nullptr || !StatusText(queue, 11, kCountReply, false, &text))
            return 0;
        // Cleared after the request has succeeded, so a failed call leaves the caller's earlier
        // times in place.
        std::memset(times, 0, sizeof *times);
        Corvix::QVStatusXML reader;
        reader.ParseUpTime(*text.c_str(), static_cast<int>(text.size()), *times);
        return 1;
    });
}

// The record is not cleared here, unlike in QVWGetUpTimes. If out is given, it needs room for
// kCallerWirelessText bytes.
extern "C" bool QVWGetWirelessStatus(const WCHAR* queue, _tagWirelessStatus* status, char* out) {
    return Guarded(false, [&] {
        return status && WithWireless(queue, 12, out, [&](const std::u16string& t) {
                   Corvix::QVStatusXML reader;
                   reader.ParseWirelessStatusXML(*t.c_str(), static_cast<int>(t.size()), *status);
               });
    });
}

// The null third argument skips the copy of the raw text.
extern "C" bool QVWGetWirelessStatusS(const WCHAR* queue, _tagWirelessStatus* status) {
    return Guarded(false, [&] { return QVWGetWirelessStatus(queue, status, nullptr); });
}

extern "C" bool QVWGetWirelessRadioStatus(const WCHAR* queue, _tagWirelessRadioStatus* status,
                                          char* out) {
    return Guarded(false, [&] {
        return status && WithWireless(queue, 13, out, [&](const std::u16string& t) {
                   Corvix::QVStatusXML reader;
                   reader.ParseWirlessRadioXML(*t.c_str(), static_cast<int>(t.size()), *status);
               });
    });
}

extern "C" bool QVWGetWirelessAccessPoints(const WCHAR* queue, _tagAccessPoints* points) {
    return Guarded(false, [&] {
        std::u16string text;
        if (points == nullptr || !StatusText(queue, 14, kAccessPointsReply, true, &text))
            return false;
        Corvix::QVStatusXML reader;
        // The length passed here includes the terminator, which c_str() guarantees; the other
        // parsers in these queries get the length without it.
        reader.ParseAccessPoints(*text.c_str(), static_cast<int>(text.size() + 1), *points);
        return true;
    });
}

extern "C" bool QVWGetEIN(const WCHAR* queue, std::int32_t tracks, __GETTRACK* out) {
    return Guarded(false, [&] { return Ein(queue, tracks, out); });
}

extern "C" bool QVWGetLUTs(const WCHAR* queue, std::uint32_t selector, char* out,
                           std::uint32_t capacity) {
    return Guarded(false, [&] { return Luts(queue, selector, out, capacity); });
}

extern "C" bool QVWGetPrinterLog(const WCHAR* queue, std::int32_t selector, char* out) {
    return Guarded(false, [&] { return PrinterLog(queue, selector, out); });
}

extern "C" bool QVWGetCleaningLog(const WCHAR* queue, std::int32_t kind, std::int32_t* out) {
    return Guarded(false, [&] { return CleaningLog(queue, kind, out); });
}
