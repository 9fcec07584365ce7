// TIDAL's look-up of one item by id (a shared link's) against a loopback stand-in of its
// web API (JSON:API documents): each kind read from its own record, ids that are not the
// catalogue's refused before anything is asked, an id the service doesn't know found
// nowhere, other failures passed on, and an answer past the bound refused whole.
#include <gtest/gtest.h>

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
namespace web_catalogue_lookup_test {

using Kind = MusicLink::Kind;
const char* const kList = "0d5165ae-81e3-4864-ab7d-6f4d1e7d2a5c";

struct LookUpRig : ::testing::Test {
    AccountService service{false};
    VirtualExecutor main;
    std::shared_ptr<korvel::app::testing::MemorySecretStore> secrets =
        std::make_shared<korvel::app::testing::MemorySecretStore>();
    WebCatalogue::Endpoints endpoints;
    std::unique_ptr<WebCatalogue> catalogue;

    void SetUp() override {
        const QUrl base(QString::fromStdString(service.base()));
        endpoints = {base.resolved(QUrl("v2")), base.resolved(QUrl("authorize")), base.resolved(QUrl("oauth/token")),
                     "Qe7ZtuPd2mKrBx4W"};
        catalogue = std::make_unique<WebCatalogue>(endpoints, qtTransport, secrets, main);
        secrets->write("tokens", R"({"access_token":"a1","refresh_token":"r1"})");
    }
    // A document the service answers with this computer's token only.
    void serve(const std::string& route, nlohmann::json record) {
        service.route(route, [record](const ServedRequest& r) {
            return r.authorization == "Bearer a1" ? ServedReply::json(record) : ServedReply::error(401, "token");
        });
    }
    // What was asked, by method and path, the query left out.
    std::vector<std::string> routes() const {
        std::vector<std::string> out;
        for (const auto& r : service.routes()) out.push_back(r.substr(0, r.find('?')));
        return out;
    }
    std::optional<BrowseItem> look(Kind kind, const std::string& id) { return run(main, catalogue->linked(kind, id)); }
    std::string failure(Kind kind, const std::string& id) {
        try {
            run(main, catalogue->linked(kind, id));
        } catch (const MusicServiceError& e) {
            return e.what();
        }
        return "";
    }
};

TEST_F(LookUpRig, EachKindIsReadFromItsOwnRecord) {
    const std::string longPicture = "https://images.example/" + std::string(300, 'p') + ".jpg";
    const tidal::Album record{.id = "5", .title = "Record", .artist = "Band", .artistId = "7", .cover = longPicture};
    serve("GET v2/tracks/21", tidal::document(tidal::track(
                                  {.id = "21", .title = "Second", .artist = "Band", .artistId = "7", .album = record, .duration = "PT3M35.5S"})));
    serve("GET v2/albums/5", tidal::document(tidal::album({.id = "5", .title = "Record", .artist = "Band", .artistId = "7",
                                                           .cover = "file:///etc/passwd", .releaseDate = "2020-03-01"})));
    serve("GET v2/artists/7", tidal::document(tidal::artist("Band", "7", "https://images.example/band.jpg")));
    serve(std::string("GET v2/playlists/") + kList,
          tidal::document(tidal::playlist({.id = kList, .name = "Mix", .playlistType = "EDITORIAL", .numberOfItems = 3})));
    serve("GET v2/playlists/0123456789abcdef",
          tidal::document(tidal::playlist({.id = "0123456789abcdef", .name = "Radio", .playlistType = "MIX", .numberOfItems = 12})));
    serve("GET v2/tracks/22", tidal::document(tidal::track({.id = "22", .title = "Gone", .artist = "Band", .artistId = "7",
                                                            .availability = std::vector<std::string>{}})));

    const auto song = look(Kind::song, "21");
    ASSERT_TRUE(song);
    EXPECT_EQ(song->kind, BrowseItem::Kind::song);
    EXPECT_EQ(song->service, "tidal");
    EXPECT_EQ(song->id, "21");
    EXPECT_EQ(song->title, "Second");
    EXPECT_EQ(song->artist, "Band");
    EXPECT_EQ(song->subtitle, "Band");
    EXPECT_EQ(song->album, "Record");
    EXPECT_EQ(song->duration, 215.5);
    EXPECT_TRUE(song->playable);
    // A picture's address longer than a title's bound is kept whole, never cut.
    EXPECT_EQ(song->artwork, longPicture);

    const auto album = look(Kind::album, "5");
    ASSERT_TRUE(album);
    EXPECT_EQ(album->kind, BrowseItem::Kind::album);
    EXPECT_EQ(album->title, "Record");
    EXPECT_EQ(album->subtitle, "Band");
    EXPECT_EQ(album->released, "2020-03-01");
    EXPECT_EQ(album->artwork, std::nullopt);  // not a web address

    const auto artist = look(Kind::artist, "7");
    ASSERT_TRUE(artist);
    EXPECT_EQ(artist->kind, BrowseItem::Kind::artist);
    EXPECT_EQ(artist->title, "Band");
    EXPECT_EQ(artist->artwork, "https://images.example/band.jpg");

    const auto list = look(Kind::playlist, kList);
    ASSERT_TRUE(list);
    EXPECT_EQ(list->kind, BrowseItem::Kind::playlist);
    EXPECT_EQ(list->id, kList);
    EXPECT_EQ(list->title, "Mix");
    EXPECT_EQ(list->subtitle, "TIDAL");  // an editorial playlist's curator
    const auto mix = look(Kind::playlist, "0123456789abcdef");  // a mix: 16 hex digits
    ASSERT_TRUE(mix);
    EXPECT_EQ(mix->service, "tidal");
    EXPECT_EQ(mix->subtitle, "12 songs");  // a mix without a description: by its songs

    const auto gone = look(Kind::song, "22");
    ASSERT_TRUE(gone);
    EXPECT_FALSE(gone->playable);
    EXPECT_TRUE(gone->why.has_value());

    EXPECT_EQ(routes(), (std::vector<std::string>{"GET v2/tracks/21", "GET v2/albums/5", "GET v2/artists/7",
                                                  std::string("GET v2/playlists/") + kList, "GET v2/playlists/0123456789abcdef",
                                                  "GET v2/tracks/22"}));
    EXPECT_EQ(tidal::queryValue(service.requests().front().path, "include"), "albums,albums.coverArt,artists");
}

TEST_F(LookUpRig, IdsThatAreNotTheCataloguesAskNothingAndFindNothing) {
    const struct {
        Kind kind;
        std::string id;
    } refused[] = {{Kind::song, ""},
                   {Kind::song, "."},
                   {Kind::song, ".."},
                   {Kind::song, "../users/me"},
                   {Kind::song, "21/lyrics"},
                   {Kind::song, "21?limit=1000"},
                   {Kind::song, "21#x"},
                   {Kind::song, "123456789012345678901"},  // 21 digits
                   {Kind::album, "5/items"},
                   {Kind::album, "%2e%2e"},
                   {Kind::artist, "7 "},
                   {Kind::artist, "seven"},
                   {Kind::playlist, "123"},
                   {Kind::playlist, "../../users/me"},
                   {Kind::playlist, std::string(kList) + "/../x"},
                   {Kind::playlist, "0123456789abcdef0123456789abcdef0123456789"}};  // 42 hex digits
    for (const auto& r : refused) {
        EXPECT_EQ(look(r.kind, r.id), std::nullopt) << r.id;
    }
    EXPECT_TRUE(service.routes().empty());
    // The longest catalogue id is asked for.
    EXPECT_EQ(look(Kind::song, "12345678901234567890"), std::nullopt);
    EXPECT_EQ(routes(), std::vector<std::string>{"GET v2/tracks/12345678901234567890"});
}

TEST_F(LookUpRig, AnIdTheServiceDoesntKnowFindsNothingAndOtherFailuresArePassedOn) {
    service.route("GET v2/albums/6", [](const ServedRequest&) { return ServedReply::error(500, "down"); });
    serve("GET v2/artists/8", {{"data", "not a resource"}});
    serve("GET v2/tracks/23", {{"data", {{"id", "23"}, {"type", "tracks"}, {"attributes", nlohmann::json::object()}}}});  // no title
    service.route("GET v2/tracks/24", [](const ServedRequest&) { return ServedReply{200, "{\"data\":", {}}; });

    EXPECT_EQ(look(Kind::song, "99"), std::nullopt);  // 404
    EXPECT_EQ(look(Kind::artist, "8"), std::nullopt);
    EXPECT_EQ(look(Kind::song, "23"), std::nullopt);
    EXPECT_EQ(failure(Kind::album, "6"), "TIDAL on this computer couldn't load that. Try again.");
    EXPECT_EQ(failure(Kind::song, "24"), "TIDAL couldn't be reached from this computer. Try again.");

    // This computer signed out: said so, not taken for an item that isn't there.
    catalogue = std::make_unique<WebCatalogue>(endpoints, qtTransport, std::make_shared<korvel::app::testing::MemorySecretStore>(), main);
    EXPECT_EQ(failure(Kind::song, "21"), "TIDAL isn't signed in on this computer.");
}

TEST_F(LookUpRig, AnAnswerPastTheBoundIsRefusedWhole) {
    // A record whose title alone is larger than one answer may be: a read that stops at
    // the bound would otherwise hand on whatever came before the cut.
    serve("GET v2/tracks/21", tidal::document(tidal::track({.id = "21", .title = std::string(WebCatalogue::kMaxAnswer, 'x')})));
    EXPECT_EQ(failure(Kind::song, "21"), "TIDAL couldn't be reached from this computer. Try again.");
    // One that fits is read.
    serve("GET v2/tracks/25", tidal::document(tidal::track({.id = "25", .title = std::string(1000, 'y')})));
    const auto fits = look(Kind::song, "25");
    ASSERT_TRUE(fits);
    EXPECT_EQ(fits->title.size(), WebCatalogue::kMaxText);
}

}  // namespace web_catalogue_lookup_test
}  // namespace
