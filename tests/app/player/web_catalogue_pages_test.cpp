// TIDAL's artist and playlist pages against a loopback stand-in of its web API (JSON:API
// documents): what each page holds, an artist's albums paged by cursor, a picture that is
// not a web address dropped, and ids that are not the catalogue's refused unasked.
#include <gtest/gtest.h>

#include <algorithm>

#include <QUrlQuery>

#include "app/client/network.h"
#include "app/player/web_catalogue.h"
#include "tests/app/account/account_service.h"
#include "tests/app/memory_secret_store.h"
#include "tests/app/player/tidal_fixture.h"
#include "tests/app/run_task.h"

using namespace korvel::app;
using korvel::app::testing::AccountService;
using korvel::app::testing::ServedReply;
using korvel::app::testing::ServedRequest;
using korvel::app::testing::run;
namespace tidal = korvel::app::testing::tidal;

namespace {
namespace web_catalogue_pages_test {

using tidal::queryValue;

// An artist of two top songs, one similar artist and `count` albums served 50 a page by
// cursor (the first page in the artist's own "albums" relationship); an editorial
// playlist of three songs.
void serveArtistAndPlaylist(AccountService& service, int count) {
    // Makes albums for the half-open range [from, to). The index goes into both id and title, so a
    // title shows which page it came from: albums(50, 60) gives "Album 50" to "Album 59" with ids
    // 550 to 559. No artist is set here, which matters to the subtitle checks in the artist test.
    auto albums = [](int from, int to) {
        std::vector<tidal::Resource> out;
        for (int i = from; i < to; ++i)
            out.push_back(tidal::album({.id = std::to_string(500 + i), .title = "Album " + std::to_string(i)}));
        return out;
    };
    // Gives the cursor of the page after the one at `start`, or none when that page reaches the
    // end. With count 60, start 0 gives "c50" and start 50 gives none. The >= means a list of
    // exactly 50 has no second page.
    auto cursorAfter = [count](int start) -> std::optional<std::string> {
        if (start + 50 >= count) return std::nullopt;
        return "c" + std::to_string(start + 50);
    };
    // The handlers capture by value because they run when the catalogue asks, after this function
    // has returned. A reference to `count`, `albums` or `cursorAfter` would dangle by then.
    service.route("GET v2/artists/7/relationships/albums", [=](const ServedRequest& r) {
        if (r.authorization != "Bearer a1") return ServedReply::error(401, "token");
        const std::string c = queryValue(r.path, "page[cursor]");
        // Undoes cursorAfter: "c50" loses its letter and reads as 50. A request without a cursor
        // starts at the first album.
        const int start = c.empty() ? 0 : std::stoi(c.substr(1));
        return ServedReply::json(tidal::page(albums(start, std::min(count, start + 50)), cursorAfter(start)));
    });
    service.route("GET v2/artists/7", [=](const ServedRequest& r) {
        if (r.authorization != "Bearer a1") return ServedReply::error(401, "token");
        tidal::Resource band = tidal::artist("Band", "7", "https://images.example/band.jpg");
        const tidal::Album record{.id = "5", .title = "Record", .artist = "Band", .artistId = "7"};
        tidal::relate(band, "tracks",
                      {tidal::track({.id = "21", .title = "Second", .artist = "Band", .artistId = "7", .album = record}),
                       tidal::track({.id = "24", .title = "Third", .artist = "Band", .artistId = "7", .album = record})});
        // The min keeps a short list from being padded to 50; with count 0 the relationship is
        // empty and has no cursor.
        tidal::relate(band, "albums", albums(0, std::min(count, 50)), cursorAfter(0), true);
        tidal::relate(band, "similarArtists", {tidal::artist("Other Band", "8")});
        return ServedReply::json(tidal::document(band));
    });
    service.route("GET v2/playlists/0d5165ae-81e3-4864-ab7d-6f4d1e7d2a5c", [](const ServedRequest& r) {
        if (r.authorization != "Bearer a1") return ServedReply::error(401, "token");
        // The cover is a well-formed URL with a scheme other than http or https, so the playlist
        // test shows that the scheme is checked, not merely that a URL is present.
        tidal::Resource mix = tidal::playlist({.id = "0d5165ae-81e3-4864-ab7d-6f4d1e7d2a5c", .name = "Mix",
                                               .playlistType = "EDITORIAL", .numberOfItems = 3, .cover = "file:///etc/passwd"});
        std::vector<tidal::Resource> items;
        for (int i = 0; i < 3; ++i)
            items.push_back(tidal::track({.id = std::to_string(30 + i), .title = "Mixed " + std::to_string(i), .artist = "Band", .artistId = "7"}));
        tidal::relate(mix, "items", items, std::nullopt, true);
        return ServedReply::json(tidal::document(mix));
    });
}

PlayerBrowse pageOf(const char* kind, const std::string& id, std::int64_t offset) {
    PlayerBrowse r;
    r.service = "tidal";
    r.kind = kind;
    r.id = id;
    r.offset = offset;
    return r;
}

std::vector<std::string> titles(const BrowseSection& section) {
    std::vector<std::string> out;
    for (const auto& item : section.items) out.push_back(item.title);
    return out;
}

// GoogleTest builds a new fixture for each test, so the request log and whatever the catalogue has
// learnt start empty and exact request counts hold. Members are destroyed in reverse order, so the
// catalogue goes before the store, executor and service it was given.
struct PagesRig : ::testing::Test {
    AccountService service{false};
    VirtualExecutor main;
    std::shared_ptr<korvel::app::testing::MemorySecretStore> secrets =
        std::make_shared<korvel::app::testing::MemorySecretStore>();
    std::unique_ptr<WebCatalogue> catalogue;

    void SetUp() override {
        const QUrl base(QString::fromStdString(service.base()));
        WebCatalogue::Endpoints endpoints{base.resolved(QUrl("v2")), base.resolved(QUrl("authorize")),
                                          base.resolved(QUrl("oauth/token")), "Qe7ZtuPd2mKrBx4W"};
        catalogue = std::make_unique<WebCatalogue>(endpoints, qtTransport, secrets, main);
        // The routes answer 401 to any token but a1, so this must be stored before a test asks for
        // its first page.
        secrets->write("tokens", R"({"access_token":"a1","refresh_token":"r1"})");
    }
    // Counts the logged requests that begin with `route`: rfind from position 0 can match only at
    // the start. A short prefix also counts longer paths, so callers must end it where they mean
    // it to end.
    std::size_t asked(const std::string& route) {
        std::size_t n = 0;
        for (const auto& r : service.routes()) n += r.rfind(route, 0) == 0;
        return n;
    }
    // Runs the task and returns its MusicServiceError text, or "" if it succeeded. Any other
    // exception passes through and fails the test.
    std::string failure(Task<BrowsePage> task) {
        try {
            run(main, std::move(task));
        } catch (const MusicServiceError& e) {
            return e.what();
        }
        return "";
    }
};

TEST_F(PagesRig, AnArtistPageHoldsItsTopSongsAlbumsAndSimilarArtistsAndPagesItsAlbumsByCursor) {
    // Sixty albums make one full page and a second of ten, the least that shows both a cursor
    // followed and a list ending.
    serveArtistAndPlaylist(service, 60);
    const BrowsePage first = run(main, catalogue->page(pageOf("artist", "7", 0)));
    EXPECT_EQ(first.title, "Band");
    EXPECT_EQ(first.artwork, "https://images.example/band.jpg");
    // ASSERT stops the test here, since indexing a missing section below would be undefined
    // behaviour.
    ASSERT_EQ(first.sections.size(), 3u);
    EXPECT_EQ(first.sections[0].id, "top-songs");
    EXPECT_EQ(titles(first.sections[0]), (std::vector<std::string>{"Second", "Third"}));
    EXPECT_EQ(first.sections[0].items[0].kind, BrowseItem::Kind::song);
    EXPECT_EQ(first.sections[1].id, "albums");
    EXPECT_EQ(first.sections[1].items.size(), 50u);
    EXPECT_EQ(first.sections[1].items[0].kind, BrowseItem::Kind::album);
    EXPECT_EQ(first.sections[1].items[0].subtitle, "Band");
    // `more` is the offset to ask for next, and the later request below passes the same 50 back.
    EXPECT_EQ(first.sections[1].more, 50);
    EXPECT_EQ(first.sections[2].id, "similar");
    EXPECT_EQ(titles(first.sections[2]), std::vector<std::string>{"Other Band"});
    EXPECT_EQ(first.sections[2].items[0].kind, BrowseItem::Kind::artist);

    // Further albums: their page alone, from the cursor the first page gave.
    const BrowsePage later = run(main, catalogue->page(pageOf("artist", "7", 50)));
    ASSERT_EQ(later.sections.size(), 1u);
    EXPECT_EQ(later.sections[0].id, "albums");
    EXPECT_EQ(later.sections[0].items.size(), 10u);
    EXPECT_EQ(later.sections[0].items[0].title, "Album 50");
    EXPECT_EQ(later.sections[0].more, std::nullopt);
    // The artist's name, learnt from its first page, names the later albums' artist.
    EXPECT_EQ(later.sections[0].items[0].subtitle, "Band");
    EXPECT_EQ(queryValue(service.requests().back().path, "page[cursor]"), "c50");
    // One, not two: the first 50 albums came inside the artist's own document.
    EXPECT_EQ(asked("GET v2/artists/7/relationships/albums"), 1u);
    // The artist's own record was asked once, for the first page only.
    EXPECT_EQ(asked("GET v2/artists/7?"), 1u);
}

TEST_F(PagesRig, APlaylistPageHoldsItsSongsByItsCuratorAndDropsAnArtworkThatIsNotWeb) {
    serveArtistAndPlaylist(service, 0);
    const BrowsePage page = run(main, catalogue->page(pageOf("playlist", "0d5165ae-81e3-4864-ab7d-6f4d1e7d2a5c", 0)));
    EXPECT_EQ(page.title, "Mix");
    EXPECT_EQ(page.subtitle, "TIDAL");  // an editorial playlist's curator
    EXPECT_EQ(page.artwork, std::nullopt);
    ASSERT_EQ(page.sections.size(), 1u);
    EXPECT_EQ(titles(page.sections[0]), (std::vector<std::string>{"Mixed 0", "Mixed 1", "Mixed 2"}));
    EXPECT_EQ(page.sections[0].more, std::nullopt);
}

TEST_F(PagesRig, ArtistAndPlaylistIdsThatCannotBeAPathSegmentAreRefusedBeforeAnythingIsAsked) {
    serveArtistAndPlaylist(service, 10);
    const struct {
        const char* kind;
        const char* id;
        // The message is the same for every row, so this count alone tells an id refused locally
        // from one the service did not find. The 21-digit id is too long for a 64-bit integer, yet
        // it must still be asked about, so ids have to be handled as text.
        std::size_t asked;  // requests made: an id that fits a path is asked about, and not found
    } rows[] = {{"artist", "", 0},
                {"artist", "../users/me", 0},
                {"artist", "7/albums", 0},
                {"artist", "7?limit=1000", 0},
                {"artist", "123456789012345678901", 1},
                {"playlist", "", 0},
                {"playlist", "../../users/me", 0},
                {"playlist", "0d5165ae-81e3-4864-ab7d-6f4d1e7d2a5c/../x", 0},
                {"playlist", "mix", 1},
                {"playlist", "7", 1}};
    for (const auto& r : rows) {
        // The log grows across rows, so each row is measured as a difference. By "mix" the long
        // artist id has already added one request, and "mix" takes the total from 1 to 2.
        const std::size_t before = service.routes().size();
        EXPECT_EQ(failure(catalogue->page(pageOf(r.kind, r.id, 0))), "That isn't on TIDAL any more.") << r.kind << " " << r.id;
        EXPECT_EQ(service.routes().size() - before, r.asked) << r.kind << " " << r.id;
    }
}

}  // namespace web_catalogue_pages_test
}  // namespace
