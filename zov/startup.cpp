#include "zov/startup.h"

namespace zov::startup {

void load_state(Daemon&) {}

std::optional<std::string> open_sound(Daemon&, const Options&) { return std::nullopt; }

void install_routes(Daemon&) {}

void build_services(Daemon&, const Options&) {}

void start_workers(Daemon&, const Options&) {}

}  // namespace zov::startup
