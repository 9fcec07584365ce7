#pragma once
// The start-up steps that belong to the daemon's other parts: the state store, the
// plugins, the audio engine and the services. `run` (start.h) calls them in its order.

#include <optional>
#include <string>

#include "zov/options.h"
#include "zov/services/daemon.h"

namespace zov::startup {

// Loads the persisted state from the daemon's state file, or the defaults. Runs before
// any plugin is opened and before the daemon is published. Never fails.
void load_state(Daemon& daemon);

// Opens the downloaded plugins (all held off in safe mode), restores their settings and,
// with audio on, builds the starting chain and creates the audio engine. Returns the
// engine's error, which ends the daemon with status 1.
std::optional<std::string> open_sound(Daemon& daemon, const Options& options);

// Adds the routes of every part to the daemon's route tables. Before publication.
void install_routes(Daemon& daemon);

// Builds the services and adds their steps to the way out. Before publication.
void build_services(Daemon& daemon, const Options& options);

// Adds the engine's step to the way out: stop the engine, then let the audio server
// end. The way out runs its steps in order, so this is added after every other.
void add_engine_cleanup(Daemon& daemon);

// Starts the named worker threads and the services, after publication.
void start_workers(Daemon& daemon, const Options& options);

// The engine's share of `start_workers`: the "replan" thread, the engine's re-plan
// callback, the first plan and the fault refresh, then the "status" thread.
void start_engine_workers(Daemon& daemon);

// The room measurement's step of the way out (the test signal stops and no new one
// starts), added before the engine's. Before publication.
void build_measurement(Daemon& daemon);
// The "audition-lease" thread, after publication.
void start_measurement_workers(Daemon& daemon);

}  // namespace zov::startup
