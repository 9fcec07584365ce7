#pragma once

#include <chrono>
#include <cstdint>
#include <utility>

#include "app/runtime/task.h"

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

// A save, with the time it waits for its answer added to `saveWaitNs`.
template <class T>
Task<T> timed(Task<T> save) {
    const auto asked = std::chrono::steady_clock::now();
    const auto counted = [asked] {
        counts.saveWaitNs +=
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - asked).count();
    };
    try {
        T stored = co_await std::move(save);
        counted();
        co_return stored;
    } catch (...) {
        counted();
        throw;
    }
}

}  // namespace korvel::app::MainWork
