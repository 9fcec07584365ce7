#pragma once
// A player's MPRIS report as the now-playing adapter prints it: one payload object
// with the adapter's member names, times in microseconds.

#include <cstdint>
#include <optional>
#include <string>

#include "platform/media/mpris.h"

namespace korvel::platform::media {

// The payload of `player`, its position measured at `now_us` (Unix microseconds).
// Members the player does not report are left out.
Json payload(const Player& player, std::int64_t now_us);

// The player's artwork address (mpris:artUrl), when it gives one.
std::optional<std::string> art_url(const Player& player);

}  // namespace korvel::platform::media
