#pragma once
// The daemon's store write: the store service's transaction (services/store_service.h),
// then the plugins hear the selection when the change asks for it.

#include "zov/services/daemon.h"
#include "zov/services/store_service.h"

namespace zov {

// Every plugin but "per-device" and the bypassed ones hears the selected preset and the
// current output. Takes the store lock; called with none of the daemon's locks held.
void tell_selection(Daemon& daemon);

}  // namespace zov
