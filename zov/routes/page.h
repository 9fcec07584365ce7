#pragma once
// GET /: the phone's page, "Resources/remote.html" beside the application, read fresh
// for every request.

#include "zov/http/router.h"
#include "zov/services/daemon.h"

namespace zov {

// 200 with the page and headers that keep it out of caches and frames; 404 "the phone
// page isn't installed" without it.
// Served the same on the local interface and to phones.
void serve_page(Daemon& daemon, request::Request request);
// GET /: `serve_page` for the local interface.
void get_page(Daemon& daemon, StreamCall call);

}  // namespace zov
