#pragma once
// The record of music seen playing while auto presets play, most recently seen first, so
// that an auto preset can be made for a track, album or artist that is not playing now.
// `SeenMusic` is what the store feeds and the auto presets window reads; `SeenHistory`
// is the record itself: a row per track key (or, without one, per service, title and
// artist), moved to the front when seen again, at most `limit` rows. Main thread only.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "app/runtime/observed.h"
#include "app/wire/now_playing.h"

namespace korvel::app {

struct SeenTrack {
    std::string service;  // the track key's scheme, else the playing app, else "unknown"
    std::optional<std::string> track, album, artist;  // identity keys
    std::optional<bool> compilation;
    std::string title;
    std::optional<std::string> albumName, artistName;
    std::chrono::system_clock::time_point lastSeen;
    bool operator==(const SeenTrack&) const = default;
};

class SeenMusic {
public:
    virtual ~SeenMusic() = default;
    virtual void saw(const NowPlayingFormat& track, std::chrono::system_clock::time_point at) = 0;
    // The rows, most recently seen first.
    Observed<std::vector<SeenTrack>> rows;
};

class SeenHistory : public SeenMusic {
public:
    static constexpr std::size_t limit = 5000;
    // The row a now-playing record makes: none without a title, an identity or any key.
    static std::optional<SeenTrack> row(const NowPlayingFormat& track, std::chrono::system_clock::time_point at);
    // Puts the row first, taking what it lacks of the row it replaces; keeps `limit` rows.
    static void upsert(std::vector<SeenTrack>& rows, SeenTrack row);
    void saw(const NowPlayingFormat& track, std::chrono::system_clock::time_point at) override;
};

}  // namespace korvel::app
