#pragma once
// The streaming services' sign-ins: DELETE /streaming/login/<service>.

#include "zov/http/router.h"
#include "zov/services/daemon.h"

namespace zov {

// 204, or 400 for a service other than "apple" and "tidal".
void delete_streaming_login(Daemon& daemon, StreamCall call);

}  // namespace zov
