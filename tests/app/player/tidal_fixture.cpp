// TIDAL's JSON:API documents for the loopback stand-ins, compiled once for every test that serves them.
#include "tests/app/player/tidal_fixture.h"

#include <QByteArray>

namespace korvel::app::testing::tidal {

// Builds the bare id and type pair that points at a resource. The type is the first argument here,
// and swapping the two would still compile.
Json ref(const std::string& type, const std::string& id) { return {{"id", id}, {"type", type}}; }

Json ref(const Resource& r) { return ref(r.data["type"], r.data["id"]); }

// Gives a name a stable id, so the same artist gets the same id wherever it is built. The result
// always has six digits, 100000 to 999999; the empty name gives 836261. Two different names may
// share an id, so pass explicit ids where that matters.
std::string idOf(const std::string& name) {
    std::uint32_t h = 2166136261u;  // FNV-1a
    // The unsigned char keeps bytes above 127 from being sign-extended where char is signed, and
    // the 32-bit product is meant to wrap.
    for (unsigned char c : name) h = (h ^ c) * 16777619u;
    return std::to_string(100000 + h % 900000);
}

Resource artwork(const std::string& id, const std::string& href, int width) {
    return {{{"id", id},
             {"type", "artworks"},
             {"attributes",
              {{"mediaType", "IMAGE"}, {"files", Json::array({{{"href", href}, {"meta", {{"width", width}}}}})}}}},
            {}};
}

// Without a cursor the result is an empty object, which is how a last page looks. With "c2" the
// cursor appears twice: in the next address and, as is, in meta.
Json links(const std::optional<std::string>& nextCursor) {
    if (!nextCursor) return Json::object();
    return {{"next", "/next?page%5Bcursor%5D=" + *nextCursor}, {"meta", {{"nextCursor", *nextCursor}}}};
}

// Links the members to the owner by reference and hands the owner their full bodies. A second call
// with the same name replaces the relationship, while the bodies from the first call stay in
// included.
void relate(Resource& owner, const std::string& name, const std::vector<Resource>& members,
            const std::optional<std::string>& nextCursor, bool withLinks) {
    Json data = Json::array();
    for (const auto& m : members) {
        data.push_back(ref(m));
        owner.included.push_back(m.data);
        // Members pass on what they brought themselves, so nesting flattens: a track given an
        // album also carries that album's artist and cover.
        owner.included.insert(owner.included.end(), m.included.begin(), m.included.end());
    }
    Json relationship = {{"data", data}};
    // With withLinks but no cursor the relationship gets an empty links object; with neither, the
    // key is absent.
    if (nextCursor || withLinks) relationship["links"] = links(nextCursor);
    owner.data["relationships"][name] = relationship;
}

Resource artist(const std::string& name, std::string id, std::optional<std::string> picture) {
    // The id is taken by value so it can be filled in here, before both the resource and the
    // picture id are built from it.
    if (id.empty()) id = idOf(name);
    Resource r{{{"id", id}, {"type", "artists"}, {"attributes", {{"name", name}}}}, {}};
    if (picture) relate(r, "profileArt", {artwork("p" + id, *picture)});
    return r;
}

// Unset optional fields are left out altogether rather than written as null, and an empty artist
// name means no artists relationship at all.
Resource album(const Album& a) {
    Resource r{{{"id", a.id}, {"type", "albums"}, {"attributes", {{"title", a.title}}}}, {}};
    if (a.releaseDate) r.data["attributes"]["releaseDate"] = *a.releaseDate;
    if (a.albumType) r.data["attributes"]["albumType"] = *a.albumType;
    if (a.compilation) r.data["attributes"]["compilation"] = *a.compilation;
    if (!a.artist.empty()) relate(r, "artists", {artist(a.artist, a.artistId)});
    // The artwork id is "c" plus the owner's id. Playlists use the same scheme, so an album and a
    // playlist with equal ids in one document would share an artwork id, and the first cover would
    // be kept.
    if (a.cover) relate(r, "coverArt", {artwork("c" + a.id, *a.cover)});
    return r;
}

Resource track(const Track& t) {
    Resource r{{{"id", t.id}, {"type", "tracks"}, {"attributes", {{"title", t.title}}}}, {}};
    if (t.duration) r.data["attributes"]["duration"] = *t.duration;
    if (t.availability) r.data["attributes"]["availability"] = *t.availability;
    if (t.version) r.data["attributes"]["version"] = *t.version;
    if (t.isrc) r.data["attributes"]["isrc"] = *t.isrc;
    if (!t.artist.empty()) relate(r, "artists", {artist(t.artist, t.artistId)});
    // The album is built complete. If it names the same artist as the track and neither gives an
    // id, both artists get the same one and are merged when the document is assembled.
    if (t.album) relate(r, "albums", {album(*t.album)});
    return r;
}

Resource playlist(const Playlist& p) {
    Resource r{{{"id", p.id}, {"type", "playlists"}, {"attributes", {{"name", p.name}}}}, {}};
    if (p.playlistType) r.data["attributes"]["playlistType"] = *p.playlistType;
    if (p.description) r.data["attributes"]["description"] = *p.description;
    if (p.numberOfItems) r.data["attributes"]["numberOfItems"] = *p.numberOfItems;
    if (p.cover) relate(r, "coverArt", {artwork("c" + p.id, *p.cover)});
    return r;
}

namespace detail {

// Adds `r` (itself too, with `withSelf`) and what it brings along to `included`, each once.
void include(Json& included, const Resource& r, bool withSelf) {
    auto add = [&](const Json& one) {
        // The first copy wins and later ones are dropped without comparing their attributes. The
        // scan is linear, which suits small documents.
        for (const auto& have : included)
            if (have["id"] == one["id"] && have["type"] == one["type"]) return;
        included.push_back(one);
    };
    if (withSelf) add(r.data);
    for (const auto& one : r.included) add(one);
}

}  // namespace detail

// The primary resource is already written out in full under data, so only what it brings along
// goes into included.
Json document(const Resource& primary) {
    Json included = Json::array();
    detail::include(included, primary, false);
    return {{"data", primary.data}, {"included", included}};
}

// Full resources go under data in the given order, and repeats there are kept. What they bring
// along is shared: two albums by one artist add that artist once.
Json document(const std::vector<Resource>& primary, const std::optional<std::string>& nextCursor) {
    Json data = Json::array();
    Json included = Json::array();
    for (const auto& r : primary) {
        data.push_back(r.data);
        detail::include(included, r, false);
    }
    return {{"data", data}, {"included", included}, {"links", links(nextCursor)}};
}

// Here data holds bare references, so each member's own body must go into included as well, or a
// reader could not resolve it.
Json page(const std::vector<Resource>& members, const std::optional<std::string>& nextCursor) {
    Json data = Json::array();
    Json included = Json::array();
    for (const auto& r : members) {
        data.push_back(ref(r));
        detail::include(included, r, true);
    }
    return {{"data", data}, {"included", included}, {"links", links(nextCursor)}};
}

Json user(const std::string& id, const std::optional<std::string>& username,
          const std::optional<std::string>& country, const std::optional<std::string>& email) {
    // Starts as an object so that a user with no known fields still has attributes, just empty
    // ones.
    Json attributes = Json::object();
    if (username) attributes["username"] = *username;
    if (country) attributes["country"] = *country;
    if (email) attributes["email"] = *email;
    return {{"data", {{"id", id}, {"type", "users"}, {"attributes", attributes}}}};
}

// A flat object with OAuth 2.0 field names, not a JSON:API document. Leaving out refresh gives an
// answer without that key.
Json tokens(const std::string& access, const std::optional<std::string>& refresh,
            int expiresIn, const std::optional<std::string>& userID) {
    Json out = {{"access_token", access}, {"expires_in", expiresIn}};
    if (refresh) out["refresh_token"] = *refresh;
    if (userID) out["user_id"] = *userID;
    return out;
}

// Collects the decoded values of a repeated parameter in order: "/x?a=1&b=2&a=3" asked for "a"
// gives "1" and "3". A path without a question mark gives none.
std::vector<std::string> queryValues(const std::string& path, const std::string& name) {
    std::vector<std::string> out;
    const auto at = path.find('?');
    if (at == std::string::npos) return out;
    const auto decoded = [](const std::string& s) {
        // Plus signs become spaces before percent decoding; the other way round, an encoded %2B
        // would end up as a space too.
        std::string plain = s;
        for (auto& c : plain)
            if (c == '+') c = ' ';
        return QByteArray::fromPercentEncoding(QByteArray::fromStdString(plain)).toStdString();
    };
    std::string::size_type from = at + 1;
    // The start may equal the length, after a trailing "&" for instance. substr accepts that and
    // gives an empty item, and the next start lies past the end, which stops the loop.
    while (from <= path.size()) {
        auto end = path.find('&', from);
        if (end == std::string::npos) end = path.size();
        const std::string item = path.substr(from, end - from);
        const auto eq = item.find('=');
        // Names are decoded before comparing, so "page%5Bcursor%5D=c2" matches "page[cursor]". An
        // item without "=" is all name and has an empty value.
        if (decoded(item.substr(0, eq)) == name) out.push_back(eq == std::string::npos ? "" : decoded(item.substr(eq + 1)));
        from = end + 1;
    }
    return out;
}

// Returns the first value. A missing parameter and an empty one both give "", so use queryValues
// to tell them apart.
std::string queryValue(const std::string& path, const std::string& name) {
    auto values = queryValues(path, name);
    return values.empty() ? "" : values.front();
}

}  // namespace korvel::app::testing::tidal
