// A phone's TIDAL browse requests against a loopback stand-in of the web API: which path
// and "include" each kind asks for, the ids that may go into a path, an album's pages
// walked by cursor from the first page's relationship, the artist's name carried to the
// later pages of its albums, recommendations that survive a failing mix, and shared
// links by id.
#include <gtest/gtest.h>

#include <QUrlQuery>

#include "app/player/tidal_browser.h"
#include "tests/app/account/account_service.h"
#include "tests/app/player/tidal_signed_in.h"
#include "tests/app/run_task.h"

using namespace korvel::app;
using korvel::app::testing::AccountService;
using korvel::app::testing::ServedReply;
using korvel::app::testing::ServedRequest;
using korvel::app::testing::run;
using korvel::app::testing::signedInTidal;

namespace tidal_browser_test {

using json = nlohmann::json;

// For comparing what was sent without regard to order. Of a repeated name only the first value is
// kept, because emplace doesn't overwrite.
std::map<std::string, std::string> queryOf(const std::string& path) {
    std::map<std::string, std::string> out;
    const auto at = path.find('?');
    if (at == std::string::npos) return out;
    for (const auto& [key, value] : QUrlQuery(QString::fromStdString(path.substr(at + 1))).queryItems(QUrl::FullyDecoded))
        out.emplace(key.toStdString(), value.toStdString());
    return out;
}

// A bare reference, as relationships and lists hold it. The title is only in the full resource
// that track() makes, which the replies put under "included"; the browser has to join the two by
// id.
json trackRef(int n) { return {{"id", std::to_string(n)}, {"type", "tracks"}}; }
json track(int n) {
    return {{"id", std::to_string(n)}, {"type", "tracks"}, {"attributes", {{"title", "Song " + std::to_string(n)}}}};
}

// An album of `count` songs served `size` a page; a page's cursor is "at-" and its first
// entry's number.
struct Album {
    // Songs are numbered from 0, so the page after `size` songs begins with "Song <size>". With
    // count 45 and size 20 the pages are 0 to 19, 20 to 39 and 40 to 44.
    int count;
    int size;
    // Gives the way on in both forms, as a path under "next" and as a bare cursor in the meta
    // data. `next` is the number of the first song on the following page.
    json links(int next) const {
        return {{"next", "/albums/9/relationships/items?page[cursor]=at-" + std::to_string(next)},
                {"meta", {{"nextCursor", "at-" + std::to_string(next)}}}};
    }
    // The album itself: its songs are nested in the "items" relationship, and the link to more of
    // them is in there too, not at the top. There is no link when the first page holds the whole
    // album.
    ServedReply first(const ServedRequest&) const {
        json refs = nlohmann::json::array(), included = nlohmann::json::array();
        for (int i = 0; i < std::min(size, count); ++i) refs.push_back(trackRef(i)), included.push_back(track(i));
        json items = {{"data", refs}};
        if (size < count) items["links"] = links(size);
        return ServedReply::json({{"data",
                                   {{"id", "9"},
                                    {"type", "albums"},
                                    {"attributes", {{"title", "Long"}}},
                                    {"relationships", {{"items", items}}}}},
                                  {"included", included}});
    }
    // A further page of the songs alone, where references and links are at the top level. Without
    // a cursor it starts at song 0, which is how a browser that hasn't seen the album gets its
    // first page.
    ServedReply later(const ServedRequest& r) const {
        const auto query = queryOf(r.path);
        const auto cursor = query.find("page[cursor]");
        // Drops the three characters of "at-" and reads the rest as a number: "at-40" gives 40.
        const int from = cursor == query.end() ? 0 : std::stoi(cursor->second.substr(3));
        json refs = nlohmann::json::array(), included = nlohmann::json::array();
        for (int i = from; i < std::min(from + size, count); ++i) refs.push_back(trackRef(i)), included.push_back(track(i));
        json reply = {{"data", refs}, {"included", included}};
        // For 45 songs the page from 40 would reach 60, so it holds the last five and has no link;
        // that missing link is how the browser knows the list has ended.
        if (from + size < count) reply["links"] = links(from + size);
        return ServedReply::json(reply);
    }
};

// A signed-in client and a browser on top of it. The browser is held by pointer so that a test can
// replace it with one that remembers nothing while the client and the service stay.
struct TidalBrowserRig : ::testing::Test {
    AccountService service{false};
    VirtualExecutor main;
    std::shared_ptr<TidalAPI> api = signedInTidal(service);
    std::unique_ptr<TidalBrowser> browser = std::make_unique<TidalBrowser>(api);

    // Serves album 9 both as itself and as a list of its songs. The album is copied into the
    // handlers, so a temporary may be passed, and a second call replaces the first album.
    void serve(const Album& album) {
        service.route("GET v2/albums/9", [album](const ServedRequest& r) { return album.first(r); });
        service.route("GET v2/albums/9/relationships/items", [album](const ServedRequest& r) { return album.later(r); });
    }
    static PlayerBrowse asking(const char* kind, std::optional<std::string> id = std::nullopt,
                               std::optional<std::int64_t> offset = std::nullopt) {
        PlayerBrowse r;
        r.service = "tidal";
        r.kind = kind;
        r.id = std::move(id);
        r.offset = offset;
        return r;
    }
    // All requests the service has had, whatever their path. Setting up the signed-in client asks
    // for nothing, so a test that browses nothing finds 0 here.
    std::size_t asked() const { return service.requests().size(); }
};

// The titles in page order, for comparing a section's content in one go.
std::vector<std::string> titles(const BrowseSection& section) {
    std::vector<std::string> out;
    for (const BrowseItem& item : section.items) out.push_back(item.title);
    return out;
}

}  // namespace tidal_browser_test

using tidal_browser_test::Album;
using tidal_browser_test::TidalBrowserRig;
using tidal_browser_test::queryOf;
using tidal_browser_test::titles;
using tidal_browser_test::track;

TEST_F(TidalBrowserRig, EachKindAsksItsPathWithItsIncludesAndNothingElse) {
    struct Row {
        const char* kind;
        std::optional<std::string> id;
        std::optional<std::string> q;
        const char* route;
        std::map<std::string, std::string> query;
    };
    // Search and suggestions put the user's text into "filter[query]"; an artist, album or
    // playlist puts its id into the path; the library kinds use "me" and need neither.
    // "collapseBy" belongs to the artist alone.
    const std::vector<Row> rows = {
        {"search", std::nullopt, "hit me",
         "GET v2/searchResults",
         {{"filter[query]", "hit me"},
          {"include", "artists,albums,tracks,playlists,albums.coverArt,albums.artists,tracks.albums.coverArt,"
                      "tracks.artists,artists.profileArt"}}},
        {"suggest", std::nullopt, "hi",
         "GET v2/searchSuggestions",
         {{"filter[query]", "hi"},
          {"include", "directHits,directHits.coverArt,directHits.profileArt,directHits.artists,directHits.albums.coverArt"}}},
        {"artist", "12", std::nullopt,
         "GET v2/artists/12",
         {{"include", "albums,albums.coverArt,tracks,tracks.albums.coverArt,similarArtists,similarArtists.profileArt,profileArt"},
          {"collapseBy", "FINGERPRINT"}}},
        {"album", "9", std::nullopt, "GET v2/albums/9", {{"include", "items,items.artists,artists,coverArt"}}},
        {"playlist", "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0", std::nullopt,
         "GET v2/playlists/0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0",
         {{"include", "coverArt,items,items.artists,items.albums.coverArt"}}},
        {"library-playlists", std::nullopt, std::nullopt, "GET v2/userCollectionPlaylists/me/relationships/items",
         {{"include", "items,items.coverArt"}}},
        {"library-albums", std::nullopt, std::nullopt, "GET v2/userCollectionAlbums/me/relationships/items",
         {{"include", "items,items.coverArt,items.artists"}}},
        {"library-songs", std::nullopt, std::nullopt, "GET v2/userCollectionTracks/me/relationships/items",
         {{"include", "items,items.artists,items.albums.coverArt"}}},
        {"library-artists", std::nullopt, std::nullopt, "GET v2/userCollectionArtists/me/relationships/items",
         {{"include", "items,items.profileArt"}}},
    };
    for (const Row& row : rows) {
        // An empty list is enough for every kind here: the page that comes of it is dropped, and
        // only the request is looked at.
        service.route(std::string(row.route), [](const ServedRequest&) { return ServedReply::json({{"data", nlohmann::json::array()}}); });
        PlayerBrowse request = asking(row.kind, row.id);
        request.q = row.q;
        run(main, browser->page(request));
        const std::string route = service.routes().back();
        EXPECT_EQ(route.substr(0, route.find('?')), row.route) << row.kind;
        auto expected = row.query;
        expected["countryCode"] = "NO";  // the account's, added by the client
        // The whole query is compared, so an item too many fails the row just as a missing one
        // does.
        EXPECT_EQ(queryOf(service.requests().back().path), expected) << row.kind;
    }
}

TEST_F(TidalBrowserRig, KindsAndIdsItDoesNotServeFailBeforeAnythingIsAsked) {
    // A kind the browser doesn't know has its own exception, which carries the kind and a sentence
    // for the phone. ADD_FAILURE is reached only if nothing was thrown.
    try {
        run(main, browser->page(asking("charts")));
        ADD_FAILURE() << "charts browsed";
    } catch (const TidalBrowser::UnknownKind& e) {
        EXPECT_EQ(e.kind, "charts");
        EXPECT_STREQ(e.what(), "korvel on this computer can't browse charts on TIDAL.");
    }
    // Each of these ids, put into a path as it is, would ask for something else: "../users/me"
    // leaves the kind's own path, "9?x=1" adds a query and "9/items" goes a level deeper. A
    // missing or empty id would leave the path without its last part.
    for (const char* kind : {"artist", "album", "playlist"})
        for (std::optional<std::string> id : {std::optional<std::string>(), std::optional<std::string>(""),
                                              std::optional<std::string>("9 1"), std::optional<std::string>("../users/me"),
                                              std::optional<std::string>("9?x=1"), std::optional<std::string>("9/items")}) {
            try {
                run(main, browser->page(asking(kind, id)));
                ADD_FAILURE() << kind << " " << id.value_or("(none)");
            } catch (const TidalError& e) {
                // The error names no country, although the account has one: the id is turned down
                // before the client, which knows the country, is asked.
                EXPECT_EQ(e, TidalError::notFound(std::nullopt)) << kind;
            }
        }
    EXPECT_EQ(asked(), 0u);
    // Letters of any script, digits and "-" pass.
    service.route("GET v2/artists/Ab-9%C3%A9", [](const ServedRequest&) { return ServedReply::json({{"data", nlohmann::json::array()}}); });
    // The accented letter passes the check and goes into the path as its two UTF-8 bytes,
    // percent-encoded: %C3%A9.
    run(main, browser->page(asking("artist", "Ab-9\u00e9")));
    EXPECT_EQ(asked(), 1u);
}

TEST_F(TidalBrowserRig, AnAlbumsSongsArePagedByTheCursorsOfItsFirstPage) {
    serve(Album{45, 20});
    struct Row {
        std::int64_t offset;
        std::size_t requests;
        std::size_t songs;
        std::optional<std::int64_t> more;
        std::optional<std::string> cursor;  // sent with the last request
    };
    // The order of the rows matters. The first teaches the browser the cursor for offset 20, the
    // second the one for 40, and so each row costs a single request. `more` is the offset to ask
    // for next: 20, then 40, then none after the last five songs.
    const Row rows[] = {
        {0, 1, 20, 20, std::nullopt},  // the album itself, its first 20 songs
        {20, 1, 20, 40, "at-20"},      // the first page's cursor, remembered
        {40, 1, 5, std::nullopt, "at-40"},
        {-3, 1, 20, 20, std::nullopt},  // a negative offset is the start
    };
    for (const Row& row : rows) {
        const std::size_t before = asked();
        const BrowsePage page = run(main, browser->page(asking("album", "9", row.offset)));
        EXPECT_EQ(asked() - before, row.requests) << row.offset;
        ASSERT_EQ(page.sections.size(), 1u) << row.offset;
        EXPECT_EQ(page.sections[0].id, "songs");
        EXPECT_EQ(page.sections[0].items.size(), row.songs) << row.offset;
        EXPECT_EQ(page.sections[0].more, row.more) << row.offset;
        const auto query = queryOf(service.requests().back().path);
        const auto cursor = query.find("page[cursor]");
        EXPECT_EQ(cursor == query.end() ? std::nullopt : std::optional(cursor->second), row.cursor) << row.offset;
    }

    // A browser that has seen nothing walks from the start of the list: two requests for
    // offset 20; offset 25 is no page's start, an empty page; far off is refused.
    browser = std::make_unique<TidalBrowser>(api);
    std::size_t before = asked();
    // Nothing is remembered, so the browser first fetches the list from its start to learn the
    // cursor for 20, then the page itself.
    EXPECT_EQ(titles(run(main, browser->page(asking("album", "9", 20))).sections.at(0)).front(), "Song 20");
    EXPECT_EQ(asked() - before, 2u);
    // Pages begin at 0, 20 and 40, and the service can only be asked by their cursors, so no
    // request could begin at song 25. The answer is an empty section with nothing more to follow,
    // not an error.
    const BrowsePage between = run(main, browser->page(asking("album", "9", 25)));
    ASSERT_EQ(between.sections.size(), 1u);
    EXPECT_TRUE(between.sections[0].items.empty());
    EXPECT_EQ(between.sections[0].more, std::nullopt);

    serve(Album{10'000, 20});
    // A new browser again, because the one before remembers cursors for the 45-song album, which
    // has the same id.
    browser = std::make_unique<TidalBrowser>(api);
    before = asked();
    // At 20 songs a page, offset 10,000 is 500 pages away. The walk has to give up with TooFar,
    // and the count below shows that it did so within its limit of requests and didn't first go
    // through the whole list.
    EXPECT_THROW(run(main, browser->page(asking("album", "9", 10'000))), TidalBrowser::TooFar);
    EXPECT_LE(asked() - before, static_cast<std::size_t>(TidalBrowser::kMostPagesWalked));
}

TEST_F(TidalBrowserRig, AnArtistsLaterAlbumsCarryTheNameOfItsFirstPage) {
    const nlohmann::json albumRef = {{"id", "501"}, {"type", "albums"}};
    // The first page has one album, so the next page starts at offset 1, and the cursor "c1"
    // belongs to that offset.
    service.route("GET v2/artists/12", [albumRef](const ServedRequest&) {
        return ServedReply::json(
            {{"data",
              {{"id", "12"},
               {"type", "artists"},
               {"attributes", {{"name", "Band"}}},
               {"relationships",
                {{"albums",
                  {{"data", {albumRef}},
                   {"links", {{"next", "/artists/12/relationships/albums?page[cursor]=c1"}, {"meta", {{"nextCursor", "c1"}}}}}}}}}}},
             {"included", {{{"id", "501"}, {"type", "albums"}, {"attributes", {{"title", "First"}}}}}}});
    });
    service.route("GET v2/artists/12/relationships/albums", [](const ServedRequest& r) {
        // Checked inside the handler, as the later page must be fetched with the cursor from the
        // artist's own reply and not from the start of the list.
        EXPECT_EQ(queryOf(r.path)["page[cursor]"], "c1");
        return ServedReply::json({{"data", {{{"id", "502"}, {"type", "albums"}}, {{"id", "503"}, {"type", "albums"}}}},
                                  {"included", {{{"id", "502"}, {"type", "albums"}, {"attributes", {{"title", "Second"}}}}}}});
    });
    const BrowsePage first = run(main, browser->page(asking("artist", "12")));
    EXPECT_EQ(first.title, "Band");
    // This has to be the same browser as for the first page: the reply to this request names no
    // artist, so the name can only come from what was remembered.
    const BrowsePage later = run(main, browser->page(asking("artist", "12", 1)));
    ASSERT_EQ(later.sections.size(), 1u);
    EXPECT_EQ(later.sections[0].id, "albums");
    // 503 has no included resource: dropped. 502 names no artist of its own.
    ASSERT_EQ(later.sections[0].items.size(), 1u);
    EXPECT_EQ(later.sections[0].items[0].title, "Second");
    // The subtitle of an album is its artist. The included album has no artists of its own, and
    // without the remembered name this line would be blank on later pages though filled on the
    // first.
    EXPECT_EQ(later.sections[0].items[0].subtitle, "Band");
    EXPECT_EQ(later.sections[0].more, std::nullopt);
    // The later page must be asked for with the same collapsing as the artist's first page, since
    // the cursor and the offset were counted on that list.
    EXPECT_EQ(queryOf(service.requests().back().path)["collapseBy"], "FINGERPRINT");
}

TEST_F(TidalBrowserRig, RecommendationsShowTheMixesThatCameAndFailOnlyWhenNoneDid) {
    // Makes a handler that serves one mix holding one playlist, with `name` as both its id and its
    // title. The pointer is kept in the handler, which is fine for the string literals passed
    // here.
    const auto mix = [](const char* name) {
        return [name](const ServedRequest&) {
            return ServedReply::json(
                {{"data",
                  {{{"id", "m"}, {"type", "playlists"}, {"relationships", {{"items", {{"data", {{{"id", name}, {"type", "playlists"}}}}}}}}}}},
                 {"included", {{{"id", name}, {"type", "playlists"}, {"attributes", {{"name", name}}}}}}});
        };
    };
    service.route("GET v2/userDailyMixes/me", mix("daily list"));
    // The failing mix is the middle one, so the page shows both that what came before it is kept
    // and that the one after it is still asked for.
    service.route("GET v2/userDiscoveryMixes/me", [](const ServedRequest&) { return ServedReply::error(500, "down"); });
    service.route("GET v2/userNewReleaseMixes/me", mix("new list"));
    const BrowsePage page = run(main, browser->page(asking("recommendations")));
    // The failed mix leaves no empty section and no error behind; the new releases simply move up
    // to second place.
    ASSERT_EQ(page.sections.size(), 2u);
    EXPECT_EQ(page.sections[0].id, "daily");
    EXPECT_EQ(page.sections[0].title, "My Mixes");
    EXPECT_EQ(titles(page.sections[0]), std::vector<std::string>{"daily list"});
    EXPECT_EQ(page.sections[1].id, "new-releases");
    EXPECT_EQ(page.sections[1].title, "My New Arrivals");
    std::vector<std::string> order;
    for (const std::string& route : service.routes()) order.push_back(route.substr(0, route.find('?')));
    // Asked one after another in this order. The list of routes keeps growing, so this has to be
    // compared before the second page is requested below.
    EXPECT_EQ(order, (std::vector<std::string>{"GET v2/userDailyMixes/me", "GET v2/userDiscoveryMixes/me",
                                               "GET v2/userNewReleaseMixes/me"}));

    // All three failing: the first mix's failure.
    service.route("GET v2/userDailyMixes/me", [](const ServedRequest&) { return ServedReply::error(503, "down"); });
    // The discovery mix still answers 500 from before, so now all three fail. Only the daily mix
    // says 503, which is how the check below can tell that the first failure is the one passed on.
    service.route("GET v2/userNewReleaseMixes/me", [](const ServedRequest&) { return ServedReply::error(500, "down"); });
    try {
        run(main, browser->page(asking("recommendations")));
        ADD_FAILURE() << "no mix came, yet a page did";
    } catch (const TidalError& e) {
        EXPECT_EQ(e, TidalError::failed(503));
    }
}

TEST_F(TidalBrowserRig, ALinkFindsItsItemByIdAndNothingForAnIdThatIsNotTheCatalogues) {
    service.route("GET v2/tracks/12345678901234567890", [](const ServedRequest&) {
        return ServedReply::json({{"data", track(7)}});
    });
    service.route("GET v2/tracks/55", [](const ServedRequest&) { return ServedReply::error(404, "gone"); });
    service.route("GET v2/playlists/0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0", [](const ServedRequest&) {
        return ServedReply::json({{"data",
                                   {{"id", "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0"},
                                    {"type", "playlists"},
                                    {"attributes", {{"name", "Mine"}, {"numberOfItems", 12}}}}}});
    });
    // Each kind has its own shape of id: a playlist's is a UUID, so "123" is none, and a song's is
    // at most 20 digits, so the one with 21 is turned down. Both give nothing instead of an error,
    // and no request is made.
    EXPECT_EQ(run(main, browser->linked(MusicLink::Kind::playlist, "123")), std::nullopt);
    EXPECT_EQ(run(main, browser->linked(MusicLink::Kind::song, "123456789012345678901")), std::nullopt);
    EXPECT_EQ(asked(), 0u);
    // Twenty digits are still an id, and this one is larger than a signed 64-bit number can hold,
    // so it has to stay text all the way into the path.
    const auto song = run(main, browser->linked(MusicLink::Kind::song, "12345678901234567890"));
    ASSERT_TRUE(song);
    // The title comes from the served resource, which is track 7, and not from the id in the link.
    EXPECT_EQ(song->title, "Song 7");
    EXPECT_EQ(song->service, "tidal");
    EXPECT_EQ(queryOf(service.requests().back().path)["include"], "albums,albums.coverArt,artists");
    // A 404 means that the link leads to nothing here, which is an answer and not a failure, so
    // the caller gets none.
    EXPECT_EQ(run(main, browser->linked(MusicLink::Kind::song, "55")), std::nullopt);
    const auto playlist = run(main, browser->linked(MusicLink::Kind::playlist, "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0"));
    ASSERT_TRUE(playlist);
    EXPECT_EQ(playlist->kind, BrowseItem::Kind::playlist);
    // Made from "numberOfItems"; the playlist's songs aren't fetched for it.
    EXPECT_EQ(playlist->subtitle, "12 songs");
    EXPECT_EQ(playlist->service, "tidal");
    // Other failures are passed on.
    service.route("GET v2/albums/77", [](const ServedRequest&) { return ServedReply::error(500, "down"); });
    // With a 500 it isn't known whether the album exists, so it mustn't look like the 404 above.
    EXPECT_THROW(run(main, browser->linked(MusicLink::Kind::album, "77")), TidalError);
}
