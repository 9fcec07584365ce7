#pragma once
// The music app calls on this desktop: the media player that counts among those on the
// session bus (MPRIS: the first that plays, else the first paused, else the first) stands
// for the music app. Each call makes its own bus connection and waits at most `kMusicCallLimit`
// for each answer; they block, so they run off the main thread. A player this program
// plays a streaming service's songs in (a browser's tab) is never the music app.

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
// Asks the player that counts to pause: whether it answered.
bool pauseDesktopMusic(const std::optional<std::string>& address = std::nullopt);
// Starts the user's default music player on a thread of its own, one start at a time (a
// press while one is under way adds none), unless a player is on the session bus already
// ("korvel: a music player runs already"); one that can't start is logged ("korvel: the
// music player didn't start: <why>"). Any thread.
void launchDesktopMusic();

}  // namespace korvel::app
