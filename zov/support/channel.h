#pragma once
// A many-to-one channel between daemon threads: the named worker threads wait on one
// for their nudges or reports. Unbounded; a message sent after the channel closed is
// dropped. Any thread.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace zov {

// An empty message: "there is something to do".
struct Nudge {};

template <class T>
class Channel {
public:
    // False when the channel is closed (the message is dropped).
    bool send(T message) {
        {
            std::lock_guard lock(mutex_);
            if (closed_) return false;
            queue_.push_back(std::move(message));
        }
        ready_.notify_one();
        return true;
    }

    // The oldest message, waiting for one; none once the channel is closed and empty.
    std::optional<T> receive() {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return closed_ || !queue_.empty(); });
        return take_front();
    }

    // The oldest message, waiting at most `wait`; none when nothing came.
    std::optional<T> receive_for(std::chrono::nanoseconds wait) {
        std::unique_lock lock(mutex_);
        ready_.wait_for(lock, wait, [&] { return closed_ || !queue_.empty(); });
        return take_front();
    }

    // Every message queued now, oldest first, without waiting.
    std::vector<T> drain() {
        std::lock_guard lock(mutex_);
        std::vector<T> out(std::make_move_iterator(queue_.begin()), std::make_move_iterator(queue_.end()));
        queue_.clear();
        return out;
    }

    // Wakes every waiter; later sends are dropped.
    void close() {
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
        }
        ready_.notify_all();
    }

    bool closed() const {
        std::lock_guard lock(mutex_);
        return closed_;
    }

private:
    std::optional<T> take_front() {
        if (queue_.empty()) return std::nullopt;
        std::optional<T> out(std::move(queue_.front()));
        queue_.pop_front();
        return out;
    }

    mutable std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<T> queue_;  // guarded by mutex_
    bool closed_ = false;  // guarded by mutex_
};

}  // namespace zov
