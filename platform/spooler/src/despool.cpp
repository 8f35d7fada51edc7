// Despooling: one worker per queue takes its jobs in order and sends each through the port's
// monitors (StartDocPort, WritePort, EndDocPort) on its own thread.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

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
            if (q->paused)
                return false;
            for (auto id : q->jobs) {
                Job& j = *jobs_[id];
                if (j.deleteRequested && !j.printing)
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
            std::u16string port = q->info.port;
            q->removed = true;
            lock.unlock();
            std::u16string path = kPrinters + u"\\" + queue;
            RegDeleteTreeW(HKEY_LOCAL_MACHINE, path.c_str());
            RegDeleteKeyW(HKEY_LOCAL_MACHINE, path.c_str());
            ClosePortBinding(port);
            return;
        }
        lock.unlock();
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

void ServiceImpl::PrintJob(const std::shared_ptr<PortBinding>& b, std::uint32_t id) {
    std::lock_guard doc(b->docMu);
    const MONITOR2& m = b->Doc();
    HANDLE h = b->DocHandle();
    // A printing job stays in jobs_ until this function removes it (every other remover leaves
    // a printing job alone), so it is looked up once.
    Job* job = nullptr;
    std::u16string printer, document, datatype, output;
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
        output = job->output;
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
    for (;;) {  // once per run of the document; a restart runs it again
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
            if (m.pfnStartDocPort(h, printer.data(), id, 1, reinterpret_cast<LPBYTE>(&di))) {
                started = true;
                break;
            }
            std::unique_lock lock(mu_);
            if (stopping_ || j.deleteRequested)
                break;
            j.rec.status |= JOB_STATUS_ERROR;
            cv_.wait_for(lock, backoff);
            backoff = std::min<std::chrono::milliseconds>(backoff * 2, 1000ms);
        }
        bool restart = false;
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
                // Nothing taken: wait a little longer each time, watching the job's state.
                std::unique_lock lock(mu_);
                if (!ok)
                    j.rec.status |= JOB_STATUS_ERROR;
                cv_.wait_for(lock, backoff,
                             [&] { return stopping_ || j.deleteRequested || j.restartRequested; });
                backoff = std::min<std::chrono::milliseconds>(backoff * 2, 500ms);
                if (ok)
                    j.rec.status &= ~JOB_STATUS_ERROR;
            }
            m.pfnEndDocPort(h);
        }
        std::lock_guard lock(mu_);
        if (stopping_) {
            j.printing = false;  // stays queued on disk; printed again after the restart
            return;
        }
        if (restart || (j.restartRequested && !j.deleteRequested))
            continue;
        j.printing = false;
        auto q = FindQueue(j.queue);
        if (!j.deleteRequested && q && (q->info.attributes & PRINTER_ATTRIBUTE_KEEPPRINTEDJOBS)) {
            j.rec.status = JOB_STATUS_PRINTED | JOB_STATUS_COMPLETE;
            q->jobs.erase(std::remove(q->jobs.begin(), q->jobs.end(), id), q->jobs.end());
            return;
        }
        RemoveJobLocked(id);
        return;
    }
}

}  // namespace corvix::spooler::svc
