#pragma once
// GET /: the phone's page (remote/phone_page.h) and its script on the local interface.

#include "zov/http/router.h"
#include "zov/services/daemon.h"

namespace zov {

// GET /: the phone's page, or 404 "the phone page isn't installed" without it.
void get_page(Daemon& daemon, StreamCall call);
// GET /remote.js and the modules it imports ("/remote-kit.js", …): the page's script.
void get_page_script(Daemon& daemon, StreamCall call);

}  // namespace zov
