/*
 * Fills a MusicControl's three calls, either with coroutines that give empty answers or with the
 * effects table's music calls.
 */
#include "app/player/music_control.h"

#include "app/system/live_effects.h"

namespace korvel::app {

namespace {

Task<std::vector<std::string>> nobody() { co_return std::vector<std::string>{}; }
Task<std::optional<MusicState>> untold() { co_return std::nullopt; }
Task<bool> untaken() { co_return false; }

}  // namespace

MusicControl MusicControl::none() { return MusicControl{untold, untaken, nobody}; }

MusicControl MusicControl::live(const LiveEffects& effects, std::function<bool()> on) {
    MusicControl out;
    // The switch is asked at each read, so a change counts from the next one; the calls below
    // don't ask it.
    out.state = [effects, on]() { return on() ? effects.musicState() : untold(); };
    out.pause = [effects] { return effects.pauseMusic(); };
    out.playing = [effects] { return effects.playingMusic(); };
    return out;
}

}  // namespace korvel::app
