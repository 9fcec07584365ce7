#include "app/secrets/background_sessions.h"

#include <mutex>

#include "app/secrets/keyring_thread.h"
#include "app/support/log.h"

namespace korvel::app {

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

// The changes made so far, counted when a read is posted: a change made after it is kept
// on the keyring's thread after the read, so what the read finds of it is old.
std::pair<std::uint64_t, std::uint64_t> changesNow(BackgroundSessions::Held& held) {
    std::lock_guard guard(held.lock);
    return {held.sessionChanges, held.waitingChanges};
}

// One try of the read on the keyring's thread; a refused one is tried again after
// `pause`, until the tries run out; `done` once it has answered.
void readKept(const std::shared_ptr<BackgroundSessions::Held>& held, Completion<void> done, int tried,
              std::chrono::milliseconds pause, std::pair<std::uint64_t, std::uint64_t> changes);

}  // namespace

Async<void> BackgroundSessions::load() {
    return Async<void>([held = held_](Completion<void> done, Executor&) -> Async<void>::Abort {
        keyringThread().post([held, done, changes = changesNow(*held)] { readKept(held, done, 0, held->pause, changes); });
        return nullptr;
    });
}

namespace {

void readKept(const std::shared_ptr<BackgroundSessions::Held>& held, Completion<void> done, int tried,
              std::chrono::milliseconds pause, std::pair<std::uint64_t, std::uint64_t> changes) {
    const auto [sessionChanges, waitingChanges] = changes;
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
        appLog("korvel: the keyring refused the account's sign-in; trying again in " + pauseText(pause));
        Executor& thread = keyringThread();
        thread.schedule(thread.now() + pause, [held, done, tried, pause, changes = changesNow(*held)] {
            readKept(held, done, tried + 1, 2 * pause, changes);
        });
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
