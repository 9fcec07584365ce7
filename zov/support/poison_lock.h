#pragma once
// A mutual-exclusion lock over a value that is marked poisoned when a thread leaves it
// by an exception (a panic) while holding it. The data behind a poisoned lock is never
// repaired: the next `lock` throws `Poisoned`, which on a critical thread ends the
// process (see threads.h). `lock_even_poisoned` is for the few takers that must go on.

#include <atomic>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <utility>

namespace zov {

class Poisoned : public std::logic_error {
public:
    Poisoned() : std::logic_error("a lock was poisoned: a thread panicked while holding it") {}
};

// No value: a plain lock with the same poisoning rule.
struct NoValue {};

template <class T>
class PoisonLock {
public:
    PoisonLock() = default;
    explicit PoisonLock(T value) : value_(std::move(value)) {}
    PoisonLock(const PoisonLock&) = delete;
    PoisonLock& operator=(const PoisonLock&) = delete;

    class Guard {
    public:
        Guard(Guard&& other) noexcept
            : owner_(std::exchange(other.owner_, nullptr)), lock_(std::move(other.lock_)),
              exceptions_(other.exceptions_) {}
        Guard& operator=(Guard&&) = delete;
        ~Guard() { release(); }

        T& operator*() const { return owner_->value_; }
        T* operator->() const { return &owner_->value_; }
        // For waiting on a condition variable with this lock.
        std::unique_lock<std::mutex>& raw() { return lock_; }
        // Unlocks early; the guard is empty afterwards.
        void release() {
            if (owner_ == nullptr) return;
            if (std::uncaught_exceptions() > exceptions_) owner_->poisoned_.store(true);
            owner_ = nullptr;
            lock_.unlock();
        }

    private:
        friend class PoisonLock;
        explicit Guard(PoisonLock& owner)
            : owner_(&owner), lock_(owner.mutex_), exceptions_(std::uncaught_exceptions()) {}
        PoisonLock* owner_;
        std::unique_lock<std::mutex> lock_;
        int exceptions_;
    };

    // Takes the lock; throws `Poisoned` when a holder died by an exception.
    Guard lock() {
        Guard guard(*this);
        if (poisoned_.load()) {
            guard.owner_ = nullptr;  // leave the mark as it is
            throw Poisoned();
        }
        return guard;
    }
    // Takes the lock whether or not it is poisoned.
    Guard lock_even_poisoned() { return Guard(*this); }
    bool poisoned() const { return poisoned_.load(); }

private:
    std::mutex mutex_;
    std::atomic<bool> poisoned_{false};
    T value_{};
};

}  // namespace zov
