#pragma once
// An unbounded many-to-one message channel whose timed receive goes through a
// `Clock`, so that a manual clock controls how long a receiver waits.
//
// A send to a channel whose receiver is gone is dropped (and says so); a receiver
// whose senders are all gone sees the channel disconnected once it is empty.

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/audio/clock.h"

namespace korvel::audio {

template <typename T>
class Channel {
    struct State {
        explicit State(Clock& c) : clock(c) {}
        Clock& clock;
        std::mutex mutex;
        std::deque<T> queue;    // guarded by mutex
        int senders = 0;        // guarded by mutex
        bool receiver = true;   // guarded by mutex
    };

public:
    class Sender {
    public:
        Sender() = default;
        explicit Sender(std::shared_ptr<State> state) : state_(std::move(state)) {
            std::lock_guard lock(state_->mutex);
            ++state_->senders;
        }
        Sender(const Sender& other) : state_(other.state_) {
            if (!state_) return;
            std::lock_guard lock(state_->mutex);
            ++state_->senders;
        }
        Sender(Sender&& other) noexcept = default;
        Sender& operator=(Sender other) noexcept {
            std::swap(state_, other.state_);
            return *this;
        }
        ~Sender() { reset(); }
        void reset() {
            if (!state_) return;
            {
                std::lock_guard lock(state_->mutex);
                --state_->senders;
            }
            state_->clock.wake();
            state_.reset();
        }
        // Any thread. The clock the receiver waits on (null for an empty sender).
        Clock* clock() const { return state_ ? &state_->clock : nullptr; }
        // Any thread. False when the receiver is gone (the message is dropped).
        bool send(T message) const {
            if (!state_) return false;
            {
                std::lock_guard lock(state_->mutex);
                if (!state_->receiver) return false;
                state_->queue.push_back(std::move(message));
            }
            state_->clock.wake();
            return true;
        }

    private:
        std::shared_ptr<State> state_;
    };

    enum class Outcome { message, timeout, disconnected };

    class Receiver {
    public:
        explicit Receiver(std::shared_ptr<State> state) : state_(std::move(state)) {}
        Receiver(Receiver&&) noexcept = default;
        Receiver(const Receiver&) = delete;
        ~Receiver() {
            if (!state_) return;
            std::lock_guard lock(state_->mutex);
            state_->receiver = false;
            state_->queue.clear();
        }
        // The receiving thread. Takes a message that is already queued.
        std::pair<Outcome, std::optional<T>> try_receive() {
            std::lock_guard lock(state_->mutex);
            if (!state_->queue.empty()) {
                T message = std::move(state_->queue.front());
                state_->queue.pop_front();
                return {Outcome::message, std::move(message)};
            }
            return {state_->senders == 0 ? Outcome::disconnected : Outcome::timeout, std::nullopt};
        }
        // The receiving thread. Waits on the channel's clock until a message
        // arrives, every sender is gone, or the clock reaches `deadline`.
        std::pair<Outcome, std::optional<T>> receive_until(Instant deadline) {
            state_->clock.wait_until(deadline, [this] {
                std::lock_guard lock(state_->mutex);
                return !state_->queue.empty() || state_->senders == 0;
            });
            return try_receive();
        }

    private:
        std::shared_ptr<State> state_;
    };

    // A connected pair; the clock must outlive both ends.
    static std::pair<Sender, Receiver> make(Clock& clock) {
        auto state = std::make_shared<State>(clock);
        return {Sender(state), Receiver(state)};
    }
};

}  // namespace korvel::audio
