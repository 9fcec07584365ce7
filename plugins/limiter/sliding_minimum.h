#pragma once
// The smallest of the last `window` values of a stream, in amortised constant time: a
// queue of the values that may still become the minimum, rising from front to back,
// each with the tick at which it leaves the window.
//
// Values of 1.0 or more are never queued: the minimum starts from 1.0 (what an empty
// window holds), so they cannot lower it. Allocates only when built. One thread at a time.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace korvel_limiter {

class SlidingMinimum {
public:
    // `window` values, at least 1.
    explicit SlidingMinimum(std::size_t window) : entries_(window) {}

    // Enters `value` as tick `now`'s value (ticks rise by one) and returns the minimum of
    // the values of ticks now - window + 1 ... now, and 1.0; NaN is never entered.
    double push(double value, std::uint64_t now) noexcept {
        const std::size_t window = entries_.size();
        if (size_ > 0 && entries_[head_].leaves <= now) pop_front();
        if (value < 1.0) {
            while (size_ > 0 && back().value >= value) --size_;
            entries_[wrapped(head_ + size_)] = Entry{value, now + window};
            ++size_;
        }
        return size_ > 0 ? entries_[head_].value : 1.0;
    }

    // Whether no value below 1.0 is in the window.
    bool empty() const noexcept { return size_ == 0; }

    friend bool operator==(const SlidingMinimum&, const SlidingMinimum&) = default;

private:
    struct Entry {
        double value = 1.0;
        std::uint64_t leaves = 0;  // first tick at which the value is out of the window
        friend bool operator==(const Entry&, const Entry&) = default;
    };

    // An index below twice the window, brought into the ring without a division.
    std::size_t wrapped(std::size_t i) const noexcept { return i >= entries_.size() ? i - entries_.size() : i; }
    Entry& back() noexcept { return entries_[wrapped(head_ + size_ - 1)]; }
    void pop_front() noexcept {
        head_ = wrapped(head_ + 1);
        --size_;
    }

    std::vector<Entry> entries_;  // a ring of `window` slots
    std::size_t head_ = 0;
    std::size_t size_ = 0;
};

}  // namespace korvel_limiter
