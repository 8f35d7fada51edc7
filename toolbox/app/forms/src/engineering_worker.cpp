/*
 * Runs a body on a background thread on behalf of a form and brings its results back to the
 * application's thread. The owner, the thread and each queued callback hold one run state through
 * a shared_ptr, so it outlives whichever goes first. A new run joins the old one before it begins.
 * A worker destroyed while its body is still running hands the thread to a global list, which is
 * joined when the application object goes down.
 */
#include "toolbox/engineering_worker.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMetaObject>
#include <QPointer>
#include <chrono>
#include <utility>
#include <vector>

#include "toolbox/widgets.h"

namespace toolbox {

struct FormWorker::Run::Shared {
    std::atomic<bool> stop{false};
    // Set before the thread exists and cleared as its last act, so false means a join returns
    // almost at once.
    std::atomic<bool> alive{false};
    std::mutex m;
    std::condition_variable wake;
    QPointer<QObject> form;  // read on the form's thread only
};

namespace {

struct Orphan {
    std::thread thread;
    std::shared_ptr<FormWorker::Run::Shared> shared;
};

std::mutex g_orphansMutex;
std::vector<Orphan> g_orphans;

// The caller holds g_orphansMutex; only threads past their body are joined, so the lock is never
// held for a long call.
void JoinFinished(std::vector<Orphan>* orphans) {
    for (auto it = orphans->begin(); it != orphans->end();) {
        if (!it->shared->alive) {
            it->thread.join();
            it = orphans->erase(it);
        } else {
            ++it;
        }
    }
}

void JoinAllAtExit() {
    JoinOrphanedWorkers();
}

void Adopt(std::thread thread, std::shared_ptr<FormWorker::Run::Shared> shared) {
    // The static makes the registration happen once, at the first adoption.
    static const bool registered = [] {
        qAddPostRoutine(JoinAllAtExit);
        return true;
    }();
    (void)registered;
    std::lock_guard lock(g_orphansMutex);
    JoinFinished(&g_orphans);
    g_orphans.push_back({std::move(thread), std::move(shared)});
}

}  // namespace

bool FormWorker::Run::Stopped() const {
    return shared_->stop.load();
}

// True when the full time passed, false as soon as a stop is requested, even one made before the
// wait began.
bool FormWorker::Run::Wait(int ms) const {
    std::unique_lock lock(shared_->m);
    shared_->wake.wait_for(lock, std::chrono::milliseconds(ScaledMs(ms)),
                           [this] { return shared_->stop.load(); });
    return !shared_->stop;
}

// Queued on the application object, so the form is tested on the thread that destroys it and f is
// dropped once it is gone.
void FormWorker::Run::Post(std::function<void()> f) const {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return;
    QMetaObject::invokeMethod(
        app,
        [s = shared_, f = std::move(f)] {
            if (s->form)
                f();
        },
        Qt::QueuedConnection);
}

FormWorker::FormWorker(QObject* form) : shared_(std::make_shared<Run::Shared>()) {
    shared_->form = form;
}

FormWorker::~FormWorker() {
    RequestStop();
    if (!thread_.joinable())
        return;
    if (!shared_->alive) {
        thread_.join();
        return;
    }
    // Inside a printer call: joined when it ends, not waited for here.
    Adopt(std::move(thread_), shared_);
}

void FormWorker::Start(std::function<void(const Run&)> body) {
    // Must come first: assigning to a std::thread that is still joinable terminates the process.
    Join();
    // A fresh state per run: changes still queued by the old run stay its own.
    QPointer<QObject> form = shared_->form;
    shared_ = std::make_shared<Run::Shared>();
    shared_->form = form;
    shared_->alive = true;
    thread_ = std::thread([s = shared_, body = std::move(body)] {
        body(Run(s));
        s->alive = false;
    });
}

void FormWorker::RequestStop() {
    {
        // Without the lock, a waiter between its test and its sleep would miss the notify and
        // sleep the full time.
        std::lock_guard lock(shared_->m);
        shared_->stop = true;
    }
    shared_->wake.notify_all();
}

void FormWorker::Join() {
    RequestStop();
    if (thread_.joinable())
        thread_.join();
}

bool FormWorker::Alive() const {
    return thread_.joinable() && shared_->alive;
}

// Only waits, without asking for a stop; events are pumped so that posted callbacks still run
// meanwhile.
bool FormWorker::WaitEnded(int ms) {
    QElapsedTimer t;
    t.start();
    const int scaled = ScaledMs(ms);
    while (Alive() && t.elapsed() < scaled)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return !Alive();
}

void JoinOrphanedWorkers() {
    std::vector<Orphan> all;
    {
        std::lock_guard lock(g_orphansMutex);
        // Swapped out under the lock and joined outside it, so a long join does not block other
        // users of the list.
        all.swap(g_orphans);
    }
    for (Orphan& o : all)
        o.thread.join();
}

int OrphanedWorkerCount() {
    std::lock_guard lock(g_orphansMutex);
    JoinFinished(&g_orphans);
    return static_cast<int>(g_orphans.size());
}

}  // namespace toolbox
