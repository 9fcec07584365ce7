#pragma once
// What the music state reporter posts to the daemon (POST /streaming/player/music):
// {"state": "playing" | "paused" | "stopped" | "not_running"}, the state always written
// and required when read. A state outside those four is refused with the reader's
// sentence naming the place ("unknown value \"fast forwarding\" at state").

#include <array>
#include <tuple>
#include <utility>

#include "app/json/keys.h"
#include "app/system/live_types.h"

namespace korvel::app {

struct MusicStateRequest {
    MusicState state = MusicState::stopped;
    bool operator==(const MusicStateRequest&) const = default;
};

}  // namespace korvel::app

namespace korvel::app::json {

template <>
struct EnumNames<MusicState> {
    static constexpr std::array names = {
        std::pair{MusicState::playing, "playing"}, std::pair{MusicState::paused, "paused"},
        std::pair{MusicState::stopped, "stopped"}, std::pair{MusicState::notRunning, "not_running"}};
};
KORVEL_APP_KEYS(MusicStateRequest, key("state", &T::state));

// Its reader and writer are compiled once, in music_state_reporter.cpp.
extern template struct RecordCoding<MusicStateRequest>;

}  // namespace korvel::app::json
