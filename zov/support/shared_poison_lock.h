#pragma once
// A poisoning lock (see poison_lock.h) that readers may share while its holder only
// reads.
//
// `lock` is the writer's lock, exclusive as `PoisonLock`'s. Its holder may step back to
// reading for a while (`Guard::let_readers_in`): the value then cannot change, since no
// other writer gets in, but `read` guards may be taken meanwhile. A writer saving the
// value to disk does that, so that readers see the committed value without waiting on
// the disk. `read` never changes the value; a reader leaving by an exception poisons
// nothing.
//
// Every change goes through `lock`; `read` guards give a const view only.

#include <atomic>
#include <exception>
#include <mutex>
#include <shared_mutex>
#include <utility>

#include "zov/support/poison_lock.h"

namespace zov {

template <class T>
class SharedPoisonLock {
public:
    SharedPoisonLock() = default;
    explicit SharedPoisonLock(T value) : value_(std::move(value)) {}
    SharedPoisonLock(const SharedPoisonLock&) = delete;
    SharedPoisonLock& operator=(const SharedPoisonLock&) = delete;

    class Guard;

    // While it lives, the writer that made it only reads and readers may come in.
    class Readers {
    public:
        Readers(const Readers&) = delete;
        Readers& operator=(const Readers&) = delete;
        ~Readers() {
            guard_.owner_->data_.unlock_shared();
            guard_.owner_->data_.lock();
        }

    private:
        friend class Guard;
        explicit Readers(Guard& guard) : guard_(guard) {
            guard_.owner_->data_.unlock();
            guard_.owner_->data_.lock_shared();
        }
        Guard& guard_;
    };

    class Guard {
    public:
        Guard(Guard&& other) noexcept
            : owner_(std::exchange(other.owner_, nullptr)), writer_(std::move(other.writer_)),
              exceptions_(other.exceptions_) {}
        Guard& operator=(Guard&&) = delete;
        ~Guard() { release(); }

        T& operator*() const { return owner_->value_; }
        T* operator->() const { return &owner_->value_; }

        // Until the result ends, readers may read the value beside this holder, which
        // must not change it meanwhile. Not on an empty guard.
        [[nodiscard]] Readers let_readers_in() { return Readers(*this); }

        // Unlocks early; the guard is empty afterwards.
        void release() {
            if (owner_ == nullptr) return;
            if (std::uncaught_exceptions() > exceptions_) owner_->poisoned_.store(true);
            owner_->data_.unlock();
            owner_ = nullptr;
            writer_.unlock();
        }

    private:
        friend class SharedPoisonLock;
        friend class Readers;
        explicit Guard(SharedPoisonLock& owner)
            : owner_(&owner), writer_(owner.writer_), exceptions_(std::uncaught_exceptions()) {
            owner.data_.lock();
        }
        SharedPoisonLock* owner_;
        std::unique_lock<std::mutex> writer_;
        int exceptions_;
    };

    class ReadGuard {
    public:
        ReadGuard(ReadGuard&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
        ReadGuard& operator=(ReadGuard&&) = delete;
        ~ReadGuard() { release(); }

        const T& operator*() const { return owner_->value_; }
        const T* operator->() const { return &owner_->value_; }

        void release() {
            if (owner_ == nullptr) return;
            owner_->data_.unlock_shared();
            owner_ = nullptr;
        }

    private:
        friend class SharedPoisonLock;
        explicit ReadGuard(SharedPoisonLock& owner) : owner_(&owner) { owner.data_.lock_shared(); }
        SharedPoisonLock* owner_;
    };

    // Takes the lock to change the value; throws `Poisoned` when a holder died by an
    // exception.
    Guard lock() {
        Guard guard(*this);
        if (poisoned_.load()) {
            guard.release();  // no exception is on its way yet: the mark stays as it is
            throw Poisoned();
        }
        return guard;
    }
    // Takes the lock whether or not it is poisoned.
    Guard lock_even_poisoned() { return Guard(*this); }
    // Takes the lock to read the value, beside other readers; throws `Poisoned` as
    // `lock` does.
    ReadGuard read() {
        if (poisoned_.load()) throw Poisoned();
        return ReadGuard(*this);
    }
    bool poisoned() const { return poisoned_.load(); }

private:
    // Writers take `writer_` first, then `data_` alone; readers take `data_` shared.
    std::mutex writer_;
    std::shared_mutex data_;
    std::atomic<bool> poisoned_{false};
    T value_{};
};

}  // namespace zov
