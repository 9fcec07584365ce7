#include "zov/startup.h"

#include <utility>

#include "zov/routes/presets.h"
#include "zov/routes/spectrum.h"
#include "zov/routes/state.h"
#include "zov/routes/sync.h"

namespace zov::startup {

void load_state(Daemon& daemon) {
    StoreLoad load = Store::load_or_defaults(daemon.state_file);
    *daemon.store.lock() = std::move(load.store);
    daemon.recovered_from_backup = std::move(load.recovered);
    daemon.store_refused = std::move(load.refused);
}

void install_routes(Daemon& daemon) {
    add_state_routes(daemon);
    add_spectrum_stream(daemon);
    add_sync_routes(daemon);
    add_preset_routes(daemon);
}

void build_services(Daemon& daemon, const Options&) {
    // Keep this last: the engine stops after every other step of the way out.
    add_engine_cleanup(daemon);
}

void start_workers(Daemon& daemon, const Options&) { start_engine_workers(daemon); }

}  // namespace zov::startup
