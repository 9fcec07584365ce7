#pragma once
// A continuous clock for tests that follows an executor's virtual time and keeps counting
// through a suspend the test makes: `suspend(s)` moves this clock on by s seconds while the
// executor's clock (the steady clock) stands still, as when the computer sleeps. Timers
// then due are posted to the executor, as the boot-time clock's fire on the main thread.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "app/runtime/continuous_clock.h"
#include "app/runtime/executor.h"

namespace korvel::app::testing {

class VirtualBootClock final : public ContinuousClock {
public:
    explicit VirtualBootClock(Executor& steady) : state_(std::make_shared<State>(steady)) {}
    ~VirtualBootClock() override {
        for (auto& [id, timer] : state_->timers) state_->steady.cancelTimer(timer.wake);
    }

    double now() const override { return state_->now(); }

    Cancel after(double seconds, std::function<void()> job) override {
        State& s = *state_;
        const std::uint64_t id = ++s.next;
        const double at = s.now() + std::max(seconds, 0.0);
        s.timers.emplace(id, Timer{at, s.schedule(state_, id, at), std::move(job)});
        std::weak_ptr<State> weak = state_;
        return [weak, id] {
            auto held = weak.lock();
            if (!held) return;
            auto found = held->timers.find(id);
            if (found == held->timers.end()) return;
            held->steady.cancelTimer(found->second.wake);
            held->timers.erase(found);
        };
    }

    // The computer sleeps for `seconds`: this clock moves on, the executor's does not.
    // Timers due by now fire on waking; the others come nearer on the executor's clock by
    // the time slept, as a timer on the boot-time clock does.
    void suspend(double seconds) {
        State& s = *state_;
        s.slept += seconds;
        for (auto& [id, timer] : s.timers) {
            s.steady.cancelTimer(timer.wake);
            timer.wake = timer.at <= s.now() ? s.post(state_, id) : s.schedule(state_, id, timer.at);
        }
    }

    std::size_t timers() const { return state_->timers.size(); }

private:
    struct Timer {
        double at;
        std::uint64_t wake;
        std::function<void()> job;
    };
    struct State {
        explicit State(Executor& steady_) : steady(steady_) {}
        Executor& steady;
        double slept = 0;
        std::uint64_t next = 0;
        std::map<std::uint64_t, Timer> timers;
        double now() const {
            return std::chrono::duration<double>(steady.now().time_since_epoch()).count() + slept;
        }
        // Wakes timer `id` at the executor's instant of `at`, rounded up so that it is
        // never early; the wake's number for cancelling it.
        std::uint64_t schedule(const std::shared_ptr<State>& self, std::uint64_t id, double at) {
            const auto steadyAt = Executor::TimePoint(
                std::chrono::ceil<Executor::Duration>(std::chrono::duration<double>(at - slept)));
            return steady.schedule(steadyAt, [weak = std::weak_ptr<State>(self), id] {
                if (auto held = weak.lock()) held->fire(id);
            });
        }
        // Wakes timer `id` as soon as the executor runs; 0: nothing to cancel.
        std::uint64_t post(const std::shared_ptr<State>& self, std::uint64_t id) {
            steady.post([weak = std::weak_ptr<State>(self), id] {
                if (auto held = weak.lock()) held->fire(id);
            });
            return 0;
        }
        void fire(std::uint64_t id) {
            auto found = timers.find(id);
            if (found == timers.end()) return;
            auto job = std::move(found->second.job);
            timers.erase(found);
            job();
        }
    };
    std::shared_ptr<State> state_;
};

}  // namespace korvel::app::testing
