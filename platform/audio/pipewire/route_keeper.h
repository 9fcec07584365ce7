#pragma once
// What takes back the daemon's routes when the daemon cannot: the daemon moves players
// into its taps by the session manager's "default" metadata ("target.object"), which
// outlives the connection that wrote it, while the taps go with that connection. A
// daemon that is killed leaves every player it took naming a tap that is gone (and the
// session manager saves that route for the player's next start).
//
// The keeper is the daemon's executable started again with `kRouteKeeperFlag`, in a
// process group of its own, holding the reading end of a pipe whose writing end only
// the daemon holds. It waits for that pipe to end, which happens however the daemon
// ends (a kill included), then waits for the daemon's connections to leave the server
// and removes every "target.object" that names one of the daemon's taps no longer
// there. It never writes while the daemon lives, and ends by itself once it has.

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

namespace korvel::audio {

inline constexpr std::string_view kRouteKeeperFlag = "--pipewire-route-keeper";

// Starts the keeper for this process (the daemon), from `/proc/self/exe`; the system's
// error text when it could not be started.
std::optional<std::string> start_route_keeper();

// The keeper's side: `daemon` is the daemon's pid. Ends the process itself, with the
// status 1 when PipeWire did not answer and 0 otherwise.
int run_route_keeper(pid_t daemon);

}  // namespace korvel::audio
