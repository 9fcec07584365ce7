#pragma once
// Cooperative cancellation. A `CancelToken` is a shared flag: copies share it, `cancel`
// sets it once for good, and whoever waits on something registers with `onCancel` to be
// woken. A child token is cancelled with its parent, never the other way round.

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace korvel::app {

// Thrown by a wait that ended because its task was cancelled. Whoever catches it shows
// nothing: a cancelled operation is not a failure.
struct Cancelled : std::exception {
    const char* what() const noexcept override { return "cancelled"; }
};

class CancelToken {
    struct State;

public:
    // While alive, keeps a callback registered. Destroying it unregisters the callback,
    // waiting for a call running on another thread to return.
    class Registration {
    public:
        Registration(std::shared_ptr<State> state, std::uint64_t id) : state_(std::move(state)), id_(id) {}
        ~Registration();
        Registration(const Registration&) = delete;
        Registration& operator=(const Registration&) = delete;

    private:
        std::shared_ptr<State> state_;
        std::uint64_t id_;
    };

    CancelToken() : state_(std::make_shared<State>()) {}

    // Any thread. Idempotent. Runs the registered callbacks on this thread, outside the
    // token's lock, so a callback may cancel other tokens or register anew.
    void cancel() const;
    bool cancelled() const;
    // Throws `Cancelled` when cancelled.
    void check() const {
        if (cancelled()) throw Cancelled();
    }
    // Calls `fn` once when the token is cancelled: at once (on this thread, and then no
    // registration is kept) when it already is, else on the thread that cancels.
    [[nodiscard]] std::unique_ptr<Registration> onCancel(std::function<void()> fn) const;
    // A new token cancelled when this one is (and by itself).
    CancelToken child() const;
    bool operator==(const CancelToken& other) const { return state_ == other.state_; }

private:
    explicit CancelToken(std::shared_ptr<State> state) : state_(std::move(state)) {}

    struct State {
        std::mutex lock;
        std::condition_variable finished;
        bool cancelled = false;                                // guarded by lock
        std::map<std::uint64_t, std::function<void()>> calls;  // guarded by lock
        std::uint64_t nextId = 1;                              // guarded by lock
        std::uint64_t running = 0;                             // guarded by lock: the call being made
        std::thread::id runner;                                // guarded by lock
        std::unique_ptr<Registration> link;                    // to the parent, for a child token
    };
    std::shared_ptr<State> state_;
};

inline CancelToken::Registration::~Registration() {
    std::unique_lock guard(state_->lock);
    if (state_->calls.erase(id_) != 0) return;
    if (state_->runner == std::this_thread::get_id()) return;  // unregistering from inside the call
    state_->finished.wait(guard, [&] { return state_->running != id_; });
}

inline void CancelToken::cancel() const {
    std::unique_lock guard(state_->lock);
    if (state_->cancelled) return;
    state_->cancelled = true;
    while (!state_->calls.empty()) {
        auto first = state_->calls.begin();
        auto fn = std::move(first->second);
        state_->running = first->first;
        state_->runner = std::this_thread::get_id();
        state_->calls.erase(first);
        guard.unlock();
        fn();
        fn = nullptr;
        guard.lock();
        state_->running = 0;
        state_->runner = std::thread::id();
        state_->finished.notify_all();
    }
}

inline bool CancelToken::cancelled() const {
    std::lock_guard guard(state_->lock);
    return state_->cancelled;
}

inline std::unique_ptr<CancelToken::Registration> CancelToken::onCancel(std::function<void()> fn) const {
    {
        std::lock_guard guard(state_->lock);
        if (!state_->cancelled) {
            std::uint64_t id = state_->nextId++;
            state_->calls.emplace(id, std::move(fn));
            return std::make_unique<Registration>(state_, id);
        }
    }
    fn();
    return nullptr;
}

inline CancelToken CancelToken::child() const {
    CancelToken c;
    std::weak_ptr<State> weak = c.state_;
    c.state_->link = onCancel([weak] {
        if (auto s = weak.lock()) CancelToken(s).cancel();
    });
    return c;
}

}  // namespace korvel::app
