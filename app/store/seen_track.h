#pragma once
// One row of the music seen playing, and what can be wrong with its file.

#include <chrono>
#include <optional>
#include <string>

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

enum class SeenProblem {
    setAside,      // the file found at start did not read and was moved aside
    unreadable,    // it did not read and could not be moved aside: nothing is written
    forgetFailed,  // the last forget left a file behind
};

}  // namespace korvel::app
