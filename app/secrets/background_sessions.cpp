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
    explicit Held(std::shared_ptr<SessionStore> store) : kept(std::move(store)) {}
    const std::shared_ptr<SessionStore> kept;  // the keyring's thread only
    std::mutex lock;
    std::optional<Saved> session;              // guarded by lock
    std::optional<WaitingSignIn> waiting;      // guarded by lock
    // Changes made since the read in flight was asked for: what it found of these is old.
    std::uint64_t sessionChanges = 0;          // guarded by lock
    std::uint64_t waitingChanges = 0;          // guarded by lock
};

BackgroundSessions::BackgroundSessions(std::shared_ptr<SessionStore> kept)
    : held_(std::make_shared<Held>(std::move(kept))) {}

Async<void> BackgroundSessions::load() {
    return Async<void>([held = held_](Completion<void> done, Executor&) -> Async<void>::Abort {
        std::uint64_t sessionChanges = 0, waitingChanges = 0;
        {
            std::lock_guard guard(held->lock);
            sessionChanges = held->sessionChanges;
            waitingChanges = held->waitingChanges;
        }
        keyringThread().post([held, done, sessionChanges, waitingChanges] {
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
            done.resolve();
        });
        return nullptr;
    });
}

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
