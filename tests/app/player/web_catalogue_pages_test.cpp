// The streaming service's artist and playlist pages against a loopback stand-in of its
// web API: what each page holds, an artist's albums paged by cursor, a picture that is
// not a web address dropped, and ids that are not the catalogue's refused unasked.
#include <gtest/gtest.h>

#include <algorithm>

#include <QUrlQuery>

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
namespace web_catalogue_pages_test {

std::string queryValue(const std::string& path, const char* key) {
    const auto at = path.find('?');
    if (at == std::string::npos) return "";
    return QUrlQuery(QString::fromStdString(path.substr(at + 1))).queryItemValue(key, QUrl::FullyDecoded).toStdString();
}

// An artist of two top songs, one similar artist and `count` albums served 50 a page by
// cursor; a playlist of three songs by its creator.
void serveArtistAndPlaylist(AccountService& service, int count) {
    service.route("GET artists/7/albums", [count](const ServedRequest& r) {
        if (r.authorization != "Bearer a1") return ServedReply::error(401, "token");
        const std::string c = queryValue(r.path, "cursor");
        const int start = c.empty() ? 0 : std::stoi(c.substr(1));
        nlohmann::json items = nlohmann::json::array();
        for (int i = start; i < std::min(count, start + 50); ++i)
            items.push_back({{"id", std::to_string(500 + i)}, {"title", "Album " + std::to_string(i)}, {"artist", "Band"}});
        nlohmann::json out = {{"items", items}, {"next", nullptr}};
        if (start + 50 < count) out["next"] = "c" + std::to_string(start + 50);
        return ServedReply::json(out);
    });
    service.route("GET artists/7", [](const ServedRequest& r) {
        if (r.authorization != "Bearer a1") return ServedReply::error(401, "token");
        return ServedReply::json({{"name", "Band"},
                                  {"artwork", "https://images.example/band.jpg"},
                                  {"top_tracks",
                                   {{{"id", "21"}, {"title", "Second"}, {"artist", "Band"}, {"album", "Record"}},
                                    {{"id", "24"}, {"title", "Third"}, {"artist", "Band"}, {"album", "Record"}}}},
                                  {"similar", {{{"id", "8"}, {"name", "Other Band"}}}}});
    });
    service.route("GET playlists/0d5165ae-81e3-4864-ab7d-6f4d1e7d2a5c/items", [](const ServedRequest& r) {
        if (r.authorization != "Bearer a1") return ServedReply::error(401, "token");
        nlohmann::json items = nlohmann::json::array();
        for (int i = 0; i < 3; ++i) items.push_back({{"id", std::to_string(30 + i)}, {"title", "Mixed " + std::to_string(i)}, {"artist", "Band"}});
        return ServedReply::json({{"title", "Mix"}, {"creator", "Ann"}, {"artwork", "file:///etc/passwd"}, {"items", items}, {"next", nullptr}});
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

struct PagesRig : ::testing::Test {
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
    std::size_t asked(const std::string& route) {
        std::size_t n = 0;
        for (const auto& r : service.routes()) n += r.rfind(route, 0) == 0;
        return n;
    }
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
    serveArtistAndPlaylist(service, 60);
    const BrowsePage first = run(main, catalogue->page(pageOf("artist", "7", 0)));
    EXPECT_EQ(first.title, "Band");
    EXPECT_EQ(first.artwork, "https://images.example/band.jpg");
    ASSERT_EQ(first.sections.size(), 3u);
    EXPECT_EQ(first.sections[0].id, "top-songs");
    EXPECT_EQ(titles(first.sections[0]), (std::vector<std::string>{"Second", "Third"}));
    EXPECT_EQ(first.sections[0].items[0].kind, BrowseItem::Kind::song);
    EXPECT_EQ(first.sections[1].id, "albums");
    EXPECT_EQ(first.sections[1].items.size(), 50u);
    EXPECT_EQ(first.sections[1].items[0].kind, BrowseItem::Kind::album);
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
    EXPECT_EQ(queryValue(service.requests().back().path, "cursor"), "c50");
    EXPECT_EQ(asked("GET artists/7/albums"), 2u);
    // The artist's own record was asked once, for the first page only.
    const auto routes = service.routes();
    EXPECT_EQ(std::count(routes.begin(), routes.end(), "GET artists/7"), 1);
}

TEST_F(PagesRig, APlaylistPageHoldsItsSongsByItsCreatorAndDropsAnArtworkThatIsNotWeb) {
    serveArtistAndPlaylist(service, 0);
    const BrowsePage page = run(main, catalogue->page(pageOf("playlist", "0d5165ae-81e3-4864-ab7d-6f4d1e7d2a5c", 0)));
    EXPECT_EQ(page.title, "Mix");
    EXPECT_EQ(page.subtitle, "Ann");
    EXPECT_EQ(page.artwork, std::nullopt);
    ASSERT_EQ(page.sections.size(), 1u);
    EXPECT_EQ(titles(page.sections[0]), (std::vector<std::string>{"Mixed 0", "Mixed 1", "Mixed 2"}));
    EXPECT_EQ(page.sections[0].more, std::nullopt);
}

TEST_F(PagesRig, ArtistAndPlaylistIdsThatAreNotTheCataloguesAreRefusedBeforeAnythingIsAsked) {
    serveArtistAndPlaylist(service, 10);
    const struct {
        const char* kind;
        const char* id;
    } refused[] = {{"artist", ""}, {"artist", "../users/me"}, {"artist", "7/albums"}, {"artist", "7?limit=1000"},
                   {"artist", "123456789012345678901"}, {"playlist", ""}, {"playlist", "../../users/me"},
                   {"playlist", "0d5165ae-81e3-4864-ab7d-6f4d1e7d2a5c/../x"}, {"playlist", "mix"}, {"playlist", "7"}};
    for (const auto& r : refused) EXPECT_EQ(failure(catalogue->page(pageOf(r.kind, r.id, 0))), "That isn't on TIDAL any more.") << r.kind << " " << r.id;
    EXPECT_EQ(service.routes().size(), 0u);
}

}  // namespace web_catalogue_pages_test
}  // namespace
