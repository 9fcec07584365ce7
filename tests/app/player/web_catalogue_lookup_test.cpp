// The streaming service's look-up of one item by id (a shared link's) against a loopback
// stand-in of its web API: each kind read from its own record, ids that are not the
// catalogue's refused before anything is asked, an id the service doesn't know found
// nowhere, other failures passed on, and an answer past the bound refused whole.
#include <gtest/gtest.h>

#include "app/client/network.h"
#include "app/player/web_catalogue.h"
#include "tests/app/account/account_service.h"
#include "tests/app/memory_secret_store.h"
#include "tests/app/run_task.h"

using namespace korvel::app;
using korvel::app::testing::AccountService;
using korvel::app::testing::ServedReply;
using korvel::app::testing::ServedRequest;
using korvel::app::testing::run;

namespace {
namespace web_catalogue_lookup_test {

using Kind = MusicLink::Kind;
const char* const kList = "0d5165ae-81e3-4864-ab7d-6f4d1e7d2a5c";

struct LookUpRig : ::testing::Test {
    AccountService service{false};
    VirtualExecutor main;
    std::shared_ptr<korvel::app::testing::MemorySecretStore> secrets =
        std::make_shared<korvel::app::testing::MemorySecretStore>();
    std::unique_ptr<WebCatalogue> catalogue;

    void SetUp() override {
        const QUrl base(QString::fromStdString(service.base()));
        WebCatalogue::Endpoints endpoints{base, base.resolved(QUrl("authorize")), base.resolved(QUrl("oauth/token")), "client-1"};
        catalogue = std::make_unique<WebCatalogue>(endpoints, qtTransport, secrets, main);
        secrets->write("tokens", R"({"access_token":"a1","refresh_token":"r1"})");
    }
    // A record the service answers with this computer's token only.
    void serve(const std::string& route, nlohmann::json record) {
        service.route(route, [record](const ServedRequest& r) {
            return r.authorization == "Bearer a1" ? ServedReply::json(record) : ServedReply::error(401, "token");
        });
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
    serve("GET tracks/21", {{"id", "21"},
                            {"title", "Second"},
                            {"artists", {{{"id", "7"}, {"name", "Band"}}}},
                            {"album", {{"id", "5"}, {"title", "Record"}, {"type", "ALBUM"}}},
                            {"duration", 215.5},
                            {"artwork", longPicture}});
    serve("GET albums/5", {{"id", "5"}, {"title", "Record"}, {"artist", "Band"}, {"released", "2020-03-01"},
                           {"artwork", "file:///etc/passwd"}});
    serve("GET artists/7", {{"id", "7"}, {"name", "Band"}, {"artwork", "https://images.example/band.jpg"}});
    serve(std::string("GET playlists/") + kList, {{"title", "Mix"}, {"creator", "Ann"}, {"tracks", 3}});
    serve("GET playlists/0123456789abcdef", {{"title", "Radio"}, {"tracks", 12}});
    serve("GET tracks/22", {{"id", "22"}, {"title", "Gone"}, {"artist", "Band"}, {"playable", false}});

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
    EXPECT_EQ(list->id, kList);  // the answer left its id out
    EXPECT_EQ(list->title, "Mix");
    EXPECT_EQ(list->subtitle, "Ann");
    const auto mix = look(Kind::playlist, "0123456789abcdef");  // a mix: 16 hex digits
    ASSERT_TRUE(mix);
    EXPECT_EQ(mix->service, "tidal");
    EXPECT_EQ(mix->subtitle, "12 songs");  // no creator: by its songs

    const auto gone = look(Kind::song, "22");
    ASSERT_TRUE(gone);
    EXPECT_FALSE(gone->playable);
    EXPECT_TRUE(gone->why.has_value());

    EXPECT_EQ(service.routes(), (std::vector<std::string>{"GET tracks/21", "GET albums/5", "GET artists/7",
                                                          std::string("GET playlists/") + kList, "GET playlists/0123456789abcdef",
                                                          "GET tracks/22"}));
}

TEST_F(LookUpRig, IdsThatAreNotTheCataloguesAskNothingAndFindNothing) {
    const struct {
        Kind kind;
        std::string id;
    } refused[] = {{Kind::song, ""},
                   {Kind::song, "."},
                   {Kind::song, ".."},
                   {Kind::song, "../users/me"},
                   {Kind::song, "21/stream"},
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
    EXPECT_EQ(service.routes(), std::vector<std::string>{"GET tracks/12345678901234567890"});
}

TEST_F(LookUpRig, AnIdTheServiceDoesntKnowFindsNothingAndOtherFailuresArePassedOn) {
    service.route("GET albums/6", [](const ServedRequest&) { return ServedReply::error(500, "down"); });
    serve("GET artists/8", nlohmann::json::array());  // not a record
    serve("GET tracks/23", {{"id", "23"}});           // a record without a title
    service.route("GET tracks/24", [](const ServedRequest&) { return ServedReply{200, "{\"title\":", {}}; });

    EXPECT_EQ(look(Kind::song, "99"), std::nullopt);  // 404
    EXPECT_EQ(look(Kind::artist, "8"), std::nullopt);
    EXPECT_EQ(look(Kind::song, "23"), std::nullopt);
    EXPECT_EQ(failure(Kind::album, "6"), "TIDAL couldn't be reached from this computer. Try again.");
    EXPECT_EQ(failure(Kind::song, "24"), "TIDAL couldn't be reached from this computer. Try again.");

    // This computer signed out: said so, not taken for an item that isn't there.
    secrets->remove("tokens");
    EXPECT_EQ(failure(Kind::song, "21"), "TIDAL isn't signed in on this computer.");
}

TEST_F(LookUpRig, AnAnswerPastTheBoundIsRefusedWhole) {
    // A record whose title alone is larger than one answer may be: a read that stops at
    // the bound would otherwise hand on whatever came before the cut.
    nlohmann::json huge = {{"id", "21"}, {"title", std::string(WebCatalogue::kMaxAnswer, 'x')}};
    serve("GET tracks/21", huge);
    EXPECT_EQ(failure(Kind::song, "21"), "TIDAL couldn't be reached from this computer. Try again.");
    // One that fits is read.
    serve("GET tracks/25", {{"id", "25"}, {"title", std::string(1000, 'y')}});
    const auto fits = look(Kind::song, "25");
    ASSERT_TRUE(fits);
    EXPECT_EQ(fits->title.size(), WebCatalogue::kMaxText);
}

}  // namespace web_catalogue_lookup_test
}  // namespace
