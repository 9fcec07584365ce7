#pragma once
// A desktop's audio runs ahead of the machine's other work. A test that keeps real-time
// deadlines (an audio server's graph, a room run's 80 ms test-signal leases, a
// microphone's blocks) gives its private world that precedence over the other tests and
// builds sharing the machine: this process's threads, and all it starts from now on
// (threads and processes take their creator's niceness), where the system lets a
// process raise its own; elsewhere it stays as it is.

#include <sys/resource.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace korvel::testing {

inline void run_ahead() {
    constexpr int kAhead = -10;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
        const auto thread = static_cast<id_t>(std::strtol(task.path().filename().c_str(), nullptr, 10));
        if (thread > 0 && getpriority(PRIO_PROCESS, thread) > kAhead) setpriority(PRIO_PROCESS, thread, kAhead);
    }
}

}  // namespace korvel::testing
