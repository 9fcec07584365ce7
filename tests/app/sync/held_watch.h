#pragma once
// The main thread's executor as the programs are given it, timing every job it runs: the
// longest stretch one job held the main thread since `reset` (a window would not redraw
// for that long), less the time the kernel kept the thread runnable without a core (the
// machine's, not the program's). `heldBy` says which job that was: who posted it or set
// its timer (their stack), when it was posted and ran, how its time divides between a
// core, waiting for one and waiting for anything else, and what the kernel saw it wait
// in meanwhile (sampled from another thread while a job runs long).

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/runtime/virtual_executor.h"
#include "tests/support/core_wait.h"
#include "tests/support/proc_text.h"
#include "tests/support/thread_sampler.h"

namespace korvel::app::testing {

namespace held_watch_detail {

using Wall = std::chrono::steady_clock;

using korvel::testing::demangled;
using korvel::testing::symbolised;

// Where a job came from: posted or a timer, by whom, and when.
struct Origin {
    bool timer = false;
    Wall::time_point asked;
    std::chrono::nanoseconds dueIn{0};  // a timer's deadline after `asked`, in the executor's time
    std::vector<void*> frames;
    std::string job;  // the callable's type
    // The task a resumption goes on with: its coroutine's body, past by one as a return
    // address is.
    void* resumes = nullptr;
};

// What the kernel said of the main thread at one moment of a long job.
struct Sample {
    std::chrono::nanoseconds into{0};  // since the job began
    char state = '?';
    std::string syscall;
    std::string wchan;
};

struct Held {
    std::shared_ptr<const Origin> origin;
    Wall::time_point began, ended;
    korvel::testing::ThreadTimes before, after;
    std::vector<Sample> samples;
};

struct State {
    const Wall::time_point epoch = Wall::now();
    const pid_t mainThread = static_cast<pid_t>(::syscall(SYS_gettid));
    std::atomic<std::int64_t> held{0};
    std::mutex lock;
    std::optional<Held> longest;      // guarded by lock
    std::uint64_t running = 0;        // guarded by lock: the job under way (0: none)
    Wall::time_point runningSince;    // guarded by lock
    std::vector<Sample> samples;      // guarded by lock: of the job under way
    std::condition_variable wake;
    bool quit = false;                // guarded by lock
    std::uint64_t jobs = 0;           // main thread only

    double at(Wall::time_point t) const { return std::chrono::duration<double>(t - epoch).count(); }

    // Every 5 ms, while a job has run for 20 ms or more: the thread's state, the system
    // call it is in and the kernel function it sleeps in.
    void sample() {
        std::unique_lock guard(lock);
        while (!quit) {
            wake.wait_for(guard, std::chrono::milliseconds(5));
            if (quit || !running || Wall::now() - runningSince < std::chrono::milliseconds(20) || samples.size() >= 200) continue;
            const auto job = running;
            const auto since = runningSince;
            guard.unlock();
            const auto taken = korvel::testing::sample_thread(mainThread);
            Sample s;
            s.state = taken.state;
            s.syscall = taken.syscall;
            s.wchan = taken.wchan;
            s.into = std::chrono::duration_cast<std::chrono::nanoseconds>(Wall::now() - since);
            guard.lock();
            if (running == job) samples.push_back(std::move(s));
        }
    }
};

}  // namespace held_watch_detail

class HeldWatch final : public Executor {
public:
    explicit HeldWatch(VirtualExecutor& inner) : inner_(inner), sampler_([state = state_] { state->sample(); }) {}
    ~HeldWatch() override {
        closeDoor();
        {
            std::lock_guard guard(state_->lock);
            state_->quit = true;
        }
        state_->wake.notify_all();
        sampler_.join();
    }
    void post(Job job) override {
        auto from = origin(false, Duration::zero(), job);
        inner_.post(timed(std::move(job), std::move(from)));
    }
    TimePoint now() const override { return inner_.now(); }
    std::uint64_t schedule(TimePoint deadline, Job job) override {
        auto from = origin(true, deadline - inner_.now(), job);
        return inner_.schedule(deadline, timed(std::move(job), std::move(from)));
    }
    void cancelTimer(std::uint64_t id) override { inner_.cancelTimer(id); }
    bool isCurrent() const override { return inner_.isCurrent(); }
    std::chrono::milliseconds longest() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::nanoseconds(state_->held.load()));
    }
    void reset() {
        std::lock_guard guard(state_->lock);
        state_->held.store(0);
        state_->longest.reset();
    }
    // Called on the main thread after every job from now on (none: no more).
    void afterEach(std::function<void()> hook) { *after_ = std::move(hook); }

    // The job that held the main thread longest since `reset`, for a failure's message.
    std::string heldBy() const {
        std::optional<held_watch_detail::Held> held;
        {
            std::lock_guard guard(state_->lock);
            held = state_->longest;
        }
        if (!held) return "no job ran";
        using std::chrono::duration;
        const auto ms = [](auto span) { return std::to_string(duration<double, std::milli>(span).count()) + " ms"; };
        const auto& o = *held->origin;
        std::ostringstream out;
        out << "\n  the job " << o.job;
        if (o.resumes) out << ", going on with the task " << held_watch_detail::symbolised({o.resumes}).front();
        out << ",\n  " << (o.timer ? "a timer set" : "posted") << " at " << state_->at(o.asked) << " s";
        if (o.timer) out << " for " << ms(o.dueIn) << " later in the executor's time";
        out << ", ran from " << state_->at(held->began) << " s to " << state_->at(held->ended) << " s: " << ms(held->ended - held->began)
            << " in all, " << ms(held->after.ran - held->before.ran) << " on a core, " << ms(held->after.waited - held->before.waited)
            << " waiting for one, "
            << ms(std::max<std::chrono::nanoseconds>(
                   (held->ended - held->began) - (held->after.ran - held->before.ran) - (held->after.waited - held->before.waited),
                   std::chrono::nanoseconds(0)))
            << " off a core otherwise; " << held->after.gaveUp - held->before.gaveUp << " waits, "
            << held->after.preempted - held->before.preempted << " preemptions, " << held->after.diskFaults - held->before.diskFaults
            << " page faults that read the disk";
        for (const auto& s : held->samples)
            out << "\n    at " << ms(s.into) << ": state " << s.state << ", in " << s.syscall << (s.wchan.empty() ? "" : ", sleeping in ")
                << s.wchan;
        out << "\n  " << (o.timer ? "set" : "posted") << " from:";
        const auto names = held_watch_detail::symbolised(o.frames);
        for (const auto& name : names) out << "\n    " << name;
        return out.str();
    }

private:
    using Origin = held_watch_detail::Origin;
    std::shared_ptr<const Origin> origin(bool timer, Duration dueIn, const Job& job) const {
        auto o = std::make_shared<Origin>();
        o->timer = timer;
        o->asked = held_watch_detail::Wall::now();
        o->dueIn = std::chrono::duration_cast<std::chrono::nanoseconds>(dueIn);
        void* frames[24];
        const int n = ::backtrace(frames, 24);
        // Past this watch's own two frames.
        o->frames.assign(frames + std::min(n, 2), frames + n);
        o->job = held_watch_detail::demangled(job.target_type().name());
        // A coroutine's frame begins with its resume function.
        if (const auto* resumption = job.target<Resumption>(); resumption && resumption->task)
            o->resumes = static_cast<char*>(*static_cast<void**>(resumption->task.address())) + 1;
        return o;
    }

    Job timed(Job job, std::shared_ptr<const Origin> from) {
        // The stretch is kept apart from the watch: a job may run after the watch is gone.
        return [state = state_, after = after_, job = std::move(job), from = std::move(from)] {
            using held_watch_detail::Wall;
            const std::uint64_t number = ++state->jobs;
            const auto before = korvel::testing::thread_times_here();
            const auto began = Wall::now();
            {
                std::lock_guard guard(state->lock);
                state->running = number;
                state->runningSince = began;
                state->samples.clear();
            }
            job();
            if (*after) (*after)();
            const auto ended = Wall::now();
            const auto times = korvel::testing::thread_times_here();
            std::lock_guard guard(state->lock);
            state->running = 0;
            // The time the kernel kept the thread runnable without a core is the machine's.
            const std::int64_t took =
                std::max<std::int64_t>(std::chrono::nanoseconds(ended - began - (times.waited - before.waited)).count(), 0);
            if (took <= state->held.load()) return;
            state->held.store(took);
            state->longest = held_watch_detail::Held{from, began, ended, before, times, std::move(state->samples)};
        };
    }
    VirtualExecutor& inner_;
    std::shared_ptr<held_watch_detail::State> state_ = std::make_shared<held_watch_detail::State>();
    std::shared_ptr<std::function<void()>> after_ = std::make_shared<std::function<void()>>();
    std::thread sampler_;
};

}  // namespace korvel::app::testing
