#pragma once
// `SyncPasses`: the rhythm a sync through the shared folder keeps. A wake runs a pass as
// soon as the main thread is free (a pass running then runs once more after it); passes
// otherwise come every `poll`, and after failures with a pause of 1, 2, 4 ... seconds, at
// most `maxPause`. A failure is logged when it differs from the one before, and the first
// pass that works again says so. A pass holds its owner alive until it ends. Main thread
// only.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/runtime/executor.h"
#include "app/runtime/task.h"

namespace korvel::app {

class SyncPasses {
public:
    struct Setup {
        Executor* main = nullptr;
        Executor::Duration poll;
        std::chrono::seconds maxPause;
        std::function<void(const std::string&)> log;
        std::string name;  // in the log: "korvel: <name>: <failure>; trying again"
    };

    explicit SyncPasses(Setup setup) : setup_(std::move(setup)) {}

    // What a pass is, and who must live while it runs; before the first wake.
    void own(std::weak_ptr<void> owner, std::function<Task<bool>()> pass);
    void wake();
    // The pass running now is followed by another at once.
    void again() { again_ = true; }
    // No pass runs or is waited for any more.
    void stop();
    bool stopped() const { return stopped_; }
    // Counts and logs a failure of the pass running now; always true, so that a pass can
    // `return !fail(...)`.
    bool fail(const std::string& what);

    // Passes ended so far; whether the last one failed.
    std::int64_t count() const { return count_; }
    bool failing() const { return failures_ > 0; }

private:
    void schedule(Executor::Duration delay);
    Task<void> run();

    Setup setup_;
    std::weak_ptr<void> owner_;
    std::function<Task<bool>()> pass_;
    std::optional<Job> timer_;
    std::optional<Job> running_;
    bool passing_ = false;
    bool again_ = false;
    bool stopped_ = false;
    std::int64_t count_ = 0;
    std::int64_t failures_ = 0;
    std::optional<std::string> lastFailure_;
};

}  // namespace korvel::app
