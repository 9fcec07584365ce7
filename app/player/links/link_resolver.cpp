/*
 * Turns a shared link into one catalogue item, and a Spotify playlist into a page of matched
 * songs. A link is first looked for among the kept answers, then expanded if it is a short one;
 * Apple Music and TIDAL links are looked up by id, while Spotify links are read from their web
 * page and searched for in the catalogues. Answers, pages and playlists are kept for a while under
 * text keys, and a failure is thrown before anything is kept. Catalogue look-ups and searches pass
 * that catalogue's gate, page reads a gate of their own. A playlist's songs are matched by child
 * tasks that share one record, and the page waits for the last of them.
 */
#include "app/player/links/link_resolver.h"

#include <variant>

#include "app/runtime/cancel_token.h"

namespace korvel::app {

namespace {

using LinkKind = MusicLink::Kind;
using Case = LinkError::Case;

std::string other(const std::string& service) { return service == "tidal" ? "apple" : "tidal"; }

// Meant for Apple Music and TIDAL links: whatever isn't TIDAL comes out as "apple".
std::string serviceOf(const MusicLink& link) {
    return std::holds_alternative<MusicLink::Tidal>(link.link) ? "tidal" : "apple";
}

// Differs for links that differ in service, case, kind, id or storefront.
std::string text(const MusicLink& link) {
    // The leading word keeps the services and the two Spotify cases apart. An Apple link without a
    // storefront ends in a bare slash, so it doesn't share a key with the same id in a named
    // storefront.
    struct Words {
        std::string operator()(const MusicLink::Spotify& l) const {
            return "spotify/" + std::string(MusicLink::name(l.kind)) + "/" + l.id;
        }
        std::string operator()(const MusicLink::SpotifyShort& l) const { return "spotify-short/" + l.code; }
        std::string operator()(const MusicLink::Apple& l) const {
            return "apple/" + std::string(MusicLink::name(l.kind)) + "/" + l.id + "/" + l.storefront.value_or("");
        }
        std::string operator()(const MusicLink::Tidal& l) const {
            return "tidal/" + std::string(MusicLink::name(l.kind)) + "/" + l.id;
        }
    };
    return std::visit(Words{}, link.link);
}

// The link's kind and id, for Apple Music and TIDAL links.
std::pair<LinkKind, std::string> kindAndID(const MusicLink& link) {
    if (const auto* a = std::get_if<MusicLink::Apple>(&link.link)) return {a->kind, a->id};
    // Throws `std::bad_variant_access` for a Spotify link, so those must be sorted out before the
    // call.
    const auto& t = std::get<MusicLink::Tidal>(link.link);
    return {t.kind, t.id};
}

// Makes an item found in one service into the question for another. A full date is cut to its
// year, "2011-05-02" to "2011", and the recording's code is passed on for songs only.
LinkMatch::Wanted wantedOf(LinkKind kind, const BrowseItem& item) {
    LinkMatch::Wanted wanted;
    wanted.kind = kind;
    wanted.title = item.title;
    wanted.artist = item.artist.value_or(item.subtitle);
    wanted.album = item.album;
    if (item.released) wanted.year = item.released->substr(0, 4);
    wanted.duration = item.duration;
    if (kind == LinkKind::song) wanted.isrc = item.isrc;
    return wanted;
}

// These are the ids of the sections in a catalogue's search page, from which `find` takes its
// candidates; they must stay equal to the ids used there.
std::string sectionOf(LinkKind kind) {
    switch (kind) {
        case LinkKind::song: return "songs";
        case LinkKind::album: return "albums";
        case LinkKind::artist: return "artists";
        case LinkKind::playlist: return "playlists";
    }
    return "songs";
}

std::string serviceTitle(const std::string& service) { return service == "tidal" ? "TIDAL" : "Apple Music"; }

// A song of a shared playlist this computer didn't find, or couldn't look for.
BrowseItem missing(const SpotifyPlaylist::Track& track, std::size_t index, const std::string& service, bool searched) {
    BrowseItem item;
    item.kind = BrowseItem::Kind::song;
    item.service = service;
    // A track without an id takes its place in the list instead, so the third one becomes
    // "sp.local-2" and two of them don't share an id.
    item.id = "sp." + track.id.value_or("local-" + std::to_string(index));
    item.title = track.title;
    item.subtitle = track.artist;
    item.artwork = track.artwork;
    item.artist = track.artist;
    item.album = track.album;
    item.duration = track.duration;
    item.playable = false;
    // The two sentences keep "it isn't there" apart from "the search failed", which may go better
    // later.
    item.why = searched ? "Not found on " + serviceTitle(service) + "."
                        : "Couldn't look for it on " + serviceTitle(service) + ". Try again later.";
    return item;
}

// Spotify's web addresses say "track" where the link kinds say song; the other kinds go by their
// own name.
std::string word(LinkKind kind) { return kind == LinkKind::song ? "track" : std::string(MusicLink::name(kind)); }

}  // namespace

// An entry counts as gone from the very moment of its expiry. It isn't removed here but stays
// until it is overwritten or the store is cleared.
template <class V>
std::optional<V> LinkResolver::Kept<V>::fresh(const std::string& key, Executor::TimePoint now) const {
    auto found = entries.find(key);
    if (found == entries.end() || now >= found->second.second) return std::nullopt;
    return found->second.first;
}

template <class V>
void LinkResolver::Kept<V>::keep(const std::string& key, V value, Executor::TimePoint now) {
    // A full store is emptied whole, not entry by entry. What was dropped is simply looked up
    // again.
    if (entries.size() >= kKept) entries.clear();
    // The time runs from the keeping; reading an entry doesn't extend it.
    entries[key] = {std::move(value), now + kFresh};
}

// The gate for page reads lets one through at a time, and its zero interval means no pause between
// them.
LinkResolver::LinkResolver(LinkCatalog apple, LinkCatalog tidal, PageReader fetch, Executor& clock, Hosts hosts)
    : apple_(std::move(apple)),
      tidal_(std::move(tidal)),
      fetch_(std::move(fetch)),
      clock_(clock),
      hosts_(std::move(hosts)),
      reads_(std::make_shared<LinkGate>(1, 1, Executor::Duration::zero())) {}

Task<BrowsePage> LinkResolver::page(PlayerBrowse request, std::set<std::string> plays) {
    const MusicLink link = MusicLink::parse(request.q.value_or(""));
    // The task gets a name before it is awaited, here and in the methods below, for the reason
    // noted in `playlist`.
    auto resolving = item(link, request.service, std::move(plays));
    BrowseItem found = co_await std::move(resolving);
    BrowsePage page;
    page.sections = {BrowseSection{"link", "From the link", {std::move(found)}, std::nullopt}};
    co_return page;
}

Task<BrowseItem> LinkResolver::item(MusicLink link, std::string service, std::set<std::string> plays) {
    // Made from the link as it was given, before any expansion, so a short link that was answered
    // lately needs no page read at all.
    const std::string key = service + "|" + text(link);
    if (auto kept = answers_.fresh(key, clock_.now())) co_return std::move(*kept);
    auto expanding = expanded(link);
    const MusicLink full = co_await std::move(expanding);
    std::optional<BrowseItem> found;
    if (!std::holds_alternative<MusicLink::Spotify>(full.link)) {
        auto owning = own(full, service, plays);
        found = co_await std::move(owning);
    } else {
        const auto& spotifyLink = std::get<MusicLink::Spotify>(full.link);
        if (spotifyLink.kind == LinkKind::playlist) {
            // The asked service stays the target unless only the other one plays here: asked for
            // "tidal" with just "apple" playing gives "apple", and with neither playing it stays
            // "tidal".
            const std::string target = plays.contains(service) || !plays.contains(other(service)) ? service : other(service);
            auto reading = readPlaylist(spotifyLink.id);
            const SpotifyPlaylist read = co_await std::move(reading);
            // No song is searched for at this point; the row only stands for the playlist, and its
            // songs are matched when `playlist` is asked for it.
            BrowseItem row = read.row(spotifyLink.id, target);
            answers_.keep(key, row, clock_.now());
            co_return row;
        }
        auto reading = spotify(spotifyLink.kind, spotifyLink.id);
        const SpotifyPage read = co_await std::move(reading);
        // The asked service comes first and is searched even if it isn't among those that play;
        // the other joins only if it is.
        std::vector<LinkCatalog> catalogs = {catalog(service)};
        if (plays.contains(other(service))) catalogs.push_back(catalog(other(service)));
        // A page gives no recording code, so `find` goes straight to the search.
        LinkMatch::Wanted wanted{read.kind, read.title, read.artist, read.album, read.year, read.duration, std::nullopt};
        auto finding = find(std::move(wanted), std::move(catalogs));
        found = co_await std::move(finding);
    }
    // Holds an item on both ways here, as each failure has left by an exception.
    answers_.keep(key, *found, clock_.now());
    co_return std::move(*found);
}

// Three cases: a playlist must play in its own service; an item whose service plays here is taken
// as it is or, when it can't play, matched in the other; an item of a service that doesn't play
// here only serves to tell what to look for in the asked one.
Task<BrowseItem> LinkResolver::own(MusicLink link, std::string service, std::set<std::string> plays) {
    const std::string linked = serviceOf(link);
    const auto [kind, id] = kindAndID(link);
    const bool playsHere = linked == service || plays.contains(linked);
    if (kind == LinkKind::playlist) {
        // A playlist can't be matched by text, since scoring takes songs and albums only, so there
        // is nothing to fall back on.
        if (!playsHere) throw LinkError(Case::notOnMac, linked);
        auto looking = direct(link, kind, id);
        co_return co_await std::move(looking);
    }
    if (playsHere) {
        auto looking = direct(link, kind, id);
        BrowseItem found = co_await std::move(looking);
        if (found.playable) co_return found;
        std::vector<LinkCatalog> catalogs;
        // Leaves out the linked service, which has just said it can't play the item. For an Apple
        // Music link with both services playing, TIDAL alone is left.
        for (const std::string& name : {service, other(service)})
            if (name != linked && plays.contains(name)) catalogs.push_back(catalog(name));
        if (catalogs.empty()) co_return found;
        try {
            auto finding = find(wantedOf(kind, found), std::move(catalogs));
            BrowseItem match = co_await std::move(finding);
            co_return match;
        } catch (const Cancelled&) {
            // Caught ahead of the general handler, so that a cancelled request ends here and isn't
            // taken for a missing match.
            throw;
        } catch (const std::exception&) {
            // No match elsewhere: the item that can't play says why.
        }
        co_return found;
    }
    std::optional<BrowseItem> found;
    try {
        auto looking = direct(link, kind, id);
        found = co_await std::move(looking);
    } catch (const Cancelled&) {
        throw;
    } catch (const std::exception&) {
        // Without the item there is no title or artist to search by, so whatever went wrong is
        // told as not found.
        throw LinkError(Case::notFound);
    }
    auto finding = find(wantedOf(kind, *found), {catalog(service)});
    co_return co_await std::move(finding);
}

// Asks this computer's region first and the link's own storefront only when that has nothing.
// TIDAL links and Apple links without a storefront have no second look-up.
Task<BrowseItem> LinkResolver::direct(MusicLink link, LinkKind kind, std::string id) {
    const std::string linked = serviceOf(link);
    LinkCatalog& where = catalog(linked);
    // Look-ups pass the catalogue's gate as its searches do: every request it makes counts.
    auto looking = where.gate->run<std::optional<BrowseItem>>([item = where.item, kind, id] { return item(kind, id); });
    std::optional<BrowseItem> found = co_await std::move(looking);
    if (!found) {
        const auto* apple = std::get_if<MusicLink::Apple>(&link.link);
        if (apple == nullptr || !apple->storefront) throw LinkError(Case::notFound);
        auto abroad = where.gate->run<std::optional<BrowseItem>>(
            [elsewhere = where.elsewhere, kind, id, storefront = *apple->storefront] { return elsewhere(kind, id, storefront); });
        std::optional<BrowseItem> there = co_await std::move(abroad);
        if (!there) throw LinkError(Case::notFound);
        // Known abroad only, so it is marked as not playing here; that makes `own` look for a
        // match in the other service, with this item as the fallback.
        there->playable = false;
        auto wording = why("apple");
        there->why = co_await std::move(wording);
        co_return std::move(*there);
    }
    // A reason the catalogue gave itself is kept; the general sentence only fills the gap.
    if (!found->playable && !found->why) {
        auto wording = why(linked);
        found->why = co_await std::move(wording);
    }
    co_return std::move(*found);
}

// With the region "NO" the sentence ends in "TIDAL (NO)."; while the region isn't known it says
// "its country" or "its storefront" instead.
Task<std::string> LinkResolver::why(std::string service) {
    auto asking = catalog(service).region();
    const std::optional<std::string> region = co_await std::move(asking);
    if (service == "tidal") co_return "Not on this computer's TIDAL (" + region.value_or("its country") + ").";
    co_return "Not on this computer's Apple Music (" + region.value_or("its storefront") + ").";
}

LinkCatalog& LinkResolver::catalog(const std::string& service) { return service == "tidal" ? tidal_ : apple_; }

// Goes through the catalogues in order and returns the first match, without comparing it with what
// a later one might offer. The order of `catalogs` is therefore the order of preference.
Task<BrowseItem> LinkResolver::find(LinkMatch::Wanted wanted, std::vector<LinkCatalog> catalogs) {
    const std::string query = LinkMatch::query(wanted);
    const std::string section = sectionOf(wanted.kind);
    if (catalogs.empty()) throw LinkError(Case::notFound);
    // A failed search doesn't stop the next catalogue. Its error is held back and thrown only if
    // no catalogue has a match.
    std::exception_ptr firstFailure;
    for (const LinkCatalog& one : catalogs) {
        // The same recording first, whatever each service calls it; the search when the
        // service doesn't know the code, or can't look it up now.
        if (wanted.kind == LinkKind::song && wanted.isrc) {
            std::optional<BrowseItem> recorded;
            try {
                auto looking = one.gate->run<std::optional<BrowseItem>>(
                    [recording = one.recording, isrc = *wanted.isrc] { return recording(isrc); });
                recorded = co_await std::move(looking);
            } catch (const Cancelled&) {
                throw;
            } catch (...) {
            }
            // The kind is checked because this way skips the scoring, which would otherwise turn
            // down anything that isn't a song.
            if (recorded && recorded->kind == BrowseItem::Kind::song) co_return std::move(*recorded);
        }
        std::optional<BrowsePage> result;
        try {
            auto search = one.search;
            auto searching = one.gate->run<BrowsePage>([search, query] { return search(query); });
            result = co_await std::move(searching);
        } catch (const Cancelled&) {
            throw;
        } catch (...) {
            if (!firstFailure) firstFailure = std::current_exception();
            continue;
        }
        std::vector<BrowseItem> candidates;
        // Only the section of the wanted kind counts; results of other kinds on the same page are
        // passed over.
        for (const BrowseSection& s : result->sections)
            if (s.id == section) candidates.insert(candidates.end(), s.items.begin(), s.items.end());
        if (auto chosen = LinkMatch::best(wanted, candidates)) co_return std::move(*chosen);
    }
    // A failure outranks "not found": with one search failed, nobody can say the song isn't there.
    // `playlist` relies on this difference for its wording.
    if (firstFailure) std::rethrow_exception(firstFailure);
    throw LinkError(Case::notFound);
}

Task<MusicLink> LinkResolver::expanded(MusicLink link) {
    const auto* code = std::get_if<MusicLink::SpotifyShort>(&link.link);
    if (code == nullptr) co_return link;
    // The reader passed along calls back into this resolver, which must live until the expansion
    // has ended. Its reads pass the same gate and error mapping as the others.
    auto expanding = expandShortLink(*code, [this](std::string url) { return read(std::move(url)); }, hosts_.shortLinks);
    co_return co_await std::move(expanding);
}

Task<SpotifyPage> LinkResolver::spotify(LinkKind kind, std::string id) {
    const std::string key = text(MusicLink{MusicLink::Spotify{kind, id}});
    if (auto kept = pages_.fresh(key, clock_.now())) co_return std::move(*kept);
    auto reading = read(hosts_.web + word(kind) + "/" + id);
    const FetchedPage fetched = co_await std::move(reading);
    std::optional<SpotifyPage> page;
    if (fetched.status == 200) page = SpotifyPage::parse(fetched.body);
    // A page that describes another kind than the link named is refused like one that can't be
    // parsed, so a wrong kind isn't kept or searched for.
    if (!page || page->kind != kind) throw LinkError(Case::unreadable);
    pages_.keep(key, *page, clock_.now());
    co_return std::move(*page);
}

Task<SpotifyPlaylist> LinkResolver::readPlaylist(std::string id) {
    // The bare id is enough as a key, because playlists have a store of their own.
    if (auto kept = playlists_.fresh(id, clock_.now())) co_return std::move(*kept);
    std::optional<FetchedPage> fetched;
    try {
        auto reading = read(hosts_.web + "playlist/" + id);
        fetched = co_await std::move(reading);
    } catch (const LinkError& e) {
        // Only the general reading error is reworded for playlists; others, such as the service
        // being busy, pass unchanged.
        if (e.which == Case::unreadable) throw LinkError(Case::unreadablePlaylist);
        throw;
    }
    std::optional<SpotifyPlaylist> playlist;
    if (fetched->status == 200) playlist = SpotifyPlaylist::parse(fetched->body, id);
    // Another status than 200, a body that can't be parsed and a list without tracks all end here,
    // so a playlist that is returned or kept has at least one track.
    if (!playlist || playlist->tracks.empty()) throw LinkError(Case::unreadablePlaylist);
    playlists_.keep(id, *playlist, clock_.now());
    co_return std::move(*playlist);
}

std::optional<std::string> LinkResolver::spotifyPlaylist(const PlayerBrowse& request) {
    // The "sp." prefix marks the ids of shared Spotify playlists; none is returned for other
    // requests, which aren't meant for this resolver.
    if (request.kind != "playlist" || !request.id || !request.id->starts_with("sp.")) return std::nullopt;
    std::string id = request.id->substr(3);
    // Checked before use, because the id becomes part of a web address.
    if (!MusicLink::isSpotifyID(id)) return std::nullopt;
    return id;
}

// The songs of one playlist being matched: each child fills its place and the last one
// to end wakes the page.
struct LinkResolver::Matching {
    // One place per track, in the playlist's order; a place stays empty until its child has ended.
    std::vector<std::optional<std::variant<BrowseItem, std::exception_ptr>>> results;
    std::size_t left = 0;
    // Set only once the page is really waiting; children that end earlier find it empty.
    std::optional<Completion<void>> done;
};

Task<void> LinkResolver::match(std::shared_ptr<LinkResolver> self, std::shared_ptr<Matching> matching, std::size_t index,
                               SpotifyPlaylist::Track track, std::vector<std::string> names) {
    std::variant<BrowseItem, std::exception_ptr> outcome;
    try {
        auto finding = self->song(std::move(track), std::move(names));
        BrowseItem found = co_await std::move(finding);
        outcome = std::move(found);
    } catch (...) {
        // Takes every exception, a cancellation too: a child that left without counting down would
        // keep the page waiting for good.
        outcome = std::current_exception();
    }
    matching->results[index] = std::move(outcome);
    // The result is stored before the count drops, so whoever sees 0 finds all places filled.
    // Nothing here is locked, so the children and the page must share one thread.
    if (--matching->left == 0 && matching->done) matching->done->resolve();
}

Task<BrowseItem> LinkResolver::song(SpotifyPlaylist::Track track, std::vector<std::string> names) {
    std::optional<std::string> key;
    // The same form of key that `item` uses, so a song matched within a playlist also answers its
    // own link, and the other way round. A track without an id has no key and is searched for each
    // time.
    if (track.id) key = names.front() + "|" + text(MusicLink{MusicLink::Spotify{LinkKind::song, *track.id}});
    if (key)
        if (auto kept = answers_.fresh(*key, clock_.now())) co_return std::move(*kept);
    std::vector<LinkCatalog> catalogs;
    for (const std::string& name : names) catalogs.push_back(catalog(name));
    LinkMatch::Wanted wanted{LinkKind::song, track.title, track.artist, track.album, std::nullopt, track.duration, std::nullopt};
    auto finding = find(std::move(wanted), std::move(catalogs));
    BrowseItem found = co_await std::move(finding);
    if (key) answers_.keep(*key, found, clock_.now());
    co_return found;
}

Task<BrowsePage> LinkResolver::playlist(PlayerBrowse request, std::set<std::string> plays) {
    const std::optional<std::string> id = spotifyPlaylist(request);
    if (!id) throw LinkError(Case::notFound);
    auto reading = readPlaylist(*id);
    const SpotifyPlaylist read = co_await std::move(reading);
    // The asked service leads the list; its name is also the one used in the songs' kept keys.
    std::vector<std::string> names = {request.service};
    if (plays.contains(other(request.service))) names.push_back(other(request.service));

    auto matching = std::make_shared<Matching>();
    // Past the first page the playlist is all on the phone already: nothing is matched.
    const bool matched = request.offset.value_or(0) == 0;
    matching->results.resize(matched ? read.tracks.size() : 0);
    if (matched && !read.tracks.empty()) {
        // The full number is set before the first child starts. Counted up child by child, it
        // could reach 0 while songs were still to be started.
        matching->left = read.tracks.size();
        // The songs are matched by children of this task: cancelling it cancels them.
        const CancelToken token = co_await currentToken();
        Executor& here = co_await currentExecutor();
        for (std::size_t i = 0; i < read.tracks.size(); ++i)
            spawn(here, match(shared_from_this(), matching, i, read.tracks[i], names), token.child());
        // Named, and holding no owner: g++ 12 destroys an awaited temporary twice.
        Matching* waiting = matching.get();
        Async<void> ended([waiting](Completion<void> done, Executor&) -> Async<void>::Abort {
            // The children may all have ended by now, for instance on kept answers; nobody would
            // wake the page then, so it goes on at once.
            if (waiting->left == 0)
                done.resolve();
            else
                waiting->done = done;
            return {};
        });
        co_await ended;
    }

    std::vector<BrowseItem> items;
    std::size_t found = 0;
    std::exception_ptr firstFailure;
    for (std::size_t i = 0; i < matching->results.size(); ++i) {
        const auto& result = matching->results[i];
        if (result && std::holds_alternative<BrowseItem>(*result)) {
            items.push_back(std::get<BrowseItem>(*result));
            ++found;
            continue;
        }
        bool searched = false;
        if (result) {
            try {
                std::rethrow_exception(std::get<std::exception_ptr>(*result));
            } catch (const LinkError&) {
                // A link error means the search ran and found nothing, while anything else means
                // the song couldn't be looked for.
                searched = true;
            } catch (...) {
                if (!firstFailure) firstFailure = std::current_exception();
            }
        }
        items.push_back(missing(read.tracks[i], i, request.service, searched));
    }
    // The page fails as a whole only when no song was found and at least one search failed. A
    // single match is enough to show it, with the reasons on the other rows.
    if (found == 0 && firstFailure) std::rethrow_exception(firstFailure);

    const std::string count = std::to_string(read.tracks.size());
    std::string subtitle = "From Spotify \u00b7 " + std::to_string(found) + " of " + count + " songs found";
    // For 50 tracks read out of 120, 37 of them matched, this gives "From Spotify · 37 of 50 songs
    // found · the first 50 of 120".
    if (static_cast<std::int64_t>(read.tracks.size()) < read.total)
        subtitle += " \u00b7 the first " + count + " of " + std::to_string(read.total);
    BrowsePage page;
    page.title = read.name;
    page.subtitle = subtitle;
    page.artwork = read.artwork;
    page.sections = {BrowseSection{"songs", "Songs", std::move(items), std::nullopt}};
    co_return page;
}

// The one way to the web for pages, playlists and short links. Failures become link errors here,
// while a status other than 429 is handed back for the caller to judge.
Task<FetchedPage> LinkResolver::read(std::string url) {
    std::optional<FetchedPage> fetched;
    try {
        PageReader fetch = fetch_;
        auto reading = reads_->run<FetchedPage>([fetch, url] { return fetch(url); });
        fetched = co_await std::move(reading);
    } catch (const Cancelled&) {
        // A cancellation keeps its own type, so the callers don't report it as an unreadable page.
        throw;
    } catch (const std::exception&) {
        throw LinkError(Case::unreadable);
    }
    // HTTP's 429 means too many requests: told apart from an unreadable page, since the link
    // itself may be fine.
    if (fetched->status == 429) throw LinkError(Case::busy);
    co_return std::move(*fetched);
}

}  // namespace korvel::app
