// Despooling: one worker per queue takes its jobs in order and sends each through the port's
// monitors (StartDocPort, WritePort, EndDocPort) on its own thread.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "docowner.h"
#include "service_impl.h"

namespace corvix::spooler::svc {

using namespace std::chrono_literals;

void ServiceImpl::StartWorker(Queue& q) {
    std::u16string name = q.info.name;
    q.worker = std::thread([this, name] { Worker(name); });
}

void ServiceImpl::Worker(std::u16string queue) {
    std::unique_lock lock(mu_);
    for (;;) {
        Queue* q = nullptr;
        std::uint32_t next = 0;
        cv_.wait(lock, [&] {
            if (stopping_)
                return true;
            auto it = queues_.find(Lower(queue));
            q = it == queues_.end() ? nullptr : it->second.get();
            if (q == nullptr || q->removed)
                return true;
            if (q->deleting && q->jobs.empty())
                return true;
            // A queue used offline keeps its jobs until it is back.
            if (q->paused || (EffectiveAttributes(*q) & PRINTER_ATTRIBUTE_WORK_OFFLINE))
                return false;
            for (auto id : q->jobs) {
                Job& j = *jobs_[id];
                if (j.printing)
                    continue;  // on a port of its pool already
                if (j.deleteRequested)
                    continue;
                if (j.devQueryRefused)
                    continue;
                if (j.rec.status & JOB_STATUS_PAUSED)
                    continue;
                if (j.spooled == 0 && j.spooling)
                    continue;
                next = id;
                return true;
            }
            return false;
        });
        if (stopping_ || q == nullptr || q->removed)
            return;
        if (q->deleting && q->jobs.empty()) {
            // The last job of a deleted queue is gone: the queue goes too.
            std::u16string ports = q->info.port;
            q->removed = true;
            lock.unlock();
            DeleteTree(kPrinters + u"\\" + queue);
            for (const auto& port : PoolPorts(ports))
                ClosePortBinding(port);
            return;
        }
        const bool pooled = PoolPorts(q->info.port).size() > 1;
        const bool ask =
            (q->info.attributes & PRINTER_ATTRIBUTE_ENABLE_DEVQ) && !jobs_[next]->devQueryAsked;
        lock.unlock();
        if (ask) {
            // The driver may hold the job back; the queue goes on with the next one.
            bool allowed = DriverAllowsJob(queue, next);
            lock.lock();
            auto it = jobs_.find(next);
            if (it != jobs_.end()) {
                it->second->devQueryAsked = true;
                it->second->devQueryRefused = !allowed;
                if (!allowed)
                    it->second->rec.status |= JOB_STATUS_BLOCKED_DEVQ;
            }
            continue;
        }
        if (pooled) {
            // Each job on a port of the pool that no other job holds, on a thread of its own.
            const bool bound = EnsureBinding(queue) != nullptr;
            auto b = bound ? TakeFreePort(queue) : nullptr;
            lock.lock();
            auto it = jobs_.find(next);
            if (b == nullptr || it == jobs_.end()) {
                if (b)
                    b->busy = false;
                else if (it != jobs_.end() && !bound)
                    it->second->rec.status |= JOB_STATUS_ERROR | JOB_STATUS_OFFLINE;
                cv_.wait_for(lock, 200ms, [&] { return stopping_; });
                continue;
            }
            it->second->printing = true;  // taken: the next pass looks at the other jobs
            ++poolJobs_;
            std::thread([this, b, next] {
                PrintJob(b, next);
                std::lock_guard done(mu_);
                b->busy = false;
                --poolJobs_;
                cv_.notify_all();
            }).detach();
            continue;
        }
        auto b = EnsureBinding(queue);
        if (b == nullptr) {
            lock.lock();
            auto it = jobs_.find(next);
            if (it != jobs_.end())
                it->second->rec.status |= JOB_STATUS_ERROR | JOB_STATUS_OFFLINE;
            cv_.wait_for(lock, 1s, [&] { return stopping_; });
            continue;
        }
        PrintJob(b, next);
        lock.lock();
    }
}

namespace {

// A document start that fails so will fail again.
bool PermanentPortError(DWORD e) {
    return e == ERROR_INVALID_PARAMETER || e == ERROR_ACCESS_DENIED || e == ERROR_FILE_NOT_FOUND ||
           e == ERROR_PATH_NOT_FOUND || e == ERROR_INVALID_NAME || e == ERROR_BAD_PATHNAME;
}

}  // namespace

void ServiceImpl::PrintJob(const std::shared_ptr<PortBinding>& b, std::uint32_t id) {
    std::lock_guard doc(b->docMu);
    const MONITOR2& m = b->Doc();
    HANDLE h = b->DocHandle();
    // A printing job stays in jobs_ until this function removes it (every other remover leaves
    // a printing job alone), so it is looked up once.
    Job* job = nullptr;
    std::u16string printer, document, datatype, output;
    Identity owner;
    {
        std::lock_guard lock(mu_);
        auto it = jobs_.find(id);
        if (it == jobs_.end())
            return;
        job = it->second.get();
        job->printing = true;
        printer = job->queue;
        document = job->rec.document;
        datatype = job->rec.datatype.empty() ? u"RAW" : job->rec.datatype;
        output = job->outputFile;
        owner.uid = job->ownerUid;
        owner.gid = job->ownerGid;
    }
    Job& j = *job;
    std::vector<BYTE> buf(1024 * 1024);
    // The spool file stays open until the job is gone and the lock is released: the last
    // close frees its pages, which takes a while for a large job.
    struct SpoolFile {
        int fd = -1;
        ~SpoolFile() { Reset(-1); }
        void Reset(int to) {
            if (fd >= 0)
                ::close(fd);
            fd = to;
        }
    } spool;
    auto docBackoff = 50ms;  // between runs of a document its port failed
    for (;;) {               // once per run of the document; a restart runs it again
        {
            std::lock_guard lock(mu_);
            j.printing = true;
            j.restartRequested = false;
            j.rec.status &= ~(JOB_STATUS_RESTART | JOB_STATUS_ERROR | JOB_STATUS_OFFLINE);
            j.rec.status |= JOB_STATUS_PRINTING;
            j.rec.pagesPrinted = 0;
        }
        DOC_INFO_1W di{document.data(), output.empty() ? nullptr : output.data(), datatype.data()};
        bool started = false;
        auto backoff = 10ms;
        for (;;) {
            // A port that opens the client's file opens it with the owner's rights, never the
            // service's.
            SetDocumentOwner(&owner);
            SetLastError(0);
            BOOL ok = m.pfnStartDocPort(h, printer.data(), id, 1, reinterpret_cast<LPBYTE>(&di));
            DWORD why = GetLastError();
            SetDocumentOwner(nullptr);
            if (ok) {
                started = true;
                break;
            }
            std::unique_lock lock(mu_);
            if (stopping_ || j.deleteRequested)
                break;
            j.rec.status |= JOB_STATUS_ERROR;
            if (PermanentPortError(why)) {
                // Nothing a retry changes (no file, or no right to it): the job fails now.
                j.deleteRequested = true;
                j.rec.status |= JOB_STATUS_DELETING;
                break;
            }
            cv_.wait_for(lock, backoff);
            backoff = std::min<std::chrono::milliseconds>(backoff * 2, 1000ms);
        }
        bool restart = false, failed = false;
        if (started) {
            spool.Reset(::open(SplPath(id).c_str(), O_RDONLY | O_CLOEXEC));
            int fd = spool.fd;
            std::uint64_t offset = 0;
            backoff = 10ms;
            for (;;) {
                std::uint64_t avail = 0;
                {
                    std::unique_lock lock(mu_);
                    if (stopping_)
                        break;
                    // While the client still writes, data is taken in batches (or after a
                    // short wait), not one wake-up per piece.
                    j.wakeAt = offset + kBatch;
                    cv_.wait_for(lock, 20ms, [&] {
                        return stopping_ || j.deleteRequested || j.restartRequested ||
                               !j.spooling || j.spooled >= offset + kBatch;
                    });
                    if (stopping_)
                        break;
                    j.wakeAt = 0;
                    if (j.deleteRequested)
                        break;
                    if (j.restartRequested) {
                        restart = true;
                        break;
                    }
                    // Pause holds the data; the state is looked at before every write.
                    if (j.rec.status & JOB_STATUS_PAUSED) {
                        cv_.wait(lock, [&] {
                            return stopping_ || !(j.rec.status & JOB_STATUS_PAUSED) ||
                                   j.deleteRequested || j.restartRequested;
                        });
                        continue;
                    }
                    if (offset >= j.spooled) {
                        if (!j.spooling)
                            break;  // all sent
                        continue;
                    }
                    avail = j.spooled - offset;
                }
                std::size_t n =
                    static_cast<std::size_t>(std::min<std::uint64_t>(avail, buf.size()));
                ssize_t got = fd >= 0 ? ::pread(fd, buf.data(), n, static_cast<off_t>(offset)) : -1;
                if (got <= 0)
                    break;  // the spool file is gone or cut
                DWORD written = 0;
                BOOL ok = m.pfnWritePort(h, buf.data(), static_cast<DWORD>(got), &written);
                if (ok && written > 0) {
                    offset += std::min<DWORD>(written, static_cast<DWORD>(got));
                    backoff = 10ms;
                    continue;
                }
                std::unique_lock lock(mu_);
                if (!ok) {
                    // The port lost the document part way: it fails, and runs again from its
                    // first byte when a new document starts on the port.
                    j.rec.status |= JOB_STATUS_ERROR;
                    failed = true;
                    break;
                }
                // Nothing taken: wait a little longer each time, watching the job's state.
                cv_.wait_for(lock, backoff,
                             [&] { return stopping_ || j.deleteRequested || j.restartRequested; });
                backoff = std::min<std::chrono::milliseconds>(backoff * 2, 500ms);
            }
            m.pfnEndDocPort(h);
        }
        std::unique_lock lock(mu_);
        if (failed && !j.deleteRequested && !stopping_) {
            cv_.wait_for(lock, docBackoff, [&] { return stopping_ || j.deleteRequested; });
            docBackoff = std::min<std::chrono::milliseconds>(docBackoff * 2, 2000ms);
        }
        if (stopping_) {
            j.printing = false;  // stays queued on disk; printed again after the restart
            return;
        }
        if (!j.deleteRequested && (restart || failed || j.restartRequested))
            continue;
        j.printing = false;
        auto q = FindQueue(j.queue);
        if (!j.deleteRequested && q && (q->info.attributes & PRINTER_ATTRIBUTE_KEEPPRINTEDJOBS)) {
            // Kept, and recorded as printed so that no restart prints it again; a job whose
            // record cannot say so is not kept.
            Job kept = j;
            kept.kept = true;
            kept.rec.status = JOB_STATUS_PRINTED | JOB_STATUS_COMPLETE;
            if (SaveJob(kept) == ERROR_SUCCESS) {
                j.kept = true;
                j.rec.status = kept.rec.status;
                q->jobs.erase(std::remove(q->jobs.begin(), q->jobs.end(), id), q->jobs.end());
                return;
            }
        }
        RemoveJobLocked(id);
        return;
    }
}

}  // namespace corvix::spooler::svc

namespace corvix::spooler {
namespace {

thread_local bool tl_hasOwner = false;
thread_local Identity tl_owner;

}  // namespace

void SetDocumentOwner(const Identity* who) {
    tl_hasOwner = who != nullptr;
    if (who)
        tl_owner = *who;
}

const Identity* DocumentOwner() {
    return tl_hasOwner ? &tl_owner : nullptr;
}

}  // namespace corvix::spooler
