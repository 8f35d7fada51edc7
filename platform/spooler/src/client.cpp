// The winspool client: turns each call into one request to the service and lays the answer out
// into the caller's buffer in the Windows manner (fixed records first, texts behind them).
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "access/security.h"
#include "base/paths.h"
#include "base/wstr.h"
#include "clientcore.h"
#include "connections.h"
#include "spooler/service_path.h"
#include "spooler/winsplp.h"
#include "wire.h"

namespace corvix::spooler {

// Returns a connected descriptor that the caller must close, or -1 for any failure. A path that
// fills sun_path completely is refused as well, because its NUL would not fit.
int ConnectSocket(const std::string& path) {
    sockaddr_un addr{};
    if (path.size() >= sizeof addr.sun_path)
        return -1;
    // Close-on-exec keeps the connection out of programs this process starts; an inherited copy
    // would hold it open after ClosePrinter.
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    addr.sun_family = AF_UNIX;
    // One byte more than the path's length, to take the NUL along.
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    // Room for about a megabyte of document data in the kernel, so quiet writes seldom wait. The
    // result is ignored because a smaller buffer costs only speed.
    int big = 1 << 20;
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

namespace {

constexpr std::uint32_t kHandleMagic = 0x4C505357;  // "WSPL"

// One open printer: its own connection (or the in-process service) and the service's id.
struct ClientHandle {
    std::uint32_t magic = kHandleMagic;
    // Also the switch that Exchange looks at: a negative descriptor sends the request to the
    // dispatcher in this process. Handles opened outside the service hold a descriptor that they
    // own.
    int fd = -1;  // -1: in-process
    std::uint64_t id = 0;
    // Counts up with each quiet write and returns to 0 when a write gets its answer; WritePrinter
    // uses it to decide when to wait.
    std::uint64_t unacked = 0;  // bytes written without waiting for the service's answer
    // Stays empty for in-process handles, since WritePrinter gathers only when there is a socket.
    std::string pending;        // written by the caller, not yet sent
    std::u16string server;      // a printer connection's server ("\\\\SRV"); empty: local
    // Held over a whole request and its answer. Two threads sharing a handle would otherwise mix
    // frames on one connection or read each other's answers.
    std::mutex mu;
};

// Guards the list, not the handles in it; those have their own lock.
std::mutex g_handlesMu;
std::vector<ClientHandle*> g_handles;

// Compares addresses and does not look into the handle, so a wild or closed value gives null
// instead of a bad read. The search is linear in the number of open printers.
ClientHandle* Lookup(HANDLE h) {
    std::lock_guard lock(g_handlesMu);
    for (auto* c : g_handles)
        if (c == h)
            return c;
    return nullptr;
}

int Connect() {
    return ConnectSocket(ServiceSocketPath().string());
}

// True inside the service, where a dispatcher is registered. A call from there over the socket
// would have the service wait for itself.
bool InProcess() {
    return CurrentInProcessDispatch(nullptr) != nullptr;
}

// Sends one request on `fd` (or in process) and returns the answer's error code; `answer`
// keeps the payload behind it.
DWORD Exchange(int fd, const std::string& req, std::string* answer) {
    std::string body;
    // Both ways fill body in one form, the error code followed by the payload, so the rest of the
    // function does not care which was taken.
    if (fd < 0) {
        void* ctx = nullptr;
        auto fn = CurrentInProcessDispatch(&ctx);
        if (fn == nullptr)
            return RPC_S_SERVER_UNAVAILABLE;
        body = fn(ctx, ThreadClient(), req);
    } else {
        if (!SendFrame(fd, req) || !RecvFrame(fd, &body))
            return RPC_S_SERVER_UNAVAILABLE;
    }
    // Fewer than four bytes hold no error code, so this counts as a failed transport and leaves
    // *answer untouched.
    if (body.size() < 4)
        return RPC_S_SERVER_UNAVAILABLE;
    Reader r(body.data(), body.size());
    DWORD err = r.U32();
    // The payload is kept even when the code is an error: XcvDataW and GetDataImpl read a status
    // or a needed size from a failed answer. A 12-byte body gives the code and 8 bytes here.
    answer->assign(body, 4, std::string::npos);
    return err;
}

// A call that needs no open printer: a connection of its own for one exchange.
DWORD CallServer(const std::string& req, std::string* answer) {
    // Inside the service no socket is opened, and -1 tells Exchange so.
    if (InProcess())
        return Exchange(-1, req, answer);
    int fd = Connect();
    if (fd < 0)
        return RPC_S_SERVER_UNAVAILABLE;
    DWORD err = Exchange(fd, req, answer);
    ::close(fd);
    return err;
}

// Declared ahead of its body because the quiet write below already builds a request.
Writer Request(Op op);

// Sends document data as one write that gets no answer; the service reports its failure on a
// later one (c->mu held).
bool SendQuietWrite(ClientHandle* c, std::string_view data) {
    // The head of an ordinary write request with the data as a separate piece of the frame, so a
    // large buffer need not be copied into the Writer.
    Writer w = Request(Op::Write);
    w.U64(c->id);
    // 1 marks a write that expects no answer; WritePrinter puts 0 here when it will wait. The two
    // must match, or a stray answer would be taken for that of the next request.
    w.U32(1);
    w.U32(static_cast<std::uint32_t>(data.size()));
    // Counted before the send, so the total covers the bytes of a failed send too.
    c->unacked += data.size();
    return SendFrame2(c->fd, w.Data(), data);
}

// Sends the caller's buffered document data (c->mu held).
bool FlushPending(ClientHandle* c) {
    // With nothing gathered no frame is sent, which also keeps in-process handles, with their
    // descriptor of -1, away from the socket.
    if (c->pending.empty())
        return true;
    bool ok = SendQuietWrite(c, c->pending);
    // Cleared whether or not the send worked. The bytes of a failed send are not tried again; the
    // caller reports the loss.
    c->pending.clear();
    return ok;
}

// The common way for calls on an open printer. The caller writes the operation and its arguments
// without the handle id, which is put in here once the handle is known to be valid.
DWORD CallHandle(HANDLE h, Writer& w, std::string* answer) {
    ClientHandle* c = Lookup(h);
    if (c == nullptr)
        return ERROR_INVALID_HANDLE;
    std::lock_guard lock(c->mu);
    // Gathered document data must go ahead of this request. Otherwise an end of page or document
    // would overtake the bytes that belong before it.
    if (!FlushPending(c))
        return RPC_S_SERVER_UNAVAILABLE;
    // The handle id goes right behind the operation code.
    std::string req = w.Data();
    // The operation code takes the first 4 bytes, so the 8-byte id goes in at offset 4. A request
    // of code and level, 8 bytes, becomes code, id, level: 16 bytes.
    Writer idw;
    idw.U64(c->id);
    req.insert(4, idw.Data());
    return Exchange(c->fd, req, answer);
}

Writer Request(Op op) {
    Writer w;
    w.U32(static_cast<std::uint32_t>(op));
    return w;
}

// Returns FALSE so that a check can set the last error and leave in one statement. Functions that
// return a handle or a count set the error themselves.
BOOL Fail(DWORD err) {
    SetLastError(err);
    return FALSE;
}

std::size_t DevModeSize(const DEVMODEW* dm) {
    if (dm == nullptr)
        return 0;
    return std::size_t(dm->dmSize) + dm->dmDriverExtra;
}

constexpr std::size_t kMaxDevMode = 1u << 20;

// False for a device mode whose header cannot be right.
bool ValidDevMode(const DEVMODEW* dm) {
    if (dm == nullptr)
        return true;
    // 72 + 4 = 76: the header must reach through dmFields. The size fields lie before that point,
    // so a smaller dmSize contradicts the record it stands in.
    return dm->dmSize >= offsetof(DEVMODEW, dmFields) + 4 && DevModeSize(dm) <= kMaxDevMode;
}

// Takes public and private bytes as one block of the length the header claims, so the memory
// behind the pointer must really be that long. Null becomes an empty string.
std::string DevModeBytes(const DEVMODEW* dm) {
    if (dm == nullptr)
        return {};
    return std::string(reinterpret_cast<const char*>(dm), DevModeSize(dm));
}

// Lays records out: fixed parts at the front, then texts and device modes. A first pass with
// no buffer only counts.
class Packer {
public:
    // tail_ starts behind the space for the fixed records and moves forward with each piece. With
    // a null buffer the same arithmetic runs without writing.
    Packer(LPBYTE buf, std::size_t fixed) : buf_(buf), tail_(fixed) {}
    // After a counting pass this is the size the caller's buffer must have.
    std::size_t Size() const { return tail_; }
    // Both passes must make the same calls in the same order, or the second would write where the
    // first did not count. With 32 fixed bytes "ab" goes to 32 and moves the tail to 38.
    LPWSTR Str(const std::u16string& s) {
        std::size_t at = Align(tail_, 2);
        tail_ = at + (s.size() + 1) * 2;
        // Counting pass: the space is reserved and there is no address to give yet.
        if (buf_ == nullptr)
            return nullptr;
        auto* p = reinterpret_cast<WCHAR*>(buf_ + at);
        std::memcpy(p, s.data(), s.size() * 2);
        p[s.size()] = 0;
        return p;
    }
    // A list of texts as one run of NUL-ended texts with a final NUL.
    LPWSTR Multi(const std::vector<std::u16string>& list) {
        std::u16string all;
        for (auto& s : list) {
            all += s;
            all.push_back(0);
        }
        // Str adds the NUL that closes the list: "a" and "b" become a, NUL, b, NUL, NUL. An empty
        // list is a single NUL, not a null pointer.
        return Str(all);
    }
    // An absent device mode takes no space and gives null. Otherwise the block starts at a
    // multiple of 8 from the buffer's start, so a tail of 38 moves to 40.
    LPDEVMODEW DevMode(const std::string& dm) {
        if (dm.empty())
            return nullptr;
        std::size_t at = Align(tail_, 8);
        tail_ = at + dm.size();
        if (buf_ == nullptr)
            return nullptr;
        std::memcpy(buf_ + at, dm.data(), dm.size());
        return reinterpret_cast<LPDEVMODEW>(buf_ + at);
    }
    // Unlike DevMode it has no case for empty data: in the writing pass the result is then a
    // pointer to the tail, with no bytes behind it. Callers that want null must test first, as the
    // security fields do.
    LPBYTE Raw(const std::string& d) {
        std::size_t at = Align(tail_, 8);
        tail_ = at + d.size();
        if (buf_ == nullptr)
            return nullptr;
        std::memcpy(buf_ + at, d.data(), d.size());
        return buf_ + at;
    }

private:
    // Rounds up to a multiple of a: (38 + 7) / 8 * 8 = 40, and 40 stays 40.
    static std::size_t Align(std::size_t v, std::size_t a) { return (v + a - 1) / a * a; }
    LPBYTE buf_;
    std::size_t tail_;
};

// Doubles as the list of known levels: an empty result becomes ERROR_INVALID_LEVEL in the callers,
// before anything is sent.
std::optional<std::size_t> FixedSizePrinter(DWORD level) {
    switch (level) {
        case 1:
            return sizeof(PRINTER_INFO_1W);
        case 2:
            return sizeof(PRINTER_INFO_2W);
        case 3:
            return sizeof(PRINTER_INFO_3);
        case 4:
            return sizeof(PRINTER_INFO_4W);
        case 5:
            return sizeof(PRINTER_INFO_5W);
        case 8:
            return sizeof(PRINTER_INFO_8W);
        case 9:
            return sizeof(PRINTER_INFO_9W);
        default:
            return std::nullopt;
    }
}

// Runs once to count and once to write. The texts go through pk in both passes and only the copy
// into rec is skipped while counting; moving a Str call under `write` would make the sizes
// disagree.
void PackPrinter(Packer& pk, LPBYTE rec, DWORD level, const PrinterRec& p) {
    bool write = rec != nullptr;
    switch (level) {
        case 1: {
            PRINTER_INFO_1W v{};
            v.Flags = PRINTER_ENUM_ICON8;
            // The commas stay when a part is empty: queue "Q" with driver "D" and no location
            // reads "Q,D,".
            v.pDescription = pk.Str(p.name + u"," + p.driver + u"," + p.location);
            v.pName = pk.Str(p.name);
            v.pComment = pk.Str(p.comment);
            if (write)
                std::memcpy(rec, &v, sizeof v);
            break;
        }
        case 2: {
            PRINTER_INFO_2W v{};
            // Null tells a local queue from one on a server. The other texts of this level are
            // empty strings when there is nothing to say.
            v.pServerName = p.server.empty() ? nullptr : pk.Str(p.server);
            v.pPrinterName = pk.Str(p.name);
            v.pShareName = pk.Str(p.share);
            v.pPortName = pk.Str(p.port);
            v.pDriverName = pk.Str(p.driver);
            v.pComment = pk.Str(p.comment);
            v.pLocation = pk.Str(p.location);
            v.pDevMode = pk.DevMode(p.devMode);
            v.pSepFile = pk.Str(p.sepFile);
            v.pPrintProcessor = pk.Str(p.printProcessor);
            v.pDatatype = pk.Str(p.datatype);
            v.pParameters = pk.Str(p.parameters);
            // Tested here because Raw would hand out a pointer even for no bytes, and a caller
            // would take that for a descriptor.
            v.pSecurityDescriptor = p.security.empty() ? nullptr : pk.Raw(p.security);
            v.Attributes = p.attributes;
            v.Priority = p.priority;
            v.DefaultPriority = p.defaultPriority;
            v.StartTime = p.startTime;
            v.UntilTime = p.untilTime;
            v.Status = p.status;
            v.cJobs = p.jobs;
            v.AveragePPM = p.averagePPM;
            if (write)
                std::memcpy(rec, &v, sizeof v);
            break;
        }
        case 3: {
            PRINTER_INFO_3 v{};
            v.pSecurityDescriptor = p.security.empty() ? nullptr : pk.Raw(p.security);
            if (write)
                std::memcpy(rec, &v, sizeof v);
            break;
        }
        case 4: {
            PRINTER_INFO_4W v{};
            v.pPrinterName = pk.Str(p.name);
            v.pServerName = p.server.empty() ? nullptr : pk.Str(p.server);
            v.Attributes = p.attributes;
            if (write)
                std::memcpy(rec, &v, sizeof v);
            break;
        }
        case 5: {
            PRINTER_INFO_5W v{};
            v.pPrinterName = pk.Str(p.name);
            v.pPortName = pk.Str(p.port);
            v.Attributes = p.attributes;
            v.DeviceNotSelectedTimeout = p.notSelectedTimeout;
            v.TransmissionRetryTimeout = p.retryTimeout;
            if (write)
                std::memcpy(rec, &v, sizeof v);
            break;
        }
        // One record type serves both levels, which have the same single pointer.
        case 8:
        case 9: {
            PRINTER_INFO_8W v{};
            v.pDevMode = pk.DevMode(p.devMode);
            if (write)
                std::memcpy(rec, &v, sizeof v);
            break;
        }
        default:
            break;
    }
}

// Anything but level 1 is laid out as level 2, so callers must have checked the level already.
void PackJob(Packer& pk, LPBYTE rec, DWORD level, const JobRec& j) {
    bool write = rec != nullptr;
    if (level == 1) {
        JOB_INFO_1W v{};
        v.JobId = j.id;
        v.pPrinterName = pk.Str(j.printer);
        v.pMachineName = pk.Str(j.machine);
        v.pUserName = pk.Str(j.user);
        v.pDocument = pk.Str(j.document);
        v.pDatatype = pk.Str(j.datatype);
        // No status text gives a null pointer, so that a caller can fall back on the Status bits.
        v.pStatus = j.statusText.empty() ? nullptr : pk.Str(j.statusText);
        v.Status = j.status;
        v.Priority = j.priority;
        v.Position = j.position;
        v.TotalPages = j.totalPages;
        v.PagesPrinted = j.pagesPrinted;
        v.Submitted = j.submitted;
        if (write)
            std::memcpy(rec, &v, sizeof v);
    } else {
        JOB_INFO_2W v{};
        v.JobId = j.id;
        v.pPrinterName = pk.Str(j.printer);
        v.pMachineName = pk.Str(j.machine);
        v.pUserName = pk.Str(j.user);
        v.pDocument = pk.Str(j.document);
        v.pNotifyName = pk.Str(j.notifyName);
        v.pDatatype = pk.Str(j.datatype);
        v.pPrintProcessor = pk.Str(j.printProcessor);
        v.pParameters = pk.Str(j.parameters);
        v.pDriverName = pk.Str(j.driver);
        v.pDevMode = pk.DevMode(j.devMode);
        v.pStatus = j.statusText.empty() ? nullptr : pk.Str(j.statusText);
        v.Status = j.status;
        v.Priority = j.priority;
        v.Position = j.position;
        v.StartTime = j.startTime;
        v.UntilTime = j.untilTime;
        v.TotalPages = j.totalPages;
        v.Size = j.size;
        v.Submitted = j.submitted;
        v.Time = j.time;
        v.PagesPrinted = j.pagesPrinted;
        if (write)
            std::memcpy(rec, &v, sizeof v);
    }
}

std::optional<std::size_t> FixedSizeDriver(DWORD level) {
    switch (level) {
        case 1:
            return sizeof(DRIVER_INFO_1W);
        case 2:
            return sizeof(DRIVER_INFO_2W);
        case 3:
            return sizeof(DRIVER_INFO_3W);
        case 4:
            return sizeof(DRIVER_INFO_4W);
        case 6:
            return sizeof(DRIVER_INFO_6W);
        default:
            return std::nullopt;
    }
}

// Fills the largest record and hands out as many of its first bytes as the level has. The level
// tests are needed all the same: a text packed for a field outside the level would be counted and
// would waste the caller's space.
void PackDriver(Packer& pk, LPBYTE rec, DWORD level, const DriverRec& d) {
    DRIVER_INFO_6W v{};
    v.cVersion = d.version;
    v.pName = pk.Str(d.name);
    if (level >= 2) {
        v.pEnvironment = pk.Str(d.environment);
        v.pDriverPath = pk.Str(d.driverPath);
        v.pDataFile = pk.Str(d.dataFile);
        v.pConfigFile = pk.Str(d.configFile);
    }
    if (level >= 3) {
        v.pHelpFile = pk.Str(d.helpFile);
        // Packed even when there are no files, so the field points to an empty list; the monitor
        // name next to it becomes null instead.
        v.pDependentFiles = pk.Multi(d.dependentFiles);
        v.pMonitorName = d.monitorName.empty() ? nullptr : pk.Str(d.monitorName);
        v.pDefaultDataType = pk.Str(d.defaultDatatype);
    }
    if (level >= 4)
        v.pszzPreviousNames = pk.Multi(d.previousNames);
    if (level >= 6) {
        // The date travels as a plain 8-byte value and is copied into the two DWORDs of a FILETIME
        // byte by byte.
        std::memcpy(&v.ftDriverDate, &d.driverDate, sizeof v.ftDriverDate);
        v.dwlDriverVersion = d.driverVersion;
        v.pszMfgName = pk.Str(d.mfgName);
        v.pszOEMUrl = pk.Str(d.oemUrl);
        v.pszHardwareID = pk.Str(d.hardwareId);
        v.pszProvider = pk.Str(d.provider);
    }
    if (rec == nullptr)
        return;
    // Level 1 is no prefix of level 6, where cVersion comes first. Copying the front of v would
    // hand out the version as a pointer.
    if (level == 1) {
        DRIVER_INFO_1W one{v.pName};
        std::memcpy(rec, &one, sizeof one);
    } else {
        // The size exists because every caller has rejected unknown levels by the same function.
        std::memcpy(rec, &v, *FixedSizeDriver(level));
    }
}

// Lays out `items` of one fixed size each; the Windows size rules for enumerations.
template <class T, class PackFn>
BOOL PackList(const std::vector<T>& items, std::size_t fixed, PackFn pack, LPBYTE buf, DWORD cbBuf,
              LPDWORD pcbNeeded, LPDWORD pcReturned) {
    // First pass without a buffer. Three records of 24 bytes start the texts at offset 72, and the
    // sum after all items is the size to report.
    Packer count(nullptr, fixed * items.size());
    for (auto& it : items)
        pack(count, nullptr, it);
    // Written on success as well as on failure, so the caller learns how much was used.
    if (pcbNeeded)
        *pcbNeeded = static_cast<DWORD>(count.Size());
    // Set to 0 before the size check, so that a caller who ignores the failure loops over nothing.
    if (pcReturned)
        *pcReturned = 0;
    // An empty list needs 0 bytes and succeeds even with a null buffer. Otherwise nothing at all
    // is written when the buffer is too small; there is no partial list.
    if (count.Size() > cbBuf || (buf == nullptr && count.Size() > 0)) {
        return Fail(ERROR_INSUFFICIENT_BUFFER);
    }
    // The second pass starts with the same fixed part and so arrives at the offsets that were
    // counted.
    Packer pk(buf, fixed * items.size());
    for (std::size_t i = 0; i < items.size(); ++i)
        pack(pk, buf + i * fixed, items[i]);
    if (pcReturned)
        *pcReturned = static_cast<DWORD>(items.size());
    return TRUE;
}

// The single-record counterpart of PackList. A record always needs space, so a null buffer fails
// here without an exception for the empty case.
template <class T, class PackFn>
BOOL PackOne(const T& item, std::size_t fixed, PackFn pack, LPBYTE buf, DWORD cbBuf,
             LPDWORD pcbNeeded) {
    Packer count(nullptr, fixed);
    pack(count, nullptr, item);
    if (pcbNeeded)
        *pcbNeeded = static_cast<DWORD>(count.Size());
    if (count.Size() > cbBuf || buf == nullptr)
        return Fail(ERROR_INSUFFICIENT_BUFFER);
    Packer pk(buf, fixed);
    pack(pk, buf, item);
    return TRUE;
}

template <class T>
bool ReadList(const std::string& answer, std::vector<T>* out) {
    // The list is a count followed by the records. The loop also ends when the reader runs out, so
    // a count larger than the data does not spin on; the caller then gets false and must drop what
    // was read so far.
    Reader r(answer.data(), answer.size());
    std::uint32_t n = r.U32();
    for (std::uint32_t i = 0; i < n && r.ok(); ++i) {
        T t;
        t.Get(r);
        out->push_back(std::move(t));
    }
    return r.ok();
}

// Null and empty become the same here, so a record built with it does not carry the difference to
// the service.
std::u16string Text(const WCHAR* s) {
    return s ? std::u16string(s) : std::u16string();
}

// Fills a PrinterRec from the record of a level that callers pass in (AddPrinterW, SetPrinterW).
bool PrinterFromLevel(DWORD level, LPBYTE p, PrinterRec* rec, DWORD* err) {
    // A level 0 call must not come here, since a null record is an error at each level. On failure
    // *err is set and rec may be partly filled.
    if (p == nullptr) {
        *err = ERROR_INVALID_PARAMETER;
        return false;
    }
    switch (level) {
        case 1: {
            auto* v = reinterpret_cast<PRINTER_INFO_1W*>(p);
            // Fields that a level does not carry keep the defaults of PrinterRec. The level is
            // sent along with the record, so the service can tell which ones count.
            rec->name = Text(v->pName);
            rec->comment = Text(v->pComment);
            return true;
        }
        case 2: {
            auto* v = reinterpret_cast<PRINTER_INFO_2W*>(p);
            // Checked before the bytes are copied, because the copy goes by the sizes in the
            // header.
            if (!ValidDevMode(v->pDevMode)) {
                *err = ERROR_INVALID_PARAMETER;
                return false;
            }
            rec->server = Text(v->pServerName);
            rec->name = Text(v->pPrinterName);
            rec->share = Text(v->pShareName);
            rec->port = Text(v->pPortName);
            rec->driver = Text(v->pDriverName);
            rec->comment = Text(v->pComment);
            rec->location = Text(v->pLocation);
            rec->devMode = DevModeBytes(v->pDevMode);
            rec->sepFile = Text(v->pSepFile);
            rec->printProcessor = Text(v->pPrintProcessor);
            rec->datatype = Text(v->pDatatype);
            rec->parameters = Text(v->pParameters);
            rec->attributes = v->Attributes;
            rec->priority = v->Priority;
            rec->defaultPriority = v->DefaultPriority;
            rec->startTime = v->StartTime;
            rec->untilTime = v->UntilTime;
            rec->status = v->Status;
            return true;
        }
        case 3: {
            auto* v = reinterpret_cast<PRINTER_INFO_3*>(p);
            // The caller's descriptor is checked here, so that only a sound one travels.
            const auto d = v->pSecurityDescriptor
                               ? corvix::access::ReadDescriptor(v->pSecurityDescriptor)
                               : std::nullopt;
            // Covers a null pointer as well as a descriptor that could not be read: level 3 has
            // nothing else to set, so there is no use in going on.
            if (!d) {
                *err = ERROR_INVALID_SECURITY_DESCR;
                return false;
            }
            // What travels is written anew from the parsed form and not copied from the caller's
            // memory, so it is one flat block whatever the layout of the original.
            const auto bytes = corvix::access::WriteDescriptor(*d);
            rec->security.assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
            return true;
        }
        case 4: {
            auto* v = reinterpret_cast<PRINTER_INFO_4W*>(p);
            rec->name = Text(v->pPrinterName);
            rec->attributes = v->Attributes;
            return true;
        }
        case 5: {
            auto* v = reinterpret_cast<PRINTER_INFO_5W*>(p);
            rec->name = Text(v->pPrinterName);
            rec->port = Text(v->pPortName);
            rec->attributes = v->Attributes;
            rec->notSelectedTimeout = v->DeviceNotSelectedTimeout;
            rec->retryTimeout = v->TransmissionRetryTimeout;
            return true;
        }
        case 8:
        case 9: {
            auto* v = reinterpret_cast<PRINTER_INFO_8W*>(p);
            if (!ValidDevMode(v->pDevMode)) {
                *err = ERROR_INVALID_PARAMETER;
                return false;
            }
            rec->devMode = DevModeBytes(v->pDevMode);
            return true;
        }
        default:
            *err = ERROR_INVALID_LEVEL;
            return false;
    }
}

// `remote`: a connection to another root's service, which the handle then owns.
HANDLE OpenOn(Op op, const std::function<void(Writer&)>& fill,
              const RemoteServer* remote = nullptr) {
    // Held by the unique_ptr until the service has agreed, so each early return frees it. The
    // descriptor inside is a plain number and has to be closed by hand.
    auto c = std::make_unique<ClientHandle>();
    // The handle takes over the remote descriptor, so the caller must not close it, not even after
    // a failed open. Inside the service a local open leaves fd at -1.
    if (remote) {
        c->fd = remote->fd;
        c->server = remote->name;
    } else if (!InProcess()) {
        c->fd = Connect();
        if (c->fd < 0) {
            SetLastError(RPC_S_SERVER_UNAVAILABLE);
            return nullptr;
        }
    }
    // An open has no id to send yet; the service's answer supplies it.
    Writer w = Request(op);
    fill(w);
    std::string answer;
    DWORD err = Exchange(c->fd, w.Data(), &answer);
    Reader r(answer.data(), answer.size());
    std::uint64_t id = err == 0 ? r.U64() : 0;
    // Success without a complete id is treated as a broken answer: a handle with id 0 would
    // otherwise go to the caller.
    if (err == 0 && !r.ok())
        err = RPC_S_SERVER_UNAVAILABLE;
    if (err != 0) {
        if (c->fd >= 0)
            ::close(c->fd);
        SetLastError(err);
        return nullptr;
    }
    // The handle is complete before it enters the list, as from then on another thread can find
    // it. From here ClosePrinter owns it.
    c->id = id;
    ClientHandle* raw = c.release();
    std::lock_guard lock(g_handlesMu);
    g_handles.push_back(raw);
    return raw;
}

}  // namespace

// Lends the file-local CallServer to the other sources of the client; the request must already
// start with its operation code.
DWORD CallServerRequest(const std::string& req, std::string* answer) {
    return CallServer(req, answer);
}

// Lies under the machine root, so clients of different roots reach different services.
std::filesystem::path ServiceSocketPath() {
    return corvix::MachineRoot() / "run" / "spoolerd.sock";
}

}  // namespace corvix::spooler

using namespace corvix::spooler;

extern "C" {

BOOL OpenPrinter2W(LPCWSTR pPrinterName, PHANDLE phPrinter, PPRINTER_DEFAULTSW pDefault,
                   PPRINTER_OPTIONSW pOptions) {
    if (phPrinter == nullptr)
        return Fail(ERROR_INVALID_PARAMETER);
    *phPrinter = nullptr;
    if (pDefault && !ValidDevMode(pDefault->pDevMode))
        return Fail(ERROR_INVALID_PARAMETER);
    // "\\\\server\\queue" of another server goes to that server's service.
    RemoteServer remote;
    // Filled when the name belongs to a connection. The server knows its queue by that name alone
    // and not by the "\\\\server\\" form.
    std::u16string queue;
    if (pPrinterName) {
        DWORD err = 0;
        if (!ResolveConnection(pPrinterName, &remote, &queue, &err))
            return Fail(err);
    }
    // A remote.fd of 0 or more marks a connection. It selects the name that is sent as well as the
    // service that gets it, and both tests must agree.
    HANDLE h = OpenOn(
        Op::OpenPrinter,
        [&](Writer& w) {
            if (remote.fd >= 0)
                w.Str(queue);
            else
                w.Ptr(pPrinterName);
            w.Ptr(pDefault ? pDefault->pDatatype : nullptr);
            w.Bytes(DevModeBytes(pDefault ? pDefault->pDevMode : nullptr));
            // Says whether defaults were given at all, so that DesiredAccess 0 in a record can be
            // told from no record.
            w.U32(pDefault ? 1 : 0);
            w.U32(pDefault ? pDefault->DesiredAccess : 0);
            w.U32(pOptions ? pOptions->dwFlags : 0);
        },
        remote.fd >= 0 ? &remote : nullptr);
    if (h == nullptr)
        return FALSE;
    *phPrinter = h;
    return TRUE;
}

BOOL OpenPrinterW(LPWSTR pPrinterName, PHANDLE phPrinter, LPPRINTER_DEFAULTSW pDefault) {
    return OpenPrinter2W(pPrinterName, phPrinter, pDefault, nullptr);
}

// Order matters here: off the list first, then the farewell to the service, then the memory. A
// second close of the same handle finds nothing in the list and fails with ERROR_INVALID_HANDLE.
BOOL ClosePrinter(HANDLE hPrinter) {
    ClientHandle* c = nullptr;
    {
        std::lock_guard lock(g_handlesMu);
        for (auto it = g_handles.begin(); it != g_handles.end(); ++it) {
            if (*it == hPrinter) {
                c = *it;
                // The iterator is dead after the erase, so the loop has to end at once.
                g_handles.erase(it);
                break;
            }
        }
    }
    if (c == nullptr)
        return Fail(ERROR_INVALID_HANDLE);
    DWORD err = 0;
    {
        // The braces release this lock before the delete below; otherwise the guard would unlock a
        // mutex that no longer exists. Taking it also waits for a call still running on the
        // handle.
        std::lock_guard lock(c->mu);
        // The last gathered bytes still go out. A failure is passed over here because the close
        // goes ahead either way, and the exchange below reports a dead connection.
        if (c->fd >= 0)
            FlushPending(c);
        // Built by hand in the layout that CallHandle makes, operation then id, since CallHandle
        // would no longer find the handle.
        Writer w = Request(Op::ClosePrinter);
        Writer idw;
        idw.U64(c->id);
        std::string req = w.Data() + idw.Data();
        std::string answer;
        err = Exchange(c->fd, req, &answer);
        if (c->fd >= 0)
            ::close(c->fd);
        c->magic = 0;
    }
    // Freed whatever the service answered, so a failed close must not be tried again.
    delete c;
    return err == 0 ? TRUE : Fail(err);
}

BOOL GetPrinterW(HANDLE hPrinter, DWORD Level, LPBYTE pPrinter, DWORD cbBuf, LPDWORD pcbNeeded) {
    auto fixed = FixedSizePrinter(Level);
    if (!fixed)
        return Fail(ERROR_INVALID_LEVEL);
    // The level goes along although the whole record comes back; the choice of fields for the
    // caller is made below.
    Writer w = Request(Op::GetPrinter);
    w.U32(Level);
    std::string answer;
    DWORD err = CallHandle(hPrinter, w, &answer);
    if (err != 0)
        return Fail(err);
    Reader r(answer.data(), answer.size());
    PrinterRec p;
    p.Get(r);
    if (!r.ok())
        return Fail(RPC_S_SERVER_UNAVAILABLE);
    // A queue of another server describes itself as local there. The record passes through
    // AsConnection with the server's name before it is laid out.
    if (ClientHandle* c = Lookup(hPrinter); c && !c->server.empty())
        AsConnection(c->server, &p);
    return PackOne(
        p, *fixed,
        [&](Packer& pk, LPBYTE rec, const PrinterRec& v) { PackPrinter(pk, rec, Level, v); },
        pPrinter, cbBuf, pcbNeeded);
}

BOOL SetPrinterW(HANDLE hPrinter, DWORD Level, LPBYTE pPrinter, DWORD Command) {
    PrinterRec rec;
    // Level 0 has no record: pPrinter is not looked at and an empty PrinterRec fills its place in
    // the request.
    if (Level != 0) {
        DWORD err = 0;
        if (!PrinterFromLevel(Level, pPrinter, &rec, &err))
            return Fail(err);
    }
    Writer w = Request(Op::SetPrinter);
    w.U32(Level);
    w.U32(Command);
    rec.Put(w);
    std::string answer;
    DWORD err = CallHandle(hPrinter, w, &answer);
    return err == 0 ? TRUE : Fail(err);
}

BOOL EnumPrintersW(DWORD Flags, LPWSTR Name, DWORD Level, LPBYTE pPrinterEnum, DWORD cbBuf,
                   LPDWORD pcbNeeded, LPDWORD pcReturned) {
    auto fixed = FixedSizePrinter(Level);
    // Levels 3, 8 and 9 have a fixed size and would pass the first test, so they are excluded by
    // hand.
    if (!fixed || Level == 3 || Level >= 8)
        return Fail(ERROR_INVALID_LEVEL);
    std::vector<PrinterRec> list;
    // CONNECTIONS alone, or with SHARED, skips the local service. Together with LOCAL both lists
    // are joined, local queues first.
    const bool onlyConnections =
        (Flags & PRINTER_ENUM_CONNECTIONS) &&
        !(Flags & (PRINTER_ENUM_LOCAL | PRINTER_ENUM_NAME | PRINTER_ENUM_DEFAULT));
    if (!onlyConnections) {
        Writer w = Request(Op::EnumPrinters);
        w.U32(Flags);
        w.Ptr(Name);
        std::string answer;
        DWORD err = CallServer(w.Data(), &answer);
        if (err != 0)
            return Fail(err);
        if (!ReadList(answer, &list))
            return Fail(RPC_S_SERVER_UNAVAILABLE);
    }
    if (Flags & PRINTER_ENUM_CONNECTIONS) {
        // This user's connections, as their servers show them now; one whose server does not
        // answer is left out.
        for (auto& name : ConnectionNames()) {
            HANDLE h = nullptr;
            // A full open for each connection, so the cost grows with their number. A name that
            // cannot be opened is passed over and does not fail the enumeration.
            if (!OpenPrinterW(name.data(), &h, nullptr))
                continue;
            Writer g = Request(Op::GetPrinter);
            g.U32(2);
            std::string answer;
            if (CallHandle(h, g, &answer) == 0) {
                Reader r(answer.data(), answer.size());
                PrinterRec p;
                p.Get(r);
                if (r.ok()) {
                    // The handle was opened a few lines above and is known to this loop alone, so
                    // the lookup finds it.
                    AsConnection(Lookup(h)->server, &p);
                    list.push_back(std::move(p));
                }
            }
            // Runs after each successful open, also when the query failed; skipping it would leave
            // a socket open for each enumeration.
            ClosePrinter(h);
        }
    }
    return PackList(
        list, *fixed,
        [&](Packer& pk, LPBYTE rec, const PrinterRec& v) { PackPrinter(pk, rec, Level, v); },
        pPrinterEnum, cbBuf, pcbNeeded, pcReturned);
}

HANDLE AddPrinterW(LPWSTR pName, DWORD Level, LPBYTE pPrinter) {
    (void)pName;
    if (Level != 2) {
        SetLastError(ERROR_INVALID_LEVEL);
        return nullptr;
    }
    PrinterRec rec;
    DWORD err = 0;
    if (!PrinterFromLevel(Level, pPrinter, &rec, &err)) {
        SetLastError(err);
        return nullptr;
    }
    // The service answers an added printer as it answers an open, with an id, so the same function
    // makes the handle.
    return OpenOn(Op::AddPrinter, [&](Writer& w) { rec.Put(w); });
}

BOOL DeletePrinter(HANDLE hPrinter) {
    Writer w = Request(Op::DeletePrinter);
    std::string answer;
    DWORD err = CallHandle(hPrinter, w, &answer);
    return err == 0 ? TRUE : Fail(err);
}

BOOL AddPrinterDriverExW(LPWSTR pName, DWORD Level, LPBYTE pDriverInfo, DWORD dwFileCopyFlags) {
    (void)pName;
    if (pDriverInfo == nullptr)
        return Fail(ERROR_INVALID_PARAMETER);
    // Level 1 has no files to install, and level 5 has no record type here.
    if (Level < 2 || Level == 5 || Level > 6)
        return Fail(ERROR_INVALID_LEVEL);
    // Read through the largest type for every level. That is sound only while each field behind
    // level 2 is touched under its level test, since a shorter record ends before it.
    auto* v = reinterpret_cast<DRIVER_INFO_6W*>(pDriverInfo);
    DriverRec d;
    d.version = v->cVersion;
    d.name = Text(v->pName);
    d.environment = Text(v->pEnvironment);
    d.driverPath = Text(v->pDriverPath);
    d.dataFile = Text(v->pDataFile);
    d.configFile = Text(v->pConfigFile);
    // Turns "a", NUL, "b", NUL, NUL into two strings: after "a" total is 2 and p stands on "b",
    // and the loop ends at the empty text. Null gives an empty list. The bound is tested before
    // each text.
    auto multi = [](const WCHAR* p) {
        std::vector<std::u16string> out;
        // A bounded walk: a list longer than this is not a list of file names.
        for (std::size_t total = 0; p && *p && total < 65536;) {
            std::u16string s(p);
            total += s.size() + 1;
            p += s.size() + 1;
            out.push_back(std::move(s));
        }
        return out;
    };
    if (Level >= 3) {
        d.helpFile = Text(v->pHelpFile);
        d.dependentFiles = multi(v->pDependentFiles);
        d.monitorName = Text(v->pMonitorName);
        d.defaultDatatype = Text(v->pDefaultDataType);
    }
    // The same walk as for the dependent files; the field exists from level 4 on.
    if (Level >= 4)
        d.previousNames = multi(v->pszzPreviousNames);
    if (Level >= 6) {
        // Bytewise, since the source is two DWORDs and the target a field of the record that
        // travels.
        std::memcpy(&d.driverDate, &v->ftDriverDate, sizeof d.driverDate);
        d.driverVersion = v->dwlDriverVersion;
        d.mfgName = Text(v->pszMfgName);
        d.oemUrl = Text(v->pszOEMUrl);
        d.hardwareId = Text(v->pszHardwareID);
        d.provider = Text(v->pszProvider);
    }
    Writer w = Request(Op::AddDriver);
    d.Put(w);
    // Follows the record and is not part of it; the service has to read them in this order.
    w.U32(dwFileCopyFlags);
    std::string answer;
    DWORD err = CallServer(w.Data(), &answer);
    return err == 0 ? TRUE : Fail(err);
}

BOOL AddPrinterDriverW(LPWSTR pName, DWORD Level, LPBYTE pDriverInfo) {
    // Without a flags argument, the copying rule is fixed here.
    return AddPrinterDriverExW(pName, Level, pDriverInfo, APD_COPY_NEW_FILES);
}

BOOL EnumPrinterDriversW(LPWSTR pName, LPWSTR pEnvironment, DWORD Level, LPBYTE pDriverInfo,
                         DWORD cbBuf, LPDWORD pcbNeeded, LPDWORD pcReturned) {
    (void)pName;
    auto fixed = FixedSizeDriver(Level);
    if (!fixed)
        return Fail(ERROR_INVALID_LEVEL);
    Writer w = Request(Op::EnumDrivers);
    // The environment goes along as given, null included; the client does not filter the list
    // itself.
    w.Ptr(pEnvironment);
    std::string answer;
    DWORD err = CallServer(w.Data(), &answer);
    if (err != 0)
        return Fail(err);
    std::vector<DriverRec> list;
    if (!ReadList(answer, &list))
        return Fail(RPC_S_SERVER_UNAVAILABLE);
    return PackList(
        list, *fixed,
        [&](Packer& pk, LPBYTE rec, const DriverRec& v) { PackDriver(pk, rec, Level, v); },
        pDriverInfo, cbBuf, pcbNeeded, pcReturned);
}

BOOL GetPrinterDriverW(HANDLE hPrinter, LPWSTR pEnvironment, DWORD Level, LPBYTE pDriverInfo,
                       DWORD cbBuf, LPDWORD pcbNeeded) {
    auto fixed = FixedSizeDriver(Level);
    if (!fixed)
        return Fail(ERROR_INVALID_LEVEL);
    DriverRec d;
    ClientHandle* c = Lookup(hPrinter);
    // An unknown handle goes to the other branch, where CallHandle reports it.
    if (c && !c->server.empty()) {
        // A connection prints with this machine's own copy of the server queue's driver.
        Writer g = Request(Op::GetPrinter);
        g.U32(2);
        std::string answer;
        DWORD err = CallHandle(hPrinter, g, &answer);
        if (err != 0)
            return Fail(err);
        Reader r(answer.data(), answer.size());
        PrinterRec p;
        p.Get(r);
        if (!r.ok())
            return Fail(RPC_S_SERVER_UNAVAILABLE);
        // Asked of the local service and not through the handle, since the driver wanted is the
        // one installed here.
        Writer e = Request(Op::EnumDrivers);
        e.Ptr(pEnvironment);
        err = CallServer(e.Data(), &answer);
        if (err != 0)
            return Fail(err);
        std::vector<DriverRec> own;
        if (!ReadList(answer, &own))
            return Fail(RPC_S_SERVER_UNAVAILABLE);
        // The server's queue gives just the driver's name; version and files are those of the
        // local entry. The first match wins.
        auto it = std::find_if(own.begin(), own.end(), [&](const DriverRec& o) {
            return corvix::IEquals(o.name, p.driver);
        });
        if (it == own.end())
            return Fail(ERROR_UNKNOWN_PRINTER_DRIVER);
        d = *it;
    } else {
        Writer w = Request(Op::GetDriver);
        w.Ptr(pEnvironment);
        std::string answer;
        DWORD err = CallHandle(hPrinter, w, &answer);
        if (err != 0)
            return Fail(err);
        Reader r(answer.data(), answer.size());
        d.Get(r);
        if (!r.ok())
            return Fail(RPC_S_SERVER_UNAVAILABLE);
    }
    return PackOne(
        d, *fixed,
        [&](Packer& pk, LPBYTE rec, const DriverRec& v) { PackDriver(pk, rec, Level, v); },
        pDriverInfo, cbBuf, pcbNeeded);
}

BOOL DeletePrinterDriverExW(LPWSTR pName, LPWSTR pEnvironment, LPWSTR pDriverName,
                            DWORD dwDeleteFlag, DWORD dwVersionFlag) {
    (void)pName;
    if (pDriverName == nullptr)
        return Fail(ERROR_INVALID_PARAMETER);
    Writer w = Request(Op::DeleteDriver);
    w.Ptr(pEnvironment);
    w.Ptr(pDriverName);
    w.U32(dwDeleteFlag);
    w.U32(dwVersionFlag);
    std::string answer;
    DWORD err = CallServer(w.Data(), &answer);
    return err == 0 ? TRUE : Fail(err);
}

BOOL GetPrinterDriverDirectoryW(LPWSTR pName, LPWSTR pEnvironment, DWORD Level,
                                LPBYTE pDriverDirectory, DWORD cbBuf, LPDWORD pcbNeeded) {
    (void)pName;
    if (Level != 1)
        return Fail(ERROR_INVALID_LEVEL);
    const bool x86 = pEnvironment && corvix::IEquals(pEnvironment, u"Windows NT x86");
    // A null or empty environment counts as "Windows x64". Any other name is refused here without
    // asking the service.
    if (pEnvironment && *pEnvironment && !x86 && !corvix::IEquals(pEnvironment, u"Windows x64"))
        return Fail(ERROR_INVALID_ENVIRONMENT);
    // The environment's folder, the parent of the version folder "3\" that holds the files;
    // the 32-bit environment's is its sibling.
    std::u16string dir = corvix::SpoolerDriverDirectory();
    // Trailing separators have to go first, or the cut below would remove an empty piece instead
    // of the version folder.
    while (!dir.empty() && dir.back() == u'\\')
        dir.pop_back();
    // With "D\x64\3\" as the start, this leaves "D\x64"; for the 32-bit environment a second cut
    // gives "D" and the result "D\W32X86".
    auto cut = dir.rfind(u'\\');
    if (cut != std::u16string::npos)
        dir.resize(cut);
    if (x86) {
        cut = dir.rfind(u'\\');
        if (cut != std::u16string::npos)
            dir.resize(cut);
        dir += u"\\W32X86";
    }
    // In bytes with the NUL: a path of 10 characters needs 22. The copy below takes the NUL along
    // from c_str().
    DWORD need = static_cast<DWORD>((dir.size() + 1) * 2);
    if (pcbNeeded)
        *pcbNeeded = need;
    if (pDriverDirectory == nullptr || cbBuf < need)
        return Fail(ERROR_INSUFFICIENT_BUFFER);
    std::memcpy(pDriverDirectory, dir.c_str(), need);
    return TRUE;
}

BOOL AddMonitorW(LPWSTR pName, DWORD Level, LPBYTE pMonitors) {
    (void)pName;
    if (Level != 2)
        return Fail(ERROR_INVALID_LEVEL);
    if (pMonitors == nullptr)
        return Fail(ERROR_INVALID_PARAMETER);
    auto* v = reinterpret_cast<MONITOR_INFO_2W*>(pMonitors);
    // Filled by position, so it depends on MonitorRec keeping the order name, environment,
    // library.
    MonitorRec m{Text(v->pName), Text(v->pEnvironment), Text(v->pDLLName)};
    Writer w = Request(Op::AddMonitor);
    m.Put(w);
    std::string answer;
    DWORD err = CallServer(w.Data(), &answer);
    return err == 0 ? TRUE : Fail(err);
}

BOOL DeleteMonitorW(LPWSTR pName, LPWSTR pEnvironment, LPWSTR pMonitorName) {
    (void)pName;
    (void)pEnvironment;
    if (pMonitorName == nullptr)
        return Fail(ERROR_INVALID_PARAMETER);
    Writer w = Request(Op::DeleteMonitor);
    // The name alone identifies the monitor to the service.
    w.Ptr(pMonitorName);
    std::string answer;
    DWORD err = CallServer(w.Data(), &answer);
    return err == 0 ? TRUE : Fail(err);
}

BOOL EnumMonitorsW(LPWSTR pName, DWORD Level, LPBYTE pMonitors, DWORD cbBuf, LPDWORD pcbNeeded,
                   LPDWORD pcReturned) {
    (void)pName;
    if (Level != 1 && Level != 2)
        return Fail(ERROR_INVALID_LEVEL);
    std::string answer;
    DWORD err = CallServer(Request(Op::EnumMonitors).Data(), &answer);
    if (err != 0)
        return Fail(err);
    std::vector<MonitorRec> list;
    if (!ReadList(answer, &list))
        return Fail(RPC_S_SERVER_UNAVAILABLE);
    // Also the number of bytes the lambda copies, so the record may be built as level 2 in both
    // cases.
    std::size_t fixed = Level == 1 ? sizeof(MONITOR_INFO_1W) : sizeof(MONITOR_INFO_2W);
    return PackList(
        list, fixed,
        [&](Packer& pk, LPBYTE rec, const MonitorRec& m) {
            MONITOR_INFO_2W v{};
            v.pName = pk.Str(m.name);
            // At level 1 the other texts are not packed, as they would take space that no pointer
            // leads to.
            if (Level == 2) {
                v.pEnvironment = pk.Str(m.environment);
                v.pDLLName = pk.Str(m.dll);
            }
            if (rec)
                std::memcpy(rec, &v, fixed);
        },
        pMonitors, cbBuf, pcbNeeded, pcReturned);
}

BOOL EnumPortsW(LPWSTR pName, DWORD Level, LPBYTE pPorts, DWORD cbBuf, LPDWORD pcbNeeded,
                LPDWORD pcReturned) {
    (void)pName;
    if (Level != 1 && Level != 2)
        return Fail(ERROR_INVALID_LEVEL);
    std::string answer;
    DWORD err = CallServer(Request(Op::EnumPorts).Data(), &answer);
    if (err != 0)
        return Fail(err);
    std::vector<PortRec> list;
    if (!ReadList(answer, &list))
        return Fail(RPC_S_SERVER_UNAVAILABLE);
    // 8 or 32 bytes. As with the monitors, a level 2 record is filled and its front copied.
    std::size_t fixed = Level == 1 ? sizeof(PORT_INFO_1W) : sizeof(PORT_INFO_2W);
    return PackList(
        list, fixed,
        [&](Packer& pk, LPBYTE rec, const PortRec& p) {
            PORT_INFO_2W v{};
            v.pPortName = pk.Str(p.name);
            if (Level == 2) {
                v.pMonitorName = pk.Str(p.monitor);
                v.pDescription = pk.Str(p.description);
                v.fPortType = p.type;
            }
            if (rec)
                std::memcpy(rec, &v, fixed);
        },
        pPorts, cbBuf, pcbNeeded, pcReturned);
}

BOOL AddPortExW(LPWSTR pName, DWORD Level, LPBYTE lpBuffer, LPWSTR lpMonitorName) {
    (void)pName;
    // The buffer is read as a level 1 record before the level is looked at. The level itself is
    // sent on for the service to judge.
    auto* info = reinterpret_cast<PORT_INFO_1W*>(lpBuffer);
    if (info == nullptr || info->pName == nullptr || lpMonitorName == nullptr)
        return Fail(ERROR_INVALID_PARAMETER);
    Writer w = Request(Op::AddPortEx);
    w.U32(Level);
    w.Ptr(info->pName);
    w.Ptr(lpMonitorName);
    std::string answer;
    DWORD err = CallServer(w.Data(), &answer);
    return err == 0 ? TRUE : Fail(err);
}

BOOL XcvDataW(HANDLE hXcv, PCWSTR pszDataName, PBYTE pInputData, DWORD cbInputData,
              PBYTE pOutputData, DWORD cbOutputData, PDWORD pcbOutputNeeded, PDWORD pdwStatus) {
    // Both result pointers are required: one carries the monitor's answer, the other the size it
    // wants.
    if (pszDataName == nullptr || pcbOutputNeeded == nullptr || pdwStatus == nullptr)
        return Fail(ERROR_INVALID_PARAMETER);
    if (cbInputData > kMaxValue || cbOutputData > kMaxValue)
        return Fail(ERROR_INVALID_PARAMETER);
    // Presence and size travel apart, so the monitor can be shown what the caller passed, such as
    // a null output pointer with a size.
    XcvRequest q;
    q.dataName = pszDataName;
    q.hasInput = pInputData != nullptr;
    if (q.hasInput)
        q.input.assign(reinterpret_cast<const char*>(pInputData), cbInputData);
    q.inputSize = cbInputData;
    q.hasOutput = pOutputData != nullptr;
    q.outputSize = cbOutputData;
    Writer w = Request(Op::XcvData);
    q.Put(w);
    std::string answer;
    DWORD err = CallHandle(hXcv, w, &answer);
    // Parsed before the error is looked at, because a refusal may still bring the monitor's
    // status. When no answer came at all, the reader fails and *pdwStatus keeps its old value.
    Reader r(answer.data(), answer.size());
    XcvAnswer a;
    a.Get(r);
    if (r.ok())
        *pdwStatus = a.status;
    if (err != 0)
        return Fail(err);
    // The output has to have exactly the size that was asked for. The copy below takes
    // cbOutputData bytes from it, and a shorter answer would be read past its end.
    if (!r.ok() || (q.hasOutput && a.output.size() != cbOutputData))
        return Fail(RPC_S_SERVER_UNAVAILABLE);
    *pcbOutputNeeded = a.needed;
    if (q.hasOutput && cbOutputData > 0)
        std::memcpy(pOutputData, a.output.data(), cbOutputData);
    return TRUE;
}

BOOL SetPortW(LPWSTR pName, LPWSTR pPortName, DWORD dwLevel, LPBYTE pPortInfo) {
    (void)pName;
    if (dwLevel != 3)
        return Fail(ERROR_INVALID_LEVEL);
    if (pPortName == nullptr || pPortInfo == nullptr)
        return Fail(ERROR_INVALID_PARAMETER);
    auto* v = reinterpret_cast<PORT_INFO_3W*>(pPortInfo);
    Writer w = Request(Op::SetPort);
    // The port name goes first and then the three fields of the record in order; the status text
    // may be null.
    w.Ptr(pPortName);
    w.U32(v->dwStatus);
    w.Ptr(v->pszStatus);
    w.U32(v->dwSeverity);
    std::string answer;
    DWORD err = CallServer(w.Data(), &answer);
    return err == 0 ? TRUE : Fail(err);
}

static DWORD GetDataImpl(HANDLE h, bool keyed, LPCWSTR key, LPCWSTR value, LPDWORD pType,
                         LPBYTE pData, DWORD nSize, LPDWORD pcbNeeded) {
    // The unkeyed call needs a value name and the keyed one a key. A keyed call without a value
    // name goes on with an empty name.
    if (value == nullptr && !keyed)
        return ERROR_INVALID_PARAMETER;
    if (keyed && key == nullptr)
        return ERROR_INVALID_PARAMETER;
    // Lowered and not refused: a caller with a huge buffer still gets a value, which is no larger
    // than this bound.
    if (nSize > kMaxValue)
        nSize = kMaxValue;
    Writer w = Request(Op::GetData);
    w.U32(keyed ? 1 : 0);
    w.Ptr(key);
    w.Ptr(value ? value : u"");
    // A null buffer is sent as size 0 with the flag 0, which lets the service tell a question for
    // the size from a buffer of no bytes.
    w.U32(pData ? nSize : 0);
    w.U32(pData ? 1 : 0);
    std::string answer;
    DWORD err = CallHandle(h, w, &answer);
    // Read on failure too, since a too small buffer is reported by an error together with the size
    // needed.
    Reader r(answer.data(), answer.size());
    DWORD type = r.U32();
    DWORD needed = r.U32();
    std::string data = r.Bytes();
    // The service's own error is the better reason when its payload is missing; the transport
    // error stands in when it reported success.
    if (!r.ok())
        return err != 0 ? err : RPC_S_SERVER_UNAVAILABLE;
    if (pcbNeeded)
        *pcbNeeded = needed;
    // On other errors there is no value to describe, and *pType is left as it was.
    if (pType && (err == 0 || err == ERROR_MORE_DATA))
        *pType = type;
    // min keeps the copy within the caller's buffer even if more came back than was asked for.
    if (err == 0 && pData && !data.empty())
        std::memcpy(pData, data.data(), std::min<std::size_t>(data.size(), nSize));
    return err;
}

DWORD GetPrinterDataW(HANDLE hPrinter, LPWSTR pValueName, LPDWORD pType, LPBYTE pData, DWORD nSize,
                      LPDWORD pcbNeeded) {
    return GetDataImpl(hPrinter, false, nullptr, pValueName, pType, pData, nSize, pcbNeeded);
}

DWORD GetPrinterDataExW(HANDLE hPrinter, LPCWSTR pKeyName, LPCWSTR pValueName, LPDWORD pType,
                        LPBYTE pData, DWORD nSize, LPDWORD pcbNeeded) {
    return GetDataImpl(hPrinter, true, pKeyName, pValueName, pType, pData, nSize, pcbNeeded);
}

static DWORD SetDataImpl(HANDLE h, bool keyed, LPCWSTR key, LPCWSTR value, DWORD type,
                         const BYTE* data, DWORD cb) {
    if (keyed && key == nullptr)
        return ERROR_INVALID_PARAMETER;
    // Null data with a count of 0 is a valid empty value; null with a count would be read from
    // nowhere.
    if (data == nullptr && cb != 0)
        return ERROR_INVALID_PARAMETER;
    // Too much data is refused and not cut, since a shortened value would be stored as if it were
    // complete.
    if (cb > kMaxValue)
        return ERROR_INVALID_PARAMETER;
    Writer w = Request(Op::SetData);
    w.U32(keyed ? 1 : 0);
    w.Ptr(key);
    w.Ptr(value ? value : u"");
    w.U32(type);
    w.Bytes(data, cb);
    std::string answer;
    return CallHandle(h, w, &answer);
}

DWORD SetPrinterDataW(HANDLE hPrinter, LPWSTR pValueName, DWORD Type, LPBYTE pData, DWORD cbData) {
    return SetDataImpl(hPrinter, false, nullptr, pValueName, Type, pData, cbData);
}

DWORD SetPrinterDataExW(HANDLE hPrinter, LPCWSTR pKeyName, LPCWSTR pValueName, DWORD Type,
                        LPBYTE pData, DWORD cbData) {
    return SetDataImpl(hPrinter, true, pKeyName, pValueName, Type, pData, cbData);
}

// Shares the shape of the get and set requests: the flag, the key, then the name, where a missing
// name is sent as an empty one.
static DWORD DeleteDataImpl(HANDLE h, bool keyed, LPCWSTR key, LPCWSTR value) {
    if (keyed && key == nullptr)
        return ERROR_INVALID_PARAMETER;
    Writer w = Request(Op::DeleteData);
    w.U32(keyed ? 1 : 0);
    w.Ptr(key);
    w.Ptr(value ? value : u"");
    std::string answer;
    return CallHandle(h, w, &answer);
}

DWORD DeletePrinterDataW(HANDLE hPrinter, LPWSTR pValueName) {
    return DeleteDataImpl(hPrinter, false, nullptr, pValueName);
}

DWORD DeletePrinterDataExW(HANDLE hPrinter, LPCWSTR pKeyName, LPCWSTR pValueName) {
    return DeleteDataImpl(hPrinter, true, pKeyName, pValueName);
}

DWORD EnumPrinterDataExW(HANDLE hPrinter, LPCWSTR pKeyName, LPBYTE pEnumValues, DWORD cbEnumValues,
                         LPDWORD pcbEnumValues, LPDWORD pnEnumValues) {
    if (pKeyName == nullptr || pcbEnumValues == nullptr || pnEnumValues == nullptr)
        return ERROR_INVALID_PARAMETER;
    Writer w = Request(Op::EnumData);
    w.Ptr(pKeyName);
    std::string answer;
    DWORD err = CallHandle(hPrinter, w, &answer);
    if (err != 0)
        return err;
    std::vector<ValueRec> list;
    if (!ReadList(answer, &list))
        return RPC_S_SERVER_UNAVAILABLE;
    *pnEnumValues = 0;
    std::size_t fixed = sizeof(PRINTER_ENUM_VALUESW) * list.size();
    // Used for counting and for writing like the pack functions above; e is built locally and
    // copied when there is a record to fill.
    auto pack = [&](Packer& pk, LPBYTE rec, const ValueRec& v) {
        PRINTER_ENUM_VALUESW e{};
        e.pValueName = pk.Str(v.name);
        e.cbValueName = static_cast<DWORD>((v.name.size() + 1) * 2);
        e.dwType = v.type;
        // A value without data still gets a pointer in the writing pass, so cbData and not the
        // pointer says whether there is something to read.
        e.pData = pk.Raw(v.data);
        e.cbData = static_cast<DWORD>(v.data.size());
        if (rec)
            std::memcpy(rec, &e, sizeof e);
    };
    // The two passes are written out here because this call returns its error and reports
    // ERROR_MORE_DATA, where PackList sets the last error.
    Packer count(nullptr, fixed);
    for (auto& v : list)
        pack(count, nullptr, v);
    *pcbEnumValues = static_cast<DWORD>(count.Size());
    // No values means 0 bytes, which fits even a null buffer and succeeds with a count of 0.
    if (count.Size() > cbEnumValues || (pEnumValues == nullptr && !list.empty()))
        return ERROR_MORE_DATA;
    Packer pk(pEnumValues, fixed);
    for (std::size_t i = 0; i < list.size(); ++i)
        pack(pk, pEnumValues + i * sizeof(PRINTER_ENUM_VALUESW), list[i]);
    *pnEnumValues = static_cast<DWORD>(list.size());
    return ERROR_SUCCESS;
}

DWORD StartDocPrinterW(HANDLE hPrinter, DWORD Level, LPBYTE pDocInfo) {
    if (Level != 1 && Level != 2) {
        SetLastError(ERROR_INVALID_LEVEL);
        return 0;
    }
    if (pDocInfo == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // Level 2 is read by the same type; its first three fields are all that is sent.
    auto* d = reinterpret_cast<DOC_INFO_1W*>(pDocInfo);
    Writer w = Request(Op::StartDoc);
    w.Ptr(d->pDocName);
    w.Ptr(d->pOutputFile);
    w.Ptr(d->pDatatype);
    std::string answer;
    DWORD err = CallHandle(hPrinter, w, &answer);
    if (err != 0) {
        SetLastError(err);
        return 0;
    }
    Reader r(answer.data(), answer.size());
    // The job id. An answer too short to hold one is not reported as an error here.
    return r.U32();
}

// For operations that consist of the handle alone. CallHandle sends gathered data first, so the
// end of a page or document comes behind its last bytes, and an abort does as well.
static BOOL Simple(HANDLE h, Op op) {
    Writer w = Request(op);
    std::string answer;
    DWORD err = CallHandle(h, w, &answer);
    return err == 0 ? TRUE : Fail(err);
}

BOOL StartPagePrinter(HANDLE hPrinter) {
    return Simple(hPrinter, Op::StartPage);
}
BOOL EndPagePrinter(HANDLE hPrinter) {
    return Simple(hPrinter, Op::EndPage);
}
BOOL EndDocPrinter(HANDLE hPrinter) {
    return Simple(hPrinter, Op::EndDoc);
}
BOOL AbortPrinter(HANDLE hPrinter) {
    return Simple(hPrinter, Op::Abort);
}

BOOL WritePrinter(HANDLE hPrinter, LPVOID pBuf, DWORD cbBuf, LPDWORD pcWritten) {
    if (pcWritten == nullptr || (pBuf == nullptr && cbBuf != 0))
        return Fail(ERROR_INVALID_PARAMETER);
    *pcWritten = 0;
    ClientHandle* c = Lookup(hPrinter);
    if (c == nullptr)
        return Fail(ERROR_INVALID_HANDLE);
    // Writes stream without a round trip each; every few hundred kilobytes (and at the end of
    // the document) the service answers, so a cancelled job shows soon.
    constexpr DWORD kPiece = 4u << 20;
    // The service must answer once the bytes sent without an answer, those gathered and the new
    // piece together reach 4 MiB.
    constexpr std::uint64_t kAckEvery = 4u << 20;
    // Small writes wait until there is 1 MiB of them. At 4 KiB each, the 256th write sends the
    // first message and the 1024th in a row reaches 4 MiB and waits for the answer.
    constexpr std::size_t kGather = 1u << 20;
    constexpr DWORD kSendDirect = kGather;
    DWORD done = 0;
    // A do loop, so an empty write also passes once and still succeeds on a valid handle.
    do {
        // 10 MiB is cut into 4, 4 and 2. The first two reach the limit and are answered; the last
        // stays below it and goes out quietly.
        DWORD n = std::min(kPiece, cbBuf - done);
        // Taken for each piece anew, so another call on the same handle may come in between two
        // pieces of a long write.
        std::lock_guard lock(c->mu);
        const char* src = static_cast<const char*>(pBuf) + done;
        DWORD err = 0;
        // In-process handles fail the first test and get an answer to each write, as there is no
        // round trip to save.
        if (c->fd >= 0 && c->unacked + c->pending.size() + n < kAckEvery) {
            if (n >= kSendDirect) {
                // Large writes go out from the caller's buffer, without a copy.
                if (!FlushPending(c) || !SendQuietWrite(c, std::string_view(src, n)))
                    err = RPC_S_SERVER_UNAVAILABLE;
            } else {
                // Small writes are gathered into larger messages.
                c->pending.append(src, n);
                if (c->pending.size() >= kGather && !FlushPending(c))
                    err = RPC_S_SERVER_UNAVAILABLE;
            }
        } else {
            // The gathered bytes are older than this piece and must reach the service first.
            if (c->fd >= 0 && !FlushPending(c))
                err = RPC_S_SERVER_UNAVAILABLE;
            Writer w = Request(Op::Write);
            w.U64(c->id);
            // 0 asks for an answer. It also brings back failures of the quiet writes before it,
            // which had no way to report them.
            w.U32(0);
            w.Bytes(src, n);
            std::string answer;
            // After a failed flush the exchange is skipped; sending this piece would leave a hole
            // in the document.
            if (err == 0)
                err = Exchange(c->fd, w.Data(), &answer);
            // The answer settles all that was sent before, so the count starts over.
            c->unacked = 0;
        }
        if (err != 0) {
            *pcWritten = done;
            return Fail(err);
        }
        // Advanced only after the piece went through, so on failure *pcWritten leaves out the
        // failed piece. Bytes that were merely gathered do count as written.
        done += n;
    } while (done < cbBuf);
    *pcWritten = done;
    return TRUE;
}

BOOL GetJobW(HANDLE hPrinter, DWORD JobId, DWORD Level, LPBYTE pJob, DWORD cbBuf,
             LPDWORD pcbNeeded) {
    if (Level != 1 && Level != 2)
        return Fail(ERROR_INVALID_LEVEL);
    Writer w = Request(Op::GetJob);
    w.U32(JobId);
    std::string answer;
    DWORD err = CallHandle(hPrinter, w, &answer);
    if (err != 0)
        return Fail(err);
    // The service sends the full job whatever the level; PackJob picks the fields.
    Reader r(answer.data(), answer.size());
    JobRec j;
    j.Get(r);
    if (!r.ok())
        return Fail(RPC_S_SERVER_UNAVAILABLE);
    std::size_t fixed = Level == 1 ? sizeof(JOB_INFO_1W) : sizeof(JOB_INFO_2W);
    return PackOne(
        j, fixed, [&](Packer& pk, LPBYTE rec, const JobRec& v) { PackJob(pk, rec, Level, v); },
        pJob, cbBuf, pcbNeeded);
}

BOOL SetJobW(HANDLE hPrinter, DWORD JobId, DWORD Level, LPBYTE pJob, DWORD Command) {
    if (Level != 0 && Level != 1 && Level != 2)
        return Fail(ERROR_INVALID_LEVEL);
    // Level 0 is a bare command and may come without a record.
    if (Level != 0 && pJob == nullptr)
        return Fail(ERROR_INVALID_PARAMETER);
    // Holds what the level can change, defaults elsewhere. Names of printer, machine and user are
    // not taken from the caller's record.
    JobRec j;
    if (Level == 1) {
        auto* v = reinterpret_cast<JOB_INFO_1W*>(pJob);
        j.document = Text(v->pDocument);
        j.priority = v->Priority;
        j.position = v->Position;
        j.statusText = Text(v->pStatus);
        j.status = v->Status;
        j.totalPages = v->TotalPages;
        j.pagesPrinted = v->PagesPrinted;
    } else if (Level == 2) {
        auto* v = reinterpret_cast<JOB_INFO_2W*>(pJob);
        // The device mode exists at level 2 alone and has to be checked before DevModeBytes trusts
        // its sizes.
        if (!ValidDevMode(v->pDevMode))
            return Fail(ERROR_INVALID_PARAMETER);
        j.document = Text(v->pDocument);
        j.notifyName = Text(v->pNotifyName);
        j.priority = v->Priority;
        j.position = v->Position;
        j.statusText = Text(v->pStatus);
        j.status = v->Status;
        j.startTime = v->StartTime;
        j.untilTime = v->UntilTime;
        j.totalPages = v->TotalPages;
        j.pagesPrinted = v->PagesPrinted;
        j.devMode = DevModeBytes(v->pDevMode);
    }
    Writer w = Request(Op::SetJob);
    w.U32(JobId);
    w.U32(Level);
    w.U32(Command);
    // Sent for level 0 too, then with defaults, so the request has one layout for all levels.
    j.Put(w);
    std::string answer;
    DWORD err = CallHandle(hPrinter, w, &answer);
    return err == 0 ? TRUE : Fail(err);
}

BOOL EnumJobsW(HANDLE hPrinter, DWORD FirstJob, DWORD NoJobs, DWORD Level, LPBYTE pJob, DWORD cbBuf,
               LPDWORD pcbNeeded, LPDWORD pcReturned) {
    if (Level != 1 && Level != 2)
        return Fail(ERROR_INVALID_LEVEL);
    Writer w = Request(Op::EnumJobs);
    // The range is applied by the service: the client sends the first position and the count as
    // given and returns whatever comes back.
    w.U32(FirstJob);
    w.U32(NoJobs);
    std::string answer;
    DWORD err = CallHandle(hPrinter, w, &answer);
    if (err != 0)
        return Fail(err);
    std::vector<JobRec> list;
    if (!ReadList(answer, &list))
        return Fail(RPC_S_SERVER_UNAVAILABLE);
    std::size_t fixed = Level == 1 ? sizeof(JOB_INFO_1W) : sizeof(JOB_INFO_2W);
    return PackList(
        list, fixed, [&](Packer& pk, LPBYTE rec, const JobRec& v) { PackJob(pk, rec, Level, v); },
        pJob, cbBuf, pcbNeeded, pcReturned);
}

}  // extern "C"

namespace corvix::spooler {

// Asks for all ports and searches them here. An empty result can mean an unknown port, a port
// without an installed monitor or a service that did not answer.
std::u16string InstalledMonitorOfPort(const std::u16string& port) {
    std::string answer;
    std::vector<PortRec> list;
    if (CallServer(Request(Op::EnumPorts).Data(), &answer) != 0 || !ReadList(answer, &list))
        return {};
    for (auto& p : list)
        if (corvix::IEquals(p.name, port))
            return p.installedMonitor;
    return {};
}

// False for an unreachable service and for an unknown port alike. The three results are required
// and are written just when the port is found, so on false they keep their old values.
bool QueryPortStatus(const std::u16string& port, unsigned* status, std::u16string* text,
                     unsigned* severity) {
    std::string answer;
    if (CallServer(Request(Op::EnumPorts).Data(), &answer) != 0)
        return false;
    std::vector<PortRec> list;
    if (!ReadList(answer, &list))
        return false;
    for (auto& p : list) {
        if (corvix::IEquals(p.name, port)) {
            *status = p.status;
            *text = p.statusText;
            *severity = p.severity;
            return true;
        }
    }
    return false;
}

}  // namespace corvix::spooler
