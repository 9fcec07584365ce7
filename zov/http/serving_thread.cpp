/*
 * Moves one request's work onto a critical thread of its own; if the system refuses the thread,
 * the request is answered here, on the caller's thread, so its client still gets a reply.
 */
#include "zov/http/serving_thread.h"

#include <string>
#include <system_error>
#include <utility>

#include "zov/http/reply.h"
#include "zov/support/log.h"
#include "zov/support/threads.h"

namespace zov {

bool spawn_serving(std::string_view name, const std::shared_ptr<request::Request>& request,
                   std::function<void()> work) {
    try {
        threads::spawn_critical(name, std::move(work));
        return true;
    } catch (const std::system_error& e) {
        log::line("zov: no " + std::string(name) + " thread for a request: " + e.what());
        // `work` was moved away above; the caller's `request` pointer still reaches the request to
        // answer it.
        respond(std::move(*request), StatusText{503, std::string(kNoThread)});
        return false;
    }
}

}  // namespace zov
