#include "app/system/subprocess.h"

#include <csignal>
#include <memory>
#include <mutex>

#include "app/system/child_process.h"

namespace korvel::app {
namespace {

// One run, shared by the waiting caller, the program's exit, the time-out and the
// cancellation; `over` decides which of them delivers the outcome.
struct Run {
    std::mutex lock;
    std::optional<Completion<Subprocess::Status>> waiting;  // guarded by lock
    std::function<void()> kill;                             // guarded by lock; set once started
    bool over = false;                                      // guarded by lock
    bool givenUp = false;                                   // guarded by lock
};

void finish(const std::shared_ptr<Run>& run, Subprocess::Status status) {
    std::optional<Completion<Subprocess::Status>> waiting;
    {
        std::lock_guard guard(run->lock);
        if (run->over) return;
        run->over = true;
        waiting.swap(run->waiting);
    }
    if (waiting) waiting->resolve(status);
}

// The time-out or the caller's cancellation: kill the program while it runs, answer none.
void giveUp(const std::shared_ptr<Run>& run) {
    std::function<void()> kill;
    {
        std::lock_guard guard(run->lock);
        run->givenUp = true;
        if (!run->over) kill = run->kill;
    }
    if (kill) kill();
    finish(run, std::nullopt);
}

}  // namespace

Task<Subprocess::Status> Subprocess::run(std::filesystem::path program, std::vector<std::string> arguments,
                                         Executor::Duration timeout, Spawn spawn) {
    Executor& executor = co_await currentExecutor();
    auto record = std::make_shared<Run>();
    auto timer = std::make_shared<std::optional<std::uint64_t>>();
    Async<Status> outcome([record, timer, program, arguments, timeout, spawn](Completion<Status> done,
                                                                              Executor& on) -> Async<Status>::Abort {
        {
            std::lock_guard guard(record->lock);
            record->waiting = done;
        }
        Started started;
        try {
            started = spawn(program, arguments, [record](Status status) { finish(record, status); });
        } catch (...) {
            // Not started: none at once, and no time-out to wait for.
            finish(record, std::nullopt);
            return nullptr;
        }
        bool givenUp = false;
        {
            std::lock_guard guard(record->lock);
            record->kill = started.kill;
            givenUp = record->givenUp;
        }
        if (givenUp && started.kill) started.kill();
        *timer = on.schedule(on.now() + timeout, [record] { giveUp(record); });
        return [record] { giveUp(record); };
    });
    Status status;
    try {
        status = co_await std::move(outcome);
    } catch (const Cancelled&) {
        status.reset();
    }
    if (*timer) executor.cancelTimer(**timer);
    co_return status;
}

Subprocess::Started Subprocess::spawnChild(const std::filesystem::path& program,
                                           const std::vector<std::string>& arguments, Exit exit) {
    auto child = startWatchedChild(program, arguments, [exit](bool signalled, int code) {
        exit(signalled ? Status() : Status(code));
    });
    return Started{static_cast<std::int32_t>(child->pid()), [child] { child->signal(SIGKILL); }};
}

}  // namespace korvel::app
