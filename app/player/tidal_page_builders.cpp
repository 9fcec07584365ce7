// TIDAL's browse pages, each made from the document of one request.
#include "app/player/tidal_pages.h"

#include <utility>

#include "app/player/browsing.h"

namespace korvel::app::TidalPages {

namespace {

using Make = std::optional<BrowseItem> (*)(const TidalResource&, const TidalDocument&);

// The items that the resources give, in order; those that give none are left out.
std::vector<BrowseItem> itemsFrom(const std::vector<const TidalResource*>& resources, const TidalDocument& document,
                                  Make make) {
    std::vector<BrowseItem> out;
    for (const TidalResource* resource : resources)
        if (auto made = make(*resource, document)) out.push_back(std::move(*made));
    return out;
}

std::optional<BrowseItem> anyItem(const TidalResource& resource, const TidalDocument& document) {
    // Gives `item` the exact two-parameter form that a `Make` pointer needs, as the two functions
    // below do for `song` and `artist`.
    return item(resource, document);
}
std::optional<BrowseItem> plainSong(const TidalResource& resource, const TidalDocument& document) {
    return song(resource, document);
}
std::optional<BrowseItem> artistItem(const TidalResource& resource, const TidalDocument& document) {
    return artist(resource, document);
}

// The primary data of a relationship's page are bare references: the included copies
// carry what the items are made of.
std::vector<const TidalResource*> includedCopies(const TidalDocument& document) {
    std::vector<const TidalResource*> out;
    // A reference without an included copy is skipped, so the result can be shorter than `data`;
    // the order is kept.
    for (const TidalResource& resource : document.data)
        if (const TidalResource* copy = document.find(resource.id, resource.type)) out.push_back(copy);
    return out;
}

// Where the next page of a resource's relationship starts when it goes on: after every
// reference of this one, also those that gave no item, since the service's cursor
// counts them too.
std::optional<std::int64_t> continuesAt(const TidalResource& resource, const std::string& name) {
    if (!resource.relationships) return std::nullopt;
    const auto relationship = resource.relationships->find(name);
    if (relationship == resource.relationships->end() || !nextCursor(relationship->second.links)) return std::nullopt;
    // With 20 references of which 18 gave items, the next page starts at 20; 18 would show two
    // entries again. The count starts from 0, so this holds for a relationship's first page alone,
    // and later pages are told their `more` by the caller.
    return static_cast<std::int64_t>(relationship->second.data.size());
}

// `more` is the offset a phone asks for next; none means that the section doesn't go on.
BrowseSection sectionOf(std::string id, std::string title, std::vector<BrowseItem> items,
                        std::optional<std::int64_t> more = std::nullopt) {
    return BrowseSection{std::move(id), std::move(title), std::move(items), more};
}

// The section is added even when it has no songs, unlike those of `suggest` and `artist`, so a
// page built here has exactly one section to start with.
BrowsePage songsPage(std::vector<BrowseItem> items, std::optional<std::int64_t> more) {
    BrowsePage page;
    page.sections.push_back(sectionOf("songs", "Songs", std::move(items), more));
    return page;
}

}  // namespace

BrowsePage search(const TidalDocument& document) {
    if (document.data.empty()) return {};
    // The search result is a single resource whose relationships are the hit lists. It is read
    // straight from `data`, so it needs no attributes of its own.
    const TidalResource& result = document.data.front();
    const auto list = [&](const char* name) { return itemsFrom(document.related(result, name), document, anyItem); };
    return Browsing::search(list("tracks"), list("albums"), list("artists"), list("playlists"), 0);
}

BrowsePage suggest(const TidalDocument& document) {
    if (document.data.empty()) return {};
    // Direct hits mix resource types in one list, hence `anyItem`; their order is the service's.
    auto hits = itemsFrom(document.related(document.data.front(), "directHits"), document, anyItem);
    BrowsePage page;
    if (!hits.empty()) page.sections.push_back(sectionOf("top", "Top results", std::move(hits)));
    return page;
}

BrowsePage artist(const TidalDocument& document) {
    if (document.data.empty()) return {};
    const TidalResource& who = document.data.front();
    // An artist without a name still gets a page, with an empty title.
    const std::string name = who.attributes && who.attributes->name ? *who.attributes->name : "";
    BrowsePage page;
    page.title = name;
    page.artwork = artwork(&who, document);

    std::vector<BrowseItem> topSongs, albums;
    // The artist's name is handed to `song` and `album`, which `itemsFrom` can't do because a
    // `Make` takes no third argument.
    for (const TidalResource* each : document.related(who, "tracks"))
        if (auto made = song(*each, document, name)) topSongs.push_back(std::move(*made));
    for (const TidalResource* each : document.related(who, "albums"))
        if (auto made = album(*each, document, name)) albums.push_back(std::move(*made));
    auto similar = itemsFrom(document.related(who, "similarArtists"), document, artistItem);

    if (!topSongs.empty()) page.sections.push_back(sectionOf("top-songs", "Top songs", std::move(topSongs)));
    // Of the three sections this one alone can continue; the others show what came with the
    // artist's document.
    if (!albums.empty())
        page.sections.push_back(sectionOf("albums", "Albums", std::move(albums), continuesAt(who, "albums")));
    if (!similar.empty()) page.sections.push_back(sectionOf("similar", "Similar artists", std::move(similar)));
    return page;
}

BrowsePage album(const TidalDocument& document) {
    if (document.data.empty()) return {};
    const TidalResource& shown = document.data.front();
    // An album without a title gives an empty page with no sections at all, not an untitled list
    // of songs.
    if (!shown.attributes || !shown.attributes->title) return {};
    const auto artists = document.related(shown, "artists");
    // The first artist that the document holds, which needn't be the first one named: `related`
    // skips references it can't resolve. Without a name the subtitle stays empty.
    const std::string by = !artists.empty() && artists.front()->attributes && artists.front()->attributes->name
                               ? *artists.front()->attributes->name
                               : "";
    // The same title and artwork serve the page's heading and each song made below.
    const AlbumShown itself{*shown.attributes->title, artwork(&shown, document)};

    std::vector<BrowseItem> items;
    for (const TidalResource* each : document.related(shown, "items"))
        if (auto made = song(*each, document, by, itself)) items.push_back(std::move(*made));
    BrowsePage page = songsPage(std::move(items), continuesAt(shown, "items"));
    page.title = itself.title;
    page.subtitle = by;
    page.artwork = itself.artwork;
    return page;
}

BrowsePage songs(const TidalDocument& document, std::optional<std::int64_t> more) {
    // Title, subtitle and artwork stay empty: a relationship's page carries the entries, while the
    // first page, built by `album` or `playlist`, carries the heading.
    return songsPage(itemsFrom(includedCopies(document), document, plainSong), more);
}

BrowsePage playlist(const TidalDocument& document) {
    if (document.data.empty()) return {};
    const TidalResource& list = document.data.front();
    // Attributes are required but a name isn't: a playlist without one keeps its songs under an
    // empty title.
    if (!list.attributes) return {};
    BrowsePage page = songsPage(itemsFrom(document.related(list, "items"), document, plainSong),
                                continuesAt(list, "items"));
    page.title = list.attributes->name.value_or("");
    page.subtitle = curator(*list.attributes).value_or("");
    page.artwork = artwork(&list, document);
    return page;
}

// The include list must reach what the items are built from. The page's own data are references,
// so "items" brings the resources, and a longer path such as "items.coverArt" brings what those
// refer to in turn.
Collection collection(const std::string& kind) {
    if (kind == "library-playlists")
        return {"/userCollectionPlaylists/me/relationships/items", "items,items.coverArt"};
    if (kind == "library-albums")
        return {"/userCollectionAlbums/me/relationships/items", "items,items.coverArt,items.artists"};
    if (kind == "library-artists") return {"/userCollectionArtists/me/relationships/items", "items,items.profileArt"};
    return {"/userCollectionTracks/me/relationships/items", "items,items.artists,items.albums.coverArt"};
}

BrowsePage library(const std::string& kind, const TidalDocument& document, std::optional<std::int64_t> more) {
    // Songs are the fallback here as in `collection`. A new kind has to be added to both, or its
    // items would be fetched or labelled as songs.
    std::pair<const char*, const char*> named{"songs", "Songs"};
    if (kind == "library-playlists") named = {"playlists", "Playlists"};
    if (kind == "library-albums") named = {"albums", "Albums"};
    if (kind == "library-artists") named = {"artists", "Artists"};
    BrowsePage page;
    page.sections.push_back(
        sectionOf(named.first, named.second, itemsFrom(includedCopies(document), document, anyItem), more));
    return page;
}

const std::vector<Mix>& mixes() {
    // Built once and shared; callers may keep the reference. Each entry holds an id, the title
    // shown and the path to request.
    static const std::vector<Mix> all = {
        {"daily", "My Mixes", "/userDailyMixes/me"},
        {"discovery", "My Daily Discovery", "/userDiscoveryMixes/me"},
        {"new-releases", "My New Arrivals", "/userNewReleaseMixes/me"},
    };
    return all;
}

// Groups keep the order of `fetched`. A mix's document may hold several primary resources, and the
// playlists of them all go into the one group, in order.
BrowsePage recommendations(const std::vector<MixFetched>& fetched) {
    std::vector<Browsing::Group> groups;
    groups.reserve(fetched.size());
    for (const MixFetched& mix : fetched) {
        Browsing::Group group{mix.id, mix.title, {}};
        for (const TidalResource& each : mix.document.data)
            // Only the playlists a mix lists: `playlist` makes nothing of its other items.
            for (const TidalResource* listed : mix.document.related(each, "items"))
                if (auto made = playlist(*listed, mix.document)) group.items.push_back(std::move(*made));
        // A group without playlists is passed on as well, so `groups` has one entry for each
        // fetched mix.
        groups.push_back(std::move(group));
    }
    return Browsing::recommendations(groups);
}

}  // namespace korvel::app::TidalPages
