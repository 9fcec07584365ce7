#pragma once
// The daemon's whole interface, one row per route (routes/table.cpp).

#include "zov/services/daemon.h"

namespace zov {

namespace remote {
class Remote;
}

// Fills the daemon's router with every row. Start-up only, before publication.
void install_routes(Daemon& daemon);

// Adds the phone remote's rows of the local interface. Start-up only, before
// publication, once the remote exists.
void install_remote_routes(Daemon& daemon, remote::Remote& remote);

}  // namespace zov
