// TIDAL's documents as the pages a phone browses: search results and suggestions, artist,
// album and playlist pages with where their lists go on, the user's collection by kind
// and the recommendation mixes.
#include <gtest/gtest.h>

#include "app/player/tidal_pages.h"

using namespace korvel::app;

namespace {

// References with consecutive ids, joined by commas but without the brackets, which the caller
// writes. refsTo("albums", 200, 2) names "200" and "201"; a count of 0 gives an empty string,
// which fits between the brackets as an empty list.
std::string refsTo(const char* type, int first, int count) {
    std::string out;
    for (int i = first; i < first + count; ++i)
        out += std::string(out.empty() ? "" : ",") + R"({"id":")" + std::to_string(i) + R"(","type":")" + type + "\"}";
    return out;
}

// The full resources that match refsTo when type, first and count are the same. The attribute's
// name is passed in, and its value is "N" and the id: named("tracks", 100, 1, "title") makes track
// "100" titled "N100".
std::string named(const char* type, int first, int count, const char* member) {
    std::string out;
    for (int i = first; i < first + count; ++i)
        out += std::string(out.empty() ? "" : ",") + R"({"id":")" + std::to_string(i) + R"(","type":")" + type +
               R"(","attributes":{")" + member + R"(":"N)" + std::to_string(i) + "\"}}";
    return out;
}

// Ids in page order, so that comparing the result checks the order of the sections as well as
// their presence.
std::vector<std::string> sectionIds(const BrowsePage& page) {
    std::vector<std::string> out;
    for (const auto& section : page.sections) out.push_back(section.id);
    return out;
}

// The same for one section's items, which shows at once what was left out and whether the order of
// the references was kept.
std::vector<std::string> itemIds(const BrowseSection& section) {
    std::vector<std::string> out;
    for (const auto& item : section.items) out.push_back(item.id);
    return out;
}

// A search result whose lists hold this many tracks and albums (all included), one artist
// and no playlists.
TidalDocument searchResult(int tracks, int albums) {
    // Artist "2" is referenced but not included, so it can't be shown. The comma before each group
    // of included resources is written only when the group has members, since a count of 0 would
    // otherwise leave a stray comma and break the JSON.
    return TidalDocument::decode(R"({"data":{"id":"q","type":"searchResults","relationships":{
        "tracks":{"data":[)" + refsTo("tracks", 100, tracks) + R"(]},
        "albums":{"data":[)" + refsTo("albums", 200, albums) + R"(]},
        "artists":{"data":[{"id":"1","type":"artists"},{"id":"2","type":"artists"}]},
        "playlists":{"data":[]}}},
        "included":[{"id":"1","type":"artists","attributes":{"name":"Ann"}})" +
                                 (tracks ? "," + named("tracks", 100, tracks, "title") : "") +
                                 (albums ? "," + named("albums", 200, albums, "title") : "") + "]}");
}

}  // namespace

TEST(TidalPageBuilders, SearchSectionsHoldAtMost25AndGoOnAt25) {
    struct Row {
        int tracks, albums;
        std::vector<std::string> sections;
        std::size_t songs;
        std::optional<std::int64_t> more;
    };
    // A list of 25 references already goes on, at position 25, because a full section may have
    // more behind it; 24 doesn't. With 30 the section is cut to 25 and goes on at the same place.
    // The sections come as artists, albums, songs although the document lists tracks first, and a
    // list without members, like the playlists, makes no section.
    const Row rows[] = {
        {30, 1, {"artists", "albums", "songs"}, 25, 25},
        {25, 0, {"artists", "songs"}, 25, 25},
        {24, 2, {"artists", "albums", "songs"}, 24, std::nullopt},
        {0, 3, {"artists", "albums"}, 0, std::nullopt},
    };
    for (const Row& row : rows) {
        const BrowsePage page = TidalPages::search(searchResult(row.tracks, row.albums));
        EXPECT_EQ(sectionIds(page), row.sections) << row.tracks;
        EXPECT_EQ(page.title, std::nullopt);
        // The artist not in the document is left out.
        EXPECT_EQ(itemIds(page.sections.front()), std::vector<std::string>{"1"});
        // The last row has no songs section, so the checks below don't run for it; its missing
        // section is caught by the comparison of section ids above.
        for (const auto& section : page.sections) {
            if (section.id != "songs") continue;
            EXPECT_EQ(section.items.size(), row.songs) << row.tracks;
            EXPECT_EQ(section.more, row.more) << row.tracks;
            // The cut keeps the front of the list: the first reference, "100", is still the first
            // song.
            EXPECT_EQ(section.items.front().id, "100");
            EXPECT_EQ(section.title, "Songs");
        }
    }
    // A document that holds no search result gives a blank page, not a page of empty sections.
    EXPECT_EQ(TidalPages::search(TidalDocument::decode(R"({"data":[]})")), BrowsePage{});
}

TEST(TidalPageBuilders, SuggestionsAreTheDirectHitsOfAnyKind) {
    // The video is included with a title, so it is dropped for its type and not for missing data.
    // The other three kinds share one section.
    const TidalDocument hits = TidalDocument::decode(R"({"data":{"id":"q","type":"searchSuggestions",
        "relationships":{"directHits":{"data":[{"id":"1","type":"artists"},{"id":"2","type":"videos"},
            {"id":"3","type":"tracks"},{"id":"4","type":"playlists"}]}}},
        "included":[{"id":"1","type":"artists","attributes":{"name":"Ann"}},
            {"id":"2","type":"videos","attributes":{"title":"Clip"}},
            {"id":"3","type":"tracks","attributes":{"title":"Song"}},
            {"id":"4","type":"playlists","attributes":{"name":"List"}}]})");
    const BrowsePage page = TidalPages::suggest(hits);
    // An ASSERT, because the lines below index the section and must not run without it.
    ASSERT_EQ(page.sections.size(), 1u);
    EXPECT_EQ(page.sections[0].id, "top");
    EXPECT_EQ(page.sections[0].title, "Top results");
    EXPECT_EQ(page.sections[0].more, std::nullopt);
    // The hits keep the order the service gave them instead of being grouped by kind.
    EXPECT_EQ(itemIds(page.sections[0]), (std::vector<std::string>{"1", "3", "4"}));

    // No hits and no document come to the same: a blank page without a "top" section.
    const TidalDocument none = TidalDocument::decode(
        R"({"data":{"id":"q","type":"searchSuggestions","relationships":{"directHits":{"data":[]}}}})");
    EXPECT_EQ(TidalPages::suggest(none), BrowsePage{});
    EXPECT_EQ(TidalPages::suggest(TidalDocument::empty()), BrowsePage{});
}

namespace {

// An artist with two top songs, three album references (one not in the document, one
// without a title) under the given links, and a similar artist.
TidalDocument artistWith(const std::string& albumLinks, const std::string& name = R"({"name":"Ann"})") {
    // Each included resource has a part to play: track "10" names no artist while "11" names
    // artist "2", album "21" is missing, album "22" has no title, and artist "2" serves both as
    // the similar artist and as the artist of track "11". The links and the attributes are pasted
    // in as raw JSON, and empty links leave the member out.
    return TidalDocument::decode(R"({"data":{"id":"1","type":"artists","attributes":)" + name + R"(,
        "relationships":{
            "tracks":{"data":[{"id":"10","type":"tracks"},{"id":"11","type":"tracks"}]},
            "albums":{"data":[{"id":"20","type":"albums"},{"id":"21","type":"albums"},{"id":"22","type":"albums"}]
                      )" + (albumLinks.empty() ? "" : ",\"links\":" + albumLinks) + R"(},
            "similarArtists":{"data":[{"id":"2","type":"artists"}]}}},
        "included":[
            {"id":"10","type":"tracks","attributes":{"title":"One"}},
            {"id":"11","type":"tracks","attributes":{"title":"Two"},
             "relationships":{"artists":{"data":[{"id":"2","type":"artists"}]}}},
            {"id":"20","type":"albums","attributes":{"title":"First"}},
            {"id":"22","type":"albums","attributes":{}},
            {"id":"2","type":"artists","attributes":{"name":"Bob"}}]})");
}

}  // namespace

TEST(TidalPageBuilders, AnArtistsAlbumsGoOnAfterEveryReferenceOnlyWithLinkAndCursor) {
    struct Row {
        const char* links;
        std::optional<std::int64_t> more;
    };
    // The list goes on when the links hold both a next address and a cursor; either one alone
    // isn't enough. The position counts references and not shown items: "20", "21" and "22" make 3
    // although one album is shown. Counting items would give 1 and bring references already dealt
    // with a second time.
    const Row rows[] = {
        {"", std::nullopt},
        {R"({"next":"/artists/1/relationships/albums?page[cursor]=x"})", std::nullopt},
        {R"({"meta":{"nextCursor":"x"}})", std::nullopt},
        {R"({"next":"/artists/1/relationships/albums?page[cursor]=x","meta":{}})", std::nullopt},
        {R"({"next":"/artists/1/relationships/albums?page[cursor]=x","meta":{"nextCursor":"x"}})", 3},
    };
    for (const Row& row : rows) {
        const BrowsePage page = TidalPages::artist(artistWith(row.links));
        // The links change where the albums go on, not which sections there are or their order.
        ASSERT_EQ(sectionIds(page), (std::vector<std::string>{"top-songs", "albums", "similar"})) << row.links;
        // "21" has no copy in the document and "22" has no title, so neither becomes an item.
        EXPECT_EQ(itemIds(page.sections[1]), std::vector<std::string>{"20"}) << row.links;
        EXPECT_EQ(page.sections[1].more, row.more) << row.links;
    }
}

TEST(TidalPageBuilders, AnArtistPageNamesTheArtistWhereItsSongsAndAlbumsDoNot) {
    const BrowsePage page = TidalPages::artist(artistWith(""));
    EXPECT_EQ(page.title, "Ann");
    EXPECT_EQ(page.subtitle, std::nullopt);
    ASSERT_EQ(page.sections.size(), 3u);
    EXPECT_EQ(page.sections[0].title, "Top songs");
    ASSERT_EQ(page.sections[0].items.size(), 2u);
    // Track "10" names no artist, so the page's artist stands in; track "11" keeps its own, Bob.
    EXPECT_EQ(page.sections[0].items[0].artist, "Ann");
    EXPECT_EQ(page.sections[0].items[1].artist, "Bob");
    EXPECT_EQ(page.sections[1].title, "Albums");
    // Album "20" has no artist reference either and is subtitled with the page's artist.
    EXPECT_EQ(page.sections[1].items[0].subtitle, "Ann");
    EXPECT_EQ(page.sections[2].title, "Similar artists");
    EXPECT_EQ(itemIds(page.sections[2]), std::vector<std::string>{"2"});

    // An artist without a name still gets a page. The title is an empty string and not an absent
    // one, and the song that leans on the page's artist gets the same empty string.
    const BrowsePage nameless = TidalPages::artist(artistWith("", "{}"));
    EXPECT_EQ(nameless.title, "");
    EXPECT_EQ(nameless.sections[0].items[0].artist, "");

    // Without attributes and relationships the page keeps its empty title and has no sections.
    // Unlike an album page, it gets no empty songs section.
    const BrowsePage bare = TidalPages::artist(TidalDocument::decode(R"({"data":{"id":"1","type":"artists"}})"));
    EXPECT_EQ(bare.title, "");
    EXPECT_TRUE(bare.sections.empty());
    EXPECT_EQ(TidalPages::artist(TidalDocument::empty()), BrowsePage{});
}

namespace {

TidalDocument albumWith(const std::string& attributes, const std::string& items, const std::string& itemLinks = "") {
    // The included resources are fixed: artist "1", cover "c", track "30" and video "31". The test
    // picks by its references which of them the album lists, and can name an id that isn't there.
    // Empty item links leave the "links" member out, so the list ends there.
    return TidalDocument::decode(R"({"data":{"id":"20","type":"albums","attributes":)" + attributes + R"(,
        "relationships":{"artists":{"data":[{"id":"1","type":"artists"}]},
            "coverArt":{"data":[{"id":"c","type":"artworks"}]},
            "items":{"data":[)" + items + "]" + (itemLinks.empty() ? "" : ",\"links\":" + itemLinks) + R"(}}},
        "included":[{"id":"1","type":"artists","attributes":{"name":"Ann"}},
            {"id":"c","type":"artworks","attributes":{"files":[{"href":"https://img/c.jpg"}]}},
            {"id":"30","type":"tracks","attributes":{"title":"One"}},
            {"id":"31","type":"videos","attributes":{"title":"Clip"}}]})");
}

}  // namespace

TEST(TidalPageBuilders, AnAlbumPageHasItsSongsSectionEvenEmpty) {
    // One track that can be shown, one video, and track "32", which isn't included. Just "30"
    // becomes a song, yet the section goes on at 3, since the position counts the references read.
    const std::string items = R"({"id":"30","type":"tracks"},{"id":"31","type":"videos"},{"id":"32","type":"tracks"})";
    const BrowsePage page = TidalPages::album(
        albumWith(R"({"title":"Hall"})", items, R"({"next":"/n","meta":{"nextCursor":"x"}})"));
    EXPECT_EQ(page.title, "Hall");
    EXPECT_EQ(page.subtitle, "Ann");
    EXPECT_EQ(page.artwork, "https://img/c.jpg");
    ASSERT_EQ(page.sections.size(), 1u);
    EXPECT_EQ(page.sections[0].id, "songs");
    EXPECT_EQ(page.sections[0].title, "Songs");
    EXPECT_EQ(page.sections[0].more, 3);
    // Checked with ASSERT because the first item is read right after it.
    ASSERT_EQ(itemIds(page.sections[0]), std::vector<std::string>{"30"});
    // The song knows no album or artist of its own: the page's stand in.
    EXPECT_EQ(page.sections[0].items[0].artist, "Ann");
    EXPECT_EQ(page.sections[0].items[0].album, "Hall");
    EXPECT_EQ(page.sections[0].items[0].artwork, "https://img/c.jpg");

    // An album without items keeps its songs section, unlike an artist page, where a list without
    // items makes none. With no links there is nothing to go on to.
    const BrowsePage empty = TidalPages::album(albumWith(R"({"title":"Hall"})", ""));
    ASSERT_EQ(empty.sections.size(), 1u);
    EXPECT_TRUE(empty.sections[0].items.empty());
    EXPECT_EQ(empty.sections[0].more, std::nullopt);

    // An album needs a title: "name" doesn't count as one, and null attributes have none. The
    // result is a blank page even though the items could be shown.
    EXPECT_EQ(TidalPages::album(albumWith(R"({"name":"Hall"})", items)), BrowsePage{});
    EXPECT_EQ(TidalPages::album(albumWith("null", items)), BrowsePage{});
    EXPECT_EQ(TidalPages::album(TidalDocument::empty()), BrowsePage{});
}

TEST(TidalPageBuilders, APlaylistPageIsTitledWithItsNameAndCurator) {
    struct Row {
        const char* attributes;
        std::optional<std::string> title, subtitle;
        std::size_t sections;
    };
    // The subtitle depends on the type: "TIDAL" for an editorial list, the description for a mix,
    // otherwise an empty string. The count of 3 isn't used here, although the playlist's browse
    // item would say "3 songs". A missing name gives an empty title, whereas null attributes give
    // no page: no title, no subtitle, no section.
    const Row rows[] = {
        {R"({"name":"Mine","playlistType":"EDITORIAL"})", "Mine", "TIDAL", 1},
        {R"({"name":"Mine","playlistType":"MIX","description":"For you"})", "Mine", "For you", 1},
        {R"({"name":"Mine","playlistType":"MIX","numberOfItems":3})", "Mine", "", 1},
        {R"({"playlistType":"USER"})", "", "", 1},
        {"null", std::nullopt, std::nullopt, 0},
    };
    for (const Row& row : rows) {
        // Track "31" is referenced but not included, so one song is shown while the section goes
        // on at 2, the number of references.
        const TidalDocument document = TidalDocument::decode(
            std::string(R"({"data":{"id":"p","type":"playlists","attributes":)") + row.attributes + R"(,
            "relationships":{"items":{"data":[{"id":"30","type":"tracks"},{"id":"31","type":"tracks"}],
                "links":{"next":"/n","meta":{"nextCursor":"x"}}}}},
            "included":[{"id":"30","type":"tracks","attributes":{"title":"One"},
                "relationships":{"artists":{"data":[{"id":"1","type":"artists"}]}}},
                {"id":"1","type":"artists","attributes":{"name":"Ann"}}]})");
        const BrowsePage page = TidalPages::playlist(document);
        EXPECT_EQ(page.title, row.title) << row.attributes;
        EXPECT_EQ(page.subtitle, row.subtitle) << row.attributes;
        ASSERT_EQ(page.sections.size(), row.sections) << row.attributes;
        // The row with null attributes has no section to look into. An unexpected empty page can't
        // slip through here, as the ASSERT above has compared the count.
        if (page.sections.empty()) continue;
        EXPECT_EQ(page.sections[0].id, "songs");
        EXPECT_EQ(page.sections[0].more, 2);
        ASSERT_EQ(itemIds(page.sections[0]), std::vector<std::string>{"30"});
        EXPECT_EQ(page.sections[0].items[0].artist, "Ann");
    }
}

TEST(TidalPageBuilders, LaterSongsAndTheLibraryAreTheIncludedCopiesOfTheirReferences) {
    // The primary list mixes four cases: "30" is a bare reference with an included copy, "9" has
    // no copy, "20" is an album, and "31" carries its own attributes and needs no copy.
    const TidalDocument document = TidalDocument::decode(R"({"data":[
            {"id":"30","type":"tracks"},{"id":"9","type":"tracks"},{"id":"20","type":"albums"},
            {"id":"31","type":"tracks","attributes":{"title":"Own"}}],
        "included":[{"id":"30","type":"tracks","attributes":{"title":"One"},
                "relationships":{"albums":{"data":[{"id":"20","type":"albums"}]}}},
            {"id":"20","type":"albums","attributes":{"title":"Hall"}}],
        "links":{"next":"/n","meta":{"nextCursor":"x"}}})");
    // The position comes from the caller and is passed through as it is: 100, not the 4 references
    // of this document. The album "20" is left out because this page is for songs, and "9" because
    // nothing is known of it.
    const BrowsePage later = TidalPages::songs(document, 100);
    ASSERT_EQ(later.sections.size(), 1u);
    EXPECT_EQ(later.sections[0].id, "songs");
    EXPECT_EQ(later.sections[0].more, 100);
    ASSERT_EQ(itemIds(later.sections[0]), (std::vector<std::string>{"30", "31"}));
    // The album's title is found through the included copy of the song, whose relationship leads
    // to album "20"; the bare reference in the list doesn't name one.
    EXPECT_EQ(later.sections[0].items[0].album, "Hall");
    EXPECT_EQ(later.title, std::nullopt);

    // A library page doesn't filter by its kind: asked for albums, it keeps the two songs as well,
    // in list order. The document's links hold a next page and a cursor, but without a position
    // from the caller the section doesn't go on.
    const BrowsePage mine = TidalPages::library("library-albums", document, std::nullopt);
    ASSERT_EQ(mine.sections.size(), 1u);
    EXPECT_EQ(itemIds(mine.sections[0]), (std::vector<std::string>{"30", "20", "31"}));
    EXPECT_EQ(mine.sections[0].more, std::nullopt);

    // An empty document still gives the songs section, with no items in it.
    const BrowsePage none = TidalPages::songs(TidalDocument::empty(), std::nullopt);
    ASSERT_EQ(none.sections.size(), 1u);
    EXPECT_TRUE(none.sections[0].items.empty());
}

TEST(TidalPageBuilders, EachLibraryKindHasItsCollectionAndSection) {
    struct Row {
        std::string kind, path, include, id, title;
    };
    // Each collection's include names what its items show: the cover for playlists and albums, the
    // artists for albums and songs, the profile art for artists, and for songs the cover by way of
    // their album. A kind that isn't matched exactly, such as "library-Playlists" with its capital
    // P or an empty string, falls back to songs.
    const Row rows[] = {
        {"library-playlists", "/userCollectionPlaylists/me/relationships/items", "items,items.coverArt", "playlists",
         "Playlists"},
        {"library-albums", "/userCollectionAlbums/me/relationships/items", "items,items.coverArt,items.artists",
         "albums", "Albums"},
        {"library-artists", "/userCollectionArtists/me/relationships/items", "items,items.profileArt", "artists",
         "Artists"},
        {"library-songs", "/userCollectionTracks/me/relationships/items", "items,items.artists,items.albums.coverArt",
         "songs", "Songs"},
        {"library-Playlists", "/userCollectionTracks/me/relationships/items",
         "items,items.artists,items.albums.coverArt", "songs", "Songs"},
        {"", "/userCollectionTracks/me/relationships/items", "items,items.artists,items.albums.coverArt", "songs",
         "Songs"},
    };
    for (const Row& row : rows) {
        const TidalPages::Collection collection = TidalPages::collection(row.kind);
        EXPECT_EQ(collection.path, row.path) << row.kind;
        EXPECT_EQ(collection.include, row.include) << row.kind;
        // An empty document is enough, since the section's id, title and position don't depend on
        // the items.
        const BrowsePage page = TidalPages::library(row.kind, TidalDocument::empty(), 7);
        ASSERT_EQ(page.sections.size(), 1u) << row.kind;
        EXPECT_EQ(page.sections[0].id, row.id) << row.kind;
        EXPECT_EQ(page.sections[0].title, row.title) << row.kind;
        EXPECT_EQ(page.sections[0].more, 7) << row.kind;
        EXPECT_TRUE(page.sections[0].items.empty());
    }
}

namespace {

// A mix whose single data resource lists one item of the given type.
TidalDocument mixOf(const char* type) {
    // Playlists are read by "name" and tracks by "title". With the right member a mix of tracks
    // holds a valid item, so it is left out for its kind and not for want of a name.
    const std::string member = std::string(type) == "playlists" ? "name" : "title";
    return TidalDocument::decode(std::string(R"({"data":[{"id":"m","type":"userDailyMixes",
        "relationships":{"items":{"data":[{"id":"x","type":")") + type + R"("}]}}}],
        "included":[{"id":"x","type":")" + type + R"(","attributes":{")" + member + R"(":"X"}}]})");
}

}  // namespace

TEST(TidalPageBuilders, RecommendationsAreTheMixesThatHoldPlaylistsAtMost20) {
    std::vector<TidalPages::MixFetched> fetched;
    // Of the 25 mixes, index 1 holds a track, index 3 has no id and index 4 has no title; the rest
    // are ordinary. That leaves 24 that could be shown, more than the limit of 20.
    for (int i = 0; i < 25; ++i)
        fetched.push_back({i == 3 ? "" : "mix-" + std::to_string(i), i == 4 ? "" : "Mix " + std::to_string(i),
                           mixOf(i == 1 ? "tracks" : "playlists")});
    const BrowsePage page = TidalPages::recommendations(fetched);
    ASSERT_EQ(page.sections.size(), 20u);
    EXPECT_EQ(page.sections[0].id, "mix-0");
    EXPECT_EQ(page.sections[1].id, "mix-2");  // the mix of tracks is left out
    // This is the mix at index 3, moved up one place by the dropped one. Its empty id is replaced
    // by a made one, so the section can still be told apart.
    EXPECT_EQ(page.sections[2].id, "group-3");
    // The mix at index 4 has no title and gets a general one.
    EXPECT_EQ(page.sections[3].title, "For you");
    // With index 1 dropped, the 20 places go to index 0 and indexes 2 to 20. The limit counts the
    // sections made and not the mixes looked at, which would have ended at "mix-19".
    EXPECT_EQ(page.sections[19].id, "mix-20");
    EXPECT_EQ(page.title, std::nullopt);
    for (const auto& section : page.sections) {
        ASSERT_EQ(section.items.size(), 1u);
        EXPECT_EQ(section.items[0].kind, BrowseItem::Kind::playlist);
        EXPECT_EQ(section.items[0].service, "tidal");
        EXPECT_EQ(section.more, std::nullopt);
    }

    std::vector<std::string> order;
    // Id, title and path are joined into one string per mix, so that a single comparison covers
    // the three fields, the number of mixes and their order.
    for (const TidalPages::Mix& mix : TidalPages::mixes()) order.push_back(mix.id + " " + mix.title + " " + mix.path);
    EXPECT_EQ(order, (std::vector<std::string>{"daily My Mixes /userDailyMixes/me",
                                               "discovery My Daily Discovery /userDiscoveryMixes/me",
                                               "new-releases My New Arrivals /userNewReleaseMixes/me"}));
}
