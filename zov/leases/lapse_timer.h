#pragma once
// One thread that looks at one lease kind when asked: each renewal asks it to look at
// a later instant, and only the last look asked for is taken. This replaces a sleeping
// thread per renewal: a client that renews every second costs one thread, not one per
// request, and the looks it takes are the same (a look that an earlier renewal asked
// for would find the deadline moved and do nothing).

#include <condition_variable>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace zov {

class LapseTimer {
public:
    using Clock = std::chrono::steady_clock;

    // `look` runs on the timer's thread with the instant the thread woke at; the thread
    // is a critical one named `name`, started here (it sleeps without a look to take) and
    // ended and joined by the destructor, so no look runs once the timer is gone.
    LapseTimer(std::string name, std::function<void(Clock::time_point)> look);
    ~LapseTimer();
    LapseTimer(const LapseTimer&) = delete;
    LapseTimer& operator=(const LapseTimer&) = delete;

    // Asks for a look at `at`, replacing a look not taken yet. Any thread.
    void look_at(Clock::time_point at);

    // The waiting rule, kept apart so it can be checked with any instants: given the
    // look asked for and the instant now, whether to take it now (and forget it).
    static bool due(const std::optional<Clock::time_point>& asked, Clock::time_point now) {
        return asked && now >= *asked;
    }

private:
    void run();

    std::function<void(Clock::time_point)> look_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<Clock::time_point> asked_;  // guarded by mutex_
    bool ending_ = false;                      // guarded by mutex_
    std::thread thread_;
};

}  // namespace zov
