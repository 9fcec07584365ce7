#pragma once
// The user's own TIDAL playlists as korvel uses them to play a phone's songs: a
// short-lived playlist ("korvel phone") made with the songs, opened in the web player,
// and deleted again; the ids of those it made are kept (`TidalMade`) so that one left
// behind (a deletion that failed, korvel ended first) is deleted at the next start,
// found by its id or by its name and description (`TidalQueue::leftovers`).

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/runtime/task.h"

namespace korvel::app {

class Defaults;

struct TidalPlaylistInfo {
    std::string id;
    std::string name;  // empty when the playlist names none
    std::optional<std::string> description;
    bool operator==(const TidalPlaylistInfo&) const = default;
};

// What korvel needs of TIDAL's web API for its playlists.
class TidalLibrary {
public:
    static constexpr const char* kName = "korvel phone";
    static constexpr const char* kDescription = "Played from a phone through korvel.";
    static constexpr std::size_t kMostSongsAdded = 50;  // in one request
    static constexpr int kMostPagesListed = 10;

    virtual ~TidalLibrary() = default;
    // Makes an unlisted playlist holding `tracks` in that order and gives its id; one
    // whose songs can't all be added is deleted again (best effort) before the failure
    // is passed on.
    virtual Task<std::string> create(std::string name, std::string description, std::vector<std::string> tracks) = 0;
    // The user's own playlists, at most `kMostPagesListed` pages of them.
    virtual Task<std::vector<TidalPlaylistInfo>> mine() = 0;
    // Deletes a playlist; one TIDAL no longer has fails with `TidalError` notFound.
    virtual Task<void> remove(std::string id) = 0;

};

// The ids of the playlists korvel made, kept in the user's defaults under "tidal.playlists"
// in the order they were made; at most `kMost`, the oldest let go first. A value that
// isn't a list of texts reads as none. Main thread only.
class TidalMade {
public:
    static constexpr const char* kKey = "tidal.playlists";
    static constexpr std::size_t kMost = 200;
    explicit TidalMade(std::shared_ptr<Defaults> defaults) : defaults_(std::move(defaults)) {}
    std::vector<std::string> ids() const;
    void add(const std::string& id);
    void remove(const std::string& id);

private:
    std::shared_ptr<Defaults> defaults_;
};

}  // namespace korvel::app
