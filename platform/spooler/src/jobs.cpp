// Requests on documents and jobs: start a document, its pages and data, end or abort it, and
// get, set and enumerate jobs.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

#include "base/handle.h"
#include "service_impl.h"

namespace corvix::spooler::svc {

DWORD ServiceImpl::OpStartDoc(SHandle& h, Reader& r, Writer& w) {
    bool present = false;
    std::u16string doc = r.OptStr(&present);
    std::u16string output = r.OptStr(&present);
    bool dtPresent = false;
    std::u16string datatype = r.OptStr(&dtPresent);
    if (!r.AtEnd())
        return ERROR_INVALID_PARAMETER;
    if (dtPresent && !datatype.empty() && !corvix::IEquals(datatype, u"RAW"))
        return ERROR_INVALID_DATATYPE;
    if (output.size() > 32767)
        return ERROR_FILENAME_EXCED_RANGE;
    std::lock_guard lock(mu_);
    Queue* q = FindQueue(h.queue);
    if (q == nullptr)
        return ERROR_INVALID_HANDLE;
    if (q->deleting)
        return ERROR_PRINTER_DELETED;
    // A port that writes a file needs the client's file; without one the job could never print.
    if (corvix::IEquals(q->info.port, u"FILE:") && output.empty())
        return ERROR_INVALID_PARAMETER;
    auto hit = handles_.find(h.id);
    if (hit == handles_.end())
        return ERROR_INVALID_HANDLE;
    if (hit->second->job != 0)
        return ERROR_INVALID_PRINTER_STATE;
    auto j = std::make_unique<Job>();
    std::uint32_t id = nextJob_++;
    j->rec.id = id;
    j->rec.printer = q->info.name;
    j->rec.machine = MachineName();
    j->rec.user = UserName(h.who.uid);
    j->rec.document = doc;
    j->rec.notifyName = j->rec.user;
    j->rec.datatype = u"RAW";
    j->rec.printProcessor = q->info.printProcessor;
    j->rec.parameters = q->info.parameters;
    j->rec.driver = q->info.driver;
    j->rec.status = JOB_STATUS_SPOOLING;
    j->rec.priority = 1;
    j->rec.submitted = NowUtc();
    j->rec.devMode = h.devMode;
    j->ownerUid = h.who.uid;
    j->ownerGid = h.who.gid;
    j->queue = q->info.name;
    j->outputFile = output;
    j->order = nextOrder_++;
    int fd = ::open(SplPath(id).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return corvix::ErrnoToWin32Error(errno);
    if (DWORD err = SaveJob(*j)) {
        ::close(fd);
        std::error_code ec;
        fs::remove(SplPath(id), ec);
        return err;
    }
    hit->second->spoolFd = fd;
    q->jobs.push_back(id);
    jobs_[id] = std::move(j);
    hit->second->job = id;
    w.U32(id);
    return 0;
}

DWORD ServiceImpl::OpPage(std::uint64_t hid, bool end) {
    std::lock_guard lock(mu_);
    auto it = handles_.find(hid);
    if (it == handles_.end() || it->second->job == 0)
        return ERROR_SPL_NO_STARTDOC;
    auto j = jobs_.find(it->second->job);
    if (j != jobs_.end() && end)
        ++j->second->rec.totalPages;
    return 0;
}

DWORD ServiceImpl::OpWrite(SHandle& h, Reader& r, bool* noReply, SocketData* src) {
    bool quiet = (r.U32() & 1) != 0 && noReply != nullptr;
    std::string_view data;
    std::uint64_t size = 0;
    if (src != nullptr) {
        size = r.U32();  // the data follows in the socket
        if (size != src->left)
            return ERROR_INVALID_PARAMETER;
    } else {
        data = r.View();
        size = data.size();
    }
    if (!r.AtEnd())
        return ERROR_INVALID_PARAMETER;
    if (quiet)
        *noReply = true;
    std::uint32_t id = h.job;
    auto fail = [&](DWORD err) {
        if (!quiet)
            return err;
        std::lock_guard lock(mu_);
        auto hit = handles_.find(h.id);
        if (hit != handles_.end() && hit->second->deferred == 0)
            hit->second->deferred = err;
        return err;
    };
    {
        std::lock_guard lock(mu_);
        auto hit = handles_.find(h.id);
        if (hit != handles_.end() && hit->second->deferred != 0) {
            DWORD err = hit->second->deferred;
            if (!quiet)
                hit->second->deferred = 0;
            return err;
        }
    }
    if (id == 0)
        return fail(ERROR_SPL_NO_STARTDOC);
    // The spool file has one writer (this handle's client), so the write runs unlocked; it
    // goes at the spooled size, so that a failed write leaves nothing the despooler counts.
    int fd = -1;
    std::uint64_t at = 0, reserved = 0;
    {
        std::lock_guard lock(mu_);
        auto it = jobs_.find(id);
        if (it == jobs_.end() || it->second->deleteRequested)
            return fail(ERROR_PRINT_CANCELLED);
        at = it->second->spooled;
        reserved = it->second->reserved;
        auto hit = handles_.find(h.id);
        if (hit != handles_.end())
            fd = hit->second->spoolFd;
    }
    if (fd < 0)
        return fail(ERROR_WRITE_FAULT);
    if (at + size > kReserveFrom && at + size > reserved) {
        std::uint64_t to = (at + size + kReserveStep - 1) / kReserveStep * kReserveStep;
        // The size stays that of the data; a file system without this just goes page by page.
        if (::fallocate(fd, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(reserved),
                        static_cast<off_t>(to - reserved)) == 0) {
            reserved = to;
            std::lock_guard lock(mu_);
            auto it = jobs_.find(id);
            if (it != jobs_.end())
                it->second->reserved = std::max(it->second->reserved, reserved);
        }
    }
    bool ok = src != nullptr ? SpoolFromSocket(*src, fd, at)
                             : WriteAllAt(fd, data.data(), data.size(), at);
    if (!ok)
        return fail(ERROR_WRITE_FAULT);
    std::lock_guard lock(mu_);
    auto it = jobs_.find(id);
    if (it == jobs_.end())
        return ERROR_PRINT_CANCELLED;
    it->second->spooled += size;
    it->second->rec.size =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(it->second->spooled, 0xFFFFFFFFu));
    if (it->second->spooled >= it->second->wakeAt)
        cv_.notify_all();
    return 0;
}

// A completed document is on the disk (data, record and folder entries) before its client
// hears so: a queued job survives a power loss. The flushes run outside the service lock; the
// job stays "spooling" meanwhile.
DWORD ServiceImpl::OpEndDoc(SHandle& h, bool abort) {
    std::uint32_t id = 0;
    int spoolFd = -1;
    Job done;
    {
        std::lock_guard lock(mu_);
        auto hit = handles_.find(h.id);
        if (hit == handles_.end())
            return ERROR_INVALID_HANDLE;
        id = hit->second->job;
        if (id == 0)
            return ERROR_SPL_NO_STARTDOC;
        hit->second->job = 0;
        spoolFd = hit->second->spoolFd;
        hit->second->spoolFd = -1;
        auto jt = jobs_.find(id);
        if (spoolFd >= 0 && jt != jobs_.end() && jt->second->reserved > jt->second->spooled) {
            // The space allocated ahead and not used is given back.
            if (::ftruncate(spoolFd, static_cast<off_t>(jt->second->spooled)) == 0)
                jt->second->reserved = jt->second->spooled;
        }
        DWORD deferred = hit->second->deferred;
        hit->second->deferred = 0;
        if (deferred != 0)
            abort = true;  // a write failed: the document is not complete
        if (!abort && jt != jobs_.end()) {
            // A document whose record cannot be stored would vanish at a restart: it fails now.
            done = *jt->second;
            done.spooling = false;
            done.rec.status &= ~JOB_STATUS_SPOOLING;
            if (DWORD err = SaveJob(done)) {
                abort = true;
                deferred = err;
            }
        }
        if (abort || jt == jobs_.end()) {
            if (spoolFd >= 0)
                ::close(spoolFd);
            if (jt == jobs_.end())
                return abort ? 0 : ERROR_PRINT_CANCELLED;
            EndDocumentLocked(*jt->second, true);
            return deferred;
        }
    }
    DWORD synced = 0;
    if (spoolFd >= 0 && ::fdatasync(spoolFd) != 0)
        synced = corvix::ErrnoToWin32Error(errno);
    if (spoolFd >= 0)
        ::close(spoolFd);
    if (synced == 0)
        synced = SyncJobRecord(id);
    std::lock_guard lock(mu_);
    auto it = jobs_.find(id);
    if (it == jobs_.end())
        return synced;  // it was stored whole; it failed or was deleted meanwhile
    Job& j = *it->second;
    EndDocumentLocked(j, synced != 0);
    // A change made while the files went to the disk (one that waited for the document's end).
    if (synced == 0 && RecordBytes(j) != RecordBytes(done))
        SaveJob(j);
    return synced;
}

void ServiceImpl::EndDocumentLocked(Job& j, bool drop) {
    j.spooling = false;
    j.rec.status &= ~JOB_STATUS_SPOOLING;
    if (drop) {
        // Not printable: it leaves once nothing prints it.
        j.deleteRequested = true;
        j.rec.status |= JOB_STATUS_DELETING;
        if (!j.printing)
            RemoveJobLocked(j.rec.id);
    }
    cv_.notify_all();
}

DWORD ServiceImpl::OpGetJob(SHandle& h, Reader& r, Writer& w) {
    std::uint32_t id = r.U32();
    if (!r.AtEnd())
        return ERROR_INVALID_PARAMETER;
    std::lock_guard lock(mu_);
    Queue* q = FindQueue(h.queue);
    if (q == nullptr)
        return ERROR_INVALID_HANDLE;
    auto it = jobs_.find(id);
    if (it == jobs_.end() || !corvix::IEquals(it->second->queue, q->info.name))
        return ERROR_INVALID_PARAMETER;
    JobRec rec = it->second->rec;
    auto pos = std::find(q->jobs.begin(), q->jobs.end(), id);
    rec.position = pos == q->jobs.end() ? 0 : static_cast<std::uint32_t>(pos - q->jobs.begin() + 1);
    rec.Put(w);
    return 0;
}

DWORD ServiceImpl::OpSetJob(SHandle& h, Reader& r) {
    std::uint32_t id = r.U32();
    DWORD level = r.U32();
    DWORD command = r.U32();
    JobRec in;
    in.Get(r);
    if (!r.AtEnd())
        return ERROR_INVALID_PARAMETER;
    std::lock_guard lock(mu_);
    Queue* q = FindQueue(h.queue);
    if (q == nullptr)
        return ERROR_INVALID_HANDLE;
    auto it = jobs_.find(id);
    if (it == jobs_.end() || !corvix::IEquals(it->second->queue, q->info.name))
        return ERROR_INVALID_PARAMETER;
    Job& j = *it->second;
    // The queue's descriptor says who manages a document: by default its owner and
    // administrators. Deleting one also takes the delete right alone.
    const ACCESS_MASK rights = JobRights(*q, h.who.uid, j.ownerUid);
    const bool deleting = command == JOB_CONTROL_CANCEL || command == JOB_CONTROL_DELETE;
    if (!(rights & JOB_ACCESS_ADMINISTER) && !(deleting && (rights & DELETE)))
        return ERROR_ACCESS_DENIED;
    // The changed records are stored first and shown after.
    Job mine = j;
    std::deque<std::uint32_t> order = q->jobs;
    bool move = false;
    if (level == 1 || level == 2) {
        if (!in.document.empty())
            mine.rec.document = in.document;
        mine.rec.statusText = in.statusText;
        if (in.priority >= 1 && in.priority <= 99)
            mine.rec.priority = in.priority;
        if (level == 2 && !in.devMode.empty())
            mine.rec.devMode = in.devMode;
        auto from = std::find(order.begin(), order.end(), id);
        // A job that left the queue (a kept printed one) is not put back by a move.
        if (in.position != JOB_POSITION_UNSPECIFIED && from != order.end()) {
            std::size_t old = static_cast<std::size_t>(from - order.begin());
            order.erase(from);
            std::size_t at = std::min<std::size_t>(in.position - 1, order.size());
            // Going ahead of another user's job is the administrators' decision.
            bool administer = IsAdmin(h.who) || (h.granted & PRINTER_ACCESS_ADMINISTER) != 0;
            for (std::size_t k = at; k < old && !administer; ++k)
                if (jobs_[order[k]]->ownerUid != h.who.uid)
                    return ERROR_ACCESS_DENIED;
            order.insert(order.begin() + static_cast<std::ptrdiff_t>(at), id);
            move = order != q->jobs;
        }
    }
    bool cancel = false, restart = false;
    switch (command) {
        case 0:
            break;
        case JOB_CONTROL_PAUSE:
            mine.rec.status |= JOB_STATUS_PAUSED;
            break;
        case JOB_CONTROL_RESUME:
            mine.rec.status &= ~JOB_STATUS_PAUSED;
            break;
        case JOB_CONTROL_CANCEL:
        case JOB_CONTROL_DELETE:
            cancel = true;
            break;
        case JOB_CONTROL_RESTART:
            restart = true;
            break;
        case JOB_CONTROL_SENT_TO_PRINTER:
        case JOB_CONTROL_LAST_PAGE_EJECTED:
            mine.rec.status |= JOB_STATUS_PRINTED;
            break;
        default:
            return ERROR_INVALID_PARAMETER;
    }
    // A move keeps the set of places the queue's jobs hold and deals them out in the new
    // order, so that the order is the same after a restart.
    std::vector<std::pair<Job*, Job>> changes;
    if (move) {
        std::vector<std::uint64_t> places;
        for (auto k : q->jobs)
            places.push_back(jobs_[k]->order);
        std::sort(places.begin(), places.end());
        for (std::size_t k = 0; k < order.size(); ++k) {
            Job& o = *jobs_[order[k]];
            Job c = &o == &j ? mine : o;
            c.order = places[k];
            if (&o == &j)
                mine = c;
            else if (o.order != c.order)
                changes.emplace_back(&o, std::move(c));
        }
    }
    if (!cancel)
        changes.emplace_back(&j, mine);
    std::vector<Job*> stored;
    for (auto& [live, c] : changes) {
        if (live->spooling)
            continue;  // its record is written when its document ends
        if (DWORD err = SaveJob(c)) {
            for (Job* s : stored)
                SaveJob(*s);  // back to what memory still shows
            return err;
        }
        stored.push_back(live);
    }
    for (auto& [live, c] : changes) {
        live->rec = c.rec;
        live->order = c.order;
    }
    if (move)
        q->jobs = order;
    if (cancel) {
        j.deleteRequested = true;
        j.rec.status |= JOB_STATUS_DELETING;
        // A printing job stays "deleting" until its EndDocPort; one still spooling
        // until its client ends or drops it.
        if (!j.printing && !j.spooling)
            RemoveJobLocked(id);
    }
    if (restart && j.printing) {
        j.restartRequested = true;
        j.rec.status |= JOB_STATUS_RESTART;
    }
    cv_.notify_all();
    return 0;
}

DWORD ServiceImpl::OpEnumJobs(SHandle& h, Reader& r, Writer& w) {
    std::uint32_t first = r.U32();
    std::uint32_t count = r.U32();
    if (!r.AtEnd())
        return ERROR_INVALID_PARAMETER;
    std::lock_guard lock(mu_);
    Queue* q = FindQueue(h.queue);
    if (q == nullptr)
        return ERROR_INVALID_HANDLE;
    std::vector<JobRec> list;
    for (std::size_t i = first; i < q->jobs.size() && list.size() < count; ++i) {
        JobRec rec = jobs_[q->jobs[i]]->rec;
        rec.position = static_cast<std::uint32_t>(i + 1);
        list.push_back(std::move(rec));
    }
    w.U32(static_cast<std::uint32_t>(list.size()));
    for (auto& j : list)
        j.Put(w);
    return 0;
}

}  // namespace corvix::spooler::svc
