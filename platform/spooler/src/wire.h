// The messages between the winspool client and the service: little-endian, bounded reads,
// carried in the frames of frame.h. A request body starts with the operation code, an answer
// body with the error code (0 = success).
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "frame.h"
#include "serviceapi.h"
#include "spooler/winspool.h"

namespace corvix::spooler {

// Turns requests, answers and the records in them into one byte string and back. Writer appends
// little-endian numbers and length-prefixed bytes; Reader takes them off in the same order and,
// after its first failure, gives zeros and empty values until the caller looks at ok() or AtEnd().
// A record pairs a Put with a Get that must handle the same fields in the same order, because
// nothing in the bytes says which field comes next. A field added on one side only would shift
// whatever follows it.
constexpr std::uint32_t kMaxValue = 16u << 20;  // largest printer-data value or read buffer

// The values count up from 1 (GetPrinter is 3, ConfigurePort 34) and travel as numbers, so an
// operation put in the middle would renumber the later ones for a peer built before it. New ones
// belong just before Last.
enum class Op : std::uint32_t {
    OpenPrinter = 1,
    ClosePrinter,
    GetPrinter,
    SetPrinter,
    EnumPrinters,
    AddPrinter,
    DeletePrinter,
    AddDriver,
    EnumDrivers,
    GetDriver,
    DeleteDriver,
    AddMonitor,
    DeleteMonitor,
    EnumMonitors,
    EnumPorts,
    DeletePort,
    SetPort,
    GetData,
    SetData,
    EnumData,
    DeleteData,
    StartDoc,
    StartPage,
    Write,
    EndPage,
    EndDoc,
    Abort,
    GetJob,
    SetJob,
    EnumJobs,
    AddPortEx,
    XcvData,
    AddPort,
    ConfigurePort,
    Last
};

// Only appends and has no failure state; the finished body is taken through Data().
class Writer {
public:
    // Shifting puts the low byte first whatever the host's byte order: 0x00000102 becomes 02 01 00
    // 00.
    void U32(std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            buf_.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    }
    // Low half first, the order in which Reader::U64 joins them again.
    void U64(std::uint64_t v) {
        U32(static_cast<std::uint32_t>(v));
        U32(static_cast<std::uint32_t>(v >> 32));
    }
    // The count travels as 32 bits, so n must fit in them. Empty data is just a count of 0, four
    // bytes in all.
    void Bytes(const void* p, std::size_t n) {
        U32(static_cast<std::uint32_t>(n));
        buf_.append(static_cast<const char*>(p), n);
    }
    void Bytes(std::string_view s) { Bytes(s.data(), s.size()); }
    // Text with a present flag, so that a null pointer and an empty text stay apart.
    void Str(const std::u16string& s) { OptStr(true, s); }
    // An absent text is the flag 0 and nothing more. For "AB" the flag 1 is followed by the byte
    // count 4 and 41 00 42 00, twelve bytes in all. The units are copied as they lie in memory, so
    // they are little-endian because the host is.
    void OptStr(bool present, std::u16string_view s) {
        U32(present ? 1 : 0);
        if (present)
            Bytes(s.data(), s.size() * 2);
    }
    // The view measures up to the first NUL, so a non-null s must be terminated; the NUL itself is
    // not sent.
    void Ptr(const WCHAR* s) {
        if (s == nullptr) {
            OptStr(false, {});
        } else {
            std::u16string_view v(s);
            OptStr(true, v);
        }
    }
    // Gives the buffer itself and not a copy, so a caller can change it or move it out.
    std::string& Data() { return buf_; }

private:
    std::string buf_;
};

// Borrows the message, which must outlive the reader. Failure is sticky: once ok_ is false, Need
// refuses even reads that would fit, so a caller may read a whole record and check once at the
// end.
class Reader {
public:
    Reader(const char* p, std::size_t n) : p_(p), n_(n) {}
    bool ok() const { return ok_; }
    // Stricter than ok(): bytes left over after the last field also make it false, which is how a
    // handler refuses a request that is too long.
    bool AtEnd() const { return ok_ && pos_ == n_; }
    // A failed read gives 0, which looks like a sent 0; only ok() tells them apart.
    std::uint32_t U32() {
        if (!Need(4))
            return 0;
        std::uint32_t v = 0;
        // The cast to unsigned char keeps a byte such as 0xFF from being sign-extended and setting
        // the higher bits of v.
        for (int i = 0; i < 4; ++i)
            v |= std::uint32_t(static_cast<unsigned char>(p_[pos_ + i])) << (8 * i);
        pos_ += 4;
        return v;
    }
    // Two statements fix the order of the reads; within one expression the compiler could make the
    // two calls in either order.
    std::uint64_t U64() {
        std::uint64_t lo = U32();
        std::uint64_t hi = U32();
        return lo | (hi << 32);
    }
    // The count is checked against what is left before the string is made, so a false count of 4
    // billion fails without an allocation of that size.
    std::string Bytes() {
        std::uint32_t n = U32();
        if (!Need(n))
            return {};
        std::string s(p_ + pos_, n);
        pos_ += n;
        return s;
    }
    // The bytes without a copy; valid while the message lives.
    std::string_view View() {
        std::uint32_t n = U32();
        if (!Need(n))
            return {};
        std::string_view v(p_ + pos_, n);
        pos_ += n;
        return v;
    }
    // Drops the present flag: an absent text and an empty one both come out empty. Use OptStr
    // where the difference matters.
    std::u16string Str() {
        bool present = false;
        return OptStr(&present);
    }
    std::u16string OptStr(bool* present) {
        *present = U32() != 0;
        if (!*present)
            return {};
        std::string b = Bytes();
        // UTF-16 units take two bytes, so an odd count cannot be a text and spoils the whole
        // message.
        if (b.size() % 2 != 0) {
            ok_ = false;
            return {};
        }
        std::u16string s(b.size() / 2, u'\0');
        std::memcpy(s.data(), b.data(), b.size());
        // An embedded NUL would make the text differ from what a pointer shows.
        if (s.find(u'\0') != std::u16string::npos)
            ok_ = false;
        return s;
    }

private:
    // Compares with the bytes left and does not add to pos_, so a large n cannot wrap around. pos_
    // never passes n_, which keeps the subtraction valid: with n_ 10 and pos_ 6, a request for 5
    // fails because 5 > 4.
    bool Need(std::size_t n) {
        if (!ok_ || n > n_ - pos_) {
            ok_ = false;
            return false;
        }
        return true;
    }
    const char* p_;
    std::size_t n_;
    std::size_t pos_ = 0;
    bool ok_ = true;
};

// Records as they travel; the client lays them out into the Windows structures.
struct PrinterRec {
    std::u16string server, name, share, port, driver, comment, location, sepFile, printProcessor,
        datatype, parameters;
    std::uint32_t attributes = 0, priority = 1, defaultPriority = 0, startTime = 0, untilTime = 0,
                  status = 0, jobs = 0, averagePPM = 0, notSelectedTimeout = 15000,
                  retryTimeout = 45000;
    std::string devMode;   // empty: none
    std::string security;  // the queue's self-relative descriptor; empty: the default one

    // Texts, then numbers, then the two byte blocks; the lists here and in Get must stay in step,
    // item by item.
    void Put(Writer& w) const {
        for (auto* s : {&server, &name, &share, &port, &driver, &comment, &location, &sepFile,
                        &printProcessor, &datatype, &parameters})
            w.Str(*s);
        for (auto v : {attributes, priority, defaultPriority, startTime, untilTime, status, jobs,
                       averagePPM, notSelectedTimeout, retryTimeout})
            w.U32(v);
        w.Bytes(devMode);
        w.Bytes(security);
    }
    // Overwrites every field even when the reader has failed, so after a short message priority is
    // 0 and not its default 1. Check the reader before using the record.
    void Get(Reader& r) {
        for (auto* s : {&server, &name, &share, &port, &driver, &comment, &location, &sepFile,
                        &printProcessor, &datatype, &parameters})
            *s = r.Str();
        for (auto* v : {&attributes, &priority, &defaultPriority, &startTime, &untilTime, &status,
                        &jobs, &averagePPM, &notSelectedTimeout, &retryTimeout})
            *v = r.U32();
        devMode = r.Bytes();
        security = r.Bytes();
    }
};

struct JobRec {
    std::uint32_t id = 0;
    std::u16string printer, machine, user, document, notifyName, datatype, printProcessor,
        parameters, driver, statusText;
    std::uint32_t status = 0, priority = 1, position = 0, startTime = 0, untilTime = 0,
                  totalPages = 0, size = 0, time = 0, pagesPrinted = 0;
    SYSTEMTIME submitted{};
    std::string devMode;

    void Put(Writer& w) const {
        w.U32(id);
        for (auto* s : {&printer, &machine, &user, &document, &notifyName, &datatype,
                        &printProcessor, &parameters, &driver, &statusText})
            w.Str(*s);
        for (auto v : {status, priority, position, startTime, untilTime, totalPages, size, time,
                       pagesPrinted})
            w.U32(v);
        // The structure goes as its raw memory behind a length, so both ends need the same
        // SYSTEMTIME layout and byte order.
        w.Bytes(&submitted, sizeof submitted);
        w.Bytes(devMode);
    }
    void Get(Reader& r) {
        id = r.U32();
        for (auto* s : {&printer, &machine, &user, &document, &notifyName, &datatype,
                        &printProcessor, &parameters, &driver, &statusText})
            *s = r.Str();
        for (auto* v : {&status, &priority, &position, &startTime, &untilTime, &totalPages, &size,
                        &time, &pagesPrinted})
            *v = r.U32();
        std::string st = r.Bytes();
        // The size is compared before the copy, so a block of another length cannot overrun
        // submitted; the time then keeps its earlier value and the reader does not fail.
        if (st.size() == sizeof submitted)
            std::memcpy(&submitted, st.data(), sizeof submitted);
        devMode = r.Bytes();
    }
};

struct DriverRec {
    std::uint32_t version = 3;
    std::u16string name, environment, driverPath, dataFile, configFile, helpFile, monitorName,
        defaultDatatype;
    std::vector<std::u16string> dependentFiles, previousNames;
    // What level 6 adds: the driver's date (a FILETIME), its version and its maker.
    std::uint64_t driverDate = 0, driverVersion = 0;
    std::u16string mfgName, oemUrl, hardwareId, provider;

    void Put(Writer& w) const {
        w.U32(version);
        for (auto* s : {&name, &environment, &driverPath, &dataFile, &configFile, &helpFile,
                        &monitorName, &defaultDatatype})
            w.Str(*s);
        // Each list is its count followed by that many texts, so two files and no earlier names
        // give 2, the two texts, then 0.
        for (auto* l : {&dependentFiles, &previousNames}) {
            w.U32(static_cast<std::uint32_t>(l->size()));
            for (auto& s : *l)
                w.Str(s);
        }
        w.U64(driverDate);
        w.U64(driverVersion);
        for (auto* s : {&mfgName, &oemUrl, &hardwareId, &provider})
            w.Str(*s);
    }
    void Get(Reader& r) {
        version = r.U32();
        for (auto* s : {&name, &environment, &driverPath, &dataFile, &configFile, &helpFile,
                        &monitorName, &defaultDatatype})
            *s = r.Str();
        for (auto* l : {&dependentFiles, &previousNames}) {
            std::uint32_t n = r.U32();
            // Clearing first keeps a reused record from adding to its old entries.
            l->clear();
            // The count comes from the message, so ok() ends the loop at the first text that
            // cannot be read; without it a false count would go on appending empty texts.
            for (std::uint32_t i = 0; i < n && r.ok(); ++i)
                l->push_back(r.Str());
        }
        driverDate = r.U64();
        driverVersion = r.U64();
        for (auto* s : {&mfgName, &oemUrl, &hardwareId, &provider})
            *s = r.Str();
    }
};

struct PortRec {
    std::u16string name, monitor, description;
    std::uint32_t type = PORT_TYPE_WRITE;
    // What a monitor last set with SetPortW.
    std::uint32_t status = 0, severity = 0;
    std::u16string statusText;
    // The monitor's own name as its port list gives it (not sent: it replaces `monitor`, the
    // installed name, in what clients see).
    std::u16string ownMonitorName;
    std::u16string installedMonitor;  // the name the monitor is installed under
    void Put(Writer& w) const {
        w.Str(name);
        w.Str(monitor);
        // Sent between monitor and description although it is declared last; Get follows this
        // order, not that of the declarations.
        w.Str(installedMonitor);
        w.Str(description);
        w.U32(type);
        w.U32(status);
        w.U32(severity);
        w.Str(statusText);
    }
    void Get(Reader& r) {
        name = r.Str();
        monitor = r.Str();
        installedMonitor = r.Str();
        description = r.Str();
        type = r.U32();
        status = r.U32();
        severity = r.U32();
        statusText = r.Str();
    }
};

struct MonitorRec {
    std::u16string name, environment, dll;
    void Put(Writer& w) const {
        w.Str(name);
        w.Str(environment);
        w.Str(dll);
    }
    void Get(Reader& r) {
        name = r.Str();
        environment = r.Str();
        dll = r.Str();
    }
};

// One XcvDataW exchange. A null input stays null (its size as the caller gave it); the output
// buffer comes back whole, as large as the caller's.
struct XcvRequest {
    std::u16string dataName;
    bool hasInput = false;
    std::string input;
    std::uint32_t inputSize = 0;  // the caller's count, also for a null input
    bool hasOutput = false;
    std::uint32_t outputSize = 0;
    // The two flags travel apart from the bytes and sizes, since a null buffer and one of zero
    // length would otherwise look the same.
    void Put(Writer& w) const {
        w.Str(dataName);
        w.U32(hasInput ? 1 : 0);
        w.Bytes(input);
        w.U32(inputSize);
        w.U32(hasOutput ? 1 : 0);
        w.U32(outputSize);
    }
    void Get(Reader& r) {
        dataName = r.Str();
        hasInput = r.U32() != 0;
        input = r.Bytes();
        inputSize = r.U32();
        hasOutput = r.U32() != 0;
        outputSize = r.U32();
    }
    // A request whose parts disagree or whose output is larger than a value may be.
    bool Sound() const {
        // An input of 3 bytes with inputSize 4 is refused, while a null input may carry any count
        // as long as no bytes came with it. The bound on outputSize matters because OpXcvData
        // allocates that much before it calls the monitor.
        return (hasInput ? input.size() == inputSize : input.empty()) && outputSize <= kMaxValue;
    }
};

// Here status is the result of the monitor's own call, apart from the error code that starts the
// answer: the exchange can succeed while status holds an error.
struct XcvAnswer {
    std::uint32_t status = 0, needed = 0;
    std::string output;
    void Put(Writer& w) const {
        w.U32(status);
        w.U32(needed);
        w.Bytes(output);
    }
    void Get(Reader& r) {
        status = r.U32();
        needed = r.U32();
        output = r.Bytes();
    }
};

// The data are raw bytes, and type says how to read them; nothing here checks that the two agree.
struct ValueRec {
    std::u16string name;
    std::uint32_t type = 0;
    std::string data;
    void Put(Writer& w) const {
        w.Str(name);
        w.U32(type);
        w.Bytes(data);
    }
    void Get(Reader& r) {
        name = r.Str();
        type = r.U32();
        data = r.Bytes();
    }
};

}  // namespace corvix::spooler
