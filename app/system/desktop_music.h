#pragma once
// The music app calls on this desktop: the media players on the session bus (MPRIS)
// stand for the music app; the one that counts (the first that plays, else the first
// paused, else the first) tells its state. The calls share one connection per bus, one
// call at a time, and every player is asked at once, each answer waited for at most
// `kMusicCallLimit`: players that never answer cost that bound between them, and are
// not asked again for a while. They block, so they run off the main thread. A player
// this program plays a streaming service's songs in (a browser's tab) is never the
// music app.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/system/live_types.h"

namespace korvel::app {

inline constexpr std::chrono::milliseconds kMusicCallLimit{2000};
// How often at most the players' announcements are passed on, past the first of a burst.
inline constexpr std::chrono::milliseconds kMusicChangesGather{100};

// The player's state: none without a session bus, `notRunning` with no player on it.
std::optional<MusicState> desktopMusicState(const std::optional<std::string>& address = std::nullopt);
// Follows the session bus's players announcing a change (MPRIS properties, players
// coming and going): `changed` on a thread of its own, at most once per
// `kMusicChangesGather` past the first, until the handle is dropped. None without a bus
// ("korvel: music players' changes aren't followed: <why>", logged once).
std::shared_ptr<void> followDesktopMusic(std::function<void()> changed,
                                         const std::optional<std::string>& address = std::nullopt);
// The players (by bus name) this program plays a streaming service's songs in now, left
// out of the music app's place. Any thread.
void streamingPlayers(std::vector<std::string> busNames);
// The players (by bus name) a streaming service's songs were shown in by a player of
// this program that is still there, whether or not the song plays on: never paused nor
// named as the music app's, so that a song's own tab is not paused as another player
// between two songs. Any thread.
void songPlayers(std::vector<std::string> busNames);
// Asks each player that plays to pause: true when one played and each took it.
bool pauseDesktopMusic(const std::optional<std::string>& address = std::nullopt);
// The players that play now, by name as a log line gives them: empty when none plays or
// there is no bus.
std::vector<std::string> playingDesktopMusic(const std::optional<std::string>& address = std::nullopt);
// A player's name in a log line: its desktop entry, else its bus name's first part past
// "org.mpris.MediaPlayer2.", kept to letters, digits, ".", "-" and "_", at most 64 of them.
std::string musicPlayerName(const std::optional<std::string>& desktopEntry, const std::string& busName);
// Starts the user's default music player on a thread of its own, one start at a time (a
// press while one is under way adds none), unless a player is on the session bus already
// ("korvel: a music player runs already"); one that can't start is logged ("korvel: the
// music player didn't start: <why>"). Any thread.
void launchDesktopMusic();

}  // namespace korvel::app
