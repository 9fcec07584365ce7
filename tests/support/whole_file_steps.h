#pragma once
// The step hook of whole-file writes (base/whole_file.h) shared by the tests of one
// binary: the binary defines `korvel_whole_file_step` once (the daemon's tests define it
// beside the store file's tests) and passes every step to the watcher that a test puts
// in while it runs, a plain function (none between tests), which answers the error the
// step fails with, or 0.

#include <array>
#include <atomic>
#include <cerrno>

namespace zov::testing {

using StepWatcher = int (*)(const char* step);
inline std::atomic<StepWatcher> whole_file_watcher{nullptr};

// Passes `step` to the watcher put in, when there is one; the error it answers.
inline int tell_watcher(const char* step) {
    if (const StepWatcher watcher = whole_file_watcher.load()) return watcher(step);
    return 0;
}

// Each step of a whole-file write that a test makes fail, the error it fails with and the
// system's words for it.
struct FailedStep {
    const char* step;
    int error;
    const char* words;
};
inline constexpr std::array<FailedStep, 6> kFailedSteps{{
    {"creating", EROFS, "Read-only file system"},
    {"writing", ENOSPC, "No space left on device"},
    {"flushing", EIO, "Input/output error"},
    {"keeping the backup", EIO, "Input/output error"},
    {"renaming", EIO, "Input/output error"},
    {"flushing the folder of", EIO, "Input/output error"},
}};

}  // namespace zov::testing
