#pragma once

#include <cstdint>

// Counts of work done on the main thread, process-wide: the store raises them as it works,
// and the spectrum feed reads them to tell a gap of its own from a busy main thread. Only
// the main thread touches them.
namespace korvel::app::MainWork {

struct Counts {
    std::int64_t edits = 0;
    std::int64_t states = 0;
    std::int64_t presets = 0;
    std::int64_t saves = 0;
    // New lists compared with the shown one preset by preset, for want of knowing what
    // they changed of it.
    std::int64_t listWalks = 0;
    // How long saves waited for their answers, in all.
    std::int64_t saveWaitNs = 0;
};

inline Counts counts;

}  // namespace korvel::app::MainWork
