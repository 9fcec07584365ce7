#include "app/runtime/continuous_clock.h"

#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include <QSocketNotifier>

namespace korvel::app {

namespace {
// Disarmed timers kept for the next `after`: a notifier that reschedules its check on
// every change takes the same descriptor again instead of opening a new one.
constexpr std::size_t kSpareTimers = 4;

void disarm(int fd) {
    itimerspec none{};
    ::timerfd_settime(fd, 0, &none, nullptr);
    std::uint64_t expirations = 0;
    [[maybe_unused]] const auto read = ::read(fd, &expirations, sizeof expirations);  // clears a pending expiry
}
}  // namespace

// One timerfd and its watch. The watch is made once and stays connected for the life of
// the descriptor; a reused timer only gets a new deadline and job.
struct BootTimeClock::Timer {
    int fd = -1;
    std::uint64_t id = 0;
    std::function<void()> job;
    std::unique_ptr<QSocketNotifier> watch;
    ~Timer() {
        watch.reset();
        if (fd >= 0) ::close(fd);
    }
};

struct BootTimeClock::Table {
    std::map<std::uint64_t, std::unique_ptr<Timer>> armed;
    std::vector<std::unique_ptr<Timer>> spare;

    // Takes the armed timer out of the table, disarmed, and keeps it for reuse when
    // there is room. Safe inside the timer's own signal: a timer that is not kept is
    // deleted later, outside it.
    void retire(std::map<std::uint64_t, std::unique_ptr<Timer>>::iterator found) {
        std::unique_ptr<Timer> timer = std::move(found->second);
        armed.erase(found);
        disarm(timer->fd);
        timer->watch->setEnabled(false);
        timer->job = nullptr;
        if (spare.size() < kSpareTimers) {
            spare.push_back(std::move(timer));
            return;
        }
        timer->watch.release()->deleteLater();
    }
};

BootTimeClock::BootTimeClock() : timers_(std::make_shared<Table>()) {}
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

std::size_t BootTimeClock::armed() const { return timers_->armed.size(); }

std::unique_ptr<BootTimeClock::Timer> BootTimeClock::take() {
    if (!timers_->spare.empty()) {
        std::unique_ptr<Timer> timer = std::move(timers_->spare.back());
        timers_->spare.pop_back();
        return timer;
    }
    auto timer = std::make_unique<Timer>();
    timer->fd = ::timerfd_create(CLOCK_BOOTTIME, TFD_NONBLOCK | TFD_CLOEXEC);
    if (timer->fd < 0) return nullptr;
    timer->watch = std::make_unique<QSocketNotifier>(timer->fd, QSocketNotifier::Read);
    timer->watch->setEnabled(false);
    std::weak_ptr<Table> table = timers_;
    Timer* self = timer.get();
    QObject::connect(timer->watch.get(), &QSocketNotifier::activated, timer->watch.get(), [table, self] {
        auto held = table.lock();
        if (!held) return;
        auto found = held->armed.find(self->id);
        if (found == held->armed.end() || found->second.get() != self) return;
        // The timer goes first, then the job runs: the job may set a new timer.
        std::function<void()> job = std::move(self->job);
        held->retire(found);
        if (job) job();
    });
    return timer;
}

ContinuousClock::Cancel BootTimeClock::after(double seconds, std::function<void()> job) {
    std::unique_ptr<Timer> timer = take();
    if (!timer) return [] {};
    const std::uint64_t id = ++next_;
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
    timer->id = id;
    timer->job = std::move(job);
    timer->watch->setEnabled(true);
    timers_->armed.emplace(id, std::move(timer));
    return [table = std::weak_ptr(timers_), id] {
        auto held = table.lock();
        if (!held) return;
        if (auto found = held->armed.find(id); found != held->armed.end()) held->retire(found);
    };
}

}  // namespace korvel::app
