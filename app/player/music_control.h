#pragma once
// The desktop's own music player as the phones' player reads and pauses it around a song
// it starts, so that one plays at a time. Every media player on the session bus (MPRIS)
// stands for it but the ones the browser plays the phones' songs in: a player that
// plays is the music player playing, and pausing it pauses each one that plays.
//
// Players are other programs: each call waits at most the bus's bound for each answer,
// on a thread of its own, never the main one.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/player/browser_player.h"
#include "app/player/music_service.h"
#include "app/runtime/executor.h"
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
    // Through the effects table's music calls, while `on()` (main thread).
    static MusicControl live(const LiveEffects& effects, std::function<bool()> on);
    // The bus names of the players left out: the browsers the phones' songs play in.
    using Besides = std::function<std::vector<std::string>()>;
    // The players the songs of `services` play in, each once it showed one.
    static Besides playersOf(std::vector<std::shared_ptr<MusicService>> services);
    // The players on the bus `connect` reaches; `besides()` (main thread) names those left
    // out. Read while `on()`.
    static MusicControl onBus(BrowserPlayer::Connect connect, Executor& main, std::function<bool()> on, Besides besides);
    // A player's name in a log line: its desktop entry, else its bus name's first part
    // past "org.mpris.MediaPlayer2.", kept to letters, digits, ".", "-" and "_", at most
    // 64 of them.
    static std::string nameOf(const std::optional<std::string>& desktopEntry, const std::string& busName);
};

}  // namespace korvel::app
