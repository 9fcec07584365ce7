/*
 * Answers browsing, search and song lookups from the web API, and carries out a phone's sign-in. A
 * request usually has its ids and kind checked, its path and query built, its body fetched through
 * `api_` and read by `document` or `parsed`, and its result shaped by `ApplePages`. An instance
 * with a user token reads that user's library; one without passes library requests to an instance
 * `signedInAs` makes from the kept token. Sign-in runs `signInSecret`, `signInPage`, then
 * `finishSignIn`, all on the same secret.
 */
#include "app/player/apple/apple_music.h"

#include <algorithm>
#include <limits>

#include "app/json/coding.h"
#include "app/player/apple/apple_login.h"
#include "app/player/apple/apple_pages.h"
#include "app/redaction/failure_note.h"
#include "app/player/apple/apple_sealing.h"
#include "app/player/browsing.h"
#include "app/secrets/phone_sign_ins.h"
#include "app/store/secret_store.h"
#include "app/support/log.h"
#include "app/wire/name_keys.h"
#include "base/status_text.h"

namespace korvel::app {

namespace {

using Value = korvel::json::Value;

const char* const kGone = AppleAPI::kNotFound;
const char* const kNotWorking = "Apple Music sign-in from phones isn't working on this computer yet.";
const char* const kNoSignInPage = "Apple Music sign-in from phones isn't set up on this computer.";
const char* const kNoPlayer = "Apple Music can't play on this computer: there's no web player for it here.";
// What a compilation's artist is called, in the form names are compared in.
const char* const kCompilationNames[] = {"various artists",         "various",         "va",          "verschiedene interpreten",
                                         "artistes variés",         "varios artistas", "artisti vari"};

// A missing or negative offset counts as 0, so the paging arithmetic further down never meets a
// negative number.
std::int64_t offsetOf(const PlayerBrowse& request) { return std::max<std::int64_t>(request.offset.value_or(0), 0); }

void boundText(std::string& text) { Browsing::cut(text, AppleMusic::kMaxText); }

// Names and titles as a phone's page may carry them.
BrowsePage boundPage(BrowsePage page) {
    if (page.title) boundText(*page.title);
    if (page.subtitle) boundText(*page.subtitle);
    for (auto& section : page.sections)
        for (auto& item : section.items) {
            boundText(item.title);
            boundText(item.subtitle);
            if (item.artist) boundText(*item.artist);
            if (item.album) boundText(*item.album);
        }
    return page;
}

// The parser's error is replaced, so callers see a `MusicServiceError` and the parser's own text
// goes no further. `document` does the same for answers read as resources.
Value parsed(const std::string& body) {
    try {
        return korvel::json::parse(body);
    } catch (const korvel::json::Error&) {
        throw MusicServiceError("Apple Music's answer didn't read. Try again.");
    }
}

AppleDocument document(const std::string& body) {
    try {
        return AppleDocument::parse(body);
    } catch (const AppleDocumentError&) {
        throw MusicServiceError("Apple Music's answer didn't read. Try again.");
    }
}

bool compilationName(const std::optional<std::string>& name) {
    if (!name) return false;
    // The name is normalised but the table isn't, so a new entry there has to be written just as
    // `normalize` would give it.
    const std::string key = NameKeys::normalize(*name, ContextScope::artist);
    return std::any_of(std::begin(kCompilationNames), std::end(kCompilationNames), [&](const char* n) { return key == n; });
}

// Compares the type as well as the id. The pointer reaches into `d`, which has to outlive it.
const AppleResource* find(const AppleDocument& d, const char* type, const std::string& id) {
    for (const auto& r : d.data)
        if (r.type == type && r.id == id) return &r;
    return nullptr;
}

// Resources that don't read as a song are dropped, so the result can be shorter than the input.
std::vector<BrowseItem> songItems(const std::vector<AppleResource>& resources) {
    std::vector<BrowseItem> out;
    for (const auto& r : resources)
        if (auto s = ApplePages::song(r)) out.push_back(std::move(*s));
    return out;
}

// Paths and queries are made outside the coroutines: g++ 12 mis-builds braced lists
// inside one.
template <class... S>
std::vector<std::string> path(S&&... segments) {
    std::vector<std::string> out;
    (out.emplace_back(std::forward<S>(segments)), ...);
    return out;
}
AppleAPI::Query one(std::string name, std::string value) {
    AppleAPI::Query q;
    q.emplace(std::move(name), std::move(value));
    return q;
}
AppleAPI::Query listQuery(std::int64_t offset) {
    AppleAPI::Query q = one("limit", std::to_string(AppleMusic::kPage));
    q.emplace("offset", std::to_string(offset));
    return q;
}
// One offset serves all four types: each section of the answer starts at the same position.
AppleAPI::Query searchQuery(const std::string& term, std::int64_t offset) {
    AppleAPI::Query q = one("term", term);
    q.emplace("types", "songs,albums,artists,playlists");
    q.emplace("limit", std::to_string(Browsing::kSearchSection));
    q.emplace("offset", std::to_string(offset));
    return q;
}
AppleAPI::Query playerSearchQuery(const std::string& term) {
    AppleAPI::Query q = one("term", term);
    q.emplace("types", "songs,albums");
    q.emplace("limit", "25");
    return q;
}
AppleAPI::Query chartsQuery() {
    AppleAPI::Query q = one("types", "songs,albums,playlists");
    q.emplace("limit", "25");
    return q;
}
Value accountOf(const std::string& storefront) {
    Value account = Value::object();
    account["name"] = nullptr;
    account["country"] = nullptr;
    account["storefront"] = storefront;
    return account;
}
std::string loginOf(const std::string& token, const std::string& storefront) {
    return json::encode(AppleLogin{token, storefront});
}

std::string unknownKind(const std::string& kind) { return "korvel on this computer can't browse " + kind + " yet. Update korvel."; }

}  // namespace

// `api_` is built from the members `setup_` and `transport_`, not from the parameters already
// moved from, so the class has to declare those two before it.
AppleMusic::AppleMusic(Setup setup, Transport transport, Executor& main, std::optional<std::string> userToken)
    : log([](const std::string& line) { appLog(line); }),
      setup_(std::move(setup)),
      transport_(std::move(transport)),
      main_(main),
      api_(setup_.api, setup_.developerToken, transport_, std::move(userToken)) {}

// Accepts 2 to 8 lower-case ASCII letters: "no" passes, while "NO", "n" and "us-1" don't. A value
// that passes can't carry a separator into a path.
bool AppleMusic::isStorefront(const std::string& text) {
    return text.size() >= 2 && text.size() <= 8 &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

std::vector<std::string> AppleMusic::catalog(std::vector<std::string> rest) const {
    // Put in back to front: {"songs"} becomes {"no", "songs"} and then {"catalog", "no", "songs"}.
    rest.insert(rest.begin(), setup_.storefront);
    rest.insert(rest.begin(), "catalog");
    return rest;
}

// Collects a list from its start until it holds more than one page past `past`, or ends. If a page
// were 100 and `past` 200, `enough` would be 300: full pages at offsets 0, 100 and 200 bring 300
// items, which isn't more than 300, so a fourth is fetched. Those extra items show that something
// follows the page asked for.
Task<AppleMusic::Walked> AppleMusic::walk(std::vector<std::string> segments, std::int64_t past) const {
    Walked out;
    // Enough once past the page asked for (an offset near the largest can't overflow it).
    const std::int64_t enough = past > std::numeric_limits<std::int64_t>::max() - kPage ? past : past + kPage;
    for (int pages = 0;; ++pages) {
        // The count so far is also the next offset, so a page that comes back short leaves no gap.
        const auto held = static_cast<std::int64_t>(out.items.size());
        if (held > enough) break;
        // The cap: an offset further off than it reaches is refused, not walked to.
        if (pages >= kMostPagesWalked) {
            // At the cap, a list that reaches even one item past `past` is still returned, with
            // `ended` left false; only one with nothing to show for that offset is refused.
            if (held <= past) throw MusicServiceError(kTooFar);
            break;
        }
        std::string body;
        try {
            body = co_await api_.get(segments, listQuery(held));
        } catch (const MusicNotInCatalogue&) {
            // Past the end of a list.
            out.ended = true;
            break;
        }
        AppleDocument page = document(body);
        // An empty page ends the walk even if it names a next one. Otherwise `held` would stay the
        // same and the same request would be repeated up to the cap.
        const bool last = !page.next || page.data.empty();
        for (auto& r : page.data) out.items.push_back(std::move(r));
        if (last) {
            out.ended = true;
            break;
        }
    }
    co_return out;
}

// Gives the first resource of an answer. A 404 and an empty list both give nothing; a busy,
// refused or unreadable answer still throws, so callers can tell "not there" from "couldn't ask".
Task<std::optional<AppleResource>> AppleMusic::head(std::vector<std::string> segments, AppleAPI::Query query) const {
    std::string body;
    try {
        body = co_await api_.get(std::move(segments), std::move(query));
    } catch (const MusicNotInCatalogue&) {
        co_return std::nullopt;
    }
    AppleDocument d = document(body);
    if (d.data.empty()) co_return std::nullopt;
    co_return std::move(d.data.front());
}

Task<BrowsePage> AppleMusic::page(PlayerBrowse request) {
    const std::int64_t offset = offsetOf(request);
    const bool own = Browsing::cloudLibrary(request.kind, request.id) || request.kind == "recent" ||
                     request.kind == "recommendations";
    if (own) {
        if (!api_.hasUser()) {
            // This computer's own library, with its own sign-in.
            std::shared_ptr<MusicService> mine = own_ ? signedInAs(own_) : nullptr;
            if (!mine) throw MusicSignedOut(kComputerSignedOut);
            // `mine` has a user token, so its `page` goes to `library` and can't come back to this
            // branch. The local pointer keeps it alive during the await, and its page arrives
            // already bounded.
            co_return co_await mine->page(std::move(request));
        }
        co_return boundPage(co_await library(std::move(request), offset));
    }
    co_return boundPage(co_await catalogue(std::move(request), offset));
}

Task<StreamingSearch> AppleMusic::playerSearch(std::string q) {
    // An empty search is answered without a request.
    if (q.empty()) co_return StreamingSearch{};
    StreamingSearch found = ApplePages::playerSearch(parsed(co_await api_.get(catalog(path("search")), playerSearchQuery(q))));
    for (auto& s : found.songs) {
        boundText(s.title), boundText(s.artist);
        if (s.album) boundText(*s.album);
    }
    for (auto& a : found.albums) boundText(a.title), boundText(a.artist);
    co_return found;
}

Task<BrowsePage> AppleMusic::catalogue(PlayerBrowse request, std::int64_t offset) {
    // Refers into the coroutine's own copy of the request, which lasts across the awaits. Nothing
    // below may move or change `request.kind` while this is in use.
    const std::string& kind = request.kind;
    if (kind == "suggest") {
        // Type-ahead: the catalogue's own suggestions, their top results of the four kinds.
        AppleAPI::Query q = one("term", request.q.value_or(""));
        q.emplace("kinds", "topResults");
        q.emplace("types", "artists,albums,songs,playlists");
        const std::string body = co_await api_.get(catalog(path("search", "suggestions")), std::move(q));
        co_return ApplePages::suggest(parsed(body));
    }
    if (kind == "search") {
        const std::string q = request.q.value_or("");
        if (q.empty()) co_return Browsing::search({}, {}, {}, {}, offset);
        const std::string body = co_await api_.get(catalog(path("search")), searchQuery(q, offset));
        co_return ApplePages::search(parsed(body), offset);
    }
    if (kind == "songs") {
        std::vector<std::string> ids;
        // Keeps the order asked for and drops repeats, ids that aren't the catalogue's, and those
        // beyond `kMostIDs`: "12", "x", "12", "7" leaves "12" and "7", joined below as "12,7". If
        // none is left, no request is made.
        for (const auto& id : request.ids.value_or(std::vector<std::string>{}))
            if (Browsing::isCatalogID(id) && ids.size() < kMostIDs && std::find(ids.begin(), ids.end(), id) == ids.end())
                ids.push_back(id);
        if (ids.empty()) co_return ApplePages::songs({}, AppleDocument{});
        std::string joined;
        for (const auto& id : ids) joined += (joined.empty() ? "" : ",") + id;
        const std::string body = co_await api_.get(catalog(path("songs")), one("ids", joined));
        co_return ApplePages::songs(ids, document(body));
    }
    if (kind == "charts") {
        const std::string body = co_await api_.get(catalog(path("charts")), chartsQuery());
        co_return ApplePages::charts(parsed(body));
    }
    if (kind != "album" && kind != "playlist" && kind != "artist") throw MusicServiceError(unknownKind(kind));
    const std::string id = request.id.value_or("");
    // A missing id became "" above, which `isID` refuses, so it ends here without a request.
    if (!AppleAPI::isID(id)) throw MusicNotInCatalogue(kGone);
    // Adding an "s" gives the API's name only because the check above has let through just the
    // three kinds: "album" becomes "albums".
    const std::string type = kind + "s";
    // The container is fetched before its list because `walk` takes a 404 for the end of a list.
    // Without this step an album that is gone would show as an empty one.
    auto container = co_await head(catalog(path(type, id)), AppleAPI::Query());
    if (!container) throw MusicNotInCatalogue(kGone);
    if (kind == "artist") {
        Walked albums = co_await walk(catalog(path(type, id, "albums")), offset);
        std::vector<AppleResource> top;
        std::vector<AppleResource> similar;
        // Later pages carry on with the albums only, so they skip these two requests and pass
        // empty lists.
        if (offset == 0) {
            // What else the artist's page shows; a view the catalogue lacks is left out.
            try {
                top = document(co_await api_.get(catalog(path(type, id, "view", "top-songs")), one("limit", "10"))).data;
            } catch (const MusicNotInCatalogue&) {
            }
            try {
                similar = document(co_await api_.get(catalog(path(type, id, "view", "similar-artists")), one("limit", "10"))).data;
            } catch (const MusicNotInCatalogue&) {
            }
        }
        co_return ApplePages::artistPage(*container, top, albums.items, !albums.ended, similar, offset);
    }
    Walked songs = co_await walk(catalog(path(type, id, "tracks")), offset);
    // The walk started at the first track, so the page asked for is cut out here. `songs.ended`
    // tells the slice whether the list stops with what was collected or goes on.
    Browsing::Slice some = Browsing::slice(songItems(songs.items), offset, kPage, songs.ended);
    co_return ApplePages::tracks(container, some.items, some.more);
}

Task<BrowsePage> AppleMusic::library(PlayerBrowse request, std::int64_t offset) {
    const std::string& kind = request.kind;
    // The library's lists send the offset to the API and fetch one page a request, unlike the
    // catalogue's, which are walked from the start.
    const AppleAPI::Query list = listQuery(offset);
    if (kind.starts_with("library-")) {
        // Drops the eight characters of "library-": "library-albums" gives "albums". The result
        // becomes a path segment and is held to the four names below first.
        const std::string what = kind.substr(8);
        if (what != "playlists" && what != "albums" && what != "songs" && what != "artists")
            throw MusicServiceError(unknownKind(kind));
        AppleAPI::Query query = list;
        if (what == "songs" || what == "artists") query["include"] = "catalog";
        co_return ApplePages::library(kind, document(co_await api_.get(path("me", "library", what), query)), offset);
    }
    if (kind == "recent") co_return ApplePages::recent(document(co_await api_.get(path("me", "recent", "played"), one("limit", "10"))));
    if (kind == "recommendations")
        co_return ApplePages::recommendations(document(co_await api_.get(path("me", "recommendations"), AppleAPI::Query())));
    const std::string id = request.id.value_or("");
    if (!AppleAPI::isID(id)) throw MusicNotInCatalogue(kGone);
    // No check of `kind` follows the ones above: this relies on `page` sending only what
    // `cloudLibrary` accepts. A kind newly accepted there needs a path that works here.
    const std::string type = kind + "s";
    AppleAPI::Query headQuery;
    if (kind == "artist") headQuery["include"] = "catalog";
    // Fetched first for the same reason as in `catalogue`: once the container is known to exist, a
    // 404 for its contents can be read as empty.
    auto container = co_await head(path("me", "library", type, id), headQuery);
    if (!container) throw MusicNotInCatalogue(kGone);
    AppleAPI::Query related = list;
    if (kind != "artist") related["include"] = "catalog";
    AppleDocument items;
    try {
        items = document(co_await api_.get(path("me", "library", type, id, kind == "artist" ? "albums" : "tracks"), related));
    } catch (const MusicNotInCatalogue&) {
        // The container is there with nothing in it.
    }
    if (kind != "artist") co_return ApplePages::tracks(container, songItems(items.data), ApplePages::more(items, offset));
    BrowsePage page;
    const auto self = ApplePages::artist(*container);
    // An artist that doesn't read still gets a page, with an empty title and no artwork, and its
    // albums are listed all the same.
    page.title = self ? self->title : "";
    page.artwork = self ? self->artwork : std::nullopt;
    std::vector<BrowseItem> albums;
    for (const auto& r : items.data)
        if (auto a = ApplePages::album(r)) albums.push_back(std::move(*a));
    // With no albums there is no section at all, instead of an empty one under a heading.
    if (!albums.empty()) page.sections.push_back(BrowseSection{"albums", "Albums", std::move(albums), ApplePages::more(items, offset)});
    co_return page;
}

Task<std::optional<BrowseItem>> AppleMusic::linked(MusicLink::Kind kind, std::string id) {
    const char* type = kind == MusicLink::Kind::song     ? "songs"
                       : kind == MusicLink::Kind::album  ? "albums"
                       : kind == MusicLink::Kind::artist ? "artists"
                                                         : "playlists";
    // Only the catalogue's ids are asked about: digits, or a playlist's "pl." id.
    const bool catalogued = kind == MusicLink::Kind::playlist ? id.starts_with("pl.") && AppleAPI::isID(id)
                                                              : Browsing::isCatalogID(id);
    if (!catalogued) co_return std::nullopt;
    // An id the catalogue lacks gives nothing, but a busy or refused request still throws, so a
    // caller mustn't take that failure for a dead link.
    auto found = co_await head(catalog(path(type, id)), AppleAPI::Query());
    if (!found) co_return std::nullopt;
    auto item = ApplePages::item(*found, true);
    if (item) boundText(item->title), boundText(item->subtitle);
    co_return item;
}

Task<std::optional<std::string>> AppleMusic::checkedRegion() {
    AppleAPI::Answer answered;
    try {
        // `answer` is used instead of `get` so that the status itself can go into the failure's
        // text. Cancellation passes through unchanged, a service error becomes `RegionUnchecked`,
        // and so does each answer judged unfit below. This never returns an empty value: it gives
        // the storefront or throws.
        answered = co_await api_.answer(path("storefronts", setup_.storefront), AppleAPI::Query());
    } catch (const Cancelled&) {
        throw;
    } catch (const MusicServiceError& e) {
        throw RegionUnchecked(e.what());
    }
    if (answered.status != 200)
        throw RegionUnchecked(http_status_text(answered.status));
    std::optional<AppleDocument> d;
    try {
        d = AppleDocument::parse(answered.body);
    } catch (const AppleDocumentError&) {
        throw RegionUnchecked("HTTP 200, an answer that didn't read");
    }
    // A 200 alone isn't enough: the answer has to name the very storefront this computer is set up
    // with.
    for (const auto& r : d->data)
        if (r.type == "storefronts" && r.id == setup_.storefront) co_return setup_.storefront;
    throw RegionUnchecked("HTTP 200, without that storefront");
}

Task<std::optional<BrowseItem>> AppleMusic::recorded(std::string isrc) {
    const std::optional<std::string> code = Browsing::isrc(isrc);
    // Text that isn't an ISRC gives nothing, without a request.
    if (!code) co_return std::nullopt;
    const AppleDocument songs = document(co_await api_.get(catalog(path("songs")), one("filter[isrc]", *code)));
    // One recording can stand in the catalogue as several songs, so those that read are gathered
    // and `firstPlayable` chooses among them.
    std::vector<BrowseItem> found;
    for (const auto& r : songs.data)
        if (auto item = ApplePages::song(r)) found.push_back(std::move(*item));
    for (auto& item : found) boundText(item.title), boundText(item.subtitle);
    co_return Browsing::firstPlayable(std::move(found));
}

// Looks up a song's album, then that album's artists, in two requests. A lookup that comes to
// nothing returns what is known by then, down to an empty result; a request that fails throws.
Task<PlayerIdentityResult> AppleMusic::identity(std::string id) {
    PlayerIdentityResult out;
    if (!Browsing::isCatalogID(id)) co_return out;
    const AppleDocument songs = document(co_await api_.get(catalog(path("songs", id)), one("include", "albums")));
    const AppleResource* song = find(songs, "songs", id);
    if (song == nullptr) co_return out;
    std::optional<std::string> albumID;
    // Takes the first related album whose id is a catalogue id; others after it aren't looked at.
    for (const auto& a : song->related("albums"))
        if (a.type == "albums" && Browsing::isCatalogID(a.id)) {
            albumID = a.id;
            break;
        }
    if (!albumID) co_return out;
    const AppleDocument albums = document(co_await api_.get(catalog(path("albums", *albumID)), one("include", "artists")));
    // Set before the album is looked for in the answer, so the album's id is kept even if the
    // answer turns out not to hold it.
    out.albumId = albumID;
    const AppleResource* album = find(albums, "albums", *albumID);
    if (album == nullptr) co_return out;
    const auto& artists = album->related("artists");
    const AppleResource* first = artists.empty() ? nullptr : &artists.front();
    // Either name is enough, the album's own artist text or its first related artist, so an album
    // credited to "Various Artists" counts as a compilation even when its flag says false or is
    // missing.
    const bool byName = (album->attributes && compilationName(album->attributes->artistName)) ||
                        (first != nullptr && first->attributes && compilationName(first->attributes->name));
    const std::optional<bool> flag = album->attributes ? album->attributes->isCompilation : std::nullopt;
    // A missing flag doesn't equal true, so it can't make a compilation by itself. A compilation
    // returns without an artist id.
    if (byName || flag == true) {
        out.compilation = true;
        co_return out;
    }
    // The flag is false or missing by now, and a missing one stays missing: "not known" isn't
    // turned into "no".
    out.compilation = flag;
    if (first != nullptr && first->type == "artists" && Browsing::isCatalogID(first->id)) out.artistId = first->id;
    co_return out;
}

Task<MusicService::Availability> AppleMusic::available(std::vector<std::string> ids) {
    // Only catalogue ids go into the request, each once, at most `kMostIDs` a request.
    std::vector<std::string> asked;
    for (std::string& id : ids)
        if (Browsing::isCatalogID(id) && std::find(asked.begin(), asked.end(), id) == asked.end()) asked.push_back(std::move(id));
    Availability out;
    out.region = setup_.storefront;
    // If `kMostIDs` were 100, 250 ids would go as 0 to 100, 100 to 200 and 200 to 250, the last
    // cut short by the min below. With no ids left the loop doesn't run, and the result holds only
    // the region. A batch that fails throws, and the earlier batches' results are lost with it.
    for (std::size_t at = 0; at < asked.size(); at += kMostIDs) {
        const std::vector<std::string> batch(asked.begin() + static_cast<std::ptrdiff_t>(at),
                                             asked.begin() + static_cast<std::ptrdiff_t>(std::min(asked.size(), at + kMostIDs)));
        std::string joined;
        for (const auto& id : batch) joined += (joined.empty() ? "" : ",") + id;
        const std::string body = co_await api_.get(catalog(path("songs")), one("ids", joined));
        // The body is read twice: here for the ids that can be streamed, and below for the songs
        // themselves.
        const std::set<std::string> streams = ApplePages::playable(body);
        for (const auto& r : document(body).data) {
            // Only a song asked about in this request counts.
            if (!streams.contains(r.id) || std::find(batch.begin(), batch.end(), r.id) == batch.end()) continue;
            // An id goes into `found` even when its resource doesn't read as a song, so `songs`
            // can lack an id that `found` has.
            out.found.insert(r.id);
            if (auto item = ApplePages::song(r)) out.songs.emplace(r.id, std::move(*item));
        }
    }
    co_return out;
}

Task<std::optional<PlayerState>> AppleMusic::playerState() {
    // Without a web player there is no state to report, so this answers with nothing and `pause`
    // with false; `play` throws instead, so that the phone is told.
    if (!player_) co_return std::nullopt;
    co_return co_await player_->seen();
}

Task<bool> AppleMusic::pause() {
    if (!player_) co_return false;
    co_return co_await player_->pause();
}

// The list of entries after the first is left unnamed and unused: only `entry` is opened.
Task<void> AppleMusic::play(QueueEntry entry, std::vector<QueueEntry>, bool append) {
    if (!player_) throw MusicServiceError(kNoPlayer);
    // The web player keeps no list this computer can add to: the song opens when it is next.
    if (append) throw MusicServiceError(player_->site().cantQueue());
    if (entry.service != "apple" || !Browsing::isCatalogID(entry.id)) throw MusicNotInCatalogue(kGone);
    // A song that doesn't stream in this computer's storefront would open a page that
    // can't play it: the phone is told so instead.
    std::vector<std::string> ids;
    ids.push_back(entry.id);
    // `available` throws when its request fails, so the player opens nothing unless the catalogue
    // has answered for this song.
    std::optional<BrowserPlayer::Song> song = BrowserPlayer::recorded(entry, co_await available(std::move(ids)));
    if (!song) throw MusicServiceError(kCantPlayHere);
    co_await player_->open(std::move(*song));
}

// Makes a service that acts for the login kept in `tokens`. A null store, nothing kept, a login
// that doesn't read and an empty token all give a null pointer, which callers have to take as "not
// signed in"; the last two are logged as well.
std::shared_ptr<MusicService> AppleMusic::signedInAs(std::shared_ptr<SecretStore> tokens) {
    const auto kept = tokens ? tokens->read("tokens") : std::nullopt;
    if (!kept) return nullptr;
    // One that doesn't read is said, and left as it is stored: the phone has no sign-in now.
    const char* whose = tokens == own_ ? "this computer's" : "a phone's";
    auto unread = [this, whose](const std::string& why) {
        if (log) log(std::string("korvel: reading ") + whose + " Apple Music login: " + why);
        return nullptr;
    };
    AppleLogin login;
    try {
        login = json::decode<AppleLogin>(*kept);
    } catch (const std::exception& e) {
        // The reader's sentence names the place, never a value read.
        return unread(FailureNote::why(e, FailureNote::identity()));
    }
    // The record requires the key but not a value in it, so an empty token decodes and has to be
    // caught here.
    if (login.token.empty()) return unread("it holds no token");
    // A copy, so that the login's storefront changes only the new service. With this computer on
    // "no" and a login that says "se", the new one browses "se" and this one stays on "no"; a
    // storefront of the wrong shape leaves "no" in both.
    Setup mine = setup_;
    // Only a storefront's own shape goes into the catalogue's paths.
    if (isStorefront(login.storefront)) mine.storefront = login.storefront;
    // The new service shares the transport and executor, and takes the log below. The player and
    // the `own_` store aren't handed on here.
    auto made = std::make_shared<AppleMusic>(mine, transport_, main_, std::move(login.token));
    made->log = log;
    return made;
}

std::string AppleMusic::signInSecret() {
    if (setup_.signIn.isEmpty()) throw MusicServiceError(kNoSignInPage);
    // The caller has to keep this until the sign-in ends: `signInPage` derives the public key from
    // it, and `finishSignIn` opens the sealed token with it.
    return AppleSealing::newKey().secret;
}

// Only the public key goes into the link, never `secret` itself. The login id goes along too, and
// `finishSignIn` needs it again to open what comes back.
std::string AppleMusic::signInPage(const std::string& loginID, const std::string& secret, const std::string& origin) {
    QUrl page = setup_.signIn;
    QString path = page.path(QUrl::FullyEncoded);
    while (path.endsWith('/')) path.chop(1);
    page.setPath(path + "/login/apple", QUrl::StrictMode);
    // After "#": the browser never sends it to the page's server.
    page.setFragment(QString::fromStdString("id=" + loginID + "&k=" + AppleSealing::publicKeyOf(secret) +
                                            "&r=" + AppleSealing::base64url(origin)),
                     QUrl::StrictMode);
    return page.toString(QUrl::FullyEncoded).toStdString();
}

Task<MusicService::SignedIn> AppleMusic::finishSignIn(std::string secret, std::string, LoginFinish finish) {
    const std::string id = finish.id.value_or("");
    const std::string e = finish.e.value_or("");
    const std::string c = finish.c.value_or("");
    // A part left out and a part sent empty are refused alike, before anything is opened.
    if (id.empty() || e.empty() || c.empty()) throw PhoneSignInError(AppleSealing::kNotWhole);
    std::string token = AppleSealing::open(e, c, id, secret);
    // The token is checked where it counts: Apple tells whose storefront it is.
    const AppleAPI asUser(setup_.api, setup_.developerToken, transport_, token);
    std::string storefront;
    std::exception_ptr failure;
    try {
        const AppleDocument d = document(co_await asUser.get(path("me", "storefront"), AppleAPI::Query()));
        if (!d.data.empty()) storefront = d.data.front().id;
    } catch (const Cancelled&) {
        throw;
    } catch (...) {
        // Kept and sorted out below, after this handler is done. Cancellation has already gone on
        // by then, so it is neither logged nor reported as a failed check.
        failure = std::current_exception();
    }
    if (failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const MusicTokenRefused& e) {
            log("korvel: Apple Music refused a phone's sign-in with this computer's developer token (" +
                std::to_string(e.status) + ")");
            throw MusicServiceError(kNotWorking);
        } catch (const std::exception& e) {
            log(std::string("korvel: couldn't check a phone's Apple Music sign-in: ") + e.what());
            throw MusicServiceError(kNotChecked);
        }
    }
    // An answer with no resources left `storefront` empty, which fails this test as well, so no
    // login is handed out without a well-formed storefront.
    if (!isStorefront(storefront)) throw MusicServiceError(kNotChecked);
    SignedIn out;
    out.account = accountOf(storefront);
    // The same record that `signedInAs` decodes, so a change to its fields has to suit both ends
    // and the logins already kept.
    out.tokens = loginOf(token, storefront);
    co_return out;
}

}  // namespace korvel::app
