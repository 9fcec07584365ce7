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

extern char** environ;

namespace korvel::app::testing {

namespace held_watch_detail {

using Wall = std::chrono::steady_clock;

inline std::string demangled(const char* name) {
    int status = 0;
    char* plain = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    std::string out = status == 0 && plain ? plain : name;
    std::free(plain);
    return out;
}

// What a program prints, run with `args` (looked up on PATH, no shell between), its
// standard error left out; empty when it cannot be run.
inline std::string printed(const std::vector<std::string>& args) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t n; spawned == 0 && ((n = ::read(out[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR));)
        if (n > 0) text.append(buffer, static_cast<std::size_t>(n));
    ::close(out[0]);
    if (spawned == 0)
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    return text;
}

// "function (file:line)" for each return address, inlined callers included, as addr2line
// reads them from the debug information of the file each address lies in.
inline std::vector<std::string> symbolised(const std::vector<void*>& frames) {
    std::vector<std::string> out(frames.size());
    std::map<std::string, std::vector<std::size_t>> byFile;
    std::vector<std::uintptr_t> offsets(frames.size());
    Dl_info self{};
    ::dladdr(reinterpret_cast<void*>(&symbolised), &self);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        Dl_info info{};
        if (!::dladdr(frames[i], &info) || !info.dli_fname) {
            out[i] = "?";
            continue;
        }
        // A return address points past its call.
        offsets[i] = reinterpret_cast<std::uintptr_t>(frames[i]) - reinterpret_cast<std::uintptr_t>(info.dli_fbase) - 1;
        byFile[info.dli_fbase == self.dli_fbase ? "/proc/" + std::to_string(::getpid()) + "/exe" : std::string(info.dli_fname)]
            .push_back(i);
    }
    for (const auto& [file, which] : byFile) {
        std::vector<std::string> args{"addr2line", "-C", "-f", "-i", "-a", "-e", file};
        for (std::size_t i : which) {
            std::ostringstream offset;
            offset << "0x" << std::hex << offsets[i];
            args.push_back(offset.str());
        }
        const std::string text = printed(args);
        // Each address's answer begins with the address; then pairs of function and place.
        std::istringstream lines(text);
        std::string line;
        std::size_t at = 0;
        bool first = true;
        std::string function;
        while (std::getline(lines, line)) {
            if (line.starts_with("0x")) {
                if (!first) ++at;
                first = false;
                function.clear();
                continue;
            }
            if (at >= which.size()) break;
            std::string& entry = out[which[at]];
            if (function.empty()) {
                function = line;
                continue;
            }
            const auto slash = line.rfind('/');
            entry += (entry.empty() ? "" : "\n        inlined in ") + function + " (" +
                     (slash == std::string::npos ? line : line.substr(slash + 1)) + ")";
            function.clear();
        }
    }
    return out;
}

inline const char* syscallName(long number) {
    switch (number) {
        case SYS_read: return "read";
        case SYS_write: return "write";
        case SYS_openat: return "openat";
        case SYS_close: return "close";
        case SYS_fsync: return "fsync";
        case SYS_fdatasync: return "fdatasync";
        case SYS_futex: return "futex (a lock or a wait on another thread)";
        case SYS_poll: return "poll";
        case SYS_ppoll: return "ppoll";
        case SYS_epoll_wait: return "epoll_wait";
        case SYS_epoll_pwait: return "epoll_pwait";
        case SYS_nanosleep: return "nanosleep";
        case SYS_clock_nanosleep: return "clock_nanosleep";
        case SYS_rename: return "rename";
        case SYS_renameat2: return "renameat2";
        case SYS_unlink: return "unlink";
        case SYS_getdents64: return "getdents64";
        case SYS_flock: return "flock";
        case SYS_mkdir: return "mkdir";
        case SYS_newfstatat: return "newfstatat";
        case SYS_statx: return "statx";
        case SYS_connect: return "connect";
        case SYS_sendto: return "sendto";
        case SYS_recvfrom: return "recvfrom";
        case SYS_mmap: return "mmap";
        case SYS_munmap: return "munmap";
        case SYS_brk: return "brk";
        case SYS_madvise: return "madvise";
        case SYS_wait4: return "wait4";
        default: return nullptr;
    }
}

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
        const std::string task = "/proc/self/task/" + std::to_string(mainThread) + "/";
        std::unique_lock guard(lock);
        while (!quit) {
            wake.wait_for(guard, std::chrono::milliseconds(5));
            if (quit || !running || Wall::now() - runningSince < std::chrono::milliseconds(20) || samples.size() >= 200) continue;
            const auto job = running;
            const auto since = runningSince;
            guard.unlock();
            Sample s;
            const std::string stat = korvel::testing::proc_text(task + "stat", 4096);
            if (const auto close = stat.rfind(')'); close != std::string::npos && close + 2 < stat.size()) s.state = stat[close + 2];
            std::istringstream call(korvel::testing::proc_text(task + "syscall", 512));
            std::string first;
            call >> first;
            if (!first.empty() && std::isdigit(static_cast<unsigned char>(first[0]))) {
                const char* name = syscallName(std::stol(first));
                s.syscall = name ? name : "system call " + first;
            } else {
                s.syscall = first;
            }
            s.wchan = korvel::testing::proc_text(task + "wchan", 256);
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
