/*
 * Answers browse requests by fetching TIDAL documents through `TidalAPI` and having `TidalPages`
 * turn them into pages. `page` picks the method by kind. For artists, albums and playlists, offset
 * 0 loads the whole resource and `keepFirst` notes where its list goes on; a later offset goes
 * through `rest`, which walks the list with the cursors kept in `cursors_`. Both paths must use
 * the same list key, or the walk can't find what the first page left. `linked` and `recorded` look
 * up single items instead of pages.
 */
#include "app/player/tidal_browser.h"

#include <QString>

#include "app/player/browsing.h"
#include "app/player/tidal_identity.h"
#include "app/player/tidal_walk.h"

namespace korvel::app {

namespace {

// Queries are built outside the coroutines: g++ 12 mis-builds braced lists of string
// literals inside one.
TidalAPI::Query including(const char* include, bool collapsed = false) {
    TidalAPI::Query query;
    query["include"] = include;
    if (collapsed) query["collapseBy"] = "FINGERPRINT";
    return query;
}

TidalAPI::Query searching(const std::string& q, const char* include) {
    TidalAPI::Query query = including(include);
    // The key is written plainly because `TidalAPI::request` encodes names as well as values.
    query["filter[query]"] = q;
    return query;
}

constexpr const char* kSearchInclude =
    "artists,albums,tracks,playlists,albums.coverArt,albums.artists,tracks.albums.coverArt,tracks.artists,"
    "artists.profileArt";
constexpr const char* kSuggestInclude =
    "directHits,directHits.coverArt,directHits.profileArt,directHits.artists,directHits.albums.coverArt";
constexpr const char* kArtistInclude =
    "albums,albums.coverArt,tracks,tracks.albums.coverArt,similarArtists,similarArtists.profileArt,profileArt";
constexpr const char* kArtistAlbumsInclude = "albums,albums.coverArt,albums.artists";
constexpr const char* kAlbumInclude = "items,items.artists,artists,coverArt";
constexpr const char* kPlaylistInclude = "coverArt,items,items.artists,items.albums.coverArt";
constexpr const char* kItemsInclude = "items,items.artists,items.albums.coverArt";

// Letters and numbers of any script, and "-".
bool plainID(const std::string& id) {
    // The id is joined into request paths, so "a/b", ".." and an empty id are refused before they
    // could change which resource is asked for.
    if (id.empty()) return false;
    const QString text = QString::fromStdString(id);
    for (const QChar c : text)
        if (!c.isLetterOrNumber() && c != '-') return false;
    return true;
}

// The first page of a list that a resource's relationship starts.
void keepFirst(TidalCursors& cursors, const std::string& list, const TidalDocument& document, const char* relationship) {
    if (document.data.empty()) return;
    const TidalResource& first = document.data.front();
    if (!first.relationships) return;
    const auto found = first.relationships->find(relationship);
    if (found == first.relationships->end()) return;
    // A first page with 20 related entries is noted as 20 entries from position 0, with the cursor
    // of the page after them. The count is of the relationship's entries, whether or not the built
    // page shows them all.
    cursors.keep(list, 0, static_cast<std::int64_t>(found->second.data.size()), TidalPages::nextCursor(found->second.links));
}

}  // namespace

// The base class is initialised before `kind`, so the message is built from `asked` before it is
// moved away.
TidalBrowser::UnknownKind::UnknownKind(std::string asked)
    : std::runtime_error("korvel on this computer can't browse " + asked + " on TIDAL."), kind(std::move(asked)) {}

TidalBrowser::TooFar::TooFar()
    : std::runtime_error("That's too far into the list to open at once. Page through it from the start.") {}

TidalBrowser::TidalBrowser(std::shared_ptr<TidalAPI> api) : api_(std::move(api)) {}

// A missing or unusable id ends as `notFound` before a request is made, hence without a country.
std::string TidalBrowser::id(const PlayerBrowse& request) {
    if (!request.id || !plainID(*request.id)) throw TidalError::notFound(std::nullopt);
    return *request.id;
}

// Keeps artist names for the later album pages. No name drops the old entry, so a stale one can't
// linger.
void TidalBrowser::rememberArtist(const std::string& id, const std::optional<std::string>& name) {
    if (!name) {
        artistNames_.erase(id);
        return;
    }
    // A new artist arriving at a full map empties it first, which bounds its size; updating a
    // known artist clears nothing. A lost name costs little, since later pages are built without
    // it.
    if (artistNames_.size() >= kMostArtists && !artistNames_.contains(id)) artistNames_.clear();
    artistNames_[id] = *name;
}

Task<BrowsePage> TidalBrowser::page(PlayerBrowse request) {
    // A missing or negative offset counts as 0. Search, suggestions and recommendations don't use
    // it.
    const std::int64_t offset = std::max<std::int64_t>(request.offset.value_or(0), 0);
    const std::string q = request.q.value_or("");
    // Refers into the coroutine's own copy of the request, which lives until the page is done.
    const std::string& kind = request.kind;
    if (kind == "search") co_return co_await search(q);
    if (kind == "suggest") co_return co_await suggest(q);
    if (kind == "artist") co_return co_await artist(id(request), offset);
    if (kind == "album") co_return co_await album(id(request), offset);
    if (kind == "playlist") co_return co_await playlist(id(request), offset);
    if (kind == "library-playlists" || kind == "library-albums" || kind == "library-songs" || kind == "library-artists") {
        const TidalPages::Collection collection = TidalPages::collection(kind);
        // Library lists have no separate first page: offset 0 takes the walk too, with the kind
        // itself as the list's key.
        Walked walked = co_await rest(kind, offset, collection.path, including(collection.include.c_str()));
        co_return TidalPages::library(kind, walked.document, walked.more);
    }
    if (kind == "recommendations") co_return co_await recommendations();
    throw UnknownKind(kind);
}

Task<BrowsePage> TidalBrowser::search(std::string q) {
    const TidalDocument document = co_await api_->get("/searchResults", searching(q, kSearchInclude));
    co_return TidalPages::search(document);
}

Task<BrowsePage> TidalBrowser::suggest(std::string q) {
    const TidalDocument document = co_await api_->get("/searchSuggestions", searching(q, kSuggestInclude));
    co_return TidalPages::suggest(document);
}

Task<BrowsePage> TidalBrowser::artist(std::string id, std::int64_t offset) {
    // For the id 42 this is "artist/42/albums", under which the first page's cursor is kept and
    // later pages look it up.
    const std::string list = "artist/" + id + "/albums";
    if (offset == 0) {
        const TidalDocument document = co_await api_->get("/artists/" + id, including(kArtistInclude, true));
        BrowsePage page = TidalPages::artist(document);
        // An empty document leaves the remembered name and the cursors as they are.
        if (!document.data.empty()) {
            rememberArtist(id, page.title);
            keepFirst(cursors_, list, document, "albums");
        }
        co_return page;
    }
    Walked walked = co_await rest(list, offset, "/artists/" + id + "/relationships/albums", including(kArtistAlbumsInclude, true));
    std::optional<std::string> name;
    // These pages come from the relationship, not from the artist, so the name is the one
    // remembered from the first page. If that page was never opened here, the albums are built
    // without it.
    if (auto known = artistNames_.find(id); known != artistNames_.end()) name = known->second;
    BrowseSection albums{"albums", "Albums", {}, walked.more};
    for (const TidalResource& entry : walked.document.data) {
        // The list's entries name albums by id and type; the resource itself is looked up in the
        // same document. An entry that isn't found is skipped, as is one that gives no item.
        const TidalResource* resource = walked.document.find(entry.id, entry.type);
        if (resource == nullptr) continue;
        if (auto item = TidalPages::album(*resource, walked.document, name)) albums.items.push_back(std::move(*item));
    }
    BrowsePage page;
    page.sections.push_back(std::move(albums));
    co_return page;
}

Task<BrowsePage> TidalBrowser::album(std::string id, std::int64_t offset) {
    // `TidalPages::album` is overloaded; the parameter type `FirstPage` selects the form that
    // takes a whole document.
    co_return co_await songs("/albums/" + id, "album/" + id + "/items", kAlbumInclude, &TidalPages::album, offset);
}

Task<BrowsePage> TidalBrowser::playlist(std::string id, std::int64_t offset) {
    co_return co_await songs("/playlists/" + id, "playlist/" + id + "/items", kPlaylistInclude, &TidalPages::playlist,
                             offset);
}

// Shared by albums and playlists, which differ in path, key, include and the function that builds
// the first page. Later offsets use one include and one builder for both.
Task<BrowsePage> TidalBrowser::songs(std::string at, std::string list, const char* include, FirstPage first,
                                     std::int64_t offset) {
    if (offset == 0) {
        const TidalDocument document = co_await api_->get(at, including(include));
        keepFirst(cursors_, list, document, "items");
        co_return first(document);
    }
    Walked walked = co_await rest(list, offset, at + "/relationships/items", including(kItemsInclude));
    co_return TidalPages::songs(walked.document, walked.more);
}

// One failing mix doesn't spoil the page: if the second of three fails, the other two are still
// shown. An error is thrown when no mix could be fetched, and then it is the first one met.
Task<BrowsePage> TidalBrowser::recommendations() {
    std::vector<TidalPages::MixFetched> fetched;
    std::exception_ptr first;
    for (const TidalPages::Mix& mix : TidalPages::mixes()) {
        try {
            const std::string body = co_await api_->call("GET", mix.path, including("items,items.coverArt"));
            fetched.push_back({mix.id, mix.title, TidalDocument::decode(body)});
        } catch (const Cancelled&) {
            // A cancelled task must stop here; counted as a failed mix, it would go on to request
            // the next.
            throw;
        } catch (...) {
            if (!first) first = std::current_exception();
        }
    }
    // Without an error, an empty list of mixes simply gives a page built from nothing.
    if (fetched.empty() && first) std::rethrow_exception(first);
    co_return TidalPages::recommendations(fetched);
}

// Turns the walk's `tooFar` flag, set under the limit `kMostPagesWalked`, into an exception whose
// text the user can read.
Task<TidalBrowser::Walked> TidalBrowser::rest(std::string list, std::int64_t offset, std::string path,
                                              TidalAPI::Query query) {
    TidalWalked walked = co_await walkTidal(*api_, cursors_, std::move(list), offset, std::move(path), std::move(query),
                                            kMostPagesWalked);
    if (walked.tooFar) throw TooFar();
    co_return Walked{std::move(walked.document), walked.more};
}

// Gives nullopt for an id of the wrong form, for a resource the service doesn't have and for an
// empty document, so a dead link is no error. Other failures are passed on.
Task<std::optional<BrowseItem>> TidalBrowser::linked(MusicLink::Kind kind, std::string id) {
    const bool valid = kind == MusicLink::Kind::playlist ? MusicLink::isTidalPlaylistID(id) : Browsing::isCatalogID(id);
    if (!valid) co_return std::nullopt;
    std::string path;
    const char* include = "";
    switch (kind) {
    case MusicLink::Kind::song: path = "/tracks/" + id, include = "albums,albums.coverArt,artists"; break;
    case MusicLink::Kind::album: path = "/albums/" + id, include = "artists,coverArt"; break;
    case MusicLink::Kind::artist: path = "/artists/" + id, include = "profileArt"; break;
    case MusicLink::Kind::playlist: path = "/playlists/" + id, include = "coverArt"; break;
    }
    std::optional<TidalDocument> document;
    try {
        document = co_await api_->get(path, including(include));
    } catch (const TidalError& e) {
        // `document` stays empty for a 404, which the check below turns into nullopt.
        if (e.kind() != TidalError::Kind::notFound) throw;
    }
    if (!document || document->data.empty()) co_return std::nullopt;
    // `first` points into `document`, which is also passed along so that the included albums,
    // artists and covers can be found.
    const TidalResource& first = document->data.front();
    switch (kind) {
    case MusicLink::Kind::song: co_return TidalPages::song(first, *document);
    case MusicLink::Kind::album: co_return TidalPages::album(first, *document);
    case MusicLink::Kind::artist: co_return TidalPages::artist(first, *document);
    case MusicLink::Kind::playlist: co_return TidalPages::playlist(first, *document);
    }
    co_return std::nullopt;
}

Task<std::optional<BrowseItem>> TidalBrowser::recorded(std::string isrc) {
    const std::optional<std::string> code = Browsing::isrc(isrc);
    // Text that isn't a usable code ends here without a request.
    if (!code) co_return std::nullopt;
    TidalAPI::Query query = including("albums,albums.coverArt,artists");
    query["filter[isrc]"] = *code;
    const TidalDocument document = co_await api_->get("/tracks", std::move(query));
    // One recording can appear as several tracks, on different albums for example. They are
    // gathered in the service's order, leaving out those that give no item, and `firstPlayable`
    // makes the choice.
    std::vector<BrowseItem> found;
    for (const TidalResource& resource : document.data)
        if (auto song = TidalPages::song(resource, document)) found.push_back(std::move(*song));
    co_return Browsing::firstPlayable(std::move(found));
}

Task<PlayerIdentityResult> TidalBrowser::identity(std::string id) { co_return co_await TidalIdentity::ask(*api_, std::move(id)); }

}  // namespace korvel::app
