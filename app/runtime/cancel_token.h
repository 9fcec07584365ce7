#pragma once
// Cooperative cancellation. A `CancelToken` is a shared flag: copies share it, `cancel`
// sets it once for good, and whoever waits on something registers with `onCancel` to be
// woken. A child token is cancelled with its parent, never the other way round.

#include <exception>
#include <functional>
#include <memory>
#include <stop_token>

namespace korvel::app {

// Thrown by a wait that ended because its task was cancelled. Whoever catches it shows
// nothing: a cancelled operation is not a failure.
struct Cancelled : std::exception {
    const char* what() const noexcept override { return "cancelled"; }
};

class CancelToken {
public:
    // While alive, calls `fn` once when the token is cancelled: at once (on this thread)
    // when it already is, else on the thread that cancels. Destroying the registration
    // waits for a call running on another thread to return.
    using Registration = std::stop_callback<std::function<void()>>;

    CancelToken() : state_(std::make_shared<State>()) {}

    // Any thread. Idempotent.
    void cancel() const { state_->source.request_stop(); }
    bool cancelled() const { return state_->source.stop_requested(); }
    // Throws `Cancelled` when cancelled.
    void check() const {
        if (cancelled()) throw Cancelled();
    }
    [[nodiscard]] std::unique_ptr<Registration> onCancel(std::function<void()> fn) const {
        return std::make_unique<Registration>(state_->source.get_token(), std::move(fn));
    }
    // A new token cancelled when this one is (and by itself).
    CancelToken child() const {
        CancelToken c;
        c.state_->link = onCancel([source = c.state_->source]() mutable { source.request_stop(); });
        return c;
    }
    bool operator==(const CancelToken& other) const { return state_ == other.state_; }

private:
    struct State {
        std::stop_source source;
        std::unique_ptr<Registration> link;  // to the parent, for a child token
    };
    std::shared_ptr<State> state_;
};

}  // namespace korvel::app
