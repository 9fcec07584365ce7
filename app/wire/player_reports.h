#pragma once
// What the application tells the daemon about the streaming player on this computer, so
// that it can answer phones: POST "/streaming/player/status" carries a PlayerStatus
// (whether TIDAL plays here, why not, its account and country), POST
// "/streaming/player/state" a PlayerStateRequest (what the desktop player that plays
// TIDAL's songs is doing).

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "app/json/keys.h"

namespace korvel::app {

// Written with all four keys, an absent text as null.
struct TidalStatus {
    bool available = false;
    std::optional<std::string> why;      // for the user, when it can't play
    std::optional<std::string> account;  // the user name, else the e-mail address
    std::optional<std::string> country;  // the account's country code
    bool operator==(const TidalStatus&) const = default;
};

struct PlayerStatus {
    std::optional<TidalStatus> tidal;  // left out when absent
    bool operator==(const PlayerStatus&) const = default;
};

enum class PlayerState { playing, paused, stopped, notRunning };
// "playing", "paused", "stopped", "not_running"; none for any other text.
std::optional<PlayerState> playerStateNamed(std::string_view text);

struct PlayerStateRequest {
    std::string service;  // "tidal"
    PlayerState state = PlayerState::notRunning;
    // The desktop player that plays the service's songs here, by the name what plays
    // calls it (at most 255 bytes), so that the daemon knows them when it shows them.
    std::optional<std::string> app;
    // That player's own name on the session bus, so that a phone's media commands reach
    // it and not another that plays (at most 255 bytes).
    std::optional<std::string> player;
    bool operator==(const PlayerStateRequest&) const = default;
};

}  // namespace korvel::app

namespace korvel::app::json {

template <>
struct EnumNames<PlayerState> {
    static constexpr std::array names = {std::pair{PlayerState::playing, "playing"},
                                         std::pair{PlayerState::paused, "paused"},
                                         std::pair{PlayerState::stopped, "stopped"},
                                         std::pair{PlayerState::notRunning, "not_running"}};
};
template <>
struct Coding<TidalStatus> {
    static TidalStatus read(const Value& v, const Path& path);
    static Value write(const TidalStatus& status, const Path& path);
};
KORVEL_APP_KEYS(PlayerStatus, key("tidal", &T::tidal));
KORVEL_APP_KEYS(PlayerStateRequest,
    key("service", &T::service), key("state", &T::state), key("app", &T::app), key("player", &T::player));

// Their readers and writers are compiled once, in player_reports.cpp.
extern template struct RecordCoding<PlayerStatus>;
extern template struct RecordCoding<PlayerStateRequest>;

}  // namespace korvel::app::json
