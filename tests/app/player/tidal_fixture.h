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

#include <QByteArray>
#include <QString>

#include <nlohmann/json.hpp>

namespace korvel::app::testing::tidal {

using Json = nlohmann::json;

// A resource and the resources its relationships name, to be included beside it.
struct Resource {
    Json data;
    std::vector<Json> included;
};

// A resource identifier, as a relationship names it.
inline Json ref(const std::string& type, const std::string& id) { return {{"id", id}, {"type", type}}; }
inline Json ref(const Resource& r) { return ref(r.data["type"], r.data["id"]); }

// A catalogue id (digits) made from a name, for resources a test names but doesn't number.
inline std::string idOf(const std::string& name) {
    std::uint32_t h = 2166136261u;  // FNV-1a
    for (unsigned char c : name) h = (h ^ c) * 16777619u;
    return std::to_string(100000 + h % 900000);
}

// Cover art: an "artworks" resource of one IMAGE file.
inline Resource artwork(const std::string& id, const std::string& href, int width = 640) {
    return {{{"id", id},
             {"type", "artworks"},
             {"attributes",
              {{"mediaType", "IMAGE"}, {"files", Json::array({{{"href", href}, {"meta", {{"width", width}}}}})}}}},
            {}};
}

// The links of a page: a continuing one names the next page and its cursor.
inline Json links(const std::optional<std::string>& nextCursor) {
    if (!nextCursor) return Json::object();
    return {{"next", "/next?page%5Bcursor%5D=" + *nextCursor}, {"meta", {{"nextCursor", *nextCursor}}}};
}

// A relationship naming `members` (one page of them), and what it brings along.
inline void relate(Resource& owner, const std::string& name, const std::vector<Resource>& members,
                   const std::optional<std::string>& nextCursor = std::nullopt, bool withLinks = false) {
    Json data = Json::array();
    for (const auto& m : members) {
        data.push_back(ref(m));
        owner.included.push_back(m.data);
        owner.included.insert(owner.included.end(), m.included.begin(), m.included.end());
    }
    Json relationship = {{"data", data}};
    if (nextCursor || withLinks) relationship["links"] = links(nextCursor);
    owner.data["relationships"][name] = relationship;
}

inline Resource artist(const std::string& name, std::string id = "", std::optional<std::string> picture = std::nullopt) {
    if (id.empty()) id = idOf(name);
    Resource r{{{"id", id}, {"type", "artists"}, {"attributes", {{"name", name}}}}, {}};
    if (picture) relate(r, "profileArt", {artwork("p" + id, *picture)});
    return r;
}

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
inline Resource album(const Album& a) {
    Resource r{{{"id", a.id}, {"type", "albums"}, {"attributes", {{"title", a.title}}}}, {}};
    if (a.releaseDate) r.data["attributes"]["releaseDate"] = *a.releaseDate;
    if (a.albumType) r.data["attributes"]["albumType"] = *a.albumType;
    if (a.compilation) r.data["attributes"]["compilation"] = *a.compilation;
    if (!a.artist.empty()) relate(r, "artists", {artist(a.artist, a.artistId)});
    if (a.cover) relate(r, "coverArt", {artwork("c" + a.id, *a.cover)});
    return r;
}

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
inline Resource track(const Track& t) {
    Resource r{{{"id", t.id}, {"type", "tracks"}, {"attributes", {{"title", t.title}}}}, {}};
    if (t.duration) r.data["attributes"]["duration"] = *t.duration;
    if (t.availability) r.data["attributes"]["availability"] = *t.availability;
    if (t.version) r.data["attributes"]["version"] = *t.version;
    if (t.isrc) r.data["attributes"]["isrc"] = *t.isrc;
    if (!t.artist.empty()) relate(r, "artists", {artist(t.artist, t.artistId)});
    if (t.album) relate(r, "albums", {album(*t.album)});
    return r;
}

struct Playlist {
    std::string id;
    std::string name;
    std::optional<std::string> playlistType;  // "EDITORIAL", "MIX", "USER"
    std::optional<std::string> description;
    std::optional<std::int64_t> numberOfItems;
    std::optional<std::string> cover;
};
inline Resource playlist(const Playlist& p) {
    Resource r{{{"id", p.id}, {"type", "playlists"}, {"attributes", {{"name", p.name}}}}, {}};
    if (p.playlistType) r.data["attributes"]["playlistType"] = *p.playlistType;
    if (p.description) r.data["attributes"]["description"] = *p.description;
    if (p.numberOfItems) r.data["attributes"]["numberOfItems"] = *p.numberOfItems;
    if (p.cover) relate(r, "coverArt", {artwork("c" + p.id, *p.cover)});
    return r;
}

namespace detail {
inline void include(Json& included, const Resource& r, bool withSelf) {
    auto add = [&](const Json& one) {
        for (const auto& have : included)
            if (have["id"] == one["id"] && have["type"] == one["type"]) return;
        included.push_back(one);
    };
    if (withSelf) add(r.data);
    for (const auto& one : r.included) add(one);
}
}  // namespace detail

// A document whose primary data is one resource ("/albums/9", "/users/me").
inline Json document(const Resource& primary) {
    Json included = Json::array();
    detail::include(included, primary, false);
    return {{"data", primary.data}, {"included", included}};
}

// A document whose primary data is a list of resources, with its page's links.
inline Json document(const std::vector<Resource>& primary, const std::optional<std::string>& nextCursor = std::nullopt) {
    Json data = Json::array();
    Json included = Json::array();
    for (const auto& r : primary) {
        data.push_back(r.data);
        detail::include(included, r, false);
    }
    return {{"data", data}, {"included", included}, {"links", links(nextCursor)}};
}

// One page of a relationship ("/albums/9/relationships/items", a collection): the
// members' references as data, the members themselves included.
inline Json page(const std::vector<Resource>& members, const std::optional<std::string>& nextCursor = std::nullopt) {
    Json data = Json::array();
    Json included = Json::array();
    for (const auto& r : members) {
        data.push_back(ref(r));
        detail::include(included, r, true);
    }
    return {{"data", data}, {"included", included}, {"links", links(nextCursor)}};
}

// The user "/users/me" names.
inline Json user(const std::string& id, const std::optional<std::string>& username,
                 const std::optional<std::string>& country, const std::optional<std::string>& email = std::nullopt) {
    Json attributes = Json::object();
    if (username) attributes["username"] = *username;
    if (country) attributes["country"] = *country;
    if (email) attributes["email"] = *email;
    return {{"data", {{"id", id}, {"type", "users"}, {"attributes", attributes}}}};
}

// The token endpoint's answer.
inline Json tokens(const std::string& access, const std::optional<std::string>& refresh = std::nullopt,
                   int expiresIn = 86400, const std::optional<std::string>& userID = std::nullopt) {
    Json out = {{"access_token", access}, {"expires_in", expiresIn}};
    if (refresh) out["refresh_token"] = *refresh;
    if (userID) out["user_id"] = *userID;
    return out;
}

// Every value of a query item of a request's path ("page[cursor]", "filter[id]"), decoded.
inline std::vector<std::string> queryValues(const std::string& path, const std::string& name) {
    std::vector<std::string> out;
    const auto at = path.find('?');
    if (at == std::string::npos) return out;
    const auto decoded = [](const std::string& s) {
        std::string plain = s;
        for (auto& c : plain)
            if (c == '+') c = ' ';
        return QByteArray::fromPercentEncoding(QByteArray::fromStdString(plain)).toStdString();
    };
    std::string::size_type from = at + 1;
    while (from <= path.size()) {
        auto end = path.find('&', from);
        if (end == std::string::npos) end = path.size();
        const std::string item = path.substr(from, end - from);
        const auto eq = item.find('=');
        if (decoded(item.substr(0, eq)) == name) out.push_back(eq == std::string::npos ? "" : decoded(item.substr(eq + 1)));
        from = end + 1;
    }
    return out;
}
inline std::string queryValue(const std::string& path, const std::string& name) {
    auto values = queryValues(path, name);
    return values.empty() ? "" : values.front();
}

}  // namespace korvel::app::testing::tidal
