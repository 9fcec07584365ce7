#include "app/secrets/background_sessions.h"

#include <mutex>

#include "app/runtime/worker_executor.h"
#include "app/support/log.h"

namespace korvel::app {

namespace {

// Never destroyed: a call the Secret Service never answers may still hold it while the
// process exits.
Executor& keyringThread() {
    static WorkerExecutor* const thread = new WorkerExecutor("korvel-keyring");
    return *thread;
}

}  // namespace

struct BackgroundSessions::Held {
    Held(std::shared_ptr<SessionStore> store, std::chrono::milliseconds wait) : kept(std::move(store)), pause(wait) {}
    const std::shared_ptr<SessionStore> kept;  // the keyring's thread only
    const std::chrono::milliseconds pause;
    std::mutex lock;
    std::optional<Saved> session;              // guarded by lock
    std::optional<WaitingSignIn> waiting;      // guarded by lock
    // Changes made since the read in flight was asked for: what it found of these is old.
    std::uint64_t sessionChanges = 0;          // guarded by lock
    std::uint64_t waitingChanges = 0;          // guarded by lock
};

BackgroundSessions::BackgroundSessions(std::shared_ptr<SessionStore> kept, std::chrono::milliseconds pause)
    : held_(std::make_shared<Held>(std::move(kept), pause)) {}

namespace {

// One try of the read on the keyring's thread; a refused one is tried again after
// `pause`, until the tries run out; `done` once it has answered.
void readKept(const std::shared_ptr<BackgroundSessions::Held>& held, Completion<void> done, int tried,
              std::chrono::milliseconds pause);

}  // namespace

Async<void> BackgroundSessions::load() {
    return Async<void>([held = held_](Completion<void> done, Executor&) -> Async<void>::Abort {
        keyringThread().post([held, done] { readKept(held, done, 0, held->pause); });
        return nullptr;
    });
}

namespace {

void readKept(const std::shared_ptr<BackgroundSessions::Held>& held, Completion<void> done, int tried,
              std::chrono::milliseconds pause) {
    std::uint64_t sessionChanges = 0, waitingChanges = 0;
    {
        std::lock_guard guard(held->lock);
        sessionChanges = held->sessionChanges;
        waitingChanges = held->waitingChanges;
    }
    std::optional<Saved> session;
    std::optional<WaitingSignIn> waiting;
    try {
        session = held->kept->session();
        waiting = held->kept->waiting();
    } catch (const std::exception& e) {
        appLog(std::string("korvel: reading the account from the keyring: ") + e.what());
    }
    {
        std::lock_guard guard(held->lock);
        if (held->sessionChanges == sessionChanges) held->session = std::move(session);
        if (held->waitingChanges == waitingChanges) held->waiting = std::move(waiting);
    }
    if (held->kept->refused() && tried + 1 < BackgroundSessions::kReadTries) {
        const auto ms = pause.count();
        appLog("korvel: the keyring refused the account's sign-in; trying again in " +
               (ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms"));
        Executor& thread = keyringThread();
        thread.schedule(thread.now() + pause, [held, done, tried, pause] { readKept(held, done, tried + 1, 2 * pause); });
        return;
    }
    done.resolve();
}

}  // namespace

std::optional<Saved> BackgroundSessions::session() {
    std::lock_guard guard(held_->lock);
    return held_->session;
}

void BackgroundSessions::setSession(const std::optional<Saved>& saved) {
    {
        std::lock_guard guard(held_->lock);
        held_->session = saved;
        ++held_->sessionChanges;
    }
    keyringThread().post([held = held_, saved] { held->kept->setSession(saved); });
}

std::optional<WaitingSignIn> BackgroundSessions::waiting() {
    std::lock_guard guard(held_->lock);
    return held_->waiting;
}

void BackgroundSessions::setWaiting(const std::optional<WaitingSignIn>& waiting) {
    {
        std::lock_guard guard(held_->lock);
        held_->waiting = waiting;
        ++held_->waitingChanges;
    }
    keyringThread().post([held = held_, waiting] { held->kept->setWaiting(waiting); });
}

bool BackgroundSessions::end() {
    {
        std::lock_guard guard(held_->lock);
        held_->session.reset();
        ++held_->sessionChanges;
    }
    keyringThread().post([held = held_] {
        if (!held->kept->end())
            appLog("korvel: the ended session stays in the keyring; it is marked ended and erased again at its next "
                   "read");
    });
    return true;
}

}  // namespace korvel::app
