// Requests on printers: open (and add), close, get, set, enumerate and delete.
#include <unistd.h>

#include <algorithm>
#include <cstddef>

#include "service_impl.h"
#include "spooler/winddiui.h"

namespace corvix::spooler::svc {

// Asks for whatever rights the caller may have: when this bit is set, OpOpen replaces the whole
// request with the rights the queue allows.
constexpr ACCESS_MASK kMaximumAllowed = 0x02000000;

// Both branches fill a handle that nobody else can see yet. It enters handles_ at the very end, so
// an early return frees it and leaves no id behind. Neither branch still holds mu_ when RunSetUp
// is called.
DWORD ServiceImpl::OpOpen(std::uint64_t session, const Identity& who, Reader& r, Writer& w,
                          bool add) {
    auto h = std::make_unique<SHandle>();
    bool retrySetUp = false;
    h->session = session;
    h->who = who;
    if (!IsLocalUser(who))
        return ERROR_ACCESS_DENIED;
    if (add) {
        PrinterRec p;
        p.Get(r);
        if (!r.AtEnd())
            return ERROR_INVALID_PARAMETER;
        if (!ValidQueueName(p.name))
            return ERROR_INVALID_PRINTER_NAME;
        if (p.printProcessor.empty())
            p.printProcessor = u"winprint";
        if (p.datatype.empty())
            p.datatype = u"RAW";
        // An empty DEVMODE means none was given. Any other must reach through the four bytes of
        // dmFields, the member that tells which settings are present.
        if (!p.devMode.empty() && p.devMode.size() < offsetof(DEVMODEW, dmFields) + 4)
            return ERROR_INVALID_PARAMETER;
        // Asked before the lock is taken, as CheckPortList goes through AllPorts. It also rewrites
        // the list in its joined form, which is what gets stored.
        if (DWORD e = CheckPortList(&p.port))
            return e;
        std::lock_guard lock(mu_);
        // A queue already marked removed gives up its name; a live one blocks the add.
        if (queues_.count(Lower(p.name))) {
            auto& old = queues_[Lower(p.name)];
            if (!old->removed)
                return ERROR_PRINTER_ALREADY_EXISTS;
            if (old->worker.joinable())
                old->worker.detach();
            queues_.erase(Lower(p.name));
        }
        auto d = drivers_.find(Lower(p.driver));
        if (d == drivers_.end())
            return ERROR_UNKNOWN_PRINTER_DRIVER;
        p.driver = d->second.name;
        // The caller has no say in these: a queue made here is local, and its status is worked out
        // afresh by FillPrinter.
        p.attributes |= PRINTER_ATTRIBUTE_LOCAL;
        p.attributes &= ~PRINTER_ATTRIBUTE_NETWORK;
        p.status = 0;
        auto q = std::make_unique<Queue>();
        q->info = p;
        q->info.server.clear();
        q->setUp = SetUp::Pending;
        // The queue is stored before it is listed. If the queue or its data key cannot be written,
        // the tree is deleted again so that a restart does not find half a queue.
        DWORD saved = SaveQueue(q->info, false);
        Key data;
        if (saved == ERROR_SUCCESS)
            saved = static_cast<DWORD>(CreateKey(DataPath(*q, u""), &data));
        if (saved != ERROR_SUCCESS) {
            DeleteTree(kPrinters + u"\\" + p.name);
            return saved;
        }
        h->queue = p.name;
        // Whoever adds a queue gets full rights on this handle without a look at the queue's
        // descriptor.
        h->granted = PRINTER_ALL_ACCESS;
        // The move below passes on ownership but leaves the Queue at the same address, so the
        // reference given to the worker stays valid.
        StartWorker(*q);
        queues_[Lower(p.name)] = std::move(q);
    }
    if (add) {
        // The new queue's port opens now, so that printer data works before the first job.
        if (options_.openPortsAtStart)
            EnsureBinding(h->queue);
        // The driver sets the queue up before the caller hears of it; a failed set-up keeps
        // the queue and runs again at its next open.
        RunSetUp(h->queue);
    } else {
        bool present = false;
        std::u16string name = r.OptStr(&present);
        bool dtPresent = false;
        std::u16string datatype = r.OptStr(&dtPresent);
        std::string devMode = r.Bytes();
        bool hasDefaults = r.U32() != 0;
        ACCESS_MASK want = r.U32();
        DWORD options = r.U32();
        if (!r.AtEnd())
            return ERROR_INVALID_PARAMETER;
        if (!devMode.empty() && devMode.size() < offsetof(DEVMODEW, dmFields) + 4)
            return ERROR_INVALID_PARAMETER;
        // Keeps what the caller really asked for, or 0 when it sent no defaults, for OpenXcv. The
        // variable `want` gets a default right after and can no longer tell the two apart.
        const ACCESS_MASK asked = hasDefaults ? want : 0;
        if (!hasDefaults || want == 0)
            want = name.empty() ? SERVER_ACCESS_ENUMERATE : PRINTER_ACCESS_USE;
        bool admin = IsAdmin(who);
        // The server's administer rights belong to administrators; a queue's come from its
        // descriptor below.
        if (name.empty() && (want & (SERVER_ACCESS_ADMINISTER | 0x000F0000)) && !admin)
            return ERROR_ACCESS_DENIED;
        h->noCache = (options & PRINTER_OPTION_NO_CACHE) != 0;
        if (!name.empty()) {
            // "\\server\queue" of this server; the clients send another server's to that one.
            if (name.size() >= 2 && name[0] == u'\\' && name[1] == u'\\') {
                // The search starts at 2 to skip the leading backslashes. For "\\host\Office" the
                // cut is 6, the server is "\\host" and the name becomes "Office". A name with no
                // further backslash is refused.
                auto cut = name.find(u'\\', 2);
                std::u16string server = name.substr(0, cut);
                if (cut == std::u16string::npos ||
                    (!corvix::IEquals(server, MachineName()) &&
                     !corvix::IEquals(server, u"\\\\" + OwnServerName())))
                    return ERROR_INVALID_PRINTER_NAME;
                name = name.substr(cut + 1);
            }
        }
        if (!name.empty() && name[0] == u',') {
            if (DWORD err = OpenXcv(*h, name, asked))
                return err;
        } else if (!name.empty()) {
            // "Queue,Job 12" and similar suffixes are not served.
            std::lock_guard lock(mu_);
            Queue* q = FindQueue(name);
            if (q == nullptr)
                return ERROR_INVALID_PRINTER_NAME;
            const ACCESS_MASK allowed = QueueRights(*q, who.uid);
            if (want & kMaximumAllowed) {
                want = allowed;
            } else {
                // Each generic bit is swapped for the printer rights it covers, since the test
                // below compares specific rights. A request of just 0x80000000 becomes
                // PRINTER_READ.
                if (want & 0x80000000)
                    want = (want & ~0x80000000u) | PRINTER_READ;
                if (want & 0x40000000)
                    want = (want & ~0x40000000u) | PRINTER_WRITE;
                if (want & 0x20000000)
                    want = (want & ~0x20000000u) | PRINTER_EXECUTE;
                if (want & 0x10000000)
                    want = (want & ~0x10000000u) | PRINTER_ALL_ACCESS;
            }
            // One missing right refuses the whole open; the request is not trimmed to what is
            // allowed. After kMaximumAllowed the two masks are equal, so it fails just when the
            // user has no rights at all.
            if (want == 0 || (want & ~allowed) != 0)
                return ERROR_ACCESS_DENIED;
            // The handle keeps the queue's own spelling, not the caller's.
            h->queue = q->info.name;
            h->datatype = dtPresent ? datatype : q->info.datatype;
            if (!devMode.empty()) {
                h->devMode = devMode;
            } else {
                // With no DEVMODE in the request, the user's own for this queue comes first and
                // the queue's default second.
                auto u = q->userDevModes.find(who.uid);
                h->devMode = u != q->userDevModes.end() ? u->second : q->info.devMode;
            }
            h->granted = want;
            // Noted under the lock and acted on after it is released. A set-up that is still
            // pending is not started a second time here.
            retrySetUp = q->setUp == SetUp::Failed;
        } else {
            h->granted = want;
        }
    }
    if (retrySetUp)
        RunSetUp(h->queue);
    std::lock_guard lock(mu_);
    // The id is drawn and the handle listed under one hold of the lock, so two opens cannot get
    // the same id.
    h->id = nextHandle_++;
    w.U64(h->id);
    handles_[h->id] = std::move(h);
    return 0;
}

// Drops the handle together with what it still holds: its spool file, its Xcv channel and a
// document that was never ended.
DWORD ServiceImpl::OpClose(std::uint64_t hid) {
    std::uint32_t job = 0;
    std::shared_ptr<XcvChannel> xcv;  // closed after the lock is released
    {
        std::lock_guard lock(mu_);
        auto it = handles_.find(hid);
        if (it == handles_.end())
            return ERROR_INVALID_HANDLE;
        job = it->second->job;
        xcv = std::move(it->second->xcv);
        // The descriptor belongs to the handle and must be closed before the entry is erased; a
        // negative value means none is open.
        if (it->second->spoolFd >= 0)
            ::close(it->second->spoolFd);
        handles_.erase(it);
        // A document its client never ended is dropped.
        auto j = jobs_.find(job);
        // Job 0 means the handle has no document. A job no longer spooling was ended properly and
        // outlives its handle.
        if (job != 0 && j != jobs_.end() && j->second->spooling) {
            j->second->spooling = false;
            j->second->deleteRequested = true;
            j->second->rec.status |= JOB_STATUS_DELETING;
            // A job that is already printing is just marked for deletion here, not taken away.
            if (!j->second->printing)
                RemoveJobLocked(job);
            cv_.notify_all();
        }
    }
    return 0;
}

// The level matters just for 9, which swaps in the user's own DEVMODE; other levels get the same
// full record.
DWORD ServiceImpl::OpGetPrinter(SHandle& h, Reader& r, Writer& w) {
    DWORD level = r.U32();
    if (!r.AtEnd())
        return ERROR_INVALID_PARAMETER;
    std::lock_guard lock(mu_);
    Queue* q = FindQueue(h.queue);
    // A handle that names no queue is the wrong kind for this request; one that names a queue no
    // longer found tells the caller that the printer was deleted.
    if (q == nullptr)
        return h.queue.empty() ? ERROR_INVALID_HANDLE : ERROR_PRINTER_DELETED;
    PrinterRec p;
    FillPrinter(*q, &p);
    if (level == 9) {
        auto u = q->userDevModes.find(h.who.uid);
        // There is no fallback to the queue's default here: an empty DEVMODE tells the caller that
        // this user has set none.
        p.devMode = u != q->userDevModes.end() ? u->second : std::string();
    }
    p.Put(w);
    return 0;
}

// Accepts the list when each of its ports is reported by a monitor, and rewrites it in joined form
// just on success. Both callers run it before they take mu_. A list with no ports is refused too.
DWORD ServiceImpl::CheckPortList(std::u16string* list) {
    const auto ports = PoolPorts(*list);
    if (ports.empty())
        return ERROR_UNKNOWN_PORT;
    const auto known = AllPorts();
    for (const auto& want : ports) {
        bool found = false;
        for (const auto& port : known)
            found = found || corvix::IEquals(port.name, want);
        if (!found)
            return ERROR_UNKNOWN_PORT;
    }
    *list = JoinPorts(ports);
    return 0;
}

// The level picks which fields of the record count. Levels 3 and 9 finish on their own paths; the
// others edit a copy of the queue's record, save it, then replace the original and carry out a
// purge.
DWORD ServiceImpl::OpSetPrinter(SHandle& h, Reader& r) {
    DWORD level = r.U32();
    DWORD command = r.U32();
    PrinterRec in;
    in.Get(r);
    if (!r.AtEnd())
        return ERROR_INVALID_PARAMETER;
    // A new port list names ports the monitors know (asked before the lock is taken).
    std::u16string newPorts = in.port;
    // The error is held back until the port is applied, so a caller without the administer right
    // gets ERROR_ACCESS_DENIED and learns nothing about ports.
    const DWORD portError =
        (level == 2 || level == 5) && !in.port.empty() ? CheckPortList(&newPorts) : 0;
    std::lock_guard lock(mu_);
    Queue* q = FindQueue(h.queue);
    if (q == nullptr)
        return ERROR_INVALID_HANDLE;
    bool admin = (h.granted & (PRINTER_ACCESS_ADMINISTER)) != 0;
    if (level == 3) {
        if (command != 0)
            return ERROR_INVALID_PARAMETER;
        // No right is tested before this call; the granted rights are passed along with the new
        // descriptor.
        return SetQueueSecurity(*q, in.security, h.granted);
    }
    if (level == 9) {
        // This DEVMODE concerns one user, so the right to use the queue is enough. It is saved
        // before memory changes, and an empty one clears the user's entry.
        if (!(h.granted & (PRINTER_ACCESS_USE | PRINTER_ACCESS_ADMINISTER)))
            return ERROR_ACCESS_DENIED;
        if (DWORD err = SaveUserDevMode(q->info.name, h.who.uid, in.devMode))
            return err;
        if (in.devMode.empty()) {
            q->userDevModes.erase(h.who.uid);
        } else {
            q->userDevModes[h.who.uid] = in.devMode;
        }
        return 0;
    }
    if (!admin)
        return ERROR_ACCESS_DENIED;
    // The change is made on a copy, stored, and only then shown.
    PrinterRec next = q->info;
    bool paused = q->paused, purge = false;
    switch (command) {
        case 0:
            break;
        case PRINTER_CONTROL_PAUSE:
            paused = true;
            break;
        case PRINTER_CONTROL_RESUME:
            paused = false;
            break;
        case PRINTER_CONTROL_PURGE:
            // Just noted for now: the jobs are touched after the save succeeds, so a failed
            // request deletes nothing.
            purge = true;
            break;
        case PRINTER_CONTROL_SET_STATUS:
            break;
        default:
            return ERROR_INVALID_PARAMETER;
    }
    switch (level) {
        case 0:
            // Level 0 changes no field and serves to carry a command such as pause or purge.
            break;
        case 1:
            next.comment = in.comment;
            break;
        case 2: {
            // An empty port, driver, print processor, datatype or DEVMODE means keep the present
            // one. The remaining fields are taken as sent, so an empty share, comment or location
            // clears it.
            if (!in.port.empty()) {
                if (portError)
                    return portError;
                next.port = newPorts;
            }
            if (!in.driver.empty()) {
                auto d = drivers_.find(Lower(in.driver));
                if (d == drivers_.end())
                    return ERROR_UNKNOWN_PRINTER_DRIVER;
                // The name is stored as the driver was registered, whatever case the caller used.
                next.driver = d->second.name;
            }
            next.share = in.share;
            next.comment = in.comment;
            next.location = in.location;
            next.sepFile = in.sepFile;
            if (!in.printProcessor.empty())
                next.printProcessor = in.printProcessor;
            if (!in.datatype.empty())
                next.datatype = in.datatype;
            next.parameters = in.parameters;
            next.attributes =
                (in.attributes | PRINTER_ATTRIBUTE_LOCAL) & ~PRINTER_ATTRIBUTE_NETWORK;
            next.priority = in.priority;
            next.defaultPriority = in.defaultPriority;
            next.startTime = in.startTime;
            next.untilTime = in.untilTime;
            if (!in.devMode.empty())
                next.devMode = in.devMode;
            break;
        }
        case 4:
            next.attributes =
                (in.attributes | PRINTER_ATTRIBUTE_LOCAL) & ~PRINTER_ATTRIBUTE_NETWORK;
            break;
        case 5:
            if (!in.port.empty()) {
                if (portError)
                    return portError;
                next.port = newPorts;
            }
            next.attributes =
                (in.attributes | PRINTER_ATTRIBUTE_LOCAL) & ~PRINTER_ATTRIBUTE_NETWORK;
            next.notSelectedTimeout = in.notSelectedTimeout;
            next.retryTimeout = in.retryTimeout;
            break;
        case 8:
            // Unlike at level 2, an empty DEVMODE here clears the queue's default.
            next.devMode = in.devMode;
            break;
        default:
            return ERROR_INVALID_LEVEL;
    }
    // Attributes read back from a queue the port monitor marked offline carry the mark: set
    // again, it stays the monitor's (not stored); set without it, the queue goes online.
    bool autoOffline = q->autoOffline;
    // Say the monitor marked the queue and the stored attributes lack the offline bit. A client
    // that reads them, edits the comment and sends them back at level 2 sends the bit too; it is
    // stripped before saving and the mark stays. If the user had set the queue offline, the stored
    // bit is there already and is kept.
    if (level == 2 || level == 4 || level == 5) {
        if (!(next.attributes & PRINTER_ATTRIBUTE_WORK_OFFLINE))
            autoOffline = false;
        else if (q->autoOffline && !(q->info.attributes & PRINTER_ATTRIBUTE_WORK_OFFLINE))
            next.attributes &= ~PRINTER_ATTRIBUTE_WORK_OFFLINE;
    }
    // On failure nothing in memory has changed yet, so the queue goes on as before.
    if (DWORD err = SaveQueue(next, paused))
        return err;
    q->info = std::move(next);
    q->paused = paused;
    q->autoOffline = autoOffline;
    if (purge) {
        // Works on a copy of the ids, so that removing jobs cannot disturb the loop. Jobs still
        // printing or spooling are just marked; OpClose removes one whose client closes its handle
        // while spooling.
        for (auto id : std::vector<std::uint32_t>(q->jobs.begin(), q->jobs.end())) {
            Job& j = *jobs_[id];
            j.deleteRequested = true;
            j.rec.status |= JOB_STATUS_DELETING;
            if (!j.printing && !j.spooling)
                RemoveJobLocked(id);
        }
    }
    cv_.notify_all();
    return 0;
}

// The name is read to reach the end of the request but filters nothing.
DWORD ServiceImpl::OpEnumPrinters(Reader& r, Writer& w) {
    DWORD flags = r.U32();
    bool present = false;
    std::u16string name = r.OptStr(&present);
    if (!r.AtEnd())
        return ERROR_INVALID_PARAMETER;
    // Flags that ask for none of these kinds get an empty list and success, while flags of 0 list
    // the queues.
    if (flags != 0 && !(flags & (PRINTER_ENUM_LOCAL | PRINTER_ENUM_NAME | PRINTER_ENUM_DEFAULT |
                                 PRINTER_ENUM_CONNECTIONS))) {
        w.U32(0);
        return 0;
    }
    std::lock_guard lock(mu_);
    // The list is built before anything is written: the count goes first, and queues_ may hold
    // removed queues that must not be counted.
    std::vector<PrinterRec> list;
    for (auto& [k, q] : queues_) {
        if (q->removed)
            continue;
        PrinterRec p;
        FillPrinter(*q, &p);
        list.push_back(std::move(p));
    }
    w.U32(static_cast<std::uint32_t>(list.size()));
    for (auto& p : list)
        p.Put(w);
    return 0;
}

// Marks the queue and its jobs for deletion but does not take the queue out of queues_. The driver
// is told between two holds of mu_, with the lock free.
DWORD ServiceImpl::OpDeletePrinter(SHandle& h) {
    {
        std::lock_guard lock(mu_);
        Queue* q = FindQueue(h.queue);
        // Deleting a queue that is already on its way out succeeds without telling the driver
        // again.
        if (q == nullptr || q->deleting)
            return q == nullptr ? ERROR_INVALID_HANDLE : 0;
    }
    // The driver hears of it while the queue is still whole.
    DriverPrinterEvent(h.queue, PRINTER_EVENT_DELETE);
    {
        std::lock_guard lock(mu_);
        // The earlier pointer cannot be reused, as the queue may have gone while the lock was
        // free.
        Queue* q = FindQueue(h.queue);
        if (q == nullptr)
            return ERROR_INVALID_HANDLE;
        q->deleting = true;
        for (auto id : std::vector<std::uint32_t>(q->jobs.begin(), q->jobs.end())) {
            Job& j = *jobs_[id];
            j.deleteRequested = true;
            j.rec.status |= JOB_STATUS_DELETING;
            if (!j.printing && !j.spooling)
                RemoveJobLocked(id);
        }
    }
    cv_.notify_all();
    return 0;
}

// The caller must hold mu_, since this reads jobs_ and portStatus_ as well as the queue;
// OpGetPrinter and OpEnumPrinters both do. The status is built from zero out of live state,
// whatever the stored record says.
void ServiceImpl::FillPrinter(const Queue& q, PrinterRec* out) {
    *out = q.info;
    // Includes the port monitor's offline mark, which the stored attributes do not carry.
    // OpSetPrinter sorts the two out again when a client sends them back.
    out->attributes = EffectiveAttributes(q);
    out->security = QueueSecurity(q);
    out->server.clear();
    out->jobs = static_cast<std::uint32_t>(q.jobs.size());
    out->status = 0;
    if (q.paused)
        out->status |= PRINTER_STATUS_PAUSED;
    if (q.deleting)
        out->status |= PRINTER_STATUS_PENDING_DELETION;
    for (auto id : q.jobs) {
        auto it = jobs_.find(id);
        if (it != jobs_.end() && it->second->printing)
            out->status |= PRINTER_STATUS_PRINTING;
    }
    // A pooled queue shows what any of its ports reports.
    for (const auto& port : PoolPorts(q.info.port)) {
        // A port's status is one code, compared for equality, while a printer's is a set of bits
        // that add up. If one port of a pool is offline and another reports an error severity, the
        // queue shows both PRINTER_STATUS_OFFLINE and PRINTER_STATUS_ERROR.
        auto ps = portStatus_.find(Lower(port));
        if (ps == portStatus_.end() || ps->second.status == 0)
            continue;
        if (ps->second.status == PORT_STATUS_OFFLINE)
            out->status |= PRINTER_STATUS_OFFLINE;
        if (ps->second.severity == PORT_STATUS_TYPE_ERROR)
            out->status |= PRINTER_STATUS_ERROR;
        if (ps->second.status == PORT_STATUS_USER_INTERVENTION)
            out->status |= PRINTER_STATUS_USER_INTERVENTION;
    }
}

}  // namespace corvix::spooler::svc
