#pragma once
// JSON:API documents as TIDAL's web API answers them, for the loopback stand-ins of
// the tests: resources (tracks, albums, artists, playlists, cover art) that bring their
// related resources along, and the documents and relationship pages made of them.
// Pages are as long as a test makes them; a page that continues carries a "next" link
// and the cursor of the page after it (links.meta.nextCursor).

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace korvel::app::testing::tidal {

using Json = nlohmann::json;

// A resource and the resources its relationships name, to be included beside it.
struct Resource {
    Json data;
    std::vector<Json> included;
};

// A resource identifier, as a relationship names it.
Json ref(const std::string& type, const std::string& id);
Json ref(const Resource& r);

// A catalogue id (digits) made from a name, for resources a test names but doesn't number.
std::string idOf(const std::string& name);

// Cover art: an "artworks" resource of one IMAGE file.
Resource artwork(const std::string& id, const std::string& href, int width = 640);

// The links of a page: a continuing one names the next page and its cursor.
Json links(const std::optional<std::string>& nextCursor);

// A relationship naming `members` (one page of them), and what it brings along.
void relate(Resource& owner, const std::string& name, const std::vector<Resource>& members,
            const std::optional<std::string>& nextCursor = std::nullopt, bool withLinks = false);

Resource artist(const std::string& name, std::string id = "", std::optional<std::string> picture = std::nullopt);

struct Album {
    std::string id;
    std::string title;
    std::string artist;  // none when empty
    std::string artistId;
    std::optional<std::string> cover;  // an image's address
    std::optional<std::string> releaseDate;
    std::optional<std::string> albumType;
    std::optional<bool> compilation;
};
Resource album(const Album& a);

struct Track {
    std::string id;
    std::string title;
    std::string artist;  // none when empty
    std::string artistId;
    std::optional<Album> album;
    std::optional<std::string> duration;  // ISO 8601: "PT3M25S"
    // Absent: plays everywhere; {"STREAM"} plays; an empty list doesn't.
    std::optional<std::vector<std::string>> availability;
    std::optional<std::string> version;
    std::optional<std::string> isrc;
};
Resource track(const Track& t);

struct Playlist {
    std::string id;
    std::string name;
    std::optional<std::string> playlistType;  // "EDITORIAL", "MIX", "USER"
    std::optional<std::string> description;
    std::optional<std::int64_t> numberOfItems;
    std::optional<std::string> cover;
};
Resource playlist(const Playlist& p);

// A document whose primary data is one resource ("/albums/9", "/users/me").
Json document(const Resource& primary);

// A document whose primary data is a list of resources, with its page's links.
Json document(const std::vector<Resource>& primary, const std::optional<std::string>& nextCursor = std::nullopt);

// One page of a relationship ("/albums/9/relationships/items", a collection): the
// members' references as data, the members themselves included.
Json page(const std::vector<Resource>& members, const std::optional<std::string>& nextCursor = std::nullopt);

// The user "/users/me" names.
Json user(const std::string& id, const std::optional<std::string>& username,
          const std::optional<std::string>& country, const std::optional<std::string>& email = std::nullopt);

// The token endpoint's answer.
Json tokens(const std::string& access, const std::optional<std::string>& refresh = std::nullopt,
            int expiresIn = 86400, const std::optional<std::string>& userID = std::nullopt);

// Every value of a query item of a request's path ("page[cursor]", "filter[id]"), decoded.
std::vector<std::string> queryValues(const std::string& path, const std::string& name);
std::string queryValue(const std::string& path, const std::string& name);

}  // namespace korvel::app::testing::tidal
