#pragma once
// A continuous clock for tests: time moves only when the test advances it, and timers due
// by then fire in deadline order. It stands for the boot-time clock, which keeps counting
// through a suspend while the executors' steady clock does not.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <utility>

#include "app/runtime/continuous_clock.h"

namespace korvel::app::testing {

class ManualClock final : public ContinuousClock {
public:
    double now() const override { return now_; }
    Cancel after(double seconds, std::function<void()> job) override {
        const std::uint64_t id = ++next_;
        (*timers_)[{now_ + std::max(seconds, 0.0), id}] = std::move(job);
        return [timers = std::weak_ptr(timers_), at = std::make_pair(now_ + std::max(seconds, 0.0), id)] {
            if (auto held = timers.lock()) held->erase(at);
        };
    }
    void advance(double seconds) {
        const double until = now_ + seconds;
        while (!timers_->empty() && timers_->begin()->first.first <= until) {
            auto first = timers_->begin();
            now_ = first->first.first;
            auto job = std::move(first->second);
            timers_->erase(first);
            job();
        }
        now_ = until;
    }
    std::size_t timers() const { return timers_->size(); }

private:
    double now_ = 1000;
    std::uint64_t next_ = 0;
    std::shared_ptr<std::map<std::pair<double, std::uint64_t>, std::function<void()>>> timers_ =
        std::make_shared<std::map<std::pair<double, std::uint64_t>, std::function<void()>>>();
};

}  // namespace korvel::app::testing
