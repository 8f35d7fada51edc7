// The worker thread of an engineering form (the wizard, the motor dialog, the tabs' console and
// smart-card threads). It shares only its own state with its form: changes it hands over run on
// the form's thread in the order handed over and are dropped once the form is gone; asking it to
// stop never waits for changes it has queued. A thread still running when its form goes is
// joined when it ends, at the latest before the application object goes: never detached.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class QObject;

namespace toolbox {

class FormWorker {
public:
    // The body's view of its run.
    class Run {
    public:
        bool Stopped() const;
        // Waits `ms` of the toolbox clock (scaled by tests); false when a stop was asked.
        bool Wait(int ms) const;
        // Hands `f` to the form's thread; dropped when the form is gone.
        void Post(std::function<void()> f) const;

        struct Shared;

    private:
        friend class FormWorker;
        explicit Run(std::shared_ptr<Shared> s) : shared_(std::move(s)) {}
        std::shared_ptr<Shared> shared_;
    };

    explicit FormWorker(QObject* form);
    ~FormWorker();
    FormWorker(const FormWorker&) = delete;
    FormWorker& operator=(const FormWorker&) = delete;

    // Starts `body` on a new thread after stopping and joining a previous one.
    void Start(std::function<void(const Run&)> body);
    // Asks the running body to stop; returns at once.
    void RequestStop();
    // Asks for a stop and waits for the thread (queued changes are not waited for).
    void Join();
    // The body has not returned yet.
    bool Alive() const;
    bool Started() const { return thread_.joinable(); }
    // Waits up to `ms` (scaled) for the body to return, serving the window's events.
    bool WaitEnded(int ms);

private:
    std::shared_ptr<Run::Shared> shared_;
    std::thread thread_;
};

// Joins every thread handed over by a gone form (tests; the application does it at its end).
void JoinOrphanedWorkers();
// Threads of gone forms that still run.
int OrphanedWorkerCount();

}  // namespace toolbox
