// Keeping unwanted sound off the output around a track change: the hush ahead of the
// next track and pausing other players before the queue's player is asked to play.
#include "eq-macos/supervisor/system_eq.h"
#include "zov/playback/queue/matching.h"
#include "zov/services/daemon.h"
#include "zov/support/log.h"

namespace zov {

void Daemon::hush(hush::For why, const now_playing::State& state, const std::string& reason) {
    std::shared_ptr<korvel::engine::SystemEq> handle;
    {
        // The lock covers only the copying of the pointer; the copy keeps the engine object alive
        // through the call below without holding others up.
        auto guard = engine.lock();
        handle = *guard;
    }
    if (!handle) return;
    const bool hushed_now =
        handle->hush_ahead(std::chrono::duration_cast<korvel::audio::Nanos>(std::chrono::nanoseconds(hush::kAhead)));
    // The record is written only after the engine has hushed, so a refused hush leaves an earlier
    // record as it was.
    if (!hushed_now) {
        log::line("zov: " + reason + ": nothing to hush, the EQ off");
        return;
    }
    *hushed.lock() = hush::Hushed{state, why, std::chrono::steady_clock::now()};
    log::line("zov: " + reason + ": hushed for " + std::string(hush::name(why)) + "; waiting up to " +
              std::to_string(hush::kAhead.count()) + " s for the track");
}

void Daemon::pause_others(queue::Service service, std::optional<queue::Service> pause) {
    const now_playing::State state = playing_now();
    if (!state.playing) return;
    // The player about to be used is not paused, nor is the one named by `pause`. When the playing
    // application is unknown, the command goes out only if `pause` names a service.
    if (state.app && *state.app == queue::player_app(service)) return;
    if (pause && state.app && *state.app == queue::player_app(*pause)) return;
    if (!state.app && !pause) return;
    // The command returns a text on failure and nothing on success; a failure is logged and the
    // caller goes on.
    auto failure = media_command ? media_command("pause") : std::optional<std::string>("now playing is unavailable");
    if (failure) {
        const std::string app = state.app ? "Some(\"" + *state.app + "\")" : "None";
        log::line("zov: pausing " + app + " before a set: " + *failure);
    }
}

}  // namespace zov
