#pragma once
// A clock that keeps counting while the computer is suspended, with timers on it. A delay
// of a minute that spans a suspend of an hour is over when the computer wakes, where the
// executors' steady clock would wait the whole minute again. Main thread only.

#include <chrono>
#include <cstdint>
#include <functional>
#include <cstddef>
#include <memory>

namespace korvel::app {

class ContinuousClock {
public:
    using Cancel = std::function<void()>;
    virtual ~ContinuousClock() = default;
    // Seconds since an origin of the clock's own.
    virtual double now() const = 0;
    // Runs the job on the main thread once `seconds` have passed on this clock; the
    // returned function cancels it (nothing once it ran). The timer holds nothing but the
    // job.
    virtual Cancel after(double seconds, std::function<void()> job) = 0;

    // An instant of one continuous clock; a deadline carries the clock it is measured on.
    struct Instant {
        ContinuousClock* clock = nullptr;
        double seconds = 0;
        bool passed() const { return !(clock->now() < seconds); }
        double left() const { return seconds - clock->now(); }
    };
    // The instant `seconds` from now.
    Instant fromNow(double seconds) { return {this, now() + seconds}; }
    Instant fromNow(std::chrono::duration<double> span) { return fromNow(span.count()); }
};

// The system's boot-time clock (CLOCK_BOOTTIME): each timer is a timerfd on it, watched
// by the Qt event loop of the main thread. A timer that fired or was cancelled is
// disarmed and kept (a few at most) for the next one, so the descriptors open are those
// of the timers armed plus that small spare.
class BootTimeClock final : public ContinuousClock {
public:
    BootTimeClock();
    ~BootTimeClock() override;
    double now() const override;
    Cancel after(double seconds, std::function<void()> job) override;
    // The application's one clock.
    static BootTimeClock& shared();
    // Timers armed now (neither fired nor cancelled).
    std::size_t armed() const;

private:
    struct Timer;
    struct Table;
    std::shared_ptr<Table> timers_;
    std::uint64_t next_ = 0;
    std::unique_ptr<Timer> take();
};

}  // namespace korvel::app
