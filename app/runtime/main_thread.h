#pragma once
// The main-thread dispatcher: the executor of the thread that runs Qt's event loop. The
// store, the views and every `LatestSender` and `ReplyGate` live here; work posted from
// network threads comes back through it.

#include <atomic>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "app/runtime/executor.h"

class QObject;

namespace korvel::app {

class MainThread final : public Executor {
public:
    // Build on the thread that runs (or will run) the Qt event loop, after the Qt
    // application object exists.
    MainThread();
    ~MainThread() override;

    void post(Job job) override;
    TimePoint now() const override { return Clock::now(); }
    std::uint64_t schedule(TimePoint deadline, Job job) override;
    void cancelTimer(std::uint64_t id) override;
    bool isCurrent() const override;

private:
    std::unique_ptr<QObject> context_;  // lives on the main thread; posted jobs die with it
    std::mutex lock_;
    std::unordered_map<std::uint64_t, std::shared_ptr<std::atomic<bool>>> timers_;  // guarded by lock_
    std::uint64_t nextId_ = 1;                                                       // guarded by lock_
};

}  // namespace korvel::app
