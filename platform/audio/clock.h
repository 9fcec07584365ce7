#pragma once
// The clock every timed wait of the audio engine goes through.
//
// `RealClock` waits in real time. `ManualClock` only moves when a test advances it:
// a wait on it ends when its condition holds or when the test has moved the clock
// past the wait's deadline. Threads that enlist with a manual clock are tracked, so
// that `settle` can return exactly when every one of them is parked with nothing to
// do — the test then observes a quiet system instead of sleeping.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace korvel::audio {

using Instant = std::chrono::steady_clock::time_point;
using Nanos = std::chrono::nanoseconds;

class Clock {
public:
    // Keeps the thread that holds it counted by a manual clock's `settle` until it
    // is destroyed. Holding one from a real clock does nothing.
    class Enlisted {
    public:
        Enlisted() = default;
        Enlisted(std::function<void()> arrive, std::function<void()> release)
            : arrive_(std::move(arrive)), release_(std::move(release)) {}
        Enlisted(Enlisted&& other) noexcept
            : arrive_(std::exchange(other.arrive_, nullptr)), release_(std::exchange(other.release_, nullptr)) {}
        Enlisted& operator=(Enlisted&& other) noexcept {
            if (this != &other) {
                reset();
                arrive_ = std::exchange(other.arrive_, nullptr);
                release_ = std::exchange(other.release_, nullptr);
            }
            return *this;
        }
        ~Enlisted() { reset(); }
        // On the counted thread, first thing: marks its waits as the counted ones.
        void arrive() {
            if (arrive_) arrive_();
        }
        void reset() {
            arrive_ = nullptr;
            if (release_) std::exchange(release_, nullptr)();
        }

    private:
        std::function<void()> arrive_;
        std::function<void()> release_;
    };

    virtual ~Clock() = default;

    // Any thread. The monotonic time.
    virtual Instant now() const = 0;
    // Any thread. Wall-clock nanoseconds since the epoch (a manual clock keeps it a
    // fixed distance from `now` unless `jump_wall` moves it).
    virtual std::int64_t wall_ns() const = 0;

    // Any thread. Blocks until `ready()` holds or the clock reaches `deadline`;
    // answers `ready()`. `ready` runs with the clock's wait lock held: it may take a
    // short lock of its own but must not call into the clock. Whoever makes it true
    // must call `wake()` afterwards (without holding the lock `ready` takes).
    virtual bool wait_until(Instant deadline, const std::function<bool()>& ready) = 0;
    // Any thread. Makes every waiter look at its condition again.
    virtual void wake() = 0;

    // Any thread. Counts the calling thread for a manual clock's `settle`. Call it
    // on the thread that starts the counted thread, before starting it, move the
    // result into the thread and call its `arrive` there first.
    virtual Enlisted enlist() { return {}; }

    bool wait_for(Nanos timeout, const std::function<bool()>& ready) { return wait_until(now() + timeout, ready); }
    void sleep_until(Instant deadline) { wait_until(deadline, [] { return false; }); }
    void sleep_for(Nanos duration) { sleep_until(now() + duration); }
};

class RealClock final : public Clock {
public:
    Instant now() const override;
    std::int64_t wall_ns() const override;
    bool wait_until(Instant deadline, const std::function<bool()>& ready) override;
    void wake() override;

private:
    std::mutex mutex_;
    std::condition_variable changed_;
};

// A clock that only moves when told. Tests drive it from one thread.
class ManualClock final : public Clock {
public:
    // The clock starts at an arbitrary fixed instant.
    ManualClock();
    ~ManualClock() override;

    Instant now() const override;
    std::int64_t wall_ns() const override;
    bool wait_until(Instant deadline, const std::function<bool()>& ready) override;
    void wake() override;
    Enlisted enlist() override;

    // Test thread. Moves the clock to `when` (never backwards) and wakes the waits
    // that fell due; does not settle.
    void set(Instant when);
    // Test thread. Moves the wall clock alone (a machine that slept).
    void jump_wall(Nanos ahead);
    // Test thread. Blocks (in real time) until every enlisted thread is parked in a
    // wait whose condition is false and whose deadline lies ahead. Throws
    // std::runtime_error when that does not happen within a few real seconds,
    // which means an enlisted thread is stuck outside the clock.
    void settle();
    // Test thread. Until `release`, every wait stays parked even when its condition
    // holds, so that several changes made meanwhile reach the waiting threads
    // together instead of one by one as the scheduler happens to run them. The
    // test thread must not settle, advance or sleep on the clock while it holds.
    void hold();
    void release();
    // The earliest deadline of a parked enlisted wait, or Instant::max().
    Instant next_deadline() const;
    // A wait on thread `driver` that is not enlisted moves the world itself: while
    // its condition is false, `drive(deadline)` is called (without the clock's lock)
    // and must move the clock on to at most the deadline. So the test thread can
    // call an operation that sleeps on the clock. Set before the waits begin.
    void set_driver(std::thread::id driver, std::function<void(Instant)> drive);

private:
    struct Wait {
        Instant deadline;
        const std::function<bool()>* ready;
        bool enlisted;
    };
    bool quiet_locked() const;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    Instant now_;
    std::int64_t wall_offset_ns_;
    int enlisted_ = 0;          // guarded by mutex_
    bool held_ = false;         // guarded by mutex_
    std::thread::id driver_;    // set before any wait, then read only
    std::function<void(Instant)> drive_;
    std::list<Wait> parked_;    // guarded by mutex_
};

}  // namespace korvel::audio
