#pragma once
// The instructions a running process executes in user space, counted by the processor's
// own counter (perf_event_open, PERF_COUNT_HW_INSTRUCTIONS), one counter per thread the
// process has when counting starts. Where the machine exposes no such counter (a virtual
// machine without one, or perf_event_paranoid above 2) nothing is counted and `why` says
// so in words.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korvel::bench {

class InstructionCounter {
public:
    explicit InstructionCounter(pid_t pid);
    ~InstructionCounter();
    InstructionCounter(const InstructionCounter&) = delete;
    InstructionCounter& operator=(const InstructionCounter&) = delete;

    // The instructions counted since the counter was made; none when nothing is counted.
    std::optional<std::uint64_t> read() const;
    const std::string& why() const { return why_; }

private:
    std::vector<int> fds_;
    std::string why_;
};

}  // namespace korvel::bench
