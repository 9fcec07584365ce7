#include "app/runtime/continuous_clock.h"

#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <ctime>

#include <QSocketNotifier>

namespace korvel::app {

struct BootTimeClock::Timer {
    int fd = -1;
    std::unique_ptr<QSocketNotifier> watch;
    ~Timer() {
        watch.reset();
        if (fd >= 0) ::close(fd);
    }
};

BootTimeClock::BootTimeClock() : timers_(std::make_shared<std::map<std::uint64_t, std::unique_ptr<Timer>>>()) {}
BootTimeClock::~BootTimeClock() = default;

BootTimeClock& BootTimeClock::shared() {
    static BootTimeClock clock;
    return clock;
}

double BootTimeClock::now() const {
    timespec at{};
    ::clock_gettime(CLOCK_BOOTTIME, &at);
    return static_cast<double>(at.tv_sec) + static_cast<double>(at.tv_nsec) / 1e9;
}

ContinuousClock::Cancel BootTimeClock::after(double seconds, std::function<void()> job) {
    const std::uint64_t id = ++next_;
    auto timer = std::make_unique<Timer>();
    timer->fd = ::timerfd_create(CLOCK_BOOTTIME, TFD_NONBLOCK | TFD_CLOEXEC);
    if (timer->fd < 0) return [] {};
    // An absolute deadline: the time the computer sleeps counts towards it.
    timespec at{};
    ::clock_gettime(CLOCK_BOOTTIME, &at);
    const double delay = std::isfinite(seconds) && seconds > 0 ? std::min(seconds, 1e9) : 0;
    const double whole = std::floor(delay);
    at.tv_sec += static_cast<time_t>(whole);
    at.tv_nsec += static_cast<long>((delay - whole) * 1e9);
    if (at.tv_nsec >= 1'000'000'000L) {
        at.tv_sec += 1;
        at.tv_nsec -= 1'000'000'000L;
    }
    if (at.tv_sec == 0 && at.tv_nsec == 0) at.tv_nsec = 1;  // zero would disarm it
    itimerspec spec{};
    spec.it_value = at;
    ::timerfd_settime(timer->fd, TFD_TIMER_ABSTIME, &spec, nullptr);
    timer->watch = std::make_unique<QSocketNotifier>(timer->fd, QSocketNotifier::Read);
    std::weak_ptr<std::map<std::uint64_t, std::unique_ptr<Timer>>> table = timers_;
    QObject::connect(timer->watch.get(), &QSocketNotifier::activated, timer->watch.get(), [table, id, job = std::move(job)] {
        auto held = table.lock();
        if (!held) return;
        auto found = held->find(id);
        if (found == held->end()) return;
        // The timer goes first (later, outside its own signal), then the job runs.
        found->second->watch->setEnabled(false);
        found->second->watch.release()->deleteLater();
        held->erase(found);
        job();
    });
    timers_->emplace(id, std::move(timer));
    return [table = std::weak_ptr(timers_), id] {
        if (auto held = table.lock()) held->erase(id);
    };
}

}  // namespace korvel::app
