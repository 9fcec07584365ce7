/*
 * Moves the request out of each phone page call and hands it to remote, which writes the reply.
 */
#include "zov/routes/page.h"

#include "zov/remote/access.h"
#include "zov/remote/phone_page.h"

namespace zov {

void get_page(Daemon& daemon, StreamCall call) { remote::serve_page(daemon.phone_page, std::move(call.request)); }

void get_page_script(Daemon& daemon, StreamCall call) {
    auto file = remote::public_file(call.path);
    // A known file that isn't fresh gets the same 404 as an unknown path.
    if (!file || !file->fresh) return respond(std::move(call.request), StatusText{404, "no route GET " + call.path});
    remote::serve_page_script(daemon.phone_page, file->file, std::move(call.request));
}

}  // namespace zov
