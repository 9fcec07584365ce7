#pragma once
// What the Mac plays: the snapshot that the now-playing reader keeps, and the track
// identity it carries. The queue, pausing and hushing, per-track presets and plugins all
// read copies of it.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zov {

namespace identity {

// The identity of what plays: keys of the track, album and artist, compared byte for
// byte by whoever matches them.
struct Identity {
    std::optional<std::string> track;
    std::optional<std::string> album;
    std::optional<std::string> artist;
    bool artist_by_name = false;      // `artist` was made from the name: no artist id was known
    std::optional<bool> compilation;  // the album is a compilation
    bool pending = false;             // provisional: a lookup or a hand-over is still under way
    std::optional<std::string> track_name;
    std::optional<std::string> album_name;
    std::optional<std::string> artist_name;

    bool operator==(const Identity&) const = default;
};

}  // namespace identity

namespace now_playing {

// Another application that outputs audio now.
struct Other {
    std::optional<std::string> app;  // bundle identifier, when known
    std::uint32_t sample_rate = 0;   // Hz, of its latest source format

    bool operator==(const Other&) const = default;
};

// One snapshot of what plays. The default one is unavailable: no report is in force.
struct State {
    bool available = false;  // a report from the adapter is in force
    bool playing = false;
    std::optional<std::string> title;
    std::optional<std::string> artist;
    std::optional<std::string> album;
    std::optional<double> duration;  // seconds
    std::optional<double> elapsed;   // seconds into the track, as measured at `timestamp`
    std::optional<std::string> timestamp;  // ISO-8601
    std::optional<std::string> app;        // bundle identifier of the playing application
    std::optional<std::uint64_t> track_number;
    std::optional<std::string> genre;
    std::optional<std::string> id;  // the player's own identifier of the track
    bool artwork = false;           // the artwork cache holds this track's artwork
    std::optional<std::uint32_t> sample_rate;
    std::optional<std::uint32_t> bit_depth;
    std::vector<Other> others;  // highest rate first
    std::optional<std::string> app_name;
    std::optional<identity::Identity> identity;
    std::optional<std::int32_t> pid;     // not written
    std::optional<double> measured_at;  // `timestamp` as Unix seconds; not written

    bool operator==(const State&) const = default;
};

}  // namespace now_playing

}  // namespace zov
