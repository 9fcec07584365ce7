// Keeping unwanted sound off the output around a track change: the hush ahead of the
// next track and pausing other players before the queue's player is asked to play.
#include "eq-macos/supervisor/system_eq.h"
#include "zov/playback/queue/matching.h"
#include "zov/playback/section.h"
#include "zov/services/playback_service.h"
#include "zov/support/log.h"
#include "zov/support/quoted.h"

#include <cstdio>

namespace zov {

namespace {

// A text from outside (a bundle id) with its control characters escaped, for a log line.
std::string escaped(std::string_view text) {
    // Relies on `quote` putting one quote character at each end: a quoted text of size 4 gives
    // substr(1, 2), the two characters between.
    const std::string quoted = quote(text);
    return quoted.substr(1, quoted.size() - 2);
}

}  // namespace

std::optional<std::string> PlaybackService::followed_player() {
    // Each map is copied under its own lock, which is let go at the end of the statement, so the
    // search holds neither.
    const auto buses = *player_buses.lock();
    const auto states = *player_states.lock();
    // The map's key order decides when several services qualify: a paused service that comes first
    // wins over a playing one after it.
    for (const auto& [service, bus] : buses) {
        const auto state = states.find(service);
        if (state != states.end() &&
            (state->second.first == queue::PlayerState::Playing || state->second.first == queue::PlayerState::Paused))
            return bus;
    }
    return std::nullopt;
}

// The followed player is taken even when another application is what now playing names; the reader
// is asked only when none is followed.
std::optional<std::string> PlaybackService::command_player() {
    if (auto followed = followed_player()) return followed;
    return now_playing_state ? now_playing_state().player : std::nullopt;
}

std::optional<std::string> PlaybackService::send_media(const std::string& command) { return send_media(command, command_player()); }

std::optional<std::string> PlaybackService::send_media(const std::string& command, const std::optional<std::string>& player) {
    // A returned text is the failure and nullopt means success, so a missing `media_command` has
    // to answer with a text.
    if (!media_command) return std::string("now playing is unavailable");
    return media_command(command, player);
}

void PlaybackService::hush(hush::For why, const now_playing::State& state, const std::string& reason) {
    // The handle is copied out in a scope of its own, so the engine lock is gone before the hush
    // and before `hushed` is locked. The shared pointer keeps the EQ alive if the engine lets go
    // of it meanwhile.
    std::shared_ptr<korvel::engine::SystemEq> handle;
    {
        auto guard = engine_.lock();
        handle = *guard;
    }
    if (!handle) return;
    const bool hushed_now =
        handle->hush_ahead(std::chrono::duration_cast<korvel::audio::Nanos>(std::chrono::nanoseconds(hush::kAhead)));
    // Returning here leaves `hushed` as it was, so no hush is recorded that the EQ didn't make.
    if (!hushed_now) {
        log::line("zov: " + reason + ": nothing to hush, the EQ off");
        return;
    }
    *hushed.lock() = hush::Hushed{state, why, std::chrono::steady_clock::now()};
    log::line("zov: " + reason + ": hushed for " + std::string(hush::name(why)) + "; waiting up to " +
              std::to_string(hush::kAhead.count()) + " s for the track");
}

void PlaybackService::pause_others(queue::Service service, std::optional<queue::Service> pause) {
    const now_playing::State state = shown_state();
    if (!state.playing) return;
    // The service's own player is about to get the set, so it needs no pause first; the next test
    // leaves out the one the set pauses itself.
    if (state.app && *state.app == queue::player_app(service)) return;
    if (pause && state.app && *state.app == queue::player_app(*pause)) return;
    // With the playing application unknown, a pause is sent only when the set names a service to
    // pause.
    if (!state.app && !pause) return;
    // The other application that plays, not the player the song is followed in.
    if (auto failure = send_media("pause", state.player)) {
        const std::string app = state.app ? "Some(" + quote(*state.app) + ")" : "None";
        log::line("zov: pausing " + app + " before a set: " + *failure);
    }
}


void PlaybackService::pause(const pause::Switch& change) {
    const auto now = std::chrono::steady_clock::now();
    const now_playing::State state = playing_state();
    const auto autoplay = *autoplay_paused.lock();
    // The age is cut to whole seconds, so a pause 9.9 s old counts as 9 and still matches, while
    // one of 10.0 s doesn't. Without this test the switch would record a pause of its own, and the
    // track could play again past the queue's end.
    if (autoplay && autoplay->first == state.title &&
        std::chrono::duration_cast<std::chrono::seconds>(now - autoplay->second).count() < 10) {
        log::line("zov: Autoplay off paused the track at the queue's end: not paused for the switch");
        return;
    }
    // Held across the media command until the record is stored, so no other thread sees the player
    // paused without its record. Each way out releases it before logging.
    auto held = paused.lock();
    // A pause still in force is taken over instead of sending a second one. This comes before the
    // delay test, so a newer switch without a delay also restarts the timing, with a delay of
    // zero.
    if (*held && !(*held)->released) {
        (*held)->play_after = change.delay.value_or(std::chrono::nanoseconds(0));
        (*held)->paused_at = now;
        (*held)->over_at.reset();
        (*held)->pressed_at.reset();
        held.release();
        log::line("zov: the player stays paused for the newer switch");
        return;
    }
    // A switch without a delay only renews a pause already held; it never starts one.
    if (!change.delay) return;
    const double position = queue::position(state, playback::wall_now());
    auto record = pause::Paused::make(state, change.output, *change.delay, now, position);
    if (!record) {
        held.release();
        log::line("zov: nothing plays: not paused for the switch");
        return;
    }
    // The record is built from the state before the pause but stored only after the command
    // succeeded, so a failed pause leaves nothing to play again.
    if (auto failure = send_media("pause")) {
        held.release();
        log::line("zov: pausing for the switch: " + *failure);
        return;
    }
    char at[32];
    std::snprintf(at, sizeof at, "%.2f", position);
    const auto delay_ms = std::chrono::duration_cast<std::chrono::milliseconds>(*change.delay).count();
    *held = std::move(record);
    held.release();
    log::line("zov: paused " + escaped(state.app.value_or("-")) + " for the switch, " + at + " s into the track, to play " +
              std::to_string(delay_ms) + " ms after it's steady" + (position < pause::kFromStartBelow ? ", from its start" : ""));
}

}  // namespace zov
