/*
 * Opens one perf counter for each thread listed in the process's /proc task folder and adds them
 * up on read. Construction is all or nothing: a failure other than a vanished thread closes the
 * counters already open and leaves its reason in why_. An empty fds_ therefore means nothing is
 * counted, and read() returns no value.
 */
#include "bench/platform/pipewire/instruction_counter.h"

#include <linux/perf_event.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace korvel::bench {

namespace {

// Counting begins at the open, as attr.disabled stays 0; attr.inherit stays 0 too, so threads
// started later are not counted.
int open_counter(pid_t tid) {
    perf_event_attr attr{};
    attr.type = PERF_TYPE_HARDWARE;
    attr.size = sizeof attr;
    attr.config = PERF_COUNT_HW_INSTRUCTIONS;
    attr.exclude_kernel = 1;
    attr.exclude_hv = 1;
    return static_cast<int>(syscall(SYS_perf_event_open, &attr, tid, -1, -1, PERF_FLAG_FD_CLOEXEC));
}

std::string reason(int error) {
    switch (error) {
    case ENOENT:
    case EOPNOTSUPP: return "this processor exposes no instruction counter to programs (a virtual machine without one)";
    case EACCES:
    case EPERM: return "the kernel does not let this user count another process (kernel.perf_event_paranoid)";
    default: return std::string("perf_event_open failed: ") + std::strerror(error);
    }
}

}  // namespace

InstructionCounter::InstructionCounter(pid_t pid) {
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        const int fd = open_counter(static_cast<pid_t>(std::atoi(task.path().filename().c_str())));
        if (fd < 0) {
            if (errno == ESRCH) continue;  // the thread ended meanwhile
            why_ = reason(errno);
            break;
        }
        fds_.push_back(fd);
    }
    // A pid with no /proc folder also ends here: ec takes the error and the loop runs zero times.
    if (why_.empty() && fds_.empty()) why_ = "the process has no threads to count";
    if (!why_.empty()) {
        for (int fd : fds_) close(fd);
        fds_.clear();
    }
}

InstructionCounter::~InstructionCounter() {
    for (int fd : fds_) close(fd);
}

std::optional<std::uint64_t> InstructionCounter::read() const {
    if (fds_.empty()) return std::nullopt;
    std::uint64_t total = 0;
    for (int fd : fds_) {
        std::uint64_t value = 0;
        // One failed or short read discards the sum, as a partial total would pass for a lower
        // count.
        if (::read(fd, &value, sizeof value) != static_cast<ssize_t>(sizeof value)) return std::nullopt;
        total += value;
    }
    return total;
}

}  // namespace korvel::bench
