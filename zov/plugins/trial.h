#pragma once
// A downloaded plugin's first load happens in a short-lived child process: korveld
// started again with `kTrialFlag`, which opens the plugin as the daemon would (the
// library's own start-up and its create entry) and ends. Only a plugin whose trial
// ended well is loaded into the daemon. A library that hangs while it loads would hold
// the system loader's lock for good, so no later library could load in that process;
// a library that crashes would end it. In a trial either ends only the child, which is
// killed when it overruns its time.
//
// Any thread but the audio thread. The thread that starts trials waits for them.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "zov/plugins/installed.h"

namespace zov::plugins {

// The first argument that makes korveld a trial: the plugin folder, the plugin's id,
// version and digest follow.
inline constexpr std::string_view kTrialFlag = "--plugin-trial";

// Tries each record at once, each in a child of its own, for `wait` (the pacing's
// plugin load: 3 s); for each record in order its fault, or none when it loaded and
// made its instance. A trial still running at the deadline is killed: "it took longer
// than <wait> s to load".
std::vector<std::optional<std::string>> try_loading(const std::filesystem::path& plugin_folder,
                                                    const std::vector<InstalledPlugin>& records,
                                                    std::chrono::milliseconds wait);

// The child's side: `args` are the arguments after `kTrialFlag`. Opens the plugin and
// ends the process: status 0 when it loaded, else 1 with its fault on standard output.
[[noreturn]] void run_trial(const std::vector<std::string>& args);

}  // namespace zov::plugins
