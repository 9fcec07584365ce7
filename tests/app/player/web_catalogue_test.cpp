// The streaming service's web client against a loopback stand-in of its web API: the
// PKCE sign-in, album pages walked by cursor within the cap, a refused token refreshed
// once, and a 429 that holds requests off for its clamped Retry-After.
#include <gtest/gtest.h>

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

std::string queryValue(const std::string& path, const char* key) {
    const auto at = path.find('?');
    if (at == std::string::npos) return "";
    return QUrlQuery(QString::fromStdString(path.substr(at + 1))).queryItemValue(key, QUrl::FullyDecoded).toStdString();
}

std::string formValue(const std::string& body, const char* key) {
    return QUrlQuery(QString::fromStdString(body)).queryItemValue(key, QUrl::FullyDecoded).toStdString();
}

struct WebRig : ::testing::Test {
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
    // An album of `count` songs, served 50 a time; the cursor names the next page's start.
    void album(int count) {
        service.route("GET albums/9/items", [count](const ServedRequest& r) {
            if (r.authorization != "Bearer a1" && r.authorization != "Bearer a2") return ServedReply::error(401, "token");
            const std::string c = queryValue(r.path, "cursor");
            const int start = c.empty() ? 0 : std::stoi(c.substr(1));
            nlohmann::json items = nlohmann::json::array();
            for (int i = start; i < std::min(count, start + 50); ++i)
                items.push_back({{"id", std::to_string(1000 + i)}, {"title", "Song " + std::to_string(i)}, {"artist", "Band"}});
            nlohmann::json out = {{"title", "Long"}, {"artist", "Band"}, {"items", items}, {"next", nullptr}};
            if (start + 50 < count) out["next"] = "c" + std::to_string(start + 50);
            return ServedReply::json(out);
        });
    }
    PlayerBrowse albumAt(std::int64_t offset) {
        PlayerBrowse r;
        r.service = "tidal";
        r.kind = "album";
        r.id = "9";
        r.offset = offset;
        return r;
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

}  // namespace

TEST_F(WebRig, APhonesSignInProvesItsVerifierAndKeepsTheTokensForThePhone) {
    // The challenge as the openssl command line computes it: base64url(SHA-256(verifier)).
    const std::string verifier = "dBjftJeZ4CVP-mJ92K9qsuu1bHLYOWI2bTCuBSEUewo";
    const std::string page = catalogue->signInPage("LOGINID0123456789abcde", verifier, "http://192.168.1.2:7532");
    const std::string query = page.substr(page.find('?'));
    EXPECT_EQ(page.rfind(service.base() + "authorize?", 0), 0u) << page;
    EXPECT_EQ(queryValue(query, "code_challenge"), "HQTAbNzcNx_kHe6TL5bYx3gEgeO8uPo-Xt6YvXGOYAk");
    EXPECT_EQ(queryValue(query, "code_challenge_method"), "S256");
    EXPECT_EQ(queryValue(query, "state"), "LOGINID0123456789abcde");
    EXPECT_EQ(queryValue(query, "redirect_uri"), "http://192.168.1.2:7532/remote/tidal/callback");
    EXPECT_EQ(queryValue(query, "scope"), "user.read collection.read playlists.read recommendations.read");
    EXPECT_EQ(page.find(verifier), std::string::npos);
    // The page's items, in the order the sign-in's server reads them.
    std::vector<std::string> names;
    for (const auto& item : QUrlQuery(QString::fromStdString(query.substr(1))).queryItems())
        names.push_back(item.first.toStdString());
    EXPECT_EQ(names, (std::vector<std::string>{"response_type", "client_id", "redirect_uri", "scope",
                                               "code_challenge_method", "code_challenge", "state"}));

    // A strict server: the code is good only with the page's verifier and its redirect_uri.
    service.route("POST oauth/token", [verifier](const ServedRequest& r) {
        if (formValue(r.body, "code_verifier") != verifier || formValue(r.body, "code") != "c0de" ||
            formValue(r.body, "redirect_uri") != "http://192.168.1.2:7532/remote/tidal/callback")
            return ServedReply::error(400, "invalid_grant");
        return ServedReply::json({{"access_token", "phone-a"}, {"refresh_token", "phone-r"}});
    });
    service.route("GET users/me", [](const ServedRequest& r) {
        return r.authorization == "Bearer phone-a" ? ServedReply::json({{"name", "Ann"}, {"country", "NO"}})
                                                   : ServedReply::error(401, "token");
    });
    const std::string back = catalogue->signInReturn("http://192.168.1.2:7532");
    auto signedIn = run(main, catalogue->finishSignIn(verifier, back, nlohmann::ordered_json{{"service", "tidal"}, {"code", "c0de"}}));
    EXPECT_EQ(korvel::json::write(signedIn.account), R"({"name":"Ann","country":"NO","storefront":null})");
    EXPECT_EQ(signedIn.tokens, R"({"access_token":"phone-a","refresh_token":"phone-r"})");
    // The computer's own tokens are not the phone's.
    EXPECT_EQ(secrets->kept["tokens"], R"({"access_token":"a1","refresh_token":"r1"})");
    EXPECT_THROW(run(main, catalogue->finishSignIn("wrong-verifier", back, nlohmann::ordered_json{{"code", "c0de"}})),
                 MusicServiceError);
    EXPECT_THROW(run(main, catalogue->finishSignIn(verifier, "http://192.168.1.2:7532/elsewhere",
                                                   nlohmann::ordered_json{{"code", "c0de"}})),
                 MusicServiceError);
}

TEST_F(WebRig, AlbumPagesAreWalkedByCursorAndAFarOffsetCostsAtMostTheCap) {
    album(10050);
    struct Row {
        std::int64_t offset;
        std::size_t requests;  // this row's, counted by the service
        std::size_t songs;
        std::optional<std::int64_t> more;
        const char* first;
    };
    const std::vector<Row> rows = {
        {0, 1, 50, 50, "Song 0"},       // the first page needs no cursor
        {50, 1, 50, 100, "Song 50"},    // its cursor is known now
        {200, 3, 50, 250, "Song 200"},  // from the last cursor known, page 2's: pages 2, 3 and 4
        {10000, 0, 0, std::nullopt, nullptr},  // too far: refused without asking
    };
    for (const auto& row : rows) {
        const std::size_t before = asked("GET albums/9/items");
        if (!row.first) {
            EXPECT_EQ(failure(catalogue->page(albumAt(row.offset))),
                      "That's too far into the list to open at once. Page through it from the start.");
        } else {
            const BrowsePage page = run(main, catalogue->page(albumAt(row.offset)));
            ASSERT_EQ(page.sections.size(), 1u);
            EXPECT_EQ(page.sections[0].items.size(), row.songs) << row.offset;
            EXPECT_EQ(page.sections[0].more, row.more) << row.offset;
            EXPECT_EQ(page.sections[0].items[0].title, row.first) << row.offset;
            EXPECT_EQ(page.title, "Long");
        }
        const std::size_t cost = asked("GET albums/9/items") - before;
        EXPECT_EQ(cost, row.requests) << row.offset;
        EXPECT_LE(cost, static_cast<std::size_t>(WebCatalogue::kMaxPagesWalked));
    }
}

TEST_F(WebRig, TheCursorsKeptAreBoundedAndTheOldestGoFirst) {
    // Albums 1 to one past the bound, each of two pages; opening one keeps the cursor of
    // its second page.
    const int albums = static_cast<int>(WebCatalogue::kMaxCursors) + 1;
    for (int n = 1; n <= albums; ++n)
        service.route("GET albums/" + std::to_string(n) + "/items", [](const ServedRequest& r) {
            const bool second = !queryValue(r.path, "cursor").empty();
            nlohmann::json items = nlohmann::json::array();
            for (int i = 0; i < 50; ++i)
                items.push_back({{"id", std::to_string(1000 + i)}, {"title", "Song " + std::to_string(second ? 50 + i : i)}});
            return ServedReply::json({{"title", "Two pages"}, {"items", items}, {"next", second ? nlohmann::json() : "c50"}});
        });
    auto opened = [&](int n, std::int64_t offset) {
        PlayerBrowse request = albumAt(offset);
        request.id = std::to_string(n);
        const std::size_t before = service.routes().size();
        const BrowsePage page = run(main, catalogue->page(request));
        EXPECT_EQ(page.sections.at(0).items.at(0).title, "Song " + std::to_string(offset)) << n;
        return service.routes().size() - before;
    };
    for (int n = 1; n <= albums; ++n) ASSERT_EQ(opened(n, 0), 1u) << n;
    // The last album's cursor is still kept: its second page is one request. The first
    // album's went to make room: its second page is walked to from the start again.
    EXPECT_EQ(opened(albums, 50), 1u);
    EXPECT_EQ(opened(1, 50), 2u);
}

TEST_F(WebRig, NamesAndTitlesAreCutToTheBoundAtAWholeCharacter) {
    std::string euros;
    for (int i = 0; i < 3000; ++i) euros += "\u20ac";  // three bytes each
    service.route("GET albums/9/items", [euros](const ServedRequest&) {
        return ServedReply::json({{"title", euros},
                                  {"artist", euros},
                                  {"items", nlohmann::json::array({{{"id", "21"}, {"title", euros}, {"artist", euros}}})},
                                  {"next", nullptr}});
    });
    const BrowsePage page = run(main, catalogue->page(albumAt(0)));
    const BrowseItem& song = page.sections.at(0).items.at(0);
    // 66 whole characters fit in the 200 bytes.
    const std::string cut = euros.substr(0, 198);
    EXPECT_EQ(song.title, cut);
    EXPECT_EQ(song.artist, cut);
    EXPECT_EQ(page.title, cut);
}

TEST_F(WebRig, AKindThisClientDoesNotKnowSaysSoWithoutAskingTheService) {
    PlayerBrowse request = albumAt(0);
    request.kind = "charts";
    EXPECT_EQ(failure(catalogue->page(request)), "korvel on this computer can't browse charts on TIDAL.");
    EXPECT_TRUE(service.routes().empty());
}

TEST_F(WebRig, AnAlbumIdThatIsNotACatalogueIdIsRefusedBeforeAnythingIsAsked) {
    album(10);
    for (const char* id : {"", "..", "../x", "9/../../users/me", "9?limit=1000", "9#x", "9%2F..", " 9", "123456789012345678901"}) {
        PlayerBrowse request = albumAt(0);
        request.id = id;
        EXPECT_EQ(failure(catalogue->page(request)), "That isn't on TIDAL any more.") << id;
    }
    EXPECT_EQ(service.routes().size(), 0u);
    // A catalogue id still opens.
    EXPECT_EQ(run(main, catalogue->page(albumAt(0))).sections[0].items.size(), 10u);
}

TEST_F(WebRig, ARefusedTokenIsRefreshedOnceAndARefusedRefreshSignsOut) {
    album(10);
    secrets->write("tokens", R"({"access_token":"old","refresh_token":"r1"})");
    service.route("POST oauth/token", [](const ServedRequest& r) {
        if (formValue(r.body, "grant_type") != "refresh_token" || formValue(r.body, "refresh_token") != "r1")
            return ServedReply::error(400, "invalid_grant");
        return ServedReply::json({{"access_token", "a2"}});
    });
    const BrowsePage page = run(main, catalogue->page(albumAt(0)));
    EXPECT_EQ(page.sections[0].items.size(), 10u);
    EXPECT_EQ(secrets->kept["tokens"], R"({"access_token":"a2","refresh_token":"r1"})");
    EXPECT_EQ(asked("POST oauth/token"), 1u);

    secrets->write("tokens", R"({"access_token":"old","refresh_token":"gone"})");
    EXPECT_EQ(failure(catalogue->page(albumAt(0))), "TIDAL signed out on this computer. Sign in again in korvel's settings.");
    EXPECT_EQ(asked("POST oauth/token"), 2u);
}

TEST_F(WebRig, A429HoldsRequestsOffForItsClampedRetryAfter) {
    int calls = 0;
    service.route("GET search", [&calls](const ServedRequest&) {
        if (++calls == 1) return ServedReply{429, R"({"error":"slow down"})", {{"Retry-After", "3600"}}};
        return ServedReply::json({{"songs", {{{"id", "1"}, {"title", "Hit"}, {"artist", "Band"}}}}});
    });
    PlayerBrowse search;
    search.service = "tidal";
    search.kind = "search";
    search.q = "hit me";
    const std::string wait = "TIDAL asked this computer to wait. Try again in a moment.";
    EXPECT_EQ(failure(catalogue->page(search)), wait);
    // Held off: the service isn't asked until the clamped wait has passed.
    main.advance(std::chrono::seconds(29));
    EXPECT_EQ(failure(catalogue->page(search)), wait);
    EXPECT_EQ(calls, 1);
    main.advance(std::chrono::seconds(1));
    const BrowsePage page = run(main, catalogue->page(search));
    EXPECT_EQ(calls, 2);
    ASSERT_EQ(page.sections.size(), 1u);
    EXPECT_EQ(page.sections[0].items[0].title, "Hit");
    EXPECT_EQ(queryValue(service.requests().back().path, "query"), "hit me");
}

TEST_F(WebRig, WhichSongsThisComputerPlaysIsAskedTwentyAtATimeByCatalogueIdOnly) {
    secrets->write("account", R"({"name":"Desk","country":"se"})");
    service.route("GET tracks", [](const ServedRequest& r) {
        if (r.authorization != "Bearer a1") return ServedReply::error(401, "token");
        nlohmann::json items = nlohmann::json::array();
        // Odd ids play here; an id that wasn't asked about counts for nothing.
        for (const auto& id : QString::fromStdString(queryValue(r.path, "ids")).split(','))
            items.push_back({{"id", id.toStdString()}, {"title", "S"}, {"playable", id.toInt() % 2 == 1}});
        items.push_back({{"id", "999999"}, {"title", "S"}});
        return ServedReply::json({{"items", items}});
    });
    std::vector<std::string> ids;
    for (int i = 1; i <= 45; ++i) ids.push_back(std::to_string(i));
    ids.push_back("../users/me");  // never goes into a request
    const auto found = run(main, catalogue->available(ids));
    EXPECT_EQ(found.region, "se");
    EXPECT_EQ(found.found.size(), 23u);
    EXPECT_TRUE(found.found.count("45"));
    EXPECT_FALSE(found.found.count("44"));
    EXPECT_FALSE(found.found.count("999999"));
    std::vector<std::size_t> batches;
    for (const auto& r : service.requests())
        batches.push_back(static_cast<std::size_t>(QString::fromStdString(queryValue(r.path, "ids")).split(',').size()));
    EXPECT_EQ(batches, (std::vector<std::size_t>{20, 20, 5}));

    // Signed out here: the check says so as its own kind of failure.
    secrets->remove("tokens");
    EXPECT_THROW(run(main, catalogue->available({"1"})), MusicSignedOut);
    EXPECT_EQ(service.requests().size(), 3u);
}

TEST_F(WebRig, AnAccountsOwnListsAreWalkedByCursorAndItsPlaylistIdsChecked) {
    service.route("GET me/artists", [](const ServedRequest& r) {
        const bool second = queryValue(r.path, "cursor") == "n1";
        nlohmann::json items = nlohmann::json::array({{{"id", second ? "8" : "7"}, {"title", second ? "B" : "A"}}});
        return ServedReply::json({{"items", items}, {"next", second ? nlohmann::json(nullptr) : nlohmann::json("n1")}});
    });
    service.route("GET me/recommendations", [](const ServedRequest&) {
        nlohmann::json hits = {{"id", "1"}, {"title", "Hit"}, {"artist", "Band"}};
        return ServedReply::json({{"groups", {{{"id", ""}, {"title", ""}, {"items", {hits}}}, {{"id", "new"}, {"title", "New"}, {"items", nlohmann::json::array()}}}}});
    });
    PlayerBrowse request;
    request.service = "tidal";
    request.kind = "library-artists";
    const BrowsePage first = run(main, catalogue->page(request));
    ASSERT_EQ(first.sections.size(), 1u);
    EXPECT_EQ(first.sections[0].id, "artists");
    EXPECT_EQ(first.sections[0].items[0].kind, BrowseItem::Kind::artist);
    EXPECT_EQ(first.sections[0].more, 50);
    request.offset = 50;
    const BrowsePage second = run(main, catalogue->page(request));
    EXPECT_EQ(second.sections[0].items[0].title, "B");
    EXPECT_EQ(second.sections[0].more, std::nullopt);
    EXPECT_EQ(queryValue(service.requests().back().path, "cursor"), "n1");

    request = {};
    request.service = "tidal";
    request.kind = "recommendations";
    const BrowsePage groups = run(main, catalogue->page(request));
    ASSERT_EQ(groups.sections.size(), 1u);  // the empty group is dropped
    EXPECT_EQ(groups.sections[0].id, "group-0");
    EXPECT_EQ(groups.sections[0].title, "For you");

    // A playlist's id goes into the path only when it is a playlist id.
    const std::size_t before = service.requests().size();
    request.kind = "playlist";
    for (const char* id : {"../me/songs", "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0/../x", "1234"}) {
        request.id = id;
        EXPECT_EQ(failure(catalogue->page(request)), "That isn't on TIDAL any more.") << id;
    }
    EXPECT_EQ(service.requests().size(), before);
}
