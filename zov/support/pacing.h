#pragma once
// How often the daemon's idle timers fire and how long its leases hold. Fixed for the run: `read_pacing` reads the
// environment once at start, before any thread runs; tests use it to keep their runs
// short. Unset or unreadable values keep the defaults.
//
//   ZOV_KEEP_ALIVE_MS     the event streams' keep-alive interval (15000)
//   ZOV_KEEP_APP_TICK_MS  the application keeper's tick (1000): it looks every tick,
//                         reopens after 3 ticks missing, waits 3 to 30 ticks between
//                         attempts and counts the application settled after 60
//   ZOV_HOLD_LEASE_MS     the lease of the compare preset and a trial correction (3000)
//   ZOV_DRAFT_LEASE_MS    the preset draft's lease (10000)
//   ZOV_AUDITION_LEASE_MS an audition's lease (10000)
//   ZOV_SWEEP_SESSION_LEASE_MS how long a Sweep Tune session lives without its owner's
//                         heartbeat (5000)
//   ZOV_MEASURE_ACTION_GAP_MS the least time between two measurement commands of a
//                         phone (2000)
//   ZOV_MEASURE_AUTHORIZATION_MS how long a phone's run authorisation lasts after its
//                         command or heartbeat (3000)
//   ZOV_IDLE_RETURN_MS    the longest a plugin's idle return of the output's rate waits
//                         once nothing plays (86400000, a day: the plugin's own delay)
//   ZOV_PLUGIN_LOAD_MS    how long a plugin's trial, and the plugins' loads at start, may
//                         take before the plugin is held off (3000)
//   ZOV_PLUGIN_CONFIGURE_MS how long a plugin may take to take its settings before it is
//                         held off (2000)
//   ZOV_PLUGIN_FIT_MS     how long a fit may take in the plugin before it is answered as
//                         too slow (20000): a bound for a fit that hangs, far above what a
//                         fit's bounded search takes on a busy machine
// A value may only shorten its default: a test that waits a lease out sets a short one.

#include <chrono>
#include <string>

namespace zov {

struct Pacing {
    std::chrono::milliseconds keep_alive{15000};
    std::chrono::milliseconds keep_app_tick{1000};
    std::chrono::milliseconds hold_lease{3000};
    std::chrono::milliseconds draft_lease{10000};
    std::chrono::milliseconds audition_lease{10000};
    std::chrono::milliseconds sweep_session_lease{5000};
    std::chrono::milliseconds measure_action_gap{2000};
    std::chrono::milliseconds measure_authorization{3000};
    std::chrono::milliseconds idle_return{86'400'000};
    std::chrono::milliseconds plugin_load{3000};
    std::chrono::milliseconds plugin_configure{2000};
    std::chrono::milliseconds plugin_fit{20000};
};

// A length as the daemon's sentences give it, in seconds: "3", or "0.5" for a length
// that is not whole seconds.
std::string in_seconds(std::chrono::milliseconds length);

// The pacing in force.
const Pacing& pacing();

// Reads the environment into the pacing. Start-up only.
void read_pacing();

}  // namespace zov
