#pragma once
// The remote's certificate engine as the remote follows it: the engine of an enrolled
// host name, its served certificate for the HTTPS listener, and its status.

#include "zov/services/remote/remote.h"

namespace zov::remote {

// Makes, watches and starts the production engine for a host name.
HttpsFactory production_https();

}  // namespace zov::remote
