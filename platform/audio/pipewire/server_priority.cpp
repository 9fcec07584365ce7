// The priority of the thread that handles the server's events.

#include <pthread.h>
#include <spa/support/thread.h>

#include <cerrno>
#include <cstring>

#include "platform/audio/pipewire/server_impl.h"

namespace korvel::audio {

namespace {

struct Raising {
    pw_context* context = nullptr;
    int priority = 0;
    int error = 0;
    bool no_utils = false;
};

// On the loop's own thread: the real-time module, when the context loaded one, knows
// how this process is let have real-time priority (directly, or through the desktop's
// real-time service, which needs the calling thread's own id).
int raise_here(spa_loop*, bool, std::uint32_t, const void*, std::size_t, void* data) {
    auto* r = static_cast<Raising*>(data);
    auto* utils = static_cast<spa_thread_utils*>(pw_context_get_object(r->context, SPA_TYPE_INTERFACE_ThreadUtils));
    if (!utils) {
        r->no_utils = true;
        return 0;
    }
    int min = 0, max = 0;
    if (const int res = spa_thread_utils_get_rt_range(utils, nullptr, &min, &max); res < 0) {
        r->error = -res;
        return 0;
    }
    r->priority = min;
    auto* self = reinterpret_cast<spa_thread*>(pthread_self());
    if (const int res = spa_thread_utils_acquire_rt(utils, self, min); res < 0) r->error = -res;
    return 0;
}

}  // namespace

std::string PipeWireServer::raise_event_thread() {
    Impl& im = *impl_;
    Raising r;
    r.context = im.context;
    // Waited for with the loop locked: the wait lets the lock go while the loop thread
    // runs the call, and takes it back after.
    pw_thread_loop_lock(im.loop);
    pw_loop_invoke(pw_thread_loop_get_loop(im.loop), &raise_here, 0, nullptr, 0, true, &r);
    pw_thread_loop_unlock(im.loop);
    if (r.no_utils)
        return "PipeWire's events are handled at ordinary priority: the real-time module is not loaded";
    if (r.error != 0)
        return "PipeWire's events are handled at ordinary priority: real-time priority was refused (" +
               std::string(std::strerror(r.error)) + ")";
    return "PipeWire's events are handled at real-time priority " + std::to_string(r.priority) +
           ", below the audio's own";
}

}  // namespace korvel::audio
