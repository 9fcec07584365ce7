// TIDAL's web client against a loopback stand-in of its web API (JSON:API documents):
// the PKCE sign-in, album pages walked by cursor within the cap, a refused token
// refreshed once, and a 429 waited out once in place for its clamped Retry-After.
#include <gtest/gtest.h>

#include <QUrlQuery>

#include "app/client/network.h"
#include "app/player/tidal_cursors.h"
#include "app/player/tidal_tokens.h"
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
namespace web_catalogue_test {

using tidal::queryValue;

std::string formValue(const std::string& body, const char* key) {
    return QUrlQuery(QString::fromStdString(body)).queryItemValue(key, QUrl::FullyDecoded).toStdString();
}

constexpr const char* kClientID = "Qe7ZtuPd2mKrBx4W";

// Songs `from` to `to` (not included) of an album, by "Band".
std::vector<tidal::Resource> songs(int from, int to) {
    std::vector<tidal::Resource> out;
    for (int i = from; i < to; ++i)
        out.push_back(tidal::track({.id = std::to_string(1000 + i), .title = "Song " + std::to_string(i), .artist = "Band", .artistId = "3"}));
    return out;
}

// An album whose songs are served `per` a page, the cursor "c<start>" naming a page's
// start: "/albums/{id}" carries the first page in its "items" relationship, the rest
// come from "/albums/{id}/relationships/items".
void serveAlbum(AccountService& service, const std::string& id, const std::string& title, int count, int per = 50,
                std::function<bool(const ServedRequest&)> allowed = {}) {
    auto cursorAfter = [count, per](int start) -> std::optional<std::string> {
        if (start + per >= count) return std::nullopt;
        return "c" + std::to_string(start + per);
    };
    service.route("GET v2/albums/" + id, [=](const ServedRequest& r) {
        if (allowed && !allowed(r)) return ServedReply::error(401, "token");
        tidal::Resource album = tidal::album({.id = id, .title = title, .artist = "Band", .artistId = "3"});
        tidal::relate(album, "items", songs(0, std::min(count, per)), cursorAfter(0), true);
        return ServedReply::json(tidal::document(album));
    });
    service.route("GET v2/albums/" + id + "/relationships/items", [=](const ServedRequest& r) {
        if (allowed && !allowed(r)) return ServedReply::error(401, "token");
        const std::string c = queryValue(r.path, "page[cursor]");
        const int start = c.empty() ? 0 : std::stoi(c.substr(1));
        return ServedReply::json(tidal::page(songs(start, std::min(count, start + per)), cursorAfter(start)));
    });
}

struct WebRig : ::testing::Test {
    AccountService service{false};
    VirtualExecutor main;
    std::shared_ptr<korvel::app::testing::MemorySecretStore> secrets =
        std::make_shared<korvel::app::testing::MemorySecretStore>();
    WebCatalogue::Endpoints endpoints;
    std::unique_ptr<WebCatalogue> catalogue;

    void SetUp() override {
        const QUrl base(QString::fromStdString(service.base()));
        endpoints = {base.resolved(QUrl("v2")), base.resolved(QUrl("authorize")), base.resolved(QUrl("oauth/token")), kClientID};
        catalogue = std::make_unique<WebCatalogue>(endpoints, qtTransport, secrets, main);
        secrets->write("tokens", R"({"access_token":"a1","refresh_token":"r1"})");
    }
    // An album of `count` songs, served 50 a time, to the tokens a1 and a2 only.
    void album(int count) {
        serveAlbum(service, "9", "Long", count, 50,
                   [](const ServedRequest& r) { return r.authorization == "Bearer a1" || r.authorization == "Bearer a2"; });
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

TEST_F(WebRig, APhonesSignInProvesItsVerifierAndKeepsTheTokensForThePhone) {
    // The challenge as the openssl command line computes it: base64url(SHA-256(verifier)).
    const std::string verifier = "dBjftJeZ4CVP-mJ92K9qsuu1bHLYOWI2bTCuBSEUewo";
    const std::string page = catalogue->signInPage("LOGINID0123456789abcde", verifier, "http://192.168.1.2:7532");
    const std::string query = page.substr(page.find('?'));
    EXPECT_EQ(page.rfind(service.base() + "authorize?", 0), 0u) << page;
    EXPECT_EQ(queryValue(query, "client_id"), kClientID);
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
            formValue(r.body, "redirect_uri") != "http://192.168.1.2:7532/remote/tidal/callback" ||
            formValue(r.body, "client_id") != kClientID)
            return ServedReply::error(400, "invalid_grant");
        return ServedReply::json(tidal::tokens("phone-a", "phone-r", 3600, "u-ann"));
    });
    service.route("GET v2/users/me", [](const ServedRequest& r) {
        return r.authorization == "Bearer phone-a" ? ServedReply::json(tidal::user("u-ann", "Ann", "NO"))
                                                   : ServedReply::error(401, "token");
    });
    const std::string back = catalogue->signInReturn("http://192.168.1.2:7532");
    auto signedIn = run(main, catalogue->finishSignIn(verifier, back, LoginFinish{.service = "tidal", .code = "c0de"}));
    EXPECT_EQ(korvel::json::write(signedIn.account), R"({"name":"Ann","country":"NO","storefront":null})");
    const TidalTokens phone = TidalTokens::decode(signedIn.tokens);
    EXPECT_EQ(phone.access, "phone-a");
    EXPECT_EQ(phone.refresh, "phone-r");
    EXPECT_EQ(phone.country, "NO");
    // The computer's own tokens are not the phone's.
    EXPECT_EQ(secrets->kept["tokens"], R"({"access_token":"a1","refresh_token":"r1"})");
    EXPECT_THROW(run(main, catalogue->finishSignIn("wrong-verifier", back, LoginFinish{.service = "tidal", .code = "c0de"})),
                 MusicServiceError);
    EXPECT_THROW(run(main, catalogue->finishSignIn(verifier, "http://192.168.1.2:7532/elsewhere",
                                                   LoginFinish{.service = "tidal", .code = "c0de"})),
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
        {0, 1, 50, 50, "Song 0"},       // the album and its first page in one request
        {50, 1, 50, 100, "Song 50"},    // its cursor is known now
        {200, 3, 50, 250, "Song 200"},  // from the last cursor known, page 2's: pages 2, 3 and 4
        {10000, 4, 0, std::nullopt, nullptr},  // too far: refused once the cap is spent
    };
    for (const auto& row : rows) {
        const std::size_t before = asked("GET v2/albums/9");
        if (!row.first) {
            EXPECT_EQ(failure(catalogue->page(albumAt(row.offset))),
                      "That's too far into the list to open at once. Page through it from the start.");
        } else {
            const BrowsePage page = run(main, catalogue->page(albumAt(row.offset)));
            ASSERT_EQ(page.sections.size(), 1u);
            EXPECT_EQ(page.sections[0].items.size(), row.songs) << row.offset;
            EXPECT_EQ(page.sections[0].more, row.more) << row.offset;
            EXPECT_EQ(page.sections[0].items[0].title, row.first) << row.offset;
            EXPECT_EQ(page.sections[0].items[0].artist, "Band") << row.offset;
            // The album's own title heads its first page; later pages are its songs alone.
            if (row.offset == 0) {
                EXPECT_EQ(page.title, "Long");
            }
        }
        const std::size_t cost = asked("GET v2/albums/9") - before;
        EXPECT_EQ(cost, row.requests) << row.offset;
        EXPECT_LE(cost, static_cast<std::size_t>(WebCatalogue::kMaxPagesWalked));
    }
    // No page size is asked for: pages are as long as the service makes them.
    for (const auto& r : service.requests()) {
        EXPECT_EQ(queryValue(r.path, "page[limit]"), "") << r.path;
        EXPECT_EQ(queryValue(r.path, "limit"), "") << r.path;
        EXPECT_EQ(r.accept, "application/vnd.api+json");
    }
    EXPECT_EQ(queryValue(service.requests().front().path, "include"), "items,items.artists,artists,coverArt");
}

TEST_F(WebRig, TheCursorsKeptAreBoundedAndANewListPastTheBoundStartsAfresh) {
    // Albums 1 to one past the bound, each of two pages; opening one keeps the cursor of
    // its second page.
    const int albums = static_cast<int>(TidalCursors::kMaxLists) + 1;
    for (int n = 1; n <= albums; ++n) serveAlbum(service, std::to_string(n), "Two pages", 100);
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
    service.route("GET v2/albums/9", [euros](const ServedRequest&) {
        tidal::Resource album = tidal::album({.id = "9", .title = euros, .artist = euros, .artistId = "3"});
        tidal::relate(album, "items", {tidal::track({.id = "21", .title = euros, .artist = euros, .artistId = "3"})});
        return ServedReply::json(tidal::document(album));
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

TEST_F(WebRig, AnAlbumIdThatCannotBeAPathSegmentIsRefusedBeforeAnythingIsAsked) {
    album(10);
    for (const char* id : {"", "..", "../x", "9/../../users/me", "9?limit=1000", "9#x", "9%2F..", " 9"}) {
        PlayerBrowse request = albumAt(0);
        request.id = id;
        EXPECT_EQ(failure(catalogue->page(request)), "That isn't on TIDAL any more.") << id;
    }
    EXPECT_EQ(service.routes().size(), 0u);
    // An id the service doesn't know is asked about and found nowhere.
    PlayerBrowse unknown = albumAt(0);
    unknown.id = "123456789012345678901";
    EXPECT_EQ(failure(catalogue->page(unknown)), "That isn't on TIDAL any more.");
    // A catalogue id still opens.
    EXPECT_EQ(run(main, catalogue->page(albumAt(0))).sections[0].items.size(), 10u);
}

TEST_F(WebRig, ARefusedTokenIsRefreshedOnceAndARefusedRefreshSignsOut) {
    album(10);
    secrets->write("tokens", R"({"access_token":"old","refresh_token":"r1"})");
    bool refusing = false;
    service.route("POST oauth/token", [&refusing](const ServedRequest& r) {
        if (refusing || formValue(r.body, "grant_type") != "refresh_token" || formValue(r.body, "refresh_token") != "r1" ||
            formValue(r.body, "client_id") != kClientID)
            return ServedReply::error(400, "invalid_grant");
        return ServedReply::json(tidal::tokens("a2", std::nullopt, 3600));
    });
    const BrowsePage page = run(main, catalogue->page(albumAt(0)));
    EXPECT_EQ(page.sections[0].items.size(), 10u);
    const TidalTokens kept = TidalTokens::decode(secrets->kept.at("tokens"));
    EXPECT_EQ(kept.access, "a2");
    EXPECT_EQ(kept.refresh, "r1");  // the reply had none: the old one stays
    EXPECT_EQ(asked("POST oauth/token"), 1u);
    EXPECT_EQ(service.requests().back().authorization, "Bearer a2");

    // The service goes back on both the token and the refresh: signed out, tokens gone.
    service.route("GET v2/albums/9", [](const ServedRequest&) { return ServedReply::error(401, "token"); });
    refusing = true;
    EXPECT_EQ(failure(catalogue->page(albumAt(0))), "TIDAL signed out on this computer. Sign in again in korvel's settings.");
    EXPECT_EQ(asked("POST oauth/token"), 2u);
    EXPECT_FALSE(secrets->kept.count("tokens"));
}

TEST_F(WebRig, A429IsWaitedOutOnceForItsClampedRetryAfterAndASecondSaysTIDALIsBusy) {
    int calls = 0;
    int busyFor = 1;  // how many answers in a row are 429
    service.route("GET v2/searchResults", [&](const ServedRequest&) {
        if (++calls <= busyFor) return ServedReply{429, R"({"errors":[{"status":"429"}]})", {{"Retry-After", "3600"}}};
        tidal::Resource results{{{"id", "hit me"}, {"type", "searchResults"}}, {}};
        tidal::relate(results, "tracks", {tidal::track({.id = "1", .title = "Hit", .artist = "Band"})});
        return ServedReply::json(tidal::document(results));
    });
    PlayerBrowse search;
    search.service = "tidal";
    search.kind = "search";
    search.q = "hit me";
    // Runs the search until it waits, then lets the virtual clock pass in two steps.
    auto searched = [&](std::chrono::milliseconds first, std::chrono::milliseconds second, int& callsAfterFirst) {
        korvel::app::testing::Outcome<BrowsePage> outcome;
        spawn(main, korvel::app::testing::keep(catalogue->page(search), outcome));
        EXPECT_TRUE(main.runUntil([&] { return outcome.done || main.timers() > 0; }));
        main.advance(first);
        main.runUntilIdle();
        callsAfterFirst = calls;
        main.advance(second);
        EXPECT_TRUE(main.runUntil([&] { return outcome.done; }));
        return outcome;
    };
    int early = 0;
    // Retry-After 3600 is waited for 10 seconds, not a moment less.
    auto waited = searched(std::chrono::milliseconds(9'999), std::chrono::milliseconds(1), early);
    EXPECT_EQ(early, 1);
    EXPECT_EQ(calls, 2);
    ASSERT_FALSE(waited.error);
    ASSERT_EQ(waited.value->sections.size(), 1u);
    EXPECT_EQ(waited.value->sections[0].items[0].title, "Hit");
    EXPECT_EQ(queryValue(service.requests().back().path, "filter[query]"), "hit me");

    // Busy twice in a row: asked twice, then the phone is told.
    calls = 0;
    busyFor = 2;
    auto busy = searched(std::chrono::seconds(10), std::chrono::seconds(0), early);
    EXPECT_EQ(calls, 2);
    ASSERT_TRUE(busy.error);
    try {
        std::rethrow_exception(busy.error);
    } catch (const MusicServiceError& e) {
        EXPECT_STREQ(e.what(), "TIDAL is busy, try again in a few seconds.");
    } catch (...) {
        ADD_FAILURE() << "not a phone's failure";
    }
}

TEST_F(WebRig, WhichSongsThisComputerPlaysIsAskedTwentyAtATimeByCatalogueIdOnly) {
    secrets->write("account", R"({"name":"Desk","country":"se"})");
    service.route("GET v2/tracks", [](const ServedRequest& r) {
        if (r.authorization != "Bearer a1") return ServedReply::error(401, "token");
        std::vector<tidal::Resource> tracks;
        // Odd ids play here; an id that wasn't asked about counts for nothing.
        for (const auto& id : tidal::queryValues(r.path, "filter[id]")) {
            const bool odd = std::stoi(id) % 2 == 1;
            tracks.push_back(tidal::track({.id = id, .title = "S", .availability = odd ? std::vector<std::string>{"STREAM"}
                                                                                      : std::vector<std::string>{}}));
        }
        tracks.push_back(tidal::track({.id = "999999", .title = "S", .availability = std::vector<std::string>{"STREAM"}}));
        return ServedReply::json(tidal::document(tracks));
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
    for (const auto& r : service.requests()) {
        batches.push_back(tidal::queryValues(r.path, "filter[id]").size());
        EXPECT_EQ(queryValue(r.path, "countryCode"), "se");
    }
    EXPECT_EQ(batches, (std::vector<std::size_t>{20, 20, 5}));

    // Signed out here: the check says so as its own kind of failure.
    WebCatalogue signedOut(endpoints, qtTransport, std::make_shared<korvel::app::testing::MemorySecretStore>(), main);
    EXPECT_THROW(run(main, signedOut.available({"1"})), MusicSignedOut);
    EXPECT_EQ(service.requests().size(), 3u);
}

TEST_F(WebRig, AnAccountsOwnListsAreWalkedByCursorAndItsPlaylistIdsChecked) {
    service.route("GET v2/userCollectionArtists/me/relationships/items", [](const ServedRequest& r) {
        if (queryValue(r.path, "page[cursor]") == "n1") return ServedReply::json(tidal::page({tidal::artist("B", "8")}));
        std::vector<tidal::Resource> first;
        for (int i = 0; i < 50; ++i) first.push_back(tidal::artist("A" + std::to_string(i), std::to_string(700 + i)));
        return ServedReply::json(tidal::page(first, "n1"));
    });
    service.route("GET v2/userDailyMixes/me", [](const ServedRequest&) {
        tidal::Resource mix{{{"id", "me"}, {"type", "userDailyMixes"}}, {}};
        tidal::relate(mix, "items", {tidal::playlist({.id = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0", .name = "Hit mix",
                                                      .playlistType = "MIX"})});
        return ServedReply::json(tidal::document(mix));
    });
    // A mix without playlists adds no section; one that fails is left out.
    service.route("GET v2/userDiscoveryMixes/me", [](const ServedRequest&) {
        return ServedReply::json(tidal::document(tidal::Resource{{{"id", "me"}, {"type", "userDiscoveryMixes"}}, {}}));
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
    EXPECT_EQ(queryValue(service.requests().back().path, "page[cursor]"), "n1");

    request = {};
    request.service = "tidal";
    request.kind = "recommendations";
    const BrowsePage groups = run(main, catalogue->page(request));
    ASSERT_EQ(groups.sections.size(), 1u);
    EXPECT_EQ(groups.sections[0].id, "daily");
    EXPECT_EQ(groups.sections[0].title, "My Mixes");
    EXPECT_EQ(groups.sections[0].items.at(0).title, "Hit mix");

    // A playlist's id goes into the path only when it can be one segment of it.
    const std::size_t before = service.requests().size();
    request.kind = "playlist";
    for (const char* id : {"../me/songs", "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0/../x", "12 34"}) {
        request.id = id;
        EXPECT_EQ(failure(catalogue->page(request)), "That isn't on TIDAL any more.") << id;
    }
    EXPECT_EQ(service.requests().size(), before);
}

}  // namespace web_catalogue_test
}  // namespace
