/*
 * Finds a song's album and artist in two steps that `ask` runs in order: the song's document gives
 * the album id through `albumOf`, and that id is needed to request the album's document, which
 * `of` reads. Ids are taken from relationship references, while the check for "Various Artists"
 * needs the included artists, since a reference carries no name. What can't be found is left unset
 * in the result.
 */
#include "app/player/tidal_identity.h"

#include <algorithm>

#include "app/player/browsing.h"
#include "app/wire/name_keys.h"

namespace korvel::app::TidalIdentity {

namespace {

// Searches `data` rather than the document's index, which leaves out primary resources without
// attributes; their relationships are still of use here.
const TidalResource* primaryResource(const TidalDocument& document, const std::string& id, const char* type) {
    for (const TidalResource& resource : document.data)
        if (resource.type == type && resource.id == id) return &resource;
    return nullptr;
}

const std::vector<TidalRef>* relationshipRefs(const TidalResource& resource, const char* name) {
    if (!resource.relationships) return nullptr;
    auto found = resource.relationships->find(name);
    return found == resource.relationships->end() ? nullptr : &found->second.data;
}

bool byVariousArtists(const TidalDocument& document, const TidalResource& album) {
    for (const TidalResource* artist : document.related(album, "artists")) {
        if (!artist->attributes || !artist->attributes->name) continue;
        // Compared in normalized form, so the literal must be written the way
        // `NameKeys::normalize` gives it.
        if (NameKeys::normalize(*artist->attributes->name, ContextScope::artist) == "various artists") return true;
    }
    return false;
}

// The signs are tried from strongest to weakest. A type "COMPILATION" beside a false flag gives
// true, a type "ALBUM" without a flag gives false, and with neither the answer stays unknown.
std::optional<bool> compilationOf(const TidalDocument& document, const TidalResource& album) {
    if (byVariousArtists(document, album)) return true;
    if (!album.attributes) return std::nullopt;
    const TidalAttributes& a = *album.attributes;
    if (a.compilation == true) return true;
    if (a.albumType) return *a.albumType == "COMPILATION";
    return a.compilation;
}

std::optional<std::string> mainArtistOf(const TidalResource& album) {
    std::vector<const TidalRef*> artists;
    if (const auto* refs = relationshipRefs(album, "artists"))
        for (const TidalRef& ref : *refs)
            if (ref.type == "artists") artists.push_back(&ref);
    const TidalRef* chosen = nullptr;
    // A single artist is taken whatever its roles say. Of several, the first marked "MAIN" is
    // chosen, and when none is marked there is no artist.
    if (artists.size() == 1) chosen = artists.front();
    for (const TidalRef* ref : artists) {
        if (chosen != nullptr) break;
        if (ref->meta && ref->meta->roles &&
            std::ranges::find(*ref->meta->roles, std::string("MAIN")) != ref->meta->roles->end())
            chosen = ref;
    }
    if (chosen == nullptr || !Browsing::isCatalogID(chosen->id)) return std::nullopt;
    return chosen->id;
}

// Built outside the coroutine: g++ 12 mis-builds braced lists of string literals inside one.
TidalAPI::Query identityInclude(const char* what) {
    TidalAPI::Query query;
    query["include"] = what;
    return query;
}

}  // namespace

std::optional<std::string> albumOf(const TidalDocument& track, const std::string& id) {
    const TidalResource* song = primaryResource(track, id, "tracks");
    const auto* albums = song != nullptr ? relationshipRefs(*song, "albums") : nullptr;
    if (albums == nullptr) return std::nullopt;
    for (const TidalRef& ref : *albums)
        if (ref.type == "albums" && Browsing::isCatalogID(ref.id)) return ref.id;
    return std::nullopt;
}

PlayerIdentityResult of(const TidalDocument& document, const std::string& albumID) {
    PlayerIdentityResult out;
    out.albumId = albumID;
    const TidalResource* album = primaryResource(document, albumID, "albums");
    if (album == nullptr) return out;
    out.compilation = compilationOf(document, *album);
    // An unknown answer also passes this test, so the artist is still given; only a certain
    // compilation goes without one.
    if (out.compilation != true) out.artistId = mainArtistOf(*album);
    return out;
}

Task<PlayerIdentityResult> ask(TidalAPI& api, std::string id) {
    // Checked before the id becomes part of a request path.
    if (!Browsing::isCatalogID(id)) co_return PlayerIdentityResult{};
    const TidalDocument track = co_await api.get("/tracks/" + id, identityInclude("albums"));
    const auto album = albumOf(track, id);
    // Without an album there is nothing to ask next, and the result is empty even though the song
    // was found.
    if (!album) co_return PlayerIdentityResult{};
    const TidalDocument albumDocument = co_await api.get("/albums/" + *album, identityInclude("artists"));
    co_return of(albumDocument, *album);
}

}  // namespace korvel::app::TidalIdentity
