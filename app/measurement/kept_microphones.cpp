/*
 * Answers from a stored listing and refreshes it in the background: a call to `now` first posts a
 * new listing if one is due, then returns a copy of what the last one found. Callers and the
 * listing job meet only in `State`, under its lock, which is not held while the lister runs.
 */
#include "app/measurement/kept_microphones.h"

#include <mutex>
#include <optional>

#include "app/runtime/worker_executor.h"

namespace korvel::app {

namespace {

Executor& listingThread() {
    // Never ended: a listing still waiting on the server at exit holds no one up.
    static WorkerExecutor* const thread = new WorkerExecutor("korvel-mics");
    return *thread;
}

}  // namespace

struct KeptMicrophones::State {
    Lister list;
    std::mutex lock;
    std::vector<Microphone> listed;                                   // guarded by lock
    std::optional<std::chrono::steady_clock::time_point> askedAt;    // guarded by lock
    bool listing = false;                                             // guarded by lock
};

KeptMicrophones::KeptMicrophones(Lister list) : state_(std::make_shared<State>()) {
    state_->list = std::move(list);
    relist();
}

std::vector<Microphone> KeptMicrophones::now() {
    relist();
    std::lock_guard guard(state_->lock);
    return state_->listed;
}

void KeptMicrophones::relist() {
    const auto at = std::chrono::steady_clock::now();
    {
        std::lock_guard guard(state_->lock);
        // Counted from when a listing was asked for, not from when it answered: one asked at 0 ms
        // that takes 1200 ms is due again as soon as it ends.
        if (state_->listing || (state_->askedAt && at - *state_->askedAt < kRelistAfter)) return;
        state_->listing = true;
        state_->askedAt = at;
    }
    listingThread().post([state = state_] {
        std::vector<Microphone> found = state->list ? state->list() : std::vector<Microphone>{};
        std::lock_guard guard(state->lock);
        state->listed = std::move(found);
        state->listing = false;
    });
}

}  // namespace korvel::app
