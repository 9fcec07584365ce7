#pragma once
// The desktop's own music player as the phones' player reads and pauses it around a song
// it starts, so that one plays at a time: the effects table's music calls. Every media
// player on the session bus stands for it but the ones the browser plays the phones'
// songs in: a player that plays is the music player playing, and pausing it pauses each
// one that plays.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/runtime/task.h"
#include "app/system/live_types.h"

namespace korvel::app {

class LiveEffects;

struct MusicControl {
    // What the music player does: playing while one of its players plays, else paused,
    // stopped, or not running while there is none; none when it can't be told (no bus,
    // or the Remote tab's Apple Music switch is off).
    std::function<Task<std::optional<MusicState>>()> state;
    // Pauses each of its players that plays; true when one played and each took it.
    std::function<Task<bool>()> pause;
    // The names of those that play now ("vlc"), for the log; empty when none play or it
    // can't be told.
    std::function<Task<std::vector<std::string>>()> playing;

    // Tells nothing and pauses nothing.
    static MusicControl none();
    // Through the effects table's music calls; its state only while `on()` (main thread).
    static MusicControl live(const LiveEffects& effects, std::function<bool()> on);
};

}  // namespace korvel::app
