#pragma once
// The plugins compiled into the daemon, reached through tables of their own like any
// plugin library. Control threads.

#include <array>
#include <memory>

#include "korvel-host/plugin.h"

namespace korvel_host {

// The built-in tables in the order the daemon makes their plugin objects: the
// per-device plugin, then the limiter.
const std::array<const Api*, 2>& builtin_tables() noexcept;

// The in-process frames entry of the stages of a built-in table, or null for any other
// table (a plugin library's stages are only reached through their table). Any thread.
FramesEntry builtin_frames_entry(const Api& api) noexcept;

// The Sweep Tune chain's own limiter: a second limiter object, separate from the one
// in the plugin list, made and switched on at first use and kept for the process.
std::shared_ptr<Plugin> sweep_tune_limiter();

}  // namespace korvel_host
