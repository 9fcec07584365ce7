#pragma once
// A shared Spotify playlist as its public page carries it: name, owner, artwork, the
// tracks the page holds (a long playlist's page holds only its first part) and how many
// it has in all. The page keeps them as Base64 JSON in a script element, read here
// without any network. Also the row that stands for the playlist on a phone. Pure
// functions, any thread.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/wire/browse.h"
#include "base/json_fwd.h"

namespace korvel::app {

struct SpotifyPlaylist {
    struct Track {
        std::optional<std::string> id;  // 22 characters; none for a local file
        std::string title;              // never empty
        std::string artist;             // the artists joined with ", "; never empty
        std::optional<std::string> album;
        std::optional<double> duration;  // seconds
        std::optional<std::string> artwork;
        bool operator==(const Track&) const = default;
    };
    std::string name;  // never empty
    std::optional<std::string> owner;
    std::optional<std::string> artwork;  // https
    std::vector<Track> tracks;
    std::int64_t total = 0;  // never less than the tracks read
    bool operator==(const SpotifyPlaylist&) const = default;

    // The playlist `id` on the page `body`, or none.
    static std::optional<SpotifyPlaylist> parse(std::string_view body, const std::string& id);
    // The phone's row for the playlist, played on `service`; its id is "sp." and `id`.
    BrowseItem row(const std::string& id, const std::string& service) const;
    // The widest of a list of image sources with an https address.
    static std::optional<std::string> image(const json::Value* sources);
};

}  // namespace korvel::app
