#pragma once
// Executors on threads that run a Qt event loop.
//
// `MainThread` is the main-thread dispatcher: the executor of the thread that runs the
// application's event loop. The store, the views and every `LatestSender` and
// `ReplyGate` live there; work posted from network threads comes back through it.
// `QtThread` is a thread of its own with a Qt event loop, for Qt objects that must live
// off the main thread (the network managers).

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "app/runtime/executor.h"

class QObject;
class QThread;

namespace korvel::app {

class QtExecutor : public Executor {
public:
    ~QtExecutor() override;

    void post(Job job) override;
    TimePoint now() const override { return Clock::now(); }
    std::uint64_t schedule(TimePoint deadline, Job job) override;
    void cancelTimer(std::uint64_t id) override;
    bool isCurrent() const override;

protected:
    QtExecutor();
    // Jobs run in the context object's thread, and die with it.
    std::unique_ptr<QObject> context_;

private:
    std::mutex lock_;
    std::unordered_map<std::uint64_t, std::shared_ptr<std::atomic<bool>>> timers_;  // guarded by lock_
    std::uint64_t nextId_ = 1;                                                       // guarded by lock_
};

class MainThread final : public QtExecutor {
public:
    // Build on the thread that runs (or will run) the Qt event loop, after the Qt
    // application object exists.
    MainThread() = default;
};

class QtThread final : public QtExecutor {
public:
    // Starts the thread; `name` is its name (at most 15 bytes are kept).
    explicit QtThread(const std::string& name);
    // Stops the thread when `stop` has not.
    ~QtThread() override;
    void setAtExit(Job atExit) { atExit_ = std::move(atExit); }
    // Runs the work queued so far, then `atExit` on the thread (to free its Qt objects
    // there), ends its loop and waits for it. Later work is dropped unrun. Idempotent;
    // call from another thread, one that nothing running on this thread waits for.
    void stop();

private:
    std::unique_ptr<QThread> thread_;
    Job atExit_;
    std::once_flag stopped_;
};

}  // namespace korvel::app
