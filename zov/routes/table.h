#pragma once
// The daemon's whole interface, one row per route (routes/table.cpp).

#include "zov/services/daemon.h"

namespace zov {

// Fills the daemon's router with every row. Start-up only, before publication.
void install_routes(Daemon& daemon);

}  // namespace zov
