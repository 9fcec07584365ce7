#include "zov/startup.h"

#include "zov/remote/remote.h"

#include <utility>

#include "zov/autoeq/autoeq.h"
#include "zov/routes/table.h"

namespace zov::startup {

void load_state(Daemon& daemon) {
    StoreLoad load = Store::load_or_defaults(daemon.state_file);
    *daemon.store.lock() = std::move(load.store);
    daemon.recovered_from_backup = std::move(load.recovered);
    daemon.store_refused = std::move(load.refused);
}

void install_routes(Daemon& daemon) {
    zov::install_routes(daemon);
}

void build_services(Daemon& daemon, const Options& options) {
    std::optional<remote::FixedAddress> fixed;
    if (options.remote) fixed = remote::FixedAddress{options.remote->host, options.remote->port};
    remote::install_remote(daemon, std::move(fixed));
    daemon.autoeq = std::make_shared<import::AutoEq>(daemon.data_folder);
    // Keep this last: the engine stops after every other step of the way out.
    add_engine_cleanup(daemon);
}

void start_workers(Daemon& daemon, const Options&) {
    start_engine_workers(daemon);
    remote::follow_remote(daemon, *daemon.remote);
}

}  // namespace zov::startup
