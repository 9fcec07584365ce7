#pragma once
// How long a thread of this process has sat runnable waiting for a core, as the kernel
// counts it (the second figure of its schedstat). A watch of how long the main thread
// was held takes this out: busy loops beside a case take most of each core, and that
// time is the machine's, not the program's.

#include <sys/resource.h>
#include <sys/types.h>
#include <time.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

namespace korvel::testing {

// What the kernel counted of a thread so far: its time on a core and its time runnable
// without one (zero where it keeps no such count), and its context switches: given up
// (it waited for something) and taken from it, and the page faults that read the disk.
struct ThreadTimes {
    std::chrono::nanoseconds ran{0};
    std::chrono::nanoseconds waited{0};
    long gaveUp = 0;
    long preempted = 0;
    long diskFaults = 0;
};

inline ThreadTimes thread_times(const std::string& schedstat) {
    ThreadTimes times;
    std::ifstream in(schedstat);
    std::uint64_t ran = 0, waited = 0;
    if (in >> ran >> waited) {
        times.ran = std::chrono::nanoseconds(ran);
        times.waited = std::chrono::nanoseconds(waited);
    }
    return times;
}

// The calling thread, switches and faults included; its time on a core to the moment
// (the schedstat figure lags until the next tick).
inline ThreadTimes thread_times_here() {
    ThreadTimes times = thread_times("/proc/thread-self/schedstat");
    struct timespec cpu {};
    if (::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu) == 0)
        times.ran = std::chrono::seconds(cpu.tv_sec) + std::chrono::nanoseconds(cpu.tv_nsec);
    struct rusage usage {};
    if (::getrusage(RUSAGE_THREAD, &usage) == 0) {
        times.gaveUp = usage.ru_nvcsw;
        times.preempted = usage.ru_nivcsw;
        times.diskFaults = usage.ru_majflt;
    }
    return times;
}

// Zero where the kernel keeps no such count.
inline std::chrono::nanoseconds waited_for_a_core(const std::string& schedstat) { return thread_times(schedstat).waited; }

// Thread `tid` of this process.
inline std::chrono::nanoseconds waited_for_a_core(pid_t tid) {
    return waited_for_a_core("/proc/self/task/" + std::to_string(tid) + "/schedstat");
}

// Every thread of this process whose name (as the kernel keeps it) is `name`, together.
inline std::chrono::nanoseconds waited_for_a_core_by(const std::string& name) {
    std::chrono::nanoseconds sum{0};
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
        std::ifstream comm(task.path() / "comm");
        std::string line;
        if (std::getline(comm, line) && line == name) sum += waited_for_a_core((task.path() / "schedstat").string());
    }
    return sum;
}

// Every thread of process `pid` (another program: a bus daemon, a server), together.
inline std::chrono::nanoseconds waited_for_a_core_of(pid_t pid) {
    std::chrono::nanoseconds sum{0};
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error))
        sum += waited_for_a_core((task.path() / "schedstat").string());
    return sum;
}

// The calling thread.
inline std::chrono::nanoseconds waited_for_a_core_here() { return waited_for_a_core("/proc/thread-self/schedstat"); }

}  // namespace korvel::testing
