#pragma once
// How the queue compares its songs with what the player shows, and where in a track the
// player is.

#include <optional>
#include <string>
#include <string_view>

#include "zov/now_playing/state.h"
#include "zov/playback/queue/records.h"

namespace zov::queue {

// Seconds into the track that `state` shows (its timestamp read by `queue::unix`, which
// lives with the now-playing records) at wall-clock time `now`: its elapsed time,
// moved on by the time since its timestamp while it plays.
double position(const now_playing::State& state, double now);

// Only the letters and digits, in lower case.
std::string normal(std::string_view text);
// The normal forms are equal; a missing other counts as empty.
bool named(std::string_view text, const std::optional<std::string>& other);
// The normal form of `text` (missing: empty) equals that of `a` or of `b`.
bool mixed(const std::optional<std::string>& text, std::string_view a, std::string_view b);

// The bundle identifier of the service's player application.
std::string_view player_app(Service service);
// The state's application is the service's player.
bool shows(Service service, const now_playing::State& state);
// The state shows this song.
bool plays(const Item& item, const now_playing::State& state);

}  // namespace zov::queue
