// The inside of the spooler service, shared by the files that hold its parts: the state it
// keeps, the registry paths it keeps it under, and the service class whose members those
// files define (persist, monitorhost, despool, sessions, dispatch and one file per family of
// requests).
#pragma once

#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/wstr.h"
#include "registry/regkey.h"
#include "registry/winreg.h"
#include "spooler/service.h"
#include "wire.h"

namespace corvix::spooler::svc {

namespace fs = std::filesystem;

inline const std::u16string kPrint = u"SYSTEM\\CurrentControlSet\\Control\\Print";
inline const std::u16string kPrinters = kPrint + u"\\Printers";
inline const std::u16string kMonitors = kPrint + u"\\Monitors";
inline const std::u16string kDrivers = kPrint + u"\\Environments\\Windows x64\\Drivers\\Version-3";
inline const std::u16string kEnvironment = u"Windows x64";
// Known, and without drivers: nothing here runs 32-bit drivers.
inline const std::u16string kEnvironmentX86 = u"Windows NT x86";
inline const std::u16string kDataKey = u"PrinterDriverData";
constexpr DWORD kUntouched = 0xFFFFFFFFu;
constexpr std::size_t kMaxConnections = 512;
// Of those, each account other than an administrator's gets this many, and this many stay for
// administrators (the service's own calls among them).
constexpr std::size_t kAccountShare = 64;
constexpr std::size_t kAdminReserve = 64;
// Port status as monitors and administrators set it: bounded texts and entries.
constexpr std::size_t kMaxPortName = 256;
constexpr std::size_t kMaxPortStatusText = 512;
constexpr std::size_t kMaxPortStatuses = 1024;
// Frames longer than this have their rights checked before their body is read.
constexpr std::uint32_t kCheckBeforeBody = 64 * 1024;

inline std::u16string Lower(std::u16string_view s) {
    return corvix::ToLowerAscii(s);
}

// ---- the registry (HKLM) ------------------------------------------------------------------

using registry::Key;

// The service's keys under HKLM; each gives the registry's result.
LSTATUS CreateKey(const std::u16string& path, Key* out);
LSTATUS OpenKey(const std::u16string& path, Key* out);
// Deletes the key and everything below it; a key that is not there counts as deleted.
LSTATUS DeleteTree(const std::u16string& path);

// Reads of values the service wrote itself: a missing value or one of another type reads as
// `def` (or empty).
std::u16string ReadStr(const Key& k, std::u16string_view name);
DWORD ReadDword(const Key& k, std::u16string_view name, DWORD def);
std::vector<std::u16string> ReadMulti(const Key& k, std::u16string_view name);
std::uint64_t ReadQword(const Key& k, std::u16string_view name);  // 0 when missing
std::vector<std::u16string> SubKeys(const Key& k);
std::vector<ValueRec> Values(const Key& k);

// Writes several values, stopping at the first that fails: `rc` is that failure.
struct Writes {
    const Key& k;
    LSTATUS rc = ERROR_SUCCESS;
    Writes& Str(std::u16string_view name, std::u16string_view v) {
        if (rc == ERROR_SUCCESS)
            rc = k.SetString(name, v);
        return *this;
    }
    Writes& Dword(std::u16string_view name, DWORD v) {
        if (rc == ERROR_SUCCESS)
            rc = k.SetDword(name, v);
        return *this;
    }
    Writes& Bin(std::u16string_view name, DWORD type, std::string_view v) {
        if (rc == ERROR_SUCCESS)
            rc = k.Set(name, type, v.data(), static_cast<DWORD>(v.size()));
        return *this;
    }
    Writes& Multi(std::u16string_view name, const std::vector<std::u16string>& v) {
        if (rc == ERROR_SUCCESS)
            rc = k.SetMultiString(name, v);
        return *this;
    }
    // Deletes the value; one that is not there counts as deleted.
    Writes& Delete(std::u16string_view name) {
        if (rc == ERROR_SUCCESS) {
            rc = k.DeleteValue(name);
            if (rc == ERROR_FILE_NOT_FOUND)
                rc = ERROR_SUCCESS;
        }
        return *this;
    }
};

// ---- state --------------------------------------------------------------------------------

// Printer data of one queue: keys and value names compare without case; stored originals.
struct DataKey {
    std::u16string name;
    std::map<std::u16string, ValueRec> values;  // by lower-case name
};

struct Job {
    JobRec rec;
    std::uint32_t ownerUid = 0;
    std::uint32_t ownerGid = 0;
    std::u16string queue;
    std::u16string outputFile;  // the client's, for a port that writes a file
    std::uint64_t spooled = 0;
    bool spooling = true;
    bool printing = false;
    bool deleteRequested = false;
    bool restartRequested = false;
    bool removed = false;
    // Printed on a queue that keeps printed jobs: it stays known but never prints again.
    bool kept = false;
    std::uint64_t order = 0;     // its place among the queue's jobs, kept across restarts
    std::uint64_t wakeAt = 0;    // the despooler waits for data up to here
    std::uint64_t reserved = 0;  // spool file space allocated ahead of the data
    // The driver's DevQueryPrintEx: asked once; a refused job waits, the next ones print.
    bool devQueryAsked = false;
    bool devQueryRefused = false;
};

// The despooler takes data in batches of this much while the client still writes.
constexpr std::uint64_t kBatch = 256 * 1024;

// The data of a large write still in the client's socket: it goes from there into the spool
// file through a pipe, without a copy into the service. `left` is what the socket still holds.
struct SocketData {
    int sock = -1;
    std::uint32_t left = 0;
    int pipe[2] = {-1, -1};  // the connection's, made at the first large write
    bool noSplice = false;   // the kernel refused: copy instead

    ~SocketData() { ClosePipe(); }
    void ClosePipe() {
        for (int& p : pipe) {
            if (p >= 0)
                ::close(p);
            p = -1;
        }
    }
};

// Write frames with at least this much data are taken from the socket in the kernel.
constexpr std::uint32_t kSpliceMin = 16 * 1024;
constexpr std::size_t kWriteHead = 20;  // op, handle, flags, data length
constexpr std::size_t kPipeSize = 1u << 20;
// A large document's spool file gets its space this much at a time, not page by page.
constexpr std::uint64_t kReserveFrom = 1u << 20;
constexpr std::uint64_t kReserveStep = 8u << 20;

// Takes what `src` still holds of a write off the socket (after a failure), keeping the framing.
bool DrainSocket(SocketData& src);
bool WriteAllAt(int fd, const char* p, std::size_t n, std::uint64_t at);
// Moves all of `src` into `fd` from offset `at`; false when the file refused some of it (the
// rest is still in the socket then) or the socket broke.
bool SpoolFromSocket(SocketData& src, int fd, std::uint64_t at);

class ServiceImpl;

struct Monitor {
    ServiceImpl* service = nullptr;  // the service that loaded it
    std::u16string name, dll;
    void* lib = nullptr;
    MONITOR2 table{};
    HANDLE hMonitor = nullptr;
    HKEY root = nullptr;
    MONITORINIT init{};
    std::u16string serverName;
};

struct PortBinding {
    std::u16string port, printer;
    Monitor* pm = nullptr;
    HANDLE hPort = nullptr;
    Monitor* lm = nullptr;
    HANDLE hLm = nullptr;
    std::mutex docMu;   // one document at a time on a port
    bool busy = false;  // a job of a pooled queue has the port (guarded by the service's lock)
    // The entries that documents go through: the language monitor's when there is one.
    const MONITOR2& Doc() const { return lm ? lm->table : pm->table; }
    HANDLE DocHandle() const { return lm ? hLm : hPort; }
};

// The ports of a queue's port list ("USB001,USB002", a pool): split at commas, blanks trimmed,
// empty entries dropped, each port once.
std::vector<std::u16string> PoolPorts(const std::u16string& list);
std::u16string JoinPorts(const std::vector<std::u16string>& ports);
bool ListHasPort(const std::u16string& list, const std::u16string& port);

struct PortStatus {
    DWORD status = 0, severity = 0;
    std::u16string text;
};

// The driver's first-use set-up of a queue (DrvConvertDevMode): done once it gave the queue its
// DEVMODE; a failed one runs again at the next open.
enum class SetUp { Pending, Running, Done, Failed };

struct Queue {
    PrinterRec info;
    SetUp setUp = SetUp::Done;
    std::map<std::uint32_t, std::string> userDevModes;
    std::map<std::u16string, DataKey> data;  // by lower-case key; "" is the base key
    std::deque<std::uint32_t> jobs;
    bool paused = false;
    bool deleting = false;
    bool removed = false;
    // Used offline because its USB port monitor cannot open the device: shown and obeyed as
    // PRINTER_ATTRIBUTE_WORK_OFFLINE beside a manual offline, never stored, and cleared only by
    // the monitor (or by the user switching the queue online).
    bool autoOffline = false;
    std::thread worker;
};

// An open Xcv channel: the monitor's handle, closed with the last copy of it (never under mu_).
struct XcvChannel {
    Monitor* monitor = nullptr;
    HANDLE hXcv = nullptr;
    ~XcvChannel() {
        if (monitor && monitor->table.pfnXcvClosePort)
            monitor->table.pfnXcvClosePort(hXcv);
    }
};

struct SHandle {
    std::uint64_t id = 0;
    std::uint64_t session = 0;
    Identity who;
    std::u16string queue;  // empty: the server
    ACCESS_MASK granted = 0;
    std::string devMode;
    std::u16string datatype;
    std::uint32_t job = 0;  // the document in progress
    DWORD deferred = 0;     // the failure of a write that had no answer
    int spoolFd = -1;       // the document's spool file, written at the spooled size
    bool noCache = false;
    std::shared_ptr<XcvChannel> xcv;  // set on an Xcv handle
};

// ---- helpers ------------------------------------------------------------------------------

std::u16string UserName(std::uint32_t uid);
std::u16string MachineName();  // "\\\\host"
// HKLM "...\Print" "ServerName" (written at start from the computer name), no leading "\\".
std::u16string OwnServerName();
SYSTEMTIME NowUtc();
bool ValidQueueName(const std::u16string& n);
// A library name that stays inside the system folder.
bool ValidDllName(const std::u16string& n);

class ServiceImpl final : public Service {
public:
    explicit ServiceImpl(const ServiceOptions& o) : options_(o) {}
    ~ServiceImpl() override { Stop(); }

    bool Init(std::string* error);
    void Stop() override;

    std::string Dispatch(std::uint64_t session, const Identity& who, std::string_view req,
                         bool* noReply = nullptr, SocketData* data = nullptr);
    static std::string InProcessThunk(void* ctx, const Identity& who, std::string_view req) {
        return static_cast<ServiceImpl*>(ctx)->Dispatch(0, who, req);
    }
    // The USB port monitor's mark on the queues printing to `port` (see portoffline.h).
    void MarkPortOffline(const std::u16string& port, bool offline);

private:
    // What a request needs before its handler runs.
    enum class Right {
        None,        // anyone who may connect; the handler decides
        Admin,       // a machine administrator
        Use,         // a handle with use or administer rights
        Administer,  // a handle with administer rights
        Service,     // a call made inside the service (a monitor's), or an administrator
    };
    // One request as its handler sees it; `h` is a copy of the handle for requests on one.
    struct Call {
        std::uint64_t session;
        const Identity& who;
        Reader& r;
        Writer& w;
        SHandle* h;
        std::uint64_t hid;
        bool* noReply;
        SocketData* data;
    };
    struct Route {
        Op op;
        bool onHandle;
        Right right;
        DWORD (*run)(ServiceImpl& s, Call& c);
    };
    // The route of `op`, or null for an unknown operation.
    static const Route* RouteOf(std::uint32_t op);
    bool Permitted(const Route& route, std::uint64_t session, const Identity& who,
                   const SHandle* h);
    // Reads a request's code and (for requests on a handle) its handle from `r`, and checks
    // the route's rights: 0, or the error that answers the request.
    DWORD Admit(std::uint64_t session, const Identity& who, Reader& r, const Route** route,
                SHandle* copy, std::uint64_t* hid);

    // requests
    DWORD OpOpen(std::uint64_t session, const Identity& who, Reader& r, Writer& w, bool add);
    DWORD OpClose(std::uint64_t h);
    DWORD OpGetPrinter(SHandle& h, Reader& r, Writer& w);
    DWORD OpSetPrinter(SHandle& h, Reader& r);
    DWORD OpEnumPrinters(Reader& r, Writer& w);
    DWORD OpDeletePrinter(SHandle& h);
    DWORD OpAddDriver(Reader& r);
    DWORD OpEnumDrivers(Reader& r, Writer& w);
    DWORD OpGetDriver(SHandle& h, Reader& r, Writer& w);
    DWORD OpDeleteDriver(Reader& r);
    DWORD OpAddMonitor(Reader& r);
    DWORD OpDeleteMonitor(Reader& r);
    DWORD OpEnumMonitors(Writer& w);
    DWORD OpEnumPorts(Writer& w);
    DWORD OpAddPortEx(Reader& r);
    DWORD OpDeletePort(Reader& r);
    DWORD OpSetPort(Reader& r);
    DWORD OpGetData(SHandle& h, Reader& r, Writer& w);
    DWORD OpSetData(SHandle& h, Reader& r);
    DWORD OpEnumData(SHandle& h, Reader& r, Writer& w);
    DWORD OpDeleteData(SHandle& h, Reader& r);
    DWORD OpStartDoc(SHandle& h, Reader& r, Writer& w);
    DWORD OpPage(std::uint64_t hid, bool end);
    DWORD OpWrite(SHandle& h, Reader& r, bool* noReply, SocketData* src);
    DWORD OpEndDoc(SHandle& h, bool abort);
    // A document's end: printable, or dropped (it leaves once nothing prints it).
    void EndDocumentLocked(Job& j, bool drop);
    DWORD OpGetJob(SHandle& h, Reader& r, Writer& w);
    DWORD OpSetJob(SHandle& h, Reader& r);
    DWORD OpEnumJobs(SHandle& h, Reader& r, Writer& w);
    // Xcv and the port requests for monitors without a user interface (xcv.cpp).
    DWORD OpenXcv(SHandle& h, std::u16string_view object, ACCESS_MASK want);
    DWORD OpXcvData(SHandle& h, Reader& r, Writer& w);
    DWORD OpAddPort(Reader& r);
    DWORD OpConfigurePort(Reader& r);
    Monitor* MonitorOfPort(const std::u16string& port);

    // The driver's user interface inside the service (driverhost.cpp). Each runs the driver
    // on a thread of its own, as the service, holding no lock.
    void RunSetUp(const std::u16string& queue);  // the first-use set-up; waits for it
    void StartSetUps();                          // at start, for queues without a DEVMODE
    void DriverPrinterEvent(const std::u16string& queue, INT event);
    // False when the driver holds the job back (its text in the job's status text).
    bool DriverAllowsJob(const std::u16string& queue, std::uint32_t job);
    std::u16string ConfigFileOf(const std::u16string& queue);

    bool IsAdmin(const Identity& who);
    bool IsLocalUser(const Identity& who) const { return who.uid == 0 || who.uid >= 1000; }
    // Rights from the queue's descriptor (queuerights.cpp): on the queue, and on a job of
    // `owner` in it.
    ACCESS_MASK QueueRights(const Queue& q, std::uint32_t uid) const;
    ACCESS_MASK JobRights(const Queue& q, std::uint32_t uid, std::uint32_t owner) const;
    // A new descriptor for the queue, as SetPrinterW level 3 gives it.
    DWORD SetQueueSecurity(Queue& q, const std::string& descriptor, ACCESS_MASK granted);
    // The queue's descriptor as callers read it (the default one when it has none).
    std::string QueueSecurity(const Queue& q) const;

    // state (mu_ held)
    Queue* FindQueue(const std::u16string& name);
    void FillPrinter(const Queue& q, PrinterRec* out);
    static DWORD EffectiveAttributes(const Queue& q);
    // The stores' results: memory changes only after the store took the change.
    DWORD SaveQueue(const PrinterRec& p, bool paused);
    DWORD SaveUserDevMode(const std::u16string& queue, std::uint32_t uid,
                          const std::string& devMode);  // empty: removed
    DWORD SaveJob(const Job& j);
    // Puts a job's stored record and the spool folder's entries on the disk; runs unlocked.
    DWORD SyncJobRecord(std::uint32_t id) const;
    // What a job's record holds, to tell whether it changed.
    static std::string RecordBytes(const Job& j);
    void RemoveJobLocked(std::uint32_t id);
    std::u16string DataPath(const Queue& q, const std::u16string& keyName) const;
    fs::path SplPath(std::uint32_t id) const;
    fs::path ShdPath(std::uint32_t id) const;

    // monitors and ports (mu_ not held)
    void LoadMonitors();
    bool LoadMonitor(const std::u16string& name, const std::u16string& dll, DWORD* err);
    std::vector<PortRec> AllPorts();
    // Every port of a queue's port list is a known port; the list written in its one form.
    DWORD CheckPortList(std::u16string* list);
    // Binds every port of the queue's list; the first port's binding.
    std::shared_ptr<PortBinding> EnsureBinding(const std::u16string& queue);
    std::shared_ptr<PortBinding> BindPort(const std::u16string& port, const std::u16string& queue,
                                          const std::u16string& driver);
    // A port of a pooled queue that no job holds, marked as held; null when all are busy.
    std::shared_ptr<PortBinding> TakeFreePort(const std::u16string& queue);
    std::shared_ptr<PortBinding> BindingOf(const std::u16string& port);
    void ClosePortBinding(const std::u16string& port);

    void LoadDrivers();
    void LoadQueues();
    void LoadJobs();
    void StartWorker(Queue& q);
    void Worker(std::u16string queue);
    void PrintJob(const std::shared_ptr<PortBinding>& b, std::uint32_t id);

    void AcceptLoop();
    void Serve(int fd, std::uint64_t session, Identity who);
    void DropSession(std::uint64_t session);

    ServiceOptions options_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::map<std::u16string, std::unique_ptr<Queue>> queues_;  // by lower-case name
    std::map<std::uint32_t, std::unique_ptr<Job>> jobs_;
    std::map<std::uint64_t, std::unique_ptr<SHandle>> handles_;
    std::map<std::u16string, std::unique_ptr<Monitor>> monitors_;  // by lower-case name
    std::map<std::u16string, PortStatus> portStatus_;
    std::map<std::u16string, std::shared_ptr<PortBinding>> bindings_;  // by lower-case port
    std::map<std::u16string, DriverRec> drivers_;                      // by lower-case name
    std::mutex bindMu_;
    std::uint64_t nextHandle_ = 1;
    std::uint32_t nextJob_ = 1;
    std::uint64_t nextOrder_ = 1;
    std::atomic<std::uint64_t> nextSession_{1};
    bool stopping_ = false;
    int poolJobs_ = 0;  // jobs of pooled queues printing on threads of their own
    bool stopped_ = false;

    int listenFd_ = -1;
    std::thread acceptThread_;
    std::mutex connMu_;
    std::map<std::uint64_t, int> conns_;
    std::condition_variable connCv_;
    std::size_t liveConns_ = 0;
    std::map<std::uint32_t, std::size_t> accountConns_;  // by uid
    fs::path spoolDir_;
    std::mutex setUpMu_;
    std::vector<std::thread> setUps_;  // the set-ups started at start, joined at stop
};

// The service whose in-process API is registered, if any.
extern std::atomic<ServiceImpl*> g_inProcess;

}  // namespace corvix::spooler::svc
