#pragma once
// What plays now: one snapshot of the player's report, the source format the audio log
// showed for it and the other applications that output audio, with the track's
// identity once the daemon has attached it. Read by the play queue, the feeder,
// pausing, the plugins and the per-track presets.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/json/keys.h"
#include "base/json_fwd.h"
#include "zov/now_playing/identity.h"

namespace zov::now_playing {

// Another application that currently outputs audio.
struct Other {
    std::optional<std::string> app;  // its bundle identifier, when known
    std::uint32_t sample_rate = 0;   // Hz, of its latest source format

    bool operator==(const Other&) const = default;
};

struct State {
    // Made, copied, moved and destroyed in state.cpp rather than in every file that
    // passes a state on: its many texts make these large.
    State();
    State(const State& other);
    State(State&& other) noexcept;
    State& operator=(const State& other);
    State& operator=(State&& other) noexcept;
    ~State();

    bool available = false;  // a report of the adapter is in force
    bool playing = false;
    std::optional<std::string> title;
    std::optional<std::string> artist;
    std::optional<std::string> album;
    std::optional<double> duration;        // seconds
    std::optional<double> elapsed;         // seconds, as measured at `timestamp`
    std::optional<std::string> timestamp;  // ISO 8601
    std::optional<std::string> app;        // bundle identifier of the playing application
    std::optional<std::uint64_t> track_number;
    std::optional<std::string> genre;
    std::optional<std::string> id;  // the player's own identifier of the track
    bool artwork = false;           // the artwork cache holds this track's artwork
    std::optional<std::uint32_t> sample_rate;  // source rate, Hz
    std::optional<std::uint32_t> bit_depth;
    std::vector<Other> others;  // highest rate first
    std::optional<std::string> app_name;
    std::optional<identity::Identity> identity;
    std::optional<std::int32_t> pid;       // not written
    std::optional<std::string> player;     // the player's name on the session bus; not written
    std::optional<double> measured_at;     // `timestamp` in Unix seconds; not written

    bool operator==(const State&) const = default;

    // Reads one payload of the adapter's stream or of its "get" reply. Never fails: a
    // member that is missing or of another type counts as absent, and a payload that
    // is not an object gives an available state with nothing else known.
    static State payload(const korvel::json::Value& payload);
    // Same application, title and artist; the same album and id where both have one.
    static bool same_track(const State& a, const State& b);
};

// The JSON form, from the key tables below: keys in ascending byte order, "identity"
// only when present, `pid` and `measured_at` never.
korvel::json::Value to_json(const State& state);
korvel::json::Value to_json(const Other& other);
// Reads the JSON form back (what the daemon told its plugins). Never fails: a member
// that is missing or of another type counts as absent.
State read_json(const korvel::json::Value& value);

// Seconds since the Unix epoch as "YYYY-MM-DDTHH:MM:SSZ", rounded down to the second.
std::string iso(double seconds);

}  // namespace zov::now_playing

KORVEL_KEYS(zov::now_playing::Other, key("app", &T::app), key("sample_rate", &T::sample_rate));
KORVEL_KEYS(zov::now_playing::State,
    key("album", &T::album), key("app", &T::app), key("app_name", &T::app_name), key("artist", &T::artist),
    key("artwork", &T::artwork), key("available", &T::available), key("bit_depth", &T::bit_depth),
    key("duration", &T::duration), key("elapsed", &T::elapsed), key("genre", &T::genre), key("id", &T::id),
    key("identity", &T::identity, Presence::left_out_when_empty), key("others", &T::others),
    key("playing", &T::playing), key("sample_rate", &T::sample_rate), key("timestamp", &T::timestamp),
    key("title", &T::title), key("track_number", &T::track_number));

namespace zov::queue {

// An ISO 8601 date and time with a zone ("Z" or an offset) in seconds of Unix time,
// or none when the text does not have that form.
std::optional<double> unix(std::string_view text);

}  // namespace zov::queue
