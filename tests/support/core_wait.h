#pragma once
// How long a thread of this process has sat runnable waiting for a core, as the kernel
// counts it (the second figure of its schedstat). A watch of how long the main thread
// was held takes this out: busy loops beside a case take most of each core, and that
// time is the machine's, not the program's.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <string>

namespace korvel::testing {

// Zero where the kernel keeps no such count.
inline std::chrono::nanoseconds waited_for_a_core(const std::string& schedstat) {
    std::ifstream in(schedstat);
    std::uint64_t ran = 0, waited = 0;
    if (!(in >> ran >> waited)) return std::chrono::nanoseconds(0);
    return std::chrono::nanoseconds(waited);
}

// Thread `tid` of this process.
inline std::chrono::nanoseconds waited_for_a_core(pid_t tid) {
    return waited_for_a_core("/proc/self/task/" + std::to_string(tid) + "/schedstat");
}

// The calling thread.
inline std::chrono::nanoseconds waited_for_a_core_here() { return waited_for_a_core("/proc/thread-self/schedstat"); }

}  // namespace korvel::testing
