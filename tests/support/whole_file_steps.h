#pragma once
// The step hook of whole-file writes (base/whole_file.h) shared by the tests of one
// binary: the binary defines `korvel_whole_file_step` once (the daemon's tests define it
// beside the store file's tests) and passes every step to the watcher that a test puts
// in while it runs, a plain function (none between tests).

#include <atomic>

namespace zov::testing {

using StepWatcher = void (*)(const char* step);
inline std::atomic<StepWatcher> whole_file_watcher{nullptr};

// Passes `step` to the watcher put in, when there is one.
inline void tell_watcher(const char* step) {
    if (const StepWatcher watcher = whole_file_watcher.load()) watcher(step);
}

}  // namespace zov::testing
